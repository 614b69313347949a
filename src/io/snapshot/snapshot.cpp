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
// Save never leaves a partial file under the name: the file is replaced
// as a whole (replace_file.hpp), keeping the old file's mode and owner.
// Once the heap has grown past one chunk, the save writes a compacted copy
// of what the global chain reaches instead (snapshot_compact.cpp), which
// resumes like any other snapshot.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../builtins/args.hpp"
#include "../../eval/toplevel.hpp"
#include "../../reader/places.hpp"
#include "../../runtime/env.hpp"
#include "../../runtime/symbols.hpp"
#include "../../runtime/sysio.hpp"
#include "../../runtime/sysmem.hpp"
#include "../filename.hpp"
#include "../files.hpp"
#include "../replace_file.hpp"
#include "snapshot.hpp"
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

// What a save writes: `used` bytes of image that belong at `base`, with
// the global chain's first Binding at `env`.
struct SavedImage {
  const void* bytes;
  uint64_t used;
  uint64_t base;
  uint64_t env;
};

static bool write_snapshot(int fd, const void* context) {
  const SavedImage& image = *static_cast<const SavedImage*>(context);
  PortalHeader h;
  memcpy(h.magic, portal_magic, PORTAL_MAGIC_LEN);
  h.heap_used = int64_t(image.used);
  h.heap_base = image.base;
  h.global_env = image.env;
  h.heap_ptr = image.base + image.used;
  h.reserved = 0;
  return write_all(fd, &h, sizeof h) && write_all(fd, image.bytes, image.used);
}

// Temporaries of a save are named ".portal-<pid>-<n>.tmp".
static bool save_snapshot(const char* path, const SavedImage& image) {
  return replace_file(path, ".portal-", write_snapshot, &image);
}

static bool save_compacted(const char* path);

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
  return save_compacted(path) ? VAL_VOID : VAL_FALSE;
}

static bool save_compacted(const char* path) {
  CompactImage compact;
  if (!compact_heap(&compact)) return false;
  bool saved = save_snapshot(path, {compact.bytes, compact.used, heap_base, compact.env});
  free_compact_image(&compact);
  return saved;
}

// ---- a state written for another process -----------------------------------

StateWritten snapshot_write_state(int fd, bool compact_only, uint64_t* addresses, size_t count, ImageId* id) {
  CompactImage compact;
  bool compacted = compact_heap(&compact, addresses, count);
  if (!compacted && (compact_only || !heap_is_one_chunk()))
    return compact.too_large ? StateWritten::TOO_LARGE : StateWritten::NO_MEMORY;
  SavedImage image = compacted ? SavedImage{compact.bytes, compact.used, heap_base, compact.env}
                               : SavedImage{reinterpret_cast<const void*>(heap_base), heap_ptr - heap_base,
                                            heap_base, reinterpret_cast<uint64_t>(global_env)};
  bool written = write_snapshot(fd, &image);
  int saved_errno = errno;
  if (id) *id = {image.used, image_hash(image.bytes, image.used)};
  free_compact_image(&compact);
  errno = saved_errno;
  return written ? StateWritten::SAVED : StateWritten::WRITE_FAILED;
}

bool snapshot_file_image_id(int fd, ImageId* id) {
  PortalHeader h;
  if (pread(fd, &h, sizeof h, 0) != ssize_t(sizeof h) || h.heap_used <= 0 || h.heap_used % 8) return false;
  ImageHash hash;
  unsigned char block[1 << 16];
  for (uint64_t at = 0, used = uint64_t(h.heap_used); at < used;) {
    uint64_t want = std::min<uint64_t>(sizeof block, used - at);
    ssize_t n = pread(fd, block, want, off_t(PORTAL_HDR_SIZE + at));
    if (n != ssize_t(want)) return false;
    hash.add(block, want);
    at += want;
  }
  *id = {uint64_t(h.heap_used), hash.h};
  return true;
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
  if (fresh && heap_mapped + fresh > heap_memory_budget()) return false;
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
  env_adopt_global(static_cast<Env>(record_of(h.global_env)));
  rebuild_symbol_table(symbols.items, symbols.count);
}

// The image read and checked in `region`, then moved to its address.
static Resumed place_image(int fd, const PortalHeader& h, void* region, ImageSymbols* symbols) {
  const unsigned char* image = static_cast<const unsigned char*>(region);
  if (!read_full(fd, region, uint64_t(h.heap_used))) return Resumed::UNREADABLE;
  if (!check_image_and_list_symbols(image, h.heap_base, uint64_t(h.heap_used), h.global_env, symbols))
    return Resumed::NOT_A_SNAPSHOT;
  return move_region(region, h.heap_base) ? Resumed::YES : Resumed::NO_MEMORY;
}

// Reads, checks and places the image; YES once the heap is the image's.
static Resumed resume_image(int fd, const PortalHeader& h) {
  if (!reserve_target(h.heap_base)) return Resumed::NO_MEMORY;
  // A fresh zeroed region, aligned so that huge pages fit it and survive
  // the move to the heap's address.
  void* region = map_huge_aligned(HEAP_SIZE);
  if (!region) {
    release_target(h.heap_base);
    return Resumed::NO_MEMORY;
  }
  ImageSymbols symbols{};
  Resumed placed = place_image(fd, h, region, &symbols);
  if (placed != Resumed::YES) {
    free_image_symbols(&symbols);
    munmap(region, HEAP_SIZE);
    release_target(h.heap_base);
    return placed;
  }
  install_heap(h, symbols);
  free_image_symbols(&symbols);
  return Resumed::YES;
}

static Resumed resume_file(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Resumed::UNREADABLE;
  if (!S_ISREG(st.st_mode)) return Resumed::NOT_A_SNAPSHOT;
  PortalHeader h;
  if (!read_full(fd, &h, sizeof h)) return Resumed::NOT_A_SNAPSHOT;
  if (!header_is_sound(h, uint64_t(st.st_size))) return Resumed::NOT_A_SNAPSHOT;
  return resume_image(fd, h);
}

// The places recorded name addresses the image has replaced: the traced
// build forgets them rather than show a wrong one.
Resumed snapshot_resume_fd(int fd) {
  Resumed resumed = resume_file(fd);
  if (resumed == Resumed::YES) {
    resume_count++;
#ifdef BW_TRACE
    places_clear();
#endif
  }
  return resumed;
}

// The open does not wait, so a FIFO cannot stall it; it is refused as
// not a regular file.
Value bi_portal_resume(Value args) {
  int fd = open_named_for_reading(arg_string(args, BI_PORTALRESUME));
  if (fd < 0) return VAL_FALSE;
  Resumed resumed = snapshot_resume_fd(fd);
  close(fd);
  if (resumed != Resumed::YES) return VAL_FALSE;
  toplevel_cut_short(VAL_TRUE);
  return VAL_TRUE;
}
