// How the session talks to its workers, the processes that hold its states
// and run its data. Both programs include this header; it holds no
// interpreter state.
//
// Every worker has a stream socket of its own to the session, at its
// descriptor WORKER_CHANNEL_FD. A message either way is a letter, a space,
// the decimal length of its payload, a newline, then the payload. A
// request may carry one descriptor (SCM_RIGHTS, on its first byte).
// Requests are answered in order, each by the answers this table gives it
// and by nothing else; the session ends a worker that says anything else.
//
//   session asks          payload        worker answers
//   --------------------  -------------  -----------------------------------
//   PING                  (none)         PING
//   EVAL                  source line,   BEGUN, then DONE (DoneReport) once
//                         Scheme text    every datum of the text has run,
//                                        LEAVE (status) when one called
//                                        (exit), or FAILED (a
//                                        FailureReport) as the runner ends
//                                        with an error or a Ctrl-C; a runner
//                                        only, once
//   FORK      + socket    (none)         FORKED (pid) or NOT_FORKED
//                                        (errno): a runner, a copy of this
//                                        state, talks on the socket
//   SAVE      + file      SaveMode       SAVING (pid) or NOT_SAVING
//             [+ places]                 (errno): a saver writes this state
//                                        to the file (and where its lists
//                                        were read to the places file) and
//                                        ends with a SaverStatus
//   RESUME    + file      ResumeMode     RESUMED, or NOT_RESUMED (a
//             [+ places]                 ResumeRefusal letter); places that
//                                        are not the file's are not taken
//   NAMES                 (none)         NAMES: every name the global
//                                        environment binds and every
//                                        keyword, one a line
//
// Runners, savers and fresh workers are all the session's own children,
// so that it alone waits for them. A fatal error ends a runner as it ends
// the plain interpreter, with its message on standard error and status 1;
// the session sees the end of the socket. No datum can reach the socket:
// a socket cannot be opened by name, and the worker lets no port value
// name its descriptor.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

constexpr int WORKER_CHANNEL_FD = 3;

namespace worker_msg {
constexpr char PING = 'p';
constexpr char EVAL = 'e';
constexpr char BEGUN = 'b';
constexpr char DONE = 'd';
constexpr char LEAVE = 'q';
constexpr char FORK = 'f';
constexpr char FORKED = 'c';
constexpr char NOT_FORKED = 'g';
constexpr char SAVE = 's';
constexpr char SAVING = 'k';
constexpr char NOT_SAVING = 'x';
constexpr char RESUME = 'r';
constexpr char RESUMED = 'y';
constexpr char NOT_RESUMED = 'z';
constexpr char NAMES = 'n';
constexpr char FAILED = 'h';
}  // namespace worker_msg

// The longest payload either end takes: a datum typed or pasted, or the
// list of names; the answers but NAMES are a few numbers.
constexpr size_t REQUEST_PAYLOAD_MAX = size_t(1) << 30;
constexpr size_t NAMES_PAYLOAD_MAX = size_t(64) << 20;
constexpr size_t SHORT_PAYLOAD_MAX = 128;
constexpr size_t FAILURE_PAYLOAD_MAX = size_t(1) << 20;

// A runner that Ctrl-C stopped before its datum finished ends with this
// status (128 + SIGINT, as a shell shows it).
constexpr int WORKER_INTERRUPTED_STATUS = 130;

// What a saver tells by its exit status.
enum SaverStatus : int {
  SAVER_SAVED = 0,
  SAVER_TOO_LARGE = 2,   // the live state reaches the snapshot's 64 MB
  SAVER_NO_MEMORY = 3,   // no memory to lay the image out in
  SAVER_NO_PLACES = 4,   // the state was written, the places of its lists not
  SAVER_WRITE_ERROR = 64,  // plus errno (at most 133): the write failed
};

// SAVE's payload: COMPACT_ONLY writes the live data laid out afresh or
// nothing (a state shed of its garbage); DURABLE syncs the file before
// the saver ends.
namespace save_mode {
constexpr char COMPACT_ONLY = 'c';
constexpr char DURABLE = 'd';
constexpr char WITH_PLACES = 'p';  // a second descriptor, for the places, follows
}  // namespace save_mode

// RESUME's payload: WITH_PLACES when a second descriptor, the places file
// written with the snapshot, follows.
namespace resume_mode {
constexpr char WITH_PLACES = 'p';
}  // namespace resume_mode

// NOT_RESUMED's payload: why the file was not taken.
namespace resume_refusal {
constexpr char NOT_A_STATE = 'n';   // not a snapshot this interpreter wrote
constexpr char NO_MEMORY = 'm';     // the image could not be placed
constexpr char UNREADABLE = 'u';    // a read failed
}  // namespace resume_refusal

struct Message {
  char kind = 0;
  std::string payload;
};

inline std::string message_bytes(char kind, const std::string& payload = "") {
  return std::string(1, kind) + " " + std::to_string(payload.size()) + "\n" + payload;
}

enum class Taken { MESSAGE, INCOMPLETE, MALFORMED };

// Takes the first message off the front of `inbox` when it is whole; a
// payload longer than `payload_max` is malformed at once, before its
// bytes come.
inline Taken message_take(std::string& inbox, size_t payload_max, Message* m) {
  constexpr size_t LENGTH_DIGITS_MAX = 12;
  size_t newline = inbox.find('\n');
  if (newline == std::string::npos) return inbox.size() > 2 + LENGTH_DIGITS_MAX ? Taken::MALFORMED : Taken::INCOMPLETE;
  if (newline < 3 || newline - 2 > LENGTH_DIGITS_MAX || inbox[1] != ' ') return Taken::MALFORMED;
  size_t length = 0;
  for (size_t i = 2; i < newline; i++) {
    if (inbox[i] < '0' || inbox[i] > '9') return Taken::MALFORMED;
    length = length * 10 + size_t(inbox[i] - '0');
  }
  if (length > payload_max) return Taken::MALFORMED;
  if (inbox.size() - newline - 1 < length) return Taken::INCOMPLETE;
  m->kind = inbox[0];
  m->payload = inbox.substr(newline + 1, length);
  inbox.erase(0, newline + 1 + length);
  return Taken::MESSAGE;
}

// ---- payloads ----------------------------------------------------------------

// Decimal numbers separated by single spaces, nothing else; false for any
// other text or a count other than `count`.
inline bool numbers_of(const std::string& text, uint64_t* out, size_t count) {
  size_t at = 0;
  for (size_t i = 0; i < count; i++) {
    if (i > 0 && (at >= text.size() || text[at++] != ' ')) return false;
    size_t digits = 0;
    uint64_t n = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 19) {
      n = n * 10 + uint64_t(text[at++] - '0');
      digits++;
    }
    if (digits == 0) return false;
    out[i] = n;
  }
  return at == text.size();
}

// DONE's payload.
struct DoneReport {
  bool inside_line;     // the last output to a terminal was left inside a line
  uint64_t cpu_ns;      // CPU time the text took
  bool allocation_known;  // false when a snapshot was resumed meanwhile
  uint64_t allocated;   // heap bytes the text allocated
  uint64_t heap_bytes;  // heap bytes the state now holds, garbage and all
};

inline std::string done_payload(const DoneReport& r) {
  return std::to_string(r.inside_line) + " " + std::to_string(r.cpu_ns) + " " +
         std::to_string(r.allocation_known) + " " + std::to_string(r.allocated) + " " +
         std::to_string(r.heap_bytes);
}

inline bool done_report_of(const std::string& payload, DoneReport* r) {
  uint64_t n[5];
  if (!numbers_of(payload, n, 5) || n[0] > 1 || n[2] > 1) return false;
  *r = {n[0] == 1, n[1], n[2] == 1, n[3], n[4]};
  return true;
}

inline std::string names_payload(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

inline std::vector<std::string> names_of(const std::string& payload) {
  std::vector<std::string> names;
  size_t at = 0, newline;
  while ((newline = payload.find('\n', at)) != std::string::npos) {
    names.push_back(payload.substr(at, newline - at));
    at = newline + 1;
  }
  return names;
}

// EVAL's payload: the name of the text's source ("datum 3", a file's
// name) and the line its first byte is on, then the text.
struct EvalRequest {
  std::string source;
  uint64_t first_line;
  std::string text;
};

inline std::string eval_payload(const EvalRequest& r) {
  return r.source + "\t" + std::to_string(r.first_line) + "\n" + r.text;
}

inline bool eval_request_of(const std::string& payload, EvalRequest* r) {
  size_t tab = payload.find('\t'), newline = payload.find('\n');
  if (tab == std::string::npos || newline == std::string::npos || tab > newline) return false;
  uint64_t line;
  if (!numbers_of(payload.substr(tab + 1, newline - tab - 1), &line, 1)) return false;
  *r = {payload.substr(0, tab), line, payload.substr(newline + 1)};
  return true;
}

// FAILED's payload: what a runner's error was about and the chain of the
// applications that were running, innermost first, each with the place
// its list was read at ("" when none is known). Each field a line of its
// own, "key<TAB>value"; the worker makes every value one line.
struct ChainFrame {
  std::string expression;
  std::string place;
};

struct FailureReport {
  char kind = 0;          // a FAILURE_ letter below
  std::string name;       // the builtin, the symbol or the form the message names
  uint64_t argument = 0;  // a bad argument's position from 1 (0: missing or unknown)
  std::string value;      // the value the message is about, printed and cut
  std::string near;       // an unbound name's nearest bound names, blank-separated
  uint64_t depth = 0;     // the chain's length in all; `chain` holds its innermost part
  std::vector<ChainFrame> chain;
};

namespace failure {
constexpr char UNBOUND = 'u';
constexpr char NOT_PROCEDURE = 'p';
constexpr char OUT_OF_MEMORY = 'm';
constexpr char TOO_DEEP = 'r';
constexpr char DIVISION_BY_ZERO = 'z';
constexpr char BAD_ARGUMENT = 'a';
constexpr char BAD_SYNTAX = 's';
constexpr char INTERRUPTED = 'i';
}  // namespace failure

// The most frames a report carries.
constexpr size_t CHAIN_SENT_MAX = 200;

inline std::string failure_payload(const FailureReport& r) {
  std::string text = "kind\t" + std::string(1, r.kind) + "\nname\t" + r.name + "\nargument\t" +
                     std::to_string(r.argument) + "\nvalue\t" + r.value + "\nnear\t" + r.near + "\ndepth\t" +
                     std::to_string(r.depth) + "\n";
  for (const ChainFrame& f : r.chain) text += "frame\t" + f.place + "\t" + f.expression + "\n";
  return text;
}

inline bool failure_report_of(const std::string& payload, FailureReport* r) {
  *r = FailureReport{};
  size_t at = 0, newline;
  int field = 0;
  while ((newline = payload.find('\n', at)) != std::string::npos) {
    std::string line = payload.substr(at, newline - at);
    at = newline + 1;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) return false;
    std::string key = line.substr(0, tab), value = line.substr(tab + 1);
    static const char* const ORDER[] = {"kind", "name", "argument", "value", "near", "depth"};
    constexpr int FIELDS = 6;
    if (field < FIELDS && key != ORDER[field]) return false;
    switch (field < FIELDS ? field : FIELDS) {
      case 0: if (value.size() != 1) return false; r->kind = value[0]; break;
      case 1: r->name = value; break;
      case 2: if (!numbers_of(value, &r->argument, 1)) return false; break;
      case 3: r->value = value; break;
      case 4: r->near = value; break;
      case 5: if (!numbers_of(value, &r->depth, 1)) return false; break;
      default: {
        size_t second = value.find('\t');
        if (key != "frame" || second == std::string::npos || r->chain.size() >= CHAIN_SENT_MAX) return false;
        r->chain.push_back({value.substr(second + 1), value.substr(0, second)});
      }
    }
    field++;
  }
  return field >= 6 && at == payload.size();
}

// ---- descriptors over the socket ----------------------------------------------

// Sends all of `bytes`, the first with the descriptors `fds` attached (at
// most four). False when the socket refuses them (the peer has gone).
inline bool channel_send(int channel, const std::string& bytes, const std::vector<int>& fds = {}) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    iovec part = {const_cast<char*>(bytes.data() + sent), bytes.size() - sent};
    msghdr msg = {};
    msg.msg_iov = &part;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    if (!fds.empty() && fds.size() <= 4 && sent == 0) {
      msg.msg_control = control;
      msg.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
      memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
    }
    ssize_t n = sendmsg(channel, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

// One read of the socket into `inbox`; descriptors that came with it are
// appended to `fds` (close-on-exec). The count read, 0 at the end, or
// negative on an error (EAGAIN on a non-blocking socket with nothing).
inline ssize_t channel_receive(int channel, std::string& inbox, std::vector<int>& fds) {
  char bytes[65536];
  iovec part = {bytes, sizeof bytes};
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  msghdr msg = {};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do n = recvmsg(channel, &msg, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  if (n < 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; i++) {
      int fd;
      memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      fds.push_back(fd);
    }
  }
  inbox.append(bytes, size_t(n));
  return n;
}
