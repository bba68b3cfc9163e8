// SPDX-License-Identifier: GPL-2.0-or-later
// The boot manager's plug-in files parked and brought back on a FAT volume
// that mtools made: only the files there are renamed, mtools lists the
// other names afterwards, and fsck.fat finds the volume clean; a
// removable or hot-plug disk is passed over.
#include <gtest/gtest.h>

#include <string>

#include "engine/platform/disks/dprms.h"
#include "engine/stub1/model/disk/bootmanplugins.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "testsupport/filerange.h"

namespace {

using vxcommit::CommitTest;
using vxscan::Sh;

class BootManPlugIns : public CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkfs.fat", "mmd", "mcopy", "mdir", "fsck.fat");
  }

  std::string List(const std::string& image) {
    return Sh("mdir -b -i '" + image + "@@1M' ::/BZ1987 2>&1 | tr 'A-Z' 'a-z' | sort");
  }

  // A FAT volume from 2048 with a plug-in and another file in BZ1987.
  std::string MakeVolume(const std::string& name) {
    std::string image = Image(name, 64ull << 20);
    int st = 0;
    const std::string out =
        Sh("printf 'label: dos\\nstart=2048, size=65536, type=6\\n' | sfdisk -q --no-reread "
           "--no-tell-kernel '" +
               image + "' && mkfs.fat -F 16 --offset 2048 '" + image +
               "' 32768 >/dev/null && mmd -i '" + image + "@@1M' ::/BZ1987 && echo cfg > '" +
               (dir_ / "cfg") + "' && mcopy -i '" + image + "@@1M' '" + (dir_ / "cfg") +
               "' ::/BZ1987/plug_in.cfg && mcopy -i '" + image + "@@1M' '" + (dir_ / "cfg") +
               "' ::/BZ1987/other.txt",
           &st);
    EXPECT_EQ(st, 0) << out;
    return image;
  }
};

TEST_F(BootManPlugIns, OnlyThePlugInsThereAreParkedAndBroughtBack) {
  const std::string image = Image("plug.img", 64ull << 20);
  int st = 0;
  std::string out = Sh(
      "printf 'label: dos\\nstart=2048, size=65536, type=6\\n' | sfdisk -q --no-reread "
      "--no-tell-kernel '" +
          image + "' && mkfs.fat -F 16 --offset 2048 '" + image + "' 32768 >/dev/null && mmd -i '" +
          image + "@@1M' ::/BZ1987 && echo cfg > '" + (dir_ / "cfg") + "' && mcopy -i '" + image +
          "@@1M' '" + (dir_ / "cfg") + "' ::/BZ1987/plug_in.cfg && mcopy -i '" + image + "@@1M' '" +
          (dir_ / "cfg") + "' ::/BZ1987/other.txt",
      &st);
  ASSERT_EQ(st, 0) << out;

  ScanForWriting({image});
  ZVR_SaveBootManagerOptions(comp_, 1);
  Finish();
  EXPECT_EQ(List(image), "::/bz1987/other.txt\n::/bz1987/plgincfg.zvr\n");
  ASSERT_TRUE(vxtest::ExtractRange(image, 2048 * 512, 65536 * 512, dir_ / "p"));
  out = Sh("fsck.fat -n '" + (dir_ / "p") + "'", &st);
  EXPECT_EQ(st, 0) << out;

  ScanForWriting({image});
  ZVR_SaveBootManagerOptions(comp_, 0);
  Finish();
  EXPECT_EQ(List(image), "::/bz1987/other.txt\n::/bz1987/plug_in.cfg\n");
  ZVR_SaveBootManagerOptions(nullptr, 1);
}

// The disk record's flags as the disk table gives them for a removable
// disk (the kernel's "removable") or a hot-plug one: its volumes are not
// the computer's own and keep their files.
TEST_F(BootManPlugIns, RemovableAndHotPlugDisksArePassedOver) {
  const struct {
    const char* name;
    uint32_t flags;
  } cases[] = {{"fixed", 0}, {"removable", DPRM_FLAG_REMOVABLE}, {"hot-plug", DISK_FLAG_HOTPLUG}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first = MakeVolume("a.img"), second = MakeVolume("b.img");
    ScanForWriting({first, second});
    dprms_ params{};
    Disk(0)->GetDiskParams(&params);
    params.flags = params.flags | c.flags;
    Disk(0)->SetDiskParams(params);
    ZVR_SaveBootManagerOptions(comp_, 1);
    Finish();
    EXPECT_EQ(List(first), c.flags ? "::/bz1987/other.txt\n::/bz1987/plug_in.cfg\n"
                                   : "::/bz1987/other.txt\n::/bz1987/plgincfg.zvr\n");
    EXPECT_EQ(List(second), "::/bz1987/other.txt\n::/bz1987/plgincfg.zvr\n");
  }
}

}  // namespace
