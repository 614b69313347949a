#include "saved_session.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

constexpr size_t NAME_MAX_LENGTH = 64;

static std::string directory, snapshot, lock_path;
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
  snapshot = directory + "/" + name + ".snap";
  lock_path = directory + "/" + name + ".lock";
  if (!make_directories(directory)) {
    *why = "cannot make " + directory + " (" + strerror(errno) + ")";
    return false;
  }
  lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_fd < 0) {
    *why = "cannot open " + lock_path + " (" + strerror(errno) + ")";
    return false;
  }
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    *why = errno == EWOULDBLOCK ? "the session " + name + " is open in another brindlewharf-repl"
                                : "cannot lock " + lock_path + " (" + strerror(errno) + ")";
    close(lock_fd);
    lock_fd = -1;
    return false;
  }
  return true;
}

const std::string& saved_session_file() { return snapshot; }

bool saved_session_exists() {
  struct stat st;
  return !snapshot.empty() && stat(snapshot.c_str(), &st) == 0;
}

static bool copy_whole(int from, int to) {
  struct stat st;
  if (fstat(from, &st) != 0) return false;
  off_t offset = 0;
  while (offset < st.st_size) {
    ssize_t n = sendfile(to, from, &offset, size_t(st.st_size - offset));
    if (n <= 0 && errno != EINTR) return false;
  }
  return true;
}

bool saved_session_store(const std::string& kept) {
  if (snapshot.empty()) return false;
  std::string temp = snapshot + ".new";
  int from = open(kept.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return false;
  int to = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool copied = to >= 0 && copy_whole(from, to);
  close(from);
  if (to >= 0 && close(to) != 0) copied = false;
  if (copied && rename(temp.c_str(), snapshot.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}

void saved_session_clear() {
  if (!snapshot.empty()) unlink(snapshot.c_str());
}

std::string saved_session_set_aside() {
  char stamp[32];
  time_t now = time(nullptr);
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", localtime(&now));
  std::string aside = snapshot.substr(0, snapshot.size() - 5) + ".unresumable-" + stamp + ".snap";
  return rename(snapshot.c_str(), aside.c_str()) == 0 ? aside : "";
}
