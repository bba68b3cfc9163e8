// SPDX-License-Identifier: GPL-2.0-or-later
// The partition copy through the block dedup store and back (152 with the
// dedup flags): the demo disk's FAT32 (mkfs.fat, files by mtools) and
// NTFS (mkntfs, files by ntfscp) volumes, their free clusters left as the
// formatters left them, are added to the store, changed, copied into an
// archive partition that holds only the blocks the store lacks and an
// index that lists them all, and restored from archive and store into a
// third disk. The restored volume is judged from outside: every file's
// sha256 read through mtools or ntfs-3g equals the source's, and
// fsck.fat -n or ntfsfix -n finds it clean. A restore cut at its writes
// leaves the restore disk's old table or a whole volume, and the user's
// second run finishes it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_dedup.h"
#include "engine/api/actblocks_increment.h"
#include "engine/api/stubfileinfo.h"
#include "engine/base/handles.h"
#include "engine/stub1/dedup/dedupservice.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layout.h"
#include "prim/byteorder.h"
#include "testsupport/filerange.h"

namespace copy_dedup_test {
namespace {

using vxscan::Sh;

constexpr int32_t kCopyPartition = 152, kMakeIncrement = 370;
constexpr uint32_t kBlockKb = 128;
constexpr uint64_t kDiskBytes = 160u << 20;

struct Volume {
  const char* name;
  uint64_t start, end;  // sectors on the demo disk, end exclusive
  bool fat;
};
const Volume kFat{"fat32", vxscan::kDemoEfi, vxscan::kDemoMac, true};
const Volume kNtfs{"ntfs", vxscan::kDemoWin, vxscan::kDemoEnd + 1, false};

_STUB_FILE_INFO HostFile(const std::string& path) {
  _STUB_FILE_INFO f{};
  std::strncpy(f.path, path.c_str(), sizeof f.path - 1);
  return f;
}

uint64_t Allocated(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
}

class CopyDedup : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool :
         {"fsck.fat", "ntfsfix", "mcopy", "mtype", "mdir", "ntfscp", "ntfsls", "ntfscat", "sgdisk"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
    saved_ = std::make_unique<t_Layout>(EngineSettings::m_Layout);
    t_Layout& layout = EngineSettings::m_Layout;
    layout.setFlag(LF_USE_DEDUP, true);
    layout.dedupBlockSize = kBlockKb;
    std::strncpy(layout.dedupDatabasePath, (dir_ / "store.bin").c_str(),
                 sizeof layout.dedupDatabasePath - 1);
    std::strncpy(layout.dedupDataDirectory, (dir_ / "store").c_str(),
                 sizeof layout.dedupDataDirectory - 1);
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    OMVL_FreeDedupService();
    if (saved_) EngineSettings::m_Layout = *saved_;
    ScanTest::TearDown();
  }

  std::string At(const std::string& image, uint64_t sector) {
    return "-i '" + image + "@@" + std::to_string(sector * 512) + "' ";
  }

  // Files of each kind into the volume: random bytes, a folder on FAT.
  void AddFiles(const Volume& v, const std::string& tag, int kib) {
    const std::string file = dir_ / ("f" + tag);
    int st = -1;
    Sh("head -c " + std::to_string(kib) + "K /dev/urandom > '" + file + "'", &st);
    ASSERT_EQ(st, 0);
    if (v.fat) {
      const std::string i = At(source_, v.start);
      Sh("export MTOOLS_SKIP_CHECK=1; (mmd " + i + "::/d" + tag + " || true) && mcopy " + i + "'" +
             file + "' ::/" + tag + ".bin && mcopy " + i + "'" + file + "' ::/d" + tag + "/in.bin",
         &st);
      ASSERT_EQ(st, 0);
      return;
    }
    const std::string part = dir_ / "ntfs.part";
    ASSERT_TRUE(vxtest::ExtractRange(source_, v.start * 512, (v.end - v.start) * 512, part));
    Sh("ntfscp -q '" + part + "' '" + file + "' /" + tag + ".bin && dd if='" + part + "' of='" +
           source_ + "' bs=512 seek=" + std::to_string(v.start) +
           " conv=notrunc,sparse status=none && rm -f '" + part + "'",
       &st);
    ASSERT_EQ(st, 0);
  }

  void MakeDisks() {
    source_ = DemoImage();
    ASSERT_NO_FATAL_FAILURE(AddFiles(kFat, "one", 300));
    ASSERT_NO_FATAL_FAILURE(AddFiles(kNtfs, "one", 300));
    archive_ = EmptyDisk("archive.img");
    restored_ = EmptyDisk("restored.img");
  }
  std::string EmptyDisk(const std::string& name) {
    std::string path = Image(name, kDiskBytes);
    int st = -1;
    Sh("sgdisk -o '" + path + "'", &st);
    EXPECT_EQ(st, 0);
    return path;
  }

  // "path sha256" of every file, read by mtools or by the ntfs-3g tools
  // from the volume at `start` of `image`.
  std::string Manifest(const std::string& image, const Volume& v, uint64_t start, uint64_t end) {
    if (v.fat) {
      const std::string i = At(image, start);
      return Sh("export MTOOLS_SKIP_CHECK=1; mdir -/ -b " + i +
                "::/ | while read -r p; do case \"$p\" in */) ;; *) printf '%s %s\\n' \"$p\" "
                "\"$(mtype " +
                i + "\"$p\" | sha256sum | cut -c1-64)\";; esac; done | sort");
    }
    const std::string part = dir_ / "manifest.part";
    if (!vxtest::ExtractRange(image, start * 512, (end - start) * 512, part)) return "no volume";
    return Sh("ntfsls -f '" + part +
              "' | while read -r p; do printf '%s %s\\n' \"$p\" \"$(ntfscat -f '" + part +
              "' \"/$p\" | sha256sum | cut -c1-64)\"; done | sort; rm -f '" + part + "'");
  }
  int Check(const std::string& image, const Volume& v, uint64_t start, uint64_t end) {
    const std::string part = dir_ / "check.part";
    if (!vxtest::ExtractRange(image, start * 512, (end - start) * 512, part)) return -1;
    int st = -1;
    const std::string said = Sh((v.fat ? "fsck.fat -n '" : "ntfsfix -n '") + part + "'", &st);
    if (st != 0) ADD_FAILURE() << said;
    Sh("rm -f '" + part + "'");
    return st;
  }

  CPartition* FreeBlock(size_t disk) {
    CDisk* d = Disk(disk);
    for (CPartition* p = d ? d->GetFirstPartition() : nullptr; p; p = d->GetNextPartition(p))
      if (p->IsFreeSpace() && p->GetSize() > 2048) return p;
    return nullptr;
  }
  CPartition* FirstVolume(size_t disk) {
    CDisk* d = Disk(disk);
    for (CPartition* p = d ? d->GetFirstPartition() : nullptr; p; p = d->GetNextPartition(p))
      if (!p->IsFreeSpace()) return p;
    return nullptr;
  }
  // Start and end (exclusive) of the first entry of a disk, as sgdisk reads it.
  bool FirstEntry(const std::string& image, uint64_t* start, uint64_t* end) {
    unsigned long long first = 0, last = 0;
    const std::string line =
        Sh("sgdisk -p '" + image + "' | awk '/^ +[0-9]+ /{print $2, $3; exit}'");
    if (std::sscanf(line.c_str(), "%llu %llu", &first, &last) != 2) return false;
    *start = first;
    *end = last + 1;
    return true;
  }

  JRV_STATUS Act(CPartition* source, CPartition* target, uint32_t flags) {
    std::vector<uint8_t> block(sizeof(_COPY_INFO) + 1, 0);
    auto* r = reinterpret_cast<_COPY_INFO*>(block.data());
    r->sourceHandle = HandleOf(source);
    r->targetHandle = HandleOf(target);
    r->flags = flags;
    r->sourceIndex = HostFile(index_);
    r->targetIndex = HostFile(index_);
    CBaseObj::m_writeEnable = 1;
    const JRV_STATUS rc =
        man_->ActCodes(kCopyPartition, block.data(), static_cast<uint32_t>(block.size()));
    CBaseObj::m_writeEnable = 0;
    return rc;
  }

  // The volume into the store, as the user's "add to the store" does.
  void AddToStore(const Volume& v) {
    Scan({source_, archive_, restored_}, false);
    _DEDUP_BASE_INFO request{};
    CBaseObj::m_writeEnable = 1;
    ASSERT_EQ(Disk(0)->GetPartByStart(v.start)->DedupBaseUpdate(&request), JRV_OK);
    CBaseObj::m_writeEnable = 0;
    Close();
  }

  // Into the store: the archive on the second disk, its list in index_.
  void Archive(const Volume& v) {
    Scan({source_, archive_, restored_}, false);
    ASSERT_EQ(Act(Disk(0)->GetPartByStart(v.start), FreeBlock(1), COPY_DEDUP | COPY_TARGET_INDEX),
              JRV_OK);
    Close();
  }
  JRV_STATUS Restore() {
    Scan({source_, archive_, restored_}, false);
    const JRV_STATUS rc =
        Act(FirstVolume(1), FreeBlock(2), COPY_DEDUP | COPY_DEDUP_RESTORE | COPY_SOURCE_INDEX);
    Close();
    return rc;
  }
  // The increment from the source's volume into a partition of the
  // archive disk as large as the volume, its list in index_.
  JRV_STATUS Increment(const Volume& v) {
    int st = -1;
    Sh("sgdisk -n 1:2048:+" + std::to_string(v.end - v.start) + " -t 1:0700 '" + archive_ + "'",
       &st);
    EXPECT_EQ(st, 0);
    Scan({source_, archive_, restored_}, false);
    guards_[1]->writesLeft = cut_;
    guards_[1]->log = counted_.get();
    std::vector<uint8_t> block(sizeof(_MAKE_INCREMENT_INFO) + 1, 0);
    auto* r = reinterpret_cast<_MAKE_INCREMENT_INFO*>(block.data());
    le::put<uint64_t>(block.data(), HandleOf(Disk(0)->GetPartByStart(v.start)));
    le::put<uint64_t>(block.data() + offsetof(_MAKE_INCREMENT_INFO, unused164),
                      HandleOf(FirstVolume(1)));
    r->options = INC_DEDUP | INC_INDEX;
    r->index = HostFile(index_);
    CBaseObj::m_writeEnable = 1;
    const JRV_STATUS rc =
        man_->ActCodes(kMakeIncrement, block.data(), static_cast<uint32_t>(block.size()));
    CBaseObj::m_writeEnable = 0;
    guards_[1]->log = nullptr;
    Close();
    return rc;
  }
  // What AddFiles changes: the file's bytes, twice on FAT (the root and
  // the folder).
  static uint64_t Changed(const Volume& v, int kib) { return (v.fat ? 2u : 1u) * (kib << 10); }
  // The archive holds the changed blocks: the new files' bytes and the
  // file system's tables beside them, a few store blocks; never the
  // volume's.
  static void ExpectAboutTheChange(uint64_t grown, uint64_t changed) {
    EXPECT_GE(grown, changed);
    EXPECT_LE(grown, changed + 12 * (kBlockKb << 10));
  }
  void ExpectRestoredEqualsSource(const Volume& v) {
    uint64_t start = 0, end = 0;
    ASSERT_TRUE(FirstEntry(restored_, &start, &end)) << Sh("sgdisk -p '" + restored_ + "'");
    const std::string want = Manifest(source_, v, v.start, v.end);
    EXPECT_NE(want.find("one.bin"), std::string::npos) << want;
    EXPECT_NE(want.find("two.bin"), std::string::npos) << want;
    EXPECT_EQ(Manifest(restored_, v, start, end), want);
    EXPECT_EQ(Check(restored_, v, start, end), 0);
  }

  std::string source_, archive_, restored_;
  std::string index_ = dir_ / "archive.qfi";
  std::unique_ptr<t_Layout> saved_;
  // The increment's writes into the archive disk: those that reach it
  // (-1: all), and a record of them.
  int64_t cut_ = -1;
  std::unique_ptr<std::vector<std::pair<uint64_t, uint32_t>>> counted_;
};

// The archive holds what the store lacked, about the change, and the
// restore brings every file back.
TEST_F(CopyDedup, AVolumeCopiedIntoTheStoreComesBackWithTheSourcesFiles) {
  for (const Volume* v : {&kFat, &kNtfs}) {
    SCOPED_TRACE(v->name);
    ASSERT_NO_FATAL_FAILURE(MakeDisks());
    ASSERT_NO_FATAL_FAILURE(AddToStore(*v));
    ASSERT_NO_FATAL_FAILURE(AddFiles(*v, "two", 1024));
    const uint64_t before = Allocated(archive_);
    ASSERT_NO_FATAL_FAILURE(Archive(*v));
    ExpectAboutTheChange(Allocated(archive_) - before, Changed(*v, 1024));
    ASSERT_EQ(Restore(), JRV_OK);
    ExpectRestoredEqualsSource(*v);
    Sh("rm -f '" + index_ + "'");
  }
}

// The increment of a changed volume into the store (370 with the dedup
// option) writes only the changed blocks into its partition; restored
// from there by the partition copy, the volume is the changed source.
TEST_F(CopyDedup, AnIncrementIntoTheStoreHoldsTheChangeAndRestoresTheChangedSource) {
  for (const Volume* v : {&kFat, &kNtfs}) {
    SCOPED_TRACE(v->name);
    ASSERT_NO_FATAL_FAILURE(MakeDisks());
    ASSERT_NO_FATAL_FAILURE(AddToStore(*v));
    ASSERT_NO_FATAL_FAILURE(AddFiles(*v, "two", 768));
    const uint64_t before = Allocated(archive_);
    ASSERT_EQ(Increment(*v), JRV_OK);
    ExpectAboutTheChange(Allocated(archive_) - before, Changed(*v, 768));
    ASSERT_EQ(Restore(), JRV_OK);
    ExpectRestoredEqualsSource(*v);
    Sh("rm -f '" + index_ + "'");
  }
}

// Without its list, or with the store switched off, nothing is restored.
TEST_F(CopyDedup, ARestoreWithoutItsListOrItsStoreWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(MakeDisks());
  ASSERT_NO_FATAL_FAILURE(AddToStore(kFat));
  ASSERT_NO_FATAL_FAILURE(AddFiles(kFat, "two", 64));
  ASSERT_NO_FATAL_FAILURE(Archive(kFat));
  const std::string listed = index_;
  index_ = dir_ / "none.qfi";
  EXPECT_NE(Restore(), JRV_OK);
  index_ = listed;
  EngineSettings::m_Layout.setFlag(LF_USE_DEDUP, false);
  OMVL_FreeDedupService();
  EXPECT_EQ(Restore(), JRV_E_DEDUP_UNAVAILABLE);
  uint64_t start = 0, end = 0;
  EXPECT_FALSE(FirstEntry(restored_, &start, &end)) << Sh("sgdisk -p '" + restored_ + "'");
}

class CopyDedupCut : public CopyDedup {
 protected:
  void Cuts(bool every) {
    ASSERT_NO_FATAL_FAILURE(MakeDisks());
    ASSERT_NO_FATAL_FAILURE(AddToStore(kFat));
    ASSERT_NO_FATAL_FAILURE(AddFiles(kFat, "two", 512));
    ASSERT_NO_FATAL_FAILURE(Archive(kFat));
    const std::string empty = dir_ / "empty.img";
    Sh("cp --sparse=always '" + restored_ + "' '" + empty + "'");
    // The writes through the restore disk; the volume's data goes before
    // the table's.
    Scan({source_, archive_, restored_}, false);
    std::vector<std::pair<uint64_t, uint32_t>> writes;
    guards_[2]->log = &writes;
    ASSERT_EQ(
        Act(FirstVolume(1), FreeBlock(2), COPY_DEDUP | COPY_DEDUP_RESTORE | COPY_SOURCE_INDEX),
        JRV_OK);
    guards_[2]->log = nullptr;
    Close();
    const auto total = static_cast<int64_t>(writes.size());
    ASSERT_GT(total, 1);
    std::vector<int64_t> cuts;
    if (every) {
      for (int64_t n = 0; n < total; ++n) cuts.push_back(n);
    } else {
      cuts = {0, total / 2, total - 1};
    }
    for (int64_t cut : cuts) {
      SCOPED_TRACE("cut at write " + std::to_string(cut) + " of " + std::to_string(total));
      Sh("cp --sparse=always '" + empty + "' '" + restored_ + "'");
      Scan({source_, archive_, restored_}, false);
      guards_[2]->writesLeft = cut;
      EXPECT_NE(
          Act(FirstVolume(1), FreeBlock(2), COPY_DEDUP | COPY_DEDUP_RESTORE | COPY_SOURCE_INDEX),
          JRV_OK);
      Close();
      uint64_t start = 0, end = 0;
      if (FirstEntry(restored_, &start, &end)) {
        // A table that names the volume names a whole one.
        ExpectRestoredEqualsSource(kFat);
        continue;
      }
      // The old table: the user runs the restore again.
      ASSERT_EQ(Restore(), JRV_OK);
      ExpectRestoredEqualsSource(kFat);
    }
  }

  // An increment cut at its writes into the archive partition leaves no
  // list, so nothing restores from the half; run again, it restores the
  // changed source.
  void IncrementCuts(bool every) {
    ASSERT_NO_FATAL_FAILURE(MakeDisks());
    ASSERT_NO_FATAL_FAILURE(AddToStore(kFat));
    ASSERT_NO_FATAL_FAILURE(AddFiles(kFat, "two", 512));
    const std::string empty = dir_ / "empty.img";
    Sh("cp --sparse=always '" + archive_ + "' '" + empty + "'");
    cut_ = -1;
    counted_ = std::make_unique<std::vector<std::pair<uint64_t, uint32_t>>>();
    ASSERT_EQ(Increment(kFat), JRV_OK);
    const auto total = static_cast<int64_t>(counted_->size());
    counted_.reset();
    ASSERT_GT(total, 1);
    std::vector<int64_t> cuts;
    if (every) {
      for (int64_t n = 0; n < total; ++n) cuts.push_back(n);
    } else {
      // A cut before the first write leaves what a stop before the start
      // does; the ones that count lie among the data.
      cuts = {total / 2, total - 1};
    }
    for (int64_t cut : cuts) {
      SCOPED_TRACE("cut at write " + std::to_string(cut) + " of " + std::to_string(total));
      Sh("cp --sparse=always '" + empty + "' '" + archive_ + "' && rm -f '" + index_ + "'");
      cut_ = cut;
      EXPECT_NE(Increment(kFat), JRV_OK);
      cut_ = -1;
      EXPECT_NE(Restore(), JRV_OK);
      uint64_t start = 0, end = 0;
      EXPECT_FALSE(FirstEntry(restored_, &start, &end)) << Sh("sgdisk -p '" + restored_ + "'");
      // The user runs the increment again, over what the cut left.
      Sh("sgdisk -d 1 '" + archive_ + "'");
      ASSERT_EQ(Increment(kFat), JRV_OK);
      ASSERT_EQ(Restore(), JRV_OK);
      ExpectRestoredEqualsSource(kFat);
      Sh("sgdisk -Z '" + restored_ + "' && sgdisk -o '" + restored_ + "'");
    }
  }
};

TEST_F(CopyDedupCut, ACutAtSampledWritesOfAnIncrementLeavesNothingToRestoreAndTheRerunFinishes) {
  IncrementCuts(false);
}
TEST_F(CopyDedupCut, ACutAtEveryWriteOfAnIncrementLeavesNothingToRestoreAndTheRerunFinishes) {
  IncrementCuts(true);
}

TEST_F(CopyDedupCut, ACutAtSampledWritesOfARestoreLeavesTheOldTableOrTheWholeVolume) {
  Cuts(false);
}
TEST_F(CopyDedupCut, ACutAtEveryWriteOfARestoreLeavesTheOldTableOrTheWholeVolume) { Cuts(true); }

}  // namespace
}  // namespace copy_dedup_test
