// brindlewharf-repl: an interactive session on top of the plain
// interpreter that survives errors, Ctrl-C and stray keys.
//
// Typed lines are cut into whole top-level data (framer.hpp), and each is
// sent to an interpreter process (interpreter.hpp) followed by a datum of
// the session's own that saves the state with portal-save into one of two
// files, by turns, and reports whether the save succeeded. A file counts
// as kept only once its report came, so a save cut short by an error or
// Ctrl-C never replaces the last kept state. When the interpreter ends
// with an error, or Ctrl-C ends it, a new one resumes the kept file: the
// failed datum leaves nothing behind on the heap.
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <ctime>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <sys/random.h>
#include <sys/wait.h>

#include "framer.hpp"
#include "interpreter.hpp"
#include "line_input.hpp"
#include "signals.hpp"
#include "state_dir.hpp"

static const char PROMPT[] = "brindlewharf> ";
static const char CONTINUATION_PROMPT[] = "          ... ";

// The session: the live interpreter, which state file holds the state
// after the last datum that completed (-1: none was needed, the fresh
// state is the state), and whether a later datum completed without its
// state being kept.
static Interpreter live;
static int kept = -1;
static bool kept_is_stale;

static void say(const std::string& text) {
  std::string line = "brindlewharf-repl: " + text + "\n";
  (void)!write(2, line.data(), line.size());
}

static std::string random_nonce() {
  unsigned char bytes[8] = {};
  if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
    uint64_t mixed = uint64_t(getpid()) * 0x9E3779B97F4A7C15u ^ uint64_t(time(nullptr));
    memcpy(bytes, &mixed, sizeof bytes);
  }
  static const char hex[] = "0123456789abcdef";
  std::string nonce;
  for (unsigned char b : bytes) nonce += {hex[b >> 4], hex[b & 15]};
  return nonce;
}

static std::string save_datum(int which) {
  std::string saved = scheme_string(session_nonce + " s\n"), failed = scheme_string(session_nonce + " f\n");
  return "(cond ((write-file " + std::string(REPORT_PATH) + " (if (portal-save " +
         scheme_string(state_dir.state[which]) + ") " + saved + " " + failed + "))))\n";
}

// A fresh interpreter in `interp`, or the end of the session.
static void start_fresh(Interpreter& interp) {
  if (interpreter_start(interp)) return;
  say("cannot run the interpreter " + interpreter_path);
  state_dir_remove();
  line_input_close();
  _exit(1);
}

enum class Resumed { YES, NO, STOPPED };

// Resumes state file `which` in the fresh interpreter `interp`.
static Resumed resume(Interpreter& interp, int which) {
  std::string word, datum = "(load " + scheme_string(state_dir.resume[which]) + ")\n";
  bool failed = false;
  for (;;) {
    Outcome outcome = interpreter_send(interp, datum, &word);
    datum.clear();
    if (outcome == Outcome::STOPPED) return Resumed::STOPPED;
    if (outcome != Outcome::REPORTED) return Resumed::NO;
    if (word == "r") break;
    failed = failed || word == "n";
  }
  if (failed) return Resumed::NO;
  interpreter_measure_start(interp);
  return Resumed::YES;
}

static std::string why_not_resumed(int which) {
  struct stat st;
  const std::string& file = state_dir.state[which];
  if (stat(file.c_str(), &st) != 0) return file + " is gone (" + strerror(errno) + ")";
  return file + " was refused by portal-resume";
}

// After `live` ended or was killed: a new interpreter with the state as it
// was before `what` datum, or a fresh one, said plainly, when that state
// cannot be had.
static void restore(const char* what) {
  interpreter_stop(live);
  start_fresh(live);
  std::string before = std::string("before the ") + what + " datum";
  if (kept_is_stale) {
    say("the state " + before + " could not be kept; going on from a fresh interpreter, nothing defined");
  } else if (kept < 0) {
    say("the state is back as it was " + before);
  } else {
    Resumed resumed = resume(live, kept);
    if (resumed == Resumed::STOPPED) return;
    if (resumed == Resumed::YES) {
      say("the state is back as it was " + before);
      return;
    }
    say("the state " + before + " cannot be restored: " + why_not_resumed(kept) +
        "; going on from a fresh interpreter, nothing defined");
    interpreter_stop(live);
    start_fresh(live);
  }
  kept = -1;
  kept_is_stale = false;
}

// Goes on in a fresh interpreter resumed from the kept state, once the
// live one has grown past its bound; keeps the live one if that fails.
static void renew_if_grown() {
  if (kept < 0 || !interpreter_should_renew(live)) return;
  Interpreter fresh;
  start_fresh(fresh);
  if (resume(fresh, kept) != Resumed::YES) {
    interpreter_stop(fresh);
    return;
  }
  interpreter_stop(live);
  live = fresh;
}

static const char SESSION_NAMES[] =
    "the session saves the state with portal-save and write-file after each datum: they cannot be redefined";

// Whether the datum defines or sets one of the names the session's own
// data call in the live interpreter, which then fail.
static bool redefines_session_name(const std::string& datum) {
  for (const char* name : {"write-file", "portal-save"}) {
    for (size_t at = datum.find(name); at != std::string::npos; at = datum.find(name, at + 1)) {
      size_t end = datum.find_last_not_of(" \t\r\n(", at == 0 ? 0 : at - 1);
      if (end == std::string::npos) continue;
      std::string before = datum.substr(0, end + 1);
      for (const char* form : {"(define", "(set!"}) {
        size_t length = strlen(form);
        if (before.size() >= length && before.compare(before.size() - length, length, form) == 0) return true;
      }
    }
  }
  return false;
}

static void after_ended(const std::string& datum) {
  int status = interpreter_last_status;
  if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) {
    say(std::string("the interpreter was ended by signal ") + strsignal(WTERMSIG(status)));
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) {
    say("the interpreter ended unexpectedly");
  } else if (redefines_session_name(datum)) {
    say(SESSION_NAMES);
  }
  restore("failed");
}

static ino_t inode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

static void run_datum(const std::string& datum) {
  int target = kept == 0 ? 1 : 0;
  ino_t replaced = inode_of(state_dir.state[target]);
  interrupt_requested = 0;
  std::string word;
  switch (interpreter_send(live, datum + "\n" + save_datum(target), &word, true)) {
    case Outcome::REPORTED:
      // A save gives the file a new inode; a report of one that left the
      // file as it was came from a portal-save the datum redefined.
      if (word == "s" && inode_of(state_dir.state[target]) == replaced) {
        say(SESSION_NAMES);
        restore("failed");
      } else if (word == "s") {
        kept = target;
        kept_is_stale = false;
        renew_if_grown();
      } else if (!kept_is_stale) {
        kept_is_stale = true;
        say("this state could not be kept (portal-save gave #f: 64 MB or more of live data, or no room in " +
            state_dir.path + "); an error from here on starts afresh");
      }
      break;
    case Outcome::ENDED: after_ended(datum); break;
    case Outcome::INTERRUPTED:
      (void)!write(2, "^C\n", 3);
      restore("interrupted");
      break;
    case Outcome::STARVED:
      say(redefines_session_name(datum) ? SESSION_NAMES
                                        : "the datum read the session's own data from the interpreter's input");
      restore("failed");
      break;
    case Outcome::STOPPED: break;
  }
}

static std::string program_directory() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string text(path, size_t(n));
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? "." : text.substr(0, slash);
}

// STAND-IN for the session core's names(): the keywords and a few
// builtins, in place of asking the live interpreter for every name it
// binds.
static std::vector<std::string> names_stand_in() {
  return {"quote", "if", "define", "set!", "lambda", "begin", "let", "cond", "and", "or", "else",
          "car", "cdr", "cons", "list", "display", "newline", "string-length", "string-append",
          "vector-ref", "load", "file->string"};
}

static void remember(std::string& text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  line_input_remember(text);
  text.clear();
}

// Reads lines and runs every datum they complete, until Ctrl-D at the
// prompt or SIGTERM or SIGHUP. The lines of a datum that spans several
// are one history entry.
static void session_loop() {
  Framer framer;
  std::string pending;
  while (!stop_requested) {
    bool unfinished = framer_unfinished(framer);
    std::string line;
    LineEnd end = line_input_read(unfinished ? CONTINUATION_PROMPT : PROMPT, pending, &line);
    if (stop_requested) return;
    std::vector<std::string> data;
    if (end == LineEnd::INTERRUPT) {
      (void)!write(1, "^C\n", 3);
      framer_clear(framer);
      pending.clear();
      continue;
    }
    if (end == LineEnd::END) {
      if (!unfinished) {
        (void)!write(1, "\n", 1);
        return;
      }
      data.push_back(framer_close(framer));
    } else {
      pending += line;
      data = framer_add(framer, line);
    }
    if (!framer_unfinished(framer)) remember(pending);
    for (const std::string& datum : data) {
      if (stop_requested) return;
      run_datum(datum);
    }
  }
}

int main(int argc, char** argv) {
  interpreter_path = program_directory() + "/brindlewharf";
  if (argc > 1) {
    say("takes no arguments; run a file with brindlewharf < file.scm");
    return 2;
  }
  // Without a terminal there is nothing to edit or interrupt: the plain
  // interpreter runs the input as a script.
  if (!isatty(0)) {
    execl(interpreter_path.c_str(), "brindlewharf", static_cast<char*>(nullptr));
    say("cannot run the interpreter " + interpreter_path + ": " + strerror(errno));
    return 1;
  }
  setlocale(LC_CTYPE, "");
  signals_install();
  session_nonce = random_nonce();
  if (!state_dir_make(session_nonce)) {
    say(std::string("cannot make a private directory for the session's state: ") + strerror(errno));
    return 1;
  }
  start_fresh(live);
  line_input_open(argv[0], LineHooks{names_stand_in});
  session_loop();
  interpreter_stop(live);
  state_dir_remove();
  line_input_close();
  // Whatever was typed after the end is the session's too: none of it
  // may reach the shell.
  tcflush(0, TCIFLUSH);
  if (stop_requested) {
    signal(stop_requested, SIG_DFL);
    raise(stop_requested);
  }
  return 0;
}
