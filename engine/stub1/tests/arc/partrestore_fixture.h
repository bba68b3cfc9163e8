// SPDX-License-Identifier: GPL-2.0-or-later
// The partition restore's disk: FAT and NTFS volumes made by their own
// tools, archived as a backup archives them (the sectors in front of
// cluster 0, the runs of used clusters, the NTFS tail), for the tests of
// the restore and of the block device over such an archive.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/backupindex/sourcerecords.h"
#include "engine/base/progressrwstat.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/arc/volumereader.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/maskitem.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "polder/archprms.h"
#include "polder/imgblk.h"
#include "polder/imghdr.h"
#include "testsupport/command.h"
#include "testsupport/filedigest.h"
#include "testsupport/needs.h"
#include "testsupport/ntfsfindings.h"

namespace partrestore_test {

using vxscan::Sh;
using Bytes = std::vector<uint8_t>;

// The disk (220 MiB, GPT): FAT16 and NTFS sources, a target beside each,
// two FAT targets 4 and 5 sectors smaller than the FAT file system, a
// FAT32 source with a larger target, and a partition too small for any
// of the archived file systems.
constexpr uint64_t kFatSrc = 2048, kFatDst = 43008, kFatSectors = 40960;
constexpr uint64_t kNtfsSrc = 83968, kNtfsSectors = 49152;
constexpr uint64_t kNtfsDst = 133120, kNtfsDstSectors = 65536;
constexpr uint64_t kFatLess4 = 198656, kFatLess5 = 239616;
constexpr uint64_t kFat32Src = 280576, kFat32Sectors = 69632;
constexpr uint64_t kFat32Dst = 350208, kFat32DstSectors = 81920;
constexpr uint64_t kTiny = 432128, kTinySectors = 4096;
// The FAT file system's own size: its cluster area ends before its volume.
constexpr uint64_t kFatFsSectors = 40844;
constexpr uint32_t kRun = 256;  // sectors per archived block

inline std::string Q(const std::string& s) { return vxtest::ShellQuote(s); }

// The archive object over the archive file at `path`, not yet open.
inline std::unique_ptr<CNewArchive> ArchiveAt(const std::string& path) {
  polder::imgref_* ref = CArchive::CreateEmptyRef3("", path.c_str(), 0, false, nullptr);
  auto arc = std::make_unique<CNewArchive>(CStubMan::m_pMan);
  EXPECT_EQ(arc->Create(nullptr, ref, nullptr, nullptr), JRV_OK);
  std::free(ref);
  return arc;
}

inline std::string MakeDisk(const std::string& image) {
  int st = 0;
  const std::string basic = ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n";
  auto part = [&](uint64_t start, uint64_t size) {
    return "start=" + std::to_string(start) + ", size=" + std::to_string(size) + basic;
  };
  std::string out =
      Sh("rm -f " + Q(image) + " && truncate -s 220M " + Q(image) + " && printf 'label: gpt\\n" +
             part(kFatSrc, kFatSectors) + part(kFatDst, kFatSectors) +
             part(kNtfsSrc, kNtfsSectors) + part(kNtfsDst, kNtfsDstSectors) +
             part(kFatLess4, kFatFsSectors - 4) + part(kFatLess5, kFatFsSectors - 5) +
             part(kFat32Src, kFat32Sectors) + part(kFat32Dst, kFat32DstSectors) +
             part(kTiny, kTinySectors) + "' | sfdisk -q --no-reread --no-tell-kernel " + Q(image),
         &st);
  if (st) return "sfdisk: " + out;
  const std::string dir = image + ".d";
  out = Sh("mkdir -p " + Q(dir) + " && cd " + Q(dir) +
               " && head -c 307200 /dev/urandom > big.bin && echo kept > keep.txt"
               " && echo gone > gone.txt",
           &st);
  if (st) return "files: " + out;
  const std::string fat = Q(image + "@@" + std::to_string(kFatSrc * 512));
  out = Sh("(mkfs.fat -F 16 -s 4 -n SRCFAT --offset 2048 -h 2048 " + Q(image) +
               " 20480) >/dev/null 2>&1 && cd " + Q(dir) + " && mcopy -i " + fat +
               " big.bin keep.txt gone.txt ::/ && mmd -i " + fat + " ::/dir",
           &st);
  if (st) return "fat: " + out;
  const std::string fat32 = Q(image + "@@" + std::to_string(kFat32Src * 512));
  out = Sh("(mkfs.fat -F 32 -s 1 -n SRCFAT32 --offset " + std::to_string(kFat32Src) + " -h " +
               std::to_string(kFat32Src) + " " + Q(image) + " " +
               std::to_string(kFat32Sectors / 2) + ") >/dev/null 2>&1 && cd " + Q(dir) +
               " && mcopy -i " + fat32 + " big.bin keep.txt ::/ && mmd -i " + fat32 + " ::/dir",
           &st);
  if (st) return "fat32: " + out;
  const std::string ntfs = dir + "/ntfs.img";
  // The free clusters hold old bytes, as on a used disk: a read that
  // shows them where the archive holds nothing is seen.
  out = Sh("head -c " + std::to_string(kNtfsSectors * 512) + " /dev/zero | tr '\\0' '\\132' > " +
               Q(ntfs) + " && (mkntfs -F -Q -q -s 512 -c 4096 -L SRCNTFS -p " +
               std::to_string(kNtfsSrc) + " -H 255 -S 63 " + Q(ntfs) + ") >/dev/null 2>&1 && cd " +
               Q(dir) + " && ntfscp -q " + Q(ntfs) + " big.bin /big.bin && ntfscp -q " + Q(ntfs) +
               " keep.txt /keep.txt && dd if=" + Q(ntfs) + " of=" + Q(image) +
               " bs=1M oflag=seek_bytes seek=" + std::to_string(kNtfsSrc * 512) +
               " conv=notrunc status=none",
           &st);
  if (st) return "ntfs: " + out;
  return {};
}

// One more block of the archive, after the volume's own.
struct Extra {
  uint64_t start = 0;
  uint32_t units = 0, unitSectors = 1;
  bool everySector = false;  // every sector of the volume, used or not
};

class PartRestore : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    for (const char* tool :
         {"mkfs.fat", "mcopy", "mtype", "fsck.fat", "mkntfs", "ntfscp", "ntfscat", "ntfsfix"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
    FreshImage();
  }

  void FreshImage() {
    static std::unique_ptr<vxtest::TempDir> cache;
    static std::string made;
    if (!cache) {
      cache = std::make_unique<vxtest::TempDir>();
      made = MakeDisk(cache->file("disk.img"));
    }
    ASSERT_EQ(made, "");
    image_ = dir_ / "disk.img";
    Sh("cp --sparse=always " + Q(cache->file("disk.img")) + " " + Q(image_));
  }

  CPartition* Part(uint64_t start) { return Disk(0) ? Disk(0)->GetPartByStart(start) : nullptr; }

  std::string Extract(uint64_t start, uint64_t sectors, const std::string& name) {
    std::string out = dir_ / name;
    Sh("dd if=" + Q(image_) + " of=" + Q(out) + " bs=1M iflag=skip_bytes,count_bytes skip=" +
       std::to_string(start * 512) + " count=" + std::to_string(sectors * 512) + " status=none");
    return out;
  }

  std::unique_ptr<CNewArchive> At(const std::string& path) { return ArchiveAt(path); }

  // The archive of the partition at `src` as a backup writes it, with an
  // extra block when one is given.
  std::string Archive(uint64_t src, Extra extra = {}) {
    // Sectors per cluster, as the volumes were made.
    const uint32_t cs = src == kNtfsSrc ? 8 : src == kFat32Src ? 1 : 4;
    std::string path = dir_ / ("part" + std::to_string(src) + ".qbf");
    CPartition* part = Part(src);
    EXPECT_NE(part, nullptr);
    if (!part) return path;
    Bytes record(SourceRecords::kPartRecordBytes, 0);
    EXPECT_EQ(CArchive::FillPartHandle(part, record.data(), record.size()), JRV_OK);
    Bytes h(polder::kHeaderFixedBytes + record.size(), 0);
    auto* hdr = reinterpret_cast<polder::IMGHDR*>(h.data());
    hdr->engine_version = ARCHDR_ENGINE_TAG;
    hdr->header_size = static_cast<uint32_t>(h.size());
    hdr->arc_kind = 0;
    hdr->state = polder::kStateCreating;
    hdr->buf_sectors = kRun;
    hdr->hdl_size = static_cast<uint32_t>(record.size());
    std::copy(record.begin(), record.end(), h.begin() + polder::kHeaderFixedBytes);
    std::unique_ptr<CNewArchive> arc = At(path);
    polder::archprms_ p{};
    arc->FillContainerParams(&p);
    p.PartSectors = polder::kNoPartLimit;
    EXPECT_EQ(arc->CreateArchive(&p, hdr, nullptr, nullptr, nullptr), JRV_OK);

    CVolumeReader reader(part, 0, kVolumeTreeBackup, nullptr, nullptr, nullptr);
    EXPECT_EQ(reader.GetLastError(), JRV_OK);
    EXPECT_EQ(reader.InitFileTree(nullptr, 0, 5), JRV_OK);
    uint64_t d = 0, n = 0;
    uint8_t* b = nullptr;
    EXPECT_EQ(reader.GetBitmap(&d, &b, &n), JRV_OK);
    const Bytes bits(b, b + (n + 7) / 8);
    reader.DestroyFileTree();
    Bytes buffer(kRun * 512);
    _PROGRESS_RW_STATISTIC stat{};
    auto put = [&](uint64_t start, uint32_t units, uint32_t unitSectors) {
      const uint32_t sectors = units * unitSectors;
      EXPECT_EQ(reader.Read(start, sectors, buffer.data(), &stat), JRV_OK) << start;
      polder::imgblk_ blk{};
      blk.clusters = units;
      blk.cluster_sectors = unitSectors;
      blk.start_sct = start;
      blk.kind_flags = polder::kBlkCompressed;
      EXPECT_EQ(arc->SequenceWriteBlock(&blk, nullptr, buffer.data(), &stat, nullptr), JRV_OK);
    };
    for (uint64_t s = 0; !extra.everySector && s < d; s += kRun)
      put(s, static_cast<uint32_t>(std::min<uint64_t>(kRun, d - s)), 1);
    const uint64_t perRun = kRun / cs;
    for (uint64_t s = 0; extra.everySector && s < reader.GetSize() / 512; s += kRun)
      put(s, static_cast<uint32_t>(std::min<uint64_t>(kRun, reader.GetSize() / 512 - s)), 1);
    for (uint64_t c = 0; !extra.everySector && c < n; c += perRun) {
      const uint64_t m = std::min(perRun, n - c);
      if (IsBitmapFilled(&bits[c / 8], static_cast<uint32_t>(m)))
        put(d + c * cs, static_cast<uint32_t>(m), cs);
    }
    const uint64_t end = reader.GetSize() / 512;
    for (uint64_t s = d + n * cs; !extra.everySector && src == kNtfsSrc && s < end; s += kRun)
      put(s, static_cast<uint32_t>(std::min<uint64_t>(kRun, end - s)), 1);
    if (extra.units) put(extra.start, extra.units, extra.unitSectors);
    EXPECT_EQ(arc->Close(0), 0u);
    return path;
  }

  // The NTFS source's archive, made over a fresh scan.
  std::string ArchiveNtfs() {
    Scan({image_}, false);
    std::string path = Archive(kNtfsSrc);
    Close();
    return path;
  }

  // The restore of `ntfs` onto the NTFS target (or the partition at `dst`
  // of `sectors`) uncut, on a fresh image: its writes, and the digest of
  // the volume it leaves.
  uint64_t UncutRestore(const std::string& ntfs, std::string* digest, uint64_t dst = kNtfsDst,
                        uint64_t sectors = kNtfsSectors, bool throughLibrary = false,
                        ArcLibraryCopy copy = ArcLibraryCopy::wholeFileSystem) {
    FreshImage();
    Scan({image_}, false);
    const uint64_t before = guards_[0]->writes;
    const JRV_STATUS rc = Restore(ntfs, dst, throughLibrary, copy);
    const uint64_t writes = guards_[0]->writes - before;
    Close();
    *digest = vxtest::FileDigest(Extract(dst, sectors, "whole.img"));
    return rc == JRV_OK ? writes : 0;
  }

  // Restores the archive onto the partition at `dst`, block by block, or
  // through the file-system library, which writes the archived file
  // system whole (or file by file) onto a partition of another size.
  JRV_STATUS Restore(const std::string& archive, uint64_t dst, bool throughLibrary = false,
                     ArcLibraryCopy copy = ArcLibraryCopy::wholeFileSystem) {
    std::unique_ptr<CNewArchive> arc = At(archive);
    CPartition* part = Part(dst);
    if (!part) return JRV_E_BAD_PARAMETER;
    return part->ArcRestore(
        arc.get(),
        ArcRestoreOptions{
            .throughLibrary = throughLibrary, .libraryCopy = copy, .fixWindows = false},
        0, 100);
  }

  std::string image_;
};

inline std::string FatFile(const std::string& volume, const std::string& name) {
  return Sh("mtype -i " + Q(volume) + " ::" + name + " | sha256sum");
}
inline std::string NtfsFile(const std::string& volume, const std::string& name) {
  return Sh("ntfscat " + Q(volume) + " " + name + " | sha256sum");
}

}  // namespace partrestore_test
