// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: access to the volume: the shared volume RW block and the
// file-system library's volume object over it, the used-cluster bitmap,
// sector access through the disk, BitLocker detection and the NTFS
// journal and version.
//
// A working copy and a dynamic volume are not physical: every access they
// need is forwarded to their physical partition.
#include <cstring>
#include <new>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_volume.h"
#include "engine/api/fdisk/volumerwblock.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/progressteletype.h"
#include "engine/fdisk/items.h"
#include "engine/platform/disks/absrw.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/hfs/hfsfreeze.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/platform/rwblocks/partrwblock.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/volume/filesystem.h"

namespace {

// Lends out one open RW block, and the library volume built on it, to several borrowers at once. A
// borrow pushes its flags on m_rwBlockRefs, a release pops one entry, and the release that takes
// the last entry destroys the block. GetVolumeOMVL holds such a loan until ReleaseVolumeOMVL, and
// the bitmap, NTFS version and journal code borrow through these pairs, so every successful get
// needs its matching release. Failures are returned as null or a status, with the reason for a
// null left in m_lastError.
constexpr uint32_t kMsgGettingBitmap = 707;
constexpr uint32_t kFsctlNtfsVersion = 11;

}  // namespace

// The loan is counted in the physical partition alone; a forwarding partition only mirrors the
// block pointer and copies the error, so that its own callers can read both here.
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
  // VOLACC_LOCKED describes the loan, not the block, so it takes no part in the comparison. A
  // request that names no kind takes the kind of the open block: with VOLACC_PLAIN open,
  // VOLACC_READ_ONLY becomes READ_ONLY | PLAIN and then shares the writable block.
  uint32_t wanted = flags & ~VOLACC_LOCKED;
  if ((flags & ~(VOLACC_READ_ONLY | VOLACC_LOCKED)) == 0)
    wanted |= m_volumeAccessFlags & ~VOLACC_READ_ONLY;
  // A read-only borrower shares the open block of the same kind.
  if (m_volumeAccessFlags != 0 && (wanted & ~VOLACC_READ_ONLY) == m_volumeAccessFlags)
    wanted = m_volumeAccessFlags;
  // One block serves all loans, so a request it cannot satisfy is refused rather than reopened.
  // With READ_ONLY | PLAIN open, flags 0 give PLAIN, which differs, and the borrower gets
  // JRV_E_OTHER_IO_IN_USE.
  if (m_volumeRWBlock && wanted != m_volumeAccessFlags) {
    m_lastError = JRV_E_OTHER_IO_IN_USE;
    return nullptr;
  }
  if (!m_volumeRWBlock) {
    m_lastError = CreateVolumeRWBlock(wanted);
    if (!m_volumeRWBlock) return nullptr;
  }
  try {
    // The flags are kept as passed, VOLACC_LOCKED included, because ReleaseVolumeRWBlock reads
    // them back to know whether this loan also owes an UnLock.
    m_rwBlockRefs.push_back(flags);
  } catch (const std::bad_alloc&) {
    m_lastError = JRV_E_NO_MEMORY;
  }
  return m_volumeRWBlock;
}

// Takes the lock before borrowing and hands it over to the loan through VOLACC_LOCKED, so the
// matching release unlocks the volume. Without loan.lock it is a plain borrow.
OMVL::CRWBlock* CPartition::GetVolumeRWBlock(const RWBlockLoan& loan) {
  const bool readOnly = loan.readOnly;
  if (!m_physical) {
    m_lastError = JRV_E_VIRTUAL_PARTITION;
    return nullptr;
  }
  if (m_physical != this) {
    OMVL::CRWBlock* block = m_physical->GetVolumeRWBlock(loan);
    m_volumeRWBlock = block ? m_physical->m_volumeRWBlock : nullptr;
    if (!block) m_lastError = m_physical->GetLastError();
    return block;
  }
  if (!loan.lock)
    return GetVolumeRWBlock(readOnly ? VOLACC_READ_ONLY | VOLACC_PLAIN : VOLACC_PLAIN);
  const JRV_STATUS locked = Lock(LockOptions{.write = !readOnly});
  if (locked != JRV_OK) JrvError(locked, "jrv/jrvsdk/stub1/part", 9949);
  OMVL::CRWBlock* block = nullptr;
  if (locked != JRV_OK) {
    // A mounted system volume can still be read while it is frozen; a
    // volume that could not be locked is never lent for writing.
    if (readOnly && IsFreezeFsSupported())
      block = GetVolumeRWBlock(VOLACC_READ_ONLY | VOLACC_FREEZE);
  } else {
    const uint32_t kind = readOnly ? VOLACC_READ_ONLY | VOLACC_PLAIN : VOLACC_PLAIN;
    block = GetVolumeRWBlock(kind | VOLACC_LOCKED);
  }
  if (block) {
    m_lastError = JRV_OK;
    return block;
  }
  // Saved before UnLock, so that whatever unlocking does to m_lastError, the caller learns why the
  // borrow failed. A failed lock takes precedence as the reported reason, even when the frozen
  // fallback was tried after it.
  const JRV_STATUS reason = m_lastError;
  if (locked == JRV_OK && IsLocked()) UnLock();
  m_lastError = locked != JRV_OK ? locked : reason;
  return nullptr;
}

// Opens the block that GetVolumeRWBlock then shares, and records the flags only on success. Flags
// of 0 or VOLACC_READ_ONLY gain VOLACC_PLAIN, because a nonzero m_volumeAccessFlags is what tells
// later borrowers that a block is open.
JRV_STATUS CPartition::CreateVolumeRWBlock(uint32_t flags) {
  if (flags == 0 || flags == VOLACC_READ_ONLY) flags |= VOLACC_PLAIN;
  JRV_STATUS rc = JRV_OK;
  if (flags & VOLACC_VSS) {
    // Shadow copies do not exist on this platform.
    CreateVssRWBlock();
    rc = m_volumeRWBlock ? JRV_OK : m_lastError;
  } else {
    bool readOnly = (flags & VOLACC_READ_ONLY) != 0;
    if (flags & VOLACC_FREEZE) {
      if (IsFreezeFsSupported()) {
        rc = BIO_LockHFS(m_mountPath);
        if (rc == JRV_OK) m_frozen = 1;
        // A frozen volume is opened for reading only, even when the caller did not pass
        // VOLACC_READ_ONLY.
        readOnly = true;
      } else {
        logprintf("CPartition::CreateVolumeRWBlock: freeze is not supported for partition.");
        rc = JRV_E_INTERNAL;
      }
    }
    // An entry the model marks as an error (empty, past the disk's end,
    // or overlapping another) is never written through: its sectors may
    // belong to another partition.
    if (rc == JRV_OK && !readOnly && IsError()) rc = JRV_E_INCOMPATIBLE_DATA;
    // A partition with an fdisk item gets its block from that item; one without gets a
    // CPartRWBlock created over this object.
    if (rc == JRV_OK && m_item) {
      FDISK::CVolumeRWBlock* block = nullptr;
      rc = MapOMVLError(m_item->CreateRWBlock(&block, readOnly));
      if (rc == JRV_OK && block) {
        block->SetBlockSize(GetSectorSize());
        m_volumeRWBlock = block;
      } else if (rc == JRV_OK) {
        rc = JRV_E_INTERNAL;
      }
    } else if (rc == JRV_OK) {
      auto* block = new (std::nothrow) CPartRWBlock(readOnly);
      if (!block) {
        rc = JRV_E_NO_MEMORY;
      } else if ((rc = block->Create(this)) == JRV_OK) {
        m_volumeRWBlock = block;
      } else {
        block->Destroy();
      }
    }
    // The freeze must be undone here: the flags are not recorded after a failure, and
    // CloseVolumeRWBlock thaws only by the recorded flags.
    if (rc != JRV_OK && m_frozen && (flags & VOLACC_FREEZE)) {
      BIO_UnlockHFS(m_mountPath);
      m_frozen = 0;
    }
  }
  if (rc == JRV_OK) m_volumeAccessFlags = flags;
  return rc;
}

OMVL::CRWBlock* CPartition::CreateVssRWBlock() {
  m_lastError = JRV_E_VSS_UNAVAILABLE;
  return m_volumeRWBlock;
}

// Loans are popped newest first, whoever returns them, so a lock taken by an older loan lasts
// until its own entry is popped. A release with no loan outstanding does nothing.
void CPartition::ReleaseVolumeRWBlock() {
  if (!m_physical) return;
  if (m_physical != this) {
    m_physical->ReleaseVolumeRWBlock();
    m_volumeRWBlock = nullptr;
    return;
  }
  if (m_rwBlockRefs.empty()) return;
  // The last loan closes the block before its entry is popped, so the block is destroyed while the
  // volume is still locked.
  if (m_rwBlockRefs.size() == 1) CloseVolumeRWBlock();
  const uint32_t flags = m_rwBlockRefs.back();
  m_rwBlockRefs.pop_back();
  if (flags & VOLACC_LOCKED) UnLock();
}

// The library is told first, while the block pointer is still valid. The thaw comes after the
// block is gone and before the access flags are cleared, since it depends on them. m_volume is
// dropped too, because it was opened over this block.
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
  m_volume = nullptr;
}

void CPartition::InformOMVL_PartRWBlock_Destroy() {
  if (m_volumeRWBlock && m_physical == this) InformOMVLRWBlockDestroy(m_volumeRWBlock);
}

// On success the RW block loan stays open underneath the volume; when the library cannot open the
// volume, the loan is returned at once. If the file-system type query fails, the volume is still
// lent and m_omvlFsKind keeps its former value.
OMVL::COMVL* CPartition::GetVolumeOMVL(uint32_t flags) {
  if (!m_physical) {
    m_lastError = JRV_E_INTERNAL;
    return nullptr;
  }
  if (m_physical != this) {
    m_volume = m_physical->GetVolumeOMVL(flags);
    m_omvlFsKind = m_physical->m_omvlFsKind;
    if (!m_volume) m_lastError = m_physical->GetLastError();
    return m_volume;
  }
  OMVL::CRWBlock* block = GetVolumeRWBlock(flags);
  if (!block) return nullptr;
  OMVL::COMVL* volume = nullptr;
  const uint32_t raw =
      OMVLOpenVolume(block, &volume, (m_volumeAccessFlags & VOLACC_VSS) ? 0 : 1, 1);
  m_lastError = MapOMVLError(raw);
  if (volume && m_lastError == JRV_OK) {
    m_volume = volume;
    uint32_t kind = 0;
    if (volume->FsIoControl(OMVL::FSCTL_GET_FS_TYPE, nullptr, 0, &kind, sizeof kind, nullptr) == 0)
      m_omvlFsKind = kind;
    return volume;
  }
  ReleaseVolumeRWBlock();
  return nullptr;
}

void CPartition::ReleaseVolumeOMVL() {
  if (!m_physical) return;
  if (m_physical != this) {
    m_physical->ReleaseVolumeOMVL();
    m_volume = nullptr;
    return;
  }
  // The volume is closed before the loan under it is returned, because it works through that
  // block. A nonzero answer keeps m_volume, which CloseVolumeRWBlock clears when the last loan
  // ends.
  if (m_volume && OMVLCloseVolume(m_volume) == 0) m_volume = nullptr;
  ReleaseVolumeRWBlock();
}

// Rebuilds the cache, so pointers handed out earlier become invalid and any bits cleared in the
// old bitmap are lost. On failure m_volumeBitmap stays null and the next GetVolumeBitmap tries
// again.
JRV_STATUS CPartition::CreateVolumeBitmap(uint64_t* clusters, uint8_t** bits, uint64_t* count) {
  if (IsWriteEnable()) CStub1Teletype(0, kMsgGettingBitmap);
  ReleaseVolumeBitmap();
  OMVL::COMVL* volume = GetVolumeOMVL(VOLACC_READ_ONLY);
  if (!volume) return m_lastError;
  uint64_t freeClusters = 0, total = 0;
  uint32_t clusterBytes = 0;
  JRV_STATUS rc = MapOMVLError(
      volume->GetVolumeInfo(&freeClusters, &total, &clusterBytes, nullptr, 2, nullptr, 0));
  if (rc == JRV_OK) {
    if (clusters) *clusters = total;
    if (count) *count = total;
    // Eight bytes of answer header come before the bits, and the extra byte holds the remainder:
    // 1001 clusters need 8 + 125 + 1 = 134 bytes. Callers are given buffer + 8, never the start of
    // the allocation.
    const uint64_t bytes = 8 + total / 8 + 1;
    auto* buffer = new (std::nothrow) uint8_t[bytes]();
    if (!buffer) {
      rc = JRV_E_NO_MEMORY;
    } else {
      const uint32_t first = 0;
      rc = MapOMVLError(volume->FsIoControl(OMVL::FSCTL_USED_BITMAP, &first, sizeof first, buffer,
                                            static_cast<uint32_t>(bytes), nullptr));
      if (rc == JRV_OK) {
        m_volumeBitmap = buffer;
        if (bits) *bits = buffer + 8;
      } else {
        delete[] buffer;
      }
    }
  }
  ReleaseVolumeOMVL();
  return rc;
}

// Returns a pointer into the cache, which this object owns, so changes made through it are seen by
// later callers. Once the cache exists, count is also an input: only a count of 0 makes the code
// ask the volume for the totals, and otherwise neither count nor clusters is written.
JRV_STATUS CPartition::GetVolumeBitmap(uint64_t* clusters, uint8_t** bits, uint64_t* count) {
  if (!m_volumeBitmap) return CreateVolumeBitmap(clusters, bits, count);
  if (count && *count == 0) {
    if (OMVL::COMVL* volume = GetVolumeOMVL(VOLACC_READ_ONLY)) {
      uint64_t freeClusters = 0, total = 0;
      uint32_t clusterBytes = 0;
      volume->GetVolumeInfo(&freeClusters, &total, &clusterBytes, nullptr, 2, nullptr, 0);
      *count = total;
      if (clusters) *clusters = total;
      ReleaseVolumeOMVL();
    }
  }
  if (bits) *bits = m_volumeBitmap + 8;
  return JRV_OK;
}

void CPartition::ReleaseVolumeBitmap() {
  delete[] m_volumeBitmap;
  m_volumeBitmap = nullptr;
}

// The sector number goes to the disk unchanged, so it counts from the start of the disk and not of
// the partition.
JRV_STATUS CPartition::PartRead(uint64_t sector, uint32_t count, void* buffer,
                                _PROGRESS_RW_STATISTIC* stat) {
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_INTERNAL;
  return disk->DiskRead(sector, count, buffer, stat);
}

JRV_STATUS CPartition::PartWrite(uint64_t sector, uint32_t count, void* buffer,
                                 _PROGRESS_RW_STATISTIC*) {
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_INTERNAL;
  return disk->DiskWrite(sector, count, buffer, nullptr);
}

bool CPartition::IsProtectedByBitlocker() {
  if (m_bitlocker != -1) return m_bitlocker == 1;
  // From -1, not yet examined, the answer becomes "no" before any test, so each early return below
  // leaves that answer cached.
  m_bitlocker = 0;
  if (IsFreeSpace() || !m_physical || (IsVHD() && !IsVHD_Physical())) return false;
  const uint32_t ss = GetSectorSize();
  // Two sectors: the first for the raw read, the second for the same sector read through the
  // volume's device. The name compared is the boot sector's OEM field, 8 bytes from offset 3.
  std::vector<uint8_t> buffer(2 * static_cast<size_t>(ss));
  if (DirectRead(0, 1, buffer.data()) != JRV_OK) return false;
  const uint8_t* oem = buffer.data() + 3;
  if (std::memcmp(oem, "-FVE-FS-", 8) == 0) {
    logprintf("Found bitlocker partition: 0x%X, 0x%llX.\n", GetDiskNumber(),
              static_cast<unsigned long long>(GetStart()));
    m_bitlocker = 1;
  } else if (std::memcmp(oem, "MSWIN4.1", 8) == 0) {
    // A BitLocker To Go volume shows FAT32 on the raw disk and its real
    // content through its own device.
    logprintf("Found volume with signature \"MSWIN4.1\".\n");
    const uint32_t rc = SysRw(0, m_info.deviceCode, 0, 1, ss, buffer.data() + ss);
    logprintf("Read through SysRw on this volume result: 0x%08X.\n", rc);
    // Equal sectors mean an ordinary FAT volume; a difference means the device presents other
    // content than the disk holds.
    if (rc == 0 && std::memcmp(buffer.data(), buffer.data() + ss, ss) != 0) {
      logprintf("Found bitlocker partition: 0x%X, 0x%llX.\n", GetDiskNumber(),
                static_cast<unsigned long long>(GetStart()));
      m_bitlocker = 1;
    }
  }
  return m_bitlocker == 1;
}

bool CPartition::IsBitlockerUnlocked() {
  if (IsProtectedByBitlocker()) m_bitlockerUnlocked = 0;
  return m_bitlockerUnlocked == 1;
}

uint16_t CPartition::GetOmvlNtfsVersion(OMVL::COMVL* volume) {
  bool own = false;
  if (!volume) {
    volume = GetVolumeOMVL(VOLACC_READ_ONLY);
    if (!volume) return 0;
    own = true;
  }
  // The first byte is the high one: an answer of 3, 1 gives 3 * 256 + 1 = 769, or 0x301. A failed
  // query gives 0.
  uint8_t answer[4] = {};
  uint16_t version = 0;
  if (volume->FsIoControl(kFsctlNtfsVersion, nullptr, 0, answer, sizeof answer, nullptr) == 0)
    version = static_cast<uint16_t>(answer[0] * 256 + answer[1]);
  if (own) ReleaseVolumeOMVL();
  return version;
}

// Zero means not known yet and is asked for again on the next call. The disk is consulted only
// while the model's file system is the physical one, since a pending change has no version there
// to read.
uint16_t CPartition::GetNTFSVersion() {
  if (!IsNTFS()) return 0;
  if (m_ntfsVersion == 0 && m_fileSystem && GetPhysicalFileSystem() == m_fileSystem)
    m_ntfsVersion = GetOmvlNtfsVersion(nullptr);
  return m_ntfsVersion;
}

JRV_STATUS CPartition::SetNTFSVersion(uint16_t version) {
  if (version) m_ntfsVersion = version;
  return JRV_OK;
}

JRV_STATUS CPartition::ClearNtfsJournal() {
  if (!IsWriteEnable()) return JRV_OK;
  JRV_STATUS rc = LockToWriteEx();
  if (rc != JRV_OK) {
    JrvError(rc, "jrv/jrvsdk/stub1/part", 14231);
    return rc;
  }
  // The library opens an NTFS volume whose journal must be replayed for
  // reading only, so for NTFS an open proves nothing: the clearing itself
  // looks, and writes nothing where the journal is clean. An open that
  // fails says so for any file system.
  const bool opened = GetVolumeOMVL(0) != nullptr;
  // The trial open is returned first, because the clearing works on a writable block borrowed
  // directly.
  if (opened) ReleaseVolumeOMVL();
  const bool refused = !opened && m_lastError == JRV_E_JOURNAL_NOT_EMPTY;
  if (refused || (opened && IsNTFS())) {
    OMVL::CRWBlock* block = GetVolumeRWBlock(0u);
    if (!block) {
      rc = m_lastError;
    } else {
      {
        BreakGuard guard;
        rc = MapOMVLError(OMVL::ITE_ClearJournal(block, OMVL_GetMemoryManager(),
                                                 OMVL_GetStringsService(), OMVL_GetTimeService()));
      }
      // An open that was not refused and a clearing that succeeded leave no log entry, as there
      // may have been nothing to replay.
      if (refused || rc != JRV_OK)
        logprintf(
            "\nNtfsJournal need to be replayed, clear %s (Hard Disk %u, Partition %u, Offset "
            "0x%llx).\n",
            rc == JRV_OK ? "success" : "failed", GetDiskNumber(), GetPartRelativeNumber(),
            static_cast<unsigned long long>(GetStart()));
      ReleaseVolumeRWBlock();
    }
  }
  UnLockEx();
  return rc;
}
