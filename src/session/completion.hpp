// What Tab completes, in bytes as typed: a name (a keyword, a builtin, a
// name of the library's files or of the session's state), or inside a
// string a file name relative to the current directory.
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
// line up to the cursor; `names` the names the state binds.
Completion complete(const std::string& pending, const std::string& before, const std::vector<std::string>& names);

// The names the `define`s at the top of the library's files give (a
// name that begins with "%" is the library's own helper), from lib/
// beside the build directory or from the installed share/brindlewharf/.
// Read once.
const std::vector<std::string>& library_names();
