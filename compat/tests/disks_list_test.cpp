// SPDX-License-Identifier: GPL-2.0-or-later
// Which disks the layer lists and what it reads about them, against a fake
// sysfs tree made in a temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compat/disks/disklist.h"
#include "compat/disks/diskprops.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace fs = std::filesystem;
using compat::disks::DiskProps;

namespace {

using vxtest::TempDir;

// Makes the parent folders first, so that a nested name such as device/model can be written into
// an empty folder.
void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  vxtest::WriteFileBytes(p.string(), text);
}

class EnvGuard {
 public:
  // A null value unsets the variable, while an empty string sets it to nothing. The two differ for
  // the code under test: set but empty means no disks.
  explicit EnvGuard(const char* value) {
    // The value is copied because the pointer from getenv may no longer be valid after the setenv
    // or unsetenv that follows.
    if (const char* old = getenv(compat::disks::kDisksEnv)) old_ = old, had_ = true;
    if (value)
      setenv(compat::disks::kDisksEnv, value, 1);
    else
      unsetenv(compat::disks::kDisksEnv);
  }
  ~EnvGuard() {
    if (had_)
      setenv(compat::disks::kDisksEnv, old_.c_str(), 1);
    else
      unsetenv(compat::disks::kDisksEnv);
  }

 private:
  std::string old_;
  // Needed besides old_, which is empty both when the variable was unset and when it was set to
  // nothing. The destructor has to restore the right one of the two.
  bool had_ = false;
};

}  // namespace

TEST(DisksList, SplitKeepsOrderAndSkipsEmptyItems) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"/a.img", {"/a.img"}},
      {"/c:/a:/b", {"/c", "/a", "/b"}},
      {"::/a::/b:", {"/a", "/b"}},
  };
  // The last case has empty items at the front, in the middle and at the end, and \"/c:/a:/b\"
  // would come out differently if the list were sorted.
  for (const auto& c : cases) EXPECT_EQ(compat::disks::SplitDiskList(c.text), c.want) << c.text;
}

TEST(DisksList, EnvironmentNamesTheDisksInItsOrder) {
  TempDir dir;
  const std::string z = dir.path() + "/z.img", a = dir.path() + "/a.img",
                    gone = dir.path() + "/gone.img";
  WriteFile(z, "z");
  WriteFile(a, "a");
  // A path with nothing at it is no disk, as the kernel's list would not
  // name one.
  EnvGuard env((z + ":" + gone + ":" + a).c_str());
  std::vector<std::string> paths;
  ASSERT_TRUE(compat::disks::ListWholeDisks(&paths));
  // z before a shows that the order is the variable's own and not alphabetical.
  EXPECT_EQ(paths, (std::vector<std::string>{z, a}));
}

TEST(DisksList, SetButEmptyEnvironmentListsNoDisk) {
  EnvGuard env("");
  // The old entry shows that the list is replaced and not appended to.
  std::vector<std::string> paths{"stale"};
  ASSERT_TRUE(compat::disks::ListWholeDisks(&paths));
  EXPECT_TRUE(paths.empty());
}

TEST(DisksList, SysBlockLeavesOutLoopRamZramAndOptical) {
  TempDir dir;
  const fs::path blk = fs::path(dir.path()) / "block";
  for (const char* name : {"sdb", "loop0", "loop12", "ram0", "zram0", "sr0", "sda", "sdaa", "sdz",
                           "nvme0n10", "nvme0n2", "nvme1n1", "vda", "sdc"})
    fs::create_directories(blk / name);
  // Nothing in the name sdc gives the drive away, so only the type file can exclude it. The disk
  // sda has a type that is kept, and sdb has no type file at all and is kept too.
  WriteFile(blk / "sdc" / "device" / "type", "5\n");  // a DVD drive behind SCSI
  WriteFile(blk / "sda" / "device" / "type", "0\n");
  std::vector<std::string> paths;
  ASSERT_TRUE(compat::disks::ListSysBlockDisks(blk.string(), &paths));
  // Numbers are ordered by value, so nvme0n2 comes before nvme0n10, and shorter letter suffixes
  // come first, so sdz precedes sdaa.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/dev/nvme0n2", "/dev/nvme0n10", "/dev/nvme1n1", "/dev/sda",
                                      "/dev/sdb", "/dev/sdz", "/dev/sdaa", "/dev/vda"}));
}

TEST(DisksList, UnreadableSysBlockIsAFailure) {
  std::vector<std::string> paths;
  // A false result lets the caller tell a list that could not be read from a machine without
  // disks.
  EXPECT_FALSE(compat::disks::ListSysBlockDisks("/nonexistent/vx/block", &paths));
}

TEST(DisksProps, ReadFromSysfsFolder) {
  // In the serial pages, bytes 2 and 3 give the length of the text after the four-byte header. The
  // USB stick's 0x0c means 12 bytes, from which the padding and the final NUL are trimmed. A
  // length of 0xff with two bytes present yields just those two, and a page shorter than its
  // header yields no serial. The strings are built with explicit sizes because they contain NULs.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    DiskProps want;
  } cases[] = {
      {"nothing", {}, {false, "Unknown", "Unknown"}},
      {"nvme",
       {{"removable", "0\n"},
        {"device/model", "Samsung SSD 970 EVO 500GB               \n"},
        {"device/serial", "  S466NX0K123456   \n"}},
       {false, "Samsung SSD 970 EVO 500GB", "S466NX0K123456"}},
      {"usb stick",
       {{"removable", "1\n"},
        {"device/vendor", "SanDisk \n"},
        {"device/model", "Cruzer Blade    \n"},
        {"device/vpd_pg80", std::string("\x00\x80\x00\x0c"
                                        "4C530001   \x00",
                                        16)}},
       {true, "SanDisk Cruzer Blade", "4C530001"}},
      {"sata behind scsi",
       {{"device/vendor", "ATA     \n"}, {"device/model", "WDC WD5000AAKX\n"}},
       {false, "WDC WD5000AAKX", "Unknown"}},
      {"vendor only", {{"device/vendor", "QEMU\n"}}, {false, "QEMU", "Unknown"}},
      {"short vpd page",
       {{"device/vpd_pg80", std::string("\x00\x80", 2)}},
       {false, "Unknown", "Unknown"}},
      {"vpd length past end",
       {{"device/vpd_pg80", std::string("\x00\x80\x00\xff"
                                        "AB",
                                        6)}},
       {false, "Unknown", "AB"}},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder, so a file of one case cannot supply a value that the next
    // expects to be missing.
    TempDir dir;
    for (const auto& [rel, text] : c.files) WriteFile(fs::path(dir.path()) / rel, text);
    const DiskProps got = compat::disks::ReadDiskPropsFrom(dir.path());
    EXPECT_EQ(got.removable, c.want.removable) << c.name;
    EXPECT_EQ(got.model, c.want.model) << c.name;
    EXPECT_EQ(got.serial, c.want.serial) << c.name;
  }
}

// A disk whose device names no model (a loop device, a virtual machine's
// disk) is named after the file it reads, or else after its node; a model
// wins over both.
TEST(DisksProps, ADeviceWithoutAModelIsNamedAfterItsFileOrItsNode) {
  const struct {
    const char* name;
    // Paths are relative to the sysfs folder. A backing file that reads as a blank line counts as
    // absent, so /dev/loop3 falls back to loop3, and of a full path only the last component is
    // used.
    std::vector<std::pair<std::string, std::string>> files;
    const char* device;
    const char* model;
  } cases[] = {
      {"virtio disk", {{"removable", "0\n"}}, "/dev/vda", "vda"},
      {"loop device",
       {{"loop/backing_file", "/srv/images/mac and windows.img\n"}},
       "/dev/loop3",
       "mac and windows.img"},
      {"loop device, backing file unreadable",
       {{"loop/backing_file", "\n"}},
       "/dev/loop3",
       "loop3"},
      {"a model",
       {{"device/model", "QEMU HARDDISK\n"}, {"loop/backing_file", "/x.img\n"}},
       "/dev/sda",
       "QEMU HARDDISK"},
      {"a vendor", {{"device/vendor", "QEMU\n"}}, "/dev/sdb", "QEMU"},
      {"no node given", {}, "", "Unknown"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& [rel, text] : c.files) WriteFile(fs::path(dir.path()) / rel, text);
    EXPECT_EQ(compat::disks::ReadDiskPropsFrom(dir.path(), c.device).model, c.model) << c.name;
  }
}

// The same read from the kernel: a loop device over an image file.
TEST(DisksProps, ALoopDeviceIsNamedAfterItsImageFile) {
  VX_NEED_TOOLS("losetup");
  struct stat st {};
  if (::geteuid() != 0 || ::stat("/dev/loop-control", &st) != 0)
    VX_MISSING() << "loop devices need root and /dev/loop-control";
  TempDir dir;
  const std::string img = dir.path() + "/named disk.img";
  // The space in the image's name checks that it survives the shell and is not cut short when read
  // back.
  WriteFile(img, std::string(1 << 20, '\0'));
  std::string loop = vxtest::RunShell("losetup -f --show " + vxtest::ShellQuote(img));
  while (!loop.empty() && loop.back() == '\n') loop.pop_back();
  // rfind with position 0 matches only at the start of the string. If losetup printed no device
  // the test ends here, before there is anything to detach.
  ASSERT_EQ(loop.rfind("/dev/loop", 0), 0u) << loop;
  // Read while the device is still attached, because the kernel shows the backing file only until
  // it is detached. The result is checked after the detach, so a mismatch does not leave the
  // device behind.
  const DiskProps p = compat::disks::ReadDiskProps(loop);
  vxtest::RunShell("losetup -d " + loop);
  EXPECT_EQ(p.model, "named disk.img");
}

TEST(DisksProps, ImageFileHasNoSysfsAndIsNamedAfterItsFile) {
  TempDir dir;
  const std::string img = dir.path() + "/disk.img";
  WriteFile(img, std::string(4096, '\0'));
  // An empty string means no sysfs folder. The properties then come from defaults and the file's
  // own name, and the partition lookups below find nothing.
  EXPECT_EQ(compat::disks::SysfsDirOf(img), "");
  const DiskProps p = compat::disks::ReadDiskProps(img);
  EXPECT_FALSE(p.removable);
  EXPECT_EQ(p.model, "disk.img");
  EXPECT_EQ(p.serial, "Unknown");
  EXPECT_EQ(compat::disks::PartitionDevice(img, 1), "");
  uint64_t s = 0, n = 0;
  EXPECT_FALSE(compat::disks::PartitionOfDisk(img, img, &s, &n));
}
