// SPDX-License-Identifier: GPL-2.0-or-later
// The mark of a whole-disk restore in the engine's state folder: what it
// holds (the disk's path and the archive's GUID, nothing of the archive's
// path), that it is found for its disk only, and that Stop takes it away.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/base/enginestate.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/restart/diskrestoremarker.h"
#include "engine/stub1/tests/scan_fixture.h"

namespace diskrestoremarker_test {
namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DiskRestoreMarkerTest : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    state_ = dir_ / "state/";
    std::filesystem::create_directories(state_);
    saved_ = g_currentDirectory;
    g_currentDirectory = state_.data();
    first_ = Image("first.img", 16u << 20);
    second_ = Image("second.img", 16u << 20);
    for (const std::string& image : {first_, second_})
      vxscan::Sh("printf 'label: dos\\n' | sfdisk -q --no-reread --no-tell-kernel '" + image + "'");
    Scan({first_, second_});
  }
  void TearDown() override {
    Close();
    g_currentDirectory = saved_;
    ScanTest::TearDown();
  }

  std::string state_, first_, second_;
  char* saved_ = nullptr;
};

TEST_F(DiskRestoreMarkerTest, TheMarkNamesItsDiskAndArchiveAndGoesAtStop) {
  CDisk* first = Disk(0);
  CDisk* second = Disk(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(CDiskRestoreMarker::Find(*first, nullptr));
  {
    CDiskRestoreMarker marker;
    ASSERT_EQ(marker.Start(*first, 0x0123456789ABCDEFull), JRV_OK);
    EXPECT_TRUE(marker.IsStarted());
    const std::string path = CDiskRestoreMarker::PathFor(*first);
    EXPECT_EQ(path.rfind(state_, 0), 0u) << path;
    EXPECT_EQ(Contents(path), "disk=" + first_ + "\narchive=0123456789abcdef\n");
    uint64_t guid = 0;
    EXPECT_TRUE(CDiskRestoreMarker::Find(*first, &guid));
    EXPECT_EQ(guid, 0x0123456789ABCDEFull);
    EXPECT_FALSE(CDiskRestoreMarker::Find(*second, nullptr)) << "another disk's mark was found";
    // A mark left by an earlier cut is taken over by the restore run again.
    CDiskRestoreMarker again;
    ASSERT_EQ(again.Start(*first, 0x0123456789ABCDEFull), JRV_OK);
    EXPECT_EQ(again.Stop(), JRV_OK);
    EXPECT_FALSE(CDiskRestoreMarker::Find(*first, nullptr));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(marker.Stop(), JRV_OK) << "a mark already gone is no failure";
  }
  // A file under the disk's name that names another disk is not its mark.
  std::ofstream(CDiskRestoreMarker::PathFor(*first)) << "disk=/elsewhere\narchive=1\n";
  EXPECT_FALSE(CDiskRestoreMarker::Find(*first, nullptr));
}

TEST_F(DiskRestoreMarkerTest, AMarkThatCannotBeWrittenRefusesTheStart) {
  g_currentDirectory = const_cast<char*>("/nonexistent-vantryx-state/");
  CDiskRestoreMarker marker;
  EXPECT_NE(marker.Start(*Disk(0), 1), JRV_OK);
  EXPECT_FALSE(marker.IsStarted());
}

}  // namespace
}  // namespace diskrestoremarker_test
