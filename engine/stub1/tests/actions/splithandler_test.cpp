// SPDX-License-Identifier: GPL-2.0-or-later
// The split of a partition through stubAct (304), recorded in a step and
// applied, judged by the outside tools: the table holds the partition at
// the length asked and a new partition behind it (sfdisk, sgdisk), both
// volumes check clean (fsck.fat), the new one is labelled "SPLITVOL", the
// chosen folder is found whole in it and every other file where it was
// (mtools), the old file system ends within its entry and each boot
// sector names its own partition's start. The simulated step shows the
// FAT width the part kept will have. A partition holding Windows is split
// only when the user agrees, and then its boot status file is marked and
// its registry names the partition's new length (hivex). Requests the
// split must refuse leave the disk as it was.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actblocks_part.h"
#include "engine/api/actcodes.h"
#include "engine/api/fscodes.h"
#include "engine/api/questioncodes.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/services/hostcallbacks.h"
#include "engine/stub1/tests/merge_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/split_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/command.h"
#include "testsupport/filedigest.h"
#include "testsupport/treepaths.h"

namespace splithandler_test {

namespace {

using blockfield::Get;
using blockfield::Put;
using vxscan::Sh;
using vxsplit::kKeeps;
using vxsplit::kNewSize;
using vxsplit::kNewStart;
using vxsplit::kStart;
using vxsplit::kWhole;

constexpr uint32_t kSplit = Code(ActCode::splitPartition), kApply = Code(ActCode::applyStep),
                   kPartInfo = Code(ActCode::getPartitionInfo);
constexpr uint32_t kListsAt = sizeof(_SPLIT_PARTITION_INFO);

class SplitHandler : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("fsck.fat", "mcopy", "sfdisk", "sgdisk", "dd", "blkid");
    image_ = work_ / "split.img";
  }

  // The split block: the partition, the length it keeps, the exclude list
  // and then the file list (multi-strings; empty: none).
  static std::vector<uint8_t> Block(uint64_t part, uint64_t keeps, const std::string& moving,
                                    const std::string& leftOut = {}) {
    std::vector<uint8_t> b(kListsAt + leftOut.size() + moving.size() + 2, 0);
    Put<uint64_t>(b.data(), offsetof(_SPLIT_PARTITION_INFO, handle), part);
    Put<uint64_t>(b.data(), offsetof(_SPLIT_PARTITION_INFO, firstSize), keeps);
    Put<uint32_t>(b.data(), offsetof(_SPLIT_PARTITION_INFO, fileListAt),
                  static_cast<uint32_t>(leftOut.size()));
    Put<uint32_t>(b.data(), offsetof(_SPLIT_PARTITION_INFO, hasFileList), moving.empty() ? 0 : 1);
    std::memcpy(b.data() + kListsAt, leftOut.data(), leftOut.size());
    std::memcpy(b.data() + kListsAt + leftOut.size(), moving.data(), moving.size());
    return b;
  }

  // The split recorded in a step of its own and applied: the simulated
  // answer, then the applied one; newHandle tells whether the simulated
  // split handed out its new partition.
  uint32_t SplitInStep(uint64_t start, uint64_t keeps, const std::string& moving,
                       uint64_t* newHandle = nullptr) {
    const uint64_t step = OpenStep();
    const uint64_t disk = Disk(0, step);
    std::vector<uint8_t> b = Block(PartAt(disk, start, step), keeps, moving);
    const uint32_t simulated = stubAct(step, kSplit, b.data(), static_cast<uint32_t>(b.size()));
    if (newHandle) *newHandle = Get<uint64_t>(b.data(), offsetof(_SPLIT_PARTITION_INFO, newHandle));
    if (simulated != 0) return simulated;
    return stubAct(step, kApply, nullptr, 0);
  }

  std::string image_;
};

// The split disk as the outside tools see it.
void ExpectSplit(const std::string& image, bool gpt) {
  if (gpt) {
    EXPECT_NE(Sh("sgdisk -v '" + image + "'").find("No problems found"), std::string::npos)
        << Sh("sgdisk -v '" + image + "'");
  } else {
    int st = 0;
    const std::string out = Sh("sfdisk -V '" + image + "'", &st);
    EXPECT_EQ(st, 0) << out;
  }
  const auto parts = vxscan::SfdiskDump(image);
  ASSERT_EQ(parts.size(), 2u) << Sh("sfdisk -d '" + image + "'");
  EXPECT_EQ(parts[0].start, kStart);
  EXPECT_EQ(parts[0].size, kKeeps);
  EXPECT_EQ(parts[1].start, kNewStart);
  EXPECT_EQ(parts[1].size, kNewSize);
  // The new entry takes the type its volume asks for: on an MBR, that of a
  // FAT16 volume under 32 MiB (4), as Windows gives it; on a GPT, the
  // basic data type of the old entry.
  EXPECT_EQ(parts[1].type, gpt ? parts[0].type : std::string("4"));
  std::string text;
  EXPECT_EQ(vxmerge::FsckFat(image, kStart, kKeeps, &text), 0) << text;
  EXPECT_EQ(vxmerge::FsckFat(image, kNewStart, kNewSize, &text), 0) << text;
  EXPECT_LE(vxmerge::FatSectors(image, kStart), kKeeps);
  EXPECT_LE(vxmerge::FatSectors(image, kNewStart), kNewSize);
  EXPECT_EQ(vxscan::Blkid(image, kNewStart, kNewSize, "LABEL"), "SPLITVOL");
  // Each boot sector names where its own partition starts (the hidden
  // sectors a DOS or Windows loader adds to the volume's sectors): the new
  // volume, made inside the old partition, names its own.
  for (const uint64_t at : {kStart, kNewStart}) {
    const std::vector<uint8_t> boot = vxscan::ReadAt(image, at * 512, 512);
    ASSERT_EQ(boot.size(), 512u);
    EXPECT_EQ(le::u32(&boot[0x1C]), at) << at;
  }
  const auto first = vxmerge::ReadFat(image, kStart);
  const auto second = vxmerge::ReadFat(image, kNewStart);
  for (const auto& [path, data] : vxsplit::Files()) {
    const bool moves = vxsplit::Moves(path);
    EXPECT_TRUE(vxmerge::Holds(moves ? second : first, path, data)) << path;
    EXPECT_FALSE((moves ? first : second).count(path)) << path;
  }
}

TEST_F(SplitHandler, TheFolderMovesIntoANewPartitionBehindTheShrunkOne) {
  for (const bool gpt : {false, true}) {
    SCOPED_TRACE(gpt ? "GPT" : "MBR");
    ASSERT_EQ(vxsplit::MakeSplitDisk(image_, gpt), "");
    ASSERT_EQ(Start(image_), 0u);
    uint64_t made = 0;
    ASSERT_EQ(SplitInStep(kStart, kKeeps, vxsplit::kMovingList, &made), 0u);
    EXPECT_NE(made, 0u);
    stubDone();
    ExpectSplit(image_, gpt);
  }
}

// Without a file list nothing moves: the new volume is there, empty.
TEST_F(SplitHandler, WithoutAFileListTheNewVolumeIsEmpty) {
  ASSERT_EQ(vxsplit::MakeSplitDisk(image_, false), "");
  ASSERT_EQ(Start(image_), 0u);
  ASSERT_EQ(SplitInStep(kStart, kKeeps, {}), 0u);
  stubDone();
  const auto parts = vxscan::SfdiskDump(image_);
  ASSERT_EQ(parts.size(), 2u);
  std::string text;
  EXPECT_EQ(vxmerge::FsckFat(image_, kNewStart, kNewSize, &text), 0) << text;
  EXPECT_EQ(vxscan::Blkid(image_, kNewStart, kNewSize, "LABEL"), "SPLITVOL");
  EXPECT_TRUE(vxmerge::ReadFat(image_, kNewStart).empty());
  const auto first = vxmerge::ReadFat(image_, kStart);
  for (const auto& [path, data] : vxsplit::Files())
    EXPECT_TRUE(vxmerge::Holds(first, path, data)) << path;
}

// What the split refuses: a length that leaves nothing for the new part
// (the whole partition, more, none) and a partition without a file
// system; the disk is left as it was.
TEST_F(SplitHandler, RefusedRequestsLeaveTheDiskAsItWas) {
  ASSERT_EQ(vxsplit::MakeSplitDisk(image_, false, true), "");
  ASSERT_EQ(Start(image_), 0u);
  const std::string before = vxtest::FileDigest(image_);
  struct Refusal {
    const char* name;
    uint64_t start, keeps;
  };
  for (const Refusal r :
       {Refusal{"the whole partition", kStart, kWhole},
        Refusal{"more than the partition", kStart, kWhole + 2048},
        Refusal{"nothing kept", kStart, 0}, Refusal{"no file system", kStart + kWhole, 8192}}) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(SplitInStep(r.start, r.keeps, vxsplit::kMovingList), JRV_E_BAD_PARAMETER);
  }
  stubDone();
  EXPECT_EQ(vxtest::FileDigest(image_), before);
}

// The FAT width of the part kept, as the simulated step shows it and as
// the applied step leaves it: a FAT32 volume cut below what FAT32 counts
// (65525 clusters) shows as FAT16, which the file-system library does not
// make of it, so the applied split stops before it writes; a FAT16 volume
// cut stays FAT16.
TEST_F(SplitHandler, ThePartKeptShowsTheFatWidthItsSizeAllows) {
  struct VariantCase {
    const char* name;
    const char* mkfs;   // mkfs.fat's width and cluster options
    const char* type;   // the MBR type byte
    uint8_t simulated;  // the part kept's type in the simulated step
    bool applied;       // whether the applied split goes through
  };
  const VariantCase cases[] = {
      {"FAT32 cut below its cluster floor", "-F 32 -s 1", "c", FS_FAT16, false},
      {"FAT16 cut", "-F 16 -s 4", "6", FS_FAT16, true},
  };
  for (const VariantCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A 128 MiB disk with one 96 MiB FAT partition at kStart.
    int st = 0;
    const std::string made =
        Sh("rm -f '" + image_ + "' && truncate -s 128M '" + image_ +
               "' && printf 'label: dos\\nstart=2048, size=196608, type=" + c.type +
               "\\n' | sfdisk -q --no-reread --no-tell-kernel '" + image_ + "' && mkfs.fat " +
               c.mkfs + " --offset 2048 '" + image_ + "' 98304",
           &st);
    ASSERT_EQ(st, 0) << made;
    ASSERT_EQ(Start(image_), 0u);
    const std::string before = vxtest::FileDigest(image_);
    const uint64_t step = OpenStep();
    const uint64_t disk = Disk(0, step);
    std::vector<uint8_t> b = Block(PartAt(disk, kStart, step), kKeeps, {});
    ASSERT_EQ(stubAct(step, kSplit, b.data(), static_cast<uint32_t>(b.size())), 0u);
    std::vector<uint8_t> pi(sizeof(_PARTITION_INFO), 0);
    Put<uint64_t>(pi.data(), offsetof(_PARTITION_INFO, partHandle), PartAt(disk, kStart, step));
    ASSERT_EQ(stubAct(step, kPartInfo, pi.data(), static_cast<uint32_t>(pi.size())), 0u);
    EXPECT_EQ(pi[offsetof(_PARTITION_INFO, FSType)], c.simulated);
    const uint32_t applied = stubAct(step, kApply, nullptr, 0);
    stubDone();
    if (!c.applied) {
      EXPECT_NE(applied, 0u);
      EXPECT_EQ(vxtest::FileDigest(image_), before);
      continue;
    }
    EXPECT_EQ(applied, 0u);
    const auto parts = vxscan::SfdiskDump(image_);
    ASSERT_EQ(parts.size(), 2u);
    std::string text;
    EXPECT_EQ(vxmerge::FsckFat(image_, kStart, parts[0].size, &text), 0) << text;
    // A FAT32 boot sector counts no sectors per FAT in its FAT16 field.
    const std::vector<uint8_t> boot = vxscan::ReadAt(image_, kStart * 512, 512);
    ASSERT_EQ(boot.size(), 512u);
    EXPECT_EQ(le::u16(&boot[0x16]) == 0, c.simulated == FS_FAT32);
  }
}

// A kernel file whose version resource says 6.3.9600.16384 (Windows 8.1),
// made with the MinGW binutils; "" or what went wrong.
std::string MakeKernel(const std::string& folder) {
  int st = 0;
  const std::string out =
      Sh("cd '" + folder +
             "' && printf '1 VERSIONINFO\\nFILEVERSION 6,3,9600,16384\\nPRODUCTVERSION "
             "6,3,9600,16384\\nFILEOS 0x40004\\nFILETYPE 1\\nBEGIN\\nEND\\n' > kernel.rc && "
             "x86_64-w64-mingw32-windres --preprocessor=cpp kernel.rc -O coff -o kernel.o && "
             "x86_64-w64-mingw32-ld -o NTOSKRNL.EXE kernel.o -e 0",
         &st);
  return st == 0 ? "" : out;
}

// A partition that holds Windows: the user is asked before it is split;
// "no" leaves the disk as it was, "yes" splits it and marks the boot
// status file of the installation that stays, so that Windows starts
// without its recovery menu.
TEST_F(SplitHandler, AWindowsPartitionIsSplitOnlyWhenTheUserAgrees) {
  VX_NEED_TOOLS("x86_64-w64-mingw32-windres", "x86_64-w64-mingw32-ld", "xxd", "hivexregedit");
  static int answer = 0;
  static int asked = 0;
  ExternCritAns = [](uint32_t code, void*) -> int32_t {
    if (code != CRITANS_MESSAGE_BOX) return 1;
    ++asked;
    return answer;
  };
  for (const int yes : {0, 1}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    answer = yes;
    asked = 0;
    ASSERT_EQ(vxsplit::MakeSplitDisk(image_, false), "");
    vxtest::TempDir files;
    ASSERT_EQ(MakeKernel(files.path()), "");
    ASSERT_TRUE(vxtest::WriteFileBytes(files.path() + "/bootstat.dat", std::string(2048, '\0')));
    // The installation's SYSTEM hive names the volume by the disk's
    // signature and its offset, as Windows does.
    const std::vector<uint8_t> mbr = vxscan::ReadAt(image_, 0, 512);
    ASSERT_EQ(mbr.size(), 512u);
    int st = 0;
    const std::string hives =
        Sh("python3 " + vxtest::ShellQuote(vxtest::SourceDir() + "/tools/fixtures/make_hives.py") +
               " '" + files.path() + "/hives' --mbr " + std::to_string(le::u32(&mbr[440])) + " " +
               std::to_string(kStart * 512) + " " + std::to_string(kWhole * 512),
           &st);
    ASSERT_EQ(st, 0) << hives;
    const std::string at = vxmerge::At(image_, kStart);
    const std::string m = vxmerge::Mtools();
    // One mtools command a line, run in turn.
    std::string put;
    for (const std::string& line :
         {"mmd -i " + at + " ::/Windows ::/Windows/System32 ::/Windows/System32/config",
          "mcopy -i " + at + " '" + files.path() + "/NTOSKRNL.EXE' ::/Windows/System32/",
          "mcopy -i " + at + " '" + files.path() + "/hives/SYSTEM' '" + files.path() +
              "/hives/SOFTWARE' ::/Windows/System32/config/",
          "mcopy -i " + at + " '" + files.path() + "/bootstat.dat' ::/Windows/"}) {
      put += Sh(m + line, &st);
      if (st != 0) break;
    }
    ASSERT_EQ(st, 0) << put;
    ASSERT_EQ(Start(image_), 0u);
    const std::string before = vxtest::FileDigest(image_);
    const uint32_t rc = SplitInStep(kStart, kKeeps, vxsplit::kMovingList);
    stubDone();
    EXPECT_GE(asked, 1);
    if (!yes) {
      EXPECT_EQ(rc, JRV_E_BROKEN_BY_USER);
      EXPECT_EQ(vxtest::FileDigest(image_), before);
      continue;
    }
    ASSERT_EQ(rc, 0u);
    ASSERT_EQ(vxscan::SfdiskDump(image_).size(), 2u);
    std::string text;
    EXPECT_EQ(vxmerge::FsckFat(image_, kStart, kKeeps, &text), 0) << text;
    const std::string mark = vxscan::Trim(
        Sh(vxmerge::Mtools() + "mtype -i " + at + " ::/Windows/bootstat.dat | xxd -s 10 -l 2 -p"));
    EXPECT_EQ(mark, "0101");
    // The registry's device key of the volume names its new length.
    const std::string system = files.path() + "/system.after";
    std::string copyOut = m;
    copyOut += "mcopy -n -i ";
    copyOut += at;
    copyOut += " ::/Windows/System32/config/SYSTEM '";
    copyOut += system;
    copyOut += "'";
    Sh(copyOut, &st);
    ASSERT_EQ(st, 0);
    const std::string exported = Sh("hivexregedit --export '" + system + "' '\\ControlSet001'");
    std::ostringstream key;
    key << std::uppercase << std::hex << "OFFSET" << kStart * 512 << "LENGTH" << kKeeps * 512
        << "]";
    std::string upper = exported;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_NE(upper.find(key.str()), std::string::npos) << exported;
  }
}

// The limits query (191) in sectors: the first part's least keeps room
// for the files that stay, the new part's least for the folder that
// moves, the two fit the partition, and nothing changes on the disk.
TEST_F(SplitHandler, TheLimitsLeaveRoomForBothPartsAndChangeNothing) {
  ASSERT_EQ(vxsplit::MakeSplitDisk(image_, false), "");
  ASSERT_EQ(Start(image_), 0u);
  const std::string before = vxtest::FileDigest(image_);
  std::vector<uint8_t> b = Block(PartAt(Disk(0), kStart), 0, vxsplit::kMovingList);
  ASSERT_EQ(
      stubAct(0, Code(ActCode::splitWithoutRecord), b.data(), static_cast<uint32_t>(b.size())), 0u);
  const uint64_t first = Get<uint64_t>(b.data(), offsetof(_SPLIT_PARTITION_INFO, usedInFirst));
  const uint64_t size = Get<uint64_t>(b.data(), offsetof(_SPLIT_PARTITION_INFO, partSize));
  const uint64_t least = Get<uint64_t>(b.data(), offsetof(_SPLIT_PARTITION_INFO, minNewSize));
  const uint64_t most = Get<uint64_t>(b.data(), offsetof(_SPLIT_PARTITION_INFO, maxNewSize));
  EXPECT_EQ(size, kWhole);
  uint64_t staying = 0, moving = 0;
  for (const auto& [path, data] : vxsplit::Files())
    (vxsplit::Moves(path) ? moving : staying) += data.size();
  EXPECT_GE(first * 512, staying);
  EXPECT_GE(least * 512, moving);
  EXPECT_LE(least, most);
  EXPECT_EQ(first + most, size);
  EXPECT_EQ(Get<uint64_t>(b.data(), offsetof(_SPLIT_PARTITION_INFO, newHandle)), 0u);
  stubDone();
  EXPECT_EQ(vxtest::FileDigest(image_), before);
}

TEST_F(SplitHandler, AFileListPastTheBlockIsABadParameter) {
  ASSERT_EQ(vxsplit::MakeSplitDisk(image_, false), "");
  ASSERT_EQ(Start(image_), 0u);
  const std::string before = vxtest::FileDigest(image_);
  const uint64_t step = OpenStep();
  std::vector<uint8_t> b = Block(PartAt(Disk(0, step), kStart, step), kKeeps, "x");
  // The file list would start past the block's end.
  Put<uint32_t>(b.data(), offsetof(_SPLIT_PARTITION_INFO, fileListAt), 4096);
  EXPECT_EQ(stubAct(step, kSplit, b.data(), static_cast<uint32_t>(b.size())), JRV_E_BAD_PARAMETER);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  stubDone();
  EXPECT_EQ(vxtest::FileDigest(image_), before);
}

}  // namespace

}  // namespace splithandler_test
