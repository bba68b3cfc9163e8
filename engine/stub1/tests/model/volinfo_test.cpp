// SPDX-License-Identifier: GPL-2.0-or-later
// The partition's view of its volume's clusters over a scanned MBR disk
// with an NTFS partition holding a few files and a partition without a
// file system: the cluster geometry, the offset of a file's data, a file
// left out of the used-cluster bitmap, and the size estimates that leave
// masked files out or split them off. ntfs-3g (ntfsinfo) and sleuthkit
// (istat) say where the clusters are and how many are in use.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/stub1/model/part/part.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/files.h"
#include "testsupport/textpattern.h"

namespace volinfo_test {

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

constexpr uint64_t kNtfs = 2048, kNtfsSectors = 131072, kRaw = kNtfs + kNtfsSectors;
constexpr uint64_t kRawSectors = 32768, kCluster = 4096;

struct File {
  const char* name;
  size_t bytes;
};
const File kFiles[] = {
    {"pagefile.sys", 3u << 20}, {"data.bin", 200000}, {"big.bin", 8u << 20}, {"small.txt", 300}};

// Pseudo-random bytes, different per seed.
std::string Bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u ^ seed;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// A multi-string of masks.
std::string Masks(std::initializer_list<const char*> masks) {
  std::string out;
  for (const char* m : masks) out.append(m).push_back('\0');
  out.push_back('\0');
  return out;
}

class VolumeInfo : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"mkntfs", "ntfscp", "ntfsinfo", "istat", "ifind"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
    image_ = Image("vol.img", 96ull << 20);
    volume_ = image_ + ".ntfs";
    int st = 0;
    std::string out =
        Sh("printf 'start=2048,size=131072,type=7\\nstart=133120,size=32768,"
           "type=7\\n' | sfdisk -q '" +
               image_ + "' && truncate -s " + std::to_string(kNtfsSectors * 512) + " '" + volume_ +
               "' && mkntfs -F -Q -q -c 4096 -p 2048 -H 255 -S 63 '" + volume_ + "'",
           &st);
    ASSERT_EQ(st, 0) << out;
    uint32_t seed = 1;
    for (const File& f : kFiles) {
      const std::string host = image_ + "." + f.name;
      ASSERT_TRUE(vxtest::WriteFileBytes(host, Bytes(f.bytes, seed++)));
      out = Sh("ntfscp -f '" + volume_ + "' '" + host + "' " + f.name, &st);
      ASSERT_EQ(st, 0) << out;
    }
    out = Sh("dd if='" + volume_ + "' of='" + image_ + "' bs=1M seek=1 conv=notrunc status=none",
             &st);
    ASSERT_EQ(st, 0) << out;
    Scan({image_});
    ASSERT_NE(Disk(0), nullptr);
    ntfs_ = Disk(0)->GetPartByStart(kNtfs);
    raw_ = Disk(0)->GetPartByStart(kRaw);
    ASSERT_TRUE(ntfs_ && raw_);
  }

  // A number ntfsinfo -m prints after `label`.
  uint64_t NtfsInfo(const std::string& label) {
    const std::string out = Sh("ntfsinfo -m '" + volume_ + "'");
    vxtest::PatternGroups m;
    if (!vxtest::TextPattern(label + ":?\\s*(\\d+)").Finds(out, &m)) return 0;
    return std::stoull(m[1]);
  }
  // The clusters of a file's data, as istat lists them.
  std::vector<uint64_t> Clusters(const std::string& name) {
    const std::string inode = Sh("ifind -f ntfs -n '/" + name + "' '" + volume_ + "'");
    const std::string out = Sh("istat -f ntfs '" + volume_ + "' " + inode);
    const size_t at = out.find("Type: $DATA");
    std::vector<uint64_t> clusters;
    if (at == std::string::npos) return clusters;
    std::istringstream lines(out.substr(out.find('\n', at) + 1));
    const vxtest::TextPattern numbers("[0-9 ]+");
    for (std::string line; std::getline(lines, line) && numbers.Matches(line);) {
      std::istringstream words(line);
      for (uint64_t c = 0; words >> c;) clusters.push_back(c);
    }
    return clusters;
  }
  uint64_t UsedBytes() {
    return (NtfsInfo("Volume Size in Clusters") - NtfsInfo("Free Clusters")) * kCluster;
  }

  std::string image_, volume_;
  CPartition* ntfs_ = nullptr;
  CPartition* raw_ = nullptr;
};

TEST_F(VolumeInfo, TheGeometryComesFromTheLibraryOrTheRecord) {
  uint32_t type = 0xEE, clusterSize = 0;
  uint64_t zero = 1, clusters = 0, used = 0;
  ASSERT_EQ(ntfs_->GetVolumeInfo(type, zero, clusterSize, clusters, used), JRV_OK);
  EXPECT_EQ(type, 0xEEu) << "the library's answer leaves the type alone";
  EXPECT_EQ(zero, 0u);
  EXPECT_EQ(clusterSize, kCluster);
  EXPECT_EQ(clusters, NtfsInfo("Volume Size in Clusters"));
  EXPECT_EQ(used * kCluster, UsedBytes());

  // No file system: the record's size in sectors, nothing in use.
  ASSERT_EQ(raw_->GetVolumeInfo(type, zero, clusterSize, clusters, used), JRV_OK);
  EXPECT_EQ(type, 0x07u);
  EXPECT_EQ(zero, 0u);
  EXPECT_EQ(clusters, kRawSectors);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(clusterSize, 0u);
}

TEST_F(VolumeInfo, AFilesOffsetHoldsItsFirstBytes) {
  uint64_t offset = 0;
  ASSERT_EQ(ntfs_->GetFileVolumeOffset("/data.bin", 1, &offset), JRV_OK);
  EXPECT_EQ(offset, Clusters("data.bin").at(0) * kCluster);
  const std::vector<uint8_t> at = vxscan::ReadAt(image_, kNtfs * 512 + offset, 4096);
  const std::string expected = Bytes(200000, 2).substr(0, 4096);
  EXPECT_TRUE(std::memcmp(at.data(), expected.data(), 4096) == 0);
  EXPECT_EQ(ntfs_->GetFileVolumeOffset("/data.bin", 1, nullptr), JRV_OK);
  EXPECT_EQ(ntfs_->GetFileVolumeOffset("/missing.bin", 1, &offset), JRV_E_FILE_IO);
  // Kept inside its record: no cluster of its own.
  EXPECT_NE(ntfs_->GetFileVolumeOffset("/small.txt", 1, &offset), JRV_OK);
  EXPECT_NE(raw_->GetFileVolumeOffset("/data.bin", 1, &offset), JRV_OK);
  EXPECT_EQ(ntfs_->GetVolumeRWBlockRefsNumber(), 0u);
}

TEST_F(VolumeInfo, AnExcludedFileLeavesTheBitmapAndNothingElseDoes) {
  uint64_t clusters = 0, count = 0;
  uint8_t* bits = nullptr;
  ASSERT_EQ(ntfs_->GetVolumeBitmap(&clusters, &bits, &count), JRV_OK);
  const std::vector<uint8_t> before(bits, bits + (count + 7) / 8);
  const std::vector<uint64_t> page = Clusters("pagefile.sys");
  ASSERT_EQ(page.size(), (3u << 20) / kCluster);
  for (uint64_t c : page) ASSERT_TRUE(before[c / 8] & (1u << (c % 8))) << c;

  // Names that hold no clusters, or none at all, change nothing.
  EXPECT_EQ(ntfs_->ExcludeFileContentFromBitmap("/small.txt", 1), JRV_OK);
  EXPECT_NE(ntfs_->ExcludeFileContentFromBitmap("/missing.sys", 1), JRV_OK);
  ASSERT_EQ(ntfs_->GetVolumeBitmap(&clusters, &bits, &count), JRV_OK);
  EXPECT_EQ(std::vector<uint8_t>(bits, bits + before.size()), before);

  ASSERT_EQ(ntfs_->ExcludeFileContentFromBitmap("/pagefile.sys", 1), JRV_OK);
  ASSERT_EQ(ntfs_->GetVolumeBitmap(&clusters, &bits, &count), JRV_OK);
  std::vector<uint8_t> expected = before;
  for (uint64_t c : page) expected[c / 8] &= uint8_t(~(1u << (c % 8)));
  EXPECT_EQ(std::vector<uint8_t>(bits, bits + before.size()), expected);
  EXPECT_TRUE(ntfs_->IsDirectWriteEnable());
  ntfs_->ReleaseVolumeBitmap();
  EXPECT_EQ(ntfs_->GetVolumeRWBlockRefsNumber(), 0u);
}

TEST_F(VolumeInfo, EstimatesLeaveOutExactlyTheMaskedFiles) {
  const uint64_t used = UsedBytes();
  const uint64_t big = Clusters("big.bin").size() * kCluster;
  const uint64_t data = Clusters("data.bin").size() * kCluster;
  ASSERT_EQ(big, 8u << 20);

  uint64_t size = 77;
  EXPECT_EQ(ntfs_->GetEstimateMinSize(0, 0, 0, nullptr, "", nullptr, 1, &size), JRV_OK);
  EXPECT_EQ(size, 77u) << "without masks nothing is estimated";
  const std::string bigMask = Masks({"big.bin"});
  ASSERT_EQ(ntfs_->GetEstimateMinSize(0, 0, 0, bigMask.c_str(), nullptr, nullptr, 1, &size),
            JRV_OK);
  EXPECT_EQ(size, used - big);
  // The swap file is never a mask: leaving it out by name changes nothing.
  const std::string pageMask = Masks({"/pagefile.sys", "/nothing.here"});
  ASSERT_EQ(ntfs_->GetEstimateMinSize(0, 0, 0, pageMask.c_str(), nullptr, nullptr, 1, &size),
            JRV_OK);
  EXPECT_EQ(size, used);

  uint64_t stays = 0, moves = 0;
  const std::string dataMask = Masks({"/data.bin"});
  ASSERT_EQ(ntfs_->GetEstimateSplitMinSize(bigMask.c_str(), dataMask.c_str(), &stays, &moves),
            JRV_OK);
  EXPECT_EQ(stays, used - big - data);
  EXPECT_GT(moves, big);
  EXPECT_LT(moves, kNtfsSectors * 512 - stays);
  EXPECT_EQ(ntfs_->GetEstimateSplitMinSize(bigMask.c_str(), nullptr, nullptr, &moves), JRV_OK);
  EXPECT_EQ(ntfs_->GetLockCount(), 0u);
  EXPECT_EQ(ntfs_->GetVolumeRWBlockRefsNumber(), 0u);
}

TEST(ExcludePaths, ACopyIsUtf8WhateverTheFileHeld) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\Windows\\Temp /s", "C:\\Windows\\Temp /s"},
      {"/donn\xC3\xA9"
       "es/\xE2\x82\xAC.txt",
       "/donn\xC3\xA9"
       "es/\xE2\x82\xAC.txt"},
      {"", ""},
      // Not UTF-8, and the host's own text is UTF-8 too: nothing is left.
      {"/caf\xE9.txt", ""},
  };
  for (const auto& c : cases) {
    std::unique_ptr<char[]> copy(CPartition::DuplicateExcludePath(c.in));
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy.get(), c.out);
    EXPECT_NE(copy.get(), c.in);
  }
  EXPECT_EQ(CPartition::DuplicateExcludePath(nullptr), nullptr);
}

}  // namespace

}  // namespace volinfo_test
