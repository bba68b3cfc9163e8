// SPDX-License-Identifier: GPL-2.0-or-later
// CPartitionToZipCopy: the files of a partition, or of one
// folder of it, copied into a zip archive file on a host path or on a
// partition of the model, through the file-system library.
//
// What a cut leaves: the archive is written under the asked name with
// ".part" added and takes the asked name only once its directory is
// written and flushed; a failure deletes it. So the asked name is either
// absent (or the file that was there before) or a complete archive; a cut
// between the two may leave the ".part" file, which the next copy
// overwrites. The source is read through a read-only volume block; an
// archive on the source partition itself is refused.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_volume.h"
#include "engine/api/actblocks_copy.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/handles.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/platform/omvl/fileservices.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/stub1/copy/copyhost.h"
#include "engine/stub1/copy/partitiontozipcopy.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/customliststore.h"
#include "mirel/errorcodes.h"
#include "unitext/unitext.h"

namespace {

constexpr char kSource[] = "comp";
constexpr char kPartSuffix[] = ".part";
constexpr uint32_t kMaxLevel = 9, kBestLevel = 15;

CPartition* AsValidPartition(CBaseObj* o) {
  return o && CBaseObj::Valid(o) && o->IsPartObj() ? static_cast<CPartition*>(o) : nullptr;
}

// The source partition: its handle when that names a valid partition,
// else its identifier.
CPartition* FindSource(ICopyHost& host, _COPY_PARTITION_TO_ZIP_INFO* r, JRV_STATUS* rc) {
  if (const uint64_t handle = r->sourceHandle; handle != 0)
    if (CPartition* p = AsValidPartition(ObjectFromHandle(handle))) return p;
  ObjID_tag id = r->sourceId;
  CBaseObj* o = host.GetObjByID(&id, 0, nullptr);
  if (!o) {
    *rc = host.GetLastError();
    return nullptr;
  }
  CPartition* p = AsValidPartition(o);
  if (!p) *rc = JRV_E_INCOMPATIBLE_DATA;
  return p;
}

// A folder text of the request as UTF-16, or empty for the whole
// partition or the archive's root; false when it is not valid UTF-8.
bool Folder(const char* text, size_t size, std::vector<char16_t>* out) {
  out->clear();
  const size_t n = strnlen(text, size);
  if (n == 0 || (n == 1 && text[0] == '/')) return true;
  const std::string utf8(text, n);
  out->assign(n + 1, u'\0');
  return utf8stoutf16s(out->data(), utf8.c_str(), static_cast<uint32_t>(out->size())) >= 0;
}

// Everything the copy holds for its duration, given back in every case.
struct ZipCopy {
  CPartition* source = nullptr;
  OMVL::CRWBlock* volume = nullptr;
  std::unique_ptr<OMVLBasicMessagesHandler> handler;
  std::unique_ptr<CFileRWBlock> file;
  OMVL::COMVL* archive = nullptr;
  char16_t* excludes = nullptr;
  char16_t* files = nullptr;
  OMVL::CRWBlock* work = nullptr;

  ~ZipCopy() {
    if (archive) {
      archive->Dtor();
      delete archive;
    }
    file.reset();
    if (volume) source->ReleaseVolumeRWBlock();
    delete[] excludes;
    delete[] files;
    // The computer lends the scratch space as a file block.
    delete static_cast<CFileRWBlock*>(work);
    std::memset(&RWStat, 0, sizeof RWStat);
  }
};

JRV_STATUS MakeMaskLists(ZipCopy* c, CComputer* computer, const _COPY_PARTITION_TO_ZIP_INFO& r) {
  auto list = [](uint64_t id) {
    return id ? static_cast<const char*>(CustomListStore::GetCustomList(id)) : nullptr;
  };
  void* out = nullptr;
  if (c->source->IsActionEnable(CPartition::ACTION_FS_AWARE_COPY)) {
    if (JRV_STATUS rc = c->source->GetMasksListForOmvl(
            list(r.excludesList), nullptr, list(r.excludesList2), 1, &out, 2, nullptr, 0);
        rc != JRV_OK)
      return rc;
    c->excludes = static_cast<char16_t*>(out);
  }
  if (r.fileMasksList != 0) {
    out = nullptr;
    if (JRV_STATUS rc = c->source->GetMasksListForOmvl(list(r.fileMasksList), nullptr, nullptr, 0,
                                                       &out, 2, nullptr, 0);
        rc != JRV_OK)
      return rc;
    c->files = static_cast<char16_t*>(out);
  }
  if (c->excludes || c->files) computer->GetTmpRWBlock(c->source, nullptr, &c->work, 0, nullptr);
  return JRV_OK;
}

}  // namespace

JRV_STATUS CPartitionToZipCopy::Run(_COPY_PARTITION_TO_ZIP_INFO* request, float startPercent,
                                    float endPercent) {
  if (!request) return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = JRV_OK;
  CPartition* source = FindSource(m_host, request, &rc);
  if (!source) return rc;
  CDisk* sourceDisk = source->GetDisk();
  if (!sourceDisk) return source->GetLastError();
  // A simulated step copies nothing.
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;

  // Where the archive goes.
  _STUB_FILE_INFO& where = request->archive;
  m_host.SFI_CheckPath(&where);
  uint32_t error = 0;
  CPartition* holder = m_host.SFI_GetOmvlPart(&where, &error);
  if (error) return error;
  where.path[sizeof where.path - 1] = '\0';
  CPartition* hostHolder = holder ? nullptr : m_host.GetPartByPath(where.path, 0);
  if (holder == source || hostHolder == source) return JRV_E_COPY_TO_ITSELF;
  CDisk* targetDisk = holder ? holder->GetDisk() : hostHolder ? hostHolder->GetDisk() : nullptr;
  const std::string asked = where.path;
  if (asked.empty() || asked.back() == '/') return JRV_E_INVALID_PATH;
  const std::string writing = asked + kPartSuffix;
  if (writing.size() >= sizeof where.path) return JRV_E_INVALID_PATH;

  ZipCopy c;
  c.source = source;
  std::memset(&RWStat, 0, sizeof RWStat);
  c.handler.reset(new (std::nothrow) OMVLBasicMessagesHandler(0, false, startPercent, endPercent));
  if (!c.handler) return JRV_E_NO_MEMORY;
  c.handler->Init(&RWStat, true, nullptr, nullptr);

  c.volume = source->GetVolumeRWBlock(VOLACC_READ_ONLY | VOLACC_VSS);
  if (!c.volume) c.volume = source->GetVolumeRWBlock(VOLACC_READ_ONLY);
  if (!c.volume) {
    rc = source->GetLastError();
    JrvError(rc, kSource, __LINE__);
    return rc;
  }

  c.file.reset(new (std::nothrow) CFileRWBlock);
  if (!c.file) return JRV_E_NO_MEMORY;
  if ((rc = c.file->Create(writing.c_str(), holder, nullptr, CFileRWBlock::OpenOptions{})) !=
      JRV_OK) {
    c.file->SetDeleteOnClose();
    return rc;
  }
  // From here on a failure deletes the half-written archive.
  auto failed = [&c](JRV_STATUS status) {
    c.file->SetDeleteOnClose();
    return status;
  };

  OMVL::CMemoryManager* mm = OMVL_GetMemoryManager();
  c.archive = new (mm) OMVL::COMVL(mm);
  if (!c.archive) return failed(JRV_E_NO_MEMORY);
  const uint32_t level = request->level > kMaxLevel ? kBestLevel : request->level;
  rc = MapOMVLError(c.archive->Init(OMVL_GetStringsService(), c.file.get(),
                                    OMVL::VOLUME_TYPE_ZIP_ARCHIVE, OMVL_GetTimeService(), nullptr,
                                    level | OMVL::MOUNT_DEFAULT, nullptr));
  if (rc != JRV_OK) return failed(rc);
  const size_t textLength = strnlen(request->archiveText, sizeof request->archiveText);
  if (textLength != 0 && (rc = MapOMVLError(c.archive->FsIoControl(
                              OMVL::FSCTL_ARCHIVE_COMMENT, request->archiveText,
                              static_cast<uint32_t>(textLength), nullptr, 0, nullptr))) != JRV_OK)
    return failed(rc);

  if ((rc = MakeMaskLists(&c, &m_computer, *request)) != JRV_OK) return failed(rc);
  std::vector<char16_t> from, to;
  if (!Folder(request->sourceFolder, sizeof request->sourceFolder, &from) ||
      !Folder(request->archiveFolder, sizeof request->archiveFolder, &to))
    return failed(JRV_E_INVALID_PATH);

  {
    BreakGuard guard;
    OMVL::IUThread* thread =
        sourceDisk->IsAsyncReasonable(targetDisk) ? OMVL_GetThreadService() : nullptr;
    rc = MapOMVLError(OMVL::ITE_CopyFilesFs(
        c.volume, mm, OMVL_GetStringsService(), OMVL_GetTimeService(), c.archive->GetFileSystem(),
        c.work, 0, c.handler.get(), thread, 2, c.excludes, from.empty() ? nullptr : from.data(),
        to.empty() ? nullptr : to.data(), c.files));
  }
  if (rc == JRV_OK) rc = MapOMVLError(c.archive->FlushAll());
  if (rc != JRV_OK) return failed(rc);
  // The archive is complete: unmounted (its directory written), closed,
  // and only then named as asked.
  c.archive->Dtor();
  delete c.archive;
  c.archive = nullptr;
  if ((rc = c.file->CloseAndRename(asked.c_str())) != JRV_OK) {
    JrvError(rc, kSource, __LINE__);
    return failed(rc);
  }
  return JRV_OK;
}
