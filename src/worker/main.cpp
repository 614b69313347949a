// brindlewharf-worker: the interpreter as the session runs it. Start-up is
// the plain interpreter's, so every datum sees the same global environment,
// builtins and heap; instead of reading standard input each process takes
// requests on a socket (protocol.hpp).
//
// Every process of it holds one state of the session. The first is a
// fresh interpreter, or one that resumed a file. A FORK makes a runner, a
// copy of the state that shares its pages until it writes them; the
// runner runs one datum (EVAL) and, when that ends without an error, it
// holds the state the datum left, and the next datum runs in a fork of
// it. A held state never runs anything: a runner is taken once. A SAVE
// writes the state to a file from a fork too, so the holder stays free to
// fork runners. Results and messages go to standard output and error as
// the plain interpreter writes them, and a fatal error ends the runner
// just as it ends the plain interpreter.
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "../driver/repl.hpp"
#include "../eval/toplevel.hpp"
#include "../eval/trace.hpp"
#include "../io/files.hpp"
#include "../io/snapshot/snapshot.hpp"
#include "../printer/printer.hpp"
#include "../reader/places.hpp"
#include "../reader/reader.hpp"
#include "../runtime/env.hpp"
#include "../runtime/errors.hpp"
#include "../runtime/heap.hpp"
#include "../runtime/stack.hpp"
#include "../runtime/symbols.hpp"
#include "../runtime/sysio.hpp"
#include "failure_report.hpp"
#include "places_file.hpp"
#include "protocol.hpp"

namespace {

pid_t session_pid;
// Bytes read from the socket and not yet taken as a message, and the
// descriptors that came with them, in order, for the requests that take one.
std::string inbox;
std::vector<int> received;
// Set once the datum's last output is written: from then on Ctrl-C no
// longer stops it, since what the session has shown as done stays done.
// Set in a holder, clear in a runner until its datum is done.
volatile sig_atomic_t datum_finished = 1;
// Set once this process has been copied: its state is then shared, and a
// resume would change what another process holds as a copy of it.
bool copied;

void name_process(const char* name) { prctl(PR_SET_NAME, name, 0, 0, 0); }

// The next whole message; the process ends when the session has gone or
// sent something that is no message.
Message next_message() {
  for (;;) {
    Message m;
    switch (message_take(inbox, REQUEST_PAYLOAD_MAX, &m)) {
      case Taken::MESSAGE: return m;
      case Taken::MALFORMED: process_exit(1);
      case Taken::INCOMPLETE: break;
    }
    if (channel_receive(WORKER_CHANNEL_FD, inbox, received) <= 0) process_exit(0);
  }
}

int take_descriptor() {
  if (received.empty()) process_exit(1);
  int fd = received.front();
  received.erase(received.begin());
  return fd;
}

void answer(char kind, const std::string& payload = "") {
  if (!channel_send(WORKER_CHANNEL_FD, message_bytes(kind, payload))) process_exit(0);
}

// Ctrl-C: the evaluation stops at its next step and reports where it was
// (report_interrupt); one that takes no step in a moment (a long builtin,
// a blocking read) ends without a report.
constexpr int INTERRUPT_GRACE_MS = 200;

void end_interrupted(int) { _exit(WORKER_INTERRUPTED_STATUS); }

void on_interrupt(int) {
  if (datum_finished || trace_interrupt) return;
  trace_interrupt = 1;
  signal(SIGALRM, end_interrupted);
  itimerval grace = {{0, 0}, {0, INTERRUPT_GRACE_MS * 1000}};
  setitimer(ITIMER_REAL, &grace, nullptr);
}

[[noreturn]] void report_interrupt() {
  if (!datum_finished) answer(worker_msg::FAILED, failure_payload(failure_report_of_interrupt()));
  _exit(WORKER_INTERRUPTED_STATUS);
}

// After a fatal error's message: what it was about and where, for the
// session to show under it. An error while reporting ends the runner
// without a report.
void report_fatal(const FatalReport& fatal) {
  static bool reporting;
  if (reporting || datum_finished) return;
  reporting = true;
  answer(worker_msg::FAILED, failure_payload(failure_report_of_fatal(fatal)));
}

// ---- (exit) ------------------------------------------------------------------

// "exit" is a procedure that calls the port on the channel's descriptor,
// which no datum can otherwise use: the call reaches the not-a-procedure
// check, where the worker tells the session to leave instead. As data
// made of a symbol and a port it survives compaction and snapshots; in the
// plain interpreter it is only a call of a port.
constexpr Value EXIT_MARK = make_port(WORKER_CHANNEL_FD);

Value symbol_named(const char* name) {
  return intern_symbol(reinterpret_cast<const unsigned char*>(name), strlen(name));
}

Value list_of(std::initializer_list<Value> items) {
  Value list = VAL_NIL;
  for (auto v = std::rbegin(items); v != std::rend(items); ++v) list = make_pair(*v, list);
  return list;
}

// (define exit (lambda args (MARK args))), unless the state binds "exit".
void define_exit() {
  Value exit_symbol = symbol_named("exit");
  for (Env b = global_env; b; b = b->next)
    if (b->symbol == exit_symbol) return;
  Value args = symbol_named("args");
  Value lambda = list_of({symbol_named("lambda"), args, list_of({EXIT_MARK, args})});
  eval_toplevel(list_of({symbol_named("define"), exit_symbol, lambda}));
}

// (exit) leaves with 0, (exit N) with N's low byte, (exit #f) with 1.
int exit_status_of(Value call_args) {
  if (!is_pair(call_args) || !is_pair(car_(call_args))) return 0;
  Value status = car_(car_(call_args));
  if (is_int(status)) return int(int_of(status) & 0xFF);
  return status == VAL_FALSE ? 1 : 0;
}

void leave_if_exit(Value op, Value args) {
  if (op != EXIT_MARK) return;
  answer(worker_msg::LEAVE, std::to_string(exit_status_of(args)));
  process_exit(0);
}

// ---- EVAL --------------------------------------------------------------------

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

// The terminals the session shows its prompt on: standard output's and
// standard error's, when they are terminals. A descriptor on the same
// file (a port on /dev/stdout) writes to them too.
struct FileId {
  dev_t dev;
  ino_t ino;
};
std::vector<FileId> terminals;

void note_terminals() {
  for (int fd : {1, 2}) {
    struct stat st;
    if (isatty(fd) && fstat(fd, &st) == 0) terminals.push_back({st.st_dev, st.st_ino});
  }
}

bool writes_to_terminal(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  for (const FileId& t : terminals)
    if (t.dev == st.st_dev && t.ino == st.st_ino) return true;
  return false;
}

// Whether the last write to a terminal since `since` left it inside a line.
bool terminal_inside_line(uint64_t since) {
  const OutputMark* last = nullptr;
  for (int fd = 1; fd < int(OUTPUT_MARKS); fd++) {
    const OutputMark& mark = output_marks[fd];
    if (mark.serial > since && (!last || mark.serial > last->serial) && writes_to_terminal(fd)) last = &mark;
  }
  return last && last->last_byte != '\n';
}

// Every datum of the text, read, evaluated and printed as the REPL does.
// Only a runner's first request may be this: a held state never changes.
void run_text(const std::string& payload) {
  EvalRequest request;
  if (datum_finished || !eval_request_of(payload, &request)) process_exit(1);
  const std::string& text = request.text;
  answer(worker_msg::BEGUN);
  uint64_t cpu = cpu_nanoseconds(), used = heap_bytes_used(), resumes = resume_count, since = output_serial;
  InputSource saved = input_save();
  input_install_image(reinterpret_cast<const unsigned char*>(text.data()), int64_t(text.size()));
  places_begin(places_add_source(request.source), uint32_t(request.first_line));
  Value datum;
  while (scheme_read(&datum)) repl_eval_print(datum);
  input_restore(saved);
  datum_finished = 1;
  name_process("bw-holder");
  bool known = resume_count == resumes;
  answer(worker_msg::DONE, done_payload({terminal_inside_line(since), cpu_nanoseconds() - cpu, known,
                                         known ? heap_bytes_used() - used : 0, heap_bytes_used()}));
}

// ---- FORK and SAVE -----------------------------------------------------------

// A copy of this process that is the session's child, not this one's, so
// that the session alone waits for every process that holds or runs its
// states. (fork() cannot say so; glibc's cached thread id, which only
// raise() and the thread calls use, is left stale in the copy, and
// neither is called here.)
pid_t fork_beside() { return pid_t(syscall(SYS_clone, CLONE_PARENT | SIGCHLD, 0, 0, 0, 0)); }

// In a fresh copy: dies with the session, and drops the requests and
// descriptors that were the holder's.
void leave_holder() {
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (getppid() != session_pid) _exit(0);
  for (int fd : received) close(fd);
  received.clear();
  inbox.clear();
}

// A process that has been copied holds a state: it runs no datum any more
// (a runner the session took as a holder is told so by its first FORK).
void fork_runner() {
  int channel = take_descriptor();
  copied = true;
  datum_finished = 1;
  name_process("bw-holder");
  pid_t pid = fork_beside();
  if (pid == 0) {
    leave_holder();
    if (dup2(channel, WORKER_CHANNEL_FD) < 0) _exit(1);
    close(channel);
    datum_finished = 0;
    copied = false;
    name_process("bw-runner");
    return;
  }
  int error = errno;
  close(channel);
  if (pid < 0) answer(worker_msg::NOT_FORKED, std::to_string(error));
  else answer(worker_msg::FORKED, std::to_string(pid));
}

bool has(const std::string& mode, char flag) { return mode.find(flag) != std::string::npos; }

// The places of the lists in the image just written, beside it.
bool write_places(int places, uint64_t* addresses, const ImageId& id, bool durable) {
  return places_file_write(places, addresses, id.length, id.hash) && (!durable || fsync(places) == 0);
}

[[noreturn]] void write_state(int file, int places, const std::string& mode) {
  std::vector<uint64_t> addresses;
  for (const Place& p : places_all()) addresses.push_back(p.address);
  ImageId id{};
  StateWritten written =
      snapshot_write_state(file, has(mode, save_mode::COMPACT_ONLY), addresses.data(), addresses.size(), &id);
  int error = errno;
  bool durable = has(mode, save_mode::DURABLE);
  if (written == StateWritten::SAVED && durable && fsync(file) != 0) {
    written = StateWritten::WRITE_FAILED;
    error = errno;
  }
  switch (written) {
    case StateWritten::SAVED:
      _exit(places < 0 || write_places(places, addresses.data(), id, durable) ? SAVER_SAVED : SAVER_NO_PLACES);
    case StateWritten::TOO_LARGE: _exit(SAVER_TOO_LARGE);
    case StateWritten::NO_MEMORY: _exit(SAVER_NO_MEMORY);
    case StateWritten::WRITE_FAILED: break;
  }
  _exit(SAVER_WRITE_ERROR + (error > 0 && error < 128 ? error : EIO));
}

void save_state(const std::string& mode) {
  int file = take_descriptor();
  int places = has(mode, save_mode::WITH_PLACES) ? take_descriptor() : -1;
  pid_t pid = fork_beside();
  if (pid == 0) {
    leave_holder();
    close(WORKER_CHANNEL_FD);
    name_process("bw-saver");
    write_state(file, places, mode);
  }
  int error = errno;
  close(file);
  if (places >= 0) close(places);
  if (pid < 0) answer(worker_msg::NOT_SAVING, std::to_string(error));
  else answer(worker_msg::SAVING, std::to_string(pid));
}

// ---- RESUME and NAMES --------------------------------------------------------

// The state in a snapshot file, and with `with_places` the places of its
// lists from the file that follows, when they are the image's.
void resume_state(const std::string& payload) {
  if (copied) process_exit(1);
  int file = take_descriptor();
  int places = payload == std::string{resume_mode::WITH_PLACES} ? take_descriptor() : -1;
  Resumed resumed = snapshot_resume_fd(file);
  ImageId id;
  if (places >= 0 && resumed == Resumed::YES && snapshot_file_image_id(file, &id))
    places_file_take(places, id.length, id.hash);
  close(file);
  if (places >= 0) close(places);
  switch (resumed) {
    case Resumed::YES:
      define_exit();
      answer(worker_msg::RESUMED);
      return;
    case Resumed::NOT_A_SNAPSHOT: answer(worker_msg::NOT_RESUMED, {resume_refusal::NOT_A_STATE}); return;
    case Resumed::NO_MEMORY: answer(worker_msg::NOT_RESUMED, {resume_refusal::NO_MEMORY}); return;
    case Resumed::UNREADABLE: answer(worker_msg::NOT_RESUMED, {resume_refusal::UNREADABLE}); return;
  }
}

[[noreturn]] void worker_main() {
  init_interpreter();
  note_terminals();
  define_exit();
  name_process("bw-holder");
  for (;;) {
    Message m = next_message();
    switch (m.kind) {
      case worker_msg::PING: answer(worker_msg::PING); break;
      case worker_msg::EVAL: run_text(m.payload); break;
      case worker_msg::FORK: fork_runner(); break;
      case worker_msg::SAVE: save_state(m.payload); break;
      case worker_msg::RESUME: resume_state(m.payload); break;
      case worker_msg::NAMES: answer(worker_msg::NAMES, names_payload(state_names())); break;
      default: process_exit(1);
    }
  }
}

}  // namespace

int main() {
  session_pid = getppid();
  port_reserved_fd = WORKER_CHANNEL_FD;
  not_procedure_observer = leave_if_exit;
  fatal_observer = report_fatal;
  trace_on_interrupt = report_interrupt;
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  struct sigaction interrupt = {};
  interrupt.sa_handler = on_interrupt;
  sigemptyset(&interrupt.sa_mask);
  sigaction(SIGINT, &interrupt, nullptr);
  run_on_large_stack(worker_main);
}
