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

// The file is read up to this size; past it, only its end: the history
// keeps the last entries.
constexpr size_t READ_LIMIT = size_t(16) << 20;

static bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// The file is replaced whole, by renaming a new one over it. The new one
// is made afresh (O_EXCL, O_NOFOLLOW), so that a link planted at its name
// cannot turn the write onto another file; when it cannot be made, or
// the write fails, the file stays as it is, only longer.
static void replace_file(const std::string& path, const std::string& text) {
  std::string temp = path + ".new";
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool written = write_all(fd, text);
  if (close(fd) == 0 && written && rename(temp.c_str(), path.c_str()) == 0) return;
  unlink(temp.c_str());
}

std::vector<std::string> history_file_read(const std::string& path, size_t keep) {
  std::string text = file_tail_lines(path, READ_LIMIT);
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
  if (lines.size() > 2 * keep) replace_file(path, kept);
  return entries;
}

// Appends follow a symbolic link at the path: the user may keep the
// history elsewhere, or link it to /dev/null. O_NONBLOCK keeps a FIFO
// there from stopping the session until something reads it.
void history_file_append(const std::string& path, const std::string& entry) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)write_all(fd, history_line_of(entry) + "\n");
  close(fd);
}
