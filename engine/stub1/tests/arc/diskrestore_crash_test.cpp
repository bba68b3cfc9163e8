// SPDX-License-Identifier: GPL-2.0-or-later
// A whole-disk restore cut after its writes, as a power cut would cut it:
// the archive of an MBR disk laid out by the outside tools (an NTFS and a
// FAT32 primary, an extended partition with two logical ones) restored
// onto an empty disk of the same size. After each cut the program starts
// again as a user starts it: the unfinished restore is reported (question
// 4), sfdisk reads the table, and every partition the table names is whole
// (ntfsfix, fsck.fat, the raw ones byte for byte): no entry names
// half-restored data, and every boot record of the chain lies where the
// source has one. The same restore run again finishes, leaves the disk
// exactly as an uncut restore does (qemu-img compare) and takes the disk's
// mark away.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compat/disks/disktesthooks.h"
#include "engine/api/actblocks_backup.h"
#include "engine/api/restartquestion.h"
#include "engine/base/enginestate.h"
#include "engine/stub1/arc/arclist.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/disk/restartsaver.h"
#include "engine/stub1/restart/diskrestoremarker.h"
#include "engine/stub1/tests/arc/diskarc_fixture.h"
#include "engine/stub1/tests/arc/mbrlogicals_fixture.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "polder/archguid.h"
#include "testsupport/cutpoints.h"
#include "testsupport/needs.h"
#include "testsupport/ntfsfindings.h"
#include "testsupport/tempdir.h"

namespace diskrestore_crash_test {
namespace {

using namespace diskarc;
using vxscan::Sh;

constexpr char kBasicData[] = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
constexpr char kEfiSystem[] = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";

int g_asked = 0;
uint32_t g_kind = 0xFFFFFFFFu;
// How the host answers question 4: 1 finishes, 2 leaves it for later.
int32_t g_answer = 1;

class DiskRestoreCrash : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool :
         {"mkfs.fat", "mcopy", "mkntfs", "ntfscp", "ntfsfix", "fsck.fat", "qemu-img", "cmp"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
    // The engine's state folder, where the disk's mark is kept.
    state_ = dir_ / "state/";
    std::filesystem::create_directories(state_);
    savedFolder_ = g_currentDirectory;
    g_currentDirectory = state_.data();
    ::setenv("XDG_STATE_HOME", state_.c_str(), 1);
    // A disk archive finds its partitions' archives through the engine's
    // list of open archives.
    if (!CStubMan::m_pArcList) {
      CStubMan::m_pArcList = new CArcList(man_);
      ownList_ = true;
    }
  }
  void TearDown() override {
    if (ownList_) {
      CStubMan::m_pArcList->FreeArcsList();
      delete CStubMan::m_pArcList;
      CStubMan::m_pArcList = nullptr;
    }
    g_currentDirectory = savedFolder_;
    naSetSessionGuid(nullptr);
    ScanTest::TearDown();
  }

  // The source disk and its archive, made once per program.
  struct Source {
    std::string image, archive, error;
  };
  const Source& Archived() {
    static std::unique_ptr<vxtest::TempDir> cache;
    static std::map<std::string, Source> sources;
    if (!cache) cache = std::make_unique<vxtest::TempDir>();
    if (sources.count(kind_)) return sources[kind_];
    Source& made = sources[kind_];
    made.image = cache->file(kind_ + ".img");
    made.archive = cache->file(kind_ + ".qbf");
    made.error = kind_ == "mbr" ? MakeMbrDisk(made.image) : MakeMacDisk(made.image);
    if (made.error.empty() && kind_ == "hybrid") made.error = MakeHybrid(made.image);
    if (!made.error.empty()) return made;
    Scan({made.image});
    naSetSessionGuid(nullptr);
    auto arc = vxarc::NewArchiveAt(made.archive);
    arc->SetStubMan(man_);
    const std::vector<uint8_t> block = BackupBlock(made.archive, 0);
    const auto* info = reinterpret_cast<const _BACKUP_INFO*>(block.data());
    EXPECT_EQ(arc->SetBackupInfo(info, info->length), JRV_OK);
    CBaseObj::m_writeEnable = 1;
    const JRV_STATUS st = Disk(0)->ArcBackup(arc.get(), nullptr, 0, 100);
    CBaseObj::m_writeEnable = 0;
    arc->Close(1);
    naSetSessionGuid(nullptr);
    Close();
    if (st != JRV_OK) made.error = "the disk backup failed: " + std::to_string(st);
    return made;
  }

  // An empty disk of the source's size, or twice that for a spread
  // restore: zeroed, with an empty MBR.
  uint64_t TargetSectors() const { return spread_ ? 2 * kDiskSectors : kDiskSectors; }
  void FreshTarget() {
    target_ = dir_ / "target.img";
    Sh("rm -f " + Q(target_) + " && truncate -s " + std::to_string(TargetSectors() * 512) + " " +
       Q(target_) + " && printf 'label: dos\\n' | sfdisk -q --no-reread --no-tell-kernel " +
       Q(target_));
  }

  // The restore of the archive onto the target as the user asks for it;
  // `cut`: the number of writes that reach the disk (negative: all).
  // The cut lies below every path the engine writes by (the table's and
  // a partition's own, whether or not it has an entry yet): from the cut
  // on, no write reaches the image.
  JRV_STATUS Restore(int64_t cut, uint64_t* writes = nullptr) {
    namespace hooks = compat::disks::testhooks;
    uint64_t seen = 0;
    hooks::ObserveTransfers(target_, [&seen](bool write, uint64_t, uint64_t) { seen += write; });
    if (cut >= 0)
      hooks::AddFault(target_, hooks::FaultKind::WriteError, 0, TargetSectors() * 512,
                      static_cast<uint32_t>(cut));
    Scan({target_}, false);
    auto arc = vxarc::NewArchiveAt(Archived().archive);
    arc->SetStubMan(man_);
    if (spread_) {
      _RESTORE_INFO asked{};
      asked.length = sizeof asked;
      asked.flags = RESTORE_NEVER_IN_PLACE;
      EXPECT_EQ(arc->SetRestoreInfo(&asked, sizeof asked), JRV_OK);
    }
    CBaseObj::m_writeEnable = 1;
    const JRV_STATUS rc = Disk(0)->ArcRestore(arc.get(), 0.0f, 100.0f);
    CBaseObj::m_writeEnable = 0;
    arc->Close(1);
    Close();
    hooks::ClearAll();
    if (writes) *writes = seen;
    return rc;
  }

  // The program started again over the target: the restart work with a
  // host that answers question 4 with `answer`; how often it was asked.
  int StartAgain(int32_t answer = 1) {
    const CRITANS_PROC host = [](uint32_t code, void* block) -> int32_t {
      if (code != RESTART_QUESTION) return 0;
      ++g_asked;
      g_kind = static_cast<const _RESTART_QUESTION*>(block)->kind;
      return g_answer;
    };
    g_answer = answer;
    g_asked = 0;
    g_kind = 0xFFFFFFFFu;
    Scan({target_}, false);
    vxcommit::RunRestartWork(*man_, Disk(0), host);
    Close();
    return g_asked;
  }

  // The restart record in sector 0: true, with its kind, when one stands.
  bool Recorded(uint32_t* kind) {
    Scan({target_}, false);
    CJrvRestartSaver saver;
    OperationInfo info{};
    const bool standing =
        saver.Init(Disk(0)) == 0 && saver.IsRunning() && saver.GetOperationInfo(&info) == 0;
    Close();
    *kind = info.kind;
    return standing;
  }

  bool Marked() {
    Scan({target_}, false);
    const bool marked = CDiskRestoreMarker::Find(*Disk(0), nullptr);
    Close();
    return marked;
  }

  // What is wrong with the partitions the target's table names: empty
  // when each is whole (checked by its own tool, a raw one compared with
  // the source).
  std::string TableFindings() {
    int st = 0;
    const std::string dump = Sh("sfdisk -d " + Q(target_), &st);
    if (st != 0) return "sfdisk cannot read the table: " + dump;
    std::string findings;
    // A cut between the two copies of a GPT that names no partition yet
    // leaves sgdisk a complaint but nothing to read wrong: the copies are
    // judged once the table names data.
    if (kind_ != "mbr" && !vxscan::SfdiskDump(target_).empty()) {
      const std::string said = Sh("sgdisk -v " + Q(target_), &st);
      if (st != 0 || said.find("No problems found") == std::string::npos)
        findings.append("sgdisk: ").append(said);
    }
    // Every extended boot record the chain reaches lies where the source
    // (or, spread, the uncut restore) has one: a record anywhere else
    // would have been written over data or free space the restore brings
    // back.
    if (kind_ == "mbr") {
      const std::vector<uint64_t> source = mbrlogicals::EbrChain(Reference());
      for (uint64_t at : mbrlogicals::EbrChain(target_))
        if (std::find(source.begin(), source.end(), at) == source.end())
          findings += "a boot record at " + std::to_string(at) + ", where the source has none\n";
    }
    for (const vxscan::SfPart& p : vxscan::SfdiskDump(target_)) {
      if (p.type == "5" || p.type == "f") continue;
      const std::string at = std::to_string(p.start);
      const std::string window = dir_ / ("part" + at + ".img");
      Sh("dd if=" + Q(target_) + " of=" + Q(window) + " bs=1M iflag=skip_bytes,count_bytes skip=" +
         std::to_string(p.start * 512) + " count=" + std::to_string(p.size * 512) + " status=none");
      if (p.type == "7" || p.type == kBasicData) {
        std::string out;
        if (vxtest::NtfsFindings(window, &out) != 0)
          findings.append("NTFS at ").append(at + ": ").append(out);
        else
          findings += FilesDiffer(window, "ntfscat " + Q(window) + " /", {"n.bin", "keep.txt"});
      } else if (p.type == "c" || p.type == "b" || p.type == kEfiSystem) {
        const std::string out = Sh("fsck.fat -n " + Q(window), &st);
        if (st != 0)
          findings.append("FAT at ").append(at + ": ").append(out);
        else
          findings += FilesDiffer(window, "mtype -i " + Q(window) + " ::/", {"f.bin", "keep.txt"});
      } else {
        Sh("cmp -s -n " + std::to_string(p.size * 512) + " " + Q(window) + " " + Q(Reference()) +
               " --ignore-initial=0:" + std::to_string(p.start * 512),
           &st);
        if (st != 0) findings += "the raw partition at " + at + " differs from the source\n";
      }
      Sh("rm -f " + Q(window));
    }
    return findings;
  }

  // The files the source's volume was given, each read out of the
  // volume in `window` by `reader` (the command the file's name follows)
  // and compared with the one written there: empty when all are the same.
  std::string FilesDiffer(const std::string& window, const std::string& reader,
                          std::initializer_list<const char*> names) {
    std::string findings;
    for (const char* name : names) {
      int st = 0;
      Sh(reader + name + " 2>/dev/null | cmp -s - " + Q(Archived().image + ".d/" + name), &st);
      if (st != 0) findings.append(name).append(" differs in ").append(window).append("\n");
    }
    return findings;
  }

  void CutAfterEachWrite(bool every);

  // Where the partitions and boot records of a whole restore lie: the
  // source's places, or the uncut restore's when spread over a larger
  // disk.
  std::string Reference() { return spread_ ? uncut_ : Archived().image; }

  // How the target differs from the uncut restore's image. A GPT takes new
  // disk and partition GUIDs at every restore: there the table must agree
  // and every partition must be byte for byte the same; a hybrid MBR is
  // the source's, byte for byte.
  std::string SameAsUncut(const std::string& uncut) {
    int st = 0;
    if (kind_ == "mbr") {
      const std::string said =
          Sh("qemu-img compare -q -f raw -F raw " + Q(uncut) + " " + Q(target_), &st);
      return st == 0 ? "" : "qemu-img compare: " + said;
    }
    const std::vector<vxscan::SfPart> want = vxscan::SfdiskDump(uncut);
    const std::vector<vxscan::SfPart> have = vxscan::SfdiskDump(target_);
    if (want.size() != have.size()) return "another number of partitions";
    std::string findings;
    for (size_t i = 0; i < want.size(); ++i) {
      const std::string at = std::to_string(want[i].start * 512);
      if (have[i].start != want[i].start || have[i].size != want[i].size ||
          have[i].type != want[i].type)
        findings.append("partition ").append(std::to_string(i + 1)).append(" moved\n");
      std::string command = "cmp -s -n " + std::to_string(want[i].size * 512);
      command.append(" --ignore-initial=").append(at).append(":").append(at);
      command.append(" ").append(Q(uncut)).append(" ").append(Q(target_));
      Sh(command, &st);
      if (st != 0) findings.append("partition ").append(std::to_string(i + 1)).append(" differs\n");
    }
    if (kind_ == "hybrid") {
      Sh("cmp -s -n 512 " + Q(Archived().image) + " " + Q(target_), &st);
      if (st != 0) findings += "sector 0 is not the source's hybrid MBR\n";
    }
    return findings;
  }

  // sgdisk's hybrid MBR over the Windows partition, with boot code and a
  // disk identifier as Windows leaves them.
  static std::string MakeHybrid(const std::string& image) {
    return diskarc::Run("hybrid", "sgdisk -h 2 " + Q(image) +
                                      " >/dev/null && head -c 444 /dev/urandom | dd of=" +
                                      Q(image) + " conv=notrunc status=none");
  }

  // The source's layout: "mbr" or "mac" (diskarc's disks), or "hybrid"
  // (the Mac's disk with a hybrid MBR).
  std::string kind_ = "mbr";
  // Spread over a disk twice the size.
  bool spread_ = false;
  std::string uncut_;

  std::string state_;
  char* savedFolder_ = nullptr;
  bool ownList_ = false;
  std::string target_;
};

// An uncut restore ends well, leaves no mark, and gives the source's table
// and volumes back.
TEST_F(DiskRestoreCrash, AnUncutRestoreLeavesTheSourcesPartitionsAndNoMark) {
  ASSERT_EQ(Archived().error, "");
  FreshTarget();
  ASSERT_EQ(Restore(-1), JRV_OK);
  EXPECT_FALSE(Marked());
  EXPECT_EQ(StartAgain(), 0);
  EXPECT_EQ(TableFindings(), "");
  // The partitions with data come back at their places (the extended
  // partition around them is the placement's to fit).
  auto withData = [](const std::string& image) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const vxscan::SfPart& p : vxscan::SfdiskDump(image))
      if (p.type != "5" && p.type != "f") out.emplace_back(p.start, p.size);
    return out;
  };
  EXPECT_EQ(withData(target_), withData(Archived().image));
  // The boot records of the logicals are back where sfdisk put them.
  EXPECT_EQ(mbrlogicals::EbrChain(target_), mbrlogicals::EbrChain(Archived().image));
}

void DiskRestoreCrash::CutAfterEachWrite(bool every) {
  ASSERT_EQ(Archived().error, "");
  FreshTarget();
  uint64_t total = 0;
  ASSERT_EQ(Restore(-1, &total), JRV_OK);
  ASSERT_GT(total, 0u);
  const std::string uncut = dir_ / "uncut.img";
  Sh("cp --sparse=always " + Q(target_) + " " + Q(uncut));
  uncut_ = uncut;
  EXPECT_EQ(TableFindings(), "") << "the uncut restore";
  // Cut 7 falls inside the first partition's restore record: the run again
  // once read that record from the boot code written over it.
  // The hybrid MBR's own writes come last: each of them is cut too.
  // A spread restore ends with its growth pass, each volume resized in
  // place over the last third of its writes: cuts there once left NTFS
  // without its backup boot sector and FAT's boot sector unlike its copy.
  const std::initializer_list<size_t> also =
      kind_ == "hybrid" ? std::initializer_list<size_t>{7, total - 2, total - 3}
      : spread_         ? std::initializer_list<size_t>{7,
                                                        total * 5 / 8,
                                                        total * 2 / 3,
                                                        total * 7 / 10,
                                                        total * 13 / 16,
                                                        total * 6 / 7}
                        : std::initializer_list<size_t>{7};
  for (const int64_t cut : vxtest::CutPoints(total, every, also)) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(total) + " writes");
    FreshTarget();
    EXPECT_NE(Restore(cut), JRV_OK) << "a cut restore was reported as done";
    EXPECT_TRUE(Marked()) << "a cut restore left the disk unmarked";
    EXPECT_GE(StartAgain(), 1) << "the cut restore was not reported";
    EXPECT_EQ(g_kind, uint32_t{RESTART_KIND_RESTORE});
    EXPECT_TRUE(Marked()) << "the report took the mark away";
    EXPECT_EQ(TableFindings(), "");
    ASSERT_EQ(Restore(-1), JRV_OK);
    EXPECT_FALSE(Marked());
    EXPECT_EQ(SameAsUncut(uncut), "");
  }
}

TEST_F(DiskRestoreCrash, ACutAtSampledWritesIsReportedAndFinishedByTheRestoreRunAgain) {
  CutAfterEachWrite(false);
}
TEST_F(DiskRestoreCrash, ACutAtEveryWriteIsReportedAndFinishedByTheRestoreRunAgain) {
  CutAfterEachWrite(true);
}
// The same spread over a disk twice the size: each partition on the
// archived disk's grid with room behind it to grow into, and then grown
// into it. A cut in the growth of a volume is carried to its end by the
// next start, which still reports the restore as unfinished.
TEST_F(DiskRestoreCrash, ASpreadRestoreCutAtSampledWritesIsFinishedByTheRestoreRunAgain) {
  spread_ = true;
  CutAfterEachWrite(false);
}
TEST_F(DiskRestoreCrash, ACutAtEveryWriteOfASpreadRestoreIsFinishedByTheRestoreRunAgain) {
  spread_ = true;
  CutAfterEachWrite(true);
}
// A growth step cut off and left for later by the host: the restore run
// again takes its record away with the rest of the disk, and the start
// after it finds nothing to ask about.
TEST_F(DiskRestoreCrash, AGrowthStepLeftForLaterGoesWithTheRestoreRunAgain) {
  spread_ = true;
  ASSERT_EQ(Archived().error, "");
  FreshTarget();
  uint64_t total = 0;
  ASSERT_EQ(Restore(-1, &total), JRV_OK);
  const std::string uncut = dir_ / "uncut.img";
  Sh("cp --sparse=always " + Q(target_) + " " + Q(uncut));
  uncut_ = uncut;
  // Inside the growth of the NTFS volume and of the FAT one.
  for (const size_t cut : {total * 5 / 8, total * 3 / 4}) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(total) + " writes");
    FreshTarget();
    EXPECT_NE(Restore(static_cast<int64_t>(cut)), JRV_OK);
    uint32_t kind = 0;
    ASSERT_TRUE(Recorded(&kind)) << "no growth step stands at this cut";
    EXPECT_TRUE(kind == OPERATION_RESIZE || kind == OPERATION_TABLE) << kind;
    EXPECT_GE(StartAgain(2), 2) << "the growth step and the restore are both reported";
    EXPECT_TRUE(Recorded(&kind)) << "a step left for later was carried out";
    ASSERT_EQ(Restore(-1), JRV_OK);
    EXPECT_FALSE(Recorded(&kind)) << "the restore run again left the step's record";
    EXPECT_FALSE(Marked());
    EXPECT_EQ(StartAgain(), 0);
    EXPECT_EQ(TableFindings(), "");
    EXPECT_EQ(SameAsUncut(uncut), "");
  }
}
// The disk of a Mac (EFI at sector 40, NTFS to the last usable sector)
// restored onto an empty MBR disk: it takes the GPT first.
TEST_F(DiskRestoreCrash, AGptDiskCutAtSampledWritesIsReportedAndFinishedByTheRestoreRunAgain) {
  kind_ = "mac";
  CutAfterEachWrite(false);
}
TEST_F(DiskRestoreCrash, ACutAtEveryWriteOfAGptDiskIsReportedAndFinishedByTheRestoreRunAgain) {
  kind_ = "mac";
  CutAfterEachWrite(true);
}
// The same disk with the hybrid MBR sgdisk made: after the restore run
// again the MBR is the source's.
TEST_F(DiskRestoreCrash, AHybridDiskCutAtSampledWritesIsReportedAndFinishedByTheRestoreRunAgain) {
  kind_ = "hybrid";
  CutAfterEachWrite(false);
}
TEST_F(DiskRestoreCrash, ACutAtEveryWriteOfAHybridDiskIsReportedAndFinishedByTheRestoreRunAgain) {
  kind_ = "hybrid";
  CutAfterEachWrite(true);
}

}  // namespace
}  // namespace diskrestore_crash_test
