// SPDX-License-Identifier: GPL-2.0-or-later
// The recogniser of file systems that have no driver of their own (exFAT,
// NTFS until its driver exists, ext2/3/4). It reads only the few fields
// that tell the kind, the size, the cluster size and, where cheap, the
// label, serial and state; every other operation is honestly not
// supported. It probes last, so a real driver always wins.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/backupname.h"
#include "compat/omvl/src/core/position.h"
#include "compat/omvl/src/core/textconv.h"
#include "compat/omvl/src/exfat/exfat_volume.h"
#include "compat/omvl/src/fsdriver.h"
#include "prim/byteorder.h"

namespace omvl {
namespace {

constexpr uint32_t kNtfsDirty = 0x0001;

// Drops the driver's error code, so a failed read looks the same to the callers as content that
// does not match: the volume stays unrecognised, or its label stays unread.
bool ReadBytes(const BlockDev& dev, uint64_t offset, void* buf, size_t len) {
  return dev.read(offset, buf, len) == 0;
}

// Looks at bytes 510 and 511 whatever the sector size is, so the caller must pass at least 512
// bytes.
bool HasBootSignature(const uint8_t* s) { return s[510] == 0x55 && s[511] == 0xAA; }

// Zero is refused explicitly, because v & (v - 1) alone would let it through.
bool IsPow2(uint64_t v) { return v && !(v & (v - 1)); }

// --- NTFS ------------------------------------------------------------------

struct NtfsBoot {
  uint32_t bytesPerSector = 0;
  uint32_t clusterSize = 0;
  uint64_t totalSectors = 0;
  uint64_t mftCluster = 0;
  uint32_t recordSize = 0;
  uint64_t serial = 0;
};

// Fills b field by field while it checks, so after a false return b may hold part of a rejected
// sector and must not be used. devSize is the limit for the volume's own size claim. Nothing is
// read from the device here, which lets SetNtfsPosition run the same test on the backup sector.
bool ParseNtfsBoot(const uint8_t* s, uint64_t devSize, NtfsBoot* b) {
  if (std::memcmp(s + 3, "NTFS    ", 8) != 0 && !IsBackupNamed(s)) return false;
  if (!HasBootSignature(s)) return false;
  b->bytesPerSector = le::u16(s + 0x0B);
  if (b->bytesPerSector < 256 || b->bytesPerSector > 4096 || !IsPow2(b->bytesPerSector))
    return false;
  uint8_t spc = s[0x0D];
  uint32_t sectorsPerCluster;
  if (spc == 0) return false;
  if (spc <= 0x80) {
    sectorsPerCluster = spc;
  } else {
    // Values above 0x80 are a negative power of two kept in one byte. 0xF8 gives 256 - 248 = 8, so
    // 1 << 8 = 256 sectors, a count that the plain form could not hold.
    uint32_t shift = 256u - spc;
    if (shift > 20) return false;
    sectorsPerCluster = 1u << shift;
  }
  if (!IsPow2(sectorsPerCluster)) return false;
  b->clusterSize = sectorsPerCluster * b->bytesPerSector;
  if (b->clusterSize > (2u << 20)) return false;
  b->totalSectors = le::u64(s + 0x28);
  // Dividing the device size instead of multiplying the sector count keeps a huge count from
  // wrapping round and passing. It also means totalSectors * bytesPerSector fits in 64 bits for
  // the code that uses it later.
  if (b->totalSectors == 0 || b->totalSectors > devSize / b->bytesPerSector) return false;
  b->mftCluster = le::u64(s + 0x30);
  // The byte is signed. A positive value counts clusters per record, a negative one is the
  // exponent of the record size in bytes: 0xF6 is -10 and gives 1 << 10 = 1024. Zero lands in the
  // else branch and fails the range test there.
  int8_t cpr = static_cast<int8_t>(s[0x40]);
  if (cpr > 0) {
    b->recordSize = static_cast<uint32_t>(cpr) * b->clusterSize;
  } else {
    if (-cpr < 9 || -cpr > 16) return false;
    b->recordSize = 1u << (-cpr);
  }
  if (b->recordSize < 512 || b->recordSize > 65536) return false;
  b->serial = le::u64(s + 0x48);
  return true;
}

// The $Volume record (MFT record 3) gives the label and the dirty flag. Its
// place is fixed: the first records of the MFT are contiguous.
void ReadNtfsVolumeRecord(const BlockDev& dev, const NtfsBoot& b, FsInfo* info) {
  // Bounds the cluster number first, so that the multiplication below cannot overflow. Each early
  // return in this function leaves info as it was, and the volume still counts as NTFS, only
  // without a label or dirty flag from the record.
  if (b.mftCluster > dev.size() / b.clusterSize) return;
  uint64_t at = b.mftCluster * b.clusterSize + 3ull * b.recordSize;
  std::vector<uint8_t> r(b.recordSize);
  if (at > dev.size() || b.recordSize > dev.size() - at) return;
  if (!ReadBytes(dev, at, r.data(), r.size())) return;
  if (std::memcmp(r.data(), "FILE", 4) != 0) return;
  // Undo the update sequence: the last two bytes of every 512-byte stride
  // were replaced by the sequence number when the record was written.
  uint16_t usaOffset = le::u16(&r[4]);
  uint16_t usaCount = le::u16(&r[6]);
  // The array holds the sequence number itself and then one saved word per stride, hence usaCount
  // - 1 strides. A 1024-byte record has a count of 3, and the words at 510 and 1022 are restored.
  // Both the strides and the array must lie inside the record, since the loop indexes them without
  // further checks.
  if (usaCount < 1 || static_cast<uint64_t>(usaCount - 1) * 512 > r.size() ||
      usaOffset + 2u * usaCount > r.size())
    return;
  uint16_t usn = le::u16(&r[usaOffset]);
  for (uint16_t i = 1; i < usaCount; ++i) {
    size_t end = static_cast<size_t>(i) * 512 - 2;
    if (le::u16(&r[end]) != usn) return;  // torn record: trust nothing in it
    std::memcpy(&r[end], &r[usaOffset + 2u * i], 2);
  }
  // The attributes may be walked only after the update sequence is undone, because an attribute
  // that spans the end of a stride would otherwise show the sequence number in place of its own
  // bytes.
  size_t pos = le::u16(&r[0x14]);
  while (pos + 16 <= r.size()) {
    uint32_t type = le::u32(&r[pos]);
    uint32_t len = le::u32(&r[pos + 4]);
    // The minimum length of 16 also guarantees that pos advances; a length of zero would keep the
    // loop on the same attribute for ever.
    if (type == 0xFFFFFFFF || len < 16 || pos + len > r.size()) break;
    bool resident = r[pos + 8] == 0;
    if (resident && pos + 0x18 <= r.size()) {
      uint32_t vlen = le::u32(&r[pos + 0x10]);
      uint16_t voff = le::u16(&r[pos + 0x14]);
      // Compares vlen with the space left after voff, so a large vlen cannot wrap a sum. With len
      // 40 and voff 24, at most 16 value bytes are accepted.
      if (voff <= len && vlen <= len - voff) {
        const uint8_t* v = &r[pos + voff];
        if (type == 0x60) {
          std::u16string name(vlen / 2, u'\0');
          for (size_t i = 0; i < name.size(); ++i)
            name[i] = static_cast<char16_t>(le::u16(v + 2 * i));
          std::string utf8;
          if (Utf16ToUtf8(name, &utf8)) info->label = utf8;
        } else if (type == 0x70 && vlen >= 12) {
          info->dirty = (le::u16(v + 10) & kNtfsDirty) != 0;
        }
      }
    }
    pos += len;
  }
}

// --- exFAT -----------------------------------------------------------------

struct ExfatBoot {
  uint32_t bytesPerSector = 0;
  uint32_t clusterSize = 0;
  uint64_t volumeSectors = 0;
  uint64_t heapOffset = 0;  // sectors
  uint32_t clusterCount = 0;
  uint32_t rootCluster = 0;
  uint32_t serial = 0;
  uint16_t flags = 0;
};

// Same contract as ParseNtfsBoot: b is meaningful only after true. Declared passes UINT64_MAX as
// devSize to accept a volume larger than its device.
bool ParseExfatBoot(const uint8_t* s, uint64_t devSize, ExfatBoot* b) {
  if (std::memcmp(s + 3, "EXFAT   ", 8) != 0 || !HasBootSignature(s)) return false;
  // exFAT keeps these bytes zero where FAT and NTFS hold their parameter block, so a sector with
  // such a block left in it is not taken for exFAT.
  for (int i = 11; i < 64; ++i)
    if (s[i]) return false;
  uint8_t bpsShift = s[108], spcShift = s[109];
  // Sector sizes run from 512 to 4096 bytes and the cluster stops at 1 << 25, which is 32 MiB.
  // Shifts of 9 and 3 give 512-byte sectors and 4096-byte clusters. The bound on the sum also
  // keeps the shift below well inside 32 bits.
  if (bpsShift < 9 || bpsShift > 12 || bpsShift + spcShift > 25) return false;
  b->bytesPerSector = 1u << bpsShift;
  b->clusterSize = 1u << (bpsShift + spcShift);
  b->volumeSectors = le::u64(s + 72);
  if (b->volumeSectors == 0 || b->volumeSectors > devSize / b->bytesPerSector) return false;
  b->heapOffset = le::u32(s + 88);
  b->clusterCount = le::u32(s + 92);
  b->rootCluster = le::u32(s + 96);
  b->serial = le::u32(s + 100);
  b->flags = le::u16(s + 106);
  return b->heapOffset < b->volumeSectors;
}

void ReadExfatLabel(const BlockDev& dev, const ExfatBoot& b, FsInfo* info) {
  // Cluster numbers start at 2, so the valid ones are 2 to clusterCount + 1. Testing for less than
  // 2 first keeps the subtraction from wrapping.
  if (b.rootCluster < 2 || b.rootCluster - 2 >= b.clusterCount) return;
  // With the heap at sector 4096, 512-byte sectors, 32 KiB clusters and root cluster 4, this is
  // 2097152 + 2 * 32768 = 2162688.
  uint64_t at = b.heapOffset * b.bytesPerSector + uint64_t(b.rootCluster - 2) * b.clusterSize;
  // Only the start of the root directory's first cluster is searched, at most 64 KiB, and the
  // cluster chain is not followed. A label entry further on is not found and info keeps the label
  // it had.
  size_t len = std::min<size_t>(b.clusterSize, 64 * 1024);
  if (at > dev.size() || len > dev.size() - at) return;
  std::vector<uint8_t> d(len);
  if (!ReadBytes(dev, at, d.data(), d.size())) return;
  for (size_t p = 0; p + 32 <= d.size(); p += 32) {
    if (d[p] == 0x00) break;
    if (d[p] == 0x83) {
      // The count comes from the disk. Capped at 11 characters, the name ends at byte 2 + 22 = 24
      // of the 32-byte entry, so the reads stay inside it.
      size_t n = std::min<size_t>(d[p + 1], 11);
      std::u16string name(n, u'\0');
      for (size_t i = 0; i < n; ++i) name[i] = static_cast<char16_t>(le::u16(&d[p + 2 + 2 * i]));
      std::string utf8;
      if (Utf16ToUtf8(name, &utf8)) info->label = utf8;
      break;
    }
  }
}

// The boot checksum is the exFAT driver's (exfat_volume.h).
uint32_t ExfatBootChecksum(const uint8_t* region, uint32_t bps) {
  return exfat::BootChecksum(region, bps);
}

// --- ext2/3/4 --------------------------------------------------------------

constexpr uint32_t kExtCompatJournal = 0x4;
constexpr uint32_t kExtIncompatRecover = 0x4;
constexpr uint32_t kExtIncompatJournalDev = 0x8;
constexpr uint32_t kExtIncompat64Bit = 0x80;
// What ext3 understands; anything beyond it makes the volume ext4.
constexpr uint32_t kExt3Incompat = 0x2 | 0x4 | 0x10;
constexpr uint32_t kExt3RoCompat = 0x1 | 0x2 | 0x4;

// sb is the 1024-byte superblock. info may be null when only the kind is wanted, and it is written
// only after the checks that can still refuse the volume.
FsKind ParseExt(const uint8_t* sb, uint64_t devSize, FsInfo* info) {
  if (le::u16(sb + 56) != 0xEF53) return FsKind::Unknown;
  uint32_t logBlock = le::u32(sb + 24);
  // Caps the block size at 1024 << 6 = 64 KiB; the bound must come before the shift, which is
  // undefined for large counts.
  if (logBlock > 6) return FsKind::Unknown;
  uint32_t blockSize = 1024u << logBlock;
  uint32_t compat = le::u32(sb + 92), incompat = le::u32(sb + 96), roCompat = le::u32(sb + 100);
  if (incompat & kExtIncompatJournalDev) return FsKind::Unknown;  // a journal, not a file system
  uint64_t blocks = le::u32(sb + 4), freeBlocks = le::u32(sb + 12);
  // The upper halves of the counters are read only when the feature bit says that they exist;
  // without it those bytes are not part of the count.
  if (incompat & kExtIncompat64Bit) {
    blocks |= uint64_t(le::u32(sb + 0x150)) << 32;
    freeBlocks |= uint64_t(le::u32(sb + 0x158)) << 32;
  }
  if (blocks == 0 || blocks > devSize / blockSize) return FsKind::Unknown;
  FsKind kind = FsKind::Ext2;
  // The order of the tests matters: ext4 volumes usually have a journal too, so unknown features
  // must be looked at before the journal bit. An incompat value of 0x42 leaves 0x40 after the mask
  // and gives Ext4, while 0x2 with a journal gives Ext3.
  if ((incompat & ~kExt3Incompat) || (roCompat & ~kExt3RoCompat))
    kind = FsKind::Ext4;
  else if (compat & kExtCompatJournal)
    kind = FsKind::Ext3;
  if (info) {
    info->kind = kind;
    info->clusterSize = blockSize;
    info->totalClusters = blocks;
    // The free count is not verified against the block bitmaps, so it is at least kept from
    // exceeding the total.
    info->freeClusters = std::min(freeBlocks, blocks);
    info->firstClusterOffset = 0;
    info->serial = le::u64(sb + 104);
    // The label field has no terminator when all 16 bytes are used; the seventeenth byte supplies
    // one.
    char name[17] = {};
    std::memcpy(name, sb + 120, 16);
    std::string label(name);
    std::u16string check;
    // The conversion serves only as a test for valid UTF-8; its result is dropped and a label that
    // fails is left out.
    if (Utf8ToUtf16(label, &check)) info->label = label;
    uint16_t state = le::u16(sb + 58);
    // Dirty means that the clean bit is missing, that the error bit is set, or that the journal
    // still has to be replayed.
    info->dirty = !(state & 1) || (state & 2) || (incompat & kExtIncompatRecover);
  }
  return kind;
}

// --- the driver ------------------------------------------------------------

FsKind Examine(const BlockDev& dev, FsInfo* info) {
  // Covers every fixed read below, the last of which ends at byte 2048. The boot sector formats
  // are tried before ext, because ext leaves its first 1024 bytes to a boot loader and says
  // nothing there about itself. When the result is Unknown, info has not been touched.
  if (dev.size() < 4096) return FsKind::Unknown;
  uint8_t s[512];
  if (!ReadBytes(dev, 0, s, sizeof s)) return FsKind::Unknown;
  NtfsBoot nb;
  if (ParseNtfsBoot(s, dev.size(), &nb)) {
    if (info) {
      info->kind = FsKind::Ntfs;
      info->clusterSize = nb.clusterSize;
      // Rounds down: sectors at the end that do not fill a cluster are not counted.
      info->totalClusters = nb.totalSectors * nb.bytesPerSector / nb.clusterSize;
      info->freeClusters = 0;  // unknown without the $Bitmap: say none
      info->firstClusterOffset = 0;
      info->serial = nb.serial;
      ReadNtfsVolumeRecord(dev, nb, info);
    }
    return FsKind::Ntfs;
  }
  ExfatBoot eb;
  if (ParseExfatBoot(s, dev.size(), &eb)) {
    if (info) {
      info->kind = FsKind::ExFat;
      info->clusterSize = eb.clusterSize;
      info->totalClusters = eb.clusterCount;
      info->freeClusters = 0;
      // Counted from the first cluster of the heap (exFAT's cluster 2).
      info->firstClusterOffset = eb.heapOffset * eb.bytesPerSector;
      info->serial = eb.serial;
      info->dirty = (eb.flags & 0x2) != 0;
      ReadExfatLabel(dev, eb, info);
    }
    return FsKind::ExFat;
  }
  uint8_t sb[1024];
  if (!ReadBytes(dev, 1024, sb, sizeof sb)) return FsKind::Unknown;
  return ParseExt(sb, dev.size(), info);
}

// Holds a copy of what Examine found and no reference to the device, so GetInfo goes on answering
// with the state at mount time. Flush can report success because nothing is ever written through
// this volume.
class SignatureVolume : public FsVolume {
 public:
  explicit SignatureVolume(const FsInfo& info) : m_info(info) {}
  uint32_t GetInfo(FsInfo* info) override {
    if (!info) return OMVL::OMVL_E_BAD_PARAMETER;
    *info = m_info;
    return 0;
  }
  uint32_t Stat(const std::string&, DirEntry*) override { return NotSupported(); }
  uint32_t List(const std::string&, std::vector<DirEntry>*) override { return NotSupported(); }
  uint32_t Open(const std::string&, bool, std::unique_ptr<FsFile>*) override {
    return NotSupported();
  }
  uint32_t Flush() override { return 0; }

 private:
  FsInfo m_info;
};

// The null info also skips the extra reads for the label.
FsKind Probe(const BlockDev& dev) { return Examine(dev, nullptr); }

// The size an exFAT or ext volume gives itself, also when the device holds
// less of it than that.
FsKind Declared(const BlockDev& dev, FsFinding* finding) {
  if (dev.size() < 4096) return FsKind::Unknown;
  uint8_t s[512];
  if (!ReadBytes(dev, 0, s, sizeof s)) return FsKind::Unknown;
  ExfatBoot eb;
  // With UINT64_MAX as the device size, the parser's size test no longer compares with the real
  // device. It still ensures that sectors times sector size fits in 64 bits, which the product
  // below relies on. finding is filled only when a kind is returned.
  if (ParseExfatBoot(s, UINT64_MAX, &eb)) {
    finding->kind = FsKind::ExFat;
    finding->declaredBytes = eb.volumeSectors * eb.bytesPerSector;
    return FsKind::ExFat;
  }
  uint8_t sb[1024];
  if (!ReadBytes(dev, 1024, sb, sizeof sb)) return FsKind::Unknown;
  FsInfo info;
  const FsKind kind = ParseExt(sb, UINT64_MAX, &info);
  if (kind == FsKind::Unknown) return FsKind::Unknown;
  finding->kind = kind;
  finding->declaredBytes = info.totalClusters * info.clusterSize;
  return kind;
}

uint32_t Mount(BlockDev& dev, bool /*forWrite*/, std::unique_ptr<FsVolume>* volume) {
  if (!volume) return OMVL::OMVL_E_BAD_PARAMETER;
  FsInfo info;
  if (Examine(dev, &info) == FsKind::Unknown) return OMVL::OMVL_E_UNKNOWN_FS;
  volume->reset(new (std::nothrow) SignatureVolume(info));
  return *volume ? 0 : OMVL::OMVL_E_NO_MEMORY;
}

uint32_t Format(BlockDev&, const FormatOptions&) { return OMVL::OMVL_E_NOT_SUPPORTED; }

uint32_t SetNtfsPosition(BlockDev& dev, const NtfsBoot& nb, uint64_t firstSector) {
  // The field is 32 bits wide; like the boot-record correction of the
  // engine, a start beyond it keeps its low 32 bits.
  const uint32_t value = static_cast<uint32_t>(firstSector);
  // The NTFS sector count leaves out the backup boot sector, which therefore starts right behind
  // the counted sectors: 2047 sectors of 512 bytes put it at 1048064.
  const uint64_t copies[2] = {0, nb.totalSectors * nb.bytesPerSector};
  for (uint64_t at : copies) {
    if (at > dev.size() || nb.bytesPerSector > dev.size() - at) continue;  // no backup there
    std::vector<uint8_t> s(nb.bytesPerSector);
    if (uint32_t rc = dev.read(at, s.data(), s.size())) return rc;
    NtfsBoot check;
    if (!ParseNtfsBoot(s.data(), dev.size(), &check)) {
      if (at == 0) return OMVL::OMVL_E_UNKNOWN_FS;
      continue;  // the backup is not an NTFS boot sector: leave it alone
    }
    // Offset 0x50 holds a sum of the first twenty words on volumes that
    // keep one; keep it true, and leave it alone where it is unused.
    uint32_t sum = 0;
    for (int i = 0; i < 20; ++i) sum += le::u32(&s[4 * i]);
    // Must be decided before the field changes. The twenty words cover bytes 0 to 0x4F and so
    // include the field at 0x1C; moving the start from 63 to 2048 raises the sum by 1985, and a
    // comparison made afterwards would never match.
    bool keepsSum = le::u32(&s[0x50]) == sum;
    le::put<uint32_t>(&s[0x1C], value);
    if (keepsSum) {
      sum = 0;
      for (int i = 0; i < 20; ++i) sum += le::u32(&s[4 * i]);
      le::put<uint32_t>(&s[0x50], sum);
    }
    if (uint32_t rc = dev.write(at, s.data(), s.size())) return rc;
  }
  return dev.flush();
}

// A boot region is twelve sectors, and its backup follows directly at sector 12. Both are
// rewritten whole, because the position field is covered by the checksum in the region's last
// sector.
uint32_t SetExfatPosition(BlockDev& dev, const ExfatBoot& eb, uint64_t firstSector) {
  const uint32_t bps = eb.bytesPerSector;
  for (uint64_t region : {uint64_t(0), uint64_t(12)}) {
    std::vector<uint8_t> r(12 * bps);
    uint64_t at = region * bps;
    if (uint32_t rc = dev.read(at, r.data(), r.size())) return rc;
    ExfatBoot check;
    if (!ParseExfatBoot(r.data(), dev.size(), &check)) {
      if (region == 0) return OMVL::OMVL_E_UNKNOWN_FS;
      continue;
    }
    // This field is 64 bits wide, so unlike the NTFS one it takes the start sector unshortened. It
    // must be set before the checksum is computed.
    le::put<uint64_t>(&r[64], firstSector);
    uint32_t sum = ExfatBootChecksum(r.data(), bps);
    // Sector 11 is filled with repetitions of the one 32-bit sum: with 512-byte sectors that is
    // 128 copies from offset 5632.
    for (uint32_t i = 0; i < bps / 4; ++i) le::put<uint32_t>(&r[11 * bps + 4 * i], sum);
    if (uint32_t rc = dev.write(at, r.data(), r.size())) return rc;
  }
  return dev.flush();
}

// Finds the format anew from the boot sector, so it needs no earlier Probe or Mount. A sector that
// neither parser accepts results in success with nothing written.
uint32_t SetPosition(BlockDev& dev, uint64_t firstSector) {
  uint8_t s[512];
  if (uint32_t rc = dev.read(0, s, sizeof s)) return rc;
  NtfsBoot nb;
  if (ParseNtfsBoot(s, dev.size(), &nb)) return SetNtfsPosition(dev, nb, firstSector);
  ExfatBoot eb;
  if (ParseExfatBoot(s, dev.size(), &eb)) return SetExfatPosition(dev, eb, firstSector);
  return 0;  // ext records no position
}

const FsDriver kSignatureDriver = {"signature", Probe,   Mount,   Format,
                                   SetPosition, nullptr, nullptr, Declared};
// Defined after the table on purpose: objects of one file are initialised in order, and the
// registrar takes the table's address.
const DriverRegistrar kRegistrar(&kSignatureDriver, 1000);

}  // namespace

// The way in from other files to SetPosition, which has internal linkage; callers need not look up
// the driver first.
uint32_t WriteRecordedPosition(BlockDev& dev, uint64_t firstSector) {
  return SetPosition(dev, firstSector);
}

}  // namespace omvl
