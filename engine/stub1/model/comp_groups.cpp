// SPDX-License-Identifier: GPL-2.0-or-later
// CComputer: the volume groups of dynamic disks (LDM) and LVM2 physical
// volumes. The partition-table library shows each group as an item tree of
// its own; every piece of every volume becomes a dynamic volume object on
// the disk that holds the piece.
#include <cstring>

#include "engine/base/errmap.h"
#include "engine/fdisk/items.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/dynrecords.h"
#include "engine/stub1/model/part/partdyn.h"

namespace {

// Used where the library itself reported no error: a missing item, or a group item that is not an
// LDM group.
constexpr uint32_t kInvalidParameter = 87;  // the library's code family
constexpr uint8_t kDynamicType = 0x42;

// The item's information; the library's status of the read.
uint32_t ReadItem(FDISK::IFDiskItem* item, FDISK::FDISK_ITEM* info) {
  // Callers read many items into one buffer, so it is cleared first and nothing of the item before
  // shows through.
  std::memset(info, 0, sizeof *info);
  if (!item) return kInvalidParameter;
  return item->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, info, sizeof *info, nullptr);
}

// A record of the item's information, seen as the library's record type.
template <class Record>
const Record& RecordOf(const FDISK::FDISK_ITEM& info) {
  // A view into info, not a copy: it lasts only as long as info and changes when another item is
  // read into the same buffer.
  return *reinterpret_cast<const Record*>(info.Raw);
}

}  // namespace

// Walks volumes, their plexes and their parts, and hands each part to AddLdmItem with the records
// of all levels above it. Only failed reads end the walk and reach the caller; the result of
// AddLdmItem is dropped, so a piece that cannot be added does not hold back the others.
JRV_STATUS CComputer::BuildLdmGroup(FDISK::IFDiskItem* group, FDISK::IFDiskManager* manager) {
  FDISK::FDISK_ITEM groupInfo;
  uint32_t status = ReadItem(group, &groupInfo);
  if (status != 0 || groupInfo.Type != FDISK::FDISK_ITEM_LDM_GROUP)
    return MapOMVLError(status ? status : kInvalidParameter);
  FDISK::FDISK_ITEM volumeInfo, plexInfo, partInfo, diskInfo;
  for (FDISK::IFDiskItem* volume = group->GetChild(); volume && status == 0;
       volume = volume->GetNext()) {
    for (FDISK::IFDiskItem* plex = volume->GetChild(); plex && status == 0;
         plex = plex->GetNext()) {
      for (FDISK::IFDiskItem* part = plex->GetChild(); part && status == 0;
           part = part->GetNext()) {
        // The part's first child is its disk. If there is none, ReadItem reports an invalid
        // parameter and the whole walk ends.
        FDISK::IFDiskItem* disk = part->GetChild();
        // A break leaves only the part loop; the status tests in the plex and volume loops then
        // end those too, so the first error is the one returned.
        if ((status = ReadItem(group, &groupInfo)) != 0) break;
        if ((status = ReadItem(volume, &volumeInfo)) != 0) break;
        if ((status = ReadItem(plex, &plexInfo)) != 0) break;
        if ((status = ReadItem(part, &partInfo)) != 0) break;
        if ((status = ReadItem(disk, &diskInfo)) != 0) break;
        AddLdmItem(manager, volume, disk, diskInfo, RecordOf<FDISK::LDM_GROUP_INFO>(groupInfo),
                   RecordOf<FDISK::LDM_VOLUME_INFO>(volumeInfo),
                   RecordOf<FDISK::LDM_PLEX_INFO>(plexInfo),
                   RecordOf<FDISK::LDM_PART_INFO>(partInfo));
      }
    }
  }
  return MapOMVLError(status);
}

JRV_STATUS CComputer::AddLdmItem(FDISK::IFDiskManager* manager, FDISK::IFDiskItem* volumeItem,
                                 FDISK::IFDiskItem* diskItem, const FDISK::FDISK_ITEM& diskInfo,
                                 const FDISK::LDM_GROUP_INFO& group,
                                 const FDISK::LDM_VOLUME_INFO& volume,
                                 const FDISK::LDM_PLEX_INFO& plex,
                                 const FDISK::LDM_PART_INFO& part) {
  using namespace dynrec;
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&diskInfo);
  const int32_t number = static_cast<int32_t>(le::u32(raw + kDynDiskNumber));
  if (number == -1) return JRV_OK;  // the piece is on no disk of this machine
  CDisk* disk = GetDiskByNumber(static_cast<uint32_t>(number));
  // The status is not looked at here; the Valid test below decides whether there is a disk to go
  // on with.
  if (!disk) AddDisk(diskItem, &disk, manager);
  if (!CDisk::Valid(disk)) return JRV_E_INTERNAL;

  const uint32_t ss = disk->GetSectorSize();
  const uint64_t base = le::u64(raw + kDynDiskDataStart);
  // The part's start and length are in bytes, while the disk's data start is already in sectors.
  // With 512-byte sectors, a data start of 2048 and a part start of 1048576 bytes, first is 2048 +
  // 2048 = 4096.
  const uint64_t first = base + LdmPartStart(part) / ss;
  const uint64_t length = LdmPartLength(part) / ss;
  // Also catches a part shorter than one sector, which the division rounds to 0; its last sector
  // would lie before its first.
  if (length == 0) return JRV_E_INCOMPATIBLE_DATA;
  tag_Partition t{};
  t.type = LdmPartNoType(part) ? 0 : kDynamicType;
  const uint8_t slotByte = LdmPartSlot(part);
  // The slot byte counts from 1, and 0 means none: 3 gives slot 2. It counts only when the disk's
  // slot flag is set; otherwise the piece is marked as having no slot.
  const uint8_t slot = le::u32(raw + kDynDiskSlotFlag) != 0 && slotByte > 0
                           ? static_cast<uint8_t>((slotByte - 1) & 7)
                           : uint8_t{PART_NO_SLOT};
  t.flags = static_cast<uint8_t>(PART_FLAG_PRIMARY | (slot << PART_SLOT_SHIFT));
  disk->SetSizes(first, first + length - 1, &t);
  // One volume with several plexes or members is enough to rule out conversion for the disk; a
  // simple volume added later does not allow it again.
  if (LdmVolumePlexes(volume) != 1 || LdmPlexMembers(plex) != 1) disk->SetMbrConversionAllowed(0);

  CPartition* added = nullptr;
  JRV_STATUS rc = disk->AddPartition(&t, &added);
  auto* piece = dynamic_cast<CDynamicVolume*>(added);
  if (rc == JRV_OK && CDynamicVolume::Valid(piece)) {
    // The item is the volume's, not the part's, so all pieces of one volume refer to the same
    // item.
    piece->SetFDiskItem(volumeItem);
    rc = piece->InitFDiskAndFSData(group, volume, plex, part);
  }
  return rc;
}

// A group's children are volumes, whose extents lie below their segments, or free extents;
// children of other types are skipped. As with LDM, a failed read ends the walk, but a failed
// AddLvmItem does not.
JRV_STATUS CComputer::BuildLvmGroup(FDISK::IFDiskItem* group, FDISK::IFDiskManager* manager) {
  if (!group) return JRV_E_BAD_PARAMETER;
  FDISK::FDISK_ITEM groupInfo;
  uint32_t status = ReadItem(group, &groupInfo);
  if (status != 0) return MapOMVLError(status);
  // Stays good for the whole walk because groupInfo is not read into again; child items go into
  // buffers of their own.
  const auto& groupRecord = RecordOf<FDISK::LVM_GROUP_INFORMATION>(groupInfo);
  FDISK::FDISK_ITEM childInfo, segmentInfo, extentInfo;
  for (FDISK::IFDiskItem* child = group->GetChild(); child && status == 0;
       child = child->GetNext()) {
    if ((status = ReadItem(child, &childInfo)) != 0) break;
    if (childInfo.Type == FDISK::FDISK_ITEM_LVM_VOLUME) {
      const auto& volumeRecord = RecordOf<FDISK::LVM_VOLUME_INFORMATION>(childInfo);
      for (FDISK::IFDiskItem* segment = child->GetChild(); segment && status == 0;
           segment = segment->GetNext()) {
        if ((status = ReadItem(segment, &segmentInfo)) != 0) break;
        uint8_t segmentRecord[dynrec::kLvmLvSegmentSize];
        std::memcpy(segmentRecord, segmentInfo.Raw, sizeof segmentRecord);
        const auto& lvSegment =
            *reinterpret_cast<const FDISK::LVM_LV_SEGMENT_INFORMATION*>(segmentRecord);
        for (FDISK::IFDiskItem* extent = segment->GetChild(); extent && status == 0;
             extent = extent->GetNext()) {
          if ((status = ReadItem(extent, &extentInfo)) != 0) break;
          if (extentInfo.Type == FDISK::FDISK_ITEM_LVM_PE) {
            AddLvmItem(manager, child, extent, groupRecord, volumeRecord,
                       RecordOf<FDISK::LVM_PE_SEGMENT_INFORMATION>(extentInfo), lvSegment);
          } else if (extentInfo.Type == FDISK::FDISK_ITEM_LVM_VOLUME) {
            // A volume inside the volume: its pieces two levels deeper.
            for (FDISK::IFDiskItem* inner = extent->GetChild(); inner && status == 0;
                 inner = inner->GetNext()) {
              for (FDISK::IFDiskItem* grand = inner->GetChild(); grand && status == 0;
                   grand = grand->GetNext()) {
                FDISK::FDISK_ITEM grandInfo;
                if ((status = ReadItem(grand, &grandInfo)) != 0) break;
                // Pieces found at this depth are added under the outer volume, with its item and
                // record and the outer segment.
                AddLvmItem(manager, child, grand, groupRecord, volumeRecord,
                           RecordOf<FDISK::LVM_PE_SEGMENT_INFORMATION>(grandInfo), lvSegment);
              }
            }
          }
        }
      }
    } else if (childInfo.Type == FDISK::FDISK_ITEM_LVM_PE) {
      // Free extents directly under the group.
      uint8_t noVolume[dynrec::kLvmVolumeSize] = {};
      uint8_t noSegment[dynrec::kLvmLvSegmentSize] = {};
      // The null volume item tells AddLvmItem that the extent is free; the zeroed records fill the
      // parameters that have no volume or segment to describe.
      AddLvmItem(manager, nullptr, child, groupRecord,
                 *reinterpret_cast<const FDISK::LVM_VOLUME_INFORMATION*>(noVolume),
                 RecordOf<FDISK::LVM_PE_SEGMENT_INFORMATION>(childInfo),
                 *reinterpret_cast<const FDISK::LVM_LV_SEGMENT_INFORMATION*>(noSegment));
    }
  }
  return MapOMVLError(status);
}

JRV_STATUS CComputer::AddLvmItem(FDISK::IFDiskManager* manager, FDISK::IFDiskItem* volumeItem,
                                 FDISK::IFDiskItem* extentItem,
                                 const FDISK::LVM_GROUP_INFORMATION& group,
                                 const FDISK::LVM_VOLUME_INFORMATION& volume,
                                 const FDISK::LVM_PE_SEGMENT_INFORMATION& extents,
                                 const FDISK::LVM_LV_SEGMENT_INFORMATION& segment) {
  using namespace dynrec;
  const int32_t number = LvmPeDisk(extents);
  if (number == -1) return JRV_OK;
  CDisk* disk = GetDiskByNumber(static_cast<uint32_t>(number));
  if (!disk) {
    // The disk's item is needed only when the model has no disk of that number yet; it is the
    // extent's first child.
    FDISK::IFDiskItem* diskItem = extentItem ? extentItem->GetChild() : nullptr;
    if (!diskItem) return JRV_E_INTERNAL;
    AddDisk(diskItem, &disk, manager);
  }
  if (!CDisk::Valid(disk)) return JRV_E_INTERNAL;
  const uint64_t count = LvmPeCount(extents);
  if (count == 0) return JRV_E_INCOMPATIBLE_DATA;
  tag_Partition t{};
  t.type = kDynamicType;
  t.flags = 0xE2;
  const uint64_t first = LvmPeFirst(extents);
  // First and count go in unscaled, unlike the byte values in AddLdmItem, and the end is
  // inclusive: first 2048 with count 8192 ends at 10239.
  disk->SetSizes(first, first + count - 1, &t);
  // Done for every LVM piece, whatever the layout of its volume.
  disk->SetMbrConversionAllowed(0);
  CPartition* added = nullptr;
  JRV_STATUS rc = disk->AddPartition(&t, &added);
  auto* piece = dynamic_cast<CDynamicVolume*>(added);
  if (rc == JRV_OK && CDynamicVolume::Valid(piece)) {
    if (volumeItem) {
      piece->SetFDiskItem(volumeItem);
    } else {
      // With no volume to refer to, a free extent keeps its own item.
      piece->SetFDiskItem(extentItem);
      tag_Partition own{};
      // The parameters are read back and rewritten so that only the free flag is added and the
      // rest stays as the disk recorded it.
      piece->GetParams(&own);
      own.flags |= PART_FLAG_FREE;
      piece->SetParams(&own);
      piece->SetFreeSpaceFdiskCreated();
    }
    // Runs for free extents too, which pass the zeroed volume and segment records.
    rc = piece->InitFDiskAndFSData(group, volume, extents, segment);
  }
  return rc;
}
