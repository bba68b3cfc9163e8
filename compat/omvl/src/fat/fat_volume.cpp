// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/fat/fat_volume.h"

#include <algorithm>
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/fat/fat_dir.h"
#include "compat/omvl/src/fat/fat_file.h"
#include "compat/omvl/src/fat/fat_names.h"
#include "compat/omvl/src/fat/fat_time.h"

namespace omvl::fat {

using namespace OMVL;

namespace {

// Splits an absolute path into its names; false when it is not absolute.
bool SplitPath(const std::string& path, std::vector<std::string>* parts) {
  // Empty parts are dropped, so "/a//b/" gives "a" and "b", and "/" gives no parts but still
  // counts as absolute. "." and ".." are passed on for the callers to resolve.
  parts->clear();
  if (path.empty() || path[0] != '/') return false;
  size_t i = 1;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts->push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return true;
}

// Writes one time into the chosen fields of an entry in memory; the caller writes the entry to
// disk. The tenths are kept for the creation time alone, and the access time keeps just its date.
void Stamp(RawDirEntry* e, uint64_t ticks, bool create, bool modify, bool access) {
  FatStamp st = ToFatStamp(ticks);
  if (create) {
    e->createDate = st.date;
    e->createTime = st.time;
    e->createTenths = st.tenths;
  }
  if (modify) {
    e->modifyDate = st.date;
    e->modifyTime = st.time;
  }
  if (access) e->accessDate = st.date;
}

}  // namespace

// Hands out the volume once Load has succeeded; when Load fails, *out is left as it was.
uint32_t FatVolume::Mount(BlockDev& dev, bool forWrite, std::unique_ptr<FsVolume>* out) {
  if (!out) return OMVL_E_BAD_PARAMETER;
  std::unique_ptr<FatVolume> vol(new FatVolume(dev, forWrite));
  uint32_t rc = vol->Load();
  if (rc) return rc;
  *out = std::move(vol);
  return 0;
}

// Reads the boot sector twice: 512 bytes first to learn the sector size, then one sector of that
// size for ParseBootSector. After that come the FAT, the free count and the FSInfo hints, each of
// which needs the geometry from the step before.
uint32_t FatVolume::Load() {
  uint8_t head[512];
  if (dev_.size() < 512) return OMVL_E_UNKNOWN_FS;
  uint32_t rc = dev_.read(0, head, sizeof head);
  if (rc) return rc;
  uint32_t bps = le::u16(head + 11);
  // A power of two has a single bit set, so ANDing it with itself less one gives 0. 768 lies in
  // the range but leaves 512, and is refused.
  if (bps < 512 || bps > 4096 || (bps & (bps - 1)) || bps > dev_.size()) return OMVL_E_UNKNOWN_FS;
  std::vector<uint8_t> sector(bps);
  if ((rc = dev_.read(0, sector.data(), bps))) return rc;
  if ((rc = ParseBootSector(sector.data(), sector.size(), &g_))) return rc;
  // The volume must lie inside the device; writing past it would hit the
  // neighbour.
  if (g_.volumeBytes() > dev_.size()) {
    // A volume mounted for reading goes on, since it writes nothing to the device.
    if (writable_) return OMVL_E_VOLUME_TRUNCATED;
  }
  if ((rc = fat_.Load(dev_, g_, g_.activeFat()))) return rc;
  // The free count is taken from the FAT itself. What FSInfo says of it is kept apart in
  // fsInfoFree_, so a stale number there cannot mislead Allocate.
  RecountFree();
  // FSInfo is a hint: a sector that cannot be read or lacks its signatures does not fail the
  // mount. Its next free cluster is used as a starting point if it is a valid cluster number.
  if (g_.fat32() && g_.fsInfoSector) {
    FsInfoSector fsi;
    if (dev_.read(uint64_t(g_.fsInfoSector) * g_.bytesPerSector, &fsi, sizeof fsi) == 0 &&
        fsi.leadSignature == kFsInfoLead && fsi.structSignature == kFsInfoStruct) {
      fsInfoFree_ = fsi.freeCount;
      fsInfoNext_ = fsi.nextFree;
      if (g_.validCluster(fsInfoNext_)) nextFree_ = fsInfoNext_;
    }
  }
  fsInfoDirty_ = false;
  return 0;
}

FatVolume::~FatVolume() {
  // Open files are written back while their nodes still point to this volume; then nodes that
  // outlive it get a null volume instead of a dangling one. An error here reaches nobody, so a
  // caller who needs the answer calls Flush beforehand.
  if (writable_) Flush();
  for (auto& [offset, weak] : open_)
    if (auto node = weak.lock()) node->vol = nullptr;
}

// Counts the entries that are 0, from cluster 2 on, as entries 0 and 1 stand for no cluster.
// Clusters marked bad are not 0 and so count as used.
uint32_t FatVolume::RecountFree() {
  uint32_t n = 0;
  for (uint32_t c = 2; c <= g_.maxCluster(); ++c)
    if (fat_.Get(c) == 0) ++n;
  freeCount_ = n;
  return n;
}

// Follows a chain through the FAT in memory. True means it reached an end mark, or that `first` is
// 0, the chain of an empty file. On false, `chain` holds the clusters found before the break, so
// callers must look at the result before they use it. A limit of 0 stands for the volume's cluster
// count.
bool FatVolume::ReadChain(uint32_t first, std::vector<uint32_t>* chain, uint32_t limit) const {
  chain->clear();
  if (first == 0) return true;
  if (limit == 0) limit = g_.clusterCount;
  uint32_t c = first;
  while (true) {
    if (!g_.validCluster(c)) return false;
    // A loop such as 5, 6, 5, 6 has no end mark and consists of valid clusters, so the length is
    // what stops it.
    if (chain->size() >= limit) return false;  // longer than can be: a loop
    chain->push_back(c);
    uint32_t next = fat_.Get(c);
    if (fat_.IsEnd(next)) return true;
    // The end mark has been ruled out above, so a free, bad or out-of-range entry here means the
    // chain is broken.
    if (next == 0 || fat_.IsBad(next) || !g_.validCluster(next)) return false;
    c = next;
  }
}

// Finds free clusters, links them in order and, when `prev` is given, hangs them behind it. `prev`
// must be the last cluster of its chain, since its entry is overwritten. The changes stay in
// memory until FlushMeta. With prev 9 and clusters 10, 12 and 13 found, the links become 9 to 10
// to 12 to 13 to the end mark, and the next search starts at 14.
uint32_t FatVolume::Allocate(uint32_t count, uint32_t prev, std::vector<uint32_t>* clusters) {
  clusters->clear();
  if (count == 0) return 0;
  if (!writable_) return OMVL_E_ACCESS_DENIED;
  if (count > freeCount_) return OMVL_E_NO_SPACE;
  // Starting right behind `prev` keeps a growing file in one piece where the next cluster is free.
  uint32_t start = prev && g_.validCluster(prev + 1) ? prev + 1 : nextFree_;
  if (!g_.validCluster(start)) start = 2;
  uint32_t c = start;
  // `seen` ends the search after one round of the volume, which wraps from the last cluster to 2.
  // Nothing is set in the FAT yet, so running out of space leaves the table as it was.
  for (uint32_t seen = 0; seen < g_.clusterCount && clusters->size() < count; ++seen) {
    if (fat_.Get(c) == 0) clusters->push_back(c);
    c = c == g_.maxCluster() ? 2 : c + 1;
  }
  if (clusters->size() < count) {
    clusters->clear();
    return OMVL_E_NO_SPACE;
  }
  for (size_t i = 0; i < clusters->size(); ++i)
    fat_.Set((*clusters)[i], i + 1 < clusters->size() ? (*clusters)[i + 1] : fat_.EndMark());
  if (prev) fat_.Set(prev, (*clusters)[0]);
  AdjustFree(-int64_t(count));
  nextFree_ = clusters->back() == g_.maxCluster() ? 2 : clusters->back() + 1;
  return 0;
}

// Cuts a chain down to its first `keep` clusters, in memory until FlushMeta. For 5, 6, 7 with keep
// 1, cluster 5 gets the end mark while 6 and 7 become free; keep 0 frees the whole chain. `chain`
// must be the file's real chain, because each cluster listed past `keep` is freed unasked.
void FatVolume::FreeTail(const std::vector<uint32_t>& chain, size_t keep) {
  if (keep >= chain.size()) return;
  if (keep > 0) fat_.Set(chain[keep - 1], fat_.EndMark());
  for (size_t i = keep; i < chain.size(); ++i) fat_.Set(chain[i], 0);
  AdjustFree(int64_t(chain.size() - keep));
}

uint32_t FatVolume::ZeroClusters(const std::vector<uint32_t>& clusters) {
  const size_t kChunk = 1 << 20;
  // The buffer is at most 1 MiB and smaller for small jobs. It is empty only when the list is
  // empty, and then the loop below does not run.
  std::vector<uint8_t> zeros(std::min<size_t>(kChunk, size_t(g_.clusterSize) * clusters.size()), 0);
  size_t i = 0;
  while (i < clusters.size()) {
    // Neighbouring clusters are joined into one run to save writes: 5, 6, 9 is written as 5 to 6
    // and then 9.
    size_t j = i + 1;
    while (j < clusters.size() && clusters[j] == clusters[j - 1] + 1) ++j;
    uint64_t off = g_.clusterOffset(clusters[i]);
    uint64_t len = uint64_t(j - i) * g_.clusterSize;
    while (len) {
      size_t n = size_t(std::min<uint64_t>(len, zeros.size()));
      uint32_t rc = dev_.write(off, zeros.data(), n);
      if (rc) return rc;
      off += n;
      len -= n;
    }
    i = j;
  }
  return 0;
}

// Puts the free count and the next free cluster into FSInfo by reading the sector's structure,
// changing those two fields and writing it back, so its other fields stay as they are. FAT12 and
// FAT16 have no such sector, which is a success with nothing done.
uint32_t FatVolume::WriteFsInfo() {
  if (!g_.fat32() || !g_.fsInfoSector) return 0;
  uint64_t where = uint64_t(g_.fsInfoSector) * g_.bytesPerSector;
  FsInfoSector fsi;
  uint32_t rc = dev_.read(where, &fsi, sizeof fsi);
  if (rc) return rc;
  // A sector without the signatures is left alone; the check repairs it.
  if (fsi.leadSignature != kFsInfoLead || fsi.structSignature != kFsInfoStruct) return 0;
  fsi.freeCount = freeCount_;
  fsi.nextFree = nextFree_;
  if ((rc = dev_.write(where, &fsi, sizeof fsi))) return rc;
  fsInfoFree_ = freeCount_;
  fsInfoNext_ = nextFree_;
  return 0;
}

// Writes the changed FAT sectors first and then the FSInfo hints drawn from them. It does not
// flush the device; where order on the disk matters, the caller does that.
uint32_t FatVolume::FlushMeta() {
  if (!writable_) return 0;
  uint32_t rc = fat_.Flush(dev_);
  if (rc) return rc;
  if (fsInfoDirty_) {
    if ((rc = WriteFsInfo())) return rc;
    // Cleared after the write has succeeded, so a failed one is tried again at the next flush.
    fsInfoDirty_ = false;
  }
  return 0;
}

// Files are synced before the metadata, so whatever a sync changes in the FAT still goes out in
// this call, and the device is flushed last. An error does not stop the rest from being written;
// the first one is returned.
uint32_t FatVolume::Flush() {
  if (!writable_) return 0;
  uint32_t first = 0;
  for (auto it = open_.begin(); it != open_.end();) {
    auto node = it->second.lock();
    if (!node) {
      // The file was closed and its node is gone. Erasing invalidates the iterator, so the loop
      // goes on from the one that erase returns.
      it = open_.erase(it);
      continue;
    }
    uint32_t rc = node->Sync();
    if (rc && !first) first = rc;
    ++it;
  }
  uint32_t rc = FlushMeta();
  if (rc && !first) first = rc;
  rc = dev_.flush();
  if (rc && !first) first = rc;
  return first;
}

// Open files are keyed by the byte offset of their short entry on the device, which is unique to
// each of them.
void FatVolume::ForgetNode(uint64_t entryOffset) { open_.erase(entryOffset); }

bool FatVolume::HasOpenFiles() const {
  for (auto& [offset, weak] : open_)
    if (!weak.expired()) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Folders kept open

namespace {

// Enough for a copy's source and target folders and the path above them.
constexpr size_t kKeptFolders = 8;

}  // namespace

// Hands out the folder that starts at `cluster`, 0 being the root, from the kept ones if it is
// there. Callers share one Dir, so a change made through it is seen by the next to open the
// folder. folderUses_ serves as a clock for finding the one unused the longest.
uint32_t FatVolume::OpenDir(uint32_t cluster, std::shared_ptr<Dir>* dir) {
  ++folderUses_;
  for (KeptFolder& kept : folders_) {
    if (kept.dir->cluster() != cluster) continue;
    kept.lastUse = folderUses_;
    *dir = kept.dir;
    return 0;
  }
  auto loaded = std::make_shared<Dir>(*this);
  if (uint32_t rc = loaded->Load(cluster)) return rc;
  // A folder dropped here lives on for a caller who still holds it, as the pointers are shared.
  if (folders_.size() >= kKeptFolders) {
    auto oldest = std::min_element(
        folders_.begin(), folders_.end(),
        [](const KeptFolder& a, const KeptFolder& b) { return a.lastUse < b.lastUse; });
    folders_.erase(oldest);
  }
  folders_.push_back({loaded, folderUses_});
  *dir = std::move(loaded);
  return 0;
}

// Drops kept copies of the same folder other than the one given. A second copy can exist when a
// caller still holds a Dir that was pushed out and the folder was loaded again since; after a
// write through one, the other would be stale.
void FatVolume::FolderWritten(const Dir& dir) {
  folders_.erase(std::remove_if(folders_.begin(), folders_.end(),
                                [&](const KeptFolder& k) {
                                  return k.dir->cluster() == dir.cluster() && k.dir.get() != &dir;
                                }),
                 folders_.end());
}

// Compares the object, not the cluster, so another copy of the same folder stays.
void FatVolume::DropFolder(const Dir& dir) {
  folders_.erase(std::remove_if(folders_.begin(), folders_.end(),
                                [&](const KeptFolder& k) { return k.dir.get() == &dir; }),
                 folders_.end());
}

// Drops a folder by its first cluster. It is needed when that cluster changes hands: once freed it
// may become a new folder, and OpenDir would answer with the old folder's contents.
void FatVolume::ForgetFolder(uint32_t cluster) {
  folders_.erase(std::remove_if(folders_.begin(), folders_.end(),
                                [&](const KeptFolder& k) { return k.dir->cluster() == cluster; }),
                 folders_.end());
}

// Writes a single entry straight to its place on the device and gives it to the kept folder that
// covers that offset, so later lookups do not show the old entry.
uint32_t FatVolume::WriteEntry(uint64_t offset, const RawDirEntry& entry) {
  uint32_t rc = dev_.write(offset, &entry, sizeof entry);
  for (auto it = folders_.begin(); it != folders_.end(); ++it) {
    if (!it->dir->TakeEntry(offset, entry)) continue;
    // A write that failed may have left the disk anywhere: read it again.
    if (rc) folders_.erase(it);
    // The loop must end here, as the erase above has made the iterator invalid.
    break;
  }
  return rc;
}

// ---------------------------------------------------------------------------
// Paths

uint32_t FatVolume::Lookup(const std::string& path, PathNode* out) {
  // Walks down from the root, keeping the nodes passed on a stack. ".." pops that stack instead of
  // reading the folder's own ".." entry, and at the root it does nothing, so "/../a" is "/a".
  std::vector<std::string> parts;
  if (!SplitPath(path, &parts)) return OMVL_E_INVALID_PATH;
  std::vector<PathNode> stack;
  PathNode root;
  root.root = true;
  stack.push_back(root);
  for (const std::string& part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    // This refers into the stack and must not be used after the push_back below, which may move
    // the elements.
    const PathNode& cur = stack.back();
    if (!cur.isDir()) return OMVL_E_NOT_FOUND;
    std::u16string name;
    if (!Utf8ToUtf16(part, &name)) return OMVL_E_BAD_PARAMETER;
    uint32_t dirCluster = cur.root ? 0 : EntryCluster(cur.entry);
    // Cluster 0 stands for the root in OpenDir, so a damaged folder entry with cluster 0 would
    // otherwise show the root's contents as its own.
    if (!cur.root && dirCluster == 0) return OMVL_E_BAD_STATE;
    std::shared_ptr<Dir> dir;
    uint32_t rc = OpenDir(dirCluster, &dir);
    if (rc) return rc;
    DirItem item;
    if (!dir->Find(name, &item)) return OMVL_E_NOT_FOUND;
    PathNode node;
    node.dirCluster = dirCluster;
    node.name = item.name;
    node.entry = item.entry;
    node.firstSlot = item.firstSlot;
    node.shortSlot = item.shortSlot;
    // The place of the short entry on the device identifies the file from here on: WriteEntry
    // writes there, and open_ is searched by it.
    node.entryOffset = dir->SlotOffset(item.shortSlot);
    stack.push_back(node);
  }
  *out = stack.back();
  return 0;
}

// Resolves the folder that holds the last name of a path; the last name itself need not exist, but
// must be a valid long name. If asked, `ancestry` gets the first clusters of the folders passed,
// from the root's 0 to the parent: "/a/b/c" gives 0, a's and b's. Rename uses it to keep a folder
// from being moved below itself.
uint32_t FatVolume::LookupParent(const std::string& path, uint32_t* dirCluster,
                                 std::u16string* leaf, std::vector<uint32_t>* ancestry) {
  std::vector<std::string> parts;
  if (!SplitPath(path, &parts) || parts.empty()) return OMVL_E_INVALID_PATH;
  // These name a folder already on the path, not an entry that could be made or renamed.
  if (parts.back() == "." || parts.back() == "..") return OMVL_E_INVALID_PATH;
  if (!Utf8ToUtf16(parts.back(), leaf)) return OMVL_E_BAD_PARAMETER;
  if (!ValidLongName(*leaf)) return OMVL_E_BAD_PARAMETER;
  std::string parentPath = "/";
  if (ancestry) ancestry->assign(1, 0);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    parentPath += parts[i] + "/";
    if (ancestry && parts[i] != ".") {
      if (parts[i] == "..") {
        // ".." takes back the last step but never the root, as in Lookup, so "/a/../b/c" gives 0
        // and b's cluster.
        if (ancestry->size() > 1) ancestry->pop_back();
      } else {
        PathNode step;
        uint32_t rc = Lookup(parentPath, &step);
        if (rc) return rc;
        if (!step.isDir()) return OMVL_E_NOT_FOUND;
        ancestry->push_back(EntryCluster(step.entry));
      }
    }
  }
  PathNode parent;
  uint32_t rc = Lookup(parentPath, &parent);
  if (rc) return rc;
  if (!parent.isDir()) return OMVL_E_NOT_FOUND;
  *dirCluster = parent.root ? 0 : EntryCluster(parent.entry);
  if (!parent.root && *dirCluster == 0) return OMVL_E_BAD_STATE;
  return 0;
}

DirEntry FatVolume::ToDirEntry(const PathNode& node) const {
  DirEntry d;
  if (node.root) {
    d.name.assign(1, '/');
    d.isDir = true;
    d.attributes = ATTR_DIR;
    return d;
  }
  d.shortName = ShortNameText(node.entry.name);
  // A long name with a broken surrogate pair shows as its short name,
  // which finds the entry again.
  if (!Utf16ToUtf8(node.name, &d.name)) d.name = d.shortName;
  d.isDir = node.isDir();
  d.attributes = node.entry.attr;
  d.size = d.isDir ? 0 : uint32_t(node.entry.size);
  // An open file may have grown since its entry was last written, so its size comes from the open
  // node.
  auto it = open_.find(node.entryOffset);
  if (!d.isDir && it != open_.end())
    if (auto n = it->second.lock()) d.size = n->size;
  d.createTime =
      FromFatStamp(node.entry.createDate, node.entry.createTime, node.entry.createTenths);
  d.modifyTime = FromFatStamp(node.entry.modifyDate, node.entry.modifyTime, 0);
  // FAT keeps no time of day for the last access, so it reads as midnight; the modification time
  // above has steps of two seconds.
  d.accessTime = FromFatStamp(node.entry.accessDate, 0, 0);
  return d;
}

// ---------------------------------------------------------------------------
// Volume information

uint32_t FatVolume::ReadLabel(std::string* label) {
  // The label entry in the root goes before the copy in the boot sector, which other systems may
  // leave outdated. When the root cannot be read, the boot sector still gives an answer.
  std::shared_ptr<Dir> root;
  if (OpenDir(0, &root) == 0) {
    for (const DirItem& item : root->Items())
      if (item.isLabel() && !item.hasLongName) {
        *label = LabelText(item.entry.name);
        return 0;
      }
  }
  std::vector<uint8_t> s(g_.bytesPerSector);
  uint32_t rc = dev_.read(0, s.data(), s.size());
  if (rc) return rc;
  // The extended fields start at byte 64 on FAT32 and 36 on FAT12/16. Within them byte 1 holds the
  // flags, byte 2 the signature, bytes 3 to 6 the serial number and bytes 7 to 17 the label.
  const uint8_t* ext = s.data() + (g_.fat32() ? 64 : 36);
  *label = ext[2] == 0x29 ? LabelText(ext + 7) : std::string();
  return 0;
}

uint32_t FatVolume::GetInfo(FsInfo* info) {
  if (!info) return OMVL_E_BAD_PARAMETER;
  std::vector<uint8_t> s(g_.bytesPerSector);
  uint32_t rc = dev_.read(0, s.data(), s.size());
  if (rc) return rc;
  const uint8_t* ext = s.data() + (g_.fat32() ? 64 : 36);
  info->kind = g_.type == FatType::Fat12   ? FsKind::Fat12
               : g_.type == FatType::Fat16 ? FsKind::Fat16
                                           : FsKind::Fat32;
  info->totalClusters = g_.clusterCount;
  info->freeClusters = freeCount_;
  info->clusterSize = g_.clusterSize;
  info->firstClusterOffset = g_.dataOffset();
  info->serial = HasExtFields(ext) ? le::u32(ext + 3) : 0;
  // Dirty is noted in two places, and either one is enough. Bit 0 of the boot sector's flags is
  // set when dirty, while the bit in FAT entry 1 is the other way round: cleared when dirty. FAT12
  // entries have no such bit.
  bool dirty = HasExtFields(ext) && (ext[1] & 1);
  uint32_t f1 = fat_.Get(1);
  if (g_.type == FatType::Fat16 && !(f1 & 0x8000)) dirty = true;
  if (g_.type == FatType::Fat32 && !(f1 & 0x08000000)) dirty = true;
  info->dirty = dirty;
  return ReadLabel(&info->label);
}

// Sets the label in the root folder and then in the boot sector. The text is converted first, so a
// bad label changes nothing.
uint32_t FatVolume::SetLabel(const std::string& label) {
  if (!writable_) return OMVL_E_ACCESS_DENIED;
  uint8_t raw[11];
  if (!MakeLabel(label, raw)) return OMVL_E_BAD_PARAMETER;
  bool empty = label.empty();
  std::shared_ptr<Dir> root;
  uint32_t rc = OpenDir(0, &root);
  if (rc) return rc;
  bool found = false;
  for (const DirItem& item : root->Items()) {
    if (!item.isLabel() || item.hasLongName) continue;
    found = true;
    if (empty) {
      rc = root->Remove(item);
    } else {
      // Just the name is replaced; the entry keeps its attributes and times.
      std::memcpy(root->slot(item.shortSlot), raw, 11);
      rc = root->WriteSlots(item.shortSlot, 1);
    }
    if (rc) return rc;
    break;
  }
  if (!found && !empty) {
    RawDirEntry e{};
    std::memcpy(e.name, raw, 11);
    e.attr = ATTR_LABEL;
    Stamp(&e, NowTicks(), false, true, false);
    if ((rc = root->AddRaw(e, nullptr))) return rc;
  }
  // A boot sector without a label holds this text by convention, padded with blanks to 11 bytes.
  if (empty) std::memcpy(raw, "NO NAME    ", 11);
  return UpdateBoot([&](uint8_t* s) {
    uint8_t* ext = s + (g_.fat32() ? 64 : 36);
    // Only the long form of the extended fields has a label; in the short
    // form (0x28) those bytes are boot code.
    if (ext[2] == 0x29) std::memcpy(ext + 7, raw, 11);
  });
}

uint32_t FatVolume::SetSerial(uint64_t serial) {
  if (!writable_) return OMVL_E_ACCESS_DENIED;
  // Looks at the sector before UpdateBoot, since the function given to it returns nothing and
  // could not report that the volume has no place for a serial number.
  std::vector<uint8_t> s(g_.bytesPerSector);
  uint32_t rc = dev_.read(0, s.data(), s.size());
  if (rc) return rc;
  // Volumes of before DOS 4 keep no serial number.
  if (!HasExtFields(s.data() + (g_.fat32() ? 64 : 36))) return OMVL_E_NOT_SUPPORTED;
  return UpdateBoot([&](uint8_t* b) {
    uint8_t* ext = b + (g_.fat32() ? 64 : 36);
    // The field has 32 bits, so the upper half of a longer number is dropped: 0x1122334455667788
    // is stored as 0x55667788.
    if (HasExtFields(ext)) le::put<uint32_t>(ext + 3, uint32_t(serial));
  });
}

uint32_t FatVolume::SetDirty(bool dirty) {
  if (!writable_) return OMVL_E_ACCESS_DENIED;
  if (g_.type != FatType::Fat12) {
    uint32_t bit = g_.fat32() ? 0x08000000 : 0x8000;
    uint32_t f1 = fat_.Get(1);
    // The bit means clean, so it is cleared for dirty: a FAT16 entry of 0xFFFF becomes 0x7FFF.
    // Other bits stay as they are.
    fat_.Set(1, dirty ? (f1 & ~bit) : (f1 | bit));
    uint32_t rc = FlushMeta();
    if (rc) return rc;
  }
  return UpdateBoot([&](uint8_t* s) {
    uint8_t* ext = s + (g_.fat32() ? 64 : 36);
    if (HasExtFields(ext)) ext[1] = uint8_t(dirty ? (ext[1] | 1) : (ext[1] & ~1));
  });
}

// Bit 0 is cluster 2, the first with data. Cluster 11 is number 9 and so bit 1 of byte 1. Bad
// clusters show as used.
uint32_t FatVolume::GetUsedBitmap(std::vector<uint8_t>* bits) {
  if (!bits) return OMVL_E_BAD_PARAMETER;
  bits->assign((size_t(g_.clusterCount) + 7) / 8, 0);
  for (uint32_t i = 0; i < g_.clusterCount; ++i)
    if (fat_.Get(i + 2) != 0) (*bits)[i / 8] |= uint8_t(1u << (i % 8));
  return 0;
}

// A file's cluster chain as runs of consecutive clusters, numbered as the
// used bitmap numbers them (the first data cluster is 0). An open file's
// chain is taken from the open file: it may have grown past what the FAT
// and its entry on the disk say yet. A chain that breaks off, or does not
// reach the file's size, is no answer: a caller that reads the sectors
// directly (a boot program) must not be sent into someone else's data.
uint32_t FatVolume::Extents(const std::string& path, std::vector<FileExtent>* extents) {
  if (!extents) return OMVL_E_BAD_PARAMETER;
  extents->clear();
  PathNode node;
  if (uint32_t rc = Lookup(path, &node)) return rc;
  if (node.isDir()) return OMVL_E_IS_FOLDER;
  std::vector<uint32_t> chain;
  bool whole = true;
  uint64_t size = node.entry.size;
  const auto it = open_.find(node.entryOffset);
  std::shared_ptr<FileNode> open = it != open_.end() ? it->second.lock() : nullptr;
  if (open) {
    chain = open->chain;
    size = open->size;
    whole = open->chainComplete;
  } else {
    whole = ReadChain(EntryCluster(node.entry), &chain);
  }
  // The size is rounded up to whole clusters: 5000 bytes in clusters of 2048 need three. An empty
  // file needs none and succeeds with no extents.
  if (!whole || chain.size() < (size + g_.clusterSize - 1) / g_.clusterSize)
    return OMVL_E_DAMAGED_FS;
  for (uint32_t c : chain) {
    // Moves from FAT numbering to the bitmap's: the chain 5, 6, 9 comes out as two clusters from 3
    // and one from 7.
    const uint64_t cluster = uint64_t(c) - 2;
    if (!extents->empty() && extents->back().cluster + extents->back().count == cluster)
      ++extents->back().count;
    else
      extents->push_back({cluster, 1});
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Files and folders

uint32_t FatVolume::Stat(const std::string& path, DirEntry* entry) {
  if (!entry) return OMVL_E_BAD_PARAMETER;
  PathNode node;
  uint32_t rc = Lookup(path, &node);
  if (rc) return rc;
  *entry = ToDirEntry(node);
  return 0;
}

uint32_t FatVolume::List(const std::string& folder, std::vector<DirEntry>* entries) {
  if (!entries) return OMVL_E_BAD_PARAMETER;
  PathNode node;
  uint32_t rc = Lookup(folder, &node);
  if (rc) return rc;
  if (!node.isDir()) return OMVL_E_NOT_FOUND;
  uint32_t cluster = node.root ? 0 : EntryCluster(node.entry);
  std::shared_ptr<Dir> dir;
  if ((rc = OpenDir(cluster, &dir))) return rc;
  // Cleared once the folder is open, so a path that fails leaves the caller's list alone.
  entries->clear();
  for (const DirItem& item : dir->Items()) {
    if (item.isDot() || item.isLabel()) continue;
    PathNode child;
    child.dirCluster = cluster;
    child.name = item.name;
    child.entry = item.entry;
    // With the offset set, ToDirEntry can find an open file and show its current size.
    child.entryOffset = dir->SlotOffset(item.shortSlot);
    entries->push_back(ToDirEntry(child));
  }
  return 0;
}

uint32_t FatVolume::Open(const std::string& path, bool forWrite, std::unique_ptr<FsFile>* file) {
  if (!file) return OMVL_E_BAD_PARAMETER;
  if (forWrite && !writable_) return OMVL_E_ACCESS_DENIED;
  PathNode node;
  uint32_t rc = Lookup(path, &node);
  if (rc) return rc;
  if (node.isDir()) return OMVL_E_IS_FOLDER;
  if (node.entry.attr & ATTR_LABEL) return OMVL_E_NOT_FOUND;
  return OpenNode(node, forWrite, file);
}

// Makes an empty file or folder and, if `made` is given, describes it as Lookup would. A new file
// has no cluster yet, its first cluster being 0; a folder gets one at once for its "." and ".."
// entries.
uint32_t FatVolume::MakeEntry(const std::string& path, bool folder, PathNode* made) {
  if (!writable_) return OMVL_E_ACCESS_DENIED;
  uint32_t dirCluster = 0;
  std::u16string leaf;
  uint32_t rc = LookupParent(path, &dirCluster, &leaf);
  if (rc) return rc;
  std::shared_ptr<Dir> dir;
  if ((rc = OpenDir(dirCluster, &dir))) return rc;
  if (dir->Find(leaf, nullptr)) return OMVL_E_EXISTS;

  RawDirEntry e{};
  uint64_t now = NowTicks();
  Stamp(&e, now, true, true, true);
  e.attr = folder ? ATTR_DIR : ATTR_ARCHIVE;
  std::vector<uint32_t> cluster;
  if (folder) {
    // The new folder's cluster with "." and ".." is on disk before any
    // entry names it.
    if ((rc = Allocate(1, 0, &cluster))) return rc;
    ForgetFolder(cluster[0]);  // a copy of a folder that once began there
    std::vector<uint8_t> data(g_.clusterSize, 0);
    RawDirEntry dot = e, dotdot = e;
    std::memcpy(dot.name, ".          ", 11);
    std::memcpy(dotdot.name, "..         ", 11);
    SetEntryCluster(&dot, cluster[0], g_.fat32());
    // A parent that is the root is written as cluster 0, on FAT32 too, although the root has a
    // real cluster there.
    SetEntryCluster(&dotdot, dirCluster, g_.fat32());
    std::memcpy(&data[0], &dot, sizeof dot);
    std::memcpy(&data[32], &dotdot, sizeof dotdot);
    rc = dev_.write(g_.clusterOffset(cluster[0]), data.data(), data.size());
    if (!rc) rc = FlushMeta();
    if (rc) {
      // Gives the cluster back. The result of this second flush is ignored so that the caller gets
      // the error that started it.
      FreeTail(cluster, 0);
      FlushMeta();
      return rc;
    }
    SetEntryCluster(&e, cluster[0], g_.fat32());
  }
  DirItem added;
  rc = dir->Add(leaf, e, &added);
  if (rc) {
    // A file has nothing to undo here, but a folder's cluster would stay in use without an owner.
    if (folder) {
      FreeTail(cluster, 0);
      FlushMeta();
    }
    return rc;
  }
  if (made) {
    made->root = false;
    made->dirCluster = dirCluster;
    made->name = added.name;
    made->entry = added.entry;
    made->firstSlot = added.firstSlot;
    made->shortSlot = added.shortSlot;
    made->entryOffset = dir->SlotOffset(added.shortSlot);
  }
  return 0;
}

uint32_t FatVolume::MakeNode(const std::string& path, bool folder, std::unique_ptr<FsFile>* file) {
  if (folder) return MakeEntry(path, true, nullptr);
  // Tested before the file is made, so a call that cannot hand out the file does not leave one
  // behind.
  if (!file) return OMVL_E_BAD_PARAMETER;
  PathNode node;
  uint32_t rc = MakeEntry(path, false, &node);
  if (rc) return rc;
  return OpenNode(node, true, file);
}

// Deletes a closed file or an empty folder. The checks come first, then the entry goes, and its
// clusters are freed last: an interruption between the two leaves clusters without an owner,
// rather than an entry whose clusters may be given to another file.
uint32_t FatVolume::RemoveNode(const std::string& path, bool folder) {
  if (!writable_) return OMVL_E_ACCESS_DENIED;
  PathNode node;
  uint32_t rc = Lookup(path, &node);
  if (rc) return rc;
  if (node.root) return OMVL_E_ACCESS_DENIED;
  if (node.entry.attr & ATTR_LABEL) return OMVL_E_NOT_FOUND;
  if (folder && !node.isDir()) return OMVL_E_BAD_PARAMETER;
  if (!folder && node.isDir()) return OMVL_E_IS_FOLDER;
  auto it = open_.find(node.entryOffset);
  // An open file would go on using its chain after the clusters were freed. Nodes already closed
  // but still listed do not count.
  if (it != open_.end() && !it->second.expired()) return OMVL_E_FILE_ACCESS;

  uint32_t first = EntryCluster(node.entry);
  std::vector<uint32_t> chain;
  bool chainOk = ReadChain(first, &chain);
  if (folder) {
    if (first == 0 || !chainOk) return OMVL_E_BAD_STATE;
    // A Dir of its own, so a folder about to be removed does not push a useful one out of the kept
    // ones.
    Dir child(*this);
    if ((rc = child.Load(first))) return rc;
    for (const DirItem& item : child.Items())
      if (!item.isDot()) return OMVL_E_ACCESS_DENIED;  // not empty
  } else if (!chainOk) {
    // Freeing a broken chain could free clusters another file owns.
    return OMVL_E_BAD_STATE;
  }
  std::shared_ptr<Dir> dir;
  if ((rc = OpenDir(node.dirCluster, &dir))) return rc;
  DirItem item = dir->ItemAt(node.shortSlot);
  // Makes sure the slot still holds the entry that Lookup found before it is removed.
  if (item.shortSlot != node.shortSlot || std::memcmp(item.entry.name, node.entry.name, 11) != 0)
    return OMVL_E_BAD_STATE;
  if ((rc = dir->Remove(item))) return rc;
  if (folder) ForgetFolder(first);
  FreeTail(chain, 0);
  return FlushMeta();
}

// Renames or moves a file or folder without touching its data; the same chain gets a new entry. A
// target name that exists is refused, unless it belongs to the very entry being renamed.
uint32_t FatVolume::Rename(const std::string& from, const std::string& to) {
  if (!writable_) return OMVL_E_ACCESS_DENIED;
  PathNode node;
  uint32_t rc = Lookup(from, &node);
  if (rc) return rc;
  if (node.root) return OMVL_E_ACCESS_DENIED;
  if (node.entry.attr & ATTR_LABEL) return OMVL_E_NOT_FOUND;
  uint32_t toCluster = 0;
  std::u16string leaf;
  std::vector<uint32_t> ancestry;
  if ((rc = LookupParent(to, &toCluster, &leaf, &ancestry))) return rc;
  uint32_t ownCluster = EntryCluster(node.entry);
  // Compares clusters rather than path texts, so other spellings of a path are caught as well.
  // Moving "/a" to "/a/b/c" finds a's cluster among 0, a's and b's.
  if (node.isDir() && std::find(ancestry.begin(), ancestry.end(), ownCluster) != ancestry.end())
    return OMVL_E_BAD_PARAMETER;  // into itself
  if (node.isDir() && toCluster == ownCluster) return OMVL_E_BAD_PARAMETER;

  std::shared_ptr<Dir> target;
  if ((rc = OpenDir(toCluster, &target))) return rc;
  DirItem existing;
  bool same = toCluster == node.dirCluster;
  if (target->Find(leaf, &existing)) {
    // A match on the entry itself is let through, so a change of case such as "Readme" to "README"
    // works.
    if (!same || existing.shortSlot != node.shortSlot) return OMVL_E_EXISTS;
    if (existing.name == leaf) return 0;  // nothing changes
  }
  DirItem old;
  // Within one folder both names must stand for the same Dir, so that the removal sees the entry
  // just added.
  std::shared_ptr<Dir> source = target;
  if (!same && (rc = OpenDir(node.dirCluster, &source))) return rc;
  old = source->ItemAt(node.shortSlot);
  if (old.shortSlot != node.shortSlot || std::memcmp(old.entry.name, node.entry.name, 11) != 0)
    return OMVL_E_BAD_STATE;

  // Within one folder the entry moves in one sector write when its
  // sector has room (fat_rename.cpp). Otherwise the new entry is written
  // before the old one goes: the owner of a cluster chain cannot move
  // between two sectors in one write, and of the two states between
  // them, a duplicate (both names on the chain, which fsck.fat mends by
  // emptying one) loses nothing, while a chain without an owner is a lost
  // file.
  DirItem added;
  if (same) {
    InSector outcome = InSector::NoRoom;
    if ((rc = target->RenameInSector(old, leaf, &added, &outcome))) return rc;
    // When there was no room, the code below takes the longer way with two entries.
    if (outcome == InSector::Renamed) {
      MovedEntry(node.entryOffset, target->SlotOffset(added.shortSlot), added.entry.name);
      return FlushMeta();
    }
  }
  // The copy carries attributes, times, size and first cluster over to the new name.
  RawDirEntry e = old.entry;
  if ((rc = target->Add(leaf, e, &added, same ? node.shortSlot : SIZE_MAX))) return rc;
  // The old item is taken anew after Add, so Remove works on the folder as it now stands.
  if (same) old = target->ItemAt(node.shortSlot);
  // The new entry is durable before the old one goes, or a disk that
  // reorders its writes could keep the removal alone.
  if ((rc = dev_.flush())) return rc;
  if ((rc = source->Remove(old))) return rc;
  if (node.isDir() && !same && ownCluster) {
    // The moved folder's ".." names its new parent.
    std::shared_ptr<Dir> moved;
    if ((rc = OpenDir(ownCluster, &moved))) return rc;
    for (const DirItem& item : moved->Items()) {
      if (std::memcmp(item.entry.name, "..         ", 11) != 0) continue;
      RawDirEntry dd = item.entry;
      SetEntryCluster(&dd, toCluster, g_.fat32());
      std::memcpy(moved->slot(item.shortSlot), &dd, sizeof dd);
      if ((rc = moved->WriteSlots(item.shortSlot, 1))) return rc;
      break;
    }
  }
  MovedEntry(node.entryOffset, target->SlotOffset(added.shortSlot), added.entry.name);
  return FlushMeta();
}

// Gives an open file its new place after a rename: the key in open_ as well as the offset and
// short name in the node. Otherwise the open file would still point at the old slot, and searches
// by the new offset, as in RemoveNode, would take it for closed.
void FatVolume::MovedEntry(uint64_t from, uint64_t to, const uint8_t shortName[11]) {
  auto it = open_.find(from);
  if (it == open_.end()) return;
  std::shared_ptr<FileNode> n = it->second.lock();
  open_.erase(it);
  if (!n) return;
  n->entryOffset = to;
  std::memcpy(n->shortName, shortName, 11);
  open_[to] = n;
}

uint32_t FatVolume::SetAttributes(const std::string& path, uint32_t attributes) {
  if (!writable_) return OMVL_E_ACCESS_DENIED;
  PathNode node;
  uint32_t rc = Lookup(path, &node);
  if (rc) return rc;
  if (node.root) return OMVL_E_ACCESS_DENIED;
  const uint8_t settable = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;
  // Bits outside the mask are kept, so a caller cannot turn a file into a folder or a label. A
  // folder, 0x10, asked to be read-only with 0x01 becomes 0x11.
  node.entry.attr = uint8_t((node.entry.attr & ~settable) | (attributes & settable));
  return WriteEntry(node.entryOffset, node.entry);
}

uint32_t FatVolume::SetTimes(const std::string& path, uint64_t create, uint64_t modify,
                             uint64_t access) {
  if (!writable_) return OMVL_E_ACCESS_DENIED;
  PathNode node;
  uint32_t rc = Lookup(path, &node);
  if (rc) return rc;
  if (node.root) return OMVL_E_ACCESS_DENIED;
  // A zero time leaves that time as it is.
  if (create) Stamp(&node.entry, create, true, false, false);
  // Each time is stamped on its own, as the three may differ; the entry is written once at the
  // end.
  if (modify) Stamp(&node.entry, modify, false, true, false);
  if (access) Stamp(&node.entry, access, false, false, true);
  // Times set on an open file outlast what its later write-back would stamp.
  auto it = open_.find(node.entryOffset);
  if (modify && it != open_.end())
    if (auto n = it->second.lock()) n->modified = false;
  return WriteEntry(node.entryOffset, node.entry);
}

}  // namespace omvl::fat
