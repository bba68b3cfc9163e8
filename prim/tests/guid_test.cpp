// SPDX-License-Identifier: GPL-2.0-or-later
// New GUIDs: Python's uuid module, reading each in its text form, must
// find an RFC 4122 variant, version 4, and no two alike. The comparisons
// look at all sixteen bytes and refuse a missing GUID.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "prim/guid.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"

namespace {

std::string Text(const _GUID& g) {
  char s[40];
  std::snprintf(s, sizeof s, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<uint32_t>(g.Data1), static_cast<uint16_t>(g.Data2),
                static_cast<uint16_t>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return s;
}

TEST(Guid, NewOnesAreVersion4AndDistinct) {
  VX_NEED_TOOLS("python3");
  constexpr int kCount = 256;
  std::set<std::string> seen;
  std::string list;
  for (int i = 0; i < kCount; ++i) {
    _GUID g{};
    ASSERT_TRUE(prim::NewRandomGuid(&g));
    const std::string t = Text(g);
    seen.insert(t);
    list += t + " ";
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kCount));
  int exitCode = -1;
  const std::string out = vxtest::RunShell(
      "python3 -c \"import sys, uuid; us = [uuid.UUID(a) for a in sys.argv[1:]]; "
      "print(sum(u.version == 4 and u.variant == uuid.RFC_4122 for u in us))\" " +
          list,
      &exitCode);
  ASSERT_EQ(exitCode, 0);
  EXPECT_EQ(std::stoi(out), kCount);
}

// The marks alone make a version-4 GUID of any 16 bytes, as a maker
// whose bytes come from another generator than the system's uses them.
TEST(Guid, TheMarksMakeAnyBytesAVersion4Guid) {
  VX_NEED_TOOLS("python3");
  std::string list;
  for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x5A}}) {
    uint8_t bytes[16];
    std::memset(bytes, fill, sizeof bytes);
    prim::MarkRandomGuid(bytes);
    _GUID g{};
    std::memcpy(&g, bytes, sizeof g);
    list += Text(g) + " ";
  }
  int exitCode = -1;
  const std::string out = vxtest::RunShell(
      "python3 -c \"import sys, uuid; us = [uuid.UUID(a) for a in sys.argv[1:]]; "
      "print(sum(u.version == 4 and u.variant == uuid.RFC_4122 for u in us))\" " +
          list,
      &exitCode);
  ASSERT_EQ(exitCode, 0);
  EXPECT_EQ(std::stoi(out), 3) << list;
}

TEST(Guid, EmptyAndEqualCompareEveryByteAndRefuseNull) {
  _GUID zero{};
  _GUID one{};
  one.Data4[7] = 1;
  _GUID other{};
  other.Data1 = 0x01000000;
  EXPECT_TRUE(prim::IsEmptyGUID(&zero));
  EXPECT_FALSE(prim::IsEmptyGUID(&one));
  EXPECT_FALSE(prim::IsEmptyGUID(&other));
  EXPECT_FALSE(prim::IsEmptyGUID(nullptr));

  _GUID oneCopy = one;
  EXPECT_TRUE(prim::AreGUIDsEqual(&one, &oneCopy));
  EXPECT_TRUE(prim::AreGUIDsEqual(&zero, &zero));
  EXPECT_FALSE(prim::AreGUIDsEqual(&one, &other));
  EXPECT_FALSE(prim::AreGUIDsEqual(&one, nullptr));
  EXPECT_FALSE(prim::AreGUIDsEqual(nullptr, &one));
  EXPECT_FALSE(prim::AreGUIDsEqual(nullptr, nullptr));
}

}  // namespace
