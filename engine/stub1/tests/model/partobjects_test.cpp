// SPDX-License-Identifier: GPL-2.0-or-later
// The partition object's answers about special partitions and the table
// type of its file system: the MBR type byte and GPT type GUID after a
// file-system change, the CoreStorage physical volume's smallest size, the
// boot partition of the hidden backup partition, the confirmations before
// a format, and the format information of each file system.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/enginestate.h"
#include "engine/stub1/model/part/partbas.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/model_fixture.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layout.h"
#include "prim/byteorder.h"
#include "prim/guid.h"

namespace {

using vxtest::kNoSlotBits;

// A basic volume whose label the test names, as a scan would read it.
class LabelledVolume : public CBasicVolume {
 public:
  // The label is taken by value and moved into the member, so a test can pass a literal and keep
  // nothing alive.
  explicit LabelledVolume(std::string label) : label_(std::move(label)) {}
  // The pointer leads into label_, so it holds only while the volume lives.
  const char* GetLabel() override { return label_.c_str(); }

 private:
  std::string label_;
};

// The question hook and the layout flag are static state that outlives a test, so the fixture puts
// both back. Tests build volumes through AddVolume and may call RecordQuestions to log what the
// model asks.
class PartObjects : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    vxtest::ModelTest::SetUp();
    savedAns_ = CritAns;
  }
  void TearDown() override {
    // The flag is cleared whatever a test left in it; left set, it would stop type correction in
    // the tests that follow.
    EngineSettings::m_Layout.setFlag(LF_NO_AUTO_CORRECT_PART_ID, false);
    CritAns = savedAns_;
    vxtest::ModelTest::TearDown();
  }

  // Both sector bounds are inclusive: 63 to 63 + 65535 makes 65536 sectors. The facts set here
  // take the place of a scan's findings, and with the default arguments the volume is formatted
  // with nothing used.
  CPartition* AddVolume(CDisk* disk, CPartition* part, uint8_t type, uint64_t first, uint64_t last,
                        uint8_t fsType, bool formatted = true, uint64_t used = 0) {
    Make(part, disk, type, first, last, PART_FLAG_PRIMARY | kNoSlotBits);
    // An EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a pointer.
    EXPECT_EQ(disk->AppendPartition(part), 0u);
    PartFsFacts facts;
    facts.fsType = fsType;
    facts.formatted = formatted;
    facts.usedSize = used;
    part->SetFsFacts(facts);
    return part;
  }

  // It is static because the hook is a plain function pointer. Only question 1 has its data read,
  // as a 32-bit word; other codes store 0, so that words_ and asked_ keep matching indexes.
  static int32_t Answer(uint32_t code, void* data) {
    asked_.push_back(code);
    words_.push_back(code == 1 ? *static_cast<uint32_t*>(data) : 0);
    return answer_;
  }
  // Clearing both lists lets each case compare from an empty log. The hook stays in place until
  // TearDown.
  void RecordQuestions(int32_t answer) {
    CritAns = Answer;
    answer_ = answer;
    asked_.clear();
    words_.clear();
  }

  CRITANS_PROC savedAns_ = nullptr;
  static inline int32_t answer_ = 0;
  static inline std::vector<uint32_t> asked_;
  static inline std::vector<uint32_t> words_;
};

TEST_F(PartObjects, TypeByteFollowsTheFileSystemOnAnMbrDisk) {
  const struct {
    uint8_t type;
    uint8_t fsType;
    bool noAutoCorrect;
    uint8_t expected;
  } cases[] = {
      {0x06, FS_NTFS, false, 0x07},
      {0x27, FS_NTFS, false, 0x27},   // the recovery type stays on NTFS
      {0x07, FS_FAT32, false, 0x0C},  // a FAT32 volume past cylinder 1024 is LBA FAT32
      {0x07, FS_FAT32, true, 0x07},   // "Do not auto correct partitions ID"
      {0x83, FS_HFSPLUS, false, 0xAF},
      {0xBC, FS_FAT32, false, 0xBC},  // the hidden backup partition keeps its mark
  };
  uint32_t number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.type) << " fs " << int(c.fsType));
    // The flag is written for every case, in both directions, because the value set by one row
    // would otherwise carry into the next.
    EngineSettings::m_Layout.setFlag(LF_NO_AUTO_CORRECT_PART_ID, c.noAutoCorrect);
    // Each case gets its own disk, so volumes at the same sectors do not overlap.
    CDisk* disk = AddDisk(number++);
    CPartition* p =
        AddVolume(disk, new CBasicVolume, c.type, 16065 * 2000, 16065 * 2100 - 1, c.fsType);
    p->GetInfo(nullptr);
    p->CorrectPartIDByFSType();
    EXPECT_EQ(p->GetType(), c.expected);
  }
}

TEST_F(PartObjects, GptTypeFollowsTheFileSystemAndAGptOnlyEntryKeepsItsCode) {
  CDisk* disk = AddDisk(0, DISK_STYLE_GPT);
  CPartition* p = AddVolume(disk, new CBasicVolume, 1, 2048, 2048 + 65535, FS_HFSPLUS);
  p->SetVolumeTypeGUID(&GptType::BasicData);
  p->GetInfo(nullptr);
  p->CorrectPartIDByFSType();
  EXPECT_TRUE(prim::AreGUIDsEqual(p->GetVolumeTypeGUID(), &GptType::HfsPlus));
  EXPECT_EQ(p->GetType(), 1);  // no MBR entry: the model's GPT code stays

  // A basic-data partition formatted NTFS keeps its GUID.
  CPartition* q = AddVolume(disk, new CBasicVolume, 1, 2048 + 65536, 2048 + 131071, FS_NTFS);
  q->SetVolumeTypeGUID(&GptType::BasicData);
  q->GetInfo(nullptr);
  q->CorrectPartIDByFSType();
  EXPECT_TRUE(prim::AreGUIDsEqual(q->GetVolumeTypeGUID(), &GptType::BasicData));
}

TEST_F(PartObjects, AnUnformattedVolumeKeepsItsTypes) {
  CDisk* disk = AddDisk(0);
  // The facts name FAT16 but say unformatted, so an unchanged 0x83 shows that a file-system type
  // alone is not enough to change the table type.
  CPartition* p = AddVolume(disk, new CBasicVolume, 0x83, 63, 63 + 65535, FS_FAT16, false);
  p->GetInfo(nullptr);
  p->CorrectPartIDByFSType();
  EXPECT_EQ(p->GetType(), 0x83);
}

TEST_F(PartObjects, CoreStoragePhysicalVolumeMinimumFromTheLogicalVolumeRecord) {
  CDisk* disk = AddDisk(0, DISK_STYLE_GPT, -1, 1ull << 26);
  CPartition* pv = AddVolume(disk, new CBasicVolume, 1, 409640, 409640 + 0x1000000 - 1, FS_HFSPLUS);
  pv->SetCoreStorage(1, "Macintosh HD", "11111111-2222-3333-4444-555555555555", "", "");
  EXPECT_EQ(pv->GetCoreStoragePhysicalVolumeMinSize(), pv->GetSize());  // no group yet

  // The logical volume a CoreStorage disk shows: 0xF00000 sectors with
  // 0x100000 used.
  CDisk* lvDisk = AddDisk(1, DISK_STYLE_GPT, -1, 0xF00000 + 64);
  // The disk is 64 sectors longer than this volume, which leaves room for the 32-sector volume
  // appended later at 0xF00000.
  CPartition* lv =
      AddVolume(lvDisk, new CBasicVolume, 1, 0, 0xF00000 - 1, FS_HFSPLUS, true, 0x100000);
  lv->SetCoreStorage(2, "Macintosh HD", "11111111-2222-3333-4444-555555555555", "Macintosh HD",
                     "66666666-7777-8888-9999-000000000000");
  // need = used + 0x200000 = 0x300000; the stack may give up 0xC00000.
  EXPECT_EQ(pv->GetCoreStoragePhysicalVolumeMinSize(), 0x1000000u - 0xC00000u);
  // The logical volume has 0xF00000 - 0x300000 = 0xC00000 sectors to spare, which brings the
  // physical volume's minimum down to 0x400000 and makes a resize possible.
  EXPECT_TRUE(pv->IsResizeAvailableByAppleDiskManagment(0));

  // A second logical volume in the group: not a simple group.
  CPartition* lv2 =
      AddVolume(lvDisk, new CBasicVolume, 1, 0xF00000, 0xF00000 + 31, FS_HFSPLUS, true, 8);
  // The group GUID is the same as before and only the volume's own GUID differs, so this counts as
  // a second member. The minimum then returns to the full size and the resize is refused.
  lv2->SetCoreStorage(2, "Macintosh HD", "11111111-2222-3333-4444-555555555555", "Other",
                      "aaaaaaaa-7777-8888-9999-000000000000");
  EXPECT_EQ(pv->GetCoreStoragePhysicalVolumeMinSize(), pv->GetSize());
  EXPECT_FALSE(pv->IsResizeAvailableByAppleDiskManagment(0));
}

TEST_F(PartObjects, BackupBootPartitionIsAFatBkbootRightAfterTheBackupPartitionOnUefi) {
  uint32_t number = 0;
  for (bool uefi : {true, false}) {
    SCOPED_TRACE(uefi ? "UEFI" : "BIOS");
    CDisk* disk = AddDisk(number++, DISK_STYLE_GPT);
    // Both passes build the same layout; this value alone turns the answer from yes to no.
    disk->SetRetained(uefi ? 0 : 1);
    CPartition* bk = AddVolume(disk, new CBasicVolume, 1, 2048, 2048 + 65535, FS_NTFS);
    bk->SetVolumeTypeGUID(&GptType::BackupKist);
    bk->GetInfo(nullptr);
    // The boot partition is recognised by its neighbour, so the checks below mean nothing unless
    // this holds.
    ASSERT_TRUE(bk->IsBackupKist());
    // It starts at 2048 + 65536, the sector right after the backup partition's last.
    CPartition* boot =
        AddVolume(disk, new LabelledVolume("bkboot"), 1, 2048 + 65536, 2048 + 98303, FS_FAT32);
    // This one has another label and follows the boot partition, not the backup partition.
    CPartition* other =
        AddVolume(disk, new LabelledVolume("DATA"), 1, 2048 + 98304, 2048 + 131071, FS_FAT32);
    EXPECT_EQ(
        boot->IsBackupKistBoot(BackupKistBootQuery{.checkNeighbours = true, .askComputer = true}),
        uefi);
    EXPECT_EQ(boot->IsBackupKistBoot(BackupKistBootQuery{}), uefi);
    EXPECT_FALSE(other->IsBackupKistBoot(BackupKistBootQuery{}));
    EXPECT_EQ(bk->GetBkBootPart(), uefi ? boot : nullptr);
    EXPECT_EQ(bk->GetBkBootDisk(), disk);
    // The boot partition is guarded as the backup partition is.
    ACT_FLAGS flags{};
    // All bits start set, so a bit the call clears can be seen. Bit 13 of the first word must go
    // for a recognised boot partition and stay otherwise.
    for (auto& w : flags.word) w = ~0u;
    EXPECT_EQ(boot->ApplyBackupKist(&flags), 0u);
    EXPECT_EQ((uint32_t(flags.word[0]) >> 13) & 1, uefi ? 0u : 1u);
  }
}

TEST_F(PartObjects, BackupKistSignatureNamesTheVolumeAndSumsItsFirstWords) {
  std::vector<uint8_t> sector(512);
  // The pattern gives neighbouring bytes different values; byte 84, for one, is 589 mod 256 = 77.
  for (size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<uint8_t>(i * 7 + 1);
  std::memcpy(&sector[3], "NTFS    ", 8);
  WriteBackupKistSignature(sector.data());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&sector[3]), 8), "BKFS    ");
  uint32_t sum = 0;
  // Twenty little-endian words cover bytes 0 to 79, the new name at 3 to 10 among them, so the
  // signature has to be written before the sum is taken. The sum wraps at 32 bits and is stored
  // right behind, at 80.
  for (size_t i = 0; i < 20; ++i) sum += le::get<uint32_t>(&sector[4 * i]);
  EXPECT_EQ(le::get<uint32_t>(&sector[80]), sum);
  EXPECT_EQ(sector[84], static_cast<uint8_t>(84 * 7 + 1));  // nothing past the checksum moves
}

TEST_F(PartObjects, FormatConfirmationsAskWhatTheFormatDestroys) {
  CDisk* disk = AddDisk(0);
  // 40 GiB formatted NTFS; 20 GiB unformatted.
  const uint64_t big = 40ull << 21, small = 20ull << 21;
  // Shifting GiB left by 21 gives 512-byte sectors: 40 << 21 is 83,886,080. The three volumes lie
  // back to back.
  CPartition* ntfs = AddVolume(disk, new CBasicVolume, 0x07, 63, 63 + big - 1, FS_NTFS);
  CPartition* raw =
      AddVolume(disk, new CBasicVolume, 0x07, 63 + big, 63 + big + small - 1, FS_NTFS, false);
  CPartition* oem =
      AddVolume(disk, new CBasicVolume, 0x12, 63 + big + small, 63 + big + small + 65535, FS_FAT16);
  const struct {
    CPartition* part;
    uint8_t newFs;
    std::vector<uint32_t> questions;
    // In these rows 0x10000 goes with a volume that is already formatted and 0x400000 with an ext
    // target; formatted NTFS to ext4 has both, 0x410000.
    uint32_t warnings;  // of question 1
  } cases[] = {
      {ntfs, FS_NTFS, {1}, 0x10000},
      {ntfs, FS_EXT4, {1}, 0x410000},
      {ntfs, FS_FAT32, {1, 273}, 0x10000},  // past 32 GiB
      {raw, FS_NTFS, {}, 0},
      {raw, FS_EXT3, {1}, 0x400000},
      {oem, FS_FAT16, {273, 1}, 0x10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.part->GetStart() << " to " << int(c.newFs));
    RecordQuestions(1);
    EXPECT_EQ(c.part->CheckWarning(516, c.newFs), 0u);
    // The order counts too: NTFS to FAT32 asks 1 and then 273, while the type 0x12 partition asks
    // 273 first.
    EXPECT_EQ(asked_, c.questions);
    for (size_t i = 0; i < asked_.size(); ++i)
      if (asked_[i] == 1) {
        EXPECT_EQ(words_[i], c.warnings);
      }
  }
  RecordQuestions(0);
  EXPECT_EQ(ntfs->CheckWarning(516, FS_NTFS), JRV_E_BROKEN_BY_USER);
  // The hook still answers 0 here, yet the error is a different one, so it comes from the
  // partition, which is on no disk, and not from a refusal.
  CPartition lonely(OBJ_TYPE_BASIC_VOLUME);
  EXPECT_EQ(lonely.CheckWarning(516, FS_NTFS), JRV_E_BAD_PARTITION_ID);
}

TEST_F(PartObjects, FormatFlagsOfEachFileSystem) {
  for (uint32_t fs = 0; fs < 28; ++fs) {
    ACT_FLAGS flags{};
    // A leftover value shows that the call clears the words rather than adding bits to them.
    flags.word[3] = 7;
    EXPECT_EQ(CPartition::GetFormatFlags(fs, &flags), 0u);
    const bool formattable = fs <= 2 || fs == 4 || fs == 5 || fs == 8 || (fs >= 23 && fs <= 26);
    EXPECT_EQ(uint32_t(flags.word[0]), formattable ? (1u << 24 | 1u << 20) : 0u) << fs;
    EXPECT_EQ(uint32_t(flags.word[3]), 0u);
  }
  EXPECT_EQ(CPartition::GetFormatFlags(FS_NTFS, nullptr), JRV_E_BAD_PARAMETER);
}

TEST_F(PartObjects, FormatInformationByFileSystemAndSize) {
  CDisk* disk = AddDisk(0, DISK_STYLE_MBR, -1, 1ull << 27);
  const struct {
    uint64_t size;
    uint8_t fsType;
    uint64_t fsSize;
    uint32_t cluster;  // 0: what the library says
    uint32_t reserved, root, word2;
    uint8_t fats;
  } cases[] = {
      {0x7FFFF, FS_FAT32, 0, 4, 1, 512, 512, 2},
      {0x80000, FS_FAT32, 0, 4, 1, 512, 512, 2},  // 8 by size, but the library allows at most 4
      {0x100000, FS_FAT32, 0, 8, 1, 512, 512, 2},
      {0x1000000, FS_FAT32, 0, 16, 1, 512, 512, 2},
      {0x200000, FS_NTFS, 0, 0, 8, 16, 16, 0},
      {0x200000, FS_NTFS, 0x200000, 0, 8, 16, 0x80000, 0},
  };
  // The volumes follow one another; their sizes add up to about 23 million sectors, well inside
  // the disk's 1 << 27.
  uint64_t start = 2048;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.size << " fs " << int(c.fsType));
    CPartition* p =
        AddVolume(disk, new CBasicVolume, 0x07, start, start + c.size - 1, c.fsType, false);
    start += c.size;
    // The file-system type and size are the request; the fields checked below are filled in by the
    // call. For NTFS the third format word is 16 without a size and 0x80000, a quarter of it, for
    // 0x200000.
    _PARTITION_INFO info{};
    info.FSType = c.fsType;
    info.fsSize = c.fsSize;
    ASSERT_EQ(p->GetFormatInfo(&info), 0u);
    if (c.cluster) {
      EXPECT_EQ(uint32_t(info.ClusterSize), c.cluster);
    }
    EXPECT_LE(uint32_t(info.ClusterSize), uint32_t(info.maxClusterSize));
    EXPECT_GE(uint32_t(info.ClusterSize), uint32_t(info.minClusterSize));
    EXPECT_EQ(uint32_t(info.ReservedSectors), c.reserved);
    EXPECT_EQ(uint32_t(info.RootEnries), c.root);
    EXPECT_EQ(uint32_t(info.formatInfo[2]), c.word2);
    EXPECT_EQ(info.FATCount, c.fats);
  }
}

TEST_F(PartObjects, RecordedFormatTakesTheFileSystemIntoTheModelOnly) {
  CDisk* disk = AddDisk(0);
  const struct {
    uint8_t fsType;
    const char* label;
    JRV_STATUS rc;
    uint64_t minSize;
    const char* modelLabel;
  } cases[] = {
      {FS_NTFS, "Windows", JRV_OK, 100000, "Windows"},
      {FS_FAT32, "DATA", JRV_OK, 10000, "DATA"},
      {FS_FAT32, "BAD.NAME", JRV_E_BAD_LABEL, 0, ""},
      {FS_LSWAP, "swap", JRV_OK, 10000, ""},  // no labels: the field is emptied
  };
  uint64_t start = 63;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Starting unformatted with type 0x83 makes each change by the format visible.
    CPartition* p =
        AddVolume(disk, new CBasicVolume, 0x83, start, start + 1000000 - 1, FS_FAT16, false);
    start += 1000000;
    _PARTITION_INFO request{};
    request.FSType = c.fsType;
    // The request is zeroed and the copy stops one byte short, so the label always ends with a
    // zero.
    std::strncpy(request.VolumeLabel, c.label, sizeof request.VolumeLabel - 1);
    request.ClusterSize = 8;
    EXPECT_EQ(p->Format(&request, 0, FormatOptions{.surfaceTest = true}), c.rc);
    // A refused label must leave the partition unformatted; the row's other columns are not
    // compared.
    if (c.rc != JRV_OK) {
      EXPECT_FALSE(p->IsFormatted());
      continue;
    }
    EXPECT_TRUE(p->IsFormatted());
    EXPECT_EQ(p->GetFSType(), c.fsType);
    EXPECT_EQ(uint64_t(p->CachedInfo().minSize), c.minSize);
    EXPECT_EQ(uint64_t(p->CachedInfo().UsedSize), 0u);
    EXPECT_STREQ(p->GetLabel(), c.modelLabel);
    EXPECT_EQ(p->GetType(), p->GetTypeByFSType(c.fsType));
  }
}

TEST_F(PartObjects, ExclusionMasksBecomePathsInsideTheVolume) {
  CDisk* disk = AddDisk(0);
  CPartition* p = AddVolume(disk, new CBasicVolume, 0x07, 63, 63 + 65535, FS_NTFS);
  // Multi-strings: each mask ends with a zero, an empty one ends the list.
  const std::string user = std::string("C:\\Windows\\Temp /s") + '\0' + "\\\\server\\share" + '\0' +
                           "//server/share" + '\0' + "a//b/" + '\0' + "*.tmp" + '\0' +
                           "/PAGEFILE.SYS" + '\0' + "\\Docs\\x /s" + '\0' + '\0';
  // This list adds nothing: its first mask repeats \Docs\x /s apart from case and slashes, and the
  // second is dropped as the page file is. Zeros are appended one by one because a literal would
  // be cut at its first.
  const std::string more = std::string("/docs/X /S") + '\0' + "/HiberFil.sys" + '\0' + '\0';
  void* out = nullptr;
  uint32_t size = 0;
  // The 2 asks for 16-bit characters, the 1 further down for bytes. The caller owns the returned
  // array and must free it with delete[] as the matching type.
  ASSERT_EQ(p->GetMasksListForOmvl(user.data(), more.data(), nullptr, 0, &out, 2, &size, 0), 0u);
  ASSERT_NE(out, nullptr);
  // No drive letters here: the drive path names no volume of this one.
  const std::u16string expected =
      std::u16string(u"/a/b") + u'\0' + u"*.tmp" + u'\0' + u"/Docs/x\r:r" + u'\0' + u'\0';
  // The size counts characters with the closing zeros, not bytes: 5 + 6 + 11 + 1 = 23.
  EXPECT_EQ(size, expected.size());
  EXPECT_EQ(std::u16string(static_cast<char16_t*>(out), expected.size()), expected);
  delete[] static_cast<char16_t*>(out);

  // The same in UTF-8.
  out = nullptr;
  ASSERT_EQ(p->GetMasksListForOmvl(user.data(), nullptr, nullptr, 0, &out, 1, nullptr, 0), 0u);
  const std::string bytes =
      std::string("/a/b") + '\0' + "*.tmp" + '\0' + "/Docs/x\r:r" + '\0' + '\0';
  EXPECT_EQ(std::string(static_cast<char*>(out), bytes.size()), bytes);
  delete[] static_cast<char*>(out);

  // Nothing left: the out list stays as it was.
  void* untouched = &size;
  const std::string none = std::string("/pagefile.sys") + '\0' + '\0';
  EXPECT_EQ(p->GetMasksListForOmvl(none.data(), nullptr, nullptr, 0, &untouched, 2, nullptr, 0),
            0u);
  EXPECT_EQ(untouched, static_cast<void*>(&size));
  // A null out pointer is refused even when no mask would be returned.
  EXPECT_EQ(p->GetMasksListForOmvl(none.data(), nullptr, nullptr, 0, nullptr, 2, nullptr, 0),
            JRV_E_BAD_PARAMETER);
}

}  // namespace

// No disk here is made of container archives, so no partition has an
// archive behind it: the GUID reads as unknown and the callers match
// backup records by the partition's start.
TEST_F(PartObjects, NoArchiveGuidBehindAPartitionOfAnOrdinaryDisk) {
  CDisk* disk = AddDisk(0);
  CPartition* p = AddVolume(disk, new CBasicVolume, 0x07, 2048, 4095, FS_NTFS);
  // Nonzero starting values show that the call clears its outputs although it returns the disk's
  // error.
  uint32_t low = 7, high = 7;
  void* archive = &low;
  EXPECT_EQ(p->VHD_GetArcQbfGuid(nullptr, &high, nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(p->VHD_GetArcQbfGuid(&low, nullptr, nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(p->VHD_GetArcQbfGuid(&low, &high, &archive), disk->GetLastError());
  EXPECT_EQ(low, 0u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(archive, nullptr);

  CBasicVolume orphan;
  EXPECT_EQ(orphan.VHD_GetArcQbfGuid(&low, &high, nullptr), JRV_E_DISK_NOT_VALID);
}
