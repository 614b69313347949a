// brindlewharf-repl: an interactive session on top of the interpreter
// that survives errors, Ctrl-C and stray keys, and can undo data.
//
// Typed lines are cut into whole top-level data (framer.hpp), and each is
// run in a worker process (interpreter.hpp), which then keeps the state it
// left in a snapshot of its live data (kept_states.hpp). When the worker
// ends with an error, or Ctrl-C ends it, a new one resumes the newest
// snapshot: the failed datum leaves nothing behind. A line that begins
// with "," at the top-level prompt is a command of the session's own.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framer.hpp"
#include "interpreter.hpp"
#include "line_input.hpp"
#include "saved_session.hpp"
#include "session.hpp"
#include "signals.hpp"
#include "state_dir.hpp"

#ifndef BW_VERSION
#define BW_VERSION "unknown"
#endif

static const char PROMPT[] = "brindlewharf> ";
static const char CONTINUATION_PROMPT[] = "          ... ";

static const char USAGE[] =
    "usage: brindlewharf-repl [--session NAME]\n"
    "\n"
    "An interactive brindlewharf session: line editing, history and Tab\n"
    "completion; an error or Ctrl-C undoes the datum that made it.\n"
    "\n"
    "  --session NAME  keep the state in $XDG_STATE_HOME/brindlewharf/NAME.snap\n"
    "                  after every datum, and start from it next time\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "At the prompt, ,help lists the session's commands. Without a terminal\n"
    "on standard input and output it runs the plain interpreter, brindlewharf.\n";

static const char COMMANDS[] =
    ",help          this list\n"
    ",undo [N]      the state as it was before the last datum (or the last N)\n"
    ",time DATUM    run DATUM, then show the wall and CPU time and the bytes it allocated\n"
    ",quit          end the session (as Ctrl-D does)\n"
    "Ctrl-C stops a running datum; Ctrl-D at the prompt ends the session.\n";

static void print(const char* text) { (void)!write(1, text, strlen(text)); }

static std::string program_directory() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string text(path, size_t(n));
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? "." : text.substr(0, slash);
}

// Beside this program in a build directory, under libexec when installed.
static std::string find_worker(const std::string& directory) {
  std::string beside = directory + "/brindlewharf-worker";
  std::string installed = directory + "/../libexec/brindlewharf/brindlewharf-worker";
  return access(beside.c_str(), X_OK) != 0 && access(installed.c_str(), X_OK) == 0 ? installed : beside;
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

static Next run_command(const std::string& line) {
  size_t end = line.find_first_of(" \t\r\n");
  std::string name = line.substr(0, end), rest = end == std::string::npos ? "" : line.substr(end);
  if (name == ",quit" || name == ",q") return Next::QUIT;
  if (name == ",help" || name == ",h") {
    print(COMMANDS);
  } else if (name == ",undo") {
    char* after = nullptr;
    long count = rest.find_first_not_of(" \t\r\n") == std::string::npos ? 1 : strtol(rest.c_str(), &after, 10);
    if (after && std::string(after).find_first_not_of(" \t\r\n") != std::string::npos) count = 0;
    session_undo(count);
  } else if (name == ",time") {
    Framer framer;
    std::vector<std::string> data = framer_add(framer, rest);
    if (framer_unfinished(framer)) data.push_back(framer_close(framer));
    std::string text;
    for (const std::string& d : data) text += d + "\n";
    if (text.empty()) say(",time needs a datum to run, as in ,time (length (list 1 2))");
    else session_run(text, true);
  } else {
    say("no command " + name + " (,help lists the commands)");
  }
  return Next::GO_ON;
}

// Reads lines and runs every datum they complete, until Ctrl-D at the
// prompt, ,quit, or SIGTERM or SIGHUP.
static void session_loop() {
  Framer framer;
  std::string entry;  // the lines of the history entry being typed
  while (!stop_requested) {
    bool unfinished = framer_unfinished(framer);
    std::string line;
    LineEnd end = line_input_read(unfinished ? CONTINUATION_PROMPT : PROMPT, framer.text, &line);
    if (stop_requested) return;
    std::vector<std::string> data;
    if (end == LineEnd::INTERRUPT) {
      const char* mark = line_input_interrupt_mark();
      (void)!write(1, mark, strlen(mark));
      framer_clear(framer);
      entry.clear();
      continue;
    }
    if (end == LineEnd::END) {
      if (!unfinished) {
        (void)!write(1, "\n", 1);
        return;
      }
      data.push_back(framer_close(framer));
    } else if (!unfinished && line[0] == ',') {
      line_input_remember(line.substr(0, line.size() - 1));
      if (run_command(line) == Next::QUIT) return;
      continue;
    } else {
      entry += line;
      data = framer_add(framer, line);
    }
    if (!framer_unfinished(framer) && !entry.empty()) {
      line_input_remember(entry.substr(0, entry.size() - 1));
      entry.clear();
    }
    for (const std::string& datum : data) {
      if (stop_requested) return;
      session_run(datum);
    }
  }
}

struct Options {
  bool named = false;
  std::string name;
};

// The options, or the end of the program for --help, --version and
// anything it does not take.
static Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print(USAGE);
      exit(0);
    } else if (arg == "--version") {
      print("brindlewharf-repl " BW_VERSION "\n");
      exit(0);
    } else if (arg == "--session" && i + 1 < argc) {
      options.named = true;
      options.name = argv[++i];
    } else if (arg.rfind("--session=", 0) == 0) {
      options.named = true;
      options.name = arg.substr(10);
    } else if (arg[0] == '-') {
      say("no option " + arg + " (brindlewharf-repl --help lists them)");
      exit(2);
    } else {
      say("takes no files; run a file with brindlewharf < file.scm, or (load \"file.scm\") in a session");
      exit(2);
    }
  }
  if (options.named && !saved_session_name_is_valid(options.name)) {
    say("a session's name is 1 to 64 letters, digits, '.', '_' and '-', not beginning with '.'");
    exit(2);
  }
  return options;
}

int main(int argc, char** argv) {
  std::string directory = program_directory();
  Options options = parse_options(argc, argv);
  // Without a terminal to edit on and show results on, the plain
  // interpreter runs: as a script from a pipe, or with the terminal's own
  // line editing when only the output goes to a pipe or a file.
  if (!isatty(0) || !isatty(1)) {
    std::string plain = directory + "/brindlewharf";
    execl(plain.c_str(), "brindlewharf", static_cast<char*>(nullptr));
    say("cannot run the interpreter " + plain + ": " + strerror(errno));
    return 1;
  }
  worker_path = find_worker(directory);
  setlocale(LC_CTYPE, "");
  signals_install();
  std::string why;
  if (options.named && !saved_session_open(options.name, &why)) {
    say(why);
    return 1;
  }
  if (!state_dir_make()) {
    say(std::string("cannot make a private directory for the session's state: ") + strerror(errno));
    return 1;
  }
  take_foreground();
  session_start(options.named);
  line_input_open(argv[0], LineHooks{session_names});
  session_loop();
  session_stop();
  state_dir_remove();
  line_input_close();
  // Whatever was typed after the end is the session's too: none of it
  // may reach the shell.
  tcflush(0, TCIFLUSH);
  give_back_foreground();
  if (stop_requested) {
    signal(stop_requested, SIG_DFL);
    raise(stop_requested);
  }
  return 0;
}
