// SPDX-License-Identifier: GPL-2.0-or-later
// Copying and moving files from one mounted file system into another,
// file by file (copyfiles.cpp). The file copy of a volume into an archive
// copies; the merge and the split of volumes move, in an order that a cut
// at any write leaves every file readable in one place or the other: the
// files are copied and flushed, read back and compared, and only then
// removed from where they came from.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "compat/omvl/src/core/filemasks.h"
#include "compat/omvl/src/fsdriver.h"

namespace OMVL {
class IMessage;
}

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
};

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
};

// The temporary name of a staged copy (one file at a time per folder).
inline constexpr const char* kPartialCopyName = ".vx-partial-copy";

class FileCopier {
 public:
  FileCopier(FsVolume* source, FsVolume* target, OMVL::IMessage* msg, FileCopyOptions options = {})
      : m_source(source), m_target(target), m_msg(msg), m_options(options) {}

  // Left out; and, when not empty, the only files taken.
  std::vector<FileMask> excludes, files;

  uint32_t Run(const std::string& sourceFolder, const std::string& targetFolder);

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

  FsVolume* m_source;
  FsVolume* m_target;
  OMVL::IMessage* m_msg;
  FileCopyOptions m_options;
};

}  // namespace omvl
