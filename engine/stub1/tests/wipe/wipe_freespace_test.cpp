// SPDX-License-Identifier: GPL-2.0-or-later
// The free-space wipe of the demo disk's three volumes (FAT32, HFS+, NTFS):
// a deleted file's bytes are gone from the disk, every kept file reads back
// the same through the outside readers, and each volume's checker finds it
// clean, also when the wipe is cut off after any of its first writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_disk.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/wipe/partwipe.h"
#include "mirel/errorcodes.h"
#include "polder/cnafile.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/files.h"
#include "testsupport/treepaths.h"

namespace {

using vxscan::kDemoEfi;
using vxscan::kDemoEnd;
using vxscan::kDemoMac;
using vxscan::kDemoWin;
using vxscan::Sh;

struct Volume {
  const char* name;
  uint64_t start, end;  // sectors, end exclusive
};
const Volume kFat{"fat32", kDemoEfi, kDemoMac};
const Volume kHfs{"hfs", kDemoMac, kDemoWin};
const Volume kNtfs{"ntfs", kDemoWin, kDemoEnd + 1};

std::string Content(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

// Bytes no file system writes by itself: the deleted file's content.
std::string Marker(const Volume& v) {
  std::string unit = std::string("DELETED-SECRET-") + v.name + "-";
  std::string s;
  while (s.size() < 50000) s += unit;
  return s;
}

// Read in blocks and searched in place: the image is some hundred
// megabytes. Each block keeps the end of the one before, shorter than the
// needle, so that a needle across the seam is found once.
size_t Occurrences(const std::string& image, const std::string& needle) {
  constexpr size_t kBlock = 4 << 20;
  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || needle.empty()) {
    if (fd >= 0) ::close(fd);
    return 0;
  }
  std::vector<uint8_t> buffer(kBlock + needle.size());
  size_t kept = 0, n = 0;
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer.data() + kept, kBlock, at);
    if (got <= 0) break;
    at += got;
    const size_t length = kept + static_cast<size_t>(got);
    const uint8_t* from = buffer.data();
    const uint8_t* const end = buffer.data() + length;
    while (const void* hit =
               memmem(from, static_cast<size_t>(end - from), needle.data(), needle.size())) {
      ++n;
      from = static_cast<const uint8_t*>(hit) + 1;
    }
    kept = std::min(length, needle.size() - 1);
    std::memmove(buffer.data(), end - kept, kept);
  }
  ::close(fd);
  return n;
}

class FreeSpaceWipe : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"fsck.fat", "ntfsfix", "mtype", "ntfscat", "fls", "icat"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  CPartition* Part(const Volume& v) { return Disk(0) ? Disk(0)->GetPartByStart(v.start) : nullptr; }

  // Writes /keep.bin and /gone.bin through the engine's file access, then
  // deletes /gone.bin: its clusters are free and still hold its bytes.
  void Populate(const Volume& v) {
    CPartition* part = Part(v);
    ASSERT_NE(part, nullptr);
    CBaseObj::m_writeEnable = 1;
    part->EnableLock();
    OMVL::CRWBlock* block = part->GetVolumeRWBlock(RWBlockLoan{.lock = true});
    ASSERT_NE(block, nullptr);
    {
      std::unique_ptr<CNAFile> file(CreateOMVLFile(block));
      ASSERT_NE(file, nullptr);
      for (const auto& [path, content] :
           {std::pair<std::string, std::string>{"/keep.bin", Content(70000, 7)},
            {"/gone.bin", Marker(v)}}) {
        ASSERT_EQ(
            file->OpenCreateFile(path.c_str(), NAFILE_CREATE_ALWAYS, NAFILE_READ | NAFILE_WRITE, 0),
            0u);
        ASSERT_EQ(file->WriteFile(content.data(), static_cast<uint32_t>(content.size())), 0u);
        ASSERT_EQ(file->CloseFile(), 0u);
      }
      ASSERT_EQ(file->DeleteFile("/gone.bin"), 0u);
    }
    part->ReleaseVolumeRWBlock();
    part->DisableLock();
    CBaseObj::m_writeEnable = 0;
  }

  // /keep.bin as the outside reader of the volume's kind sees it.
  std::string Kept(const std::string& image, const Volume& v) {
    std::string out;
    int st = -1;
    const std::string off = std::to_string(v.start);
    if (&v == &kFat) {
      out = Sh("mtype -i '" + image + "@@" + std::to_string(v.start * 512) + "' ::/keep.bin", &st);
    } else if (&v == &kNtfs) {
      const std::string part = image + ".ntfs";
      EXPECT_TRUE(vxtest::ExtractRange(image, v.start * 512, (v.end - v.start) * 512, part));
      out = Sh("ntfscat '" + part + "' /keep.bin; r=$?; rm -f '" + part + "'; exit $r", &st);
    } else {
      const std::string inode = vxscan::Trim(Sh("fls -f hfs -o " + off + " '" + image +
                                                "' | awk -F'\\t' '$2==\"keep.bin\"{print $1}'"
                                                " | awk '{print $NF}' | tr -d ':' | cut -d- -f1"));
      if (inode.empty()) return "<missing>";
      out = Sh("icat -f hfs -o " + off + " '" + image + "' " + inode, &st);
    }
    return st == 0 ? out : "<missing>";
  }

  int Checker(const std::string& image, const Volume& v) {
    int st = -1;
    if (&v == &kHfs) {
      Sh("'" + vxtest::BinaryDir() + "/engine/vantryx-fsck-hfs' -n --offset " +
             std::to_string(v.start * 512) + " --length " +
             std::to_string((v.end - v.start) * 512) + " '" + image + "'",
         &st);
      return st;
    }
    const std::string part = image + ".vol";
    if (!vxtest::ExtractRange(image, v.start * 512, (v.end - v.start) * 512, part)) return -1;
    Sh(std::string(&v == &kFat ? "fsck.fat -n" : "ntfsfix -n") + " '" + part + "'", &st);
    Sh("rm -f '" + part + "'");
    return st;
  }

  // The wipe of one volume's free space with one pass of 0xC3, verified.
  JRV_STATUS WipeFree(const Volume& v) {
    CPartition* part = Part(v);
    if (!part) return JRV_E_INTERNAL;
    uint8_t pattern = 0xC3;
    uint32_t pass = 1;
    CBaseObj::m_writeEnable = 1;
    const JRV_STATUS rc =
        CPartitionWipe(*part).Wipe(PartitionWipeOptions{}, 255, 100, 1, &pattern, &pass);
    CBaseObj::m_writeEnable = 0;
    return rc;
  }
};

// One volume per case, so that ctest runs the three side by side: the
// volume's deleted bytes go, its kept file and its checker stay whole, and
// the other two volumes keep every byte they had.
class FreeSpaceWipeEach : public FreeSpaceWipe,
                          public ::testing::WithParamInterface<const Volume*> {};

TEST_P(FreeSpaceWipeEach, DeletedBytesGoAndEveryVolumeStaysWhole) {
  const Volume& v = *GetParam();
  const std::string image = DemoImage();
  Scan({image}, false);
  ASSERT_NO_FATAL_FAILURE(Populate(v));
  Close();
  ASSERT_GT(Occurrences(image, std::string("DELETED-SECRET-") + v.name), 0u)
      << "the deleted file's bytes must be on the disk before the wipe";
  ASSERT_EQ(Kept(image, v), Content(70000, 7));
  ASSERT_EQ(Checker(image, v), 0);
  std::vector<std::vector<uint8_t>> others;
  for (const Volume* o : {&kFat, &kHfs, &kNtfs})
    if (o != &v) others.push_back(vxscan::ReadAt(image, o->start * 512, (o->end - o->start) * 512));
  Scan({image}, false);
  EXPECT_EQ(WipeFree(v), JRV_OK);
  Close();
  EXPECT_EQ(Occurrences(image, std::string("DELETED-SECRET-") + v.name), 0u);
  EXPECT_EQ(Kept(image, v), Content(70000, 7));
  // NTFS keeps its boot sector's copy after the last cluster: a wipe that
  // took the sectors past the clusters for free space fails here.
  EXPECT_EQ(Checker(image, v), 0);
  // The free clusters hold the pass's byte.
  const std::vector<uint8_t> bytes = vxscan::ReadAt(image, v.start * 512, (v.end - v.start) * 512);
  size_t filled = 0;
  for (size_t s = 0; s + 512 <= bytes.size(); s += 512)
    filled += std::all_of(bytes.begin() + s, bytes.begin() + s + 512,
                          [](uint8_t b) { return b == 0xC3; });
  EXPECT_GT(filled, (v.end - v.start) / 2);
  // Nothing outside the volume changed.
  size_t other = 0;
  for (const Volume* o : {&kFat, &kHfs, &kNtfs}) {
    if (o == &v) continue;
    SCOPED_TRACE(o->name);
    EXPECT_TRUE(vxscan::ReadAt(image, o->start * 512, (o->end - o->start) * 512) ==
                others[other++]);
    EXPECT_EQ(Checker(image, *o), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, FreeSpaceWipeEach, ::testing::Values(&kFat, &kHfs, &kNtfs),
                         [](const ::testing::TestParamInfo<const Volume*>& i) {
                           return std::string(i.param->name);
                         });

// The standard request: the method's passes over the free clusters, then
// the library's own pass of zeros over the file system's free space.
TEST_F(FreeSpaceWipe, TheStandardRequestEndsWithTheLibrarysZeroPass) {
  const std::string image = DemoImage();
  Scan({image}, false);
  ASSERT_NO_FATAL_FAILURE(Populate(kFat));
  Close();
  Scan({image}, false);
  CPartition* part = Part(kFat);
  ASSERT_NE(part, nullptr);
  _WIPE_PARAMETERS request{};
  request.method = 6;  // one random pass
  request.verification = 0;
  request.wholeDisk = 0;
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(CPartitionWipe(*part).Wipe(&request), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(Occurrences(image, "DELETED-SECRET-fat32"), 0u);
  EXPECT_EQ(Kept(image, kFat), Content(70000, 7));
  EXPECT_EQ(Checker(image, kFat), 0);
  // The last sectors of the volume are free clusters: zeros now.
  const std::vector<uint8_t> tail = vxscan::ReadAt(image, (kFat.end - 64) * 512, 64 * 512);
  EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(FreeSpaceWipe, AVolumeThatDoesNotCheckCleanIsRefused) {
  const std::string image = DemoImage();
  // A lost cluster chain in both FATs: fsck.fat sees it.
  const std::vector<uint8_t> boot = vxscan::ReadAt(image, kDemoEfi * 512, 512);
  ASSERT_EQ(boot.size(), 512u);
  const uint64_t reserved = le::get<uint16_t>(&boot[0x0E]);
  const uint64_t fatSectors = le::get<uint32_t>(&boot[0x24]);
  const uint8_t end[4] = {0xFF, 0xFF, 0xFF, 0x0F};
  for (uint64_t copy = 0; copy < boot[0x10]; ++copy)
    ASSERT_TRUE(vxtest::WriteFileBytesAt(
        image, (kDemoEfi + reserved + copy * fatSectors) * 512 + 4 * 1000, end, 4));
  const std::string before = vxtest::FileDigest(image);
  Scan({image}, false);
  EXPECT_NE(WipeFree(kFat), JRV_OK);
  Close();
  EXPECT_EQ(vxtest::FileDigest(image), before) << "a refused wipe wrote";
}

// A cut after any of the wipe's writes leaves the volume clean and its
// files whole: the wipe writes nothing but free clusters. Two cut points
// are sampled (the first write, and one inside the first pass), each
// followed by a wipe started again that completes.
TEST_F(FreeSpaceWipe, ACutAtAnyWriteLeavesTheVolumeClean) {
  const std::string image = DemoImage();
  Scan({image}, false);
  ASSERT_NO_FATAL_FAILURE(Populate(kFat));
  Close();
  const std::string populated = image + ".populated";
  Sh("cp --sparse=always '" + image + "' '" + populated + "'");
  for (int64_t cut : {0, 3}) {
    SCOPED_TRACE(cut);
    std::string restore = "cp --sparse=always '" + populated + "' '";
    restore += image;
    restore += "'";
    Sh(restore);
    Scan({image}, false);
    guards_[0]->writesLeft = cut;
    EXPECT_NE(WipeFree(kFat), JRV_OK);
    Close();
    EXPECT_EQ(Checker(image, kFat), 0);
    EXPECT_EQ(Kept(image, kFat), Content(70000, 7));
    // Started again as a user would: it completes.
    Scan({image}, false);
    EXPECT_EQ(WipeFree(kFat), JRV_OK);
    Close();
    EXPECT_EQ(Checker(image, kFat), 0);
    EXPECT_EQ(Occurrences(image, "DELETED-SECRET-fat32"), 0u);
  }
}

}  // namespace
