// SPDX-License-Identifier: GPL-2.0-or-later
// A Mac volume that a cut-off shrink left marked, on a disk with no
// restart record (a copy shrunk after it was made keeps none): the next
// start puts it in order as the volume's next resize would, and the HFS+
// checker then finds it clean. The same leaked block on a volume without
// the mark is not ours to mend: the start leaves the disk as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/stub1/tests/commit_fixture.h"
#include "prim/byteorder.h"
#include "testsupport/filedigest.h"
#include "testsupport/files.h"
#include "testsupport/treepaths.h"

namespace {

using vxscan::kDemoMac;
using vxscan::kDemoWin;
using vxscan::ReadAt;
using vxscan::Sh;

constexpr uint64_t kHeaderAt = kDemoMac * 512 + 1024;
constexpr uint32_t kResizing = 0x52535A2B;  // "RSZ+"
constexpr uint32_t kUnmounted = 1u << 8;

// The HFS+ checker's exit status on the Mac volume, 0 when clean.
int HfsChecker(const std::string& image) {
  int st = -1;
  Sh("'" + vxtest::BinaryDir() + "/engine/vantryx-fsck-hfs' -n --offset " +
         std::to_string(kDemoMac * 512) + " --length " +
         std::to_string((kDemoWin - kDemoMac) * 512) + " '" + image + "'",
     &st);
  return st;
}

uint32_t MountVersion(const std::string& image) {
  const std::vector<uint8_t> vh = ReadAt(image, kHeaderAt, 512);
  return vh.size() == 512 ? be::get<uint32_t>(&vh[8]) : 0;
}

// What a shrink cut between its mark and its commit leaves: a free block
// marked in use in the bitmap with the free count not following, and,
// with `marked`, the header's mark of a resize under way (the volume in
// use).
void LeaveCutShrink(const std::string& image, bool marked) {
  std::vector<uint8_t> vh = ReadAt(image, kHeaderAt, 512);
  ASSERT_EQ(vh.size(), 512u);
  const uint64_t blockSize = be::get<uint32_t>(&vh[0x28]);
  const uint64_t bitmapAt = kDemoMac * 512 + be::get<uint32_t>(&vh[0x80]) * blockSize;
  const uint32_t totalBlocks = be::get<uint32_t>(&vh[0x2C]);
  std::vector<uint8_t> bits = ReadAt(image, bitmapAt, (totalBlocks + 7) / 8);
  ASSERT_EQ(bits.size(), (totalBlocks + 7) / 8);
  // The first free block past the first half: nothing the format wrote.
  uint32_t block = totalBlocks / 2;
  while (block < totalBlocks && (bits[block / 8] & (0x80u >> (block % 8)))) ++block;
  ASSERT_LT(block, totalBlocks);
  const uint8_t byte = bits[block / 8] | static_cast<uint8_t>(0x80u >> (block % 8));
  ASSERT_TRUE(vxtest::WriteFileBytesAt(image, bitmapAt + block / 8, &byte, 1));
  if (marked) {
    be::put<uint32_t>(&vh[8], kResizing);
    be::put<uint32_t>(&vh[4], be::get<uint32_t>(&vh[4]) & ~kUnmounted);
    ASSERT_TRUE(vxtest::WriteFileBytesAt(image, kHeaderAt, vh.data(), vh.size()));
  }
}

class InterruptedResize : public vxcommit::CommitTest {};

TEST_F(InterruptedResize, TheNextStartMendsAMarkedMacVolumeAndNothingElse) {
  for (const bool marked : {true, false}) {
    SCOPED_TRACE(marked ? "marked" : "not marked");
    const std::string image = DemoImage(marked ? "marked.img" : "unmarked.img");
    LeaveCutShrink(image, marked);
    if (HasFatalFailure()) return;
    ASSERT_NE(HfsChecker(image), 0) << "the fixture left no damage the checker sees";
    const std::string before = vxtest::FileDigest(image);
    StartAgain(image);
    if (marked) {
      EXPECT_EQ(HfsChecker(image), 0);
      EXPECT_NE(MountVersion(image), kResizing);
      std::string verify;
      EXPECT_TRUE(vxcommit::SgdiskClean(image, &verify)) << verify;
    } else {
      EXPECT_EQ(vxtest::FileDigest(image), before);
    }
  }
}

}  // namespace
