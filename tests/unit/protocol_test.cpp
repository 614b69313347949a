// The codec the session and its workers share: what either end takes as a
// message, and which payloads it reads as numbers and reports.
#include <gtest/gtest.h>

#include "worker/protocol.hpp"

// Each successful take removes that message's bytes from the front of the inbox, so the calls
// below depend on their order, and an empty inbox at the end shows that nothing was left over.
TEST(Protocol, MessagesAreTakenWholeAndInOrder) {
  std::string inbox = message_bytes('d', "1 2 1 3 4") + message_bytes('b') + "k 5\nab";
  Message m;
  ASSERT_EQ(message_take(inbox, SHORT_PAYLOAD_MAX, &m), Taken::MESSAGE);
  EXPECT_EQ(m.kind, 'd');
  EXPECT_EQ(m.payload, "1 2 1 3 4");
  ASSERT_EQ(message_take(inbox, SHORT_PAYLOAD_MAX, &m), Taken::MESSAGE);
  EXPECT_EQ(m.kind, 'b');
  EXPECT_EQ(m.payload, "");
  // The header announces five bytes and two are there. The take must leave the inbox as it is,
  // because "cde" is appended to it and the payload must then come out as "abcde".
  EXPECT_EQ(message_take(inbox, SHORT_PAYLOAD_MAX, &m), Taken::INCOMPLETE);
  inbox += "cde";
  ASSERT_EQ(message_take(inbox, SHORT_PAYLOAD_MAX, &m), Taken::MESSAGE);
  EXPECT_EQ(m.payload, "abcde");
  EXPECT_EQ(inbox, "");
}

TEST(Protocol, WhatIsNoMessageIsMalformedAtOnce) {
  // A length past the bound is refused before its bytes come, so that a
  // forged length cannot make the other end wait for ever.
  for (std::string bytes : {"d 999999999999\n", "d 129\n", "dx3\nabc", "d 1a\nb", "d \n", "d 1234567890123",
                            "\n"}) {
    Message m;
    EXPECT_EQ(message_take(bytes, SHORT_PAYLOAD_MAX, &m), Taken::MALFORMED) << bytes;
  }
  // The same length of 129 is refused above under the short bound. Under the names bound it is
  // allowed, so the answer is to wait for the payload.
  std::string names = "n 129\n";
  Message m;
  EXPECT_EQ(message_take(names, NAMES_PAYLOAD_MAX, &m), Taken::INCOMPLETE);
}

TEST(Protocol, ReportsReadOnlyAsWritten) {
  DoneReport r{true, 123456789, false, 0, uint64_t(1) << 40};
  DoneReport back{};
  ASSERT_TRUE(done_report_of(done_payload(r), &back));
  EXPECT_EQ(back.inside_line, true);
  EXPECT_EQ(back.cpu_ns, 123456789u);
  EXPECT_EQ(back.allocation_known, false);
  EXPECT_EQ(back.heap_bytes, uint64_t(1) << 40);
  // In turn: empty, a field short, a field over, a flag of 2, a doubled space, a trailing space, a
  // sign, and a number too large for 64 bits.
  for (std::string bad : {"", "1 2 1 3", "1 2 1 3 4 5", "2 2 1 3 4", "1  2 1 3 4", "1 2 1 3 4 ", "-1 2 1 3 4",
                          "1 2 1 3 99999999999999999999"})
    EXPECT_FALSE(done_report_of(bad, &back)) << bad;
  EXPECT_EQ(names_of(names_payload({"car", "", "x y"})), (std::vector<std::string>{"car", "", "x y"}));
}

TEST(Protocol, RequestsAndFailuresReadAsWritten) {
  EvalRequest e;
  ASSERT_TRUE(eval_request_of(eval_payload({"datum 3", 7, "(car\t'x)\n"}), &e));
  EXPECT_EQ(e.source, "datum 3");
  EXPECT_EQ(e.first_line, 7u);
  EXPECT_EQ(e.text, "(car\t'x)\n");
  // In turn: empty, no tab before the newline, no digits, a line number that is not a number, and
  // no newline.
  for (std::string bad : {"", "datum 3\n(car)", "datum\t\n", "a\tb\nc", "x\t1"}) EXPECT_FALSE(eval_request_of(bad, &e));

  FailureReport r;
  r.kind = failure::BAD_ARGUMENT;
  r.name = "car";
  r.argument = 1;
  r.value = "()";
  r.near = "cdr cadr";
  // The depth differs from the two frames listed, so it must travel as its own field and not be
  // counted from the chain.
  r.depth = 12;
  // The tab inside the second expression must not be taken for a separator, and its empty place
  // must come back empty.
  r.chain = {{"(car x)", "f.scm:3"}, {"(f\ty)", ""}};
  FailureReport back;
  ASSERT_TRUE(failure_report_of(failure_payload(r), &back));
  EXPECT_EQ(back.kind, failure::BAD_ARGUMENT);
  EXPECT_EQ(back.name, "car");
  EXPECT_EQ(back.argument, 1u);
  EXPECT_EQ(back.value, "()");
  EXPECT_EQ(back.near, "cdr cadr");
  EXPECT_EQ(back.depth, 12u);
  ASSERT_EQ(back.chain.size(), 2u);
  EXPECT_EQ(back.chain[0].expression, "(car x)");
  EXPECT_EQ(back.chain[0].place, "f.scm:3");
  EXPECT_EQ(back.chain[1].expression, "(f\ty)");
  EXPECT_EQ(back.chain[1].place, "");
  // In turn: empty, cut off after the first field, fields out of order, a frame with one tab, and
  // a last line without its newline.
  for (std::string bad : {"", "kind\ta\n", "name\tx\nkind\ta\nargument\t0\nvalue\t\nnear\t\ndepth\t0\n",
                          "kind\ta\nname\tx\nargument\t0\nvalue\t\nnear\t\ndepth\t0\nframe\tno-second-tab\n",
                          "kind\ta\nname\tx\nargument\t0\nvalue\t\nnear\t\ndepth\t0"})
    EXPECT_FALSE(failure_report_of(bad, &back)) << bad;
}
