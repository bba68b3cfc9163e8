// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/exfat/exfat_volume.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/exfat/exfat_layout.h"
#include "compat/omvl/src/fat/fat_names.h"
#include "compat/omvl/src/fat/fat_time.h"
#include "prim/byteorder.h"

namespace omvl::exfat {

using namespace OMVL;

namespace {

// An entry set is a file entry, a stream entry and then name entries. Bit 7 marks an entry in use,
// so a deleted file's 0x05 does not equal 0x85 and ReadFolder passes over it.
constexpr uint8_t kEntryFile = 0x85, kEntryStream = 0xC0, kEntryName = 0xC1;
constexpr uint8_t kInUse = 0x80;
// Set in the stream entry's flags when the clusters simply follow each other; the FAT is then not
// consulted for them.
constexpr uint8_t kNoFatChain = 0x02;
constexpr size_t kEntry = 32;
// A name entry has two leading bytes and 15 UTF-16 units: 2 + 30 = 32 bytes.
constexpr size_t kNameChars = 15;
// exFAT caps a folder at 256 MiB.
constexpr uint64_t kMaxFolderBytes = 256ull << 20;
constexpr uint32_t kBadCluster = 0xFFFFFFF7;

// A timestamp with its 10 ms part and UTC offset (bit 7: the offset is
// given, in 15-minute steps, signed) as ticks of UTC.
uint64_t Ticks(uint32_t stamp, uint8_t tenMs, uint8_t utc) {
  // The upper half of the stamp is the date and the lower half the time. A result of 0 stands for
  // no time and is passed on without an offset.
  uint64_t t = fat::FromFatStamp(static_cast<uint16_t>(stamp >> 16),
                                 static_cast<uint16_t>(stamp & 0xFFFF), tenMs);
  if (!t || !(utc & 0x80)) return t;
  // Seven bits in two's complement: 0x84 gives 4 quarters, one hour ahead of UTC, so
  // 36,000,000,000 ticks of 100 ns come off; 0xF8 gives 0x78 - 0x80 = -8, two hours behind, so
  // they are added.
  int32_t quarters = utc & 0x7F;
  if (quarters & 0x40) quarters -= 0x80;
  const int64_t shift = int64_t{quarters} * 15 * 60 * 10000000LL;
  // An offset larger than the time itself would wrap below zero, so it yields 0, no time.
  return shift > 0 && uint64_t(shift) > t ? 0 : uint64_t(int64_t(t) - shift);
}

DirEntry ToEntry(const Node& n) {
  DirEntry e;
  e.name = n.name;
  e.isDir = n.isDir();
  e.size = n.isDir() ? 0 : n.dataLength;
  e.attributes = n.attributes;
  e.createTime = n.create;
  e.modifyTime = n.modify;
  e.accessTime = n.access;
  return e;
}

// Empty stretches between slashes are dropped: "/a//b/" gives a and b, while "" and "/" give no
// parts, which Find takes as the root folder.
std::vector<std::string> Parts(const std::string& path) {
  std::vector<std::string> parts;
  size_t from = 0;
  while (from < path.size()) {
    size_t slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    if (slash > from) parts.push_back(path.substr(from, slash - from));
    from = slash + 1;
  }
  return parts;
}

// A name that is not valid UTF-8 equals nothing. The comparison is the one the library's FAT names
// use; the up-case table on the volume is not consulted.
bool SameName(const std::string& a, const std::string& b) {
  std::u16string ua, ub;
  return fat::Utf8ToUtf16(a, &ua) && fat::Utf8ToUtf16(b, &ub) && fat::NamesEqual(ua, ub);
}

// A file's data, read through its clusters; only the valid length holds
// data, the rest reads as zeros (as exFAT defines it).
class ExfatFile : public FsFile {
 public:
  // The file keeps a reference to the volume, so the volume must outlive it. The cluster list need
  // only reach the valid length, which is what Open asks for.
  ExfatFile(ExfatVolume& volume, Node node, std::vector<uint32_t> clusters)
      : m_volume(volume), m_node(std::move(node)), m_clusters(std::move(clusters)) {}
  uint32_t Read(uint64_t offset, void* buffer, uint32_t length, uint32_t* done) override {
    *done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t size = m_node.dataLength;
    const uint32_t cs = m_volume.geometry().clusterSize;
    // Each pass stays inside one cluster. With 4096-byte clusters, size 9000 and valid length
    // 6000, a read of 10000 at 5000 first takes 3192 bytes (1000 from the device, 2192 zeros),
    // then 808 zeros from 8192. It ends with 4000 done and success: a read past the end is short,
    // not an error.
    while (*done < length && offset < size) {
      const uint64_t index = offset / cs, within = offset % cs;
      const uint32_t n =
          static_cast<uint32_t>(std::min<uint64_t>({length - *done, cs - within, size - offset}));
      if (offset >= m_node.validLength) {
        std::memset(out + *done, 0, n);
      } else {
        // Checked only where data must come from the device; the zero tail needs no cluster.
        if (index >= m_clusters.size()) return OMVL_E_BAD_STATE;
        const uint32_t valid =
            static_cast<uint32_t>(std::min<uint64_t>(n, m_node.validLength - offset));
        if (uint32_t rc = m_volume.dev().read(
                m_volume.geometry().ClusterOffset(m_clusters[index]) + within, out + *done, valid))
          return rc;
        if (valid < n) std::memset(out + *done + valid, 0, n - valid);
      }
      *done += n;
      offset += n;
    }
    return 0;
  }
  uint32_t Write(uint64_t, const void*, uint32_t, uint32_t* done) override {
    *done = 0;
    return OMVL_E_ACCESS_DENIED;
  }
  uint64_t Size() const override { return m_node.dataLength; }
  uint32_t SetSize(uint64_t) override { return OMVL_E_ACCESS_DENIED; }
  uint32_t Flush() override { return 0; }

 private:
  ExfatVolume& m_volume;
  Node m_node;
  std::vector<uint32_t> m_clusters;
};

}  // namespace

// Bytes 2 and 3 hold the stored checksum itself and are left out. The sum rotates right by one
// within 16 bits before each byte is added: a sum of 1 followed by byte 2 gives 0x8002.
uint16_t EntrySetChecksum(const uint8_t* set, size_t bytes) {
  uint16_t sum = 0;
  for (size_t i = 0; i < bytes; ++i) {
    if (i == 2 || i == 3) continue;
    sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
  }
  return sum;
}

// The caller must supply at least eleven whole sectors. This has to stay in step with the sum that
// BootRegion writes, or the check would report freshly formatted volumes.
uint32_t BootChecksum(const uint8_t* sectors, uint32_t bytesPerSector) {
  uint32_t sum = 0;
  const size_t bytes = size_t{bytesPerSector} * 11;
  for (size_t i = 0; i < bytes; ++i) {
    if (i == 106 || i == 107 || i == 112) continue;
    sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + sectors[i];
  }
  return sum;
}

// The geometry is to be used only when 0 is returned, since later refusals come after its fields
// are filled. The reason is set only for a sector that carries the exFAT name but holds values
// that are refused.
uint32_t ReadGeometry(const BlockDev& dev, Geometry* g, std::string* why) {
  auto refuse = [&](const char* what) {
    if (why) *why = what;
    return OMVL_E_UNKNOWN_FS;
  };
  BootSector b;
  if (dev.size() < sizeof b || dev.read(0, &b, sizeof b)) return OMVL_E_UNKNOWN_FS;
  if (std::memcmp(b.fsName, "EXFAT   ", 8) != 0) return OMVL_E_UNKNOWN_FS;
  // The shifts are bounded before they are used: 9 to 12 means sectors of 512 to 4096 bytes, and
  // both shifts together may reach 25. With 512-byte sectors that allows a second shift of up to
  // 16.
  if (b.bytesPerSectorShift < 9 || b.bytesPerSectorShift > 12) return refuse("sector size");
  if (b.sectorsPerClusterShift > kMaxClusterShift - b.bytesPerSectorShift)
    return refuse("cluster size");
  if (b.numberOfFats != 1 && b.numberOfFats != 2) return refuse("number of FATs");
  g->bytesPerSector = 1u << b.bytesPerSectorShift;
  g->clusterSize = g->bytesPerSector << b.sectorsPerClusterShift;
  g->volumeSectors = b.volumeLength;
  g->fatOffset = b.fatOffset;
  g->fatLength = b.fatLength;
  g->heapOffset = b.clusterHeapOffset;
  g->clusterCount = b.clusterCount;
  g->rootCluster = b.rootCluster;
  g->serial = b.serial;
  g->volumeFlags = b.volumeFlags;
  // The FAT needs four bytes for each cluster and for its two reserved entries. 1000 clusters need
  // 1002 entries, so eight sectors of 512 bytes (1024 entries) pass and seven (896) do not.
  if (g->fatOffset < kMinFatOffset ||
      uint64_t{g->fatLength} * g->bytesPerSector / 4 < uint64_t{g->clusterCount} + 2)
    return refuse("the FAT's place or size");
  // The sums are made in 64 bits, because 32-bit ones could wrap and let a heap beyond the
  // volume's end pass.
  if (g->heapOffset < uint64_t{g->fatOffset} + g->fatLength ||
      uint64_t{g->heapOffset} + uint64_t{g->clusterCount} * (g->clusterSize / g->bytesPerSector) >
          g->volumeSectors)
    return refuse("the cluster heap's place or size");
  if (!g->ValidCluster(g->rootCluster)) return refuse("the root folder's cluster");
  // Tested last, so that a volume with sound headers on too short a device is told apart from an
  // unknown one.
  if (g->volumeSectors * g->bytesPerSector > dev.size()) return OMVL_E_VOLUME_TRUNCATED;
  return 0;
}

uint32_t ExfatVolume::Mount(BlockDev& dev, std::unique_ptr<FsVolume>* out) {
  Geometry g;
  if (uint32_t rc = ReadGeometry(dev, &g)) return rc;
  std::unique_ptr<ExfatVolume> v(new (std::nothrow) ExfatVolume(dev, g));
  if (!v) return OMVL_E_NO_MEMORY;
  // The caller's pointer is set only after loading succeeds; on failure the half-made volume is
  // freed here.
  if (uint32_t rc = v->Load()) return rc;
  *out = std::move(v);
  return 0;
}

// The root folder's fixed entries: the allocation bitmap, the up-case
// table and the label.
uint32_t ExfatVolume::Load() {
  // No entry set describes the root folder, so its node is made by hand: the folder attribute and
  // the cluster from the boot sector.
  m_root.attributes = 0x10;
  m_root.firstCluster = m_g.rootCluster;
  std::vector<uint8_t> bytes;
  if (uint32_t rc = ReadFolderBytes(m_root, &bytes)) return rc;
  for (size_t at = 0; at + kEntry <= bytes.size(); at += kEntry) {
    const uint8_t* e = &bytes[at];
    if (e[0] == 0) break;
    // Flag bit 0 clear means the bitmap of the first FAT; the first such entry is taken.
    if (e[0] == kEntryBitmap && !(e[1] & 1) && !m_bitmapCluster) {
      m_bitmapCluster = le::u32(e + 20);
      m_bitmapLength = le::u64(e + 24);
    } else if (e[0] == kEntryUpCase) {
      m_upcaseCluster = le::u32(e + 20);
      m_upcaseLength = le::u64(e + 24);
    } else if (e[0] == kEntryLabel) {
      // A larger count is cut to 11 units, which keeps the reading inside the 32-byte entry.
      const uint8_t count = std::min<uint8_t>(e[1], kLabelChars);
      std::u16string name;
      for (uint8_t i = 0; i < count; ++i) name.push_back(char16_t(le::u16(e + 2 + 2 * i)));
      fat::Utf16ToUtf8(name, &m_label);
    }
  }
  // One bit per cluster, rounded up: 1001 clusters need 126 bytes. A shorter bitmap fails the
  // mount, as the check later indexes a bit for each cluster.
  const uint64_t needed = (uint64_t{m_g.clusterCount} + 7) / 8;
  if (!m_g.ValidCluster(m_bitmapCluster) || m_bitmapLength < needed) return OMVL_E_DAMAGED_FS;
  std::vector<uint32_t> clusters;
  if (uint32_t rc = Clusters(m_bitmapCluster, m_bitmapLength, false, &clusters)) return rc;
  m_bitmap.resize(needed);
  // The length test above ensures that the list has a cluster for each piece read here.
  for (size_t i = 0; i * m_g.clusterSize < needed; ++i) {
    const uint64_t n = std::min<uint64_t>(m_g.clusterSize, needed - i * m_g.clusterSize);
    if (uint32_t rc = m_dev.read(m_g.ClusterOffset(clusters[i]), &m_bitmap[i * m_g.clusterSize],
                                 static_cast<size_t>(n)))
      return rc;
  }
  // Bits beyond the last cluster are cleared so that GetInfo does not count them. With 1001
  // clusters only bit 0 of the last byte stays.
  if (m_g.clusterCount % 8) m_bitmap.back() &= uint8_t((1u << (m_g.clusterCount % 8)) - 1);
  return 0;
}

// The last FAT sector read is kept, so following a chain through neighbouring clusters costs few
// reads. With 512-byte sectors, cluster 1000 is at byte 4000: sector 7, offset 416.
uint32_t ExfatVolume::FatEntry(uint32_t cluster, uint32_t* next) {
  const uint64_t byte = uint64_t{cluster} * 4;
  const uint64_t sector = byte / m_g.bytesPerSector;
  if (sector >= m_g.fatLength) return OMVL_E_BAD_STATE;
  if (sector != m_fatSector) {
    m_fatBuffer.resize(m_g.bytesPerSector);
    if (uint32_t rc = m_dev.read((uint64_t{m_g.fatOffset} + sector) * m_g.bytesPerSector,
                                 m_fatBuffer.data(), m_fatBuffer.size()))
      return rc;
    m_fatSector = sector;
  }
  *next = le::u32(&m_fatBuffer[byte % m_g.bytesPerSector]);
  return 0;
}

// For a FAT chain, zero bytes means follow it to its end; for a contiguous run it gives an empty
// list. After an error the list may be partly filled.
uint32_t ExfatVolume::Clusters(uint32_t first, uint64_t bytes, bool contiguous,
                               std::vector<uint32_t>* clusters) {
  clusters->clear();
  if (first == 0) return bytes == 0 ? 0 : OMVL_E_BAD_STATE;
  const uint64_t count = (bytes + m_g.clusterSize - 1) / m_g.clusterSize;
  if (contiguous) {
    // The cluster is validated first, as the subtraction relies on it. In a heap of 10 clusters, a
    // run from cluster 9 may have 10 - 7 = 3: clusters 9, 10 and 11.
    if (!m_g.ValidCluster(first) || count > m_g.clusterCount - (first - 2)) return OMVL_E_BAD_STATE;
    for (uint64_t i = 0; i < count; ++i) clusters->push_back(static_cast<uint32_t>(first + i));
    return 0;
  }
  // A folder's size is its chain's; a file's chain may run longer than
  // its data, which is not read.
  uint32_t c = first;
  for (;;) {
    // A chain cannot hold more clusters than the heap, so reaching that number means it loops.
    if (!m_g.ValidCluster(c) || clusters->size() >= m_g.clusterCount) return OMVL_E_BAD_STATE;
    clusters->push_back(c);
    if (count && clusters->size() == count) return 0;
    uint32_t next = 0;
    if (uint32_t rc = FatEntry(c, &next)) return rc;
    // An end mark before the wanted count means that data is missing; without a count it is the
    // normal end.
    if (next == kEndOfChain) return count && clusters->size() < count ? OMVL_E_BAD_STATE : 0;
    if (next == kBadCluster) return OMVL_E_BAD_STATE;
    c = next;
  }
}

uint32_t ExfatVolume::ReadFolderBytes(const Node& folder, std::vector<uint8_t>* bytes) {
  std::vector<uint32_t> clusters;
  // The root folder has no recorded length, so 0 makes Clusters follow its whole chain.
  const uint64_t length = folder.firstCluster == m_g.rootCluster ? 0 : folder.dataLength;
  if (uint32_t rc = Clusters(folder.firstCluster, length, folder.contiguous, &clusters)) return rc;
  // Tested before the buffer is sized, so a damaged chain cannot demand a huge allocation.
  if (uint64_t{clusters.size()} * m_g.clusterSize > kMaxFolderBytes) return OMVL_E_BAD_STATE;
  bytes->resize(clusters.size() * size_t{m_g.clusterSize});
  for (size_t i = 0; i < clusters.size(); ++i)
    if (uint32_t rc = m_dev.read(m_g.ClusterOffset(clusters[i]), &(*bytes)[i * m_g.clusterSize],
                                 m_g.clusterSize))
      return rc;
  return 0;
}

// A malformed entry set fails the whole folder, while a wrong checksum is only recorded in the
// node, so listing goes on and Check can report it.
uint32_t ExfatVolume::ReadFolder(const Node& folder, std::vector<Node>* nodes) {
  nodes->clear();
  std::vector<uint8_t> bytes;
  if (uint32_t rc = ReadFolderBytes(folder, &bytes)) return rc;
  const size_t entries = bytes.size() / kEntry;
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* e = &bytes[i * kEntry];
    if (e[0] == 0) break;
    if (e[0] != kEntryFile) continue;
    const size_t secondary = e[1];
    // A set needs at least a stream and one name entry, and its last entry must lie inside the
    // folder.
    if (secondary < 2 || i + secondary >= entries) return OMVL_E_BAD_STATE;
    const uint8_t* stream = e + kEntry;
    if (stream[0] != kEntryStream) return OMVL_E_BAD_STATE;
    Node n;
    n.attributes = le::u16(e + 4);
    n.create = Ticks(le::u32(e + 8), e[20], e[22]);
    n.modify = Ticks(le::u32(e + 12), e[21], e[23]);
    n.access = Ticks(le::u32(e + 16), 0, e[24]);
    n.contiguous = stream[1] & kNoFatChain;
    n.validLength = le::u64(stream + 8);
    n.firstCluster = le::u32(stream + 20);
    n.dataLength = le::u64(stream + 24);
    const size_t nameLength = stream[3];
    std::u16string name;
    // Names start at the second secondary entry. A name of 20 units takes 15 from the first name
    // entry and 5 from the next.
    for (size_t k = 2; k <= secondary && name.size() < nameLength; ++k) {
      const uint8_t* part = e + k * kEntry;
      if (part[0] != kEntryName) break;
      for (size_t c = 0; c < kNameChars && name.size() < nameLength; ++c)
        name.push_back(char16_t(le::u16(part + 2 + 2 * c)));
    }
    if (name.size() != nameLength || n.validLength > n.dataLength ||
        !fat::Utf16ToUtf8(name, &n.name))
      return OMVL_E_BAD_STATE;
    n.checksumOk = EntrySetChecksum(e, (secondary + 1) * kEntry) == le::u16(e + 2);
    nodes->push_back(std::move(n));
    // Skips the set's secondary entries; the loop's own step then lands on the entry after them.
    i += secondary;
  }
  return 0;
}

uint32_t ExfatVolume::Find(const std::string& path, Node* node) {
  Node at = m_root;
  for (const std::string& part : Parts(path)) {
    // A path that goes on below a file is reported as not found.
    if (!at.isDir()) return OMVL_E_NOT_FOUND;
    std::vector<Node> nodes;
    if (uint32_t rc = ReadFolder(at, &nodes)) return rc;
    bool found = false;
    for (Node& n : nodes)
      if (SameName(n.name, part)) {
        at = std::move(n);
        found = true;
        break;
      }
    if (!found) return OMVL_E_NOT_FOUND;
  }
  *node = std::move(at);
  return 0;
}

uint32_t ExfatVolume::GetInfo(FsInfo* info) {
  info->kind = FsKind::ExFat;
  info->totalClusters = m_g.clusterCount;
  uint64_t used = 0;
  for (uint8_t b : m_bitmap) used += static_cast<uint64_t>(__builtin_popcount(b));
  // The counts come from the bitmap read at mount, not from walking the folders.
  info->freeClusters = m_g.clusterCount - std::min<uint64_t>(used, m_g.clusterCount);
  info->clusterSize = m_g.clusterSize;
  info->firstClusterOffset = uint64_t{m_g.heapOffset} * m_g.bytesPerSector;
  info->serial = m_g.serial;
  info->label = m_label;
  info->dirty = m_g.volumeFlags & 0x2;
  return 0;
}

uint32_t ExfatVolume::Stat(const std::string& path, DirEntry* entry) {
  Node n;
  if (uint32_t rc = Find(path, &n)) return rc;
  *entry = ToEntry(n);
  if (Parts(path).empty()) entry->name.clear();
  return 0;
}

uint32_t ExfatVolume::List(const std::string& folder, std::vector<DirEntry>* entries) {
  Node at;
  if (uint32_t rc = Find(folder, &at)) return rc;
  if (!at.isDir()) return OMVL_E_NOT_FOUND;
  std::vector<Node> nodes;
  if (uint32_t rc = ReadFolder(at, &nodes)) return rc;
  // Cleared only once the folder has been read, so a failure leaves the caller's list as it was.
  entries->clear();
  for (const Node& n : nodes) entries->push_back(ToEntry(n));
  return 0;
}

uint32_t ExfatVolume::Open(const std::string& path, bool forWrite, std::unique_ptr<FsFile>* file) {
  if (forWrite) return OMVL_E_ACCESS_DENIED;
  Node n;
  if (uint32_t rc = Find(path, &n)) return rc;
  if (n.isDir()) return OMVL_E_IS_FOLDER;
  std::vector<uint32_t> clusters;
  // Only the valid length needs clusters, since Read fills the rest with zeros.
  if (uint32_t rc = Clusters(n.firstCluster, n.validLength, n.contiguous, &clusters)) return rc;
  file->reset(new (std::nothrow) ExfatFile(*this, std::move(n), std::move(clusters)));
  return *file ? 0 : OMVL_E_NO_MEMORY;
}

uint32_t ExfatVolume::GetUsedBitmap(std::vector<uint8_t>* bits) {
  *bits = m_bitmap;
  return 0;
}

uint32_t ExfatVolume::Extents(const std::string& path, std::vector<FileExtent>* extents) {
  Node n;
  if (uint32_t rc = Find(path, &n)) return rc;
  std::vector<uint32_t> clusters;
  if (uint32_t rc = Clusters(n.firstCluster, n.dataLength, n.contiguous, &clusters)) return rc;
  extents->clear();
  for (uint32_t c : clusters) {
    // Extents count from the start of the heap, so cluster 2 becomes 0. Clusters 5, 6 and 9 give
    // one extent at 3 of length 2 and one at 7 of length 1.
    const uint64_t ours = c - 2;
    if (!extents->empty() && extents->back().cluster + extents->back().count == ours)
      ++extents->back().count;
    else
      extents->push_back(FileExtent{ours, 1});
  }
  return 0;
}

}  // namespace omvl::exfat
