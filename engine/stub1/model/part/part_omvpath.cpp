// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: the locator by which the host and the archive database name
// a volume in the file-system library's path scheme.
#include <memory>
#include <new>

#include "engine/api/actblocks_part.h"
#include "engine/stub1/model/part/part.h"
#include "unitext/unitext.h"

namespace {
// Logical partitions are numbered after the four primary slots.
constexpr int kFirstLogicalLinuxNumber = 5;
}  // namespace

JRV_STATUS CPartition::GetOmvPath(char* buffer, uint32_t size) {
  if (!buffer) return JRV_E_BAD_PARAMETER;
  auto info = std::unique_ptr<_PARTITION_INFO>(new (std::nothrow) _PARTITION_INFO{});
  if (!info) return JRV_E_NO_MEMORY;
  if (const JRV_STATUS rc = GetInfo(info.get())) return rc;
  const bool primary = (static_cast<uint64_t>(info->stateFlags) & PINFO_PRIMARY) != 0;
  const int linux = static_cast<int>(static_cast<uint32_t>(info->linuxNumber));
  utf8snprintf(buffer, size, "omv://disk%d.part%d.partlog%d.primary%s",
               static_cast<int>(static_cast<uint32_t>(info->diskNumber)),
               static_cast<int>(static_cast<uint32_t>(info->volumeNumber)),
               primary ? linux : linux - (kFirstLogicalLinuxNumber - 1), primary ? "yes" : "no");
  return JRV_OK;
}
