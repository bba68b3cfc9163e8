// SPDX-License-Identifier: GPL-2.0-or-later
// The restore through the file-system library: a partition archive of
// used clusters only, as a backup writes it, is mounted as a block device
// and copied onto another partition, as a whole file system or file by
// file, and the result is judged by ntfsfix, fsck.fat and the files'
// bytes as ntfscat and mtools read them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/stub1/tests/arc/partrestore_fixture.h"
#include "testsupport/filedigest.h"
#include "testsupport/files.h"

namespace restoreomvl_test {
namespace {

using partrestore_test::FatFile;
using partrestore_test::NtfsFile;
using partrestore_test::Q;
using vxscan::Sh;
using namespace partrestore_test;  // NOLINT(google-build-using-namespace): the disk's places

class RestoreOmvl : public PartRestore {
 protected:
  JRV_STATUS LibraryRestore(const std::string& archive, uint64_t dst, ArcLibraryCopy copy) {
    std::unique_ptr<CNewArchive> arc = At(archive);
    CPartition* part = Part(dst);
    if (!part) return JRV_E_BAD_PARAMETER;
    const ArcRestoreOptions library{
        .throughLibrary = true, .libraryCopy = copy, .fixWindows = false};
    return part->ArcRestore(arc.get(), library, 0, 100);
  }

  static std::string ImageText(const std::string& image) {
    const std::vector<uint8_t> b = vxtest::ReadFileBytes(image);
    return {b.begin(), b.end()};
  }

  // The 64-bit little-endian number at `offset` of the image's first sector.
  static uint64_t BootField(const std::string& image, size_t offset) {
    const std::string bytes = ImageText(image);
    uint64_t v = 0;
    for (size_t i = 0; i < 8 && offset + i < bytes.size(); ++i)
      v |= uint64_t{static_cast<uint8_t>(bytes[offset + i])} << (8 * i);
    return v;
  }
};

// An archive of the used clusters only (the free space read as zeros),
// copied whole onto a larger partition, then file by file: ntfsfix finds
// both clean and both hold the source's files.
TEST_F(RestoreOmvl, AUsedClustersNtfsArchiveRestoresOntoALargerPartition) {
  constexpr size_t kNtfsTotalSectors = 0x28;
  for (const ArcLibraryCopy copy : {ArcLibraryCopy::wholeFileSystem, ArcLibraryCopy::fileByFile}) {
    const bool whole = copy == ArcLibraryCopy::wholeFileSystem;
    SCOPED_TRACE(whole ? "whole file system" : "file by file");
    FreshImage();
    CBaseObj::m_writeEnable = 1;
    Scan({image_}, false);
    const std::string ntfs = Archive(kNtfsSrc);
    ASSERT_EQ(LibraryRestore(ntfs, kNtfsDst, copy), JRV_OK);
    Close();
    const std::string src = Extract(kNtfsSrc, kNtfsSectors, "ntfssrc.img");
    // The whole file system keeps its archived size (below); ntfsfix
    // looks for its backup boot sector at the end of the image.
    const std::string dst =
        Extract(kNtfsDst, whole ? kNtfsSectors : kNtfsDstSectors, "ntfsdst.img");
    std::string out;
    EXPECT_EQ(vxtest::NtfsFindings(dst, &out), 0u) << out;
    for (const char* f : {"/big.bin", "/keep.txt"})
      EXPECT_EQ(NtfsFile(dst, f), NtfsFile(src, f)) << f;
    // The whole-file-system copy keeps the archived size; growing it to
    // the partition is the planner's later resize, not the restore's.
    if (whole) {
      EXPECT_EQ(BootField(dst, kNtfsTotalSectors), BootField(src, kNtfsTotalSectors));
    }
  }
}

// A FAT32 archive restored file by file: the volume passes fsck.fat and
// holds the files; it is no NTFS volume, so no NTFS boot code touches its
// boot sector, whose FAT32 record and backup copy stay as formatted.
TEST_F(RestoreOmvl, AFat32ArchiveRestoredFileByFileKeepsItsBootSector) {
  CBaseObj::m_writeEnable = 1;
  Scan({image_}, false);
  const std::string fat32 = Archive(kFat32Src);
  ASSERT_EQ(LibraryRestore(fat32, kFat32Dst, ArcLibraryCopy::fileByFile), JRV_OK);
  Close();
  const std::string src = Extract(kFat32Src, kFat32Sectors, "fat32src.img");
  const std::string dst = Extract(kFat32Dst, kFat32DstSectors, "fat32dst.img");
  int st = 0;
  const std::string check = Sh("fsck.fat -n " + Q(dst), &st);
  EXPECT_EQ(st, 0) << check;
  for (const char* f : {"/big.bin", "/keep.txt"}) EXPECT_EQ(FatFile(dst, f), FatFile(src, f)) << f;
  Sh("mdir -i " + Q(dst) + " ::/dir", &st);
  EXPECT_EQ(st, 0) << "the folder was not copied";
  const std::string bytes = ImageText(dst);
  ASSERT_GE(bytes.size(), 7u * 512);
  EXPECT_EQ(bytes.substr(0x52, 8), "FAT32   ");
  EXPECT_NE(bytes.substr(3, 4), "NTFS");
  // The backup boot sector (sector 6) is the format's copy of sector 0.
  EXPECT_EQ(bytes.substr(0, 512), bytes.substr(6 * 512, 512));
}

// An archive reached over ftp cannot be read at random: refused before
// the archive (which does not even exist here) is read, nothing written.
TEST_F(RestoreOmvl, AnFtpArchiveIsRefusedBeforeItIsRead) {
  CBaseObj::m_writeEnable = 1;
  Scan({image_}, false);
  std::unique_ptr<CNewArchive> arc = At("ftp://backup.invalid/part.qbf");
  const uint64_t before = guards_[0]->writes;
  for (const ArcLibraryCopy copy : {ArcLibraryCopy::wholeFileSystem, ArcLibraryCopy::fileByFile})
    EXPECT_EQ(Part(kNtfsDst)->ArcRestoreOmvl(arc.get(), copy, 0, 100), JRV_E_NO_RANDOM_ACCESS);
  EXPECT_EQ(guards_[0]->writes, before);
  EXPECT_EQ(arc->GetOpenCount(), 0u);
}

// While the step is recorded, a target below the archived file system's
// minimal size is refused; a larger one is taken. Nothing is written.
TEST_F(RestoreOmvl, ATargetBelowTheMinimalSizeIsRefused) {
  CBaseObj::m_writeEnable = 1;
  Scan({image_}, false);
  const std::string ntfs = Archive(kNtfsSrc);
  Close();
  const std::string disk = vxtest::FileDigest(image_);
  CBaseObj::m_writeEnable = 0;
  Scan({image_}, true);
  EXPECT_EQ(LibraryRestore(ntfs, kTiny, ArcLibraryCopy::wholeFileSystem), JRV_E_NO_DISK_SPACE);
  EXPECT_EQ(LibraryRestore(ntfs, kNtfsDst, ArcLibraryCopy::wholeFileSystem), JRV_OK);
  Close();
  EXPECT_EQ(vxtest::FileDigest(image_), disk);
}

}  // namespace
}  // namespace restoreomvl_test
