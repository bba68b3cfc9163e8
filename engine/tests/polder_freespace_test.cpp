// SPDX-License-Identifier: GPL-2.0-or-later
// libjrv as it is delivered, beside libpolder: the container library finds
// the engine's free-space service by name at run time and answers the free
// space of the volume that holds a path.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <memory>
#include <string>

#include "polder/cnafile.h"
#include "testsupport/tempdir.h"

namespace {

TEST(LibjrvDelivered, ContainerFilesGetFreeSpaceFromTheEngine) {
  vxtest::TempDir tmp;
  std::unique_ptr<CNAFile> file(CreateArcFile());
  ASSERT_NE(file, nullptr);
  struct statvfs vs {};
  ASSERT_EQ(statvfs(tmp.path().c_str(), &vs), 0);
  const uint64_t expect = uint64_t(vs.f_bfree) * vs.f_frsize;
  const uint64_t got = file->GetMediaFreeSpace((tmp.path() + "/part.bin").c_str());
  // Other writers on the machine move the number a little.
  EXPECT_NEAR(double(got), double(expect), 64.0 * 1024 * 1024);
  EXPECT_GT(got, 0u);
}

}  // namespace
