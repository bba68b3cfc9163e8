// SPDX-License-Identifier: GPL-2.0-or-later
// The online resize of HFS+ and its minimum size: no Linux file system
// resizes a mounted HFS+ volume, so the real call is refused without side
// effects; a hooked file-system control shows the worker, the progress and
// the result mapping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <sstream>
#include <thread>
#include <vector>

#include "compat/volumes/fsctl.h"
#include "compat/volumes/volumetesthooks.h"
#include "engine/platform/hfs/resizehfs.h"
#include "engine/platform/tests/volumes_fixture.h"
#include "mirel/errorcodes.h"

namespace resizehfs_test {

namespace {

using vxvol::VolumesTest;

struct Progress {
  std::vector<uint32_t> percents;
  std::thread::id thread;
};

void OnProgress(void* context, uint32_t percent) {
  auto* p = static_cast<Progress*>(context);
  p->percents.push_back(percent);
  p->thread = std::this_thread::get_id();
}

TEST(HfsShrink, MarginIsOnePercentCappedAt250MiB) {
  const uint64_t GiB = 1ull << 30;
  struct Case {
    uint64_t used, minimum;
  } const cases[] = {
      {10 * GiB, 10 * GiB + 10 * GiB / 100},
      {30 * GiB, 30 * GiB + 262144000},
      {26214400099ull, 26214400099ull + 262144000},  // 1 % just reaches the cap
      {26214400100ull, 26214400100ull + 262144000},  // and stays there
      {0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(HfsShrinkMinimum(c.used), c.minimum) << c.used;
}

TEST_F(VolumesTest, QueryShrinkFromStatfsAndWithoutAMeasurer) {
  Init({Image("a.img", 8)});
  // stat -f is the judge of the usage of the temporary folder's volume.
  std::istringstream in(vxloop::Sh("stat -f -c '%S %b %a' '" + dir_ + "'"));
  uint64_t block = 0, total = 0, avail = 0;
  ASSERT_TRUE(in >> block >> total >> avail);
  uint64_t min = 1;
  ASSERT_EQ(BIO_ResizeHFS_QueryShrink(dir_.c_str(), HFS_SHRINK_STATFS, &min), JRV_OK);
  // Others may write meanwhile: allow a little drift.
  const uint64_t want = HfsShrinkMinimum((total - avail) * block);
  EXPECT_NEAR(static_cast<double>(min), static_cast<double>(want), 64.0 * 1024 * 1024);

  // The measuring service does not exist: unknown, never 0.
  min = 1;
  EXPECT_EQ(BIO_ResizeHFS_QueryShrink("/", 2, &min), JRV_E_INTERNAL);
  EXPECT_EQ(min, 0u);
  EXPECT_EQ(BIO_ResizeHFS_QueryShrink((dir_ + "/none").c_str(), HFS_SHRINK_STATFS, &min),
            JRV_E_INTERNAL);
  EXPECT_EQ(BIO_ResizeHFS_QueryShrink(nullptr, HFS_SHRINK_STATFS, &min), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(BIO_ResizeHFS_QueryShrink("/", HFS_SHRINK_STATFS, nullptr), JRV_E_BAD_PARAMETER);
  bIsSystemFreezed = 1;
  EXPECT_EQ(BIO_ResizeHFS_QueryShrink("/", 2, &min), JRV_E_INTERNAL);
}

TEST_F(VolumesTest, OnlineResizeIsRefusedWithoutSideEffects) {
  const std::string before = vxloop::Sh("stat -f -c '%b' '" + dir_ + "'");
  Progress p;
  EXPECT_EQ(BIO_ResizeHFS(dir_.c_str(), 1 << 20, nullptr, nullptr), JRV_E_DISK_IO);
  EXPECT_EQ(BIO_ResizeHFS(dir_.c_str(), 1 << 20, OnProgress, &p), JRV_E_DISK_IO);
  EXPECT_TRUE(p.percents.empty());  // the progress call is refused too
  // Polled in one-second steps, the first a second after the start.
  ASSERT_FALSE(waits_.empty());
  EXPECT_EQ(waits_, std::vector<uint64_t>(waits_.size(), 1000000));
  EXPECT_EQ(vxloop::Sh("stat -f -c '%b' '" + dir_ + "'"), before);
}

TEST_F(VolumesTest, AResizeWithProgressRunsInAWorker) {
  std::atomic<int> polls{0};
  std::thread::id resizer;
  uint64_t asked = 0;
  compat::volumes::testhooks::SetFsctlHook(
      [&](const char*, unsigned long request, void* data) -> int {
        if (request == compat::volumes::kFsctlResize) {
          resizer = std::this_thread::get_id();
          asked = *static_cast<uint64_t*>(data);
          while (polls < 3) usleep(1000);
          return 0;
        }
        if (request == compat::volumes::kFsctlResizeProgress) {
          *static_cast<uint32_t*>(data) = static_cast<uint32_t>(++polls * 30);
          return 0;
        }
        errno = EINVAL;
        return -1;
      });
  compat::volumes::testhooks::SetPauseHook([](uint64_t) { usleep(2000); });
  Progress p;
  EXPECT_EQ(BIO_ResizeHFS("/Volumes/Mac", 40960ull * 4096, OnProgress, &p), JRV_OK);
  EXPECT_EQ(asked, 40960ull * 4096);
  EXPECT_NE(resizer, std::this_thread::get_id());
  EXPECT_EQ(p.thread, std::this_thread::get_id());  // progress on the caller's thread
  ASSERT_GE(p.percents.size(), 3u);
  EXPECT_EQ(p.percents[0], 30u);
}

TEST_F(VolumesTest, AResizeWithoutProgressRunsInTheCallersThread) {
  struct Case {
    int error;
    uint32_t result;
  } const cases[] = {{0, JRV_OK}, {EINVAL, JRV_E_BAD_PARAMETER}, {ENOSPC, JRV_E_DISK_IO}};
  for (const auto& c : cases) {
    std::thread::id resizer;
    int progressCalls = 0;
    compat::volumes::testhooks::SetFsctlHook([&](const char*, unsigned long request, void*) -> int {
      if (request != compat::volumes::kFsctlResize) {
        ++progressCalls;
        return 0;
      }
      resizer = std::this_thread::get_id();
      errno = c.error;
      return c.error ? -1 : 0;
    });
    Progress p;
    EXPECT_EQ(BIO_ResizeHFS("/Volumes/Mac", 4096, OnProgress, nullptr), c.result) << c.error;
    EXPECT_EQ(resizer, std::this_thread::get_id());
    EXPECT_EQ(progressCalls, 0);
    EXPECT_TRUE(p.percents.empty());
  }
  EXPECT_TRUE(waits_.empty());
}

}  // namespace

}  // namespace resizehfs_test
