#include "state_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

StateDir state_dir;

// Leaves room below the interpreter's 255-byte file names for the names
// inside, its temporary files' included.
constexpr size_t DIR_PATH_MAX = 200;
constexpr char DIR_PREFIX[] = "brindlewharf-repl.";
constexpr char LOCK_NAME[] = "lock";
// What a first save of a small state writes: a place without room for
// this much is full.
constexpr size_t PROBE_BYTES = 256 * 1024;

// The lock stays open, and so held, until the session ends.
static int lock_fd = -1;

static std::vector<const char*> places() {
  return {getenv("XDG_RUNTIME_DIR"), "/dev/shm", getenv("TMPDIR"), "/tmp"};
}

static bool usable_parent(const char* parent) {
  return parent && parent[0] == '/' && strlen(parent) <= DIR_PATH_MAX - 30;
}

// Removes the files in the directory open as `dir_fd`, then the directory.
static void remove_tree(int parent_fd, const char* name) {
  int dir_fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd >= 0) {
    if (DIR* dir = fdopendir(dir_fd)) {
      while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
          unlinkat(dir_fd, entry->d_name, 0);
      }
      closedir(dir);
    } else {
      close(dir_fd);
    }
  }
  unlinkat(parent_fd, name, AT_REMOVEDIR);
}

// Whether the directory `name` in `parent_fd` belongs to a session of this
// user that has ended: its lock exists and nobody holds it.
static bool is_abandoned(int parent_fd, const char* name) {
  struct stat st;
  if (fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != getuid())
    return false;
  std::string lock = std::string(name) + "/" + LOCK_NAME;
  int fd = openat(parent_fd, lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

static void remove_abandoned_in(const char* parent) {
  int parent_fd = open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return;
  std::vector<std::string> gone;
  if (DIR* dir = fdopendir(dup(parent_fd))) {
    while (dirent* entry = readdir(dir)) {
      if (strncmp(entry->d_name, DIR_PREFIX, sizeof DIR_PREFIX - 1) == 0 &&
          is_abandoned(parent_fd, entry->d_name))
        gone.push_back(entry->d_name);
    }
    closedir(dir);
  }
  for (const std::string& name : gone) remove_tree(parent_fd, name.c_str());
  close(parent_fd);
}

static bool write_probe(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string zeros(PROBE_BYTES, '\0');
  bool written = write(fd, zeros.data(), zeros.size()) == ssize_t(zeros.size());
  bool closed = close(fd) == 0;
  unlink(path.c_str());
  return written && closed;
}

// The lock is made under another name and renamed once held, so that no
// other session ever finds it free.
static bool take_lock(const std::string& dir) {
  std::string temp = dir + "/lock.new", lock = dir + "/" + LOCK_NAME;
  int fd = open(temp.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || rename(temp.c_str(), lock.c_str()) != 0) {
    close(fd);
    return false;
  }
  lock_fd = fd;
  return true;
}

static bool make_in(const char* parent) {
  if (!usable_parent(parent)) return false;
  std::string path = std::string(parent) + "/" + DIR_PREFIX + "XXXXXX";
  if (!mkdtemp(path.data())) return false;
  state_dir.path = path;
  if (take_lock(path) && write_probe(path + "/probe")) return true;
  int saved = errno;
  state_dir_remove();
  errno = saved;
  return false;
}

bool state_dir_make() {
  for (const char* place : places()) {
    if (usable_parent(place)) remove_abandoned_in(place);
  }
  int first_error = 0;
  for (const char* place : places()) {
    if (make_in(place)) return true;
    if (!first_error) first_error = errno;
  }
  errno = first_error ? first_error : ENOENT;
  return false;
}

void state_dir_remove() {
  if (state_dir.path.empty()) return;
  size_t slash = state_dir.path.rfind('/');
  std::string parent = slash == 0 ? "/" : state_dir.path.substr(0, slash);
  int parent_fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd >= 0) {
    remove_tree(parent_fd, state_dir.path.c_str() + slash + 1);
    close(parent_fd);
  }
  if (lock_fd >= 0) close(lock_fd);
  lock_fd = -1;
  state_dir.path.clear();
}
