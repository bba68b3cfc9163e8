// SPDX-License-Identifier: GPL-2.0-or-later
// The masks of the wipe passes besides the random one (engine/base/
// randommask.h): a repeated pattern and the complement of the disk's data.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/maskbuilder.h"
#include "engine/base/randommask.h"

namespace WIPER::WIPEMASKS {

// One byte, one 32-bit word (written little-endian) or a list of bytes,
// repeated without a seam across calls: the cursor carries over, so a
// 3-byte pattern continues across runs whose lengths are not multiples of 3.
class CRepeatedMask : public IMaskBuilder {
 public:
  explicit CRepeatedMask(uint8_t byte);
  explicit CRepeatedMask(uint32_t word);
  CRepeatedMask(const uint8_t* bytes, uint32_t length);

  uint32_t Reset() override;
  uint32_t GetMask(char* buffer, const uint32_t& length) override;
  // A byte list is produced again for every run (its phase moves); a byte
  // or a word fills a buffer once per pass.
  bool IsFilledBufferRequired() override { return m_changes; }
  bool IsMaskChanges() override { return m_changes; }
  const char* GetDescription() override { return m_description.c_str(); }

 private:
  std::unique_ptr<uint8_t[]> m_pattern;
  uint32_t m_length = 0;
  uint32_t m_cursor = 0;
  std::string m_description;
  bool m_changes = false;
};

// Each byte replaced by its complement in place: the buffer holds the
// disk's data first.
class CComplementMask : public IMaskBuilder {
 public:
  uint32_t Reset() override { return 0; }
  uint32_t GetMask(char* buffer, const uint32_t& length) override;
  bool IsFilledBufferRequired() override { return true; }
  bool IsMaskChanges() override { return true; }
  // "complement to disk data" of the message table.
  const char* GetDescription() override;
};

}  // namespace WIPER::WIPEMASKS
