// SPDX-License-Identifier: GPL-2.0-or-later
// The driver over the real engine and the demo disk (EFI, HFS+ Mac and
// NTFS Windows partitions with a hybrid MBR, tools/fixtures): the scan's
// records against what sgdisk and the image say, a scan that leaves every
// byte of the disk as it was, and the main job end to end through
// vantryx-cli, judged by the outside tools and the fixture's manifest.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <sstream>

#include "helper/stub/stub.h"
#include "helper/stub/stubdriver.h"
#include "helper/stub/tests/demo_disk.h"
#include "testsupport/command.h"
#include "testsupport/crashshim.h"
#include "testsupport/filedigest.h"
#include "testsupport/fixturedisk.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace {

using vxtest::RunShell;
using vxtest::ShellQuote;

using demodisk::PartitionBytes;
using demodisk::SgdiskField;

class DriverOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_NEED_TOOLS("sgdisk", "fdisk", "mkntfs", "ntfsfix", "ntfsresize", "ntfscat", "fls",
                  "tsk_recover", "istat", "fsstat", "blkls", "mcopy", "fsck.fat", "b2sum");
    image_ = work_.file("disk.img");
    ASSERT_EQ(demodisk::CopyTo(image_), "");
    char cwd[4096];
    savedCwd_ = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    // The engine keeps its settings in its working folder.
    ASSERT_EQ(::chdir(work_.path().c_str()), 0);
    ::setenv("VANTRYX_DISKS", image_.c_str(), 1);
    stub_set_log_folder(work_.path());
  }
  void TearDown() override {
    stubdriver::_s_stub_get_queue().Sync([] {
      if (stubdriver::_s_stub_state().engineInitialised) stubdriver::Engine().done();
      stubdriver::_s_stub_state() = stubdriver::StubState{};
    });
    ::unsetenv("VANTRYX_DISKS");
    stub_set_log_folder("/var/log/");
    EXPECT_EQ(::chdir(savedCwd_.c_str()), 0);
  }
  std::vector<DiskRecord> Scan() {
    testing::internal::CaptureStdout();
    stubdriver::_s_stub_get_queue().Sync([] { stub_reload(); });
    diagnostics_ = testing::internal::GetCapturedStdout();
    uint32_t n = 0;
    std::unique_ptr<DiskRecord[]> copy = stub_copy_dual_disks(&n);
    return std::vector<DiskRecord>(copy.get(), copy.get() + n);
  }
  // vantryx-cli in the working folder; its output, its exit status.
  std::string Cli(const std::string& args, int* st) {
    return RunShell(demodisk::CliCommand(work_.path(), image_) + " " + args + " 2>&1", st);
  }
  std::string Verify(bool resized) {
    int st = 0;
    const std::string out =
        RunShell(vxtest::VerifierCommand() + (resized ? " --resized " : " ") + ShellQuote(image_) +
                     " " + ShellQuote(vxdemo::MadeDemo().manifest) + " 2>&1",
                 &st);
    return st == 0 ? std::string() : out;
  }

  // Stops the test when the engine lacks an action the job needs.
  void NeedEngine(const std::string& diagnostics) {
    const std::string missing = demodisk::MissingAction(diagnostics);
    if (!missing.empty()) VX_MISSING() << "the engine does not implement " << missing << " yet";
  }
  std::string CliLog() { return demodisk::CliLog(work_.path()); }

  vxtest::TempDir work_;
  std::string image_, savedCwd_, diagnostics_;
};

// The record of the demo disk, field by field, against sgdisk and the
// image; and the scan writes nothing.
TEST_F(DriverOnDisk, TheScanRecordIsWhatSgdiskAndTheImageSayAndTheScanWritesNothing) {
  const std::string before = vxtest::FileDigest(image_);
  const std::vector<DiskRecord> r = Scan();
  EXPECT_EQ(vxtest::FileDigest(image_), before) << "a scan never writes";
  if (r.size() != 1) {
    NeedEngine(diagnostics_);
    if (IsSkipped() || HasFatalFailure()) return;
  }
  ASSERT_EQ(r.size(), 1u) << diagnostics_;
  struct stat st {};
  ASSERT_EQ(::stat(image_.c_str(), &st), 0);
  EXPECT_EQ(r[0].flags, 0u);
  EXPECT_EQ(r[0].number, 0u);
  EXPECT_EQ(std::string(r[0].name, strnlen(r[0].name, 80)), "disk.img") << "named after its file";
  EXPECT_EQ(r[0].name[79], '\0');
  EXPECT_EQ(r[0].size, static_cast<uint64_t>(st.st_size));
  EXPECT_EQ(r[0].leftSize, PartitionBytes(image_, 2));
  EXPECT_EQ(r[0].rightSize, PartitionBytes(image_, 3));
  // The fixture gives each volume the name of its partition.
  EXPECT_EQ(std::string(r[0].leftLabel), SgdiskField(image_, 2, "Partition name"));
  EXPECT_EQ(std::string(r[0].rightLabel), SgdiskField(image_, 3, "Partition name"));
  // The Mac side may take what the Windows side can give up, and give up
  // what its own data leave free.
  EXPECT_GT(r[0].leftMinSize, 0u);
  EXPECT_LT(r[0].leftMinSize, r[0].leftSize);
  EXPECT_GT(r[0].leftMaxSize, r[0].leftSize);
  EXPECT_LT(r[0].leftMaxSize, r[0].leftSize + r[0].rightSize);
  EXPECT_EQ(r[0].lvDiskNumber, 0u);
}

// The main job: the Mac partition shrunk by a quarter and the Windows
// partition grown to the left, then back; after each, the outside tools
// and the manifest find every file and sound tables and volumes.
TEST_F(DriverOnDisk, RedistributionThereAndBackThroughTheCommandLine) {
  int st = 0;
  std::string out = Cli("scan", &st);
  ASSERT_EQ(st, 0) << out;
  const uint64_t mac = PartitionBytes(image_, 2), win = PartitionBytes(image_, 3);
  if (out.find("  Mac:") == std::string::npos) {
    NeedEngine(CliLog());
    if (IsSkipped() || HasFatalFailure()) return;
  }
  ASSERT_NE(out.find("  Mac:     partition 2 \"Macintosh\", HFS+, "), std::string::npos) << out;
  ASSERT_NE(out.find("(" + std::to_string(mac) + " bytes)\n           may be "), std::string::npos)
      << out;
  const uint64_t macStart = std::stoull(SgdiskField(image_, 2, "First sector"));
  const uint64_t winEnd = std::stoull(SgdiskField(image_, 3, "Last sector"));
  const uint64_t target = (mac - mac / 4) & ~uint64_t(0xFFFFF);

  out = Cli("--no redistribute 0 " + std::to_string(target), &st);
  if (st != 0) {
    NeedEngine(CliLog());
    if (IsSkipped() || HasFatalFailure()) return;
  }
  ASSERT_EQ(st, 0) << out;
  EXPECT_NE(out.find("redistribute done"), std::string::npos) << out;
  // The engine puts partition starts and ends on its cylinders (2 MiB on
  // this image's geometry): the Windows partition grows to the left up to
  // the cylinder after the Mac partition's new end, and keeps its end.
  constexpr uint64_t kCylinder = 4096;
  const uint64_t newMacEnd = std::stoull(SgdiskField(image_, 2, "Last sector"));
  const uint64_t newWinStart = std::stoull(SgdiskField(image_, 3, "First sector"));
  EXPECT_EQ(PartitionBytes(image_, 2), target);
  EXPECT_EQ(std::stoull(SgdiskField(image_, 2, "First sector")), macStart);
  EXPECT_EQ(std::stoull(SgdiskField(image_, 3, "Last sector")), winEnd);
  EXPECT_GT(newWinStart, newMacEnd);
  EXPECT_LT(newWinStart, newMacEnd + 1 + kCylinder) << "Windows grew to the left";
  EXPECT_NE(out.find("(" + std::to_string(target) + " bytes)\n           may be "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Moving the boundary..."), std::string::npos) << out;
  EXPECT_NE(RunShell("sgdisk -v " + ShellQuote(image_)).find("No problems found"),
            std::string::npos);
  EXPECT_EQ(Verify(true), "");

  out = Cli("--no redistribute 0 " + std::to_string(mac), &st);
  ASSERT_EQ(st, 0) << out;
  EXPECT_EQ(PartitionBytes(image_, 2), mac);
  EXPECT_EQ(std::stoull(SgdiskField(image_, 3, "First sector")), macStart + mac / 512);
  // The way back gives the Windows partition exactly its old extent: its
  // end stays even where its start is aligned below the one asked for.
  EXPECT_EQ(PartitionBytes(image_, 3), win);
  EXPECT_EQ(std::stoull(SgdiskField(image_, 3, "Last sector")), winEnd);
  EXPECT_NE(RunShell("sgdisk -v " + ShellQuote(image_)).find("No problems found"),
            std::string::npos);
  EXPECT_EQ(Verify(true), "");
}

// Every file a redistribution writes, creates, renames or removes, as
// strace sees the program do it: only the disk and the state and log
// folders, nothing in /tmp or elsewhere; and the disk layer's lines of
// the apply land in the log folder with the engine's other logs.
TEST_F(DriverOnDisk, ARedistributionWritesOnlyTheDiskAndItsStateAndLogFolders) {
  VX_NEED_TOOLS("strace");
  int st = 0;
  std::string out = Cli("scan", &st);
  ASSERT_EQ(st, 0) << out;
  if (out.find("  Mac:") == std::string::npos) {
    NeedEngine(CliLog());
    if (IsSkipped() || HasFatalFailure()) return;
  }
  const uint64_t target =
      (PartitionBytes(image_, 2) - PartitionBytes(image_, 2) / 4) & ~uint64_t(0xFFFFF);
  const std::string logs = work_.path() + "/logs";
  const std::string trace = work_.path() + "/strace.txt";
  ASSERT_EQ(::mkdir(logs.c_str(), 0700), 0);
  // The command's own parts: strace goes in front of the program alone.
  std::string command = demodisk::CliCommand(work_.path(), image_);
  const std::string program = ShellQuote(vxtest::BinaryDir() + "/tools/vantryx-cli");
  const size_t at = command.rfind(program);
  ASSERT_NE(at, std::string::npos);
  command.insert(at, "strace -f -qq --seccomp-bpf -o " + ShellQuote(trace) +
                         " -e trace=open,openat,openat2,creat,mkdir,mkdirat,rename,renameat,"
                         "renameat2,unlink,unlinkat,rmdir,truncate,link,linkat,symlink,"
                         "symlinkat,chmod,fchmodat ");
  out = RunShell(command + " --logs " + ShellQuote(logs) + " --no redistribute 0 " +
                     std::to_string(target) + " 2>&1",
                 &st);
  if (st != 0) {
    NeedEngine(CliLog());
    if (IsSkipped() || HasFatalFailure()) return;
  }
  ASSERT_EQ(st, 0) << out;
  ASSERT_NE(out.find("redistribute done"), std::string::npos) << out;

  // Names outside the working folder that the program changed: a relative
  // name is in the working folder; an open changes its file only when it
  // may write or create it; a folder made where one is does nothing.
  std::istringstream lines(demodisk::ReadText(trace));
  const vxtest::TextPattern call(
      "^[0-9]+ +([a-z0-9]+)\\((?:AT_FDCWD, |[0-9]+, )?\"([^\"]*)\"(.*)$");
  std::vector<std::string> outside;
  size_t calls = 0;
  for (std::string line; std::getline(lines, line);) {
    vxtest::PatternGroups m;
    if (!call.Finds(line, &m)) continue;
    ++calls;
    const std::string name = m[1], path = m[2], rest = m[3];
    const bool isOpen = name.rfind("open", 0) == 0;
    if (isOpen && rest.find("O_WRONLY") == std::string::npos &&
        rest.find("O_RDWR") == std::string::npos && rest.find("O_CREAT") == std::string::npos)
      continue;
    if (rest.find("= -1 EEXIST") != std::string::npos) continue;  // a folder already there
    if (path.empty() || path[0] != '/') continue;
    if (path.rfind(work_.path() + "/", 0) == 0 || path == "/dev/null") continue;
    if (path.rfind("/proc/self/fd/", 0) == 0) continue;  // a descriptor opened again
    outside.push_back(line);
  }
  EXPECT_GT(calls, 0u) << "strace saw the program";
  std::string said;
  for (const auto& l : outside) said += l + "\n";
  EXPECT_TRUE(outside.empty()) << said;
  // The disk layer's log, under the name the engine gives its logs.
  const std::string diskLog = RunShell("cat " + ShellQuote(logs) + "/bioosx*.txt");
  EXPECT_NE(diskLog.find("RepartLinuxDrive\n"), std::string::npos)
      << RunShell("ls -l " + ShellQuote(logs));
}

// A size outside the limits is the engine's to refuse: the command fails
// with the engine's text and the disk is untouched.
TEST_F(DriverOnDisk, ARefusedRedistributionFailsWithTheEnginesTextAndChangesNothing) {
  const std::string before = vxtest::FileDigest(image_);
  int st = 0;
  const std::string out = Cli("--yes redistribute 0 1M", &st);
  if (out.find("  Mac:") == std::string::npos || out.find("0x000100A4") != std::string::npos) {
    NeedEngine(CliLog());
    if (IsSkipped() || HasFatalFailure()) return;
  }
  ASSERT_NE(out.find("Disk 0: disk.img"), std::string::npos) << out;
  EXPECT_EQ(st, 1) << out;
  EXPECT_NE(
      out.find("vantryx-cli: redistribute: 1 MiB (1048576 bytes) is outside the limits of disk 0: "
               "the Mac partition may be "),
      std::string::npos)
      << out;
  EXPECT_EQ(out.find("Checking the Mac volume"), std::string::npos) << "refused before any stage";
  EXPECT_EQ(vxtest::FileDigest(image_), before);
  // A disk the scan did not offer is refused before anything is queued.
  for (const char* args :
       {"--yes fix-layout 5", "--yes redistribute 5 100M", "--yes fix-layout 0"}) {
    const std::string refused = Cli(args, &st);
    EXPECT_EQ(st, 1) << refused;
    EXPECT_NE(refused.find(std::string(args).find('5') != std::string::npos ? "there is no disk 5"
                                                                            : "needs no repair"),
              std::string::npos)
        << refused;
    EXPECT_EQ(vxtest::FileDigest(image_), before);
  }
}

// The redistribution is killed (SIGKILL, through the crash shim) in the
// middle of its writes. A scan without --yes shows the disk as waiting and
// says how to finish it, writes nothing, and so does any other command on
// it; `--yes scan` finishes the redistribution to the size asked, and the
// scan after it offers the disk again.
TEST_F(DriverOnDisk, AnInterruptedRedistributionWaitsForYesAndIsFinishedByIt) {
  VX_NEED_CRASH_SHIM();
  const std::string shim = vxtest::CrashShimPath();
  int st = 0;
  std::string out = Cli("scan", &st);
  ASSERT_EQ(st, 0) << out;
  const uint64_t mac = PartitionBytes(image_, 2);
  const uint64_t target = (mac - mac / 4) & ~uint64_t(0xFFFFF);
  const std::string count = work_.file("writes");
  // How many writes the whole redistribution makes: a copy runs it whole.
  const std::string whole = work_.file("whole.img");
  RunShell("cp --sparse=always " + ShellQuote(image_) + " " + ShellQuote(whole));
  RunShell("cd " + ShellQuote(work_.path()) + " && VANTRYX_DISKS=" + ShellQuote(whole) +
           " LD_PRELOAD=" + ShellQuote(shim) + " VX_CRASH_FILE=" + ShellQuote(whole) +
           " VX_CRASH_MODE=count VX_CRASH_REPORT=" + ShellQuote(count) + " " +
           ShellQuote(vxtest::BinaryDir() + "/tools/vantryx-cli") + " --yes redistribute 0 " +
           std::to_string(target) + " >/dev/null 2>&1");
  const uint64_t writes = std::stoull("0" + demodisk::ReadText(count));
  ASSERT_GT(writes, 10u);
  RunShell("cd " + ShellQuote(work_.path()) + " && VANTRYX_DISKS=" + ShellQuote(image_) +
               " LD_PRELOAD=" + ShellQuote(shim) + " VX_CRASH_FILE=" + ShellQuote(image_) +
               " VX_CRASH_MODE=kill VX_CRASH_AT=" + std::to_string(writes / 2) + " " +
               ShellQuote(vxtest::BinaryDir() + "/tools/vantryx-cli") + " --yes redistribute 0 " +
               std::to_string(target) + " >/dev/null 2>&1",
           &st);
  ASSERT_TRUE(WIFSIGNALED(st) || WEXITSTATUS(st) == 137) << st;

  const std::string cut = vxtest::FileDigest(image_);
  out = Cli("scan", &st);
  EXPECT_EQ(st, 0) << out;

  EXPECT_NE(out.find("disk 0: an interrupted redistribution was found; it is left as it is"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("waiting: an interrupted operation is on this disk;"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\"vantryx-cli --yes scan\" finishes it"), std::string::npos) << out;
  EXPECT_NE(out.find("0 of 1 disk offered"), std::string::npos) << out;
  out = Cli("redistribute 0 " + std::to_string(mac), &st);
  EXPECT_EQ(st, 1) << out;
  EXPECT_NE(out.find("0x00011171"), std::string::npos) << out;
  EXPECT_EQ(out.find("<error>"), std::string::npos) << out;
  EXPECT_EQ(vxtest::FileDigest(image_), cut) << "nothing but finishing touches a waiting disk";

  out = Cli("--yes scan", &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_NE(out.find("finishing it"), std::string::npos) << out;
  EXPECT_NE(out.find("1 of 1 disk offered"), std::string::npos) << out;
  EXPECT_EQ(PartitionBytes(image_, 2), target);
  EXPECT_EQ(SgdiskField(image_, 3, "Partition name"), "Windows");
  EXPECT_NE(RunShell("sgdisk -v " + ShellQuote(image_)).find("No problems found"),
            std::string::npos);
  EXPECT_EQ(Verify(true), "");
}

// Flush N of the redistribution fails (through the crash shim), the image
// keeping the writes before it or losing those since the flush before, as
// Linux drops the pages whose writeback failed and answers the next flush
// with 0: the command exits 1 with the engine's text and the disk's name,
// never "redistribute done"; the next start ("--yes scan") and at most one
// rerun of the same request leave the asked layout, which sgdisk -v and the
// fixture's verifier (every file, ntfsfix -n, ntfsresize --info, the HFS+
// checker) accept. Flushes sampled: the first, the tenth (the shrunk Mac
// volume's), the fifth from the end (the Windows partition's grow) and
// the last; the two between were once taken for success, the second left
// the Windows partition short of its NTFS volume.
TEST_F(DriverOnDisk, ARedistributionWhoseFlushFailsFailsNamingTheDiskAndTheNextStartFinishesIt) {
  VX_NEED_CRASH_SHIM();
  const std::string shim = vxtest::CrashShimPath();
  int st = 0;
  std::string out = Cli("scan", &st);
  ASSERT_EQ(st, 0) << out;
  const uint64_t mac = PartitionBytes(image_, 2);
  const uint64_t target = (mac - mac / 4) & ~uint64_t(0xFFFFF);
  const std::string original = work_.file("original.img"), report = work_.file("flushes");
  RunShell("cp --sparse=always " + ShellQuote(image_) + " " + ShellQuote(original));
  const auto underShim = [&](const std::string& mode, uint64_t at, int* status) {
    return RunShell("cd " + ShellQuote(work_.path()) + " && VANTRYX_DISKS=" + ShellQuote(image_) +
                        " LD_PRELOAD=" + ShellQuote(shim) + " VX_CRASH_FILE=" + ShellQuote(image_) +
                        " VX_CRASH_MODE=" + mode + " VX_CRASH_AT=" + std::to_string(at) +
                        " VX_CRASH_REPORT=" + ShellQuote(report) + " " +
                        ShellQuote(vxtest::BinaryDir() + "/tools/vantryx-cli") +
                        " --yes redistribute 0 " + std::to_string(target) + " 2>&1",
                    status);
  };
  underShim("flush-count", 0, &st);
  ASSERT_EQ(st, 0);
  const uint64_t flushes = std::stoull("0" + demodisk::ReadText(report));
  ASSERT_GT(flushes, 15u);
  const uint64_t asked = PartitionBytes(image_, 2);
  ASSERT_EQ(asked, target);
  for (const char* mode : {"flush-eio", "flush-lost"})
    for (uint64_t n : {uint64_t{1}, uint64_t{10}, flushes - 5, flushes}) {
      SCOPED_TRACE(std::string(mode) + " at flush " + std::to_string(n) + " of " +
                   std::to_string(flushes));
      RunShell("cp --sparse=always " + ShellQuote(original) + " " + ShellQuote(image_));
      out = underShim(mode, n, &st);
      EXPECT_EQ(st, 1) << out;
      EXPECT_EQ(out.find("redistribute done"), std::string::npos) << out;
      EXPECT_NE(out.find("redistribute failed: 0x"), std::string::npos) << out;
      EXPECT_NE(out.find("(disk 0, disk.img)"), std::string::npos) << out;
      out = Cli("--yes scan", &st);
      EXPECT_EQ(st, 0) << out;
      if (PartitionBytes(image_, 2) != target) {
        out = Cli("--yes redistribute 0 " + std::to_string(target), &st);
        EXPECT_EQ(st, 0) << out;
      }
      EXPECT_EQ(PartitionBytes(image_, 2), target);
      EXPECT_NE(RunShell("sgdisk -v " + ShellQuote(image_)).find("No problems found"),
                std::string::npos);
      EXPECT_EQ(Verify(true), "");
      if (HasFailure()) return;
    }
}

// A wrong command line says what is wrong, naming the argument, and exits
// with 2 before it looks at a disk; --help is the answer asked for.
TEST(CliUsage, BadArgumentsAreNamedAndTouchNothing) {
  vxtest::TempDir work;
  const struct {
    const char* args;
    const char* said;
  } cases[] = {
      {"", "no command given"},
      {"frobnicate", "unknown command \"frobnicate\""},
      {"scan extra", "scan takes no arguments"},
      {"redistribute 0", "redistribute takes a disk number and a size"},
      {"redistribute x 1G", "\"x\" is not a disk number"},
      {"redistribute 0 80MB", "\"80MB\" is not a size"},
      {"redistribute 0 12Q", "\"12Q\" is not a size"},
      {"redistribute 0 99999999999999999999", "\"99999999999999999999\" is not a size"},
      {"redistribute 0 99999999T", "\"99999999T\" is not a size"},
      {"fix-layout", "fix-layout takes a disk number"},
      {"fix-layout 4294967296", "\"4294967296\" is not a disk number"},
      {"--bogus scan", "unknown option \"--bogus\""},
      {"--logs", "--logs needs a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    int st = 0;
    const std::string err =
        RunShell(demodisk::CliCommand(work.path(), "") + " " + c.args + " 2>&1 >/dev/null", &st);
    EXPECT_EQ(st, 2);
    EXPECT_EQ(err.rfind(std::string("vantryx-cli: ") + c.said, 0), 0u) << err;
    EXPECT_NE(err.find("\nusage: vantryx-cli"), std::string::npos) << err;
  }
  EXPECT_TRUE(vxtest::RunShell("ls -A " + ShellQuote(work.path())).empty()) << "no state made";
  int st = 0;
  const std::string help =
      RunShell(demodisk::CliCommand(work.path(), "") + " --help 2>/dev/null", &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(help.rfind("usage: vantryx-cli", 0), 0u) << help;
  EXPECT_NE(help.find("redistribute DISK SIZE"), std::string::npos) << help;
}

}  // namespace
