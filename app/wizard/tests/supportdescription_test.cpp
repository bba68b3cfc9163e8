// SPDX-License-Identifier: GPL-2.0-or-later
// The CoreStorage sheet's text: the first "<...>" becomes a link to a
// valid URL, the brackets dropped; otherwise the text stays as it is.
#include "app/wizard/supportdescription.h"

#include <gtest/gtest.h>

namespace {

// Runs MakeSupportDescription over a table of texts and URLs and compares the four parts it
// returns: before, linkText, after and url. Rows without a complete bracket pair or with an
// unusable URL expect the whole text in before and the rest empty. The texts built into
// CoreStorageSupportDescription are checked last.
TEST(SupportDescription, TheFirstBracketedPartBecomesTheLink) {
  const struct {
    const char* info;
    const char* url;
    const char* before;
    const char* link;
    const char* after;
  } cases[] = {
      {"Back up first: <read more> today.", "https://x.org/cs", "Back up first: ", "read more",
       " today."},
      {"<all>", "https://x.org/", "", "all", ""},
      {"a <one> b <two> c", "https://x.org/", "a ", "one", " b <two> c"},
      {"a > b <c> d", "https://x.org/", "a > b ", "c", " d"},
      {"a <> b", "https://x.org/", "a ", "", " b"},
      {"no link here", "https://x.org/", "no link here", "", ""},
      {"unclosed <link", "https://x.org/", "unclosed <link", "", ""},
      {"bad <url>", "not a url", "bad <url>", "", ""},
      {"bad <url>", "", "bad <url>", "", ""},
      {"bad <url>", "https://x.org/a b", "bad <url>", "", ""},
      {"bad <url>", "1https://x.org/", "bad <url>", "", ""},
      {"bad <url>", "https:", "bad <url>", "", ""},
      {"file <manual>", "file:///usr/share/vantryx/manual.pdf", "file ", "manual", ""},
  };
  for (const auto& c : cases) {
    const vxapp::SupportDescription d = vxapp::MakeSupportDescription(c.info, c.url);
    EXPECT_EQ(d.before, c.before) << c.info << " " << c.url;
    EXPECT_EQ(d.linkText, c.link) << c.info << " " << c.url;
    EXPECT_EQ(d.after, c.after) << c.info << " " << c.url;
    // A row expects its URL when the link text is non-empty or before differs from info. The
    // second test is for "a <> b": its link text is empty, but "a " is not the whole text, so the
    // URL is still due. "no link here" meets neither test and expects an empty url.
    EXPECT_EQ(d.url, *c.link || std::string(c.before) != c.info ? c.url : "")
        << c.info << " " << c.url;
  }
  // The base texts make a link.
  const vxapp::SupportDescription d = vxapp::CoreStorageSupportDescription();
  EXPECT_FALSE(d.linkText.empty());
  EXPECT_EQ(d.before.find('<'), std::string::npos);
}

}  // namespace
