// How the session talks to its worker, the interpreter it runs each datum
// in. Both programs include this header; it holds no interpreter state.
//
// The two ends of a stream socket are the session's and the worker's
// descriptor WORKER_CHANNEL_FD. A message either way is a letter, a space,
// the decimal length of its payload, a newline, then the payload:
//
//   session asks        payload         worker answers
//   ------------------  --------------  ---------------------------------
//   PING                (none)          PING
//   EVAL                Scheme text     BEGUN, then DONE "M CPU ALLOC" once
//                                       every datum of the text has run
//                                       (M is 1 when standard output was
//                                       left inside a line, CPU the CPU
//                                       nanoseconds, ALLOC the heap bytes)
//   SAVE                a file name     SAVED or NOT_SAVED
//   RESUME              a file name     RESUMED or NOT_RESUMED
//   NAMES               (none)          NAMES: every name the global
//                                       environment binds and every
//                                       keyword, one a line
//
// A fatal error ends the worker as it ends the plain interpreter, with its
// message on standard error and status 1; the session sees the end of the
// socket. A datum cannot reach the socket: a socket cannot be opened by
// name, so nothing a datum writes passes for an answer.
#pragma once

#include <cstddef>
#include <string>

constexpr int WORKER_CHANNEL_FD = 3;

namespace worker_msg {
constexpr char PING = 'p';
constexpr char EVAL = 'e';
constexpr char BEGUN = 'b';
constexpr char DONE = 'd';
constexpr char SAVE = 's';
constexpr char SAVED = 'k';
constexpr char NOT_SAVED = 'x';
constexpr char RESUME = 'r';
constexpr char RESUMED = 'y';
constexpr char NOT_RESUMED = 'z';
constexpr char NAMES = 'n';
}  // namespace worker_msg

// The bytes of one message.
inline std::string worker_message(char kind, const std::string& payload = "") {
  return std::string(1, kind) + " " + std::to_string(payload.size()) + "\n" + payload;
}

enum class Taken { MESSAGE, INCOMPLETE, MALFORMED };

// Takes the first message off the front of `inbox` when it is whole.
inline Taken worker_take_message(std::string& inbox, char* kind, std::string* payload) {
  constexpr size_t LENGTH_DIGITS_MAX = 12;
  size_t newline = inbox.find('\n');
  if (newline == std::string::npos) return inbox.size() > 2 + LENGTH_DIGITS_MAX ? Taken::MALFORMED : Taken::INCOMPLETE;
  if (newline < 3 || newline - 2 > LENGTH_DIGITS_MAX || inbox[1] != ' ') return Taken::MALFORMED;
  size_t length = 0;
  for (size_t i = 2; i < newline; i++) {
    if (inbox[i] < '0' || inbox[i] > '9') return Taken::MALFORMED;
    length = length * 10 + size_t(inbox[i] - '0');
  }
  if (inbox.size() - newline - 1 < length) return Taken::INCOMPLETE;
  *kind = inbox[0];
  *payload = inbox.substr(newline + 1, length);
  inbox.erase(0, newline + 1 + length);
  return Taken::MESSAGE;
}
