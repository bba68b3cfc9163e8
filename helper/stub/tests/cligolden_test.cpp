// SPDX-License-Identifier: GPL-2.0-or-later
// What vantryx-cli prints, line for line, against reviewed golden copies
// (golden/cli_*.golden beside this file): the scan and a redistribution of
// the demo disk, a request outside its limits, and the scan of every kind
// of disk it does not offer, each with its reason. The test's own folder
// is masked as <work> and the exit status is the last line; percentages
// inside a stage are left out.
// VX_UPDATE_GOLDEN=1 writes the golden copies instead (review them before
// committing).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "helper/stub/tests/demo_disk.h"
#include "testsupport/command.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/textpattern.h"
#include "testsupport/treepaths.h"

namespace {

using vxtest::RunShell;
using vxtest::ShellQuote;

class CliGolden : public ::testing::Test {
 protected:
  // The command's output and exit status, the work folder masked.
  std::string Run(const std::string& disks, const std::string& args) {
    int st = 0;
    std::string out =
        RunShell(demodisk::CliCommand(work_.path(), disks) + " " + args + " 2>&1", &st);
    for (size_t at; (at = out.find(work_.path())) != std::string::npos;)
      out.replace(at, work_.path().size(), "<work>");
    return WithoutInnerPercentages(out) + "exit " + std::to_string(st) + "\n";
  }
  // The percentages inside a stage follow the engine's chunks of work and
  // the clock, not the output's form: only those a stage starts or ends
  // with (0, 33, 66, 100) stay.
  static std::string WithoutInnerPercentages(const std::string& out) {
    static const vxtest::TextPattern inner("^  ([0-9]+)%$");
    std::istringstream lines(out);
    std::string kept, line;
    vxtest::PatternGroups m;
    while (std::getline(lines, line)) {
      if (inner.Matches(line, &m)) {
        const int percent = std::stoi(m[1]);
        if (percent != 0 && percent != 33 && percent != 66 && percent != 100) continue;
      }
      kept += line + "\n";
    }
    return kept;
  }
  void Compare(const std::string& name, const std::string& got) {
    const std::string path =
        vxtest::SourceDir() + "/helper/stub/tests/golden/cli_" + name + ".golden";
    if (const char* update = std::getenv("VX_UPDATE_GOLDEN");
        update && std::string(update) == "1") {
      std::ofstream(path) << got;
      return;
    }
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << path;
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(got, want.str()) << name;
  }
  std::string Sh(const std::string& command) {
    int st = 0;
    std::string out = RunShell("{ " + command + "; } 2>&1", &st);
    EXPECT_EQ(st, 0) << command << "\n" << out;
    return out;
  }
  vxtest::TempDir work_;
};

// The demo disk: what the scan shows, a redistribution to a size that is
// whole sectors but no whole 4 KiB (the rounding printed, the progress,
// the scan after), and a request below the limits.
TEST_F(CliGolden, TheDemoDisk) {
  VX_NEED_TOOLS("sgdisk", "mkntfs", "ntfsfix");
  const std::string image = work_.file("demo.img");
  ASSERT_EQ(demodisk::CopyTo(image), "");
  Compare("demo_scan", Run(image, "scan"));
  Compare("demo_refused", Run(image, "--yes redistribute 0 1M"));
  Compare("demo_redistribute", Run(image, "--no redistribute 0 83886592"));
}

// Disks that are not offered, each for its reason; sgdisk and sfdisk make
// them, with nothing in the volumes but what the reason needs.
TEST_F(CliGolden, DisksThatAreNotOffered) {
  VX_NEED_TOOLS("sgdisk", "sfdisk", "truncate");
  const std::string after = work_.file("after-windows.img"), mbr = work_.file("mbr-only.img"),
                    nomac = work_.file("no-mac.img");
  const std::string gpt = "truncate -s 200M ";
  Sh(gpt + ShellQuote(after) + " && sgdisk -a 8 -n 1:40:+40M -t 1:ef00 -n 2:0:+60M -t 2:af00 " +
     "-n 3:0:+60M -t 3:0700 -n 4:0:0 -t 4:8300 " + ShellQuote(after));
  Sh(gpt + ShellQuote(nomac) + " && sgdisk -a 8 -n 1:40:+40M -t 1:ef00 -n 2:0:0 -t 2:0700 " +
     ShellQuote(nomac));
  Sh(gpt + ShellQuote(mbr) +
     " && printf 'start=2048, size=204800, type=af\\nstart=206848, type=7\\n' | sfdisk -q " +
     ShellQuote(mbr));
  const std::string missing = work_.file("missing.img");
  Compare("refused_scan", Run(after + ":" + mbr + ":" + nomac + ":" + missing, "scan"));
  Compare("refused_redistribute", Run(after + ":" + missing, "--yes redistribute 0 100M"));
  // Without VANTRYX_DISKS the kernel's disks are looked at: here a folder
  // standing for the kernel's list, holding none.
  const std::string sys = work_.file("sys-block");
  Sh("mkdir " + ShellQuote(sys));
  int st = 0;
  std::string out =
      RunShell("cd " + ShellQuote(work_.path()) + " && env -u VANTRYX_DISKS XDG_STATE_HOME=" +
                   ShellQuote(work_.path()) + " VANTRYX_SYS_BLOCK=" + ShellQuote(sys) + " " +
                   ShellQuote(vxtest::BinaryDir() + "/tools/vantryx-cli") + " scan 2>&1",
               &st);
  Compare("unset_scan", out + "exit " + std::to_string(st) + "\n");
}

// An HFS+ volume that does not check clean: xorriso's -hfsplus volumes
// leave a block marked in use that nothing owns. The scan names the
// finding and offers no limits.
TEST_F(CliGolden, AMacVolumeThatDoesNotCheckClean) {
  VX_NEED_TOOLS("xorriso", "sgdisk", "mkntfs", "python3", "truncate");
  const std::string tree = work_.file("tree"), iso = work_.file("x.iso"),
                    image = work_.file("xorriso.img");
  // Four thousand small files, as many as the volume the fault was found on.
  Sh("/usr/bin/python3 -c \"import os,sys\nfor d in range(40):\n "
     "p=os.path.join(sys.argv[1],'dir%02d'%d); "
     "os.makedirs(p)\n for f in range(100): open(os.path.join(p,'file%03d.txt'%f),'w').write('%d "
     "%d\\n'%(d,f)*(f+1))\" " +
     ShellQuote(tree));
  Sh("xorriso -as mkisofs -hfsplus -V XO -o " + ShellQuote(iso) + " " + ShellQuote(tree));
  // The HFS+ volume's place in the ISO's Apple partition map.
  const std::string where =
      Sh("/usr/bin/python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(65536); "
         "b=struct.unpack('>H',d[2:4])[0]\n"
         "for i in range(1,16):\n e=d[i*b:(i+1)*b]\n if e[0:2]!=b'PM': break\n"
         " if e[48:57]==b'Apple_HFS': print(*struct.unpack('>II',e[8:16]))\" " +
         ShellQuote(iso));
  std::istringstream in(where);
  uint64_t start = 0, count = 0;
  ASSERT_TRUE(in >> start >> count) << where;
  const uint64_t mac = 40960;
  Sh("truncate -s 96M " + ShellQuote(image) +
     " && sgdisk -a 8 -n 1:40:40959 -t 1:ef00 -n 2:" + std::to_string(mac) + ":" +
     std::to_string(mac + count - 1) + " -t 2:af00 -n 3:0:0 -t 3:0700 " + ShellQuote(image) +
     " >/dev/null && sgdisk -h 2:3 " + ShellQuote(image) + " >/dev/null");
  const uint64_t win = demodisk::FirstSector(image, 3);
  const std::string hfs = work_.file("mac.part");
  ASSERT_TRUE(vxtest::ExtractRange(iso, start * 512, count * 512, hfs));
  ASSERT_TRUE(vxtest::PutFileAt(hfs, image, mac * 512));
  const uint64_t last = demodisk::LastSector(image, 3);
  const std::string part = work_.file("windows.part");
  Sh("truncate -s " + std::to_string((last - win + 1) * 512) + " " + ShellQuote(part) +
     " && mkntfs -F -Q -q -L Windows -p " + std::to_string(win) + " -H 255 -S 63 " +
     ShellQuote(part));
  ASSERT_TRUE(vxtest::PutFileAt(part, image, win * 512));
  const std::string before = vxtest::FileDigest(image);
  Compare("unclean_scan", Run(image, "scan"));
  Compare("unclean_redistribute", Run(image, "--yes redistribute 0 20M"));
  EXPECT_EQ(vxtest::FileDigest(image), before) << "nothing written";
}

}  // namespace

// The engine's settings and logs go to the state folder, never to the
// folder the command runs in: $XDG_STATE_HOME/vantryx when that is an
// absolute path; else, for a user other than root, ~/.local/state/vantryx
// (root's /var/lib/vantryx is the machine's own and is not written here).
TEST_F(CliGolden, TheStateFolderHoldsWhatTheEngineWritesAndTheWorkingFolderNothing) {
  VX_NEED_TOOLS("find");
  const std::string cwd = work_.file("cwd"), state = work_.file("state"), home = work_.file("home"),
                    disk = work_.file("missing.img");
  Sh("mkdir " + ShellQuote(cwd) + " " + ShellQuote(home));
  const std::string cli = ShellQuote(vxtest::BinaryDir() + "/tools/vantryx-cli");
  struct Case {
    const char* name;
    std::string env;     // what the command runs with
    std::string folder;  // where the settings must land
  };
  std::vector<Case> cases = {
      {"absolute", "XDG_STATE_HOME=" + ShellQuote(state), state + "/vantryx"}};
  if (::geteuid() != 0)
    cases.push_back({"relative is ignored", "XDG_STATE_HOME=relative HOME=" + ShellQuote(home),
                     home + "/.local/state/vantryx"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int st = 0;
    const std::string out =
        RunShell("cd " + ShellQuote(cwd) + " && env " + c.env +
                     " VANTRYX_DISKS=" + ShellQuote(disk) + " " + cli + " scan 2>&1",
                 &st);
    EXPECT_EQ(RunShell("find " + ShellQuote(cwd) + " -mindepth 1"), "") << out;
    EXPECT_NE(RunShell("ls " + ShellQuote(c.folder)).find("layout.ini"), std::string::npos) << out;
  }
}
