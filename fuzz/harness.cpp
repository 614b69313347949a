#include "harness.hpp"

#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <map>
#include <vector>

#include "driver/repl.hpp"
#include "reset.hpp"
#include "runtime/env_mirror.hpp"
#include "runtime/errors.hpp"
#include "runtime/heap.hpp"
#include "runtime/stack.hpp"

bool capture_stdout;
std::string captured_output;

// ---- budgets ----------------------------------------------------------------

constexpr uint64_t STEP_BUDGET = 200000;
constexpr uint64_t WRITE_BUDGET = 20000;
constexpr uint64_t MAP_BUDGET = uint64_t(200) << 20;

static bool sandboxed;  // an input is running
// BWFUZZ_ECHO=1 lets the interpreter's standard output and error through,
// with each run's status after it, to see what a saved input does.
static bool echo_output;
static uint64_t writes_left;
static uint64_t mapped_bytes;

// ---- mappings -------------------------------------------------------------

// Start -> length of every mapping the running input made, none overlapping.
static std::map<uintptr_t, size_t> mappings;

extern "C" void* __real_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t off);
extern "C" int __real_munmap(void* addr, size_t length);

// Drops [start, start + length) from the record, cutting entries that
// straddle it.
static void forget_range(uintptr_t start, size_t length) {
  uintptr_t end = start + length;
  auto it = mappings.upper_bound(start);
  if (it != mappings.begin()) --it;
  while (it != mappings.end() && it->first < end) {
    uintptr_t m_start = it->first, m_end = m_start + it->second;
    if (m_end <= start) {
      ++it;
      continue;
    }
    it = mappings.erase(it);
    if (m_start < start) mappings[m_start] = start - m_start;
    if (m_end > end) mappings[end] = m_end - end;
  }
}

extern "C" void* __wrap_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t off) {
  if (!sandboxed) return __real_mmap(addr, length, prot, flags, fd, off);
  if (length > MAP_BUDGET - mapped_bytes) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  void* p = __real_mmap(addr, length, prot, flags, fd, off);
  if (p == MAP_FAILED) return p;
  uintptr_t start = reinterpret_cast<uintptr_t>(p);
  forget_range(start, length);  // a fixed mapping may replace a recorded one
  mappings[start] = length;
  mapped_bytes += length;
  return p;
}

extern "C" void* __real_mremap(void* old, size_t old_length, size_t length, int flags, ...);

// Only the moving form is used (a snapshot's region onto its address).
extern "C" void* __wrap_mremap(void* old, size_t old_length, size_t length, int flags, ...) {
  void* want = nullptr;
  if (flags & MREMAP_FIXED) {
    va_list ap;
    va_start(ap, flags);
    want = va_arg(ap, void*);
    va_end(ap);
  }
  void* p = __real_mremap(old, old_length, length, flags, want);
  if (sandboxed && p != MAP_FAILED) {
    forget_range(reinterpret_cast<uintptr_t>(old), old_length);
    forget_range(reinterpret_cast<uintptr_t>(p), length);
    mappings[reinterpret_cast<uintptr_t>(p)] = length;
  }
  return p;
}

extern "C" int __wrap_munmap(void* addr, size_t length) {
  if (sandboxed) forget_range(reinterpret_cast<uintptr_t>(addr), length);
  return __real_munmap(addr, length);
}

// Gives back every mapping the input made; true when one of them lay over
// the first heap chunk (a snapshot resumed at its address).
static bool give_back_mappings() {
  uintptr_t first = first_heap_chunk();
  bool over_first = false;
  for (const auto& [start, length] : mappings) {
    if (start < first + HEAP_SIZE && start + length > first) over_first = true;
    __real_munmap(reinterpret_cast<void*>(start), length);
  }
  mappings.clear();
  mapped_bytes = 0;
  return over_first;
}

// ---- files ----------------------------------------------------------------

extern "C" int __real_open(const char* path, int flags, ...);

static bool allowed_path(const char* path) {
  if (!strchr(path, '/')) return true;
  return strcmp(path, "/dev/null") == 0 || strcmp(path, "/dev/full") == 0;
}

extern "C" int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & O_CREAT) {
    va_list ap;
    va_start(ap, flags);
    mode = mode_t(va_arg(ap, int));
    va_end(ap);
  }
  if (sandboxed && !allowed_path(path)) {
    errno = EACCES;
    return -1;
  }
  return __real_open(path, flags, mode);
}

extern "C" ssize_t __real_write(int fd, const void* bytes, size_t length);

extern "C" ssize_t __wrap_write(int fd, const void* bytes, size_t length) {
  if (!sandboxed) return __real_write(fd, bytes, length);
  if (writes_left == 0) die_out_of_steps();
  writes_left--;
  if (fd == 1 && capture_stdout) {
    captured_output.append(static_cast<const char*>(bytes), length);
    return ssize_t(length);
  }
  if ((fd == 1 || fd == 2) && !echo_output) return ssize_t(length);
  return __real_write(fd, bytes, length);
}

// Descriptors open before the first input; every other one is closed after
// each input.
static std::vector<bool> baseline_fds;

static std::vector<int> open_fds() {
  std::vector<int> fds;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return fds;
  int self = dirfd(d);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    if (fd != self) fds.push_back(fd);
  }
  closedir(d);
  return fds;
}

static void close_new_fds() {
  for (int fd : open_fds())
    if (size_t(fd) >= baseline_fds.size() || !baseline_fds[size_t(fd)]) close(fd);
}

static void empty_scratch_dir() {
  DIR* d = opendir(".");
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) unlink(e->d_name);
  }
  closedir(d);
}

// ---- set-up and the run ------------------------------------------------------

// The scratch directory every input runs in. libFuzzer's own paths must be
// absolute, since the process works in here.
static char scratch_dir[64];

// On a memory file system where there is one: snapshots are synced to disk.
static void make_scratch_dir() {
  for (const char* root : {"/dev/shm", "/tmp"}) {
    snprintf(scratch_dir, sizeof scratch_dir, "%s/bwfuzz-XXXXXX", root);
    if (mkdtemp(scratch_dir) && chdir(scratch_dir) == 0) return;
  }
  abort();
}

static void remove_scratch_dir() {
  empty_scratch_dir();
  rmdir(scratch_dir);
}

static void set_up_once() {
  make_scratch_dir();
  atexit(remove_scratch_dir);
  for (int fd : open_fds()) {
    if (size_t(fd) >= baseline_fds.size()) baseline_fds.resize(size_t(fd) + 1);
    baseline_fds[size_t(fd)] = true;
  }
  init_interpreter();
  first_heap_chunk();
  const char* echo = getenv("BWFUZZ_ECHO");
  echo_output = echo && echo[0] == '1';
}

static jmp_buf escape_point;
static bool remap_first_chunk;

static void escape(int status) { longjmp(escape_point, status + 1); }

// The depth limit sits a margin above the end of the stack this runs on,
// which is the process's main stack under libFuzzer.
static void set_stack_floor() {
  rlimit st;
  uint64_t size = uint64_t(8) << 20;
  if (getrlimit(RLIMIT_STACK, &st) == 0 && st.rlim_cur != RLIM_INFINITY) size = st.rlim_cur;
  if (size > (uint64_t(64) << 20)) size = uint64_t(64) << 20;
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  stack_floor = here - (size - (uint64_t(2) << 20));
}

int run_input(RunBody body, const uint8_t* data, size_t size) {
  static bool ready = (set_up_once(), true);
  (void)ready;
  reset_interpreter_for_fuzzing(remap_first_chunk);
  set_stack_floor();
  fuzz_steps_left = STEP_BUDGET;
  writes_left = WRITE_BUDGET;
  captured_output.clear();
  int status;
  sandboxed = true;
  fuzz_escape = escape;
  int jumped = setjmp(escape_point);
  if (jumped == 0) {
    body(data, size);
    status = 0;
  } else {
    status = jumped - 1;
  }
  fuzz_escape = nullptr;
  mirror_release();  // before the mappings it grew into are given back
  sandboxed = false;
  remap_first_chunk = give_back_mappings();
  close_new_fds();
  empty_scratch_dir();
  if (echo_output) {
    char note[32];
    int n = snprintf(note, sizeof note, "[status %d]\n", status);
    __real_write(2, note, size_t(n));
  }
  return status;
}
