#include "completion.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "framer.hpp"
#include "wide_text.hpp"

static bool ends_name(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '(' || c == ')' || c == '"' || c == ';' ||
         c == '\'';
}

static bool begins_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Where the string the cursor is in began: after the last double quote
// that no backslash escapes, or at the line's start when it began on an
// earlier line.
static size_t string_start(const std::string& before) {
  for (size_t at = before.size(); at-- > 0;) {
    if (before[at] != '"') continue;
    size_t backslashes = 0;
    while (backslashes < at && before[at - 1 - backslashes] == '\\') backslashes++;
    if (backslashes % 2 == 0) return at + 1;
  }
  return 0;
}

// A string literal's text as the reader stores it, and back.
static std::string unescaped(const std::string& literal) {
  std::string text;
  for (size_t i = 0; i < literal.size(); i++) {
    if (literal[i] != '\\' || i + 1 == literal.size()) {
      text += literal[i];
      continue;
    }
    char next = literal[++i];
    text += next == 'n' ? '\n' : next == 't' ? '\t' : next;
  }
  return text;
}

static std::string escaped(const std::string& text) {
  std::string literal;
  for (char c : text) {
    if (c == '"' || c == '\\') literal += '\\';
    literal += c;
  }
  return literal;
}

// The entries of `directory` that begin with `prefix`, a directory with
// "/" after it; hidden ones only for a prefix that begins with ".".
static std::vector<std::string> files_matching(const std::string& directory, const std::string& prefix) {
  std::vector<std::string> found;
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (!dir) return found;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || !begins_with(name, prefix)) continue;
    if (name[0] == '.' && (prefix.empty() || prefix[0] != '.')) continue;
    struct stat st;
    if (stat((directory.empty() ? name : directory + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) name += '/';
    found.push_back(name);
  }
  closedir(dir);
  return found;
}

static std::string shared_prefix(const std::vector<std::string>& matches) {
  std::string prefix = matches[0];
  for (const std::string& match : matches) {
    size_t n = 0;
    while (n < prefix.size() && n < match.size() && prefix[n] == match[n]) n++;
    prefix.resize(n);
  }
  return prefix.substr(0, character_boundary(matches[0], prefix.size()));
}

static Completion completed(const std::string& typed, std::vector<std::string> matches, bool in_string) {
  Completion result;
  result.nothing = false;
  std::sort(matches.begin(), matches.end());
  matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
  result.matches = matches;
  if (matches.empty()) return result;
  std::string shared = shared_prefix(matches);
  std::string rest = shared.size() > typed.size() ? shared.substr(typed.size()) : "";
  result.insert = in_string ? escaped(rest) : rest;
  return result;
}

static Completion complete_file(const std::string& literal) {
  if (literal.empty()) return {};
  std::string path = unescaped(literal);
  size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = path.substr(directory.size());
  return completed(base, files_matching(directory, base), true);
}

// A name that begins with "%" is a library's own helper, offered only to a
// word that begins so too; a command (",undo") only at the start of a
// top-level line.
static bool offered(const std::string& name, const std::string& word, bool command_place) {
  if (!begins_with(name, word) || (name[0] == ',') != command_place) return false;
  return name[0] != '%' || word[0] == '%';
}

static Completion complete_name(const std::string& before, const std::vector<std::string>& names,
                                bool command_place) {
  size_t start = before.size();
  while (start > 0 && !ends_name(before[start - 1])) start--;
  std::string word = before.substr(start);
  if (word.empty()) return {};
  std::vector<std::string> matches;
  for (const std::string& name : names) {
    if (!name.empty() && offered(name, word, command_place)) matches.push_back(name);
  }
  return completed(word, matches, false);
}

Completion complete(const std::string& pending, const std::string& before, const std::vector<std::string>& names) {
  Framer framer;
  framer_add(framer, pending + before);
  if (framer_in_string(framer)) return complete_file(before.substr(string_start(before)));
  bool command_place = pending.empty() && !before.empty() && before[0] == ',' &&
                       before.find_first_of(" \t") == std::string::npos;
  return complete_name(before, names, command_place);
}
