// SPDX-License-Identifier: GPL-2.0-or-later
// Folders a mounted FAT volume keeps open between calls: every change made
// through the volume shows in its later lookups exactly as a fresh mount
// reads it from the disk, repairs and resizes are seen too, and adding an
// entry to a folder costs the same however many it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <vector>

#include <unistd.h>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/fat/fat_names.h"
#include "compat/omvl/src/fat/fat_volume.h"
#include "compat/omvl/tests/fat_testutil.h"

namespace fat_keptfolders_test {

using namespace omvl;
using fattest::Image;
using fattest::Pattern;

namespace {

// What the volume should hold: folders (with a trailing '/') and files with
// their contents, by path.
using Model = std::map<std::string, std::string>;

std::string Parent(const std::string& path) {
  const size_t at = path.find_last_of('/', path.size() - 2);
  return path.substr(0, at + 1);
}

// Names from a small pool, so that adds, removes and renames meet the same
// names again: short ones that fit 8.3 in either case, long ones, and long
// ones sharing a short-name basis (numeric tails).
std::string PickName(std::mt19937& rng) {
  static const char* const kPool[] = {"a.txt",
                                      "B.TXT",
                                      "readme",
                                      "Data.bin",
                                      "a long file name.txt",
                                      "a long file name 2.txt",
                                      "Mixed.Txt",
                                      "x",
                                      "notes.md",
                                      "another long name here",
                                      "Grüße.txt",
                                      "longname1",
                                      "longname2",
                                      "longname3"};
  return kPool[std::uniform_int_distribution<size_t>(0, std::size(kPool) - 1)(rng)];
}

// Every path of the model below `folder`, with no deeper ones.
std::vector<std::string> Children(const Model& m, const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& [path, data] : m)
    if (path != folder && path.compare(0, folder.size(), folder) == 0 && Parent(path) == folder)
      out.push_back(path);
  return out;
}

bool Contains(const Model& m, const std::string& folder, const std::string& name) {
  for (const std::string& p : Children(m, folder)) {
    std::string leaf = p.substr(folder.size());
    if (!leaf.empty() && leaf.back() == '/') leaf.pop_back();
    std::u16string a, b;
    fat::Utf8ToUtf16(leaf, &a);
    fat::Utf8ToUtf16(name, &b);
    if (fat::NamesEqual(a, b)) return true;
  }
  return false;
}

// The volume's view of every path of the model agrees with the model.
void Agrees(FsVolume& vol, const Model& m, const std::string& when) {
  for (const auto& [path, data] : m) {
    const bool folder = path.back() == '/';
    const std::string p = folder && path.size() > 1 ? path.substr(0, path.size() - 1) : path;
    DirEntry e;
    ASSERT_EQ(vol.Stat(p, &e), 0u) << when << ": " << p;
    EXPECT_EQ(e.isDir, folder) << when << ": " << p;
    if (!folder) {
      EXPECT_EQ(e.size, data.size()) << when << ": " << p;
      EXPECT_TRUE(fattest::GetFile(vol, p) == data) << when << ": " << p;
    } else {
      std::vector<DirEntry> listed;
      ASSERT_EQ(vol.List(p, &listed), 0u) << when << ": " << p;
      EXPECT_EQ(listed.size(), Children(m, path).size()) << when << ": " << p;
    }
  }
}

struct Kind {
  const char* name;
  uint64_t mib;
  const char* mkfs;
};

class FatKeptFolders : public ::testing::TestWithParam<Kind> {};

// Random adds, writes, removes, renames and folder changes on one mount:
// after each, the mount and a fresh mount of the same disk both agree with
// what was done, and at the end fsck.fat and mtools do too.
TEST_P(FatKeptFolders, ChangesShowAsOnDisk) {
  FAT_NEED_TOOLS();
  Image img;
  ASSERT_TRUE(img.Mkfs(GetParam().mib << 20, GetParam().mkfs));
  Model m = {{"/", ""}};
  std::mt19937 rng(20261213);
  auto vol = img.MountOk(true);
  ASSERT_TRUE(vol);
  auto pick = [&](bool folders) {
    std::vector<std::string> paths;
    for (const auto& [path, data] : m)
      if ((path.back() == '/') == folders && path != "/") paths.push_back(path);
    if (paths.empty()) return std::string();
    return paths[std::uniform_int_distribution<size_t>(0, paths.size() - 1)(rng)];
  };
  auto folder = [&]() {
    std::string f = pick(true);
    return f.empty() || rng() % 3 == 0 ? std::string("/") : f;
  };
  for (int step = 0; step < 400; ++step) {
    const std::string what = "step " + std::to_string(step);
    switch (rng() % 8) {
      case 0:
      case 1: {  // a new file
        const std::string dir = folder(), name = PickName(rng);
        if (Contains(m, dir, name)) break;
        const std::string data = Pattern(rng() % 3000, step);
        ASSERT_EQ(fattest::PutFile(*vol, dir + name, data), 0u) << what << " " << dir + name;
        m[dir + name] = data;
        break;
      }
      case 2: {  // a file grows through an open handle
        const std::string f = pick(false);
        if (f.empty()) break;
        std::unique_ptr<FsFile> file;
        ASSERT_EQ(vol->Open(f, true, &file), 0u) << what << " " << f;
        const std::string more = Pattern(1 + rng() % 5000, step);
        uint32_t done = 0;
        ASSERT_EQ(file->Write(file->Size(), more.data(), uint32_t(more.size()), &done), 0u);
        m[f] += more;
        break;
      }
      case 3: {
        const std::string f = pick(false);
        if (f.empty()) break;
        ASSERT_EQ(vol->Unlink(f), 0u) << what << " " << f;
        m.erase(f);
        break;
      }
      case 4: {  // a rename, in place (maybe in case only) or to another folder
        const std::string f = pick(false);
        if (f.empty()) break;
        const std::string dir = rng() % 2 ? Parent(f) : folder(), name = PickName(rng);
        std::string to = dir + name;
        std::string leaf = f.substr(Parent(f).size());
        std::u16string a, b;
        fat::Utf8ToUtf16(leaf, &a);
        fat::Utf8ToUtf16(name, &b);
        const bool sameEntry = dir == Parent(f) && fat::NamesEqual(a, b);
        if (!sameEntry && Contains(m, dir, name)) break;
        ASSERT_EQ(vol->Rename(f, to), 0u) << what << " " << f << " -> " << to;
        std::string data = m[f];
        m.erase(f);
        m[to] = data;
        break;
      }
      case 5: {
        const std::string dir = folder(), name = PickName(rng);
        if (Contains(m, dir, name) || std::count(dir.begin(), dir.end(), '/') > 3) break;
        ASSERT_EQ(vol->MkDir(dir + name), 0u) << what << " " << dir + name;
        m[dir + name + "/"] = "";
        break;
      }
      case 6: {  // an empty folder goes; its cluster may come back as another's
        const std::string d = pick(true);
        if (d.empty() || !Children(m, d).empty()) break;
        ASSERT_EQ(vol->RmDir(d.substr(0, d.size() - 1)), 0u) << what << " " << d;
        m.erase(d);
        break;
      }
      case 7: {
        const std::string f = pick(false);
        if (f.empty()) break;
        ASSERT_EQ(vol->SetAttributes(f, rng() % 2 ? 0x01 : 0x20), 0u) << what;
        break;
      }
    }
    if (HasFatalFailure()) return;
    Agrees(*vol, m, what);
    if (step % 50 == 49) {
      auto fresh = img.MountOk(false);
      ASSERT_TRUE(fresh);
      Agrees(*fresh, m, what + " (fresh mount)");
    }
    if (HasFailure()) return;
  }
  vol.reset();
  EXPECT_TRUE(img.Clean());
  const fattest::MtoolsTree read = img.MReadAll();
  for (const auto& [path, data] : m) {
    if (path.back() != '/') {
      EXPECT_TRUE(read.Holds(path, data)) << path << "\n" << read.log;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatKeptFolders,
                         ::testing::Values(Kind{"fat16", 16, "-F 16 -r 64"},
                                           Kind{"fat32", 40, "-F 32 -s 1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A repair changes entries on the disk: the mount's later lookups show them.
TEST(FatKeptFolder, RepairShowsInLookups) {
  FAT_NEED_TOOLS();
  Image img;
  ASSERT_TRUE(img.Mkfs(16 << 20, "-F 16"));
  uint64_t entry = 0;
  {
    auto vol = img.MountOk(true);
    ASSERT_EQ(fattest::PutFile(*vol, "/a.bin", Pattern(5000, 1)), 0u);
    fat::PathNode node;
    ASSERT_EQ(static_cast<fat::FatVolume*>(vol.get())->Lookup("/a.bin", &node), 0u);
    entry = node.entryOffset;
  }
  // The entry claims more than its chain holds.
  ASSERT_TRUE(fattest::PokeU32(img.path(), entry + 28, 50000));
  auto vol = img.MountOk(true);
  DirEntry e;
  ASSERT_EQ(vol->Stat("/a.bin", &e), 0u);
  EXPECT_EQ(e.size, 50000u);
  CheckReport r;
  ASSERT_EQ(vol->Check(true, &r, nullptr), 0u);
  EXPECT_EQ(r.repaired, r.errors);
  ASSERT_EQ(vol->Stat("/a.bin", &e), 0u);
  EXPECT_EQ(e.size, 6144u) << "the size the repair set (three clusters of 2 KiB)";
}

// A shrink moves folders and files: the same mount reads them all after it.
TEST(FatKeptFolder, ResizeShowsInLookups) {
  FAT_NEED_TOOLS();
  Image img;
  ASSERT_TRUE(img.Mkfs(32 << 20, "-F 16 -s 1"));
  auto vol = img.MountOk(true);
  Model files;
  FsInfo info;
  ASSERT_EQ(vol->GetInfo(&info), 0u);
  // The files land behind a filler, which then goes: they must move.
  ASSERT_EQ(fattest::PutFile(*vol, "/filler", Pattern(size_t(info.freeClusters) * 512 * 8 / 10, 9)),
            0u);
  ASSERT_EQ(vol->MkDir("/far folder"), 0u);
  for (int i = 0; i < 30; ++i) {
    const std::string path = "/far folder/file number " + std::to_string(i);
    files[path] = Pattern(700 * i, i);
    ASSERT_EQ(fattest::PutFile(*vol, path, files[path]), 0u);
  }
  ASSERT_EQ(vol->Unlink("/filler"), 0u);
  for (const auto& [path, data] : files) ASSERT_EQ(fattest::GetFile(*vol, path), data);
  uint64_t min = 0;
  ASSERT_EQ(vol->GetMinSize(&min), 0u);
  ASSERT_EQ(vol->Resize(min, nullptr, nullptr), 0u);
  // Each file is rewritten through the same mount: the writes must reach
  // the clusters the files moved to, inside the smaller volume.
  for (auto& [path, data] : files) {
    EXPECT_TRUE(fattest::GetFile(*vol, path) == data) << path;
    data = Pattern(data.size(), 100 + uint32_t(data.size()));
    std::unique_ptr<FsFile> f;
    ASSERT_EQ(vol->Open(path, true, &f), 0u) << path;
    uint32_t done = 0;
    ASSERT_EQ(f->Write(0, data.data(), uint32_t(data.size()), &done), 0u) << path;
  }
  ASSERT_EQ(fattest::PutFile(*vol, "/far folder/after", "after the shrink"), 0u);
  vol.reset();
  ASSERT_EQ(truncate(img.path().c_str(), off_t(min)), 0);
  ASSERT_TRUE(img.Attach());
  EXPECT_TRUE(img.Clean());
  const fattest::MtoolsTree read = img.MReadAll();
  for (const auto& [path, data] : files)
    EXPECT_TRUE(read.Holds(path, data)) << path << "\n" << read.log;
  EXPECT_TRUE(read.Holds("/far folder/after", "after the shrink")) << read.log;
}

// This thread's processor time in seconds: unlike the wall clock it does not
// count the time other programs of a busy machine hold the core.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Processor seconds to add `count` empty files to one folder (1e9 when it
// failed).
double AddTime(uint32_t count) {
  Image img;
  if (!img.Mkfs(40 << 20, "-F 32 -s 1")) return 1e9;
  auto vol = img.MountOk(true);
  if (!vol || vol->MkDir("/many") != 0) return 1e9;
  const double start = ThreadSeconds();
  for (uint32_t i = 0; i < count; ++i) {
    std::unique_ptr<FsFile> f;
    if (vol->Create("/many/file " + std::to_string(i) + ".txt", &f) != 0) return 1e9;
  }
  return ThreadSeconds() - start;
}

TEST(FatKeptFolder, AddingCostsTheSameForEachEntry) {
  FAT_NEED_TOOLS();
  // The two sizes run in turns (A B B A), so that a change of the
  // machine's load falls on both; each keeps its least and its median.
  std::vector<double> small, large;
  for (int round = 0; round < 4; ++round) {
    if (round % 2 == 0) {
      small.push_back(AddTime(500));
      large.push_back(AddTime(2000));
    } else {
      large.push_back(AddTime(2000));
      small.push_back(AddTime(500));
    }
  }
  std::sort(small.begin(), small.end());
  std::sort(large.begin(), large.end());
  const double smallMin = small.front(), largeMin = large.front();
  const double smallMedian = (small[1] + small[2]) / 2, largeMedian = (large[1] + large[2]) / 2;
  RecordProperty("seconds_500_min", std::to_string(smallMin));
  RecordProperty("seconds_500_median", std::to_string(smallMedian));
  RecordProperty("seconds_2000_min", std::to_string(largeMin));
  RecordProperty("seconds_2000_median", std::to_string(largeMedian));
  std::printf("add 500 files: min %.3f s, median %.3f s; 2000 files: min %.3f s, median %.3f s\n",
              smallMin, smallMedian, largeMin, largeMedian);
  // Four times the entries: about four times the time when each add costs
  // the same (sixteen when each reads the whole folder).
  EXPECT_LE(largeMin, 6 * smallMin + 0.05)
      << "500 files: " << smallMin << " s, 2000: " << largeMin << " s";
}

}  // namespace

}  // namespace fat_keptfolders_test
