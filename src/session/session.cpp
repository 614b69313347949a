#include "session.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "../worker/protocol.hpp"
#include "interpreter.hpp"
#include "kept_states.hpp"
#include "line_input.hpp"
#include "saved_session.hpp"
#include "signals.hpp"
#include "state_dir.hpp"

static Interpreter live;
static bool named_session;

void say(const std::string& text) {
  std::string line = "brindlewharf-repl: " + text + "\n";
  (void)!write(2, line.data(), line.size());
}

// A fresh worker in `interp`, or the end of the session.
static void start_fresh(Interpreter& interp) {
  if (interpreter_start(interp)) return;
  say("cannot run the interpreter " + worker_path);
  state_dir_remove();
  line_input_close();
  _exit(1);
}

enum class Resumed { YES, NO, STOPPED };

static Resumed resume(Interpreter& interp, const std::string& file) {
  interpreter_ask(interp, worker_msg::RESUME, file);
  Answer answer;
  Outcome outcome = interpreter_wait(interp, &answer);
  if (outcome == Outcome::STOPPED) return Resumed::STOPPED;
  if (outcome != Outcome::ANSWERED || answer.kind != worker_msg::RESUMED) return Resumed::NO;
  interpreter_measure_start(interp);
  return Resumed::YES;
}

static std::string why_not_resumed(const std::string& file) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return file + " is gone (" + strerror(errno) + ")";
  return file + " was refused by the interpreter";
}

// The state the session now has is the fresh one.
static void now_fresh() {
  kept_reset_fresh();
  if (named_session) saved_session_clear();
}

static const char FRESH_NOTE[] = "; going on from a fresh interpreter, nothing defined";

// A new worker in the state `target`; `before` names it in messages
// ("before the failed datum"). False, said, when the state cannot be had:
// the session then goes on from a fresh interpreter.
static bool restore_to(const KeptState& target, const std::string& before, bool quiet = false) {
  KeptState wanted = target;
  interpreter_stop(live);
  start_fresh(live);
  switch (wanted.kind) {
    case KeptState::FRESH: break;
    case KeptState::NOT_KEPT:
      say("the state " + before + " could not be kept" + FRESH_NOTE);
      now_fresh();
      return false;
    case KeptState::DROPPED:
      say("the state " + before + " is no longer kept" + FRESH_NOTE);
      now_fresh();
      return false;
    case KeptState::FILE: {
      Resumed resumed = resume(live, wanted.file);
      if (resumed == Resumed::STOPPED) return false;
      if (resumed == Resumed::NO) {
        say("the state " + before + " cannot be restored: " + why_not_resumed(wanted.file) + FRESH_NOTE);
        interpreter_stop(live);
        start_fresh(live);
        now_fresh();
        return false;
      }
    }
  }
  if (!quiet) say("the state is back as it was " + before);
  return true;
}

// Goes on in a fresh worker resumed from the newest state, once the live
// one has grown past its bound; keeps the live one if that fails.
static void renew_if_grown() {
  const KeptState& newest = kept_back(0);
  if (newest.kind != KeptState::FILE || !interpreter_should_renew(live)) return;
  Interpreter fresh;
  start_fresh(fresh);
  if (resume(fresh, newest.file) != Resumed::YES) {
    interpreter_stop(fresh);
    return;
  }
  interpreter_stop(live);
  live = fresh;
}

void session_start(bool named) {
  named_session = named;
  start_fresh(live);
  kept_reset_fresh();
  if (!named || !saved_session_exists()) return;
  const std::string& saved = saved_session_file();
  std::string copy = kept_next_file();
  if (resume(live, saved) == Resumed::YES) {
    // The private copy is what errors and ,undo go back to.
    interpreter_ask(live, worker_msg::SAVE, copy);
    Answer answer;
    if (interpreter_wait(live, &answer) == Outcome::ANSWERED && answer.kind == worker_msg::SAVED)
      kept_reset_to_file(copy);
    return;
  }
  interpreter_stop(live);
  start_fresh(live);
  std::string aside = saved_session_set_aside();
  say("the saved state " + saved + " could not be resumed" +
      (aside.empty() ? " (and could not be moved aside: " + std::string(strerror(errno)) + ")"
                     : "; it is kept as " + aside) +
      "; starting with nothing defined");
}

static void after_ended() {
  int status = interpreter_last_status;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
    say("the interpreter was killed (kill -9, or the system ran out of memory)");
  } else if (WIFSIGNALED(status)) {
    say(std::string("the interpreter was ended by signal ") + strsignal(WTERMSIG(status)));
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) {
    say("the interpreter ended unexpectedly");
  }
  restore_to(kept_back(0), "before the failed datum");
}

// The worker ended while the session waited at the prompt: nothing of the
// next datum ran, so the state after the last one comes back, and then
// the datum runs.
static void after_idle_end() {
  int status = interpreter_last_status;
  std::string how = WIFSIGNALED(status) ? std::string("by signal ") + strsignal(WTERMSIG(status))
                                        : "with status " + std::to_string(WEXITSTATUS(status));
  say("the interpreter had ended at the prompt (" + how + "); restoring the state before running the datum");
  restore_to(kept_back(0), "after the last datum", true);
}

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

// The DONE answer's "M CPU ALLOC": a newline when the output was left
// inside a line, so the prompt starts a line; then the timing, if asked.
static void after_done(const std::string& payload, const timespec& started, bool timed) {
  if (!payload.empty() && payload[0] == '1') (void)!write(1, "\n", 1);
  if (!timed) return;
  double wall = seconds_since(started);
  char* rest = nullptr;
  unsigned long long cpu = strtoull(payload.c_str() + 1, &rest, 10);
  std::string allocated = rest && *rest ? std::string(rest + 1) : "-";
  std::string line = ";; " + milliseconds(wall) + " wall, " + milliseconds(double(cpu) / 1e9) + " CPU, " +
                     (allocated == "-" ? "allocation unknown (a snapshot was resumed)"
                                       : allocated + " bytes allocated") +
                     "\n";
  (void)!write(1, line.data(), line.size());
}

// Copies the newest state to the named session's file; a failure is said
// once, until a copy succeeds again, since a later session of the name
// would start from an older state.
static void store_named(const std::string& file) {
  static bool failing;
  if (!named_session) return;
  bool stored = saved_session_store(file);
  if (!stored && !failing)
    say("the state could not be saved to " + saved_session_file() + " (" + strerror(errno) +
        "); until it can, the next session of this name starts from an older state");
  failing = !stored;
}

static void kept(const std::string& datum, const std::string& file) {
  kept_push(datum, file);
  store_named(file);
  renew_if_grown();
}

static void not_kept(const std::string& datum, const std::string& file) {
  unlink(file.c_str());
  bool was_kept = kept_back(0).kind != KeptState::NOT_KEPT;
  kept_push(datum, "");
  if (was_kept)
    say("this state could not be kept (64 MB or more of live data, or no room in " + state_dir.path +
        "); an error from here on starts afresh" +
        (named_session ? ", and " + saved_session_file() + " keeps the state before" : ""));
}

enum class Ran { FINISHED, NOT_BEGUN };

static Ran run_once(const std::string& data, bool timed) {
  std::string file = kept_next_file();
  interrupt_requested = 0;
  interpreter_ask(live, worker_msg::EVAL, data + "\n");
  interpreter_ask(live, worker_msg::SAVE, file);
  timespec started{};
  clock_gettime(CLOCK_MONOTONIC, &started);
  bool begun = false;
  for (;;) {
    Answer answer;
    switch (interpreter_wait(live, &answer, true)) {
      case Outcome::ANSWERED:
        if (answer.kind == worker_msg::BEGUN) begun = true;
        else if (answer.kind == worker_msg::DONE) after_done(answer.payload, started, timed);
        else if (answer.kind == worker_msg::SAVED) kept(data, file);
        else not_kept(data, file);
        if (answer.kind == worker_msg::SAVED || answer.kind == worker_msg::NOT_SAVED) return Ran::FINISHED;
        break;
      case Outcome::ENDED:
        if (!begun) return Ran::NOT_BEGUN;
        after_ended();
        return Ran::FINISHED;
      case Outcome::INTERRUPTED:
        // Stopped before anything is said, so that none of its output
        // can follow the message.
        interpreter_stop(live);
        (void)!write(2, line_input_interrupt_mark(), strlen(line_input_interrupt_mark()));
        restore_to(kept_back(0), "before the interrupted datum");
        return Ran::FINISHED;
      case Outcome::STOPPED: return Ran::FINISHED;
    }
  }
}

void session_run(const std::string& data, bool timed) {
  if (!interpreter_alive(live)) after_idle_end();
  if (run_once(data, timed) == Ran::NOT_BEGUN) {
    after_idle_end();
    if (run_once(data, timed) == Ran::NOT_BEGUN) after_ended();
  }
}

// The first line of a datum, cut to a readable length.
static std::string in_short(const std::string& datum) {
  constexpr size_t SHOWN = 60;
  std::string line = datum.substr(0, datum.find('\n'));
  if (line.size() > SHOWN) return line.substr(0, SHOWN) + " ...";
  return line.size() < datum.size() ? line + " ..." : line;
}

void session_undo(long count) {
  size_t undoable = kept_data_count();
  if (count < 1) {
    say(",undo takes a count of data from 1 up");
    return;
  }
  if (undoable == 0) {
    say("there is no datum to undo");
    return;
  }
  if (size_t(count) > undoable) {
    say("only the last " + std::to_string(undoable) + (undoable == 1 ? " datum" : " data") + " can be undone");
    return;
  }
  size_t back = size_t(count);
  const KeptState& target = kept_back(back);
  std::string first_undone = kept_back(back - 1).datum;
  if (target.kind == KeptState::NOT_KEPT || target.kind == KeptState::DROPPED) {
    say(std::string("the state before ") + in_short(first_undone) +
        (target.kind == KeptState::NOT_KEPT ? " could not be kept" : " is no longer kept") +
        "; nothing was undone");
    return;
  }
  if (!restore_to(target, "before " + in_short(first_undone), true)) return;
  kept_drop_newest(back);
  if (named_session) {
    if (kept_back(0).kind == KeptState::FILE) store_named(kept_back(0).file);
    else saved_session_clear();
  }
  say("undid " + std::to_string(back) + (back == 1 ? " datum" : " data") +
      "; the state is as it was before " + in_short(first_undone));
}

std::vector<std::string> session_names() {
  std::vector<std::string> names;
  if (!interpreter_alive(live)) return names;
  interpreter_ask(live, worker_msg::NAMES);
  Answer answer;
  if (interpreter_wait(live, &answer) != Outcome::ANSWERED || answer.kind != worker_msg::NAMES) return names;
  size_t at = 0, newline;
  while ((newline = answer.payload.find('\n', at)) != std::string::npos) {
    names.push_back(answer.payload.substr(at, newline - at));
    at = newline + 1;
  }
  return names;
}

void session_stop() { interpreter_stop(live); }
