// brindlewharf-worker: the interpreter as the session runs it. Start-up is
// the plain interpreter's, so every datum sees the same global environment,
// builtins and heap; instead of reading standard input it takes requests on
// a socket (protocol.hpp): run these data, keep the state in this file,
// resume that one, list the names. Results and messages go to standard
// output and error as the plain interpreter writes them, and a fatal error
// ends the process just as there.
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>

#include "../driver/repl.hpp"
#include "../eval/toplevel.hpp"
#include "../printer/printer.hpp"
#include "../reader/reader.hpp"
#include "../runtime/env.hpp"
#include "../runtime/heap.hpp"
#include "../runtime/stack.hpp"
#include "../runtime/symbols.hpp"
#include "../runtime/sysio.hpp"
#include "../io/snapshot/snapshot.hpp"
#include "protocol.hpp"

namespace {

struct Message {
  char kind;
  std::string payload;
};

// Bytes read from the socket and not yet taken as a message.
std::string inbox;

constexpr size_t LENGTH_DIGITS_MAX = 12;

// The payload length of a header "K LENGTH" standing in inbox[0, end);
// false when it is malformed.
bool header_length(size_t end, size_t* length) {
  if (end < 3 || end - 2 > LENGTH_DIGITS_MAX || inbox[1] != ' ') return false;
  *length = 0;
  for (size_t i = 2; i < end; i++) {
    if (inbox[i] < '0' || inbox[i] > '9') return false;
    *length = *length * 10 + size_t(inbox[i] - '0');
  }
  return true;
}

// The next whole message; the process ends when the session has gone or
// sent something that is no message.
Message next_message() {
  for (;;) {
    size_t newline = inbox.find('\n'), length = 0;
    if (newline != std::string::npos) {
      if (!header_length(newline, &length)) process_exit(1);
      if (inbox.size() - newline - 1 >= length) {
        Message m{inbox[0], inbox.substr(newline + 1, length)};
        inbox.erase(0, newline + 1 + length);
        return m;
      }
    }
    char block[65536];
    ssize_t n = read_some(WORKER_CHANNEL_FD, block, sizeof block);
    if (n <= 0) process_exit(0);
    inbox.append(block, size_t(n));
  }
}

void answer(char kind, const std::string& payload = "") {
  std::string message = std::string(1, kind) + " " + std::to_string(payload.size()) + "\n" + payload;
  if (!write_all(WORKER_CHANNEL_FD, message.data(), message.size())) process_exit(0);
}

uint64_t cpu_nanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// Bytes the current heap has handed out: its chunks before the one being
// allocated from, whole, and that one up to heap_ptr.
uint64_t heap_bytes_used() {
  uint64_t used = 0;
  for (uint64_t i = heap_current_first; i < heap_chunk_count; i++) {
    const HeapChunk& c = heap_chunks[i];
    used += heap_ptr >= c.start && heap_ptr <= c.start + c.size ? heap_ptr - c.start : c.size;
  }
  return used;
}

// Every datum of the text, read, evaluated and printed as the REPL does.
void run_text(const std::string& text) {
  answer(worker_msg::BEGUN);
  uint64_t cpu = cpu_nanoseconds(), used = heap_bytes_used(), resumes = resume_count;
  stdout_last_byte = '\n';
  InputSource saved = input_save();
  input_install_image(reinterpret_cast<const unsigned char*>(text.data()), int64_t(text.size()));
  Value datum;
  while (scheme_read(&datum)) {
    if (datum == VAL_VOID) continue;
    Value result = eval_toplevel(datum);
    if (result == VAL_VOID) continue;
    scheme_print(result);
    print_bytes("\n", 1);
  }
  input_restore(saved);
  std::string allocated = resume_count == resumes ? std::to_string(heap_bytes_used() - used) : "-";
  answer(worker_msg::DONE, std::string(stdout_last_byte == '\n' ? "0 " : "1 ") +
                               std::to_string(cpu_nanoseconds() - cpu) + " " + allocated);
}

std::string bound_names() {
  std::string names;
  for (Env b = global_env; b; b = b->next) {
    const SymbolName* s = symbol_of(b->symbol);
    names.append(reinterpret_cast<const char*>(s->name), s->length);
    names += '\n';
  }
#define KEYWORD_NAME(id, name, role) names += name "\n";
  KEYWORD_LIST(KEYWORD_NAME)
#undef KEYWORD_NAME
  return names;
}

[[noreturn]] void worker_main() {
  init_interpreter();
  for (;;) {
    Message m = next_message();
    switch (m.kind) {
      case worker_msg::PING: answer(worker_msg::PING); break;
      case worker_msg::EVAL: run_text(m.payload); break;
      case worker_msg::SAVE:
        answer(snapshot_keep_state(m.payload.c_str()) ? worker_msg::SAVED : worker_msg::NOT_SAVED);
        break;
      case worker_msg::RESUME:
        answer(snapshot_resume(m.payload.c_str()) ? worker_msg::RESUMED : worker_msg::NOT_RESUMED);
        break;
      case worker_msg::NAMES: answer(worker_msg::NAMES, bound_names()); break;
      default: process_exit(1);
    }
  }
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  run_on_large_stack(worker_main);
}
