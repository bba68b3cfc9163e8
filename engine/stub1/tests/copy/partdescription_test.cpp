// SPDX-License-Identifier: GPL-2.0-or-later
// How the disk copy names a partition in its log, over a scanned image
// whose partitions the system shows as no device: the disk, the
// partition's number and its first sector as sfdisk placed it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/stub1/copy/partdescription.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/tests/scan_fixture.h"

namespace partdescription_test {

namespace {

using vxscan::Sh;

class PartDescription : public vxscan::ScanTest {};

TEST_F(PartDescription, AnImagePartitionIsNamedByDiskNumberAndOffset) {
  const std::string image = Image("desc.img", 32ull << 20);
  int st = -1;
  Sh("printf 'start=2048,size=8192,type=7\\nstart=20480,size=8192,type=83\\n' | sfdisk -q '" +
         image + "'",
     &st);
  ASSERT_EQ(st, 0);
  Scan({image});
  ASSERT_NE(Disk(0), nullptr);
  struct Case {
    uint64_t start;
    const char* offset;
  };
  std::vector<uint32_t> numbers;
  for (const Case& c : {Case{2048, "0x800"}, Case{20480, "0x5000"}}) {
    CPartition* p = Disk(0)->GetPartByStart(c.start);
    ASSERT_NE(p, nullptr) << c.start;
    const std::string text = PartitionGetDescription(p);
    EXPECT_EQ(text, "Hard Disk " + std::to_string(p->GetDiskNumber()) + ", Partition " +
                        std::to_string(p->GetPartNumber()) + ", Offset " + c.offset);
    numbers.push_back(p->GetPartNumber());
  }
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_LT(numbers[0], numbers[1]);
  EXPECT_STREQ(PartitionGetDescription(nullptr), "");
}

}  // namespace

}  // namespace partdescription_test
