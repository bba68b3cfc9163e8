// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/virtualrw.h"

#include "engine/qbfrwb/src/qbfbase.h"
#include "prim/byteorder.h"

namespace QBF {

namespace {}

uint32_t VirtualRW::Export(TwlDataList* list) {
  if (!list) return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitHeader, __LINE__);
  return m_chunks.ForEach([&](const uint8_t* chunk, uint32_t size) -> uint32_t {
    const uint32_t rc = list->Add(kTagStoreChunk, size, chunk);
    return rc ? Fail(m_log, rc, kUnitHeader, __LINE__) : 0;
  });
}

uint32_t VirtualRW::Import(const TwlDataList* list) {
  if (!list) return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitHeader, __LINE__);
  for (uint32_t i = 0; i < list->GetNumberOfItems(); ++i) {
    uint32_t tag = 0;
    uint32_t length = 0;
    const void* data = nullptr;
    list->Get(i, &tag, &length, &data);
    if (tag != kTagStoreChunk || length <= kChunkHeadSize) continue;
    const auto* chunk = static_cast<const uint8_t*>(data);
    // The chunk's own length field is not trusted: the item's length
    // bounds what is read.
    const uint32_t rc = WriteBytes(le::u64(chunk), chunk + kChunkHeadSize, length - kChunkHeadSize);
    if (rc) return Fail(m_log, rc, kUnitHeader, __LINE__);
  }
  return 0;
}

}  // namespace QBF
