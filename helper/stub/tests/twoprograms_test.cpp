// SPDX-License-Identifier: GPL-2.0-or-later
// Two programs on one disk: a redistribution never runs while another
// program of ours views or changes the disk. The one that must wait says
// "disk busy" with its text and changes nothing; the disk ends whole, as
// the one that went on left it (sgdisk -v and the fixture's verifier
// judge). Real vantryx-cli processes on a copy of the demo disk; the other
// program's view is stood in for by Python's record lock, which our lock
// excludes as it excludes another of our programs.
#include <gtest/gtest.h>
#include <unistd.h>

#include "helper/stub/tests/demo_disk.h"
#include "testsupport/command.h"
#include "testsupport/crashshim.h"
#include "testsupport/filedigest.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace {

using vxtest::RunShell;
using vxtest::ShellQuote;

// The script's common start: the disk, the size asked of the Mac
// partition (three quarters of it) and a way to hold or test the disk as
// another program would.
const char kPrelude[] = R"SH(
set -u
cd "$1"; cli=$2
export VANTRYX_DISKS=$PWD/disk.img
mkdir -p a b
mac=$(sgdisk -i 2 disk.img | awk '/^First sector/ {f=$3} /^Last sector/ {print ($3 - f + 1) * 512}')
size=$(( mac / 4 * 3 / 1048576 * 1048576 ))
echo "asked $size"
# 0 when another program could view the disk now.
viewable() {
  python3 -c 'import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)' disk.img 2>/dev/null
}
macsize() { sgdisk -i 2 disk.img | awk '/^First sector/ {f=$3} /^Last sector/ {print ($3 - f + 1) * 512}'; }
)SH";

std::string RunScript(const vxtest::TempDir& work, const std::string& body, int* rc) {
  return RunShell("bash -c " + ShellQuote(std::string(kPrelude) + body) + " script " +
                      ShellQuote(work.path()) + " " +
                      ShellQuote(vxtest::BinaryDir() + "/tools/vantryx-cli") + " 2>&1",
                  rc);
}

class TwoPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_NEED_TOOLS("sgdisk", "python3", "ntfsfix", "fls", "fsstat", "mcopy", "fsck.fat");
    ASSERT_EQ(demodisk::CopyTo(work_.file("disk.img")), "");
  }
  std::string Verify() { return vxdemo::VerifyResized(work_.file("disk.img"), "mac,windows"); }
  vxtest::TempDir work_;
};

// Another program views the disk (as a scan does) while the command would
// change it: refused at its first write, nothing changed.
TEST_F(TwoPrograms, AViewOfAnotherProgramKeepsTheRedistributionOff) {
  int rc = 0;
  const std::string before = vxtest::FileDigest(work_.file("disk.img"));
  ASSERT_FALSE(before.empty());
  const std::string out = RunScript(work_, R"SH(
python3 -c 'import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.lockf(fd, fcntl.LOCK_SH)
print("viewing", flush=True)
time.sleep(600)' disk.img > viewer.out & viewer=$!
trap 'kill $viewer 2>/dev/null; wait 2>/dev/null' EXIT
for i in $(seq 1 500); do grep -q viewing viewer.out && break; sleep 0.01; done
"$cli" --yes --logs a/ redistribute 0 $size > a.out 2>&1; echo "a exit $?"
cat a.out
)SH",
                                    &rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("a exit 1"), std::string::npos) << out;
  EXPECT_NE(
      out.find(
          "redistribute failed: 0x00012050 The disk is busy: another program is working on it."),
      std::string::npos)
      << out;
  EXPECT_EQ(vxtest::FileDigest(work_.file("disk.img")), before) << "the disk was changed";
}

// A second command started while the first changes the disk is refused
// with the same text; the first finishes, and the disk is its result. The
// first is stopped right after its first write to the disk (the crash
// shim's stop), so that the second surely comes while it holds the disk,
// and let go on once the second has answered.
TEST_F(TwoPrograms, ASecondCommandWhileTheFirstChangesTheDiskIsRefused) {
  VX_NEED_CRASH_SHIM();
  const std::string shim = vxtest::CrashShimPath();
  int rc = 0;
  const std::string out = RunScript(work_, "shim=" + ShellQuote(shim) + R"SH(
LD_PRELOAD=$shim VX_CRASH_FILE=$PWD/disk.img VX_CRASH_MODE=stop VX_CRASH_AT=1 \
  "$cli" --yes --logs a/ redistribute 0 $size > a.out 2>&1 & first=$!
# Stopped at its first write, it holds the disk to change it.
for i in $(seq 1 3000); do
  [ "$(ps -o state= -p $first 2>/dev/null | tr -d ' ')" = T ] && break
  kill -0 $first 2>/dev/null || break; sleep 0.01
done
viewable && echo "the first one does not hold the disk"
"$cli" --yes --logs b/ redistribute 0 $size > b.out 2>&1; echo "b exit $?"
kill -CONT $first
wait $first; echo "a exit $?"
echo "--- first"; cat a.out; echo "--- second"; cat b.out
echo "mac now $(macsize)"
)SH",
                                    &rc);
  ASSERT_EQ(rc, 0) << out;
  ASSERT_EQ(out.find("does not hold"), std::string::npos) << out;
  EXPECT_NE(out.find("a exit 0"), std::string::npos) << out;
  EXPECT_NE(out.find("b exit 1"), std::string::npos) << out;
  EXPECT_NE(out.find("0x00012050 The disk is busy"), std::string::npos) << out;
  const size_t asked = out.find("asked ");
  ASSERT_NE(asked, std::string::npos);
  const std::string size = out.substr(asked + 6, out.find('\n', asked) - asked - 6);
  EXPECT_NE(out.find("mac now " + size + "\n"), std::string::npos) << out;
  EXPECT_EQ(Verify(), "");
}

}  // namespace
