// SPDX-License-Identifier: GPL-2.0-or-later
// A disk partitioned on legacy cylinders (255 heads of 63 sectors, made by
// sfdisk) copied by the copy naming only its two disks onto a smaller disk
// whose model geometry differs. With "Inherit Geometry" on, the target
// takes the source's heads and the planned layout (sfdisk -d) starts each
// copy on the source's cylinders; with it off, on the target's own. Either
// way the FAT32 and NTFS copies check clean and read back with the
// source's files (mtools, ntfs-3g's ntfsls and ntfscat).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/base/handles.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/copy/copydisk_testing.h"
#include "mirel/settings/layout.h"
#include "testsupport/filerange.h"

namespace copy_disk_geometry_test {

namespace {

using vxcopy::Extent;
using vxscan::Sh;

constexpr int32_t kCopyDisk = 1;
constexpr uint64_t kLegacyCylinder = 255 * 63;
// Above 4 GiB an image gets 255 heads; a 1 GiB one gets 64.
constexpr uint64_t kSourceBytes = 5ull << 30, kTargetBytes = 1ull << 30;
constexpr uint32_t kTargetHeads = 64;
// The FAT32 volume from the first track to the end of cylinder 4, the NTFS
// volume on cylinders 5 to 7.
const Extent kFat{63, 5 * kLegacyCylinder - 63};
const Extent kNtfs{5 * kLegacyCylinder, 3 * kLegacyCylinder};
constexpr uint32_t kInheritanceAlignment = 2;  // legacy where the disk is aligned so

// The entries of an image as sfdisk dumps them, in table order.
std::vector<Extent> SfdiskEntries(const std::string& image) {
  std::vector<Extent> out;
  std::istringstream in(Sh("sfdisk -d '" + image + "'"));
  for (std::string line; std::getline(in, line);) {
    unsigned long long a = 0, b = 0;
    const size_t colon = line.find(" : start=");
    if (colon != std::string::npos &&
        std::sscanf(line.c_str() + colon, " : start= %llu, size= %llu", &a, &b) == 2)
      out.push_back({a, b});
  }
  return out;
}

class CopyDiskGeometry : public vxcopy::CopyDiskTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("sfdisk", "mkfs.fat", "fsck.fat", "mcopy", "mdir", "mtype", "mkntfs", "ntfscp",
                  "ntfsls", "ntfscat", "ntfsfix");
    MakeSource();
  }

  // The legacy disk: FAT32 and NTFS, each holding a file.
  void MakeSource() {
    source_ = Image("source.img", kSourceBytes);
    int st = -1;
    std::string out =
        Sh("printf 'label: dos\\nlabel-id: 0x1e9acc11\\nstart=" + std::to_string(kFat.start) +
               ", size=" + std::to_string(kFat.size) + ", type=c, bootable\\nstart=" +
               std::to_string(kNtfs.start) + ", size=" + std::to_string(kNtfs.size) +
               ", type=7\\n' | sfdisk " + "--quiet '" + source_ + "'",
           &st);
    ASSERT_EQ(st, 0) << out;
    const std::string data = dir_ / "data.bin";
    Sh("head -c 300000 /dev/urandom > '" + data + "'");
    out = Sh("mkfs.fat -F 32 -s 1 -h " + std::to_string(kFat.start) + " --offset " +
                 std::to_string(kFat.start) + " '" + source_ + "' " +
                 std::to_string(kFat.size / 2) + " && mcopy -i '" + source_ + "@@" +
                 std::to_string(kFat.start * 512) + "' '" + data + "' ::/data.bin",
             &st);
    ASSERT_EQ(st, 0) << out;
    const std::string ntfs = dir_ / "ntfs.img";
    out = Sh("truncate -s " + std::to_string(kNtfs.size * 512) + " '" + ntfs +
                 "' && mkntfs -F -Q -p " + std::to_string(kNtfs.start) + " -H 255 -S 63 '" + ntfs +
                 "' && ntfscp '" + ntfs + "' '" + data + "' data.bin",
             &st);
    ASSERT_EQ(st, 0) << out;
    ASSERT_TRUE(vxtest::PutFileAt(ntfs, source_, kNtfs.start * 512));
  }
  void NewTarget() {
    Sh("rm -f '" + (dir_ / "target.img") + "'");
    target_ = Image("target.img", kTargetBytes);
    int st = -1;
    const std::string out = Sh("printf 'label: dos\\n' | sfdisk --quiet '" + target_ + "'", &st);
    ASSERT_EQ(st, 0) << out;
  }

  std::string Extract(const std::string& image, const Extent& e, const char* name) {
    std::string part = dir_ / name;
    EXPECT_TRUE(vxtest::ExtractRange(image, e.start * 512, e.size * 512, part));
    return part;
  }
  // The volumes' files as outside readers list them, with the file's bytes.
  std::string FatTree(const std::string& image, const Extent& e) {
    const std::string at = "-i '" + image + "@@" + std::to_string(e.start * 512) + "' ";
    return Sh("mdir -/ -b " + at + "::/ | sort") + Sh("mtype " + at + "::/data.bin | b2sum");
  }
  std::string NtfsTree(const std::string& image, const Extent& e) {
    const std::string part = Extract(image, e, "tree.img");
    return Sh("ntfsls -R -l '" + part + "' | awk 'NF > 4 {print $NF, $(NF-4)}' | sort") +
           Sh("ntfscat '" + part + "' data.bin | b2sum");
  }
  int Checked(const std::string& image, const Extent& e, const char* checker) {
    int st = -1;
    Sh(std::string(checker) + " '" + Extract(image, e, "check.img") + "'", &st);
    return st;
  }
};

TEST_F(CopyDiskGeometry, TheLayoutFollowsTheSourcesCylindersOnlyWhenTheGeometryIsInherited) {
  struct Case {
    bool inherit;
    uint64_t cylinder, track;  // of the geometry the copies start on
    uint32_t heads;            // of the target's model after the copy
  };
  // The empty target's own geometry under the inheritance mode: two heads
  // of 1 MiB tracks.
  const Case cases[] = {{true, kLegacyCylinder, 63, 255}, {false, 4096, 2048, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inherit ? "inherited" : "the target's own");
    EngineSettings::m_Layout.setFlagBits(LF_ALIGNMENT_MODE, 3, kInheritanceAlignment);
    EngineSettings::m_Layout.setFlag(LF_INHERIT_GEOMETRY, c.inherit);
    NewTarget();
    Scan({source_, target_}, false);
    ASSERT_EQ(Disk(0)->GetHeads(), 255u);
    ASSERT_EQ(Disk(1)->GetPhysicalGeometry().heads, kTargetHeads);
    ASSERT_NE(Disk(1)->GetHeads(), 255u);
    std::vector<uint8_t> block(sizeof(_COPY_INFO) + 1, 0);
    auto* r = reinterpret_cast<_COPY_INFO*>(block.data());
    r->sourceHandle = HandleOf(Disk(0));
    r->targetHandle = HandleOf(Disk(1));
    CBaseObj::m_writeEnable = 1;
    EXPECT_EQ(man_->ActCodes(kCopyDisk, block.data(), static_cast<uint32_t>(block.size())), JRV_OK);
    CBaseObj::m_writeEnable = 0;
    EXPECT_EQ(Disk(1)->GetHeads(), c.heads);
    Close();

    const std::vector<Extent> entries = SfdiskEntries(target_);
    ASSERT_EQ(entries.size(), 2u) << Sh("sfdisk -d '" + target_ + "'");
    for (const Extent& e : entries) {
      SCOPED_TRACE(::testing::Message() << e);
      EXPECT_TRUE(e.start % c.cylinder == 0 || e.start == c.track);
    }
    EXPECT_EQ(entries[0].start, c.track);
    EXPECT_EQ(Checked(target_, entries[0], "fsck.fat -n"), 0);
    EXPECT_EQ(Checked(target_, entries[1], "ntfsfix -n"), 0);
    EXPECT_EQ(FatTree(target_, entries[0]), FatTree(source_, kFat));
    EXPECT_EQ(NtfsTree(target_, entries[1]), NtfsTree(source_, kNtfs));
  }
}

}  // namespace

}  // namespace copy_disk_geometry_test
