// Typed lines, through libedit: editing, arrow keys, Ctrl-R search, Tab
// completion and a history of whole data kept in ~/.brindlewharf_history
// (history_file.hpp). Every byte typed or pasted, but the editing keys,
// comes back as it was typed, in any locale (wide_text.hpp); inside a
// paste every byte is text, the editing keys too, and a newline ends the
// line.
//
// A datum of several lines recalled from the history is edited as it was
// typed, each line after its prompt: Up and Down move between its lines,
// and to the entry before or after only from its first or last line.
// A ")" typed shows the "(" it closes on its line, unless more input is
// waiting: the cursor stays there until the next key, a moment at most.
//
// Everything the line editor writes (prompts, echo, redraws) goes to the
// terminal, also when standard output is a pipe.
//
// While a line is edited the terminal sends no signals: Ctrl-C and
// Ctrl-backslash are keys that give up the line. Between lines (while a
// datum runs) Ctrl-C sends SIGINT, and the terminal neither echoes nor
// gathers lines: what is typed meanwhile waits, byte for byte, and shows
// when libedit reads it at the next prompt. (libedit writes the prompt
// before it takes the terminal over, so a terminal left in its line mode
// would echo and cook whatever came in between.)
//
// On a terminal that cannot edit (TERM dumb, unset or empty) or inside
// Emacs (INSIDE_EMACS set), lines are read in the terminal's own line
// mode, echoed as the terminal has it and never by the session, and
// Ctrl-C is the terminal's SIGINT at all times.
#pragma once

#include <string>
#include <vector>

enum class LineEnd {
  LINE,       // a line came, with its newline
  END,        // Ctrl-D on an empty line, or the terminal went away
  INTERRUPT,  // Ctrl-C or Ctrl-\ gave up the line
};

// What only the session's core can tell and do: names() gives the
// keywords, the builtins and every name the session's state binds; it is
// called on each Tab that completes a name (the library's names are added
// here). While a line is read and no key waits, background_step runs
// before each wait for a key, whenever one of the descriptors
// background_fds gives is ready, and when the time it returns (in ms, -1:
// none) is up.
struct LineHooks {
  std::vector<std::string> (*names)();
  int (*background_fds)(std::vector<int>* fds);
  void (*background_step)();
};

void line_input_open(const char* program, const LineHooks& hooks);

// Reads a line after `prompt`; `pending` is the unfinished datum's text
// typed on earlier lines ("" at the top-level prompt): the line's
// indentation, Tab's context and the "(" a ")" closes come from it. A
// recalled multi-line entry comes back whole, its inner newlines
// included, with a final "\n"; its later lines show a prompt as wide as
// `prompt`, ending in "... ".
LineEnd line_input_read(const char* prompt, const std::string& pending, std::string* line);

// Adds a history entry (a whole datum, or a line of several data; no
// final newline; may hold newlines) to the history and its file.
void line_input_remember(const std::string& entry);

// What to write for a Ctrl-C that gave up a line or stopped a datum: "^C"
// (or "^\" for a line Ctrl-backslash gave up) and a newline, or the newline alone
// where the terminal echoed the key itself (a terminal that cannot edit,
// in its own line mode).
const char* line_input_interrupt_mark();

// Writes to the terminal the session is typed on: standard output when it
// is the terminal, else the terminal itself, as the prompt is (so that
// marks and newlines of the session's own stay out of a pipe).
void line_input_write_terminal(const char* text);

void line_input_close();
