#include "line_input.hpp"

#include <histedit.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "completion.hpp"
#include "framer.hpp"
#include "history_file.hpp"
#include "signals.hpp"
#include "wide_text.hpp"

constexpr size_t HISTORY_KEEP = 1000;
// Bracketed paste: while a line is read the terminal marks pasted text,
// so that a tab in it is a tab, not a request to complete.
static const char PASTE_MARKS_ON[] = "\x1b[?2004h";
static const char PASTE_MARKS_OFF[] = "\x1b[?2004l";

static EditLine* editor;  // null on a terminal that cannot edit
static termios terminal_at_start;
static bool terminal_known;
static HistoryW* history_list;
static std::string history_path;
static LineHooks line_hooks;
static const char* current_prompt = "";
static const std::string* current_pending;
static bool line_given_up;
static bool pasting;
// Bytes read from the terminal and not yet handed on as characters (the
// lookahead that decides where a character ends).
static std::string unread;
// The line and cursor after a Tab that left several matches: a second
// Tab there lists them.
static std::wstring last_ambiguous;

// A continuation line's indentation comes in by a key of its own, pushed
// as the line's first input: inserted in one piece, it is drawn by moving
// the cursor, where spaces pushed as keys would be drawn as typed text
// (and left on the screen when Ctrl-D erases them). In vi mode, which
// drops the binding, the spaces themselves are pushed.
static std::wstring indentation;
static bool indent_key_bound;
static const wchar_t INDENT_KEY[] = L"\x1b[9i";

static char* prompt_of(EditLine*) { return const_cast<char*>(current_prompt); }

static void write_terminal(const std::string& text) {
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

static bool terminal_has_input();

// Whether more input is already waiting: a paste, or keys typed ahead.
static bool input_waiting() { return !unread.empty() || terminal_has_input(); }

static unsigned char give_up_line(EditLine*, int) {
  line_given_up = true;
  return CC_NEWLINE;
}

static unsigned char paste_begins(EditLine*, int) {
  pasting = true;
  return CC_NORM;
}

static unsigned char paste_ends(EditLine*, int) {
  pasting = false;
  return CC_NORM;
}

// Ctrl-D: the end of input on an empty line, shown as "^D". On a
// continuation line that holds nothing but blanks (the indentation) it
// erases them first and comes again, so that they go from the screen too.
static unsigned char end_or_delete(EditLine* el, int) {
  const LineInfoW* info = el_wline(el);
  if (info->buffer == info->lastchar) {
    write_terminal("^D");
    return CC_EOF;
  }
  bool continues = current_pending && !current_pending->empty();
  if (continues && std::all_of(info->buffer, info->lastchar, [](wchar_t c) { return c == ' ' || c == '\t'; })) {
    el_cursor(el, int(info->lastchar - info->buffer));
    el_deletestr(el, int(info->lastchar - info->buffer));
    el_wpush(el, L"\x04");
    return CC_REFRESH;
  }
  if (info->cursor == info->lastchar) return CC_ERROR;
  el_cursor(el, 1);
  el_deletestr(el, 1);
  return CC_REFRESH;
}

static unsigned char insert_indentation(EditLine* el, int) {
  el_winsertstr(el, indentation.c_str());
  return CC_REFRESH;
}

static unsigned char insert_tab(EditLine* el) {
  el_winsertstr(el, L"\t");
  return CC_REFRESH;
}

static std::wstring line_and_cursor(EditLine* el) {
  const LineInfoW* info = el_wline(el);
  return std::wstring(info->buffer, info->lastchar) + L'\0' + std::to_wstring(info->cursor - info->buffer);
}

// The matches in columns across the terminal, below the line; libedit
// then draws the prompt and the line again.
static void list_matches(const std::vector<std::string>& matches) {
  size_t widest = 0;
  for (const std::string& match : matches) widest = std::max(widest, match.size());
  winsize size = {};
  size_t columns = ioctl(0, TIOCGWINSZ, &size) == 0 && size.ws_col ? size.ws_col : 80;
  size_t width = widest + 2;
  size_t across = std::max<size_t>(1, columns / width);
  size_t rows = (matches.size() + across - 1) / across;
  std::string text = "\n";
  for (size_t row = 0; row < rows; row++) {
    for (size_t i = row; i < matches.size(); i += rows) {
      text += matches[i];
      if (i + rows < matches.size()) text += std::string(width - matches[i].size(), ' ');
    }
    text += "\n";
  }
  write_terminal(text);
}

// Tab: completes the name or file name before the cursor (completion.hpp).
// In pasted or typed-ahead text, or with nothing before the cursor to
// complete, it is a tab.
static unsigned char complete_or_tab(EditLine* el, int) {
  if (pasting || input_waiting()) return insert_tab(el);
  const LineInfoW* info = el_wline(el);
  std::string before = encode_text(info->buffer, size_t(info->cursor - info->buffer));
  std::vector<std::string> names = line_hooks.names ? line_hooks.names() : std::vector<std::string>();
  Completion completion = complete(current_pending ? *current_pending : "", before, names);
  if (completion.nothing) return insert_tab(el);
  if (completion.matches.empty()) return CC_ERROR;
  if (!completion.insert.empty()) el_winsertstr(el, decode_text(completion.insert).c_str());
  if (completion.matches.size() == 1) {
    last_ambiguous.clear();
    return CC_REFRESH;
  }
  std::wstring now = line_and_cursor(el);
  if (completion.insert.empty() && now == last_ambiguous) {
    list_matches(completion.matches);
    return CC_REDISPLAY;
  }
  last_ambiguous = now;
  return CC_REFRESH_BEEP;
}

// Whether the terminal has bytes waiting to be read.
static bool terminal_has_input() {
  int count = 0;
  return ioctl(0, FIONREAD, &count) == 0 && count > 0;
}

// Waits until the terminal has input, doing the session's background
// work meanwhile; false when a signal came first (the flags say which).
// Input already there is taken at once: a paste runs without the
// background's turns between its bytes.
static bool wait_for_keys() {
  if (terminal_has_input()) return true;
  for (;;) {
    if (line_hooks.background_step) line_hooks.background_step();
    // A signal whose byte a wait inside the background work took.
    if (interrupt_requested || stop_requested || resize_requested) return false;
    std::vector<int> fds = {0};
    int timeout_ms = line_hooks.background_fds ? line_hooks.background_fds(&fds) : -1;
    size_t which = 0;
    Woken woken = wait_for(fds, timeout_ms, &which);
    if (woken == Woken::SIGNAL) return false;
    if (woken == Woken::READY && which == 0) return true;
  }
}

// Appends the bytes the terminal has (up to a block) to `bytes`, waiting
// for the first; meanwhile a resize redraws the line and SIGTERM or SIGHUP
// ends the read. Returns 1, 0 at the end, or -1.
static int read_terminal_bytes(EditLine* el, std::string& bytes) {
  for (;;) {
    if (!wait_for_keys()) {
      if (stop_requested) return 0;
      if (resize_requested) {
        resize_requested = 0;
        el_resize(el);
      }
      // Ctrl-C typed before libedit took the terminal over.
      if (interrupt_requested) {
        interrupt_requested = 0;
        bytes += '\x03';
        return 1;
      }
      continue;
    }
    char block[512];
    ssize_t n = read(0, block, sizeof block);
    if (n > 0) {
      bytes.append(block, size_t(n));
      return 1;
    }
    if (n == 0) return 0;
    if (errno != EINTR && errno != EAGAIN) return -1;
  }
}

// libedit's character reader, here so that signals are seen while a line
// is edited and every byte comes back as typed (wide_text.hpp). A
// sequence cut short by the end of input goes byte by byte.
static int read_character(EditLine* el, wchar_t* out) {
  for (;;) {
    Decoded decoded = {0, 0};
    if (!unread.empty()) decoded = decode_char(unread.data(), unread.size(), true);
    if (decoded.length == 0) {
      int got = read_terminal_bytes(el, unread);
      if (got == 1) continue;
      if (unread.empty()) return got;
      decoded = decode_char(unread.data(), unread.size(), false);
    }
    *out = decoded.c;
    unread.erase(0, decoded.length);
    return 1;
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

// A terminal that cannot edit keeps its own line mode and echo; only
// lines and signals are made sure of.
static void terminal_in_line_mode() {
  if (!terminal_known) return;
  termios mode = terminal_at_start;
  mode.c_lflag |= ICANON | ISIG;
  tcsetattr(0, TCSANOW, &mode);
}

static bool terminal_can_edit() {
  const char* term = getenv("TERM");
  return !getenv("INSIDE_EMACS") && term && *term && strcmp(term, "dumb") != 0;
}

static void open_editor(const char* program) {
  editor = el_init(program, stdin, stdout, stderr);
  el_set(editor, EL_EDITOR, "emacs");
  el_set(editor, EL_PROMPT, prompt_of);
  el_set(editor, EL_SIGNAL, 0);
  el_set(editor, EL_GETCFN, read_character);
  el_set(editor, EL_SETTY, "-d", "-isig", nullptr);
  el_set(editor, EL_ADDFN, "bw-give-up", "Give up the line being edited", give_up_line);
  el_set(editor, EL_ADDFN, "bw-complete", "Complete the name or file name before the cursor", complete_or_tab);
  el_set(editor, EL_ADDFN, "bw-paste-begins", "Pasted text follows", paste_begins);
  el_set(editor, EL_ADDFN, "bw-paste-ends", "Pasted text ended", paste_ends);
  el_set(editor, EL_ADDFN, "bw-end-or-delete", "End the input on an empty line, else delete a character",
         end_or_delete);
  el_set(editor, EL_ADDFN, "bw-indent", "Indent the continuation line", insert_indentation);
  el_set(editor, EL_BIND, "\\e[9i", "bw-indent", nullptr);
  el_set(editor, EL_BIND, "^C", "bw-give-up", nullptr);
  el_set(editor, EL_BIND, "^D", "bw-end-or-delete", nullptr);
  el_set(editor, EL_BIND, "^\\", "bw-give-up", nullptr);
  el_set(editor, EL_BIND, "^R", "em-inc-search-prev", nullptr);
  el_set(editor, EL_BIND, "^I", "bw-complete", nullptr);
  el_set(editor, EL_BIND, "\\e[200~", "bw-paste-begins", nullptr);
  el_set(editor, EL_BIND, "\\e[201~", "bw-paste-ends", nullptr);
  // The history holds wide characters, so that a byte no character of
  // the locale begins comes back as it was (libedit's narrow history
  // would decode it in the locale and lose it).
  history_list = history_winit();
  HistEventW event;
  history_w(history_list, &event, H_SETSIZE, int(HISTORY_KEEP));
  history_w(history_list, &event, H_SETUNIQUE, 1);
  el_wset(editor, EL_HIST, history_w, history_list);
  if (!history_path.empty()) {
    for (const std::string& entry : history_file_read(history_path, HISTORY_KEEP)) {
      history_w(history_list, &event, H_ENTER, decode_text(entry).c_str());
    }
  }
  // The user's own ~/.editrc (vi mode, bindings) comes last; vi mode
  // drops the bindings above.
  el_source(editor, nullptr);
  const char* mode = nullptr;
  indent_key_bound = el_get(editor, EL_EDITOR, &mode) == 0 && mode && strcmp(mode, "emacs") == 0;
}

void line_input_open(const char* program, const LineHooks& hooks) {
  line_hooks = hooks;
  terminal_known = tcgetattr(0, &terminal_at_start) == 0;
  const char* home = getenv("HOME");
  if (home && *home) history_path = std::string(home) + "/.brindlewharf_history";
  if (!terminal_can_edit()) {
    terminal_in_line_mode();
    return;
  }
  open_editor(program);
  terminal_between_lines();
}

// Continuation lines start indented by two spaces for each open list, as
// if typed: the user can erase them. Not inside a string, where they
// would change it, nor before text that is already waiting (pasted code
// keeps its own indentation).
static void indent_for(const std::string& pending) {
  if (pending.empty() || pasting || input_waiting()) return;
  Framer framer;
  framer_add(framer, pending);
  if (framer_in_string(framer)) return;
  int depth = framer_open_lists(framer);
  if (depth <= 0) return;
  indentation.assign(size_t(2 * depth), L' ');
  el_wpush(editor, indent_key_bound ? INDENT_KEY : indentation.c_str());
}

// A line on a terminal that cannot edit: bytes as they come, up to a
// newline. Ctrl-D after some text ends the line with it.
static LineEnd read_plain_line(const char* prompt, std::string* line) {
  static std::string read_ahead;
  interrupt_requested = 0;
  write_terminal(prompt);
  for (;;) {
    size_t newline = read_ahead.find('\n');
    if (newline != std::string::npos) {
      line->assign(read_ahead, 0, newline + 1);
      read_ahead.erase(0, newline + 1);
      return LineEnd::LINE;
    }
    if (!wait_for_keys()) {
      resize_requested = 0;
      if (stop_requested) return LineEnd::END;
      if (interrupt_requested) {
        interrupt_requested = 0;
        read_ahead.clear();
        return LineEnd::INTERRUPT;
      }
      continue;
    }
    char block[4096];
    ssize_t n = read(0, block, sizeof block);
    if (n > 0) {
      read_ahead.append(block, size_t(n));
    } else if (n == 0 && !read_ahead.empty()) {
      read_ahead += '\n';
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      return LineEnd::END;
    }
  }
}

LineEnd line_input_read(const char* prompt, const std::string& pending, std::string* line) {
  if (!editor) return read_plain_line(prompt, line);
  if (resize_requested) {
    resize_requested = 0;
    el_resize(editor);
  }
  // A Ctrl-C that came while the session restored a state has been seen.
  interrupt_requested = 0;
  current_prompt = prompt;
  current_pending = &pending;
  line_given_up = false;
  last_ambiguous.clear();
  indent_for(pending);
  write_terminal(PASTE_MARKS_ON);
  int count = 0;
  const wchar_t* got = el_wgets(editor, &count);
  write_terminal(PASTE_MARKS_OFF);
  terminal_between_lines();
  current_pending = nullptr;
  if (line_given_up) {
    pasting = false;
    return LineEnd::INTERRUPT;
  }
  if (!got || count <= 0) return LineEnd::END;
  *line = encode_text(got, size_t(count));
  if (line->back() != '\n') *line += '\n';
  return LineEnd::LINE;
}

// An entry typed again right after itself is kept once.
void line_input_remember(const std::string& entry) {
  static std::string last;
  if (entry.find_first_not_of(" \t\r\n") == std::string::npos || entry == last) return;
  last = entry;
  if (history_list) {
    HistEventW event;
    history_w(history_list, &event, H_ENTER, decode_text(entry).c_str());
  }
  if (!history_path.empty()) history_file_append(history_path, entry);
}

const char* line_input_interrupt_mark() {
  termios mode;
  bool echoed = !editor && tcgetattr(0, &mode) == 0 && (mode.c_lflag & ECHO) && (mode.c_lflag & ECHOCTL);
  return echoed ? "\n" : "^C\n";
}

void line_input_close() {
  if (history_list) history_wend(history_list);
  if (editor) el_end(editor);
  if (terminal_known) tcsetattr(0, TCSANOW, &terminal_at_start);
  history_list = nullptr;
  editor = nullptr;
}
