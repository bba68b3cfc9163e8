// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/model/part/partdyn.h"

#include <cstring>

#include "engine/fdisk/items.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/volume/filesystem.h"

namespace {

// A GUID text of a record field (40 bytes, possibly unterminated).
bool GuidOfText(const uint8_t* field, _GUID* out) {
  // The field can fill all 40 bytes with no terminator, so the buffer has a 41st byte for one
  // before String2Guid reads it.
  char text[41];
  dynrec::Text(field, 40, text, sizeof text);
  return String2Guid(out, text) != 0;
}

}  // namespace

CDynamicVolume::CDynamicVolume(int kind)
    : CPartition(OBJ_TYPE_DYNAMIC_VOLUME), m_kind(static_cast<uint32_t>(kind)) {}

bool CDynamicVolume::Valid() const {
  return CBaseObj::Valid() && GetObjType() == OBJ_TYPE_DYNAMIC_VOLUME;
}

JRV_STATUS CDynamicVolume::Create(CDisk* disk, tag_Partition* params) {
  const JRV_STATUS rc = CPartition::Create(disk, params);
  if (rc == JRV_OK && !disk->IsDynamic()) return JRV_E_INTERNAL;
  return rc;
}

JRV_STATUS CDynamicVolume::CreateCopy(CDisk* disk, CPartition* source) {
  const JRV_STATUS rc = CPartition::CreateCopy(disk, source);
  if (rc != JRV_OK) return rc;
  // The cast is tested only after the base has copied its share, so on JRV_E_BAD_PARAMETER this
  // object is half copied and must not be used as a volume.
  auto* s = dynamic_cast<CDynamicVolume*>(source);
  if (!Valid(s)) return JRV_E_BAD_PARAMETER;
  m_dynamicNative = s->m_dynamicNative;
  m_volumeFirst = s->m_volumeFirst;
  m_volumeSize = s->m_volumeSize;
  m_volumeFsSize = s->m_volumeFsSize;
  m_volumeUsedSize = s->m_volumeUsedSize;
  m_dynType = s->m_dynType;
  m_groupState = s->m_groupState;
  m_lvm = s->m_lvm;
  std::memcpy(m_groupName, s->m_groupName, sizeof m_groupName);
  std::memcpy(m_volumeName, s->m_volumeName, sizeof m_volumeName);
  std::memcpy(m_lvmGroupUuid, s->m_lvmGroupUuid, sizeof m_lvmGroupUuid);
  std::memcpy(m_lvmVolumeUuid, s->m_lvmVolumeUuid, sizeof m_lvmVolumeUuid);
  std::memcpy(m_segmentName, s->m_segmentName, sizeof m_segmentName);
  std::memcpy(m_segmentUuid, s->m_segmentUuid, sizeof m_segmentUuid);
  return JRV_OK;
}

// Both record forms must set names, identifiers, type, state and m_lvm before this call: GetInfo
// is virtual, and the override here packs those fields into the info that CreateFileSystem
// receives.
JRV_STATUS CDynamicVolume::FinishInit(uint64_t start, uint64_t length) {
  _PARTITION_INFO info{};
  GetInfo(&info);
  const JRV_STATUS rc =
      m_fileSystem ? m_fileSystem->CreateFileSystem(&info, nullptr) : JRV_E_INTERNAL;
  // The used size of a volume spread over pieces is shared out when the
  // pieces are put together; a piece alone keeps what it read.
  if (!IsFormatted()) {
    // Reached whatever rc is: one unformatted volume is enough to withdraw the disk's permission
    // for the MBR conversion.
    if (CDisk* disk = GetDisk()) disk->SetMbrConversionAllowed(0);
  }
  if (rc == JRV_OK) {
    // Written only on success; after a failure the table entry keeps its earlier content.
    std::memset(&m_tableEntry, 0, sizeof m_tableEntry);
    m_tableEntry.StartingOffset = start;
    m_tableEntry.PartitionLength = length;
  }
  return rc;
}

JRV_STATUS CDynamicVolume::InitFDiskAndFSData(const FDISK::LDM_GROUP_INFO& group,
                                              const FDISK::LDM_VOLUME_INFO& volume,
                                              const FDISK::LDM_PLEX_INFO& plex,
                                              const FDISK::LDM_PART_INFO& part) {
  using namespace dynrec;
  // Several flags may be set at once, so the order of the tests decides. Flags 0x12 give 32,
  // because 0x10 is tested before 0x2. With flags 0x2 alone, two plexes give 16, one plex of three
  // members gives 2, and one plex of one member gives 1, the simple volume that GetActionFlags
  // looks for.
  const uint32_t flags = LdmVolumeFlags(volume);
  uint32_t type = 0;
  if (flags & 0x10)
    type = 32;
  else if (flags & 0x8)
    type = 8;
  else if (flags & 0x4)
    type = 4;
  else if (LdmVolumePlexes(volume) > 1)
    type = 16;
  else if (flags & 0x2)
    type = LdmPlexMembers(plex) > 1 ? 2 : 1;
  SetDynType(type);
  SetVolumeName(nullptr);
  SetVolumeSymLink(nullptr);
  Text(LdmGroupName(group), 32, m_groupName, sizeof m_groupName);
  Text(LdmVolumeName(volume), 32, m_volumeName, sizeof m_volumeName);
  GuidOfText(LdmGroupGuid(group), &m_groupGuid);
  _GUID volumeGuid{};
  // A text that does not parse leaves the volume GUID as it was. SameVolume matches LDM pieces by
  // this GUID and takes an all-zero one as no identity.
  if (GuidOfText(LdmVolumeGuid(volume), &volumeGuid)) SetVolumeGUID(&volumeGuid);
  const uint32_t state = LdmGroupState(group);
  // States 1 and 3 are kept and any other becomes 2, so a raw 0 or 7 is stored as 2.
  // IsLdmGroupStateOk accepts only 1.
  m_groupState = state == 3 ? 3 : state == 1 ? 1 : 2;
  const uint32_t ss = GetSectorSize();
  // The record counts in bytes, the table entry in sectors: a start of 1048576 with 512-byte
  // sectors becomes 2048.
  const JRV_STATUS rc = FinishInit(LdmPartStart(part) / ss, LdmPartLength(part) / ss);
  if (rc == JRV_OK) m_volumeFirst = LdmPartVolumeOffset(part) == 0 ? 1 : 0;
  return rc;
}

JRV_STATUS CDynamicVolume::InitFDiskAndFSData(const FDISK::LVM_GROUP_INFORMATION& group,
                                              const FDISK::LVM_VOLUME_INFORMATION& volume,
                                              const FDISK::LVM_PE_SEGMENT_INFORMATION& extents,
                                              const FDISK::LVM_LV_SEGMENT_INFORMATION& segment) {
  using namespace dynrec;
  const uint32_t type = LvmLvSegmentType(segment);
  // Types outside 1 to 6 are stored as 0, so a record type of 9 reads back as 0.
  SetDynType(type >= 1 && type <= 6 ? type : 0);
  Text(LvmGroupName(group), 32, m_groupName, sizeof m_groupName);
  Text(LvmVolumeName(volume), 32, m_volumeName, sizeof m_volumeName);
  Text(LvmPeName(extents), 32, m_segmentName, sizeof m_segmentName);
  Text(LvmGroupUuid(group), 40, m_lvmGroupUuid, sizeof m_lvmGroupUuid);
  Text(LvmVolumeUuid(volume), 40, m_lvmVolumeUuid, sizeof m_lvmVolumeUuid);
  Text(LvmPeUuid(extents), 40, m_segmentUuid, sizeof m_segmentUuid);
  m_groupState = LvmGroupState(group);
  // Must come before FinishInit, whose GetInfo call chooses between the LVM and the LDM layout by
  // this flag.
  m_lvm = 1;
  const JRV_STATUS rc = FinishInit(LvmPeFirst(extents), LvmPeCount(extents));
  // The piece at offset 0 of the logical volume holds its beginning; after a failed init the flag
  // keeps its earlier value.
  if (rc == JRV_OK) m_volumeFirst = LvmLvSegmentOffset(segment) == 0 ? 1 : 0;
  return rc;
}
