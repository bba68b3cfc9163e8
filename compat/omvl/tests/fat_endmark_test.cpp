// SPDX-License-Identifier: GPL-2.0-or-later
// Slots behind a folder's end mark hold whatever was there before (entries
// of a folder once longer, as other systems leave them). Every way the
// driver adds an entry to a folder whose end mark it takes must end the
// folder again in the slot behind, so that those slots never read as
// entries: judged by fsck.fat -n and mdir, after the add and after a cut
// at its writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compat/omvl/src/core/filecopier.h"
#include "compat/omvl/src/fat/fat_geometry.h"
#include "compat/omvl/src/fat/fat_layout.h"
#include "compat/omvl/tests/fat_testutil.h"

namespace fat_endmark_test {

using namespace omvl;
using namespace omvl::fat;
using fattest::Image;

namespace {

enum class Way { Create, CreateLongName, Folder, RenameInto, RepairSavesChain, FileCopy };

struct Layout {
  const char* name;
  uint64_t mib;
  const char* mkfs;
  size_t endSlot;  // where the root's end mark lies, stale slots behind it
};

const Layout kLayouts[] = {
    // The fixed root of FAT12, the end mark amid its first sector.
    {"Fat12", 2, "-F 12 -s 2", 4},
    // A FAT32 root of one-sector clusters, the end mark in the last slot of
    // its first: the new end mark goes into the next cluster.
    {"Fat32ClusterEnd", 34, "-F 32 -s 1", 15},
};

struct Case {
  Layout layout;
  Way way;
  const char* name;
};

const char* WayName(Way w) {
  switch (w) {
    case Way::Create:
      return "Create";
    case Way::CreateLongName:
      return "CreateLongName";
    case Way::Folder:
      return "Folder";
    case Way::RenameInto:
      return "RenameInto";
    case Way::RepairSavesChain:
      return "RepairSavesChain";
    case Way::FileCopy:
      return "FileCopy";
  }
  return "?";
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.layout.name << "_" << c.name; }

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const Layout& l : kLayouts)
    for (Way w : {Way::Create, Way::CreateLongName, Way::Folder, Way::RenameInto,
                  Way::RepairSavesChain, Way::FileCopy})
      cases.push_back({l, w, WayName(w)});
  return cases;
}

constexpr size_t kFilled = 20;           // root slots mtools fills before the damage
constexpr uint32_t kLostCluster = 1000;  // a lost chain of two clusters from here
const std::string kContent = fattest::Pattern(700, 5);

// The names mdir shows in the root.
std::set<std::string> RootNames(const Image& img) {
  std::string out;
  std::set<std::string> names;
  if (img.Mtool("mdir", "-b ::/ 2>/dev/null", &out) != 0) return {"(mdir failed)"};
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '/') line.pop_back();  // a folder
    if (!line.empty()) names.insert(line.substr(line.rfind('/') + 1));
  }
  return names;
}

// Geometry of the image.
Geometry GeometryOf(const Image& img) {
  std::vector<uint8_t> boot;
  Geometry g;
  EXPECT_TRUE(omvltest::ReadFileRange(img.path(), 0, 512, &boot));
  EXPECT_EQ(ParseBootSector(boot.data(), boot.size(), &g), 0u);
  return g;
}

// The device offset of root slot i.
uint64_t RootSlot(const Image& img, const Geometry& g, size_t i) {
  if (!g.fat32()) return g.rootDirOffset() + i * 32;
  const size_t perCluster = g.clusterSize / 32;
  uint32_t c = g.rootCluster;
  for (size_t k = 0; k < i / perCluster; ++k)
    c = fattest::PeekU32(img.path(), g.fatOffset(0) + uint64_t(c) * 4) & 0x0FFFFFFF;
  return g.clusterOffset(c) + i % perCluster * 32;
}

// Sets one FAT entry in every copy.
void SetFat(const Image& img, const Geometry& g, uint32_t c, uint32_t v) {
  for (uint32_t copy = 0; copy < g.numFats; ++copy) {
    const uint64_t base = g.fatOffset(copy);
    if (g.fat32()) {
      ASSERT_TRUE(fattest::PokeU32(img.path(), base + uint64_t(c) * 4, v));
      continue;
    }
    const uint64_t at = base + c * 3 / 2;
    uint16_t pair = fattest::PeekU16(img.path(), at);
    pair = c % 2 ? uint16_t((pair & 0x000F) | (v << 4)) : uint16_t((pair & 0xF000) | (v & 0xFFF));
    ASSERT_TRUE(fattest::PokeU16(img.path(), at, pair));
  }
}

// A root of the layout's end slot: DIR (with B.TXT), A.TXT and empty files
// up to it, the end mark there, and stale entries of empty files
// STALEnn.BIN behind it (fsck.fat reads past an end mark and takes them
// for files; mdir, as the driver, stops at it). With a lost chain for the
// repair to save.
void MakeDamaged(Image& img, const Case& c) {
  ASSERT_TRUE(img.Mkfs(c.layout.mib << 20, c.layout.mkfs));
  const std::string files = img.dir().file("files");
  std::ofstream(files + "-A.TXT", std::ios::binary) << kContent;
  std::string list, out;
  for (size_t i = 2; i < kFilled; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "F%02zu.BIN", i);
    const std::string path = files + "-" + name;
    std::ofstream(path, std::ios::binary).flush();
    list += " " + omvltest::Quote(path) + " ::/" + name;
  }
  ASSERT_EQ(img.Mtool("mmd", "::/DIR", &out), 0) << out;
  ASSERT_EQ(img.Mtool("mcopy", omvltest::Quote(files + "-A.TXT") + " ::/DIR/B.TXT", &out), 0)
      << out;
  ASSERT_EQ(img.Mtool("mcopy", omvltest::Quote(files + "-A.TXT") + " ::/A.TXT", &out), 0) << out;
  // One mcopy a file, so that each lands in the next slot.
  std::istringstream pairs(list);
  for (std::string from, to; pairs >> from >> to;)
    ASSERT_EQ(img.Mtool("mcopy", from.append(" ").append(to), &out), 0) << out;
  ASSERT_TRUE(img.Clean());

  const Geometry g = GeometryOf(img);
  const uint8_t zero[32] = {};
  ASSERT_TRUE(omvltest::WriteFileRange(img.path(), RootSlot(img, g, c.layout.endSlot), zero, 32));
  for (size_t i = c.layout.endSlot + 1; i < kFilled; ++i) {
    RawDirEntry e{};
    char name[32];
    std::snprintf(name, sizeof name, "STALE%02zu BIN", i);
    std::memcpy(e.name, name, 11);
    e.attr = ATTR_ARCHIVE;
    ASSERT_TRUE(omvltest::WriteFileRange(img.path(), RootSlot(img, g, i), &e, sizeof e));
  }
  if (c.way == Way::RepairSavesChain) {
    SetFat(img, g, kLostCluster, kLostCluster + 1);
    SetFat(img, g, kLostCluster + 1, g.fat32() ? 0x0FFFFFFF : 0xFFF);
  }
  ASSERT_TRUE(img.Attach());
}

// The names the root shows besides the ones the damage left, and what the
// way adds.
std::set<std::string> Before(const Case& c) {
  std::set<std::string> names = {"DIR", "A.TXT"};
  for (size_t i = 2; i < c.layout.endSlot; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "F%02zu.BIN", i);
    names.insert(name);
  }
  return names;
}
std::string Added(Way w) {
  switch (w) {
    case Way::Create:
      return "NEW.TXT";
    case Way::CreateLongName:
      return "a new file with a long name.txt";
    case Way::Folder:
      return "NEWDIR";
    case Way::RenameInto:
      return "B.TXT";
    case Way::RepairSavesChain:
      return "FSCK0000.REC";
    case Way::FileCopy:
      return "copied file.txt";
  }
  return "";
}

class FatEndMark : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    FAT_NEED_TOOLS();
    ASSERT_NO_FATAL_FAILURE(MakeDamaged(built_, GetParam()));
    ASSERT_EQ(RootNames(built_), Before(GetParam()));
    if (GetParam().way == Way::FileCopy) {
      ASSERT_TRUE(source_.Mkfs(1 << 20, "-F 12"));
      auto vol = source_.MountOk(true);
      ASSERT_EQ(fattest::PutFile(*vol, "/" + Added(Way::FileCopy), kContent), 0u);
    }
  }

  // The way's add on `img`; its answer.
  uint32_t Add(Image& img) {
    std::unique_ptr<FsVolume> vol;
    uint32_t rc = img.Mount(true, &vol);
    if (rc) return rc;
    switch (GetParam().way) {
      case Way::Create:
      case Way::CreateLongName:
        return fattest::PutFile(*vol, "/" + Added(GetParam().way), kContent);
      case Way::Folder:
        return vol->MkDir("/NEWDIR");
      case Way::RenameInto:
        return vol->Rename("/DIR/B.TXT", "/B.TXT");
      case Way::RepairSavesChain: {
        CheckReport report;
        return vol->Check(true, &report, nullptr);
      }
      case Way::FileCopy: {
        std::unique_ptr<FsVolume> from;
        if ((rc = source_.Mount(false, &from))) return rc;
        FileCopyOptions options;
        options.staged = true;
        FileCopier copier(from.get(), vol.get(), nullptr, options);
        return copier.Run("/", "/");
      }
    }
    return 1;
  }

  Image built_{"built.img"}, source_{"source.img"}, img_;
};

TEST_P(FatEndMark, TheAddedEntryEndsTheFolderAgain) {
  ASSERT_EQ(Add(built_), 0u);
  EXPECT_TRUE(built_.Clean());
  std::set<std::string> expected = Before(GetParam());
  expected.insert(Added(GetParam().way));
  EXPECT_EQ(RootNames(built_), expected);
  // The driver's own check reads the folder as mdir does.
  auto vol = built_.MountOk(false);
  CheckReport report;
  ASSERT_EQ(vol->Check(false, &report, nullptr), 0u);
  EXPECT_EQ(report.errors, 0u) << ::testing::PrintToString(report.lines);
  const Way w = GetParam().way;
  if (w != Way::Folder && w != Way::RepairSavesChain) {
    EXPECT_TRUE(built_.MRead("/" + Added(w)) == kContent);
  }
}

// Cut after each of its writes (every one in the exhaustive run), the
// root shows what it showed before and at most the added entry (or the
// copy's temporary name), never a stale slot.
TEST_P(FatEndMark, ACutShowsNoStaleSlot) {
  fattest::CutDisk disk(built_, GetParam().layout.mib << 20);
  ASSERT_TRUE(disk.ok());
  const uint64_t writes = disk.CountWrites(img_, [&] { EXPECT_EQ(Add(img_), 0u); });
  ASSERT_GT(writes, 0u);
  std::set<std::string> allowed = Before(GetParam());
  allowed.insert(Added(GetParam().way));
  allowed.insert(kPartialCopyName);
  for (uint64_t cut : fattest::SampledCuts(writes, 6, 4, 8)) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(writes));
    omvltest::FaultPlan plan;
    disk.Cut(img_, cut, &plan, [&] { Add(img_); });
    const std::set<std::string> shown = RootNames(img_);
    for (const std::string& name : shown) EXPECT_TRUE(allowed.count(name)) << name;
    for (const std::string& name : Before(GetParam())) EXPECT_TRUE(shown.count(name)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, FatEndMark, ::testing::ValuesIn(Cases()), [](const auto& info) {
  return std::string(info.param.layout.name) + "_" + info.param.name;
});

}  // namespace

}  // namespace fat_endmark_test
