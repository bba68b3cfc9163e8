// SPDX-License-Identifier: GPL-2.0-or-later
// Which file texts may stand in for a built-in format.
#include <gtest/gtest.h>

#include "mirel/textcheck.h"

namespace {

struct Pair {
  const char* original;
  const char* candidate;
  bool accepted;
};

const Pair kPairs[] = {
    {"%s file open error",
     "Fehler beim \xC3\x96"
     "ffnen von %s",
     true},
    {"Disk %u, partition %u", "Partition %u auf Datentr\xC3\xA4ger %u", true},
    {"Partition ID - 0x%X", "ID 0x%08x", true},  // same argument, other look
    {"%-10s|", "%s|", true},
    {"%.*s", "%.*s!", true},
    {"0%% - 100%%", "0 %% bis 100 %%", true},
    {"no conversions", "keine", true},
    {"%s file open error", "%s %s", false},   // an extra argument
    {"%s file open error", "Fehler", false},  // one argument fewer
    {"%u files", "%n files", false},          // a write through an argument
    {"%u files", "%s files", false},          // a string where a number was passed
    {"%llx", "%lx", false},
    {"%.*s", "%s", false},                // the precision argument
    {"%s", "%2$s", false},                // positional arguments
    {"100%", "100% done", false},         // "% d" is a conversion
    {"%s", "\xC3(", false},               // not UTF-8
    {"%s", "\xED\xA0\x80%s", false},      // an encoded surrogate
    {"%s", "\xF4\x90\x80\x80%s", false},  // beyond U+10FFFF
    {"%s", "\xC0\xAF%s", false},          // an overlong form
};

TEST(TextCheck, TranslationMustConsumeTheSameArguments) {
  for (const Pair& p : kPairs)
    EXPECT_EQ(mirel::AcceptableReplacement(p.candidate, p.original), p.accepted)
        << '"' << p.original << "\" -> \"" << p.candidate << '"';
}

}  // namespace
