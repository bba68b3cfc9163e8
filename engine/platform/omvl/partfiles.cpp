// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/omvl/partfiles.h"

#include <cstring>

#include "compat/omvl/omvl_volume.h"
#include "engine/base/handles.h"
#include "engine/base/partbase.h"
#include "engine/platform/files/volarchfile.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "mirel/errorcodes.h"

namespace {

constexpr uint32_t kReadLoan = 0x10000000;

CPartitionBase* PartitionOf(uint64_t handle) {
  if (!handle) return nullptr;
  auto* part = dynamic_cast<CPartitionBase*>(ObjectFromHandle(handle));
  return CPartitionBase::Valid(part) ? part : nullptr;
}

template <typename Op>
uint32_t Reading(uint64_t handle, Op op) {
  CPartitionBase* part = PartitionOf(handle);
  if (!part) return JRV_E_BAD_PARAMETER;
  OMVL::CRWBlock* block = part->GetVolumeRWBlock(kReadLoan);
  if (!block) return part->GetLastError();
  const uint32_t rc = op(block);
  part->ReleaseVolumeRWBlock();
  return rc;
}

template <typename Op>
uint32_t Writing(uint64_t handle, Op op) {
  CPartitionBase* part = PartitionOf(handle);
  if (!part) return JRV_E_BAD_PARAMETER;
  part->EnableLock();
  uint32_t rc;
  if (OMVL::CRWBlock* block = part->GetVolumeRWBlock(RWBlockLoan{.lock = true})) {
    rc = op(block);
    part->ReleaseVolumeRWBlock();
  } else {
    rc = part->GetLastError();
  }
  part->DisableLock();
  return rc;
}

uint8_t KnownNameType(uint8_t type) { return type == 1 || type == 2 ? type : 0; }

}  // namespace

extern "C" {

uint32_t InitOMVL() { return OMVLInit(getRWBlockType, nullptr, nullptr, nullptr, nullptr); }

uint32_t DoneOMVL() { return OMVLDone(); }

uint32_t getRWBlockType(OMVL::CRWBlock*) { return 0xFFFFFFFFu; }

CNAFile* CreateOMVLFile(OMVL::CRWBlock* block) { return OMVLCreateArcFileObject(block); }

uint64_t GetOMVLFreeSpace(OMVL::CRWBlock* block) { return OMVLGetMediaFreeSpace(block); }

uint32_t InformOMVLRWBlockDestroy(OMVL::CRWBlock* block) { return OMVLInformRWBlockDestroy(block); }

uint32_t ConvertFileInfo(const OMVL::FileInfo* from, _FILE_INFO* to) {
  if (!from || !to) return JRV_E_BAD_PARAMETER;
  to->attributes = from->attributes;
  to->attributes2 = from->attributes2;
  to->time1 = from->time1;
  to->time2 = from->time2;
  to->time3 = from->time3;
  to->size = from->size;
  to->nameType = KnownNameType(from->nameType);
  std::memcpy(to->name, from->name, sizeof from->name);
  to->shortNameType = KnownNameType(from->shortNameType);
  std::memcpy(to->shortName, from->shortName, sizeof from->shortName);
  return 0;
}

uint32_t FindFirstOMVL(uint64_t partition, uint8_t nameType, const void* mask, _FILE_INFO* entry,
                       void** find) {
  CPartitionBase* part = PartitionOf(partition);
  if (!part) return JRV_E_BAD_PARAMETER;
  OMVL::CRWBlock* block = part->GetVolumeRWBlock(kReadLoan);
  if (!block) return part->GetLastError();
  OMVL::FileInfo info;
  std::memset(&info, 0, sizeof info);
  uint32_t rc = OMVLFindFirst(block, nameType, mask, &info, find);
  if (rc != 0) {
    part->ReleaseVolumeRWBlock();
    return rc;
  }
  // The loan lasts until FindCloseOMVL.
  return ConvertFileInfo(&info, entry);
}

uint32_t FindNextOMVL(void* find, _FILE_INFO* entry) {
  OMVL::FileInfo info;
  std::memset(&info, 0, sizeof info);
  const uint32_t rc = OMVLFindNext(find, &info);
  if (rc != 0) return rc;
  return ConvertFileInfo(&info, entry);
}

uint32_t FindCloseOMVL(uint64_t partition, void* find) {
  const uint32_t rc = OMVLFindClose(find);
  if (CPartitionBase* part = PartitionOf(partition)) part->ReleaseVolumeRWBlock();
  return rc;
}

uint32_t GetFileAttributesOMVL(uint64_t partition, uint8_t nameType, const void* name,
                               uint32_t* attributes, uint32_t* second) {
  return Reading(partition, [&](OMVL::CRWBlock* b) {
    return OMVLGetFileAttributes(b, nameType, name, attributes, second);
  });
}

uint32_t GetTimesOMVL(uint64_t partition, uint8_t nameType, const void* name, uint64_t* first,
                      uint64_t* second, uint64_t* third) {
  return Reading(partition, [&](OMVL::CRWBlock* b) {
    return OMVLGetTimes(b, nameType, name, first, second, third);
  });
}

uint32_t GetFileSizeOMVL(uint64_t partition, uint8_t nameType, const void* name, uint64_t* size) {
  return Reading(partition, [&](OMVL::CRWBlock* b) {
    COMVLFile* file = OMVLOpenFile(b, nameType, name, "rt");
    if (!file) return OMVLGetLastError();
    const uint32_t rc = OMVLGetFileSize(file, size);
    OMVLCloseFile(file);
    return rc;
  });
}

uint32_t SetFileAttributesOMVL(uint64_t partition, uint8_t nameType, const void* name,
                               uint32_t attributes) {
  return Writing(partition, [&](OMVL::CRWBlock* b) {
    return OMVLSetFileAttributes(b, nameType, name, attributes);
  });
}

uint32_t CreateDirOMVL(uint64_t partition, uint8_t nameType, const void* name) {
  return Writing(partition, [&](OMVL::CRWBlock* b) { return OMVLCreateDir(b, nameType, name); });
}

uint32_t DeleteFileOMVL(uint64_t partition, uint8_t nameType, const void* name) {
  return Writing(partition, [&](OMVL::CRWBlock* b) { return OMVLDeleteFile(b, nameType, name); });
}

uint32_t DeleteDirOMVL(uint64_t partition, uint8_t nameType, const void* name) {
  return Writing(partition, [&](OMVL::CRWBlock* b) { return OMVLDeleteDir(b, nameType, name); });
}

uint32_t CopyFileOMVL(uint64_t partition, uint8_t nameType, const void* name, const void* target) {
  return Writing(partition,
                 [&](OMVL::CRWBlock* b) { return OMVLCopyFile(b, nameType, name, target); });
}

uint32_t MergeFileOMVL(uint64_t partition, uint8_t nameType, const void* name, const void* target) {
  return Writing(partition,
                 [&](OMVL::CRWBlock* b) { return OMVLMergeFile(b, nameType, name, target); });
}

uint32_t RenameFileOMVL(uint64_t partition, uint8_t nameType, const void* name,
                        const void* newName) {
  return Writing(partition,
                 [&](OMVL::CRWBlock* b) { return OMVLRenameFile(b, nameType, name, newName); });
}

}  // extern "C"
