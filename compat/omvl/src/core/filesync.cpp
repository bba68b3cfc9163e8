// SPDX-License-Identifier: GPL-2.0-or-later
// Bringing a folder of one volume up to date with a folder of another,
// file by file (ITE_FileSync, ITE_FileSyncFromFs): what is new or changed
// is copied, what is gone is removed.
//
// What a cut leaves: every changed file is written under the temporary
// name of its folder and takes its own only once whole (the staged copy
// of ITE_CopyFiles), so each file on the target is its old or its new
// self. Removals come only after every copy is flushed, so a cut leaves at
// most files the source no longer holds, never fewer than it does. The
// same sync run again finishes the work: what is already up to date is
// not written twice. The source is never written.
#include <memory>
#include <string>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/comvl_state.h"
#include "compat/omvl/src/core/copyexclusions.h"
#include "compat/omvl/src/core/filecopier.h"
#include "compat/omvl/src/core/fskinds.h"
#include "compat/omvl/src/core/guard.h"
#include "compat/omvl/src/core/mountedfs.h"
#include "compat/omvl/src/core/trace.h"

namespace omvl {
namespace {

struct SyncRequest {
  OMVL::CRWBlock* target = nullptr;
  OMVL::CIndexFile* targetIndex = nullptr;
  OMVL::IMessage* msg = nullptr;
  char mode = 0;
  const void* excludes = nullptr;
  const void* sourceFolder = nullptr;
  const void* targetFolder = nullptr;
  const void* compareMasks = nullptr;
  uint32_t method = 0;
};

uint32_t Sync(FsVolume* source, FsKind kind, const SyncRequest& r) {
  std::string from, to;
  if (!FolderArgumentPath(r.mode, r.sourceFolder, &from) ||
      !FolderArgumentPath(r.mode, r.targetFolder, &to))
    return OMVL::OMVL_E_INVALID_PATH;
  OMVL::CRWBlock::CBlockSize t(r.target, r.target->GetSectorSize());
  BlockDev targetDev(r.target);
  std::unique_ptr<FsVolume> into;
  FsKind targetKind = FsKind::Unknown;
  if (uint32_t rc = MountVolume(targetDev, true, &into, &targetKind)) return rc;

  FileCopyOptions options;
  options.existing = ExistingFile::Update;
  options.staged = true;
  options.mirror = true;
  options.compareData = r.method == OMVL::FILESYNC_COMPARE_DATA;
  FileCopier copier(source, into.get(), r.msg, options);
  if (uint32_t rc = ReadFileMasks(r.mode, r.excludes, &copier.excludes)) return rc;
  if (uint32_t rc = ReadFileMasks(r.mode, r.compareMasks, &copier.compare)) return rc;
  Trace("omvl: file sync of %s into %s from %s to %s\n", KindName(kind), KindName(targetKind),
        from.c_str(), to.c_str());
  if (uint32_t rc = copier.Run(from, to)) return rc;
  Trace("omvl: file sync wrote %llu files\n",
        static_cast<unsigned long long>(copier.FilesWritten()));
  if (uint32_t rc = targetDev.flush()) return rc;
  return r.targetIndex ? AppendVolumeList(into.get(), r.targetIndex) : 0;
}

}  // namespace
}  // namespace omvl

namespace OMVL {

uint32_t ITE_FileSync(CRWBlock* source, CMemoryManager* /*mm*/, CStrings* /*strings*/,
                      CTime* /*time*/, CRWBlock* target, CIndexFile* /*sourceIndex*/,
                      CRWBlock* target2, CIndexFile* targetIndex, IMessage* msg,
                      IUThread* /*thread*/, char mode, const void* masks, CRWBlock* /*work*/,
                      const void* sourceFolder, const void* targetFolder, const void* compareMasks,
                      uint32_t method) {
  if (!source || !target || source == target || (target2 && target2 != target))
    return OMVL_E_BAD_PARAMETER;
  if (target->IsReadOnly()) return OMVL_E_ACCESS_DENIED;
  return omvl::Guarded([&]() -> uint32_t {
    omvl::SourceVolume volume(source);
    if (uint32_t rc = volume.Mount()) return rc;
    return omvl::Sync(
        volume.volume(), volume.kind(),
        {target, targetIndex, msg, mode, masks, sourceFolder, targetFolder, compareMasks, method});
  });
}

uint32_t ITE_FileSyncFromFs(CFileSystem* source, CMemoryManager* /*mm*/, CStrings* /*strings*/,
                            CTime* /*time*/, CRWBlock* target, CIndexFile* /*sourceIndex*/,
                            CRWBlock* target2, CIndexFile* targetIndex, IMessage* msg,
                            IUThread* /*thread*/, char mode, const void* masks, CRWBlock* /*work*/,
                            const void* sourceFolder, const void* targetFolder,
                            const void* compareMasks, uint32_t method) {
  if (!source || !target || (target2 && target2 != target)) return OMVL_E_BAD_PARAMETER;
  if (target->IsReadOnly()) return OMVL_E_ACCESS_DENIED;
  omvl::MountedFs* fs = omvl::Mounted(source);
  if (fs->block() == target) return OMVL_E_BAD_PARAMETER;
  return omvl::Guarded([&]() -> uint32_t {
    if (!fs->volume()) return OMVL_E_BAD_PARAMETER;
    return omvl::Sync(
        fs->volume(), fs->kind(),
        {target, targetIndex, msg, mode, masks, sourceFolder, targetFolder, compareMasks, method});
  });
}

}  // namespace OMVL
