// SPDX-License-Identifier: GPL-2.0-or-later
// The merge cut after a number of its writes, as the merge crash tests of
// every file system run it on their disk (merge_fixture.h's places).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/stub1/tests/commit_fixture.h"
#include "engine/stub1/tests/merge_fixture.h"
#include "mirel/errorcodes.h"

namespace vxmerge {

class MergeCutTest : public vxcommit::CommitTest {
 protected:
  // The merge with writes cut after the first `left` of them (-1: none
  // cut); the writes it made.
  size_t Run(const std::string& image, int64_t left) {
    writeLog_.clear();
    ScanForWriting({image}, left);
    CPartition* first = PartAt(kFirst);
    CPartition* second = PartAt(kSecond);
    EXPECT_TRUE(first && second);
    JRV_STATUS rc = JRV_E_BAD_PARAMETER;
    if (first && second) rc = Disk(0)->MergePartitions(first, second, "Merged", nullptr);
    if (left < 0) {
      EXPECT_EQ(rc, JRV_OK);
    }
    const size_t writes = writeLog_.size();
    Finish();
    return writes;
  }
};

}  // namespace vxmerge
