// SPDX-License-Identifier: GPL-2.0-or-later
// The LVM2 metadata text: tokens, grammar and bounds of the parser, and
// what the volume-group reader takes and refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/fdisk/src/lvm/lvm.h"
#include "engine/fdisk/src/lvm/lvmrw.h"
#include "fdisk_test_support.h"

namespace {

using namespace FDISK;
using fdisktest::TestMemory;

// A group of two physical volumes (not present) with a linear and a
// striped volume, as lvm2 writes it; `extra` goes into logical_volumes.
std::string Metadata(const std::string& extra = "", const std::string& linSegments = "") {
  // The raw string is in pieces so that a test can replace the body of "lin" from segment_count
  // on. Such a replacement must close its own segments but not the volume, as the brace after it
  // does that. pv0 and pv1 have 15 extents each. "str" holds extents 0-1 of both and the default
  // "lin" holds 5-6 of pv0, so added segments have to use other extents to be accepted.
  return R"(vgt {
id = "L5c3jw-PSeS-RWBn-dJ5J-LCd7-xBeK-028KHG"
seqno = 7
format = "lvm2" # informational
status = ["RESIZEABLE", "READ", "WRITE"]
flags = []
extent_size = 8192
max_lv = 0
max_pv = 0
metadata_copies = 0
physical_volumes {
pv0 {
id = "OwxttQ-ebQn-QBxI-VZ3a-qPxB-TBdD-I9iZhy"
device = "/dev/loop1"
status = ["ALLOCATABLE"]
flags = []
dev_size = 131072
pe_start = 2048
pe_count = 15
}
pv1 {
id = "2F6zRK-XPLU-TPYr-2boU-S5lj-6BXO-0GzxjO"
status = ["ALLOCATABLE"]
dev_size = 131072
pe_start = 2048
pe_count = 15
}
}
logical_volumes {
lin {
id = "HIv1Aj-6EeU-1Ivs-ivCd-dMih-yqjI-njInIJ"
status = ["READ", "WRITE", "VISIBLE"]
flags = []
)" +
         (linSegments.empty() ? R"(segment_count = 1
segment1 {
start_extent = 0
extent_count = 2
type = "striped"
stripe_count = 1
stripes = [
"pv0", 5
]
}
)"
                              : linSegments) +
         R"(}
str {
id = "vxm92R-euu7-0nNX-svJR-l73b-T3kt-EQxNau"
status = ["READ", "WRITE", "VISIBLE"]
segment_count = 1
segment1 {
start_extent = 0
extent_count = 4
type = "striped"
stripe_count = 2
stripe_size = 128
stripes = [
"pv0", 0,
"pv1", 0
]
}
}
)" + extra +
         R"(}
}
contents = "Text Format Volume Group"
version = 1
description = ""
)";
}

// Owns one volume-group set at a time, allocated from mm. Tests call Build as often as they like
// and look at the result through Vg and Lv, which need a Build before them because set starts out
// null.
class LvmText : public ::testing::Test {
 protected:
  uint32_t Build(const std::string& text) {
    // The group of an earlier Build goes first, so a test can run many texts in a loop without
    // leaking.
    Close();
    set = new (&mm) CLvmVgs(&mm);
    auto* vg = new (&mm) CLvmVg(&mm, set);
    // The group is linked before the text is parsed, so the set already owns it. When InitFromText
    // refuses the text halfway, Close still frees the group with all it had built.
    set->m_groups.PushBack(vg->m_setLink);
    return vg->InitFromText(text.data(), static_cast<uint32_t>(text.size()));
  }
  void Close() {
    delete set;
    // TearDown calls Close again after the last Build. The null makes that second delete harmless.
    set = nullptr;
  }
  void TearDown() override {
    Close();
    // Everything was allocated through mm, so any object a refused or accepted text left behind
    // shows up here, after the set is gone.
    EXPECT_EQ(0u, mm.Outstanding());
  }
  CLvmVg* Vg() { return set->m_groups.First(); }
  CLvmLv* Lv(const char* name) { return Vg()->FindLv(name, static_cast<uint32_t>(strlen(name))); }

  TestMemory mm;
  CLvmVgs* set = nullptr;
};

TEST_F(LvmText, AGroupAsLvm2WritesIt) {
  ASSERT_EQ(0u, Build(Metadata()));
  CLvmVg* vg = Vg();
  EXPECT_STREQ("vgt", vg->m_name);
  EXPECT_EQ(7u, vg->m_seqno);
  // The shift is the extent size as a power of two: 8192 = 2^13.
  EXPECT_EQ(13u, vg->m_extentShift);
  // VG_PARTIAL is not in the text. The reader adds it because neither physical volume is present.
  EXPECT_EQ(static_cast<uint32_t>(VG_RESIZEABLE | LVM_READ | LVM_WRITE | VG_PARTIAL), vg->m_status);
  EXPECT_EQ(30u, vg->m_totalExtents);
  // Two extents go to "lin" and four to "str", which takes two on each physical volume: 30 - 2 - 4
  // = 24.
  EXPECT_EQ(30u - 2 - 4, vg->m_freeExtents);
  EXPECT_EQ(2u, vg->m_lvCount);
  // The linear volume: one stripe of size 1 over extents 5-6 of pv0, which
  // cut its free run into three.
  CLvmLv* lin = Lv("lin");
  ASSERT_NE(nullptr, lin);
  EXPECT_EQ(2u * 8192, lin->m_size);
  CLvmLe* seg = lin->m_segments.First();
  EXPECT_EQ(1u, seg->m_areaCount);
  // The text gives no stripe_size for the single stripe, and the reader is expected to store 1 in
  // that case.
  EXPECT_EQ(1u, seg->m_stripeSize);
  CLvmPv* pv0 = vg->FindPv("pv0", 3);
  ASSERT_NE(nullptr, pv0);
  std::string runs;
  for (CLvmPe* r = pv0->m_runs.First(); r; r = pv0->m_runs.Next(r->m_link))
    runs += std::to_string(r->m_first) + "+" + std::to_string(r->m_count) +
            (r->m_segment ? "u " : "f ");
  // Each run prints as first+count, with u for used and f for free. "str" takes 0-1 and "lin"
  // takes 5-6, which leaves 2-4 and 7-14 free, so the runs cover all 15 extents without a gap.
  EXPECT_EQ("0+2u 2+3f 5+2u 7+8f ", runs);
  EXPECT_EQ(4u, pv0->m_allocated);
}

TEST_F(LvmText, SegmentsAreOrderedAndCounted) {
  // The second segment stands before the first, so the order of the text can't be what sorts them.
  // Neither names a type, and the reader must take them all the same.
  const std::string two = R"(segment_count = 2
segment2 {
start_extent = 2
extent_count = 1
stripe_count = 1
stripes = ["pv1", 9]
}
segment1 {
start_extent = 0
extent_count = 2
stripe_count = 1
stripes = ["pv0", 5]
}
)";
  ASSERT_EQ(0u, Build(Metadata("", two)));
  CLvmLv* lin = Lv("lin");
  EXPECT_EQ(0u, lin->m_segments.First()->m_start);
  EXPECT_EQ(2u, lin->m_segments.Last()->m_start);
  // Two extents from the first segment and one from the second.
  EXPECT_EQ(3u * 8192, lin->m_size);
  std::string wrongCount = two;
  // 17 is the length of "segment_count = 2". The text now promises three segments but still holds
  // two, and the reader must notice the difference.
  wrongCount.replace(wrongCount.find("segment_count = 2"), 17, "segment_count = 3");
  EXPECT_EQ(LVM_E_REFUSED, Build(Metadata("", wrongCount)));
}

TEST_F(LvmText, WhatTheReaderRefuses) {
  // Wraps a body as the only segment of "lin", starting at extent 0. The body has to end in a
  // newline so that the closing brace stands on a line of its own.
  auto linSegment = [](const std::string& body) {
    return "segment_count = 1\nsegment1 {\nstart_extent = 0\n" + body + "}\n";
  };
  struct Case {
    const char* what;
    std::string text;
  };
  // Each text is otherwise well formed, so the refusal comes from the rule named in the case.
  // "Claimed twice" asks for pv0 extents 1-2 while "str" holds 0-1, so they meet at extent 1.
  // "Beyond the volume" asks for 14-15 where the last extent is 14. The two mirror loops check a
  // volume that names itself and a pair, "lin" and "m2", that name each other.
  const Case cases[] = {
      {"linear segment type", Metadata("", linSegment("extent_count = 2\ntype = \"linear\"\n"))},
      {"zero segment type", Metadata("", linSegment("extent_count = 2\ntype = \"zero\"\n"))},
      {"unknown segment type", Metadata("", linSegment("extent_count = 2\ntype = \"cache\"\n"))},
      {"stripe size no power of two",
       Metadata("", linSegment("extent_count = 4\nstripe_count = 2\nstripe_size = 96\n"
                               "stripes = [\"pv0\", 5, \"pv1\", 5]\n"))},
      {"extents not divisible by stripes",
       Metadata("", linSegment("extent_count = 3\nstripe_count = 2\nstripe_size = 128\n"
                               "stripes = [\"pv0\", 5, \"pv1\", 5]\n"))},
      {"fewer areas than stripes",
       Metadata("", linSegment("extent_count = 4\nstripe_count = 3\nstripe_size = 128\n"
                               "stripes = [\"pv0\", 5, \"pv1\", 5]\n"))},
      {"extents claimed twice",
       Metadata("", linSegment("extent_count = 2\nstripe_count = 1\nstripes = [\"pv0\", 1]\n"))},
      {"extents beyond the volume",
       Metadata("", linSegment("extent_count = 2\nstripe_count = 1\nstripes = [\"pv0\", 14]\n"))},
      {"area naming nothing",
       Metadata("", linSegment("extent_count = 2\nstripe_count = 1\nstripes = [\"pv7\", 5]\n"))},
      {"volume that is its own leg",
       Metadata("", linSegment("extent_count = 2\ntype = \"mirror\"\nmirror_count = 1\n"
                               "mirrors = [\"lin\", 0]\n"))},
      {"volumes that are each other's legs",
       Metadata("m2 {\nid = \"eeeeee-eeee-eeee-eeee-eeee-eeee-eeeeee\"\nstatus = [\"READ\"]\n" +
                    linSegment("extent_count = 2\ntype = \"mirror\"\nmirror_count = 1\n"
                               "mirrors = [\"lin\", 0]\n") +
                    "}\n",
                linSegment("extent_count = 2\ntype = \"mirror\"\nmirror_count = 1\n"
                           "mirrors = [\"m2\", 0]\n"))},
      {"mirror log without region size",
       Metadata("", linSegment("extent_count = 2\ntype = \"mirror\"\nmirror_count = 1\n"
                               "mirror_log = \"str\"\nmirrors = [\"str\", 0]\n"))},
      {"extent size no power of two",
       [] {
         // 8000 lies between 4096 and 8192, so no extent shift can express it.
         std::string t = Metadata();
         t.replace(t.find("extent_size = 8192"), 18, "extent_size = 8000");
         return t;
       }()},
      {"unknown status flag",
       [] {
         std::string t = Metadata();
         // Only the first match is replaced, so pv0 carries the unknown flag while pv1 stays
         // valid. One bad flag is enough to refuse the whole group.
         t.replace(t.find("\"ALLOCATABLE\""), 13, "\"ALLOCATED\"");
         return t;
       }()},
      {"contents of another kind",
       [] {
         std::string t = Metadata();
         // The value is one character short, which a comparison over the length of the given text
         // alone would let through.
         t.replace(t.find("Text Format Volume Group"), 24, "Text Format Volume Grou");
         return t;
       }()},
      {"version 2",
       [] {
         std::string t = Metadata();
         t.replace(t.find("version = 1"), 11, "version = 2");
         return t;
       }()},
  };
  // Build drops the group of the previous case, so TearDown's leak check covers every refusal in
  // the table.
  for (const Case& c : cases) EXPECT_EQ(LVM_E_REFUSED, Build(c.text)) << c.what;
}

TEST_F(LvmText, MirrorsAndSnapshots) {
  // The legs use extents 10 and 11 of pv1, which are free in the base text. "mir" names the legs
  // as volumes rather than physical volumes, and "snap" takes "lin" as its origin and "str" as its
  // store.
  const std::string legs = R"(leg0 {
id = "aaaaaa-aaaa-aaaa-aaaa-aaaa-aaaa-aaaaaa"
status = ["READ", "WRITE"]
segment_count = 1
segment1 {
start_extent = 0
extent_count = 1
stripe_count = 1
stripes = ["pv1", 10]
}
}
leg1 {
id = "bbbbbb-bbbb-bbbb-bbbb-bbbb-bbbb-bbbbbb"
status = ["READ", "WRITE"]
segment_count = 1
segment1 {
start_extent = 0
extent_count = 1
stripe_count = 1
stripes = ["pv1", 11]
}
}
mir {
id = "cccccc-cccc-cccc-cccc-cccc-cccc-cccccc"
status = ["READ", "WRITE", "VISIBLE"]
segment_count = 1
segment1 {
start_extent = 0
extent_count = 1
type = "mirror"
mirror_count = 2
mirrors = ["leg0", 0, "leg1", 0]
}
}
snap {
id = "dddddd-dddd-dddd-dddd-dddd-dddd-dddddd"
status = ["READ"]
segment_count = 1
segment1 {
start_extent = 0
extent_count = 1
type = "snapshot"
chunk_size = 8
origin = "lin"
cow_store = "str"
}
}
)";
  ASSERT_EQ(0u, Build(Metadata(legs)));
  CLvmLv* mir = Lv("mir");
  ASSERT_NE(nullptr, mir);
  EXPECT_NE(0u, mir->m_status & LV_MIRRORED);
  // The text of leg0 lists just READ and WRITE. The image flag comes from the segment of "mir"
  // that refers to it.
  EXPECT_NE(0u, Lv("leg0")->m_status & LV_MIRROR_IMAGE);
  // A write would reach the first leg only and leave the copies apart: a
  // mirrored volume is not written. A read goes down to a leg, whose
  // physical volume is not on this computer.
  CVolumeRWBlock* block = nullptr;
  // The block is opened for writing, so the refused write below is due to the mirror and not to a
  // read-only block.
  ASSERT_EQ(0u, CreateLvmVolumeRWBlock(mir, &block, false));
  std::vector<uint8_t> sector(512);
  EXPECT_EQ(0xA000010Du, block->WriteBlocks(0, sector.data(), 1));
  EXPECT_EQ(0x8004041Eu, block->ReadBlocks(0, sector.data(), 1));
  block->Destroy();
  // The snapshot is no volume here; its store is hidden, its origin
  // counts it.
  EXPECT_EQ(nullptr, Lv("snap"));
  // "str" is VISIBLE in its own text; being named as the store of the snapshot takes the flag
  // away.
  EXPECT_EQ(0u, Lv("str")->m_status & LV_VISIBLE);
  EXPECT_EQ(1u, Lv("lin")->m_snapshotCount);
  // "lin", "str", leg0, leg1 and "mir" count; "snap" does not.
  EXPECT_EQ(5u, Vg()->m_lvCount);
}

TEST_F(LvmText, TokensAndGrammar) {
  struct Case {
    const char* text;
    bool parses;
  };
  // The accepted texts include a comma before the closing bracket, an empty list and several
  // entries on one line. The refused ones have an unclosed or stray brace, an unclosed list, or
  // list elements without a comma between them.
  const Case cases[] = {
      {"a = \"x\\\"y\" # comment\nb = 1", true},
      {"a.b[c] = 'single'", true},
      {"a = [ \"x\", \"y\", ]", true},
      {"a = [ ]", true},
      {"a { b = 1 c { d = -5 } }", true},
      {"a {", false},
      {"a = [ \"x\" b ]", false},
      {"a = [ \"x\" 5 ]", false},
      {"}", false},
      {"a = [ \"x\"", false},
  };
  for (const Case& c : cases) {
    config_node* tree = ParseConfig(&mm, c.text, static_cast<uint32_t>(strlen(c.text)));
    EXPECT_EQ(c.parses, tree != nullptr) << c.text;
    // For the refused texts tree is null here, so CloseConfig gets called with null as well.
    CloseConfig(&mm, tree);
  }
  // The escaped quote stays in the value with its backslash.
  const char* text = "a = \"x\\\"y\"\nb = c\nd = 7";
  config_node* tree = ParseConfig(&mm, text, static_cast<uint32_t>(strlen(text)));
  ASSERT_NE(nullptr, tree);
  const char *b, *e;
  ASSERT_TRUE(ReadString(tree, "a", &b, &e));
  // ReadString hands back the start and end of the value instead of a terminated string, so the
  // text is built from both pointers.
  EXPECT_EQ("x\\\"y", std::string(b, e));
  // An identifier after "=" is no value; it becomes the next key.
  EXPECT_EQ(static_cast<uint32_t>(CONFIG_NONE), FindConfigNode(tree, "b")->value.kind);
  EXPECT_NE(nullptr, FindConfigNode(tree, "c"));
  uint32_t d = 0;
  EXPECT_TRUE(ReadConfig32(tree, "d", &d));
  EXPECT_EQ(7u, d);
  CloseConfig(&mm, tree);
  // Nesting is bounded.
  std::string deep;
  // The braces balance, so the depth of 100 is the one thing left to refuse.
  for (int i = 0; i < 100; ++i) deep += "a { ";
  for (int i = 0; i < 100; ++i) deep += "} ";
  EXPECT_EQ(nullptr, ParseConfig(&mm, deep.data(), static_cast<uint32_t>(deep.size())));
  // So is a token.
  std::string huge = "a = \"" + std::string(100000, 'x') + "\"";
  EXPECT_EQ(nullptr, ParseConfig(&mm, huge.data(), static_cast<uint32_t>(huge.size())));
  // Refused parses return null and leave the caller nothing to close, so the parser must free its
  // half-built tree itself.
  EXPECT_EQ(0u, mm.Outstanding());
}

TEST_F(LvmText, FlagsPoliciesIdentifiersAndChecksum) {
  const char* text = "s = [\"READ\", \"WRITE\"]\nf = []\ne = [\"READ\", 5]";
  config_node* tree = ParseConfig(&mm, text, static_cast<uint32_t>(strlen(text)));
  ASSERT_NE(nullptr, tree);
  uint32_t flags = 0;
  EXPECT_TRUE(String2Flags(&FindConfigNode(tree, "s")->value, _lv_flags, &flags, &mm));
  EXPECT_EQ(0x300u, flags);
  EXPECT_TRUE(String2Flags(&FindConfigNode(tree, "f")->value, _lv_flags, &flags, &mm));
  // An empty list is valid and leaves the flags of the previous call in place; clearing them would
  // give 0 here.
  EXPECT_EQ(0x300u, flags);
  // A number among the flag names makes the whole list fail.
  EXPECT_FALSE(String2Flags(&FindConfigNode(tree, "e")->value, _lv_flags, &flags, &mm));
  CloseConfig(&mm, tree);
  // A shortened policy name is accepted, but one with characters after the full name is not.
  EXPECT_EQ(static_cast<uint32_t>(ALLOC_NORMAL), String2Policy("norm", 4, &mm));
  EXPECT_EQ(static_cast<uint32_t>(ALLOC_NONE), String2Policy("normalx", 7, &mm));
  EXPECT_EQ(static_cast<uint32_t>(ALLOC_CONTIGUOUS), String2Policy("", 0, &mm));
  LvmId id;
  const char* good = "OwxttQ-ebQn-QBxI-VZ3a-qPxB-TBdD-I9iZhy";
  // 38 is the length of the text form: 32 identifier characters and six hyphens.
  ASSERT_TRUE(String2Id(good, 38, &id));
  char back[kLvmIdTextSize];
  ASSERT_TRUE(Id2String(id, back, sizeof back, &mm));
  EXPECT_STREQ(good, back);
  EXPECT_FALSE(String2Id("OwxttQ-ebQn", 11, &id));
  EXPECT_FALSE(String2Id("Owxtt$-ebQn-QBxI-VZ3a-qPxB-TBdD-I9iZhy", 38, &id));
  // The text needs 38 characters and a terminator, so a buffer of 38 is one byte short and must be
  // refused rather than cut.
  EXPECT_FALSE(Id2String(id, back, 38, &mm));
  uuid_from_num(65, &id);
  // Numbers are written in base 64, so 65 = 1 * 64 + 1 gives the digits 1 and 1 after 30 zeros.
  // The uuid is compared by its length of 32.
  EXPECT_EQ(std::string(30, '0') + "11", std::string(id.uuid, 32));
  // The metadata-area header of a physical volume lvm2 made.
  const uint8_t header[] = {0x20, 0x4c, 0x56, 0x4d, 0x32, 0x20, 0x78, 0x5b,
                            0x35, 0x41, 0x25, 0x72, 0x30, 0x4e, 0x2a, 0x3e};
  // A 512-byte header sector without its leading four bytes, where the checksum itself is kept.
  // The two tables fill the first 56 bytes and the rest stays zero, which the checksum covers too.
  uint8_t sector[508] = {};
  std::memcpy(sector, header, sizeof header);
  const uint8_t rest[] = {0x01, 0,    0, 0, 0, 0x10, 0, 0,    0,    0,    0,    0,   0, 0xf0,
                          0x0f, 0,    0, 0, 0, 0,    0, 0x0c, 0,    0,    0,    0,   0, 0,
                          0xdf, 0x05, 0, 0, 0, 0,    0, 0,    0x99, 0x48, 0xa5, 0xbc};
  std::memcpy(sector + 16, rest, sizeof rest);
  EXPECT_EQ(0xd7d96ec2u, LvmCrc(sector, sizeof sector));
}

}  // namespace
