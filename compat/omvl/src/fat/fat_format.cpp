// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/fat/fat_format.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/fat/fat_layout.h"
#include "compat/omvl/src/fat/fat_names.h"
#include "compat/omvl/src/fat/fat_time.h"

namespace omvl::fat {

using namespace OMVL;

namespace {

// Works out the geometry of a new FAT12, FAT16 or FAT32 volume and writes that volume to a device.
// ChooseLayout runs Try for one cluster size after another and turns the first fit into a
// Geometry. FormatClusterLimits and MinFormatBytes probe ChooseLayout instead of having rules of
// their own, so their answers follow what a format does. FormatVolume takes its Geometry from
// there too, clears the system area, then writes the FATs, the label and the boot structures in a
// fixed order.
uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }
uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// One attempt at a given cluster size: the cluster count and FAT length of
// each type (count 0 when the type does not fit).
struct Attempt {
  // Index 0 is FAT12, 1 is FAT16 and 2 is FAT32; FAT lengths are in sectors.
  uint64_t clusters[3] = {0, 0, 0};
  uint64_t fatSize[3] = {0, 0, 0};
  uint32_t reserved[2] = {0, 0};  // FAT12/16, FAT32
  uint32_t rootSectors = 0;
};

// Counts in sectors throughout. With align, the reserved area, the root folder and each FAT are
// rounded up to multiples of spc, so the data area starts on a cluster boundary. For 2880 sectors
// of 512 bytes, spc 4 and no alignment, FAT12 has 2880 - 1 - 32 = 2847 sectors left; the guess is
// 710 clusters, the FAT takes 3 sectors, and (2847 - 6) / 4 gives 710 clusters.
Attempt Try(uint64_t total, uint32_t bps, uint32_t spc, bool align) {
  const uint32_t nFats = 2;
  Attempt a;
  // A fixed root folder of 512 entries: 32 sectors of 512 bytes, or 4 of 4096.
  uint32_t rootSectors = uint32_t(CeilDiv(512 * kDirEntrySize, bps));
  a.reserved[0] = align ? uint32_t(AlignUp(1, spc)) : 1;
  a.reserved[1] = align ? uint32_t(AlignUp(32, spc)) : 32;
  a.rootSectors = align ? uint32_t(AlignUp(rootSectors, spc)) : rootSectors;
  auto fit = [&](int t, uint64_t data, uint32_t bits, uint64_t maxClusters, uint64_t minClusters) {
    if (data <= nFats) return;
    // First guess from the space per cluster including its FAT share,
    // then recount with the FAT length rounded up.
    uint64_t guess = (data * bps * 8) / (uint64_t(spc) * bps * 8 + uint64_t(nFats) * bits);
    uint64_t fat = CeilDiv((guess + 2) * bits, uint64_t(bps) * 8);
    if (align) fat = AlignUp(fat, spc);
    if (nFats * fat >= data) return;
    uint64_t clusters = (data - nFats * fat) / spc;
    // FAT entries 0 and 1 stand for no cluster, hence the 2. The guess can come out slightly low,
    // so the recount may find more clusters than the FAT has entries for; the surplus is given up.
    uint64_t capacity = fat * bps * 8 / bits - 2;
    if (clusters > capacity) clusters = capacity;
    if (clusters > maxClusters || clusters < minClusters) return;
    a.clusters[t] = clusters;
    a.fatSize[t] = fat;
  };
  uint64_t data1216 =
      total > uint64_t(a.reserved[0]) + a.rootSectors ? total - a.reserved[0] - a.rootSectors : 0;
  uint64_t data32 = total > a.reserved[1] ? total - a.reserved[1] : 0;
  fit(0, data1216, 12, kMaxClusters12, 1);
  fit(1, data1216, 16, kMaxClusters16, kMinClusters16);
  fit(2, data32, 32, kMaxClusters32, kMinClusters32);
  return a;
}

}  // namespace

// Writes out only on success. The sector and cluster sizes are checked first because the code
// below divides by them.
uint32_t ChooseLayout(FsKind kind, uint64_t total, uint32_t sectorSize, uint32_t clusterSize,
                      Geometry* out) {
  if (sectorSize < 512 || sectorSize > 4096 || (sectorSize & (sectorSize - 1)))
    return OMVL_E_BAD_PARAMETER;
  if (kind != FsKind::Unknown && kind != FsKind::Fat12 && kind != FsKind::Fat16 &&
      kind != FsKind::Fat32)
    return OMVL_E_BAD_PARAMETER;
  if (clusterSize &&
      (clusterSize < sectorSize || clusterSize > 65536 || (clusterSize & (clusterSize - 1))))
    return OMVL_E_BAD_PARAMETER;
  if (total > 0xFFFFFFFFull) total = 0xFFFFFFFFull;  // the BPB's 32-bit count
  const uint64_t bytes = total * sectorSize;
  // Sectors per cluster must fit the boot sector's single byte as a power of two, and a cluster
  // may not pass 64 KiB: the limit is 128 for 512-byte sectors and 16 for 4096-byte ones.
  const uint32_t maxSpc = std::min<uint32_t>(128, 65536 / sectorSize);
  if (kind == FsKind::Unknown && bytes >= (uint64_t(512) << 20)) kind = FsKind::Fat32;

  uint32_t spc;
  if (clusterSize) {
    spc = clusterSize / sectorSize;
  } else if (kind == FsKind::Fat32) {
    // Whole MiB, rounded down, so a volume a little over 260 MiB still starts at 512 bytes. With
    // 4096-byte sectors 512 / 4096 is 0, which the max below raises to 1.
    uint64_t mb = bytes >> 20;
    uint32_t cb = mb > 32768   ? 32768
                  : mb > 16384 ? 16384
                  : mb > 8192  ? 8192
                  : mb > 260   ? 4096
                               : 512;
    spc = std::max<uint32_t>(1, cb / sectorSize);
  } else {
    spc = 4;
  }
  const bool align = bytes > (uint64_t(4) << 20);
  for (; spc && spc <= maxSpc; spc <<= 1) {
    Attempt a = Try(total, sectorSize, spc, align);
    int t = -1;
    if (kind == FsKind::Fat12 && a.clusters[0]) t = 0;
    if (kind == FsKind::Fat16 && a.clusters[1]) t = 1;
    if (kind == FsKind::Fat32 && a.clusters[2]) t = 2;
    // When both types fit, the one with more clusters wins, and a tie goes to FAT12. FAT32 is not
    // considered here: an Unknown kind of 512 MiB or more was turned into Fat32 above.
    if (kind == FsKind::Unknown && (a.clusters[0] || a.clusters[1]))
      t = a.clusters[1] > a.clusters[0] ? 1 : 0;
    if (t >= 0) {
      Geometry g;
      g.type = t == 0 ? FatType::Fat12 : t == 1 ? FatType::Fat16 : FatType::Fat32;
      g.bytesPerSector = sectorSize;
      g.sectorsPerCluster = spc;
      g.clusterSize = spc * sectorSize;
      g.numFats = 2;
      g.reservedSectors = t == 2 ? a.reserved[1] : a.reserved[0];
      g.rootDirSectors = t == 2 ? 0 : a.rootSectors;
      // Counted back from the aligned sectors, so the padding is usable: with spc 64 and 512-byte
      // sectors the root grows from 32 to 64 sectors and holds 1024 entries.
      g.rootEntries = g.rootDirSectors * sectorSize / kDirEntrySize;
      g.fatSize = uint32_t(a.fatSize[t]);
      g.totalSectors = total;
      g.firstDataSector = uint64_t(g.reservedSectors) + 2ull * g.fatSize + g.rootDirSectors;
      g.clusterCount = uint32_t(a.clusters[t]);
      if (t == 2) {
        g.rootCluster = 2;
        g.fsInfoSector = 1;
        g.backupBootSector = 6;
      }
      *out = g;
      return 0;
    }
    if (clusterSize) break;  // the caller's size or nothing
  }
  return OMVL_E_BAD_PARAMETER;
}

// Tries every power of two from the sector size to 64 KiB. A fitting explicit size is not enough
// for true: the automatic choice, which starts from its own size, must succeed as well. The
// outputs may be null and are set only on success.
bool FormatClusterLimits(FsKind kind, uint64_t total, uint32_t sectorSize, uint32_t* minCluster,
                         uint32_t* maxCluster, uint32_t* chosen) {
  uint32_t lo = 0, hi = 0;
  for (uint32_t cs = sectorSize; cs <= 65536; cs <<= 1) {
    Geometry g;
    if (ChooseLayout(kind, total, sectorSize, cs, &g) == 0) {
      if (!lo) lo = cs;
      hi = cs;
    }
  }
  Geometry g;
  if (!lo || ChooseLayout(kind, total, sectorSize, 0, &g) != 0) return false;
  if (minCluster) *minCluster = lo;
  if (maxCluster) *maxCluster = hi;
  if (chosen) *chosen = g.clusterSize;
  return true;
}

// For FAT12 with 512-byte sectors, 2048-byte clusters and 100 data clusters, the aligned estimate
// is 4 + 32 + 2 * 4 + 400 = 444 sectors. So small a volume is laid out unaligned and gets 102
// clusters, so the size drops by one cluster at a time to 436 sectors, or 223232 bytes; 432 would
// give only 99.
uint32_t MinFormatBytes(FsKind kind, uint32_t sectorSize, uint32_t clusterSize,
                        uint64_t dataClusters, uint64_t* bytes) {
  if (kind != FsKind::Fat12 && kind != FsKind::Fat16 && kind != FsKind::Fat32)
    return OMVL_E_NOT_SUPPORTED;
  if (sectorSize < 512 || sectorSize > 4096 || (sectorSize & (sectorSize - 1)) ||
      clusterSize < sectorSize || clusterSize > 65536 || (clusterSize & (clusterSize - 1)))
    return OMVL_E_BAD_PARAMETER;
  uint64_t n = std::max<uint64_t>(dataClusters, 1);
  if (kind == FsKind::Fat16) n = std::max<uint64_t>(n, kMinClusters16);
  if (kind == FsKind::Fat32) n = std::max<uint64_t>(n, kMinClusters32);
  uint64_t limit = kind == FsKind::Fat12   ? kMaxClusters12
                   : kind == FsKind::Fat16 ? kMaxClusters16
                                           : kMaxClusters32;
  if (n > limit) return OMVL_E_NOT_SUPPORTED;
  const uint32_t spc = clusterSize / sectorSize;
  const uint32_t bits = kind == FsKind::Fat12 ? 12 : kind == FsKind::Fat16 ? 16 : 32;
  // A first estimate, aligned as a format of that size would align, then
  // the same layout rules as a format, step by step until they give n.
  uint64_t fat = AlignUp(CeilDiv((n + 2) * bits, uint64_t(sectorSize) * 8), spc);
  uint64_t system = kind == FsKind::Fat32
                        ? AlignUp(32, spc)
                        : AlignUp(1, spc) + AlignUp(CeilDiv(512 * kDirEntrySize, sectorSize), spc);
  uint64_t sectors = system + 2 * fat + n * spc;
  for (int tries = 0; tries < 64; ++tries) {
    Geometry g;
    if (sectors > 0xFFFFFFFFull) return OMVL_E_NOT_SUPPORTED;
    if (ChooseLayout(kind, sectors, sectorSize, clusterSize, &g) == 0 && g.clusterCount >= n) {
      // The estimate may overshoot when small volumes skip the alignment.
      while (sectors > spc) {
        Geometry smaller;
        if (ChooseLayout(kind, sectors - spc, sectorSize, clusterSize, &smaller) != 0 ||
            smaller.clusterCount < n)
          break;
        sectors -= spc;
      }
      *bytes = sectors * sectorSize;
      return 0;
    }
    sectors += spc;
  }
  return OMVL_E_NOT_SUPPORTED;
}

namespace {

// The buffer must hold a whole sector. The fields shared by all types go in first, then the
// extended part at the place its type needs.
void FillBootSector(const Geometry& g, const FormatOptions& o, const uint8_t label[11],
                    uint32_t serial, uint8_t* s) {
  std::memset(s, 0, g.bytesPerSector);
  BootCommon b{};
  bool fat32 = g.fat32();
  b.jump[0] = 0xEB;
  // The jump counts from the byte after its two-byte instruction: 0x58 + 2 = 90 and 0x3C + 2 = 62,
  // the offsets where the code is placed below. Change them together.
  b.jump[1] = fat32 ? 0x58 : 0x3C;
  b.jump[2] = 0x90;
  std::memcpy(b.oemName, "MSDOS5.0", 8);
  b.bytesPerSector = uint16_t(g.bytesPerSector);
  b.sectorsPerCluster = uint8_t(g.sectorsPerCluster);
  b.reservedSectors = uint16_t(g.reservedSectors);
  b.numFats = uint8_t(g.numFats);
  b.rootEntries = uint16_t(g.rootEntries);
  // Only one of the two counts is set; the other stays 0, and ParseBootSector takes the 16-bit one
  // whenever it is not 0.
  if (!fat32 && g.totalSectors < 65536) {
    b.totalSectors16 = uint16_t(g.totalSectors);
  } else {
    b.totalSectors32 = uint32_t(g.totalSectors);
  }
  b.media = 0xF8;
  // A 0 here is what makes ParseBootSector read the sector as FAT32.
  b.fatSize16 = fat32 ? 0 : uint16_t(g.fatSize);
  bool small = g.volumeBytes() < (uint64_t(512) << 20);
  b.sectorsPerTrack = uint16_t(small ? 32 : 63);
  b.heads = uint16_t(small ? 64 : 255);
  b.hiddenSectors = uint32_t(o.hiddenSectors);
  std::memcpy(s, &b, sizeof b);
  BootExt ext{};
  ext.driveNumber = 0x80;
  ext.signature = 0x29;
  ext.serial = serial;
  std::memcpy(ext.label, label, 11);
  std::memcpy(ext.fsType,
              fat32                      ? "FAT32   "
              : g.type == FatType::Fat16 ? "FAT16   "
                                         : "FAT12   ",
              8);
  if (fat32) {
    Boot32 b32;
    // Loads the common fields already in the sector, so that copying the larger structure back
    // keeps them.
    std::memcpy(&b32, s, sizeof b32);
    b32.fatSize32 = g.fatSize;
    b32.extFlags = 0;
    b32.version = 0;
    b32.rootCluster = g.rootCluster;
    b32.fsInfoSector = uint16_t(g.fsInfoSector);
    b32.backupBootSector = uint16_t(g.backupBootSector);
    b32.ext = ext;
    std::memcpy(s, &b32, sizeof b32);
  } else {
    std::memcpy(s + 36, &ext, sizeof ext);
  }
  size_t code = fat32 ? 90 : 62;
  std::memcpy(s + code, kHaltCode, sizeof kHaltCode);
  // The signature stays at bytes 510 and 511 even when the sector is larger than 512 bytes.
  s[510] = 0x55;
  s[511] = 0xAA;
}

uint32_t WriteZeros(BlockDev& dev, uint64_t offset, uint64_t length) {
  std::vector<uint8_t> zeros(size_t(std::min<uint64_t>(length, 1 << 20)), 0);
  while (length) {
    size_t n = size_t(std::min<uint64_t>(length, zeros.size()));
    uint32_t rc = dev.write(offset, zeros.data(), n);
    if (rc) return rc;
    offset += n;
    length -= n;
  }
  return 0;
}

}  // namespace

// Options, label and layout are checked before the first write, so a refused request leaves the
// device untouched. A write that fails later leaves the volume half made.
uint32_t FormatVolume(BlockDev& dev, const FormatOptions& o) {
  uint32_t bps = dev.sectorSize();
  if (bps < 512 || bps > 4096 || (bps & (bps - 1))) bps = 512;
  if (o.hiddenSectors > 0xFFFFFFFFull) return OMVL_E_BAD_PARAMETER;
  uint8_t label[11];
  if (!MakeLabel(o.label, label)) return OMVL_E_BAD_PARAMETER;
  Geometry g;
  uint32_t rc = ChooseLayout(o.kind, dev.size() / bps, bps, o.clusterSize, &g);
  if (rc) return rc;
  uint32_t serial = uint32_t(o.serial);
  if (!serial) {
    uint64_t t = NowTicks();
    // Folds both halves of the clock into 32 bits. Serial 0 means that none was given, so a result
    // of 0 becomes 1.
    serial = uint32_t(t ^ (t >> 32));
    if (!serial) serial = 1;
  }
  uint8_t bootLabel[11];
  std::memcpy(bootLabel, o.label.empty() ? reinterpret_cast<const uint8_t*>("NO NAME    ") : label,
              11);

  // Everything the new volume reads at mount is cleared first: the
  // reserved area, the FATs and the root folder.
  uint64_t systemEnd = g.dataOffset() + (g.fat32() ? g.clusterSize : 0);
  if ((rc = WriteZeros(dev, 0, systemEnd))) return rc;

  // Only the first sector of each FAT needs content; the rest was zeroed above, and a zero entry
  // is a free cluster.
  std::vector<uint8_t> fat(g.bytesPerSector, 0);
  switch (g.type) {
    case FatType::Fat12:
      // Two 12-bit entries packed into three bytes: 0xFF8, whose low byte repeats the media
      // descriptor, and 0xFFF.
      fat[0] = 0xF8;
      fat[1] = 0xFF;
      fat[2] = 0xFF;
      break;
    case FatType::Fat16:
      le::put<uint16_t>(&fat[0], 0xFFF8);
      le::put<uint16_t>(&fat[2], 0xFFFF);
      break;
    case FatType::Fat32:
      le::put<uint32_t>(&fat[0], 0x0FFFFFF8);
      le::put<uint32_t>(&fat[4], 0x0FFFFFFF);
      le::put<uint32_t>(&fat[8], 0x0FFFFFFF);  // the root folder's cluster
      break;
  }
  for (uint32_t i = 0; i < g.numFats; ++i)
    if ((rc = dev.write(g.fatOffset(i), fat.data(), fat.size()))) return rc;

  if (!o.label.empty()) {
    RawDirEntry e{};
    std::memcpy(e.name, label, 11);
    e.attr = ATTR_LABEL;
    FatStamp st = ToFatStamp(NowTicks());
    e.modifyDate = st.date;
    e.modifyTime = st.time;
    uint64_t root = g.fat32() ? g.clusterOffset(g.rootCluster) : g.rootDirOffset();
    if ((rc = dev.write(root, &e, sizeof e))) return rc;
  }

  std::vector<uint8_t> boot(g.bytesPerSector);
  FillBootSector(g, o, bootLabel, serial, boot.data());
  if (g.fat32()) {
    std::vector<uint8_t> info(g.bytesPerSector, 0);
    FsInfoSector fsi{};
    fsi.leadSignature = kFsInfoLead;
    fsi.structSignature = kFsInfoStruct;
    // The root folder already occupies cluster 2, so one cluster fewer is free and the search for
    // free ones starts at 3.
    fsi.freeCount = g.clusterCount - 1;
    fsi.nextFree = 3;
    fsi.trailSignature = kFsInfoTrail;
    std::memcpy(info.data(), &fsi, sizeof fsi);
    const uint32_t bsec = g.bytesPerSector;
    if ((rc = dev.write(uint64_t(g.fsInfoSector) * bsec, info.data(), bsec))) return rc;
    if ((rc = dev.write(uint64_t(g.backupBootSector + 1) * bsec, info.data(), bsec))) return rc;
    if ((rc = dev.write(uint64_t(g.backupBootSector) * bsec, boot.data(), bsec))) return rc;
  }
  // The boot sector goes last: until it is there, nothing takes the
  // half-made volume for a file system.
  if ((rc = dev.write(0, boot.data(), boot.size()))) return rc;
  return dev.flush();
}

}  // namespace omvl::fat
