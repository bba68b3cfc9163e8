// SPDX-License-Identifier: GPL-2.0-or-later
// The state formatters of the log: banners, the disks map and the
// descriptions of a partition, a disk and a virtual-drive location.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/api/vdlocator.h"
#include "engine/base/logfile.h"
#include "engine/base/tests/logtest_env.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/tests/capturelog.h"
#include "mirel/mirel.h"

namespace {

using vxtest::CaptureLog;

// Fills the slot bits of the partition flags with the "no slot" marker; it is already shifted, so
// it can be ORed with the PART_FLAG_ bits. Rows built with it show N_A in the SLOT column.
constexpr uint8_t kNoSlot = PART_NO_SLOT << PART_SLOT_SHIFT;

class StateFmtTest : public logtest::LogEnv {
 protected:
  void SetUp() override {
    // The base environment must stand before the log object is built on it; TearDown undoes the
    // two in the opposite order.
    LogEnv::SetUp();
    log_ = std::make_unique<CaptureLog>();
  }
  void TearDown() override {
    log_.reset();
    disk_.reset();
    LogEnv::TearDown();
  }

  // Builds disk 0 with 255 heads, 63 sectors per track and 512-byte blocks. The cylinder count is
  // rounded down: 976773168 sectors / 16065 gives 60801. disk_ keeps ownership, so the returned
  // pointer dies at the next MakeDisk call or in TearDown.
  CDisk* MakeDisk(uint64_t sectors, uint32_t style = DISK_STYLE_MBR) {
    disk_ = std::make_unique<CDisk>();
    disk_->SetDiskNumber(0);
    disk_->SetPartitionStyle(style);
    dprms_ p{};
    p.sectors = sectors;
    p.heads = 255;
    p.sectorsPerTrack = 63;
    p.cylinders = sectors / (255 * 63);
    p.blockSize = 512;
    disk_->SetDiskParams(p);
    return disk_.get();
  }

  // Fills a zeroed record and has the partition take it through Create. It does not put the
  // partition on the disk: the caller must still append it to the disk or to an extended
  // partition. The last sector is inclusive, so 63 to 204862 is 204800 sectors.
  static CPartition* Bind(CPartition* part, CDisk* disk, uint8_t type, uint64_t first,
                          uint64_t last, uint8_t flags) {
    tag_Partition t{};
    t.type = type;
    t.firstSector = first;
    t.lastSector = last;
    t.flags = flags;
    EXPECT_EQ(part->Create(disk, &t), 0u);
    return part;
  }

  std::unique_ptr<CaptureLog> log_;
  std::unique_ptr<CDisk> disk_;
};

TEST_F(StateFmtTest, StubInitFlagsChooseTheParameterLines) {
  // The flags are bits that add lines: 3 yields both the restart and the reinit line. "Default"
  // stands only when no bit added a line, which is also the outcome for 32.
  struct Case {
    uint32_t flags;
    const char* present;
    const char* absent;
  } cases[] = {
      {0, "PARAMETERS:\n\tDefault\n", "\tRestart"},
      {3, "PARAMETERS:\n\tRestart after rebooting\n\tReiniting stub engine\n", "\tDefault"},
      {16, "\tEnabling CD Burner emulator\n", "\tDefault"},
      {32, "\tDefault\n", "\tUsing EBIOS"},
  };
  for (const Case& c : cases) {
    // The log appends, so without the clear the start-of-text check below would see the first
    // case's banner again.
    log_->text_.clear();
    EXPECT_EQ(log_->PutStubInit(c.flags), 0u);
    const std::string& t = log_->text_;
    EXPECT_NE(t.find(c.present), std::string::npos) << c.flags << "\n" << t;
    EXPECT_EQ(t.find(c.absent), std::string::npos) << c.flags;
    // rfind with position 0 can match only at index 0, which makes it a "starts with" test.
    EXPECT_EQ(t.rfind(std::string(80, '#') + "\nNew initialization of stub engine.\nTime: ", 0),
              0u);
    EXPECT_NE(t.find("(0xA1004244)\n"), std::string::npos);
    // The 83 characters are one newline, 80 hashes and two closing newlines.
    EXPECT_EQ(t.substr(t.size() - 83), "\n" + std::string(80, '#') + "\n\n");
  }
}

TEST_F(StateFmtTest, ApplyAndDoneBanners) {
  log_->PutStubApply();
  // Unlike the init banner, this one starts with a newline before the hashes.
  EXPECT_EQ(
      log_->text_.rfind("\n" + std::string(80, '#') + "\nApplying a set of operations.\nTime: ", 0),
      0u);
  log_->text_.clear();
  log_->PutStubDone();
  EXPECT_NE(log_->text_.find("Closing stub engine.\n"), std::string::npos);
}

TEST_F(StateFmtTest, DiskStateOf500GBDisk) {
  // The byte count divides into 976773168 sectors, 0x3A386030. The sizes printed are rounded down:
  // 476940 MB, and 476940 / 1024 = 465.76 becomes 465 GB.
  CDisk* disk = MakeDisk(500107862016ull / 512);
  EXPECT_EQ(log_->PutDiskState(disk), 0u);
  const std::string& t = log_->text_;
  EXPECT_NE(t.find("Disk 0 (Basic)    Size: 465 GB (476940 MB)  Model:   Serial: \n\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("FullSectors: 0x000000003A386030(976773168)\n"), std::string::npos) << t;
  EXPECT_NE(t.find("SectorSize : 0x200(512)\n"), std::string::npos);
  EXPECT_NE(t.find("H: 0x000000FF(255)\nS: 0x0000003F(63)\n"), std::string::npos);
  EXPECT_NE(t.find("  PARTITION  L SLOT TYPE FSTYPE"), std::string::npos);
  EXPECT_EQ(log_->PutDiskState(nullptr), JRV_E_DISK_NOT_VALID);
}

TEST_F(StateFmtTest, DiskKinds) {
  // A dynamic disk is named LVM or LDM whatever its partition style, and a retained one gets an
  // "r" in front. Each kind is padded to nine characters so that the Size column stays in place.
  struct Case {
    uint32_t style;
    bool retained, dynamic, lvm;
    const char* kind;
  } cases[] = {
      {DISK_STYLE_MBR, false, false, false, "(Basic)  "},
      {DISK_STYLE_GPT, false, false, false, "(GPT)    "},
      {DISK_STYLE_GPT, true, false, false, "(rGPT)   "},
      {DISK_STYLE_APT, false, false, false, "(APT)    "},
      {DISK_STYLE_MBR, false, true, true, "(LVM)    "},
      {DISK_STYLE_GPT, true, true, false, "(rLDM)   "},
      {DISK_STYLE_GPT, false, true, false, "(LDM)    "},
  };
  for (const Case& c : cases) {
    CDisk* disk = MakeDisk(1 << 20, c.style);
    disk->SetRetained(c.retained);
    disk->SetDynamic(c.dynamic);
    disk->SetLvm(c.lvm);
    log_->text_.clear();
    log_->PutDiskState(disk);
    EXPECT_NE(log_->text_.find(std::string("Disk 0 ") + c.kind + "  Size:"), std::string::npos)
        << c.kind;
  }
}

TEST_F(StateFmtTest, PartitionRowsAndLogicalOrder) {
  CDisk* disk = MakeDisk(1 << 22);
  auto* first = Bind(new CPartition(OBJ_TYPE_BASIC_VOLUME), disk, 0x07, 63, 204862,
                     PART_FLAG_PRIMARY | PART_FLAG_BOOTABLE | (0 << PART_SLOT_SHIFT));
  ASSERT_EQ(disk->AppendPartition(first), 0u);
  // Kept as its own type, since Bind returns a plain CPartition pointer and the logical partition
  // is appended through this one.
  auto* ext = new CExtendedPartition;
  Bind(ext, disk, 0x0F, 204863, 409724, PART_FLAG_PRIMARY | (1 << PART_SLOT_SHIFT));
  ASSERT_EQ(disk->AppendPartition(ext), 0u);
  // Starts 63 sectors into the extended partition (204863 + 63 = 204926) and ends with it. It goes
  // into ext, not the disk, which is why its row is indented further and follows its container's.
  auto* logical = Bind(new CPartition(OBJ_TYPE_BASIC_VOLUME), disk, 0x83, 204926, 409724, kNoSlot);
  ASSERT_EQ(ext->AppendPartition(logical), 0u);
  // Carries the primary flag as well, yet the free flag decides the row's name, and its type 0 is
  // shown as N_A.
  auto* tail = Bind(new CPartition(OBJ_TYPE_BASIC_VOLUME), disk, 0, 409725, 500000,
                    PART_FLAG_FREE | PART_FLAG_PRIMARY | kNoSlot);
  ASSERT_EQ(disk->AppendPartition(tail), 0u);
  first->SetLabel("SYS");

  log_->PutDiskState(disk);
  const std::string& t = log_->text_;
  // The slot comes before the type, and the type is hex without leading zeros: 0x07 reads "7" and
  // 0x0F reads "F".
  const size_t rowFirst = t.find("  Primary         0   7  ");
  const size_t rowExt = t.find("  Extended        1   F  ");
  const size_t rowLogical = t.find("    Logical     N_A  83  ");
  const size_t rowFree = t.find("  Free          N_A N_A  ");
  // These must be fatal: npos would make the order checks meaningless and substr throw.
  ASSERT_NE(rowFirst, std::string::npos) << t;
  ASSERT_NE(rowExt, std::string::npos) << t;
  ASSERT_NE(rowLogical, std::string::npos) << t;
  ASSERT_NE(rowFree, std::string::npos) << t;
  EXPECT_LT(rowFirst, rowExt);
  EXPECT_LT(rowExt, rowLogical);
  EXPECT_LT(rowLogical, rowFree);
  // The bootable primary: start 63, end 204862, flags A, no H, its label.
  const std::string row = t.substr(rowFirst, t.find('\n', rowFirst) - rowFirst);
  // 63 is 0x3F and 204862 is 0x3203E.
  EXPECT_NE(row.find(" 000000000000003F 000000000003203E "), std::string::npos) << row;
  EXPECT_EQ(row.substr(row.size() - 8), " A   SYS") << row;
}

TEST_F(StateFmtTest, GptTypeIsNotApplicable) {
  CDisk* disk = MakeDisk(1 << 22, DISK_STYLE_GPT);
  // The type byte 0x01 is set on purpose: on a GPT disk the row must show N_A instead of it.
  auto* part = Bind(new CPartition(OBJ_TYPE_BASIC_VOLUME), disk, 0x01, 40, 409639,
                    PART_FLAG_PRIMARY | kNoSlot);
  ASSERT_EQ(disk->AppendPartition(part), 0u);
  // The row is written into the caller's buffer, which is given no length, so it has to be
  // kStateLineSize long.
  char buffer[CLogFile::kStateLineSize];
  log_->PutPartState(disk, part, buffer);
  EXPECT_EQ(std::string(buffer).rfind("  Primary       N_A N_A  ", 0), 0u) << buffer;
}

TEST_F(StateFmtTest, PartDescription) {
  CDisk* disk = MakeDisk(1 << 22, DISK_STYLE_GPT);
  auto* part = Bind(new CPartition(OBJ_TYPE_BASIC_VOLUME), disk, 0x01, 40, 409639,
                    PART_FLAG_PRIMARY | kNoSlot);
  ASSERT_EQ(disk->AppendPartition(part), 0u);
  PartFsFacts facts;
  facts.fsType = FS_HFSPLUS;
  facts.formatted = true;
  // The facts are handed over directly, so no file system has to exist on the disk.
  part->SetFsFacts(facts);
  EXPECT_EQ(log_->PutPart(part, 1), 0u);
  const std::string& t = log_->text_;
  // The match stops before the partition's number, which this test leaves open.
  EXPECT_EQ(t.rfind("[Source]\nDiskNumber: 0 (0x0)\nDiskDynamic: 0 (0x0)\nDiskRetained: 0 (0x0)\n"
                    "DiskVirtual: 0 (0x0)\nDiskType: Gpt\nPartitionNumber: ",
                    0),
            0u)
      << t;
  EXPECT_NE(t.find("Primary: 1 (0x1)\nFSType: " + std::string(getFTypeName(FS_HFSPLUS)) +
                   "\nMount point: \n\n"),
            std::string::npos)
      << t;
  EXPECT_EQ(log_->PutPart(nullptr, 0), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(log_->PutLetter(nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(log_->PutDiskParams(nullptr), JRV_E_DISK_NOT_VALID);
}

TEST_F(StateFmtTest, VirtualDriveLocations) {
  auto loc = std::make_unique<_VIRTUAL_DRIVE_LOCATOR>();
  // Zeroing leaves the text fields empty and terminated.
  std::memset(loc.get(), 0, sizeof(*loc));
  // A kind the formatter has no name for still succeeds, with a single line.
  loc->kind = 3;
  EXPECT_EQ(log_->PutVirtualDriveLoc(nullptr, loc.get()), 0u);
  EXPECT_EQ(log_->text_, "Type: unknown\n");

  log_->text_.clear();
  loc->kind = VDL_ESX;
  std::strcpy(loc->esx.server, "esx.example");
  loc->esx.port = 902;
  // Filled so that the exact comparison below proves the log leaves it out.
  std::strcpy(loc->esx.credential2, "hunter2");
  std::strcpy(loc->esx.disk, "[ds] vm/vm.vmdk");
  log_->PutVirtualDriveLoc(nullptr, loc.get());
  EXPECT_EQ(log_->text_,
            "Type: esx\nConnection\nServer name: esx.example\nPort: 902 (0x386)\nDisk: [ds] "
            "vm/vm.vmdk\n");

  log_->text_.clear();
  std::memset(loc.get(), 0, sizeof(*loc));
  loc->kind = VDL_FILE;
  loc->file.kind = SFI_VOLUME_PATH;
  std::memset(loc->file.path, 'p', sizeof(loc->file.path));  // no terminator
  log_->PutVirtualDriveLoc(nullptr, loc.get());
  // The path must stop at the field's size, since no zero ends it. With no partition found for a
  // volume path, the text says so and goes on.
  EXPECT_EQ(log_->text_, "Type: path\nPartition\nUnknown partition!\nFile path: " +
                             std::string(sizeof(loc->file.path), 'p') + "\n");
  EXPECT_EQ(log_->PutVirtualDriveLoc(nullptr, nullptr), JRV_E_BAD_PARAMETER);
}

TEST_F(StateFmtTest, MasksListEndsAtEmptyText) {
  // Each item ends with a zero and an empty item ends the list, so "three" is never reached.
  static const char list[] = "one\0two\0\0three";
  log_->PutMasks(list, "Masks");
  EXPECT_EQ(log_->text_, "\nMasks\none\ntwo\n");
}

}  // namespace
