// SPDX-License-Identifier: GPL-2.0-or-later
// A mounted HFS+ or HFSX volume: the volume header, the special files and
// their B-trees, the allocation bitmap, the catalog, and the file and
// folder interface of the library's drivers.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/fsdriver.h"
#include "compat/omvl/src/hfsplus/hfsbtree.h"
#include "compat/omvl/src/hfsplus/hfsfork.h"
#include "compat/omvl/src/hfsplus/hfsstructs.h"

namespace omvl::hfs {

// A catalog entry found by path or id.
struct CatEntry {
  uint32_t parent = 0;
  std::u16string name;
  Bytes record;  // the data of the file or folder record
  int16_t type = 0;
  uint32_t cnid = 0;
  bool link = false;  // a hard link, resolved to its target's record
};

// Where a fork's extent records live, for the checker and the shrink.
enum class ForkHome { VolumeHeader, Catalog, Attributes };
struct ForkOwner {
  ForkHome home = ForkHome::Catalog;
  Bytes key;          // catalog or attributes key of the record
  size_t offset = 0;  // of the ForkData inside the record data
  Fork fork;
  std::string what;           // for messages
  bool attrOverflow = false;  // an attribute fork continued in the attributes tree
};

struct OpenFork;

class Volume : public FsVolume {
 public:
  Volume(BlockDev& dev, bool writable);
  ~Volume() override;

  uint32_t Mount();
  // Drops the write-back of the destructor (after a failed mount).
  void ForgetChanges() { m_writable = false; }

  // FsVolume.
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
  uint32_t GetMetadataBitmap(std::vector<uint8_t>* bits) override;
  uint32_t Check(bool repair, CheckReport* report, Progress* progress) override;
  uint32_t GetMinSize(uint64_t* bytes) override;
  uint32_t Resize(uint64_t newSize, Progress* progress, OMVL::IRestartSaver* saver) override;
  bool ResizeInterrupted() const override { return m_resizeMarked; }
  uint32_t MendInterruptedResize(Progress* progress) override;

  // Internals shared by the parts of the driver.
  BlockDev& dev() const { return m_dev; }
  uint32_t blockSize() const { return m_bs; }
  uint32_t totalBlocks() const { return m_vh.totalBlocks; }
  const VolumeHeader& header() const { return m_vh; }
  bool caseSensitive() const { return m_caseSensitive; }
  bool writable() const { return m_writable; }

  uint32_t ReadFork(const Fork& fork, uint64_t offset, void* buffer, size_t length) const;
  uint32_t WriteFork(const Fork& fork, uint64_t offset, const void* buffer, size_t length);
  uint32_t ReadBlocks(uint32_t block, uint32_t count, void* buffer) const;
  uint32_t WriteBlocks(uint32_t block, uint32_t count, const void* buffer);

  // Full extent list of a fork whose record part is known.
  uint32_t LoadOverflow(Fork* fork) const;
  // Rewrites the overflow records of a fork from its extent list, in the
  // volume's extents file or in another tree of the same kind (a resize
  // builds a new one beside it).
  uint32_t SaveOverflow(const Fork& fork) { return SaveOverflowIn(m_extents, fork); }
  uint32_t SaveOverflowIn(BTree& tree, const Fork& fork);
  // Grows a special file (B-tree or allocation file) by at least `blocks`
  // and records the new extents in the volume header.
  uint32_t ExtendSpecial(Fork* fork, uint32_t blocks);
  uint32_t WriteSpecialForks();

  // Allocation.
  uint32_t LoadBitmap();
  bool BlockUsed(uint32_t b) const { return (m_bitmap[b >> 3] & (0x80 >> (b & 7))) != 0; }
  void SetBlocks(uint32_t start, uint32_t count, bool used);
  // Finds and marks `count` blocks below `limit`, near `hint`; contiguous
  // only when asked.
  uint32_t Allocate(uint32_t count, uint32_t hint, uint32_t limit, bool contiguous,
                    ExtentList* out);
  void Release(const Extent& e);
  uint32_t WriteBitmap();
  uint32_t WriteHeaders();
  // Clears the unmounted mark before the first change (once).
  uint32_t BeginChange();

  // A resize that a cut could leave half done marks the volume header
  // (kMountVersionResizing, and in use) before its first such write and
  // takes the mark off with its last. The alternate header keeps the
  // implementation's own mount version meanwhile, which is what the mark
  // gives back.
  bool resizeMarked() const { return m_resizeMarked; }
  uint32_t MarkResizing();
  void UnmarkResizing();
  // Forgets everything read and reads the volume again from the disk, as
  // a new mount would (after a write failed half-way).
  uint32_t Reload();

  // Catalog.
  static Bytes CatalogKey(uint32_t parent, const std::u16string& name);
  static Bytes ExtentKeyOf(uint32_t fileID, uint8_t type, uint32_t startBlock);
  uint32_t LookupChild(uint32_t parent, const std::u16string& name, CatEntry* entry) const;
  uint32_t LookupId(uint32_t cnid, CatEntry* entry) const;
  uint32_t LookupPath(const std::string& path, CatEntry* entry) const;
  uint32_t SplitParent(const std::string& path, CatEntry* parent, std::u16string* name) const;
  uint32_t ResolveLink(CatEntry* entry) const;
  uint32_t CreateEntry(uint32_t parent, const std::u16string& name, bool folder, CatEntry* made);
  uint32_t RemoveEntry(const CatEntry& entry);
  uint32_t RemoveAttributes(uint32_t cnid);
  uint32_t FreeFork(Fork* fork);
  uint32_t UpdateRecord(const CatEntry& entry);
  uint32_t AdjustValence(uint32_t folder, int delta, bool childIsFolder);
  uint32_t NextCnid(uint32_t* cnid);
  uint32_t VolumeName(std::u16string* name) const;
  bool Protected(const CatEntry& e) const;

  // Every fork on the volume with its home, for the check and the shrink.
  uint32_t CollectForks(std::vector<ForkOwner>* forks, std::vector<std::string>* problems) const;
  uint32_t SaveForkOwner(const ForkOwner& owner);

  // Journal state: 0 or OMVL_E_JOURNAL_NOT_EMPTY / NOT_SUPPORTED.
  uint32_t JournalState() const;
  // Blocks the journal and its info block take (they are not moved).
  uint32_t JournalExtent(Extent* jib, Extent* journal) const;

  // Files.
  uint32_t FlushOpen();
  std::shared_ptr<OpenFork> Acquire(const CatEntry& e);
  void ReleaseOpen(uint32_t cnid);
  uint32_t SaveOpen(OpenFork& f);

  BTree& catalog() { return m_catalog; }
  BTree& extents() { return m_extents; }
  BTree& attributes() { return m_attributes; }
  const BTree& catalog() const { return m_catalog; }
  const BTree& extents() const { return m_extents; }
  const BTree& attributes() const { return m_attributes; }
  Fork& allocationFork() { return m_allocFork; }
  const std::vector<uint8_t>& bitmap() const { return m_bitmap; }
  uint64_t volumeBytes() const { return m_volBytes; }

  VolumeHeader m_vh{};
  uint64_t m_volBytes = 0;
  uint32_t m_freeBlocks = 0;           // kept in step with the bitmap once loaded
  uint32_t m_allocLimit = UINT32_MAX;  // no allocation at or above (shrink)

 protected:
  uint32_t MakeNode(const std::string& path, bool folder, std::unique_ptr<FsFile>* file) override;
  uint32_t RemoveNode(const std::string& path, bool folder) override;

 private:
  friend class Checker;
  friend class Resizer;
  uint32_t EntryToDir(const CatEntry& e, DirEntry* d) const;
  uint32_t RequireWrite() const;
  uint32_t ReadResizeMark();
  uint32_t RemoveFolder(const std::string& path);
  uint32_t RemoveFile(const std::string& path);

  BlockDev& m_dev;
  bool m_writable;
  uint32_t m_bs = 0;
  bool m_caseSensitive = false;
  bool m_changed = false;
  bool m_clearedUnmounted = false;
  bool m_keepDirty = false;
  bool m_resizeMarked = false;
  uint32_t m_mountVersionBefore = 0;  // while marked: what the mark replaced
  uint32_t m_privateDir = 0, m_privateDirLinks = 0;

  Fork m_allocFork, m_extentsFork, m_catalogFork, m_attributesFork, m_startupFork;
  BTree m_extents, m_catalog, m_attributes;

  std::vector<uint8_t> m_bitmap;
  bool m_bitmapLoaded = false;
  uint32_t m_dirtyLo = UINT32_MAX, m_dirtyHi = 0;  // bitmap bytes to write

  std::map<uint32_t, std::weak_ptr<OpenFork>> m_open;
};

// The open state of one file's data fork, shared by its handles.
struct OpenFork {
  Volume* vol = nullptr;
  uint32_t cnid = 0;
  Fork fork;
  bool dirty = false;
  bool modified = false;
  ~OpenFork();
};

// Times.
uint32_t HfsNow();
uint64_t HfsToFileTime(uint32_t t);
uint32_t FileTimeToHfs(uint64_t t);

// Key orders.
int CompareCatalogKeys(const Volume& vol, const uint8_t* a, const uint8_t* b);
int CompareExtentKeys(const Volume& vol, const uint8_t* a, const uint8_t* b);
int CompareAttributeKeys(const Volume& vol, const uint8_t* a, const uint8_t* b);

// Whether a volume header's signature, version, block size and block
// count are valid; `why`, when given, says what is not.
bool ValidVolumeHeader(const VolumeHeader& vh, std::string* why);
// Reads and checks the primary volume header: 0 or OMVL_E_UNKNOWN_FS.
uint32_t ReadVolumeHeader(const BlockDev& dev, VolumeHeader* vh);

// The volume's own size in bytes. The alternate volume header lies 1024
// bytes before the volume's end, which is not always a block boundary: a
// volume whose partition is not a whole number of blocks keeps a partial
// block after its last one. The end is looked for from the end of the last
// block to one block further, sector by sector, within the device (a
// partition enlarged before its volume grows reaches beyond). Where no
// alternate header is found, the device's end counts when it lies within
// that range, else the end of the last block.
uint32_t LocateVolumeEnd(const BlockDev& dev, const VolumeHeader& vh, uint64_t* volumeBytes);

uint32_t FormatVolume(BlockDev& dev, const FormatOptions& options);
// The allocation-block sizes in bytes that a format over `bytes` allows,
// and the one FormatVolume takes when it is given none; false when no
// volume fits.
bool FormatParameters(FsKind kind, uint64_t bytes, uint32_t sectorSize, uint32_t* minBlock,
                      uint32_t* maxBlock, uint32_t* block);

// First block kept for the alternate volume header at the end: the one
// that holds it, and never less than the last block.
inline uint32_t TailReserveStart(uint64_t volumeBytes, uint32_t blockSize, uint32_t totalBlocks) {
  const uint64_t avh = (volumeBytes - 1024) / blockSize;
  return static_cast<uint32_t>(avh < totalBlocks - 1 ? avh : totalBlocks - 1);
}

}  // namespace omvl::hfs
