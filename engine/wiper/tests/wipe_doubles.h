// SPDX-License-Identifier: GPL-2.0-or-later
// Test doubles of the wipe engine's surroundings: a disk held in memory
// (with a sector that lies about what was written, to catch the
// verification), a bitmap of kept sectors, and a host that answers the
// questions and counts them.
#pragma once
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/base/enginestate.h"
#include "engine/wiper/wipebitmap.h"
#include "engine/wiper/wiperlink.h"

namespace wipetest {

class MemoryBlock final : public OMVL::CRWBlock {
 public:
  explicit MemoryBlock(uint64_t sectors, uint8_t fill = 0x5A)
      : m_data(sectors * kSector, fill), m_blockSize(kSector) {}
  static constexpr uint32_t kSector = 512;

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    if (!InRange(first, count)) return OMVL::OMVL_E_NOT_SUPPORTED;
    ++reads;
    std::memcpy(buffer, &m_data[first * m_blockSize], static_cast<size_t>(count) * m_blockSize);
    for (uint64_t bad : liars) {
      const uint64_t byte = bad * kSector;
      if (byte >= first * m_blockSize && byte < (first + count) * m_blockSize)
        static_cast<uint8_t*>(buffer)[byte - first * m_blockSize] ^= 0x01;
    }
    return 0;
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    if (!InRange(first, count)) return OMVL::OMVL_E_NOT_SUPPORTED;
    ++writes;
    std::memcpy(&m_data[first * m_blockSize], buffer, static_cast<size_t>(count) * m_blockSize);
    return 0;
  }
  uint32_t GetBlockSize() override { return m_blockSize; }
  void SetBlockSize(uint32_t size) override { m_blockSize = size; }
  uint64_t GetNumberOfBlocks() override { return m_data.size() / m_blockSize; }
  uint32_t GetSectorSize() const override { return kSector; }

  const uint8_t* Sector(uint64_t n) const { return &m_data[n * kSector]; }
  uint8_t* MutableSector(uint64_t n) { return &m_data[n * kSector]; }

  std::set<uint64_t> liars;  // sectors whose first byte reads back flipped
  uint32_t reads = 0;
  uint32_t writes = 0;

 private:
  bool InRange(uint64_t first, uint32_t count) const {
    return (first + count) * m_blockSize <= m_data.size();
  }
  std::vector<uint8_t> m_data;
  uint32_t m_blockSize;
};

// Every sector free except the kept ones.
class KeptSectorsBitmap final : public CWipeBitmap {
 public:
  KeptSectorsBitmap(uint64_t size, std::set<uint64_t> kept)
      : CWipeBitmap(false, false, true), m_size(size), m_kept(std::move(kept)) {}
  uint32_t Init() override { return 0; }
  State GetElementState(uint64_t address) const override {
    return m_kept.count(address) ? Used : Free;
  }
  uint64_t GetMaxAddress() const override { return m_size; }

 private:
  uint64_t m_size;
  std::set<uint64_t> m_kept;
};

// The host: answers every question with `answer` and remembers them.
struct Host {
  static inline std::vector<uint32_t> questions;
  static inline int32_t answer = 1;
  static inline int breakAfter = -1;  // break checks that pass before a stop
  static int32_t Ask(uint32_t code, void*) {
    questions.push_back(code);
    return answer;
  }
  static int CheckBreak() {
    if (breakAfter < 0) return 0;
    if (breakAfter == 0) return 1;
    --breakAfter;
    return 0;
  }
};

// Installs the host for the life of a test.
class HostScope {
 public:
  HostScope() : m_saved(CritAns), m_savedLink(g_wiperLink) {
    Host::questions.clear();
    Host::answer = 1;
    Host::breakAfter = -1;
    CritAns = &Host::Ask;
    g_wiperLink.syncCheckBreak = &Host::CheckBreak;
  }
  ~HostScope() {
    CritAns = m_saved;
    g_wiperLink = m_savedLink;
  }

 private:
  CRITANS_PROC m_saved;
  WiperLink m_savedLink;
};

}  // namespace wipetest
