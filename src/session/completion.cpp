#include "completion.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "framer.hpp"
#include "program_files.hpp"
#include "wide_text.hpp"
#include "whole_file.hpp"

static bool ends_name(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '(' || c == ')' || c == '"' || c == ';' ||
         c == '\'';
}

static std::vector<std::string> scheme_files(const std::string& directory) {
  std::vector<std::string> files;
  DIR* dir = opendir(directory.c_str());
  if (!dir) return files;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".scm") == 0) files.push_back(directory + "/" + name);
  }
  closedir(dir);
  return files;
}

// The name `(define NAME ...)` or `(define (NAME ...) ...)` gives, or "".
static std::string defined_name(const std::string& datum) {
  size_t at = datum.find_first_not_of(" \t\r\n");
  if (at == std::string::npos || datum.compare(at, 7, "(define") != 0) return "";
  at += 7;
  size_t name = datum.find_first_not_of(" \t\r\n(", at);
  if (name == at || name == std::string::npos) return "";
  size_t end = name;
  while (end < datum.size() && !ends_name(datum[end])) end++;
  return datum.substr(name, end - name);
}

const std::vector<std::string>& library_names() {
  static std::vector<std::string> names;
  static bool read = false;
  if (read) return names;
  read = true;
  const std::string& beside = program_directory();
  std::vector<std::string> files = scheme_files(beside + "/../lib");
  if (files.empty()) files = scheme_files(beside + "/../share/brindlewharf");
  for (const std::string& file : files) {
    Framer framer;
    for (const std::string& datum : framer_add(framer, whole_file(file, size_t(16) << 20) + "\n")) {
      std::string name = defined_name(datum);
      if (!name.empty() && name[0] != '%') names.push_back(name);
    }
  }
  return names;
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

static Completion complete_name(const std::string& before, const std::vector<std::string>& names) {
  size_t start = before.size();
  while (start > 0 && !ends_name(before[start - 1])) start--;
  std::string word = before.substr(start);
  if (word.empty()) return {};
  std::vector<std::string> matches;
  for (const std::vector<std::string>* list : {&names, &library_names()}) {
    for (const std::string& name : *list) {
      if (begins_with(name, word)) matches.push_back(name);
    }
  }
  return completed(word, matches, false);
}

Completion complete(const std::string& pending, const std::string& before, const std::vector<std::string>& names) {
  Framer framer;
  framer_add(framer, pending + before);
  if (framer_in_string(framer)) return complete_file(before.substr(string_start(before)));
  return complete_name(before, names);
}
