// SPDX-License-Identifier: GPL-2.0-or-later
// A mounted FAT12/16/32 volume.
//
// The FAT lives in memory (one copy; writes go to every copy). Directory
// and file data are written straight through; the last few folders used
// stay in memory as the disk holds them, for lookups. Metadata is
// written in an order that leaves at worst lost clusters after a crash:
// data, then the FAT, then the directory entry that points at it.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/fat/fat_geometry.h"
#include "compat/omvl/src/fat/fat_layout.h"
#include "compat/omvl/src/fat/fat_table.h"
#include "compat/omvl/src/fsdriver.h"

namespace omvl::fat {

class Dir;
struct DirItem;
struct FileNode;

// Where a path leads: the root, or an entry of a folder.
struct PathNode {
  bool root = false;
  uint32_t dirCluster = 0;  // the folder holding the entry; 0 the root
  std::u16string name;      // the entry's name as shown
  RawDirEntry entry{};
  size_t firstSlot = 0, shortSlot = 0;
  uint64_t entryOffset = 0;  // device byte offset of the short entry
  bool isDir() const { return root || (entry.attr & ATTR_DIR); }
};

class FatVolume : public FsVolume {
 public:
  static uint32_t Mount(BlockDev& dev, bool forWrite, std::unique_ptr<FsVolume>* out);
  ~FatVolume() override;

  uint32_t GetInfo(FsInfo* info) override;
  uint32_t SetLabel(const std::string& label) override;
  uint32_t SetSerial(uint64_t serial) override;
  uint32_t SetDirty(bool dirty) override;
  uint32_t Stat(const std::string& path, DirEntry* entry) override;
  uint32_t List(const std::string& folder, std::vector<DirEntry>* entries) override;
  uint32_t Open(const std::string& path, bool forWrite, std::unique_ptr<FsFile>* file) override;
  uint32_t Rename(const std::string& from, const std::string& to) override;
  uint32_t SetAttributes(const std::string& path, uint32_t attributes) override;
  uint32_t SetTimes(const std::string& path, uint64_t create, uint64_t modify,
                    uint64_t access) override;
  uint32_t Flush() override;
  uint32_t GetUsedBitmap(std::vector<uint8_t>* bits) override;
  uint32_t Extents(const std::string& path, std::vector<FileExtent>* extents) override;
  uint32_t Check(bool repair, CheckReport* report, Progress* progress) override;
  uint32_t GetMinSize(uint64_t* bytes) override;
  uint32_t Resize(uint64_t newSize, Progress* progress, OMVL::IRestartSaver* saver) override;
  uint32_t Convert(FsKind kind, uint32_t clusterSize, Progress* progress) override;
  uint32_t Defragment(const DefragOptions& options, DefragHost* host, DefragSummary* summary,
                      Progress* progress) override;

  // Internals shared with the folder, file, check and resize code.
  BlockDev& dev() { return dev_; }
  const Geometry& geo() const { return g_; }
  FatTable& table() { return fat_; }
  bool writable() const { return writable_; }
  // The first cluster a folder entry names; 0 (the root) for a ".." that
  // points at the root.
  uint32_t EntryCluster(const RawDirEntry& e) const { return fat::EntryCluster(e, g_.fat32()); }
  // The chain from `first`; false when it leaves the valid clusters, hits a
  // free or bad entry or loops (the valid part is kept).
  bool ReadChain(uint32_t first, std::vector<uint32_t>* chain, uint32_t limit = 0) const;
  // Allocates `count` free clusters as one chain and links it after `prev`
  // (0: none). All or nothing.
  uint32_t Allocate(uint32_t count, uint32_t prev, std::vector<uint32_t>* clusters);
  // Frees chain[keep..] and ends the chain after chain[keep-1].
  void FreeTail(const std::vector<uint32_t>& chain, size_t keep);
  uint32_t ZeroClusters(const std::vector<uint32_t>& clusters);
  // Writes the FAT's changed sectors and the FSInfo sector.
  uint32_t FlushMeta();
  uint32_t freeClusters() const { return freeCount_; }
  void AdjustFree(int64_t delta) {
    freeCount_ = uint32_t(int64_t(freeCount_) + delta);
    fsInfoDirty_ = true;
  }
  uint32_t RecountFree();

  uint32_t Lookup(const std::string& path, PathNode* out);
  // The folder that would hold `path` and the last name; the folder must exist.
  uint32_t LookupParent(const std::string& path, uint32_t* dirCluster, std::u16string* leaf,
                        std::vector<uint32_t>* ancestry = nullptr);
  // Changes the boot sector (and the FAT32 backup) through `change`.
  template <typename F>
  uint32_t UpdateBoot(F change);
  void ForgetNode(uint64_t entryOffset);
  bool HasOpenFiles() const;

  // The folder whose chain starts at `cluster` (0: the root), kept open
  // from an earlier call or read now. The last few folders used stay open,
  // so that lookups and adds in one folder do not read it whole each time.
  uint32_t OpenDir(uint32_t cluster, std::shared_ptr<Dir>* dir);
  // `dir` wrote to the disk: a kept copy of the same folder other than
  // `dir` no longer matches it and is dropped.
  void FolderWritten(const Dir& dir);
  // `dir` no longer matches the disk: dropped if it is kept.
  void DropFolder(const Dir& dir);
  void ForgetFolder(uint32_t cluster);
  // Before and after work that changes folders behind the kept copies
  // (check, resize).
  void ForgetFolders() { folders_.clear(); }
  // Work that moves or rewrites folders on the disk: the copies kept open
  // are dropped when it starts and again when it ends, however it ends,
  // so that every later read takes the folders from the disk.
  struct FoldersReread {
    explicit FoldersReread(FatVolume& v) : vol(v) { vol.ForgetFolders(); }
    ~FoldersReread() { vol.ForgetFolders(); }
    FoldersReread(const FoldersReread&) = delete;
    FoldersReread& operator=(const FoldersReread&) = delete;
    FatVolume& vol;
  };
  // Writes one short entry at its device offset, and into the kept
  // folder that holds it.
  uint32_t WriteEntry(uint64_t offset, const RawDirEntry& entry);

 protected:
  uint32_t MakeNode(const std::string& path, bool folder, std::unique_ptr<FsFile>* file) override;
  uint32_t RemoveNode(const std::string& path, bool folder) override;

 private:
  FatVolume(BlockDev& dev, bool writable) : dev_(dev), writable_(writable) {}
  uint32_t Load();
  // Into NTFS, every file's data where it lies (fat_to_ntfs.cpp).
  uint32_t ConvertToNtfs(uint32_t clusterSize);
  uint32_t MakeEntry(const std::string& path, bool folder, PathNode* made);
  uint32_t OpenNode(const PathNode& node, bool forWrite, std::unique_ptr<FsFile>* file);
  uint32_t WriteFsInfo();
  uint32_t ReadLabel(std::string* label);
  DirEntry ToDirEntry(const PathNode& node) const;
  // An open file's entry now lies at `to` under that short name.
  void MovedEntry(uint64_t from, uint64_t to, const uint8_t shortName[11]);

  BlockDev& dev_;
  bool writable_;
  Geometry g_;
  FatTable fat_;
  uint32_t freeCount_ = 0;
  uint32_t nextFree_ = 2;
  bool fsInfoDirty_ = false;
  uint32_t fsInfoFree_ = 0xFFFFFFFF, fsInfoNext_ = 0xFFFFFFFF;
  std::map<uint64_t, std::weak_ptr<FileNode>> open_;
  struct KeptFolder {
    std::shared_ptr<Dir> dir;
    uint64_t lastUse = 0;
  };
  std::vector<KeptFolder> folders_;
  uint64_t folderUses_ = 0;

  friend class Dir;
  friend struct FileNode;
  friend class Checker;
  friend class Resizer;
};

template <typename F>
uint32_t FatVolume::UpdateBoot(F change) {
  uint32_t rc = 0;
  std::vector<uint8_t> sector(g_.bytesPerSector);
  for (int pass = 0; pass < 2; ++pass) {
    uint64_t where = pass == 0 ? 0 : uint64_t(g_.backupBootSector) * g_.bytesPerSector;
    if (pass == 1 && (!g_.fat32() || g_.backupBootSector == 0)) break;
    if ((rc = dev_.read(where, sector.data(), sector.size()))) return rc;
    change(sector.data());
    if ((rc = dev_.write(where, sector.data(), sector.size()))) return rc;
  }
  return 0;
}

}  // namespace omvl::fat
