// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "engine/stub1/actions/actfeatures.h"

namespace {

std::string Saved(const ActsFeaturesImpl& t) {
  char* s = t.saveToString();
  std::string out = s ? s : "<null>";
  std::free(s);
  return out;
}

TEST(ActFeatures, BuiltInTable) {
  ActsFeaturesImpl t;
  EXPECT_EQ(t.count(), 166);
  EXPECT_EQ(t.size(), 512);
  ASSERT_NE(t.getByIndex(0), nullptr);
  EXPECT_EQ(t.getByIndex(0)->code(), -1);
  EXPECT_STREQ(t.getByIndex(0)->name(), "");
  EXPECT_EQ(t.getByIndex(1)->code(), 386);
  EXPECT_EQ(t.getByIndex(165)->code(), 872);
  EXPECT_EQ(t.getByIndex(166), nullptr);

  std::set<int32_t> codes;
  for (uint32_t i = 0; i < 166; ++i) codes.insert(t.getByIndex(i)->code());
  EXPECT_EQ(codes.size(), 166u) << "a code appears twice";
}

TEST(ActFeatures, LookUps) {
  ActsFeaturesImpl t;
  struct Case {
    int32_t code;
    const char* name;
    uint32_t features;
    bool mail, info, virt;
  } cases[] = {
      {544, "redistributePartition", 0x40000, false, false, false},
      {1, "diskCopy", 0x40001, true, false, false},
      {262, "applyStep", 0x10000, false, false, true},
      {298, "applyStepWithReboot", 0x10000, false, false, true},
      {17, "getDiskInfo", 0x20000, false, true, false},
      {312, "deleteArchive", 0xA0000, false, true, false},
      {273, "checkRestore", 0xC0001, true, false, false},
      {547, "doScript", 0xC0000, false, false, false},
      {872, "createVirtualDrivesArchiveBootTest", 0x20000, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ActFeatures& e = t[c.code];
    EXPECT_EQ(e.code(), c.code);
    EXPECT_STREQ(e.name(), c.name);
    EXPECT_EQ(e.features(), c.features);
    EXPECT_EQ(e.defaultFeatures(), c.features);
    EXPECT_EQ(e.isMailLogged(), c.mail);
    EXPECT_EQ(e.isInformational(), c.info);
    EXPECT_EQ(e.isVirtual(), c.virt);
  }
  // An unknown code gives the default entry.
  for (int32_t code : {0, 2, 999, -5}) {
    ActFeatures& e = t[code];
    EXPECT_EQ(e.code(), -1);
    EXPECT_EQ(e.features(), 0u);
    EXPECT_FALSE(e.isMailLogged());
    EXPECT_EQ(t.item(code), nullptr);
  }
}

TEST(ActFeatures, Descriptions) {
  ActsFeaturesImpl t;
  // 386 has no display name in the message library.
  EXPECT_STREQ(t[386].description(), "actcode 182 (name unknown)");
  EXPECT_STREQ(t[544].description(), "Redistribute partitions");
  EXPECT_STREQ(t[1].description(), "Disk copy");  // behind its 0x07 bytes
}

TEST(ActFeatures, SetFeaturesKeepsTheHighBits) {
  ActsFeaturesImpl t;
  t[262].setFeatures(0xFFFF0001);
  EXPECT_EQ(t[262].features(), 0x10001u);
  t[17].setFeatures(0);
  EXPECT_EQ(t[17].features(), 0x20000u);
  t.loadFromString("298:65537");  // bit 16 of the text's value does not count
  EXPECT_EQ(t[298].features(), 0x10001u);
}

TEST(ActFeatures, LoadAndSave) {
  struct Case {
    const char* text;
    const char* saved;
  } cases[] = {
      {"1:0,145:0", "1:0,145:0,"},
      {"1:65537", ""},  // low 16 bits only: 1, code 1's default
      {"1:65536", "1:0,"},
      {" 1:0; 146:0 ", "1:0,146:0,"},  // any character separates pairs
      {"\t1:0", "1:0,"},
      {"17-1", ""},
      {"-1:1", ""},
      {"1:0,x:5,145:0", "1:0,"},  // parsing stops at the bad pair
      {"1:", ""},
      {"1:,145:0", "1:0,145:0,"},  // an empty value counts as 0
      {"9999:1,1:0", "1:0,"},      // unknown codes are skipped
      {"4294967295:1", ""},        // no code wraps round to -1
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ActsFeaturesImpl t;
    t.loadFromString(c.text);
    EXPECT_EQ(Saved(t), c.saved);
    EXPECT_EQ(t[-1].features(), 0u);
  }
  ActsFeaturesImpl fresh;
  EXPECT_EQ(Saved(fresh), "");
  fresh.loadFromString(nullptr);
  EXPECT_EQ(Saved(fresh), "");
}

TEST(ActFeatures, OnlyTheFirst255CharactersAreParsed) {
  ActsFeaturesImpl t;
  std::string text(250, ' ');
  text += "1:0,145:0";  // the second pair lies beyond character 255
  t.loadFromString(text.c_str());
  EXPECT_EQ(Saved(t), "1:0,");
}

TEST(ActFeatures, ProcessWideTable) {
  freeActsFeatures();
  EXPECT_EQ(getActsFeatures(true), nullptr);
  ActsFeaturesImpl* t = getActsFeatures(false);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(getActsFeatures(true), t);
  EXPECT_EQ(getActsFeatures(false), t);
  freeActsFeatures();
  EXPECT_EQ(getActsFeatures(true), nullptr);
  freeActsFeatures();  // twice is harmless
}

TEST(ActFeatures, AddStopsAtCapacity) {
  auto t = std::make_unique<ActsFeaturesImpl>();
  for (int i = 0; i < 400; ++i) t->add(10000 + i, "extra", 0);
  EXPECT_EQ(t->count(), 512);
  EXPECT_NE(t->item(10000 + 345), nullptr);
  EXPECT_EQ(t->item(10000 + 346), nullptr);
}

}  // namespace
