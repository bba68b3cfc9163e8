// SPDX-License-Identifier: GPL-2.0-or-later
// Copying a volume onto a partition of another disk: the engine's own
// sector copy and the copy core, judged by each file system's checker and
// by the files read back through outside tools; a free cluster of the
// destination keeps what it held, so only used sectors were written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/stub1/copy/comparevolumes.h"
#include "engine/stub1/copy/copypartcore.h"
#include "engine/stub1/copy/copyvolume.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/files.h"
#include "testsupport/treepaths.h"

namespace copy_volume_test {

namespace {

using vxscan::kDemoEfi;
using vxscan::kDemoEnd;
using vxscan::kDemoMac;
using vxscan::kDemoWin;
using vxscan::Sh;

struct Volume {
  const char* name;
  uint64_t start, end;  // sectors, end exclusive
};
const Volume kFat{"fat32", kDemoEfi, kDemoMac};
const Volume kHfs{"hfs", kDemoMac, kDemoWin};
const Volume kNtfs{"ntfs", kDemoWin, kDemoEnd + 1};

constexpr uint8_t kOldByte = 0x5A;  // what the target disk held before

class CopyVolume : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"fsck.fat", "ntfsfix", "mcopy", "mtype", "mdir"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  // The demo disk with two files on its FAT volume, and a target disk
  // with the demo's three partitions, every byte of them kOldByte.
  void MakeDisks() {
    source_ = DemoImage();
    const std::string fat = "-i '" + source_ + "@@" + std::to_string(kFat.start * 512) + "' ";
    const std::string file = dir_ / "data.bin";
    Sh("head -c 300000 /dev/urandom > '" + file + "'");
    int st = -1;
    Sh("mmd " + fat + "::/EFI && mcopy " + fat + "'" + file + "' ::/EFI/data.bin && mcopy " + fat +
           "'" + file + "' ::/second.bin",
       &st);
    ASSERT_EQ(st, 0);
    target_ = Image("target.img", 192u << 20);
    Sh("sgdisk -n 1:2048:83967 -t 1:0700 -n 2:83968:237567 -t 2:0700 -n 3:237568:391167 "
       "-t 3:0700 '" +
           target_ + "'",
       &st);
    ASSERT_EQ(st, 0);
    const std::vector<uint8_t> old((kDemoEnd + 1 - kDemoEfi) * 512, kOldByte);
    ASSERT_TRUE(vxtest::WriteFileBytesAt(target_, kDemoEfi * 512, old.data(), old.size()));
    Scan({source_, target_}, false);
  }

  CPartition* Source(const Volume& v) {
    return Disk(0) ? Disk(0)->GetPartByStart(v.start) : nullptr;
  }
  CPartition* Target(const Volume& v) {
    return Disk(1) ? Disk(1)->GetPartByStart(v.start) : nullptr;
  }

  // The checker of the volume's kind on the target's copy: 0 when clean.
  int Check(const Volume& v) {
    int st = -1;
    if (&v == &kHfs) {
      Sh("'" + vxtest::BinaryDir() + "/engine/vantryx-fsck-hfs' -n --offset " +
             std::to_string(v.start * 512) + " --length " +
             std::to_string((v.end - v.start) * 512) + " '" + target_ + "'",
         &st);
      return st;
    }
    const std::string part = dir_ / "vol.img";
    if (!vxtest::ExtractRange(target_, v.start * 512, (v.end - v.start) * 512, part)) return -1;
    if (&v == &kFat)
      Sh("fsck.fat -n '" + part + "'", &st);
    else
      Sh("ntfsfix -n '" + part + "'", &st);
    return st;
  }

  std::string FatFile(const std::string& image, const std::string& path) {
    int st = -1;
    const std::string out = Sh(
        "mtype -i '" + image + "@@" + std::to_string(kFat.start * 512) + "' ::" + path + " | b2sum",
        &st);
    return st == 0 ? out : "<missing>";
  }

  // Sectors of the target's FAT volume that still hold the old byte.
  size_t UntouchedSectors() {
    const std::vector<uint8_t> bytes =
        vxscan::ReadAt(target_, kFat.start * 512, (kFat.end - kFat.start) * 512);
    size_t n = 0;
    for (size_t at = 0; at + 512 <= bytes.size(); at += 512) {
      bool old = true;
      for (size_t i = at; i < at + 512 && old; ++i) old = bytes[i] == kOldByte;
      n += old;
    }
    return n;
  }

  std::string source_, target_;
};

TEST_F(CopyVolume, TheSectorCopyWritesTheUsedSectorsOnly) {
  MakeDisks();
  CPartition* from = Source(kFat);
  CPartition* to = Target(kFat);
  ASSERT_NE(from, nullptr);
  ASSERT_NE(to, nullptr);
  CBaseObj::m_writeEnable = 1;
  {
    CCopyVolume copy(from, to, false, false, from->GetSectorSize());
    ASSERT_EQ(copy.Create(), JRV_OK);
    EXPECT_EQ(copy.Execute(), JRV_OK);
  }
  uint64_t differences = ~0ull;
  {
    CCompareVolumes compare(from, to);
    ASSERT_EQ(compare.Create(), JRV_OK);
    EXPECT_EQ(compare.Execute(), JRV_OK);
    differences = compare.GetDifferences();
  }
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(Check(kFat), 0);
  for (const char* path : {"/EFI/data.bin", "/second.bin"})
    EXPECT_EQ(FatFile(target_, path), FatFile(source_, path)) << path;
  // The file system's free clusters and the sectors behind it were not
  // written: the blocks that differ are exactly those.
  const size_t untouched = UntouchedSectors();
  EXPECT_GT(untouched, (kFat.end - kFat.start) / 2);
  EXPECT_EQ(differences, untouched);
}

TEST_F(CopyVolume, TheCoreCopiesEachFileSystemWhole) {
  MakeDisks();
  for (const Volume* v : {&kFat, &kHfs, &kNtfs}) {
    SCOPED_TRACE(v->name);
    const std::string before = vxtest::FileDigest(target_);
    CPartition* from = Source(*v);
    CPartition* to = Target(*v);
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    _COPY_INFO request{};
    CopyCoreOptions options;
    options.targetSize = to->GetSize();
    auto mode = CPartition::hotProcessingModes::HOT_PROCESSING_NONE;
    // Planning changes the model only.
    EXPECT_EQ(CopyPartitionCore(comp_, from, to, &request, &mode, options), JRV_OK);
    EXPECT_EQ(vxtest::FileDigest(target_), before);
    CBaseObj::m_writeEnable = 1;
    ASSERT_EQ(from->LockToRead(), JRV_OK);
    EXPECT_EQ(CopyPartitionCore(comp_, from, to, &request, &mode, options), JRV_OK);
    from->UnLock();
    CBaseObj::m_writeEnable = 0;
  }
  Close();
  for (const Volume* v : {&kFat, &kHfs, &kNtfs}) EXPECT_EQ(Check(*v), 0) << v->name;
  EXPECT_EQ(FatFile(target_, "/EFI/data.bin"), FatFile(source_, "/EFI/data.bin"));
  EXPECT_GT(UntouchedSectors(), 0u);
}

TEST(CopyAlgorithm, FollowsHowTheSourceCanBeRead) {
  using COPYALG::SelectCopyAlg;
  const auto cold = CPartition::HOT_PROCESSING_NONE, freeze = CPartition::HOT_PROCESSING_FREEZE;
  const auto snapshot = static_cast<CPartition::hotProcessingModes>(kHotModeSnapshot);
  const auto warmlix = static_cast<CPartition::hotProcessingModes>(kHotModeWarmlix);
  const auto unknown = static_cast<CPartition::hotProcessingModes>(7);
  struct Case {
    CPartition::hotProcessingModes mode;
    bool resize, files;
    COPYALG::CopyAlg expected;
  } const cases[] = {
      {cold, false, false, COPYALG::COPY_ALG_LIBRARY},
      {snapshot, true, false, COPYALG::COPY_ALG_LIBRARY},
      {freeze, true, true, COPYALG::COPY_ALG_LIBRARY},
      {warmlix, false, false, COPYALG::COPY_ALG_HOT},
      {warmlix, true, false, COPYALG::COPY_ALG_NONE},
      {warmlix, false, true, COPYALG::COPY_ALG_NONE},
      {unknown, false, false, COPYALG::COPY_ALG_NONE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(
        SelectCopyAlg(c.mode, CopyAlgQuery{.resize = c.resize != 0, .fileCopy = c.files != 0}),
        c.expected)
        << c.mode << " " << c.resize << " " << c.files;
}

}  // namespace

}  // namespace copy_volume_test
