// SPDX-License-Identifier: GPL-2.0-or-later
// The files of an archive: container paths made from stored names (and
// the stored names refused because they would leave the archive's folder),
// and the bytes the index file, the containers and their companions take,
// measured against files the test writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/stub1/tests/vdarc/vdarc_builder.h"
#include "engine/stub1/vdarc/vdarcfiles.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace vdarcfiles_test {

using namespace vdarctest;

Bytes DiskNamed(const std::string& name) {
  DiskSpec s;
  s.fileName = name;
  return DiskRecord(s);
}
// A view into the bytes of b, not a copy: b has to outlive the pointer, so records are kept in
// named variables before they are passed here.
const VD_Arc::_VDArcDisk* Disk(const Bytes& b) {
  return reinterpret_cast<const VD_Arc::_VDArcDisk*>(b.data());
}

// The path buffer is both input and output: it goes in as the index path and comes back as the
// container path. Everything after the last slash is replaced, so a bare "arc1.qfi" gives just the
// stored name, and "/data/" has nothing to replace and gets the name appended.
TEST(VDArcFiles, AContainerPathIsTheIndexFolderAndTheStoredName) {
  struct Case {
    const char* path;
    const char* stored;
    JRV_STATUS rc;
    const char* result;  // null: the path as it was
  };
  // The extension is matched without regard to case (VMDK passes). A backslash is refused like a
  // slash, an extension with nothing before it is no name, and a control character such as a
  // newline spoils an otherwise good one.
  const Case cases[] = {
      {"/data/backups/arc1/arc1.qfi", "hdd-0.vhd", JRV_OK, "/data/backups/arc1/hdd-0.vhd"},
      {"arc1.qfi", "hdd-3-000012.vhdx", JRV_OK, "hdd-3-000012.vhdx"},
      {"/arc1.qfi", "hdd-0.qvhd", JRV_OK, "/hdd-0.qvhd"},
      {"/data/", "hdd-0.vmdk", JRV_OK, "/data/hdd-0.vmdk"},
      {"/data/x.qfi", "My Machine.VMDK", JRV_OK, "/data/My Machine.VMDK"},
      // Names that would reach beyond the archive's folder, or are no
      // container files.
      {"/a/b.qfi", "../../etc/passwd.vhd", JRV_E_INVALID_ARCHIVE, nullptr},
      {"/a/b.qfi", "sub/hdd-0.vhd", JRV_E_INVALID_ARCHIVE, nullptr},
      {"/a/b.qfi", "/dev/sda", JRV_E_INVALID_ARCHIVE, nullptr},
      {"/a/b.qfi", "x\\y.vhd", JRV_E_INVALID_ARCHIVE, nullptr},
      {"/a/b.qfi", "..", JRV_E_INVALID_ARCHIVE, nullptr},
      {"/a/b.qfi", ".", JRV_E_INVALID_ARCHIVE, nullptr},
      {"/a/b.qfi", "", JRV_E_INVALID_ARCHIVE, nullptr},
      {"/a/b.qfi", ".vhd", JRV_E_INVALID_ARCHIVE, nullptr},
      {"/a/b.qfi", "hdd-0.txt", JRV_E_INVALID_ARCHIVE, nullptr},
      {"/a/b.qfi", "hdd-0", JRV_E_INVALID_ARCHIVE, nullptr},
      {"/a/b.qfi", "hdd-0\n.vhd", JRV_E_INVALID_ARCHIVE, nullptr},
  };
  for (const Case& c : cases) {
    const Bytes d = DiskNamed(c.stored);
    // Filled anew for each case, since a successful call overwrites it.
    char path[1024] = {};
    std::strcpy(path, c.path);
    EXPECT_EQ(VD_Arc::VD_Arc_FormatVDArcDiskPath(Disk(d), path, sizeof path), c.rc) << c.stored;
    // On refusal the index path must still be there untouched, not cut at its last slash.
    EXPECT_STREQ(path, c.result ? c.result : c.path) << c.stored;
  }
}

// The 1024 bytes of the name are filled without a terminating zero. They end in ".vhd" and the
// path buffer has 2048 bytes, so neither a wrong extension nor lack of room can be the reason for
// the refusal.
TEST(VDArcFiles, AStoredNameWithoutItsEndIsRefused) {
  Bytes d = DiskNamed("");
  std::memset(&d[kDiskFileName], 'a', 1024);
  std::memcpy(&d[kDiskFileName + 1020], ".vhd", 4);
  char path[2048] = "/a/b.qfi";
  EXPECT_EQ(VD_Arc::VD_Arc_FormatVDArcDiskPath(Disk(d), path, sizeof path), JRV_E_INVALID_ARCHIVE);
  EXPECT_STREQ(path, "/a/b.qfi");
}

TEST(VDArcFiles, APathThatWouldNotFitTheBufferIsLeftAsItWas) {
  const Bytes d = DiskNamed("hdd-0.vhd");
  // "/a/hdd-0.vhd" takes 13 bytes with its end.
  for (size_t size : {size_t{12}, size_t{13}}) {
    // The array is larger than the size passed on, so what is tested is the limit the call is
    // told. With 12 the terminator has no place and the path stays; with 13 it just fits.
    char path[32] = "/a/b.qfi";
    const JRV_STATUS rc = VD_Arc::VD_Arc_FormatVDArcDiskPath(Disk(d), path, size);
    EXPECT_EQ(rc, size == 13 ? JRV_OK : JRV_E_INVALID_PATH) << size;
    EXPECT_STREQ(path, size == 13 ? "/a/hdd-0.vhd" : "/a/b.qfi") << size;
  }
  char path[16] = "/a/b.qfi";
  EXPECT_EQ(VD_Arc::VD_Arc_FormatVDArcDiskPath(nullptr, path, sizeof path), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(VD_Arc::VD_Arc_FormatVDArcDiskPath(Disk(d), nullptr, 16), JRV_E_BAD_PARAMETER);
}

class VDArcSize : public ::testing::Test {
 protected:
  // A failed assertion here ends this helper, not the test that called it; the test is still
  // marked as failed.
  void Put(const std::string& name, size_t bytes) {
    ASSERT_TRUE(vxtest::WriteFileBytes(dir_.file(name), std::string(bytes, 'x'))) << name;
  }
  // The size of a file as the file system reports it.
  uint64_t SizeOf(const std::string& name) { return std::filesystem::file_size(dir_.file(name)); }
  // The framework builds a new fixture object for every test, so each test starts with an empty
  // folder.
  vxtest::TempDir dir_;
};

// Expected sums are taken from the files themselves. With the sizes below the index is 100, disk 0
// is 1057, disk 1 is 2041 and disk 2 is 180, 3378 in all; the differing sizes make a file wrongly
// counted or left out show in the total.
TEST_F(VDArcSize, TheIndexTheContainersAndTheirOwnCompanionsAreCounted) {
  Put("arc.qfi", 100);
  // Disk 0: a difference image with its link and template files.
  Put("hdd-0.vhd", 1000);
  // Companions are found both by adding to the full container name (hdd-0.vhd.meta) and by
  // replacing its extension (hdd-0.meta).
  Put("hdd-0.vhd.meta", 30);
  Put("hdd-0.vhd.ref", 20);
  Put("hdd-0.meta", 7);
  // Disk 1: a split QVHD with an extent.
  Put("hdd-1.qvhd", 2000);
  Put("hdd-1.q01", 11);
  Put("hdd-1.100", 13);
  Put("hdd-1_e00.qbe", 17);
  // Disk 2: a VMDK with extent files.
  Put("hdd-2.vmdk", 50);
  Put("hdd-2-flat.vmdk", 60);
  Put("hdd-2-s001.vmdk", 70);
  // Files that only begin like a container's name: another disk's, an
  // increment's, another case's, another extension's; and a folder.
  Put("hdd-10.qvhd", 3000);
  Put("hdd-1-000001.qvhd", 400);
  Put("hdd-0-000001.vhd", 500);
  Put("HDD-0.VHD", 5000);
  Put("hdd-0.vhd.bak", 9);
  // Looks like an extent of disk 2, but the part after "-s" is not a number as in "-s001".
  Put("hdd-2-sXYZ.vmdk", 3);
  ASSERT_EQ(::mkdir(dir_.file("hdd-0.q01").c_str(), 0755), 0);

  const Bytes d0 = DiskNamed("hdd-0.vhd"), d1 = DiskNamed("hdd-1.qvhd"),
              d2 = DiskNamed("hdd-2.vmdk");
  Bytes absent = DiskNamed("hdd-1.qvhd");
  absent[kDiskFlags] = 1;  // counted whatever its flags say
  // Disk 1 is in the block through its flagged record, so the total over every disk also proves
  // that the no-data flag does not leave a container out.
  const Bytes block = ArcBlock({d0, d2, absent});
  const auto* arc = reinterpret_cast<const VD_Arc::VDArc*>(block.data());

  const uint64_t index = SizeOf("arc.qfi");
  const uint64_t disk0 = SizeOf("hdd-0.vhd") + SizeOf("hdd-0.vhd.meta") + SizeOf("hdd-0.vhd.ref") +
                         SizeOf("hdd-0.meta");
  const uint64_t disk1 =
      SizeOf("hdd-1.qvhd") + SizeOf("hdd-1.q01") + SizeOf("hdd-1.100") + SizeOf("hdd-1_e00.qbe");
  const uint64_t disk2 =
      SizeOf("hdd-2.vmdk") + SizeOf("hdd-2-flat.vmdk") + SizeOf("hdd-2-s001.vmdk");
  // A null disk asks for the whole archive, a record for that disk alone; the index file is part
  // of the sum either way.
  struct Case {
    const char* what;
    const Bytes* disk;
    uint64_t total;
  };
  const Case cases[] = {{"every disk", nullptr, index + disk0 + disk1 + disk2},
                        {"disk 0", &d0, index + disk0},
                        {"disk 1", &d1, index + disk1},
                        {"disk 2", &d2, index + disk2}};
  const std::string indexPath = dir_.file("arc.qfi");
  for (const Case& c : cases)
    EXPECT_EQ(VD_Arc::VD_Arc_GetArcSize(arc, nullptr, indexPath.c_str(), nullptr,
                                        c.disk ? Disk(*c.disk) : nullptr),
              c.total)
        << c.what;
}

// The container is there with its 1000 bytes, yet the result is 0: without the index nothing else
// is added up.
TEST_F(VDArcSize, WithoutItsIndexFileAnArchiveHasNoSize) {
  Put("hdd-0.vhd", 1000);
  const Bytes block = ArcBlock({DiskNamed("hdd-0.vhd")});
  const auto* arc = reinterpret_cast<const VD_Arc::VDArc*>(block.data());
  EXPECT_EQ(VD_Arc::VD_Arc_GetArcSize(arc, nullptr, dir_.file("arc.qfi").c_str(), nullptr, nullptr),
            0u);
}

// Both stored names point at a real file of 4096 bytes, one by climbing and one by an absolute
// path, so following either would show in the sum. A refused name adds nothing but does not void
// the size: the 100 bytes of the index remain.
TEST_F(VDArcSize, AStoredNameThatLeavesTheFolderCountsNothing) {
  vxtest::TempDir outside;
  ASSERT_TRUE(vxtest::WriteFileBytes(outside.file("x.vhd"), std::string(4096, 'y')));
  // The archive lies one level down, so "../../" leads from its folder to the parent of the
  // temporary folder, where the other one is expected as a neighbour.
  std::filesystem::create_directories(dir_.file("arc"));
  ASSERT_TRUE(vxtest::WriteFileBytes(dir_.file("arc/arc.qfi"), std::string(100, 'x')));
  const std::string escape =
      "../../" + std::filesystem::path(outside.path()).filename().string() + "/x.vhd";
  const Bytes block = ArcBlock({DiskNamed(escape), DiskNamed("/" + outside.file("x.vhd"))});
  const auto* arc = reinterpret_cast<const VD_Arc::VDArc*>(block.data());
  EXPECT_EQ(
      VD_Arc::VD_Arc_GetArcSize(arc, nullptr, dir_.file("arc/arc.qfi").c_str(), nullptr, nullptr),
      100u);
}

}  // namespace vdarcfiles_test
