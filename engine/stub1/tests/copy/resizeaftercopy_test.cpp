// SPDX-License-Identifier: GPL-2.0-or-later
// Whether a disk copy's partition is copied at its own size and resized
// after, over scanned images: a 20 MiB FAT32 volume and an empty GPT disk
// whose usable sectors sgdisk names. The volume fits at its own size up
// to the last usable sector and not one sector further; where it does not
// fit a copy of all sectors, or one keeping encryption, is refused.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/actblocks_copy.h"
#include "engine/stub1/copy/resizeaftercopy.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"

namespace resizeaftercopy_test {

namespace {

using vxscan::Sh;

constexpr uint64_t kVolume = 40960, kLastUsable = 131038;

class ResizeAfter : public vxscan::ScanTest {};

TEST_F(ResizeAfter, TheVolumeIsResizedAfterItsCopyWhereItFitsAtItsOwnSize) {
  VX_NEED_TOOLS("sfdisk", "sgdisk", "mkfs.fat");
  const std::string source = Image("source.img", 64ull << 20);
  const std::string target = Image("target.img", 64ull << 20);
  int st = -1;
  Sh("echo 'start=2048, size=" + std::to_string(kVolume) + ", type=c' | sfdisk -q '" + source +
         "' && mkfs.fat -F 32 --offset 2048 '" + source + "' " + std::to_string(kVolume / 2) +
         " && sgdisk -o '" + target + "'",
     &st);
  ASSERT_EQ(st, 0);
  ASSERT_NE(
      Sh("sgdisk -p '" + target + "'").find("last usable sector is " + std::to_string(kLastUsable)),
      std::string::npos);
  Scan({source, target});
  CPartition* volume = Disk(0)->GetPartByStart(2048);
  ASSERT_NE(volume, nullptr);
  ASSERT_EQ(volume->GetVolumeSize(), kVolume);
  constexpr uint64_t kPlanned = 60000, kLastFit = kLastUsable - kVolume + 1;
  struct Case {
    const char* what;
    uint32_t flags;
    uint64_t start;
    JRV_STATUS rc;
    bool after;
  };
  const Case cases[] = {
      {"at the start", COPY_RESIZE, 2048, JRV_OK, true},
      {"up to the last usable sector", COPY_RESIZE, kLastFit, JRV_OK, true},
      {"one sector too far", COPY_RESIZE, kLastFit + 1, JRV_OK, false},
      {"too far, all sectors", COPY_RESIZE | COPY_ONE_TO_ONE, kLastFit + 1, JRV_E_COPY_AND_RESIZE,
       false},
      {"too far, kept encryption", COPY_RESIZE | COPY_KEEP_ENCRYPTED, kLastFit + 1,
       JRV_E_COPY_AND_RESIZE, false},
      {"fits, all sectors", COPY_RESIZE | COPY_ONE_TO_ONE, 2048, JRV_OK, true},
      {"no resize asked", 0, 2048, JRV_OK, false},
      {"no resize asked, too far, all sectors", COPY_ONE_TO_ONE, kLastFit + 1, JRV_OK, false},
      {"no block at the start", COPY_RESIZE | COPY_ONE_TO_ONE, 1u << 20, JRV_OK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _COPY_INFO request{};
    request.flags = c.flags;
    ResizeAfterCopy out;
    EXPECT_EQ(CheckResizeAfterCopy(&request, volume, Disk(1), c.start, kPlanned, &out), c.rc);
    EXPECT_EQ(out.after, c.after);
    EXPECT_EQ(out.createSize, c.after ? kVolume : kPlanned);
    // The copy itself then goes without a resize.
    const uint32_t flags = c.after ? c.flags & ~uint32_t{COPY_RESIZE} : c.flags;
    EXPECT_EQ(static_cast<uint32_t>(request.flags), flags);
  }
}

}  // namespace

}  // namespace resizeaftercopy_test
