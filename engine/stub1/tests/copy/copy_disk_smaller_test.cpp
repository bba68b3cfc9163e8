// SPDX-License-Identifier: GPL-2.0-or-later
// A two-system disk copied onto smaller disks as the host does it: the
// disk copy recorded in a step (the engine's own entry, stubInit and
// stubAct), then applied. The source is a 128 MiB GPT disk with a hybrid
// MBR, an EFI system partition (FAT32) and a Windows partition (NTFS) that
// runs to the last usable sector; each volume holds a file. The copy
// resizes in proportion, so the NTFS volume shrinks while it is copied.
// Judged from outside: the target's tables (sgdisk -v, sfdisk -V), each
// volume's checker (fsck.fat -n, ntfsfix -n), the files' checksums
// (mtype, ntfscat) and the NTFS boot sectors' hidden-sector field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/copy/copydiskplan.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/filerange.h"

namespace {

using vxscan::Sh;

constexpr uint32_t kCopyDiskEx = Code(ActCode::selectiveDiskCopy),
                   kApply = Code(ActCode::applyStep);
constexpr uint64_t kEfiStart = 2048, kWinStart = 83968, kSourceMib = 128;
constexpr uint64_t kWinEnd = (kSourceMib << 11) - 34;  // the last usable sector

// The source disk; "" or what went wrong.
std::string MakeSource(const std::string& image, const std::string& dir) {
  const std::string part = dir + "/win.part", file = dir + "/payload";
  int st = 0;
  std::string out =
      Sh("set -e; rm -f '" + image + "'; truncate -s " + std::to_string(kSourceMib) + "M '" +
             image + "'; sgdisk -n 1:2048:83967 -t 1:EF00 -n 2:83968:" + std::to_string(kWinEnd) +
             " -t 2:0700 '" + image + "' >/dev/null; sgdisk -h 2 '" + image +
             "' >/dev/null; printf '\\200' | dd of='" + image +
             "' bs=1 seek=462 conv=notrunc status=none; mkfs.fat -F 32 -s 1 -n EFI --offset 2048 "
             "-h 2048 '" +
             image + "' 40960 >/dev/null; head -c 700000 /dev/urandom > '" + file +
             "'; MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "@@" + std::to_string(kEfiStart * 512) +
             "' '" + file + "' ::/efi.bin; rm -f '" + part + "'; truncate -s " +
             std::to_string((kWinEnd + 1 - kWinStart) * 512) + " '" + part +
             "'; mkntfs -F -Q -q -L Windows -s 512 -p " + std::to_string(kWinStart) +
             " -H 255 -S 63 '" + part + "'; ntfscp -f '" + part + "' '" + file +
             "' win.bin >/dev/null",
         &st);
  if (st == 0 && !vxtest::PutFileAt(part, image, kWinStart * 512)) {
    out = "cannot place the Windows volume";
    st = 1;
  }
  Sh("rm -f '" + part + "' '" + file + "'");
  return st == 0 ? "" : out;
}

class SmallerDiskCopy : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("fsck.fat", "ntfsfix", "ntfscp", "ntfscat", "mcopy", "mtype", "xxd");
    source_ = work_ / "source.img";
    ASSERT_EQ(MakeSource(source_, work_.path()), "");
  }

  void NewTarget(uint64_t mib) {
    target_ = work_ / "target.img";
    int st = 0;
    Sh("rm -f '" + target_ + "' && truncate -s " + std::to_string(mib) + "M '" + target_ +
           "' && sgdisk -o '" + target_ + "' >/dev/null",
       &st);
    ASSERT_EQ(st, 0);
  }

  // The copy-disk request of the two partitions, both resizable, in
  // proportion, on cylinders of 1 MiB tracks.
  std::vector<uint8_t> Request(uint64_t step, uint16_t flags) {
    std::vector<uint8_t> block(sizeof(ACT_COPY_DISK_IOSTRUCT) + 2 * sizeof(COPY_PARTITION_INFO), 0);
    auto* r = reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block.data());
    const uint64_t source = Disk(0, step);
    r->sourceHandle = source;
    r->targetHandle = Disk(1, step);
    r->flags = flags;
    r->destinationAlignment = 1;
    r->partitionsNumber = 2;
    uint32_t i = 0;
    for (uint64_t start : {kEfiStart, kWinStart}) {
      COPY_PARTITION_INFO* e = CopyDiskEntry(r, i++);
      e->sourceHandle = PartAt(source, start, step);
      e->flags = COPYPART_RESIZE;
    }
    return block;
  }

  // Records the copy in a step and applies it: the two answers.
  std::pair<uint32_t, uint32_t> RecordAndApply(uint16_t flags) {
    if (Start(source_ + ":" + target_) != 0) return {~0u, ~0u};
    const uint64_t step = OpenStep();
    std::vector<uint8_t> block = Request(step, flags);
    const uint32_t recorded =
        stubAct(step, kCopyDiskEx, block.data(), static_cast<uint32_t>(block.size()));
    const uint32_t applied = recorded == 0 ? stubAct(step, kApply, nullptr, 0) : ~0u;
    stubDone();
    return {recorded, applied};
  }

  struct Entry {
    uint64_t first = 0, last = 0;
  };
  std::vector<Entry> Entries(const std::string& image) {
    std::vector<Entry> out;
    for (const vxscan::SfPart& p : vxscan::SfdiskDump(image))
      out.push_back({p.start, p.start + p.size - 1});
    return out;
  }
  std::string Extract(const Entry& e, const char* name) {
    std::string part = work_ / name;
    EXPECT_TRUE(vxtest::ExtractRange(target_, e.first * 512, (e.last + 1 - e.first) * 512, part));
    return part;
  }
  // The hidden-sector field (boot sector offset 0x1C) of the NTFS volume
  // in both its boot sectors: the first and the one behind the volume.
  std::pair<uint32_t, uint32_t> HiddenSectors(const std::string& volume) {
    const std::vector<uint8_t> boot = vxscan::ReadAt(volume, 0, 512);
    if (boot.size() != 512) return {0, 0};
    const uint64_t total = le::get<uint64_t>(&boot[0x28]);
    const std::vector<uint8_t> backup = vxscan::ReadAt(volume, total * 512, 512);
    return {le::get<uint32_t>(&boot[0x1C]),
            backup.size() == 512 ? le::get<uint32_t>(&backup[0x1C]) : 0};
  }

  std::string source_, target_;
};

TEST_F(SmallerDiskCopy, ProportionalCopiesShrinkTheWindowsVolumeAndKeepBothClean) {
  const std::string efiSum = Sh("MTOOLS_SKIP_CHECK=1 mtype -i '" + source_ + "@@" +
                                std::to_string(kEfiStart * 512) + "' ::/efi.bin | b2sum");
  // b2sum's line: 128 hex digits, two spaces, "-" for standard input, a newline.
  ASSERT_EQ(efiSum.size(), 132u);
  for (uint64_t mib : {75u, 80u, 85u}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    NewTarget(mib);
    const auto [recorded, applied] = RecordAndApply(COPYDISK_RESIZE_PROPORTIONALY);
    EXPECT_EQ(recorded, 0u);
    EXPECT_EQ(applied, 0u);
    const std::string verify = Sh("sgdisk -v '" + target_ + "'");
    EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
    const std::string sf = Sh("sfdisk -V '" + target_ + "' 2>&1");
    EXPECT_NE(sf.find("No errors detected"), std::string::npos) << sf;
    const std::vector<Entry> entries = Entries(target_);
    ASSERT_EQ(entries.size(), 2u) << Sh("sfdisk -d '" + target_ + "'");
    int st = -1;
    const std::string fat = Extract(entries[0], "fat.img");
    Sh("fsck.fat -n '" + fat + "'", &st);
    EXPECT_EQ(st, 0) << Sh("fsck.fat -n '" + fat + "' 2>&1");
    EXPECT_EQ(Sh("MTOOLS_SKIP_CHECK=1 mtype -i '" + fat + "' ::/efi.bin | b2sum"), efiSum);
    const std::string ntfs = Extract(entries[1], "ntfs.img");
    Sh("ntfsfix -n '" + ntfs + "'", &st);
    EXPECT_EQ(st, 0) << Sh("ntfsfix -n '" + ntfs + "' 2>&1");
    EXPECT_EQ(Sh("ntfscat '" + ntfs + "' win.bin | b2sum"), efiSum);
    const auto [first, backup] = HiddenSectors(ntfs);
    EXPECT_EQ(first, entries[1].first);
    EXPECT_EQ(backup, entries[1].first);
  }
}

}  // namespace
