// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the kernel's mount table, against findmnt's reading of it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>

#include <sstream>
#include <string>

#include "compat/tests/volumes_loopdisk.h"
#include "compat/volumes/mountinfo.h"
#include "testsupport/needs.h"

using compat::volumes::MountEntry;

namespace {

// Checks the path from a line of the kernel's mount table to the arguments of a mount call.
// Literal lines go through the parser first, then literal option strings are split into flags and
// data, and last the live table is compared with findmnt's, mount by mount. MountEntry is what
// ties these together: the parser fills it and the option splitter reads it. Nothing is mounted
// here, and only the last test depends on the machine.
TEST(MountInfo, LinesOfTheKernelsShape) {
  struct Case {
    const char* line;
    bool ok;
    // The defaults let a refused case give just its line and false.
    const char* mountPoint = "";
    const char* fsType = "";
    const char* source = "";
    const char* superOptions = "";
    unsigned major = 0, minor = 0;
  } const cases[] = {
      {"36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue", true,
       "/mnt/parent", "ext3", "/dev/root", "rw,errors=continue", 98, 0},
      // No optional fields; blanks and a backslash escaped in names.
      {"46 28 259:1 / /tmp/my\\040disk rw,relatime - ext4 /dev/loop0p2 rw", true, "/tmp/my disk",
       "ext4", "/dev/loop0p2", "rw", 259, 1},
      {"50 28 0:44 / /media/w\\134x rw shared:5 master:2 - fuseblk /dev/sdb2 rw,user_id=0", true,
       "/media/w\\x", "fuseblk", "/dev/sdb2", "rw,user_id=0", 0, 44},
      {"36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 ext3 /dev/root rw",
       false},                                            // no separator
      {"36 35 98:0 /mnt1 /mnt/parent rw - ext3", false},  // no source
      {"x 35 98:0 / /m rw - ext3 /dev/root rw", false},
      {"36 35 98 / /m rw - ext3 /dev/root rw", false},
      {"", false},
  };
  for (const auto& c : cases) {
    MountEntry e;
    // A wrong verdict ends the test here, since the fields compared below would mean nothing.
    ASSERT_EQ(compat::volumes::ParseMountInfoLine(c.line, &e), c.ok) << c.line;
    if (!c.ok) continue;
    // Escapes are octal: \040 must come back as a blank and \134 as a backslash, so
    // /tmp/my\040disk reads /tmp/my disk.
    EXPECT_EQ(e.mountPoint, c.mountPoint);
    EXPECT_EQ(e.fsType, c.fsType);
    EXPECT_EQ(e.source, c.source);
    EXPECT_EQ(e.superOptions, c.superOptions);
    EXPECT_EQ(major(e.dev), c.major);
    EXPECT_EQ(minor(e.dev), c.minor);
  }
}

// Both option lists feed one result. Words with a mount flag become bits, rw adds nothing, and the
// rest is joined in its order: "rw,sync,dirsync,stripe=4,data=ordered" leaves
// "stripe=4,data=ordered" as data.
TEST(MountInfo, OptionsBecomeFlagsAndData) {
  struct Case {
    const char* mountOptions;
    const char* superOptions;
    unsigned long flags;
    const char* data;
  } const cases[] = {
      {"rw,relatime", "rw", MS_RELATIME, ""},
      {"ro,nosuid,nodev,noexec,noatime", "ro,errors=remount-ro",
       MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_NOATIME, "errors=remount-ro"},
      {"rw,relatime", "rw,sync,dirsync,stripe=4,data=ordered",
       MS_RELATIME | MS_SYNCHRONOUS | MS_DIRSYNC, "stripe=4,data=ordered"},
  };
  for (const auto& c : cases) {
    MountEntry e;
    e.mountOptions = c.mountOptions;
    e.superOptions = c.superOptions;
    unsigned long flags = 0;
    std::string data;
    compat::volumes::MountArguments(e, &flags, &data);
    EXPECT_EQ(flags, c.flags) << c.mountOptions << " / " << c.superOptions;
    EXPECT_EQ(data, c.data);
  }
}

TEST(MountInfo, TheSystemsTableAgreesWithFindmnt) {
  if (!vxloop::HaveTool("findmnt")) VX_MISSING() << "no findmnt";
  const auto entries = compat::volumes::ReadMountInfo();
  ASSERT_FALSE(entries.empty());
  // findmnt lists the same mounts, by id, with the same place and type.
  std::istringstream in(vxloop::Sh("findmnt -rn -o ID,MAJ:MIN,FSTYPE,TARGET"));
  size_t checked = 0;
  // Raw output escapes blanks inside a name, so splitting at white space gives exactly four words
  // for a mount.
  for (std::string id, majmin, type, target; in >> id >> majmin >> type >> target;) {
    if (target.find("\\x") != std::string::npos) continue;  // findmnt's own escapes
    // Matched by id because several mounts can share a place. A mount found in only one of the two
    // readings, taken at different moments, is passed over.
    for (const MountEntry& e : entries) {
      if (std::to_string(e.id) != id) continue;
      EXPECT_EQ(e.mountPoint, target);
      EXPECT_EQ(e.fsType, type);
      EXPECT_EQ(std::to_string(major(e.dev)) + ":" + std::to_string(minor(e.dev)), majmin);
      ++checked;
    }
  }
  // Without this the test would pass even if no id had matched.
  EXPECT_GT(checked, 0u);
  EXPECT_TRUE(compat::volumes::ReadMountInfo("/nonexistent/mountinfo").empty());
}

}  // namespace
