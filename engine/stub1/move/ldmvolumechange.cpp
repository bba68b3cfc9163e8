// SPDX-License-Identifier: GPL-2.0-or-later
// CLdmVolumeChange: a dynamic volume's extent lives in its group's LDM
// database, not in the disk's partition table. The library's volume item
// rewrites that database and rebuilds the items below it, so the model lets
// go of every item of the group first and binds its pieces to the items as
// they are afterwards.
#include "engine/stub1/move/ldmvolumechange.h"

#include <cstring>

#include "engine/api/primaryslots.h"
#include "engine/base/errmap.h"
#include "engine/fdisk/items.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/dynrecords.h"

namespace {

// The item's information; false when it cannot be read.
bool ReadItem(FDISK::IFDiskItem* item, FDISK::FDISK_ITEM* info) {
  std::memset(info, 0, sizeof *info);
  return item && item->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, info, sizeof *info,
                             nullptr) == 0;
}

bool IsLdmVolumeItem(FDISK::IFDiskItem* item) {
  FDISK::FDISK_ITEM info;
  return ReadItem(item, &info) && info.Type == FDISK::FDISK_ITEM_LDM_VOLUME;
}

// Holds a reference on an item while the model's own ones are let go.
class ItemRef {
 public:
  explicit ItemRef(FDISK::IFDiskItem* item) : m_item(item) {
    if (m_item) m_item->AddRef();
  }
  ~ItemRef() {
    if (m_item) m_item->Release();
  }
  ItemRef(const ItemRef&) = delete;
  ItemRef& operator=(const ItemRef&) = delete;

 private:
  FDISK::IFDiskItem* m_item;
};

}  // namespace

JRV_STATUS CLdmVolumeChange::MoveResizeVolumeFDisk(int64_t shift) {
  CDisk* disk = m_part.GetDisk();
  if (!disk) return JRV_E_INTERNAL;
  // Only volumes of a dynamic disk group carry their extent in the
  // library's volume items; every other entry is the model's own, and its
  // change goes on whatever model it lies in (one without a computer too,
  // as before this change reached dynamic disks).
  if (!disk->IsDynamic() || disk->IsLvm() || !CBaseObj::IsWriteEnable()) return JRV_OK;
  m_computer = m_part.GetComputer();
  if (!m_computer) return JRV_E_INTERNAL;
  FDISK::IFDiskItem* volume = m_part.GetFDiskItem();
  if (!IsLdmVolumeItem(volume)) return JRV_E_INTERNAL;
  FDISK::IFDiskItem* group = volume->GetParent();
  const ItemRef holdVolume(volume);
  const ItemRef holdGroup(group);

  WalkGroup(group, Binding::Detach);
  m_part.ReleaseFDiskItem();
  if (disk->AreMbrSlotsUsed()) {
    _PRIMARY_SLOTS empty{};
    disk->SetPrimarySlots(&empty);
  }
  const JRV_STATUS rc = SendChange(disk, volume, shift);
  WalkGroup(group, Binding::Attach);
  // A piece the walk did not meet (its member unreadable) keeps its volume.
  if (!m_part.GetFDiskItem()) m_part.SetFDiskItem(volume);
  if (disk->AreMbrSlotsUsed()) disk->CorrectPartitionsListEx();
  return rc;
}

JRV_STATUS CLdmVolumeChange::SendChange(CDisk* disk, FDISK::IFDiskItem* volume, int64_t shift) {
  // Half a database change is a group Windows cannot import: no break
  // until the library is done.
  BreakGuard guard;
  const uint32_t signature = disk->GetMbrID();
  const int64_t sectorSize = static_cast<int64_t>(disk->GetSectorSize());
  FDISK::FDISK_RESIZE_MOVE request{};
  request.Offset = shift * sectorSize;
  request.Size = m_part.GetSize() * static_cast<uint64_t>(sectorSize);
  const uint32_t status =
      volume->IoCtl(FDISK::FDISK_IOCTL_RESIZE_MOVE, &request, sizeof request, nullptr, 0, nullptr);
  const JRV_STATUS rc = status ? MapOMVLError(status) : JRV_OK;
  disk->SetMbrID(signature, 0);
  return rc;
}

void CLdmVolumeChange::WalkGroup(FDISK::IFDiskItem* group, Binding binding) {
  if (!group) return;
  FDISK::FDISK_ITEM member, memberDisk;
  for (FDISK::IFDiskItem* volume = group->GetChild(); volume; volume = volume->GetNext())
    for (FDISK::IFDiskItem* plex = volume->GetChild(); plex; plex = plex->GetNext())
      for (FDISK::IFDiskItem* part = plex->GetChild(); part; part = part->GetNext()) {
        if (!ReadItem(part, &member) || !ReadItem(part->GetChild(), &memberDisk)) return;
        BindPiece(volume, member, memberDisk, binding);
      }
}

void CLdmVolumeChange::BindPiece(FDISK::IFDiskItem* volume, const FDISK::FDISK_ITEM& member,
                                 const FDISK::FDISK_ITEM& memberDisk, Binding binding) {
  using namespace dynrec;
  const auto* raw = reinterpret_cast<const uint8_t*>(&memberDisk);
  const int32_t number = static_cast<int32_t>(le::u32(raw + kDynDiskNumber));
  if (number == -1) return;  // the piece is on no disk of this machine
  CDisk* disk = m_computer->GetDiskByNumber(static_cast<uint32_t>(number));
  if (!CDisk::Valid(disk)) return;
  const auto& part = *reinterpret_cast<const FDISK::LDM_PART_INFO*>(member.Raw);
  const uint64_t start =
      le::u64(raw + kDynDiskDataStart) + LdmPartStart(part) / disk->GetSectorSize();
  CPartition* piece = CPartition::FromObject(disk->GetPartByStart(start));
  if (!piece) return;
  if (binding == Binding::Detach) {
    piece->ReleaseFDiskItem();
    return;
  }
  piece->ReleaseFDiskItem();
  piece->SetFDiskItem(volume);
  if (!disk->AreMbrSlotsUsed()) return;
  const uint8_t slot = LdmPartSlot(part);
  if (slot == 0) return;
  piece->SetSlotNumber(static_cast<uint8_t>(slot - 1));
  disk->AddPartitionSlot(piece);
}
