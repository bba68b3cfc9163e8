// SPDX-License-Identifier: GPL-2.0-or-later
// The boot manager's language from the resource language: codes, the boot
// manager's own set and locale names, case, and languages it does not know.
#include <gtest/gtest.h>

#include <string>

#include "engine/boot/bmlang.h"

namespace bmlang_test {

namespace {

struct Case {
  const char* resource;
  const char* shortAll;   // (true, false)
  const char* shortBm;    // (true, true)
  const char* localeAll;  // (false, false)
  const char* localeBm;   // (false, true)
};

TEST(BMLang, EachResourceLanguageGivesItsCodesAndLocales) {
  const Case cases[] = {
      {"de", "de", "ge", "de_DE.UTF-8", "de_DE.UTF-8"},
      {"DE", "de", "ge", "de_DE.UTF-8", "de_DE.UTF-8"},
      {"jp", "ja", "en", "ja_JP.UTF-8", "en_EN.UTF-8"},
      {"sp", "sp", "sp", "es_ES.UTF-8", "es_ES.UTF-8"},
      {"cn", "zh", "en", "zh_CN.UTF-8", "en_EN.UTF-8"},
      {"br", "br", "en", "pt_BR.UTF-8", "en_EN.UTF-8"},
      {"It_it", "it", "it", "it_IT.UTF-8", "it_IT.UTF-8"},
      {"el", "el", "en", "el_GR.UTF-8", "en_EN.UTF-8"},
      {"xx", "en", "en", "en_EN.UTF-8", "en_EN.UTF-8"},
      {"d", "en", "en", "en_EN.UTF-8", "en_EN.UTF-8"},
      {"", "en", "en", "en_EN.UTF-8", "en_EN.UTF-8"},
      {nullptr, "en", "en", "en_EN.UTF-8", "en_EN.UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resource ? c.resource : "(null)");
    EXPECT_EQ(std::string(BMLangFor(c.resource, true, false)), c.shortAll);
    EXPECT_EQ(std::string(BMLangFor(c.resource, true, true)), c.shortBm);
    EXPECT_EQ(std::string(BMLangFor(c.resource, false, false)), c.localeAll);
    EXPECT_EQ(std::string(BMLangFor(c.resource, false, true)), c.localeBm);
  }
}

}  // namespace

}  // namespace bmlang_test
