// Heap snapshots: "portal-save" writes the heap's bytes with a 48-byte
// header, and "portal-resume" puts them back at the address they came
// from, so that no pointer in them needs rewriting.
//
// Header, eight-byte fields, numbers little-endian (the machine's order):
//
//   offset  field       meaning
//   ------  ----------  ------------------------------------------------
//    0      magic       "BWPORTAL"
//    8      heap_used   image length: heap_ptr - heap_base at the save
//   16      heap_base   address the image belongs at (the first chunk)
//   24      global_env  address of the global chain's first Binding, or 0
//   32      heap_ptr    next free heap byte at the save
//   40      reserved    written as 0, ignored when resuming
//   48      image       heap_used bytes, the heap from heap_base on
//
// A snapshot file is outside input: resume checks the header, reads the
// image into a private region, walks everything reachable from the saved
// global chain (snapshot_check.cpp), and only then moves the region to
// its address. Any failure leaves every variable and heap byte as it was.
// Save never leaves a partial file under the name: it writes a temporary
// file beside the file the name finally names (through symbolic links),
// with that file's mode and owner, and renames it into place once
// everything is on disk. Temporaries of saves that were killed are
// removed by a later save in the same directory.
// Once the heap has grown past one chunk, the save writes a compacted copy
// of what the global chain reaches instead (snapshot_compact.cpp), which
// resumes like any other snapshot.
#include <cerrno>
#include <csignal>  // kill
#include <cstdint>
#include <cstdio>  // rename
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../builtins/args.hpp"
#include "../../eval/toplevel.hpp"
#include "../../printer/printer.hpp"
#include "../../runtime/env.hpp"
#include "../../runtime/symbols.hpp"
#include "../../runtime/sysio.hpp"
#include "../../runtime/sysmem.hpp"
#include "../filename.hpp"
#include "../files.hpp"
#include "snapshot_check.hpp"
#include "snapshot_compact.hpp"

constexpr uint64_t PORTAL_HDR_SIZE = 48;
constexpr uint64_t PORTAL_MAGIC_LEN = 8;
static const char portal_magic[PORTAL_MAGIC_LEN] = {'B', 'W', 'P', 'O', 'R', 'T', 'A', 'L'};

struct PortalHeader {
  char magic[PORTAL_MAGIC_LEN];
  int64_t heap_used;
  uint64_t heap_base;
  uint64_t global_env;
  uint64_t heap_ptr;
  uint64_t reserved;
};
static_assert(sizeof(PortalHeader) == PORTAL_HDR_SIZE);

// ---- save -------------------------------------------------------------------

// A save replaces the file its name finally names: symbolic links are
// followed to their target, and the target's directory holds the
// temporary "<dir>/.portal-<pid>-<n>.tmp" that is renamed over it.
// Link targets may be longer than file names, up to the system's bound.
constexpr size_t SAVE_PATH_MAX = 4096;
constexpr size_t TEMP_NAME_MAX = SAVE_PATH_MAX + 64;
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
// save then creates, as writing through the link would. False for a loop,
// an unreadable link or a target too long.
static bool resolve_links(const char* path, char* target) {
  strcpy(target, path);
  for (int hop = 0; hop < LINK_HOPS_MAX; hop++) {
    struct stat st;
    if (lstat(target, &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    char link[SAVE_PATH_MAX];
    ssize_t n = readlink(target, link, sizeof link);
    if (n <= 0 || size_t(n) >= sizeof link) return false;
    size_t at = link[0] == '/' ? 0 : directory_length(target);
    if (at + size_t(n) >= SAVE_PATH_MAX) return false;
    memcpy(target + at, link, size_t(n));
    target[at + size_t(n)] = 0;
  }
  return false;
}

static void make_temp_name(const char* path, int attempt, char* temp) {
  size_t at = directory_length(path);
  memcpy(temp, path, at);
  at = append_text(temp, at, ".portal-");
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
static int create_temp(const char* path, char* temp, const struct stat* old) {
  for (int attempt = 0; attempt < 100; attempt++) {
    make_temp_name(path, attempt, temp);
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
  char dir[SAVE_PATH_MAX];
  directory_of(path, dir);
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// ---- temporaries left by killed saves ----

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
static bool temp_writer(const char* name, pid_t* pid) {
  const char* p = name;
  uint64_t id, attempt;
  if (!take_text(p, ".portal-") || !take_number(p, &id) || !take_text(p, "-") ||
      !take_number(p, &attempt) || !take_text(p, ".tmp") || *p != 0)
    return false;
  if (id == 0 || id > uint64_t(INT32_MAX)) return false;
  *pid = pid_t(id);
  return true;
}

// A process that surely no longer exists: one that exists but is another
// user's (EPERM) may still be writing. A temporary bearing this process's
// own id is stale too (a process before it had the id), since this one
// writes none outside a save.
static bool writer_is_gone(pid_t pid) {
  return pid == getpid() || (kill(pid, 0) != 0 && errno == ESRCH);
}

// A save killed before its rename leaves its temporary behind. Each save
// removes those in its target's directory whose writer is gone; the
// renamed snapshots themselves never match the pattern.
static void remove_stale_temps(const char* path) {
  char dir[SAVE_PATH_MAX];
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
      if (e->d_type != DT_DIR && temp_writer(e->d_name, &pid) && writer_is_gone(pid))
        unlinkat(dfd, e->d_name, 0);
    }
  }
  close(dfd);
}

// What a save writes: `used` bytes of image that belong at `base`, with
// the global chain's first Binding at `env`.
struct SavedImage {
  const void* bytes;
  uint64_t used;
  uint64_t base;
  uint64_t env;
};

// `sync` asks for the bytes on disk; devices and pipes cannot be synced.
static bool write_snapshot(int fd, const SavedImage& image, bool sync) {
  PortalHeader h;
  memcpy(h.magic, portal_magic, PORTAL_MAGIC_LEN);
  h.heap_used = int64_t(image.used);
  h.heap_base = image.base;
  h.global_env = image.env;
  h.heap_ptr = image.base + image.used;
  h.reserved = 0;
  return write_all(fd, &h, sizeof h) && write_all(fd, image.bytes, image.used) &&
         (!sync || fsync(fd) == 0);
}

// A name that exists and is no regular file (a device such as /dev/null,
// a pipe) is written in place: renaming a file over it would replace the
// device node itself. A pipe nobody reads refuses the open at once.
static bool save_in_place(const char* path, const SavedImage& image) {
  int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool written = write_snapshot(fd, image, false);
  if (close(fd) != 0) written = false;
  return written;
}

static bool save_snapshot(const char* path, const SavedImage& image) {
  char target[SAVE_PATH_MAX];
  if (!resolve_links(path, target)) return false;
  struct stat st;
  bool exists = stat(target, &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return save_in_place(target, image);
  remove_stale_temps(target);
  char temp[TEMP_NAME_MAX];
  int fd = create_temp(target, temp, exists ? &st : nullptr);
  if (fd < 0) return false;
  bool written = write_snapshot(fd, image, true);
  if (close(fd) != 0) written = false;
  if (!written || rename(temp, target) != 0) {
    unlink(temp);
    return false;
  }
  sync_directory_of(target);
  return true;
}

Value bi_portal_save(Value args) {
  String* name = arg_string(args, BI_PORTALSAVE);
  char path[FILE_NAME_MAX + 1];
  if (!build_file_name(name, path)) return VAL_FALSE;
  uint64_t env = reinterpret_cast<uint64_t>(global_env);
  if (heap_is_one_chunk()) {
    SavedImage exact{reinterpret_cast<const void*>(heap_base), heap_ptr - heap_base, heap_base, env};
    return save_snapshot(path, exact) ? VAL_VOID : VAL_FALSE;
  }
  // Once the heap has grown, heap_base..heap_ptr is no longer the heap:
  // the live records are copied out and laid out afresh from heap_base.
  CompactImage compact;
  if (!compact_heap(&compact)) return VAL_FALSE;
  bool saved = save_snapshot(path, {compact.bytes, compact.used, heap_base, compact.env});
  free_compact_image(&compact);
  return saved ? VAL_VOID : VAL_FALSE;
}

// ---- resume -----------------------------------------------------------------

// The header of a file this program could have written, for a file of
// `file_size` bytes.
static bool header_is_sound(const PortalHeader& h, uint64_t file_size) {
  if (memcmp(h.magic, portal_magic, PORTAL_MAGIC_LEN) != 0) return false;
  if (h.heap_used <= 0 || uint64_t(h.heap_used) >= HEAP_SIZE || h.heap_used % 8) return false;
  uint64_t used = uint64_t(h.heap_used);
  if (h.heap_base == 0 || h.heap_base % PAGE_SIZE) return false;
  if (h.heap_base > USER_SPACE_END - HEAP_SIZE) return false;
  if (h.heap_ptr != h.heap_base + used) return false;
  if (file_size < PORTAL_HDR_SIZE + used) return false;
  return h.global_env == 0 || (h.global_env % 8 == 0 && h.global_env - h.heap_base < used);
}

// The range at `base` for the image may take any of this process's own
// heap chunks, current or stale, in whole or in part; every other part of
// it must be free, and is held with an inaccessible mapping until the image
// moves in. Never other memory: a range that touches anything else is
// refused.
static void release_gaps(uint64_t base, uint64_t upto) {
  uint64_t at = base, gap, gap_end;
  while (at < upto && heap_next_foreign_gap(&at, upto, &gap, &gap_end))
    munmap(reinterpret_cast<void*>(gap), gap_end - gap);
}

static bool reserve_target(uint64_t base) {
  if (!heap_can_adopt_region()) return false;
  uint64_t fresh = HEAP_SIZE - heap_own_bytes_in(base, HEAP_SIZE, nullptr);
  if (fresh && heap_budget && heap_mapped + fresh > heap_budget) return false;
  uint64_t at = base, gap, gap_end;
  while (heap_next_foreign_gap(&at, base + HEAP_SIZE, &gap, &gap_end)) {
    if (!map_exactly_at(gap, gap_end - gap, PROT_NONE, MAP_NORESERVE)) {
      release_gaps(base, gap);
      return false;
    }
  }
  return true;
}

static void release_target(uint64_t base) { release_gaps(base, base + HEAP_SIZE); }

static bool is_mapped(uint64_t address) {
  return msync(reinterpret_cast<void*>(address), PAGE_SIZE, MS_ASYNC) == 0;
}

// Whether every page of the range is still mapped, after a failed move.
static bool range_is_mapped(uint64_t base) {
  for (uint64_t a = base; a < base + HEAP_SIZE; a += PAGE_SIZE)
    if (!is_mapped(a)) return false;
  return true;
}

// Moves the region onto the reserved range; no bytes are copied. The
// kernel may fail the move after it has unmapped the target: the own
// chunks there are then gone, and when one of them was part of the
// current heap, so is the interpreter's state.
static bool move_region(void* region, uint64_t base) {
  void* want = reinterpret_cast<void*>(base);
  void* moved = mremap(region, HEAP_SIZE, HEAP_SIZE, MREMAP_MAYMOVE | MREMAP_FIXED, want);
  if (moved == want) return true;
  if (!range_is_mapped(base)) {
    bool current;
    heap_own_bytes_in(base, HEAP_SIZE, &current);
    if (current) die_oom();
    munmap(want, HEAP_SIZE);  // what is left of it is ours
    heap_forget_range(base, HEAP_SIZE);
  }
  return false;
}

static void install_heap(const PortalHeader& h, const ImageSymbols& symbols) {
  uint64_t fresh = HEAP_SIZE - heap_own_bytes_in(h.heap_base, HEAP_SIZE, nullptr);
  heap_adopt_region(h.heap_base, HEAP_SIZE, fresh);
  heap_base = h.heap_base;
  heap_ptr = h.heap_ptr;
  heap_limit = h.heap_base + HEAP_SIZE;
  global_env = static_cast<Env>(record_of(h.global_env));
  rebuild_symbol_table(symbols.items, symbols.count);
}

// Reads, checks and places the image; true once the heap is the image's.
static bool resume_image(int fd, const PortalHeader& h) {
  uint64_t used = uint64_t(h.heap_used);
  if (!reserve_target(h.heap_base)) return false;
  // A fresh zeroed region, aligned so that huge pages fit it and survive
  // the move to the heap's address.
  void* region = map_huge_aligned(HEAP_SIZE);
  if (!region) {
    release_target(h.heap_base);
    return false;
  }
  ImageSymbols symbols{};
  const unsigned char* image = static_cast<const unsigned char*>(region);
  if (!read_full(fd, region, used) ||
      !image_is_sound(image, h.heap_base, used, h.global_env, &symbols) ||
      !move_region(region, h.heap_base)) {
    free_image_symbols(&symbols);
    munmap(region, HEAP_SIZE);
    release_target(h.heap_base);
    return false;
  }
  install_heap(h, symbols);
  free_image_symbols(&symbols);
  return true;
}

static bool resume_file(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  PortalHeader h;
  if (!read_full(fd, &h, sizeof h)) return false;
  if (!header_is_sound(h, uint64_t(st.st_size))) return false;
  return resume_image(fd, h);
}

Value bi_portal_resume(Value args) {
  // The open does not wait, so a FIFO cannot stall it; it is refused as
  // not a regular file.
  int fd = open_named_for_reading(arg_string(args, BI_PORTALRESUME));
  if (fd < 0) return VAL_FALSE;
  bool resumed = resume_file(fd);
  close(fd);
  if (!resumed) return VAL_FALSE;
  resume_count++;
  toplevel_cut_short(VAL_TRUE);
  return VAL_TRUE;
}
