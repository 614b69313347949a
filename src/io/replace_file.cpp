#include "replace_file.hpp"

#include <cerrno>
#include <csignal>  // kill
#include <cstddef>
#include <cstdint>
#include <cstdio>  // rename
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../printer/printer.hpp"

// Link targets may be longer than file names, up to the system's bound.
constexpr size_t PATH_BYTES_MAX = 4096;
// Room for the directory, a prefix of up to 32 bytes, the numbers and ".tmp".
constexpr size_t TEMP_NAME_MAX = PATH_BYTES_MAX + 64;
constexpr int LINK_HOPS_MAX = 40;  // the system's own bound on a chain

static size_t append_text(char* buf, size_t at, const char* text) {
  size_t n = strlen(text);
  memcpy(buf + at, text, n);
  return at + n;
}

// The length of the directory part of `path`, its last slash included.
static size_t directory_length(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? size_t(slash - path) + 1 : 0;
}

// `path` with every symbolic link at its end followed, into `target`. A
// link whose target does not exist resolves to that target, which the
// replacement then creates, as writing through the link would. False for a loop,
// an unreadable link or a target too long.
static bool resolve_links(const char* path, char* target) {
  strcpy(target, path);
  for (int hop = 0; hop < LINK_HOPS_MAX; hop++) {
    struct stat st;
    if (lstat(target, &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    char link[PATH_BYTES_MAX];
    ssize_t n = readlink(target, link, sizeof link);
    if (n <= 0 || size_t(n) >= sizeof link) return false;
    size_t at = link[0] == '/' ? 0 : directory_length(target);
    if (at + size_t(n) >= PATH_BYTES_MAX) return false;
    memcpy(target + at, link, size_t(n));
    target[at + size_t(n)] = 0;
  }
  return false;
}

static void make_temp_name(const char* path, const char* prefix, int attempt, char* temp) {
  size_t at = directory_length(path);
  memcpy(temp, path, at);
  at = append_text(temp, at, prefix);
  at += format_int64(getpid(), temp + at);
  at = append_text(temp, at, "-");
  at += format_int64(attempt, temp + at);
  at = append_text(temp, at, ".tmp");
  temp[at] = 0;
}

// The replaced file's owner (where this process may give it: root, or a
// group it belongs to) and its permission bits. Set-user and set-group
// bits are kept only with the owner they belong to.
static bool take_identity(int fd, const struct stat& old) {
  mode_t mode = old.st_mode & 07777;
  if (fchown(fd, old.st_uid, old.st_gid) != 0) mode &= ~mode_t(S_ISUID | S_ISGID);
  return fchmod(fd, mode) == 0;
}

// A new file gets mode 0644 less the umask. One that replaces `old` starts
// readable by its owner only, so its bytes are never more exposed than
// the old file's, and then takes the old file's identity.
static int create_temp(const char* path, const char* prefix, char* temp, const struct stat* old) {
  for (int attempt = 0; attempt < 100; attempt++) {
    make_temp_name(path, prefix, attempt, temp);
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, old ? 0600 : 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd >= 0 && old && !take_identity(fd, *old)) {
      close(fd);
      unlink(temp);
      return -1;
    }
    return fd;
  }
  return -1;
}

// `path`'s directory, "." when it has none.
static void directory_of(const char* path, char* dir) {
  size_t n = directory_length(path);
  if (n == 0) {
    strcpy(dir, ".");
    return;
  }
  memcpy(dir, path, n);
  dir[n] = 0;
}

// Makes the rename itself durable; a failure here loses nothing already
// written, so it is not reported.
static void sync_directory_of(const char* path) {
  char dir[PATH_BYTES_MAX];
  directory_of(path, dir);
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// ---- temporaries left by killed replacements ----

static bool take_text(const char*& p, const char* text) {
  size_t n = strlen(text);
  if (strncmp(p, text, n) != 0) return false;
  p += n;
  return true;
}

// One to ten decimal digits.
static bool take_number(const char*& p, uint64_t* value) {
  uint64_t v = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; p++, digits++) {
    if (digits == 10) return false;
    v = v * 10 + uint64_t(*p - '0');
  }
  *value = v;
  return digits > 0;
}

// The process id in a temporary's name, when `name` has exactly the form
// make_temp_name gives.
static bool temp_writer(const char* name, const char* prefix, pid_t* pid) {
  const char* p = name;
  uint64_t id, attempt;
  if (!take_text(p, prefix) || !take_number(p, &id) || !take_text(p, "-") ||
      !take_number(p, &attempt) || !take_text(p, ".tmp") || *p != 0)
    return false;
  if (id == 0 || id > uint64_t(INT32_MAX)) return false;
  *pid = pid_t(id);
  return true;
}

// A process that surely no longer exists: one that exists but is another
// user's (EPERM) may still be writing. A temporary bearing this process's
// own id is stale too (a process before it had the id), since this one
// leaves none behind outside a replacement.
static bool writer_is_gone(pid_t pid) {
  return pid == getpid() || (kill(pid, 0) != 0 && errno == ESRCH);
}

// A replacement killed before its rename leaves its temporary behind.
// Each one removes those in its target's directory whose writer is gone;
// the renamed files themselves never match the pattern.
static void remove_stale_temps(const char* path, const char* prefix) {
  char dir[PATH_BYTES_MAX];
  directory_of(path, dir);
  int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  alignas(8) char entries[8192];
  ssize_t n;
  while ((n = getdents64(dfd, entries, sizeof entries)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const dirent64* e = reinterpret_cast<const dirent64*>(entries + at);
      at += e->d_reclen;
      pid_t pid;
      if (e->d_type != DT_DIR && temp_writer(e->d_name, prefix, &pid) && writer_is_gone(pid))
        unlinkat(dfd, e->d_name, 0);
    }
  }
  close(dfd);
}

// A name that exists and is no regular file (a device such as /dev/null,
// a pipe) is written in place: renaming a file over it would replace the
// device node itself, and devices and pipes cannot be synced. A pipe
// nobody reads refuses the open at once.
static bool write_in_place(const char* path, WriteContents write, const void* context) {
  int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool written = write(fd, context);
  if (close(fd) != 0) written = false;
  return written;
}

bool replace_file(const char* path, const char* prefix, WriteContents write, const void* context) {
  char target[PATH_BYTES_MAX];
  if (!resolve_links(path, target)) return false;
  struct stat st;
  bool exists = stat(target, &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return write_in_place(target, write, context);
  remove_stale_temps(target, prefix);
  char temp[TEMP_NAME_MAX];
  int fd = create_temp(target, prefix, temp, exists ? &st : nullptr);
  if (fd < 0) return false;
  bool written = write(fd, context) && fsync(fd) == 0;
  if (close(fd) != 0) written = false;
  if (!written || rename(temp, target) != 0) {
    unlink(temp);
    return false;
  }
  sync_directory_of(target);
  return true;
}
