/*
 * Sets up and tears down the directory a session keeps its interpreter snapshots in.
 * state_dir_make takes the first parent that accepts a new directory, then fills the shared
 * state_dir with two pairs of paths and writes the two resume scripts; the snapshot files
 * themselves are only named here. A script that cannot be written undoes the whole directory.
 * state_dir_remove relies on the path in state_dir, so that is set before anything is put inside.
 */
#include "state_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

StateDir state_dir;

const char REPORT_PATH[] = "\"/proc/self/fd/3\"";

// Leaves room below the interpreter's 255-byte file names for the names
// inside, its temporary files' included.
constexpr size_t DIR_PATH_MAX = 200;

std::string scheme_string(const std::string& text) {
  std::string literal = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') literal += '\\';
    literal += c;
  }
  return literal + "\"";
}

static bool write_whole_file(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
  // A short write counts as failure, and close comes first in the test so that the descriptor is
  // released even then.
  return close(fd) == 0 && written;
}

// The file that resumes `state` and reports on the interpreter's report
// descriptor: "NONCE n" when the resume failed, then "NONCE r". A resume
// that succeeds cuts its datum short, so only "NONCE r" comes.
static std::string resume_script(const std::string& state, const std::string& nonce) {
  std::string failed = scheme_string(nonce + " n\n"), done = scheme_string(nonce + " r\n");
  return "(cond ((write-file " + std::string(REPORT_PATH) + " (if (portal-resume " +
         scheme_string(state) + ") \"\" " + failed + "))))\n(cond ((write-file " +
         REPORT_PATH + " " + done + ")))\n";
}

static bool make_in(const char* parent) {
  // An unset or relative parent is passed over. The suffix below adds 25 characters, so a parent
  // of at most 170 gives a path of at most 195.
  if (!parent || parent[0] != '/' || strlen(parent) > DIR_PATH_MAX - 30) return false;
  std::string path = std::string(parent) + "/brindlewharf-repl.XXXXXX";
  if (!mkdtemp(path.data())) return false;
  state_dir.path = path;
  return true;
}

bool state_dir_make(const std::string& nonce) {
  const char* places[] = {getenv("XDG_RUNTIME_DIR"), "/dev/shm", getenv("TMPDIR"), "/tmp"};
  bool made = false;
  for (const char* place : places) {
    if ((made = make_in(place))) break;
  }
  if (!made) return false;
  for (int i = 0; i < 2; i++) {
    std::string n = std::to_string(i);
    state_dir.state[i] = state_dir.path + "/state-" + n + ".snap";
    state_dir.resume[i] = state_dir.path + "/resume-" + n + ".scm";
    if (!write_whole_file(state_dir.resume[i], resume_script(state_dir.state[i], nonce))) {
      // The cleanup's own calls may change errno, and the caller needs the one from the failed
      // write.
      int saved = errno;
      state_dir_remove();
      errno = saved;
      return false;
    }
  }
  return true;
}

void state_dir_remove() {
  if (state_dir.path.empty()) return;
  if (DIR* dir = opendir(state_dir.path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((state_dir.path + "/" + name).c_str());
    }
    closedir(dir);
  }
  rmdir(state_dir.path.c_str());
  // An empty path makes a second call return at once.
  state_dir.path.clear();
}
