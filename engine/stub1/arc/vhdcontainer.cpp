// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/vhdcontainer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "engine/api/stubfileinfo.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/base/errmap.h"
#include "engine/base/handles.h"
#include "engine/base/logfile.h"
#include "engine/fdisk/fdiskmanager.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdrive/localvimrwblock.h"
#include "polder/cnafile.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"
#include "prim/byteorder.h"

namespace vhdarc {

namespace {

constexpr char kLogName[] = "arc.log";
constexpr int kFlushEveryPrint = 1;
constexpr size_t kSignatureOffset = 440;
constexpr uint32_t kSectorBytes = 512;
constexpr size_t kPathRoom = 1024;

// The record that names the container: the archive's file name, inside
// the volume the archive lies on when it lies on one.
std::unique_ptr<_STUB_FILE_INFO> FileRecord(CArchive& archive) {
  std::unique_ptr<_STUB_FILE_INFO> file(new (std::nothrow) _STUB_FILE_INFO{});
  if (!file) return nullptr;
  if (CPartition* part = archive.GetOMVLPart()) {
    file->kind = SFI_VOLUME_PATH;
    file->partHandle = HandleOf(part);
    static_cast<void>(part->GetID(&file->partId));
  } else {
    file->kind = SFI_HOST_PATH;
  }
  std::snprintf(file->path, sizeof file->path, "%s", ArchiveFileName(archive));
  return file;
}

// The file layer's answer to deleting the index file, as a status.
JRV_STATUS DeleteAnswer(uint32_t answer) {
  switch (answer) {
    case 2:
      return JRV_E_INTERNAL;
    case 12:
      return JRV_E_NO_MEMORY;
    case 13:
      return JRV_E_ACCESS_DENIED;
    default:
      return JRV_OK;
  }
}

JRV_STATUS CheckDiskTree(FDISK::IFDiskManager* manager, FDISK::IFDiskItem** disk) {
  FDISK::IFDiskItem* root = manager ? manager->GetRootItem() : nullptr;
  FDISK::FDISK_ITEM info{};
  if (!root || root->GetInfo(&info) != 0 || info.Type != FDISK::FDISK_ITEM_COMPUTER)
    return JRV_E_INVALID_ARCHIVE;
  FDISK::IFDiskItem* child = root->GetChild();
  if (!child || child->GetInfo(&info) != 0 || info.Type != FDISK::FDISK_ITEM_MBR_DISK)
    return JRV_E_INVALID_ARCHIVE;
  *disk = child;
  return JRV_OK;
}

}  // namespace

ArcLog::ArcLog() : m_log(new (std::nothrow) CLogFile(kLogName, kFlushEveryPrint, 0, 0)) {}

ArcLog::~ArcLog() {
  if (m_log) m_log->Flush(nullptr);
  delete m_log;
}

void ArcLog::Printf(const char* format, ...) {
  if (!m_log) return;
  va_list args;
  va_start(args, format);
  m_log->Print(format, args);
  va_end(args);
}

const char* ArchiveFileName(CArchive& archive) {
  const char* name = archive.GetArchiveName();
  return name ? name : "";
}

JRV_STATUS OpenContainer(CArchive& archive, uint32_t typeMask, const char* kind, ArcLog& log,
                         Container* out) {
  *out = Container{};
  if (JRV_STATUS rc = archive.UpdateArcRefFromIndexFile(typeMask)) return rc;
  std::unique_ptr<_STUB_FILE_INFO> file = FileRecord(archive);
  if (!file) return JRV_E_NO_MEMORY;
  // The password buffer is the archive's own; an empty one means none.
  const char* password = archive.GetArcPassword();
  JRV_STATUS rc = OpenLocalRWBlock(file.get(), kLocalRWBlockReadOnly, 0, password,
                                   password ? kVimPasswordBufferSize : 0, &out->block);
  if (rc != JRV_OK) out->block = nullptr;
  log.Printf("\n>>>New VHDRWBlock %s (%s) opened: err = 0x%08x\n", kind, file->path, rc);
  if (rc == JRV_OK && !out->block) rc = JRV_E_INTERNAL;
  if (rc != JRV_OK) return rc;

  uint8_t sector[kSectorBytes] = {};
  if (out->block->ReadBlocks(0, sector, 1) == 0)
    out->signature = le::get<uint32_t>(sector + kSignatureOffset);
  FDISK::CDiskRWBlock* disks[1] = {out->block};
  rc = MapOMVLError(CreateFDisk(disks, 1, OMVL_GetMemoryManager(), &out->manager));
  if (rc == JRV_OK) rc = CheckDiskTree(out->manager, &out->disk);
  if (rc != JRV_OK) CloseContainer(out);
  return rc;
}

JRV_STATUS DeleteIndexFile(CArchive& archive) {
  const polder::imgref_* ref = archive.GetArchiveRef();
  if (!ref) return JRV_OK;
  std::unique_ptr<CNAFile> file(CArchive::CreateArcFileInternal(ref, &archive, 0, nullptr));
  const char* index = archive.GetIndexName();
  if (!file || !index || !index[0]) return JRV_OK;
  return DeleteAnswer(file->DeleteFile(index));
}

polder::imgref_* MakeBaseRef(CArchive& archive) {
  StubBackupInfoIndex::CBackupIndexBlock* index = archive.GetIndexBlock();
  const char* parent = index ? index->GetParentIndex() : nullptr;
  const char* own = archive.GetIndexName();
  const polder::IMGHDR* header = archive.GetHeader();
  if (!parent || !parent[0] || !own || !header) return nullptr;
  char path[kPathRoom] = {};
  if (!CArchive::ReHostFilePath(path, sizeof path, parent, own)) return nullptr;
  polder::imgref_* ref =
      CArchive::CreateEmptyRef3(path, nullptr, header->BaseGuid(), false, nullptr);
  if (!ref) return nullptr;
  if (const polder::imgref_* mine = archive.GetArchiveRef()) {
    ref->kind = mine->kind;
    std::memcpy(ref->location, mine->location, sizeof ref->location);
  }
  return ref;
}

void CloseContainer(Container* container) {
  if (container->manager) container->manager->Release();
  if (container->block) container->block->Destroy();
  *container = Container{};
}

}  // namespace vhdarc
