// SPDX-License-Identifier: GPL-2.0-or-later
// Changing a volume through the driver: many entries (B-tree splits and
// joins), fragmented files (extents overflow records), truncation, holes,
// renames and removals, each time checked by our checker and sleuthkit.
#include <gtest/gtest.h>

#include <set>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/hfsplus/hfsvolume.h"
#include "compat/omvl/tests/hfsplus_oracle.h"
#include "compat/omvl/tests/hfsplus_testutil.h"
#include "testsupport/needs.h"

namespace hfsplus_write_test {

using namespace hfstest;

namespace {

// Exercises the HFS+ driver by changing freshly formatted volumes in temporary directories and
// verifying the results. Each test formats an image, mounts it for writing, makes its changes
// through the volume interface and ends with the driver's own check; the two tests that stress the
// B-trees also have sleuthkit read the image file. That outside reading needs the volume flushed
// and closed first, as it goes to the file by path. Some tests cast the volume to the driver's own
// class to see tree depth, record counts or raw catalog records.
void ExpectClean(omvl::FsVolume* vol) {
  omvl::CheckReport r;
  ASSERT_EQ(0u, vol->Check(false, &r, nullptr));
  std::string lines;
  for (const std::string& l : r.lines) lines += l + "\n";
  EXPECT_EQ(0u, r.errors) << lines;
}

// Compares two counts from sleuthkit's view: blocks in use by the volume's totals (total minus
// free) and blocks found allocated. They differ if the free count and the allocation data drift
// apart.
void ExpectSleuthAgrees(const std::string& image) {
  if (!omvltest::HaveTool("fsstat")) VX_MISSING() << "sleuthkit is not installed";
  SleuthView v = Sleuth(image);
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.total - v.free, v.allocated);
}

// HFS+ stores names as UTF-16, so the 61 characters of Name(5) take 122 bytes in its catalog key.
// The number keeps names distinct.
std::string Name(int i) {
  return "entry number " + std::to_string(i) + " with a long name to fill catalog nodes quickly";
}

TEST(HfsWrite, ManyEntriesSplitAndJoinCatalogNodes) {
  omvltest::TempDir dir;
  const std::string image = dir.file("vol.img");
  ASSERT_EQ(0u, FormatImage(image, 48u << 20));
  Image img;
  ASSERT_EQ(0u, MountImage(image, true, &img));
  // This pointer borrows the volume owned by img, so it may be used only until img.Close().
  auto* hv = static_cast<omvl::hfs::Volume*>(img.vol.get());
  for (const char* d : {"/A", "/B", "/C"}) ASSERT_EQ(0u, img.vol->MkDir(d));
  const int kCount = 1200;
  for (int i = 0; i < kCount; ++i) {
    // Entries go round the three folders by i % 3, 400 in each: 3 to /A, 4 to /B, 5 to /C. The
    // later loops repeat this expression to find an entry again.
    const std::string folder = i % 3 == 0 ? "/A/" : (i % 3 == 1 ? "/B/" : "/C/");
    ASSERT_EQ(0u, WriteNew(img.vol.get(), folder + Name(i), std::to_string(i))) << i;
  }
  // A depth of 2 means that the leaves have split and an index node stands above them.
  EXPECT_GE(hv->catalog().depth, 2);
  ExpectClean(img.vol.get());
  std::vector<omvl::DirEntry> list;
  ASSERT_EQ(0u, img.vol->List("/B", &list));
  EXPECT_EQ(kCount / 3u, list.size());

  // Remove every other entry, move some across folders, rename in place.
  for (int i = 0; i < kCount; i += 2) {
    const std::string folder = i % 3 == 0 ? "/A/" : (i % 3 == 1 ? "/B/" : "/C/");
    ASSERT_EQ(0u, img.vol->Unlink(folder + Name(i))) << i;
  }
  // Starting at 1 in steps of 6 hits only odd numbers, which survived the removal, and only those
  // with i % 3 == 1. So all 200 entries left in /B move to /A, which then holds 400, and /B is
  // empty.
  for (int i = 1; i < kCount; i += 6) {
    const std::string folder = i % 3 == 0 ? "/A/" : (i % 3 == 1 ? "/B/" : "/C/");
    ASSERT_EQ(0u, img.vol->Rename(folder + Name(i), "/A/moved " + std::to_string(i))) << i;
  }
  // Catalog keys hold the parent's ID, not its path, so the children of a renamed folder are found
  // under the new name without being moved.
  ASSERT_EQ(0u, img.vol->Rename("/C", "/c renamed"));
  // Without regard to case the new name equals the old one, so the entry must not be taken for an
  // existing target that blocks the rename.
  ASSERT_EQ(0u, img.vol->Rename("/A/moved 1", "/A/MOVED 1"));  // case only
  ExpectClean(img.vol.get());
  std::string data;
  ASSERT_EQ(0u, ReadAll(img.vol.get(), "/A/MOVED 1", &data));
  EXPECT_EQ("1", data);
  // Entry 5 is odd and 5 % 3 is 2, so it was neither removed nor moved and is reached through the
  // renamed folder.
  ASSERT_EQ(0u, ReadAll(img.vol.get(), "/c renamed/" + Name(5), &data));
  EXPECT_EQ("5", data);
  omvl::DirEntry st;
  EXPECT_EQ(OMVL::OMVL_E_NOT_FOUND, img.vol->Stat("/B/" + Name(4), &st));

  // Empty everything: the tree shrinks back to one leaf.
  for (const char* d : {"/A", "/B", "/c renamed"}) {
    std::vector<omvl::DirEntry> es;
    // The listing is complete before the first removal, so unlinking does not disturb the loop.
    // RmDir needs the folder empty.
    ASSERT_EQ(0u, img.vol->List(d, &es));
    for (const auto& e : es) ASSERT_EQ(0u, img.vol->Unlink(std::string(d) + "/" + e.name));
    ASSERT_EQ(0u, img.vol->RmDir(d));
  }
  EXPECT_EQ(1, hv->catalog().depth);
  ExpectClean(img.vol.get());
  ASSERT_EQ(0u, img.vol->Flush());
  img.Close();
  ExpectSleuthAgrees(image);
}

TEST(HfsWrite, FragmentedFilesUseOverflowRecordsAndTruncateCleanly) {
  omvltest::TempDir dir;
  const std::string image = dir.file("vol.img");
  // The cluster size is fixed at 4096 so that each write in the loop below fills exactly one
  // block.
  ASSERT_EQ(0u, FormatImage(image, 16u << 20, false, omvl::FsKind::HfsPlus, 4096));
  std::string a = Pattern(40 * 4096, 1), b = Pattern(40 * 4096, 2);
  {
    Image img;
    ASSERT_EQ(0u, MountImage(image, true, &img));
    std::unique_ptr<omvl::FsFile> fa, fb;
    ASSERT_EQ(0u, img.vol->Create("/a.bin", &fa));
    ASSERT_EQ(0u, img.vol->Create("/b.bin", &fb));
    uint32_t done;
    // Block by block in turn: each file gets 40 one-block extents.
    for (int i = 0; i < 40; ++i) {
      ASSERT_EQ(0u, fa->Write(uint64_t(i) * 4096, a.data() + i * 4096, 4096, &done));
      ASSERT_EQ(0u, fb->Write(uint64_t(i) * 4096, b.data() + i * 4096, 4096, &done));
    }
    ASSERT_EQ(0u, fa->Flush());
    ASSERT_EQ(0u, fb->Flush());
    auto* hv = static_cast<omvl::hfs::Volume*>(img.vol.get());
    // A catalog record has room for 8 extents per fork. The other 32 of each file's 40 must go to
    // the extents overflow tree, which holds 8 per record.
    EXPECT_GT(hv->extents().leafRecords, 0u);
    // The handles are released before the volume is checked and before img goes away at the end of
    // the block.
    fa.reset();
    fb.reset();
    ExpectClean(img.vol.get());
    ASSERT_EQ(0u, img.vol->Flush());
  }
  if (omvltest::HaveTool("fls")) {
    // The inner img has been destroyed by now, so sleuthkit reads a file that no mounted volume is
    // still changing.
    SleuthView v = Sleuth(image);
    ASSERT_TRUE(v.ok);
    EXPECT_TRUE(IcatText(image, v.files["a.bin"]) == a);
    EXPECT_TRUE(IcatText(image, v.files["b.bin"]) == b);
    EXPECT_EQ(v.total - v.free, v.allocated);
  }
  Image img;
  ASSERT_EQ(0u, MountImage(image, true, &img));
  std::string back;
  ASSERT_EQ(0u, ReadAll(img.vol.get(), "/b.bin", &back));
  EXPECT_TRUE(back == b);
  {
    std::unique_ptr<omvl::FsFile> f;
    ASSERT_EQ(0u, img.vol->Open("/a.bin", true, &f));
    // 5000 bytes need two 4096-byte blocks, which fit in the catalog record. The cut falls inside
    // the second block, and every overflow record of this file must go.
    ASSERT_EQ(0u, f->SetSize(5000));
    ASSERT_EQ(0u, f->Flush());
  }
  ASSERT_EQ(0u, img.vol->Unlink("/b.bin"));
  auto* hv = static_cast<omvl::hfs::Volume*>(img.vol.get());
  // Truncating one file and removing the other must leave no overflow record behind.
  EXPECT_EQ(0u, hv->extents().leafRecords);
  ASSERT_EQ(0u, ReadAll(img.vol.get(), "/a.bin", &back));
  EXPECT_TRUE(back == a.substr(0, 5000));
  ExpectClean(img.vol.get());
  ASSERT_EQ(0u, img.vol->Flush());
  img.Close();
  ExpectSleuthAgrees(image);
}

TEST(HfsWrite, HolesReadAsZerosAndSizesFollow) {
  omvltest::TempDir dir;
  const std::string image = dir.file("vol.img");
  ASSERT_EQ(0u, FormatImage(image, 8u << 20));
  // Dirty the free space first so that zeros must be written, not found.
  Image img;
  ASSERT_EQ(0u, MountImage(image, true, &img));
  ASSERT_EQ(0u, WriteNew(img.vol.get(), "/junk", std::string(2 << 20, '\xAA')));
  ASSERT_EQ(0u, img.vol->Unlink("/junk"));
  std::unique_ptr<omvl::FsFile> f;
  ASSERT_EQ(0u, img.vol->Create("/holes", &f));
  uint32_t done;
  // Writing 4 bytes at 100000 in an empty file leaves a gap before them and makes the size 100004.
  // SetSize then adds a second gap, from 100004 to 300000, with no write at all.
  ASSERT_EQ(0u, f->Write(100000, "tail", 4, &done));
  EXPECT_EQ(100004u, f->Size());
  ASSERT_EQ(0u, f->SetSize(300000));
  ASSERT_EQ(0u, f->Flush());
  f.reset();
  std::string data;
  ASSERT_EQ(0u, ReadAll(img.vol.get(), "/holes", &data));
  ASSERT_EQ(300000u, data.size());
  EXPECT_EQ(std::string(100000, '\0'), data.substr(0, 100000));
  EXPECT_EQ("tail", data.substr(100000, 4));
  EXPECT_EQ(std::string(300000 - 100004, '\0'), data.substr(100004));
  ExpectClean(img.vol.get());
}

TEST(HfsWrite, RefusalsLeaveTheVolumeAlone) {
  omvltest::TempDir dir;
  const std::string image = dir.file("vol.img");
  // The volume is journaled so that the two journal files exist and their protection can be tried.
  ASSERT_EQ(0u, FormatImage(image, 8u << 20, true));
  Image img;
  ASSERT_EQ(0u, MountImage(image, true, &img));
  ASSERT_EQ(0u, img.vol->MkDir("/d"));
  ASSERT_EQ(0u, WriteNew(img.vol.get(), "/d/f", "x"));
  EXPECT_EQ(OMVL::OMVL_E_EXISTS, img.vol->MkDir("/d"));
  // The refusal comes from Create, so WriteNew returns before writing any data.
  EXPECT_EQ(OMVL::OMVL_E_EXISTS, WriteNew(img.vol.get(), "/D/F", "y"));  // case-insensitive
  EXPECT_EQ(OMVL::OMVL_E_ACCESS_DENIED, img.vol->RmDir("/d"));           // not empty
  EXPECT_EQ(OMVL::OMVL_E_IS_FOLDER, img.vol->Unlink("/d"));
  // Moving a folder into itself would cut it off from the root.
  EXPECT_EQ(OMVL::OMVL_E_BAD_PARAMETER, img.vol->Rename("/d", "/d/inside"));
  EXPECT_EQ(OMVL::OMVL_E_ACCESS_DENIED, img.vol->Unlink("/.journal"));
  EXPECT_EQ(OMVL::OMVL_E_ACCESS_DENIED, img.vol->Rename("/.journal_info_block", "/x"));
  std::unique_ptr<omvl::FsFile> f;
  ASSERT_EQ(0u, img.vol->Open("/d/f", false, &f));
  // An open handle blocks removal, even one opened for reading.
  EXPECT_EQ(OMVL::OMVL_E_FILE_ACCESS, img.vol->Unlink("/d/f"));
  uint32_t done;
  EXPECT_EQ(OMVL::OMVL_E_ACCESS_DENIED, f->Write(0, "z", 1, &done));
  f.reset();
  // With attribute 0x01 set, opening for writing is refused, while SetTimes below still works on
  // the same file.
  ASSERT_EQ(0u, img.vol->SetAttributes("/d/f", 0x01));
  EXPECT_EQ(OMVL::OMVL_E_ACCESS_DENIED, img.vol->Open("/d/f", true, &f));
  omvl::DirEntry st;
  ASSERT_EQ(0u, img.vol->Stat("/d/f", &st));
  EXPECT_EQ(0x01u, st.attributes & 0x01u);
  // In units of 100 ns this is exactly 13300000000 seconds. HFS+ dates count whole seconds, so the
  // value can come back unchanged.
  const uint64_t t = 133000000000000000ull;  // 2022
  ASSERT_EQ(0u, img.vol->SetTimes("/d/f", t, t, t));
  ASSERT_EQ(0u, img.vol->Stat("/d/f", &st));
  EXPECT_EQ(t, st.modifyTime);
  ASSERT_EQ(0u, img.vol->SetLabel("Renamed"));
  omvl::FsInfo info;
  ASSERT_EQ(0u, img.vol->GetInfo(&info));
  EXPECT_EQ("Renamed", info.label);
  ExpectClean(img.vol.get());
}

TEST(HfsWrite, CompressedFilesAreNotReadAsEmpty) {
  omvltest::TempDir dir;
  const std::string image = dir.file("vol.img");
  ASSERT_EQ(0u, FormatImage(image, 8u << 20));
  Image img;
  ASSERT_EQ(0u, MountImage(image, true, &img));
  ASSERT_EQ(0u, WriteNew(img.vol.get(), "/c", ""));
  auto* hv = static_cast<omvl::hfs::Volume*>(img.vol.get());
  omvl::hfs::CatEntry e;
  ASSERT_EQ(0u, hv->LookupPath("/c", &e));
  // The flag is set straight in the raw catalog record and stored with UpdateRecord. The data fork
  // stays empty, as in a really compressed file, so a plain open would show a file of size 0.
  reinterpret_cast<omvl::hfs::CatalogFile*>(e.record.data())->permissions.ownerFlags =
      omvl::hfs::kOwnerCompressed;
  ASSERT_EQ(0u, hv->UpdateRecord(e));
  std::unique_ptr<omvl::FsFile> f;
  EXPECT_EQ(OMVL::OMVL_E_NOT_SUPPORTED, img.vol->Open("/c", false, &f));
  // A file that cannot be opened can still be removed.
  EXPECT_EQ(0u, img.vol->Unlink("/c"));
  ExpectClean(img.vol.get());
}

TEST(HfsWrite, CaseSensitiveHfsxKeepsBothNames) {
  omvltest::TempDir dir;
  const std::string image = dir.file("vol.img");
  ASSERT_EQ(0u, FormatImage(image, 8u << 20, false, omvl::FsKind::Hfsx));
  Image img;
  ASSERT_EQ(0u, MountImage(image, true, &img));
  ASSERT_EQ(0u, WriteNew(img.vol.get(), "/Name", "upper"));
  // On the HFS+ volume above, a name differing only in case was refused as existing; here it must
  // create a second file. The different contents show that each lookup finds its own record.
  ASSERT_EQ(0u, WriteNew(img.vol.get(), "/name", "lower"));
  std::string data;
  ASSERT_EQ(0u, ReadAll(img.vol.get(), "/Name", &data));
  EXPECT_EQ("upper", data);
  ASSERT_EQ(0u, ReadAll(img.vol.get(), "/name", &data));
  EXPECT_EQ("lower", data);
  ExpectClean(img.vol.get());
}

}  // namespace

}  // namespace hfsplus_write_test
