// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/records/storedaction.h"

#include <cstring>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actcodes.h"
#include "engine/api/objid.h"
#include "engine/base/stubmanbase.h"

namespace {

// The handle at offset `at` into the identifier right behind it, then
// cleared. Only when both lie inside the copy.
void RewriteHandle(_STUBACTION* s, uint32_t at, uint32_t idAt) {
  const uint64_t end = static_cast<uint64_t>(idAt) + sizeof(ObjID_tag);
  if (static_cast<uint64_t>(at) + 8 > s->length || end > s->length) return;
  uint64_t handle = 0;
  std::memcpy(&handle, s->params + at, sizeof handle);
  if (handle != 0) {
    ObjID_tag id;
    std::memcpy(&id, s->params + idAt, sizeof id);
    if (CStubManBase::GetObjID(handle, &id) == JRV_OK)
      std::memcpy(s->params + idAt, &id, sizeof id);
  }
  std::memset(s->params + at, 0, sizeof handle);
}

void Handle(_STUBACTION* s, uint32_t at) { RewriteHandle(s, at, at + 8); }

bool ByteSet(const _STUBACTION* s, uint32_t at) { return at < s->length && s->params[at] != 0; }

uint32_t U32(const _STUBACTION* s, uint32_t at) {
  uint32_t v = 0;
  if (static_cast<uint64_t>(at) + 4 <= s->length) std::memcpy(&v, s->params + at, 4);
  return v;
}

uint16_t U16(const _STUBACTION* s, uint32_t at) {
  uint16_t v = 0;
  if (static_cast<uint64_t>(at) + 2 <= s->length) std::memcpy(&v, s->params + at, 2);
  return v;
}

bool TextSet(const _STUBACTION* s, uint32_t at) { return ByteSet(s, at); }

// The handle at the start of each of count items of size bytes from
// offset first. The count comes from the block: items past the copy's end
// are not there and are left alone.
void ItemHandles(_STUBACTION* s, uint32_t count, uint32_t first, uint32_t size) {
  for (uint64_t i = 0, at = first; i < count && at + 8 <= s->length; ++i, at += size)
    Handle(s, static_cast<uint32_t>(at));
}

// The targets of a restore from a container archive (disks or
// partitions of the model) lie after its items; the first item lies in
// the fixed part, so with no items they begin where one item would end.
void RestoreTargetHandles(_STUBACTION* s) {
  using Info = _RESTORE_FROM_VIRTUAL_DRIVES_INFO;
  constexpr uint64_t kItemSize = sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM);
  const uint64_t items = U32(s, offsetof(Info, itemCount));
  const uint64_t first = sizeof(Info) + (items == 0 ? 1 : items) * kItemSize;
  if (first >= s->length) return;
  static_assert(offsetof(_RESTORE_FROM_VIRTUAL_DRIVES_TARGET, id) == 8);
  ItemHandles(s, U32(s, offsetof(Info, targetCount)), static_cast<uint32_t>(first),
              sizeof(_RESTORE_FROM_VIRTUAL_DRIVES_TARGET));
}

}  // namespace

void FreeStoredActions(_STUBACTION** head) {
  _STUBACTION* a = head ? *head : nullptr;
  while (a) {
    _STUBACTION* next = a->next;
    delete[] a->params;
    delete a;
    a = next;
  }
  if (head) *head = nullptr;
}

void PrepareStubActForCommit(_STUBACTION* s) {
  if (!s || !s->params) return;
  switch (static_cast<ActCode>(s->code)) {
    case ActCode::onlineDisk:
    case ActCode::updateMBR:
    case ActCode::preserveMBR:
    case ActCode::correctGptUefiBoot:
    case ActCode::correctGptUefiBootMenu:
    case ActCode::setLabel:
    case ActCode::deletePartition:
    case ActCode::setPartitionFlags:
    case ActCode::makePartitionPrimary:
    case ActCode::makePartitionLogical:
    case ActCode::getPartitionSerial:
    case ActCode::checkFilesystem:
    case ActCode::testSurface:
    case ActCode::setPartitionType:
    case ActCode::mbrDiskToGpt:
    case ActCode::deleteAllPartitions:
    case ActCode::gptDiskToRetainedGpt:
    case ActCode::correctBootRecord:
    case ActCode::correctBootIni:
    case ActCode::correctBcd:
      Handle(s, 4);
      break;
    case ActCode::substituteMbr:
    case ActCode::setDiskLayout:
    case ActCode::checkDiskLayout:
    case ActCode::copyPartitionToZip:
    case ActCode::alignPartitionStart:
    case ActCode::unlockBitLocker:
    case ActCode::wipe:
    case ActCode::splitPartition:
    case ActCode::checkAndRepairFileSystem:
    case ActCode::gptDiskToMbr:
    case ActCode::installWindows:
    case ActCode::disconnectVirtualDrive:
    case ActCode::formatPartition:
    case ActCode::convertPartition:
    case ActCode::trimDiskRegions:
    case ActCode::wipeAdvanced:
    case ActCode::redistributePartition:
    case ActCode::dedupBaseUpdate:
      Handle(s, 0);
      break;
    case ActCode::makeCDPIncrement:
      Handle(s, 0);
      // The task's location on a partition: its file record behind the
      // locator's kind word.
      if (U32(s, 817) == 1 && ByteSet(s, 821)) Handle(s, 822);
      break;
    case ActCode::migrateDisk:
    case ActCode::addUefiBootItem:
      Handle(s, 0);
      Handle(s, 164);
      break;
    case ActCode::diskCopy:
    case ActCode::copyPartitioningStyle:
    case ActCode::copyPartition: {
      Handle(s, 0);
      Handle(s, 164);
      const uint32_t flags = U32(s, 344);
      if ((flags & (1u << 30)) && ByteSet(s, 2204)) Handle(s, 2205);
      if ((flags & (1u << 23)) && ByteSet(s, 4063)) Handle(s, 4064);
      break;
    }
    case ActCode::selectiveDiskCopy: {
      Handle(s, 4);
      Handle(s, 168);
      const uint16_t flags = U16(s, 348);
      if ((flags & 0x200) && ByteSet(s, 2209)) Handle(s, 2210);
      if ((flags & 0x400) && ByteSet(s, 4052)) Handle(s, 4053);
      ItemHandles(s, U32(s, 5919), 5923, 232);
      break;
    }
    case ActCode::importLdmGroups:
      ItemHandles(s, U32(s, 0), 4, 164);
      break;
    case ActCode::makeVirtualDriveBootable:
      if (U32(s, 0) == 1 && ByteSet(s, 4)) Handle(s, 5);
      if (TextSet(s, 2020) && ByteSet(s, 1855)) Handle(s, 1856);
      break;
    case ActCode::makeIncrement:
    case ActCode::makeIncrementalBackup: {
      Handle(s, 0);
      const uint16_t flags = U16(s, 328);
      if (!(flags & 0x1)) Handle(s, 164);
      if ((flags & 0x4) && ByteSet(s, 344)) Handle(s, 345);
      if ((flags & 0x8) && ByteSet(s, 2187)) Handle(s, 2188);
      break;
    }
    case ActCode::backupToVirtual:
      if (ByteSet(s, 5)) Handle(s, 6);
      ItemHandles(s, U32(s, 2849), 2853, 192);
      break;
    case ActCode::backupHvToVirtual:
    case ActCode::backupVssToVirtual:
      if (TextSet(s, 170) && ByteSet(s, 5)) Handle(s, 6);
      break;
    case ActCode::mountPartition:
      Handle(s, 14);
      break;
    case ActCode::mergeArchives:
      Handle(s, 8);
      break;
    // Their identifiers lie apart from their handles: the undelete's
    // handle follows the sector range and the identifier, the dynamic
    // disk's is followed by the primary count. Bytes 8-15 are the last
    // sector and the count there.
    case ActCode::undeletePartition:
      RewriteHandle(s, 172, 16);
      break;
    case ActCode::dynamic2basic:
      RewriteHandle(s, 0, 16);
      break;
    case ActCode::dumpFilesystem:
      Handle(s, 0);
      if (ByteSet(s, 164)) Handle(s, 165);
      break;
    case ActCode::setPrimarySlots:
      for (uint32_t at : {188u, 344u, 500u, 656u}) Handle(s, at);
      Handle(s, 32);
      break;
    case ActCode::mergePartitions:
      Handle(s, 4);
      Handle(s, 168);
      break;
    case ActCode::removeFolder:
      if (ByteSet(s, 0)) Handle(s, 1);
      break;
    case ActCode::adjustOStoPhysicalHardware:
    case ActCode::adjustOStoVirtualHardware:
      Handle(s, 0);
      Handle(s, 169);
      break;
    case ActCode::movePartition:
      Handle(s, 20);
      break;
    case ActCode::createPartition:
      Handle(s, 0);
      if (s->length > 188 && (s->params[188] & 0x18) == 0x18) Handle(s, 6016);
      break;
    case ActCode::defragment:
    case ActCode::compactMFT:
      RewriteHandle(s, 156, 0);
      break;
    case ActCode::registerSnapshotStorage:
      RewriteHandle(s, 160, 4);
      break;
    case ActCode::installBootMan:
      Handle(s, 1);
      break;
    case ActCode::zvrPrepareFiles:
    case ActCode::zvrInstallFiles:
    case ActCode::zvrRestoreFiles:
    case ActCode::zvrInstallConfigBM:
    case ActCode::installRecoveryResource:
      for (uint32_t at : {13u, 1856u, 3703u, 5545u}) Handle(s, at);
      break;
    case ActCode::restoreFromVirtual:
      // The archive stays named as the caller named it (see below); the
      // targets are objects of the step's model, which the planned run may
      // replace (a partition restored onto is deleted and made anew).
      RestoreTargetHandles(s);
      break;
    default:
      // 834, 837 and 838 name their archive through the list of open
      // virtual-container archives, which names nothing until that list
      // exists: their blocks stay as they are, as for a failed look-up.
      break;
  }
}
