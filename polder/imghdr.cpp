// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/imghdr.h"

#include <cstring>

#include "polder/imgref.h"

namespace polder {

bool IMGHDR::CanUpdateStartSector() const {
  if (Is64bit()) {
    const uint64_t v = start_sector;
    return (static_cast<uint32_t>(v) & static_cast<uint32_t>(v >> 32)) != 0xFFFFFFFFu;
  }
  return start_sector32 != 0xFFFFFFFFu;
}

JRV_STATUS CheckHeader(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length < kHeaderFixedBytes) return JRV_E_INVALID_ARCHIVE;
  IMGHDR h;
  std::memcpy(&h, bytes, sizeof h);
  if (std::memcmp(h.magic, "QImg", 4) != 0) return JRV_E_INVALID_ARCHIVE;
  if ((h.version >> 16) >= kUnreadableMajor) return JRV_E_ARCHIVE_VERSION;
  const uint64_t size = h.header_size;
  if (size < kHeaderFixedBytes || size > kMaxHeaderBytes || size > length)
    return JRV_E_INVALID_ARCHIVE;
  if (uint64_t{h.hdl_size} + h.cmt_size > size - kHeaderFixedBytes) return JRV_E_INVALID_ARCHIVE;
  if (h.sector_shift > kMaxSectorShift) return JRV_E_INVALID_ARCHIVE;
  // Readers allocate the buffer the header names before they read a
  // block: a damaged count must not make them take gigabytes.
  if (h.GetBufSizeBytes() > kMaxBufferBytes) return JRV_E_INVALID_ARCHIVE;
  // The counted reference records, each at least its fixed part, fit in
  // the reference area.
  const int64_t refBytes =
      int64_t{h.header_size} - kHeaderFixedBytes - int64_t{h.hdl_size} - int64_t{h.cmt_size};
  if (uint64_t{h.ref_count} * kRefFixedBytes > static_cast<uint64_t>(refBytes))
    return JRV_E_INVALID_ARCHIVE;
  return JRV_OK;
}

}  // namespace polder
