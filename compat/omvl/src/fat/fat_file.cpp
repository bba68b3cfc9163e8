// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/fat/fat_file.h"

#include <algorithm>
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/fat/fat_time.h"
#include "compat/omvl/src/fat/fat_volume.h"

namespace omvl::fat {

using namespace OMVL;

// Serves reads, writes, resizes and write-backs of open FAT files through a FileNode that the
// handles of one directory entry share. OpenNode finds a live node by the entry's device offset,
// or builds one from the entry and its cluster chain; FatFile adds the write permission check and
// the write-back on close. File offsets become device offsets in Transfer, which reaches allocated
// clusters only, so any growth must pass through Grow first. New sizes and chains stay in memory,
// marked by dirty and modified, until Sync puts them into the directory entry.
uint32_t FatVolume::OpenNode(const PathNode& pn, bool forWrite, std::unique_ptr<FsFile>* file) {
  std::shared_ptr<FileNode> node;
  auto it = open_.find(pn.entryOffset);
  if (it != open_.end()) node = it->second.lock();
  if (!node) {
    node = std::make_shared<FileNode>();
    node->vol = this;
    node->entryOffset = pn.entryOffset;
    std::memcpy(node->shortName, pn.entry.name, 11);
    node->size = uint32_t(pn.entry.size);
    bool ok = ReadChain(EntryCluster(pn.entry), &node->chain);
    // Rounds up to whole clusters: 10000 bytes in clusters of 4096 need 3. An empty file needs
    // none, so an empty chain is complete for it.
    uint64_t need = (node->size + g_.clusterSize - 1) / g_.clusterSize;
    node->chainComplete = ok && node->chain.size() >= need;
    open_[pn.entryOffset] = node;
  }
  // Writing through a chain that does not match the entry could spread
  // the damage; such a file is only read (as far as its chain goes).
  if (forWrite && !node->chainComplete) return OMVL_E_BAD_STATE;
  *file = std::make_unique<FatFile>(node, forWrite);
  return 0;
}

// Uses source when writing and buffer when reading; the other may be null. With 4096-byte clusters
// and chain {5, 6, 9}, 10000 bytes at offset 1000 become two device calls: 7192 bytes across
// clusters 5 and 6, then 2808 bytes in cluster 9.
uint32_t FileNode::Transfer(uint64_t offset, uint8_t* buffer, uint64_t length, bool write,
                            const uint8_t* source) {
  const Geometry& g = vol->geo();
  const uint32_t cs = g.clusterSize;
  uint64_t done = 0;
  while (done < length) {
    uint64_t pos = offset + done;
    size_t idx = size_t(pos / cs);
    // Reached also in mid-request when the chain ends early; the runs before it have then been
    // transferred already.
    if (idx >= chain.size()) return write ? OMVL_E_WRITE : OMVL_E_READ_DATA;
    uint32_t within = uint32_t(pos % cs);
    // Take as many physically consecutive clusters as the request spans.
    size_t last = idx;
    uint64_t span = cs - within;
    while (span < length - done && last + 1 < chain.size() && chain[last + 1] == chain[last] + 1) {
      ++last;
      span += cs;
    }
    uint64_t n = std::min<uint64_t>(span, length - done);
    uint64_t dev = g.clusterOffset(chain[idx]) + within;
    uint32_t rc = write ? vol->dev().write(dev, source + done, size_t(n))
                        : vol->dev().read(dev, buffer + done, size_t(n));
    if (rc) return rc;
    done += n;
  }
  return 0;
}

uint32_t FileNode::WriteZeros(uint64_t offset, uint64_t length) {
  static const std::vector<uint8_t> zeros(1 << 16, 0);
  while (length) {
    uint64_t n = std::min<uint64_t>(length, zeros.size());
    uint32_t rc = Transfer(offset, nullptr, n, true, zeros.data());
    if (rc) return rc;
    offset += n;
    length -= n;
  }
  return 0;
}

// Extends the chain to cover newSize but leaves size alone, so callers can fill the new clusters
// before they count as file content. It never shrinks the chain. A prev of 0 tells Allocate that
// there is no cluster to link from.
uint32_t FileNode::Grow(uint64_t newSize) {
  const uint32_t cs = vol->geo().clusterSize;
  uint64_t need = (newSize + cs - 1) / cs;
  if (need <= chain.size()) return 0;
  std::vector<uint32_t> added;
  uint32_t prev = chain.empty() ? 0 : chain.back();
  uint32_t rc = vol->Allocate(uint32_t(need - chain.size()), prev, &added);
  if (rc) return rc;
  chain.insert(chain.end(), added.begin(), added.end());
  dirty = true;
  return 0;
}

uint32_t FileNode::Read(uint64_t offset, void* buffer, uint32_t length, uint32_t* done) {
  if (done) *done = 0;
  if (!vol) return OMVL_E_NO_VOLUME;
  if (!buffer && length) return OMVL_E_BAD_PARAMETER;
  // Reading at or past the end succeeds with 0 bytes done; a read across the end is cut short
  // there.
  if (offset >= size) return 0;
  uint64_t n = std::min<uint64_t>(length, size - offset);
  uint32_t rc = Transfer(offset, static_cast<uint8_t*>(buffer), n, false, nullptr);
  if (rc) return rc;
  if (done) *done = uint32_t(n);
  return 0;
}

uint32_t FileNode::Write(uint64_t offset, const void* buffer, uint32_t length, uint32_t* done) {
  if (done) *done = 0;
  if (!vol) return OMVL_E_NO_VOLUME;
  if (!buffer && length) return OMVL_E_BAD_PARAMETER;
  if (length == 0) return 0;
  uint64_t end = offset + length;
  if (end > kMaxFileSize || end < offset) return OMVL_E_NO_SPACE;
  uint32_t rc = Grow(end);
  if (rc) return rc;
  // Bytes between the old end and the write were never written: they
  // must read as zeros, not as what the clusters held before.
  if (offset > size && (rc = WriteZeros(size, offset - size))) return rc;
  if ((rc = Transfer(offset, nullptr, length, true, static_cast<const uint8_t*>(buffer))))
    return rc;
  // The size moves only once the data is in place, so a failed write leaves the old size, though
  // the chain may have grown.
  if (end > size) size = end;
  dirty = modified = true;
  if (done) *done = length;
  return 0;
}

uint32_t FileNode::SetSize(uint64_t newSize) {
  if (!vol) return OMVL_E_NO_VOLUME;
  if (newSize > kMaxFileSize) return OMVL_E_NO_SPACE;
  if (newSize == size) return 0;
  const uint32_t cs = vol->geo().clusterSize;
  if (newSize < size) {
    size_t keep = size_t((newSize + cs - 1) / cs);
    if (keep < chain.size()) {
      // FreeTail needs the old tail, so the chain is cut after the call. Shrinking to 0 keeps no
      // cluster, and Sync then stores first cluster 0.
      vol->FreeTail(chain, keep);
      chain.resize(keep);
    }
    size = newSize;
  } else {
    uint32_t rc = Grow(newSize);
    if (rc) return rc;
    if ((rc = WriteZeros(size, newSize - size))) return rc;
    size = newSize;
  }
  dirty = modified = true;
  return 0;
}

uint32_t FileNode::Sync() {
  if (!vol) return OMVL_E_NO_VOLUME;
  if (!dirty && !modified) return 0;
  uint32_t rc = vol->FlushMeta();
  if (rc) return rc;
  RawDirEntry e;
  if ((rc = vol->dev().read(entryOffset, &e, sizeof e))) return rc;
  // The slot is rewritten only while it still holds the name seen at open; otherwise another
  // file's entry would be overwritten.
  if (std::memcmp(e.name, shortName, 11) != 0) return OMVL_E_BAD_STATE;
  SetEntryCluster(&e, chain.empty() ? 0 : chain[0], vol->geo().fat32());
  e.size = uint32_t(size);
  // A node that is only dirty, as after a Grow whose write then failed, gets its size and cluster
  // stored without a new time stamp.
  if (modified) {
    FatStamp st = ToFatStamp(NowTicks());
    e.modifyDate = st.date;
    e.modifyTime = st.time;
    e.accessDate = st.date;
    e.attr = uint8_t(e.attr | ATTR_ARCHIVE);
  }
  if ((rc = vol->WriteEntry(entryOffset, e))) return rc;
  // Cleared only after the entry is written, so a failed Sync can be repeated.
  dirty = modified = false;
  return 0;
}

// A destructor cannot return an error; a caller that needs the result calls Flush first.
FatFile::~FatFile() {
  if (writable_ && node_->vol) {
    node_->Sync();
    node_->vol->FlushMeta();
  }
}

uint32_t FatFile::Read(uint64_t offset, void* buffer, uint32_t length, uint32_t* done) {
  return node_->Read(offset, buffer, length, done);
}

uint32_t FatFile::Write(uint64_t offset, const void* buffer, uint32_t length, uint32_t* done) {
  if (done) *done = 0;
  if (!writable_) return OMVL_E_ACCESS_DENIED;
  return node_->Write(offset, buffer, length, done);
}

uint32_t FatFile::SetSize(uint64_t size) {
  if (!writable_) return OMVL_E_ACCESS_DENIED;
  return node_->SetSize(size);
}

uint32_t FatFile::Flush() {
  if (!node_->vol) return OMVL_E_NO_VOLUME;
  if (!writable_) return 0;
  uint32_t rc = node_->Sync();
  if (rc) return rc;
  return node_->vol->FlushMeta();
}

}  // namespace omvl::fat
