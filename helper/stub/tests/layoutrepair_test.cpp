// SPDX-License-Identifier: GPL-2.0-or-later
// Layout repairs through vantryx-cli on disks the outside tools made: a
// Windows partition left with the Microsoft reserved type is offered for a
// type repair and retyped as basic data; a hybrid MBR and a GPT that
// disagree on an entry are made to agree on the bounds of the one that
// holds the whole volume, or left as they are, with why, where neither
// does; a repair cut off at any of its writes is finished by the next.
// The outside tools judge: sgdisk and fdisk the tables, sleuthkit and
// ntfs-3g the files, ntfsfix and the HFS+ checker the volumes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/stub1/tests/demo_fixture.h"
#include "helper/stub/tests/demo_disk.h"
#include "testsupport/command.h"
#include "testsupport/crashshim.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/fixturedisk.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace {

using vxtest::RunShell;
using vxtest::ShellQuote;

// The entries of GPT partitions 1 to 3 as sgdisk shows them, every field
// (one run shows the three in turn, as three runs would).
std::string GptEntries(const std::string& image) {
  return RunShell("sgdisk -i 1 -i 2 -i 3 " + ShellQuote(image));
}

// The MBR entries as fdisk shows them: active flag, bounds, type.
std::string MbrRows(const std::string& image) {
  const std::string out =
      RunShell("fdisk -t dos -l -o Boot,Start,End,Sectors,Id " + ShellQuote(image));
  const size_t rows = out.find("Boot");
  return rows == std::string::npos ? out : out.substr(rows);
}

// What the outside tools read of an original disk that no test changes:
// its GPT and MBR entries and the bounds of its partitions. A case judges
// many copies against one original, so it is read once, not for every
// copy.
struct Original {
  std::string image, gpt, mbr;
  uint64_t first[3] = {}, last[3] = {};  // of GPT partitions 1 to 3
};

Original ReadOriginal(const std::string& image) {
  Original o;
  o.image = image;
  o.gpt = GptEntries(image);
  o.mbr = MbrRows(image);
  for (int n = 1; n <= 3; ++n) {
    o.first[n - 1] = demodisk::FirstSector(image, n);
    o.last[n - 1] = demodisk::LastSector(image, n);
  }
  return o;
}

// "" when image holds what original does in the sectors of every GPT
// partition of original; else which partitions differ.
std::string ChangedPartitions(const std::string& image, const Original& original) {
  std::string changed;
  for (int n = 1; n <= 3; ++n) {
    const uint64_t first = original.first[n - 1];
    const uint64_t bytes = (original.last[n - 1] - first + 1) * 512;
    if (!vxtest::RangesEqual(original.image, first * 512, image, first * 512, bytes))
      changed += "the sectors of partition " + std::to_string(n) + " changed\n";
  }
  return changed;
}

// "" when a repaired image is its original again: the same GPT and MBR
// entries for sgdisk and fdisk, every partition's sectors as they were,
// and the fixture's verifier content with the tables (sgdisk -v, the MBR
// mirroring the GPT), every file of the manifest (sleuthkit, ntfs-3g) and
// the volumes (ntfsfix, ntfsresize, fsck.fat, the HFS+ checker); else what
// is not.
std::string Repaired(const std::string& image, const Original& original,
                     const std::string& manifest) {
  std::string why;
  const std::string gpt = GptEntries(image), mbr = MbrRows(image);
  if (gpt != original.gpt) why += "GPT entries now:\n" + gpt;
  if (mbr != original.mbr) why += "MBR entries now:\n" + mbr;
  why += ChangedPartitions(image, original);
  return why + vxdemo::RunVerifier("", image, manifest);
}

class LayoutRepair : public ::testing::Test {
 protected:
  void SetUp() override { VX_NEED_TOOLS("sgdisk", "fdisk", "truncate", "python3"); }
  std::string Cli(const std::string& image, const std::string& args, int* st) {
    return RunShell(demodisk::CliCommand(work_.path(), image) + " " + args + " 2>&1", st);
  }
  // The scan shows change as what fix-layout does on disk 0 of image,
  // fix-layout shows it before it repairs, and the disk is offered after.
  void ExpectRepairOf(const std::string& image, const std::string& change) {
    int st = 0;
    std::string out = Cli(image, "scan", &st);
    ASSERT_EQ(st, 0) << out;
    EXPECT_NE(out.find("its hybrid MBR and its GPT disagree;\n  \"vantryx-cli fix-layout 0\" "
                       "repairs the layout:\n    " +
                       change),
              std::string::npos)
        << out;
    out = Cli(image, "fix-layout 0", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(out.find("Repairing the layout of disk 0:\n    " + change), std::string::npos) << out;
    EXPECT_NE(out.find("1 of 1 disk offered"), std::string::npos) << out;
  }
  // vantryx-cli on image under the crash shim in mode (at its write `at`),
  // the count of writes to report; append the arguments.
  std::string Shimmed(const std::string& image, const std::string& mode, uint64_t at,
                      const std::string& report) {
    return "export LD_PRELOAD=" + ShellQuote(vxtest::CrashShimPath()) +
           " VX_CRASH_FILE=" + ShellQuote(image) + " VX_CRASH_MODE=" + mode +
           " VX_CRASH_AT=" + std::to_string(at) +
           (report.empty() ? "" : " VX_CRASH_REPORT=" + ShellQuote(report)) + "; " +
           demodisk::CliCommand(work_.path(), image);
  }
  // Moves the bounds of one entry of image in one table (stale_entry.py);
  // "" when done, else why not.
  std::string Stale(const std::string& image, const std::string& table, int index, int firstDelta,
                    int lastDelta) {
    std::string out;
    const int st = vxtest::RunCommand(
        "/usr/bin/python3 " +
            ShellQuote(vxtest::SourceDir() + "/helper/stub/tests/stale_entry.py") + " " +
            ShellQuote(image) + " " + table + " " + std::to_string(index) + " " +
            std::to_string(firstDelta) + " " + std::to_string(lastDelta),
        &out);
    return st == 0 ? std::string() : out;
  }
  // The readings of the original disk at path, taken on the first call of
  // the test; the test never writes that disk.
  const Original& OriginalAt(const std::string& path) {
    auto it = originals_.find(path);
    if (it == originals_.end()) it = originals_.emplace(path, ReadOriginal(path)).first;
    return it->second;
  }
  void NeedEngine() {
    const std::string missing = demodisk::MissingAction(demodisk::CliLog(work_.path()));
    if (!missing.empty()) VX_MISSING() << "the engine does not implement " << missing << " yet";
  }
  vxtest::TempDir work_;
  std::map<std::string, Original> originals_;
};

// A reserved-type partition larger than 1,000,000,000 bytes after the Mac
// partition is the Windows partition whose type was lost: the scan offers
// it for repair (no limits), and fix-layout gives it the basic-data type.
TEST_F(LayoutRepair, AReservedTypeWindowsPartitionIsRetypedAsBasicData) {
  const std::string image = work_.file("msr.img");
  int st = 0;
  RunShell("truncate -s 1300M " + ShellQuote(image) + " && sgdisk -n 1:2048:+40M -t 1:ef00 " +
               "-n 2:0:+100M -t 2:af00 -n 3:0:+1000M -t 3:0c01 " + ShellQuote(image),
           &st);
  ASSERT_EQ(st, 0);
  std::string out = Cli(image, "scan", &st);
  ASSERT_EQ(st, 0) << out;
  if (out.find("Microsoft reserved type") == std::string::npos) {
    NeedEngine();
    if (IsSkipped() || HasFatalFailure()) return;
  }
  ASSERT_NE(out.find("carries the Microsoft reserved type;\n  \"vantryx-cli fix-layout 0\""),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("0 of 1 disk offered"), std::string::npos) << out;
  out = Cli(image, "fix-layout 0", &st);
  if (st != 0) {
    NeedEngine();
    if (IsSkipped() || HasFatalFailure()) return;
  }
  ASSERT_EQ(st, 0) << out;
  const size_t rescan = out.find("fix-layout done");
  ASSERT_NE(rescan, std::string::npos) << out;
  EXPECT_EQ(out.find("Microsoft reserved type", rescan), std::string::npos) << out;
  const std::string info = RunShell("sgdisk -i 3 " + ShellQuote(image));
  EXPECT_NE(info.find("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"), std::string::npos) << info;
  EXPECT_NE(info.find("First sector: 288768 "), std::string::npos) << "nothing else moved\n"
                                                                   << info;
  const std::string verify = RunShell("sgdisk -v " + ShellQuote(image));
  EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
}

// The demo disk with its hybrid MBR's Windows entry made stale (it starts
// one MiB late, as after a GPT change that left the MBR behind): the scan
// reports the bad layout and what the repair changes, fix-layout gives the
// MBR entry back the bounds of the GPT partition that holds the NTFS
// volume, and the disk is the one it was: the same entries for sgdisk and
// fdisk, every partition's sectors untouched, every file read back by
// sleuthkit and ntfs-3g, the volumes clean for ntfsfix and the HFS+
// checker.
TEST_F(LayoutRepair, AStaleHybridMbrEntryIsReportedAndRepaired) {
  VX_NEED_TOOLS(VX_DEMO_TOOLS, "cmp");
  const vxdemo::Demo& demo = vxdemo::MadeDemo();
  const std::string image = work_.file("stale.img"), original = work_.file("original.img");
  ASSERT_EQ(demodisk::CopyTo(image), "");
  ASSERT_EQ(demodisk::CopyTo(original), "");
  ASSERT_EQ(Stale(image, "mbr", 3, 2048, 0), "");
  ASSERT_NE(RunShell("sgdisk -v " + ShellQuote(image)).find("problem"), std::string::npos);
  ExpectRepairOf(image,
                 "MBR entry 3 is set from sectors 239616-391167 to 237568-391167, the bounds of "
                 "GPT partition 3, which holds the whole NTFS volume\n");
  EXPECT_EQ(Repaired(image, OriginalAt(original), demo.manifest), "");
}

// One entry of the demo disk laid out as a Mac has it (the EFI system
// partition at sector 40) made stale in one of its tables: its start late
// or early, its end short or long, for the Mac partition (HFS+) and the
// Windows partition (NTFS), with the MBR or the GPT left behind. The scan
// names the entry the repair changes, fix-layout gives it the bounds of the
// one that holds the whole volume, and the disk is the one it was before
// the damage, judged by the outside tools alone as above. A GPT partition
// that is given new bounds keeps its name, unique GUID and type (sgdisk
// shows every field as it was).
TEST_F(LayoutRepair, TheEntryThatHoldsTheWholeVolumeWins) {
  VX_NEED_TOOLS(VX_DEMO_TOOLS, "cmp");
  struct Case {
    const char* name;
    const char* stale;  // the table left behind: "mbr" or "gpt"
    int number;         // the GPT partition and its MBR entry
    int firstDelta, lastDelta;
    const char* fixture;  // make_fixture.sh's options
  };
  // Windows runs to the last usable sector on a Mac; a Windows entry that
  // reaches further needs a disk with room behind it.
  const char* mac = "--mac-layout";
  const char* room = "--efi-start 40";
  const Case cases[] = {
      {"mac late start, MBR stale", "mbr", 2, 2048, 0, mac},
      {"mac early start, MBR stale", "mbr", 2, -2048, 0, mac},
      {"mac short end, MBR stale", "mbr", 2, 0, -4096, mac},
      {"mac long end, MBR stale", "mbr", 2, 0, 1024, mac},
      {"mac late start, GPT stale", "gpt", 2, 2048, 0, mac},
      {"mac early start, GPT stale", "gpt", 2, -2048, 0, mac},
      {"mac short end, GPT stale", "gpt", 2, 0, -4096, mac},
      {"mac long end, GPT stale", "gpt", 2, 0, 1024, mac},
      {"windows late start, MBR stale", "mbr", 3, 2048, 0, mac},
      {"windows early start, MBR stale", "mbr", 3, -2048, 0, mac},
      {"windows short end, MBR stale", "mbr", 3, 0, -4096, mac},
      {"windows long end, MBR stale", "mbr", 3, 0, 1024, room},
      {"windows late start, GPT stale", "gpt", 3, 2048, 0, mac},
      {"windows early start, GPT stale", "gpt", 3, -2048, 0, mac},
      {"windows short end, GPT stale", "gpt", 3, 0, -4096, mac},
      {"windows long end, GPT stale", "gpt", 3, 0, 1024, room},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vxtest::FixtureDisk& disk = vxtest::MadeFixtureDisk(c.fixture, "192M");
    // The shared disk itself is the original: only the case's copy is
    // written.
    const std::string image = work_.file("case.img"), &original = disk.image;
    ASSERT_EQ(vxtest::CopyFixtureDisk(disk, image), "");
    const Original& before = OriginalAt(original);
    const uint64_t first = before.first[c.number - 1], last = before.last[c.number - 1];
    ASSERT_EQ(Stale(image, c.stale, c.number, c.firstDelta, c.lastDelta), "");
    const std::string number = std::to_string(c.number);
    // "MBR entry 3 is set from sectors A-B to C-D, the bounds of GPT
    // partition 3, which holds the whole ", or the same of the GPT.
    const bool mbr = std::string(c.stale) == "mbr";
    std::string change = mbr ? "MBR entry " : "GPT partition ";
    change += number;
    change += " is set from sectors ";
    change += std::to_string(first + c.firstDelta);
    change += "-";
    change += std::to_string(last + c.lastDelta);
    change += " to ";
    change += std::to_string(first);
    change += "-";
    change += std::to_string(last);
    change += mbr ? ", the bounds of GPT partition " : ", the bounds of MBR entry ";
    change += number;
    change += ", which holds the whole ";
    ExpectRepairOf(image, change);
    EXPECT_EQ(Repaired(image, before, disk.manifest), "");
  }
}

// Both tables left the Windows volume behind (the GPT entry starts one MiB
// late, the MBR entry two): neither holds a volume, so the repair cannot
// tell which is right. The scan and fix-layout say so, naming both
// entries; fix-layout fails and writes nothing.
TEST_F(LayoutRepair, WhereNeitherEntryHoldsTheVolumeNothingIsChanged) {
  VX_NEED_TOOLS(VX_DEMO_TOOLS);
  const vxtest::FixtureDisk& disk = vxtest::MadeFixtureDisk("--mac-layout", "192M");
  const std::string image = work_.file("neither.img");
  ASSERT_EQ(vxtest::CopyFixtureDisk(disk, image), "");
  ASSERT_EQ(Stale(image, "gpt", 3, 2048, 0), "");
  ASSERT_EQ(Stale(image, "mbr", 3, 4096, 0), "");
  const std::string before = vxtest::FileDigest(image);
  int st = 0;
  std::string out = Cli(image, "scan", &st);
  ASSERT_EQ(st, 0) << out;
  const std::string why =
      "and no volume this program knows starts at either: the repair leaves "
      "the disk as it is";
  EXPECT_NE(out.find(why), std::string::npos) << out;
  out = Cli(image, "fix-layout 0", &st);
  EXPECT_EQ(st, 1) << out;
  EXPECT_NE(out.find("fix-layout failed: 0x0001114D Some disk layout errors could not be fixed."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("MBR entry 3 (sectors "), std::string::npos) << out;
  EXPECT_NE(out.find(why), std::string::npos) << out;
  EXPECT_EQ(vxtest::FileDigest(image), before) << "nothing is written";
}

// fix-layout killed (through the crash shim) right after each of its
// writes, on a disk with an MBR entry left behind, with a GPT entry left
// behind, and with both at once (the MBR is written first, then the GPT's
// two copies): the user starts again (a scan, then fix-layout while the
// scan still finds the tables disagreeing), and the disk is the one it was
// before the damage, judged as above. Right after the cut no volume has
// changed either.
TEST_F(LayoutRepair, ARepairCutAtAnyOfItsWritesIsFinishedByTheNext) {
  VX_NEED_TOOLS(VX_DEMO_TOOLS, "cmp");
  VX_NEED_CRASH_SHIM();
  struct Damage {
    const char* stale;
    int number, firstDelta, lastDelta;
  };
  struct Case {
    const char* name;
    std::vector<Damage> damage;
  };
  const Case cases[] = {
      {"MBR stale", {{"mbr", 3, 2048, 0}}},
      {"GPT stale", {{"gpt", 3, 0, -4096}}},
      {"both", {{"mbr", 2, 0, -4096}, {"gpt", 3, 2048, 0}}},
  };
  const vxtest::FixtureDisk& disk = vxtest::MadeFixtureDisk("--mac-layout", "192M");
  const std::string original = work_.file("original.img"), damaged = work_.file("damaged.img");
  const std::string image = work_.file("cut.img");
  ASSERT_EQ(vxtest::CopyFixtureDisk(disk, original), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(vxtest::CopyFixtureDisk(disk, damaged), "");
    for (const Damage& d : c.damage)
      ASSERT_EQ(Stale(damaged, d.stale, d.number, d.firstDelta, d.lastDelta), "");
    const std::string count = work_.file("writes");
    RunShell("cp --sparse=always " + ShellQuote(damaged) + " " + ShellQuote(image));
    RunShell(Shimmed(image, "count", 0, count) + " fix-layout 0 >/dev/null 2>&1");
    const uint64_t writes = std::stoull("0" + demodisk::ReadText(count));
    ASSERT_GE(writes, c.damage.size()) << "one write for each table at least";
    for (uint64_t at = 1; at <= writes; ++at) {
      SCOPED_TRACE("killed after write " + std::to_string(at) + " of " + std::to_string(writes));
      RunShell("cp --sparse=always " + ShellQuote(damaged) + " " + ShellQuote(image));
      int st = 0;
      RunShell(Shimmed(image, "kill", at, "") + " fix-layout 0 >/dev/null 2>&1", &st);
      EXPECT_NE(st, 0) << "the shim kills the repair";
      EXPECT_EQ(ChangedPartitions(image, OriginalAt(original)), "");
      std::string out = Cli(image, "scan", &st);
      ASSERT_EQ(st, 0) << out;
      if (out.find("disagree") != std::string::npos) {
        out = Cli(image, "fix-layout 0", &st);
        EXPECT_EQ(st, 0) << out;
      }
      EXPECT_EQ(Repaired(image, OriginalAt(original), disk.manifest), "");
    }
  }
}

// A hybrid MBR that mirrors the EFI system partition as well (sgdisk -h
// 1:2:3) whose protective entry was stretched over the partitions and whose
// Mac mirror was dropped, as an older engine left it: the scan offers the
// disk for a repair, and the repair cuts the protective entry back to the
// tables without touching the GPT; the same layout undamaged is no repair
// case.
TEST_F(LayoutRepair, AProtectiveEntryOverTheMirrorsIsCutBack) {
  VX_NEED_TOOLS("python3");
  const std::string image = work_.file("cover.img");
  int st = 0;
  RunShell("truncate -s 300M " + ShellQuote(image) + " && sgdisk -a 8 -n 1:40:+40M -t 1:ef00 " +
               "-n 2:0:+100M -t 2:af00 -n 3:0:0 -t 3:0700 " + ShellQuote(image) +
               " >/dev/null && sgdisk -h 1:2:3 " + ShellQuote(image) + " >/dev/null",
           &st);
  ASSERT_EQ(st, 0);
  std::string out = Cli(image, "scan", &st);
  ASSERT_EQ(st, 0) << out;
  EXPECT_EQ(out.find("disagree"), std::string::npos) << "the sound hybrid is no repair case\n"
                                                     << out;
  const std::string gpt = RunShell("sgdisk -p " + ShellQuote(image));
  // Entry 1 (0xEE) to the Mac partition's end; the Mac mirror (entry 3) gone.
  RunShell(
      "/usr/bin/python3 -c \"import struct,sys; f=open(sys.argv[1],'r+b'); f.seek(446); "
      "e=bytearray(f.read(64)); s,n=struct.unpack_from('<II',e,40); "
      "struct.pack_into('<II',e,8,1,s+n-1); "
      "e[32:48]=bytes(16); f.seek(446); f.write(e)\" " +
          ShellQuote(image),
      &st);
  ASSERT_EQ(st, 0);
  ASSERT_NE(RunShell("sgdisk -v " + ShellQuote(image)).find("overlap"), std::string::npos);
  out = Cli(image, "scan", &st);
  ASSERT_EQ(st, 0) << out;
  if (out.find("disagree") == std::string::npos) {
    NeedEngine();
    if (IsSkipped() || HasFatalFailure()) return;
  }
  ASSERT_NE(out.find("its hybrid MBR and its GPT disagree"), std::string::npos) << out;
  out = Cli(image, "fix-layout 0", &st);
  ASSERT_EQ(st, 0) << out;
  EXPECT_NE(RunShell("sgdisk -v " + ShellQuote(image)).find("No problems found"),
            std::string::npos);
  EXPECT_EQ(RunShell("sgdisk -p " + ShellQuote(image)), gpt) << "the GPT is untouched";
  // The four MBR entries as first sector+sectors:type.
  const std::string mbr = RunShell(
      "/usr/bin/python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(512); "
      "print(' '.join('%d+%d:%02x' % (struct.unpack_from('<II',d,446+16*i+8)+(d[446+16*i+4],)) "
      "for i in range(4)))\" " +
      ShellQuote(image));
  EXPECT_EQ(mbr.rfind("1+39:ee 40+81920:ef ", 0), 0u) << mbr;
}

}  // namespace
