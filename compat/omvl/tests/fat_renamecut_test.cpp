// SPDX-License-Identifier: GPL-2.0-or-later
// A rename through the FAT driver cut at each of its writes (and with the
// disk losing writes it was not told to make durable), judged by fsck.fat
// and mtools. Within one folder, when the entry's sector has room, the
// file is found under exactly one name at every cut: the old one (or its
// short alias) before the write that moves the entry, the new one (or its
// alias) after, with its content intact, and fsck.fat finds nothing to
// mend. Otherwise (another folder, or a full sector) the new entry comes
// first: a cut leaves at worst a duplicate, which fsck.fat mends without
// losing the content.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "compat/omvl/tests/fat_testutil.h"

namespace fat_renamecut_test {

using namespace omvl;
using fattest::Image;

namespace {

enum class Shape {
  OneSector,  // old and new slots in one sector: one write
  Straddles,  // the names' slots cross a sector boundary
  Duplicate,  // the entry moves to another sector: new first, old after
};

struct RenameCase {
  const char* name;
  uint64_t mib;
  const char* mkfs;
  int before, after;  // short-named files made around the renamed one
  const char* from;   // paths
  const char* to;
  Shape shape;
};

const RenameCase kCases[] = {
    {"ShortToShort", 16, "-F 16", 3, 2, "/dir/DATA.BIN", "/dir/NOTES.TXT", Shape::OneSector},
    {"LongToShorterLong", 16, "-F 16", 3, 2, "/dir/first long file name.txt", "/dir/renamed.text",
     Shape::OneSector},
    {"ArchivePartToFinal", 16, "-F 16", 3, 0, "/dir/efi.zip.part", "/dir/efi.zip",
     Shape::OneSector},
    // The fixed root folder of FAT16, with the volume's label in it.
    {"InTheRootFolder", 16, "-F 16 -n RENAMES", 2, 2, "/first long file name.txt", "/renamed.text",
     Shape::OneSector},
    // The last entry of its folder: the new, longer set takes the free
    // slot behind it, and its short entry moves within the sector.
    {"LongToLongerInFreeSlots", 16, "-F 16", 3, 0, "/dir/first long file name.txt",
     "/dir/a longer name that takes three.txt", Shape::OneSector},
    // "." and ".." and twelve files fill slots 0..13: four slots at 14..17.
    {"StraddlingToStraddling", 16, "-F 16", 12, 2, "/dir/a name long enough for three slots.txt",
     "/dir/another name, three slots long too.txt", Shape::Straddles},
    {"StraddlingToShort", 16, "-F 16", 12, 2, "/dir/a name long enough for three slots.txt",
     "/dir/SHORT.TXT", Shape::Straddles},
    // One sector a cluster: the two sectors lie in different clusters.
    {"StraddlingClustersFat32", 40, "-F 32 -s 1", 12, 2,
     "/dir/a name long enough for three slots.txt", "/dir/another name, three slots long too.txt",
     Shape::Straddles},
    // The sector is full around the short entry at slot 15.
    {"LongerWithoutRoom", 16, "-F 16", 13, 4, "/dir/DATA.BIN",
     "/dir/a much longer name for the data.bin", Shape::Duplicate},
    {"AcrossFolders", 16, "-F 16", 2, 1, "/dir/moved file.txt", "/other/the moved file.txt",
     Shape::Duplicate},
};

void PrintTo(const RenameCase& c, std::ostream* os) { *os << c.name; }

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}
std::string Leaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The names mdir shows in a folder (none when it is not there).
std::vector<std::string> Names(const Image& img, const std::string& folder) {
  std::string out;
  std::vector<std::string> names;
  if (img.Mtool("mdir", "-b " + omvltest::Quote("::" + folder) + " 2>/dev/null", &out) != 0)
    return names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) names.push_back(Leaf(line));
  return names;
}

// Where the short entry of that 8.3 name ("BASE.EXT") lies in its sector
// (slot 0..15), found in the image; -1 when it is not there once.
int SlotInSector(const std::string& image, uint64_t size, const std::string& shortName) {
  uint8_t raw[11];
  std::memset(raw, ' ', 11);
  const size_t dot = shortName.find('.');
  std::memcpy(raw, shortName.data(), std::min<size_t>(8, shortName.substr(0, dot).size()));
  if (dot != std::string::npos)
    std::memcpy(raw + 8, shortName.data() + dot + 1, shortName.size() - dot - 1);
  std::vector<uint8_t> bytes;
  if (!omvltest::ReadFileRange(image, 0, size, &bytes)) return -1;
  int found = -1, hits = 0;
  for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
    if (std::memcmp(&bytes[at], raw, 11) != 0 || (bytes[at + 11] & 0x3F) == 0x0F) continue;
    found = int(at % 512 / 32);
    ++hits;
  }
  return hits == 1 ? found : -1;
}

int LongSlots(const std::string& name) { return int(name.size() + 12) / 13; }

// fsck.fat -n answers 0, and all it says is that a tail of long-name
// slots lacks its first part (readers skip it; fsck.fat leaves it).
::testing::AssertionResult AcceptsWithTailsAtMost(const Image& img) {
  std::string text;
  const int rc = img.Fsck(&text);
  std::istringstream lines(text);
  size_t n = 0;
  for (std::string line; std::getline(lines, line); ++n) {
    if (n == 0 || line.empty() || line.rfind(img.path() + ":", 0) == 0) continue;
    if (line.rfind("Long filename fragment", 0) == 0 || line.rfind("  (Maybe the start", 0) == 0 ||
        line.rfind("  Not auto-correcting", 0) == 0)
      continue;
    return ::testing::AssertionFailure() << "fsck.fat -n says (" << rc << "):\n" << text;
  }
  if (rc != 0)
    return ::testing::AssertionFailure() << "fsck.fat -n answers " << rc << ":\n" << text;
  return ::testing::AssertionSuccess();
}

class FatRenameCut : public ::testing::TestWithParam<RenameCase> {
 protected:
  void SetUp() override {
    FAT_NEED_TOOLS();
    const RenameCase& c = GetParam();
    Image built("built.img");
    ASSERT_TRUE(built.Mkfs(c.mib << 20, c.mkfs));
    content_ = fattest::Pattern(5000, 11);
    {
      auto vol = built.MountOk(true);
      if (Folder(c.from) != "/") {
        ASSERT_EQ(vol->MkDir(Folder(c.from)), 0u);
      }
      if (Folder(c.to) != Folder(c.from)) {
        ASSERT_EQ(vol->MkDir(Folder(c.to)), 0u);
      }
      int n = 0;
      auto filler = [&] {
        char name[16];
        std::snprintf(name, sizeof name, "F%02d.BIN", n++);
        fillers_.push_back(name);
        return fattest::PutFile(*vol, Join(Folder(c.from), name), name);
      };
      for (int i = 0; i < c.before; ++i) ASSERT_EQ(filler(), 0u);
      ASSERT_EQ(fattest::PutFile(*vol, c.from, content_), 0u);
      for (int i = 0; i < c.after; ++i) ASSERT_EQ(filler(), 0u);
      DirEntry e;
      ASSERT_EQ(vol->Stat(c.from, &e), 0u);
      oldAlias_ = e.shortName;
    }
    ASSERT_TRUE(built.Clean());
    const int at = SlotInSector(built.path(), c.mib << 20, oldAlias_);
    ASSERT_GE(at, 0) << oldAlias_;
    // The layout the case is about.
    const bool straddles = at < LongSlots(Leaf(c.from)) && Leaf(c.from) != oldAlias_;
    ASSERT_EQ(straddles, c.shape == Shape::Straddles) << "short entry at slot " << at;
    ASSERT_TRUE(omvltest::ReadFileRange(built.path(), 0, c.mib << 20, &pristine_));
  }

  void Fresh() {
    ASSERT_TRUE(omvltest::MakeSparseFile(img_.path(), pristine_.size()));
    ASSERT_TRUE(omvltest::WriteChangedRange(img_.path(), 0, pristine_.data(), pristine_.size()));
    ASSERT_TRUE(img_.Attach());
  }

  // Mounts, renames and lets go of the volume, with the first `cut`
  // writes passing (all of them when negative); answers how many writes
  // (flushes included) the disk was asked for.
  uint64_t Run(int64_t cut, int losePattern) {
    const RenameCase& c = GetParam();
    omvltest::FaultPlan plan;
    plan.writesAllowed = cut;
    plan.keepUnflushed = true;
    img_.block().setFaults(&plan);
    {
      std::unique_ptr<FsVolume> vol;
      if (img_.Mount(true, &vol) == 0) {
        const uint32_t rc = vol->Rename(c.from, c.to);
        if (cut < 0) {
          EXPECT_EQ(rc, 0u);
          DirEntry e;
          EXPECT_EQ(vol->Stat(c.to, &e), 0u);
          newAlias_ = e.shortName;
        }
      }
    }
    img_.block().setFaults(nullptr);
    // The disk keeps all, none or every other write it was not told to
    // make durable (the odd ones or the even ones).
    plan.LoseUnflushed([&](size_t i) {
      return losePattern == 1 || (losePattern == 2 && i % 2 == 1) ||
             (losePattern == 3 && i % 2 == 0);
    });
    EXPECT_TRUE(img_.Attach());
    return plan.writes;
  }

  enum class Seen { Old, New };

  // One name in the folder besides the fillers, holding the content.
  void JudgeInFolder(Seen* seen) {
    const RenameCase& c = GetParam();
    if (c.shape == Shape::OneSector)
      EXPECT_TRUE(img_.Clean());
    else
      EXPECT_TRUE(AcceptsWithTailsAtMost(img_));
    std::vector<std::string> names = Names(img_, Folder(c.from));
    for (const std::string& f : fillers_) {
      auto it = std::find(names.begin(), names.end(), f);
      ASSERT_NE(it, names.end()) << f;
      names.erase(it);
    }
    ASSERT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
    const std::string& shown = names[0];
    const bool isOld = shown == Leaf(c.from) || Upper(shown) == oldAlias_;
    const bool isNew = shown == Leaf(c.to) || Upper(shown) == newAlias_;
    ASSERT_TRUE(isOld || isNew) << shown;
    // Old names until the entry moves, new ones from then on.
    if (isNew) *seen = Seen::New;
    EXPECT_FALSE(isOld && *seen == Seen::New) << shown << " after the new name showed";
    EXPECT_TRUE(img_.MRead(Join(Folder(c.from), shown)) == content_) << shown;
  }

  // The content under the old name or the new (a duplicate at worst);
  // fsck.fat finds nothing, or two names on one chain, and mends that
  // without losing the content.
  void JudgeDuplicate() {
    const RenameCase& c = GetParam();
    auto holds = [&](const Image& img, const std::string& path) {
      const std::vector<std::string> names = Names(img, Folder(path));
      if (std::find(names.begin(), names.end(), Leaf(path)) == names.end()) return false;
      std::string out;
      img.Mtool("mcopy", "-n " + omvltest::Quote("::" + path) + " - 2>/dev/null", &out);
      return out == content_;
    };
    EXPECT_TRUE(holds(img_, c.from) || holds(img_, c.to));
    std::string text;
    if (img_.Fsck(&text) == 0 && img_.Clean()) return;
    EXPECT_NE(text.find("share clusters"), std::string::npos) << text;
    std::string out;
    ASSERT_EQ(omvltest::Run("fsck.fat -a " + omvltest::Quote(img_.path()), &out) & ~1, 0) << out;
    EXPECT_TRUE(img_.Clean());
    EXPECT_NE(holds(img_, c.from), holds(img_, c.to));
  }

  Image img_;
  std::vector<uint8_t> pristine_;
  std::string content_;
  std::vector<std::string> fillers_;
  std::string oldAlias_, newAlias_;
};

TEST_P(FatRenameCut, EveryCutLeavesTheFileUnderOneNameOrAMendableDuplicate) {
  const RenameCase& c = GetParam();
  Fresh();
  const uint64_t writes = Run(-1, 0);
  ASSERT_GT(writes, 0u);
  ASSERT_FALSE(newAlias_.empty());
  if (c.shape != Shape::Duplicate) {
    // The renamed set keeps the layout its case is about.
    const int at = SlotInSector(img_.path(), c.mib << 20, newAlias_);
    const bool straddles = at < LongSlots(Leaf(c.to)) && Leaf(c.to) != newAlias_;
    EXPECT_EQ(straddles, c.shape == Shape::Straddles && LongSlots(Leaf(c.to)) > 1) << at;
  }
  // What the cuts with every write kept have shown so far: once the new
  // name shows, a later cut never shows the old one.
  Seen progress = Seen::Old;
  for (uint64_t cut = 0; cut <= writes; ++cut) {
    for (int lose = 0; lose < 4; ++lose) {
      SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(writes) +
                   " writes, unflushed writes lost: " + std::to_string(lose));
      Fresh();
      Run(int64_t(cut), lose);
      Seen alone = Seen::Old;
      if (c.shape == Shape::Duplicate)
        JudgeDuplicate();
      else
        JudgeInFolder(lose == 0 ? &progress : &alone);
    }
  }
  if (c.shape != Shape::Duplicate) {
    EXPECT_TRUE(progress == Seen::New);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, FatRenameCut, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace fat_renamecut_test
