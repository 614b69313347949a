#include "line_input.hpp"

#include <fcntl.h>
#include <histedit.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "signals.hpp"

constexpr size_t HISTORY_KEEP = 1000;

static EditLine* editor;
static termios terminal_at_start;
static bool terminal_known;
static History* history_list;
static std::string history_path;
static const char* current_prompt = "";
static bool line_given_up;

static char* prompt_of(EditLine*) { return const_cast<char*>(current_prompt); }

static unsigned char give_up_line(EditLine*, int) {
  line_given_up = true;
  return CC_NEWLINE;
}

// Waits for a byte of the terminal; meanwhile a resize redraws the line
// and SIGTERM or SIGHUP ends the read. Returns 1, 0 at the end, or -1.
static int read_terminal_byte(EditLine* el, unsigned char* byte) {
  for (;;) {
    pollfd fds[2] = {{0, POLLIN, 0}, {signal_pipe_read, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return -1;
    if (fds[1].revents) {
      signals_drain();
      if (stop_requested) return 0;
      if (resize_requested) {
        resize_requested = 0;
        el_resize(el);
      }
      // Ctrl-C typed before libedit took the terminal over.
      if (interrupt_requested) {
        interrupt_requested = 0;
        *byte = 3;
        return 1;
      }
    }
    if (!fds[0].revents) continue;
    ssize_t n = read(0, byte, 1);
    if (n == 1) return 1;
    if (n == 0) return 0;
    if (errno != EINTR && errno != EAGAIN) return -1;
  }
}

// libedit's character reader, here so that signals are seen while a line
// is edited. Multibyte characters are decoded in the locale; a byte that
// begins no character is passed on as it is.
static int read_character(EditLine* el, wchar_t* out) {
  char bytes[MB_LEN_MAX];
  size_t have = 0;
  for (;;) {
    unsigned char byte;
    int got = read_terminal_byte(el, &byte);
    if (got != 1) return got;
    bytes[have++] = char(byte);
    mbstate_t state = {};
    size_t used = mbrtowc(out, bytes, have, &state);
    if (used == size_t(-2) && have < sizeof bytes) continue;
    if (used == size_t(-1) || used == size_t(-2)) *out = wchar_t(static_cast<unsigned char>(bytes[0]));
    return 1;
  }
}

static std::vector<std::string> file_lines(const std::string& path) {
  std::vector<std::string> lines;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return lines;
  std::string text;
  char block[65536];
  ssize_t n;
  while ((n = read(fd, block, sizeof block)) > 0) text.append(block, size_t(n));
  close(fd);
  size_t at = 0, newline;
  while ((newline = text.find('\n', at)) != std::string::npos) {
    lines.push_back(text.substr(at, newline - at));
    at = newline + 1;
  }
  return lines;
}

static void append_to_file(const std::string& path, const std::string& text, int flags) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
  if (fd < 0) return;
  (void)!write(fd, text.data(), text.size());
  close(fd);
}

// The last HISTORY_KEEP lines of the history file; a file grown to twice
// that is cut back to them.
static void load_history() {
  const char* home = getenv("HOME");
  if (!home || !*home) return;
  history_path = std::string(home) + "/.brindlewharf_history";
  std::vector<std::string> lines = file_lines(history_path);
  size_t first = lines.size() > HISTORY_KEEP ? lines.size() - HISTORY_KEEP : 0;
  std::string kept;
  HistEvent event;
  for (size_t i = first; i < lines.size(); i++) {
    if (lines[i].empty()) continue;
    history(history_list, &event, H_ENTER, lines[i].c_str());
    kept += lines[i] + "\n";
  }
  if (lines.size() > 2 * HISTORY_KEEP) {
    std::string temp = history_path + ".new";
    append_to_file(temp, kept, O_TRUNC);
    rename(temp.c_str(), history_path.c_str());
  }
}

static void terminal_between_lines() {
  if (!terminal_known) return;
  termios mode = terminal_at_start;
  mode.c_lflag &= tcflag_t(~(ICANON | ECHO));
  mode.c_lflag |= ISIG;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  tcsetattr(0, TCSANOW, &mode);
}

void line_input_open(const char* program, const LineHooks&) {
  terminal_known = tcgetattr(0, &terminal_at_start) == 0;
  editor = el_init(program, stdin, stdout, stderr);
  el_set(editor, EL_EDITOR, "emacs");
  el_set(editor, EL_PROMPT, prompt_of);
  el_set(editor, EL_SIGNAL, 0);
  el_set(editor, EL_GETCFN, read_character);
  el_set(editor, EL_SETTY, "-d", "-isig", nullptr);
  el_set(editor, EL_ADDFN, "bw-give-up", "Give up the line being edited", give_up_line);
  el_set(editor, EL_BIND, "^C", "bw-give-up", nullptr);
  el_set(editor, EL_BIND, "^\\", "bw-give-up", nullptr);
  el_set(editor, EL_BIND, "^R", "em-inc-search-prev", nullptr);
  // A tab is a blank between data, in pasted code too: it must not be
  // taken as a request to complete a file name.
  el_set(editor, EL_BIND, "^I", "ed-insert", nullptr);
  history_list = history_init();
  HistEvent event;
  history(history_list, &event, H_SETSIZE, int(HISTORY_KEEP));
  history(history_list, &event, H_SETUNIQUE, 1);
  el_set(editor, EL_HIST, history, history_list);
  load_history();
  // The user's own ~/.editrc (vi mode, bindings) comes last.
  el_source(editor, nullptr);
  terminal_between_lines();
}

LineEnd line_input_read(const char* prompt, const std::string&, std::string* line) {
  if (resize_requested) {
    resize_requested = 0;
    el_resize(editor);
  }
  // A Ctrl-C that came while the session restored a state has been seen.
  interrupt_requested = 0;
  current_prompt = prompt;
  line_given_up = false;
  int count = 0;
  const char* got = el_gets(editor, &count);
  terminal_between_lines();
  if (line_given_up) return LineEnd::INTERRUPT;
  if (!got || count <= 0) return LineEnd::END;
  line->assign(got, size_t(count));
  if (line->back() != '\n') *line += '\n';
  return LineEnd::LINE;
}

// A line typed again right after itself is kept once.
void line_input_remember(const std::string& line) {
  static std::string last;
  if (line.find_first_not_of(" \t\r") == std::string::npos || line == last) return;
  last = line;
  HistEvent event;
  history(history_list, &event, H_ENTER, line.c_str());
  if (!history_path.empty()) append_to_file(history_path, line + "\n", O_APPEND);
}

void line_input_close() {
  if (history_list) history_end(history_list);
  if (editor) el_end(editor);
  if (terminal_known) tcsetattr(0, TCSANOW, &terminal_at_start);
  history_list = nullptr;
  editor = nullptr;
}

bool line_input_edits() { return true; }
