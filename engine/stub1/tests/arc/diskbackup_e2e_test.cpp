// SPDX-License-Identifier: GPL-2.0-or-later
// A whole-disk backup as the host asks for it: the backup action (274)
// with a disk as its source, for an MBR disk (NTFS, FAT32, an extended
// partition with two logical ones) and a GPT disk laid out as a Mac's
// (EFI system partition at sector 40, NTFS to the last usable sector).
// The archive set is read back from its files: the disk archive, one
// partition archive per partition named after it and leading back to it,
// the database rows linking them; the source image is unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/tests/arc/diskarc_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace diskbackup_e2e_test {
namespace {

using namespace diskarc;
using vxscan::Sh;

constexpr uint32_t kBackup = Code(ActCode::backup);

class DiskBackupE2e : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkntfs", "ntfscp", "mcopy", "sha256sum");
    std::string made;
    ASSERT_EQ(MadeDisks(&made), "");
    for (const char* name : {"mbr.img", "mac.img"})
      Sh("cp --sparse=always " + Q(made + "/" + name) + " " + Q(work_.file(name)));
    ::setenv("XDG_STATE_HOME", work_.file("state").c_str(), 1);
    ASSERT_EQ(Start(work_.file("mbr.img") + ":" + work_.file("mac.img")), 0u);
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    EngineTest::TearDown();
  }
  std::string Digest(const std::string& name) {
    return vxscan::Trim(Sh("sha256sum < " + Q(work_.file(name))));
  }

  // Backs disk `index` up into `path` and judges the archive set: one
  // partition archive per entry of `places` (start, size), in order.
  void BackUpAndCheck(uint32_t index, const std::string& image,
                      const std::vector<std::pair<uint64_t, uint64_t>>& places) {
    const uint64_t handle = Disk(index);
    auto* disk = static_cast<CDisk*>(ObjectFromHandle(handle));
    ASSERT_NE(disk, nullptr);
    const std::string before = Digest(image);
    const std::string path = work_.file(image + ".qbf");
    std::vector<uint8_t> block = ActionBackupBlock(path, handle);
    CBaseObj::m_writeEnable = 1;
    ASSERT_EQ(stubAct(0, kBackup, block.data(), static_cast<uint32_t>(block.size())), 0u);
    CBaseObj::m_writeEnable = 0;
    EXPECT_EQ(Digest(image), before);

    const ReadBack parent = ReadArchive(path);
    ASSERT_NE(parent.Header(), nullptr);
    EXPECT_EQ(parent.Header()->arc_kind, 3);
    EXPECT_EQ(parent.end, JRV_E_END_OF_ARCHIVE);
    const ArchiveDirectory::ARC_GUID guid{parent.Header()->guid_low, parent.Header()->guid_high};
    const std::vector<std::vector<uint8_t>> refs = Refs(parent.Header());
    ASSERT_EQ(refs.size(), places.size());
    auto rows = Rows();
    ASSERT_TRUE(rows.count(path));
    for (size_t i = 0; i < refs.size(); ++i) {
      const std::string child = RefName(refs[i]);
      SCOPED_TRACE(child);
      EXPECT_EQ(child.rfind(path.substr(0, path.size() - 4) + "_", 0), 0u);
      const ReadBack r = ReadArchive(child);
      ASSERT_NE(r.Header(), nullptr);
      EXPECT_EQ(r.end, JRV_E_END_OF_ARCHIVE);
      EXPECT_EQ(RecordPlace(r.header.data() + polder::kHeaderFixedBytes), places[i]);
      // The child was stamped as a member of the disk archive's session.
      EXPECT_NE(r.Header()->guid_low | r.Header()->guid_high, 0u);
      ASSERT_TRUE(rows.count(child));
      ArchiveDirectory::ARC_GUID parentId{0, 0};
      EXPECT_TRUE(rows[child]->fieldAsGUID(ArchiveDirectory::ParentID, parentId));
      EXPECT_TRUE(parentId == guid);
      EXPECT_STREQ(rows[child]->fieldAsString(ArchiveDirectory::ParentType), "1");
    }
  }
};

TEST_F(DiskBackupE2e, MbrDiskGivesOneArchivePerPartition) {
  BackUpAndCheck(
      0, "mbr.img",
      {{kNtfs, kNtfsSectors}, {kFat, kFatSectors}, {kLog1, kLog1Sectors}, {kLog2, kLog2Sectors}});
}

TEST_F(DiskBackupE2e, MacLaidOutGptDiskGivesOneArchivePerPartition) {
  BackUpAndCheck(1, "mac.img", {{kEfi, kEfiSectors}, {kMacNtfs, kMacNtfsSectors}});
}

}  // namespace
}  // namespace diskbackup_e2e_test
