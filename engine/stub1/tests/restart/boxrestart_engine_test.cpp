// SPDX-License-Identifier: GPL-2.0-or-later
// The legacy restart record "XOBR" runs the box restart over the engine's
// own partition-table tree: a box volume on the first partition of an MBR
// disk gets back what its difference file on the second (a FAT volume
// mtools filled) holds.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/boot/boxrestart.h"
#include "engine/stub1/restart/restartlegacy.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/files.h"

namespace {

// Both volumes are counted in 512-byte sectors. The box takes 2048 of them, 1 MiB, which is
// exactly kClusters * kCluster (256 * 4096), so the bitmap has one bit for each cluster of the
// volume.
constexpr uint64_t kBoxStart = 2048, kBoxSectors = 2048, kFatStart = 4096, kFatSectors = 32768;
constexpr uint32_t kCluster = 4096, kClusters = 256, kHeaderSize = 512;
// Byte offsets within the difference file. The 256 bits need 32 bytes, so the bitmap ends well
// before the data.
constexpr uint32_t kBitmapAt = 1024, kDataAt = 4096;

// Writes in host byte order without a bounds check: the caller keeps at + sizeof v within b.
template <typename T>
void Put(std::vector<uint8_t>& b, size_t at, T v) {
  std::memcpy(&b[at], &v, sizeof v);
}

class LegacyBoxRestart : public vxstub::EngineTest {};

TEST_F(LegacyBoxRestart, TheRecordAppliesTheDifferenceFile) {
  VX_NEED_TOOLS("mmd", "mcopy");
  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  const std::string image = work_.file("disk.img");
  int st = 0;
  vxscan::Sh("truncate -s 24M '" + image +
                 "' && printf 'label: dos\\nstart=2048, size=2048, "
                 "type=7\\nstart=4096, size=32768, type=e\\n' | sfdisk -q --no-reread "
                 "--no-tell-kernel '" +
                 image + "'",
             &st);
  ASSERT_EQ(st, 0);
  const std::string fat = work_.file("fat.img");
  // mkfs.fat counts in 1 KiB blocks: 16384 of them are the 32768 sectors of the second partition.
  vxscan::Sh("mkfs.fat -C -F 16 '" + fat + "' 16384 >/dev/null", &st);
  ASSERT_EQ(st, 0);

  // The fixed seed gives the same bytes on every run, and the two buffers differ, so a cluster
  // copied wrongly shows up.
  std::mt19937 random(3);
  std::vector<uint8_t> former(kBoxSectors * 512), data(uint64_t{kClusters} * kCluster);
  for (auto& b : former) b = static_cast<uint8_t>(random());
  for (auto& b : data) b = static_cast<uint8_t>(random());
  std::vector<uint8_t> header(kHeaderSize, 0);
  std::memcpy(header.data(), kBoxMagic, 8);
  Put<uint32_t>(header, 32, 512);
  Put<uint32_t>(header, 44, kCluster);
  Put<uint32_t>(header, 48, kClusters);
  Put<uint32_t>(header, 52, kBitmapAt);
  Put<uint32_t>(header, 60, kDataAt);
  Put<uint16_t>(header, 74, kHeaderSize);
  // The value 100 is the byte offset at which the name is stored below, its terminating zero
  // included.
  Put<uint16_t>(header, 84, 100);
  const char16_t name[] = u"/VOL.DIF";
  std::memcpy(&header[100], name, sizeof name);
  std::vector<uint8_t> file(kDataAt + data.size(), 0);
  std::memcpy(file.data(), header.data(), kHeaderSize);
  // The header displaces the box's first sector, so the file carries the former one right behind
  // its own header.
  std::memcpy(&file[kHeaderSize], former.data(), 512);
  file[kBitmapAt] = 0x06;  // clusters 1 and 2
  // Every cluster has data here, marked or not, at kDataAt + n * kCluster. Applying an unmarked
  // one would therefore spoil the comparison.
  std::memcpy(&file[kDataAt], data.data(), data.size());
  vxtest::WriteFileBytes(work_.file("vol.dif"), file);
  vxscan::Sh("mcopy -i '" + fat + "' '" + work_.file("vol.dif") + "' ::/VOL.DIF", &st);
  ASSERT_EQ(st, 0);
  std::vector<uint8_t> box = former;
  std::memcpy(box.data(), header.data(), kHeaderSize);
  vxtest::WriteFileBytesAt(image, kBoxStart * 512, box.data(), box.size());
  ASSERT_TRUE(vxtest::PutFileAt(fat, image, kFatStart * 512));
  // Digests the FAT partition alone, so the check after the restart shows whether the volume
  // holding the file was altered.
  const auto fatSum = [&image] {
    const std::string volume = image + ".fat";
    EXPECT_TRUE(vxtest::ExtractRange(image, kFatStart * 512, kFatSectors * 512, volume));
    return vxtest::FileDigest(volume);
  };
  const std::string fatBefore = fatSum();

  ASSERT_EQ(Start(image), 0u);
  RRec = LegacyRestartRecord{};
  RRec.kind = kLegacyActionRecord;
  RRec.code = kLegacyBoxRestart;
  EXPECT_EQ(stubRestartAct(kLegacyBoxRestart, RRec.params, 0), 0u);
  // RRec is global and would otherwise carry this record into later tests.
  RRec = LegacyRestartRecord{};
  stubDone();

  // Only bytes 4096 to 12287 come from the file's data; the rest, the first sector included, must
  // be the former content.
  std::vector<uint8_t> expected = former;
  std::memcpy(&expected[kCluster], &data[kCluster], 2 * kCluster);
  const std::vector<uint8_t> all = vxtest::ReadFileBytes(image);
  // std::equal does not check the end of its second range, so the size is checked first.
  ASSERT_GE(all.size(), (kBoxStart + kBoxSectors) * 512);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), all.begin() + kBoxStart * 512));
  EXPECT_EQ(fatSum(), fatBefore);
}

}  // namespace
