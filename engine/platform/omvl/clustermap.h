// SPDX-License-Identifier: GPL-2.0-or-later
// The cluster map of a volume as a picture of a fixed number of elements.
//
// packed_map_const and packed_map read and write bit-packed element arrays
// over caller-owned data. CompressingReduce draws a volume's cluster bitmap
// (2 states) into a picture (5 states, 3 bits each) in which every element
// summarises a run of clusters, marking the clusters of the current move.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

namespace OMVL {
struct OMVL_DEFRAG_MOVE;
}

// Bits that an element of `states` states takes: floor(log2(states - 1)) + 1.
uint8_t bits_per_element(uint16_t states);

// Element i occupies stream bits i*b .. i*b+b-1, stream bit k being bit
// k mod 8 of byte k / 8, the element's low bit first. Elements at or past
// the end read as 0 and are not written.
class packed_map_const {
 public:
  // A state count below 2 counts as 2.
  packed_map_const(uint16_t states, uint64_t elements, const uint8_t* data);
  virtual ~packed_map_const() = default;

  uint16_t unpack_element(uint64_t index) const;
  uint64_t size() const { return m_elements; }
  uint8_t bits() const { return m_bits; }

 protected:
  uint16_t m_states;
  uint64_t m_elements;
  const uint8_t* m_data;
  uint8_t m_bits;
};

class packed_map : public packed_map_const {
 public:
  packed_map(uint16_t states, uint64_t elements, uint8_t* data);

  // Sets and clears exactly the element's bits.
  void pack_element(uint16_t value, uint64_t index);

 private:
  uint8_t* m_writable;
};

// State of one picture element.
enum _elemState : uint8_t {
  ELEM_FREE = 0,
  ELEM_USED = 1,
  ELEM_MIXED = 2,        // used and free clusters
  ELEM_SOURCE = 3,       // a cluster is in the current move's source range
  ELEM_DESTINATION = 4,  // a cluster is in its destination range
};
inline constexpr uint16_t kPictureStates = 5;

struct DEFRAG_PICTURE;
// The state of picture element `index`; 0 past the picture's end.
uint16_t elementState(const DEFRAG_PICTURE* picture, uint64_t index);

#pragma pack(push, 1)
// The picture handed to the caller with the progress comment code 8. The
// elements (3 bits each) follow the header. Pointers take 8 bytes in this
// build, so the elements begin at byte 24.
struct DEFRAG_PICTURE {
  le::U64 elements;
  le::U32 totalSize;  // header and elements, in bytes
  le::U32 reserved;
  uint16_t (*reader)(const DEFRAG_PICTURE* picture, uint64_t index);

  uint8_t* data() { return reinterpret_cast<uint8_t*>(this) + sizeof(DEFRAG_PICTURE); }
  const uint8_t* data() const {
    return reinterpret_cast<const uint8_t*>(this) + sizeof(DEFRAG_PICTURE);
  }
};
#pragma pack(pop)
static_assert(sizeof(DEFRAG_PICTURE) == 24);
static_assert(offsetof(DEFRAG_PICTURE, totalSize) == 8);
static_assert(offsetof(DEFRAG_PICTURE, reader) == 16);

// Bytes of a picture of `elements` elements, header included; 0 when the
// size does not fit in the 32-bit total.
uint32_t DefragPictureSize(uint64_t elements);

class IReduceFunctor {
 public:
  virtual ~IReduceFunctor() = default;
  // Redraws the elements that hold clusters first .. first+count-1. 0, or
  // 1 when nothing could be computed.
  virtual uint32_t operator()(uint64_t first, uint64_t count) = 0;
  // Makes `move` the current move and redraws what it and the previous one
  // touched. 0, or 1 for a null move.
  virtual uint32_t operator()(const OMVL::OMVL_DEFRAG_MOVE* move) = 0;
  // Both data stay the caller's. 0, or JRV_E_NO_MEMORY when no map could be made.
  virtual uint32_t SetSource(const uint8_t* data, uint64_t clusters) = 0;
  virtual uint32_t SetImage(uint8_t* data, uint64_t elements) = 0;
};

class CompressingReduce : public IReduceFunctor {
 public:
  CompressingReduce();
  ~CompressingReduce() override;
  CompressingReduce(const CompressingReduce&) = delete;
  CompressingReduce& operator=(const CompressingReduce&) = delete;

  uint32_t operator()(uint64_t first, uint64_t count) override;
  uint32_t operator()(const OMVL::OMVL_DEFRAG_MOVE* move) override;
  uint32_t SetSource(const uint8_t* data, uint64_t clusters) override;
  uint32_t SetImage(uint8_t* data, uint64_t elements) override;

  // The state of clusters first .. first+count-1; 0, or 1 when no source
  // map is set.
  virtual uint32_t CalcChunkState(uint64_t first, uint64_t count, _elemState& state);

 protected:
  packed_map_const* m_source = nullptr;
  packed_map* m_image = nullptr;
  uint64_t m_clustersPerElement = 0;
  // The current move without its bitmap pointer.
  uint32_t m_moveSource = 0;
  uint32_t m_moveDestination = 0;
  uint32_t m_moveCount = 0;
  uint32_t m_moveKind = 0;
};
