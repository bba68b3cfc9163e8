// SPDX-License-Identifier: GPL-2.0-or-later
// A sparse byte store whose chunks travel as tag-5 items of a tagged list.
#pragma once
#include <cstdint>

#include "engine/qbfrwb/src/qbfbase.h"
#include "engine/qbfrwb/src/qbfsparse.h"
#include "engine/qbfrwb/src/twldatalist.h"

namespace QBF {

inline constexpr uint32_t kTagStoreChunk = 5;

class VirtualRW : public TwlBase {
 public:
  VirtualRW(OMVL::CMemoryManager* mm, OMVL::CLog* log)
      : TwlBase(mm, log), m_chunks(mm, log, kUnitHeader) {}

  uint32_t ReadBytes(uint64_t offset, void* buffer, uint32_t length) {
    return m_chunks.Read(offset, buffer, length);
  }
  uint32_t WriteBytes(uint64_t offset, const void* buffer, uint32_t length) {
    return m_chunks.Write(offset, buffer, length);
  }
  uint32_t Export(TwlDataList* list);
  uint32_t Import(const TwlDataList* list);

 private:
  SparseChunks m_chunks;
};

}  // namespace QBF
