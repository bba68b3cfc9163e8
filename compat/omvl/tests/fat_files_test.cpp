// SPDX-License-Identifier: GPL-2.0-or-later
// Files and folders through the FAT driver, read back by mtools, and
// trees mtools wrote, read back through the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/tests/fat_testutil.h"
#include "testsupport/needs.h"

namespace fat_files_test {

using namespace omvl;
using fattest::Image;
using fattest::Pattern;

namespace {

// The volume a FatTree run formats: `mib` is shifted left by 20 to give the image size in bytes,
// `cluster` goes into FormatOptions as it stands, and `name` becomes the suffix of the test's
// name.
struct Layout {
  const char* name;
  uint64_t mib;
  FsKind kind;
  uint32_t cluster;
};

// Formats with the driver itself rather than mkfs, so the tree test judges the driver's own empty
// volume too. Returns null when the image cannot be made or the format fails; callers must check
// before use.
std::unique_ptr<FsVolume> Formatted(Image& img, const Layout& l) {
  if (!img.Make(l.mib << 20)) return nullptr;
  FormatOptions o;
  o.kind = l.kind;
  o.clusterSize = l.cluster;
  o.label = "TREE";
  if (fat::kFatDriver.Format(img.dev(), o) != 0) return nullptr;
  return img.MountOk(true);
}

// Every file of a tree, by path, with its contents.
using Tree = std::map<std::string, std::string>;

// Walks the volume depth first, adding to both collections without clearing them. ASSERT_EQ
// returns only from the current call, so a folder that cannot be listed fails the test while its
// parents go on with their other entries.
void ReadTree(FsVolume& vol, const std::string& folder, Tree* files, std::set<std::string>* dirs) {
  std::vector<DirEntry> list;
  ASSERT_EQ(vol.List(folder, &list), 0u) << folder;
  for (const DirEntry& e : list) {
    // The root already ends in a slash: "/" and "a" give "/a", while "/a" and "b" give "/a/b".
    std::string path = folder + (folder == "/" ? "" : "/") + e.name;
    if (e.isDir) {
      dirs->insert(path);
      ReadTree(vol, path, files, dirs);
    } else {
      uint32_t rc = 0;
      (*files)[path] = fattest::GetFile(vol, path, &rc);
      EXPECT_EQ(rc, 0u) << path;
      // The size in the folder entry and the number of bytes the chain yields come from different
      // places on the volume, so they are compared for each file.
      EXPECT_EQ((*files)[path].size(), e.size) << path;
    }
  }
}

// Each name takes another route to its 8.3 entry: non-ASCII letters, one case per part, mixed
// case, over-long, characters that only long names allow, plain upper case, no extension. The mdir
// checks at the end of the test rely on "readme.txt", "MixedCase.Txt" and the long name.
const char* const kNames[] = {
    "Ünïcødé fïlé.txt",
    "日本語のファイル.dat",
    "readme.txt",
    "MixedCase.Txt",
    "long name with spaces and more than thirteen characters.text",
    "a+b,c;d=e(f).g",
    "UPPER.TXT",
    "noext",
};

}  // namespace

class FatTree : public ::testing::TestWithParam<Layout> {};

// A tree written through the driver reads back the same in mtools, and
// fsck.fat finds nothing wrong.
TEST_P(FatTree, WrittenTreeReadsBackInMtools) {
  FAT_NEED_TOOLS();
  const Layout& l = GetParam();
  Image img;
  auto vol = Formatted(img, l);
  ASSERT_TRUE(vol);
  Tree want;
  uint32_t seed = 1;
  for (const char* n : kNames) {
    std::string path = std::string("/") + n;
    // With seeds 1 to 8 the sizes run from 37 to 296 bytes, so each of these files fits in one
    // cluster.
    want[path] = Pattern(seed * 37 % 5000, seed);
    ++seed;
  }
  // A character outside the BMP takes a surrogate pair (mtools cannot
  // show it; 7-Zip can).
  const std::string emoji = "/emoji \xF0\x9F\x98\x80 smile";
  // It stays in `want`, so the loops that ask mtools have to skip it; the driver's own read at the
  // end still compares its contents.
  want[emoji] = "pair";
  // Deep folders.
  std::string deep;
  for (int i = 1; i <= 12; ++i) {
    // The path grows by one level a pass ("/level 1", then "/level 1/level 2"), so the parent that
    // MkDir needs was made by the pass before.
    deep += "/level " + std::to_string(i);
    ASSERT_EQ(vol->MkDir(deep), 0u) << deep;
  }
  want[deep + "/leaf.txt"] = "bottom";
  // Many small files: the folder grows over many clusters.
  ASSERT_EQ(vol->MkDir("/many"), 0u);
  for (int i = 0; i < 300; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/many/small file %04d.txt", i);
    // Sizes go from 0 to 600 bytes, every seventh file being empty. A 19-character name takes two
    // long-name slots and a short one, 96 bytes, so the folder needs about 28 KiB: 57 clusters of
    // 512 bytes on the FAT32 layout.
    want[name] = Pattern(i % 7 * 100, 1000 + i);
  }
  // Files of several MiB, written in pieces of odd sizes.
  const size_t big = l.mib >= 16 ? (5u << 20) + 12345 : (1u << 20) + 777;
  // The 4 MiB volume gets the smaller size. Neither size is a multiple of 512, so the last cluster
  // ends partly filled.
  want["/big.bin"] = Pattern(big, 99);
  // All folders exist by now; a file created below a missing folder would fail with
  // OMVL_E_NOT_FOUND.
  for (const auto& [path, data] : want) {
    if (path == "/big.bin") continue;
    ASSERT_EQ(fattest::PutFile(*vol, path, data), 0u) << path;
  }
  {
    std::unique_ptr<FsFile> f;
    ASSERT_EQ(vol->Create("/big.bin", &f), 0u);
    const std::string& data = want["/big.bin"];
    // An odd step makes every piece after the first start inside a sector: 99991, 199982 and so
    // on. The 5 MiB file takes 53 writes, the last of 55693 bytes, so partly written sectors and
    // clusters must be joined correctly.
    size_t at = 0, step = 99991;
    while (at < data.size()) {
      uint32_t n = uint32_t(std::min(step, data.size() - at)), done = 0;
      ASSERT_EQ(f->Write(at, data.data() + at, n, &done), 0u);
      ASSERT_EQ(done, n);
      at += n;
    }
    ASSERT_EQ(f->Flush(), 0u);
  }
  ASSERT_EQ(vol->Flush(), 0u);
  // Unmounted before the outside tools open the image, so that they judge what has reached it.
  vol.reset();

  EXPECT_TRUE(img.Clean());
  std::string listing = img.MList();
  for (const auto& [path, data] : want) {
    if (path == emoji) continue;
    // The line break in the search text makes the whole path match, not just the start of a longer
    // one.
    EXPECT_NE(listing.find("::" + path + "\n"), std::string::npos) << path << "\n" << listing;
  }
  // 7-Zip is optional here: without it, only the driver's own read covers the emoji name. The
  // listing has no leading slash, hence substr(1).
  if (omvltest::HaveTool("7zz")) {
    std::string out7;
    ASSERT_EQ(omvltest::Run("LC_ALL=C.UTF-8 7zz l " + omvltest::Quote(img.path()), &out7), 0)
        << out7;
    EXPECT_NE(out7.find(emoji.substr(1)), std::string::npos) << out7;
  }
  const fattest::MtoolsTree read = img.MReadAll();
  for (const auto& [path, data] : want) {
    if (path == emoji) continue;
    EXPECT_TRUE(read.Holds(path, data)) << path << "\n" << read.log;
  }
  // The 8.3 names follow the usual rules.
  std::string out;
  ASSERT_EQ(img.Mtool("mdir", "::/", &out), 0);
  // mdir pads the base name to eight characters and adds a space before the extension, so "readme"
  // is followed by three spaces.
  EXPECT_NE(out.find("readme   txt"), std::string::npos) << "lower case kept by the case flags\n"
                                                         << out;
  // Spaces are dropped, six characters are kept before "~1", and ".text" is cut to three letters.
  // "MixedCase" has nine letters and is shortened in the same way.
  EXPECT_NE(out.find("LONGNA~1 TEX"), std::string::npos) << out;
  EXPECT_NE(out.find("MIXEDC~1 TXT"), std::string::npos) << out;

  // And the driver reads back what it wrote.
  vol = img.MountOk(false);
  Tree got;
  std::set<std::string> dirs;
  ReadTree(*vol, "/", &got, &dirs);
  // The count has to be compared first: `got[path]` below inserts an empty string for a missing
  // path, which would equal an empty file and also change the count.
  EXPECT_EQ(got.size(), want.size());
  for (const auto& [path, data] : want) EXPECT_TRUE(got[path] == data) << path;
}

// The cluster count decides the FAT type, so size and cluster must fit the kind: 48 MiB in
// 2048-byte clusters is about 24500, within FAT16's range, and 80 MiB in 512-byte clusters is over
// 160000, above the 65525 that FAT32 needs.
INSTANTIATE_TEST_SUITE_P(FatLayouts, FatTree,
                         ::testing::Values(Layout{"fat12", 4, FsKind::Fat12, 0},
                                           Layout{"fat16", 48, FsKind::Fat16, 2048},
                                           Layout{"fat32", 80, FsKind::Fat32, 512}),
                         [](const auto& info) { return std::string(info.param.name); });

// A tree that mtools copied in reads back whole through the driver.
TEST(FatFiles, ReadsTreeMtoolsWrote) {
  FAT_NEED_TOOLS();
  Image img;
  ASSERT_TRUE(img.Mkfs(128 << 20, "-F 32 -s 2"));
  namespace fs = std::filesystem;
  fs::path src = fs::path(img.dir().path()) / "src";
  Tree want;
  std::set<std::string> wantDirs;
  // Only fills a host folder and notes the expected contents under the path the file will have on
  // the volume; one mcopy further down carries everything over. The temporary stream closes at the
  // end of its statement, so the data is on the host by then.
  auto put = [&](const std::string& rel, const std::string& data) {
    fs::path p = src / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    want["/" + rel] = data;
  };
  put("Ünïcødé fïlé.txt", "accents");
  put("日本語/中文 名前.bin", Pattern(70000, 3));
  put("a/b/c/d/e/f/g/deep file.txt", "deep");
  put("big.dat", Pattern((3u << 20) + 5, 4));
  put("empty", "");
  for (int i = 0; i < 120; ++i) put("many/f" + std::to_string(i) + ".txt", Pattern(i * 13, i));
  // Every folder that `put` creates, the ones in between included. The set is compared for
  // equality, so a file put in a new folder needs that folder listed here.
  for (const char* d : {"/日本語", "/a", "/a/b", "/a/b/c", "/a/b/c/d", "/a/b/c/d/e", "/a/b/c/d/e/f",
                        "/a/b/c/d/e/f/g", "/many"})
    wantDirs.insert(d);
  std::string out;
  // Run from inside `src`, the shell's `*` expands to its entries, which land in the volume's root
  // and not below a "src" folder.
  ASSERT_EQ(
      omvltest::Run("cd " + omvltest::Quote(src.string()) + " && " + fattest::Mtools("mcopy") +
                        "-s -i " + omvltest::Quote(img.path()) + " * ::/",
                    &out),
      0)
      << out;
  auto vol = img.MountOk(false);
  ASSERT_TRUE(vol);
  Tree got;
  std::set<std::string> dirs;
  ReadTree(*vol, "/", &got, &dirs);
  EXPECT_EQ(dirs, wantDirs);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [path, data] : want) EXPECT_TRUE(got[path] == data) << path;
  DirEntry e;
  ASSERT_EQ(vol->Stat("/ÜNÏCØDÉ FÏLÉ.TXT", &e), 0u) << "names match in any case";
  // Stat answers with the name as stored, not as it was asked for.
  EXPECT_EQ(e.name, "Ünïcødé fïlé.txt");
  // Resolves to "/a/b/c/d/e": "." stays in place, ".." goes back up from "d", and "B" and "E"
  // match in the other case.
  ASSERT_EQ(vol->Stat("/a/B/c/./d/../d/E", &e), 0u);
  EXPECT_TRUE(e.isDir);
  FsInfo info;
  ASSERT_EQ(vol->GetInfo(&info), 0u);
  EXPECT_EQ(info.kind, FsKind::Fat32);
  // The used-cluster bitmap agrees with the free count.
  std::vector<uint8_t> bits;
  ASSERT_EQ(vol->GetUsedBitmap(&bits), 0u);
  uint64_t used = 0;
  // Cluster i is bit i % 8 of byte i / 8, lowest bit first: cluster 10 is bit 2 of byte 1. Bits
  // beyond totalClusters in the last byte are not counted.
  for (uint64_t i = 0; i < info.totalClusters; ++i) used += (bits[i / 8] >> (i % 8)) & 1;
  EXPECT_EQ(used, info.totalClusters - info.freeClusters);
  EXPECT_EQ(bits.size(), (info.totalClusters + 7) / 8);
  // fsck.fat's summary counts the same: "N files, used/total clusters".
  std::string text;
  ASSERT_EQ(img.Fsck(&text), 0) << text;
  // The space in front and the word behind frame the numbers, so that 12/340 is not found inside
  // 112/340.
  EXPECT_NE(text.find(" " + std::to_string(used) + "/" + std::to_string(info.totalClusters) +
                      " clusters"),
            std::string::npos)
      << text;
  CheckReport r;
  ASSERT_EQ(vol->Check(false, &r, nullptr), 0u);
  EXPECT_EQ(r.errors, 0u) << (r.lines.empty() ? "" : r.lines.front());
}

// Gives each test its own fresh 16 MiB FAT16 volume, formatted by the outside tool and mounted for
// writing. Tests change it through `vol` and call Remount to have fsck.fat judge the result before
// they go on.
class FatOps : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fattest::HaveFatTools()) VX_MISSING() << "dosfstools/mtools missing";
    ASSERT_TRUE(img.Mkfs(16 << 20, "-F 16 -n OPS"));
    vol = img.MountOk(true);
    ASSERT_TRUE(vol);
  }
  // Unmounts, asks fsck.fat, mounts again.
  ::testing::AssertionResult Remount() {
    // The check runs while nothing is mounted, and the volume is mounted again whatever the
    // verdict, so the caller can continue. Tests that hold an FsFile release it before calling,
    // since the old `vol` is destroyed here.
    vol.reset();
    auto r = img.Clean();
    vol = img.MountOk(true);
    return r;
  }
  // Declared before `vol`, so that the volume is destroyed first and the image it lies on after
  // it.
  Image img;
  std::unique_ptr<FsVolume> vol;
};

TEST_F(FatOps, RenameMovesAndKeepsData) {
  ASSERT_EQ(vol->MkDir("/src"), 0u);
  ASSERT_EQ(vol->MkDir("/src/inner"), 0u);
  ASSERT_EQ(vol->MkDir("/dst"), 0u);
  ASSERT_EQ(fattest::PutFile(*vol, "/src/inner/file.txt", "payload"), 0u);
  ASSERT_EQ(fattest::PutFile(*vol, "/readme.txt", "r"), 0u);
  // Case only, in place.
  ASSERT_EQ(vol->Rename("/readme.txt", "/ReadMe.TXT"), 0u);
  DirEntry e;
  // Lookups ignore case, so the old spelling still finds the file; only the returned name shows
  // that the rename took effect.
  ASSERT_EQ(vol->Stat("/readme.txt", &e), 0u);
  EXPECT_EQ(e.name, "ReadMe.TXT");
  // A folder to another folder: its ".." must follow (fsck.fat checks it).
  ASSERT_EQ(vol->Rename("/src/inner", "/dst/moved inner"), 0u);
  EXPECT_EQ(fattest::GetFile(*vol, "/dst/moved inner/file.txt"), "payload");
  EXPECT_EQ(vol->Stat("/src/inner", &e), OMVL::OMVL_E_NOT_FOUND);
  // A file to the root with a long name.
  ASSERT_EQ(vol->Rename("/dst/moved inner/file.txt", "/a file with a long name.txt"), 0u);
  EXPECT_EQ(fattest::GetFile(*vol, "/a file with a long name.txt"), "payload");
  // Refusals.
  EXPECT_EQ(vol->Rename("/dst", "/dst/moved inner/x"), OMVL::OMVL_E_BAD_PARAMETER);
  // "/src" still exists, emptied by the move above. A rename onto an existing name is refused and
  // does not replace it.
  EXPECT_EQ(vol->Rename("/ReadMe.TXT", "/src"), OMVL::OMVL_E_EXISTS);
  EXPECT_EQ(vol->Rename("/nothing", "/x"), OMVL::OMVL_E_NOT_FOUND);
  EXPECT_EQ(vol->Rename("/ReadMe.TXT", "/no/such/dir/x"), OMVL::OMVL_E_NOT_FOUND);
  EXPECT_TRUE(Remount());
  EXPECT_EQ(img.MRead("/a file with a long name.txt"), "payload");
  std::string listing = img.MList();
  EXPECT_NE(listing.find("::/dst/moved inner/\n"), std::string::npos) << listing;
}

// An open file that is renamed keeps writing to its entry.
TEST_F(FatOps, RenameWhileOpen) {
  std::unique_ptr<FsFile> f;
  ASSERT_EQ(vol->Create("/open.bin", &f), 0u);
  uint32_t done = 0;
  ASSERT_EQ(f->Write(0, "first ", 6, &done), 0u);
  ASSERT_EQ(vol->MkDir("/elsewhere"), 0u);
  ASSERT_EQ(vol->Rename("/open.bin", "/elsewhere/renamed while open.bin"), 0u);
  // The handle must follow the entry into the new folder: size and first cluster are recorded
  // there, and a flush to the old slot would leave the renamed file with stale values.
  ASSERT_EQ(f->Write(6, "second", 6, &done), 0u);
  ASSERT_EQ(f->Flush(), 0u);
  EXPECT_EQ(fattest::GetFile(*vol, "/elsewhere/renamed while open.bin"), "first second");
  // Within the folder the short entry keeps its place under a new name.
  ASSERT_EQ(vol->Rename("/elsewhere/renamed while open.bin", "/elsewhere/again.bin"), 0u);
  // Offset 12 is the end of "first second", so the text only comes out whole if the handle kept
  // its data and size through both renames.
  ASSERT_EQ(f->Write(12, " third", 6, &done), 0u);
  ASSERT_EQ(f->Flush(), 0u);
  f.reset();
  EXPECT_EQ(fattest::GetFile(*vol, "/elsewhere/again.bin"), "first second third");
  EXPECT_TRUE(Remount());
  EXPECT_EQ(img.MRead("/elsewhere/again.bin"), "first second third");
}

TEST_F(FatOps, RemoveFilesAndFolders) {
  // Taken before the folder is made, so the equal count at the end shows that the file's chain and
  // the folder's own cluster both came back. The FAT16 root lies outside the clusters and does not
  // disturb the count.
  FsInfo before;
  ASSERT_EQ(vol->GetInfo(&before), 0u);
  ASSERT_EQ(vol->MkDir("/d"), 0u);
  ASSERT_EQ(fattest::PutFile(*vol, "/d/f", Pattern(100000, 1)), 0u);
  EXPECT_EQ(vol->RmDir("/d"), OMVL::OMVL_E_ACCESS_DENIED) << "not empty";
  EXPECT_EQ(vol->Unlink("/d"), OMVL::OMVL_E_IS_FOLDER);
  EXPECT_EQ(vol->RmDir("/d/f"), OMVL::OMVL_E_BAD_PARAMETER);
  {
    // The scope closes the handle; the same Unlink succeeds right after it.
    std::unique_ptr<FsFile> open;
    ASSERT_EQ(vol->Open("/d/f", false, &open), 0u);
    EXPECT_EQ(vol->Unlink("/d/f"), OMVL::OMVL_E_FILE_ACCESS) << "in use";
  }
  ASSERT_EQ(vol->Unlink("/d/f"), 0u);
  ASSERT_EQ(vol->RmDir("/d"), 0u);
  EXPECT_EQ(vol->RmDir("/"), OMVL::OMVL_E_ACCESS_DENIED);
  FsInfo after;
  ASSERT_EQ(vol->GetInfo(&after), 0u);
  EXPECT_EQ(after.freeClusters, before.freeClusters);
  EXPECT_TRUE(Remount());
}

TEST_F(FatOps, AttributesTimesAndSizes) {
  ASSERT_EQ(fattest::PutFile(*vol, "/f.txt", "0123456789"), 0u);
  // Read-only, hidden, folder and one more bit. The archive bit is not asked for, so the exact
  // 0x03 below also shows it cleared, until the writes further down set it again.
  ASSERT_EQ(vol->SetAttributes("/f.txt", 0x01 | 0x02 | 0x10 | 0x80), 0u);
  DirEntry e;
  ASSERT_EQ(vol->Stat("/f.txt", &e), 0u);
  EXPECT_EQ(e.attributes, 0x03u) << "folder and other bits are not settable";
  // 2001-09-09 01:46:40 UTC (Unix time 1000000000), even seconds.
  const uint64_t t = (1000000000ull + 11644473600ull) * 10000000ull;
  // Times are in 100 ns units since 1601, so 20000000 is two seconds. FAT stores the modify time
  // in two-second steps, and both values are even seconds, so they must come back exactly.
  ASSERT_EQ(vol->SetTimes("/f.txt", t, t + 20000000, 0), 0u);
  ASSERT_EQ(vol->Stat("/f.txt", &e), 0u);
  EXPECT_EQ(e.createTime, t);
  EXPECT_EQ(e.modifyTime, t + 20000000);
  {
    std::unique_ptr<FsFile> f;
    // The read-only attribute set above does not keep the driver from opening the file for
    // writing.
    ASSERT_EQ(vol->Open("/f.txt", true, &f), 0u);
    // Past the end: the gap reads as zeros.
    uint32_t done = 0;
    ASSERT_EQ(f->Write(5000, "end", 3, &done), 0u);
    EXPECT_EQ(f->Size(), 5003u);
    // Cut to 4 bytes and grown to 3000, the file must not bring back the old "456789" from its
    // first cluster: bytes 4 to 2999 are checked to be zero below.
    ASSERT_EQ(f->SetSize(4), 0u);
    ASSERT_EQ(f->SetSize(3000), 0u);
    char buf[8];
    // A read that starts past the end succeeds with 0 bytes; it is not an error.
    ASSERT_EQ(f->Read(4000, buf, 8, &done), 0u);
    EXPECT_EQ(done, 0u) << "reading past the end";
    // Two opens of one file see the same data.
    std::unique_ptr<FsFile> g;
    ASSERT_EQ(vol->Open("/f.txt", false, &g), 0u);
    // The second handle sees the new size although the first has not been flushed. Its refusals
    // below come from how it was opened, as the volume itself is writable.
    EXPECT_EQ(g->Size(), 3000u);
    EXPECT_EQ(g->Write(0, "x", 1, &done), OMVL::OMVL_E_ACCESS_DENIED);
    EXPECT_EQ(g->SetSize(0), OMVL::OMVL_E_ACCESS_DENIED);
  }
  std::string data = fattest::GetFile(*vol, "/f.txt");
  ASSERT_EQ(data.size(), 3000u);
  EXPECT_EQ(data.substr(0, 4), "0123");
  EXPECT_EQ(data.substr(4), std::string(2996, '\0'));
  ASSERT_EQ(vol->Stat("/f.txt", &e), 0u);
  EXPECT_EQ(e.attributes & 0x20, 0x20u) << "written: archive bit";
  EXPECT_EQ(e.createTime, t);
  EXPECT_TRUE(Remount());
  std::string out;
  ASSERT_EQ(img.Mtool("mattrib", "::/f.txt", &out), 0);
  // Read-only and hidden outlive the writes, which only added the archive bit.
  EXPECT_NE(out.find("A   HR"), std::string::npos) << out;
  ASSERT_EQ(img.Mtool("mdir", "-a ::/", &out), 0);
  EXPECT_NE(out.find("f        txt      3000 "), std::string::npos) << out;
}

TEST_F(FatOps, LabelSerialAndDirtyFlag) {
  ASSERT_EQ(vol->SetLabel("new label"), 0u);
  ASSERT_EQ(vol->SetSerial(0xCAFEF00D), 0u);
  EXPECT_EQ(vol->SetLabel("bad:label"), OMVL::OMVL_E_BAD_PARAMETER);
  FsInfo info;
  ASSERT_EQ(vol->GetInfo(&info), 0u);
  // Labels are stored in upper case, whatever case was given.
  EXPECT_EQ(info.label, "NEW LABEL");
  EXPECT_TRUE(Remount());
  std::string out;
  ASSERT_EQ(img.Mtool("mdir", "::", &out), 0);
  EXPECT_NE(out.find("Volume in drive : is NEW LABEL"), std::string::npos) << out;
  EXPECT_NE(out.find("CAFE-F00D"), std::string::npos) << out;
  // The flag has to survive both the unmount, where fsck.fat sees it, and the next mount for
  // writing. It is cleared again before Remount, which expects a clean volume.
  ASSERT_EQ(vol->SetDirty(true), 0u);
  vol.reset();
  std::string text;
  EXPECT_NE(img.Fsck(&text), 0) << "fsck.fat must see the dirty flag";
  EXPECT_NE(text.find("Dirty bit"), std::string::npos) << text;
  vol = img.MountOk(true);
  ASSERT_EQ(vol->GetInfo(&info), 0u);
  EXPECT_TRUE(info.dirty);
  ASSERT_EQ(vol->SetDirty(false), 0u);
  ASSERT_EQ(vol->SetLabel(""), 0u);
  EXPECT_TRUE(Remount());
  ASSERT_EQ(img.Mtool("mdir", "::", &out), 0);
  EXPECT_NE(out.find("has no label"), std::string::npos) << out;
}

TEST_F(FatOps, RefusalsLeaveTheVolumeClean) {
  std::unique_ptr<FsFile> f;
  EXPECT_EQ(vol->Open("/missing", false, &f), OMVL::OMVL_E_NOT_FOUND);
  EXPECT_EQ(vol->Open("/", false, &f), OMVL::OMVL_E_IS_FOLDER);
  EXPECT_EQ(vol->Create("relative", &f), OMVL::OMVL_E_INVALID_PATH);
  EXPECT_EQ(vol->Create("/bad:name", &f), OMVL::OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(vol->Create("/trailing.", &f), OMVL::OMVL_E_BAD_PARAMETER);
  // The byte 0xFF cannot occur in UTF-8. The 256 characters in the next check are one more than a
  // long name may have.
  EXPECT_EQ(vol->Create(std::string("/bad\xFFutf8"), &f), OMVL::OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(vol->Create("/" + std::string(256, 'x'), &f), OMVL::OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(vol->Create("/no/parent", &f), OMVL::OMVL_E_NOT_FOUND);
  ASSERT_EQ(fattest::PutFile(*vol, "/exists", "x"), 0u);
  EXPECT_EQ(vol->Create("/EXISTS", &f), OMVL::OMVL_E_EXISTS);
  EXPECT_EQ(vol->MkDir("/exists"), OMVL::OMVL_E_EXISTS);
  // A file in the middle of a path counts as a missing folder, not as a wrong type.
  EXPECT_EQ(vol->Create("/exists/below", &f), OMVL::OMVL_E_NOT_FOUND);
  // The disk fills up: the write that does not fit is refused whole.
  FsInfo info;
  ASSERT_EQ(vol->GetInfo(&info), 0u);
  ASSERT_EQ(vol->Create("/filler", &f), 0u);
  std::string chunk = Pattern(1 << 20, 5);
  // The volume holds at most 15 of these 1 MiB chunks, so the loop ends on a refused write. `at`
  // then is the total accepted, which the file's size and mtools' read must both equal.
  uint64_t at = 0;
  uint32_t done = 0, rc = 0;
  while ((rc = f->Write(at, chunk.data(), uint32_t(chunk.size()), &done)) == 0) at += done;
  EXPECT_EQ(rc, OMVL::OMVL_E_NO_SPACE);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(f->Size(), at);
  ASSERT_EQ(f->Flush(), 0u);
  f.reset();
  EXPECT_TRUE(Remount());
  EXPECT_EQ(img.MRead("/filler").size(), at);
  // Read-only mounts refuse every change.
  vol.reset();
  // The same volume, now mounted read-only: changes that would be valid on a writable mount must
  // all give OMVL_E_ACCESS_DENIED.
  vol = img.MountOk(false);
  EXPECT_EQ(vol->Create("/new", &f), OMVL::OMVL_E_ACCESS_DENIED);
  EXPECT_EQ(vol->Open("/exists", true, &f), OMVL::OMVL_E_ACCESS_DENIED);
  EXPECT_EQ(vol->MkDir("/nd"), OMVL::OMVL_E_ACCESS_DENIED);
  EXPECT_EQ(vol->Unlink("/exists"), OMVL::OMVL_E_ACCESS_DENIED);
  EXPECT_EQ(vol->SetLabel("X"), OMVL::OMVL_E_ACCESS_DENIED);
}

// The fixed root folder of FAT12/16 fills up; a subfolder does not.
TEST(FatFiles, FixedRootFillsUp) {
  FAT_NEED_TOOLS();
  Image img;
  ASSERT_TRUE(img.Mkfs(4 << 20, "-r 16"));
  auto vol = img.MountOk(true);
  int made = 0;
  uint32_t rc = 0;
  // The limit of 100 ends the loop should the root keep taking entries.
  for (; made < 100; ++made) {
    std::unique_ptr<FsFile> f;
    if ((rc = vol->Create("/F" + std::to_string(made), &f))) break;
  }
  EXPECT_EQ(rc, OMVL::OMVL_E_NO_SPACE);
  // "F0" to "F15" fit 8.3 in upper case and take one slot each, so 16 slots hold 16 files; names
  // that need long-name slots would fill the root sooner.
  EXPECT_EQ(made, 16);
  vol.reset();
  EXPECT_TRUE(img.Clean());
}

// Where a file's clusters lie, as runs: mshowfat lists the same, and the
// bytes read straight from the image at those runs are what mtype reads
// through the file system. The files are written by mtools, a fragmented
// one into a hole that a deleted file left.
struct ExtentLayout {
  const char* name;
  const char* mkfs;
  uint64_t mib;
};

class FatExtents : public ::testing::TestWithParam<ExtentLayout> {};

TEST_P(FatExtents, RunsHoldWhatMtypeReads) {
  FAT_NEED_TOOLS();
  if (!omvltest::HaveTool("mtype") || !omvltest::HaveTool("mshowfat")) VX_MISSING() << "mtools";
  const ExtentLayout& l = GetParam();
  Image img;
  ASSERT_TRUE(img.Mkfs(l.mib << 20, l.mkfs));
  // File sizes below are given in clusters, so the cluster size is read first. The probe mount is
  // closed again before mtools writes to the image.
  uint32_t cluster = 0;
  {
    auto probe = img.MountOk(false);
    ASSERT_TRUE(probe);
    FsInfo info;
    ASSERT_EQ(probe->GetInfo(&info), 0u);
    cluster = info.clusterSize;
  }
  namespace fs = std::filesystem;
  const fs::path src = fs::path(img.dir().path()) / "src";
  fs::create_directories(src);
  auto put = [&](const std::string& name, size_t bytes, uint32_t seed) {
    const std::string data = Pattern(bytes, seed);
    std::ofstream(src / name, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    std::string out;
    ASSERT_EQ(img.Mtool("mcopy", omvltest::Quote((src / name).string()) + " ::/" + name, &out), 0)
        << out;
  };
  put("contig.bin", 5 * cluster + 100, 1);
  // Three files of two clusters in a row; deleting the middle one leaves a hole of two clusters
  // between the others.
  put("a.bin", 2 * cluster, 2);
  put("b.bin", 2 * cluster, 3);
  put("c.bin", 2 * cluster, 4);
  std::string out;
  ASSERT_EQ(img.Mtool("mdel", "::/b.bin", &out), 0) << out;
  // FAT32 keeps where the next free cluster is likely; unknown, mtools
  // fills the hole from the volume's start.
  if (std::string(l.mkfs).find("-F 32") != std::string::npos) {
    ASSERT_TRUE(fattest::PokeU32(img.path(), uint64_t(fattest::PeekU16(img.path(), 48)) * 512 + 492,
                                 0xFFFFFFFF));
  }
  // Needs six clusters: two fill the hole and the rest must go behind "c.bin", hence at least two
  // runs.
  put("frag.bin", 5 * cluster + 7, 5);
  put("empty", 0, 6);
  ASSERT_EQ(img.Mtool("mmd", "::/folder", &out), 0) << out;
  ASSERT_TRUE(img.Attach());

  auto vol = img.MountOk(false);
  ASSERT_TRUE(vol);
  FsInfo info;
  ASSERT_EQ(vol->GetInfo(&info), 0u);
  // `minRuns` counts only where `status` is 0; the loop moves on once an expected error has been
  // seen.
  const struct {
    const char* path;
    uint32_t status;
    size_t minRuns;  // 0: no runs at all
  } cases[] = {
      {"/contig.bin", 0, 1},
      {"/frag.bin", 0, 2},
      {"/empty", 0, 0},
      {"/folder", OMVL::OMVL_E_IS_FOLDER, 0},
      {"/missing", OMVL::OMVL_E_NOT_FOUND, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<FileExtent> runs;
    ASSERT_EQ(vol->Extents(c.path, &runs), c.status);
    if (c.status != 0) continue;
    if (c.minRuns == 0) {
      EXPECT_TRUE(runs.empty());
      continue;
    }
    EXPECT_GE(runs.size(), c.minRuns);
    // mshowfat lists the same runs, in the FAT's own cluster numbers.
    std::string shown, runsText = std::string("::") + c.path;
    for (const FileExtent& r : runs) {
      // FileExtent counts clusters from 0, the FAT from 2. A run at cluster 6 of 6 clusters prints
      // as "<8-13>", a single cluster there as "<8>".
      runsText += " <" + std::to_string(r.cluster + 2);
      if (r.count > 1) runsText += "-" + std::to_string(r.cluster + r.count + 1);
      runsText += ">";
    }
    ASSERT_EQ(img.Mtool("mshowfat", omvltest::Quote(std::string("::") + c.path), &shown), 0);
    EXPECT_EQ(shown.substr(0, shown.find('\n')), runsText);
    if (c.minRuns == 1) {
      EXPECT_EQ(runs.size(), 1u) << "written whole into free space";
    }
    std::string raw;
    for (const FileExtent& r : runs) {
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(omvltest::ReadFileRange(img.path(), info.firstClusterOffset + r.cluster * cluster,
                                          r.count * cluster, &bytes));
      raw.append(bytes.begin(), bytes.end());
    }
    std::string typed;
    ASSERT_EQ(
        img.Mtool("mtype", omvltest::Quote(std::string("::") + c.path) + " 2>/dev/null", &typed),
        0);
    // The raw runs include the unused tail of the last cluster, so only the file's length is
    // compared. The size check then rounds up: 5 clusters and 100 bytes must occupy exactly 6
    // clusters.
    ASSERT_GE(raw.size(), typed.size());
    EXPECT_TRUE(raw.compare(0, typed.size(), typed) == 0);
    EXPECT_EQ(raw.size(), (typed.size() + cluster - 1) / cluster * cluster)
        << "no more clusters than the file holds";
  }

  // A chain cut short in the FAT: no runs that would send a reader into
  // clusters that are not the file's.
  std::vector<FileExtent> runs;
  // Asked again while still mounted, because the first cluster tells which FAT entry to damage.
  ASSERT_EQ(vol->Extents("/frag.bin", &runs), 0u);
  vol.reset();
  const uint32_t first = uint32_t(runs[0].cluster) + 2;
  // The first FAT starts behind the reserved sectors: their number at offset 14 of the boot sector
  // times the sector size at offset 11.
  const uint64_t fat =
      uint64_t(fattest::PeekU16(img.path(), 14)) * fattest::PeekU16(img.path(), 11);
  if (info.kind == FsKind::Fat12) {
    // FAT12 entries take one and a half bytes: entry 4 starts at byte 6, entry 5 at byte 7. An odd
    // entry is the upper 12 bits of the pair and an even one the lower 12, so the mask keeps the
    // four bits that belong to the neighbour.
    const uint64_t at = fat + first + first / 2;
    const uint16_t v = fattest::PeekU16(img.path(), at);
    ASSERT_TRUE(fattest::PokeU16(img.path(), at, uint16_t(first % 2 ? v & 0x000F : v & 0xF000)));
  } else if (info.kind == FsKind::Fat16) {
    ASSERT_TRUE(fattest::PokeU16(img.path(), fat + first * 2, 0));
  } else {
    // Zero marks a cluster as free, so the chain breaks right after its first cluster while the
    // folder entry still gives the full size.
    ASSERT_TRUE(fattest::PokeU32(img.path(), fat + first * 4, 0));
  }
  ASSERT_TRUE(img.Attach());
  vol = img.MountOk(false);
  ASSERT_TRUE(vol);
  EXPECT_EQ(vol->Extents("/frag.bin", &runs), OMVL::OMVL_E_DAMAGED_FS);
  // `runs` still held the result from before the damage, so this also shows that a failed call
  // empties it.
  EXPECT_TRUE(runs.empty());
}

// As above, the sizes fit the kinds: 40 MiB in 512-byte clusters gives about 80000, enough for
// FAT32.
INSTANTIATE_TEST_SUITE_P(FatKinds, FatExtents,
                         ::testing::Values(ExtentLayout{"fat12", "-F 12", 4},
                                           ExtentLayout{"fat16", "-F 16 -s 2", 16},
                                           ExtentLayout{"fat32", "-F 32 -s 1", 40}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace fat_files_test
