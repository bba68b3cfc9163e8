// SPDX-License-Identifier: GPL-2.0-or-later
// The check finds faults injected into volumes that fsck.fat also calls
// broken, repairs the ones it says it repairs (fsck.fat is clean after),
// and passes clean volumes.
#include <gtest/gtest.h>

#include <functional>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/fat/fat_geometry.h"
#include "compat/omvl/src/fat/fat_layout.h"
#include "compat/omvl/src/fat/fat_volume.h"
#include "compat/omvl/tests/fat_testutil.h"

namespace fat_check_test {

using namespace omvl;
using namespace omvl::fat;
using fattest::Image;

namespace {

// Direct access to the FAT and entries of an image, for breaking it.
class Poke {
 public:
  // The geometry is read once from the boot sector here, so the image must already be formatted,
  // and later pokes into that sector do not change g.
  explicit Poke(const std::string& path) : path_(path) {
    std::vector<uint8_t> s;
    EXPECT_TRUE(omvltest::ReadFileRange(path, 0, 512, &s));
    EXPECT_EQ(ParseBootSector(s.data(), s.size(), &g), 0u);
  }
  // Entries are 4 bytes wide on FAT32 and taken as 2 bytes otherwise, so on FAT16 cluster 100 lies
  // 200 bytes into its copy. FAT12's packed 12-bit entries do not fit this, so Poke serves FAT16
  // and FAT32 images.
  uint64_t EntryOffset(uint32_t c, uint32_t copy) const {
    return g.fatOffset(copy) + uint64_t(c) * (g.fat32() ? 4 : 2);
  }
  uint32_t Get(uint32_t c, uint32_t copy = 0) const {
    // The top four bits of a FAT32 entry are reserved and not part of the cluster number, so they
    // are masked off before comparing.
    return g.fat32() ? fattest::PeekU32(path_, EntryOffset(c, copy)) & 0x0FFFFFFF
                     : fattest::PeekU16(path_, EntryOffset(c, copy));
  }
  // Sets the entry in every copy, or in one.
  void Set(uint32_t c, uint32_t v, int copy = -1) const {
    // Copies count from 0 here while the report counts from 1: copy 1 is the one a finding calls
    // "FAT copy 2".
    for (uint32_t k = 0; k < g.numFats; ++k) {
      if (copy >= 0 && uint32_t(copy) != k) continue;
      if (g.fat32()) {
        fattest::PokeU32(path_, EntryOffset(c, k), v);
      } else {
        fattest::PokeU16(path_, EntryOffset(c, k), uint16_t(v));
      }
    }
  }
  uint32_t End() const { return g.fat32() ? 0x0FFFFFFF : 0xFFFF; }
  // The first free cluster at or after `from`.
  uint32_t Free(uint32_t from = 2) const {
    // Looks at the first FAT copy only. Clusters 0 and 1 do not exist as data, so 0 can stand for
    // "none found".
    for (uint32_t c = from; c <= g.maxCluster(); ++c)
      if (Get(c) == 0) return c;
    return 0;
  }
  Geometry g;

 private:
  std::string path_;
};

// Where a file's entry lies and which cluster it starts at.
struct EntryInfo {
  uint64_t offset = 0;
  uint32_t first = 0;
};

// Mounts read-only just for the lookup and returns plain numbers. The volume is closed again on
// return, so the caller can then write to the image file directly.
EntryInfo Locate(Image& img, const std::string& path) {
  EntryInfo info;
  std::unique_ptr<FsVolume> vol;
  EXPECT_EQ(img.Mount(false, &vol), 0u);
  auto* fat = static_cast<FatVolume*>(vol.get());
  PathNode node;
  EXPECT_EQ(fat->Lookup(path, &node), 0u) << path;
  info.offset = node.entryOffset;
  info.first = fat->EntryCluster(node.entry);
  return info;
}

struct Fault {
  const char* name;
  const char* finding;  // a piece of the report line
  // Picks the branch FindsAndRepairs takes after the repair: true demands that every error is
  // repaired, false expects exactly one cross-link left in place.
  bool repairable;
  bool fat32;
  std::function<void(Image&, Poke&)> inject;
};

// The volume closes at the end of this function, which lets fsck.fat and the raw pokes work on the
// image afterwards. An ASSERT failing in here leaves only Populate, not the calling test.
void Populate(Image& img) {
  auto vol = img.MountOk(true);
  ASSERT_TRUE(vol);
  ASSERT_EQ(vol->MkDir("/dir"), 0u);
  ASSERT_EQ(fattest::PutFile(*vol, "/a.bin", fattest::Pattern(5000, 1)), 0u);
  ASSERT_EQ(fattest::PutFile(*vol, "/b.bin", fattest::Pattern(7000, 2)), 0u);
  ASSERT_EQ(fattest::PutFile(*vol, "/dir/c with long name.txt", fattest::Pattern(3000, 3)), 0u);
}

const Fault kFaults[] = {
    {"LostChain", "lost cluster", true, false,
     [](Image&, Poke& p) {
       // A chain of three clusters that no directory entry points to, written to every FAT copy so
       // that the copies still agree.
       uint32_t c = p.Free(100);
       p.Set(c, c + 1);
       p.Set(c + 1, c + 2);
       p.Set(c + 2, p.End());
     }},
    {"CrossLink", "cross-linked", false, false,
     [](Image& img, Poke& p) {
       EntryInfo a = Locate(img, "/a.bin"), b = Locate(img, "/b.bin");
       // a.bin's second cluster now leads into b.bin's second cluster.
       uint32_t a2 = p.Get(a.first), b2 = p.Get(b.first);
       // This needs a.bin to have exactly three clusters: 5000 bytes in 2048-byte clusters take
       // three, so a3 is the last one. Freeing it keeps a lost cluster from joining the cross-link
       // as a second fault.
       uint32_t a3 = p.Get(a2);
       p.Set(a2, b2);
       p.Set(a3, 0);  // the cluster a.bin no longer reaches is freed
     }},
    {"FatCopiesDiffer", "FAT copy 2 differs", true, false,
     [](Image&, Poke& p) {
       // Free looks in the first copy, where the cluster stays free; only the second copy then
       // says it is in use.
       uint32_t c = p.Free(200);
       p.Set(c, p.End(), 1);
     }},
    {"OverLongChain", "longer than the file size", true, false,
     [](Image& img, Poke& p) {
       EntryInfo a = Locate(img, "/a.bin");
       // Walks to the last cluster of the chain. Values from 0xFFF8 up are FAT16's end marks,
       // which fits because this fault is made on a FAT16 volume.
       uint32_t last = a.first;
       while (p.Get(last) < 0xFFF8) last = p.Get(last);
       uint32_t extra = p.Free(300);
       p.Set(last, extra);
       p.Set(extra, p.End());
     }},
    {"SizeBeyondChain", "size set to", true, false,
     [](Image& img, Poke&) {
       EntryInfo a = Locate(img, "/a.bin");
       // Byte 28 of a directory entry holds the file size. The chain still has only the clusters
       // for 5000 bytes, far fewer than 50000 need.
       fattest::PokeU32(img.path(), a.offset + 28, 50000);
     }},
    {"OrphanLongName", "belong to no entry", true, false,
     [](Image& img, Poke& p) {
       // One long-name slot with nothing after it, in a free root slot.
       uint8_t slot[32] = {0x41, 'x', 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0, 0x55};
       // The name characters past the terminator are padded with 0xFF, but bytes 26 and 27 are the
       // cluster field, which must be zero in a long-name slot.
       std::memset(slot + 14, 0xFF, 18);
       slot[26] = slot[27] = 0;
       uint64_t root = p.g.rootDirOffset();
       uint64_t at = root;
       // Steps through the fixed root area one 32-byte entry at a time. A first byte of 0 marks
       // the end of the directory, so the slot goes right behind the last entry used.
       std::vector<uint8_t> b;
       while (omvltest::ReadFileRange(img.path(), at, 1, &b) && b[0] != 0) at += 32;
       omvltest::WriteFileRange(img.path(), at, slot, 32);
     }},
    {"FreeCount", "free clusters; the FAT has", true, true,
     [](Image& img, Poke& p) {
       // Byte 488 of the FSInfo sector is the stored free count. 40 MiB in 512-byte clusters gives
       // roughly 80000, so 12345 cannot happen to be right.
       fattest::PokeU32(img.path(), uint64_t(p.g.fsInfoSector) * 512 + 488, 12345);
     }},
    {"DirtyFlag", "not cleanly unmounted", true, false,
     [](Image& img, Poke&) {
       // Byte 37 is the FAT16 place of the flag whose lowest bit means "dirty"; FAT32 keeps it
       // elsewhere.
       uint8_t flag = 1;
       omvltest::WriteFileRange(img.path(), 37, &flag, 1);
     }},
    {"BackupBootDiffers", "backup boot sector differs", true, true,
     [](Image& img, Poke&) {
       uint8_t b = 0x07;
       omvltest::WriteFileRange(img.path(), 6 * 512 + 24, &b, 1);  // sectors per track
     }},
    {"FolderDotDot", "\"..\" entry names cluster", true, false,
     [](Image& img, Poke& p) {
       EntryInfo d = Locate(img, "/dir");
       // ".." is the folder's second entry, hence 32, and 26 is its cluster field. The parent is
       // the root, which is written as 0, but the entry now names the folder itself.
       fattest::PokeU16(img.path(), p.g.clusterOffset(d.first) + 32 + 26, uint16_t(d.first));
     }},
    {"FolderChainLoops", "loops back", true, false,
     [](Image& img, Poke& p) {
       EntryInfo d = Locate(img, "/dir");
       // The folder's first cluster names itself as the next, so a walk that does not watch for
       // repeats would never end.
       p.Set(d.first, d.first);
     }},
    {"Fat32LostChain", "lost cluster", true, true,
     [](Image&, Poke& p) {
       uint32_t c = p.Free(500);
       p.Set(c, p.End());
     }},
};

}  // namespace

class FatCheck : public ::testing::TestWithParam<Fault> {};

TEST_P(FatCheck, FindsAndRepairs) {
  FAT_NEED_TOOLS();
  const Fault& f = GetParam();
  Image img;
  // FAT32 needs at least 65525 clusters. One sector per cluster gets there on 40 MiB, which has
  // 81920 sectors.
  ASSERT_TRUE(img.Mkfs(f.fat32 ? 40 << 20 : 16 << 20, f.fat32 ? "-F 32 -s 1" : "-F 16"));
  Populate(img);
  // The volume must be clean before the fault, or the failing fsck.fat run below would prove
  // nothing about the fault.
  ASSERT_TRUE(img.Clean());
  {
    Poke p(img.path());
    f.inject(img, p);
  }
  ASSERT_FALSE(img.Clean()) << "the injected fault must be one fsck.fat sees";

  // Check only: finds it and changes nothing.
  std::vector<uint8_t> before, after;
  // The first MiB holds the boot sectors and the FATs: on the FAT32 image a copy takes about 320
  // KB, so two fit with room to spare.
  ASSERT_TRUE(omvltest::ReadFileRange(img.path(), 0, 1 << 20, &before));
  {
    auto vol = img.MountOk(false);
    CheckReport r;
    ASSERT_EQ(vol->Check(false, &r, nullptr), 0u);
    // One injected fault may lead to several findings, so the count is only bounded from below and
    // the wanted text is searched for in the joined lines.
    EXPECT_GE(r.errors, 1u);
    EXPECT_EQ(r.repaired, 0u);
    std::string all;
    for (auto& l : r.lines) all += l + "\n";
    EXPECT_NE(all.find(f.finding), std::string::npos) << all;
  }
  ASSERT_TRUE(omvltest::ReadFileRange(img.path(), 0, 1 << 20, &after));
  EXPECT_TRUE(before == after) << "a check without repair wrote to the volume";

  // Repair.
  CheckReport r;
  {
    // The mount ends with this block, before fsck.fat and mtools read the image; the report lives
    // outside it for the checks below.
    auto vol = img.MountOk(true);
    ASSERT_EQ(vol->Check(true, &r, nullptr), 0u);
  }
  std::string all;
  for (auto& l : r.lines) all += l + "\n";
  if (std::getenv("FAT_TEST_VERBOSE")) std::printf("%s", all.c_str());
  if (f.repairable) {
    EXPECT_EQ(r.repaired, r.errors) << all;
    EXPECT_EQ(r.crossLinked, 0u);
    EXPECT_TRUE(img.Clean()) << all;
    auto vol = img.MountOk(false);
    CheckReport again;
    ASSERT_EQ(vol->Check(false, &again, nullptr), 0u);
    // gtest builds the message only when the comparison fails, so front() is not called on the
    // empty list of a clean report.
    EXPECT_EQ(again.errors, 0u) << again.lines.front();
  } else {
    EXPECT_LT(r.repaired, r.errors) << all;
    EXPECT_EQ(r.crossLinked, 1u) << all;
    EXPECT_NE(all.find("(not repaired)"), std::string::npos) << all;
    EXPECT_FALSE(img.Clean());
    // The repair left the crossed chains alone: b.bin still reads whole.
    EXPECT_TRUE(img.MRead("/b.bin") == fattest::Pattern(7000, 2));
  }
  // Files the fault did not touch keep their data.
  EXPECT_TRUE(img.MRead("/dir/c with long name.txt") == fattest::Pattern(3000, 3));
}

// The fault's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(FatFaults, FatCheck, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FatCheckClean, PassesCleanVolumes) {
  FAT_NEED_TOOLS();
  for (const char* args : {"-F 12", "-F 16", "-F 32 -s 1"}) {
    Image img;
    ASSERT_TRUE(img.Mkfs(40 << 20, args));
    Populate(img);
    // Repair is switched on, so this also shows that a repair run leaves a sound volume sound.
    auto vol = img.MountOk(true);
    CheckReport r;
    ASSERT_EQ(vol->Check(true, &r, nullptr), 0u);
    EXPECT_EQ(r.errors, 0u) << args << ": " << (r.lines.empty() ? "" : r.lines.front());
    vol.reset();
    EXPECT_TRUE(img.Clean());
  }
}

// A lost chain is saved as a file holding its data.
TEST(FatCheckClean, LostChainBecomesAFile) {
  FAT_NEED_TOOLS();
  Image img;
  ASSERT_TRUE(img.Mkfs(16 << 20, "-F 16"));
  Populate(img);
  // Must come before the entry is marked, since the lookup by name would fail afterwards.
  EntryInfo b = Locate(img, "/b.bin");
  {
    // Cut b.bin's entry loose: its whole chain is lost.
    std::vector<uint8_t> e;
    ASSERT_TRUE(omvltest::ReadFileRange(img.path(), b.offset, 1, &e));
    // 0xE5 as the first byte marks an entry as deleted. The FAT is not touched, so the chain stays
    // allocated without an owner.
    uint8_t gone = 0xE5;
    ASSERT_TRUE(omvltest::WriteFileRange(img.path(), b.offset, &gone, 1));
  }
  auto vol = img.MountOk(true);
  CheckReport r;
  ASSERT_EQ(vol->Check(true, &r, nullptr), 0u);
  EXPECT_GE(r.errors, 1u);
  vol.reset();
  EXPECT_TRUE(img.Clean());
  std::string rec = img.MRead("/FSCK0000.REC");
  // The size went with the entry, so the saved file may run to the end of its last cluster: with
  // 2048-byte clusters, 8192 bytes. Only the first 7000 are known data.
  ASSERT_GE(rec.size(), 7000u);
  EXPECT_TRUE(rec.substr(0, 7000) == fattest::Pattern(7000, 2));
}

// A lost chain the root has no room for stays allocated with its data, and
// the repair says it could not mend everything; once the root has room, a
// later repair saves it.
TEST(FatCheckClean, LostChainWithoutRoomIsKept) {
  FAT_NEED_TOOLS();
  Image img;
  ASSERT_TRUE(img.Mkfs(16 << 20, "-F 16 -r 64"));
  uint32_t slots = 0;
  {
    Poke p(img.path());
    // The loop takes the real number of root entries from the boot sector rather than trusting the
    // value given to mkfs.
    slots = p.g.rootEntries;
    auto vol = img.MountOk(true);
    for (uint32_t i = 0; i < slots; ++i) {
      char name[32];
      // Upper-case 8.3 names need no long-name slots, so each file uses up one root entry.
      std::snprintf(name, sizeof name, "/F%04u.BIN", i);
      ASSERT_EQ(fattest::PutFile(*vol, name, fattest::Pattern(100, i)), 0u) << name;
    }
    std::unique_ptr<FsFile> f;
    ASSERT_EQ(vol->Create("/ONEMORE.BIN", &f), OMVL::OMVL_E_NO_SPACE) << "the root is full";
  }
  Poke p(img.path());
  const uint32_t c = p.Free(100);
  // Exactly three full clusters, so the saved file can later be compared whole, with no slack at
  // its end.
  const std::string data = fattest::Pattern(3 * p.g.clusterSize, 77);
  // Clusters c to c + 2 lie next to each other in the image, so one write fills all three in chain
  // order.
  ASSERT_TRUE(omvltest::WriteFileRange(img.path(), p.g.clusterOffset(c), data.data(), data.size()));
  p.Set(c, c + 1);
  p.Set(c + 1, c + 2);
  p.Set(c + 2, p.End());
  // Reads links and data straight from the image, so it does not depend on the driver being
  // tested.
  auto chainIntact = [&]() {
    std::vector<uint8_t> back;
    EXPECT_TRUE(omvltest::ReadFileRange(img.path(), p.g.clusterOffset(c), data.size(), &back));
    return p.Get(c) == c + 1 && p.Get(c + 1) == c + 2 && p.Get(c + 2) == p.End() &&
           std::string(back.begin(), back.end()) == data;
  };

  CheckReport r;
  {
    auto vol = img.MountOk(true);
    ASSERT_EQ(vol->Check(true, &r, nullptr), 0u);
  }
  std::string all;
  for (auto& l : r.lines) all += l + "\n";
  EXPECT_LT(r.repaired, r.errors) << all;
  EXPECT_NE(all.find("lost cluster"), std::string::npos) << all;
  EXPECT_NE(all.find("(not repaired)"), std::string::npos) << all;
  EXPECT_TRUE(chainIntact()) << "the lost chain was changed";
  std::string fsck;
  img.Fsck(&fsck);
  EXPECT_NE(fsck.find("unused cluster"), std::string::npos) << "fsck.fat no longer sees it:\n"
                                                            << fsck;
  EXPECT_TRUE(img.MRead("/F0000.BIN") == fattest::Pattern(100, 0));

  // Room made: the next repair saves the chain whole.
  {
    auto vol = img.MountOk(true);
    // Frees one root entry, which is all the 8.3 name FSCK0000.REC needs.
    ASSERT_EQ(vol->Unlink("/F0000.BIN"), 0u);
    CheckReport again;
    ASSERT_EQ(vol->Check(true, &again, nullptr), 0u);
    EXPECT_EQ(again.repaired, again.errors);
  }
  EXPECT_TRUE(img.Clean());
  EXPECT_TRUE(img.MRead("/FSCK0000.REC") == data);
}

TEST(FatCheckClean, RepairNeedsAWritableMount) {
  FAT_NEED_TOOLS();
  Image img;
  ASSERT_TRUE(img.Mkfs(16 << 20, "-F 16"));
  auto vol = img.MountOk(false);
  CheckReport r;
  EXPECT_EQ(vol->Check(true, &r, nullptr), OMVL::OMVL_E_ACCESS_DENIED);
  vol = img.MountOk(true);
  // Held open across the next check on purpose. Being declared after vol, it is also destroyed
  // before it.
  std::unique_ptr<FsFile> f;
  ASSERT_EQ(vol->Create("/open", &f), 0u);
  EXPECT_EQ(vol->Check(true, &r, nullptr), OMVL::OMVL_E_BAD_STATE) << "files are open";
}

TEST(FatCheckClean, UserBreakStopsTheCheck) {
  FAT_NEED_TOOLS();
  Image img;
  ASSERT_TRUE(img.Mkfs(16 << 20, "-F 16"));
  Populate(img);
  auto vol = img.MountOk(true);
  omvltest::TestMessage msg;
  msg.breakAfter = 0;
  Progress progress;
  progress.msg = &msg;
  CheckReport r;
  EXPECT_EQ(vol->Check(true, &r, &progress), OMVL::OMVL_E_BROKEN_BY_USER);
  vol.reset();
  // A repair run stopped by the user must not leave the volume half changed or marked dirty.
  EXPECT_TRUE(img.Clean());
}

}  // namespace fat_check_test
