// SPDX-License-Identifier: GPL-2.0-or-later
// A SYSTEM hive inside the Windows volume of a disk image, changed through
// RegFile over the file-system bridge (never a mount): the volume's own
// tools read the hive back (ntfscat, mtype) and hivex sees the change; the
// volume's check stays clean and the hive file keeps its place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/reg/src/regfile.h"
#include "engine/reg/tests/hivetest.h"
#include "engine/reg/tests/volumetest.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace regvolume_test {

using namespace hivetest;
using namespace voltest;

namespace {

// Both MountedDevices values hold the same 12 bytes. After the first four comes a 64-bit byte
// offset, low byte first: 00,00,10,00,... is 0x100000, which is sector 2048 * 512, where MakeDisk
// puts the partition. Four backslashes here are two in the registry text and one in the value's
// name.
const char kSystem[] =
    "[\\MountedDevices]\n"
    "\"\\\\DosDevices\\\\C:\"=hex:78,56,34,12,00,00,10,00,00,00,00,00\n"
    "\"\\\\??\\\\Volume{0d1e7c2a-0000-0000-0000-100000000000}\"=hex:78,56,34,12,00,00,10,00,00,00,"
    "00,00\n"
    "\n[\\Select]\n\"Current\"=dword:00000001\n"
    "\n[\\ControlSet001\\Services\\mountmgr]\n\"NoAutoMount\"=dword:00000001\n";

class RegVolume : public ::testing::TestWithParam<const char*> {
 protected:
  // The tools of both volume kinds are asked for whichever kind is being run.
  void SetUp() override {
    VX_NEED_TOOLS("hivexregedit", "hivexget", "sgdisk", "mkntfs", "ntfscp", "ntfscat", "ntfsfix",
                  "ntfsls", "mkfs.fat", "mcopy", "mtype", "fsck.fat");
  }
  vxtest::TempDir tmp_;
};

}  // namespace

TEST_P(RegVolume, HiveChangedThroughTheBridgeReadsBackWithTheVolumesTools) {
  const std::string kind = GetParam();
  const std::vector<uint8_t> system = HivexHive(tmp_.path(), kSystem);
  ASSERT_FALSE(system.empty());
  std::string why;
  const std::string disk = MakeDisk(tmp_.path(), kind, system, &why);
  ASSERT_FALSE(disk.empty()) << why;

  {
    // 12 * 2048 = 24576 sectors of 512 bytes, the whole partition. The braces matter: the block
    // closes its descriptor at their end, before the outside tools read the image.
    PartitionBlock block(disk, kPartitionStart, kPartitionMiB * 2048);
    ASSERT_TRUE(block.ok());
    RegFile* file = nullptr;
    HREG hive = nullptr;
    ASSERT_EQ(Reg_RegInit(&file, &hive, &block, kHivePath, false), 0u);
    HREGKEY mounted = nullptr;
    ASSERT_EQ(OpenRegKey(hive, nullptr, "\\MountedDevices", false, 15, &mounted), 0u);
    // The partition moved: its byte offset is now 0x200000.
    const uint8_t moved[12] = {0x78, 0x56, 0x34, 0x12, 0, 0, 0x20, 0, 0, 0, 0, 0};
    // 14 is the length of the name as stored, with single backslashes; 12 is the data size in
    // bytes.
    ASSERT_EQ(SetValue(hive, mounted, "\\DosDevices\\C:", false, 14, REG_BINARY, moved, 12), 0u);
    // The name has 48 characters: 4 for the prefix, 6 for Volume and 38 for the braces and what
    // they hold.
    ASSERT_EQ(
        DelRegValue(hive, mounted, "\\??\\Volume{0d1e7c2a-0000-0000-0000-100000000000}", false, 48),
        0u);
    HREGKEY mountmgr = nullptr;
    ASSERT_EQ(OpenRegKey(hive, nullptr, "ControlSet001\\Services\\mountmgr", false, 31, &mountmgr),
              0u);
    const uint8_t zero[4] = {0, 0, 0, 0};
    ASSERT_EQ(SetValue(hive, mountmgr, "NoAutoMount", false, 11, REG_DWORD, zero, 4), 0u);
    HREGKEY added = nullptr;
    ASSERT_EQ(AddRegKey(hive, nullptr, "Added", false, 5, &added), 0u);
    // Close the hive before Forget, since its file lives on the volume that Forget drops. The test
    // makes no flush of its own, so the changes must be on the image once these two calls are
    // done. EXPECT lets Forget run even if the close fails.
    EXPECT_EQ(Reg_RegClose(&file, &hive), 0u);
    Forget(&block);
  }

  const std::string part = Partition(disk);
  std::string said;
  EXPECT_EQ(CheckVolume(kind, part, &said), 0) << said;
  const std::string listing = ListFolder(kind, part, "/Windows/System32/config");
  EXPECT_NE(listing.find("SYSTEM"), std::string::npos) << listing;
  const std::string out = CatFile(kind, part, kHivePath, tmp_.path() + "/after");
  ASSERT_FALSE(out.empty());
  // The 12 bytes printed as hex without spaces; 00002000 in the middle is the low half of the new
  // offset 0x200000.
  EXPECT_EQ(vxtest::RunShell("hivexget " + ShellQuote(out) +
                             " '\\MountedDevices' '\\DosDevices\\C:' | od -An -tx1 | tr -d ' \\n'"),
            "785634120000200000000000");
  // The whole export is compared, so an edit that was lost and a change nobody asked for both
  // show. The deleted Volume value must be absent, Added must be present and empty, and Select
  // must be as it was.
  const std::string expected =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\]\n\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\Added]\n\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001]\n\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services]\n\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\mountmgr]\n"
      "\"NoAutoMount\"=dword:00000000\n\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\MountedDevices]\n"
      "\"\\\\DosDevices\\\\C:\"=hex(3):78,56,34,12,00,00,20,00,00,00,00,00\n\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\n"
      "\"Current\"=dword:00000001\n\n";
  EXPECT_EQ(HivexExport(out), expected);
}

// Each kind runs the same edits on a disk of its own, in its own temporary folder.
INSTANTIATE_TEST_SUITE_P(Kinds, RegVolume, ::testing::Values("ntfs", "fat"));

}  // namespace regvolume_test
