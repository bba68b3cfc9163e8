// SPDX-License-Identifier: GPL-2.0-or-later
// Layout repairs through vantryx-cli on disks the outside tools made: a
// Windows partition left with the Microsoft reserved type is offered for a
// type repair and retyped as basic data; the sgdisk and fdisk views agree
// afterwards.
#include <gtest/gtest.h>

#include "helper/stub/tests/demo_disk.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace {

using vxtest::RunShell;
using vxtest::ShellQuote;

class LayoutRepair : public ::testing::Test {
 protected:
  void SetUp() override { VX_NEED_TOOLS("sgdisk", "fdisk", "truncate"); }
  std::string Cli(const std::string& image, const std::string& args, int* st) {
    return RunShell(demodisk::CliCommand(work_.path(), image) + " " + args + " 2>&1", st);
  }
  void NeedEngine() {
    const std::string missing = demodisk::MissingAction(demodisk::CliLog(work_.path()));
    if (!missing.empty()) VX_MISSING() << "the engine does not implement " << missing << " yet";
  }
  vxtest::TempDir work_;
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
// reports the bad layout, fix-layout repairs it, and sgdisk and fdisk
// agree on the bounds afterwards.
TEST_F(LayoutRepair, AStaleHybridMbrEntryIsReportedAndRepaired) {
  VX_NEED_TOOLS("mkntfs", "ntfsfix", "python3");
  const std::string image = work_.file("stale.img");
  ASSERT_EQ(demodisk::CopyTo(image), "");
  int st = 0;
  std::string out;
  // The third MBR entry (at 446 + 32): its first sector and length, LE.
  RunShell(
      "/usr/bin/python3 -c \"import struct,sys; f=open(sys.argv[1],'r+b'); f.seek(446+32+8); "
      "s,n=struct.unpack('<II',f.read(8)); f.seek(446+32+8); "
      "f.write(struct.pack('<II',s+2048,n-2048))\" " +
          ShellQuote(image),
      &st);
  ASSERT_EQ(st, 0);
  ASSERT_NE(RunShell("sgdisk -v " + ShellQuote(image)).find("problem"), std::string::npos);
  out = Cli(image, "scan", &st);
  ASSERT_EQ(st, 0) << out;
  if (out.find("disagree") == std::string::npos) {
    NeedEngine();
    if (IsSkipped() || HasFatalFailure()) return;
  }
  ASSERT_NE(
      out.find("its hybrid MBR and its GPT disagree;\n  \"vantryx-cli fix-layout 0\" repairs"),
      std::string::npos)
      << out;
  out = Cli(image, "fix-layout 0", &st);
  if (st != 0) {
    NeedEngine();
    if (IsSkipped() || HasFatalFailure()) return;
  }
  ASSERT_EQ(st, 0) << out;
  EXPECT_NE(RunShell("sgdisk -v " + ShellQuote(image)).find("No problems found"),
            std::string::npos);
  const std::string gpt = RunShell("sgdisk -i 3 " + ShellQuote(image));
  const std::string mbr = RunShell("fdisk -t dos -l -o Start,End,Id " + ShellQuote(image));
  const std::string first = gpt.substr(gpt.find("First sector: ") + 14);
  EXPECT_NE(mbr.find(first.substr(0, first.find(' '))), std::string::npos) << gpt << mbr;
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
