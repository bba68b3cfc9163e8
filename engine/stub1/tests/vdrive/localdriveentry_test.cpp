// SPDX-License-Identifier: GPL-2.0-or-later
// The entry points of local drives: what they refuse (no place for the
// drive, a password buffer longer than an image takes) leaves the
// caller's pointer and the disk as they were, a buffer of the largest
// size is taken whatever it holds, and a file opened as a raw disk is its
// own bytes, whatever format it has.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/api/stubfileinfo.h"
#include "engine/api/vdbasicinfo.h"
#include "engine/stub1/tests/vdrive/drivefiles.h"
#include "engine/stub1/tests/vdrive/vmdkchain.h"
#include "engine/stub1/vdrive/localvimrwblock.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"

namespace localdriveentry_test {

using vxtest::ShellQuote;
using vxtest::ShOk;

using LocalDriveEntry = vxtest::ImageFolderTest;

// One entry point, called with the password buffer and the place for the
// drive it is given.
struct Entry {
  const char* name;
  const char* made;  // the file the call may write, "" when none
  std::function<JRV_STATUS(const void* password, uint32_t size, LocalVIMRWBlock** out)> call;
};

TEST_F(LocalDriveEntry, RefusalsLeaveEverythingAndTheLargestPasswordBufferIsTaken) {
  ShOk("qemu-img create -q -f vmdk " + ShellQuote(F("parent.vmdk")) + " 4M");
  const _STUB_FILE_INFO parent = vxtest::HostDriveFile(F("parent.vmdk"));
  const _STUB_FILE_INFO base = vxtest::HostDriveFile(F("base.vmdk"));
  const _STUB_FILE_INFO child = vxtest::HostDriveFile(F("child.vmdk"));
  _VIRTUAL_DRIVE_BASIC_INFO description{};
  description.containerType = VD_CONTAINER_VMDK;
  const Entry entries[] = {
      {"OpenLocalRWBlock", "",
       [&](const void* password, uint32_t size, LocalVIMRWBlock** out) {
         return OpenLocalRWBlock(&parent, kLocalRWBlockReadOnly, 0, password, size, out);
       }},
      {"CreateLocalRWBlock", "base.vmdk",
       [&](const void* password, uint32_t size, LocalVIMRWBlock** out) {
         return CreateLocalRWBlock(&base, 8192, 512, &description, password, size, out);
       }},
      {"CreateDiffLocalRWBlock", "child.vmdk",
       [&](const void* password, uint32_t size, LocalVIMRWBlock** out) {
         return CreateDiffLocalRWBlock(&child, &parent, 0, password, size, out);
       }},
  };
  // A caller's buffer need not hold a terminated text: the drive ends it.
  const std::vector<char> largest(kVimPasswordBufferSize, 'p');
  const std::vector<char> tooLong(kVimPasswordBufferSize + 1, '\0');
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.call(nullptr, 0, nullptr), JRV_E_BAD_PARAMETER);
    EXPECT_EQ(e.call(largest.data(), kVimPasswordBufferSize, nullptr), JRV_E_BAD_PARAMETER);
    auto* untouched = reinterpret_cast<LocalVIMRWBlock*>(&description);
    LocalVIMRWBlock* drive = untouched;
    EXPECT_EQ(e.call(tooLong.data(), kVimPasswordBufferSize + 1, &drive), JRV_E_BAD_PARAMETER);
    EXPECT_EQ(drive, untouched);
    if (*e.made) {
      EXPECT_NE(::access(F(e.made).c_str(), F_OK), 0);
    }

    drive = nullptr;
    ASSERT_EQ(e.call(largest.data(), kVimPasswordBufferSize, &drive), JRV_OK);
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->GetType(), uint32_t{VDL_FILE});
    drive->Destroy();
    // Neither kind of new drive writes anything before its Commit.
    if (*e.made) {
      EXPECT_NE(::access(F(e.made).c_str(), F_OK), 0);
    }
  }
  ShOk("qemu-img check -q " + ShellQuote(F("parent.vmdk")));
}

// Opened as a raw disk, a fixed VHD is its data followed by its footer; as
// an image, its data only.
TEST_F(LocalDriveEntry, ARawDiskIsTheFileItselfWhateverItsFormat) {
  VX_NEED_TOOLS("qemu-io");
  ShOk("qemu-img create -q -f raw " + ShellQuote(F("src.raw")) + " 24M && qemu-io -f raw -c " +
       "'write -P 0x4d 0 64k' -c 'write -P 0x2e 24512k 64k' " + ShellQuote(F("src.raw")));
  ShOk("qemu-img convert -q -f raw -O vpc -o subformat=fixed,force_size=on " +
       ShellQuote(F("src.raw")) + " " + ShellQuote(F("disk.vhd")));
  const _STUB_FILE_INFO file = vxtest::HostDriveFile(F("disk.vhd"));
  struct Case {
    uint32_t flags;
    const char* shows;
    uint32_t type;
  } cases[] = {
      {kLocalRWBlockReadOnly | kLocalRWBlockRaw, "disk.vhd", VD_CONTAINER_FLAT},
      {kLocalRWBlockReadOnly, "src.raw", VD_CONTAINER_VHD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    LocalVIMRWBlock* drive = nullptr;
    ASSERT_EQ(OpenLocalRWBlock(&file, c.flags, 0, nullptr, 0, &drive), JRV_OK);
    _VIRTUAL_DRIVE_BASIC_INFO info{};
    drive->GetInfo(&info);
    EXPECT_EQ(uint32_t{info.containerType}, c.type);
    vxtest::DumpDrive(drive, F("read.raw"));
    drive->Destroy();
    ShOk("cmp " + ShellQuote(F("read.raw")) + " " + ShellQuote(F(c.shows)));
  }
}

}  // namespace localdriveentry_test
