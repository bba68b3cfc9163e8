// SPDX-License-Identifier: GPL-2.0-or-later
// The NTFS driver's file and folder API against volumes made by mkntfs,
// judged by the ntfs-3g tools (ntfsls, ntfscat, ntfsfix, ntfsresize).
#include <gtest/gtest.h>

#include <algorithm>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/tests/ntfs_testutil.h"
#include "testsupport/needs.h"

namespace ntfs_files_test {

namespace {

using namespace ntfstest;
using omvltest::TempDir;

// Each test gets its own freshly made 64 MiB volume with 4096-byte clusters, labelled "Windows",
// and works on it through the driver's volume interface. Remount replaces the current mount with a
// new one, so later reads come from the image and not from what the last mount held. Where ntfs-3g
// tools or raw sector reads check the result, the test drops its mount first. The fixture's image
// path and mount are all that the steps of a test share.
class NtfsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveNtfsTools()) VX_MISSING() << "ntfs-3g tools are not installed";
    image = dir.file("vol.img");
    // A fatal failure in SetUp keeps the test body from running, so the tests can take a formatted
    // image for granted.
    ASSERT_TRUE(MakeVolume(image, 64ull << 20, 4096, "Windows"));
  }
  // The old mount goes before the new one is opened, so two mounts never work on the image at
  // once.
  void Remount(bool forWrite = true) {
    m.reset();
    ASSERT_EQ(0u, Mount(image, forWrite, &m));
  }
  void Unmount() { m.reset(); }

  TempDir dir;
  std::string image;
  // Declared after dir, so it is destroyed first: the mount ends before the directory that holds
  // its image.
  Mounted m;
};

TEST_F(NtfsFiles, VolumeInformationMatchesTheFormat) {
  Remount(false);
  // An ASSERT that fails inside Remount leaves only that helper, so the test itself stops here if
  // there is no volume.
  ASSERT_NE(nullptr, m.vol);
  EXPECT_EQ(omvl::FsKind::Ntfs, m.kind);
  omvl::FsInfo info;
  ASSERT_EQ(0u, m.vol->GetInfo(&info));
  EXPECT_EQ(omvl::FsKind::Ntfs, info.kind);
  // 64 MiB is 131072 sectors of 512 bytes. Without the last one, 131071 / 8 gives 16383 whole
  // clusters, one fewer than the plain quotient 16384.
  EXPECT_EQ(4096u, info.clusterSize);
  // mkntfs keeps the last sector for the boot sector's copy.
  EXPECT_EQ(((64ull << 20) / 512 - 1) / 8, info.totalClusters);
  // The volume's own structures take some clusters, so free is below the total, but more than
  // 14744 of the 16383 must remain.
  EXPECT_GT(info.freeClusters, info.totalClusters * 9 / 10);
  EXPECT_LT(info.freeClusters, info.totalClusters);
  EXPECT_EQ("Windows", info.label);
  EXPECT_FALSE(info.dirty);
  std::vector<uint8_t> bits;
  ASSERT_EQ(0u, m.vol->GetUsedBitmap(&bits));
  uint64_t used = 0;
  // Whole bytes are counted, and 16383 clusters leave one spare bit in the last byte, so the sum
  // matches only if bits past the last cluster are clear.
  for (uint8_t b : bits) used += __builtin_popcount(b);
  EXPECT_EQ(info.totalClusters - info.freeClusters, used);
  EXPECT_TRUE(bits[0] & 1);  // the boot sector's cluster
}

TEST_F(NtfsFiles, FilesWrittenHereReadBackWithNtfscat) {
  Remount();
  // The last size is 3145745 bytes: 768 full clusters and 17 bytes in one more, so a length
  // rounded to clusters would show.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"/empty.txt", ""},
      {"/small.txt", "hello, volume"},             // stays in the MFT record
      {"/cluster.bin", Pattern(4096, 1)},          // one cluster exactly
      {"/big.bin", Pattern(3 * 1048576 + 17, 2)},  // several megabytes, odd tail
  };
  ASSERT_EQ(0u, m.vol->MkDir("/Folder"));
  ASSERT_EQ(0u, m.vol->MkDir("/Folder/Sub"));
  for (const auto& [path, data] : files) ASSERT_EQ(0u, WriteFile(m.vol.get(), path, data)) << path;
  ASSERT_EQ(0u, WriteFile(m.vol.get(), "/Folder/Sub/deep.txt", "deep"));
  // Read back through the driver while still mounted.
  for (const auto& [path, data] : files) {
    std::string back;
    ASSERT_EQ(0u, ReadFile(m.vol.get(), path, &back)) << path;
    EXPECT_EQ(data, back) << path;
  }
  // The tools open the image by themselves, so they must see the state that a finished mount
  // leaves behind.
  Unmount();

  EXPECT_TRUE(OraclesClean(image));
  const std::set<std::string> listed = List(image);
  // The tool's listing gives folders a trailing slash and files none, so this also checks which
  // kind each entry is.
  for (const char* p : {"/empty.txt", "/small.txt", "/cluster.bin", "/big.bin", "/Folder/",
                        "/Folder/Sub/", "/Folder/Sub/deep.txt"})
    EXPECT_TRUE(listed.count(p)) << p;
  for (const auto& [path, data] : files) {
    std::string got;
    ASSERT_TRUE(Cat(image, path, &got)) << path;
    EXPECT_EQ(data, got) << path;
  }
}

// A folder below the root lists what it holds and nothing else: not
// itself, not its parent.
TEST_F(NtfsFiles, AFolderListsItsEntriesOnly) {
  Remount();
  ASSERT_EQ(0u, m.vol->MkDir("/Folder"));
  ASSERT_EQ(0u, m.vol->MkDir("/Folder/Sub"));
  ASSERT_EQ(0u, WriteFile(m.vol.get(), "/Folder/Sub/deep.txt", "deep"));
  const std::vector<std::pair<std::string, std::set<std::string>>> folders = {
      {"/", {"Folder"}}, {"/Folder", {"Sub"}}, {"/Folder/Sub", {"deep.txt"}}};
  for (const auto& [folder, want] : folders) {
    std::vector<omvl::DirEntry> entries;
    ASSERT_EQ(0u, m.vol->List(folder, &entries)) << folder;
    std::set<std::string> seen;
    for (const auto& e : entries) seen.insert(e.name);
    EXPECT_EQ(want, seen) << folder;
    // The set hides repeats; comparing the counts catches an entry that is listed twice.
    EXPECT_EQ(want.size(), entries.size()) << folder;
  }
}

TEST_F(NtfsFiles, FilesPutByNtfscpReadHere) {
  const std::string host = dir.file("host.bin");
  const std::string data = Pattern(200000, 7);
  ASSERT_TRUE(omvltest::MakeSparseFile(host, 0));
  ASSERT_TRUE(omvltest::WriteFileRange(host, 0, data.data(), data.size()));
  // The file is put there before any mount, so the driver has to read a record and clusters it did
  // not lay out itself.
  ASSERT_TRUE(Put(image, host, "/from-ntfscp.bin"));
  Remount(false);
  std::string back;
  ASSERT_EQ(0u, ReadFile(m.vol.get(), "/from-ntfscp.bin", &back));
  EXPECT_EQ(data, back);
  omvl::DirEntry e;
  ASSERT_EQ(0u, m.vol->Stat("/FROM-NTFSCP.BIN", &e));  // Windows names ignore case
  // The lookup ignored case, but the entry must carry the spelling stored on the volume.
  EXPECT_EQ("from-ntfscp.bin", e.name);
  EXPECT_EQ(data.size(), e.size);
  EXPECT_FALSE(e.isDir);
  EXPECT_NE(0u, e.modifyTime);
}

TEST_F(NtfsFiles, FirstExtentIsWhereNtfsinfoSeesTheData) {
  Remount();
  ASSERT_EQ(0u, WriteFile(m.vol.get(), "/data.bin", Pattern(70000, 21)));
  ASSERT_EQ(0u, WriteFile(m.vol.get(), "/resident.txt", "in the record"));
  uint64_t cluster = 0, count = 0;
  ASSERT_EQ(0u, m.vol->FirstExtent("/data.bin", &cluster, &count));
  // A file held in its MFT record has no clusters, so it gets the same answer as a path that does
  // not exist.
  EXPECT_EQ(OMVL::OMVL_E_NOT_FOUND, m.vol->FirstExtent("/resident.txt", &cluster, &count));
  EXPECT_EQ(OMVL::OMVL_E_NOT_FOUND, m.vol->FirstExtent("/missing", &cluster, &count));
  // Asked again because the two refused calls were handed the same variables, and the read below
  // depends on this file's cluster.
  ASSERT_EQ(0u, m.vol->FirstExtent("/data.bin", &cluster, &count));
  EXPECT_GE(count, 1u);
  Unmount();
  // The bytes at that cluster are the file's first bytes.
  std::vector<uint8_t> at;
  // The volume starts at byte 0 of the image, so cluster number times 4096 is the file offset.
  ASSERT_TRUE(omvltest::ReadFileRange(image, cluster * 4096, 4096, &at));
  EXPECT_EQ(Pattern(70000, 21).substr(0, 4096), std::string(at.begin(), at.end()));
}

TEST_F(NtfsFiles, Utf16NamesSurviveTheRoundTrip) {
  Remount();
  // The emoji needs two UTF-16 units, a surrogate pair, and one name ends in a dot that must not
  // be stripped.
  const std::vector<std::string> names = {"Grüße.txt", "日本語のファイル", "emoji 😀.txt",
                                          "space and.dots.", "Ωmega"};
  // The contents n0 to n4 differ by name, so two names leading to each other's file would be
  // noticed.
  for (size_t i = 0; i < names.size(); ++i)
    ASSERT_EQ(0u, WriteFile(m.vol.get(), "/" + names[i], "n" + std::to_string(i))) << names[i];
  std::vector<omvl::DirEntry> entries;
  ASSERT_EQ(0u, m.vol->List("/", &entries));
  std::set<std::string> seen;
  for (const auto& e : entries) seen.insert(e.name);
  for (const auto& n : names) EXPECT_TRUE(seen.count(n)) << n;
  // The volume's own files are not listed.
  EXPECT_FALSE(seen.count("$MFT"));
  // The root folder's index has an entry for the root itself under this name.
  EXPECT_FALSE(seen.count("."));
  Unmount();
  const std::set<std::string> listed = List(image);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(listed.count("/" + names[i])) << names[i];
    std::string got;
    ASSERT_TRUE(Cat(image, "/" + names[i], &got)) << names[i];
    EXPECT_EQ("n" + std::to_string(i), got);
  }
  EXPECT_TRUE(OraclesClean(image));
}

TEST_F(NtfsFiles, RenameDeleteAndGrowAppearSoToTheTools) {
  Remount();
  ASSERT_EQ(0u, m.vol->MkDir("/A"));
  ASSERT_EQ(0u, m.vol->MkDir("/B"));
  ASSERT_EQ(0u, WriteFile(m.vol.get(), "/A/one.txt", "one"));
  ASSERT_EQ(0u, WriteFile(m.vol.get(), "/A/two.txt", "two"));
  ASSERT_EQ(0u, WriteFile(m.vol.get(), "/gone.txt", Pattern(100000, 3)));
  ASSERT_EQ(0u, WriteFile(m.vol.get(), "/grow.bin", "x"));

  ASSERT_EQ(0u, m.vol->Rename("/A/one.txt", "/B/uno.txt"));  // across folders
  // Ignoring case, the new name matches the file's own entry, which must not count as a name
  // already taken.
  ASSERT_EQ(0u, m.vol->Rename("/A/two.txt", "/A/TWO.txt"));  // letter case only
  // This carries uno.txt along, so the file that began as /A/one.txt ends as /A/B2/uno.txt.
  ASSERT_EQ(0u, m.vol->Rename("/B", "/A/B2"));               // a folder with content
  EXPECT_EQ(OMVL::OMVL_E_EXISTS, m.vol->Rename("/grow.bin", "/A/TWO.txt"));
  // A folder moved below itself would be cut off from the root.
  EXPECT_EQ(OMVL::OMVL_E_INVALID_PATH, m.vol->Rename("/A", "/A/B2/inside"));
  EXPECT_EQ(OMVL::OMVL_E_NOT_FOUND, m.vol->Rename("/nothing", "/x"));
  ASSERT_EQ(0u, m.vol->Unlink("/gone.txt"));
  EXPECT_EQ(OMVL::OMVL_E_NOT_FOUND, m.vol->Unlink("/gone.txt"));
  EXPECT_EQ(OMVL::OMVL_E_IS_FOLDER, m.vol->Unlink("/A"));
  EXPECT_NE(0u, m.vol->RmDir("/A"));  // not empty
  {
    std::unique_ptr<omvl::FsFile> f;
    ASSERT_EQ(0u, m.vol->Open("/grow.bin", true, &f));
    const std::string tail = Pattern(700000, 4);
    uint32_t done = 0;
    // The file holds 1 byte, so writing at 1000000 leaves a gap from byte 1 to 999999 and makes
    // the size 1000000 + 700000 = 1700000.
    ASSERT_EQ(0u, f->Write(1000000, tail.data(), static_cast<uint32_t>(tail.size()), &done));
    EXPECT_EQ(1700000u, f->Size());
    // An open file cannot be taken away.
    EXPECT_EQ(OMVL::OMVL_E_FILE_ACCESS, m.vol->Unlink("/grow.bin"));
  }
  // Replaces the 3 bytes "two" with 5000, which need two clusters, so the data can no longer stay
  // in the record.
  std::string shrunk = Pattern(5000, 5);
  ASSERT_EQ(0u, WriteFile(m.vol.get(), "/A/TWO.txt", shrunk));
  ASSERT_EQ(0u, m.vol->MkDir("/Empty"));
  ASSERT_EQ(0u, m.vol->RmDir("/Empty"));
  Unmount();

  const std::set<std::string> listed = List(image);
  const std::set<std::string> want = {"/A/", "/A/TWO.txt", "/A/B2/", "/A/B2/uno.txt", "/grow.bin"};
  // The whole tree is compared, so leftovers such as /B, /gone.txt or /Empty would fail too.
  EXPECT_EQ(want, listed);
  std::string got;
  ASSERT_TRUE(Cat(image, "/A/B2/uno.txt", &got));
  EXPECT_EQ("one", got);
  ASSERT_TRUE(Cat(image, "/A/TWO.txt", &got));
  EXPECT_EQ(shrunk, got);
  ASSERT_TRUE(Cat(image, "/grow.bin", &got));
  // This must stop the test on a wrong size, since the checks below index up to byte 1000000.
  ASSERT_EQ(1700000u, got.size());
  EXPECT_EQ('x', got[0]);
  EXPECT_TRUE(std::all_of(got.begin() + 1, got.begin() + 1000000, [](char c) { return c == 0; }));
  EXPECT_EQ(Pattern(700000, 4), got.substr(1000000));
  EXPECT_TRUE(OraclesClean(image));
}

TEST_F(NtfsFiles, AttributesAndTimesAreKept) {
  Remount();
  ASSERT_EQ(0u, WriteFile(m.vol.get(), "/f.txt", "f"));
  ASSERT_EQ(0u, m.vol->MkDir("/d"));
  // Three different values, so that times stored in each other's place would show.
  const uint64_t t1 = 130000000000000000ull, t2 = 131000000000000000ull, t3 = 132000000000000000ull;
  ASSERT_EQ(0u, m.vol->SetTimes("/f.txt", t1, t2, t3));
  // Set after the times, so the checks below also show that changing attributes leaves the times
  // alone.
  ASSERT_EQ(0u, m.vol->SetAttributes("/f.txt", 0x1 | 0x2 | 0x20));
  ASSERT_EQ(0u, m.vol->SetAttributes("/d", 0x2));
  Remount();
  omvl::DirEntry e;
  ASSERT_EQ(0u, m.vol->Stat("/f.txt", &e));
  EXPECT_EQ(t1, e.createTime);
  EXPECT_EQ(t2, e.modifyTime);
  EXPECT_EQ(t3, e.accessTime);
  EXPECT_EQ(0x1u | 0x2u | 0x20u, e.attributes & 0xFF);
  ASSERT_EQ(0u, m.vol->Stat("/d", &e));
  EXPECT_TRUE(e.isDir);
  // Only 0x2 was set on /d; the driver reports 0x10 by itself because it is a folder.
  EXPECT_EQ(0x10u | 0x2u, e.attributes & 0xFF);
  // The form of a file is not a user's to change.
  ASSERT_EQ(0u, m.vol->SetAttributes("/f.txt", 0x10 | 0x800));
  // The call above succeeds, yet neither bit may appear: they are dropped, not answered with an
  // error.
  ASSERT_EQ(0u, m.vol->Stat("/f.txt", &e));
  EXPECT_EQ(0u, e.attributes & (0x10 | 0x800));
  Unmount();
  EXPECT_TRUE(OraclesClean(image));
}

TEST_F(NtfsFiles, BadNamesAndMissingPathsAreRefused) {
  Remount();
  struct Case {
    const char* path;
    uint32_t want;
  } cases[] = {
      {"relative.txt", OMVL::OMVL_E_INVALID_PATH},
      {"/no/such/dir/file", OMVL::OMVL_E_NOT_FOUND},
      {"/bad:name", OMVL::OMVL_E_INVALID_PATH},
      {"/bad*name", OMVL::OMVL_E_INVALID_PATH},
      {"/\xC3\x28", OMVL::OMVL_E_BAD_PARAMETER},  // not UTF-8
      {"/$MFT", OMVL::OMVL_E_EXISTS},             // the volume's own file
  };
  // The codes tell the reasons apart: a missing parent folder is not found, a forbidden character
  // is an invalid path, and bytes C3 28 fail as text because 28 cannot continue a sequence.
  for (const Case& c : cases) {
    std::unique_ptr<omvl::FsFile> f;
    EXPECT_EQ(c.want, m.vol->Create(c.path, &f)) << c.path;
  }
  // One more than the 255 UTF-16 units an NTFS name can have.
  EXPECT_EQ(OMVL::OMVL_E_INVALID_PATH, m.vol->Create("/" + std::string(256, 'n'), nullptr));
  std::unique_ptr<omvl::FsFile> f;
  EXPECT_EQ(OMVL::OMVL_E_ACCESS_DENIED, m.vol->Open("/$MFT", false, &f));
  EXPECT_EQ(OMVL::OMVL_E_NOT_FOUND, m.vol->Open("/missing", false, &f));
  ASSERT_EQ(0u, m.vol->MkDir("/dir"));
  EXPECT_EQ(OMVL::OMVL_E_IS_FOLDER, m.vol->Open("/dir", false, &f));
  // Names that differ only in case collide, so /dir already holds this one.
  EXPECT_EQ(OMVL::OMVL_E_EXISTS, m.vol->MkDir("/DIR"));
}

TEST_F(NtfsFiles, ReadOnlyMountsRefuseWrites) {
  Remount(false);
  std::unique_ptr<omvl::FsFile> f;
  EXPECT_NE(0u, m.vol->Create("/x", &f));
  EXPECT_NE(0u, m.vol->MkDir("/x"));
  EXPECT_NE(0u, m.vol->SetLabel("x"));
  // A block that forbids writes gives a read-only volume whatever is asked.
  m.reset();
  const uint64_t before = omvltest::HashFileRange(image, 0, 64ull << 20);
  ASSERT_EQ(0u, Mount(image, true, &m, 0, 0, true));
  EXPECT_EQ(OMVL::OMVL_E_ACCESS_DENIED, m.vol->MkDir("/x"));
  m.reset();
  // Hashed after the unmount, so a write made while closing would count as well.
  EXPECT_EQ(before, omvltest::HashFileRange(image, 0, 64ull << 20));
}

TEST_F(NtfsFiles, LabelSerialAndDirtyFlag) {
  Remount();
  ASSERT_EQ(0u, m.vol->SetLabel("Données Ω"));
  ASSERT_EQ(0u, m.vol->SetSerial(0x1122334455667788ull));
  ASSERT_EQ(0u, m.vol->SetDirty(true));
  // A label holds at most 128 characters. This refused call comes after the good one, whose label
  // must still be there after the remount.
  EXPECT_EQ(OMVL::OMVL_E_BAD_PARAMETER, m.vol->SetLabel(std::string(129, 'L')));
  Remount(false);
  omvl::FsInfo info;
  ASSERT_EQ(0u, m.vol->GetInfo(&info));
  EXPECT_EQ("Données Ω", info.label);
  EXPECT_EQ(0x1122334455667788ull, info.serial);
  EXPECT_TRUE(info.dirty);
  Unmount();
  // The copy of the boot sector carries the new serial too.
  std::vector<uint8_t> primary, copy;
  ASSERT_TRUE(omvltest::ReadFileRange(image, 0, 512, &primary));
  // The image's last 512 bytes. The two sectors are compared whole, so a difference outside the
  // serial fails as well.
  ASSERT_TRUE(omvltest::ReadFileRange(image, (64ull << 20) - 512, 512, &copy));
  EXPECT_EQ(primary, copy);
  // The last mount was read-only; clearing the flag needs a writable one, and it is cleared before
  // the tools judge the volume.
  Remount();
  ASSERT_EQ(0u, m.vol->SetDirty(false));
  Unmount();
  std::string out;
  ASSERT_EQ(0, omvltest::Run("ntfsinfo -m " + omvltest::Quote(image), &out)) << out;
  EXPECT_NE(std::string::npos, out.find("Données Ω")) << out;
  EXPECT_TRUE(OraclesClean(image));
}

}  // namespace

}  // namespace ntfs_files_test
