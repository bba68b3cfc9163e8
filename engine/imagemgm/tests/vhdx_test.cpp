// SPDX-License-Identifier: GPL-2.0-or-later
// VHDX images: qemu-img's fixed and dynamic images (1 MiB and 32 MiB
// blocks) read byte for byte as qemu converts them, with the same allocated
// ranges; images we create pass qemu-img check and convert to what we
// wrote; a write cut after every change leaves the old or the new data; a
// pending log is replayed as qemu replays it; damaged heads are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <utility>

#include "engine/imagemgm/src/vhdx/vhdxdisk.h"
#include "prim/crc32.h"
#include "testsupport/treepaths.h"
#include "vhd_test_support.h"
#include "vhdx_test_support.h"

namespace {

using namespace vimtest;
using namespace VIM;
using namespace VIM::VHDX;

class Vhdx : public VhdTest {
 public:
  void SetUp() override {
    VhdTest::SetUp();
    REQUIRE_QEMU_IMG();
  }
  VimDisk* CreateVhdx(const std::string& name, uint64_t sectors, uint32_t kind,
                      uint32_t blockSize = 0) {
    VimCreationInfo info{};
    info.size = sectors;
    VhdxFormatInfo format{};
    format.kind = kind;
    format.blockSize = blockSize;
    std::memcpy(info.formatInfo.bytes, &format, sizeof format);
    VimDisk* disk = nullptr;
    EXPECT_EQ(CreateVimDisk(&param, Path(name).c_str(), nullptr, 0, VIM_FORMAT_VHDX, 0, &info,
                            nullptr, &disk),
              0u)
        << name;
    return disk;
  }
  void QemuIo(const std::string& name, const std::string& commands) {
    int rc = -1;
    const std::string out =
        vxtest::RunShell("qemu-io -f vhdx " + commands + " " + Quote(Path(name)) + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
  }
  std::vector<uint8_t> QemuRaw(const std::string& name) {
    int rc = -1;
    const std::string out = QemuImg(
        "convert -f vhdx -O raw " + Quote(Path(name)) + " " + Quote(Path(name + ".raw")), &rc);
    EXPECT_EQ(rc, 0) << out;
    return Bytes(name + ".raw");
  }
  void CutAWriteEverywhere(bool exhaustive);
  // The image's current header.
  Header ActiveHeader(const std::string& name) { return ActiveVhdxHeader(Bytes(name)); }
};

struct QemuCase {
  const char* subformat;
  uint32_t blockMiB;
  uint64_t diskMiB;  // past a whole number of blocks: the last is partial
};

// qemu-img's images, data written by qemu-io across a block border, in the
// middle and in the last block, read as qemu-img converts them.
TEST_F(Vhdx, QemuImagesReadAsQemuConvertsThem) {
  for (const QemuCase& c : {QemuCase{"dynamic", 1, 9}, QemuCase{"dynamic", 32, 35},
                            QemuCase{"fixed", 1, 9}, QemuCase{"fixed", 32, 35}}) {
    SCOPED_TRACE(std::string(c.subformat) + " " + std::to_string(c.blockMiB));
    const uint64_t mib = 1 << 20, middle = c.diskMiB / 2 + 1, last = c.diskMiB - 1;
    int rc = -1;
    const std::string out =
        QemuImg("create -q -f vhdx -o subformat=" + std::string(c.subformat) +
                    ",block_size=" + std::to_string(c.blockMiB) + "M " + Quote(Path("q.vhdx")) +
                    " " + std::to_string(c.diskMiB) + "M",
                &rc);
    ASSERT_EQ(rc, 0) << out;
    QemuIo("q.vhdx", "-c 'write -P 0x5a 0 4k' -c 'write -P 0xa5 1020k 8k' -c 'write -P 0x3c " +
                         std::to_string(middle) + "m 1m' -c 'write -P 0x77 " +
                         std::to_string(last) + "m 1m'");
    const std::vector<uint8_t> raw = QemuRaw("q.vhdx");
    VimDisk* disk = Open("q.vhdx");
    ASSERT_NE(disk, nullptr);
    VimInfo info{};
    disk->GetInfo(&info);
    EXPECT_EQ(info.size, c.diskMiB * 2048);
    EXPECT_TRUE(ReadAll(disk) == raw);
    // qemu-img map calls every byte of a VHDX data, so the allocated
    // ranges are judged by the blocks qemu-io wrote into (qemu marks the
    // unwritten blocks of its fixed images as zero blocks too).
    ByteRanges ours, expected;
    AllocatedRanges(disk, info.size, &ours);
    if (c.blockMiB == 1)
      expected = {{0, 2 * mib}, {middle * mib, mib}, {last * mib, mib}};
    else
      expected = {{0, c.diskMiB * mib}};
    EXPECT_EQ(ours, expected);
    EXPECT_EQ(disk->Close(), 0u);
  }
}

// Our dynamic and fixed images, filled through our writer: qemu-img finds
// no errors and reads back exactly the pattern.
TEST_F(Vhdx, OurImagesPassQemuCheckAndReadAsWritten) {
  struct Case {
    uint32_t kind, blockSize;
    uint64_t sectors;
  };
  for (const Case& c :
       {Case{2, 0, 40960}, Case{2, 0x100000, 40967 + 1}, Case{1, 0x100000, 20480}}) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.blockSize));
    VimDisk* disk = CreateVhdx("o.vhdx", c.sectors, c.kind, c.blockSize);
    ASSERT_NE(disk, nullptr);
    const auto runs = ScatteredRuns(c.sectors);
    WriteRawReference(Path("ref.raw"), c.sectors, runs, 9);
    WriteRuns(disk, runs, 9);
    EXPECT_EQ(disk->Close(), 0u);
    ExpectQemuCheckClean("vhdx", "o.vhdx");
    ExpectQemuSameAsRaw("vhdx", "o.vhdx", "ref.raw");
    int rc = -1;
    const std::string json = QemuImg("info --output=json " + Quote(Path("o.vhdx")), &rc);
    EXPECT_NE(json.find("\"virtual-size\": " + std::to_string(c.sectors * 512)), std::string::npos)
        << json;
    disk = Open("o.vhdx");
    ASSERT_NE(disk, nullptr);
    EXPECT_TRUE(ReadAll(disk) == Bytes("ref.raw"));
    EXPECT_EQ(disk->Close(), 0u);
  }
}

// A write over a present block and two new ones, cut after each change of
// the file: what was written before stays, and a finished write reads back.
// Our reading is judged at every cut; qemu-img's (its replay of a pending
// log, its conversion) at a sample of them, at every one when exhaustive.
// The identifiers a new image holds and a writable open renews: the file
// and data write GUIDs in both headers and the disk identifier, each a
// random version-4 GUID of its own as Python reads them.
TEST_F(Vhdx, IdentifiersAreRandomVersion4GuidsOfTheirOwn) {
  VX_NEED_TOOLS("python3");
  std::vector<std::string> seen;
  // The current header's file and data write GUIDs.
  auto headers = [&](const std::string& name) {
    const std::vector<uint8_t> all = Bytes(name);
    const uint64_t at =
        le::u64(all.data() + kHeaderOffset[1] + 8) >= le::u64(all.data() + kHeaderOffset[0] + 8)
            ? kHeaderOffset[1]
            : kHeaderOffset[0];
    const auto guids = Version4Guids(Path(name), {at + 16, at + 32}, true);
    return std::make_pair(guids.at(0), guids.at(1));
  };
  for (const char* name : {"a.vhdx", "b.vhdx"}) {
    VimDisk* disk = CreateVhdx(name, 8192, 2);
    ASSERT_NE(disk, nullptr);
    VimInfo info{};
    disk->GetInfo(&info);
    ASSERT_EQ(disk->Close(), 0u);
    VhdxFormatInfo format{};
    std::memcpy(&format, info.formatInfo.bytes, sizeof format);
    EXPECT_EQ(static_cast<uint16_t>(format.diskId.Data3) >> 12, 4) << name;
    const auto [file, data] = headers(name);
    EXPECT_NE(file, "") << name;
    EXPECT_NE(data, "") << name;
    EXPECT_NE(file, data) << name;
    seen.push_back(file);
    seen.push_back(data);
    disk = Open(name, 0);
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(disk->Close(), 0u);
    const auto [file2, data2] = headers(name);
    EXPECT_NE(file2, "") << name;
    EXPECT_NE(data2, "") << name;
    seen.push_back(file2);
    seen.push_back(data2);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

TEST_F(Vhdx, AWriteCutAnywhereLeavesTheOldOrTheNewData) { CutAWriteEverywhere(false); }
TEST_F(Vhdx, AWriteCutAnywhereLeavesTheOldOrTheNewDataAll) { CutAWriteEverywhere(true); }

void Vhdx::CutAWriteEverywhere(bool exhaustive) {
  constexpr uint64_t kSectors = 8192;  // four 1 MiB blocks
  VimDisk* base = CreateVhdx("c.vhdx", kSectors, 2, 0x100000);
  ASSERT_NE(base, nullptr);
  WriteRuns(base, {{0, 63}}, 1);
  ASSERT_EQ(base->Close(), 0u);
  std::vector<uint8_t> oldData(kSectors * 512, 0);
  {
    const auto p = Pattern(0, 63, 1);
    std::copy(p.begin(), p.end(), oldData.begin());
  }
  const std::vector<uint8_t> before = Bytes("c.vhdx");
  constexpr uint64_t kFirst = 40, kCount = 4200;
  const std::vector<uint8_t> newData = Pattern(kFirst, kCount, 2);
  CutFileIo io(param.fileIo);
  auto run = [&](uint64_t cut) -> bool {
    uint32_t rc = 0;
    return CutWrite(io, "c.vhdx", before, cut, kFirst, newData, &rc);
  };
  ASSERT_TRUE(run(UINT64_MAX));
  const uint64_t total = io.changes;
  ASSERT_GT(total, 4u);
  int pendingLogs = 0;
  for (uint64_t cut = 0; cut <= total; ++cut) {
    SCOPED_TRACE("cut after change " + std::to_string(cut) + " of " + std::to_string(total));
    const bool done = run(cut);
    const Header header = ActiveHeader("c.vhdx");
    const bool pending = std::memcmp(&header.LogGuid, ZEROED_GUID.data(), 16) != 0;
    const bool oracle = exhaustive || cut % 12 == 0 || cut == total || (pending && pendingLogs < 2);
    if (pending && !oracle) {
      VimDisk* writable = Open("c.vhdx", 0);
      ASSERT_NE(writable, nullptr);
      EXPECT_EQ(writable->Close(), 0u);
    } else if (pending) {
      // A log left pending: qemu-img's replay and ours give the same
      // table and the same disk.
      ++pendingLogs;
      const std::vector<uint8_t> cutImage = Bytes("c.vhdx");
      std::ofstream(Path("q.vhdx"), std::ios::binary)
          .write(reinterpret_cast<const char*>(cutImage.data()),
                 static_cast<long>(cutImage.size()));
      int rc = -1;
      const std::string out = QemuImg("check -r all -f vhdx " + Quote(Path("q.vhdx")), &rc);
      EXPECT_EQ(rc, 0) << out;
      uint32_t openRc = 0;
      EXPECT_EQ(Open("c.vhdx", VIM_OPEN_READ_ONLY, &openRc), nullptr);
      EXPECT_EQ(openRc, static_cast<uint32_t>(VIM_E_OPEN_REFUSED));
      VimDisk* writable = Open("c.vhdx", 0);
      ASSERT_NE(writable, nullptr);
      EXPECT_EQ(writable->Close(), 0u);
      const std::vector<uint8_t> ours = Bytes("c.vhdx"), theirs = Bytes("q.vhdx");
      EXPECT_TRUE(std::equal(ours.begin() + kMiB, ours.begin() + 2 * kMiB, theirs.begin() + kMiB))
          << "the block tables differ after the replays";
      EXPECT_TRUE(QemuRaw("q.vhdx") == QemuRaw("c.vhdx"));
    }
    VimDisk* disk = Open("c.vhdx");
    ASSERT_NE(disk, nullptr);
    const std::vector<uint8_t> all = ReadAll(disk);
    EXPECT_EQ(disk->Close(), 0u);
    ASSERT_EQ(OldOrNew(all, oldData, newData, kFirst, done), "");
    if (oracle) {
      EXPECT_TRUE(QemuRaw("c.vhdx") == all);
    }
  }
  EXPECT_GT(pendingLogs, 0) << "no cut fell inside a logged change";
}

// A new image (VIM_OPEN_NEW_IMAGE) enters its new blocks in its table
// together, on close. Cut anywhere, it opens, qemu-img check finds nothing
// wrong, and every sector reads as before or as written; once the close
// is through, all as written.
TEST_F(Vhdx, ANewImageCutAnywhereReadsAsBeforeOrAsWritten) {
  constexpr uint64_t kSectors = 8192;  // four 1 MiB blocks
  VimDisk* made = CreateVhdx("n.vhdx", kSectors, 2, 0x100000);
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->Close(), 0u);
  const std::vector<uint8_t> before = Bytes("n.vhdx");
  const std::vector<uint8_t> oldData(kSectors * 512, 0);
  constexpr uint64_t kFirst = 40, kCount = 4200;  // into three of the blocks
  const std::vector<uint8_t> newData = Pattern(kFirst, kCount, 2);
  CutFileIo io(param.fileIo);
  bool closed = false;
  ASSERT_TRUE(CutWrite(io, "n.vhdx", before, UINT64_MAX, kFirst, newData));
  const uint64_t flushesOneByOne = io.flushes;
  ASSERT_TRUE(CutWrite(io, "n.vhdx", before, UINT64_MAX, kFirst, newData, nullptr,
                       VIM_OPEN_NEW_IMAGE, &closed));
  ASSERT_TRUE(closed);
  // The three blocks' data is flushed once and their entries written in
  // one logged change (four flushes), not each block on its own.
  EXPECT_LE(io.flushes, 5u);
  EXPECT_LT(io.flushes, flushesOneByOne);
  const uint64_t total = io.changes;
  ASSERT_GT(total, 2u);
  for (uint64_t cut = 0; cut <= total; ++cut) {
    SCOPED_TRACE("cut after change " + std::to_string(cut) + " of " + std::to_string(total));
    uint32_t openRc = 0;  // a cut inside the open itself fails it
    CutWrite(io, "n.vhdx", before, cut, kFirst, newData, &openRc, VIM_OPEN_NEW_IMAGE, &closed);
    // A writable open puts in place what a log left pending.
    VimDisk* disk = Open("n.vhdx", 0);
    ASSERT_NE(disk, nullptr);
    const std::vector<uint8_t> all = ReadAll(disk);
    EXPECT_EQ(disk->Close(), 0u);
    int rc = -1;
    const std::string out = QemuImg("check -f vhdx " + Quote(Path("n.vhdx")), &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(QemuRaw("n.vhdx") == all);
    ASSERT_EQ(OldOrNew(all, oldData, newData, kFirst, closed), "");
  }
}

// Damage to the head is refused before anything is read; a file of
// another kind is left to the next format.
TEST_F(Vhdx, DamagedHeadsAreRefused) {
  VimDisk* disk = CreateVhdx("d.vhdx", 8192, 2, 0x100000);
  ASSERT_NE(disk, nullptr);
  WriteRuns(disk, {{0, 8}}, 3);
  ASSERT_EQ(disk->Close(), 0u);
  const std::vector<uint8_t> good = Bytes("d.vhdx");
  const uint64_t bat = kMiB;
  struct Damage {
    const char* what;
    uint64_t at;
    std::vector<uint8_t> bytes;
    bool reseal;  // recompute the region table checksums after the patch
  };
  const std::vector<Damage> cases = {
      {"a header's checksum", kHeaderOffset[0] + 4, {1, 2, 3, 4}, false},
      {"a region table byte past its entries", kRegionTableOffset[1] + 0x8000, {1}, false},
      {"a region past the end of the file", kRegionTableOffset[0] + 16 + 16, {0, 0, 0, 0, 1}, true},
      {"the metadata signature", 0, {'X'}, false},
      {"a block entry onto the table itself", bat, {6, 0, 0x10, 0, 0, 0, 0, 0}, false},
      {"a block entry past the file", bat, {6, 0, 0, 0, 1, 0, 0, 0}, false},
      {"a block entry of state 4", bat, {4, 0, 0x50, 0, 0, 0, 0, 0}, false},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    std::ofstream(Path("d.vhdx"), std::ios::binary)
        .write(reinterpret_cast<const char*>(good.data()), static_cast<long>(good.size()));
    uint64_t at = d.at;
    if (at == 0) {
      // The metadata region's offset from the first region table copy.
      RegionTableEntry e;
      std::memcpy(&e, good.data() + kRegionTableOffset[0] + 16, sizeof e);
      at = e.FileOffset;
    }
    PatchBytes("d.vhdx", at, d.bytes.data(), d.bytes.size());
    if (d.reseal) {
      for (uint64_t table : kRegionTableOffset) {
        std::vector<uint8_t> all = Bytes("d.vhdx");
        // Both copies must carry the same damage to get past their
        // comparison.
        PatchBytes("d.vhdx", table + 16 + 16, d.bytes.data(), d.bytes.size());
        all = Bytes("d.vhdx");
        uint8_t zero[4] = {};
        std::memcpy(all.data() + table + 4, zero, 4);
        uint8_t crc[4];
        le::put<uint32_t>(crc, crc32::ComputeC(all.data() + table, kRegionTableSize));
        PatchBytes("d.vhdx", table + 4, crc, 4);
      }
    }
    uint32_t rc = 0;
    disk = Open("d.vhdx", VIM_OPEN_READ_ONLY, &rc);
    if (disk) {
      std::vector<uint8_t> sector(512);
      EXPECT_NE(disk->Read(0, 1, sector.data()), 0u);
      disk->Close();
    } else {
      EXPECT_NE(rc, 0u);
    }
  }
  // A log placed over the block table (both headers agreeing, sealed):
  // the log is written when the table changes, so the image is refused.
  std::ofstream(Path("d.vhdx"), std::ios::binary)
      .write(reinterpret_cast<const char*>(good.data()), static_cast<long>(good.size()));
  for (uint64_t slot : kHeaderOffset) {
    std::vector<uint8_t> all = Bytes("d.vhdx");
    le::put<uint64_t>(all.data() + slot + 72, kMiB);
    le::put<uint32_t>(all.data() + slot + 4, 0);
    uint8_t crc[4];
    le::put<uint32_t>(crc, crc32::ComputeC(all.data() + slot, 4096));
    PatchBytes("d.vhdx", slot + 72, all.data() + slot + 72, 8);
    PatchBytes("d.vhdx", slot + 4, crc, 4);
  }
  uint32_t logRc = 0;
  EXPECT_EQ(Open("d.vhdx", VIM_OPEN_READ_ONLY, &logRc), nullptr);
  EXPECT_EQ(logRc, static_cast<uint32_t>(VIM_E_INVALID_IMAGE));
  // Not a VHDX file, nor of any other format: the probe goes past VHDX
  // and ends with the unknown-format answer.
  std::vector<uint8_t> plain(1 << 20, 0x11);
  std::ofstream(Path("plain.img"), std::ios::binary)
      .write(reinterpret_cast<const char*>(plain.data()), static_cast<long>(plain.size()));
  uint32_t rc = 0;
  EXPECT_EQ(Open("plain.img", VIM_OPEN_READ_ONLY, &rc), nullptr);
  EXPECT_EQ(rc, static_cast<uint32_t>(VIM_E_UNKNOWN_FORMAT));
}

// A log entry left pending by another writer (the fuzz seeds' script, which
// lays images out after the format's description): a read-only open, or one
// that forbids the replay, is refused, and our replay gives the image
// qemu-img's replay gives.
TEST_F(Vhdx, ALogLeftPendingIsReplayedAsQemuReplaysIt) {
  int rc = -1;
  const std::string out = vxtest::RunShell(
      "bash " + Quote(vxtest::SourceDir() + "/engine/imagemgm/fuzz/vhdx_seeds.sh") + " " +
          Quote(Path("seeds")) + " --whole 2>&1",
      &rc);
  ASSERT_EQ(rc, 0) << out;
  const std::vector<uint8_t> pending = Bytes("seeds/pending-log.vhdx");
  ASSERT_FALSE(pending.empty());
  for (const char* name : {"ours.vhdx", "qemu.vhdx"})
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(pending.data()), static_cast<long>(pending.size()));
  uint32_t openRc = 0;
  EXPECT_EQ(Open("ours.vhdx", VIM_OPEN_READ_ONLY, &openRc), nullptr);
  EXPECT_EQ(openRc, static_cast<uint32_t>(VIM_E_OPEN_REFUSED));
  EXPECT_TRUE(Bytes("ours.vhdx") == pending) << "a refused open changed the file";
  // A caller that forbids the replay gets the same refusal from a writable
  // open, and the log stays pending for a later one.
  EXPECT_EQ(Open("ours.vhdx", VIM_OPEN_NO_LOG_REPLAY, &openRc), nullptr);
  EXPECT_EQ(openRc, static_cast<uint32_t>(VIM_E_OPEN_REFUSED));
  EXPECT_NE(static_cast<uint32_t>(ActiveHeader("ours.vhdx").LogGuid.Data1), 0u);
  EXPECT_TRUE(std::equal(pending.begin() + kMiB, pending.end(), Bytes("ours.vhdx").begin() + kMiB))
      << "the refused open replayed the log";
  VimDisk* disk = Open("ours.vhdx", 0);
  ASSERT_NE(disk, nullptr);
  std::vector<uint8_t> sector(512);
  ASSERT_EQ(disk->Read(8, 1, sector.data()), 0u);
  EXPECT_EQ(sector[0], 0x00) << "the logged sector's first bytes";
  EXPECT_EQ(sector[1], 0x01);
  EXPECT_EQ(disk->Close(), 0u);
  EXPECT_EQ(static_cast<uint32_t>(ActiveHeader("ours.vhdx").LogGuid.Data1), 0u);
  const std::string check = QemuImg("check -r all -f vhdx " + Quote(Path("qemu.vhdx")), &rc);
  EXPECT_EQ(rc, 0) << check;
  const std::vector<uint8_t> ours = Bytes("ours.vhdx"), theirs = Bytes("qemu.vhdx");
  ASSERT_EQ(ours.size(), theirs.size());
  // Past the head (whose headers each writer renews its own way) the files
  // are the same, the replayed sector included.
  EXPECT_TRUE(std::equal(ours.begin() + kMiB, ours.end(), theirs.begin() + kMiB));
  EXPECT_TRUE(QemuRaw("ours.vhdx") == QemuRaw("qemu.vhdx"));
}

}  // namespace
