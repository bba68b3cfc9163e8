// SPDX-License-Identifier: GPL-2.0-or-later
#include "prim/uniquefd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace {

// Checks on real descriptors when UniqueFd closes, by asking the kernel through fcntl whether the
// number is still open.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int OpenNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesOnceWhereverOwnershipEnds) {
  const int fd = OpenNull();
  ASSERT_GE(fd, 0);
  {
    prim::UniqueFd last;
    {
      prim::UniqueFd first(fd);
      prim::UniqueFd second(std::move(first));
      last = std::move(second);
    }
    // The owners it passed through went without closing it.
    EXPECT_EQ(last.get(), fd);
    EXPECT_TRUE(IsOpen(fd));
  }
  EXPECT_FALSE(IsOpen(fd));
}

TEST(UniqueFd, ResetClosesTheOldAndReleaseHandsOut) {
  // Both are opened before either is closed, so b cannot be given a's number again.
  const int a = OpenNull(), b = OpenNull();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  prim::UniqueFd owner(a);
  owner.Reset(b);
  EXPECT_FALSE(IsOpen(a));
  EXPECT_EQ(owner.Release(), b);
  EXPECT_FALSE(owner.valid());
  // Release left -1 behind, so this Reset finds nothing to close and b stays open.
  owner.Reset();
  EXPECT_TRUE(IsOpen(b));
  ::close(b);
}

}  // namespace
