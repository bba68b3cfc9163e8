// SPDX-License-Identifier: GPL-2.0-or-later
// Crash tests of the writes to a volume's names: the label change on FAT
// and NTFS, the serial-number change, and the turning of an NTFS partition
// into the backup partition. Nothing reaches the disk from the k-th write
// on (as when the process is killed there); the disk is then judged by
// outside tools only: the volume checks clean and holds the old name or
// the new one. CI takes a sample of the points; the exhaustive variant
// takes every one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layout.h"
#include "prim/byteorder.h"
#include "testsupport/filerange.h"

namespace labelcrash_test {

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

constexpr uint64_t kStart = 2048, kSize = 131072;

enum class Op { FatLabel, NtfsLabel, FatSerial, NtfsToBackup };

struct Scenario {
  const char* name;
  Op op;
};

class NameCrash : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"fsck.fat", "ntfsfix", "blkid", "mkfs.fat", "mkntfs", "sfdisk"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  std::string Fresh(Op op) {
    std::string image = Image("crash.img", 96ull << 20);
    int st = 0;
    const bool fat = op == Op::FatLabel || op == Op::FatSerial;
    Sh(std::string("printf 'start=2048,size=131072,type=") + (fat ? "c" : "7") +
           "\\n' | sfdisk -q '" + image + "'",
       &st);
    EXPECT_EQ(st, 0);
    if (fat) {
      Sh("mkfs.fat -F 32 -n OLDNAME -i 0A0B0C0D --offset 2048 '" + image + "' 65536", &st);
    } else {
      const std::string part = dir_ / "ntfs.part";
      Sh("rm -f '" + part + "'; truncate -s 64M '" + part +
             "' && mkntfs -F -Q -q -L OLDNAME -p 2048 '" + part + "'",
         &st);
      EXPECT_TRUE(vxtest::PutFileAt(part, image, 2048 * 512));
    }
    EXPECT_EQ(st, 0);
    return image;
  }

  // Runs the operation with writes cut after the first `left` of them
  // (-1: none cut); the writes it made.
  uint32_t Run(const std::string& image, Op op, int64_t left) {
    EngineSettings::m_Layout.setFlag(LF_BKFS_SIGNATURE, true);
    Scan({image});
    for (auto* g : guards_) {
      g->failWrites = false;
      g->writesLeft = left;
    }
    CPartition* p = Disk(0)->GetPartByStart(kStart);
    EXPECT_NE(p, nullptr);
    if (!p) return 0;
    CBaseObj::m_writeEnable = 1;
    _PARTITION_INFO request{};
    std::strncpy(request.VolumeLabel, "NEWNAME", sizeof request.VolumeLabel - 1);
    uint8_t serial[16] = {0x04, 0x03, 0x02, 0x01};
    JRV_STATUS rc = JRV_OK;
    switch (op) {
      case Op::FatLabel:
      case Op::NtfsLabel:
        rc = p->ChangeLabel(&request);
        break;
      case Op::FatSerial:
        rc = p->ChangeSerialNumber(serial);
        break;
      case Op::NtfsToBackup:
        rc = p->ConvertToBK(nullptr);
        break;
    }
    CBaseObj::m_writeEnable = 0;
    if (left < 0) {
      EXPECT_EQ(rc, JRV_OK);
    }
    const uint32_t writes = Writes();
    Close();
    return writes;
  }

  // The outside tools' verdict on the disk after a cut at `left`.
  void Judge(const std::string& image, Op op, int64_t left) {
    SCOPED_TRACE(testing::Message() << "writes cut after " << left);
    const std::string part = dir_ / "judge.part";
    ASSERT_TRUE(vxtest::ExtractRange(image, 2048 * 512, kSize * 512, part));
    int st = 0;
    std::string out;
    switch (op) {
      case Op::FatLabel:
      case Op::FatSerial: {
        out = Sh("fsck.fat -n '" + part + "'", &st);
        if (st != 0) {
          // A FAT volume keeps its label twice; a cut between the two
          // writes leaves them apart, which is all the checker may find,
          // and its repair settles it.
          EXPECT_NE(out.find("stored in root directory and label"), std::string::npos) << out;
          EXPECT_TRUE(Repaired("fsck.fat -a '" + part + "'", "fsck.fat -n '" + part + "'"));
        }
        const std::string label = vxscan::Blkid(image, kStart, kSize, "LABEL");
        const std::string uuid = vxscan::Blkid(image, kStart, kSize, "UUID");
        if (op == Op::FatLabel)
          EXPECT_TRUE(label == "OLDNAME" || label == "NEWNAME") << label;
        else
          EXPECT_TRUE(uuid == "0A0B-0C0D" || uuid == "0102-0304") << uuid;
        break;
      }
      case Op::NtfsLabel: {
        out = Sh("ntfsfix -n '" + part + "'", &st);
        if (st != 0) {
          // The $Volume record is written, then its mirror: a cut between
          // them leaves the mirror behind, which the repair copies over.
          EXPECT_NE(out.find("$MFTMirr does not match $MFT (record 3)"), std::string::npos) << out;
          EXPECT_TRUE(Repaired("ntfsfix '" + part + "'", "ntfsfix -n '" + part + "'"));
        }
        const std::string label = vxscan::Blkid(image, kStart, kSize, "LABEL");
        EXPECT_TRUE(label == "OLDNAME" || label == "NEWNAME") << label;
        break;
      }
      case Op::NtfsToBackup: {
        const auto parts = vxscan::SfdiskDump(image);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_TRUE(parts[0].type == "7" || parts[0].type == "bc") << parts[0].type;
        const std::vector<uint8_t> s = vxscan::ReadAt(image, kStart * 512, 512);
        const std::string name(reinterpret_cast<const char*>(&s[3]), 8);
        if (name == "BKFS    ") {
          uint32_t sum = 0;
          for (size_t i = 0; i < 20; ++i) sum += le::get<uint32_t>(&s[4 * i]);
          EXPECT_EQ(le::get<uint32_t>(&s[80]), sum);
          EXPECT_EQ(parts[0].type, "bc");  // the mark comes before the signature
        } else {
          EXPECT_EQ(name, "NTFS    ");
          out = Sh("ntfsfix -n '" + part + "'", &st);
          EXPECT_EQ(st, 0) << out;
        }
        break;
      }
    }
  }

  // The repair runs and the check then finds the volume clean.
  static bool Repaired(const std::string& repair, const std::string& check) {
    Sh(repair);
    int st = 0;
    const std::string out = Sh(check, &st);
    EXPECT_EQ(st, 0) << out;
    return st == 0;
  }

  void Points(Op op, bool every) {
    const uint32_t total = Run(Fresh(op), op, -1);
    ASSERT_GT(total, 0u);
    std::vector<int64_t> points;
    if (every) {
      for (uint32_t k = 0; k < total; ++k) points.push_back(k);
    } else {
      points = {total / 2};
    }
    for (int64_t k : points) {
      const std::string image = Fresh(op);
      Run(image, op, k);
      Judge(image, op, k);
    }
  }
};

const Scenario kScenarios[] = {
    {"FatLabel", Op::FatLabel},
    {"NtfsLabel", Op::NtfsLabel},
    {"FatSerial", Op::FatSerial},
    {"NtfsToBackup", Op::NtfsToBackup},
};

class NameCrashSample : public NameCrash, public ::testing::WithParamInterface<Scenario> {};
class NameCrashAll : public NameCrash, public ::testing::WithParamInterface<Scenario> {};

TEST_P(NameCrashSample, TheVolumeChecksCleanWithTheOldNameOrTheNew) {
  Points(GetParam().op, false);
}
TEST_P(NameCrashAll, TheVolumeChecksCleanWithTheOldNameOrTheNew) { Points(GetParam().op, true); }

std::string Name(const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Names, NameCrashSample, ::testing::ValuesIn(kScenarios), Name);
INSTANTIATE_TEST_SUITE_P(Names, NameCrashAll, ::testing::ValuesIn(kScenarios), Name);

}  // namespace

}  // namespace labelcrash_test
