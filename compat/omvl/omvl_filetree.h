// SPDX-License-Identifier: GPL-2.0-or-later
// The file tree of a volume that a backup stores: the volume as the
// backup will hold it (less what its exclusion masks name), its
// used-cluster bitmap, and the list of its files for the backup's index
// file. A tree is built over a protected view of the volume
// (ITE_CreateProtectedRWBlock): the excluded files are removed in the
// view only, so that the file system's own structures that the backup
// copies no longer name them, while the volume itself is never written.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

namespace OMVL {

class CIndexFile;
class CRWBlock;
class IMessage;

#pragma pack(push, 1)
// What the tree says of its volume (IFileTree::GetVolume). Clusters are
// numbered as the bitmap numbers them; cluster 0 lies dataStart sectors
// from the volume's start.
struct FileTreeVolume {
  le::U32 clusterSize;   // +0: bytes
  le::U32 sectorSize;    // +4: bytes
  le::U32 dataStart;     // +8: sectors in front of cluster 0
  le::U32 fsType;        // +12: the library's type bits
  le::U64 clusters;      // +16
  le::U64 usedClusters;  // +24: set in the bitmap
};
#pragma pack(pop)
static_assert(sizeof(FileTreeVolume) == 32 && offsetof(FileTreeVolume, dataStart) == 8 &&
              offsetof(FileTreeVolume, clusters) == 16);

// Open's mode: the block is a protected view, and the tree may change it
// to leave out what the masks name.
inline constexpr uint32_t FILETREE_OPEN_PROTECTED = 1;

class IFileTree {
 public:
  // Progress and break of the build; may stay null.
  void SetMsg(IMessage* msg) { m_msg = msg; }
  IMessage* GetMsg() const { return m_msg; }

  // Ends the tree (and unmounts what it mounted).
  virtual void Release() = 0;
  // Mounts the volume on the block (reserved arguments 0). The block
  // must outlive the tree.
  virtual uint32_t Open(CRWBlock* block, uint32_t reserved1, uint32_t mode, uint32_t reserved2) = 0;
  // Builds the tree. `masks` (may be null) is an exclusion list of the
  // string type `strType`, as ITE_CopyFs takes it; given one, the tree
  // removes what it names from the protected view (OMVL_E_INVALID_PATH
  // for a mask that names a place outside the volume) and everything
  // after reads the volume without it. The flags and the reserved
  // arguments are the caller's records; the tree is the same for all.
  virtual uint32_t Build(uint32_t flags, char strType, const void* masks, uint32_t reserved1,
                         uint32_t reserved2) = 0;
  virtual uint32_t GetVolume(FileTreeVolume* volume) = 0;
  // `bytes` bytes of the used-cluster bitmap from cluster `first` (a
  // multiple of 8) on: bit i of the buffer is cluster first + i, least
  // significant bit first. Bits past the last cluster are clear.
  virtual uint32_t GetBitmap(uint64_t first, uint64_t bytes, uint8_t* buffer) = 0;
  // Appends the list of the tree's files and folders to the index file as
  // one copy-list record (omvl_copyindex.h).
  virtual uint32_t Save(CIndexFile* index, uint32_t flags) = 0;

 protected:
  IFileTree() = default;
  ~IFileTree() = default;

 private:
  IMessage* m_msg = nullptr;
};

}  // namespace OMVL
