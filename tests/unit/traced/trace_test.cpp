// The traced core's chain of evaluations, as a fatal error's observer and
// an interrupt see it: innermost first, each frame's expression; and the
// arguments of the handler that refused one. A fatal error ends the process, so each case runs
// as a death test whose observer prints the report on standard error.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eval/trace.hpp"
#include "fresh_interpreter.hpp"
#include "printer/printer.hpp"
#include "reader/places.hpp"
#include "reader/reader.hpp"
#include "runtime/errors.hpp"
#include "runtime/stack.hpp"

namespace {

// Evaluates every datum of `text` at top level, as "load" does.
void run(const std::string& text) {
  InputSource saved = input_save();
  input_install_image(reinterpret_cast<const unsigned char*>(text.data()), int64_t(text.size()));
  Value datum;
  while (scheme_read(&datum)) eval_toplevel(datum);
  input_restore(saved);
}

void say(const char* text) { print_bytes(text, strlen(text)); }

constexpr int FRAMES_SHOWN = 6;

// "| EXPR" a frame, innermost first (the application a frame runs nested
// before the frame's own); "| ..." for the rest of a long chain.
void print_chain() {
  output_fd = 2;
  int shown = 0;
  auto show = [&shown](Value expr) {
    if (expr == VAL_VOID || shown > FRAMES_SHOWN) return;
    say(shown++ == FRAMES_SHOWN ? "| ..." : "| ");
    if (shown <= FRAMES_SHOWN) scheme_print(expr);
    say("\n");
  };
  for (const TraceFrame* f = trace_innermost; f; f = f->outer) {
    show(f->nested);
    show(f->expr);
  }
}

const char* const KIND_NAMES[] = {"unbound",    "not a procedure", "out of memory", "too deep",
                                  "division by zero", "bad argument", "bad syntax"};

void print_report(const FatalReport& r) {
  stack_floor = 0;  // the printer's depth checks, after a too-deep error
  output_fd = 2;
  say("kind ");
  say(KIND_NAMES[int(r.kind)]);
  if (r.value != VAL_VOID) {
    say(", value ");
    scheme_print(r.value);
  }
  if (r.name) {
    say(", name ");
    print_bytes(r.name + 1, r.name[0]);
  }
  if (r.form) {
    say(", form ");
    say(r.form);
  }
  if (r.kind == FatalKind::BAD_ARGUMENT) {
    say(", args ");
    scheme_print(trace_handler_args);
  }
  say("\n");
  print_chain();
}

// `text` as an extended regular expression matching only itself, anchored.
std::string exactly(const std::string& text) {
  std::string re = "^";
  for (char c : text) {
    if (strchr("\\.^$|()[]{}*+?", c)) re += '\\';
    re += c;
  }
  return re + "$";
}

struct Chain : FreshInterpreter {
  void SetUp() override {
    FreshInterpreter::SetUp();
    places_clear();
    fatal_observer = nullptr;
  }
};

struct ChainCase {
  const char* program;
  const char* report;  // standard error: the message, then the observer's lines
};

const ChainCase CHAIN_CASES[] = {
    // (g 5) is a tail call into g's body: it leaves no frame of its own;
    // (f y), evaluated in g's eval, shows as a frame.
    {"(define (f x) (car x))\n(define (g y) (+ 1 (f y)))\n(g 5)",
     "Error: bad argument to car\nkind bad argument, value 5, name car, args (5)\n"
     "| (car x)\n| (f y)\n| (+ 1 (f y))\n"},
    {"(define (a n) (b n))\n(define (b n) (car n))\n(a 1)",
     "Error: bad argument to car\nkind bad argument, value 1, name car, args (1)\n| (car n)\n"},
    // An operand's own frame is there while its operator is looked up.
    {"(length (lenght '(1)))",
     "Error: unbound variable: lenght\nkind unbound, value lenght\n"
     "| (lenght (quote (1)))\n| (length (lenght (quote (1))))\n"},
    {"(define (h) (5 3))\n(list (h))",
     "Error: not a procedure\nkind not a procedure, value 5\n| (5 3)\n| (h)\n| (list (h))\n"},
    // A procedure a builtin calls runs in an eval of its own.
    {"(define (k x) (car x))\n(map k '(1))",
     "Error: bad argument to car\nkind bad argument, value 1, name car, args (1)\n"
     "| (car x)\n| (map k (quote (1)))\n"},
    // A builtin a builtin calls has arguments of its own; a refusal after
    // a call back sees the outer handler's again.
    {"(map car '(1))", "Error: bad argument to car\nkind bad argument, value 1, name car, args (1)\n"
                        "| (map car (quote (1)))\n"},
    {"(map car '((1) . 5))",
     "Error: bad argument to map\nkind bad argument, value ((1) . 5), name map, args (#<builtin> ((1) . 5))\n"
     "| (map car (quote ((1) . 5)))\n"},
    {"(car)", "Error: bad argument to car\nkind bad argument, name car, args ()\n| (car)\n"},
    {"(vector-ref (vector 1 2) 2)",
     "Error: bad argument to vector-ref\nkind bad argument, value 2, name vector-ref, args (#(1 2) 2)\n"
     "| (vector-ref (vector 1 2) 2)\n"},
    {"(length '(1 . 2))",
     "Error: bad argument to length\nkind bad argument, value (1 . 2), name length, args ((1 . 2))\n"
     "| (length (quote (1 . 2)))\n"},
    {"(substring \"abc\" 1 5)",
     "Error: bad argument to substring\nkind bad argument, value 5, name substring, args (\"abc\" 1 5)\n"
     "| (substring \"abc\" 1 5)\n"},
    {"(quotient 7 (- 2 2))",
     "Error: division by zero\nkind division by zero\n| (quotient 7 (- 2 2))\n"},
    // Before any application, a frame shows the expression it began with.
    {"(define (s) (if))\n(list (s))",
     "Error: bad syntax in if\nkind bad syntax, form if\n| (if)\n| (s)\n| (list (s))\n"},
    {"(define z (car 1))", "Error: bad argument to car\nkind bad argument, value 1, name car, args (1)\n"
                           "| (car 1)\n| (define z (car 1))\n"},
    // A datum cut short by a resume leaves no frame behind.
    {"(portal-save \"SNAP\")\n(list (portal-resume \"SNAP\"))\n(car 1)",
     "Error: bad argument to car\nkind bad argument, value 1, name car, args (1)\n| (car 1)\n"},
};

std::string with_snapshot_path(std::string text, const std::string& path) {
  for (size_t at; (at = text.find("SNAP")) != std::string::npos;) text.replace(at, 4, path);
  return text;
}

TEST_F(Chain, AFatalErrorsObserverSeesTheChainInnermostFirst) {
  char dir[] = "/tmp/bw-trace-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string snapshot = std::string(dir) + "/s.snap";
  for (const ChainCase& c : CHAIN_CASES) {
    std::string program = with_snapshot_path(c.program, snapshot);
    EXPECT_EXIT(
        {
          fatal_observer = print_report;
          run(program);
        },
        ::testing::ExitedWithCode(1), exactly(c.report))
        << program;
  }
  unlink(snapshot.c_str());
  rmdir(dir);
}

TEST_F(Chain, TooDeepReportsTheInnermostFrames) {
  EXPECT_EXIT(
      {
        stack_floor = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - (uintptr_t(1) << 20);
        fatal_observer = print_report;
        run("(define (deep n) (+ 1 (deep n)))\n(deep 1)");
      },
      ::testing::ExitedWithCode(1),
      exactly("Error: recursion too deep\nkind too deep\n| (deep n)\n| (+ 1 (deep n))\n| (deep n)\n"
              "| (+ 1 (deep n))\n| (deep n)\n| (+ 1 (deep n))\n| ...\n"));
}

// A Ctrl-C (here a timer's signal) is taken at the loop's next step, where
// the chain is whole.
TEST_F(Chain, AnInterruptSeesTheChainAtTheNextStep) {
  EXPECT_EXIT(
      {
        trace_on_interrupt = [] {
          print_chain();
          process_exit(3);
        };
        signal(SIGALRM, [](int) { trace_interrupt = 1; });
        itimerval timer{};
        timer.it_value.tv_usec = 50000;
        setitimer(ITIMER_REAL, &timer, nullptr);
        run("(define (spin n) (if (< n 0) n (spin (+ n 1))))\n(list (spin 0))");
      },
      ::testing::ExitedWithCode(3), "^\\| \\(spin \\(\\+ n 1\\)\\)\n\\| \\(spin 0\\)\n"
                                    "\\| \\(list \\(spin 0\\)\\)\n$");
}

TEST_F(Chain, NoFrameOutsideAnEvaluation) {
  run("(define (f x) (car x))\n(f '(1))");
  EXPECT_EQ(trace_innermost, nullptr);
}

}  // namespace
