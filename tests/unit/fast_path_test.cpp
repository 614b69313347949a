// The evaluator computes the commonest builtins in place (builtin_inline).
// Wherever it does, its result must be the one the builtin's handler gives
// for the same arguments; where the handler would fail, it must decline.
// Every builtin index is tried, so a builtin added to the fast path is
// checked without being listed here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtins/fast_path.hpp"
#include "builtins/registry.hpp"
#include "fresh_interpreter.hpp"
#include "runtime/heap.hpp"

namespace {

using FastPath = FreshInterpreter;

// Integers at the 61-bit extremes and around zero, and values of every
// other kind, the empty list among them.
std::vector<Value> edge_values() {
  Vector* vec = alloc_vector(3);
  for (uint64_t i = 0; i < 3; i++) vec->elements[i] = make_int(int64_t(10 + i));
  return {make_int(0),         make_int(1),         make_int(-1),        make_int(2),
          make_int(3),         make_int(INT_MAX61), make_int(INT_MIN61), make_int(INT_MAX61 - 1),
          make_int(INT_MIN61 + 1), VAL_NIL,         VAL_TRUE,            VAL_FALSE,
          VAL_VOID,            make_pair(make_int(1), make_int(2)),     tag_record(vec, TAG_VECTOR),
          make_string("ab", 2), make_builtin(BI_CAR), make_port(1)};
}

std::string name_of(uint64_t who) {
  return std::string(reinterpret_cast<const char*>(bi_names[who] + 1), bi_names[who][0]);
}

Value list_of(const std::vector<Value>& items) {
  Value list = VAL_NIL;
  for (size_t i = items.size(); i > 0; i--) list = make_pair(items[i - 1], list);
  return list;
}

// Every argument list of up to three edge values.
std::vector<std::vector<Value>> argument_lists(const std::vector<Value>& values) {
  std::vector<std::vector<Value>> lists = {{}};
  for (size_t length = 1; length <= 3; length++) {
    size_t begin = lists.size();
    for (size_t i = 0; i < begin; i++) {
      if (lists[i].size() != length - 1) continue;
      for (Value v : values) {
        std::vector<Value> longer = lists[i];
        longer.push_back(v);
        lists.push_back(longer);
      }
    }
  }
  return lists;
}

// A handler runs only where the fast path computed: a builtin it leaves
// alone (display, load, ...) is never called. An index past the registry
// is declined.
TEST_F(FastPath, AgreesWithTheHandlerWhereverItComputes) {
  std::vector<std::vector<Value>> lists = argument_lists(edge_values());
  int computing_builtins = 0;
  for (uint64_t who = 0; who <= BI_COUNT; who++) {
    int computed = 0;
    for (const std::vector<Value>& args : lists) {
      Value fast;
      if (!builtin_inline(who, args.data(), int(args.size()), fast)) continue;
      ASSERT_LT(who, uint64_t(BI_COUNT)) << "index past the registry";
      computed++;
      Value slow = app_builtin_dispatch(who, list_of(args));
      ASSERT_EQ(fast, slow) << name_of(who) << " on " << args.size() << " arguments";
    }
    if (computed > 0) computing_builtins++;
  }
  EXPECT_GT(computing_builtins, 0);
}

// Results at the edges, written out: the wrapped sum, difference and
// product, and comparisons across the sign.
TEST_F(FastPath, WrapsAt61Bits) {
  struct Row {
    BuiltinIndex who;
    int64_t a, b;
    Value want;
  };
  const Row rows[] = {
      {BI_ADD, INT_MAX61, 1, make_int(INT_MIN61)},
      {BI_SUB, INT_MIN61, 1, make_int(INT_MAX61)},
      {BI_MUL, INT_MAX61, INT_MAX61, make_int(1)},
      {BI_MUL, INT_MIN61, -1, make_int(INT_MIN61)},
      {BI_LT, INT_MIN61, INT_MAX61, VAL_TRUE},
      {BI_GE, -1, 0, VAL_FALSE},
      {BI_EQ, INT_MIN61, INT_MIN61, VAL_TRUE},
  };
  for (const Row& row : rows) {
    Value args[] = {make_int(row.a), make_int(row.b)};
    Value fast;
    ASSERT_TRUE(builtin_inline(row.who, args, 2, fast)) << name_of(row.who);
    EXPECT_EQ(fast, row.want) << name_of(row.who) << " " << row.a << " " << row.b;
  }
}

// Arguments the handler rejects: the fast path declines them, and the
// handler then ends the run with the builtin's bad-argument message.
TEST_F(FastPath, DeclinesWhereTheHandlerFails) {
  struct Row {
    BuiltinIndex who;
    std::vector<Value> args;
  };
  Vector* vec = alloc_vector(1);
  vec->elements[0] = VAL_NIL;
  Value v = tag_record(vec, TAG_VECTOR);
  const Row rows[] = {
      {BI_ADD, {make_int(1), VAL_NIL}},   {BI_SUB, {VAL_TRUE, make_int(1)}},
      {BI_MUL, {make_int(2), VAL_FALSE}}, {BI_LT, {make_int(1)}},
      {BI_EQ, {VAL_NIL, VAL_NIL}},        {BI_CAR, {VAL_NIL}},
      {BI_CDR, {make_int(5)}},            {BI_CAR, {}},
      {BI_NULLP, {}},                     {BI_EQVP, {make_int(1)}},
      {BI_ZEROP, {VAL_NIL}},              {BI_VECREF, {v, make_int(1)}},
      {BI_VECREF, {v, make_int(-1)}},     {BI_VECREF, {VAL_NIL, make_int(0)}},
  };
  for (const Row& row : rows) {
    Value fast;
    EXPECT_FALSE(builtin_inline(row.who, row.args.data(), int(row.args.size()), fast))
        << name_of(row.who);
    std::string message = "Error: bad argument to " + name_of(row.who);
    EXPECT_EXIT(app_builtin_dispatch(row.who, list_of(row.args)), ::testing::ExitedWithCode(1),
                message);
  }
}

}  // namespace
