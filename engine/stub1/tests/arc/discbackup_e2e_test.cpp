// SPDX-License-Identifier: GPL-2.0-or-later
// A partition backup onto the emulated CD burner, as the host asks for it
// (274 with the burn flag): the discs are ISO files that outside readers
// take whole, each within the disc's capacity less its reserve and each
// with its information text; the parts extracted from all of them, put
// together as a split archive, restore the partition byte for byte.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/tests/arc/backuprestore_fixture.h"

namespace backuprestore_e2e {
namespace {

// About 9 MiB of archive per disc, so that the 20 MiB volume spans three.
constexpr uint32_t kDiscBlocks = 10240 + 4700;
constexpr uint64_t kPartRoom = uint64_t{kDiscBlocks - 10240} * 2048;

class DiscBackupE2e : public BackupRestoreE2e {
 protected:
  void SetUp() override {
    BackupRestoreE2e::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("isovfy", "isoinfo", "xorriso");
    SetEmulatedDiscBlocks(kDiscBlocks);
  }
  void TearDown() override {
    SetEmulatedDiscBlocks(0);
    BackupRestoreE2e::TearDown();
  }

  uint32_t BurnBackup(uint64_t start, const std::string& name, const std::string& isoFolder) {
    CBaseObj::m_writeEnable = 1;
    std::vector<uint8_t> b = BackupBlock(name, PartAt(Disk(0), start), BACKUP_BURN);
    auto* info = reinterpret_cast<_BACKUP_INFO*>(b.data());
    info->burner = OBR_EMULATED_CD;
    std::memcpy(info->isoFolder, isoFolder.c_str(), isoFolder.size() + 1);
    const uint32_t rc = Act(0, kBackup, b);
    CBaseObj::m_writeEnable = 0;
    return rc;
  }
};

TEST_F(DiscBackupE2e, APartitionOnDiscsRestoresIdentically) {
  const std::string iso = work_.file("iso");
  ASSERT_EQ(BurnBackup(kRaw, "raw.QBF", iso), 0u);
  std::vector<std::string> discs;
  for (const auto& e : std::filesystem::directory_iterator(iso))
    discs.push_back(e.path().string());
  std::sort(discs.begin(), discs.end());
  ASSERT_GE(discs.size(), 3u);

  // Every disc whole for the outside readers, with its text; the parts
  // gathered into one folder.
  const std::string parts = work_.file("parts");
  std::filesystem::create_directories(parts);
  for (const std::string& disc : discs) {
    int st = 0;
    std::string out = Sh("isovfy " + Q(disc) + " 2>&1", &st);
    EXPECT_EQ(out.find("**"), std::string::npos) << disc << out;
    out = Sh("isoinfo -d -i " + Q(disc));
    EXPECT_NE(out.find("Abstract File id: INFO.TXT"), std::string::npos) << out;
    out = Sh("isoinfo -R -i " + Q(disc) + " -x /INFO.TXT");
    EXPECT_NE(out.find("Archive of the Partition"), std::string::npos) << out;
    const std::string one = work_.file("x_" + std::filesystem::path(disc).stem().string());
    Sh("xorriso -osirrox on -indev " + Q(disc) + " -extract / " + Q(one) + " 2>/dev/null", &st);
    ASSERT_EQ(st, 0) << disc;
    for (const auto& e : std::filesystem::directory_iterator(one)) {
      if (e.path().filename() == "INFO.TXT") continue;
      EXPECT_LE(e.file_size(), kPartRoom) << e.path();
      std::filesystem::copy_file(e.path(), parts + "/" + e.path().filename().string());
    }
  }
  EXPECT_EQ(Restore(parts + "/raw.QBF", kRaw), 0u);
  Stop();
  ExpectSameRawWindows();
}

}  // namespace
}  // namespace backuprestore_e2e
