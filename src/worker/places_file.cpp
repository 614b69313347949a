/*
 * Turns the reader's table of places and source names into one byte string written in a single
 * call, and reads such a file back. Reading parses into local vectors and checks every count and
 * index against the bytes present. The reader's table is replaced only as the last step, so a
 * refused file leaves it as it was.
 */
#include "places_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../reader/places.hpp"
#include "../runtime/sysio.hpp"

static const char MAGIC[8] = {'B', 'W', 'P', 'L', 'A', 'C', 'E', 'S'};
// Bounds on what a places file may hold, so a file that claims more is
// refused at once.
constexpr uint64_t SOURCES_MAX = uint64_t(1) << 24;
constexpr uint64_t SOURCE_NAME_MAX = 4096;

static void put(std::string& out, const void* bytes, size_t n) { out.append(static_cast<const char*>(bytes), n); }

// Entry i of addresses belongs to entry i of places_all(), so the table must not change between
// collecting the addresses and this call. Every source is written, even one no kept place uses,
// because places refer to sources by index.
bool places_file_write(int fd, const uint64_t* addresses, uint64_t image_length, uint64_t image_hash) {
  const std::vector<Place>& places = places_all();
  const std::vector<std::string>& sources = places_sources();
  std::string out(MAGIC, sizeof MAGIC);
  put(out, &image_length, 8);
  put(out, &image_hash, 8);
  uint64_t count = sources.size();
  put(out, &count, 8);
  for (const std::string& name : sources) {
    // Cut to the limit places_file_take enforces, or one long name would get the whole file
    // refused.
    uint32_t length = uint32_t(std::min<size_t>(name.size(), SOURCE_NAME_MAX));
    put(out, &length, 4);
    put(out, name.data(), length);
  }
  // Built apart because the count goes before the records and is known only once places with
  // address 0 are skipped.
  std::string body;
  uint64_t kept = 0;
  for (size_t i = 0; i < places.size(); i++) {
    if (!addresses[i]) continue;
    Place p = places[i];
    p.address = addresses[i];
    put(body, &p.address, 8);
    put(body, &p.line, 4);
    put(body, &p.source, 4);
    kept++;
  }
  put(out, &kept, 8);
  out += body;
  return write_all(fd, out.data(), out.size());
}

// A cursor over the file's bytes that fails past their end.
struct Bytes {
  const std::string& text;
  size_t at = 0;
  bool take(void* into, uint64_t n) {
    // Since at never passes the size, the subtraction cannot wrap, as at + n could for a huge n.
    if (n > text.size() - at) return false;
    memcpy(into, text.data() + at, n);
    at += n;
    return true;
  }
};

constexpr uint64_t FILE_MAX = uint64_t(1) << 32;

bool places_file_take(int fd, uint64_t image_length, uint64_t image_hash) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > FILE_MAX) return false;
  std::string text(size_t(st.st_size), '\0');
  if (!read_full(fd, text.data(), text.size())) return false;
  Bytes in{text};
  char magic[8];
  uint64_t length, hash, count;
  if (!in.take(magic, 8) || memcmp(magic, MAGIC, 8) != 0 || !in.take(&length, 8) || !in.take(&hash, 8) ||
      length != image_length || hash != image_hash || !in.take(&count, 8) || count > SOURCES_MAX)
    return false;
  std::vector<std::string> sources;
  for (uint64_t i = 0; i < count; i++) {
    uint32_t n;
    if (!in.take(&n, 4) || n > SOURCE_NAME_MAX) return false;
    std::string name(n, '\0');
    if (!in.take(name.data(), n)) return false;
    sources.push_back(name);
  }
  uint64_t places_count;
  // A record is 16 bytes (8 + 4 + 4): with 40 left, 40 / 16 = 2, so a count of 3 is refused before
  // the vector is allocated.
  if (!in.take(&places_count, 8) || places_count > (text.size() - in.at) / 16) return false;
  std::vector<Place> places(places_count);
  for (Place& p : places) {
    if (!in.take(&p.address, 8) || !in.take(&p.line, 4) || !in.take(&p.source, 4) || p.source >= count)
      return false;
  }
  if (in.at != text.size()) return false;
  places_replace(std::move(places), std::move(sources));
  return true;
}
