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

// The next whole message; the process ends when the session has gone or
// sent something that is no message.
Message next_message() {
  Message m{};
  for (;;) {
    switch (worker_take_message(inbox, &m.kind, &m.payload)) {
      case Taken::MESSAGE: return m;
      case Taken::MALFORMED: process_exit(1);
      case Taken::INCOMPLETE: break;
    }
    char block[65536];
    ssize_t n = read_some(WORKER_CHANNEL_FD, block, sizeof block);
    if (n <= 0) process_exit(0);
    inbox.append(block, size_t(n));
  }
}

void answer(char kind, const std::string& payload = "") {
  std::string message = worker_message(kind, payload);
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
  for (const HeapChunk& c : heap_current_chunks())
    used += heap_ptr >= c.start && heap_ptr <= c.start + c.size ? heap_ptr - c.start : c.size;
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
  while (scheme_read(&datum)) repl_eval_print(datum);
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
