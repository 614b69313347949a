// brindlewharf-repl: an interactive session on top of the interpreter
// that survives errors, Ctrl-C and stray keys, and can undo data.
//
// Typed lines are cut into whole top-level data (framer.hpp), and each
// runs in a runner: a worker process forked from the one that holds the
// newest state (worker.hpp), sharing its pages until it writes them. A
// runner whose datum finishes holds the state after it, and the process
// it was forked from stays as the level ",undo" goes back to
// (held_states.hpp). So a datum costs what it changes, and no state is
// ever read back from a file. A line that begins with "," at the
// top-level prompt is a command of the session's own.
//
// What each outcome of a datum does (session.cpp):
//
//   outcome                     holders and undo levels     NAME.snap
//   --------------------------  --------------------------  --------------------
//   ran                         the runner holds the newest  rewritten from it, in
//                               state; the one before is a   the background
//                               level; a new runner forks
//   failed (an error)           untouched; a new runner      untouched
//                               forks from the newest
//   interrupted (Ctrl-C)        as failed, unless the datum  untouched
//                               had written its last output:
//                               then as ran
//   runner killed while it ran  as failed, and said          untouched
//   runner ended at the prompt  a new runner forks; the      untouched
//                               datum runs in it
//   no runner could be forked   untouched; the datum does    untouched
//                               not run, and that is said
//   newest holder ended         its idle runner (a copy)     untouched
//                               holds the state instead;
//                               with none, the newest level
//                               still held, and that is said
//   (exit)                      the session ends; the datum  the newest state, as
//                               left nothing                 at any end
//   ,undo N                     the newest N levels end;     rewritten from the
//                               a runner forks from the one  level undone to
//                               before them
//   heap grown 64 MB past its   a fresh worker resumed from  untouched
//   live data (shedding)        a compacted image holds the
//                               state instead
//   live data of 64 MB or more  held like any other; cannot  keeps the last state
//                               be shed, and that is said    that fit, and that
//                                                            is said
//   the session ends            every process ends           the newest state;
//                                                            unnamed: kept as
//                                                            "last"
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "framer.hpp"
#include "line_input.hpp"
#include "program_files.hpp"
#include "saved_session.hpp"
#include "script.hpp"
#include "session.hpp"
#include "signals.hpp"
#include "state_dir.hpp"
#include "worker.hpp"

#ifndef BW_VERSION
#define BW_VERSION "unknown"
#endif

static const char PROMPT[] = "brindlewharf> ";
static const char CONTINUATION_PROMPT[] = "          ... ";

static const char USAGE[] =
    "usage: brindlewharf-repl [--session NAME] [--bare]\n"
    "       brindlewharf-repl FILE\n"
    "\n"
    "An interactive brindlewharf session: line editing, history and Tab\n"
    "completion; an error or Ctrl-C undoes the datum that made it. It starts\n"
    "with the procedures of the library (lib/) defined.\n"
    "\n"
    "  --session NAME  keep the state in $XDG_STATE_HOME/brindlewharf/NAME.snap\n"
    "                  after every datum, and start from it next time; an\n"
    "                  unnamed session's last state is kept as the session last\n"
    "  --bare          start a new state with the builtins alone, no library\n"
    "  FILE            run the file as brindlewharf < FILE does, and after an\n"
    "                  error show what it was about and where (a first line\n"
    "                  beginning with #! is skipped)\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "At the prompt, ,help lists the session's commands. Without a terminal\n"
    "on standard input it runs the plain interpreter, brindlewharf; with\n"
    "standard output to a pipe or a file, the results go there and the\n"
    "editing stays on the terminal.\n";

static const char COMMANDS[] =
    ",help          this list\n"
    ",undo [N]      the state as it was before the last datum (or the last N); the\n"
    "               last 20 data, fewer when the older states take more than\n"
    "               512 MB of memory of their own (the oldest are dropped)\n"
    ",time DATUM    run DATUM, then show the wall and CPU time and the bytes it allocated\n"
    ",bt            the whole chain of calls of the last error (or Ctrl-C)\n"
    ",quit, ,q      end the session (as Ctrl-D or (exit) do)\n"
    "Ctrl-C stops a running datum; Ctrl-D at the prompt ends the session.\n";

// What Tab offers at the start of a top-level line.
static const char* const COMMAND_NAMES[] = {",help", ",undo", ",time", ",bt", ",quit"};

static void print(const char* text) { (void)!write(1, text, strlen(text)); }

// The names Tab completes: the state's, and the commands.
static std::vector<std::string> completion_names() {
  std::vector<std::string> names = session_names();
  names.insert(names.end(), std::begin(COMMAND_NAMES), std::end(COMMAND_NAMES));
  return names;
}

// Started by a program that waits for it in the terminal's foreground
// group (make run), the session takes a group of its own and the
// terminal's foreground, so that Ctrl-C reaches the session alone and not
// the program waiting; the foreground goes back at the end.
static pid_t foreground_at_start = -1;

static void take_foreground() {
  pid_t foreground = tcgetpgrp(0);
  if (foreground < 0 || foreground != getpgrp() || getpgrp() == getpid()) return;
  if (setpgid(0, 0) != 0) return;
  if (tcsetpgrp(0, getpid()) == 0) foreground_at_start = foreground;
  else setpgid(0, foreground);
}

static void give_back_foreground() {
  if (foreground_at_start > 0) tcsetpgrp(0, foreground_at_start);
}

enum class Next { GO_ON, QUIT };

static bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

static void undo_command(const std::string& rest) {
  char* after = nullptr;
  long count = blank(rest) ? 1 : strtol(rest.c_str(), &after, 10);
  if (after && !blank(after)) count = 0;
  session_undo(count);
}

// A command line; ",time" leaves its datum to the framer, with `timed`
// set for the first datum it completes.
static Next run_command(const std::string& line, bool* timed) {
  size_t end = line.find_first_of(" \t\r\n");
  std::string name = line.substr(0, end), rest = end == std::string::npos ? "" : line.substr(end);
  if (name == ",quit" || name == ",q") return Next::QUIT;
  if (name == ",help" || name == ",h") {
    line_input_write_terminal(COMMANDS);
  } else if (name == ",undo") {
    undo_command(rest);
  } else if (name == ",bt") {
    session_backtrace();
  } else if (name == ",time") {
    if (blank(rest)) say(",time needs a datum to run, as in ,time (length (list 1 2))");
    else *timed = true;
  } else {
    say("no command " + name + " (,help lists the commands)");
  }
  return Next::GO_ON;
}

static bool leaving() { return stop_requested || session_leave_status() >= 0; }

// Reads lines and runs every datum they complete, until Ctrl-D at the
// prompt, ,quit, (exit), or SIGTERM or SIGHUP.
static void session_loop() {
  Framer framer;
  std::string entry;  // the lines of the history entry being typed
  bool timed = false;  // the next datum completed is ,time's
  while (!leaving()) {
    bool unfinished = framer_unfinished(framer);
    std::string line;
    session_fresh_line();
    LineEnd end = line_input_read(unfinished ? CONTINUATION_PROMPT : PROMPT, framer.text, &line);
    if (stop_requested) return;
    std::vector<std::string> data;
    if (end == LineEnd::INTERRUPT) {
      const char* mark = line_input_interrupt_mark();
      line_input_write_terminal(mark);
      framer_clear(framer);
      entry.clear();
      timed = false;
      continue;
    }
    if (end == LineEnd::END) {
      if (!unfinished) {
        line_input_write_terminal("\n");
        return;
      }
      data.push_back(framer_close(framer));
    } else {
      entry += line;
      if (!unfinished && line[0] == ',') {
        if (run_command(line, &timed) == Next::QUIT) return;
        if (timed) data = framer_add(framer, line.substr(line.find_first_of(" \t")));
      } else {
        data = framer_add(framer, line);
      }
    }
    if (!framer_unfinished(framer) && !entry.empty()) {
      line_input_remember(entry.substr(0, entry.size() - 1));
      entry.clear();
    }
    for (const std::string& datum : data) {
      if (leaving()) return;
      session_run(datum, timed);
      timed = false;
    }
  }
}

struct Options {
  bool named = false;
  bool bare = false;
  std::string name;
  std::string script;  // a file to run instead of a session
};

// The options, or the end of the program (status 0 after --help and
// --version, 2 for anything it does not take).
static bool parse_options(int argc, char** argv, Options* options, int* status) {
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    *status = 0;
    if (arg == "--help" || arg == "-h") {
      print(USAGE);
      return false;
    } else if (arg == "--version") {
      print("brindlewharf-repl " BW_VERSION "\n");
      return false;
    }
    *status = 2;
    if (arg == "--session" && i + 1 == argc) {
      say("--session needs a NAME (brindlewharf-repl --help says more)");
      return false;
    } else if (arg == "--session") {
      options->named = true;
      options->name = argv[++i];
    } else if (arg == "--bare") {
      options->bare = true;
    } else if (arg.rfind("--session=", 0) == 0) {
      options->named = true;
      options->name = arg.substr(10);
    } else if (arg[0] == '-' && arg != "-") {
      say("no option " + arg + " (brindlewharf-repl --help lists them)");
      return false;
    } else if (!options->script.empty() || i + 1 < argc) {
      say("runs one file, and takes no option after it (brindlewharf-repl --help says more)");
      return false;
    } else {
      options->script = arg == "-" ? "/dev/stdin" : arg;
    }
  }
  if (options->named && !saved_session_name_is_valid(options->name)) {
    say("a session's name is 1 to 64 letters, digits, '.', '_' and '-', not beginning with '.'");
    *status = 2;
    return false;
  }
  return true;
}

// Everything between the first prompt and the end; the status to end with.
static int run_session(const Options& options, const char* program) {
  std::string why;
  if (options.named && !saved_session_open(options.name, &why)) {
    say(why);
    return 1;
  }
  if (!state_dir_make()) {
    say(std::string("cannot make a private directory for the session's state: ") + strerror(errno));
    return 1;
  }
  int status = 1;
  take_foreground();
  if (session_start(options.named, options.bare)) {
    line_input_open(program, LineHooks{completion_names, session_background_fds, session_background_step});
    session_loop();
    line_input_close();
    session_stop();
    status = session_leave_status() >= 0 ? session_leave_status() : 0;
  }
  state_dir_remove();
  // Whatever was typed after the end is the session's too: none of it
  // may reach the shell.
  tcflush(0, TCIFLUSH);
  give_back_foreground();
  return status;
}

int main(int argc, char** argv) {
  Options options;
  int status = 0;
  if (!parse_options(argc, argv, &options, &status)) return status;
  if (!options.script.empty()) {
    worker_program = worker_binary();
    return run_script(options.script);
  }
  // Without a terminal to type on, the plain interpreter runs the input
  // as a script. Output to a pipe or a file keeps the session: the
  // editing stays on the terminal, and the results go to the pipe.
  if (!isatty(0)) {
    std::string plain = program_directory() + "/brindlewharf";
    execl(plain.c_str(), "brindlewharf", static_cast<char*>(nullptr));
    say("cannot run the interpreter " + plain + ": " + strerror(errno));
    return 1;
  }
  worker_program = worker_binary();
  setlocale(LC_CTYPE, "");
  signals_install();
  status = run_session(options, argv[0]);
  if (stop_requested) {
    signal(stop_requested, SIG_DFL);
    raise(stop_requested);
  }
  return status;
}
