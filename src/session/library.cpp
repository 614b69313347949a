/*
 * Finds the library's snapshot and tells which library file defines a name. The lookup uses a map
 * built on the first call: the framer cuts each .scm file into top-level data, and defined_name
 * reads the name off a datum's text without evaluating it. The map lasts as long as the process,
 * so later changes to the files go unnoticed.
 */
#include "library.hpp"

#include <dirent.h>
#include <unistd.h>

#include <initializer_list>
#include <map>
#include <vector>

#include "framer.hpp"
#include "program_files.hpp"
#include "whole_file.hpp"

std::string library_snapshot() {
  for (const std::string& place : {program_directory() + "/lib.snap",
                                   program_directory() + "/../share/brindlewharf/lib.snap"}) {
    if (access(place.c_str(), R_OK) == 0) return place;
  }
  return "";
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

static bool ends_name(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '(' || c == ')' || c == '"' || c == ';' ||
         c == '\'';
}

// The name `(define NAME ...)` or `(define (NAME ...) ...)` gives, or "".
static std::string defined_name(const std::string& datum) {
  size_t at = datum.find_first_not_of(" \t\r\n");
  if (at == std::string::npos || datum.compare(at, 7, "(define") != 0) return "";
  at += 7;
  size_t name = datum.find_first_not_of(" \t\r\n(", at);
  // When nothing was skipped, "(define" is only the start of a longer word, so "(define-syntax
  // ..." gives no name.
  if (name == at || name == std::string::npos) return "";
  size_t end = name;
  while (end < datum.size() && !ends_name(datum[end])) end++;
  // For "(define (square x) ...)" the name starts at index 9 and the blank at 15 ends it, giving
  // "square".
  return datum.substr(name, end - name);
}

// Every name the library's files define, and the file; read once, when an
// unbound name first asks.
static const std::map<std::string, std::string>& definitions() {
  static const std::map<std::string, std::string> found = [] {
    std::map<std::string, std::string> names;
    const std::string& beside = program_directory();
    std::vector<std::string> files = scheme_files(beside + "/../lib");
    if (files.empty()) files = scheme_files(beside + "/../share/brindlewharf");
    for (const std::string& file : files) {
      Framer framer;
      // The added newline ends a bare symbol or number at the very end of a file; a datum still
      // open there is left out.
      for (const std::string& datum : framer_add(framer, whole_file(file, size_t(16) << 20) + "\n")) {
        std::string name = defined_name(datum);
        // When two files define a name, emplace keeps the first one met.
        if (!name.empty() && name[0] != '%') names.emplace(name, file);
      }
    }
    return names;
  }();
  return found;
}

std::string library_file_defining(const std::string& name) {
  auto found = definitions().find(name);
  return found == definitions().end() ? "" : found->second;
}
