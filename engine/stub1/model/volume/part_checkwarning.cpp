// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: the confirmations asked before a destructive action on a
// partition (a format): service partitions, the GPT protective partition,
// data that would be lost, the running system, a Linux file system that
// Windows cannot read, and a FAT32 volume beyond what Windows formats.
#include <cstdint>

#include "engine/api/actcodes.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partinfo.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"

namespace {

constexpr uint32_t kMsgServicePartition = 33;
constexpr uint32_t kMsgGptProtective = 39;
constexpr uint32_t kMsgFat32Over32GB = 44;

// Bits of the warning word of question 1.
constexpr uint32_t kWarnDataLost = 0x10000;
constexpr uint32_t kWarnSystemDrive = 0x100000;
constexpr uint32_t kWarnForeignFs = 0x400000;

constexpr uint64_t kFat32WindowsLimit = 0x800000000ull;  // 32 GiB
constexpr uint8_t kFsType16 = 16;

bool AskText(uint32_t message) {
  MESSAGE_BOX_QUESTION record{getMessage(message), MESSAGE_BOX_YES_NO};
  return CallCritAns(CRITANS_MESSAGE_BOX, &record) != 0;
}

// File systems Windows cannot read: the user is told the volume will be
// invisible there.
bool IsForeignToWindows(uint8_t fsType) {
  switch (fsType) {
    case FS_EXT2:
    case FS_LSWAP:
    case FS_LSWAP2:
    case FS_EXT3:
    case kFsType16:
    case FS_EXT4:
    case FS_XFS:
      return true;
    default:
      return false;
  }
}

bool IsFatType(uint8_t fsType) {
  return fsType == FS_FAT16 || fsType == FS_FAT12 || fsType == FS_FAT32;
}

}  // namespace

JRV_STATUS CPartition::CheckWarning(uint32_t action, uint8_t newFsType) {
  if (!GetDisk()) return JRV_E_BAD_PARTITION_ID;
  _PARTITION_INFO info{};
  const JRV_STATUS infoRc = GetInfo(&info);
  if (infoRc == JRV_OK) SetLetter(info.deviceCode);

  if (IsOEM()) {
    if (!AskText(kMsgServicePartition)) return JRV_E_BROKEN_BY_USER;
  } else if (IsGptProtective() || IsMsr()) {
    if (!AskText(kMsgGptProtective)) return JRV_E_BROKEN_BY_USER;
  }

  const uint64_t state = m_info.stateFlags;
  const uint8_t current = m_info.FSType;
  uint32_t warnings = 0;
  if (action == Code(ActCode::formatPartition)) {
    if ((state & PINFO_FORMATTED) || !(state & PINFO_SUPPORTED)) warnings |= kWarnDataLost;
    // The running system's volume: the Linux form of "the system drive".
    if (IsSystem()) warnings |= kWarnSystemDrive;
  }
  if (newFsType != current && IsForeignToWindows(newFsType)) warnings |= kWarnForeignFs;
  if (warnings && CallCritAns(CRITANS_WARNING, &warnings) == 0) return JRV_E_BROKEN_BY_USER;

  if (action == Code(ActCode::formatPartition) && newFsType != current && IsFatType(newFsType)) {
    const uint64_t bytes = uint64_t(m_info.volumeSize) * uint32_t(m_info.sectorSize);
    if (bytes > kFat32WindowsLimit && !AskText(kMsgFat32Over32GB)) return JRV_E_BROKEN_BY_USER;
  }
  return infoRc;
}
