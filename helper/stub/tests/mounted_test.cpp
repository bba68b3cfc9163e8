// SPDX-License-Identifier: GPL-2.0-or-later
// A redistribution never starts on a disk whose volume is mounted and
// busy when the user answers the engine's question with cancel: the
// demo disk on a loop device, or an image file that a loop device shows,
// its Windows volume mounted by ntfs-3g and held by a process working
// inside it. A volume mounted but idle is unmounted for the work, and the
// user is told so, and told whether it is mounted again afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helper/stub/tests/demo_disk.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace {

using vxtest::RunShell;
using vxtest::ShellQuote;

// How the system shows the disk's Windows volume: the disk is a block
// device (a loop device with its partitions), or an image file whose
// partitions a loop device shows, through the loop's own partitions or a
// loop over the partition's bytes alone.
struct MountCase {
  const char* name;
  const char* disk;   // what VANTRYX_DISKS names
  const char* setup;  // sets $volume, the device to mount
};

const MountCase kMountCases[] = {
    {"BlockDevice", "$loop", "partx -a \"$loop\" || exit 91; volume=${loop}p3"},
    {"ImageThroughTheLoopsPartitions", "$PWD/disk.img",
     "partx -a \"$loop\" || exit 91; volume=${loop}p3"},
    {"ImageThroughALoopOverThePartition", "$PWD/disk.img",
     "first=$(sgdisk -i 3 disk.img | awk '/^First sector/ {print $3}'); "
     "last=$(sgdisk -i 3 disk.img | awk '/^Last sector/ {print $3}'); "
     "volume=$(losetup -f --show -o $((first * 512)) --sizelimit $(((last - first + 1) * 512)) "
     "disk.img) || exit 93"},
};

class MountedVolume : public ::testing::TestWithParam<MountCase> {};

TEST_P(MountedVolume, ACancelledQuestionStopsTheRedistributionBeforeAnyChange) {
  VX_NEED_TOOLS("losetup", "partx", "ntfs-3g", "findmnt", "sgdisk", "mkntfs", "python3");
  struct stat st {};
  if (::geteuid() != 0 || ::stat("/dev/loop-control", &st) != 0 || ::stat("/dev/fuse", &st) != 0)
    VX_MISSING() << "loop devices and FUSE need root, /dev/loop-control and /dev/fuse";
  const MountCase& c = GetParam();
  vxtest::TempDir work;
  const std::string& bin = vxtest::BinaryDir();
  ASSERT_EQ(demodisk::CopyTo(work.file("disk.img")), "");
  int rc = 0;
  std::string out;
  // Everything the script sets up, its trap takes down again.
  const std::string script = std::string(R"SH(
set -u
cd "$1"; cli=$2
loop=$(losetup -f --show disk.img) || exit 90
volume=
mkdir -p mnt
cleanup() {
  [ -n "${holder:-}" ] && kill "$holder" 2>/dev/null; wait 2>/dev/null
  umount mnt 2>/dev/null || fusermount -u mnt 2>/dev/null
  [ -n "$volume" ] && [ "$volume" != "${loop}p3" ] && losetup -d "$volume"
  partx -d "$loop" 2>/dev/null; losetup -d "$loop"
}
trap cleanup EXIT
)SH") + c.setup + R"SH(
ntfs-3g "$volume" mnt || exit 92
(cd mnt && exec sleep 600) & holder=$!
disk=)SH" + c.disk + R"SH(
sgdisk -p "$disk" > gpt.before
mac=$(sgdisk -i 2 "$disk" | awk '/^First sector/ {f=$3} /^Last sector/ {print ($3 - f + 1) * 512}')
# The holder keeps the volume until the question is answered: the engine's
# five unmount attempts need not wait between them.
mkdir -p prefs && echo 'unmount_retry_delay = 0' > prefs/org.vantryx.vantryx.helper.conf
VANTRYX_PREFS_DIR=$PWD/prefs XDG_STATE_HOME=$PWD VANTRYX_DISKS=$disk "$cli" --no redistribute 0 $(( mac / 4 * 3 / 1048576 * 1048576 )) > cli.out 2>&1
echo "cli exit $?"
cat cli.out
sgdisk -p "$disk" > gpt.after
cmp -s gpt.before gpt.after && echo "table unchanged"
findmnt -rn -S "$volume" >/dev/null && echo "still mounted"
)SH";
  out = RunShell("bash -c " + ShellQuote(script) + " script " + ShellQuote(work.path()) + " " +
                     ShellQuote(bin + "/tools/vantryx-cli") + " 2>&1",
                 &rc);
  ASSERT_EQ(rc, 0) << out;
  const std::string missing = demodisk::MissingAction(demodisk::CliLog(work.path()));
  if (out.find("0x00010091") == std::string::npos && !missing.empty())
    VX_MISSING() << "the engine does not implement " << missing << " yet";
  EXPECT_NE(out.find("cli exit 1"), std::string::npos) << out;
  EXPECT_NE(out.find("question: the volume"), std::string::npos) << out;
  EXPECT_NE(out.find("answer: cancel"), std::string::npos) << out;
  EXPECT_NE(out.find("redistribute failed: 0x00010091"), std::string::npos) << out;
  EXPECT_NE(out.find("table unchanged"), std::string::npos) << out;
  EXPECT_NE(out.find("still mounted"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Disk, MountedVolume, ::testing::ValuesIn(kMountCases),
                         [](const ::testing::TestParamInfo<MountCase>& i) { return i.param.name; });

TEST(MountedVolume, AnIdleVolumeIsUnmountedAndTheUserIsTold) {
  VX_NEED_TOOLS("losetup", "partx", "ntfs-3g", "findmnt", "sgdisk", "mkntfs", "python3");
  struct stat st {};
  if (::geteuid() != 0 || ::stat("/dev/loop-control", &st) != 0 || ::stat("/dev/fuse", &st) != 0)
    VX_MISSING() << "loop devices and FUSE need root, /dev/loop-control and /dev/fuse";
  vxtest::TempDir work;
  const std::string& bin = vxtest::BinaryDir();
  ASSERT_EQ(demodisk::CopyTo(work.file("disk.img")), "");
  int rc = 0;
  // Everything the script sets up, its trap takes down again.
  const std::string script = R"(
set -u
cd "$1"; cli=$2
loop=$(losetup -f --show disk.img) || exit 90
mkdir -p mnt
cleanup() {
  umount mnt 2>/dev/null || fusermount -u mnt 2>/dev/null
  partx -d "$loop" 2>/dev/null; losetup -d "$loop"
}
trap cleanup EXIT
partx -a "$loop" || exit 91
ntfs-3g "${loop}p3" mnt || exit 92
mac=$(sgdisk -i 2 "$loop" | awk '/^First sector/ {f=$3} /^Last sector/ {print ($3 - f + 1) * 512}')
XDG_STATE_HOME=$PWD VANTRYX_DISKS=$loop "$cli" --no redistribute 0 $(( mac / 4 * 3 / 1048576 * 1048576 )) > cli.out 2>&1
echo "cli exit $?"
cat cli.out
echo "device ${loop}p3 at $PWD/mnt"
findmnt -rn -S "${loop}p3" >/dev/null && echo "mounted afterwards"
true
)";
  const std::string out =
      RunShell("bash -c " + ShellQuote(script) + " script " + ShellQuote(work.path()) + " " +
                   ShellQuote(bin + "/tools/vantryx-cli") + " 2>&1",
               &rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("cli exit 0"), std::string::npos) << out;
  const size_t at = out.find("device ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string device = out.substr(at + 7, out.find(' ', at + 7) - at - 7);
  const std::string mnt = work.path() + "/mnt";
  EXPECT_NE(out.find("  Unmounted " + mnt + " (" + device + ") to work on it\n"), std::string::npos)
      << out;
  // Told as it is: mounted again at its place, or not, and then how.
  const bool again = out.find("mounted afterwards") != std::string::npos;
  EXPECT_NE(out.find(again ? "  Mounted " + device + " again at " + mnt + "\n"
                           : "  " + mnt + " (" + device +
                                 ") is not mounted again: mount it when the work is done\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("question: the volume"), std::string::npos) << "an idle volume asks nothing\n"
                                                                 << out;
}

}  // namespace
