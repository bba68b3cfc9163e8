// SPDX-License-Identifier: GPL-2.0-or-later
// The fragments of a part: buckets by start sector, in order of start,
// equal starts in the order they came.
#include "polder/archpart.h"

#include <memory>

#include <gtest/gtest.h>

namespace {

using polder::ArchPart;
using polder::ImgBlock;

TEST(ArchPartFragments, BucketsByStartSectorInOrder) {
  ArchPart part;
  part.m_Shift = 3;  // 8-sector buffers
  const uint64_t wrap = 256u << 3;
  ASSERT_EQ(part.addFragment({16, 24, 1000, 0}), JRV_OK);
  ASSERT_EQ(part.addFragment({16 + wrap, 24 + wrap, 2000, 0}), JRV_OK);
  ASSERT_EQ(part.addFragment({16, 20, 3000, 1}), JRV_OK);
  ASSERT_EQ(part.addFragment({17, 18, 4000, 0}), JRV_OK);
  const auto& bucket = part.Bucket(part.hash(16));
  ASSERT_EQ(bucket.size(), 4u) << "256 buffers later shares the bucket";
  EXPECT_EQ(bucket[0].position, 1000u);
  EXPECT_EQ(bucket[1].position, 3000u) << "equal starts keep their order";
  EXPECT_EQ(bucket[2].position, 4000u);
  EXPECT_EQ(bucket[3].position, 2000u);
  EXPECT_TRUE(part.Bucket(part.hash(24)).empty());
  part.clearFragmentsList();
  EXPECT_TRUE(part.Bucket(part.hash(16)).empty());
}

TEST(ArchPartFragments, AZeroBufferSizeSharesOneBucket) {
  ArchPart part;
  part.m_Shift = ~0u;  // Log2 of 0
  EXPECT_EQ(part.hash(12345), 0u);
  polder::ArchParts parts;
  EXPECT_EQ(parts.addArchPart(nullptr, 0), JRV_E_ARCHIVE_BAD_PARAM);
  EXPECT_EQ(parts.addArchPart(std::make_unique<ArchPart>(), 5), JRV_OK);
  EXPECT_EQ(parts.At(0)->m_Shift, 5u);
}

}  // namespace
