// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/cli/interruptedadvice.h"

#include <gtest/gtest.h>

namespace {

// A cut-off restore is named (its archive and its sectors, or the whole
// disk) with what finishes it, and --yes does not answer it as finished;
// the operations this program finishes are finished with --yes only.
TEST(InterruptedAdvice, ACutRestoreIsNamedAndNeverAnsweredAsFinished) {
  struct Case {
    const char* what;
    uint32_t kind;
    bool redistribution;
    uint64_t guid, first, last;
    bool yes;
    int answer;
    const char* names;  // a text the line holds
  } cases[] = {
      {"restore onto a partition, --yes", RESTART_KIND_RESTORE, false, 0x0123456789ABCDEFull, 2048,
       43007, true, 2,
       "disk 1: an interrupted restore of archive 0123456789ABCDEF onto the partition at sectors "
       "2048-43007 was found"},
      {"restore onto a partition", RESTART_KIND_RESTORE, false, 0x0123456789ABCDEFull, 2048, 43007,
       false, 2,
       "Only running that restore again, with the program that started it, "
       "finishes it"},
      {"restore of a whole disk, --yes", RESTART_KIND_RESTORE, false, 0xFEDCBA9876543210ull, 0, 0,
       true, 2, "restore of archive FEDCBA9876543210 onto the whole disk"},
      {"move, --yes", RESTART_KIND_MOVE, false, 0, 0, 0, true, 1,
       "an interrupted partition move was found; finishing it"},
      {"redistribution", RESTART_KIND_REDISTRIBUTION, true, 0, 0, 0, false, 2,
       "it is left as it is (`vantryx-cli --yes scan` finishes it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const vxcli::InterruptedAdvice a =
        vxcli::AdviseInterrupted(1, c.kind, c.redistribution, c.guid, c.first, c.last, c.yes);
    EXPECT_EQ(a.answer, c.answer);
    EXPECT_EQ(a.finished, c.answer == 1);
    EXPECT_NE(a.line.find(c.names), std::string::npos) << a.line;
    if (c.kind == RESTART_KIND_RESTORE) {
      EXPECT_EQ(a.line.find("finishing it"), std::string::npos) << a.line;
      EXPECT_EQ(a.line.find("--yes scan"), std::string::npos) << a.line;
    }
  }
}

}  // namespace
