// SPDX-License-Identifier: GPL-2.0-or-later
// The merge of two volumes (ITE_MergeFS): the second volume's files move
// into a folder of the first, and the first file system grows over the
// room the second leaves.
//
// The two steps can run apart (MERGE_MOVE_FILES, MERGE_GROW) so that a
// caller who keeps the partition table writes it between them: while the
// files move, both volumes stay what they are and every file is readable
// in its old place or its new one (filecopier.h says in which order); the
// grow only starts once the first partition already reaches over the
// second, so the first file system never reaches past its partition.
#include <memory>
#include <string>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/filecopier.h"
#include "compat/omvl/src/core/guard.h"
#include "compat/omvl/src/core/trace.h"
#include "compat/omvl/src/fsdriver.h"

namespace omvl {
namespace {

uint32_t MountMergeVolume(BlockDev& dev, std::unique_ptr<FsVolume>* volume) {
  if (dev.size() == 0) return OMVL::OMVL_E_NO_DEVICE;
  const Recognition found = Recognise(dev);
  if (!found.driver || !found.driver->Mount)
    return found.status ? found.status : OMVL::OMVL_E_UNKNOWN_FS;
  return found.driver->Mount(dev, true, volume);
}

uint32_t MergeMoveFiles(OMVL::CRWBlock* first, OMVL::CRWBlock* second, OMVL::IMessage* msg,
                        char mode, const void* folder, const void* masks) {
  std::string to;
  if (!FolderArgumentPath(mode, folder, &to)) return OMVL::OMVL_E_INVALID_PATH;
  BlockDev into(first), from(second);
  std::unique_ptr<FsVolume> target, source;
  if (uint32_t rc = MountMergeVolume(into, &target)) return rc;
  if (uint32_t rc = MountMergeVolume(from, &source)) return rc;
  FileCopier mover(source.get(), target.get(), msg, FileCopyOptions{.move = true});
  if (uint32_t rc = ReadFileMasks(mode, masks, &mover.excludes)) return rc;
  Trace("omvl: merge: the files of the second volume move into %s\n", to.c_str());
  return mover.Run("/", to);
}

uint32_t MergeGrow(OMVL::CRWBlock* first, uint64_t length, OMVL::IMessage* msg) {
  BlockDev dev(first);
  const uint64_t bytes = length * dev.sectorSize();
  if (bytes == 0 || bytes > dev.size()) return OMVL::OMVL_E_BAD_PARAMETER;
  std::unique_ptr<FsVolume> volume;
  if (uint32_t rc = MountMergeVolume(dev, &volume)) return rc;
  Progress progress{msg};
  Trace("omvl: merge: the first volume grows to %llu bytes\n",
        static_cast<unsigned long long>(bytes));
  return volume->Resize(bytes, &progress, nullptr);
}

}  // namespace
}  // namespace omvl

namespace OMVL {

uint32_t ITE_MergeFS(CRWBlock* first, CMemoryManager* /*mm*/, CStrings* /*strings*/,
                     CTime* /*time*/, CRWBlock* second, uint64_t distance, uint64_t length,
                     uint32_t steps, CRWBlock* /*temp*/, IMessage* msg, IRestartSaver* /*saver*/,
                     IUThread* /*thread*/, char mode, const void* folder, const void* masks) {
  if (!first || !second || first == second || distance == 0 || length <= distance)
    return OMVL_E_BAD_PARAMETER;
  if (steps == 0) steps = MERGE_MOVE_FILES | MERGE_GROW;
  return omvl::Guarded([&]() -> uint32_t {
    CRWBlock::CBlockSize a(first, first->GetSectorSize());
    if (steps & MERGE_MOVE_FILES) {
      CRWBlock::CBlockSize b(second, second->GetSectorSize());
      if (uint32_t rc = omvl::MergeMoveFiles(first, second, msg, mode, folder, masks)) return rc;
    }
    return (steps & MERGE_GROW) ? omvl::MergeGrow(first, length, msg) : 0;
  });
}

}  // namespace OMVL
