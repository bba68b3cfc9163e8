// SPDX-License-Identifier: GPL-2.0-or-later
// CDynamicVolume: the actions a dynamic volume offers. Its extents belong
// to the group's metadata, not to a partition table, so only a simple LDM
// volume may be moved or resized (and on a GPT disk only when the settings
// allow it), and of a volume spread over several disks only the first
// piece gives access to the files.
#include <cstring>
#include <initializer_list>
#include <memory>

#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/actflagbits.h"
#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/services/enginesettings.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layout.h"

namespace {

constexpr int W0 = 0, W1 = 1, W2 = 2;
constexpr int kFileAccess = 26;  // W0: the files of the volume can be reached

using Bits = ActFlagBits;

bool IsFat(uint32_t t) { return t == FS_FAT16 || t == FS_FAT12 || t == FS_FAT32; }
bool IsExt(uint32_t t) { return t == FS_EXT2 || t == FS_EXT3 || t == FS_EXT4; }

// The bits a file system adds; the common ones (W0 4, 5, 26, 27) for every
// kind that has them.
void DynFileSystemBits(uint32_t fs, Bits& b) {
  bool common = true;
  if (fs == FS_NTFS) {
    b.set(W0, {20, 25, 12});
    b.set(W1, {12, 13, 14, 4, 9, 5});
  } else if (IsFat(fs)) {
    b.set(W0, {20, 25, 12});
    b.set(W1, {12, 9});
  } else if (IsExt(fs)) {
    b.set(W0, {20, 25, 12});
    b.set(W1, {4, 9});
  } else if (fs == FS_HFSPLUS) {
    b.set(W0, {20, 25, 12});
    b.set(W1, {4, 9, 5});
  } else if (fs == FS_LSWAP || fs == FS_LSWAP2) {
    b.set(W1, {9});
    b.set(W0, {12});
    common = false;
  } else if (fs == FS_EXFAT) {
    b.set(W0, {20, 25});
    b.set(W1, {4, 9, 5});
  } else if (fs != FS_REFS && fs != FS_XFS) {
    common = false;
  }
  if (common) b.set(W0, {4, 5, kFileAccess, 27});
}

}  // namespace

void CDynamicVolume::SimpleVolumeActions(ACT_FLAGS* flags, CDisk* disk) {
  Bits b{flags};
  const uint32_t fs = GetFSType();
  b.put(W0, 7, disk && disk->IsSSD());
  if (IsFormatted() && (IsFat(fs) || fs == FS_NTFS)) b.set(W1, {2, 3});
  const bool movable =
      IsFormatted() && (IsFat(fs) || fs == FS_NTFS || IsExt(fs) || fs == FS_HFSPLUS);
  const bool styleAllows =
      disk && (disk->IsMBR() ||
               (disk->IsGPT() && EngineSettings::m_Layout.flag(LF_UNINTERRUPTED_GPT_DYNAMIC)));
  if (movable && IsLdmGroupStateOk() && styleAllows) b.set(W0, {ACT_W0_RESIZE, ACT_W0_MOVE});
}

JRV_STATUS CDynamicVolume::GetActionFlags(ACT_FLAGS* flags, int redistribution) {
  if (!flags) return JRV_E_BAD_PARAMETER;
  CDisk* disk = GetDisk();
  Bits b{flags};
  std::memset(flags, 0, sizeof *flags);
  b.set(W1, {8, 10, 17, 18});
  if (!IsFreeSpace()) {
    b.set(W0, {2, 3, 8, 10, 13, 15});
    b.set(W2, {8, 9, 10});
    b.put(W0, 14, !IsBackupKist());
    // The file-system code of an unformatted volume is 0, FAT16's.
    if (IsFormatted()) DynFileSystemBits(GetFSType(), b);
    b.put(W0, 27, b.get(W0, 27) && IsMounted(0));
    if (!IsLvm() && GetDynType() == 1) SimpleVolumeActions(flags, disk);
    b.set(W1, {0});
    if (b.get(W0, kFileAccess)) {
      b.set(W1, {20});
      b.set(W2, {4, 5});
      // Of a volume over several disks only the first piece opens it.
      std::unique_ptr<CDynamicVolume*[]> pieces(GetVolumePartitions(nullptr));
      CDynamicVolume* first = pieces ? pieces[0] : nullptr;
      if (Valid(first) && first != this) b.clear(W0, {kFileAccess});
    }
  }
  if (!IsMoveEnable()) b.clear(W0, {ACT_W0_MOVE});
  if (!IsResizeEnable()) b.clear(W0, {ACT_W0_RESIZE, 12});

  using Rule = JRV_STATUS (CPartition::*)(ACT_FLAGS*);
  static constexpr Rule kRules[] = {
      &CPartition::ApplyBackupKist,          &CPartition::ApplyReadOnly,
      &CPartition::ApplyNoPhysicalPartition, &CPartition::ApplyMsrOemEtc,
      &CPartition::ApplyMbrAbsent,           &CPartition::ApplyCommitDisabled,
      &CPartition::ApplyFsOptChanged};
  for (Rule rule : kRules)
    if (JRV_STATUS rc = (this->*rule)(flags)) return rc;
  if (!redistribution) return JRV_OK;
  // The main road moves the boundary only beside a simple LDM volume of a
  // healthy group.
  if (IsLvm() || !IsLdmGroupStateOk() || IsError() || IsFreeSpace() || !IsFormatted() || IsOEM() ||
      !disk || !disk->IsOnline())
    return JRV_OK;
  return RedistributionAction(flags, disk);
}
