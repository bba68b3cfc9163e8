// SPDX-License-Identifier: GPL-2.0-or-later
// The partition restore over real volumes: FAT and NTFS volumes made by
// their own tools are archived as a backup archives them (the sectors in
// front of cluster 0, the runs of used clusters, the NTFS tail), restored
// onto other partitions of the disk by CPartition::ArcRestore, and judged
// by fsck.fat, ntfsfix and the files' bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/restartquestion.h"
#include "engine/base/enginestate.h"
#include "engine/stub1/restart/restorerecord.h"
#include "engine/stub1/tests/arc/hostscript.h"
#include "engine/stub1/tests/arc/partrestore_fixture.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "testsupport/cutpoints.h"

namespace partrestore_test {
namespace {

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

// A restore from an archive with a damaged block says the archive is
// damaged, whatever the host answers about the block (read on, stop, or
// no answer), block by block and through the library alike.
TEST_F(PartRestore, ARestoreFromADamagedArchiveSaysTheArchiveIsDamaged) {
  CBaseObj::m_writeEnable = 1;
  const std::string ntfs = ArchiveNtfs();
  {
    // One byte in the middle of the archive, inside a block's data.
    const std::string size = Sh("stat -c %s " + Q(ntfs));
    const uint64_t middle = std::stoull(size) / 2;
    Sh("printf '\\x5a' | dd of=" + Q(ntfs) + " bs=1 seek=" + std::to_string(middle) +
       " conv=notrunc status=none");
  }
  struct Case {
    const char* what;
    std::vector<vxhost::Step> script;
    bool throughLibrary;
  } cases[] = {
      {"read on", {vxhost::Reply(polder::kBadCrcIgnoreAll)}, false},
      {"stop", {vxhost::Reply(polder::kBadCrcAbort)}, false},
      {"no answer", {}, false},
      {"read on, through the library", {vxhost::Reply(polder::kBadCrcIgnoreAll)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshImage();
    Scan({image_}, false);
    vxhost::HostScript host(c.script);
    EXPECT_EQ(Restore(ntfs, kNtfsDst, c.throughLibrary), JRV_E_ARCHIVE_DAMAGED);
    Close();
  }
}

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
uint64_t g_restartFirst = 0, g_restartLast = 0;  // the sectors the question names
int32_t g_restartAnswer = 1;

// Where a cut restore writes: the NTFS target block by block, or the
// smaller FAT target (20 MiB for the 24 MiB volume) through the library,
// whole or file by file.
struct CutTarget {
  uint64_t start = kNtfsDst, sectors = kNtfsSectors;
  bool throughLibrary = false;
  ArcLibraryCopy copy = ArcLibraryCopy::wholeFileSystem;
};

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
      const auto* restore = static_cast<const _RESTART_RESTORE_QUESTION*>(block);
      if (restore->common.size >= sizeof *restore) {
        g_restartFirst = restore->firstSector;
        g_restartLast = restore->lastSector;
      }
      return g_restartAnswer;
    };
    g_restartAsked = 0;
    g_restartKind = 0xFFFFFFFFu;
    g_restartFirst = g_restartLast = 0;
    g_restartAnswer = answer;
    Scan({image_}, false);
    vxcommit::RunRestartWork(*man_, Disk(0), host);
    Close();
    return g_restartAsked;
  }

  void CutAfterEachWrite(bool every, CutTarget to = {});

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
    // The question names the partition, for the host to say what to run again.
    EXPECT_EQ(g_restartFirst, kNtfsDst);
    EXPECT_EQ(g_restartLast, kNtfsDst + kNtfsDstSectors - 1);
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
void RestoreRecordTest::CutAfterEachWrite(bool every, CutTarget to) {
  CBaseObj::m_writeEnable = 1;
  const std::string ntfs = ArchiveNtfs();
  std::string whole;
  const uint64_t total =
      UncutRestore(ntfs, &whole, to.start, to.sectors, to.throughLibrary, to.copy);
  ASSERT_GT(total, 0u);
  // A volume formatted anew carries the times of its making: what a file
  // by file restore leaves is judged by its files.
  const bool byFiles = to.copy == ArcLibraryCopy::fileByFile;
  const std::string wholeVolume = Extract(to.start, to.sectors, "whole.img");
  const auto files = [](const std::string& volume) {
    return NtfsFile(volume, "/big.bin") + NtfsFile(volume, "/keep.txt");
  };
  const std::string wholeFiles = byFiles ? files(wholeVolume) : "";
  int markedCuts = 0;
  for (const int64_t cut : vxtest::CutPoints(total, every)) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(total) + " writes");
    FreshImage();
    CBaseObj::m_writeEnable = 1;
    Scan({image_}, false);
    guards_[0]->writesLeft = cut;
    Restore(ntfs, to.start, to.throughLibrary, to.copy);
    Close();
    const bool marked = RecordOn(image_).stands;
    markedCuts += marked ? 1 : 0;
    EXPECT_EQ(StartAgain(1), marked ? 1 : 0);
    if (marked) {
      EXPECT_EQ(g_restartKind, uint32_t{RESTART_KIND_RESTORE});
    }
    CBaseObj::m_writeEnable = 1;
    Scan({image_}, false);
    ASSERT_EQ(Restore(ntfs, to.start, to.throughLibrary, to.copy), JRV_OK);
    Close();
    EXPECT_FALSE(RecordOn(image_).stands);
    EXPECT_EQ(Sgdisk(), "");
    const std::string again = Extract(to.start, to.sectors, "again.img");
    std::string out;
    EXPECT_EQ(vxtest::NtfsFindings(again, &out), 0u) << out;
    if (byFiles) {
      EXPECT_EQ(files(again), wholeFiles);
    } else {
      EXPECT_EQ(vxtest::FileDigest(again), whole);
    }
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

// The same onto a partition smaller than the archived volume, which the
// library shrinks the volume into on the way.
constexpr CutTarget kSmallerThroughLibrary{kFatDst, kFatSectors, true};
TEST_F(RestoreRecordTest, ACutAtSampledWritesOntoASmallerPartitionIsFinishedByTheRestoreRunAgain) {
  CutAfterEachWrite(false, kSmallerThroughLibrary);
}
TEST_F(RestoreRecordTest, ACutAtEveryWriteOntoASmallerPartitionIsFinishedByTheRestoreRunAgain) {
  CutAfterEachWrite(true, kSmallerThroughLibrary);
}

// The same copied file by file: the volume is formatted anew and filled
// with the archive's files.
constexpr CutTarget kFileByFile{kNtfsDst, kNtfsDstSectors, true, ArcLibraryCopy::fileByFile};
TEST_F(RestoreRecordTest, AFileByFileRestoreCutAtSampledWritesIsFinishedByTheRestoreRunAgain) {
  CutAfterEachWrite(false, kFileByFile);
}
TEST_F(RestoreRecordTest, AFileByFileRestoreCutAtEveryWriteIsFinishedByTheRestoreRunAgain) {
  CutAfterEachWrite(true, kFileByFile);
}

}  // namespace
}  // namespace partrestore_test
