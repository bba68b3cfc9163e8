// SPDX-License-Identifier: GPL-2.0-or-later
// The restore through the file-system library: a partition archive of
// used clusters only, as a backup writes it, is mounted as a block device
// and copied onto another partition, as a whole file system or file by
// file, and the result is judged by ntfsfix, fsck.fat and the files'
// bytes as ntfscat and mtools read them.
#include <gtest/gtest.h>

#include <filesystem>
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

// An NTFS volume that ntfs-3g filled as Windows would: a downloaded file
// with its zone mark stream and old times, a sparse file written only at
// its end, and a compressed folder with a compressed file.
std::string MakeRichNtfs(const std::string& dir) {
  const std::string image = dir + "/rich.img", mnt = dir + "/rich.mnt";
  int st = 0;
  const std::string out =
      Sh("set -e; truncate -s " + std::to_string(kNtfsSectors * 512) + " " + Q(image) +
             " && mkntfs -F -Q -q -s 512 -c 4096 -L SRCNTFS -p " + std::to_string(kNtfsSrc) +
             " -H 255 -S 63 " + Q(image) + " >/dev/null 2>&1 && mkdir -p " + Q(mnt) +
             " && ntfs-3g " + Q(image) + " " + Q(mnt) + " && cd " + Q(mnt) +
             " && echo hello > note.txt"
             " && setfattr -n user.Zone.Identifier -v \"$(printf '[ZoneTransfer]\\r\\nZoneId=3')\" "
             "note.txt"
             " && truncate -s 16M sparse.bin"
             " && printf tail | dd of=sparse.bin bs=1 seek=16777212 conv=notrunc status=none"
             " && mkdir packed && setfattr -n system.ntfs_attrib_be -v 0x00000810 packed"
             " && yes 'a line that compresses well' | head -c 1000000 > packed/text.txt"
             " && for i in $(seq 1 96); do head -c 65536 /dev/urandom >> frag.bin;"
             " head -c 65536 /dev/zero > gap$i; done && rm gap*"
             " && touch -d '2001-02-03 04:05:06.5' note.txt"
             " && touch -a -d '2002-03-04 05:06:07' sparse.bin"
             " && touch -m -d '2003-04-05 06:07:08' packed/text.txt"
             " && cd / && umount " +
             Q(mnt),
         &st);
  return st ? "ntfs-3g: " + out : std::string{};
}

// Every file and folder of an NTFS volume as ntfs-3g reads it, one line
// each: its bytes' digest, size, times (creation included), attributes
// and named streams. The volume is mounted read-only, so that reading
// changes no access time.
std::string NtfsManifest(const std::string& image, const std::string& mnt) {
  int st = 0;
  const std::string out = Sh(
      "mkdir -p " + Q(mnt) + " && ntfs-3g -o ro " + Q(image) + " " + Q(mnt) + " && cd " + Q(mnt) +
          " && find . -mindepth 1 | LC_ALL=C sort | while read -r f; do"
          " printf '%s %s' \"$f\" \"$(stat -c '%s %y %x' \"$f\")\";"
          " getfattr -n system.ntfs_crtime_be -e hex \"$f\" | sed -n 2p | tr '\\n' ' ';"
          " getfattr -n system.ntfs_attrib_be -e hex \"$f\" | sed -n 2p | tr '\\n' ' ';"
          " getfattr -d -m '^user[.]' -e base64 \"$f\" | sed 1d | tr '\\n' ' ';"
          " if [ -f \"$f\" ]; then sha256sum < \"$f\"; else echo; fi; done; cd /; umount " +
          Q(mnt),
      &st);
  return st ? "manifest failed: " + out : out;
}

// The bytes the named file's data takes on the volume, as ntfsinfo says.
uint64_t NtfsDataBytes(const std::string& image, const std::string& file) {
  const std::string out = Sh("ntfsinfo -F " + Q(file) + " " + Q(image) +
                             " 2>/dev/null | sed -n '/attribute [$]DATA/,$p' | grep -m1 -i "
                             "'Compressed size' | sed 's/.*(0x\\([0-9a-fA-F]*\\)).*/\\1/'");
  return out.empty() ? UINT64_MAX : std::stoull(out, nullptr, 16);
}

// The bytes the process has read through the kernel so far, as it counts
// them (rchar).
uint64_t ProcessBytesRead() {
  const std::vector<uint8_t> b = vxtest::ReadFileBytes("/proc/self/io");
  const std::string text(b.begin(), b.end());
  const size_t at = text.find("rchar: ");
  return at == std::string::npos ? 0 : std::stoull(text.substr(at + 7));
}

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

  // The disk with the volume MakeRichNtfs makes as its NTFS source,
  // scanned and archived.
  std::string ArchiveRichNtfs() {
    const std::string made = MakeRichNtfs(dir_.path());
    EXPECT_EQ(made, "");
    Sh("dd if=" + Q(dir_ / "rich.img") + " of=" + Q(image_) + " bs=1M oflag=seek_bytes seek=" +
       std::to_string(kNtfsSrc * 512) + " conv=notrunc status=none");
    CBaseObj::m_writeEnable = 1;
    Scan({image_}, false);
    return Archive(kNtfsSrc);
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

// Restored file by file, the volume keeps what NTFS holds besides the
// files' data: named streams, the three times, compression and holes.
// ntfs-3g reads both volumes, ntfsinfo tells the sparse file's clusters
// and ntfsfix finds the restored volume clean.
TEST_F(RestoreOmvl, AnNtfsVolumeRestoredFileByFileKeepsStreamsTimesAndForm) {
  for (const char* tool : {"ntfs-3g", "setfattr", "getfattr", "ntfsinfo"})
    if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
  const std::string ntfs = ArchiveRichNtfs();
  ASSERT_EQ(LibraryRestore(ntfs, kNtfsDst, ArcLibraryCopy::fileByFile), JRV_OK);
  Close();
  const std::string src = Extract(kNtfsSrc, kNtfsSectors, "ntfssrc.img");
  const std::string dst = Extract(kNtfsDst, kNtfsDstSectors, "ntfsdst.img");
  std::string out;
  EXPECT_EQ(vxtest::NtfsFindings(dst, &out), 0u) << out;

  const std::string before = NtfsManifest(src, dir_ / "src.mnt");
  // The source holds what is to be kept: a stream, a compressed file.
  ASSERT_NE(before.find("user.Zone.Identifier=0s"), std::string::npos) << before;
  ASSERT_NE(before.find("./packed/text.txt 1000000"), std::string::npos) << before;
  ASSERT_NE(before.find("0x00000820"), std::string::npos) << before;
  EXPECT_EQ(NtfsManifest(dst, dir_ / "dst.mnt"), before);
  // The hole stays a hole: the sparse file takes the one cluster of its
  // tail, and the compressed file less than its size.
  EXPECT_EQ(NtfsDataBytes(dst, "/sparse.bin"), NtfsDataBytes(src, "/sparse.bin"));
  EXPECT_LT(NtfsDataBytes(dst, "/packed/text.txt"), 1000000u / 4);
}

// A file in 96 fragments between the volume's tables, read back and forth
// with them: each archived block is read about once, as the kernel counts
// the bytes the restore reads, not once for every return to it.
TEST_F(RestoreOmvl, AFileByFileRestoreReadsTheArchiveAboutOnce) {
  for (const char* tool : {"ntfs-3g", "setfattr"})
    if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
  const std::string ntfs = ArchiveRichNtfs();
  const uint64_t archive = std::filesystem::file_size(ntfs);
  const uint64_t before = ProcessBytesRead();
  ASSERT_NE(before, 0u) << "no read count";
  ASSERT_EQ(LibraryRestore(ntfs, kNtfsDst, ArcLibraryCopy::fileByFile), JRV_OK);
  const uint64_t read = ProcessBytesRead() - before;
  EXPECT_LT(read, 2 * archive) << "the restore read " << read << " bytes of a " << archive
                               << "-byte archive";
  Close();
  const std::string src = Extract(kNtfsSrc, kNtfsSectors, "ntfssrc.img");
  const std::string dst = Extract(kNtfsDst, kNtfsDstSectors, "ntfsdst.img");
  EXPECT_EQ(NtfsFile(dst, "/frag.bin"), NtfsFile(src, "/frag.bin"));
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
