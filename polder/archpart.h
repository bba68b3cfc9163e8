// SPDX-License-Identifier: GPL-2.0-or-later
// The part files of an archive: each part's file object, its reference and
// the fragments of the blocks it holds, kept in 256 buckets by start sector
// so that a sector is found without walking the whole part.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "mirel/errorcodes.h"
#include "polder/imgref.h"
#include "polder/piececipher.h"

class CNAFile;

namespace polder {

// Bits of ImgBlock::flags.
enum ImgBlockFlag : uint8_t {
  kFragNotCompared = 1u << 0,
  kFragDelta = 1u << 1,
  kFragBitmap = 1u << 2,
};

// One data block of a part: the sectors it covers and where it lies.
struct ImgBlock {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t position = 0;
  uint8_t flags = 0;
};

inline constexpr uint32_t kFragmentBuckets = 256;

class ArchPart {
 public:
  const ImgBlock* seekLine(uint32_t bucket, uint64_t sector, uint32_t count, bool* found) const;

  ArchPart() = default;
  ArchPart(const ArchPart&) = delete;
  ArchPart& operator=(const ArchPart&) = delete;
  ~ArchPart();

  uint32_t hash(uint64_t sector) const {
    // The shift of a zero buffer size is all ones: every sector then
    // shares bucket 0.
    if (m_Shift >= 64) return 0;
    return static_cast<uint32_t>((sector >> m_Shift) & (kFragmentBuckets - 1));
  }
  // Into its start sector's bucket, after every fragment that starts at or
  // before it. JRV_E_NO_MEMORY when the bucket cannot grow.
  JRV_STATUS addFragment(const ImgBlock& fragment);
  void clearFragmentsList();
  const std::vector<ImgBlock>& Bucket(uint32_t index) const { return m_Buckets[index]; }

  // The fragment covering `sector` (*found set), else the one starting
  // first inside [sector, sector + count) (*found clear), else null: the
  // sector's bucket first, then the buckets before and after it.
  const ImgBlock* findFragment(uint64_t sector, uint32_t count, bool* found) const;
  // Appends a fragment read from a saved map at the tail of its bucket.
  JRV_STATUS AppendFragment(uint32_t bucket, const ImgBlock& fragment);

  // Replaces the part's reference by a copy of `ref` (`length` bytes).
  JRV_STATUS SetReference(const imgref_* ref, uint32_t length);
  // Destroys the file object.
  void DropFile();

  CNAFile* m_pFile = nullptr;  // owned
  imgref_* m_pRef = nullptr;   // owned
  uint64_t m_FirstSector = 0;
  uint64_t m_EndSector = 0;
  uint64_t m_WritePos = 0;
  uint32_t m_SectorsWritten = 0;
  uint32_t m_Shift = 0;
  // The part file's nonce in the keys of its pieces (enciphered formats
  // from kVersionPieceKeys on).
  uint8_t m_Nonce[kPieceNonceBytes] = {};

 private:
  std::array<std::vector<ImgBlock>, kFragmentBuckets> m_Buckets;
};

// The archive's parts, first part first; owns them.
class ArchParts {
 public:
  // Sets the part's shift and appends it; JRV_E_ARCHIVE_BAD_PARAM for null.
  JRV_STATUS addArchPart(std::unique_ptr<ArchPart> part, uint32_t shift);
  void clearArchParts();
  size_t Count() const { return m_Parts.size(); }
  ArchPart* At(size_t i) const { return m_Parts[i].get(); }
  ArchPart* Last() const { return m_Parts.empty() ? nullptr : m_Parts.back().get(); }
  void Clear() { m_Parts.clear(); }
  // The fragment covering `sector` in the first part that has one, else
  // the candidate starting first; false when none.
  bool findFragment(uint64_t sector, uint32_t count, ArchPart** part,
                    const ImgBlock** fragment) const;

 private:
  std::vector<std::unique_ptr<ArchPart>> m_Parts;
};

}  // namespace polder
