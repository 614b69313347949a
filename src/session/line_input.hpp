// Typed lines, through libedit: editing, arrow keys, Ctrl-R search and a
// history kept in ~/.brindlewharf_history as plain lines, the format
// rlwrap keeps for the plain interpreter in the same file.
//
// While a line is edited the terminal sends no signals: Ctrl-C and
// Ctrl-backslash are keys that give up the line. Between lines (while a
// datum runs) Ctrl-C sends SIGINT, and the terminal neither echoes nor
// gathers lines: what is typed meanwhile waits, byte for byte, and shows
// when libedit reads it at the next prompt. (libedit writes the prompt
// before it takes the terminal over, so a terminal left in its line mode
// would echo and cook whatever came in between.)
#pragma once

#include <string>
#include <vector>

enum class LineEnd {
  LINE,       // a line came, with its newline
  END,        // Ctrl-D on an empty line, or the terminal went away
  INTERRUPT,  // Ctrl-C or Ctrl-\ gave up the line
};

struct LineHooks {
  // The names Tab completes from.
  std::vector<std::string> (*names)();
};

void line_input_open(const char* program, const LineHooks& hooks);

// Reads a line after `prompt`; `pending` is the unfinished datum's text
// typed on earlier lines ("" at the top-level prompt).
LineEnd line_input_read(const char* prompt, const std::string& pending, std::string* line);

// Adds an entry (a whole datum, or a line of several; no final newline)
// to the history and its file.
void line_input_remember(const std::string& entry);

// False on a terminal that cannot edit.
bool line_input_edits();

void line_input_close();
