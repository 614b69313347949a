#include "line_input.hpp"

#include <fcntl.h>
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
static const char PASTE_END[] = "\x1b[201~";
// How long the cursor stays on the "(" a typed ")" closes, unless a key
// comes first.
constexpr int FLASH_MS = 250;

// Keys of the session's own, which no terminal sends: pushed or queued
// as input to have libedit run a function at a point of the session's
// choosing, inside the line's editing.
static const wchar_t INDENT_KEY[] = L"\x1b[9i";      // inserts the indentation
static const wchar_t LOAD_KEY[] = L"\x1b[9l";        // puts a line of the entry in the buffer
static const wchar_t NEWLINE_KEY[] = L"\x1b[9n";     // ends the line (ed-newline)
static const wchar_t FLASH_BACK_KEY[] = L"\x1b[9b";  // the cursor back from a "(" shown
static const wchar_t QUOTE_KEY[] = L"\x1b[9q";       // inserts the next character as text

static EditLine* editor;  // null on a terminal that cannot edit
static termios terminal_at_start;
static bool terminal_known;
static FILE* terminal_out;
static HistoryW* history_list;
static std::string history_path;
static LineHooks line_hooks;
static const char* current_prompt = "";
static bool line_given_up;
static bool given_up_by_quit;  // Ctrl-\ rather than Ctrl-C
static bool pasting;
// Bytes read from the terminal and not yet handed on as characters (the
// lookahead that decides where a character ends), and characters to hand
// on before them (the session's own keys).
static std::string unread;
static std::wstring queued;
// The line and cursor after a Tab that left several matches: a second
// Tab there lists them.
static std::wstring last_ambiguous;

// A continuation line's indentation comes in by a key of its own, pushed
// as the line's first input: inserted in one piece, it is drawn by moving
// the cursor, where spaces pushed as keys would be drawn as typed text
// (and left on the screen when Ctrl-D erases them). In vi mode, which
// drops the session's bindings, the spaces themselves are pushed.
static std::wstring indentation;
static bool keys_bound;

// The entry being edited: the one line being typed, or the lines of a
// datum recalled whole. libedit edits one of them at a time, after its
// prompt; the others are drawn here, each after its own, so that they
// look as typed. Up and Down move between them, and to the history only
// from the first and the last.
static std::vector<std::wstring> entry;
static size_t entry_line;
static std::string first_prompt, more_prompt;
static bool continues_datum;  // the entry continues an unfinished datum
// The text before the line being edited: the unfinished datum's earlier
// lines and the entry's (Tab's context, and where a ")" finds its "(").
static std::string context;

// What ended the editing of a line, when it was not Enter.
enum class Leave { NONE, UP, DOWN, OLDER, NEWER, JOIN_BACK, JOIN_FORWARD, LIST, GIVE_UP };
static Leave leaving;
static size_t leave_cursor;  // where the cursor was in the buffer
static std::vector<std::string> listing;  // the matches a LIST shows

constexpr size_t NO_LINE = size_t(-1);
// Up and Down keep to the column the first of a run of them left, across
// lines too short for it: the run goes on while the cursor stays where
// the last one put it.
static size_t goal_column;
static size_t landed_line = NO_LINE, landed_column;

// The history entry shown: 0 the one typed (kept while others are), n
// the nth back.
static int history_at;
static std::vector<std::wstring> typed_entry;

// The line LOAD_KEY puts in the buffer, and its cursor.
static std::wstring load_text;
static size_t load_cursor;

// A ")" whose "(" is shown: the cursor is on it until the next key, and
// goes this many characters right to come back.
static bool flash_waiting;
static int flash_back;

static char* prompt_of(EditLine*) { return const_cast<char*>(current_prompt); }

// The terminal, open for writing, when standard output is not it: the
// descriptor of standard input when open both ways, else its device.
static int terminal_descriptor() {
  int mode = fcntl(0, F_GETFL);
  if (mode >= 0 && (mode & O_ACCMODE) == O_RDWR) return fcntl(0, F_DUPFD_CLOEXEC, 3);
  const char* name = ttyname(0);
  int fd = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  return fd >= 0 ? fd : open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

// Where everything the line editor writes goes: standard output while it
// is the terminal, else the terminal itself, so that results can go
// through a pipe while the prompt and the editing stay on the screen.
static FILE* terminal_output() {
  if (terminal_out) return terminal_out;
  terminal_out = stdout;
  if (isatty(1) || !isatty(0)) return terminal_out;
  int fd = terminal_descriptor();
  FILE* out = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (out) terminal_out = out;
  else if (fd >= 0) close(fd);
  return terminal_out;
}

static void write_terminal(const std::string& text) {
  fwrite(text.data(), 1, text.size(), terminal_output());
  fflush(terminal_output());
}

void line_input_write_terminal(const char* text) { write_terminal(text); }

static size_t terminal_columns() {
  winsize size = {};
  return ioctl(0, TIOCGWINSZ, &size) == 0 && size.ws_col ? size.ws_col : 80;
}

static bool terminal_has_input();

// Whether more input is already waiting: a paste, or keys typed ahead.
static bool input_waiting() { return !unread.empty() || !queued.empty() || terminal_has_input(); }

static std::vector<std::wstring> lines_of(const std::wstring& text) {
  std::vector<std::wstring> lines(1);
  for (wchar_t c : text) {
    if (c == L'\n') lines.emplace_back();
    else lines.back() += c;
  }
  return lines;
}

static std::string entry_text(size_t lines) {
  std::string text;
  for (size_t i = 0; i < lines; i++) text += encode_text(entry[i].data(), entry[i].size()) + "\n";
  return text;
}

// --- Drawing the entry ---

static const std::string& prompt_of_line(size_t line) { return line == 0 ? first_prompt : more_prompt; }

// The bytes that draw a line after its prompt, and where they end.
static std::string drawn_line(size_t line, const std::wstring& text, ScreenPlace* at) {
  size_t columns = terminal_columns();
  std::string bytes = shown_text(decode_text(prompt_of_line(line)), at, columns);
  return bytes + shown_text(text, at, columns);
}

// The rows a line takes after its prompt, as libedit lays it out: a line
// that fills its last row takes the next one too, where the cursor goes.
static size_t rows_of(size_t line, const std::wstring& text) {
  ScreenPlace at;
  drawn_line(line, text, &at);
  return at.row + 1;
}

static size_t rows_of_lines(size_t from, size_t to) {
  size_t rows = 0;
  for (size_t line = from; line < to; line++) rows += rows_of(line, entry[line]);
  return rows;
}

static std::string rows_up(size_t rows) {
  if (rows == 0) return "";
  std::string move = "\x1b[";
  return move + std::to_string(rows) + "A";
}

// Draws the entry's lines from `from` on, the first `above` rows over the
// cursor (which is at the start of a row), the rows of line `skip` left
// blank for libedit to draw; then puts the cursor at the start of line
// `to` (after the entry when `to` is past it).
static void draw_entry(size_t above, size_t from, size_t skip, size_t to) {
  std::string out = "\r";
  out += rows_up(above);
  out += "\x1b[J";
  for (size_t i = from; i < entry.size(); i++) {
    ScreenPlace at;
    std::string line = drawn_line(i, entry[i], &at);
    // Into the row the cursor would take after a full one, as libedit does.
    if (at.column == 0 && at.row > 0) line += ' ';
    out += i == skip ? std::string(at.row, '\n') : line;
    out += "\r\n";
  }
  write_terminal(out + rows_up(rows_of_lines(std::min(std::max(to, from), entry.size()), entry.size())));
}

// --- The session's keys ---

static unsigned char leave_line(EditLine* el, Leave how) {
  const LineInfoW* info = el_wline(el);
  leaving = how;
  leave_cursor = size_t(info->cursor - info->buffer);
  el_wpush(el, NEWLINE_KEY);
  return CC_NORM;
}

static bool buffer_holds_lines(EditLine* el) {
  const LineInfoW* info = el_wline(el);
  return std::find(info->buffer, info->lastchar, L'\n') != info->lastchar;
}

static bool entry_has_lines(EditLine* el) { return entry.size() > 1 || buffer_holds_lines(el); }

// The entry's line the cursor is on, and its last, counting the lines of
// a recalled text that came into the buffer whole (as from Ctrl-R).
static size_t cursor_line(EditLine* el) {
  const LineInfoW* info = el_wline(el);
  return entry_line + size_t(std::count(info->buffer, info->cursor, L'\n'));
}

static size_t last_line(EditLine* el) {
  const LineInfoW* info = el_wline(el);
  return entry.size() - 1 + size_t(std::count(info->buffer, info->lastchar, L'\n'));
}

// The history entry `back` entries back (1: the newest).
static bool history_entry(int back, std::wstring* text) {
  HistEventW event;
  if (back < 1 || history_w(history_list, &event, H_FIRST) < 0) return false;
  for (int i = 1; i < back; i++) {
    if (history_w(history_list, &event, H_NEXT) < 0) return false;
  }
  *text = event.str;
  return true;
}

// The entry `back` entries back in the history, 0 the one typed.
static bool entry_at(int back, std::vector<std::wstring>* lines) {
  std::wstring text;
  if (back == 0) *lines = typed_entry;
  else if (history_entry(back, &text)) *lines = lines_of(text);
  else return false;
  return true;
}

// A history entry of one line in place of an entry of one line, in the
// buffer as it is (libedit's own way).
static unsigned char recall_in_place(EditLine* el, int back, const std::wstring& text) {
  const LineInfoW* info = el_wline(el);
  if (history_at == 0) typed_entry.assign(1, std::wstring(info->buffer, info->lastchar));
  history_at = back;
  entry.assign(1, text);
  el_cursor(el, int(info->lastchar - info->cursor));
  el_deletestr(el, int(info->lastchar - info->buffer));
  if (!text.empty()) el_winsertstr(el, text.c_str());
  return CC_REFRESH;
}

static unsigned char recall(EditLine* el, int back, Leave how) {
  std::vector<std::wstring> lines;
  if (back < 0 || !entry_at(back, &lines)) return CC_ERROR;
  if (lines.size() > 1 || entry_has_lines(el)) return leave_line(el, how);
  return recall_in_place(el, back, lines[0]);
}

static unsigned char line_up(EditLine* el, int) {
  if (cursor_line(el) > 0) return leave_line(el, Leave::UP);
  return recall(el, history_at + 1, Leave::OLDER);
}

static unsigned char line_down(EditLine* el, int) {
  if (cursor_line(el) < last_line(el)) return leave_line(el, Leave::DOWN);
  return history_at > 0 ? recall(el, history_at - 1, Leave::NEWER) : CC_ERROR;
}

// Backspace at the start of a line joins it to the one above.
static unsigned char delete_back(EditLine* el, int) {
  const LineInfoW* info = el_wline(el);
  if (info->cursor > info->buffer) {
    el_deletestr(el, 1);
    return CC_REFRESH;
  }
  return entry_line > 0 ? leave_line(el, Leave::JOIN_BACK) : CC_ERROR;
}

static unsigned char give_up_line(EditLine* el, int key) {
  line_given_up = true;
  given_up_by_quit = key == 0x1c;
  return entry_has_lines(el) ? leave_line(el, Leave::GIVE_UP) : CC_NEWLINE;
}

static unsigned char paste_begins(EditLine*, int) {
  pasting = true;
  return CC_NORM;
}

static unsigned char paste_ends(EditLine*, int) {
  pasting = false;
  return CC_NORM;
}

// A character that came after QUOTE_KEY, inserted whatever key it is.
static unsigned char insert_quoted(EditLine* el, int) {
  wchar_t c[2] = {0, 0};
  if (el_wgetc(el, &c[0]) != 1 || c[0] == 0) return CC_ERROR;
  el_winsertstr(el, c);
  return CC_REFRESH;
}

static bool blank_line(const LineInfoW* info) {
  return std::all_of(info->buffer, info->lastchar, [](wchar_t c) { return c == ' ' || c == '\t'; });
}

// Ctrl-D on an entry of one empty line: the end of input, shown as "^D"
// at the continuation prompt (at the top-level prompt the session ends,
// and its newline is all it leaves). On a continuation line that holds
// nothing but blanks (the indentation) it erases them first and comes
// again, so that they go from the screen too. At the end of a line of
// several it joins the next; elsewhere it deletes the character under
// the cursor.
static unsigned char end_or_delete(EditLine* el, int) {
  const LineInfoW* info = el_wline(el);
  bool alone = !entry_has_lines(el);
  if (alone && info->buffer == info->lastchar) {
    if (continues_datum) write_terminal("^D");
    return CC_EOF;
  }
  if (alone && continues_datum && blank_line(info)) {
    el_cursor(el, int(info->lastchar - info->buffer));
    el_deletestr(el, int(info->lastchar - info->buffer));
    el_wpush(el, L"\x04");
    return CC_REFRESH;
  }
  if (info->cursor == info->lastchar) {
    return entry_line + 1 < entry.size() ? leave_line(el, Leave::JOIN_FORWARD) : CC_ERROR;
  }
  el_cursor(el, 1);
  el_deletestr(el, 1);
  return CC_REFRESH;
}

static unsigned char insert_indentation(EditLine* el, int) {
  el_winsertstr(el, indentation.c_str());
  return CC_REFRESH;
}

static unsigned char load_line(EditLine* el, int) {
  if (!load_text.empty()) el_winsertstr(el, load_text.c_str());
  el_cursor(el, int(load_cursor) - int(load_text.size()));
  return CC_REFRESH;
}

// Where in `text` the "(" is that a ")" after it closes, paired as the
// reader pairs them (strings and comments skipped); npos when such a ")"
// would close no list.
static size_t matching_open(const std::string& text) {
  Framer framer;
  framer_add(framer, text);
  size_t open = framer_innermost_list(framer);
  if (open == std::string::npos) return open;
  open += text.size() - framer.text.size();
  int lists = framer_open_lists(framer);
  framer_add(framer, ")");
  return framer_open_lists(framer) == lists - 1 ? open : std::string::npos;
}

// The index of the character of `chars` that begins at byte `offset` of
// their encoding.
static size_t character_at(const wchar_t* chars, size_t offset) {
  size_t i = 0;
  for (size_t bytes = 0; bytes < offset; i++) bytes += encode_text(chars + i, 1).size();
  return i;
}

// ")": shows the "(" it closes when that is in the buffer, unless more
// input is waiting (read_character brings the cursor back).
static unsigned char close_list(EditLine* el, int) {
  const LineInfoW* info = el_wline(el);
  size_t cursor = size_t(info->cursor - info->buffer);
  std::string before = context + encode_text(info->buffer, cursor);
  el_winsertstr(el, L")");
  if (pasting || input_waiting()) return CC_REFRESH;
  size_t open = matching_open(before);
  if (open == std::string::npos || open < context.size()) return CC_REFRESH;
  flash_back = int(cursor + 1 - character_at(el_wline(el)->buffer, open - context.size()));
  flash_waiting = true;
  el_cursor(el, -flash_back);
  return CC_REFRESH;
}

static unsigned char flash_ends(EditLine* el, int) {
  el_cursor(el, flash_back);
  flash_back = 0;
  return CC_CURSOR;
}

static unsigned char insert_tab(EditLine* el) {
  el_winsertstr(el, L"\t");
  return CC_REFRESH;
}

static std::wstring line_and_cursor(EditLine* el) {
  const LineInfoW* info = el_wline(el);
  return std::wstring(info->buffer, info->lastchar) + L'\0' + std::to_wstring(info->cursor - info->buffer);
}

// The matches in columns across the terminal, a row a line.
static std::string matches_listing(const std::vector<std::string>& matches) {
  size_t widest = 0;
  for (const std::string& match : matches) widest = std::max(widest, match.size());
  size_t width = widest + 2;
  size_t across = std::max<size_t>(1, terminal_columns() / width);
  size_t rows = (matches.size() + across - 1) / across;
  std::string text;
  for (size_t row = 0; row < rows; row++) {
    for (size_t i = row; i < matches.size(); i += rows) {
      text += matches[i];
      if (i + rows < matches.size()) text += std::string(width - matches[i].size(), ' ');
    }
    text += "\n";
  }
  return text;
}

// The matches below the line; libedit then draws the prompt and the line
// again. Below an entry of several lines, the entry comes again whole.
static unsigned char list_matches(EditLine* el, const std::vector<std::string>& matches) {
  if (!entry_has_lines(el)) {
    write_terminal("\n");
    write_terminal(matches_listing(matches));
    return CC_REDISPLAY;
  }
  listing = matches;
  return leave_line(el, Leave::LIST);
}

// Tab: completes the name or file name before the cursor (completion.hpp).
// In pasted or typed-ahead text, or with nothing before the cursor to
// complete, it is a tab.
static unsigned char complete_or_tab(EditLine* el, int) {
  if (pasting || input_waiting()) return insert_tab(el);
  const LineInfoW* info = el_wline(el);
  std::string before = encode_text(info->buffer, size_t(info->cursor - info->buffer));
  std::vector<std::string> names = line_hooks.names ? line_hooks.names() : std::vector<std::string>();
  Completion completion = complete(context, before, names);
  if (completion.nothing) return insert_tab(el);
  if (completion.matches.empty()) return CC_ERROR;
  if (!completion.insert.empty()) el_winsertstr(el, decode_text(completion.insert).c_str());
  if (completion.matches.size() == 1) {
    last_ambiguous.clear();
    return CC_REFRESH;
  }
  std::wstring now = line_and_cursor(el);
  if (completion.insert.empty() && now == last_ambiguous) return list_matches(el, completion.matches);
  last_ambiguous = now;
  return CC_REFRESH_BEEP;
}

// --- Reading the terminal ---

// Whether the terminal has bytes waiting to be read (in its own line
// mode: whole lines).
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

// The cursor has shown a "(": it comes back when a key comes, or when
// the key has not come for FLASH_MS, before that key is taken.
static void end_flash() {
  flash_waiting = false;
  size_t which = 0;
  if (!input_waiting()) wait_for({0}, FLASH_MS, &which);
  queued.insert(0, FLASH_BACK_KEY);
}

// Whether the unread bytes begin the mark that ends a paste (reading on
// while they could).
static bool paste_ends_next(EditLine* el) {
  size_t length = sizeof PASTE_END - 1;
  while (unread.size() < length && unread.compare(0, unread.size(), PASTE_END, unread.size()) == 0) {
    if (read_terminal_bytes(el, unread) != 1) return false;
  }
  return unread.compare(0, length, PASTE_END) == 0;
}

// Inside a paste every byte but a newline is text: a control byte goes to
// libedit after QUOTE_KEY, so that no key it is bound to acts on it.
static bool quote_pasted_byte(EditLine* el) {
  if (!pasting || unread.empty()) return false;
  unsigned char c = static_cast<unsigned char>(unread[0]);
  bool control = c < 0x20 || c == 0x7f;
  if (!control || c == '\r' || c == '\n' || (c == 0x1b && paste_ends_next(el))) return false;
  queued += QUOTE_KEY;
  queued += wchar_t(c);
  unread.erase(0, 1);
  return true;
}

// libedit's character reader, here so that signals are seen while a line
// is edited and every byte comes back as typed (wide_text.hpp). A
// sequence cut short by the end of input goes byte by byte.
static int read_character(EditLine* el, wchar_t* out) {
  if (flash_waiting) end_flash();
  for (;;) {
    if (!queued.empty()) {
      *out = queued[0];
      queued.erase(0, 1);
      return 1;
    }
    if (quote_pasted_byte(el)) continue;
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

// --- The terminal's modes ---

// The terminal neither echoes nor gathers lines, and hands on a carriage
// return as it is (Ctrl-V Ctrl-M typed ahead inserts it); Ctrl-C and
// Ctrl-\ send signals or come as keys.
static void terminal_uncooked(bool signals) {
  if (!terminal_known) return;
  termios mode = terminal_at_start;
  mode.c_lflag &= tcflag_t(~(ICANON | ECHO | ISIG));
  if (signals) mode.c_lflag |= ISIG;
  mode.c_iflag &= tcflag_t(~(ICRNL | INLCR | IGNCR));
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  tcsetattr(0, TCSANOW, &mode);
}

// Between lines (while a datum runs) Ctrl-C sends SIGINT.
static void terminal_between_lines() { terminal_uncooked(true); }

// From before libedit writes a prompt (it takes the terminal over only
// when it reads the first key) Ctrl-C and Ctrl-\ are keys, whenever they
// come after it.
static void terminal_for_editing() { terminal_uncooked(false); }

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

// --- Opening ---

static void add_function(const char* name, const char* help, unsigned char (*function)(EditLine*, int)) {
  el_set(editor, EL_ADDFN, name, help, function);
}

static void bind(const char* key, const char* function) { el_set(editor, EL_BIND, key, function, nullptr); }

static void add_functions() {
  add_function("bw-give-up", "Give up the line being edited", give_up_line);
  add_function("bw-complete", "Complete the name or file name before the cursor", complete_or_tab);
  add_function("bw-paste-begins", "Pasted text follows", paste_begins);
  add_function("bw-paste-ends", "Pasted text ended", paste_ends);
  add_function("bw-end-or-delete", "End the input on an empty line, else delete a character", end_or_delete);
  add_function("bw-indent", "Indent the continuation line", insert_indentation);
  add_function("bw-load", "Put a line of the entry in the buffer", load_line);
  add_function("bw-quoted", "Insert the next character as text", insert_quoted);
  add_function("bw-close-list", "Insert ) and show the ( it closes", close_list);
  add_function("bw-flash-ends", "Bring the cursor back from the ( shown", flash_ends);
  add_function("bw-line-up", "Up a line of the entry, or to the entry before", line_up);
  add_function("bw-line-down", "Down a line of the entry, or to the entry after", line_down);
  add_function("bw-delete-back", "Delete the character before the cursor, or join the line above", delete_back);
}

static void bind_keys() {
  bind("\\e[9i", "bw-indent");
  bind("\\e[9l", "bw-load");
  bind("\\e[9n", "ed-newline");
  bind("\\e[9q", "bw-quoted");
  bind("\\e[9b", "bw-flash-ends");
  bind("^C", "bw-give-up");
  bind("^D", "bw-end-or-delete");
  bind("^\\", "bw-give-up");
  bind("^R", "em-inc-search-prev");
  bind("^I", "bw-complete");
  bind(")", "bw-close-list");
  bind("\\e[200~", "bw-paste-begins");
  bind("\\e[201~", "bw-paste-ends");
  for (const char* up : {"\\e[A", "\\eOA", "^P"}) bind(up, "bw-line-up");
  for (const char* down : {"\\e[B", "\\eOB", "^N"}) bind(down, "bw-line-down");
  for (const char* back : {"^?", "^H"}) bind(back, "bw-delete-back");
}

static void load_history() {
  // The history holds wide characters, so that a byte no character of
  // the locale begins comes back as it was (libedit's narrow history
  // would decode it in the locale and lose it).
  history_list = history_winit();
  HistEventW event;
  history_w(history_list, &event, H_SETSIZE, int(HISTORY_KEEP));
  history_w(history_list, &event, H_SETUNIQUE, 1);
  el_wset(editor, EL_HIST, history_w, history_list);
  if (history_path.empty()) return;
  for (const std::string& entry : history_file_read(history_path, HISTORY_KEEP)) {
    history_w(history_list, &event, H_ENTER, decode_text(entry).c_str());
  }
}

static void open_editor(const char* program) {
  editor = el_init(program, stdin, terminal_output(), stderr);
  el_set(editor, EL_EDITOR, "emacs");
  el_set(editor, EL_PROMPT, prompt_of);
  el_set(editor, EL_SIGNAL, 0);
  el_set(editor, EL_GETCFN, read_character);
  // No signals from the keys, and a carriage return as it is typed: Enter
  // is a newline either way, and Ctrl-V Ctrl-M inserts the byte 13.
  el_set(editor, EL_SETTY, "-d", "-isig", "-icrnl", "-inlcr", nullptr);
  add_functions();
  bind_keys();
  load_history();
  // The user's own ~/.editrc (vi mode, bindings) comes last; vi mode
  // drops the bindings above.
  el_source(editor, nullptr);
  const char* mode = nullptr;
  keys_bound = el_get(editor, EL_EDITOR, &mode) == 0 && mode && strcmp(mode, "emacs") == 0;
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

// --- Reading a line ---

// Continuation lines start indented by two spaces for each open list, as
// if typed: the user can erase them. Not inside a token (a string, or a
// symbol a newline does not end), where they would change what is read,
// nor before text that is already waiting (pasted code keeps its own
// indentation).
static void indent_for(const std::string& pending) {
  if (pending.empty() || pasting || input_waiting()) return;
  Framer framer;
  framer_add(framer, pending);
  if (framer_in_token(framer)) return;
  int depth = framer_open_lists(framer);
  if (depth <= 0) return;
  indentation.assign(size_t(2 * depth), L' ');
  el_wpush(editor, keys_bound ? INDENT_KEY : indentation.c_str());
}

// Whether a whole line is already waiting: in the terminal's line mode
// the terminal has input only when it has a whole line.
static bool line_waiting(const std::string& read_ahead) {
  return read_ahead.find('\n') != std::string::npos || terminal_has_input();
}

// A line on a terminal that cannot edit: bytes as they come, up to a
// newline. Ctrl-D after some text ends the line with it. A line that
// came with the one before it (a datum sent whole) gets no prompt: the
// terminal showed it already, and its prompt would come after it.
static LineEnd read_plain_line(const char* prompt, std::string* line) {
  static std::string read_ahead;
  interrupt_requested = 0;
  if (!line_waiting(read_ahead)) write_terminal(prompt);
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

// The prompt of an entry's later lines: as wide as the first's, ending
// in "... " as the continuation prompt does.
static std::string continuation_of(const std::string& prompt) {
  size_t width = decode_text(prompt).size();
  return std::string(width > 4 ? width - 4 : 0, ' ') + "... ";
}

static void begin_entry(const char* prompt, const std::string& pending) {
  first_prompt = prompt;
  more_prompt = continuation_of(first_prompt);
  continues_datum = !pending.empty();
  context = pending;
  entry.assign(1, L"");
  entry_line = 0;
  history_at = 0;
  landed_line = NO_LINE;
  line_given_up = false;
  given_up_by_quit = false;
  flash_waiting = false;
  flash_back = 0;
  last_ambiguous.clear();
}

static void edit_line(size_t line, size_t cursor, const std::string& pending) {
  entry_line = line;
  load_text = entry[line];
  load_cursor = std::min(cursor, load_text.size());
  context = pending + entry_text(line);
  el_wpush(editor, LOAD_KEY);
}

// Puts the buffer's text (several lines when a recalled entry came into
// it whole) in the entry in place of the line being edited; returns the
// entry's line and column of the buffer's `cursor`.
static size_t splice_buffer(const std::wstring& text, size_t cursor, size_t* column) {
  std::vector<std::wstring> lines = lines_of(text);
  entry.erase(entry.begin() + long(entry_line));
  entry.insert(entry.begin() + long(entry_line), lines.begin(), lines.end());
  size_t newlines = size_t(std::count(text.begin(), text.begin() + long(cursor), L'\n'));
  *column = newlines == 0 ? cursor : cursor - text.rfind(L'\n', cursor - 1) - 1;
  return entry_line + newlines;
}

// Another history entry in place of this one: the one typed is kept
// while others are shown.
static void show_history_entry(int back) {
  if (history_at == 0) typed_entry = entry;
  history_at = back;
  entry_at(back, &entry);
}

static size_t move_vertically(size_t line, size_t target, size_t* column) {
  if (line != landed_line || *column != landed_column) goal_column = *column;
  *column = std::min(goal_column, entry[target].size());
  landed_line = target;
  landed_column = *column;
  return target;
}

// Where the cursor goes when `how` left line `line` at `column`: the
// entry's line and column.
static size_t move_in_entry(Leave how, size_t line, size_t* column) {
  if (how != Leave::UP && how != Leave::DOWN) landed_line = NO_LINE;
  switch (how) {
    case Leave::UP: return move_vertically(line, line - 1, column);
    case Leave::DOWN: return move_vertically(line, line + 1, column);
    case Leave::OLDER:
      show_history_entry(history_at + 1);
      *column = entry[0].size();
      return 0;
    case Leave::NEWER:
      show_history_entry(history_at - 1);
      *column = entry.back().size();
      return entry.size() - 1;
    case Leave::JOIN_BACK:
      *column = entry[line - 1].size();
      entry[line - 1] += entry[line];
      entry.erase(entry.begin() + long(line));
      return line - 1;
    case Leave::JOIN_FORWARD:
      entry[line] += entry[line + 1];
      entry.erase(entry.begin() + long(line) + 1);
      return line;
    default: return line;
  }
}

// After Enter, Ctrl-C or a listing: the lines below the one edited drawn
// again (its growing may have covered them), or the whole entry when the
// buffer held several lines (libedit drew them without their prompts).
static void finish_drawing(size_t above, bool buffer_held_lines) {
  if (buffer_held_lines) draw_entry(above, 0, NO_LINE, NO_LINE);
  else if (entry_line + 1 < entry.size()) draw_entry(0, entry_line + 1, NO_LINE, NO_LINE);
}

// Edits the entry a line at a time until Enter sends it whole (wherever
// the cursor is), Ctrl-C or Ctrl-\ gives it up, or the input ends.
static LineEnd edit_entry(const std::string& pending, std::string* line) {
  for (;;) {
    current_prompt = prompt_of_line(entry_line).c_str();
    leaving = Leave::NONE;
    terminal_for_editing();
    int count = 0;
    const wchar_t* got = el_wgets(editor, &count);
    terminal_between_lines();
    if (line_given_up && leaving == Leave::NONE) return LineEnd::INTERRUPT;
    if (!got || count <= 0) return LineEnd::END;
    std::wstring text(got, size_t(count));
    if (text.back() == L'\n') text.pop_back();
    size_t above = rows_of_lines(0, entry_line) + rows_of(entry_line, text);
    bool held_lines = text.find(L'\n') != std::wstring::npos;
    size_t column = 0;
    size_t at = splice_buffer(text, leaving == Leave::NONE ? text.size() : leave_cursor, &column);
    if (leaving == Leave::NONE || leaving == Leave::GIVE_UP || leaving == Leave::LIST) {
      finish_drawing(above, held_lines);
      if (leaving == Leave::GIVE_UP) return LineEnd::INTERRUPT;
      if (leaving == Leave::NONE) {
        *line = entry_text(entry.size());
        return LineEnd::LINE;
      }
      write_terminal(matches_listing(listing));
      above = 0;
    }
    size_t target = move_in_entry(leaving, at, &column);
    draw_entry(above, 0, target, target);
    edit_line(target, column, pending);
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
  begin_entry(prompt, pending);
  indent_for(pending);
  write_terminal(PASTE_MARKS_ON);
  LineEnd end = edit_entry(pending, line);
  write_terminal(PASTE_MARKS_OFF);
  entry.assign(1, L"");
  if (end == LineEnd::INTERRUPT) pasting = false;
  return end;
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
  if (echoed) return "\n";
  return given_up_by_quit ? "^\\\n" : "^C\n";
}

void line_input_close() {
  if (history_list) history_wend(history_list);
  if (editor) el_end(editor);
  if (terminal_known) tcsetattr(0, TCSANOW, &terminal_at_start);
  if (terminal_out && terminal_out != stdout) fclose(terminal_out);
  terminal_out = nullptr;
  history_list = nullptr;
  editor = nullptr;
}
