// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/disks/hdddescription.h"

#include <cstring>
#include <string>

#include "compat/disks/diskprops.h"
#include "engine/base/guarded.h"
#include "engine/platform/disks/biotrace.h"
#include "engine/platform/disks/disktable.h"
#include "mirel/errorcodes.h"

namespace {

// Cut to fit, always zero-terminated.
template <size_t N>
void PutText(char (&field)[N], const std::string& text) {
  // One byte is held back for the terminator: a 25-character serial keeps its first 19 characters
  // in the 20-byte field.
  const size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

}  // namespace

uint32_t GetHDDDescription(uint32_t index, hdd_description_* record) {
  _BIOTrace("GetHDDDescription DrvNum: 0x%X, IDSector: %p\n", index, static_cast<void*>(record));
  if (!record) return JRV_E_BAD_PARAMETER;
  std::memset(record, 0, sizeof(*record));
  // The record is already zeroed here, so an unknown index or an empty table slot leaves no stale
  // data behind.
  if (index >= DPrs_Count || !DPrs[index]) return JRV_E_NO_SUCH_DISK;
  record->totalSectors = DPrs[index]->mediumSectors;
  // The sector count is set before this step, so it stays in the record even when reading the
  // texts fails and an error code is returned.
  return Guarded(JRV_E_NO_MEMORY, JRV_E_INTERNAL, [&]() -> uint32_t {
    const compat::disks::DiskProps props = compat::disks::ReadDiskProps(DPrs[index]->mediaPath);
    PutText(record->model, props.model);
    PutText(record->serial, props.serial);
    return JRV_OK;
  });
}
