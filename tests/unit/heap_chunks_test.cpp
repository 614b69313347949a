// The list of the heap's own chunks, as a resume updates it: the region it
// maps may cover own chunks (current or stale) in whole or in part, and
// only the rest of its range counts as foreign. The tests set up the list
// by hand and put the real one back afterwards; nothing is mapped.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/heap.hpp"

namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

constexpr uint64_t MB = uint64_t(1) << 20;
constexpr uint64_t AT = uint64_t(0x300000000000);

struct SavedChunks {
  std::vector<HeapChunk> chunks{heap_chunks, heap_chunks + heap_chunk_count};
  uint64_t first = heap_current_first, mapped = heap_mapped;
  ~SavedChunks() {
    std::copy(chunks.begin(), chunks.end(), heap_chunks);
    heap_chunk_count = chunks.size();
    heap_current_first = first;
    heap_mapped = mapped;
  }
};

void set_chunks(std::vector<HeapChunk> chunks, uint64_t current_first) {
  std::copy(chunks.begin(), chunks.end(), heap_chunks);
  heap_chunk_count = chunks.size();
  heap_current_first = current_first;
  heap_mapped = 0;
  for (const HeapChunk& c : chunks) heap_mapped += c.size;
}

Ranges chunks_now() {
  Ranges out;
  for (uint64_t i = 0; i < heap_chunk_count; i++)
    out.push_back({heap_chunks[i].start - AT, heap_chunks[i].size});
  return out;
}

Ranges gaps(uint64_t start, uint64_t size) {
  Ranges out;
  uint64_t at = start, gap, gap_end;
  while (heap_next_foreign_gap(&at, start + size, &gap, &gap_end)) out.push_back({gap - AT, gap_end - gap});
  return out;
}

TEST(HeapChunks, ARegionOverOwnChunksInPartTakesThemAndLeavesThePieces) {
  SavedChunks saved;
  // Stale: a first chunk at 0 and a 200 MB block at 300 MB. Current: a
  // chunk at 100 MB and one at 600 MB.
  set_chunks({{AT, 64 * MB}, {AT + 300 * MB, 200 * MB}, {AT + 100 * MB, 64 * MB},
              {AT + 600 * MB, 64 * MB}},
             2);
  bool current;
  // Half over the stale first chunk, half over nothing.
  EXPECT_EQ(heap_own_bytes_in(AT + 32 * MB, 64 * MB, &current), 32 * MB);
  EXPECT_FALSE(current);
  EXPECT_EQ(gaps(AT + 32 * MB, 64 * MB), (Ranges{{64 * MB, 32 * MB}}));
  // Inside the block, and over the end of one current chunk.
  EXPECT_EQ(gaps(AT + 400 * MB, 64 * MB), Ranges{});
  EXPECT_EQ(heap_own_bytes_in(AT + 140 * MB, 64 * MB, &current), 24 * MB);
  EXPECT_TRUE(current);

  // A region inside the block splits it in two stale pieces; every chunk
  // before it is stale now, and it is the heap's one chunk.
  heap_adopt_region(AT + 400 * MB, 64 * MB, 0);
  EXPECT_EQ(chunks_now(), (Ranges{{0, 64 * MB}, {300 * MB, 100 * MB},
                                                    {100 * MB, 64 * MB}, {600 * MB, 64 * MB},
                                                    {464 * MB, 36 * MB}, {400 * MB, 64 * MB}}));
  EXPECT_EQ(heap_current_first, heap_chunk_count - 1);
  EXPECT_EQ(heap_mapped, 392 * MB);

  // Half over the old first chunk: its first half stays, and 32 MB are new.
  heap_adopt_region(AT + 32 * MB, 64 * MB, 32 * MB);
  EXPECT_EQ(chunks_now(), (Ranges{{0, 32 * MB}, {300 * MB, 100 * MB},
                                                    {100 * MB, 64 * MB}, {600 * MB, 64 * MB},
                                                    {464 * MB, 36 * MB}, {400 * MB, 64 * MB},
                                                    {32 * MB, 64 * MB}}));
  EXPECT_EQ(heap_current_first, heap_chunk_count - 1);
  EXPECT_EQ(heap_mapped, 424 * MB);

  // A range lost after a failed move leaves the list; the heap stays last.
  heap_forget_range(AT + 300 * MB, 64 * MB);
  EXPECT_EQ(chunks_now()[1], std::make_pair(364 * MB, 36 * MB));
  EXPECT_EQ(heap_chunks[heap_current_first].start, AT + 32 * MB);
  EXPECT_EQ(heap_current_first, heap_chunk_count - 1);
  EXPECT_EQ(heap_mapped, 360 * MB);
}

}  // namespace
