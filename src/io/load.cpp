// "load": evaluates every datum of a source file, in order, at top level,
// printing nothing.
//
// The file's bytes are read into memory of the load's own (an anonymous
// mapping, given back when the load ends) and the descriptor is closed at
// once; that text is what the reader sees. Nothing another process or the
// file itself does to the file afterwards can reach it: a file that grows,
// shrinks or is rewritten during the read gives its old bytes, its new
// ones or a shorter text, and a loaded file that rewrites itself goes on
// with the text it had. While the file runs, no descriptor of the load is
// open, so the file's own ports get the numbers they would get outside it.
//
// The source the text replaces is saved in this activation and put back
// at the end, so loads nest and the REPL goes on at the byte where it
// stopped. In the traced build the file's lists are recorded under its
// name as given (reader/places.hpp), and the outer source's line comes
// back with it.
#include "load.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include "../builtins/args.hpp"
#include "../eval/toplevel.hpp"
#include "../reader/reader.hpp"
#include "../runtime/heap.hpp"
#include "../runtime/stack.hpp"
#include "../runtime/sysio.hpp"
#include "../runtime/sysmem.hpp"
#include "files.hpp"

uint64_t load_depth;
uint64_t load_bytes_held;

struct FileText {
  unsigned char* bytes;
  uint64_t mapped;  // the mapping's length, whole pages
  int64_t length;   // the bytes read
};

enum class Read { TEXT, EMPTY, FAILED };

// The text is memory the machine must really have, unlike the pages of a
// mapped file: together with the heap and the texts of the loads around
// this one it stays within the heap's budget, so that no file is large
// enough to draw the out-of-memory killer.
static bool memory_allows(uint64_t mapped) {
  uint64_t budget = heap_memory_budget(), held = heap_mapped + load_bytes_held;
  return held <= budget && mapped <= budget - held;
}

static unsigned char* map_text(uint64_t mapped) {
  if (!memory_allows(mapped)) return nullptr;
  return static_cast<unsigned char*>(map_anywhere(mapped));
}

static Read read_text(int fd, FileText* text) {
  int64_t size = readable_size(fd);
  if (size < 0) return Read::FAILED;
  if (size == 0) return Read::EMPTY;
  uint64_t mapped = round_to_pages(uint64_t(size));
  unsigned char* bytes = map_text(mapped);
  if (!bytes) return Read::FAILED;
  int64_t got = read_from_start(fd, bytes, size);
  if (got <= 0) {
    munmap(bytes, mapped);
    return got == 0 ? Read::EMPTY : Read::FAILED;
  }
  *text = {bytes, mapped, got};
  return Read::TEXT;
}

static Read read_named_file(const String* name, FileText* text) {
  int fd = open_named_for_reading(name);
  if (fd < 0) return Read::FAILED;
  Read result = read_text(fd, text);
  close(fd);
  return result;
}

static void evaluate_text(const FileText& text) {
  input_install_image(text.bytes, text.length);
  Value datum;
  while (scheme_read(&datum)) eval_toplevel(datum);
}

Value bi_load(Value args) {
  check_depth();
  String* name = arg_string(args, BI_LOAD);
  if (load_depth >= LOAD_DEPTH_MAX) return VAL_FALSE;
  FileText text;
  switch (read_named_file(name, &text)) {
    case Read::FAILED: return VAL_FALSE;
    case Read::EMPTY: return VAL_VOID;
    case Read::TEXT: break;
  }
  load_depth++;
  load_bytes_held += text.mapped;
  uint64_t resumes_before = resume_count;
  InputSource saved = input_save();
#ifdef BW_TRACE
  places_begin(places_add_source(std::string(reinterpret_cast<const char*>(name->bytes), name->length)), 1);
#endif
  evaluate_text(text);
  input_restore(saved);
  munmap(text.bytes, text.mapped);
  load_bytes_held -= text.mapped;
  load_depth--;
  // A snapshot resumed by the file replaced what the datum that called
  // this load still holds: that datum ends here.
  if (resume_count != resumes_before) toplevel_cut_short(VAL_VOID);
  return VAL_VOID;
}
