#include "saved_session.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

constexpr size_t NAME_MAX_LENGTH = 64;

static std::string directory, session_name, snapshot, lock_path;
static int lock_fd = -1;

bool saved_session_name_is_valid(const std::string& name) {
  if (name.empty() || name.size() > NAME_MAX_LENGTH || name[0] == '.') return false;
  for (unsigned char c : name) {
    if (!isalnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

static std::string state_home() {
  const char* xdg = getenv("XDG_STATE_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = getenv("HOME");
  if (!home || home[0] != '/') return "";
  return std::string(home) + "/.local/state";
}

// mkdir -p, the last part private to the user.
static bool make_directories(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (mkdir(path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool saved_session_open(const std::string& name, std::string* why) {
  std::string home = state_home();
  if (home.empty()) {
    *why = "neither XDG_STATE_HOME nor HOME is set to an absolute path";
    return false;
  }
  directory = home + "/brindlewharf";
  if (!make_directories(directory)) {
    *why = "cannot make " + directory + " (" + strerror(errno) + ")";
    return false;
  }
  std::string lock = directory + "/" + name + ".lock";
  int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = "cannot open " + lock + " (" + strerror(errno) + ")";
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *why = errno == EWOULDBLOCK ? "the session " + name + " is open in another brindlewharf-repl"
                                : "cannot lock " + lock + " (" + strerror(errno) + ")";
    close(fd);
    return false;
  }
  if (lock_fd >= 0) close(lock_fd);
  lock_fd = fd;
  lock_path = lock;
  session_name = name;
  snapshot = directory + "/" + name + ".snap";
  return true;
}

const std::string& saved_session_file() { return snapshot; }

static std::string temporary() { return snapshot + ".new"; }

std::string saved_session_places() { return snapshot.substr(0, snapshot.size() - 5) + ".places"; }

// A file made afresh under `path`, whatever was there (a planted link) gone.
static int make_afresh(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int saved_session_begin_store(int* places) {
  *places = -1;
  if (snapshot.empty()) {
    errno = ENOENT;
    return -1;
  }
  int fd = make_afresh(temporary());
  if (fd >= 0) *places = make_afresh(saved_session_places() + ".new");
  return fd;
}

// The rename is made to last through a crash: the directory is synced.
static void sync_directory() {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// The places go first: until the snapshot follows, they name an image
// that NAME.snap is not, and a resume then takes none.
bool saved_session_end_store(bool written, bool with_places) {
  std::string temp = temporary(), places = saved_session_places();
  if (written) {
    if (!with_places || rename((places + ".new").c_str(), places.c_str()) != 0) unlink(places.c_str());
    if (rename(temp.c_str(), snapshot.c_str()) == 0) {
      unlink((places + ".new").c_str());
      sync_directory();
      return true;
    }
  }
  int error = errno;
  unlink(temp.c_str());
  unlink((places + ".new").c_str());
  errno = error;
  return false;
}

std::string saved_session_set_aside() {
  char stamp[32];
  time_t now = time(nullptr);
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", localtime(&now));
  std::string stem = directory + "/" + session_name + ".unresumable-" + stamp;
  // A second one set aside within the same second gets "-2", and so on:
  // a link never replaces a file, so no state set aside is lost.
  for (int n = 1; n < 1000; n++) {
    std::string aside = stem;
    if (n > 1) aside.append("-").append(std::to_string(n));
    aside.append(".snap");
    if (link(snapshot.c_str(), aside.c_str()) == 0) {
      unlink(snapshot.c_str());
      return aside;
    }
    if (errno != EEXIST) return "";
  }
  return "";
}
