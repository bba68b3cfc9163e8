// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/omvl/clustermap.h"

#include <new>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_base.h"
#include "mirel/errorcodes.h"

namespace {

// Reduces a cluster bitmap to a picture whose elements each stand for a run of clusters, with both
// kept as bit-packed arrays. SetSource and SetImage must both have succeeded before a redraw can
// work; the first redraw then fixes the clusters per element, and replacing either map resets that
// number. A redraw asks CalcChunkState about each run and packs the answer into the image. The
// move overload stores the new move before redrawing, because CalcChunkState reads it from the
// members.
constexpr uint32_t kMoveSourceActive = 1;
constexpr uint32_t kMoveDestinationActive = 2;

// Cluster numbers of a move are 32-bit: a cluster past them lies in no range.
bool InRange(uint64_t cluster, uint32_t first, uint32_t count) {
  // The end is computed in 64 bits: first 0xFFFFFFFF with count 2 ends at 0x100000001 instead of
  // wrapping to 1.
  return cluster <= UINT32_MAX && cluster >= first &&
         cluster < static_cast<uint64_t>(first) + count;
}

}  // namespace

uint8_t bits_per_element(uint16_t states) {
  // Keeps the argument of Log2 at 1 or more; its logarithm of 0 would be undefined.
  if (states < 2) states = 2;
  // Five states have 4 as their highest value, and Log2(4) + 1 = 3 bits. Two states give Log2(1) +
  // 1 = 1 bit.
  return static_cast<uint8_t>(OMVL::Log2(static_cast<uint32_t>(states) - 1) + 1);
}

packed_map_const::packed_map_const(uint16_t states, uint64_t elements, const uint8_t* data)
    : m_states(states < 2 ? 2 : states),
      m_elements(elements),
      m_data(data),
      m_bits(bits_per_element(states)) {}

uint16_t packed_map_const::unpack_element(uint64_t index) const {
  if (!m_data || index >= m_elements) return 0;
  const uint64_t first = index * m_bits;
  uint16_t value = 0;
  // Goes bit by bit because an element may cross a byte border: with 3 bits, element 2 takes bits
  // 6 and 7 of byte 0 and bit 0 of byte 1.
  for (uint8_t j = 0; j < m_bits; ++j) {
    const uint64_t bit = first + j;
    if (m_data[bit / 8] & (1u << (bit % 8))) value = static_cast<uint16_t>(value | (1u << j));
  }
  return value;
}

packed_map::packed_map(uint16_t states, uint64_t elements, uint8_t* data)
    : packed_map_const(states, elements, data), m_writable(data) {}

// Bits of value above the element's width are dropped, so neighbouring elements stay as they are.
void packed_map::pack_element(uint16_t value, uint64_t index) {
  if (!m_writable || index >= m_elements) return;
  const uint64_t first = index * m_bits;
  for (uint8_t j = 0; j < m_bits; ++j) {
    const uint64_t bit = first + j;
    const auto mask = static_cast<uint8_t>(1u << (bit % 8));
    if (value & (1u << j))
      m_writable[bit / 8] |= mask;
    else
      m_writable[bit / 8] &= static_cast<uint8_t>(~mask);
  }
}

uint32_t DefragPictureSize(uint64_t elements) {
  // Keeps elements * 3 from overflowing before the 32-bit check.
  if (elements > (uint64_t{1} << 40)) return 0;
  // The bits are rounded up to whole bytes: 1000 elements need 3000 bits, thus 375 bytes, and 399
  // with the 24-byte header.
  const uint64_t bytes = (elements * 3 + 7) / 8 + sizeof(DEFRAG_PICTURE);
  return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

uint16_t elementState(const DEFRAG_PICTURE* picture, uint64_t index) {
  if (!picture) return 0;
  const packed_map_const map(kPictureStates, picture->elements, picture->data());
  return map.unpack_element(index);
}

CompressingReduce::CompressingReduce() = default;

CompressingReduce::~CompressingReduce() {
  delete m_source;
  delete m_image;
}

uint32_t CompressingReduce::SetSource(const uint8_t* data, uint64_t clusters) {
  delete m_source;
  m_source = new (std::nothrow) packed_map_const(2, clusters, data);
  // Zero means not yet known; the next redraw works the ratio out from the sizes of both maps.
  m_clustersPerElement = 0;
  return m_source ? 0u : uint32_t{JRV_E_NO_MEMORY};
}

uint32_t CompressingReduce::SetImage(uint8_t* data, uint64_t elements) {
  delete m_image;
  m_image = new (std::nothrow) packed_map(kPictureStates, elements, data);
  m_clustersPerElement = 0;
  return m_image ? 0u : uint32_t{JRV_E_NO_MEMORY};
}

uint32_t CompressingReduce::operator()(uint64_t first, uint64_t count) {
  if (!m_image || !m_source) return 1;
  const uint64_t elements = m_image->size();
  const uint64_t clusters = m_source->size();
  if (m_clustersPerElement == 0) {
    if (elements == 0) return 1;
    // Rounded up so that the elements cover every cluster. 1000 clusters on 300 elements give 4
    // per element, which fills 250 elements and leaves the last 50 undrawn; 3 per element would
    // leave out 100 clusters.
    m_clustersPerElement = (clusters + elements - 1) / elements;
    if (m_clustersPerElement == 0) return 1;
  }
  const uint64_t per = m_clustersPerElement;
  // The range is widened to whole elements. With 4 clusters per element, first 5 and count 3 start
  // at element 1, cluster 4, and end at (8 / 4 + 1) * 4 = 12, so elements 1 and 2 are redrawn.
  uint64_t e = first / per;
  uint64_t p = e * per;
  // The element holding the first cluster after the range is redrawn too.
  const uint64_t end = ((first + count) / per + 1) * per;
  while (p < end && e < elements && p < clusters) {
    // The last run may be shorter: with 10 clusters and 4 per element, the run at cluster 8 has
    // length 2.
    const uint64_t length = p + per >= clusters ? clusters - p : per;
    _elemState state = ELEM_FREE;
    if (CalcChunkState(p, length, state) != 0) return 1;
    m_image->pack_element(state, e);
    p += per;
    ++e;
  }
  return 0;
}

uint32_t CompressingReduce::operator()(const OMVL::OMVL_DEFRAG_MOVE* move) {
  if (!move) return 1;
  // The previous move is kept aside because its ranges are redrawn once the members hold the new
  // one; that is what takes its old marks off the picture.
  const uint32_t oldSource = m_moveSource, oldDestination = m_moveDestination;
  const uint32_t oldCount = m_moveCount, oldKind = m_moveKind;
  m_moveSource = move->source;
  m_moveDestination = move->destination;
  m_moveCount = move->count;
  m_moveKind = move->kind;

  if (oldKind & kMoveSourceActive) (*this)(oldSource, oldCount);
  if (oldKind & kMoveDestinationActive) (*this)(oldDestination, oldCount);
  if (m_moveKind & kMoveSourceActive)
    (*this)(m_moveSource, m_moveCount);
  else if (m_moveKind & kMoveDestinationActive)
    (*this)(m_moveDestination, m_moveCount);
  return 0;
}

uint32_t CompressingReduce::CalcChunkState(uint64_t first, uint64_t count, _elemState& state) {
  if (!m_source) return 1;
  bool used = false, unused = false, inSource = false, inDestination = false;
  for (uint64_t c = first; c < first + count; ++c) {
    // A count of 0, as before the first move, means that no cluster is marked and only the bitmap
    // decides.
    if (m_moveCount != 0) {
      // The source range is tested first, so a cluster lying in both ranges counts as source.
      if ((m_moveKind & kMoveSourceActive) && InRange(c, m_moveSource, m_moveCount)) {
        inSource = true;
        break;
      }
      if ((m_moveKind & kMoveDestinationActive) && InRange(c, m_moveDestination, m_moveCount)) {
        inDestination = true;
        break;
      }
    }
    if (m_source->unpack_element(c) == 1)
      used = true;
    else
      unused = true;
    if (used && unused) break;
  }
  if (inSource)
    state = ELEM_SOURCE;
  else if (inDestination)
    state = ELEM_DESTINATION;
  else if (used && unused)
    state = ELEM_MIXED;
  else if (used)
    state = ELEM_USED;
  else
    state = ELEM_FREE;
  return 0;
}
