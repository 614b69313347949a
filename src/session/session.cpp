#include "session.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <algorithm>

#include "failure_text.hpp"
#include "held_states.hpp"
#include "line_input.hpp"
#include "library.hpp"
#include "saved_session.hpp"
#include "signals.hpp"
#include "state_dir.hpp"

static bool named_session;
static int leave_status = -1;


int session_leave_status() { return leave_status; }

// What background work has to say waits for the next datum (or the end):
// written while a line is edited, it would break into the line.
static std::vector<std::string> notes;

static void note(const std::string& text) { notes.push_back(text); }

static void say_notes() {
  for (const std::string& text : notes) say(text);
  notes.clear();
}

// How a process ended, for a message: "by signal Killed", "with status 3".
static std::string how_it_ended(int status) {
  if (WIFSIGNALED(status)) return std::string("by signal ") + strsignal(WTERMSIG(status));
  return "with status " + std::to_string(WEXITSTATUS(status));
}

// The first line of a datum, cut to a readable length.
static std::string in_short(const std::string& datum) {
  constexpr size_t SHOWN = 60;
  std::string line = datum.substr(0, datum.find('\n'));
  if (line.size() > SHOWN) return line.substr(0, SHOWN) + " ...";
  return line.size() < datum.size() ? line + " ..." : line;
}

// A process the session has no more use for, known only by its pid.
static void end_process(pid_t pid) {
  Worker w;
  w.pid = pid;
  worker_end(w);
}

// Whether the last datum's output to the terminal ended inside a line:
// the prompt then starts on the next one. Data typed on one line print
// together, as in the plain interpreter.
static bool output_inside_line;

void session_fresh_line() {
  if (output_inside_line) line_input_write_terminal("\n");
  output_inside_line = false;
}

void say(const std::string& text) {
  session_fresh_line();
  std::string line = "brindlewharf-repl: " + text + "\n";
  (void)!write(2, line.data(), line.size());
}

// Counts the changes of the newest state (data run, undone, states lost),
// so that background work can tell whether the state it began on is
// still the newest.
static uint64_t newest_serial = 1;

// ---- the runner -----------------------------------------------------------------

// The copy of the newest state that the next datum runs in, forked while
// the prompt shows. Its pid comes in its holder's FORKED answer.
struct Runner {
  Worker w;
  pid_t from = -1;           // the holder it was forked from
  bool awaiting_pid = false;
  int fork_error = 0;        // errno of a fork that failed
};
static Runner runner;

static void drop_runner() {
  worker_end(runner.w);
  runner = Runner{};
}

// Asks the newest state's holder for a runner; its answer is taken later.
static bool ask_for_runner() {
  drop_runner();
  HeldState& newest = held_back(0);
  if (newest.kind != HeldState::HELD) {
    runner.fork_error = ESRCH;
    return false;
  }
  // Every level holds one of the session's descriptors: where they run
  // out (a small ulimit -n), the oldest levels make room.
  int ends[2];
  while (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    runner.fork_error = errno;
    if ((errno != EMFILE && errno != ENFILE) || !held_drop_oldest()) return false;
  }
  bool asked = worker_ask(newest.holder, worker_msg::FORK, "", {ends[1]});
  close(ends[1]);
  if (!asked) {
    close(ends[0]);
    runner.fork_error = ESRCH;
    return false;
  }
  runner.w.channel = ends[0];
  runner.from = newest.holder.pid;
  runner.awaiting_pid = true;
  return true;
}

// ---- savers: a state written to a file from a copy of its holder --------------

struct SaveJob {
  enum Purpose { NONE, STORE, SHED } purpose = NONE;
  pid_t from = -1;        // the holder copied
  bool awaiting = false;  // its SAVING answer
  pid_t pid = -1;
  int pidfd = -1;         // readable once the saver has ended
  uint64_t serial = 0;    // newest_serial when it began
  std::string datum;      // the datum that made the state
  int refused = 0;        // errno of a NOT_SAVING answer
};
static SaveJob job;

static void take_answer(const Worker& holder, char request, const Message& answer) {
  uint64_t n = 0;
  numbers_of(answer.payload, &n, 1);
  if (request == worker_msg::FORK) {
    bool mine = runner.awaiting_pid && runner.from == holder.pid;
    if (answer.kind == worker_msg::FORKED && !mine) end_process(pid_t(n));
    if (!mine) return;
    runner.awaiting_pid = false;
    if (answer.kind == worker_msg::FORKED) {
      runner.w.pid = pid_t(n);
    } else {
      worker_stop(runner.w);
      runner.fork_error = int(n);
    }
  } else if (request == worker_msg::SAVE) {
    bool mine = job.awaiting && job.from == holder.pid;
    if (answer.kind == worker_msg::SAVING && !mine) end_process(pid_t(n));
    if (!mine) return;
    job.awaiting = false;
    if (answer.kind == worker_msg::SAVING) {
      job.pid = pid_t(n);
      job.pidfd = int(syscall(SYS_pidfd_open, job.pid, 0));
    } else {
      job.refused = int(n);
    }
  }
}

// A holder's process ended: what waited for its answers never comes.
static void holder_lost(HeldState& s, pid_t pid) {
  s.kind = HeldState::LOST;
  if (runner.awaiting_pid && runner.from == pid) {
    worker_stop(runner.w);
    runner = Runner{};
    runner.fork_error = ESRCH;
  }
  if (job.awaiting && job.from == pid) {
    job.awaiting = false;
    job.refused = ESRCH;
  }
}

// Takes the answers a holder has given to requests made in the background;
// with `wait`, every answer still to come.
static void settle(HeldState& s, bool wait) {
  while (s.kind == HeldState::HELD && !s.holder.asked.empty()) {
    pid_t pid = s.holder.pid;
    char request;
    Message answer;
    Outcome outcome = wait ? worker_next_answer(s.holder, &request, &answer)
                           : worker_ready_answer(s.holder, &request, &answer);
    if (outcome == Outcome::ANSWERED) take_answer(s.holder, request, answer);
    else if (outcome == Outcome::ENDED) holder_lost(s, pid);
    else return;
  }
}

// One request to a holder, with no descriptor, and its answer, the
// background's taken first.
static Outcome call_holder(HeldState& s, char kind, const std::string& payload, Message* answer) {
  pid_t pid = s.holder.pid;
  if (!worker_ask(s.holder, kind, payload)) {
    holder_lost(s, pid);
    return Outcome::ENDED;
  }
  for (;;) {
    char request;
    Outcome outcome = worker_next_answer(s.holder, &request, answer);
    if (outcome == Outcome::ENDED) holder_lost(s, pid);
    if (outcome != Outcome::ANSWERED || (request == kind && s.holder.asked.empty())) return outcome;
    take_answer(s.holder, request, *answer);
  }
}

// ---- a state that cannot be had -------------------------------------------------

static const char FRESH_NOTE[] = "; going on from a fresh interpreter, nothing defined";

// Starts the first worker, trying again when a start fails: a worker
// killed as it starts is no reason to give up.
static bool start_worker(Worker& w, std::string* why) {
  for (int attempt = 0; attempt < 3; attempt++) {
    if (worker_start(w, why)) return true;
  }
  return false;
}

// The newest state's process has ended. Its idle runner, a copy, takes its
// place when there is one; else the session goes back to the newest state
// still held, or to a fresh interpreter, and says so. False when not even
// a fresh interpreter can be had.
static bool recover_newest() {
  HeldState& newest = held_back(0);
  pid_t holder = newest.holder.pid > 0 ? newest.holder.pid : newest.holder.was;
  if (runner.from == holder && runner.w.pid > 0 && worker_alive(runner.w)) {
    newest.holder = runner.w;
    newest.kind = HeldState::HELD;
    runner = Runner{};
    return true;
  }
  std::string lost = held_data_count() > 0 ? "the state after " + in_short(newest.datum) : "the first state";
  size_t back = 0;
  while (back < held_data_count() && held_back(back).kind != HeldState::HELD) back++;
  newest_serial++;
  if (back > 0 && held_back(back).kind == HeldState::HELD && !held_check_lost(back)) {
    std::string before = held_back(back - 1).datum;
    held_drop_newest(back);
    say(lost + " was lost (its process ended); the state is as it was before " + in_short(before));
    return true;
  }
  Worker fresh;
  std::string why;
  if (!start_worker(fresh, &why)) {
    say(lost + " was lost (its process ended), and no interpreter can be started" + (why.empty() ? "" : ": " + why));
    return false;
  }
  held_reset(fresh, 0);
  say(lost + " was lost (its process ended)" + FRESH_NOTE);
  return true;
}

// A runner of the newest state, alive and idle, with its pid known; false,
// said, when none can be had: the datum then does not run.
static bool ready_runner() {
  for (int attempt = 0; attempt < 4; attempt++) {
    HeldState& newest = held_back(0);
    settle(newest, false);
    if (runner.awaiting_pid && newest.kind == HeldState::HELD) settle(newest, true);
    if (runner.w.pid > 0 && runner.from == newest.holder.pid && worker_alive(runner.w)) return true;
    if (newest.kind != HeldState::HELD || held_check_lost(0)) {
      if (!recover_newest()) return false;
      continue;
    }
    if (runner.w.status != 0 && runner.from == newest.holder.pid)
      say("the interpreter had ended at the prompt (" + how_it_ended(runner.w.status) +
          "); restoring the state before running the datum");
    ask_for_runner();
  }
  say(std::string("no process could be made to run the datum in (") +
      strerror(runner.fork_error ? runner.fork_error : EAGAIN) + "); it did not run, and the state is as it was");
  drop_runner();
  return false;
}

// ---- running a datum ------------------------------------------------------------

static double seconds_since(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9;
}

static std::string milliseconds(double seconds) {
  char text[32];
  snprintf(text, sizeof text, "%.3f ms", seconds * 1000);
  return text;
}

// Work that can wait is done once the session has been quiet a while, so
// that none of it delays a datum typed or pasted right after the prompt.
constexpr int64_t QUIET_MS = 200;
static timespec busy_at;

static void mark_busy() { clock_gettime(CLOCK_MONOTONIC, &busy_at); }

static int64_t quiet_ms() { return int64_t(seconds_since(busy_at) * 1000); }

static void show_time(const DoneReport& r, const timespec& started) {
  std::string line = ";; " + milliseconds(seconds_since(started)) + " wall, " +
                     milliseconds(double(r.cpu_ns) / 1e9) + " CPU, " +
                     (r.allocation_known ? std::to_string(r.allocated) + " bytes allocated"
                                         : std::string("allocation unknown (a snapshot was resumed)")) +
                     "\n";
  (void)!write(1, line.data(), line.size());
}

// The runner finished its datum: it holds the newest state now, and the
// next runner is forked from it while the prompt shows.
static void finished(const std::string& datum, const Message& answer, const timespec& started, bool timed) {
  DoneReport report{};
  done_report_of(answer.payload, &report);
  output_inside_line = report.inside_line;
  if (timed) {
    session_fresh_line();
    show_time(report, started);
  }
  Worker holder = runner.w;
  runner = Runner{};
  held_push(holder, datum, report.heap_bytes);
  newest_serial++;
  ask_for_runner();
}

static void failed(int status) {
  // A fatal error's message ended the line the datum's output was in.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) output_inside_line = false;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
    say("the interpreter was killed (kill -9, or the system ran out of memory)");
  } else if (WIFSIGNALED(status)) {
    say(std::string("the interpreter was ended by signal ") + strsignal(WTERMSIG(status)));
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) {
    say("the interpreter ended unexpectedly");
  }
  say("the state is back as it was before the failed datum");
  ask_for_runner();
}

enum class Ran { DONE, NOT_BEGUN };

// The report of the last error or Ctrl-C, for ,bt.
static FailureReport last_failure;
static uint64_t failures_taken;
// How many lines of the chain show under an error; ,bt shows it all.
constexpr size_t CHAIN_LINES_SHOWN = 8;

static void write_error(const std::string& text) { (void)!write(2, text.data(), text.size()); }

// A runner's report of its error, which follows the error's message.
static void take_failure(const Message& answer) {
  failure_report_of(answer.payload, &last_failure);
  failures_taken++;
  if (last_failure.kind == failure::INTERRUPTED) return;  // shown after the ^C
  write_error(failure_text(last_failure, CHAIN_LINES_SHOWN));
}

void session_backtrace() {
  if (failures_taken == 0) say("there was no error yet");
  else if (last_failure.chain.empty()) say("the last error left no chain of calls");
  else write_error(chain_text(last_failure));
}

// The answer that ends a datum: DONE, or LEAVE for (exit).
static void ended_by(const Message& answer, const std::string& datum, const timespec& started, bool timed) {
  if (answer.kind == worker_msg::DONE) {
    finished(datum, answer, started, timed);
    return;
  }
  uint64_t status = 0;
  numbers_of(answer.payload, &status, 1);
  leave_status = int(status);
  drop_runner();
}

// Ctrl-C: the runner stops at once, unless its datum's last output is
// already written, when it finishes (what was shown as done stays done).
// One that does neither in a moment is killed.
static void interrupt(const std::string& datum, const timespec& started, bool timed) {
  constexpr int GRACE_MS = 500;
  uint64_t taken = failures_taken;
  worker_signal(runner.w, SIGINT);
  for (;;) {
    char request;
    Message answer;
    Outcome outcome = worker_next_answer(runner.w, &request, &answer, false, GRACE_MS);
    if (outcome == Outcome::ANSWERED && answer.kind == worker_msg::BEGUN) continue;
    if (outcome == Outcome::ANSWERED && answer.kind == worker_msg::FAILED) {
      take_failure(answer);
      continue;
    }
    if (outcome == Outcome::ANSWERED) return ended_by(answer, datum, started, timed);
    if (outcome == Outcome::STOPPED) return drop_runner();
    break;
  }
  drop_runner();
  interrupt_requested = 0;
  output_inside_line = false;  // the mark ends the line
  // Written once the runner has gone, so that none of its output follows.
  (void)!write(2, line_input_interrupt_mark(), strlen(line_input_interrupt_mark()));
  if (failures_taken != taken && last_failure.kind == failure::INTERRUPTED)
    write_error(failure_text(last_failure, CHAIN_LINES_SHOWN));
  say("the state is back as it was before the interrupted datum");
  ask_for_runner();
}

// Data run since the session started, failed ones included: the typed
// datum's number in places ("datum 3, line 2").
static uint64_t data_run;

static Ran run_once(const std::string& datum, bool timed) {
  interrupt_requested = 0;
  timespec started{};
  clock_gettime(CLOCK_MONOTONIC, &started);
  bool begun = false;
  std::string source = "datum " + std::to_string(data_run + 1);
  if (!worker_ask(runner.w, worker_msg::EVAL, eval_payload({source, 1, datum + "\n"}))) return Ran::NOT_BEGUN;
  for (;;) {
    char request;
    Message answer;
    switch (worker_next_answer(runner.w, &request, &answer, true)) {
      case Outcome::ANSWERED:
        if (answer.kind == worker_msg::BEGUN) {
          begun = true;
          continue;
        }
        if (answer.kind == worker_msg::FAILED) {
          take_failure(answer);
          continue;
        }
        ended_by(answer, datum, started, timed);
        return Ran::DONE;
      case Outcome::ENDED:
        if (!begun) return Ran::NOT_BEGUN;
        failed(runner.w.status);
        return Ran::DONE;
      case Outcome::INTERRUPTED: interrupt(datum, started, timed); return Ran::DONE;
      case Outcome::STOPPED:
      case Outcome::TIMEOUT: drop_runner(); return Ran::DONE;
    }
  }
}

static void run_datum(const std::string& datum, bool timed) {
  for (int attempt = 0; attempt < 2; attempt++) {
    if (!ready_runner() || run_once(datum, timed) == Ran::DONE) return;
  }
  failed(runner.w.status);
}

void session_run(const std::string& datum, bool timed) {
  say_notes();
  run_datum(datum, timed);
  data_run++;
  mark_busy();
}

// ---- ,undo --------------------------------------------------------------------

void session_undo(long count) {
  size_t undoable = held_data_count();
  if (count < 1) {
    say(",undo takes a count of data from 1 up");
    return;
  }
  if (undoable == 0) {
    say("there is no datum to undo");
    return;
  }
  if (size_t(count) > undoable) {
    // As far back as states are still held: the older ones listed were dropped.
    while (undoable > 1 && held_back(undoable).kind == HeldState::DROPPED) undoable--;
    say("only the last " + std::to_string(undoable) + (undoable == 1 ? " datum" : " data") + " can be undone");
    return;
  }
  size_t back = size_t(count);
  std::string first_undone = held_back(back - 1).datum;
  held_check_lost(back);
  HeldState::Kind kind = held_back(back).kind;
  if (kind != HeldState::HELD) {
    say("the state before " + in_short(first_undone) +
        (kind == HeldState::LOST ? " was lost (its process ended)" : " is no longer kept") + "; nothing was undone");
    return;
  }
  drop_runner();
  held_drop_newest(back);
  newest_serial++;
  ask_for_runner();
  mark_busy();
  say("undid " + std::to_string(back) + (back == 1 ? " datum" : " data") + "; the state is as it was before " +
      in_short(first_undone));
}

std::vector<std::string> session_names() {
  HeldState& newest = held_back(0);
  Message answer;
  if (newest.kind != HeldState::HELD || call_holder(newest, worker_msg::NAMES, "", &answer) != Outcome::ANSWERED)
    return {};
  return names_of(answer.payload);
}

// ---- background: the named session's file, shedding garbage, memory ---------

// What NAME.snap holds: newest_serial when it was written.
static uint64_t stored_serial;
// Said once when a store fails, until one succeeds again.
static bool store_failing;

// What a state's heap held at its last fresh start or shedding: its live
// data then. A heap grown SHED_GROWTH past it is shed of its garbage.
static uint64_t live_bytes;
constexpr uint64_t SHED_GROWTH = uint64_t(64) << 20;
static bool shed_refused_said;
static uint64_t memory_checked_serial;

// The newest state written to `file`, and the places of its lists to
// `places`, by a saver; its end is taken in the background.
static bool begin_save(SaveJob::Purpose purpose, int file, int places, std::string mode) {
  HeldState& newest = held_back(0);
  pid_t from = newest.holder.pid;
  job = SaveJob{};
  std::vector<int> fds = {file};
  if (places >= 0) {
    fds.push_back(places);
    mode += save_mode::WITH_PLACES;
  }
  if (!worker_ask(newest.holder, worker_msg::SAVE, mode, fds)) {
    holder_lost(newest, from);
    return false;
  }
  job.purpose = purpose;
  job.from = from;
  job.awaiting = true;
  job.serial = newest_serial;
  job.datum = newest.datum;
  return true;
}

// Why a saver did not write its state.
static std::string why_not_saved(int status) {
  if (WIFSIGNALED(status)) return "the process writing it was ended by signal " + std::string(strsignal(WTERMSIG(status)));
  int code = WEXITSTATUS(status);
  if (code == SAVER_NO_PLACES) return "the places of its lists could not be written";
  if (code == SAVER_TOO_LARGE) return "its live data reach 64 MB, more than a snapshot file holds";
  if (code == SAVER_NO_MEMORY) return "no memory to lay it out in";
  if (code > SAVER_WRITE_ERROR) return strerror(code - SAVER_WRITE_ERROR);
  return "the process writing it ended " + how_it_ended(status);
}

// The snapshot written replaces NAME.snap; the places file, when it was
// written too, NAME.places.
static void store_done(int status, const std::string& why) {
  bool written = WIFEXITED(status) && (WEXITSTATUS(status) == SAVER_SAVED || WEXITSTATUS(status) == SAVER_NO_PLACES);
  bool with_places = written && WEXITSTATUS(status) == SAVER_SAVED;
  stored_serial = job.serial;
  bool replaced = saved_session_end_store(written, with_places);
  std::string reason = written && !replaced ? strerror(errno) : why;
  if ((!written || !replaced) && !store_failing)
    note("the state could not be saved to " + saved_session_file() + " (" + reason +
        "); until it can, the next session of this name starts from an older state");
  store_failing = !written || !replaced;
}

static void start_store() {
  int places = -1;
  int file = saved_session_begin_store(&places);
  if (file < 0) {
    job = SaveJob{};
    job.serial = newest_serial;
    store_done(1 << 8, strerror(errno));
    return;
  }
  bool begun = begin_save(SaveJob::STORE, file, places, std::string{save_mode::DURABLE});
  close(file);
  if (places >= 0) close(places);
  if (!begun) saved_session_end_store(false, false);
}

static std::string shed_file() { return state_dir.path + "/shed.snap"; }
static std::string shed_places() { return state_dir.path + "/shed.places"; }

static int open_new(const std::string& path) {
  unlink(path.c_str());
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// A fresh worker in the state of the snapshot at `path`, with the places
// in `places` when that can be read; false when it could not be had.
static bool fresh_worker_in(const std::string& path, const std::string& places, Worker* fresh, std::string* why);

// The newest state shed of its garbage: a fresh worker resumes the
// compacted image and holds the state instead, its runner with it.
static void shed_done(int status) {
  HeldState& newest = held_back(0);
  bool saved = WIFEXITED(status) && WEXITSTATUS(status) == SAVER_SAVED;
  if (!saved && WIFEXITED(status) && WEXITSTATUS(status) == SAVER_TOO_LARGE && !shed_refused_said) {
    note("this state's live data reach 64 MB, more than a snapshot file holds: its garbage cannot be shed, so "
        "the session's memory grows with what the data allocate");
    shed_refused_said = true;
  }
  if (!saved || job.serial != newest_serial || newest.holder.pid != job.from) {
    if (!saved) live_bytes = newest.heap_bytes;
    unlink(shed_file().c_str());
    unlink(shed_places().c_str());
    return;
  }
  Worker fresh;
  std::string why;
  struct stat st = {};
  bool resumed = stat(shed_file().c_str(), &st) == 0 && fresh_worker_in(shed_file(), shed_places(), &fresh, &why);
  unlink(shed_file().c_str());
  unlink(shed_places().c_str());
  live_bytes = resumed ? uint64_t(st.st_size) : newest.heap_bytes;
  if (!resumed) return;
  settle(newest, true);
  Worker old = newest.holder;
  newest.holder = fresh;
  newest.heap_bytes = live_bytes;
  worker_end(old);
  ask_for_runner();
}

static void start_shed() {
  int file = open_new(shed_file());
  if (file < 0) return;
  int places = open_new(shed_places());
  begin_save(SaveJob::SHED, file, places, std::string{save_mode::COMPACT_ONLY});
  close(file);
  if (places >= 0) close(places);
}

static bool shed_wanted() {
  HeldState& newest = held_back(0);
  return newest.kind == HeldState::HELD && newest.heap_bytes >= live_bytes + SHED_GROWTH &&
         !state_dir.path.empty() && !worker_holds_ports(newest.holder);
}

// The saver has ended (or never began): the file it wrote is used.
static void job_ended(int status) {
  if (job.pidfd >= 0) close(job.pidfd);
  std::string refused = job.refused ? strerror(job.refused) : "";
  if (job.purpose == SaveJob::STORE) store_done(job.refused ? 1 << 8 : status, job.refused ? refused : why_not_saved(status));
  if (job.purpose == SaveJob::SHED) shed_done(job.refused ? 1 << 8 : status);
  job = SaveJob{};
}

static HeldState* held_by(pid_t pid) {
  for (size_t back = 0; back <= held_data_count(); back++) {
    HeldState& s = held_back(back);
    if (s.kind == HeldState::HELD && s.holder.pid == pid) return &s;
  }
  return nullptr;
}

// Whether the saver has ended, and then its end taken. With `wait`, waits
// for it, for a while: leaving must not hang on a saver that is stuck.
static bool check_job(bool wait) {
  constexpr int LONGEST_WAIT_MS = 60 * 1000;
  if (job.purpose == SaveJob::NONE) return false;
  if (job.awaiting) {
    if (HeldState* from = held_by(job.from)) settle(*from, wait);
    if (job.awaiting && !wait && held_by(job.from)) return false;
    if (job.awaiting) job.refused = ESRCH;
    job.awaiting = false;
  }
  if (wait && job.pidfd >= 0) {
    size_t which;
    if (wait_for({job.pidfd}, LONGEST_WAIT_MS, &which) == Woken::TIMEOUT) kill(job.pid, SIGKILL);
  }
  int status = 0;
  if (job.pid > 0 && waitpid(job.pid, &status, wait ? 0 : WNOHANG) != job.pid) return false;
  job_ended(status);
  return true;
}

static bool work_waits() {
  if (job.purpose != SaveJob::NONE || held_back(0).kind != HeldState::HELD) return false;
  return (named_session && stored_serial != newest_serial) || memory_checked_serial != newest_serial ||
         shed_wanted();
}

int session_background_fds(std::vector<int>* fds) {
  for (size_t back = 0; back <= held_data_count(); back++) {
    HeldState& s = held_back(back);
    if (s.kind == HeldState::HELD && !s.holder.asked.empty()) fds->push_back(s.holder.channel);
  }
  if (job.pidfd >= 0) fds->push_back(job.pidfd);
  return work_waits() ? int(std::max<int64_t>(1, QUIET_MS - quiet_ms())) : -1;
}

void session_background_step() {
  for (size_t back = 0; back <= held_data_count(); back++) settle(held_back(back), false);
  check_job(false);
  workers_reap(false);
  if (quiet_ms() < QUIET_MS || !work_waits()) return;
  if (named_session && stored_serial != newest_serial) start_store();
  else if (shed_wanted()) start_shed();
  if (memory_checked_serial != newest_serial) {
    held_keep_within_memory();
    memory_checked_serial = newest_serial;
  }
}

// ---- start and end ------------------------------------------------------------

// Why a resume failed, for the message.
static std::string resume_failure(const Outcome outcome, const Message& answer) {
  if (outcome != Outcome::ANSWERED) return "the interpreter ended while resuming it";
  if (answer.payload[0] == resume_refusal::NO_MEMORY) return "there was no memory to place it in";
  return "it could not be read";
}

enum class Resume { DONE, REFUSED, FAILED };

// The snapshot at `path` resumed in `first`, with the places of its lists
// from `places` when that file is there, tried twice with fresh workers
// when the worker and not the file failed.
static Resume resume_into(Worker& first, const std::string& path, const std::string& places, std::string* why) {
  for (int attempt = 0; attempt < 2; attempt++) {
    if (attempt > 0) {
      worker_stop(first);
      if (!start_worker(first, why)) return Resume::FAILED;
    }
    int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
      *why = strerror(errno);
      return Resume::FAILED;
    }
    char request;
    Message answer;
    int places_file = places.empty() ? -1 : open(places.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::vector<int> fds = {file};
    if (places_file >= 0) fds.push_back(places_file);
    Outcome outcome = worker_ask(first, worker_msg::RESUME, places_file >= 0 ? std::string{resume_mode::WITH_PLACES} : "", fds)
                          ? worker_next_answer(first, &request, &answer) : Outcome::ENDED;
    close(file);
    if (places_file >= 0) close(places_file);
    if (outcome == Outcome::ANSWERED && answer.kind == worker_msg::RESUMED) return Resume::DONE;
    if (outcome == Outcome::ANSWERED && answer.payload[0] == resume_refusal::NOT_A_STATE) {
      *why = "it is no snapshot of this interpreter";
      return Resume::REFUSED;
    }
    *why = resume_failure(outcome, answer);
  }
  return Resume::FAILED;
}

// The library's procedures in the first state; without them, said, the
// builtins alone.
static void resume_library(Worker& first) {
  std::string library = library_snapshot(), why;
  if (library.empty()) {
    say("the library's snapshot lib.snap is not beside this program nor installed; starting with the builtins alone");
    return;
  }
  Resume resumed = resume_into(first, library, "", &why);
  if (resumed != Resume::DONE)
    say("the library's snapshot " + library + " could not be resumed (" + why + "); starting with the builtins alone");
}

static bool fresh_worker_in(const std::string& path, const std::string& places, Worker* fresh, std::string* why) {
  if (!worker_start(*fresh, why)) return false;
  if (resume_into(*fresh, path, places, why) == Resume::DONE) return true;
  worker_stop(*fresh);
  return false;
}

static bool saved_state_exists() {
  struct stat st;
  return stat(saved_session_file().c_str(), &st) == 0;
}

bool session_start(bool named, bool bare) {
  named_session = named;
  Worker first;
  std::string why;
  if (!start_worker(first, &why)) {
    say("cannot run the interpreter " + worker_program + (why.empty() ? "" : ": " + why));
    return false;
  }
  bool resumed_saved = false;
  if (named && saved_state_exists()) {
    Resume resumed = resume_into(first, saved_session_file(), saved_session_places(), &why);
    if (resumed == Resume::FAILED) {
      worker_stop(first);
      say("the saved state " + saved_session_file() + " could not be resumed: " + why + "; it is left as it is");
      return false;
    }
    if (resumed == Resume::REFUSED) {
      std::string aside = saved_session_set_aside();
      say("the saved state " + saved_session_file() + " could not be resumed" +
          (aside.empty() ? " (and could not be moved aside: " + std::string(strerror(errno)) + ")"
                         : "; it is kept as " + aside) +
          "; starting afresh");
    } else {
      stored_serial = newest_serial;
      resumed_saved = true;
    }
  }
  if (!resumed_saved && !bare && worker_present(first)) resume_library(first);
  if (!worker_present(first) && !start_worker(first, &why)) {
    say("cannot run the interpreter " + worker_program + (why.empty() ? "" : ": " + why));
    return false;
  }
  held_reset(first, 0);
  ask_for_runner();
  mark_busy();
  return true;
}

// An unnamed session's state, kept as the session "last" for the next
// start to take up; nothing when no datum changed the first state.
static void keep_last() {
  std::string why;
  if (held_data_count() == 0 || held_back(0).kind != HeldState::HELD) return;
  if (!saved_session_open("last", &why)) {
    say("the session's state is not kept: " + why);
    return;
  }
  named_session = true;
  start_store();
  check_job(true);
  say_notes();
  if (!store_failing) say("the state is kept: brindlewharf-repl --session last takes it up");
}

void session_stop() {
  drop_runner();
  check_job(true);
  if (named_session && stored_serial != newest_serial && held_back(0).kind == HeldState::HELD) {
    start_store();
    check_job(true);
  } else if (!named_session) {
    keep_last();
  }
  held_stop_all();
  workers_reap(true);
  say_notes();
}
