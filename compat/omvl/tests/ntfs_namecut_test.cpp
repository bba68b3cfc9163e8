// SPDX-License-Identifier: GPL-2.0-or-later
// Changes of names on an NTFS volume through the driver (files made one
// after another until their folder's index leaves its record, renames in
// a large folder and across folders, removals), cut after each of their
// writes. After a cut the ntfs-3g tools must find the volume whole: every
// file that was there reads back as it was (a renamed one under its old
// name or its new one), and ntfsfix -n finds at most a mirror one write
// behind, which our next mount mends. Then the same change, run again as
// a user would, must finish and leave a clean volume that lists every
// file once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/tests/fat_testutil.h"
#include "compat/omvl/tests/ntfs_testutil.h"
#include "testsupport/cutpoints.h"
#include "testsupport/needs.h"

namespace ntfs_namecut_test {

namespace {

using namespace ntfstest;
using omvltest::FaultPlan;
using Files = std::map<std::string, std::string>;

constexpr uint64_t kBytes = 16ull << 20;
// Enough long names that the folder's index lies in index blocks.
constexpr int kBigFolderFiles = 60;
// Made one by one into an empty folder: its index leaves the record on
// the way.
constexpr int kGrownFiles = 16;

std::string BigName(int i) {
  char name[64];
  std::snprintf(name, sizeof name, "/big/a file with a long name, number %03d.dat", i);
  return name;
}

std::string GrownName(int i) {
  char name[64];
  std::snprintf(name, sizeof name, "/grow/made one after another %02d.bin", i);
  return name;
}

// Small files stay in their record; every third one has clusters.
std::string Content(int seed) { return Pattern(seed % 3 == 0 ? 9000 : 300 + seed, seed); }

Files BaseFiles() {
  Files files;
  for (int i = 0; i < kBigFolderFiles; ++i) files[BigName(i)] = Content(i);
  files["/other/kept.txt"] = Content(1000);
  return files;
}

uint32_t RenameOnce(omvl::FsVolume* vol, const std::string& from, const std::string& to) {
  omvl::DirEntry e;
  if (vol->Stat(from, &e) == 0) return vol->Rename(from, to);
  return vol->Stat(to, &e);
}

uint32_t UnlinkIfThere(omvl::FsVolume* vol, const std::string& path) {
  omvl::DirEntry e;
  const uint32_t rc = vol->Stat(path, &e);
  if (rc == OMVL::OMVL_E_NOT_FOUND) return 0;
  return rc ? rc : vol->Unlink(path);
}

struct NameCase {
  const char* name;
  // The change, written so that running it again after a cut finishes
  // it, as a user who starts it again would.
  std::function<uint32_t(omvl::FsVolume*)> change;
  // What the volume holds once it has run.
  std::function<Files()> after;
  // Before the change runs again, the files it was making are removed
  // (a user clearing what a cut left half-made).
  bool clearMadeFirst;
};

uint32_t MakeGrown(omvl::FsVolume* vol) {
  omvl::DirEntry e;
  if (vol->Stat("/grow", &e) != 0)
    if (uint32_t rc = vol->MkDir("/grow")) return rc;
  for (int i = 0; i < kGrownFiles; ++i)
    if (uint32_t rc = WriteFile(vol, GrownName(i), Content(500 + i))) return rc;
  return 0;
}

Files WithGrown() {
  Files files = BaseFiles();
  for (int i = 0; i < kGrownFiles; ++i) files[GrownName(i)] = Content(500 + i);
  return files;
}

const std::string kRenamedFrom = BigName(30);
const std::string kRenamedTo = "/big/a file with a long name, number 030.final";
const std::string kMovedTo = "/other/moved from the big folder.dat";

Files Renamed(const std::string& to) {
  Files files = BaseFiles();
  files[to] = files[kRenamedFrom];
  files.erase(kRenamedFrom);
  return files;
}

uint32_t RemoveSome(omvl::FsVolume* vol) {
  for (int i = 10; i < 20; ++i)
    if (uint32_t rc = UnlinkIfThere(vol, BigName(i))) return rc;
  return 0;
}

Files WithoutSome() {
  Files files = BaseFiles();
  for (int i = 10; i < 20; ++i) files.erase(BigName(i));
  return files;
}

// A file replaced as a careful copy does it: the new bytes whole under a
// part name first, then the old file removed and the part renamed onto
// its name; run again, the copy drops what a cut left under the part
// name and starts over.
const std::string kReplaced = BigName(40);
const std::string kPart = "/big/.partial copy";

const std::string kReplacement = Pattern(160000, 2000);

uint32_t ReplaceThroughAPart(omvl::FsVolume* vol) {
  if (uint32_t rc = UnlinkIfThere(vol, kPart)) return rc;
  if (uint32_t rc = WriteFile(vol, kPart, kReplacement)) return rc;
  // The source's times and attributes follow the bytes.
  if (uint32_t rc =
          vol->SetTimes(kPart, 131000000000000000ull, 132000000000000000ull, 133000000000000000ull))
    return rc;
  if (uint32_t rc = vol->SetAttributes(kPart, 0x20)) return rc;
  if (uint32_t rc = vol->Flush()) return rc;
  if (uint32_t rc = UnlinkIfThere(vol, kReplaced)) return rc;
  return vol->Rename(kPart, kReplaced);
}

Files Replaced() {
  Files files = BaseFiles();
  files[kReplaced] = kReplacement;
  return files;
}

const NameCase kCases[] = {
    {"MakeFilesUntilTheIndexLeavesTheRecord", MakeGrown, WithGrown, false},
    {"MakeFilesAndClearTheHalfMadeOnesFirst", MakeGrown, WithGrown, true},
    {"RenameInALargeFolder",
     [](omvl::FsVolume* vol) { return RenameOnce(vol, kRenamedFrom, kRenamedTo); },
     [] { return Renamed(kRenamedTo); }, false},
    {"RenameIntoAnotherFolder",
     [](omvl::FsVolume* vol) { return RenameOnce(vol, kRenamedFrom, kMovedTo); },
     [] { return Renamed(kMovedTo); }, false},
    {"RemoveFromALargeFolder", RemoveSome, WithoutSome, false},
    {"ReplaceAFileThroughAPartName", ReplaceThroughAPart, Replaced, false},
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

// Every line ntfsls -R lists (a path more than once when two entries
// name it), and what it said on its error stream.
std::vector<std::string> Listing(const std::string& image, std::string* said) {
  omvltest::TempDir tmp;
  const std::string errFile = tmp.file("err");
  std::string out;
  const int rc = omvltest::Run(
      "ntfsls -R -F " + omvltest::Quote(image) + " 2>" + omvltest::Quote(errFile), &out);
  std::vector<uint8_t> err;
  std::error_code ec;
  const uint64_t errBytes = std::filesystem::file_size(errFile, ec);
  if (!ec && errBytes) omvltest::ReadFileRange(errFile, 0, errBytes, &err);
  said->assign(err.begin(), err.end());
  if (rc != 0) *said += "\nntfsls answers " + std::to_string(rc);
  return ntfstest::ListingPaths(out);
}

// What ntfsls said besides the listing that tells of a damaged folder.
bool SaysDamage(const std::string& said) {
  for (const char* word : {"orrupt", "rror", "nconsistent", "answers"})
    if (said.find(word) != std::string::npos) return true;
  return false;
}

class NtfsNameCut : public ::testing::TestWithParam<NameCase> {
 protected:
  void SetUp() override {
    if (!HaveNtfsTools()) VX_MISSING() << "ntfs-3g tools are not installed";
    image_ = dir_.file("vol.img");
    original_ = dir_.file("original.img");
    ASSERT_TRUE(MakeVolume(image_, kBytes));
    Mounted m;
    ASSERT_EQ(0u, Mount(image_, true, &m));
    ASSERT_EQ(0u, m.vol->MkDir("/big"));
    ASSERT_EQ(0u, m.vol->MkDir("/other"));
    for (const auto& [path, data] : BaseFiles()) ASSERT_EQ(0u, WriteFile(m.vol.get(), path, data));
    m.reset();
    std::string fix;
    ASSERT_TRUE(FixClean(image_, &fix)) << fix;
    std::filesystem::copy_file(image_, original_);
  }

  // Mounts, runs the change with `plan` on the disk and lets go.
  uint32_t RunCut(FaultPlan* plan) {
    Mounted m;
    if (uint32_t rc = Mount(image_, true, &m)) return rc;
    m.block->setFaults(plan);
    const uint32_t rc = GetParam().change(m.vol.get());
    m.vol.reset();
    m.block->setFaults(nullptr);
    return rc;
  }

  // The volume as the cut left it, through the ntfs-3g tools alone.
  void JudgeCut() {
    std::string fix;
    const unsigned found = FixFindings(image_, &fix);
    EXPECT_EQ(0u, found & kOtherFinding) << fix;
    if (found) {
      // $MFT's record and its copy one write apart ($MFT grew): our next
      // mount mends that before anything else, and the tools need it.
      Mounted m;
      ASSERT_EQ(0u, Mount(image_, true, &m));
      m.reset();
      EXPECT_TRUE(FixClean(image_, &fix)) << "found " << found << " mended into\n" << fix;
    }
    std::string said;
    const std::vector<std::string> listed = Listing(image_, &said);
    EXPECT_FALSE(SaysDamage(said)) << said;
    // sleuthkit reads every file in one run; ntfscat, one run per file,
    // reads those the change touches and the last of the large folder, as
    // after the run again.
    std::map<std::string, std::string> recovered;
    ASSERT_TRUE(RecoverAll(image_, &recovered)) << "tsk_recover failed";
    const Files before = BaseFiles();
    const Files after = GetParam().after();
    auto untouched = [&](const std::string& path) {
      const auto kept = after.find(path);
      return kept != after.end() && kept->second == before.at(path) &&
             path != BigName(kBigFolderFiles - 1);
    };
    auto shows = [&](const std::string& path, const std::string& data) {
      if (std::count(listed.begin(), listed.end(), path) == 0) return false;
      const auto found = recovered.find(path);
      if (found == recovered.end() || found->second != data) return false;
      if (before.count(path) && untouched(path)) return true;
      std::string cat;
      return Cat(image_, path, &cat) && cat == data;
    };
    for (const auto& [path, data] : before) {
      const auto kept = after.find(path);
      if (kept != after.end()) {
        EXPECT_TRUE(shows(path, data)) << path << " does not read as before";
        continue;
      }
      // Renamed: under one of its names. Removed: whole or gone.
      std::string to;
      for (const auto& [p, d] : after)
        if (d == data && !before.count(p)) to = p;
      if (!to.empty()) {
        EXPECT_TRUE(shows(path, data) || shows(to, data)) << path << " is under neither name";
      } else if (std::count(listed.begin(), listed.end(), path)) {
        EXPECT_TRUE(shows(path, data)) << path << " is listed but does not read whole";
      }
    }
  }

  // The change run again finishes and leaves every file once.
  void RunAgainAndJudge() {
    {
      Mounted m;
      ASSERT_EQ(0u, Mount(image_, true, &m));
      if (GetParam().clearMadeFirst) {
        for (int i = 0; i < kGrownFiles; ++i)
          EXPECT_EQ(0u, UnlinkIfThere(m.vol.get(), GrownName(i))) << GrownName(i);
      }
      ASSERT_EQ(0u, GetParam().change(m.vol.get()));
    }
    std::string fix;
    EXPECT_TRUE(FixClean(image_, &fix)) << fix;
    std::string said;
    std::vector<std::string> listed = Listing(image_, &said);
    EXPECT_FALSE(SaysDamage(said)) << said;
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed.end(), std::adjacent_find(listed.begin(), listed.end()))
        << "a path is listed twice";
    const Files after = GetParam().after();
    std::vector<std::string> files;
    for (const std::string& p : listed)
      if (p.back() != '/') files.push_back(p);
    std::vector<std::string> expected, missing, extra;
    for (const auto& [path, data] : after) expected.push_back(path);
    std::set_difference(expected.begin(), expected.end(), files.begin(), files.end(),
                        std::back_inserter(missing));
    std::set_difference(files.begin(), files.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << "not listed: " << ::testing::PrintToString(missing);
    EXPECT_TRUE(extra.empty()) << "listed besides: " << ::testing::PrintToString(extra);
    // sleuthkit reads every file; ntfscat the ones the change touched.
    const Files before = BaseFiles();
    EXPECT_TRUE(ReadBackByOthers(image_, after, [&](const std::string& path) {
      return !before.count(path) || path == BigName(kBigFolderFiles - 1);
    }));
  }

  omvltest::TempDir dir_;
  std::string image_, original_;
};

TEST_P(NtfsNameCut, ACutLeavesTheFilesReadableAndTheChangeRunAgainFinishes) {
  FaultPlan count;
  ASSERT_EQ(0u, RunCut(&count));
  const uint64_t writes = count.writes;
  ASSERT_GT(writes, 2u);
  RunAgainAndJudge();
  // Between the quarters too: a removal or a split writes an index's
  // blocks a few writes apart, and a cut between them is what matters.
  const size_t w = writes;
  for (int64_t cut : vxtest::CutPoints(
           w, fattest::Exhaustive(), {w / 8, w / 3, w * 3 / 8, w * 5 / 8, w * 2 / 3, w * 7 / 8})) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(writes) + " writes");
    std::filesystem::copy_file(original_, image_,
                               std::filesystem::copy_options::overwrite_existing);
    FaultPlan plan;
    plan.writesAllowed = cut;
    plan.keepUnflushed = true;
    RunCut(&plan);
    // The disk keeps all, none or every other write not made durable.
    plan.LoseUnflushed([&](size_t i) { return cut % 3 == 1 || (cut % 3 == 2 && i % 2 == 1); });
    JudgeCut();
    RunAgainAndJudge();
    if (HasFatalFailure()) return;
  }
}

// A disk may store part of one write: a rename's record written and the
// folder's record beside it (the index root, in the same write) not. The
// file then names itself by a name its folder's index does not hold,
// which the library trips over when it writes the record again. Removing
// the old name drops the half-given one with it; the rename run again
// gives it whole.
TEST(NtfsHalfGivenName, TheOldNameGoesOrTheRenameRunAgainFinishes) {
  if (!HaveNtfsTools()) VX_MISSING() << "ntfs-3g tools are not installed";
  const std::string data = Pattern(160000, 7);
  struct Then {
    const char* what;
    std::function<uint32_t(omvl::FsVolume*)> run;
    Files after;
  };
  const Then cases[] = {
      {"the old name removed", [](omvl::FsVolume* vol) { return vol->Unlink("/sub/part"); },
       Files{}},
      {"the rename run again",
       [](omvl::FsVolume* vol) { return vol->Rename("/sub/part", "/sub/b.bin"); },
       Files{{"/sub/b.bin", data}}},
  };
  for (const Then& c : cases) {
    SCOPED_TRACE(c.what);
    omvltest::TempDir dir;
    const std::string image = dir.file("vol.img");
    ASSERT_TRUE(MakeVolume(image, kBytes));
    {
      Mounted m;
      ASSERT_EQ(0u, Mount(image, true, &m));
      ASSERT_EQ(0u, m.vol->MkDir("/sub"));
      ASSERT_EQ(0u, WriteFile(m.vol.get(), "/sub/part", data));
    }
    // The folder's record as it was before the rename.
    std::string said;
    ASSERT_EQ(0, omvltest::Run("ntfsinfo -F /sub " + omvltest::Quote(image), &said));
    unsigned long long folderNo = 0;
    ASSERT_EQ(1, std::sscanf(said.c_str(), "Dumping Inode %llu", &folderNo)) << said;
    std::vector<uint8_t> boot;
    ASSERT_TRUE(omvltest::ReadFileRange(image, 0, 512, &boot));
    const uint64_t cluster = uint64_t(boot[0x0B] | boot[0x0C] << 8) * boot[0x0D];
    uint64_t mftLcn = 0;
    for (int i = 7; i >= 0; --i) mftLcn = mftLcn << 8 | boot[0x30 + i];
    const uint64_t at = mftLcn * cluster + folderNo * 1024;
    std::vector<uint8_t> folderBefore;
    ASSERT_TRUE(omvltest::ReadFileRange(image, at, 1024, &folderBefore));
    {
      // The first write of the rename gives the record its new name (and
      // the folder's index root beside it), then the machine stops.
      Mounted m;
      ASSERT_EQ(0u, Mount(image, true, &m));
      FaultPlan plan;
      plan.writesAllowed = 1;
      m.block->setFaults(&plan);
      m.vol->Rename("/sub/part", "/sub/b.bin");
      m.vol.reset();
      m.block->setFaults(nullptr);
    }
    // Of that write, the folder's record never reached the disk.
    ASSERT_TRUE(omvltest::WriteFileRange(image, at, folderBefore.data(), folderBefore.size()));
    ASSERT_TRUE(omvltest::Run("ntfsinfo -F /sub/part " + omvltest::Quote(image) +
                              " | grep -q \"b.bin\"") == 0)
        << "the record does not hold its new name";
    ASSERT_TRUE(FixClean(image, &said)) << said;
    std::string cat;
    ASSERT_TRUE(Cat(image, "/sub/part", &cat));
    ASSERT_EQ(data, cat);
    {
      Mounted m;
      ASSERT_EQ(0u, Mount(image, true, &m));
      EXPECT_EQ(0u, c.run(m.vol.get()));
    }
    EXPECT_TRUE(FixClean(image, &said)) << said;
    std::vector<std::string> listed = Listing(image, &said);
    EXPECT_FALSE(SaysDamage(said)) << said;
    std::vector<std::string> files, expected;
    for (const std::string& p : listed)
      if (p.back() != '/') files.push_back(p);
    for (const auto& [path, bytes] : c.after) expected.push_back(path);
    EXPECT_EQ(expected, files);
    for (const auto& [path, bytes] : c.after) {
      EXPECT_TRUE(Cat(image, path, &cat) && cat == bytes) << path;
    }
    // Nothing is left that names a freed record or holds one in use.
    {
      Mounted m;
      ASSERT_EQ(0u, Mount(image, true, &m));
      omvl::CheckReport report;
      EXPECT_EQ(0u, m.vol->Check(false, &report, nullptr));
      EXPECT_EQ(0u, report.errors) << ::testing::PrintToString(report.lines);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, NtfsNameCut, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace ntfs_namecut_test
