// SPDX-License-Identifier: GPL-2.0-or-later
// A mounted NTFS volume: the driver's FsVolume over libntfs-3g.
//
// libntfs-3g keeps one in-memory copy of an MFT record per ntfs_inode and
// writes it back when the inode is closed, so two open copies of one
// record would overwrite each other. Every inode this driver opens goes
// through the volume's inode table, which hands out one shared ntfs_inode
// per record.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "compat/omvl/src/fsdriver.h"
#include "compat/omvl/src/ntfs/ntfs_boot.h"
#include "compat/omvl/src/ntfs/ntfs_lib.h"

namespace omvl {

class NtfsFile;
class NtfsVolume;
struct TailCut;

// A counted reference to a shared inode of the volume's table.
class NtfsInodeRef {
 public:
  NtfsInodeRef() = default;
  NtfsInodeRef(NtfsVolume* volume, ntfs_inode* ni) : m_volume(volume), m_ni(ni) {}
  NtfsInodeRef(const NtfsInodeRef&) = delete;
  NtfsInodeRef& operator=(const NtfsInodeRef&) = delete;
  NtfsInodeRef(NtfsInodeRef&& other) noexcept { *this = std::move(other); }
  NtfsInodeRef& operator=(NtfsInodeRef&& other) noexcept;
  ~NtfsInodeRef() { reset(); }

  ntfs_inode* get() const { return m_ni; }
  ntfs_inode* operator->() const { return m_ni; }
  explicit operator bool() const { return m_ni != nullptr; }
  // Closes the reference (the inode when it was the last one); answers
  // 0 or an OMVL_E_* code when writing the record back failed.
  uint32_t reset();
  // Hands the inode to a library call that closes it itself (ntfs_delete).
  // Null when someone else holds it too; the reference stays then.
  ntfs_inode* surrender();

 private:
  NtfsVolume* m_volume = nullptr;
  ntfs_inode* m_ni = nullptr;
};

class NtfsVolume : public FsVolume {
 public:
  // Mounts dev. A volume that Windows left hibernated or with an
  // unreplayed journal mounts read-only even when forWrite is asked; its
  // writes then answer the reason (see WriteRefusal).
  static uint32_t Mount(BlockDev& dev, bool forWrite, std::unique_ptr<NtfsVolume>* out);
  ~NtfsVolume() override;

  uint32_t GetInfo(FsInfo* info) override;
  // Clear bits of $Bitmap past the volume's last cluster.
  uint64_t ClearBitsPastEnd();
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
  uint32_t Extents(const std::string& path, std::vector<FileExtent>* extents) override;
  uint32_t ListStreams(const std::string& path, std::vector<StreamInfo>* streams) override;
  uint32_t ReadStream(const std::string& path, const std::u16string& name, uint64_t offset,
                      void* buffer, uint32_t length, uint32_t* done) override;
  uint32_t WriteStream(const std::string& path, const std::u16string& name, uint64_t offset,
                       const void* buffer, uint32_t length, uint32_t* done) override;
  uint32_t GetSecurity(const std::string& path, std::vector<uint8_t>* descriptor) override;
  uint32_t SetSecurity(const std::string& path, const void* descriptor, size_t length) override;
  uint32_t Check(bool repair, CheckReport* report, Progress* progress) override;
  uint32_t GetMinSize(uint64_t* bytes) override;
  uint32_t Resize(uint64_t newSize, Progress* progress, OMVL::IRestartSaver* saver) override;
  // A move up the disk that cuts the tail off (ntfs_tailcut.h): before it,
  // where the volume lies, and after it, at its new place.
  uint32_t PrepareTailCut(TailCut* cut, Progress* progress);
  uint32_t FinishTailCut(const TailCut& cut, Progress* progress);
  // Truncation of the master file table (ntfs_compact.cpp).
  uint32_t CompactFileTable(uint32_t flags, Progress* progress) override;
  // Defragmentation of files and of the master file table (ntfs_defrag.cpp).
  uint32_t Defragment(const DefragOptions& options, DefragHost* host, DefragSummary* summary,
                      Progress* progress) override;
  uint32_t DefragmentFileTable(Progress* progress) override;

  // 0 when the volume may be written; otherwise why not (read-only mount,
  // hibernated Windows, unreplayed journal).
  uint32_t WriteRefusal() const { return m_writeRefusal; }
  // Whether reads show $MFT's own record in $MFTMirr as $MFT gives it
  // while the disk's copy lags (ShowMirrorMended).
  bool MirrorShown() const { return m_mirrorShown; }

  // The inode table.
  uint32_t OpenInode(uint64_t mftNo, NtfsInodeRef* ref);
  ntfs_volume* vol() const { return m_vol; }
  BlockDev& dev() const { return m_dev; }

  // Files register themselves so that an unmount can close them first.
  void AttachFile(NtfsFile* file) { m_files.insert(file); }
  void DetachFile(NtfsFile* file) { m_files.erase(file); }

 protected:
  uint32_t MakeNode(const std::string& path, bool folder, std::unique_ptr<FsFile>* file) override;
  uint32_t RemoveNode(const std::string& path, bool folder) override;

 private:
  friend class NtfsInodeRef;
  NtfsVolume(BlockDev& dev, bool forWrite) : m_dev(dev), m_forWrite(forWrite) {}

  uint32_t DoMount();
  // Rewrites $MFTMirr from a whole $MFT; takes (and frees) the device.
  uint32_t RepairMirror(ntfs_device* device);
  // The same mend for a volume opened for reading, where only $MFT's own
  // record lags in the mirror: it is shown as $MFT gives it, and nothing
  // is written.
  uint32_t ShowMirrorMended(ntfs_device* device);
  // Points the boot sector at the $MFTMirr that $MFT's record of it names.
  uint32_t PointBootAtMirror();
  uint32_t ShowBootAtMirror(ntfs_device* device);
  // Rewrites a copy of the boot sector that a cut left one write behind.
  void MendBootCopy();
  uint32_t BootFollowingMirrorRecord(NtfsBootInfo* found, NTFS_BOOT_SECTOR* fixed);
  void DoUnmount();
  uint32_t Remount();
  uint32_t ReleaseInode(ntfs_inode* ni);
  ntfs_inode* SurrenderInode(ntfs_inode* ni);
  bool IsExclusive(ntfs_inode* ni) const;

  // Path resolution: the inode of path, and of its folder with the last
  // component's name as the volume spells it.
  uint32_t Resolve(const std::string& path, NtfsInodeRef* ref);
  uint32_t ResolveParent(const std::string& path, NtfsInodeRef* dir, std::u16string* name);
  uint32_t Lookup(ntfs_inode* dir, const std::u16string& name, uint64_t* mftNo);
  uint32_t FillEntry(ntfs_inode* ni, uint64_t parentMftNo, DirEntry* entry);
  uint32_t WritableCheck() const;
  uint32_t OpenFile(NtfsInodeRef ref, bool forWrite, std::unique_ptr<FsFile>* file);
  uint32_t CreateNode(const std::string& path, mode_t mode, NtfsInodeRef* dir, NtfsInodeRef* node);
  // Removes what a cut may leave of a name just taken away: a second
  // entry of that name in the folder's index that still points to the
  // record mftNo (an entry moved up within the index, named twice until
  // its old place was written).
  uint32_t DropStaleName(uint64_t dirMftNo, const std::u16string& name, uint64_t mftNo);
  // Drops from the record ni the names that no folder's index holds (a
  // rename cut after its record took the new name, before the index did):
  // the library brings every name's index entry up to date when it
  // writes the record, and fails on such a name.
  uint32_t DropHalfGivenNames(ntfs_inode* ni);
  // Gives the record ni a name in toDir, which it lets go; a name a cut
  // left half-given (in the record, not yet in the index) is completed,
  // not given twice.
  uint32_t LinkName(ntfs_inode* ni, NtfsInodeRef* toDir, const std::u16string& name);
  // Streams and security (ntfs_streams.cpp, ntfs_security.cpp).
  uint32_t CollectStreams(ntfs_inode* ni, std::vector<StreamInfo>* streams);
  static constexpr uint32_t kCompressedBit = 0x800;
  uint32_t Compress(ntfs_inode* ni, bool* compressed);
  uint32_t ReadSecureDescriptor(uint32_t securityId, std::vector<uint8_t>* descriptor);

  // Whole-volume work (ntfs_check.cpp, ntfs_resize.cpp, ntfs_compact.cpp).
  uint32_t RefuseUnsafeState(Progress* progress);
  uint32_t Grow(uint64_t newSectors, Progress* progress);
  uint32_t Shrink(uint64_t newSectors, Progress* progress);
  uint32_t ShrinkInPhases(uint64_t newSectors, Progress* progress);
  uint32_t FinishResize(uint64_t sectors);

  BlockDev& m_dev;
  bool m_forWrite;
  ntfs_volume* m_vol = nullptr;
  uint32_t m_writeRefusal = 0;

  struct Shared {
    ntfs_inode* ni;
    int refs;
  };
  std::map<uint64_t, Shared> m_inodes;
  std::set<NtfsFile*> m_files;
  // What the mount found and mended on its way (reported by Check).
  std::vector<std::string> m_mountFindings;
  bool m_mirrorShown = false;
};

// errno of a failed library call as a library status.
uint32_t NtfsErrnoToStatus(int err, uint32_t fallback);

}  // namespace omvl
