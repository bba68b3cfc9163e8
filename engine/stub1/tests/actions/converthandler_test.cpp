// SPDX-License-Identifier: GPL-2.0-or-later
// The file-system conversion through stubAct: the conversions offered for
// a FAT16 partition (522) and the conversion recorded in a step and
// applied (521), on disks a script made (mkfs.fat, files put in by
// mtools). Judged by the outside tools: fsck.fat finds the volume clean,
// `file -s` and minfo read FAT32 and its cluster size, mtools reads every
// file as it was; ntfsfix finds an NTFS result clean and ntfscat reads its
// files; the table entry's type follows the file system (sfdisk). A conversion the file-system
// library does not do leaves the disk as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/api/actblocks_part.h"
#include "engine/api/actcodes.h"
#include "engine/api/fscodes.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/tests/convert_fixture.h"
#include "engine/stub1/tests/merge_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/files.h"
#include "testsupport/ntfsfindings.h"

namespace converthandler_test {

namespace {

using blockfield::Get;
using blockfield::Put;
using vxconvert::Files;
using vxconvert::kSectors;
using vxconvert::kStart;
using vxconvert::MakeFat16Disk;
using vxscan::Sh;

constexpr uint32_t kConvert = Code(ActCode::convertPartition),
                   kConvertInfo = Code(ActCode::getDefaultConvertInfo),
                   kApply = Code(ActCode::applyStep);
// The volume at kStart copied out, for the tools that read a whole file.
std::string Extract(const std::string& image, const std::string& to) {
  EXPECT_TRUE(vxtest::ExtractRange(image, kStart * 512, kSectors * 512, to));
  return to;
}

class ConvertHandler : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("fsck.fat", "mcopy", "minfo", "file", "sfdisk", "sgdisk", "dd");
    image_ = work_ / "convert.img";
  }

  static std::vector<uint8_t> Block(uint64_t part, uint8_t fsType, uint32_t cluster) {
    std::vector<uint8_t> b(sizeof(_CONVERT_PARTITION_INFO) + 1, 0);
    Put<uint64_t>(b.data(), offsetof(_CONVERT_PARTITION_INFO, handle), part);
    Put<uint8_t>(b.data(), offsetof(_CONVERT_PARTITION_INFO, fsType), fsType);
    Put<uint32_t>(b.data(), offsetof(_CONVERT_PARTITION_INFO, clusterSize), cluster);
    return b;
  }

  // The conversions offered and the cluster size proposed for fsType
  // (and the largest offered).
  uint32_t Offered(uint8_t fsType, uint64_t* types, uint32_t* cluster,
                   uint32_t* largest = nullptr) {
    std::vector<uint8_t> b = Block(PartAt(Disk(0), kStart), fsType, 0);
    const uint32_t rc = stubAct(0, kConvertInfo, b.data(), static_cast<uint32_t>(b.size()));
    *types = Get<uint64_t>(b.data(), offsetof(_CONVERT_PARTITION_INFO, allowedTypes));
    *cluster = Get<uint32_t>(b.data(), offsetof(_CONVERT_PARTITION_INFO, clusterSize));
    if (largest)
      *largest = Get<uint32_t>(b.data(), offsetof(_CONVERT_PARTITION_INFO, maxClusterSize));
    return rc;
  }

  // The conversion recorded in a step of its own and applied: the
  // recorded answer, else the applied one.
  uint32_t ConvertInStep(uint8_t fsType, uint32_t cluster) {
    const uint64_t step = OpenStep();
    std::vector<uint8_t> b = Block(PartAt(Disk(0, step), kStart, step), fsType, cluster);
    const uint32_t recorded = stubAct(step, kConvert, b.data(), static_cast<uint32_t>(b.size()));
    if (recorded != 0) return recorded;
    return stubAct(step, kApply, nullptr, 0);
  }

  std::string image_;
};

TEST_F(ConvertHandler, Fat16BecomesFat32WithEveryFileAsItWas) {
  for (const bool gpt : {false, true}) {
    SCOPED_TRACE(gpt ? "GPT" : "MBR");
    ASSERT_EQ(MakeFat16Disk(image_, gpt), "");
    ASSERT_EQ(Start(image_), 0u);
    uint64_t types = 0;
    uint32_t cluster = 0;
    ASSERT_EQ(Offered(FS_FAT32, &types, &cluster), 0u);
    EXPECT_TRUE(types & (1u << 1)) << std::hex << types;  // FAT32
    // 48 MiB give FAT32 its clusters only with clusters of one sector.
    EXPECT_EQ(cluster, 1u);
    ASSERT_EQ(ConvertInStep(FS_FAT32, cluster), 0u);
    stubDone();

    std::string text;
    EXPECT_EQ(vxmerge::FsckFat(image_, kStart, kSectors, &text), 0) << text;
    const std::string part = Extract(image_, work_ / "part.img");
    EXPECT_NE(Sh("file -s '" + part + "'").find("FAT (32 bit)"), std::string::npos)
        << Sh("file -s '" + part + "'");
    const std::string minfo = Sh(vxmerge::Mtools() + "minfo -i '" + part + "' ::");
    EXPECT_NE(minfo.find("cluster size: 1 sectors"), std::string::npos) << minfo;
    EXPECT_NE(minfo.find("disk type=\"FAT32   \""), std::string::npos) << minfo;
    EXPECT_NE(minfo.find("disk label=\"OLDFAT     \""), std::string::npos) << minfo;
    const auto tree = vxmerge::ReadFat(image_, kStart);
    for (const auto& [path, data] : Files()) EXPECT_TRUE(vxmerge::Holds(tree, path, data)) << path;
    EXPECT_EQ(tree.size(), Files().size());
    const auto parts = vxscan::SfdiskDump(image_);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].start, kStart);
    EXPECT_EQ(parts[0].size, kSectors);
    if (!gpt) {
      // The entry's type names FAT32 now.
      const std::string dump = Sh("sfdisk -d '" + image_ + "'");
      EXPECT_TRUE(dump.find("type=b") != std::string::npos ||
                  dump.find("type=c") != std::string::npos)
          << dump;
    } else {
      EXPECT_NE(Sh("sgdisk -v '" + image_ + "'").find("No problems found"), std::string::npos);
    }
  }
}

// Only what the library converts in place is offered: a FAT16 volume may
// become FAT16 with other clusters, FAT32 or NTFS, never Ext4; an NTFS
// volume nothing (the library turns no NTFS volume into another kind),
// which the handler answers as a kind it cannot convert.
TEST_F(ConvertHandler, OffersOnlyTheConversionsDoneInPlace) {
  VX_NEED_TOOLS("mkntfs");
  constexpr uint64_t kFat16 = 1u << 0, kFat32 = 1u << 1, kNtfs = 1u << 3, kExt4 = 1u << 10;
  struct Case {
    const char* name;
    bool ntfs;
    uint8_t asked;
    uint32_t rc;
    uint64_t types;
  };
  for (const Case c : {Case{"FAT16 asked for FAT32", false, FS_FAT32, 0, kFat16 | kFat32 | kNtfs},
                       Case{"FAT16 asked for NTFS", false, FS_NTFS, 0, kFat16 | kFat32 | kNtfs},
                       Case{"NTFS asked for FAT32", true, FS_FAT32, JRV_E_UNKNOWN_FS_TYPE, 0}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(MakeFat16Disk(image_, false), "");
    if (c.ntfs) {
      // An NTFS volume made apart, laid over the FAT one.
      const std::string part = work_ / "ntfs.img";
      std::string command = "rm -f '";
      command += part;
      command += "' && truncate -s " + std::to_string(kSectors * 512);
      command += " '" + part + "' && mkntfs -F -Q -q -p " + std::to_string(kStart);
      command += " '" + part + "' && dd if='";
      command += part + "' of='" + image_;
      command += "' bs=1M oflag=seek_bytes seek=" + std::to_string(kStart * 512) +
                 " conv=notrunc status=none";
      int st = 0;
      const std::string out = Sh(command, &st);
      ASSERT_EQ(st, 0) << out;
    }
    ASSERT_EQ(Start(image_), 0u);
    uint64_t types = 0;
    uint32_t cluster = 0, largest = 0;
    EXPECT_EQ(Offered(c.asked, &types, &cluster, &largest), c.rc);
    EXPECT_EQ(types & (kFat16 | kFat32 | kNtfs | kExt4), c.types) << std::hex << types;
    if (!c.ntfs) {
      // Clusters are only split in place: none larger than the volume's
      // own (minfo's sectors per cluster) is offered or proposed.
      const std::string part = Extract(image_, work_ / "offered.part");
      const uint32_t own = static_cast<uint32_t>(std::stoul(
          Sh(vxmerge::Mtools() + "minfo -i '" + part + "' :: | awk '/^cluster size:/{print $3}'")));
      EXPECT_LE(largest, own);
      EXPECT_LE(cluster, own);
    }
    stubDone();
  }
}

// FAT16 into NTFS in an applied step: ntfsfix -n finds nothing, every
// file reads back through ntfscat, and the table entry says NTFS (0x07).
TEST_F(ConvertHandler, Fat16BecomesNtfsWithEveryFileAsItWas) {
  VX_NEED_TOOLS("ntfsfix", "ntfscat", "ntfsls");
  ASSERT_EQ(MakeFat16Disk(image_, false), "");
  ASSERT_EQ(Start(image_), 0u);
  ASSERT_EQ(ConvertInStep(FS_NTFS, 8), 0u);
  stubDone();
  const std::string part = Extract(image_, work_ / "part.img");
  std::string fix;
  EXPECT_EQ(vxtest::NtfsFindings(part, &fix), 0u) << fix;
  for (const auto& [path, data] : Files()) {
    int st = 0;
    std::string command = "ntfscat '";
    command += part;
    command += "' '" + path + "' 2>/dev/null";
    const std::string got = Sh(command, &st);
    EXPECT_EQ(st, 0) << path;
    EXPECT_TRUE(got == data) << path << ": " << got.size() << " bytes";
  }
  const std::string listing = Sh("ntfsls -R '" + part + "' 2>/dev/null");
  EXPECT_NE(listing.find("a long name for a note.txt"), std::string::npos) << listing;
  const auto parts = vxscan::SfdiskDump(image_);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].start, kStart);
  EXPECT_EQ(parts[0].size, kSectors);
  const std::string dump = Sh("sfdisk -d '" + image_ + "'");
  EXPECT_NE(dump.find("type=7"), std::string::npos) << dump;
}

// Conversions the library does not do in place leave every byte of the
// disk: FAT16 into FAT32 with clusters too large to give FAT32 its
// clusters.
TEST_F(ConvertHandler, ConversionsNotDoneInPlaceLeaveTheDiskAsItWas) {
  struct Refusal {
    const char* name;
    uint8_t fsType;
    uint32_t cluster;
  };
  // Clusters larger than the volume's own would join clusters of
  // different files.
  for (const Refusal r :
       {Refusal{"too few clusters", FS_FAT32, 4}, Refusal{"clusters joined", FS_FAT16, 64}}) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(MakeFat16Disk(image_, false), "");
    const std::string before = vxtest::FileDigest(image_);
    ASSERT_EQ(Start(image_), 0u);
    EXPECT_NE(ConvertInStep(r.fsType, r.cluster), 0u);
    stubDone();
    EXPECT_EQ(vxtest::FileDigest(image_), before);
  }
}

}  // namespace

}  // namespace converthandler_test
