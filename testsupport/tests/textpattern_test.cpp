// SPDX-License-Identifier: GPL-2.0-or-later
// The tests' regular expressions: whole against partial matches, the
// groups a caller reads numbers from (a group that took no part is empty),
// every match in order, replacement by groups, and the POSIX grammar the
// log saver's file patterns are written in.
#include "testsupport/textpattern.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace textpattern_test {

using vxtest::PatternGrammar;
using vxtest::PatternGroups;
using vxtest::TextPattern;

TEST(TextPattern, MatchesTakesTheWholeTextFindsAnyPart) {
  const TextPattern number("[0-9]+");
  EXPECT_TRUE(number.Matches("4096"));
  EXPECT_FALSE(number.Matches("4096 bytes"));
  EXPECT_TRUE(number.Finds("4096 bytes"));
  EXPECT_FALSE(number.Finds("no digits"));
  EXPECT_FALSE(number.Matches(""));
}

TEST(TextPattern, GroupsHoldTheWholeMatchThenEachGroup) {
  const TextPattern run("<([0-9]+)(?:-([0-9]+))?>");
  PatternGroups g;
  ASSERT_TRUE(run.Finds("chain <12-40> end", &g));
  EXPECT_EQ(g, (PatternGroups{"<12-40>", "12", "40"}));
  ASSERT_TRUE(run.Finds("single <7>", &g));
  EXPECT_EQ(g, (PatternGroups{"<7>", "7", ""}));
  g = {"kept"};
  EXPECT_FALSE(run.Matches("x <7>", &g));
  EXPECT_EQ(g, PatternGroups{"kept"}) << "a failed match leaves the groups alone";
}

TEST(TextPattern, FindAllListsEveryMatchInOrder) {
  const TextPattern run("<([0-9]+)(?:-([0-9]+))?>");
  const std::vector<PatternGroups> all = run.FindAll("<2-5> <9> <11-12>\n");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], (PatternGroups{"<2-5>", "2", "5"}));
  EXPECT_EQ(all[1], (PatternGroups{"<9>", "9", ""}));
  EXPECT_EQ(all[2], (PatternGroups{"<11-12>", "11", "12"}));
  EXPECT_TRUE(run.FindAll("none").empty());
}

TEST(TextPattern, ReplaceTakesEveryMatchAndNamesGroups) {
  EXPECT_EQ(TextPattern(R"(\d\d:\d\d)").Replace("at 10:15 and 11:20", "<time>"),
            "at <time> and <time>");
  EXPECT_EQ(TextPattern("(a+)(b)").Replace("xaab-ab", "$2$1"), "xbaa-ba");
}

TEST(TextPattern, PosixExtendedGrammarAndMove) {
  TextPattern log("^(tklog|fdisk)(_[a-z]+)?\\.txt$", PatternGrammar::kPosixExtended);
  EXPECT_TRUE(log.Matches("fdisk_vq.txt"));
  EXPECT_FALSE(log.Matches("fdisk-x.txt"));
  const TextPattern moved = std::move(log);
  EXPECT_TRUE(moved.Matches("tklog.txt"));
}

}  // namespace textpattern_test
