// SPDX-License-Identifier: GPL-2.0-or-later
// The partition kinds the model reads from GPT type GUIDs, over a disk whose
// entries sgdisk typed by its own codes: each entry's description and the
// kind tests (EFI, recovery, Apple boot, OEM, the hidden backup partition)
// follow the type sgdisk wrote, not a neighbour's.
#include <gtest/gtest.h>

#include <string>

#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/mirel.h"

namespace gpttypekinds_test {

using vxscan::ScanTest;
using vxscan::Sh;

struct Kind {
  const char* code;  // sgdisk's type code, or a type GUID it takes as it stands
  const char* description;
  bool efi, recovery, appleBoot, oem, backupKist;
};

// clang-format off
const Kind kKinds[] = {
    {"ef00", "EFI System Partition",             true,  false, false, true,  false},
    {"ef01", "MBR partition scheme",             false, false, false, false, false},
    {"0700", "Microsoft Basic Data Partition",   false, false, false, false, false},
    {"0c01", "Microsoft Reserved Partition",     true,  false, false, false, false},
    {"2700", "Windows Recovery Environment",     false, true,  false, true,  false},
    {"af00", "Mac OS X HFS (HFS+) partition",    false, false, false, false, false},
    {"af05", "",                                 false, false, false, false, false},
    {"ab00", "Apple boot partition",             false, false, true,  false, false},
    {"8300", "Linux Filesystem Data Partition",  false, false, false, false, false},
    {"fd00", "Linux RAID partition",             false, false, false, false, false},
    {"8200", "Linux Swap partition",             false, false, false, false, false},
    {"DC3AA867-F13F-4A13-4841-4C5645524EBC",
             "Halvern Backup Kist",              false, false, false, false, true},
};
// clang-format on

constexpr uint64_t kFirst = 2048, kEach = 2048;  // 1 MiB entries from 1 MiB

TEST_F(ScanTest, EachSgdiskTypeCodeReadsAsItsKind) {
  const std::string image = Image("kinds.img", 32ull << 20);
  std::string args;
  int n = 1;
  for (const Kind& k : kKinds) {
    const std::string number = std::to_string(n++);
    args.append(" -n ")
        .append(number)
        .append(":0:+1M -t ")
        .append(number)
        .append(":")
        .append(k.code);
  }
  int st = 0;
  const std::string out = Sh("sgdisk" + args + " '" + image + "'", &st);
  ASSERT_EQ(st, 0) << out;
  Scan({image});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  ASSERT_TRUE(disk->IsGPT());

  uint64_t start = kFirst;
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.code);
    CPartition* p = disk->GetPartByStart(start);
    start += kEach;
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(CPartition::GetGptPartTypeDesc(p->GetVolumeTypeGUID()), k.description);
    EXPECT_EQ(p->IsGptEfi(), k.efi);
    EXPECT_EQ(p->IsGptRecovery(), k.recovery);
    EXPECT_EQ(p->IsAppleBoot(), k.appleBoot);
    EXPECT_EQ(p->IsOEM(), k.oem);
    EXPECT_EQ(CPartition::IsBackupKist(p), k.backupKist);
  }
  Close();
  EXPECT_EQ(Writes(), 0u);
}

}  // namespace gpttypekinds_test
