// SPDX-License-Identifier: GPL-2.0-or-later
// The views over an archive's information record, its backup parameters,
// object identifiers and archive references (the arc{...} flag record is
// the archive table's: engine/archtable/arcflags.cpp).
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/api/actblocks_backup.h"
#include "engine/api/objid.h"
#include "engine/archtable/srcdesc.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/arc/arcinfo.h"
#include "prim/byteorder.h"
#include "unitext/unitext.h"

namespace ArchiveDirectory {

namespace {

constexpr uint64_t kPartFlagSystem = 1u << 9;
// Kinds of the location byte of an archive reference.
constexpr uint8_t kRefInsideVolume = 3;

// The output is written in every case, so without a record the caller holds a zero GUID. One
// nonzero half is enough: low 0 with high 5 counts as a GUID.
bool TakeGuid(uint32_t low, uint32_t high, ARC_GUID& out) {
  out = ARC_GUID{low, high};
  return low != 0 || high != 0;
}

}  // namespace

bool CArcInfoHelper::Guid(ARC_GUID& out) const {
  return m_info ? TakeGuid(m_info->guidLow, m_info->guidHigh, out) : TakeGuid(0, 0, out);
}
bool CArcInfoHelper::BaseGuid(ARC_GUID& out) const {
  return m_info ? TakeGuid(m_info->baseGuidLow, m_info->baseGuidHigh, out) : TakeGuid(0, 0, out);
}
bool CArcInfoHelper::FlagIncrement() const { return m_info && (m_info->flags & ARCFLAG_INCREMENT); }
bool CArcInfoHelper::FlagEncrypted() const { return m_info && (m_info->flags & ARCFLAG_ENCRYPTED); }
bool CArcInfoHelper::FlagCompressed() const {
  return m_info && (m_info->flags & ARCFLAG_COMPRESSED);
}
bool CArcInfoHelper::FlagExcludeFiles() const {
  return m_info && (m_info->flags & ARCFLAG_EXCLUDE_FILES);
}
bool CArcInfoHelper::FlagVirtual() const { return m_info && (m_info->flags & ARCFLAG_VIRTUAL); }
// A missing record counts as able to take an increment, while the other flags read as false.
// Describe without a record therefore passes on bit 6 alone, 0x40.
bool CArcInfoHelper::FlagCanIncrement() const {
  return !m_info || (m_info->flags2 & ARCFLAG2_CAN_INCREMENT);
}
bool CArcInfoHelper::FlagSystem() const {
  const _PARTITION_INFO* part = PartInfo();
  return part && (uint64_t(part->stateFlags) & kPartFlagSystem);
}
uint32_t CArcInfoHelper::CompressLevel() const {
  return m_info ? uint32_t(m_info->compressionLevel) : 0;
}
uint32_t CArcInfoHelper::Files() const { return m_info ? uint32_t(m_info->files) : 0; }
uint64_t CArcInfoHelper::Size() const { return m_info ? uint64_t(m_info->size) : 0; }
const char* CArcInfoHelper::Label() const {
  if (!m_info) return emptyString;
  // The zero goes into the record itself: a label that fills its field loses its last character,
  // and the record must be writable.
  m_info->label[sizeof m_info->label - 1] = 0;
  return m_info->label;
}
const char* CArcInfoHelper::LongComment() const {
  return m_info && m_info->longCommentLength != 0 ? m_longComment : nullptr;
}
uint32_t CArcInfoHelper::CreationTime() const {
  // A stored time of zero, like a missing record, gives the present time, so two calls on such a
  // record may differ.
  const uint64_t t = m_info ? uint64_t(m_info->creationTime) : 0;
  return t ? static_cast<uint32_t>(t) : static_cast<uint32_t>(std::time(nullptr));
}

// Partition and extended kinds share 2; 0 stands for an unlisted kind as well as for no record.
int CArcInfoHelper::ArcType() const {
  if (!m_info) return 0;
  switch (uint32_t(m_info->kind)) {
    case ARCKIND_MERGED:
      return 5;
    case ARCKIND_PARTITION:
    case ARCKIND_EXTENDED:
      return 2;
    case ARCKIND_DISK:
      return 1;
    case ARCKIND_MBR:
      return 3;
    case ARCKIND_FIRST_TRACK:
      return 4;
    default:
      return 0;
  }
}

_PARTITION_INFO* CArcInfoHelper::PartInfo() const {
  if (!m_info) return nullptr;
  const auto* words = reinterpret_cast<const uint8_t*>(&m_info->source);
  // The source description counts as present only when its 32-bit words at offsets 0 and 12 are
  // both nonzero. DiskInfo relies on the same test, and FlagSystem is false when it fails.
  if (le::get<uint32_t>(words) == 0 || le::get<uint32_t>(words + 12) == 0) return nullptr;
  return &m_info->source.part;
}

_DISK_INFO* CArcInfoHelper::DiskInfo() const { return PartInfo() ? &m_info->source.disk : nullptr; }

int CArcInfoHelper::Describe(char* buffer, size_t size) const {
  // These bit positions are the ones handed to DescribeFlags, kept apart from the record's own
  // flag values. An encrypted increment with no other flag gives 3.
  uint32_t flags = 0;
  if (FlagIncrement()) flags |= 1u << 0;
  if (FlagEncrypted()) flags |= 1u << 1;
  if (FlagCompressed()) flags |= 1u << 2;
  if (FlagSystem()) flags |= 1u << 3;
  if (FlagExcludeFiles()) flags |= 1u << 4;
  if (FlagVirtual()) flags |= 1u << 5;
  if (FlagCanIncrement()) flags |= 1u << 6;
  return DescribeFlags(buffer, size, static_cast<uint16_t>(Files()),
                       static_cast<uint8_t>(CompressLevel()), flags);
}

uint32_t CObjIdHelper::Type() const { return m_id ? uint32_t(m_id->objType) : 0; }
bool CObjIdHelper::IsPartition() const { return Type() == 6 || Type() == 8; }

bool CBackupInfoHelper::FlagBurnToCD() const { return m_info && (m_info->flags & BACKUP_BURN); }

int CBackupInfoHelper::OBRPath(char* buffer, size_t size) const {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  if (!m_info) return 0;
  const int n = std::snprintf(buffer, size, "obr://drive%u.burner%u", uint32_t(m_info->burner),
                              uint32_t(m_info->burnerId));
  // snprintf returns the length it wanted, not what it wrote. Drive 1 with burner 2 needs 20
  // characters; a buffer of 16 holds 15 and a zero, so 15 is returned.
  return n < 0 ? 0 : (static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1));
}

ObjID_tag* CBackupInfoHelper::OMVLObjID() const {
  if (!m_info) return nullptr;
  ObjID_tag* id = &m_info->targetPartId;
  // An identifier not yet filled in is looked up from the partition handle and stored in the
  // record, so later calls find it there. The lookup needs the root manager; without it, or when
  // it fails, the result is null.
  if (id->objType == 0 && m_info->targetPartHandle != 0) {
    if (!CStubManBase::Root() ||
        CStubManBase::GetObjID(uint64_t(m_info->targetPartHandle), id) != JRV_OK)
      return nullptr;
  }
  return id->objType == 0 ? nullptr : id;
}

bool CImgRefHelper::IsOMVL() const {
  return m_ref && reinterpret_cast<const uint8_t*>(m_ref)[3] == kRefInsideVolume;
}

ObjID_tag* CImgRefHelper::OMVLObjID() const {
  // The pointer leads into the reference, 4 bytes in, and is returned whatever the location kind;
  // only IsOMVL tells whether a partition is meant.
  return m_ref ? reinterpret_cast<ObjID_tag*>(reinterpret_cast<uint8_t*>(m_ref) + 4) : nullptr;
}

}  // namespace ArchiveDirectory
