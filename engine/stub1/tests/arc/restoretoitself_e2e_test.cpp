// SPDX-License-Identifier: GPL-2.0-or-later
// The restore of a partition from an archive that lies on it, from end to
// end: the partition is backed up (274) into a host file, its volume is
// made anew by the outside tools with nothing on it but that archive file
// (the archived files gone, their clusters free for the archive to land
// on), and the archive, looked up on the partition (278), is restored onto
// the very partition that holds it: through the restore action (272) for
// NTFS, and through the partition's own call for FAT32, which the
// restore's planning sends to the plain restore. The outside tools judge
// the volume afterwards (ntfsfix, ntfsinfo, ntfscat; fsck.fat, mcopy) and
// the table (sfdisk, sgdisk). The same restore cut after its writes, as a
// power cut would cut it, is carried on when the program starts again: the
// volume is then the archived one, or, cut before the restore began to
// write it, the volume as it was with its archive whole, and the restore
// run again finishes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "compat/disks/disktesthooks.h"
#include "engine/api/restartquestion.h"
#include "engine/stub1/services/hostcallbacks.h"
#include "testsupport/cutpoints.h"

#include "engine/api/actblocks_arcquery.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/restart/restartlegacy.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/arc/backuprestore_fixture.h"
#include "mirel/settings/layout.h"

namespace restoretoitself_e2e_test {
namespace {

using namespace backuprestore_e2e;

// The archive's name on the volume that holds it.
constexpr const char* kOnVolume = "/arc.pbf";

struct Kind {
  const char* name;
  uint64_t start, sectors;
  bool throughAction;  // the restore action plans it; else the partition's call
};
const Kind kKinds[] = {{"ntfs", kNtfs, kNtfsSectors, true}, {"fat32", kFat, kFatSectors, false}};

class RestoreToItselfE2e : public BackupRestoreE2e {
 protected:
  void TearDown() override {
    EngineSettings::m_Layout.setFlag(LF_RESTORE_TO_ITSELF, false);
    RRec = LegacyRestartRecord{};
    g_RestartMbrSaved = 0;
    BackupRestoreE2e::TearDown();
  }

  // The partition backed up into a host file, then its volume made anew
  // with only that file on it, as `kOnVolume`.
  void ArchiveOntoItself(const Kind& k) {
    const std::string host = work_.file("arc.pbf");
    ASSERT_EQ(Backup(k.start, host), 0u);
    Stop();
    int st = 0;
    std::string out;
    if (k.start == kNtfs) {
      const std::string vol = work_.file("fresh.ntfs");
      out = Sh("truncate -s " + std::to_string(k.sectors * 512) + " " + Q(vol) +
                   " && (mkntfs -F -Q -q -s 512 -c 4096 -L SRC -p " + std::to_string(k.start) +
                   " -H 255 -S 63 " + Q(vol) + ") >/dev/null 2>&1 && ntfscp -q " + Q(vol) + " " +
                   Q(host) + " " + kOnVolume + " && dd if=" + Q(vol) + " of=" + Q(source_) +
                   " bs=1M oflag=seek_bytes seek=" + std::to_string(k.start * 512) +
                   " conv=notrunc status=none && rm " + Q(vol),
               &st);
    } else {
      out = Sh(
          "(mkfs.fat -F 32 -s 1 -n SRCFAT --offset " + std::to_string(k.start) + " " + Q(source_) +
              " " + std::to_string(k.sectors / 2) + ") >/dev/null 2>&1 && mcopy -i " +
              Q(source_ + "@@" + std::to_string(k.start * 512)) + " " + Q(host) + " ::" + kOnVolume,
          &st);
    }
    ASSERT_EQ(st, 0) << out;
    ASSERT_NO_FATAL_FAILURE(StartBoth());
  }

  // The archive as 278 finds it on the partition at `start` of the source
  // disk.
  uint64_t OnPartition(uint64_t start) {
    std::vector<uint8_t> look = vxarclist::LookUp("", kOnVolume);
    Put<uint64_t>(look.data(), offsetof(_GET_ARCHIVE_HANDLE, partition), PartAt(Disk(0), start));
    EXPECT_EQ(Act(0, kLookUp, look), 0u);
    return vxarclist::HandleIn(look);
  }

  uint32_t RestoreOntoItself(const Kind& k) {
    const uint64_t archive = OnPartition(k.start);
    const uint64_t target = PartAt(Disk(0), k.start);
    // The setting that lets the planning choose it (the engine's start
    // reads the settings afresh).
    EngineSettings::m_Layout.setFlag(LF_RESTORE_TO_ITSELF, true);
    CBaseObj::m_writeEnable = 1;
    uint32_t rc = 0;
    if (k.throughAction) {
      std::vector<uint8_t> b = RestoreBlock(archive, target);
      rc = Act(0, kRestore, b);
    } else {
      CPartition* part = CPartition::FromObject(ObjectFromHandle(target));
      CArchive* arc = CArchive::FromHandle(archive);
      rc = part && arc ? part->ArcRestoreToItSelf(arc) : 0xFFFFFFFFu;
    }
    CBaseObj::m_writeEnable = 0;
    return rc;
  }

  // The partition's volume is the archived one, for the outside tools.
  void ExpectRestored(const Kind& k, const std::string& name) {
    const std::string vol = Window(source_, k.start, k.sectors, name);
    if (k.start == kNtfs) {
      ExpectNtfs(vol, files_ + "/files");
      EXPECT_EQ(Sh("ntfsls " + Q(vol) + " | grep -c arc.pbf"), "0\n");
    } else {
      ExpectFat(vol, name + ".out");
    }
  }
  std::string Table(const std::string& image) {
    return Sh("sfdisk -d " + Q(image) + " | grep start=");
  }
};

TEST_F(RestoreToItselfE2e, APartitionRestoresFromTheArchiveItHolds) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    const std::string table = Table(source_);
    ASSERT_NO_FATAL_FAILURE(ArchiveOntoItself(k));
    EXPECT_EQ(RestoreOntoItself(k), 0u);
    // The run closed what it opened: no restart work is left.
    EXPECT_EQ(g_RestartMbrSaved, 0);
    Stop();
    EXPECT_EQ(Table(source_), table);
    ExpectSgdiskClean(source_);
    ExpectRestored(k, std::string(k.name) + ".vol");
    ASSERT_NO_FATAL_FAILURE(StartBoth());
  }
}

// ---- Cut after its writes ----------------------------------------------------

class RestoreToItselfCrash : public RestoreToItselfE2e {
 protected:
  void TearDown() override {
    compat::disks::testhooks::ClearAll();
    RestoreToItselfE2e::TearDown();
  }

  // The restore with `cut` writes reaching the source disk (negative: all);
  // its status. `early` gets the indexes of the writes into the disk's
  // first MiB (the restart record's sectors), where the phases change.
  uint32_t CutRun(const Kind& k, int64_t cut, uint64_t* writes = nullptr,
                  std::vector<size_t>* early = nullptr) {
    namespace hooks = compat::disks::testhooks;
    uint64_t seen = 0;
    hooks::ObserveTransfers(source_, [&](bool write, uint64_t offset, uint64_t) {
      if (!write) return;
      if (early && offset < (1u << 20)) early->push_back(seen);
      ++seen;
    });
    if (cut >= 0)
      hooks::AddFault(source_, hooks::FaultKind::WriteError, 0, uint64_t{1} << 40,
                      static_cast<uint32_t>(cut));
    uint32_t rc = 0xFFFFFFFFu;
    StartBoth();
    if (!HasFatalFailure()) rc = RestoreOntoItself(k);
    Stop();
    hooks::ClearAll();
    if (writes) *writes = seen;
    return rc;
  }

  // The program started again over the disks; its start carries on the
  // restart work it finds (the host goes on when asked).
  void StartAgain() {
    const CRITANS_PROC host = [](uint32_t code, void*) -> int32_t {
      return code == RESTART_QUESTION ? 1 : 0;
    };
    CritAns = host;
    ExternCritAns = host;
    StartBoth();
    ExternCritAns = nullptr;
    CritAns = nullptr;
    Stop();
  }

  // Whether the partition's volume holds the archived files, asked quietly.
  bool Restored(const Kind& k) {
    const std::string vol = Window(source_, k.start, k.sectors, "probe.vol");
    int st = 0;
    if (k.start == kNtfs)
      Sh("ntfscat " + Q(vol) + " /big.bin 2>/dev/null | cmp -s - " + Q(files_ + "/files/big.bin"),
         &st);
    else
      Sh("mcopy -n -i " + Q(vol) + " ::/big.bin - 2>/dev/null | cmp -s - " +
             Q(files_ + "/tree/big.bin"),
         &st);
    return st == 0;
  }
  // The volume as it was before the restore: clean, its archive whole.
  void ExpectAsBefore(const Kind& k) {
    const std::string vol = Window(source_, k.start, k.sectors, "before.vol");
    int st = 0;
    std::string out = Sh((k.start == kNtfs ? "ntfsfix -n " : "fsck.fat -n ") + Q(vol), &st);
    EXPECT_EQ(st, 0) << out;
    const std::string read = k.start == kNtfs ? "ntfscat " + Q(vol) + " " + kOnVolume
                                              : "mcopy -n -i " + Q(vol) + " ::" + kOnVolume + " -";
    out = Sh(read + " | cmp - " + Q(work_.file("arc.pbf")), &st);
    EXPECT_EQ(st, 0) << out;
  }

  void ACutAtEachWrite(bool every);
};

void RestoreToItselfCrash::ACutAtEachWrite(bool every) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    const std::string table = Table(source_);
    ASSERT_NO_FATAL_FAILURE(ArchiveOntoItself(k));
    Stop();
    const std::string prepared = work_.file("prepared.img");
    Sh("cp --sparse=always " + Q(source_) + " " + Q(prepared));
    uint64_t total = 0;
    std::vector<size_t> early;
    ASSERT_EQ(CutRun(k, -1, &total, &early), 0u);
    ASSERT_GT(total, 0u);
    // A sample, and the writes around each one into the restart record's
    // sectors, where one phase hands over to the next.
    std::vector<int64_t> cuts = vxtest::CutPoints(total, every);
    if (!every) {
      for (size_t at : early)
        for (size_t near : {at, at + 1})
          if (near < total) cuts.push_back(static_cast<int64_t>(near));
      if (!early.empty() && early.front() > 0)
        cuts.push_back(static_cast<int64_t>(early.front() - 1));
      std::sort(cuts.begin(), cuts.end());
      cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    }
    for (int64_t cut : cuts) {
      SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(total));
      Sh("cp --sparse=always " + Q(prepared) + " " + Q(source_));
      // A run that says it finished has: only the closing of its restart
      // record may be cut after that.
      if (CutRun(k, cut) == 0) {
        EXPECT_TRUE(Restored(k));
      }
      ASSERT_NO_FATAL_FAILURE(StartAgain());
      EXPECT_EQ(Table(source_), table);
      ExpectSgdiskClean(source_);
      if (!Restored(k)) {
        // Cut before the restore wrote the volume: the user runs it again.
        ExpectAsBefore(k);
        StartBoth();
        EXPECT_EQ(RestoreOntoItself(k), 0u);
        Stop();
      }
      ExpectRestored(k, std::string(k.name) + ".cut");
      if (HasFailure()) return;
    }
    ASSERT_NO_FATAL_FAILURE(StartBoth());
  }
}

TEST_F(RestoreToItselfCrash, ACutAtSampledWritesFinishes) { ACutAtEachWrite(false); }
TEST_F(RestoreToItselfCrash, ACutAtEveryWriteFinishes) { ACutAtEachWrite(true); }

}  // namespace
}  // namespace restoretoitself_e2e_test
