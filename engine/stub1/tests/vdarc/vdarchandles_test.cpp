// SPDX-License-Identifier: GPL-2.0-or-later
// Disk and partition handles: what a rebuilt information record holds
// (its size word, the derived fields, the flag bits, the style and
// dynamic data by kind), the 32 GiB rule of the FAT kinds, the allowed
// actions, and the renumbering to a selector.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/api/fscodes.h"
#include "engine/api/gpttypes.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/vdarc/vdarc_builder.h"
#include "engine/stub1/vdarc/vdarchandles.h"
#include "mirel/settings/layoutini.h"

namespace vdarchandles_test {

using namespace vdarctest;
using VD_Arc::_VDDiskHandle;
using VD_Arc::_VDPartHandle;

// The disk property bit each handle flag bit stands for.
constexpr uint32_t kPropertyOf[8] = {0, 1, 2, 4, 5, 9, 10, 19};

// Joins the three property bytes, lowest first, into one number so that a property can be tested
// by its bit; bit 19 lies in the third byte.
uint32_t Properties(const _DISK_INFO& info) {
  return info.properties[0] | (uint32_t{info.properties[1]} << 8) |
         (uint32_t{info.properties[2]} << 16);
}

// A disk handle with a pattern in every byte of the style and group areas,
// the given flags, number and MBR signature.
Bytes DiskHandle(uint8_t flags, uint32_t number, uint32_t signature) {
  // The handle is built by byte offset over zeroes, so the tests fix the stored layout and not
  // just the field names.
  Bytes h(kDiskHandleSize, 0);
  le::put<uint32_t>(&h[28], signature);
  le::put<uint32_t>(&h[156], number);
  le::put<uint64_t>(&h[184], 976773168ull);
  le::put<uint32_t>(&h[180], 512);
  le::put<uint32_t>(&h[300], 4);
  h[304] = flags;
  // 17 bytes rather than 16: the last one, 0xB0 at offset 840, is the low byte of the GPT retained
  // word behind the style area.
  for (size_t i = 0; i < 17; ++i) h[824 + i] = static_cast<uint8_t>(0xA0 + i);
  // Runs from 0x10 to 0x37. For an LVM disk all 40 bytes are the identity; for an LDM disk the
  // first 16 are the group GUID and the next, 0x20 at offset 1352, starts the retained word.
  for (size_t i = 0; i < 40; ++i) h[1336 + i] = static_cast<uint8_t>(0x10 + i);
  return h;
}

std::unique_ptr<_DISK_INFO> Rebuilt(const Bytes& handle) {
  auto info = std::make_unique<_DISK_INFO>();
  // Filled with a pattern first, so that a byte the rebuild neither sets nor clears shows up as
  // 0xCC instead of passing for zero.
  std::memset(info.get(), 0xCC, sizeof *info);
  VD_Arc::VD_Arc_FillDiskInfoFromVDDiskHandle(
      info.get(), reinterpret_cast<const _VDDiskHandle*>(handle.data()));
  return info;
}

// Records are read by byte offset because their layout is part of what is tested.
const uint8_t* Raw(const _DISK_INFO& info) { return reinterpret_cast<const uint8_t*>(&info); }

// Tries no flag, all flags, each bit alone and two pairs. The BIOS number is the disk number plus
// 128, so the numbers 0 and 127 cover its ends, 128 and 255.
TEST(VDArcHandles, ARebuiltDiskRecordHasItsSizeBiosNumberAndNeverTheAptBit) {
  const uint8_t flagCases[] = {0x00, 0xFF, 0x01, 0x02, 0x04, 0x08,
                               0x10, 0x20, 0x40, 0x80, 0x03, 0x06};
  for (uint32_t number : {0u, 3u, 127u}) {
    for (uint8_t flags : flagCases) {
      const auto info = Rebuilt(DiskHandle(flags, number, 0xCAFEF00D));
      EXPECT_EQ(le::u32(Raw(*info)), 3110u);
      EXPECT_EQ(le::u32(Raw(*info) + 336), number);
      EXPECT_EQ(le::u32(Raw(*info) + 340), number + 128);
      EXPECT_EQ(le::u32(Raw(*info) + 414), 0xCAFEF00Du);
      EXPECT_EQ(le::u32(Raw(*info) + 410), 4u);
      EXPECT_EQ(le::u64(Raw(*info) + 368), 976773168ull);
      const uint32_t props = Properties(*info);
      EXPECT_EQ(props & DINFO_APT, 0u) << int(flags);
      // The expected word is built from kPropertyOf: handle bit 3 (0x08) becomes property bit 4
      // (0x10), and all eight flags together give 0x80637. Equality also proves that no further
      // property is set.
      uint32_t expected = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (flags & (1u << bit)) expected |= 1u << kPropertyOf[bit];
      EXPECT_EQ(props, expected) << int(flags);
    }
  }
}

// The handle carries the pattern in full whatever its kind, so the test sees what the rebuild
// picks: 8 style bytes for MBR and 16 for GPT, and group data just for dynamic disks. Bytes that
// do not belong to the kind must come back as zero, not as pattern.
TEST(VDArcHandles, TheStyleAndGroupDataComeBackByTheDiskKind) {
  struct Case {
    const char* kind;
    uint8_t flags;
    size_t styleBytes;  // bytes of the style area copied back
    bool gptRetained;
    size_t groupBytes;  // bytes of the group identity copied back
    bool ldmRetained;
  };
  const Case cases[] = {
      {"MBR", 0, 8, false, 0, false},
      {"GPT", VD_Arc::VDDH_GPT, 16, true, 0, false},
      {"LDM on MBR", VD_Arc::VDDH_DYNAMIC, 8, false, 16, true},
      {"LDM on GPT", VD_Arc::VDDH_DYNAMIC | VD_Arc::VDDH_GPT, 16, true, 16, true},
      {"LVM", VD_Arc::VDDH_DYNAMIC | VD_Arc::VDDH_LVM, 8, false, 40, false},
      {"LVM bit alone", VD_Arc::VDDH_LVM, 8, false, 0, false},
  };
  for (const Case& c : cases) {
    const auto info = Rebuilt(DiskHandle(c.flags, 1, 0));
    for (size_t i = 0; i < 16; ++i)
      EXPECT_EQ(Raw(*info)[418 + i], i < c.styleBytes ? 0xA0 + i : 0) << c.kind << " " << i;
    EXPECT_EQ(le::u32(Raw(*info) + 434), c.gptRetained ? 0xB0u : 0u) << c.kind;
    // The LDM word takes the byte after the group GUID, the LVM identity
    // runs through it.
    for (size_t i = 0; i < 40; ++i) {
      // For LDM, bytes 17 to 39 stay zero: the retained word has the value 0x20, so its upper
      // bytes are empty, and nothing of the longer LVM identity may leak in behind it.
      uint8_t want = i < c.groupBytes ? static_cast<uint8_t>(0x10 + i) : 0;
      if (c.ldmRetained && i == 16) want = 0x20;
      EXPECT_EQ(Raw(*info)[438 + i], want) << c.kind << " " << i;
    }
  }
}

// A missing source must leave the target as it was, not cleared.
TEST(VDArcHandles, NullPointersLeaveEverythingAlone) {
  _DISK_INFO info;
  std::memset(&info, 0x5A, sizeof info);
  VD_Arc::VD_Arc_FillDiskInfoFromVDDiskHandle(&info, nullptr);
  VD_Arc::VD_Arc_FillDiskInfoFromVDArcDisk(&info, nullptr, VD_Arc::VDHandleKind::Archived, nullptr);
  // One byte is enough to look at: a rebuilt record begins with its size word, 3110 or 0x0C26, so
  // a call that had written would have put 0x26 here.
  EXPECT_EQ(Raw(info)[0], 0x5A);
  _PARTITION_INFO part;
  std::memset(&part, 0x5A, sizeof part);
  VD_Arc::VD_Arc_FillPartInfoFromVDPartHandle(&part, nullptr);
  VD_Arc::VD_Arc_FillPartInfoFromVDArcPart(&part, nullptr, VD_Arc::VDHandleKind::Source, nullptr);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&part)[0], 0x5A);
  // With both pointers null there is nothing to compare; the calls just have to return.
  VD_Arc::VD_Arc_FillVDDiskHandle(nullptr, nullptr);
  VD_Arc::VD_Arc_FillVDPartHandle(nullptr, nullptr);
}

// ---- Partitions ----

struct PartFields {
  uint8_t fs = FS_NTFS;
  uint64_t flags = PINFO_PRIMARY | PINFO_FORMATTED;
  uint32_t bps = 512;
  uint32_t cluster = 8;
  uint64_t size = 0x100000;
  uint64_t volumeSize = 0x100000;
  uint8_t mbrType = 7;
  bool listedInMbr = false;
  GUID gptType{};
};

// The partition counterpart of DiskHandle. The volume size is kept apart from the partition size
// because the FAT limit test needs them to differ.
Bytes PartHandle(const PartFields& f) {
  Bytes h(kPartHandleSize, 0);
  le::put<uint32_t>(&h[28], 0x11223344);
  h[172] = f.fs;
  le::put<uint64_t>(&h[173], f.size);
  le::put<uint64_t>(&h[197], f.volumeSize);
  le::put<uint32_t>(&h[269], f.bps);
  le::put<uint32_t>(&h[275], 32);
  le::put<uint32_t>(&h[279], 512);
  le::put<uint32_t>(&h[283], f.cluster);
  // The MBR listing is a bit of the flag word; the type byte further down is set regardless, which
  // lets a test have a type without a listing.
  le::put<uint64_t>(&h[608], f.flags | (f.listedInMbr ? uint64_t{PINFO_RETAINED} : uint64_t{0}));
  h[1132] = f.mbrType;
  std::memcpy(&h[1230], &f.gptType, 16);
  return h;
}

std::unique_ptr<_PARTITION_INFO> Rebuilt(const PartFields& f) {
  const Bytes h = PartHandle(f);
  auto info = std::make_unique<_PARTITION_INFO>();
  std::memset(info.get(), 0xCC, sizeof *info);
  VD_Arc::VD_Arc_FillPartInfoFromVDPartHandle(info.get(),
                                              reinterpret_cast<const _VDPartHandle*>(h.data()));
  return info;
}

const uint8_t* Raw(const _PARTITION_INFO& info) { return reinterpret_cast<const uint8_t*>(&info); }

// The engine's layout settings are static and shared by all tests in the program, so they are
// saved, set to known defaults and put back. Without the restore, a limit lifted here would carry
// over into later tests.
class VDArcPartHandles : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::make_unique<t_Layout>(EngineSettings::m_Layout);
    SetLayoutDefaults(&EngineSettings::m_Layout);
    EngineSettings::m_Layout.setFlag(LF_LOADED, true);
  }
  // Runs after a failed assertion too, so the settings are restored in any case.
  void TearDown() override { EngineSettings::m_Layout = *saved_; }
  void Lift(bool lifted) { EngineSettings::m_Layout.setFlag(LF_FAT32_OVER_32GB, lifted); }

  std::unique_ptr<t_Layout> saved_;
};

// Sector size and cluster size are each expected in two places. The identifier is found twelve
// bytes further on in the record than in the handle, which is why the signature from offset 28
// turns up at 40 as well as in its own field at 1447.
TEST_F(VDArcPartHandles, ARebuiltPartitionRecordKeepsTheEnginesDuplicateFields) {
  const auto info = Rebuilt(PartFields{});
  EXPECT_EQ(le::u32(Raw(*info)), 2589u);
  EXPECT_EQ(le::u32(Raw(*info) + 1096), 32u);
  EXPECT_EQ(le::u32(Raw(*info) + 1100), 512u);
  EXPECT_EQ(le::u32(Raw(*info) + 1104), 512u);
  EXPECT_EQ(le::u32(Raw(*info) + 1108), 8u);
  EXPECT_EQ(le::u32(Raw(*info) + 1112), 8u);
  EXPECT_EQ(le::u32(Raw(*info) + 1447), 0x11223344u);
  EXPECT_EQ(le::u32(Raw(*info) + 40), 0x11223344u);  // inside the identifier
}

// For FAT32 the limit is 32 GiB, or the volume's present size if that is already larger: 0x5000000
// sectors, 40 GiB, stay 40 GiB. Otherwise the maximum from the file system table stands.
TEST_F(VDArcPartHandles, TheFatKindsKeepTheirThirtyTwoGibLimitUnlessTheSettingLiftsIt) {
  constexpr uint64_t kCap = 0x4000000;  // 32 GiB in 512-byte sectors
  struct Case {
    const char* what;
    uint8_t fs;
    uint32_t cluster;
    uint64_t volumeSize;
    bool lifted;
    bool capped;  // the limit applies (else the table's own maximum stays)
  };
  const Case cases[] = {
      {"FAT32, small volume", FS_FAT32, 64, 0x1000000, false, true},
      {"FAT32, volume above the limit", FS_FAT32, 64, 0x5000000, false, true},
      {"FAT32, limit lifted", FS_FAT32, 64, 0x1000000, true, false},
      {"NTFS", FS_NTFS, 8, 0x1000000, false, false},
      {"exFAT", FS_EXFAT, 64, 0x1000000, false, false},
  };
  for (const Case& c : cases) {
    // Set in every round, to false as well, so that the lifted case does not reach into the ones
    // after it.
    Lift(c.lifted);
    PartFields f;
    f.fs = c.fs;
    f.cluster = c.cluster;
    f.volumeSize = c.volumeSize;
    // 64 GiB, larger than both the limit and the volumes, so the resize limit checked at the end
    // is really lowered in the capped cases.
    f.size = 0x8000000;
    // Asked from the engine rather than written out, so the test checks which limit is chosen and
    // not the table's numbers.
    const uint64_t table = CPartition::GetMaxFSSize(1, c.fs, c.cluster, 512);
    uint64_t want = table;
    if (c.capped) {
      // If the table's maximum were not above 32 GiB, a capped result would prove nothing.
      ASSERT_GT(table, kCap) << c.what;
      want = c.volumeSize > kCap ? c.volumeSize : kCap;
    }
    const auto info = Rebuilt(f);
    EXPECT_EQ(le::u64(Raw(*info) + 1076), want) << c.what;
    // The resize limit: the partition size, lowered to the file system's.
    EXPECT_EQ(le::u64(Raw(*info) + 393), want < f.size ? want : f.size) << c.what;
  }
}

// The whole action word is compared, so an extra bit fails just as a missing one: FAT32 must give
// exactly 0x4001000.
TEST_F(VDArcPartHandles, TheAllowedActionsFollowTheFileSystemAndThePartitionKind) {
  constexpr uint32_t kCopy = 0x1000, kFiles = 0x4000000;
  const uint64_t fmt = PINFO_PRIMARY | PINFO_FORMATTED;
  struct Case {
    const char* what;
    uint8_t fs;
    uint64_t flags;
    GUID gptType;
    uint8_t mbrType;
    bool listedInMbr;
    uint32_t bits;
  };
  // The file system sets the starting point: both bits for FAT32, NTFS and ext4, one of them for
  // swap, exFAT and XFS, none for HPFS or an unformatted partition. The kind then overrides it:
  // OEM and reserved partitions lose the copy bit, free space and extended ones have just that
  // bit. Type EE or FE takes the copy bit away when the GPT partition is listed in the MBR, and
  // the Apple boot GUID does so just with the GPT flag set.
  const Case cases[] = {
      {"FAT32", FS_FAT32, fmt, {}, 0x0C, false, kCopy | kFiles},
      {"NTFS", FS_NTFS, fmt, {}, 7, false, kCopy | kFiles},
      {"ext4", FS_EXT4, fmt, {}, 0x83, false, kCopy | kFiles},
      {"swap", FS_LSWAP, fmt, {}, 0x82, false, kCopy},
      {"exFAT", FS_EXFAT, fmt, {}, 7, false, kFiles},
      {"XFS", FS_XFS, fmt, {}, 0x83, false, kFiles},
      {"HPFS", FS_HPFS, fmt, {}, 7, false, 0},
      {"unrecognised NTFS", FS_NTFS, PINFO_PRIMARY, {}, 7, false, 0},
      {"OEM NTFS", FS_NTFS, fmt | PINFO_OEM, {}, 0x27, false, kFiles},
      {"reserved partition", FS_NTFS, fmt | PINFO_MSR, {}, 0, false, kFiles},
      {"free space", FS_FAT16, fmt | PINFO_FREE, {}, 0, false, kCopy},
      {"extended", FS_FAT16, fmt | PINFO_EXTENDED, {}, 5, false, kCopy},
      {"GPT, Apple boot", FS_HFSPLUS, fmt | PINFO_GPT, GptType::AppleBoot, 0, false, kFiles},
      {"GPT in the MBR as EE", FS_FAT32, fmt | PINFO_GPT, GptType::BasicData, 0xEE, true, kFiles},
      {"GPT in the MBR as FE", FS_FAT32, fmt | PINFO_GPT, GptType::BasicData, 0xFE, true, kFiles},
      {"GPT in the MBR as 0C", FS_FAT32, fmt | PINFO_GPT, GptType::BasicData, 0x0C, true,
       kCopy | kFiles},
      {"GPT not in the MBR, EE byte", FS_FAT32, fmt | PINFO_GPT, GptType::BasicData, 0xEE, false,
       kCopy | kFiles},
      {"Apple boot GUID on MBR", FS_HFSPLUS, fmt, GptType::AppleBoot, 0xAF, false, kCopy | kFiles},
  };
  for (const Case& c : cases) {
    PartFields f;
    f.fs = c.fs;
    f.flags = c.flags;
    f.gptType = c.gptType;
    f.mbrType = c.mbrType;
    f.listedInMbr = c.listedInMbr;
    const auto info = Rebuilt(f);
    EXPECT_EQ(le::u32(Raw(*info) + 1154), c.bits) << c.what;
  }
}

// The dynamic flag decides whether anything is copied, and the LVM flag next to it decides the
// layout, so the LVM flag alone leaves the area empty.
TEST_F(VDArcPartHandles, DynamicVolumeDataComesBackOnlyForMembersInTheirKindsLayout) {
  Bytes h = PartHandle(PartFields{});
  // The values 1 to 220 are all different and never zero, so a run that is missing, shifted or
  // swapped with another cannot match.
  for (size_t i = 0; i < 220; ++i) h[1374 + i] = static_cast<uint8_t>(i + 1);
  // Runs of the handle's dynamic area and where a record keeps them.
  struct RunAt {
    size_t handle, info, length;
  };
  // The seven runs are back to back in the handle and use up all 220 bytes, but in the record
  // there are gaps: the second ends at 1841 and the third begins at 1845. Gap bytes are expected
  // as zero.
  const std::vector<RunAt> lvm = {{1374, 1769, 32}, {1406, 1801, 40}, {1446, 1845, 32},
                                  {1478, 1877, 40}, {1518, 1917, 32}, {1550, 1949, 40},
                                  {1590, 1989, 4}};
  // LDM takes just the first 100 bytes of the same area, with shorter identities and other places
  // in the record.
  const std::vector<RunAt> ldm = {
      {1374, 1785, 32}, {1406, 1817, 16}, {1422, 1837, 32}, {1454, 1869, 16}, {1470, 1885, 4}};
  struct Case {
    const char* what;
    uint64_t flags;
    const std::vector<RunAt>* runs;
  };
  const Case cases[] = {{"LVM", PINFO_DYNAMIC | PINFO_LVM, &lvm},
                        {"LDM", PINFO_DYNAMIC, &ldm},
                        {"not a member", PINFO_LVM, nullptr}};
  for (const Case& c : cases) {
    // The same handle serves all cases; its flag word is all that changes between them.
    le::put<uint64_t>(&h[608], PINFO_PRIMARY | c.flags);
    _PARTITION_INFO info;
    VD_Arc::VD_Arc_FillPartInfoFromVDPartHandle(&info,
                                                reinterpret_cast<const _VDPartHandle*>(h.data()));
    std::vector<uint8_t> want(484, 0);
    if (c.runs)
      for (const RunAt& r : *c.runs) std::memcpy(&want[r.info - 1769], &h[r.handle], r.length);
    // The type texts beside the data are the engine's words; leave them.
    std::vector<uint8_t> got(Raw(info) + 1769, Raw(info) + 1769 + 484);
    // The text begins right behind the last run, at 1993 for LVM and 1889 for LDM. Blanked in both
    // copies, its 260 bytes reach the end of the compared area for LVM (224 + 260 = 484); for LDM
    // the rest behind it must be zero.
    const size_t textAt = c.runs == &lvm ? 1993 - 1769 : 1889 - 1769;
    if (c.runs) {
      std::fill(got.begin() + textAt, got.begin() + textAt + 260, 0);
      std::fill(want.begin() + textAt, want.begin() + textAt + 260, 0);
    }
    EXPECT_EQ(got, want) << c.what;
  }
}

// Source and archived handles carry different numbers (5 and 9), so each result tells which handle
// it came from and whether the selector replaced it.
TEST(VDArcHandles, AnArchivedRecordIsRenumberedToItsSelector) {
  DiskSpec ds;
  ds.srcHandle = DiskHandle(0, 5, 1);
  ds.arcHandle = DiskHandle(0, 9, 1);
  le::put<uint32_t>(&ds.arcHandle[4], 9);  // the number inside the identifier
  PartSpec ps;
  ps.srcHandle = Bytes(kPartHandleSize, 0);
  ps.arcHandle = Bytes(kPartHandleSize, 0);
  le::put<uint32_t>(&ps.srcHandle[156], 5);
  le::put<uint32_t>(&ps.arcHandle[4], 9);
  le::put<uint32_t>(&ps.arcHandle[156], 9);
  le::put<uint32_t>(&ps.arcHandle[160], 7);
  ds.parts = {PartRecord(ps)};
  const Bytes disk = DiskRecord(ds);
  const auto* d = reinterpret_cast<const VD_Arc::_VDArcDisk*>(disk.data());
  // The disk's partition records follow its fixed part, so the first one starts at kDiskFixed.
  const auto* p = reinterpret_cast<const VD_Arc::_VDArcPart*>(disk.data() + kDiskFixed);
  _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR sel{};
  sel.diskIndex = 2;
  sel.partIndex = 3;

  struct Case {
    VD_Arc::VDHandleKind kind;
    const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR* sel;
    uint32_t idDisk, disk, part;
  };
  // With a selector an archived record takes disk 2 and partition 3, in the identifier as well as
  // in the number fields; without one the stored 9 and 7 stay. A source record ignores the
  // selector: it keeps disk 5, and the zeroes are what its handle holds.
  const Case cases[] = {{VD_Arc::VDHandleKind::Archived, &sel, 2, 2, 3},
                        {VD_Arc::VDHandleKind::Archived, nullptr, 9, 9, 7},
                        {VD_Arc::VDHandleKind::Source, &sel, 0, 5, 0}};
  for (const Case& c : cases) {
    _DISK_INFO di;
    VD_Arc::VD_Arc_FillDiskInfoFromVDArcDisk(&di, d, c.kind, c.sel);
    EXPECT_EQ(le::u32(Raw(di) + 16), c.idDisk);
    EXPECT_EQ(le::u32(Raw(di) + 336), c.disk);
    _PARTITION_INFO pi;
    VD_Arc::VD_Arc_FillPartInfoFromVDArcPart(&pi, p, c.kind, c.sel);
    EXPECT_EQ(le::u32(Raw(pi) + 16), c.idDisk);
    EXPECT_EQ(le::u32(Raw(pi) + 369), c.disk);
    EXPECT_EQ(le::u32(Raw(pi) + 373), c.part);
  }
}

}  // namespace vdarchandles_test
