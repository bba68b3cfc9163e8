// SPDX-License-Identifier: GPL-2.0-or-later
// The user's language from "LANG"; each case in its own instance, since the
// language is decided once per process.
#include <cctype>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "mirel/tests/fresh/fresh_mirel.h"

using namespace mireltest;

namespace {

using GetResLang = const char* (*)();

// Sets LANG for one test and puts the old value back after.
class LangGuard {
 public:
  explicit LangGuard(const char* value) {
    // The old value is copied into a string because setenv and unsetenv may invalidate the pointer
    // that getenv returned.
    if (const char* old = getenv("LANG")) m_old = old;
    if (value)
      setenv("LANG", value, 1);
    else
      unsetenv("LANG");
  }
  ~LangGuard() {
    if (m_old)
      setenv("LANG", m_old->c_str(), 1);
    else
      unsetenv("LANG");
  }

 private:
  // Empty when LANG was not set, which differs from LANG set to an empty string; the destructor
  // unsets it in the first case only.
  std::optional<std::string> m_old;
};

struct LangCase {
  const char* lang;  // null: not set
  const char* code;
};

// The country can decide: "pt_BR" gives "br" but "pt_PT" gives "pt". Case is ignored, as "EN_GB"
// shows, and values such as "C" or "a/b_c" fall back to "en".
const LangCase kLangs[] = {
    {"ja_JP.UTF-8", "jp"}, {"es_ES", "sp"},
    {"pt_BR", "br"},       {"sv_SE", "se"},
    {"da_DK", "dk"},       {"zh_CN", "cn"},
    {"pt_PT", "pt"},       {"ko_KR.eucKR", "ko"},
    {"EN_GB", "en"},       {"de_AT.UTF-8", "de"},
    {"FR_fr", "fr"},       {"C", "en"},
    {nullptr, "en"},       {"", "en"},
    {"en_U", "en"},        {"C.UTF-8", "en"},
    {"POSIX", "po"},       {"a/b_c", "en"},
    {"..___", "en"},
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter. A null
// lang needs its own word because streaming a null char pointer is undefined.
void PrintTo(const LangCase& c, std::ostream* os) {
  *os << (c.lang ? c.lang : "(unset)") << " -> " << c.code;
}

class ResLang : public ::testing::TestWithParam<LangCase> {};

TEST_P(ResLang, MapsLangToTwoLetters) {
  // The guard comes before the library, so LANG is set before the copy can read it and is put back
  // after the copy is closed.
  LangGuard guard(GetParam().lang);
  FreshMirel lib;
  ASSERT_TRUE(lib.loaded()) << lib.error();
  auto getResLang = lib.fn<GetResLang>("getResLang");
  EXPECT_STREQ(getResLang(), GetParam().code);
}

// GoogleTest needs unique names of letters, digits and underscores. The index keeps them apart:
// the null case becomes "12_unset" and the empty one "13_".
std::string CaseName(const ::testing::TestParamInfo<LangCase>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (const char* p = info.param.lang ? info.param.lang : "unset"; *p; ++p)
    name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Langs, ResLang, ::testing::ValuesIn(kLangs), CaseName);

TEST(ResLangOnce, LaterChangeOfLangIsNotSeen) {
  LangGuard guard("ru_RU.UTF-8");
  FreshMirel lib;
  ASSERT_TRUE(lib.loaded()) << lib.error();
  auto getResLang = lib.fn<GetResLang>("getResLang");
  const char* first = getResLang();
  EXPECT_STREQ(first, "ru");
  setenv("LANG", "de_DE", 1);
  // Compares pointers, not texts: the second call must return the same stored string.
  EXPECT_EQ(getResLang(), first);
  EXPECT_STREQ(getResLang(), "ru");
}

}  // namespace
