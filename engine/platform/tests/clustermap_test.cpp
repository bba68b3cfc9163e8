// SPDX-License-Identifier: GPL-2.0-or-later
// Packed element maps and the reducer that draws a cluster bitmap into a
// picture of a fixed number of elements.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "engine/platform/omvl/clustermap.h"

namespace {

// A cluster bitmap with the given clusters set.
std::vector<uint8_t> Bitmap(uint64_t clusters,
                            const std::vector<std::pair<uint64_t, uint64_t>>& used) {
  // Rounds the bit count up to whole bytes and adds one zero byte: 100 clusters give 13 + 1 = 14
  // bytes. Cluster c sits in byte c / 8 at bit c % 8, lowest bit first, so cluster 25 is bit 1 of
  // byte 3.
  std::vector<uint8_t> bits((clusters + 7) / 8 + 1, 0);
  for (const auto& [first, count] : used)
    for (uint64_t c = first; c < first + count; ++c) bits[c / 8] |= uint8_t(1u << (c % 8));
  return bits;
}

// Picture data for `elements` elements followed by guard bytes.
struct Image {
  // Five states need 3 bits an element, so 10 elements take (30 + 7) / 8 = 4 bytes, and the 8
  // bytes after them are the guard.
  explicit Image(uint64_t elements, uint8_t fill = 0)
      : elements(elements), bytes((elements * 3 + 7) / 8 + 8, fill) {}
  // Decodes the picture through a read-only map of five states, which must match the 3-bit layout
  // the constructor sized the buffer for.
  std::vector<uint16_t> States() const {
    packed_map_const map(5, elements, bytes.data());
    std::vector<uint16_t> out;
    for (uint64_t i = 0; i < elements; ++i) out.push_back(map.unpack_element(i));
    return out;
  }
  uint64_t elements;
  std::vector<uint8_t> bytes;
};

// In `kind`, bit 0 makes the source range count and bit 1 the destination range: 1 is source, 2 is
// destination, 3 is both.
OMVL::OMVL_DEFRAG_MOVE Move(uint32_t source, uint32_t destination, uint32_t count, uint32_t kind) {
  return OMVL::OMVL_DEFRAG_MOVE{source, destination, count, kind, nullptr};
}

}  // namespace

TEST(ClusterMapTest, BitsPerElement) {
  // The width is the smallest that can tell the states apart, so it steps up just past a power of
  // two: 4 states fit in 2 bits, 5 need 3. Zero or one state still takes one bit.
  const std::pair<uint16_t, uint8_t> cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2},  {4, 2},
                                                {5, 3}, {8, 3}, {9, 4}, {17, 5}, {256, 8}};
  for (const auto& [states, bits] : cases) EXPECT_EQ(bits_per_element(states), bits) << states;
  EXPECT_EQ(packed_map_const(1, 4, nullptr).bits(), 1);
}

TEST(ClusterMapTest, PackSetsAndClearsExactlyTheElementsBits) {
  // Starting from all zeros proves that the set bits are written, and from all ones that the
  // middle zero bit is cleared.
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
    uint8_t data[3] = {fill, fill, fill};
    packed_map map(5, 8, data);
    // Element 2 starts at bit 2 * 3 = 6 and straddles two bytes. Over zeros that gives 0x40 and
    // 0x01; over ones just bit 7 of the first byte drops, giving 0x7F.
    map.pack_element(5, 2);  // stream bits 6, 7, 8 = 1, 0, 1
    EXPECT_EQ(data[0], fill == 0 ? 0x40 : 0x7F);
    EXPECT_EQ(data[1], fill == 0 ? 0x01 : 0xFF);
    EXPECT_EQ(data[2], fill);
    EXPECT_EQ(map.unpack_element(2), 5);
    EXPECT_EQ(map.size(), 8u);
  }
}

TEST(ClusterMapTest, RandomPackingKeepsNeighbours) {
  std::mt19937 rng(7);
  // These counts give widths of 1, 3, 4 and 8 bits, so elements both share bytes and cross byte
  // borders.
  for (uint16_t states : {2, 5, 9, 200}) {
    const uint8_t b = bits_per_element(states);
    const uint64_t n = 61;
    std::vector<uint8_t> data((n * b + 7) / 8 + 2, 0xA5);
    const std::vector<uint8_t> before = data;
    packed_map map(states, n, data.data());
    std::vector<uint16_t> want(n);
    for (uint64_t i = 0; i < n; ++i) {
      // Values use the full bit width, not just the valid states: with 5 states, 0 to 7 may be
      // stored and must come back unchanged.
      want[i] = uint16_t(rng() % (1u << b));
      map.pack_element(want[i], i);
    }
    // Overwrite in another order to prove neighbours survive.
    for (uint64_t i = n; i-- > 0;) {
      // Rewriting one element in three leaves untouched neighbours on both sides, whose first
      // values are still in `want`.
      if (i % 3) continue;
      want[i] = uint16_t(rng() % (1u << b));
      map.pack_element(want[i], i);
    }
    for (uint64_t i = 0; i < n; ++i)
      EXPECT_EQ(map.unpack_element(i), want[i]) << states << ":" << i;
    // Out of range does nothing, reads 0; bytes past the map untouched.
    map.pack_element(uint16_t((1u << b) - 1), n);
    EXPECT_EQ(map.unpack_element(n), 0);
    const size_t used = (n * b + 7) / 8;
    for (size_t k = used; k < data.size(); ++k) EXPECT_EQ(data[k], before[k]);
  }
}

TEST(ClusterMapTest, DrawsWholeVolumeIntoThePicture) {
  // 100 clusters on 10 elements: 10 clusters per element.
  auto bits = Bitmap(100, {{0, 10}, {25, 2}, {40, 10}, {99, 1}});
  Image image(10, 0);
  // Taken before drawing, so a write past the last element shows up as a difference.
  const std::vector<uint8_t> guard(image.bytes.end() - 8, image.bytes.end());
  CompressingReduce reduce;
  reduce.SetImage(image.bytes.data(), 10);
  reduce.SetSource(bits.data(), 100);
  EXPECT_EQ(reduce(0, 100), 0u);
  // Fully used elements are 1, free ones 0 and partly used ones 2. Element 2 covers clusters 20 to
  // 29 with 25 and 26 used, and element 9 has cluster 99 alone, so both are mixed.
  EXPECT_EQ(image.States(), (std::vector<uint16_t>{1, 0, 2, 0, 1, 0, 0, 0, 0, 2}));
  EXPECT_EQ(std::vector<uint8_t>(image.bytes.end() - 8, image.bytes.end()), guard);
}

TEST(ClusterMapTest, SmallVolumeLeavesTheRestOfThePictureAlone) {
  // 5 clusters on 10 elements: one cluster per element.
  auto bits = Bitmap(5, {{1, 1}, {3, 2}});
  Image image(10);
  packed_map marks(5, 10, image.bytes.data());
  // 7 fits in 3 bits but is none of the five states, so an element still holding it was not drawn.
  for (uint64_t i = 0; i < 10; ++i) marks.pack_element(7, i);
  CompressingReduce reduce;
  reduce.SetImage(image.bytes.data(), 10);
  reduce.SetSource(bits.data(), 5);
  EXPECT_EQ(reduce(0, 5), 0u);
  EXPECT_EQ(image.States(), (std::vector<uint16_t>{0, 1, 0, 1, 1, 7, 7, 7, 7, 7}));
}

TEST(ClusterMapTest, NothingToComputeAnswersOne) {
  auto bits = Bitmap(10, {});
  Image image(4);
  {
    CompressingReduce reduce;  // no maps at all
    EXPECT_EQ(reduce(0, 10), 1u);
    // The overload taking a move gives the same answer when there is nothing to draw on.
    EXPECT_EQ(reduce(nullptr), 1u);
  }
  {
    CompressingReduce reduce;
    reduce.SetImage(image.bytes.data(), 0);
    reduce.SetSource(bits.data(), 10);
    EXPECT_EQ(reduce(0, 10), 1u);
  }
  {
    CompressingReduce reduce;
    reduce.SetImage(image.bytes.data(), 4);
    reduce.SetSource(bits.data(), 0);
    EXPECT_EQ(reduce(0, 10), 1u);
  }
}

TEST(ClusterMapTest, ChunkStateOfMoveRanges) {
  // With every cluster used, a chunk inside the volume is ELEM_USED unless a move range changes
  // it.
  auto bits = Bitmap(40, {{0, 40}});
  struct Case {
    const char* name;
    uint32_t src, dst, count, kind;
    uint64_t first, length;
    _elemState want;
  } cases[] = {
      {"destination met first wins over a later source", 8, 2, 3, 3, 0, 10, ELEM_DESTINATION},
      {"cluster in both ranges is source", 2, 2, 3, 3, 0, 10, ELEM_SOURCE},
      {"inactive destination is ignored", 8, 2, 3, 1, 0, 10, ELEM_SOURCE},
      {"inactive source is ignored", 2, 8, 3, 2, 0, 10, ELEM_DESTINATION},
      {"range outside the chunk", 20, 30, 3, 3, 0, 10, ELEM_USED},
      {"count 0 marks nothing", 0, 0, 0, 3, 0, 10, ELEM_USED},
      {"empty chunk is free", 0, 0, 5, 3, 0, 0, ELEM_FREE},
      {"cluster numbers past 32 bits lie in no range", 0xFFFFFFFE, 0, 5, 1, 0x100000000ull, 3,
       ELEM_FREE},
  };
  // The chunk is judged by the lowest cluster lying in an active range. In the first case
  // destination 2 to 4 comes before source 8 to 10, so the answer is destination. In the last,
  // 0xFFFFFFFE + 5 passes 32 bits, and the range must neither wrap nor reach the chunk.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompressingReduce reduce;
    Image image(40);
    reduce.SetImage(image.bytes.data(), 40);
    reduce.SetSource(bits.data(), 40);
    auto move = Move(c.src, c.dst, c.count, c.kind);
    // Hands the move to the reducer, which still takes it into account in the CalcChunkState call
    // below.
    reduce(&move);
    // No case expects ELEM_MIXED, so a call that left the state unset would fail.
    _elemState state = ELEM_MIXED;
    EXPECT_EQ(reduce.CalcChunkState(c.first, c.length, state), 0u);
    EXPECT_EQ(state, c.want);
  }
}

TEST(ClusterMapTest, MoveRedrawsThePreviousAndTheNewRange) {
  auto bits = Bitmap(100, {{0, 30}});
  Image image(10);
  CompressingReduce reduce;
  reduce.SetImage(image.bytes.data(), 10);
  reduce.SetSource(bits.data(), 100);
  reduce(0, 100);
  EXPECT_EQ(image.States(), (std::vector<uint16_t>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));

  auto first = Move(0, 50, 5, 3);  // source and destination: only the source is drawn
  // Clusters 0 to 4 lie in element 0, which turns to 3. Destination 50 to 54 lies in element 5,
  // which stays 0.
  reduce(&first);
  EXPECT_EQ(image.States(), (std::vector<uint16_t>{3, 1, 1, 0, 0, 0, 0, 0, 0, 0}));

  auto second = Move(12, 70, 5, 2);  // destination only
  // Destination 70 to 74 makes element 7 a 4. Source 12 to 16 is inactive, so element 1 keeps its
  // 1.
  reduce(&second);
  // The first move's source and destination are redrawn from the bitmap.
  EXPECT_EQ(image.States(), (std::vector<uint16_t>{1, 1, 1, 0, 0, 0, 0, 4, 0, 0}));
}

TEST(ClusterMapTest, ElementReaderOfAPicture) {
  const uint64_t elements = 6;
  const uint32_t size = DefragPictureSize(elements);
  // Six elements take (18 + 7) / 8 = 3 bytes of data after the header.
  EXPECT_EQ(size, (elements * 3 + 7) / 8 + sizeof(DEFRAG_PICTURE));
  std::vector<uint8_t> raw(size + 8, 0);
  auto* picture = reinterpret_cast<DEFRAG_PICTURE*>(raw.data());
  picture->elements = elements;
  packed_map map(5, elements, picture->data());
  for (uint64_t i = 0; i < elements; ++i) map.pack_element(uint16_t(i % 5), i);
  for (uint64_t i = 0; i < elements; ++i) EXPECT_EQ(elementState(picture, i), i % 5);
  // An index equal to the element count is already out of range and reads as 0, as does a null
  // picture.
  EXPECT_EQ(elementState(picture, elements), 0);
  EXPECT_EQ(elementState(nullptr, 0), 0);
  // 2^41 elements need 3 * 2^38 bytes, more than a 32-bit size can hold, and 0 reports that.
  EXPECT_EQ(DefragPictureSize(uint64_t{1} << 41), 0u);
}
