// SPDX-License-Identifier: GPL-2.0-or-later
// The split of a volume (ITE_SplitFS): the file system shrinks to the
// first part, a new one of its kind is made in the second part, and the
// files the masks choose move into it.
//
// The two steps can run apart (SPLIT_MAKE_VOLUME, SPLIT_MOVE_FILES) so
// that a caller who keeps the partition table writes it between them:
// the first step writes the volume (a shrink that leaves a consistent file
// system at every write) and then only the room it no longer uses; the
// files move once the new volume has its own partition, and each is
// readable in its old place or its new one throughout (filecopier.h).
#include <memory>
#include <string>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/filecopier.h"
#include "compat/omvl/src/core/fskinds.h"
#include "compat/omvl/src/core/guard.h"
#include "compat/omvl/src/core/trace.h"
#include "compat/omvl/src/core/windowblock.h"
#include "compat/omvl/src/fsdriver.h"

namespace omvl {
namespace {

constexpr char kSplitLabel[] = "SPLITVOL";

uint32_t MountSplitVolume(BlockDev& dev, const FsDriver** driver,
                          std::unique_ptr<FsVolume>* volume) {
  if (dev.size() == 0) return OMVL::OMVL_E_NO_DEVICE;
  const Recognition found = Recognise(dev);
  if (!found.driver || !found.driver->Mount || !found.driver->Format)
    return found.status ? found.status : OMVL::OMVL_E_UNKNOWN_FS;
  *driver = found.driver;
  return found.driver->Mount(dev, true, volume);
}

// The kinds a new volume of the driver may take, the source's first: a
// FAT of another width where the second part's size rules the first out.
std::vector<FsKind> SplitKinds(FsKind kind) {
  if (!IsFatKind(kind)) return {kind};
  std::vector<FsKind> kinds{kind};
  for (FsKind k : {FsKind::Fat32, FsKind::Fat16, FsKind::Fat12})
    if (k != kind) kinds.push_back(k);
  return kinds;
}

uint32_t SplitMakeVolume(OMVL::CRWBlock* block, uint64_t firstLength, uint64_t distance,
                         uint64_t secondLength, OMVL::IMessage* msg) {
  BlockDev dev(block);
  const FsDriver* driver = nullptr;
  FsInfo info;
  {
    std::unique_ptr<FsVolume> volume;
    if (uint32_t rc = MountSplitVolume(dev, &driver, &volume)) return rc;
    if (uint32_t rc = volume->GetInfo(&info)) return rc;
    Progress progress{msg};
    Trace("omvl: split: the volume shrinks to %llu sectors\n",
          static_cast<unsigned long long>(firstLength));
    if (uint32_t rc = volume->Resize(firstLength * dev.sectorSize(), &progress, nullptr)) return rc;
    if (uint32_t rc = volume->Flush()) return rc;
  }
  OffsetBlock second(block, static_cast<int64_t>(distance), secondLength, false);
  BlockDev part(&second);
  uint32_t rc = OMVL::OMVL_E_NOT_SUPPORTED;
  for (FsKind kind : SplitKinds(info.kind)) {
    FormatOptions options;
    options.kind = kind;
    options.label = kSplitLabel;
    if ((rc = driver->Format(part, options)) == 0) break;
  }
  return rc;
}

uint32_t SplitMoveFiles(OMVL::CRWBlock* block, uint64_t firstLength, uint64_t distance,
                        uint64_t secondLength, OMVL::IMessage* msg, char mode,
                        const void* firstMasks, const void* secondMasks) {
  OffsetBlock first(block, 0, firstLength, false);
  OffsetBlock second(block, static_cast<int64_t>(distance), secondLength, false);
  BlockDev from(&first), into(&second);
  const FsDriver* driver = nullptr;
  std::unique_ptr<FsVolume> source, target;
  if (uint32_t rc = MountSplitVolume(from, &driver, &source)) return rc;
  if (uint32_t rc = MountSplitVolume(into, &driver, &target)) return rc;
  FileCopier mover(source.get(), target.get(), msg, FileCopyOptions{.move = true});
  if (uint32_t rc = ReadFileMasks(mode, firstMasks, &mover.files)) return rc;
  if (uint32_t rc = ReadFileMasks(mode, secondMasks, &mover.excludes)) return rc;
  // Without file masks nothing is chosen: the new volume stays empty.
  if (mover.files.empty()) return 0;
  Trace("omvl: split: the chosen files move into the new volume\n");
  return mover.Run("/", "/");
}

}  // namespace
}  // namespace omvl

namespace OMVL {

uint32_t ITE_SplitFS(CRWBlock* block, CMemoryManager* /*mm*/, CStrings* /*strings*/,
                     CTime* /*time*/, uint64_t firstLength, uint64_t distance,
                     uint64_t secondLength, uint32_t steps, CRWBlock* /*temp*/, IMessage* msg,
                     IRestartSaver* /*saver*/, IUThread* /*thread*/, char mode,
                     const void* firstMasks, const void* secondMasks) {
  if (!block || firstLength == 0 || secondLength == 0 || distance < firstLength)
    return OMVL_E_BAD_PARAMETER;
  if (steps == 0) steps = SPLIT_MAKE_VOLUME | SPLIT_MOVE_FILES;
  return omvl::Guarded([&]() -> uint32_t {
    CRWBlock::CBlockSize size(block, block->GetSectorSize());
    if (distance + secondLength > block->GetNumberOfBlocks()) return OMVL_E_BAD_PARAMETER;
    if (steps & SPLIT_MAKE_VOLUME) {
      if (uint32_t rc = omvl::SplitMakeVolume(block, firstLength, distance, secondLength, msg))
        return rc;
    }
    if (!(steps & SPLIT_MOVE_FILES)) return 0;
    return omvl::SplitMoveFiles(block, firstLength, distance, secondLength, msg, mode, firstMasks,
                                secondMasks);
  });
}

}  // namespace OMVL
