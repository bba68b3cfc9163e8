// SPDX-License-Identifier: GPL-2.0-or-later
// The block dedup store kept inside another partition's volume of the
// same disk: a FAT32 volume (mkfs.fat, files by mtools) is added to a
// store whose base file and repository lie on a second FAT32 volume made
// by mkfs.fat (548 with partition locations), then copied into an archive
// through the store and restored from it, the store named by the
// settings' partition paths. The outside tools judge: fsck.fat -n finds
// the source, the restored copy and the store's volume clean; mtools
// finds the base ("DBF:") and the DVHD data files in "dedup_data"; the
// base's reader finds every block the source holds, each block read back
// with its own CRC-32 and MD5; every file of the copy has the source's
// sha256. An update cut at its writes leaves the store's volume clean
// and a base that names only blocks whose data is there (the old base
// or the new one), and the user's rerun finishes it. The base lost, the
// store is rebuilt from the data files on its volume; a base the user
// chooses inside a partition is read there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_dedup.h"
#include "engine/api/actcodes.h"
#include "engine/api/questioncodes.h"
#include "engine/api/stubfileinfo.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/base/locator.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/dedup/dedupserver.h"
#include "engine/stub1/dedup/dedupservice.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/dedup/dedupstore_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layout.h"
#include "testsupport/fatfindings.h"
#include "testsupport/filerange.h"
#include "testsupport/textpattern.h"

namespace dedupvolumestore_test {
namespace {

using vxscan::Sh;

constexpr int32_t kCopyPartition = 152;
constexpr uint32_t kBlockKb = 128;
// The source's FAT32 volume, then the store's, on one MBR disk.
constexpr uint64_t kSource = 2048, kSourceSectors = 81920;
constexpr uint64_t kStore = kSource + kSourceSectors, kStoreSectors = 131072;
constexpr uint64_t kDiskBytes = 110u << 20, kOtherDiskBytes = 160u << 20;
constexpr const char* kBase = "/dedup_base.bin";
constexpr const char* kRepository = "/dedup_data";

std::string At(const std::string& image, uint64_t sector) {
  return "-i '" + image + "@@" + std::to_string(sector * 512) + "' ";
}

// `kib` KiB of random bytes as /<tag>.bin and /d<tag>/in.bin of the source.
std::string AddFilesCommand(const std::string& image, const std::string& tag, int kib) {
  const std::string fill = image + "." + tag;
  const std::string i = At(image, kSource);
  return "export MTOOLS_SKIP_CHECK=1; head -c " + std::to_string(kib) + "K /dev/urandom > '" +
         fill + "' && mmd " + i + "::/d" + tag + " && mcopy " + i + "'" + fill + "' ::/" + tag +
         ".bin && mcopy " + i + "'" + fill + "' ::/d" + tag + "/in.bin && rm -f '" + fill + "'";
}

std::string MakeStoreDisk(const std::string& image) {
  const std::string q = "'" + image + "'";
  int st = 0;
  const std::string out = Sh(
      "truncate -s " + std::to_string(kDiskBytes) + " " + q + " && printf 'label: dos\\nstart=" +
          std::to_string(kSource) + ",size=" + std::to_string(kSourceSectors) +
          ",type=c\\nstart=" + std::to_string(kStore) + ",size=" + std::to_string(kStoreSectors) +
          ",type=c\\n' | sfdisk -q --no-reread --no-tell-kernel " + q +
          " && mkfs.fat -F 32 -s 1 -n SOURCE --offset " + std::to_string(kSource) + " " + q + " " +
          std::to_string(kSourceSectors / 2) + " >/dev/null && mkfs.fat -F 32 -s 1 -n STORE " +
          "--offset " + std::to_string(kStore) + " " + q + " " + std::to_string(kStoreSectors / 2) +
          " >/dev/null && " + AddFilesCommand(image, "one", 300),
      &st);
  return st == 0 ? "" : out;
}

class DedupVolumeStore : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mtype", "mdir", "mmd", "python3");
    if (IsSkipped()) return;
    t_Layout& layout = EngineSettings::m_Layout;
    layout.setFlag(LF_USE_DEDUP, true);
    layout.dedupBlockSize = kBlockKb;
    disk_ = MadeDiskCopy(&MakeStoreDisk);
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    OMVL_FreeDedupService();
    ScanTest::TearDown();
  }

  void ScanAll() {
    std::vector<std::string> disks{disk_};
    if (!archive_.empty()) disks = {disk_, archive_, restored_};
    Scan(disks, false);
  }
  CPartition* StorePart() { return Disk(0)->GetPartByStart(kStore); }

  // A file record of a path inside the store's volume.
  _STUB_FILE_INFO OnStore(const char* path) {
    _STUB_FILE_INFO f{};
    f.kind = SFI_VOLUME_PATH;
    f.partHandle = HandleOf(StorePart());
    std::strncpy(f.path, path, sizeof f.path - 1);
    return f;
  }
  // The settings' paths of the store, inside its volume as the engine's
  // layout paths name it.
  void StoreInSettings() {
    ObjID_tag id{};
    ASSERT_EQ(CStubManBase::GetObjID(StorePart(), &id), JRV_OK);
    t_Layout& layout = EngineSettings::m_Layout;
    for (auto [path, field] : {std::pair{kBase, layout.dedupDatabasePath},
                               std::pair{kRepository, layout.dedupDataDirectory}}) {
      int length = 0;
      ASSERT_EQ(BuildCustomFilePathString(&id, path, nullptr, &length, nullptr), JRV_OK);
      ASSERT_LT(static_cast<size_t>(length), size_t{LAYOUT_TEXT_SIZE});
      ASSERT_EQ(BuildCustomFilePathString(&id, path, field, &length, nullptr), JRV_OK);
      field[length] = '\0';
    }
  }

  // The update of the store from the source (548), with writes cut after
  // the first `left` to the store's disk (-1: none), or the store's
  // rebuild in place from its data files (549); its answer.
  JRV_STATUS Update(int64_t left = -1, ActCode code = ActCode::dedupBaseUpdate) {
    ScanAll();
    if (HasFatalFailure()) return JRV_E_INTERNAL;
    _DEDUP_BASE_INFO request{};
    const uint64_t source = HandleOf(Disk(0)->GetPartByStart(kSource));
    if (code == ActCode::dedupBaseUpdate) std::memcpy(request.head, &source, sizeof source);
    request.firstFile = OnStore(kBase);
    request.secondFile = OnStore(kRepository);
    guards_[0]->writesLeft = left;
    CBaseObj::m_writeEnable = 1;
    const JRV_STATUS rc = man_->ActCodes(Code(code), &request, sizeof request);
    CBaseObj::m_writeEnable = 0;
    updateWrites_ = guards_[0]->writes;
    Close();
    return rc;
  }

  // The volume at `start` of `image` extracted, judged by fsck.fat -n:
  // clean, or after a cut only what a cut of the library's writes leaves
  // without loss: clusters no entry owns yet, a first FAT written without
  // the second, and a data file that grew past its recorded size (its
  // clusters linked before its entry took the new size) when it is one
  // the cut run began, which no base names: `older` are the data files
  // that were there before it.
  void ExpectClean(const std::string& image, uint64_t start, uint64_t sectors, bool afterCut,
                   const std::vector<std::string>& older = {}) {
    const std::string part = dir_ / "check.part";
    ASSERT_TRUE(vxtest::ExtractRange(image, start * 512, sectors * 512, part));
    int st = -1;
    const std::string said = Sh("fsck.fat -n '" + part + "' 2>&1", &st);
    Sh("rm -f '" + part + "'");
    if (st == 0) return;
    EXPECT_TRUE(afterCut) << said;
    static const vxtest::TextPattern grown(
        "  File size is \\d+ bytes, cluster chain length is > \\d+ bytes\\.|"
        "  Truncating file to \\d+ bytes\\.");
    const std::string folder = std::string(kRepository) + "/";
    std::string rest;
    for (size_t i = 0, j; i < said.size(); i = j + 1) {
      j = said.find('\n', i);
      if (j == std::string::npos) j = said.size();
      const std::string line = said.substr(i, j - i);
      if (grown.Matches(line)) continue;
      if (line.rfind(folder, 0) == 0) {
        const std::string name = line.substr(folder.size());
        EXPECT_EQ(std::find(older.begin(), older.end(), name), older.end())
            << name << " was there before the cut run\n"
            << said;
        continue;
      }
      rest += line + "\n";
    }
    std::string unexpected;
    EXPECT_TRUE(vxtest::OnlyLeakedClusters(rest, &unexpected)) << unexpected << "\n" << said;
  }

  // The store's files as mtools lists them: the base's first bytes and
  // the repository's file names.
  std::string BaseTag(const std::string& image) {
    return Sh("MTOOLS_SKIP_CHECK=1 mtype " + At(image, kStore) + "::" + kBase + " | head -c 4");
  }
  std::vector<std::string> DataFileNames(const std::string& image) {
    const std::string out =
        Sh("MTOOLS_SKIP_CHECK=1 mdir -b " + At(image, kStore) + "::" + kRepository);
    std::vector<std::string> names;
    for (size_t i = 0, j; i < out.size(); i = j + 1) {
      j = out.find('\n', i);
      if (j == std::string::npos) j = out.size();
      std::string line = out.substr(i, j - i);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (line.empty()) continue;
      names.push_back(line.substr(line.rfind('/') + 1));
    }
    return names;
  }

  // The outside reader over the base on the store's volume (copied out
  // by mtools; the temporary file when that is all a cut left), every
  // block it names read back through a reading store over the volume;
  // `volumes` are the source's states the blocks may come from. Its
  // output, and in *rc its exit status.
  std::string ReadStore(const std::vector<std::string>& volumes, int* rc) {
    const std::string base = dir_ / "base.bin";
    Sh("rm -f '" + base + "'; export MTOOLS_SKIP_CHECK=1; mcopy -n " + At(disk_, kStore) +
       "::" + kBase + " '" + base + "' 2>/dev/null || mcopy -n " + At(disk_, kStore) +
       "'::/$dedup_base_tmp.bin' '" + base + "'");
    std::string more = "--block " + std::to_string(kBlockKb * 1024);
    for (const std::string& v : volumes)
      more += " --volume '" + v + "' " + std::to_string(kSource * 512) + " " +
              std::to_string(kSourceSectors * 512);
    ScanAll();
    std::string out;
    {
      const _STUB_FILE_INFO b = OnStore(kBase), r = OnStore(kRepository);
      DEDUP::OMVLFileBlockDedupServer store(DEDUP::DedupMode::read, &b, &r, nullptr);
      const JRV_STATUS opened = store.OpenBaseFile();
      out = opened == JRV_OK ? vxdedup::ReadBaseOutside(base, &store, dir_ / "blocks.bin", rc, more)
                             : "the store over the volume does not open: " + std::to_string(opened);
      if (opened != JRV_OK) *rc = -1;
    }
    Close();
    return out;
  }
  static uint64_t Entries(const std::string& said) {
    unsigned long long n = 0;
    return std::sscanf(said.c_str(), "entries %llu", &n) == 1 ? n : ~uint64_t{0};
  }

  // An empty GPT disk.
  std::string EmptyDisk(const std::string& name) {
    std::string path = Image(name, kOtherDiskBytes);
    int st = -1;
    Sh("sgdisk -o '" + path + "'", &st);
    EXPECT_EQ(st, 0);
    return path;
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
  // The partition copy through the store (152 with the dedup flags).
  JRV_STATUS Copy(bool restore) {
    ScanAll();
    if (HasFatalFailure()) return JRV_E_INTERNAL;
    CPartition* source = restore ? FirstVolume(1) : Disk(0)->GetPartByStart(kSource);
    CPartition* target = FreeBlock(restore ? 2 : 1);
    if (!source || !target) {
      Close();
      return JRV_E_INTERNAL;
    }
    std::vector<uint8_t> block(sizeof(_COPY_INFO) + 1, 0);
    auto* r = reinterpret_cast<_COPY_INFO*>(block.data());
    r->sourceHandle = HandleOf(source);
    r->targetHandle = HandleOf(target);
    r->flags = restore ? COPY_DEDUP | COPY_DEDUP_RESTORE | COPY_SOURCE_INDEX
                       : COPY_DEDUP | COPY_TARGET_INDEX;
    r->sourceIndex = vxdedup::HostFile(index_);
    r->targetIndex = vxdedup::HostFile(index_);
    CBaseObj::m_writeEnable = 1;
    const JRV_STATUS rc =
        man_->ActCodes(kCopyPartition, block.data(), static_cast<uint32_t>(block.size()));
    CBaseObj::m_writeEnable = 0;
    Close();
    return rc;
  }
  // "path sha256" of every file of the FAT volume at `start`, by mtools.
  std::string Manifest(const std::string& image, uint64_t start) {
    const std::string i = At(image, start);
    return Sh("export MTOOLS_SKIP_CHECK=1; mdir -/ -b " + i +
              "::/ | while read -r p; do case \"$p\" in */) ;; *) printf '%s %s\\n' \"$p\" "
              "\"$(mtype " +
              i + "\"$p\" | sha256sum | cut -c1-64)\";; esac; done | sort");
  }
  bool FirstEntry(const std::string& image, uint64_t* start, uint64_t* end) {
    unsigned long long first = 0, last = 0;
    const std::string line =
        Sh("sgdisk -p '" + image + "' | awk '/^ +[0-9]+ /{print $2, $3; exit}'");
    if (std::sscanf(line.c_str(), "%llu %llu", &first, &last) != 2) return false;
    *start = first;
    *end = last + 1;
    return true;
  }

  std::string disk_, archive_, restored_;
  std::string index_ = dir_ / "archive.qfi";
  uint32_t updateWrites_ = 0;
};

TEST_F(DedupVolumeStore, AVolumeAddedToAStoreOnAnotherVolumeComesBackWithTheSourcesFiles) {
  ASSERT_EQ(Update(), JRV_OK);
  ExpectClean(disk_, kSource, kSourceSectors, false);
  ExpectClean(disk_, kStore, kStoreSectors, false);
  EXPECT_EQ(BaseTag(disk_), "DBF:");
  const std::vector<std::string> names = DataFileNames(disk_);
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names)
    EXPECT_TRUE(vxtest::TextPattern("dedup_data_\\d{12}_[0-9a-f]{16}\\.dvhd").Matches(name))
        << name;
  int rc = -1;
  const std::string said = ReadStore({disk_}, &rc);
  EXPECT_EQ(rc, 0) << said;
  EXPECT_NE(said.find("volume all"), std::string::npos) << said;

  // Through the store and back: the settings name the store's volume.
  ASSERT_EQ(Sh(AddFilesCommand(disk_, "two", 1024) + " && echo done"), "done\n");
  archive_ = EmptyDisk("archive.img");
  restored_ = EmptyDisk("restored.img");
  ScanAll();
  ASSERT_NO_FATAL_FAILURE(StoreInSettings());
  Close();
  ASSERT_EQ(Copy(false), JRV_OK);
  ASSERT_EQ(Copy(true), JRV_OK);
  uint64_t start = 0, end = 0;
  ASSERT_TRUE(FirstEntry(restored_, &start, &end)) << Sh("sgdisk -p '" + restored_ + "'");
  const std::string want = Manifest(disk_, kSource);
  EXPECT_NE(want.find("/dtwo/in.bin"), std::string::npos) << want;
  EXPECT_EQ(Manifest(restored_, start), want);
  ExpectClean(restored_, start, end - start, false);
  ExpectClean(disk_, kStore, kStoreSectors, false);
}

// The base lost, the store is rebuilt from the data files on its volume
// (549 in place): the same blocks, every one read back, the data files
// kept.
TEST_F(DedupVolumeStore, AStoreOnAVolumeIsRebuiltFromItsDataFiles) {
  ASSERT_EQ(Update(), JRV_OK);
  int rc = -1;
  const std::string made = ReadStore({disk_}, &rc);
  ASSERT_EQ(rc, 0) << made;
  const std::vector<std::string> names = DataFileNames(disk_);
  ASSERT_EQ(Sh("MTOOLS_SKIP_CHECK=1 mdel " + At(disk_, kStore) + "::" + kBase + " && echo gone"),
            "gone\n");
  ASSERT_EQ(Update(-1, ActCode::rebuildDedupBase), JRV_OK);
  EXPECT_EQ(BaseTag(disk_), "DBF:");
  EXPECT_EQ(DataFileNames(disk_), names);
  const std::string rebuilt = ReadStore({disk_}, &rc);
  EXPECT_EQ(rc, 0) << rebuilt;
  EXPECT_EQ(Entries(rebuilt), Entries(made)) << rebuilt;
  EXPECT_NE(rebuilt.find("volume all"), std::string::npos) << rebuilt;
  ExpectClean(disk_, kStore, kStoreSectors, false);
}

// The user, asked for another base, chooses the store's partition by its
// disk's number and its own, and the base's path inside it.
struct ChosenPartition {
  ObjID_tag id{};
  std::vector<uint32_t> asked;
};
ChosenPartition* g_chosen = nullptr;

int32_t ChooseStorePartition(uint32_t code, void* data) {
  g_chosen->asked.push_back(code);
  if (code == CRITANS_MESSAGE_BOX) return 1;
  if (code != CRITANS_PATH_REQUEST) return 0;
  auto* record = static_cast<PATH_REQUEST_QUESTION*>(data);
  record->answerKind = PATH_REQUEST_PARTITION;
  record->diskNumber = g_chosen->id.diskNumber;
  record->partNumber = g_chosen->id.partNumber;
  record->primary = (g_chosen->id.partFlags & OBJID_PRIMARY) ? 1 : 0;
  std::memset(record->path, 0, sizeof record->path);
  std::strcpy(record->path, "\\dedup_base.bin");
  return 1;
}

// A base that cannot be read where it was given: the user chooses the
// one inside the store's partition, and the store reads it there.
TEST_F(DedupVolumeStore, ABaseChosenInsideAPartitionIsReadThere) {
  ASSERT_EQ(Update(), JRV_OK);
  int rc = -1;
  const std::string made = ReadStore({disk_}, &rc);
  ASSERT_EQ(rc, 0) << made;
  ScanAll();
  ChosenPartition chosen;
  ASSERT_EQ(CStubManBase::GetObjID(StorePart(), &chosen.id), JRV_OK);
  g_chosen = &chosen;
  const CRITANS_PROC saved = CritAns;
  CritAns = &ChooseStorePartition;
  const _STUB_FILE_INFO missing = vxdedup::HostFile(dir_ / "none.bin");
  const _STUB_FILE_INFO repository = OnStore(kRepository);
  {
    DEDUP::OMVLFileBlockDedupServer store(DEDUP::DedupMode::read, &missing, &repository, nullptr);
    EXPECT_EQ(store.OpenBaseFile(), JRV_OK);
    EXPECT_TRUE(store.BasePlace().IsOnVolume());
    EXPECT_EQ(store.BasePath(), kBase);
    EXPECT_EQ(store.Base().blocks.size(), Entries(made));
  }
  CritAns = saved;
  g_chosen = nullptr;
  EXPECT_EQ(chosen.asked, (std::vector<uint32_t>{CRITANS_MESSAGE_BOX, CRITANS_PATH_REQUEST}));
  Close();
}

class DedupVolumeStoreCut : public DedupVolumeStore {
 protected:
  void Cuts(bool every) {
    // The old base: the source as it was made; then files the store
    // lacks are added.
    ASSERT_EQ(Update(), JRV_OK);
    const std::string first = dir_ / "first.img";
    Sh("cp --sparse=always '" + disk_ + "' '" + first + "'");
    int rc = -1;
    const std::string old = ReadStore({first}, &rc);
    ASSERT_EQ(rc, 0) << old;
    const uint64_t oldEntries = Entries(old);
    ASSERT_EQ(Sh(AddFilesCommand(disk_, "two", 1024) + " && echo done"), "done\n");
    const std::string before = dir_ / "before.img";
    Sh("cp --sparse=always '" + disk_ + "' '" + before + "'");
    const std::vector<std::string> older = DataFileNames(before);
    ASSERT_EQ(Update(), JRV_OK);
    const uint32_t total = updateWrites_;
    const std::string fresh = ReadStore({first, before}, &rc);
    ASSERT_EQ(rc, 0) << fresh;
    const uint64_t newEntries = Entries(fresh);
    ASSERT_GT(newEntries, oldEntries);
    ASSERT_GT(total, 4u);
    std::vector<int64_t> points;
    if (every) {
      for (uint32_t k = 0; k < total; ++k) points.push_back(k);
    } else {
      // Among the data files' growth, and at the base's save: the last
      // writes replace the old base by the new one.
      points = {total / 4, 2 * total / 5, 3 * total / 4, total - 2, total - 1};
    }
    for (int64_t k : points) {
      SCOPED_TRACE(testing::Message() << "writes cut after " << k << " of " << total);
      Sh("cp --sparse=always '" + before + "' '" + disk_ + "'");
      // A cut of the last writes may spare all that the update needs:
      // it then answers success, and only with the new base.
      const JRV_STATUS cut = Update(k);
      ExpectClean(disk_, kStore, kStoreSectors, true, older);
      const std::string said = ReadStore({first, before}, &rc);
      EXPECT_EQ(rc, 0) << said;
      const uint64_t entries = Entries(said);
      EXPECT_TRUE(entries == oldEntries || entries == newEntries) << said;
      if (cut == JRV_OK) {
        EXPECT_EQ(entries, newEntries) << said;
      }
      // Again, as the user would.
      ASSERT_EQ(Update(), JRV_OK);
      ExpectClean(disk_, kStore, kStoreSectors, true, older);
      const std::string again = ReadStore({first, before}, &rc);
      EXPECT_EQ(rc, 0) << again;
      EXPECT_EQ(Entries(again), newEntries) << again;
      EXPECT_EQ(BaseTag(disk_), "DBF:");
    }
  }
};

TEST_F(DedupVolumeStoreCut, ACutAtSampledWritesLeavesTheOldBaseOrTheNewAndTheRerunFinishes) {
  Cuts(false);
}
TEST_F(DedupVolumeStoreCut, ACutAtEveryWriteLeavesTheOldBaseOrTheNewAndTheRerunFinishes) {
  Cuts(true);
}

}  // namespace
}  // namespace dedupvolumestore_test
