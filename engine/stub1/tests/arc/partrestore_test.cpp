// SPDX-License-Identifier: GPL-2.0-or-later
// The partition restore over real volumes: FAT and NTFS volumes made by
// their own tools are archived as a backup archives them (the sectors in
// front of cluster 0, the runs of used clusters, the NTFS tail), restored
// onto other partitions of the disk by CPartition::ArcRestore, and judged
// by fsck.fat, ntfsfix and the files' bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/restartquestion.h"
#include "engine/backupindex/sourcerecords.h"
#include "engine/base/enginestate.h"
#include "engine/base/progressrwstat.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/arc/volumereader.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/maskitem.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/restart/restorerecord.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "polder/archprms.h"
#include "polder/imgblk.h"
#include "polder/imghdr.h"
#include "testsupport/command.h"
#include "testsupport/cutpoints.h"
#include "testsupport/filedigest.h"
#include "testsupport/needs.h"
#include "testsupport/ntfsfindings.h"

namespace partrestore_test {
namespace {

using vxscan::Sh;
using Bytes = std::vector<uint8_t>;

// The disk (140 MiB, GPT): FAT16 and NTFS sources, a target beside each,
// and two FAT targets 4 and 5 sectors smaller than the FAT file system.
constexpr uint64_t kFatSrc = 2048, kFatDst = 43008, kFatSectors = 40960;
constexpr uint64_t kNtfsSrc = 83968, kNtfsSectors = 49152;
constexpr uint64_t kNtfsDst = 133120, kNtfsDstSectors = 65536;
constexpr uint64_t kFatLess4 = 198656, kFatLess5 = 239616;
// The FAT file system's own size: its cluster area ends before its volume.
constexpr uint64_t kFatFsSectors = 40844;
constexpr uint32_t kRun = 256;  // sectors per archived block

std::string Q(const std::string& s) { return vxtest::ShellQuote(s); }

std::string MakeDisk(const std::string& image) {
  int st = 0;
  const std::string basic = ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n";
  auto part = [&](uint64_t start, uint64_t size) {
    return "start=" + std::to_string(start) + ", size=" + std::to_string(size) + basic;
  };
  std::string out =
      Sh("rm -f " + Q(image) + " && truncate -s 140M " + Q(image) + " && printf 'label: gpt\\n" +
             part(kFatSrc, kFatSectors) + part(kFatDst, kFatSectors) +
             part(kNtfsSrc, kNtfsSectors) + part(kNtfsDst, kNtfsDstSectors) +
             part(kFatLess4, kFatFsSectors - 4) + part(kFatLess5, kFatFsSectors - 5) +
             "' | sfdisk -q --no-reread --no-tell-kernel " + Q(image),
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
  const std::string ntfs = dir + "/ntfs.img";
  out = Sh("truncate -s " + std::to_string(kNtfsSectors * 512) + " " + Q(ntfs) +
               " && (mkntfs -F -Q -q -s 512 -c 4096 -L SRCNTFS -p " + std::to_string(kNtfsSrc) +
               " -H 255 -S 63 " + Q(ntfs) + ") >/dev/null 2>&1 && cd " + Q(dir) + " && ntfscp -q " +
               Q(ntfs) + " big.bin /big.bin && ntfscp -q " + Q(ntfs) +
               " keep.txt /keep.txt && dd if=" + Q(ntfs) + " of=" + Q(image) +
               " bs=512 seek=" + std::to_string(kNtfsSrc) + " conv=notrunc status=none",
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
    Sh("dd if=" + Q(image_) + " of=" + Q(out) + " bs=512 skip=" + std::to_string(start) +
       " count=" + std::to_string(sectors) + " status=none");
    return out;
  }

  std::unique_ptr<CNewArchive> At(const std::string& path) {
    polder::imgref_* ref = CArchive::CreateEmptyRef3("", path.c_str(), 0, false, nullptr);
    auto arc = std::make_unique<CNewArchive>(CStubMan::m_pMan);
    EXPECT_EQ(arc->Create(nullptr, ref, nullptr, nullptr), JRV_OK);
    std::free(ref);
    return arc;
  }

  // The archive of the partition at `src` as a backup writes it, with an
  // extra block when one is given.
  std::string Archive(uint64_t src, Extra extra = {}) {
    const uint32_t cs = src == kNtfsSrc ? 8 : 4;  // as the volumes were made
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

  // The restore of `ntfs` onto the NTFS target uncut, on a fresh image:
  // its writes, and the digest of the volume it leaves.
  uint64_t UncutRestore(const std::string& ntfs, std::string* digest) {
    FreshImage();
    Scan({image_}, false);
    const uint64_t before = guards_[0]->writes;
    const JRV_STATUS rc = Restore(ntfs, kNtfsDst);
    const uint64_t writes = guards_[0]->writes - before;
    Close();
    *digest = vxtest::FileDigest(Extract(kNtfsDst, kNtfsSectors, "whole.img"));
    return rc == JRV_OK ? writes : 0;
  }

  // Restores the archive onto the partition at `dst`, block by block.
  JRV_STATUS Restore(const std::string& archive, uint64_t dst) {
    std::unique_ptr<CNewArchive> arc = At(archive);
    CPartition* part = Part(dst);
    if (!part) return JRV_E_BAD_PARAMETER;
    return part->ArcRestore(arc.get(), ArcRestoreOptions{.fixWindows = false}, 0, 100);
  }

  std::string image_;
};

std::string FatFile(const std::string& volume, const std::string& name) {
  return Sh("mtype -i " + Q(volume) + " ::" + name + " | sha256sum");
}
std::string NtfsFile(const std::string& volume, const std::string& name) {
  return Sh("ntfscat " + Q(volume) + " " + name + " | sha256sum");
}

// Both file systems restored onto other partitions pass their checks and
// hold the source's files byte for byte.
TEST_F(PartRestore, RestoredVolumesPassTheirChecksAndHoldTheFiles) {
  CBaseObj::m_writeEnable = 1;
  Scan({image_}, false);
  const std::string fat = Archive(kFatSrc);
  const std::string ntfs = Archive(kNtfsSrc);
  EXPECT_EQ(Restore(fat, kFatDst), JRV_OK);
  EXPECT_EQ(Restore(ntfs, kNtfsDst), JRV_OK);
  Close();

  const std::string fatSrc = Extract(kFatSrc, kFatSectors, "fatsrc.img");
  const std::string fatDst = Extract(kFatDst, kFatSectors, "fatdst.img");
  int st = 0;
  const std::string check = Sh("fsck.fat -n " + Q(fatDst), &st);
  EXPECT_EQ(st, 0) << check;
  for (const char* f : {"/big.bin", "/keep.txt", "/gone.txt"})
    EXPECT_EQ(FatFile(fatDst, f), FatFile(fatSrc, f)) << f;

  const std::string ntfsSrc = Extract(kNtfsSrc, kNtfsSectors, "ntfssrc.img");
  // A block restore leaves the file system its archived size; the planner
  // grows it with the partition afterwards.
  const std::string ntfsDst = Extract(kNtfsDst, kNtfsSectors, "ntfsdst.img");
  std::string out;
  EXPECT_EQ(vxtest::NtfsFindings(ntfsDst, &out), 0u) << out;
  for (const char* f : {"/big.bin", "/keep.txt"})
    EXPECT_EQ(NtfsFile(ntfsDst, f), NtfsFile(ntfsSrc, f)) << f;
}

// The size rule: a target 4 sectors smaller than the archived file system
// takes it, 5 smaller is refused before anything is written.
TEST_F(PartRestore, ATargetMayLackFourSectorsButNotFive) {
  CBaseObj::m_writeEnable = 1;
  Scan({image_}, false);
  const std::string fat = Archive(kFatSrc);
  const uint64_t before = guards_[0]->writes;
  EXPECT_EQ(Restore(fat, kFatLess5), JRV_E_NO_FREE_SPACE);
  EXPECT_EQ(guards_[0]->writes, before) << "a refused restore wrote";
  EXPECT_EQ(Restore(fat, kFatLess4), JRV_OK);
  Close();
  // The volume's own size runs past its partition: mtools reads the
  // image grown to it, and finds the files whole.
  Extract(kFatLess4, kFatFsSectors - 4, "less4.img");
  const std::string src = Extract(kFatSrc, kFatSectors, "fatsrc.img");
  const std::string dst = dir_ / "less4.img";
  Sh("truncate -s " + std::to_string(kFatSectors * 512) + " " + Q(dst));
  EXPECT_EQ(FatFile(dst, "/big.bin"), FatFile(src, "/big.bin"));
}

// Blocks past the end of a smaller target: a one-sector block wholly
// beyond it (the tail of a larger source) is skipped; a cluster block that
// reaches across the end fails the restore, never cut short in silence.
TEST_F(PartRestore, BlocksPastASmallerTargetAreSkippedOrRefusedWhole) {
  CBaseObj::m_writeEnable = 1;
  Scan({image_}, false);
  const uint64_t end = kFatFsSectors - 4;
  EXPECT_EQ(Restore(Archive(kFatSrc, Extra{kFatSectors - 1, 1, 1}), kFatLess4), JRV_OK);
  EXPECT_EQ(Restore(Archive(kFatSrc, Extra{end, 2, 4}), kFatLess4), JRV_OK);
  EXPECT_EQ(Restore(Archive(kFatSrc, Extra{end - 4, 2, 4}), kFatLess4), JRV_E_NO_FREE_SPACE);
}

// A simulated step reads and writes nothing; the target's model takes
// the archived file system and label and keeps its own place.
TEST_F(PartRestore, ASimulatedRestoreChangesOnlyTheModel) {
  CBaseObj::m_writeEnable = 1;
  Scan({image_}, false);
  const std::string ntfs = Archive(kNtfsSrc);
  Close();
  const std::string disk = vxtest::FileDigest(image_);
  const std::string arc = vxtest::FileDigest(ntfs);
  CBaseObj::m_writeEnable = 0;
  Scan({image_}, true);
  CPartition* target = Part(kFatDst);
  ASSERT_NE(target, nullptr);
  const uint64_t start = target->GetStart(), size = target->GetSize();
  EXPECT_EQ(Restore(ntfs, kFatDst), JRV_OK);
  _PARTITION_INFO info{};
  target->GetInfo(&info);
  EXPECT_EQ(info.FSType, 4u);
  EXPECT_STREQ(info.VolumeLabel, "SRCNTFS");
  EXPECT_EQ(target->GetStart(), start);
  EXPECT_EQ(target->GetSize(), size);
  Close();
  EXPECT_EQ(vxtest::FileDigest(image_), disk);
  EXPECT_EQ(vxtest::FileDigest(ntfs), arc);
}

std::unique_ptr<PtrsList<MaskItem>> Masks(const std::vector<std::string>& texts) {
  auto list = std::make_unique<PtrsList<MaskItem>>();
  for (const std::string& t : texts) list->addToTail(new MaskItem(t.c_str(), t.size(), 0));
  return list;
}

// The old excludes list is the archive's outside input: a path leaving
// the volume is refused, and after an entry that cannot be deleted the
// rest stay.
TEST_F(PartRestore, OldExcludesDeleteOnlyInsideTheVolumeAndStopAtAFailure) {
  CBaseObj::m_writeEnable = 1;
  struct Case {
    std::vector<std::string> masks;
    bool failed;
    std::vector<std::string> gone, kept;
  };
  const Case cases[] = {
      {{"/gone.txt", "/dir"}, false, {"/gone.txt", "/dir"}, {"/keep.txt"}},
      {{"/gone.txt", "/missing.txt", "/keep.txt"}, true, {"/gone.txt"}, {"/keep.txt"}},
      {{"/../keep.txt", "/gone.txt"}, true, {}, {"/keep.txt", "/gone.txt"}},
      {{"C:/keep.txt"}, true, {}, {"/keep.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.masks.front());
    FreshImage();
    Scan({image_}, false);
    auto list = Masks(c.masks);
    const JRV_STATUS rc =
        Part(kFatSrc)->OldExcludesCompatibility_ExcludeSelectedFilesFromFS(list.get());
    EXPECT_EQ(rc != JRV_OK, c.failed) << std::hex << rc;
    if (c.masks.front().find(':') != std::string::npos ||
        c.masks.front().find("..") != std::string::npos) {
      EXPECT_EQ(rc, JRV_E_INVALID_PATH);
    }
    Close();
    const std::string vol = Extract(kFatSrc, kFatSectors, "fat.img");
    int st = 0;
    for (const std::string& g : c.gone) {
      Sh("mdir -i " + Q(vol) + " ::" + g, &st);
      EXPECT_NE(st, 0) << g << " is still there";
    }
    for (const std::string& k : c.kept) {
      Sh("mdir -i " + Q(vol) + " ::" + k, &st);
      EXPECT_EQ(st, 0) << k << " was deleted";
    }
  }
}

}  // namespace
}  // namespace partrestore_test

namespace partrestore_test {
namespace {

// A restore cut after any of its writes reports a failure; the restore run
// again from the start, as a user would, leaves the volume the uncut run
// leaves, and ntfsfix finds it clean.
TEST_F(PartRestore, ACutRestoreFailsAndTheRestoreRunAgainFinishes) {
  CBaseObj::m_writeEnable = 1;
  const std::string ntfs = ArchiveNtfs();
  std::string whole;
  const uint64_t total = UncutRestore(ntfs, &whole);
  ASSERT_GT(total, 0u);
  // The writes of the data restore itself; the corrections after it (the
  // boot record) are not the restore's result, and a cut there shows only
  // in the next run's work.
  FreshImage();
  Scan({image_}, false);
  const uint64_t fillFrom = guards_[0]->writes;
  {
    std::unique_ptr<CNewArchive> arc = At(ntfs);
    ASSERT_EQ(Part(kNtfsDst)->ArcRestoreFill(arc.get(), 0, 100), JRV_OK);
  }
  const uint64_t fill = guards_[0]->writes - fillFrom;
  Close();
  ASSERT_GT(fill, 3u);
  ASSERT_GE(total, fill);
  for (uint64_t cut = 0; cut < total; ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(total) + " writes");
    FreshImage();
    Scan({image_}, false);
    guards_[0]->writesLeft = static_cast<int64_t>(cut);
    const JRV_STATUS cutRc = Restore(ntfs, kNtfsDst);
    if (cut < fill) {
      EXPECT_NE(cutRc, JRV_OK) << "a cut restore was reported as done";
    }
    Close();
    Scan({image_}, false);
    ASSERT_EQ(Restore(ntfs, kNtfsDst), JRV_OK);
    Close();
    const std::string again = Extract(kNtfsDst, kNtfsSectors, "again.img");
    std::string out;
    EXPECT_EQ(vxtest::NtfsFindings(again, &out), 0u) << out;
    EXPECT_EQ(vxtest::FileDigest(again), whole);
  }
}

}  // namespace
}  // namespace partrestore_test

namespace partrestore_test {
namespace {

// Through the file-system library: the archived NTFS file system copied
// whole onto a larger partition passes ntfsfix and holds the source's
// files; the planner grows it with its partition afterwards.
TEST_F(PartRestore, TheLibraryCopiesTheFileSystemOntoALargerPartition) {
  CBaseObj::m_writeEnable = 1;
  Scan({image_}, false);
  // The library reads the archive as a block device: every sector.
  const std::string ntfs = Archive(kNtfsSrc, Extra{.everySector = true});
  {
    std::unique_ptr<CNewArchive> arc = At(ntfs);
    const ArcRestoreOptions library{.throughLibrary = true, .fixWindows = false};
    ASSERT_EQ(Part(kNtfsDst)->ArcRestore(arc.get(), library, 0, 100), JRV_OK);
  }
  Close();
  const std::string src = Extract(kNtfsSrc, kNtfsSectors, "ntfssrc.img");
  const std::string dst = Extract(kNtfsDst, kNtfsSectors, "ntfsdst.img");
  std::string out;
  EXPECT_EQ(vxtest::NtfsFindings(dst, &out), 0u) << out;
  for (const char* f : {"/big.bin", "/keep.txt"})
    EXPECT_EQ(NtfsFile(dst, f), NtfsFile(src, f)) << f;
}

}  // namespace
}  // namespace partrestore_test

namespace partrestore_test {
namespace {

// The restart record a restore leaves in sector 0, as the image holds it:
// its kind and plan when one stands.
struct StandingRecord {
  bool stands = false;
  uint32_t kind = 0;
  RestorePlan plan{};
};
StandingRecord RecordOn(const std::string& image) {
  const std::vector<uint8_t> zero = vxscan::ReadAt(image, 0, 512);
  StandingRecord r;
  if (zero.size() != 512) return r;
  const uint8_t* s = zero.data();
  r.stands = le::u32(s + 440) == kRestartSaverTag;
  r.kind = le::u32(s + 208);  // the operation's kind leads the record
  std::memcpy(&r.plan, s + 208 + sizeof(OperationInfo), sizeof r.plan);
  return r;
}

int g_restartAsked = 0;
uint32_t g_restartKind = 0xFFFFFFFFu;
int32_t g_restartAnswer = 1;

class RestoreRecordTest : public PartRestore {
 protected:
  // The program started again over the image, as a user starts it after a
  // cut: the restart work runs with a scripted host that answers question
  // 4 with `answer`; how often it was asked.
  int StartAgain(int32_t answer) {
    const CRITANS_PROC host = [](uint32_t code, void* block) -> int32_t {
      if (code != RESTART_QUESTION) return 0;
      ++g_restartAsked;
      g_restartKind = static_cast<const _RESTART_QUESTION*>(block)->kind;
      return g_restartAnswer;
    };
    g_restartAsked = 0;
    g_restartKind = 0xFFFFFFFFu;
    g_restartAnswer = answer;
    Scan({image_}, false);
    vxcommit::RunRestartWork(*man_, Disk(0), host);
    Close();
    return g_restartAsked;
  }

  void CutAfterEachWrite(bool every);

  std::string Sgdisk() {
    int st = 0;
    const std::string out = Sh("sgdisk -v " + Q(image_), &st);
    return st == 0 && out.find("No problems found") != std::string::npos ? "" : out;
  }
};

// A restore that fails midway (the disk refuses a write inside the target)
// leaves the record naming the partition; the next start reports it, and
// it stays whatever the host answers, until the restore run again ends
// well and takes it away.
TEST_F(RestoreRecordTest, AMidwayFailureIsMarkedReportedAndClearedOnlyByARestoreRunAgain) {
  CBaseObj::m_writeEnable = 1;
  Scan({image_}, false);
  const std::string ntfs = Archive(kNtfsSrc);
  guards_[0]->failWhere = [](uint64_t at) { return at >= kNtfsDst + 2048; };
  EXPECT_NE(Restore(ntfs, kNtfsDst), JRV_OK);
  Close();
  StandingRecord r = RecordOn(image_);
  ASSERT_TRUE(r.stands);
  EXPECT_EQ(r.kind, uint32_t{OPERATION_RESTORE});
  ASSERT_TRUE(IsRestorePlan(r.plan));
  EXPECT_EQ(uint64_t{r.plan.firstSector}, kNtfsDst);
  EXPECT_EQ(uint64_t{r.plan.lastSector}, kNtfsDst + kNtfsDstSectors - 1);

  for (const int32_t answer : {1, 0, 2}) {
    SCOPED_TRACE("answer " + std::to_string(answer));
    EXPECT_EQ(StartAgain(answer), 1);
    EXPECT_EQ(g_restartKind, uint32_t{RESTART_KIND_RESTORE});
    EXPECT_TRUE(RecordOn(image_).stands);
  }

  CBaseObj::m_writeEnable = 1;
  Scan({image_}, false);
  ASSERT_EQ(Restore(ntfs, kNtfsDst), JRV_OK);
  Close();
  EXPECT_FALSE(RecordOn(image_).stands);
  EXPECT_EQ(Sgdisk(), "");
  EXPECT_EQ(StartAgain(1), 0) << "a finished restore was still reported";
}

// A restore that ends well, and one refused before it writes (the archive
// does not fit), leave no record; the refused one writes nothing at all.
TEST_F(RestoreRecordTest, AFinishedOrRefusedRestoreLeavesNoRecord) {
  CBaseObj::m_writeEnable = 1;
  Scan({image_}, false);
  const std::string fat = Archive(kFatSrc);
  const uint64_t before = guards_[0]->writes;
  EXPECT_EQ(Restore(fat, kFatLess5), JRV_E_NO_FREE_SPACE);
  EXPECT_EQ(guards_[0]->writes, before);
  EXPECT_EQ(Restore(fat, kFatDst), JRV_OK);
  Close();
  EXPECT_FALSE(RecordOn(image_).stands);
  EXPECT_EQ(Sgdisk(), "");
}

// The restore cut after each of its writes, as a power cut would: the
// next start reports the cut restore (question 4) whenever its record
// stands, the restore run again finishes it and takes the record away,
// and the disk is whole: sgdisk clean, the volume clean by ntfsfix and
// byte for byte what the uncut restore leaves.
void RestoreRecordTest::CutAfterEachWrite(bool every) {
  CBaseObj::m_writeEnable = 1;
  const std::string ntfs = ArchiveNtfs();
  std::string whole;
  const uint64_t total = UncutRestore(ntfs, &whole);
  ASSERT_GT(total, 0u);
  int markedCuts = 0;
  for (const int64_t cut : vxtest::CutPoints(total, every)) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(total) + " writes");
    FreshImage();
    CBaseObj::m_writeEnable = 1;
    Scan({image_}, false);
    guards_[0]->writesLeft = cut;
    Restore(ntfs, kNtfsDst);
    Close();
    const bool marked = RecordOn(image_).stands;
    markedCuts += marked ? 1 : 0;
    EXPECT_EQ(StartAgain(1), marked ? 1 : 0);
    if (marked) {
      EXPECT_EQ(g_restartKind, uint32_t{RESTART_KIND_RESTORE});
    }
    CBaseObj::m_writeEnable = 1;
    Scan({image_}, false);
    ASSERT_EQ(Restore(ntfs, kNtfsDst), JRV_OK);
    Close();
    EXPECT_FALSE(RecordOn(image_).stands);
    EXPECT_EQ(Sgdisk(), "");
    const std::string again = Extract(kNtfsDst, kNtfsSectors, "again.img");
    std::string out;
    EXPECT_EQ(vxtest::NtfsFindings(again, &out), 0u) << out;
    EXPECT_EQ(vxtest::FileDigest(again), whole);
  }
  // The cuts inside the data restore leave the mark: the sample holds some.
  EXPECT_GT(markedCuts, 0);
}

TEST_F(RestoreRecordTest, ACutAtSampledWritesIsReportedAndFinishedByTheRestoreRunAgain) {
  CutAfterEachWrite(false);
}
TEST_F(RestoreRecordTest, ACutAtEveryWriteIsReportedAndFinishedByTheRestoreRunAgain) {
  CutAfterEachWrite(true);
}

}  // namespace
}  // namespace partrestore_test
