// SPDX-License-Identifier: GPL-2.0-or-later
// LZRW3 coder and decoder (see lzrw3.h for the stored form).
//
// The two sides must keep identical tables. The decoder can hash a literal
// position only once the two bytes after it exist, so both sides defer a
// literal's slot update: the oldest pending literal is entered when a third
// one arrives, and every pending literal is entered before a copy item,
// whose own position then takes the slot it named.
#include "polder/lzrw3.h"

#include <cstring>

namespace polder::lzrw3 {
namespace {

constexpr uint32_t kSlots = 4096;
constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxMatch = 18;
constexpr uint32_t kGroupItems = 16;
// A group at most: its control word and 16 copy items.
constexpr uint32_t kMaxGroupBytes = 2 + kGroupItems * 2;
static_assert(kMaxGroupBytes - 2 == kCompressSlack);

// Every slot starts at this string; a slot value of 0 names it, any other
// value v names position v - 1 of the buffer being coded or decoded.
constexpr uint8_t kStartString[kMaxMatch + 1] = "123456789012345678";
constexpr uint32_t kStartSlot = 0;

uint32_t Hash(const uint8_t* p) {
  const uint32_t mix = (uint32_t{p[0]} << 8) ^ (uint32_t{p[1]} << 4) ^ p[2];
  return ((40543u * mix) >> 4) & 0xFFFu;
}

// The table in the caller's work memory. Slots are read and written
// through memcpy, so no object lifetime is assumed in that memory.
class Table {
 public:
  explicit Table(void* work) {
    const auto address = reinterpret_cast<uintptr_t>(work);
    bytes_ = static_cast<uint8_t*>(work) + ((4 - (address & 3)) & 3);
    static_assert(kSlots * 4 + 3 <= kWorkBytes);
    std::memset(bytes_, 0, kSlots * 4);  // every slot at the start string
  }
  uint32_t Get(uint32_t slot) const {
    uint32_t v = 0;
    std::memcpy(&v, bytes_ + slot * 4, 4);
    return v;
  }
  void Set(uint32_t slot, uint32_t position) {
    const uint32_t v = position + 1;
    std::memcpy(bytes_ + slot * 4, &v, 4);
  }

 private:
  uint8_t* bytes_;
};

// Where a slot points: the start string or a position of `base`.
const uint8_t* Target(const Table& table, uint32_t slot, const uint8_t* base) {
  const uint32_t v = table.Get(slot);
  return v == kStartSlot ? kStartString : base + (v - 1);
}

// The literals whose slots are not yet entered, oldest first (at most 2
// between items).
struct Pending {
  uint32_t count = 0;

  // A literal was placed at `at` of `base`.
  void Literal(Table& table, const uint8_t* base, uint32_t at) {
    if (++count == 3) {
      table.Set(Hash(base + at - 2), at - 2);
      count = 2;
    }
  }
  // A copy item starts at `at`: the literals before it enter their slots.
  void Flush(Table& table, const uint8_t* base, uint32_t at) {
    for (uint32_t r = at - count; r < at; ++r) table.Set(Hash(base + r), r);
    count = 0;
  }
};

uint32_t StoreCopy(const uint8_t* src, uint32_t srcLen, uint8_t* dst) {
  dst[0] = kFlagStored;
  dst[1] = dst[2] = dst[3] = 0;
  if (srcLen != 0) std::memcpy(dst + kHeaderBytes, src, srcLen);
  return srcLen + kHeaderBytes;
}

// Length of the match of `at` with `candidate`, up to kMaxMatch; the caller
// guarantees kMaxMatch bytes at `at`.
uint32_t MatchLength(const uint8_t* at, const uint8_t* candidate) {
  uint32_t n = 0;
  while (n < kMaxMatch && at[n] == candidate[n]) ++n;
  return n;
}

}  // namespace
}  // namespace polder::lzrw3

using namespace polder::lzrw3;  // NOLINT(google-build-using-namespace)

uint32_t lzrw3_compress(void* work, const uint8_t* src, uint32_t srcLen, uint8_t* dst,
                        uint32_t* dstLen) {
  Table table(work);
  Pending pending;
  dst[0] = kFlagCompressed;
  dst[1] = dst[2] = dst[3] = 0;
  // A new group may start only where its largest form still ends within
  // srcLen + kCompressSlack: otherwise the groups are no gain and the
  // input is stored as it is.
  const int64_t groupStartLimit = int64_t{srcLen} + kCompressSlack - kMaxGroupBytes;
  // Matching needs kMaxMatch bytes ahead; the tail is coded as literals.
  const uint32_t matchEnd = srcLen >= kMaxMatch ? srcLen - kMaxMatch : 0;
  uint32_t out = kHeaderBytes;
  uint32_t control = 0;
  uint32_t controlAt = 0;
  uint32_t items = kGroupItems;  // no group open yet
  uint32_t pos = 0;
  while (pos < srcLen) {
    if (items == kGroupItems) {
      if (controlAt != 0) {
        dst[controlAt] = static_cast<uint8_t>(control);
        dst[controlAt + 1] = static_cast<uint8_t>(control >> 8);
      }
      if (int64_t{out} > groupStartLimit) {
        *dstLen = StoreCopy(src, srcLen, dst);
        return *dstLen;
      }
      controlAt = out;
      out += 2;
      control = 0;
      items = 0;
    }
    uint32_t length = 0;
    uint32_t slot = 0;
    if (pos <= matchEnd && srcLen >= kMaxMatch) {
      slot = Hash(src + pos);
      length = MatchLength(src + pos, Target(table, slot, src));
    }
    if (length >= kMinMatch) {
      dst[out++] = static_cast<uint8_t>(((slot >> 8) << 4) | (length - kMinMatch));
      dst[out++] = static_cast<uint8_t>(slot & 0xFF);
      control |= 1u << items;
      pending.Flush(table, src, pos);
      table.Set(slot, pos);
      pos += length;
    } else {
      dst[out++] = src[pos];
      pending.Literal(table, src, pos);
      ++pos;
    }
    ++items;
  }
  if (controlAt != 0) {
    dst[controlAt] = static_cast<uint8_t>(control);
    dst[controlAt + 1] = static_cast<uint8_t>(control >> 8);
  } else if (srcLen == 0) {
    // No item at all: nothing to code.
    *dstLen = StoreCopy(src, srcLen, dst);
    return *dstLen;
  }
  *dstLen = out;
  return out;
}

int32_t lzrw3_uncompress(void* work, const uint8_t* src, uint32_t srcLen, uint8_t* dst,
                         uint32_t* dstLen) {
  const uint32_t capacity = *dstLen;
  *dstLen = 0;
  if (srcLen < kHeaderBytes) return -1;
  if (src[0] == kFlagStored) {
    const uint32_t length = srcLen - kHeaderBytes;
    *dstLen = length;
    if (capacity < length) return -1;
    if (length != 0) std::memcpy(dst, src + kHeaderBytes, length);
    return 0;
  }
  Table table(work);
  Pending pending;
  uint32_t in = kHeaderBytes;
  uint32_t out = 0;
  int32_t rc = 0;
  while (in + 2 <= srcLen && rc == 0) {
    const uint32_t control = src[in] | (uint32_t{src[in + 1]} << 8);
    in += 2;
    for (uint32_t item = 0; item < kGroupItems && in < srcLen; ++item) {
      if ((control >> item) & 1u) {
        if (in + 2 > srcLen) break;  // a cut copy item: decoded up to it
        const uint32_t length = (src[in] & 0xFu) + kMinMatch;
        const uint32_t slot = ((uint32_t{src[in]} & 0xF0u) << 4) | src[in + 1];
        in += 2;
        if (capacity - out < length) {
          rc = -1;
          break;
        }
        // Byte by byte: the source may overlap what this item writes.
        const uint8_t* from = Target(table, slot, dst);
        for (uint32_t k = 0; k < length; ++k) dst[out + k] = from[k];
        pending.Flush(table, dst, out);
        table.Set(slot, out);
        out += length;
      } else {
        if (out == capacity) {
          rc = -1;
          break;
        }
        dst[out] = src[in++];
        pending.Literal(table, dst, out);
        ++out;
      }
    }
  }
  *dstLen = out;
  return rc;
}
