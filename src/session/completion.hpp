// What Tab completes, in bytes as typed: a name the session's state binds
// (a keyword, a builtin, the library's procedures, the user's own), a
// session command at the start of a top-level line, or inside a string a
// file name relative to the current directory. Only what would work is
// offered.
#pragma once

#include <string>
#include <vector>

struct Completion {
  // Nothing before the cursor to complete: Tab is a tab.
  bool nothing = true;
  // The bytes to insert at the cursor: the rest of the one match, or of
  // what all matches share; escaped as a string needs it.
  std::string insert;
  // Every match, as a listing shows it (a file's last component, a
  // directory with "/"), sorted.
  std::vector<std::string> matches;
};

// `pending` holds the unfinished datum's earlier lines, `before` the
// line up to the cursor; `names` the names the state binds and the
// session's commands (",undo").
Completion complete(const std::string& pending, const std::string& before, const std::vector<std::string>& names);

