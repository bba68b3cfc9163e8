// SPDX-License-Identifier: GPL-2.0-or-later
// The raw copy of the demo disk onto a larger and onto a smaller disk,
// judged from outside: every partition that fits is the source's byte for
// byte, the target's table (sgdisk) names exactly those, and the target
// keeps its own disk signature. A copy cut off at its writes, onto a
// larger or a smaller disk, leaves a target whose table names nothing or
// the partitions that fit, in a table made for the target's own size.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/stub1/copy/diskcopy.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/windemo.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"

namespace copy_disk_raw_test {

namespace {

using vxscan::kDemoEfi;
using vxscan::kDemoEnd;
using vxscan::kDemoMac;
using vxscan::kDemoWin;
using vxscan::Sh;

constexpr uint32_t kTargetSignature = 0x5EC0DA7A;
constexpr uint64_t kDemoBytes = 192ull << 20;

class CopyDiskRaw : public vxscan::ScanTest {
 protected:
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }
  std::string Target(uint64_t mib) { return TargetOfSectors(mib << 11); }
  std::string TargetOfSectors(uint64_t sectors) {
    std::string image = Image("target.img", sectors * 512);
    int st = -1;
    Sh("printf 'label: dos\nlabel-id: 0x5ec0da7a\n' | sfdisk --quiet '" + image + "'", &st);
    EXPECT_EQ(st, 0);
    return image;
  }
  static std::string Range(const std::string& image, uint64_t first, uint64_t end) {
    const std::string range = image + ".range";
    EXPECT_TRUE(vxtest::ExtractRange(image, first * 512, (end - first) * 512, range));
    std::string sum = vxtest::FileDigest(range);
    Sh("rm -f '" + range + "'");
    return sum;
  }
  static uint32_t Signature(const std::string& image) {
    return le::get<uint32_t>(vxscan::ReadAt(image, 440, 4).data());
  }
  static std::string Entries(const std::string& image) {
    return Sh("sgdisk -p '" + image + "' 2>/dev/null | awk '/^ +[0-9]+ /{print $2, $3}'");
  }

  // The "start end" lines of the source's entries that end below the
  // target's last usable sector: what a finished copy's table names.
  static std::string FittingEntries(const std::string& source, uint64_t targetMib) {
    std::string out;
    const uint64_t lastUsable = (targetMib << 20) / 512 - 34;
    for (auto [first, end] :
         {std::pair{kDemoEfi, kDemoMac}, {kDemoMac, kDemoWin}, {kDemoWin, kDemoEnd + 1}})
      if (end - 1 <= lastUsable)
        out += std::to_string(first) + " " + std::to_string(end - 1) + "\n";
    EXPECT_NE(Entries(source).find(out), std::string::npos);
    return out;
  }

  // Cuts the copy onto a target of targetMib at writes through the target
  // (every one, or a sample that holds the first, the emptying's and the
  // writes around the tables', and the last), starting again from a fresh
  // target each time. The table the GPT tools find names nothing, or the
  // source's partitions that fit, over their data, in a table made for the
  // target's own size.
  void Cuts(uint64_t targetMib, bool every) {
    const std::string source = DemoImage();
    std::string target = Target(targetMib);
    Scan({source, target}, false);
    std::vector<std::pair<uint64_t, uint32_t>> writes;
    guards_[1]->log = &writes;
    CBaseObj::m_writeEnable = 1;
    ASSERT_EQ(CDiskCopy::CopyRaw(Disk(0), Disk(1), RawDiskCopyOptions{.noBootFixups = true}),
              JRV_OK);
    CBaseObj::m_writeEnable = 0;
    guards_[1]->log = nullptr;
    Close();
    const auto total = static_cast<int64_t>(writes.size());
    ASSERT_GT(total, 4);
    // The copy of the first chunk (the source's boot code) is the one
    // write at sector 0 after the data.
    int64_t tables = -1;
    for (int64_t n = total - 1; n >= 0 && tables < 0; --n)
      if (writes[static_cast<size_t>(n)].first == 0 && writes[static_cast<size_t>(n)].second > 64)
        tables = n;
    ASSERT_GT(tables, 0);
    std::vector<int64_t> cuts;
    if (every) {
      for (int64_t n = 0; n < total; ++n) cuts.push_back(n);
    } else if (targetMib << 20 > kDemoBytes) {
      // 3 and 4 fall between the style conversion of the emptied target
      // and the commit after it, which once left a GPT naming only a
      // reserved partition that neither disk had. The write after the
      // first chunk's once met the source's own table, made for the
      // source's size.
      cuts = {0, 3, 4, tables - 1, tables, tables + 1, total - 1};
    } else {
      cuts = {tables, tables + 1, total - 1};
    }
    const std::string expected = FittingEntries(source, targetMib);
    const std::string lastUsable = std::to_string((targetMib << 20) / 512 - 34);
    const std::string sourceSum = vxtest::FileDigest(source);
    for (int64_t cut : cuts) {
      if (cut < 0 || cut >= total) continue;
      SCOPED_TRACE("cut at write " + std::to_string(cut) + " of " + std::to_string(total));
      int st = -1;
      Sh("rm -f '" + target + "'", &st);
      target = Target(targetMib);
      Scan({source, target}, false);
      guards_[1]->writesLeft = cut;
      CBaseObj::m_writeEnable = 1;
      EXPECT_NE(CDiskCopy::CopyRaw(Disk(0), Disk(1), RawDiskCopyOptions{.noBootFixups = true}),
                JRV_OK);
      CBaseObj::m_writeEnable = 0;
      Close();
      EXPECT_EQ(vxtest::FileDigest(source), sourceSum);
      // sgdisk reads a table (or finds none) without giving up; it gives
      // up on a table made for a larger disk, and asks which to read where
      // an MBR without a protective entry stands beside a GPT (the emptied
      // target between the commits of its two styles), which may happen
      // only while both name nothing.
      const std::string print = Sh("sgdisk -p '" + target + "' 2>&1", &st);
      if (st != 0) {
        EXPECT_EQ(Sh("sfdisk -d '" + target + "' 2>&1").find("start="), std::string::npos) << print;
        const std::string verify = Sh("sgdisk -v '" + target + "' 2>&1");
        EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
        continue;
      }
      const std::string entries = Entries(target);
      if (entries.empty()) continue;
      // A table that names partitions names those that fit, over their
      // data, and ends where the target does.
      EXPECT_EQ(entries, expected);
      EXPECT_NE(print.find("last usable sector is " + lastUsable), std::string::npos) << print;
      const std::string verify = Sh("sfdisk -V '" + target + "' 2>&1");
      EXPECT_NE(verify.find("No errors detected"), std::string::npos) << verify;
      for (auto [first, end] :
           {std::pair{kDemoEfi, kDemoMac}, {kDemoMac, kDemoWin}, {kDemoWin, kDemoEnd + 1}})
        if (expected.find(std::to_string(first) + " ") != std::string::npos) {
          EXPECT_EQ(Range(target, first, end), Range(source, first, end)) << first;
        }
    }
  }
};

TEST_F(CopyDiskRaw, ALargerTargetGetsEveryPartitionAndKeepsItsSignature) {
  const std::string source = DemoImage();
  const std::string target = Target(256);
  Scan({source, target}, false);
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(CDiskCopy::CopyRaw(Disk(0), Disk(1), RawDiskCopyOptions{.noBootFixups = true}), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  for (auto [first, end] :
       {std::pair{kDemoEfi, kDemoMac}, {kDemoMac, kDemoWin}, {kDemoWin, kDemoEnd + 1}})
    EXPECT_EQ(Range(target, first, end), Range(source, first, end)) << first;
  EXPECT_EQ(Signature(target), kTargetSignature);
  EXPECT_NE(Sh("sgdisk -v '" + target + "'").find("No problems found"), std::string::npos)
      << Sh("sgdisk -v '" + target + "'");
  const std::string parts = Sh("sgdisk -p '" + target + "' | awk '/^ +[0-9]+ /{print $2, $3}'");
  EXPECT_EQ(parts, Sh("sgdisk -p '" + source + "' | awk '/^ +[0-9]+ /{print $2, $3}'"));
}

TEST_F(CopyDiskRaw, ASmallerTargetGetsThePartitionsThatFit) {
  const std::string source = DemoImage();
  // Ends inside the Windows partition.
  const std::string target = Target(160);
  Scan({source, target}, false);
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(CDiskCopy::CopyRaw(Disk(0), Disk(1), RawDiskCopyOptions{.noBootFixups = true}), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(Range(target, kDemoMac, kDemoWin), Range(source, kDemoMac, kDemoWin));
  EXPECT_EQ(Signature(target), kTargetSignature);
  const std::string parts = Sh("sgdisk -p '" + target + "' | awk '/^ +[0-9]+ /{print $2, $3}'");
  EXPECT_EQ(parts, std::to_string(kDemoEfi) + " " + std::to_string(kDemoMac - 1) + "\n" +
                       std::to_string(kDemoMac) + " " + std::to_string(kDemoWin - 1) + "\n");
  // The table is the target's own: its backup copy at the target's end.
  EXPECT_NE(Sh("sgdisk -v '" + target + "'").find("No problems found"), std::string::npos)
      << Sh("sgdisk -v '" + target + "'");
}

TEST_F(CopyDiskRaw, ACutAtSampledWritesLeavesAnEmptyTableOrTheWholeCopy) { Cuts(256, false); }
TEST_F(CopyDiskRaw, ACutAtSampledWritesOntoASmallerDiskLeavesAnEmptyTableOrTheCopyThatFits) {
  Cuts(160, false);
}
TEST_F(CopyDiskRaw, ACutAtEveryWriteLeavesAnEmptyTableOrTheWholeCopy) { Cuts(256, true); }
TEST_F(CopyDiskRaw, ACutAtEveryWriteOntoASmallerDiskLeavesAnEmptyTableOrTheCopyThatFits) {
  Cuts(160, true);
}

// The Windows partition ends inside the target's last 33 sectors, where
// the target's backup GPT goes: its data is not copied whole, so the
// target names the two partitions before it, and the copy succeeds.
TEST_F(CopyDiskRaw, APartitionEndingInTheTargetsBackupTableIsLeftOutOfItsTable) {
  const std::string source = DemoImage();
  const std::string target = TargetOfSectors(kDemoEnd + 20);
  Scan({source, target}, false);
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(CDiskCopy::CopyRaw(Disk(0), Disk(1), RawDiskCopyOptions{.noBootFixups = true}), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(Entries(target), std::to_string(kDemoEfi) + " " + std::to_string(kDemoMac - 1) + "\n" +
                                 std::to_string(kDemoMac) + " " + std::to_string(kDemoWin - 1) +
                                 "\n");
  for (auto [first, end] : {std::pair{kDemoEfi, kDemoMac}, {kDemoMac, kDemoWin}})
    EXPECT_EQ(Range(target, first, end), Range(source, first, end)) << first;
  const std::string verify = Sh("sgdisk -v '" + target + "' 2>&1");
  EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
  const std::string sf = Sh("sfdisk -V '" + target + "' 2>&1");
  EXPECT_NE(sf.find("No errors detected"), std::string::npos) << sf;
}

// A source whose GPT names two partitions over the same sectors: the
// target's table cannot hold both. The copy names the first, over its
// data, and says that the second is missing; never an empty table with
// success.
TEST_F(CopyDiskRaw, ASourceWithOverlappingEntriesGivesAnErrorAndNamesWhatFits) {
  VX_NEED_TOOLS("python3");
  const std::string source = Image("overlap.img", 64u << 20);
  int st = -1;
  Sh("sgdisk -n 1:2048:43007 -t 1:0700 -n 2:43008:83967 -t 2:0700 '" + source + "'", &st);
  ASSERT_EQ(st, 0);
  // The second entry made to start inside the first, both copies of the
  // table and their checksums rewritten to match.
  const std::string script = dir_ / "overlap.py";
  ASSERT_TRUE(vxtest::WriteFileBytes(
      script, std::string_view("import struct, sys, zlib\n"
                               "f = open(sys.argv[1], 'r+b')\n"
                               "def fix(header_lba):\n"
                               "    f.seek(header_lba * 512); h = bytearray(f.read(92))\n"
                               "    entries, count, size = struct.unpack_from('<QII', h, 72)\n"
                               "    f.seek(entries * 512); e = bytearray(f.read(count * size))\n"
                               "    struct.pack_into('<Q', e, size + 32, 30000)\n"
                               "    f.seek(entries * 512); f.write(e)\n"
                               "    struct.pack_into('<I', h, 88, zlib.crc32(e) & 0xffffffff)\n"
                               "    struct.pack_into('<I', h, 16, 0)\n"
                               "    struct.pack_into('<I', h, 16, zlib.crc32(h) & 0xffffffff)\n"
                               "    f.seek(header_lba * 512); f.write(h)\n"
                               "    return struct.unpack_from('<Q', h, 32)[0]\n"
                               "fix(fix(1))\n")));
  Sh("python3 '" + script + "' '" + source + "'", &st);
  ASSERT_EQ(st, 0);
  ASSERT_NE(Sh("sgdisk -v '" + source + "' 2>&1").find("overlap"), std::string::npos)
      << Sh("sgdisk -v '" + source + "' 2>&1");
  const std::string target = Target(96);
  Scan({source, target}, false);
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(CDiskCopy::CopyRaw(Disk(0), Disk(1), RawDiskCopyOptions{.noBootFixups = true}),
            JRV_E_INCOMPATIBLE_DATA);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(Entries(target), "2048 43007\n");
  EXPECT_EQ(Range(target, 2048, 43008), Range(source, 2048, 43008));
  const std::string verify = Sh("sgdisk -v '" + target + "' 2>&1");
  EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
}

// The boot corrections after a raw copy: the boot status file of the
// Windows installation on the copy is marked (bytes 10 and 11 set, read
// back with ntfscat), so that the copied Windows does not open its
// recovery menu at its first start; the source's stays as it was.
TEST_F(CopyDiskRaw, ACopiedWindowsHasItsBootStatusMarked) {
  VX_NEED_TOOLS("hivexget", "hivexregedit", "ntfscat", "ntfscp", "mkntfs", "flock", "xxd");
  const std::string source = dir_ / "windows.img";
  ASSERT_EQ(vxscan::MakeWindowsDemo("--windows-version 6.3.9600.16384", source), "");
  const std::string part = dir_ / "win.part", zeros = dir_ / "bootstat.dat";
  int st = -1;
  ASSERT_TRUE(vxtest::ExtractRange(source, kDemoWin * 512, (kDemoEnd + 1 - kDemoWin) * 512, part));
  Sh("head -c 65536 /dev/zero > '" + zeros + "' && ntfscp -f '" + part + "' '" + zeros +
         "' Windows/bootstat.dat",
     &st);
  ASSERT_EQ(st, 0);
  ASSERT_TRUE(vxtest::PutFileAt(part, source, kDemoWin * 512));
  const std::string target = Target(256);
  Scan({source, target}, false);
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(CDiskCopy::CopyRaw(Disk(0), Disk(1), RawDiskCopyOptions{}), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  const auto mark = [&](const std::string& image) {
    EXPECT_TRUE(vxtest::ExtractRange(image, kDemoWin * 512, (kDemoEnd + 1 - kDemoWin) * 512, part));
    return Sh("ntfscat '" + part + "' Windows/bootstat.dat | xxd -s 10 -l 2 -p");
  };
  EXPECT_EQ(mark(target), "0101\n");
  EXPECT_EQ(mark(source), "0000\n");
}

// An MBR source with logical partitions: the target's own empty table
// stands until the rebuilt model commits the source's entries, boot
// records included.
TEST_F(CopyDiskRaw, AnMbrSourceWithLogicalPartitionsLandsWhole) {
  const std::string source = Image("mbr.img", 64u << 20);
  int st = -1;
  Sh("printf 'label: dos\nlabel-id: 0x1234abcd\nstart=2048,size=20480,type=7\n"
     "start=22528,size=40960,type=5\nstart=24576,size=8192,type=83\n"
     "start=34816,size=8192,type=b\n' | sfdisk --quiet '" +
         source + "'",
     &st);
  ASSERT_EQ(st, 0);
  const std::string target = Target(96);
  Scan({source, target}, false);
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(CDiskCopy::CopyRaw(Disk(0), Disk(1), RawDiskCopyOptions{.noBootFixups = true}), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  const std::string entries = "sfdisk -d '" + target + "' | grep start= | sed 's/^[^:]*://'";
  EXPECT_EQ(Sh(entries), Sh("sfdisk -d '" + source + "' | grep start= | sed 's/^[^:]*://'"));
  const std::string verify = Sh("sfdisk -V '" + target + "' 2>&1");
  EXPECT_NE(verify.find("No errors detected"), std::string::npos) << verify;
  EXPECT_EQ(Signature(target), kTargetSignature);
}

TEST_F(CopyDiskRaw, RefusesTheSameDiskAndMissingOnes) {
  const std::string source = Image("small.img", 8u << 20);
  int st = -1;
  Sh("sgdisk -o '" + source + "'", &st);
  ASSERT_EQ(st, 0);
  Scan({source}, false);
  EXPECT_EQ(CDiskCopy::CopyRaw(Disk(0), Disk(0), RawDiskCopyOptions{}), JRV_E_DISK_NOT_VALID);
  EXPECT_EQ(CDiskCopy::CopyRaw(Disk(0), nullptr, RawDiskCopyOptions{}), JRV_E_BAD_PARAMETER);
}

}  // namespace

}  // namespace copy_disk_raw_test
