// SPDX-License-Identifier: GPL-2.0-or-later
// Copying and moving files from one mounted file system into another,
// file by file (copyfiles.cpp). The file copy of a volume into an archive
// copies; the merge and the split of volumes move, in an order that a cut
// at any write leaves every file readable in one place or the other: the
// files are copied and flushed, read back and compared, and only then
// removed from where they came from.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/filemasks.h"
#include "compat/omvl/src/fsdriver.h"

namespace OMVL {
class CRWBlock;
class IMessage;
}  // namespace OMVL

namespace omvl {

// A folder argument of the mode's string type as a normalised absolute
// path ("/" for null); false for a name that is not valid text or that
// climbs ("..").
bool FolderArgumentPath(char mode, const void* folder, std::string* out);

// What a copy does with a file that already has the target's name.
enum class ExistingFile {
  Refuse,   // the copy stops (OMVL_E_EXISTS)
  Replace,  // the copy takes its place
  Keep,     // the target's file stays as it is
  // The target's file stays when it is the source's as far as the copy
  // looks (FileCopier::Unchanged), else the copy takes its place.
  Update,
};

// How far apart two modify times of one file may lie once a file system
// has stored them: FAT keeps two seconds, the others finer.
inline constexpr uint64_t kModifyTimeSlack = 2 * 10'000'000ULL;

struct FileCopyOptions {
  // Move instead of copy: what is copied is removed from the source once
  // every copy is flushed and compared with its source; the folders it
  // leaves empty go too. Before anything is written the target is checked
  // for room and for names that are taken: a file already in a target's
  // place stays only when it is a beginning of its source (a copy cut short
  // before, which is made again); anything else there stops the move.
  bool move = false;
  // Copies only.
  ExistingFile existing = ExistingFile::Refuse;
  // Each file is written under a temporary name in its folder and renamed
  // once its data, times and attributes are flushed, so that a cut leaves
  // no file under its own name that is not whole; the next run replaces
  // what a cut left under the temporary name.
  bool staged = false;
  // With ExistingFile::Update: every file is also compared byte for byte
  // before it is taken for unchanged, not only those `compare` names.
  bool compareData = false;
  // After the copy the target folder holds what the source folder does:
  // a file or folder there that the source lacks goes (what the
  // exclusions name stays, it is not the copy's to judge). Copies only.
  bool mirror = false;
};

// The temporary name of a staged copy (one file at a time per folder).
inline constexpr const char* kPartialCopyName = ".vx-partial-copy";

class FileCopier {
 public:
  FileCopier(FsVolume* source, FsVolume* target, OMVL::IMessage* msg, FileCopyOptions options = {})
      : m_source(source), m_target(target), m_msg(msg), m_options(options) {}

  // Left out; and, when not empty, the only files taken; with
  // ExistingFile::Update, the files compared byte for byte.
  std::vector<FileMask> excludes, files, compare;

  uint32_t Run(const std::string& sourceFolder, const std::string& targetFolder);
  // Files written by Run (the ones Update found unchanged are not).
  uint64_t FilesWritten() const { return m_written; }

 private:
  struct Item {
    std::string source, target;
    DirEntry entry;
  };

  uint32_t Gather(const std::string& folder, const std::string& target, bool all,
                  std::vector<Item>* items, uint64_t* bytes);
  uint32_t MakeFolder(const std::string& path);
  uint32_t CopyFile(const Item& item);
  uint32_t WriteFile(const Item& item, const std::string& path);
  uint32_t CopyStaged(const Item& item);
  // Removes what a cut left under the temporary name of `folder`.
  uint32_t ClearPartial(const std::string& folder);
  // Before a move writes: room on the target, and no name of the target
  // taken by anything but an earlier copy cut short.
  uint32_t CheckMoveTarget(const std::vector<Item>& items);
  // Whether the target's file holds the source's first bytes (all of
  // them when whole).
  uint32_t SameStart(const Item& item, bool whole, bool* same);
  uint32_t RemoveSources(const std::vector<Item>& items);
  // Whether the target's file `there` is the item's source as Update sees it.
  uint32_t Unchanged(const Item& item, const DirEntry& there, bool* same);
  // What the target folder holds beyond the source folder goes (mirror).
  uint32_t RemoveStale(const std::string& sourceFolder, const std::string& targetFolder);
  uint32_t RemoveTree(const std::string& path, bool folder);

  FsVolume* m_source;
  FsVolume* m_target;
  OMVL::IMessage* m_msg;
  FileCopyOptions m_options;
  uint64_t m_written = 0;
};

// The volume on `dev` mounted by its own driver, for writing or read-only.
uint32_t MountVolume(BlockDev& dev, bool writable, std::unique_ptr<FsVolume>* volume, FsKind* kind);

// The volume on a block, read-only, for the length of a copy out of it:
// the block is read in its sectors meanwhile.
class SourceVolume {
 public:
  explicit SourceVolume(OMVL::CRWBlock* block)
      : m_sectors(block, block->GetSectorSize()), m_dev(block) {}
  uint32_t Mount() { return MountVolume(m_dev, false, &m_volume, &m_kind); }
  FsVolume* volume() const { return m_volume.get(); }
  FsKind kind() const { return m_kind; }

 private:
  OMVL::CRWBlock::CBlockSize m_sectors;
  BlockDev m_dev;
  std::unique_ptr<FsVolume> m_volume;
  FsKind m_kind = FsKind::Unknown;
};

}  // namespace omvl
