/*
 * Finds the running program's directory through /proc/self/exe, worked out once per process, and
 * builds the worker's path from it.
 */
#include "program_files.hpp"

#include <unistd.h>

const std::string& program_directory() {
  static const std::string directory = [] {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string(".");
    std::string text(path, size_t(n));
    size_t slash = text.rfind('/');
    return slash == std::string::npos ? std::string(".") : text.substr(0, slash);
  }();
  return directory;
}

std::string worker_binary() {
  std::string beside = program_directory() + "/brindlewharf-worker";
  std::string installed = program_directory() + "/../libexec/brindlewharf/brindlewharf-worker";
  // The installed path is chosen only when it is executable and the one beside is not; with
  // neither, the path beside comes back.
  return access(beside.c_str(), X_OK) != 0 && access(installed.c_str(), X_OK) == 0 ? installed : beside;
}

