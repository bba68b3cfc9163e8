// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/part.h"

#include <cstring>
#include <new>

#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/platform/bios/bioheritage.h"
#include "engine/platform/hfs/hfsfreeze.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/platform/rwblocks/partrwblock.h"
#include "engine/stub1/api/objid.h"
#include "engine/stub1/comp.h"
#include "engine/stub1/disk.h"
#include "engine/stub1/extended.h"
#include "engine/stub1/stubman.h"

namespace {

constexpr _GUID MakeGuid(uint32_t d1, uint16_t d2, uint16_t d3, uint64_t d4) {
  _GUID g{};
  for (int i = 0; i < 4; ++i) g.Data1.raw[i] = static_cast<uint8_t>(d1 >> (8 * i));
  for (int i = 0; i < 2; ++i) g.Data2.raw[i] = static_cast<uint8_t>(d2 >> (8 * i));
  for (int i = 0; i < 2; ++i) g.Data3.raw[i] = static_cast<uint8_t>(d3 >> (8 * i));
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(d4 >> (8 * (7 - i)));
  return g;
}

// Basic data partitions carry their hidden state in GPT attribute bit 62.
constexpr _GUID kBasicDataGuid = MakeGuid(0xEBD0A0A2, 0xB9E5, 0x4433, 0x87C068B6B72699C7ull);
constexpr uint64_t kGptAttrHidden = 1ull << 62;
constexpr uint8_t kBackupKistType = 0xBC;

bool SameGuid(const _GUID& a, const _GUID& b) { return std::memcmp(&a, &b, sizeof(_GUID)) == 0; }

// 2: the type has no hidden form; 1: the visible form has bit 4 set;
// 0: the hidden form has bit 4 set.
int GetHideMode(uint8_t type) {
  switch (type & 0xEF) {
    case 0x00: case 0x05: case 0x0F: case 0x44: case 0x45: case 0xA7: case 0xA8: case 0xED:
      return 2;
    case 0x03: case 0x28: case 0x29: case 0x8F: case 0xCB: case 0xCE: case 0xEE:
      return 1;
    default:
      return 0;
  }
}

const char kLogFsNames[28][7] = {
    "FAT16 ", "FAT12 ", "FAT32 ", "HPFS  ", "NTFS  ", "EXT2FS", "LSWAP ", "LSWAP2",
    "EXT3FS", "REISER", "      ", "      ", "      ", "      ", "      ", "      ",
    "      ", "      ", "      ", "      ", "      ", "      ", "      ", "HFS   ",
    "EXT4FS", "ExFAT ", "ReFS  ", "XFS   ",
};

}  // namespace

const _GUID twlbcGUID = MakeGuid(0xDC3AA867, 0xF13F, 0x4A13, 0x48414C5645524EBCull);

CPartition::CPartition(uint32_t type) : CPartitionBase(type) {
  m_params.flags = PART_NO_SLOT << PART_SLOT_SHIFT;
}

CPartition::~CPartition() {
  // A partition that goes with loans still open takes its block along, so
  // the volume manager never keeps a volume on a dead block.
  if (m_physical == this && m_volumeRWBlock) CloseVolumeRWBlock();
}

JRV_STATUS CPartition::Create(CDisk* disk, tag_Partition* params) {
  if (!CDisk::Valid(disk)) return JRV_E_NO_SUCH_DISK;
  SetStubMan(disk->GetStubMan());
  m_disk = disk;
  disk->GetDiskParams(&m_diskParams);
  if (params) std::memcpy(&m_params, params, sizeof(m_params));
  m_backupKist = IsBackupKist(this) ? 1 : 0;
  if (IsPhysical()) m_physical = this;
  if (disk->IsGPT() && m_backupKist) m_volumeTypeGuid = twlbcGUID;
  return JRV_OK;
}

bool CPartition::IsPhysical() const {
  if (m_physical) return m_physical == this;
  return CBaseObj::IsPhysical();
}

bool CPartition::IsLockEnable() {
  if (CBaseObj::IsLockEnable()) return true;
  if (!m_physical) return false;
  if (m_physical == this) return m_partLockEnable > 0;
  return m_physical->IsLockEnable();
}

int CPartition::EnableLock() {
  if (!m_physical) return 0;
  return ++m_physical->m_partLockEnable;
}

int CPartition::DisableLock() {
  if (!m_physical) return 0;
  return --m_physical->m_partLockEnable;
}

CDisk* CPartition::GetDisk() {
  if (!m_disk) {
    m_lastError = JRV_E_DISK_NOT_FOUND;
    return nullptr;
  }
  if (!CDisk::Valid(m_disk)) {
    m_lastError = JRV_E_DISK_NOT_VALID;
    return nullptr;
  }
  return m_disk;
}

CComputer* CPartition::GetComputer() {
  CDisk* disk = GetDisk();
  return disk ? disk->GetComputer() : nullptr;
}

JRV_STATUS CPartition::GetID(ObjID_tag* id) {
  CDisk* disk = GetDisk();
  if (!disk) return m_lastError;
  const JRV_STATUS st = disk->GetID(id);
  if (st != JRV_OK) return st;
  id->objType = GetObjType();
  id->partNumber = GetPartRelativeNumber();
  id->originId = GetOriginalID();
  id->partStart = GetStart();
  uint32_t flags = OBJID_START64_VALID;
  if (IsPrimary()) flags |= OBJID_PRIMARY;
  if (IsExtended()) flags |= OBJID_EXTENDED;
  if (IsError()) flags |= OBJID_ERROR_PARTITION;
  id->partFlags = flags;
  if (disk->IsGPT()) {
    id->volumeTypeGuid = m_volumeTypeGuid;
    id->volumeGuid = m_volumeGuid;
  }
  return JRV_OK;
}

CPartition* CPartition::GetNextPartition() {
  CDisk* disk = GetDisk();
  if (!disk) return nullptr;
  if (IsPrimary()) {
    m_lastError = JRV_OK;
    return disk->GetNextPartition(this);
  }
  CExtendedPartition* ext = disk->GetExtended();
  if (!ext) {
    m_lastError = disk->GetLastError();
    return nullptr;
  }
  m_lastError = JRV_OK;
  return ext->GetNextPartition(this);
}

CPartition* CPartition::GetPrevPartition() {
  CDisk* disk = GetDisk();
  if (!disk) return nullptr;
  if (IsPrimary()) {
    m_lastError = JRV_OK;
    return disk->GetPrevPartition(this);
  }
  CExtendedPartition* ext = disk->GetExtended();
  if (!ext) {
    m_lastError = disk->GetLastError();
    return nullptr;
  }
  m_lastError = JRV_OK;
  return ext->GetPrevPartition(this);
}

JRV_STATUS CPartition::GetInfo(_PARTITION_INFO*, int, int, int) { return JRV_E_NOT_SUPPORTED; }

OMVL::CRWBlock* CPartition::GetVolumeRWBlock(uint32_t flags) {
  if (!m_physical) {
    m_lastError = JRV_E_VIRTUAL_PARTITION;
    return nullptr;
  }
  if (m_physical != this) {
    OMVL::CRWBlock* block = m_physical->GetVolumeRWBlock(flags);
    m_volumeRWBlock = block ? m_physical->m_volumeRWBlock : nullptr;
    if (!block) m_lastError = m_physical->GetLastError();
    return block;
  }
  m_lastError = JRV_OK;
  uint32_t wanted = flags & ~VOLACC_LOCKED;
  if ((flags & ~(VOLACC_READ_ONLY | VOLACC_LOCKED)) == 0)
    wanted |= m_volumeAccessFlags & ~VOLACC_READ_ONLY;
  // A read-only borrower shares the open block of the same kind.
  if (m_volumeAccessFlags != 0 && (wanted & ~VOLACC_READ_ONLY) == m_volumeAccessFlags)
    wanted = m_volumeAccessFlags;
  if (m_volumeRWBlock && wanted != m_volumeAccessFlags) {
    m_lastError = JRV_E_OTHER_IO_IN_USE;
    return nullptr;
  }
  if (!m_volumeRWBlock) {
    m_lastError = CreateVolumeRWBlock(wanted);
    if (!m_volumeRWBlock) return nullptr;
  }
  try {
    m_rwBlockRefs.push_back(flags);
  } catch (const std::bad_alloc&) {
    m_lastError = JRV_E_NO_MEMORY;
  }
  return m_volumeRWBlock;
}

OMVL::CRWBlock* CPartition::GetVolumeRWBlock(int readOnly, int lock) {
  if (!m_physical) {
    m_lastError = JRV_E_VIRTUAL_PARTITION;
    return nullptr;
  }
  if (m_physical != this) {
    OMVL::CRWBlock* block = m_physical->GetVolumeRWBlock(readOnly, lock);
    m_volumeRWBlock = block ? m_physical->m_volumeRWBlock : nullptr;
    if (!block) m_lastError = m_physical->GetLastError();
    return block;
  }
  if (!lock) return GetVolumeRWBlock(readOnly ? VOLACC_READ_ONLY | VOLACC_PLAIN : VOLACC_PLAIN);
  const JRV_STATUS locked = Lock(readOnly ? 0 : 1, 0);
  if (locked != JRV_OK) JrvError(locked, "jrv/jrvsdk/stub1/part", 9949);
  OMVL::CRWBlock* block = nullptr;
  if (locked != JRV_OK) {
    // A mounted system volume can still be read while it is frozen.
    if (readOnly && IsFreezeFsSupported()) block = GetVolumeRWBlock(VOLACC_READ_ONLY | VOLACC_FREEZE);
  } else {
    const uint32_t kind = readOnly ? VOLACC_READ_ONLY | VOLACC_PLAIN : VOLACC_PLAIN;
    block = GetVolumeRWBlock(kind | VOLACC_LOCKED);
  }
  if (block) {
    m_lastError = JRV_OK;
    return block;
  }
  const JRV_STATUS reason = m_lastError;
  if (locked == JRV_OK && IsLocked()) UnLock();
  m_lastError = locked != JRV_OK ? locked : reason;
  return nullptr;
}

JRV_STATUS CPartition::CreateVolumeRWBlock(uint32_t flags) {
  if (flags == 0 || flags == VOLACC_READ_ONLY) flags |= VOLACC_PLAIN;
  JRV_STATUS rc = JRV_OK;
  if (flags & VOLACC_VSS) {
    // Shadow copies do not exist on this platform.
    m_lastError = JRV_E_VSS_UNAVAILABLE;
    rc = m_volumeRWBlock ? JRV_OK : JRV_E_VSS_UNAVAILABLE;
  } else {
    bool readOnly = (flags & VOLACC_READ_ONLY) != 0;
    if (flags & VOLACC_FREEZE) {
      if (IsFreezeFsSupported()) {
        rc = BIO_LockHFS(m_mountPath);
        if (rc == JRV_OK) m_frozen = 1;
        readOnly = true;
      } else {
        logprintf("CPartition::CreateVolumeRWBlock: freeze is not supported for partition.");
        rc = JRV_E_INTERNAL;
      }
    }
    if (rc == JRV_OK) {
      auto* block = new (std::nothrow) CPartRWBlock(readOnly);
      if (!block) {
        rc = JRV_E_NO_MEMORY;
      } else if ((rc = block->Create(this)) == JRV_OK) {
        m_volumeRWBlock = block;
      } else {
        block->Destroy();
      }
    }
    if (rc != JRV_OK && m_frozen && (flags & VOLACC_FREEZE)) {
      BIO_UnlockHFS(m_mountPath);
      m_frozen = 0;
    }
  }
  if (rc == JRV_OK) m_volumeAccessFlags = flags;
  return rc;
}

void CPartition::ReleaseVolumeRWBlock() {
  if (!m_physical) return;
  if (m_physical != this) {
    m_physical->ReleaseVolumeRWBlock();
    m_volumeRWBlock = nullptr;
    return;
  }
  if (m_rwBlockRefs.empty()) return;
  if (m_rwBlockRefs.size() == 1) CloseVolumeRWBlock();
  const uint32_t flags = m_rwBlockRefs.back();
  m_rwBlockRefs.pop_back();
  if (flags & VOLACC_LOCKED) UnLock();
}

void CPartition::CloseVolumeRWBlock() {
  InformOMVL_PartRWBlock_Destroy();
  if (m_volumeRWBlock) m_volumeRWBlock->Destroy();
  // Thaw only a freeze that this block made, never one the model was told of.
  if (m_frozen && (m_volumeAccessFlags & VOLACC_FREEZE)) {
    BIO_UnlockHFS(m_mountPath);
    m_frozen = 0;
  }
  m_volumeAccessFlags = 0;
  m_volumeRWBlock = nullptr;
}

void CPartition::InformOMVL_PartRWBlock_Destroy() {
  if (m_volumeRWBlock && m_physical == this) InformOMVLRWBlockDestroy(m_volumeRWBlock);
}

bool CPartition::IsFreezeFsSupported() { return IsHFS() && IsSystem() && ::IsFreezeFsSupported(); }

bool CPartition::IsLockRequired(int, int inUse) {
  if (!m_physical || IsLocked() || IsFreeSpace()) return false;
  if (!inUse) return true;
  return IsVHD() || IsMounted(1);
}

JRV_STATUS CPartition::Lock(int write, int) {
  JRV_STATUS rc = JRV_OK;
  if (IsLockEnable() && IsLockRequired(write, 0) && IsLockRequired(write, 1)) {
    // A volume in use must be given up by the platform, which is reached
    // through the device path of the information record; without that
    // record the volume cannot be claimed, and it is left alone.
    rc = JRV_E_NOT_SUPPORTED;
    m_lockedForWrite = 0;
  }
  if (rc == JRV_OK) ++m_lockCount;
  return rc;
}

JRV_STATUS CPartition::UnLock() {
  if (!IsLockEnable()) {
    if (m_lockCount > 0) --m_lockCount;
    return JRV_OK;
  }
  if (!IsLocked()) return JRV_OK;
  --m_lockCount;
  return JRV_OK;
}

JRV_STATUS CPartition::GetParams(tag_Partition* params) {
  if (!params) return JRV_E_BAD_PARAMETER;
  if (CDisk* disk = GetDisk()) {
    uint16_t c = 0;
    uint8_t h = 0, sct = 0;
    if (disk->GetCHS(GetStart(), &c, &h, &sct)) {
      m_params.startCylinder = c;
      m_params.startHead = h;
      m_params.startSector = sct;
    }
    if (disk->GetCHS(GetEnd(), &c, &h, &sct)) {
      m_params.endCylinder = c;
      m_params.endHead = h;
      m_params.endSector = sct;
    }
  }
  std::memcpy(params, &m_params, sizeof(m_params));
  return JRV_OK;
}

JRV_STATUS CPartition::SetParams(tag_Partition* params) {
  if (!params) return JRV_E_BAD_PARAMETER;
  std::memcpy(&m_params, params, sizeof(m_params));
  return JRV_OK;
}

uint8_t CPartition::GetTypeHidden(uint8_t type) {
  switch (GetHideMode(type)) {
    case 1: return type & 0xEF;
    case 2: return type;
    default: return type | 0x10;
  }
}

uint8_t CPartition::GetTypeUnHidden(uint8_t type) {
  switch (GetHideMode(type)) {
    case 1: return type | 0x10;
    case 2: return type;
    default: return type & 0xEF;
  }
}

bool CPartition::IsHidden() {
  CDisk* disk = m_disk && CDisk::Valid(m_disk) ? m_disk : nullptr;
  if (disk && disk->IsGPT() && !disk->IsRetained()) {
    if (!SameGuid(m_volumeTypeGuid, kBasicDataGuid)) return false;
    return (m_gptAttributes & kGptAttrHidden) != 0;
  }
  return IsHidden(GetType());
}

bool CPartition::IsHideEnable() { return GetHideMode(GetType()) != 2; }

bool CPartition::IsExtended() {
  const uint8_t t = GetTypeUnHidden(GetType());
  return t == 0x05 || t == 0x0F;
}

bool CPartition::IsBackupKist(CPartition* part) {
  if (!part) return false;
  CDisk* disk = part->m_disk && CDisk::Valid(part->m_disk) ? part->m_disk : nullptr;
  if (!disk) return false;
  if (disk->IsMBR()) return GetTypeUnHidden(part->GetType()) == GetTypeUnHidden(kBackupKistType);
  if (disk->IsGPT()) return SameGuid(part->m_volumeTypeGuid, twlbcGUID);
  return false;
}

bool CPartition::IsSystem() { return std::strcmp(m_mountPath, "/") == 0; }

bool CPartition::IsMounted(int) { return m_mountPath[0] != '\0'; }

bool CPartition::IsOmvlRequired(int, int forWrite) {
  if (!forWrite || !IsMounted(0)) return true;
  return IsFreezed();
}

bool CPartition::IsMBR() {
  CDisk* disk = GetDisk();
  return disk && disk->IsMBR();
}

bool CPartition::IsGPT() {
  CDisk* disk = GetDisk();
  return disk && disk->IsGPT();
}

bool CPartition::IsAPT() {
  CDisk* disk = GetDisk();
  return disk && disk->IsAPT();
}

bool CPartition::IsVHD() {
  CDisk* disk = GetDisk();
  return disk && disk->IsVHD();
}

bool CPartition::IsFAT() {
  if (!IsFormatted()) return false;
  const uint32_t t = GetFSType();
  return t == FS_FAT16 || t == FS_FAT12 || t == FS_FAT32;
}

void CPartition::MarkError(int on) {
  if (on)
    m_params.flags |= PART_FLAG_ERROR;
  else
    m_params.flags &= static_cast<uint8_t>(~PART_FLAG_ERROR);
}

uint64_t CPartition::GetUsedSize() {
  if (IsExtended() || !IsFormatted()) return 0;
  return m_fs.usedSize;
}

uint64_t CPartition::GetFSSize() { return m_fs.fsSize ? m_fs.fsSize : GetSize(); }

uint8_t CPartition::SetType(uint8_t type) {
  m_params.type = type;
  return type;
}

void CPartition::SetLabel(const char* label) {
  std::memset(m_label, 0, sizeof(m_label));
  if (label) std::strncpy(m_label, label, sizeof(m_label) - 1);
}

void CPartition::SetMountPath(const char* path) {
  std::memset(m_mountPath, 0, sizeof(m_mountPath));
  if (path) std::strncpy(m_mountPath, path, sizeof(m_mountPath) - 1);
}

uint16_t CPartition::GetLetter() {
  const int position = PartLetter(m_fs.sysDrive);
  if (position < 1 || position > 26) return 256;
  return static_cast<uint16_t>(position + 64);
}

void CPartition::SetSlotNumber(uint8_t slot) {
  m_params.flags = static_cast<uint8_t>((m_params.flags & 0x1F) | ((slot & 7) << PART_SLOT_SHIFT));
}

uint32_t CPartition::GetCylinderSize() {
  CDisk* disk = GetDisk();
  return disk ? disk->GetCylinderSize() : 0;
}

uint32_t CPartition::GetDiskNumber() {
  CDisk* disk = GetDisk();
  return disk ? disk->GetDiskNumber() : 0;
}

uint32_t CPartition::GetDiskBIOSNumber() {
  CDisk* disk = GetDisk();
  return disk ? disk->GetDiskBIOSNumber() : 0;
}

uint32_t CPartition::GetPartNumber() {
  CDisk* disk = GetDisk();
  return disk ? disk->GetPartNumber(this) : 0xFFFFFFFFu;
}

uint32_t CPartition::GetVolumeNumber() {
  CDisk* disk = GetDisk();
  return disk ? disk->GetVolumeNumber(this) : 0;
}

uint32_t CPartition::GetPartRelativeNumber() {
  CDisk* disk = GetDisk();
  if (!disk) return 0;
  uint32_t count = 0;
  if (IsPrimary()) {
    for (CPartition* p = disk->GetFirstPartition(); p && p != this; p = disk->GetNextPartition(p))
      ++count;
    return count;
  }
  CExtendedPartition* ext = disk->GetExtended();
  if (!ext) return 0;
  for (CPartition* p = ext->GetFirstPartition(); p && p != this; p = ext->GetNextPartition(p))
    ++count;
  return count;
}

uint64_t CPartition::GetMaxFileSizeBytes() {
  if (IsFAT()) return IsFAT32() ? 0xFFFFFE00ull : 0x7FFFFE00ull;
  return ~0ull;
}

uint32_t CPartition::GetSectorSize() {
  CDisk* disk = GetDisk();
  return disk ? disk->GetSectorSize() : 512;
}

bool CPartition::GetMountPathByPart(char* buffer, get_path_by_part_mode mode) {
  const bool mounted = IsMounted(0);
  if (!buffer) return mounted;
  if (!mounted) {
    buffer[0] = '\0';
    return false;
  }
  // The field holds at most 255 characters, so one more slash still fits
  // in the caller's buffer of the field's size plus one.
  size_t len = std::strlen(m_mountPath);
  std::memcpy(buffer, m_mountPath, len + 1);
  if (mode == PATH_WITH_SLASH && buffer[len - 1] != '/') {
    buffer[len] = '/';
    buffer[len + 1] = '\0';
  } else if (mode == PATH_WITHOUT_SLASH && buffer[len - 1] == '/') {
    buffer[len - 1] = '\0';
  }
  return true;
}

JRV_STATUS CPartition::SetVolumeGUID(const _GUID* guid) {
  if (guid) m_volumeGuid = *guid;
  return JRV_OK;
}

JRV_STATUS CPartition::SetVolumeTypeGUID(const _GUID* guid) {
  if (guid) m_volumeTypeGuid = *guid;
  return JRV_OK;
}

JRV_STATUS CPartition::SetGPTAttributes(uint64_t attributes) {
  if (!IsGPT()) return JRV_E_INVALID_FOR_OBJECT;
  m_gptAttributes = attributes;
  return JRV_OK;
}

const char* CPartition::GetLogFsName(uint8_t fsType) {
  return fsType < 28 ? kLogFsNames[fsType] : "UNKNOW";
}

const char* CPartition::GetLogFsName() {
  const uint32_t code = GetFSType();
  if (!IsFormatted() || code >= 28) {
    if (code != 0) return "UNKNOW";
    if (IsExtended() || IsFreeSpace()) return "      ";
    return "UNFORM";
  }
  if (IsBackupKist()) return "BKKIST";
  return kLogFsNames[code];
}

CDiskBase* CPartition::DiskOfPartition() { return GetDisk(); }

CPartitionBase* CPartition::LogicalAfter(CPartitionBase* after) {
  CExtendedPartition* ext = GetExtendedPartition();
  if (!ext) ext = dynamic_cast<CExtendedPartition*>(this);
  return ext ? ext->GetNextPartition(static_cast<CPartition*>(after)) : nullptr;
}

uint64_t CPartition::GetCylinder(uint64_t sector) {
  CDisk* disk = GetDisk();
  return disk ? disk->GetCylinder(sector) : 0;
}

uint8_t CPartition::GetSide(uint64_t sector) {
  CDisk* disk = GetDisk();
  return disk ? disk->GetSide(sector) : 0;
}

uint8_t CPartition::GetSector(uint64_t sector) {
  CDisk* disk = GetDisk();
  return disk ? disk->GetSector(sector) : 0;
}
