#include "history_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "whole_file.hpp"

constexpr char RS = 0x1E;

std::string history_line_of(const std::string& entry) {
  std::string line;
  for (char c : entry) {
    if (c == '\n') line += {RS, 'n'};
    else if (c == RS) line += {RS, RS};
    else line += c;
  }
  return line;
}

// An RS followed by anything else (a line another program wrote) stays.
std::string history_entry_of(const std::string& line) {
  std::string entry;
  for (size_t i = 0; i < line.size(); i++) {
    bool escape = line[i] == RS && i + 1 < line.size() && (line[i + 1] == 'n' || line[i + 1] == RS);
    if (!escape) {
      entry += line[i];
      continue;
    }
    entry += line[i + 1] == 'n' ? '\n' : RS;
    i++;
  }
  return entry;
}

static void write_to_file(const std::string& path, const std::string& text, int flags) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
  if (fd < 0) return;
  (void)!write(fd, text.data(), text.size());
  close(fd);
}

std::vector<std::string> history_file_read(const std::string& path, size_t keep) {
  std::string text = whole_file(path);
  std::vector<std::string> lines;
  size_t at = 0, newline;
  while ((newline = text.find('\n', at)) != std::string::npos) {
    if (newline > at) lines.push_back(text.substr(at, newline - at));
    at = newline + 1;
  }
  size_t first = lines.size() > keep ? lines.size() - keep : 0;
  std::vector<std::string> entries;
  std::string kept;
  for (size_t i = first; i < lines.size(); i++) {
    entries.push_back(history_entry_of(lines[i]));
    kept += lines[i] + "\n";
  }
  if (lines.size() > 2 * keep) {
    std::string temp = path + ".new";
    write_to_file(temp, kept, O_TRUNC);
    rename(temp.c_str(), path.c_str());
  }
  return entries;
}

void history_file_append(const std::string& path, const std::string& entry) {
  write_to_file(path, history_line_of(entry) + "\n", O_APPEND);
}
