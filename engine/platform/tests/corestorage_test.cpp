// SPDX-License-Identifier: GPL-2.0-or-later
// CoreStorage on Linux: no stack is ever found, no resize is reported as
// done and no limit as measured; the delegate forwards what a service
// would report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/hfs/corestorage.h"
#include "engine/platform/hfs/corestoragedelegate.h"
#include "engine/platform/tests/volumes_fixture.h"
#include "mirel/errorcodes.h"

namespace corestorage_test {

namespace {

using vxvol::VolumesTest;

TEST_F(VolumesTest, DevicesAreFoundButNeverCoreStorage) {
  VX_LOOP_DISK(64, "-n 1:2048:+20M");
  struct Case {
    std::string path;
    uint32_t found;
  } const cases[] = {
      {disk_.device, 0},
      {disk_.Part(1), 0},
      {disk_.device.substr(5), IOREG_E_BAD_ARGUMENT},  // a bare name
      {"/dev/", IOREG_E_NOT_FOUND},
      {"/dev/" + std::string(40, 'a'), IOREG_E_BAD_ARGUMENT},
      {"/dev/nonexistent9", IOREG_E_NOT_FOUND},
      {"/dev/null", IOREG_E_NOT_FOUND},  // not a block device
      {"/dev/../dev/null", IOREG_E_NOT_FOUND},
  };
  // Malformed strings (no /dev/ prefix, name too long) are bad arguments, while well-formed paths
  // that lead to no block device are not found. Whatever the lookup says, the kind is CS_KIND_NONE
  // and the texts are empty.
  for (const auto& c : cases) {
    IORegEntry entry;
    EXPECT_EQ(_IORegistryFindEntry(c.path.c_str(), &entry), c.found) << c.path;
    EXPECT_EQ(BIO_CoreStorageCheckoutPartition(c.path.c_str()), CS_KIND_NONE) << c.path;
    using Getter = void (*)(const char*, char*, uint32_t);
    for (Getter get : {BIO_CoreStorageGetGroupName, BIO_CoreStorageGetGroupUuid,
                       BIO_CoreStorageGetVolumeName, BIO_CoreStorageGetVolumeUuid}) {
      char buf[16];
      // Filling with 'x' first proves that the getters clear all 16 bytes, not just the first one.
      std::memset(buf, 'x', sizeof buf);
      get(c.path.c_str(), buf, sizeof buf);
      EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '\0')) << c.path;
    }
  }
  EXPECT_EQ(_IORegistryFindEntry(nullptr, nullptr), IOREG_E_BAD_ARGUMENT);
  const auto lines = Lines();
  EXPECT_TRUE(Traced(lines, "BIO_CoreStorageCheckoutPartition:return arg0 = 0"));
  EXPECT_TRUE(Traced(lines, "Error: can not find IOReg object."));
  EXPECT_TRUE(Traced(lines, "BIO_CoreStorageGetVolumeName:return arg0 = \"\""));
  // The trace depth must be back at 0, so the failing lookups above also closed the scopes they
  // opened.
  EXPECT_EQ(g_traceScope, 0);
}

// Percent and Text append to the same vector, a text as its length, so one comparison checks
// values and order: "abc" becomes 3.0.
void Percent(void* context, float percent) {
  static_cast<std::vector<float>*>(context)->push_back(percent);
}
void Text(void* context, const char* text) {
  static_cast<std::vector<float>*>(context)->push_back(static_cast<float>(std::strlen(text)));
}

TEST_F(VolumesTest, NoResizeIsReportedAsDone) {
  // With a single disk, number 0 is valid and number 1 is refused as too big.
  Init({Image("a.img", 8)});
  std::vector<float> seen;
  EXPECT_EQ(BIO_CoreStorage_Resize("LV", "PV", 1, 1 << 20, Percent, Text, &seen),
            JRV_E_BAD_PARAMETER);
  // The refused drive number leaves the disk open; the call with disk 0 below closes it.
  EXPECT_GE(DPrs[0]->descriptor, 0);
  EXPECT_TRUE(Traced(Lines(), "DriveN (1) is too big. Total disks number is 1."));
  EXPECT_EQ(BIO_CoreStorage_Resize("LV", nullptr, 0, 1 << 20, Percent, Text, &seen),
            JRV_E_NO_FREE_SPACE);
  EXPECT_EQ(DPrs[0]->descriptor, -1);  // let go before the service works on the disk
  EXPECT_TRUE(seen.empty());

  // An arbitrary start value: the failing queries must leave it as it is, so no limit looks
  // measured.
  uint64_t min = 5;
  EXPECT_NE(BIO_CoreStorage_QueryShrink("LV", &min), 0u);
  EXPECT_NE(CSGetMinResizeLimit("LV", &min), 0);
  EXPECT_NE(GetMinResizeLimit("/dev/sda2", &min), 0);
  EXPECT_EQ(min, 5u);
  bIsSystemFreezed = 1;
  EXPECT_EQ(BIO_CoreStorage_QueryShrink("LV", &min), JRV_E_INTERNAL);
  // The flag is global and has to be reset, or the calls and tests that follow would still see a
  // frozen system.
  bIsSystemFreezed = 0;
  EXPECT_NE(CSResizeStack("LV", 1 << 20, "PV", Percent, Text, &seen), 0);
}

TEST(DMDelegate, ForwardsProgressAndTextsUntilTheEnd) {
  std::vector<float> seen;
  DMDelegate delegate(Percent, Text, &seen);
  delegate.dmAsyncStartedForDisk("disk1");
  delegate.dmAsyncProgressForDisk("disk1", 0, 42.5f);
  delegate.dmAsyncMessageForDisk("disk1", "abc");
  // A null text is dropped, so `seen` holds two entries and not three.
  delegate.dmAsyncMessageForDisk("disk1", nullptr);
  EXPECT_EQ(seen, (std::vector<float>{42.5f, 3.0f}));
  // The end comes from another thread while run() may already be waiting. Of the two numbers,
  // run() returns the first, 17.
  std::thread service([&] { delegate.dmAsyncFinishedForDisk("disk1", 17, 4); });
  EXPECT_EQ(delegate.run(), 17);
  service.join();

  // Without a context nothing is forwarded.
  DMDelegate quiet(Percent, Text, nullptr);
  quiet.dmAsyncProgressForDisk("disk1", 0, 1.0f);
  quiet.dmAsyncMessageForDisk("disk1", "x");
  // Here the end is reported before run() is called, so it must be remembered; otherwise run()
  // would wait forever.
  quiet.dmAsyncFinishedForDisk("disk1", 0, 0);
  EXPECT_EQ(quiet.run(), 0);
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace

}  // namespace corestorage_test
