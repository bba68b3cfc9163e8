// SPDX-License-Identifier: GPL-2.0-or-later
// Password fields: the first three bytes stay clear and choose the key; the
// key text is a setting whose default keeps stored fields readable.
#include "polder/pwdfield.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Cuts the text at `length` or pads it with zeros. The guard keeps memcpy away from the pointer of
// an empty vector, which may be null.
Bytes Field(const char* text, size_t length) {
  Bytes f(length, 0);
  if (length != 0) std::memcpy(f.data(), text, std::min(length, std::strlen(text)));
  return f;
}

// Works on its own copy, so the caller's plain field stays usable for comparison. The last
// argument of naEncryptPwd is 1 to encipher and 0 to decipher.
Bytes Enciphered(Bytes f) {
  naEncryptPwd(f.data(), static_cast<uint32_t>(f.size()), 1);
  return f;
}

class PwdField : public testing::Test {
 protected:
  // The key text is shared by the whole process, so it goes back to the default after each test.
  void TearDown() override { polder::SetPwdFieldKey(""); }
};

TEST_F(PwdField, ShortFieldsAreLeftAlone) {
  for (size_t length : {0u, 1u, 2u, 3u}) {
    const Bytes f = Field("abc", length);
    EXPECT_EQ(Enciphered(f), f) << length;
  }
  naEncryptPwd(nullptr, 20, 1);  // nothing to touch
}

TEST_F(PwdField, TheFirstThreeBytesStayClearAndTheRestRoundTrips) {
  // 14 characters and 6 zeros: 17 bytes after the clear ones are enciphered, padding included.
  const Bytes plain = Field("abcsecret-word", 20);
  Bytes f = Enciphered(plain);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 3), Bytes(plain.begin(), plain.begin() + 3));
  EXPECT_NE(Bytes(f.begin() + 3, f.end()), Bytes(plain.begin() + 3, plain.end()));
  naEncryptPwd(f.data(), static_cast<uint32_t>(f.size()), 0);
  EXPECT_EQ(f, plain);
}

TEST_F(PwdField, TheClearBytesChooseTheKey) {
  // The two fields differ only in their third byte, so different tails can only come from
  // different keys.
  const Bytes a = Enciphered(Field("abcsecret", 16));
  const Bytes b = Enciphered(Field("abdsecret", 16));
  EXPECT_NE(Bytes(a.begin() + 3, a.end()), Bytes(b.begin() + 3, b.end()));
}

TEST_F(PwdField, TheKeyTextIsASettingWhoseDefaultStays) {
  const Bytes plain = Field("abcsecret", 16);
  const Bytes byDefault = Enciphered(plain);
  EXPECT_EQ(polder::PwdFieldKey().size(), polder::kPwdFieldKeyChars);
  // 16 characters are refused, and the key in use must stay as it was.
  EXPECT_FALSE(polder::SetPwdFieldKey("sixteen chars!!!")) << "longer than the key block holds";
  EXPECT_EQ(Enciphered(plain), byDefault);
  ASSERT_TRUE(polder::SetPwdFieldKey("another text"));
  const Bytes other = Enciphered(plain);
  EXPECT_NE(other, byDefault);
  // A field written under one key text does not open under another.
  Bytes f = other;
  polder::SetPwdFieldKey("");
  naEncryptPwd(f.data(), static_cast<uint32_t>(f.size()), 0);
  EXPECT_NE(f, plain);
  EXPECT_EQ(Enciphered(plain), byDefault) << "the empty text restores the default";
}

}  // namespace
