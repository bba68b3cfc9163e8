// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/secretmask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(SecretMask, UrlPasswordsAreReplaced) {
  const struct {
    const char* in;
    const char* out;
    bool changed;
  } cases[] = {
      {"smb://bob:pw@srv/share", "smb://bob:********@srv/share", true},
      {"x smb://a:b@c y ftp://d:e@f/g", "x smb://a:********@c y ftp://d:********@f/g", true},
      {"smb://bob@srv/share", "smb://bob@srv/share", false},  // no password given
      {"smb://srv/share:x@y", "smb://srv/share:x@y", false},  // '@' after the host
      {"smb://u:p@ss@srv", "smb://u:********@srv", true},     // '@' inside the password
      {"omvl://hard0/diskguid1.2.3.4/x", "omvl://hard0/diskguid1.2.3.4/x", false},
      {"://u:p@h", "://u:p@h", false},  // no scheme
      {"\"smb://u:p@h\"", "\"smb://u:********@h\"", true},
      {"plain text", "plain text", false},
  };
  for (const auto& c : cases) {
    bool changed = !c.changed;
    EXPECT_EQ(ScrubUrlCredentials(c.in, &changed), c.out) << c.in;
    EXPECT_EQ(changed, c.changed) << c.in;
  }
}

TEST(SecretMask, FieldsTakeTheMaskAndZeros) {
  char field[33];
  std::memset(field, 'x', sizeof(field));
  field[32] = '\0';
  MaskSecretField(field, sizeof(field));
  EXPECT_STREQ(field, kSecretMask);
  for (size_t i = std::strlen(kSecretMask); i < sizeof(field); ++i) EXPECT_EQ(field[i], '\0');

  char small[4] = {'a', 'b', 'c', 'd'};  // not even terminated
  MaskSecretField(small, sizeof(small));
  EXPECT_EQ(std::string(small, 4), std::string("***\0", 4));

  char empty[8] = {'\0', 'z', 'z'};  // no password: stays none, rest cleared
  MaskSecretField(empty, sizeof(empty));
  EXPECT_EQ(std::string(empty, 8), std::string(8, '\0'));
}

TEST(SecretMask, NetCredentialsPasswordOnly) {
  uint8_t rec[1 + 277 + 33 + 8] = {};
  rec[0] = 1;
  std::strcpy(reinterpret_cast<char*>(rec + 1), "user");
  std::strcpy(reinterpret_cast<char*>(rec + 278), "topsecret");
  rec[311] = 0x5A;  // the field after the password is left alone
  MaskNetCredentials(rec);
  EXPECT_STREQ(reinterpret_cast<char*>(rec + 1), "user");
  EXPECT_STREQ(reinterpret_cast<char*>(rec + 278), kSecretMask);
  EXPECT_EQ(rec[311], 0x5A);
}

}  // namespace
