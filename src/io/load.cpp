// "load": evaluates every datum of a source file, in order, at top level,
// printing nothing.
//
// The file is mapped read-only and lent to the reader as its input source.
// The source it replaces is saved in this activation and put back at the
// end, so loads nest and the REPL goes on at the byte where it stopped.
//
// A loaded file may empty or shorten itself ("write-file" or
// "open-output-file" on its own name), and touching a mapped page that
// lies past a file's end raises SIGBUS. So the descriptor stays open
// while the file loads, and after each datum the reader's end is cut back
// to the file's current size. A descriptor that no longer names the file
// (a stale port closed it and the number was reused) ends the load.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../builtins/args.hpp"
#include "../eval/toplevel.hpp"
#include "../reader/reader.hpp"
#include "../runtime/stack.hpp"
#include "files.hpp"

struct FileImage {
  const unsigned char* bytes;
  int64_t size;
  int fd;
  bool regular;  // only regular files change size under a mapping
  dev_t dev;
  ino_t ino;
};

enum class Opened { IMAGE, EMPTY, FAILED };

static Opened open_image(const String* name, FileImage* image) {
  int fd = open_named_for_reading(name);
  if (fd < 0) return Opened::FAILED;
  struct stat st;
  int64_t size = readable_size(fd);
  if (size < 0 || fstat(fd, &st) != 0) {
    close(fd);
    return Opened::FAILED;
  }
  if (size == 0) {
    close(fd);
    return Opened::EMPTY;
  }
  void* p = mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) {
    close(fd);
    return Opened::FAILED;
  }
  *image = {static_cast<const unsigned char*>(p), size, fd, S_ISREG(st.st_mode) != 0,
            st.st_dev, st.st_ino};
  return Opened::IMAGE;
}

// Whether the descriptor still names the mapped file.
static bool still_ours(const FileImage& image, const struct stat& st) {
  return st.st_dev == image.dev && st.st_ino == image.ino;
}

// The number of image bytes that are safe to read now.
static int64_t readable_end(const FileImage& image) {
  if (!image.regular) return image.size;
  struct stat st;
  if (fstat(image.fd, &st) != 0 || !still_ours(image, st)) return 0;
  return st.st_size < image.size ? int64_t(st.st_size) : image.size;
}

static void close_image(const FileImage& image) {
  munmap(const_cast<unsigned char*>(image.bytes), size_t(image.size));
  struct stat st;
  if (fstat(image.fd, &st) == 0 && still_ours(image, st)) close(image.fd);
}

static void evaluate_image(const FileImage& image) {
  input_install_image(image.bytes, image.size);
  Value datum;
  while (scheme_read(&datum)) {
    eval_toplevel(datum);
    int64_t end = readable_end(image);
    if (end < input_end) input_end = end;
  }
}

Value bi_load(Value args) {
  check_depth();
  String* name = arg_string(args, BI_LOAD);
  FileImage image;
  switch (open_image(name, &image)) {
    case Opened::FAILED: return VAL_FALSE;
    case Opened::EMPTY: return VAL_VOID;
    case Opened::IMAGE: break;
  }
  uint64_t resumes_before = resume_count;
  InputSource saved = input_save();
  evaluate_image(image);
  input_restore(saved);
  close_image(image);
  // A snapshot resumed by the file replaced what the datum that called
  // this load still holds: that datum ends here.
  if (resume_count != resumes_before) toplevel_cut_short(VAL_VOID);
  return VAL_VOID;
}
