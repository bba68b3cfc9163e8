// SPDX-License-Identifier: GPL-2.0-or-later
// Mounting, fork I/O, the allocation bitmap, the volume headers and the
// journal state.
//
// Journaled volumes: this driver does not write transactions. It writes
// straight to the volume and only ever touches a volume whose journal is
// empty, so the journal stays empty and valid, and the next system that
// mounts the volume has nothing to replay. A volume whose journal still
// holds transactions is refused for writing (OMVL_E_JOURNAL_NOT_EMPTY):
// changing it would make the later replay overwrite our changes with
// older metadata.
#include "compat/omvl/src/hfsplus/hfsvolume.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/hfsplus/hfsunicode.h"
#include "prim/byteorder.h"

namespace omvl::hfs {

using namespace OMVL;

// 2082844800 is the number of seconds from the start of 1904, where HFS+ dates begin, to the start
// of 1970: 24107 days of 86400 seconds.
uint32_t HfsNow() {
  return static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)) + 2082844800ull);
}

uint64_t HfsToFileTime(uint32_t t) {
  return (static_cast<uint64_t>(t) + kEpochDelta1601To1904) * 10000000ull;
}

// Drops fractions of a second and clamps instead of wrapping: times up to the start of 1904 give
// 0, times past the 32-bit range give UINT32_MAX.
uint32_t FileTimeToHfs(uint64_t t) {
  const uint64_t s = t / 10000000ull;
  if (s <= kEpochDelta1601To1904) return 0;
  const uint64_t h = s - kEpochDelta1601To1904;
  return h > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(h);
}

// Orders by parent ID first, which keeps the children of one folder next to each other in the
// tree, then by name in the volume's own order.
int CompareCatalogKeys(const Volume& vol, const uint8_t* a, const uint8_t* b) {
  const uint32_t pa = be::u32(a + 2), pb = be::u32(b + 2);
  if (pa != pb) return pa < pb ? -1 : 1;
  const size_t ka = be::u16(a), kb = be::u16(b);
  size_t la = ka >= 8 ? be::u16(a + 6) : 0, lb = kb >= 8 ? be::u16(b + 6) : 0;
  // The stored name length is capped by what the key length leaves after the 4-byte parent ID and
  // the 2-byte count, so a damaged length does not lead the loops past the key. A key length of 10
  // allows (10 - 6) / 2 = 2 units.
  la = std::min(la, ka >= 8 ? (ka - 6) / 2 : 0);
  lb = std::min(lb, kb >= 8 ? (kb - 6) / 2 : 0);
  std::u16string na(la, u'\0'), nb(lb, u'\0');
  for (size_t i = 0; i < la; ++i) na[i] = be::u16(a + 8 + 2 * i);
  for (size_t i = 0; i < lb; ++i) nb[i] = be::u16(b + 8 + 2 * i);
  return vol.caseSensitive() ? CompareBinary(na.data(), la, nb.data(), lb)
                             : CompareFolded(na.data(), la, nb.data(), lb);
}

// The order is file ID, fork type, then start block, so the overflow records of one fork are
// adjacent and sorted by position. SaveOverflowIn relies on this when it walks from start block 0.
int CompareExtentKeys(const Volume&, const uint8_t* a, const uint8_t* b) {
  const uint32_t fa = be::u32(a + 4), fb = be::u32(b + 4);
  if (fa != fb) return fa < fb ? -1 : 1;
  if (a[2] != b[2]) return a[2] < b[2] ? -1 : 1;
  const uint32_t sa = be::u32(a + 8), sb = be::u32(b + 8);
  if (sa != sb) return sa < sb ? -1 : 1;
  return 0;
}

// The name comes before the start block, so the records of one attribute stay together. Names are
// compared as plain units whatever the volume's case rule is.
int CompareAttributeKeys(const Volume&, const uint8_t* a, const uint8_t* b) {
  const uint32_t fa = be::u32(a + 4), fb = be::u32(b + 4);
  if (fa != fb) return fa < fb ? -1 : 1;
  const size_t ka = be::u16(a), kb = be::u16(b);
  size_t la = ka >= 12 ? be::u16(a + 12) : 0, lb = kb >= 12 ? be::u16(b + 12) : 0;
  la = std::min(la, ka >= 12 ? (ka - 12) / 2 : 0);
  lb = std::min(lb, kb >= 12 ? (kb - 12) / 2 : 0);
  for (size_t i = 0; i < la && i < lb; ++i) {
    const uint16_t ca = be::u16(a + 14 + 2 * i), cb = be::u16(b + 14 + 2 * i);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (la != lb) return la < lb ? -1 : 1;
  const uint32_t sa = be::u32(a + 8), sb = be::u32(b + 8);
  if (sa != sb) return sa < sb ? -1 : 1;
  return 0;
}

bool ValidVolumeHeader(const VolumeHeader& vh, std::string* why) {
  auto fail = [why](const char* text) {
    if (why) *why = text;
    return false;
  };
  const uint16_t sig = vh.signature, ver = vh.version;
  if (sig != kSigHfsPlus && sig != kSigHfsx) return fail("no HFS+ signature");
  if (!((sig == kSigHfsPlus && ver == kVersionHfsPlus) || (sig == kSigHfsx && ver == kVersionHfsx)))
    return fail("an unknown version");
  const uint32_t bs = vh.blockSize;
  // bs & (bs - 1) is 0 for a power of two: 4096 & 4095 gives 0, 4608 & 4607 gives 4096. The lower
  // bound also keeps zero away from later divisions by the block size.
  if (bs < 512 || bs > (1u << 20) || (bs & (bs - 1))) return fail("the block size is not valid");
  if (vh.totalBlocks == 0) return fail("the volume has no blocks");
  return true;
}

uint32_t ReadVolumeHeader(const BlockDev& dev, VolumeHeader* vh) {
  if (dev.size() < kVolumeHeaderOffset + sizeof(VolumeHeader)) return OMVL_E_UNKNOWN_FS;
  uint32_t rc = dev.read(kVolumeHeaderOffset, vh, sizeof(*vh));
  if (rc) return rc;
  return ValidVolumeHeader(*vh, nullptr) ? 0 : OMVL_E_UNKNOWN_FS;
}

// Finds the byte where the volume ends by looking for the alternate header, which sits 1024 bytes
// before it. The end may lie up to bs - 512 bytes past the last whole block, so each sector step
// in that span is a candidate.
uint32_t LocateVolumeEnd(const BlockDev& dev, const VolumeHeader& vh, uint64_t* volumeBytes) {
  const uint64_t bs = vh.blockSize;
  const uint64_t fsBytes = static_cast<uint64_t>(vh.totalBlocks) * bs;
  // Without an alternate header anywhere: a device shorter than one more
  // block is the volume; a longer one has not been grown into yet.
  *volumeBytes = dev.size() < fsBytes + bs ? dev.size() : fsBytes;
  if (fsBytes < 2 * kVolumeHeaderOffset || fsBytes > dev.size()) return 0;
  const uint64_t lastEnd = std::min(dev.size() / 512 * 512, fsBytes + bs - 512);
  // Candidate k puts the end at fsBytes + k * 512. With 4096-byte blocks and enough device behind
  // them there are 3584 / 512 + 1 = 8 candidates.
  const size_t candidates = static_cast<size_t>((lastEnd - fsBytes) / 512 + 1);
  std::vector<uint8_t> area(candidates * 512);
  if (uint32_t rc = dev.read(fsBytes - 1024, area.data(), area.size())) return rc;
  const auto* primary = reinterpret_cast<const uint8_t*>(&vh);
  size_t found = candidates;  // none
  // Runs from the farthest candidate down, so the first match kept in found is the farthest one,
  // and nearer inexact matches do not replace it.
  for (size_t k = candidates; k-- > 0;) {
    const uint8_t* at = &area[k * 512];
    VolumeHeader alt;
    std::memcpy(&alt, at, sizeof alt);
    const bool same = alt.signature == vh.signature && alt.version == vh.version &&
                      alt.blockSize == vh.blockSize && alt.totalBlocks == vh.totalBlocks &&
                      alt.createDate == vh.createDate;
    if (!same) continue;
    // A copy equal to the primary header wins over one left behind by an
    // interrupted resize; otherwise the last one written is the farthest.
    if (std::memcmp(at, primary, sizeof alt) == 0) {
      found = k;
      break;
    }
    if (found == candidates) found = k;
  }
  if (found < candidates) *volumeBytes = fsBytes + found * 512;
  return 0;
}

Volume::Volume(BlockDev& dev, bool writable)
    : m_dev(dev),
      m_writable(writable),
      m_extents(this, &m_extentsFork, CompareExtentKeys, kExtentsFileId),
      m_catalog(this, &m_catalogFork, CompareCatalogKeys, kCatalogFileId),
      m_attributes(this, &m_attributesFork, CompareAttributeKeys, kAttributesFileId) {}

Volume::~Volume() {
  if (m_writable) Flush();
  // Handles that outlive the volume (a caller's mistake) must not reach it.
  for (auto& [id, weak] : m_open)
    if (auto f = weak.lock()) f->vol = nullptr;
}

// The order matters: the extents tree is opened first because LoadOverflow looks up the remaining
// extents of the other special files in it, and those lists must be complete before the catalog
// and attributes trees are opened on them.
uint32_t Volume::Mount() {
  uint32_t rc = ReadVolumeHeader(m_dev, &m_vh);
  if (rc) return rc;
  m_bs = m_vh.blockSize;
  const uint64_t fsBytes = static_cast<uint64_t>(m_vh.totalBlocks) * m_bs;
  if (fsBytes > m_dev.size()) return OMVL_E_VOLUME_TRUNCATED;
  if ((rc = LocateVolumeEnd(m_dev, m_vh, &m_volBytes))) return rc;
  m_freeBlocks = m_vh.freeBlocks;
  if ((rc = ReadResizeMark())) return rc;

  ForkFromRecord(m_vh.extentsFile, kExtentsFileId, kForkData, &m_extentsFork);
  if ((rc = m_extents.Open())) return rc;
  if (!m_extents.present()) return OMVL_E_BAD_STATE;
  ForkFromRecord(m_vh.catalogFile, kCatalogFileId, kForkData, &m_catalogFork);
  ForkFromRecord(m_vh.allocationFile, kAllocationFileId, kForkData, &m_allocFork);
  ForkFromRecord(m_vh.attributesFile, kAttributesFileId, kForkData, &m_attributesFork);
  ForkFromRecord(m_vh.startupFile, kStartupFileId, kForkData, &m_startupFork);
  for (Fork* f : {&m_catalogFork, &m_allocFork, &m_attributesFork, &m_startupFork})
    if ((rc = LoadOverflow(f))) return rc;
  if ((rc = m_catalog.Open())) return rc;
  if (!m_catalog.present()) return OMVL_E_BAD_STATE;
  if ((rc = m_attributes.Open())) return rc;
  if (static_cast<uint64_t>(m_vh.totalBlocks + 7) / 8 > m_allocFork.logicalSize)
    return OMVL_E_BAD_STATE;
  // Set before the lookups below, since CompareCatalogKeys asks for it. HFSX alone does not mean
  // case-sensitive; the catalog's key compare type decides.
  m_caseSensitive = m_vh.signature == kSigHfsx && m_catalog.keyCompareType == kCompareBinary;

  CatEntry e;
  static const char16_t kPrivate[] = u"\0\0\0\0HFS+ Private Data";
  // The length is passed because the name starts with four NULs, where a constructor from the
  // pointer alone would stop at once: 4 + 17 = 21 units. A failed lookup does not fail the mount.
  if (LookupChild(kRootFolderId, std::u16string(kPrivate, 21), &e) == 0) m_privateDir = e.cnid;
  if (LookupChild(kRootFolderId, u".HFS+ Private Directory Data\r", &e) == 0)
    m_privateDirLinks = e.cnid;

  if (m_writable) {
    if (m_vh.attributes & ((1u << 7) | kAttrSoftwareLock)) return OMVL_E_ACCESS_DENIED;
    if ((rc = JournalState())) return rc;
  }
  return 0;
}

// The mark of an interrupted resize, and the mount version it replaced:
// the alternate header's, which the mark never reaches, unless that one is
// gone too.
uint32_t Volume::ReadResizeMark() {
  m_resizeMarked = m_vh.lastMountedVersion == kMountVersionResizing;
  if (!m_resizeMarked) return 0;
  m_mountVersionBefore =
      (m_vh.attributes & kAttrJournaled) ? kMountVersionJournal : kMountVersionPlain;
  VolumeHeader alt;
  if (m_volBytes < 2 * kVolumeHeaderOffset) return 0;
  if (uint32_t rc = m_dev.read(m_volBytes - kVolumeHeaderOffset, &alt, sizeof alt)) return rc;
  // Signature and creation date tie the sector to this volume; a resize mark or 0 there says
  // nothing about the earlier version, so the fallback stays.
  if (alt.signature == m_vh.signature && alt.createDate == m_vh.createDate &&
      alt.lastMountedVersion != kMountVersionResizing && alt.lastMountedVersion != 0)
    m_mountVersionBefore = alt.lastMountedVersion;
  return 0;
}

// Writes the mark to the primary header alone and flushes it, so a resize started after this call
// finds it on the device, while the alternate header keeps the old version for ReadResizeMark. A
// second call does nothing, which protects the saved version from being replaced by the mark.
uint32_t Volume::MarkResizing() {
  if (!m_writable) return OMVL_E_ACCESS_DENIED;
  if (m_resizeMarked) return 0;
  const VolumeHeader before = m_vh;
  m_vh.lastMountedVersion = kMountVersionResizing;
  m_vh.attributes = m_vh.attributes & ~kAttrUnmounted;
  m_vh.writeCount = m_vh.writeCount + 1;
  uint32_t rc = m_dev.write(kVolumeHeaderOffset, &m_vh, sizeof(m_vh));
  if (!rc) rc = m_dev.flush();
  if (rc) {
    m_vh = before;
    return rc;
  }
  m_mountVersionBefore = before.lastMountedVersion;
  m_resizeMarked = true;
  m_changed = true;
  m_clearedUnmounted = true;
  return 0;
}

// Changes memory alone; m_changed makes the next Flush write the headers, and with the mark gone
// that Flush may set the unmounted flag again.
void Volume::UnmarkResizing() {
  if (!m_resizeMarked) return;
  m_vh.lastMountedVersion = m_mountVersionBefore;
  m_resizeMarked = false;
  m_changed = true;
}

// Throws away the bitmap and its dirty range without writing them, so anything worth keeping has
// to be flushed before. An empty range is lo = UINT32_MAX and hi = 0, which the min and max in
// SetBlocks can widen directly.
uint32_t Volume::Reload() {
  m_bitmapLoaded = false;
  m_bitmap.clear();
  m_dirtyLo = UINT32_MAX;
  m_dirtyHi = 0;
  m_allocLimit = UINT32_MAX;
  m_changed = false;
  m_clearedUnmounted = false;
  return Mount();
}

uint32_t Volume::RequireWrite() const { return m_writable ? 0 : OMVL_E_ACCESS_DENIED; }

uint32_t Volume::ReadBlocks(uint32_t block, uint32_t count, void* buffer) const {
  // The sum is taken in 64 bits, as block + count could wrap in 32 and slip under the limit.
  if (static_cast<uint64_t>(block) + count > m_vh.totalBlocks) return OMVL_E_BAD_STATE;
  return m_dev.read(static_cast<uint64_t>(block) * m_bs, buffer, static_cast<size_t>(count) * m_bs);
}

uint32_t Volume::WriteBlocks(uint32_t block, uint32_t count, const void* buffer) {
  if (static_cast<uint64_t>(block) + count > m_vh.totalBlocks) return OMVL_E_BAD_STATE;
  return m_dev.write(static_cast<uint64_t>(block) * m_bs, buffer,
                     static_cast<size_t>(count) * m_bs);
}

// Splits a byte range of a fork into pieces that are contiguous on the volume and hands io the
// device offset, the bytes done so far and the piece length. A failure midway leaves the earlier
// pieces transferred.
template <typename Io>
static uint32_t ForkIo(const Fork& fork, uint32_t bs, uint32_t total, uint64_t offset,
                       size_t length, Io io) {
  size_t done = 0;
  while (done < length) {
    const uint64_t pos = offset + done;
    const uint64_t fb = pos / bs;
    if (fb > UINT32_MAX) return OMVL_E_READ_DATA;
    uint32_t run = 0;
    const uint32_t vb = fork.MapBlock(static_cast<uint32_t>(fb), &run);
    if (vb == UINT32_MAX) return OMVL_E_READ_DATA;
    if (static_cast<uint64_t>(vb) + run > total) return OMVL_E_BAD_STATE;
    const uint64_t within = pos % bs;
    // A piece ends with the run or the request, whichever is first. With 4096-byte blocks, offset
    // 5000 lies 904 bytes into fork block 1; a run of 2 blocks then gives at most 8192 - 904 =
    // 7288 bytes.
    const size_t n = static_cast<size_t>(
        std::min<uint64_t>(length - done, static_cast<uint64_t>(run) * bs - within));
    uint32_t rc = io(static_cast<uint64_t>(vb) * bs + within, done, n);
    if (rc) return rc;
    done += n;
  }
  return 0;
}

uint32_t Volume::ReadFork(const Fork& fork, uint64_t offset, void* buffer, size_t length) const {
  auto* out = static_cast<uint8_t*>(buffer);
  return ForkIo(fork, m_bs, m_vh.totalBlocks, offset, length,
                [&](uint64_t at, size_t done, size_t n) { return m_dev.read(at, out + done, n); });
}

uint32_t Volume::WriteFork(const Fork& fork, uint64_t offset, const void* buffer, size_t length) {
  if (!m_writable) return OMVL_E_ACCESS_DENIED;
  const auto* in = static_cast<const uint8_t*>(buffer);
  return ForkIo(fork, m_bs, m_vh.totalBlocks, offset, length,
                [&](uint64_t at, size_t done, size_t n) { return m_dev.write(at, in + done, n); });
}

Bytes Volume::ExtentKeyOf(uint32_t fileID, uint8_t type, uint32_t startBlock) {
  Bytes k(sizeof(ExtentKey), 0);
  auto* key = reinterpret_cast<ExtentKey*>(k.data());
  key->keyLength = kExtentsMaxKeyLength;
  key->forkType = type;
  key->fileID = fileID;
  key->startBlock = startBlock;
  return k;
}

// Appends overflow extents to those from the fork record. A record is keyed by the fork block it
// starts at, so the number of blocks mapped so far is the key of the next one: 8 extents of 10
// blocks each lead to start block 80.
uint32_t Volume::LoadOverflow(Fork* fork) const {
  uint64_t mapped = fork->MappedBlocks();
  if (fork->extents.size() < 8 || mapped >= fork->totalBlocks) return 0;
  // The extents file's own extents cannot be looked up in the tree they hold, so the 8 in its fork
  // record must cover it.
  if (fork->fileID == kExtentsFileId) return OMVL_E_BAD_STATE;
  for (int guard = 0; mapped < fork->totalBlocks; ++guard) {
    if (guard > 1000000) return OMVL_E_BAD_STATE;
    Bytes rec;
    bool found = false;
    uint32_t rc = m_extents.Find(
        ExtentKeyOf(fork->fileID, fork->type, static_cast<uint32_t>(mapped)), &rec, &found);
    if (rc) return rc;
    if (!found || rec.size() < sizeof(ExtentKey) + 64) return OMVL_E_BAD_STATE;
    const uint8_t* d = rec.data() + sizeof(ExtentKey);
    bool any = false;
    for (int i = 0; i < 8; ++i) {
      const uint32_t s = be::u32(d + 8 * i), c = be::u32(d + 8 * i + 4);
      if (c == 0) break;
      fork->extents.push_back({s, c});
      mapped += c;
      any = true;
    }
    if (!any) return OMVL_E_BAD_STATE;
  }
  return mapped == fork->totalBlocks ? 0 : OMVL_E_BAD_STATE;
}

// Writes the extents from the ninth on in records of eight, each keyed by the fork block where its
// first extent starts; the first eight belong in the fork record. 20 extents make two records, one
// full and one with four entries followed by zeros, where LoadOverflow stops.
uint32_t Volume::SaveOverflowIn(BTree& tree, const Fork& fork) {
  if (fork.fileID == kExtentsFileId) return fork.extents.size() <= 8 ? 0 : OMVL_E_NO_SPACE;
  uint32_t rc;
  std::vector<uint32_t> keep;
  uint64_t start = 0;
  for (size_t i = 0; i < fork.extents.size(); ++i) {
    if (i >= 8 && i % 8 == 0) {
      Bytes data(64, 0);
      for (size_t j = 0; j < 8 && i + j < fork.extents.size(); ++j) {
        be::put<uint32_t>(&data[8 * j], fork.extents[i + j].start);
        be::put<uint32_t>(&data[8 * j + 4], fork.extents[i + j].count);
      }
      const uint32_t sb = static_cast<uint32_t>(start);
      Bytes key = ExtentKeyOf(fork.fileID, fork.type, sb);
      bool found = false;
      if ((rc = tree.Find(key, nullptr, &found))) return rc;
      rc = found ? tree.Replace(key, data) : tree.Insert(key, data);
      if (rc) return rc;
      keep.push_back(sb);
    }
    start += fork.extents[i].count;
  }
  // Records beyond the new list go last, once the new ones are in place.
  std::vector<Bytes> stale;
  rc = tree.Walk(ExtentKeyOf(fork.fileID, fork.type, 0), [&](const uint8_t* r, size_t) {
    if (be::u32(r + 4) != fork.fileID || r[2] != fork.type) return false;
    const uint32_t sb = be::u32(r + 8);
    if (std::find(keep.begin(), keep.end(), sb) == keep.end())
      stale.emplace_back(r, r + sizeof(ExtentKey));
    return true;
  });
  if (rc) return rc;
  // Removal waits until the walk is over, so the tree does not change under it.
  for (const Bytes& k : stale)
    if ((rc = tree.Remove(k))) return rc;
  return 0;
}

// Loaded on first need and then kept; the free count taken here replaces the header's. The highest
// bit of a byte is its lowest block, so with 1003 blocks the last byte is masked with 0xE0 and
// keeps blocks 1000 to 1002.
uint32_t Volume::LoadBitmap() {
  if (m_bitmapLoaded) return 0;
  const size_t bytes = (static_cast<size_t>(m_vh.totalBlocks) + 7) / 8;
  m_bitmap.assign(bytes, 0);
  uint32_t rc = ReadFork(m_allocFork, 0, m_bitmap.data(), bytes);
  if (rc) return rc;
  // Bits past the last block are not ours to count.
  if (m_vh.totalBlocks & 7)
    m_bitmap.back() &= static_cast<uint8_t>(0xFF00 >> (m_vh.totalBlocks & 7));
  uint64_t used = 0;
  for (uint8_t b : m_bitmap) used += static_cast<uint64_t>(__builtin_popcount(b));
  m_freeBlocks = static_cast<uint32_t>(m_vh.totalBlocks - used);
  m_bitmapLoaded = true;
  return 0;
}

// Needs a loaded bitmap. Blocks already in the wanted state are skipped, so m_freeBlocks stays
// right even when a range is marked twice.
void Volume::SetBlocks(uint32_t start, uint32_t count, bool used) {
  for (uint32_t b = start; b < start + count && b < m_vh.totalBlocks; ++b) {
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (b & 7));
    const bool was = (m_bitmap[b >> 3] & mask) != 0;
    if (was == used) continue;
    if (used) {
      m_bitmap[b >> 3] |= mask;
      --m_freeBlocks;
    } else {
      m_bitmap[b >> 3] &= static_cast<uint8_t>(~mask);
      ++m_freeBlocks;
    }
  }
  if (count) {
    // The dirty range counts bytes of the bitmap, both ends included: blocks 20 to 40 touch bytes
    // 2 to 5.
    m_dirtyLo = std::min(m_dirtyLo, start >> 3);
    m_dirtyHi = std::max(m_dirtyHi, (start + count - 1) >> 3);
  }
}

// Tries one run for the whole count first, then, unless contiguous is set, gathers pieces. Both
// tries search from hint to limit and then from 0 to hint. Bits change in memory alone until
// WriteBitmap runs. When no space is found, out is empty and no bit has changed.
uint32_t Volume::Allocate(uint32_t count, uint32_t hint, uint32_t limit, bool contiguous,
                          ExtentList* out) {
  uint32_t rc = LoadBitmap();
  if (rc) return rc;
  out->clear();
  if (count == 0) return 0;
  limit = std::min({limit, static_cast<uint32_t>(m_vh.totalBlocks), m_allocLimit});
  if (hint >= limit) hint = 0;
  auto freeRun = [&](uint32_t from, uint32_t end, uint32_t* runStart, uint32_t* runLen) {
    uint32_t b = from;
    while (b < end) {
      // Steps over eight used blocks at once, which is allowed when b is on a byte boundary and
      // the whole byte lies before end.
      if ((b & 7) == 0 && b + 8 <= end && m_bitmap[b >> 3] == 0xFF) {
        b += 8;
        continue;
      }
      if (!BlockUsed(b)) break;
      ++b;
    }
    if (b >= end) return false;
    uint32_t e = b;
    while (e < end) {
      if ((e & 7) == 0 && e + 8 <= end && m_bitmap[e >> 3] == 0) {
        e += 8;
        continue;
      }
      if (BlockUsed(e)) break;
      ++e;
    }
    *runStart = b;
    *runLen = e - b;
    return true;
  };
  // First a single run that holds everything, from the hint on and then
  // from the start.
  for (int pass = 0; pass < 2; ++pass) {
    uint32_t b = pass == 0 ? hint : 0, end = pass == 0 ? limit : hint;
    uint32_t s, l;
    while (b < end && freeRun(b, end, &s, &l)) {
      if (l >= count) {
        out->push_back({s, count});
        SetBlocks(s, count, true);
        m_vh.nextAllocation = s + count;
        return 0;
      }
      b = s + l;
    }
  }
  if (contiguous) return OMVL_E_NO_SPACE;
  uint32_t need = count;
  for (int pass = 0; pass < 2 && need; ++pass) {
    uint32_t b = pass == 0 ? hint : 0, end = pass == 0 ? limit : hint;
    uint32_t s, l;
    while (need && b < end && freeRun(b, end, &s, &l)) {
      // With free runs of 3, 4 and 6 blocks and a count of 8, the pieces taken are 3, 4 and 1.
      const uint32_t take = std::min(l, need);
      out->push_back({s, take});
      need -= take;
      b = s + l;
    }
  }
  if (need) {
    out->clear();
    return OMVL_E_NO_SPACE;
  }
  // Marked once the whole count is covered, which is why the failure above has no bits to undo.
  // The pieces cannot overlap, as the two passes cover separate ranges.
  for (const Extent& e : *out) SetBlocks(e.start, e.count, true);
  m_vh.nextAllocation = out->back().start + out->back().count;
  return 0;
}

// Takes effect on a loaded bitmap, so LoadBitmap or Allocate has to run first; the change stays in
// memory until WriteBitmap.
void Volume::Release(const Extent& e) {
  if (!m_bitmapLoaded) return;
  SetBlocks(e.start, e.count, false);
}

// Writes one span from the first to the last dirty byte, unchanged bytes between them included.
// The range is reset after success alone, so a failed write is tried again next time.
uint32_t Volume::WriteBitmap() {
  if (!m_bitmapLoaded || m_dirtyLo > m_dirtyHi) return 0;
  uint32_t rc = WriteFork(m_allocFork, m_dirtyLo, &m_bitmap[m_dirtyLo], m_dirtyHi - m_dirtyLo + 1);
  if (rc) return rc;
  m_dirtyLo = UINT32_MAX;
  m_dirtyHi = 0;
  return 0;
}

// While a resize is marked, the alternate header gets the earlier mount version, because
// ReadResizeMark takes it from there after an interruption.
uint32_t Volume::WriteHeaders() {
  m_vh.freeBlocks = m_freeBlocks;
  uint32_t rc = m_dev.write(kVolumeHeaderOffset, &m_vh, sizeof(m_vh));
  if (rc) return rc;
  VolumeHeader alt = m_vh;
  if (m_resizeMarked) alt.lastMountedVersion = m_mountVersionBefore;
  return m_dev.write(m_volBytes - 1024, &alt, sizeof(alt));
}

// Call before changing the volume: the header without the unmounted flag is written and flushed
// here, ahead of the changes. Later calls return early until Flush or SetDirty resets
// m_clearedUnmounted.
uint32_t Volume::BeginChange() {
  if (!m_writable) return OMVL_E_ACCESS_DENIED;
  m_changed = true;
  if (m_clearedUnmounted) return 0;
  // Until the volume is flushed again it counts as in use, so a crash in
  // between leaves it marked for a check.
  m_vh.attributes = m_vh.attributes & ~kAttrUnmounted;
  m_vh.writeCount = m_vh.writeCount + 1;
  uint32_t rc = m_dev.write(kVolumeHeaderOffset, &m_vh, sizeof(m_vh));
  if (rc) return rc;
  m_clearedUnmounted = true;
  return m_dev.flush();
}

uint32_t Volume::WriteSpecialForks() {
  ForkToRecord(m_extentsFork, &m_vh.extentsFile);
  ForkToRecord(m_catalogFork, &m_vh.catalogFile);
  ForkToRecord(m_allocFork, &m_vh.allocationFile);
  ForkToRecord(m_attributesFork, &m_vh.attributesFile);
  ForkToRecord(m_startupFork, &m_vh.startupFile);
  return WriteHeaders();
}

// Grows a special file by whole blocks. The new blocks are zeroed first; then the bitmap, any
// overflow records and the headers are written in that order, so the header does not describe
// blocks that are still unwritten or marked free.
uint32_t Volume::ExtendSpecial(Fork* fork, uint32_t blocks) {
  uint32_t rc = BeginChange();
  if (rc) return rc;
  const uint32_t hint =
      fork->extents.empty() ? 0 : fork->extents.back().start + fork->extents.back().count;
  ExtentList got;
  // The extents file has no overflow records, so its growth is asked for in one run and may not
  // take it past 8 extents.
  const bool isExtents = fork->fileID == kExtentsFileId;
  rc = Allocate(blocks, hint, m_vh.totalBlocks, isExtents, &got);
  if (rc) return rc;
  Fork grown = *fork;
  for (const Extent& e : got) grown.Append(e);
  if (isExtents && grown.extents.size() > 8) {
    for (const Extent& e : got) Release(e);
    return OMVL_E_NO_SPACE;
  }
  std::vector<uint8_t> zero(m_bs, 0);
  for (const Extent& e : got)
    for (uint32_t b = 0; b < e.count; ++b)
      if ((rc = WriteBlocks(e.start + b, 1, zero.data()))) return rc;
  grown.logicalSize += static_cast<uint64_t>(blocks) * m_bs;
  grown.totalBlocks = grown.MappedBlocks();
  *fork = grown;
  if ((rc = WriteBitmap())) return rc;
  if (fork->extents.size() > 8 && (rc = SaveOverflow(*fork))) return rc;
  return WriteSpecialForks();
}

// Without a journal both extents stay empty, with count 0, and that is not an error. A journal on
// another device yields the info block alone.
uint32_t Volume::JournalExtent(Extent* jib, Extent* journal) const {
  *jib = {};
  *journal = {};
  if (!(m_vh.attributes & kAttrJournaled)) return 0;
  JournalInfoBlock info;
  const uint64_t at = static_cast<uint64_t>(m_vh.journalInfoBlock) * m_bs;
  if (m_vh.journalInfoBlock >= m_vh.totalBlocks) return OMVL_E_BAD_STATE;
  uint32_t rc = m_dev.read(at, &info, sizeof(info));
  if (rc) return rc;
  *jib = {m_vh.journalInfoBlock, 1};
  if (!(info.flags & kJibInFs) || (info.flags & kJibOtherDevice)) return 0;
  const uint64_t off = info.offset, size = info.size;
  // The journal has to start on a block boundary; its size is rounded up below, so 10000 bytes in
  // 4096-byte blocks take 3.
  if (size == 0 || off % m_bs || off + size > static_cast<uint64_t>(m_vh.totalBlocks) * m_bs)
    return OMVL_E_BAD_STATE;
  *journal = {static_cast<uint32_t>(off / m_bs), static_cast<uint32_t>((size + m_bs - 1) / m_bs)};
  return 0;
}

// Returns 0 when there is nothing to replay: no journal, one still to be initialized, or one whose
// start and end offsets are equal.
uint32_t Volume::JournalState() const {
  if (!(m_vh.attributes & kAttrJournaled)) return 0;
  JournalInfoBlock info;
  if (m_vh.journalInfoBlock >= m_vh.totalBlocks) return OMVL_E_BAD_STATE;
  uint32_t rc =
      m_dev.read(static_cast<uint64_t>(m_vh.journalInfoBlock) * m_bs, &info, sizeof(info));
  if (rc) return rc;
  if (info.flags & kJibOtherDevice) return OMVL_E_NOT_SUPPORTED;  // cannot see it
  if (!(info.flags & kJibInFs)) return OMVL_E_BAD_STATE;
  if (info.flags & kJibNeedInit) return 0;
  const uint64_t off = info.offset;
  if (off + 512 > m_dev.size()) return OMVL_E_BAD_STATE;
  uint8_t jh[512];
  if ((rc = m_dev.read(off, jh, sizeof(jh)))) return rc;
  uint64_t start, end;
  // The journal header is in the byte order of the machine that wrote it, so both readings are
  // tried and the magic number tells which one fits.
  if (le::u32(jh + kJhMagic) == kJournalMagic && le::u32(jh + kJhEndian) == kJournalEndian) {
    start = le::u64(jh + kJhStart);
    end = le::u64(jh + kJhEnd);
  } else if (be::u32(jh + kJhMagic) == kJournalMagic && be::u32(jh + kJhEndian) == kJournalEndian) {
    start = be::u64(jh + kJhStart);
    end = be::u64(jh + kJhEnd);
  } else {
    return OMVL_E_BAD_STATE;
  }
  return start == end ? 0 : OMVL_E_JOURNAL_NOT_EMPTY;
}

uint32_t Volume::GetInfo(FsInfo* info) {
  *info = FsInfo{};
  info->kind = m_vh.signature == kSigHfsx ? FsKind::Hfsx : FsKind::HfsPlus;
  info->totalClusters = m_vh.totalBlocks;
  // Prefers the count taken from the bitmap but does not load the bitmap for it, so the header's
  // number serves until then.
  info->freeClusters = m_bitmapLoaded ? m_freeBlocks : m_vh.freeBlocks;
  info->clusterSize = m_bs;
  info->firstClusterOffset = 0;
  info->serial = (static_cast<uint64_t>(m_vh.finderInfo[6]) << 32) | m_vh.finderInfo[7];
  std::u16string name;
  if (VolumeName(&name) == 0) info->label = NameToUtf8(name);
  info->dirty = !(m_vh.attributes & kAttrUnmounted) || JournalState() == OMVL_E_JOURNAL_NOT_EMPTY;
  return 0;
}

uint32_t Volume::SetSerial(uint64_t serial) {
  uint32_t rc = RequireWrite();
  if (rc || (rc = BeginChange())) return rc;
  m_vh.finderInfo[6] = static_cast<uint32_t>(serial >> 32);
  m_vh.finderInfo[7] = static_cast<uint32_t>(serial);
  return WriteHeaders();
}

// Open handles and the bitmap are written before the flag, so the volume is not marked as
// unmounted ahead of its contents.
uint32_t Volume::SetDirty(bool dirty) {
  uint32_t rc = RequireWrite();
  if (rc || (rc = FlushOpen()) || (rc = WriteBitmap())) return rc;
  if (dirty)
    m_vh.attributes = m_vh.attributes & ~kAttrUnmounted;
  else
    m_vh.attributes = m_vh.attributes | kAttrUnmounted;
  // An explicit mark is the caller's; a later flush must not undo it.
  m_keepDirty = dirty;
  // After a clean mark the next BeginChange has to clear the flag on the device again; after a
  // dirty mark it is already clear.
  m_clearedUnmounted = dirty;
  if ((rc = WriteHeaders())) return rc;
  return m_dev.flush();
}

// Open handles go first, then the bitmap, then the headers, so the unmounted flag is written after
// the rest. An error on the way leaves m_changed set, and a later call tries again.
uint32_t Volume::Flush() {
  if (!m_writable) return 0;
  uint32_t rc = FlushOpen();
  if (rc) return rc;
  if ((rc = WriteBitmap())) return rc;
  if (m_changed) {
    m_vh.modifyDate = HfsNow();
    // A volume marked by an interrupted resize stays in use until the
    // resize is finished.
    const bool stayDirty = m_keepDirty || m_resizeMarked;
    if (m_clearedUnmounted && !stayDirty) m_vh.attributes = m_vh.attributes | kAttrUnmounted;
    if ((rc = WriteHeaders())) return rc;
    m_changed = false;
    m_clearedUnmounted = stayDirty;
  }
  return m_dev.flush();
}

// Returns the bits lowest first, the opposite of the volume's order: block 10 is mask 0x20 in byte
// 1 of m_bitmap and 0x04 in byte 1 of the result.
uint32_t Volume::GetUsedBitmap(std::vector<uint8_t>* bits) {
  uint32_t rc = LoadBitmap();
  if (rc) return rc;
  bits->assign(m_bitmap.size(), 0);
  for (uint32_t b = 0; b < m_vh.totalBlocks; ++b)
    if (BlockUsed(b)) (*bits)[b >> 3] |= static_cast<uint8_t>(1u << (b & 7));
  return 0;
}

// The special files (allocation, extents, catalog, attributes, startup),
// the journal and the blocks of both volume headers.
uint32_t Volume::GetMetadataBitmap(std::vector<uint8_t>* bits) {
  const uint32_t total = m_vh.totalBlocks;
  bits->assign((static_cast<size_t>(total) + 7) / 8, 0);
  // Blocks at or past total are ignored, which is needed because the alternate header can lie
  // behind the last whole block.
  auto mark = [&](uint64_t start, uint64_t count) {
    for (uint64_t b = start; b < start + count && b < total; ++b)
      (*bits)[b >> 3] |= static_cast<uint8_t>(1u << (b & 7));
  };
  for (const Fork* f :
       {&m_allocFork, &m_extentsFork, &m_catalogFork, &m_attributesFork, &m_startupFork})
    for (const Extent& e : f->extents) mark(e.start, e.count);
  Extent jib, journal;
  if (uint32_t rc = JournalExtent(&jib, &journal)) return rc;
  mark(jib.start, jib.count);
  mark(journal.start, journal.count);
  const uint64_t headerEnd = kVolumeHeaderOffset + 512;
  // Everything up to the end of the primary header counts: 1536 bytes, or 3 blocks of 512 bytes
  // and 1 block of 4096.
  mark(0, (headerEnd + m_bs - 1) / m_bs);
  if (m_volBytes >= 1024) {
    const uint64_t alt = (m_volBytes - 1024) / m_bs;
    mark(alt, (m_volBytes - 1024 + 512 - 1) / m_bs - alt + 1);
  }
  return 0;
}

}  // namespace omvl::hfs
