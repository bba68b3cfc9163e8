// SPDX-License-Identifier: GPL-2.0-or-later
// The fuzz targets' image form: what tools/fuzz/sparse_image.py writes
// reads back as the image it came from, and hostile descriptions stay
// inside their bounds.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/fuzz/fuzzimage.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace {

using vxfuzz::kImageSector;
using vxfuzz::SparseImage;

std::vector<uint8_t> Whole(const SparseImage& image) {
  std::vector<uint8_t> out(image.bytes());
  image.Read(0, image.sectors(), out.data());
  return out;
}

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

TEST(FuzzImage, TheWriterAndTheReaderAgree) {
  // Zero sectors, data, a run of one value longer than one record holds
  // and a last sector cut short.
  std::vector<uint8_t> image(300 * kImageSector + 100, 0);
  for (size_t i = 3 * kImageSector; i < 140 * kImageSector; ++i)
    image[i] = static_cast<uint8_t>(i * 7);
  std::memset(image.data() + 150 * kImageSector, 0xFF, 100 * kImageSector);
  image[299 * kImageSector + 5] = 9;
  image[300 * kImageSector + 99] = 1;

  vxtest::TempDir dir;
  ASSERT_TRUE(vxtest::WriteFileBytes(dir / "image", image));
  int status = -1;
  vxtest::RunShell("python3 '" + vxtest::SourceDir() +
                       "/tools/fuzz/sparse_image.py' --options 5 '" + (dir / "image") + "' '" +
                       (dir / "seed") + "'",
                   &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::vector<uint8_t> seed = vxtest::ReadFileBytes(dir / "seed");
  // Zero sectors cost nothing, and the run of 0xFF one small record.
  EXPECT_LT(seed.size(), 140u * kImageSector);

  SparseImage read(seed.data(), seed.size(), 1u << 20);
  EXPECT_EQ(read.options(), 5);
  ASSERT_EQ(read.sectors(), 301u);
  image.resize(301 * kImageSector, 0);
  EXPECT_EQ(Whole(read), image);
}

TEST(FuzzImage, HostileDescriptionsStayBounded) {
  std::vector<uint8_t> in = {0x01};
  Put32(in, 0xFFFFFFFF);  // far more sectors than allowed
  // A data record for sector 2, then a second one for sector 2 that wins,
  // then a fill over 0-9 that data sectors beat, then a cut-short record.
  Put32(in, 2);
  in.push_back(0x00);
  in.insert(in.end(), kImageSector, 0xAA);
  Put32(in, 2);
  in.push_back(0x00);
  in.insert(in.end(), kImageSector, 0xBB);
  Put32(in, 0);
  in.insert(in.end(), {0x80, 9, 0, 0x11});
  Put32(in, 5);
  in.insert(in.end(), {0x7F, 0x42, 0x43});  // 128 sectors announced, 2 bytes given

  SparseImage image(in.data(), in.size(), 16);
  EXPECT_EQ(image.sectors(), 16u);
  std::vector<uint8_t> all = Whole(image);
  EXPECT_EQ(all[0], 0x11);
  EXPECT_EQ(all[2 * kImageSector], 0xBB);
  EXPECT_EQ(all[5 * kImageSector], 0x42);
  EXPECT_EQ(all[5 * kImageSector + 1], 0x43);
  EXPECT_EQ(all[5 * kImageSector + 2], 0x00);
  EXPECT_EQ(all[9 * kImageSector], 0x11);
  EXPECT_EQ(all[10 * kImageSector], 0x00);

  // Fill runs past the cap are left out.
  std::vector<uint8_t> many = {0, 10, 0, 0, 0};
  for (size_t i = 0; i < vxfuzz::kMaxFills + 5; ++i) {
    Put32(many, 0);
    many.insert(many.end(), {0x80, 0, 0, static_cast<uint8_t>(i)});
  }
  SparseImage capped(many.data(), many.size(), 100);
  uint8_t sector[kImageSector];
  capped.Read(0, 1, sector);
  EXPECT_EQ(sector[0], vxfuzz::kMaxFills - 1);
}

TEST(FuzzImage, WritesStayInsideTheirBudget) {
  const uint8_t head[] = {0, 100, 0, 0, 0};
  SparseImage image(head, sizeof head, 100, /*writeBudget=*/4);
  std::vector<uint8_t> data(5 * kImageSector, 0x5A);
  EXPECT_FALSE(image.Write(0, 5, data.data()));
  EXPECT_TRUE(image.Write(0, 4, data.data()));
  EXPECT_TRUE(image.Write(1, 3, data.data()));  // the same sectors again
  EXPECT_FALSE(image.WriteBytes(4 * kImageSector + 10, 1, data.data()));
  EXPECT_TRUE(image.WriteBytes(kImageSector - 1, 2, reinterpret_cast<const uint8_t*>("xy")));
  uint8_t bytes[4];
  image.ReadBytes(kImageSector - 2, 4, bytes);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "\x5Axy\x5A");
  EXPECT_EQ(image.NonZeroSectors(), (std::vector<uint64_t>{0, 1, 2, 3}));
}

}  // namespace
