// SPDX-License-Identifier: GPL-2.0-or-later
// A whole-disk backup onto the emulated CD burner, as the host asks for it
// (274 with a disk as its source and the burn flag), with discs small
// enough that the backup spans several: every disc is an ISO file that the
// outside readers take whole, labelled with the run and its number, and
// carries the disk archive and the information text; the files gathered
// from all discs open as one disk archive that restores the disk onto a
// zeroed one, partition for partition and table for table. A break asked
// for after the first disc ends the backup with that disc finished and
// counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/tests/arc/arclookup_blocks.h"
#include "engine/stub1/tests/arc/diskarc_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace discdisk_e2e_test {
namespace {

namespace fs = std::filesystem;
using diskarc::Q;
using vxscan::Sh;

constexpr uint32_t kRestore = 272, kBackup = 274, kLookUp = 278;

// The disks (16 MiB each). MBR: an NTFS primary, then an extended
// partition holding one logical partition of random bytes.
constexpr uint64_t kSectors = 32768;
constexpr uint64_t kNtfs = 2048, kNtfsSectors = 12288;
constexpr uint64_t kExt = 14336, kExtSectors = kSectors - kExt;
constexpr uint64_t kLog = 16384, kLogSectors = 12288;
// GPT laid out as a Mac's: the EFI system partition at sector 40, NTFS to
// the last usable sector (the backup GPT takes the last 33).
constexpr uint64_t kEfi = 40, kEfiSectors = 8192;
constexpr uint64_t kMacNtfs = 8232, kMacNtfsSectors = kSectors - 33 - kMacNtfs;

enum class Kind { raw, ntfs, fat };
struct Part {
  uint64_t start = 0, sectors = 0;
  Kind kind = Kind::raw;
};

// About 5.5 MiB per disc: the random logical partition spans two discs.
constexpr uint32_t kReserveBlocks = 10240;
constexpr uint32_t kDiscBlocks = kReserveBlocks + 2816;
constexpr uint64_t kDiscRoom = uint64_t{kDiscBlocks - kReserveBlocks} * 2048;

std::string MakeMbr(const std::string& image) {
  const std::string dir = image + ".d";
  auto p = [](uint64_t start, uint64_t size, const char* type) {
    return "start=" + std::to_string(start) + ", size=" + std::to_string(size) + ", type=" + type +
           "\\n";
  };
  std::string e =
      diskarc::Run("mbr", "rm -rf " + Q(image) + " " + Q(dir) + " && mkdir -p " + Q(dir) +
                              " && truncate -s " + std::to_string(kSectors * 512) + " " + Q(image) +
                              " && printf 'label: dos\\n" + p(kNtfs, kNtfsSectors, "7") +
                              p(kExt, kExtSectors, "5") + p(kLog, kLogSectors, "83") +
                              "' | sfdisk -q --no-reread --no-tell-kernel " + Q(image));
  if (e.empty()) e = diskarc::PutNtfs(image, kNtfs, kNtfsSectors, dir);
  if (e.empty()) e = diskarc::PutRandom(image, kLog, kLogSectors);
  return e;
}

std::string MakeMac(const std::string& image) {
  const std::string dir = image + ".d";
  std::string e = diskarc::Run(
      "gpt", "rm -rf " + Q(image) + " " + Q(dir) + " && mkdir -p " + Q(dir) + " && truncate -s " +
                 std::to_string(kSectors * 512) + " " + Q(image) + " && sgdisk -a 8 -n1:" +
                 std::to_string(kEfi) + ":+" + std::to_string(kEfiSectors) +
                 " -t1:ef00 -n2:" + std::to_string(kMacNtfs) + ":0 -t2:0700 " + Q(image) +
                 " >/dev/null && mkfs.fat --offset " + std::to_string(kEfi) + " " + Q(image) + " " +
                 std::to_string(kEfiSectors / 2) + " >/dev/null");
  if (e.empty()) e = diskarc::PutNtfs(image, kMacNtfs, kMacNtfsSectors, dir);
  return e;
}

// `sfdisk -d` of an image without the lines naming the image itself and,
// on a GPT disk, without the identifiers and names, which a restore onto
// another disk makes anew.
std::string Table(const std::string& image) {
  std::istringstream in(Sh("sfdisk -d " + Q(image)));
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("device:", 0) == 0 || line.rfind("label-id:", 0) == 0) continue;
    const size_t at = line.find(image);
    if (at != std::string::npos) line.erase(at, image.size());
    if (const size_t uuid = line.find(", uuid="); uuid != std::string::npos) line.resize(uuid);
    out += line + "\n";
  }
  return out;
}

// The text behind `head` on its line of `text`.
std::string LineAfter(const std::string& text, const std::string& head) {
  const size_t at = text.find(head);
  if (at == std::string::npos) return "";
  const size_t from = at + head.size();
  return text.substr(from, text.find('\n', from) - from);
}

// Asks for a break at every check and agrees to it once a disc is
// finished: the backup stops between the first disc and the second.
int32_t BreakAfterFirstDisc(uint32_t code, void* /*block*/) {
  if (code != CRITANS_BREAK) return 0;
  SetBreak();
  return OBR_GetCurrentDiskNum() >= 1 ? 1 : 0;
}

class DiscDiskE2e : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkntfs", "ntfscp", "ntfsfix", "fsck.fat", "isovfy", "isoinfo", "xorriso", "cmp",
                  "sfdisk", "sgdisk");
    ::setenv("XDG_STATE_HOME", work_.file("state").c_str(), 1);
    SetEmulatedDiscBlocks(kDiscBlocks);
  }
  void TearDown() override {
    SetEmulatedDiscBlocks(0);
    CBaseObj::m_writeEnable = 0;
    EngineTest::TearDown();
  }

  uint32_t Act(uint32_t code, std::vector<uint8_t>& block) {
    return stubAct(0, code, block.data(), static_cast<uint32_t>(block.size()));
  }

  // The block of 274 of the first disk onto emulated CDs in `iso`.
  std::vector<uint8_t> BurnBlock(const std::string& iso) {
    std::vector<uint8_t> b =
        diskarc::ActionBackupBlock(work_.file("backup.QBF"), Disk(0), BACKUP_BURN);
    auto* info = reinterpret_cast<_BACKUP_INFO*>(b.data());
    info->burner = OBR_EMULATED_CD;
    std::memcpy(info->isoFolder, iso.c_str(), iso.size() + 1);
    return b;
  }

  // 274 of the only disk of `image`.
  uint32_t Burn(const std::string& image, const std::string& iso) {
    EXPECT_EQ(Start(image), 0u);
    std::vector<uint8_t> b = BurnBlock(iso);
    CBaseObj::m_writeEnable = 1;
    const uint32_t rc = Act(kBackup, b);
    CBaseObj::m_writeEnable = 0;
    return rc;
  }

  std::vector<std::string> Discs(const std::string& iso) {
    std::vector<std::string> discs;
    if (!fs::exists(iso)) return discs;
    for (const auto& e : fs::directory_iterator(iso)) discs.push_back(e.path().string());
    std::sort(discs.begin(), discs.end());
    return discs;
  }

  // Judges every disc and gathers their files into `parts`: the parts of
  // the archives, and the disk archive as the last disc has it.
  void CheckAndGather(const std::vector<std::string>& discs, const std::string& parts) {
    fs::create_directories(parts);
    std::string run;
    for (size_t d = 0; d < discs.size(); ++d) {
      const std::string& disc = discs[d];
      SCOPED_TRACE(disc);
      const std::string n = std::to_string(d + 1);
      int st = 0;
      std::string out = Sh("isovfy " + Q(disc) + " 2>&1", &st);
      EXPECT_EQ(out.find("**"), std::string::npos) << out;
      out = Sh("isoinfo -d -i " + Q(disc));
      EXPECT_NE(out.find("Volume id: CD" + n + ":"), std::string::npos) << out;
      // The run's identifier (the same on every disc) and the disc's number.
      const std::string setId = LineAfter(out, "Volume set id: ");
      ASSERT_EQ(setId.size(), 18 + n.size()) << out;
      EXPECT_EQ(setId.substr(17), ":" + n) << setId;
      if (d == 0) run = setId.substr(0, 17);
      EXPECT_EQ(setId.substr(0, 17), run);
      EXPECT_NE(out.find("Abstract File id: INFO.TXT"), std::string::npos) << out;
      out = Sh("isoinfo -R -i " + Q(disc) + " -x /INFO.TXT");
      EXPECT_NE(out.find("Archive of the disk #0 \r\n"), std::string::npos) << out;
      EXPECT_NE(out.find("CD Disk #" + n + "\r\n"), std::string::npos) << out;
      const std::string one = work_.file("x" + n);
      Sh("xorriso -osirrox on -indev " + Q(disc) + " -extract / " + Q(one) + " 2>/dev/null", &st);
      ASSERT_EQ(st, 0);
      EXPECT_TRUE(fs::exists(one + "/DISK.QBF"));
      for (const auto& e : fs::directory_iterator(one)) {
        const std::string name = e.path().filename().string();
        if (name == "INFO.TXT") continue;
        if (name != "DISK.QBF") {
          EXPECT_LE(e.file_size(), kDiscRoom) << name;
        }
        fs::copy_file(e.path(), fs::path(parts) / name, fs::copy_options::overwrite_existing);
      }
    }
  }

  // 272 of the disk archive `archive` onto the only disk of `image`.
  uint32_t Restore(const std::string& archive, const std::string& image) {
    EXPECT_EQ(Start(image), 0u);
    std::vector<uint8_t> look = vxarclist::LookUp("", archive);
    EXPECT_EQ(Act(kLookUp, look), 0u) << archive;
    std::vector<uint8_t> b(sizeof(_RESTORE_INFO) + 1, 0);
    blockfield::Put<uint32_t>(b.data(), 0, static_cast<uint32_t>(b.size()));
    blockfield::Put<uint64_t>(b.data(), offsetof(_RESTORE_INFO, archiveHandle),
                              vxarclist::HandleIn(look));
    blockfield::Put<uint64_t>(b.data(), offsetof(_RESTORE_INFO, targetHandle), Disk(0));
    CBaseObj::m_writeEnable = 1;
    const uint32_t rc = Act(kRestore, b);
    CBaseObj::m_writeEnable = 0;
    EXPECT_EQ(stubDone(), 0u);
    return rc;
  }

  // The partition at `start` as the outside tools read it: a file system
  // clean for its checker and, but for its boot sectors (first and last
  // sector, whose placement fields a restore sets for the disk it writes),
  // byte for byte the source's; a partition of raw bytes whole.
  void ExpectSamePartition(const std::string& a, const std::string& b, const Part& part) {
    const bool raw = part.kind == Kind::raw;
    const uint64_t from = (part.start + (raw ? 0 : 1)) * 512;
    const uint64_t bytes = (part.sectors - (raw ? 0 : 2)) * 512;
    int st = 0;
    std::string out = Sh("cmp -i " + std::to_string(from) + ":" + std::to_string(from) + " -n " +
                             std::to_string(bytes) + " " + Q(a) + " " + Q(b) + " 2>&1",
                         &st);
    EXPECT_EQ(st, 0) << part.start << ": " << out;
    if (raw) return;
    const std::string vol = work_.file("vol.img");
    Sh("dd if=" + Q(b) + " of=" + Q(vol) +
       " bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(part.start * 512) +
       " count=" + std::to_string(part.sectors * 512) + " status=none");
    out = Sh((part.kind == Kind::ntfs ? "ntfsfix -n " : "fsck.fat -n ") + Q(vol) + " 2>&1", &st);
    EXPECT_EQ(st, 0) << part.start << ": " << out;
  }

  // Backs `made` up onto discs, restores the gathered discs onto a zeroed
  // disk and compares the table and each partition.
  void RoundTrip(const std::string& made, size_t leastDiscs, const std::vector<Part>& parts) {
    const std::string source = work_.file(made);
    const std::string iso = work_.file("iso");
    ASSERT_EQ(Burn(source, iso), 0u);
    ASSERT_EQ(stubDone(), 0u);
    const std::vector<std::string> discs = Discs(iso);
    ASSERT_GE(discs.size(), leastDiscs);
    const std::string gathered = work_.file("parts");
    CheckAndGather(discs, gathered);
    if (HasFatalFailure()) return;

    // The last disc's disk archive names every child's first file, each
    // among the files of the discs, on removable media of this run.
    const diskarc::ReadBack disk = diskarc::ReadArchive(gathered + "/DISK.QBF", false);
    ASSERT_NE(disk.Header(), nullptr);
    const std::vector<std::vector<uint8_t>> refs = diskarc::Refs(disk.Header());
    EXPECT_EQ(refs.size(), parts.size());
    for (const std::vector<uint8_t>& ref : refs) {
      const std::string name = diskarc::RefName(ref);
      EXPECT_TRUE(fs::exists(fs::path(gathered) / name)) << name;
      EXPECT_EQ(reinterpret_cast<const polder::imgref_*>(ref.data())->kind, ARCREF_REMOVABLE)
          << name;
    }

    const std::string target = work_.file("target.img");
    Sh("truncate -s " + std::to_string(kSectors * 512) + " " + Q(target));
    ASSERT_EQ(Restore(gathered + "/DISK.QBF", target), 0u);
    EXPECT_EQ(Table(target), Table(source));
    for (const Part& part : parts) ExpectSamePartition(source, target, part);
  }
};

TEST_F(DiscDiskE2e, AnMbrDiskWithALogicalOnDiscsRestoresIdentically) {
  ASSERT_EQ(MakeMbr(work_.file("mbr.img")), "");
  RoundTrip("mbr.img", 3, {{kNtfs, kNtfsSectors, Kind::ntfs}, {kLog, kLogSectors, Kind::raw}});
}

TEST_F(DiscDiskE2e, AMacLaidOutGptDiskOnDiscsRestoresIdentically) {
  ASSERT_EQ(MakeMac(work_.file("mac.img")), "");
  RoundTrip("mac.img", 2,
            {{kEfi, kEfiSectors, Kind::fat}, {kMacNtfs, kMacNtfsSectors, Kind::ntfs}});
}

// The break is answered between the discs: the backup gives its code, the
// first disc is finished, whole and counted, and no second one was begun.
// The backup runs as the action's handler, without the dispatcher, which
// would clear the break signalled before it.
TEST_F(DiscDiskE2e, ABreakAfterTheFirstDiscKeepsItAndCountsIt) {
  ASSERT_EQ(MakeMbr(work_.file("mbr.img")), "");
  const std::string iso = work_.file("iso");
  ASSERT_EQ(Start(work_.file("mbr.img")), 0u);
  std::vector<uint8_t> b = BurnBlock(iso);
  // The count carries on, as for the next archive of a complex backup.
  CStubMan::SetArcBackupQbfComplex(1);
  const CRITANS_PROC saved = CritAns;
  CritAns = BreakAfterFirstDisc;
  SetBreak();
  CBaseObj::m_writeEnable = 1;
  const uint32_t rc =
      CStubMan::m_pMan->ArcBackup(b.data(), static_cast<uint32_t>(b.size()), nullptr);
  CBaseObj::m_writeEnable = 0;
  CritAns = saved;
  BrkClear();
  const uint32_t counted = OBR_GetCurrentDiskNum();
  CStubMan::SetArcBackupQbfComplex(0);
  EXPECT_EQ(rc, uint32_t{JRV_E_BROKEN_BY_USER});
  EXPECT_EQ(counted, 1u);
  const std::vector<std::string> discs = Discs(iso);
  ASSERT_EQ(discs.size(), 1u);
  int st = 0;
  const std::string out = Sh("isovfy " + Q(discs[0]) + " 2>&1", &st);
  EXPECT_EQ(out.find("**"), std::string::npos) << out;
  const std::string text = Sh("isoinfo -R -i " + Q(discs[0]) + " -x /INFO.TXT");
  EXPECT_NE(text.find("CD Disk #1\r\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace discdisk_e2e_test
