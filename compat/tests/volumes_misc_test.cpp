// SPDX-License-Identifier: GPL-2.0-or-later
// The small parts of the volume stand-in: mountable file systems, optical
// drive names, display assertions, the absent disk-management service and
// the waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compat/volumes/devices.h"
#include "compat/volumes/diskmanagement.h"
#include "compat/volumes/fsmountable.h"
#include "compat/volumes/optical.h"
#include "compat/volumes/pause.h"
#include "compat/volumes/power.h"
#include "compat/volumes/volumetesthooks.h"

namespace {

// Feeds small pieces of the volume code fixed inputs and compares the answers. It makes no disk
// image, and the only things it reads from the machine are the kernel's list of file systems and a
// few device names. The count of display assertions and the pause hook outlive a single call, so
// the tests that use them measure from a starting value or clear the hook before they end.
// Refusals are checked as closely as successes, including that a refused call leaves its output
// alone.
bool Has(const std::vector<std::string>& v, const char* s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(Mountable, BlockFileSystemsOfTheKernelList) {
  const auto hints = compat::volumes::MountableContentHints(
      "nodev\tsysfs\nnodev\tproc\n\text4\n\tvfat\n\thfsplus\nnodev\tfuse\n\tfuseblk\n\tiso9660\n");
  EXPECT_TRUE(Has(hints, "Linux"));
  EXPECT_TRUE(Has(hints, "DOS_FAT_32"));
  EXPECT_TRUE(Has(hints, "DOS_FAT_12"));
  EXPECT_TRUE(Has(hints, "Apple_HFS"));
  EXPECT_TRUE(Has(hints, "CD_ROM_Mode_1"));
  EXPECT_FALSE(Has(hints, "Windows_NTFS"));  // FUSE is mounted by a program, not by the kernel
  // The nodev mark decides, not the name: the same ext4 that gave "Linux" above gives nothing
  // here.
  EXPECT_TRUE(compat::volumes::MountableContentHints("nodev\text4\n").empty());

  // This system: ext4 exactly when the kernel lists it.
  std::ifstream in("/proc/filesystems");
  // If the file cannot be opened the text stays empty, and the comparison below then expects no
  // "Linux" hint.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Has(compat::volumes::SystemMountableContentHints(), "Linux"),
            text.find("\text4\n") != std::string::npos);
}

TEST(Optical, DriveNumbersOfDeviceNames) {
  struct Case {
    const char* name;
    bool ok;
    uint32_t number;
  } const cases[] = {
      {"/dev/sr0", true, 0}, {"/dev/sr3", true, 3},   {"/dev/sr12", true, 12},
      {"/dev/sr", false, 0}, {"/dev/sda1", false, 0}, {"/dev/sr1p1", false, 0},
      {"sr0", false, 0},     {"/dev/sr-1", false, 0},
  };
  for (const auto& c : cases) {
    // Starts at 99 so that drive 0 of /dev/sr0 counts as written by the call, not as a leftover
    // zero.
    uint32_t n = 99;
    EXPECT_EQ(compat::volumes::OpticalDriveNumber(c.name, &n), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(n, c.number) << c.name;
    }
  }
  EXPECT_FALSE(compat::volumes::EjectOpticalDrive(4000000));
}

TEST(Power, AssertionsAreCounted) {
  // Other holders in this process may already count, so the test compares with this value and not
  // with zero.
  const uint32_t before = compat::volumes::power::LiveAssertions();
  uint32_t a = 0, b = 0;
  ASSERT_TRUE(compat::volumes::power::TakeDisplayAwakeAssertion("x", &a));
  ASSERT_TRUE(compat::volumes::power::TakeDisplayAwakeAssertion("y", &b));
  EXPECT_NE(a, b);
  EXPECT_EQ(compat::volumes::power::LiveAssertions(), before + 2);
  EXPECT_TRUE(compat::volumes::power::ReleaseAssertion(a));
  // A second release of the same id must fail and must not lower the count again, or y's assertion
  // would be lost from it.
  EXPECT_FALSE(compat::volumes::power::ReleaseAssertion(a));
  EXPECT_TRUE(compat::volumes::power::ReleaseAssertion(b));
  EXPECT_EQ(compat::volumes::power::LiveAssertions(), before);
  EXPECT_FALSE(compat::volumes::power::TakeDisplayAwakeAssertion(nullptr, &a));
}

TEST(DiskManagement, NothingIsResizedOrMeasured) {
  namespace dm = compat::volumes::dm;
  EXPECT_FALSE(dm::CoreStoragePresent());
  // A marker value: both refused queries must leave it at 123, so a caller never takes a made-up
  // minimum for an answer.
  uint64_t min = 123;
  EXPECT_NE(dm::ResizeLimits("/dev/sda2", &min), 0);
  EXPECT_NE(dm::ResizeLimitsForCoreStorageLogicalVolume("LV", &min), 0);
  EXPECT_EQ(min, 123u);
  EXPECT_NE(dm::ResizeLogicalAndPhysicalStack("LV", 1 << 20, "PV", nullptr), 0);
}

TEST(Devices, BareNamesOfBlockDevices) {
  EXPECT_FALSE(compat::volumes::IsBlockDeviceName(""));
  EXPECT_FALSE(compat::volumes::IsBlockDeviceName("null"));  // a character device
  EXPECT_FALSE(compat::volumes::IsBlockDeviceName("../dev/null"));
  EXPECT_FALSE(compat::volumes::IsBlockDeviceName("nonexistent0"));
  EXPECT_FALSE(compat::volumes::IsBlockDeviceName(std::string(40, 'a')));
  EXPECT_TRUE(compat::volumes::KernelPartitions("/dev/null").empty());
}

TEST(Pause, WaitsGoToTheHook) {
  std::vector<uint64_t> waits;
  // The hook replaces the real sleep, so three seconds cost nothing here; they arrive as 3000000
  // microseconds.
  compat::volumes::testhooks::SetPauseHook([&](uint64_t us) { waits.push_back(us); });
  compat::volumes::PauseSeconds(3);
  compat::volumes::PauseMicroseconds(500);
  // Cleared while the vector still exists, because the hook holds a reference to it.
  compat::volumes::testhooks::ClearAll();
  EXPECT_EQ(waits, (std::vector<uint64_t>{3000000, 500}));
}

}  // namespace
