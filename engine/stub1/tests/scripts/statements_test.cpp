// SPDX-License-Identifier: GPL-2.0-or-later
// The statements that exist (boundary move, partition copy, both wipes)
// from blocks as the handlers store them, against a reviewed script; and
// the blocks each writer refuses, with what it answers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_disk.h"
#include "engine/api/actblocks_redistribute.h"
#include "engine/scriptgen/genscript.h"
#include "engine/stub1/tests/scripts/scripttest_support.h"
#include "engine/stub1/tests/scripts/statementtest_support.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace statements_test {

namespace {

using stmttest::Disk;
using stmttest::Part;

// Copies the block's object representation, padding included, so T has to be trivially copyable.
// The vector's size is exactly sizeof block, and Script::Put later passes that size on as the
// block length.
template <class T>
std::vector<uint8_t> Bytes(const T& block) {
  std::vector<uint8_t> b(sizeof block);
  std::memcpy(b.data(), &block, sizeof block);
  return b;
}

// newSize counts sectors, not KiB: 204800 sectors of 512 bytes are 102400 KiB. Any nonzero
// leftOnly gives the block that BlocksAWriterRefuses expects to be turned down.
std::vector<uint8_t> Redistribution(uint64_t newSize, uint32_t leftOnly) {
  _REDISTRIBUTE_PARTITIONS_INFO r{};
  r.id = Part(0, 2, 83968, true);
  r.NewSize = newSize;
  r.ResizeOnlyLeftPartition = leftOnly;
  return Bytes(r);
}

// A copy block with its three lists behind it: exclude, writers, masks.
std::vector<uint8_t> Copy(uint32_t flags, const std::string& exclude, const std::string& writers,
                          const std::string& masks, const char* targetDir = "/backup/") {
  // Clearing the raw memory also zeroes padding, which Bytes copies along with the fields, so
  // equal arguments give equal blocks.
  auto info = std::make_unique<_COPY_INFO>();
  std::memset(info.get(), 0, sizeof *info);
  info->sourceId = Part(0, 1, 2048, true);
  info->targetId = Part(1, 0, 0, false);
  info->targetId.objType = 6;
  info->size = 409600;
  info->flags = flags;
  info->hotMode = 6;
  info->tempLetter = 'F';
  info->targetIndex.kind = SFI_HOST_PATH;
  // The three strcpy calls check no bounds: each path must fit its array in _COPY_INFO together
  // with its closing NUL.
  std::strcpy(info->targetIndex.path, "D:\\index\\");
  std::strcpy(info->sourceDirectory, "/Users");
  std::strcpy(info->targetDirectory, targetDir);
  // Each length counts every byte of its list, closing NULs included: "*.tmp\0*.swp\0\0" gives
  // 5+1+5+1+1 = 13. An empty list gives 0 and adds no bytes behind the block.
  info->excludeMasksLength = static_cast<uint32_t>(exclude.size());
  info->excludeWritersLength = static_cast<uint32_t>(writers.size());
  info->fileMasksLength = static_cast<uint32_t>(masks.size());
  // The lengths must be set before this copy, since later changes to info would not reach b. The
  // lists then follow with nothing between them, so only the three lengths tell where one ends.
  std::vector<uint8_t> b = Bytes(*info);
  for (const std::string* list : {&exclude, &writers, &masks})
    b.insert(b.end(), list->begin(), list->end());
  return b;
}

// Describes two pattern sets, 0x00 once and 0xFF twice, with the group repeated three times.
// Callers vary only the object, the flags and the report switch, so differences between their
// statements come from those.
std::vector<uint8_t> CustomWipe(const ObjID_tag& id, uint8_t flags, uint32_t report) {
  _WIPEPARAMS w{};
  w.id = id;
  w.groupPasses = 3;
  w.setCount = 2;
  w.patterns[0] = 0x00;
  w.passes[0] = 1;
  w.patterns[1] = 0xFF;
  w.passes[1] = 2;
  w.verify = 50;
  w.flags = flags;
  w.writeReport = report;
  return Bytes(w);
}

// The ssd argument is stored in tableOnly and trim in ssdTrim; writeReport is 1 for every caller.
std::vector<uint8_t> MethodWipe(const ObjID_tag& id, uint32_t method, uint32_t whole, uint32_t ssd,
                                uint32_t trim, uint8_t verification) {
  _WIPE_PARAMETERS w{};
  w.id = id;
  w.method = method;
  w.verification = verification;
  w.wholeDisk = whole;
  w.tableOnly = ssd;
  w.ssdTrim = trim;
  w.writeReport = 1;
  return Bytes(w);
}

using stmttest::Statement;

using stmttest::Script;

using namespace std::string_literals;

TEST(ScriptStatements, EveryKindAgainstTheReviewedScript) {
  VX_NEED_TOOLS("file", "iconv");
  // The s suffix keeps the embedded NULs. Building the string from a plain literal would stop at
  // the first one and leave 5 bytes instead of 13.
  const std::string exclude = "*.tmp\0*.swp\0\0"s;
  const std::string writers = "System Writer\0\0"s;
  const std::string masks = "*.doc\0\0"s;
  const Statement all[] = {
      {544, Redistribution(204800, 0)},
      {152, Copy(COPY_RESIZE | COPY_SURFACE_TEST | COPY_VERIFY | COPY_TARGET_INDEX | COPY_USE_VSS |
                     COPY_FILES | COPY_NO_OVERWRITE | COPY_PLACE_AT_END,
                 exclude, writers, masks)},
      // No options at all: the selections and the copy line.
      {152,
       [] {
         // Copy sets hotMode to 6 whatever the flags, so it is cleared here by hand. The temporary
         // letter, index path and source folder stay filled in although no flag is set.
         std::vector<uint8_t> b = Copy(0, "", "", "");
         reinterpret_cast<_COPY_INFO*>(b.data())->hotMode = 0;
         reinterpret_cast<_COPY_INFO*>(b.data())->position = 1050624;
         return b;
       }()},
      {269, CustomWipe(Part(0, 5, 0, false), WIPEP_WHOLE | 0x02, 1)},
      {269, CustomWipe(Part(0, 6, 303104, false), 0x04, 1)},
      {269, CustomWipe(Disk(1), WIPEP_WHOLE | WIPEP_SSD_TRIM, 1)},
      {542, MethodWipe(Disk(1), 9, 1, 0, 0, 100)},
      {542, MethodWipe(Part(0, 2, 83968, true), 12, 0, 1, 0, 101)},
      {542, MethodWipe(Disk(2), 20, 1, 0, 1, 10)},
  };
  Script s(GENSCRIPT_APPLY | GENSCRIPT_CHECK_ERROR);
  // All statements go through one generator into one script, so the order of the table is the
  // order in statements.qsl. The first refusal ends the test before an incomplete script can be
  // compared, or written as the reviewed copy.
  for (const Statement& st : all) ASSERT_EQ(s.Put(st), JRV_OK) << st.code;
  const std::string text = s.Close();
  scripttest::ExpectGolden(text, "statements.qsl");
  // Needs s still alive, because the script lies in the temporary folder that s owns. It runs even
  // when the comparison above fails.
  scripttest::ExpectCrlfUtf8(s.path());
}

struct Refusal {
  const char* name;
  Statement statement;
  JRV_STATUS want;
};

TEST(ScriptStatements, BlocksAWriterRefuses) {
  const std::string unended = "*.tmp"s;  // no NUL inside its length
  const Refusal cases[] = {
      {"move of the left partition alone: the statement has no such switch",
       {544, Redistribution(204800, 1)},
       JRV_E_NOT_SUPPORTED},
      {"short redistribution block", {544, std::vector<uint8_t>(100)}, JRV_E_BAD_PARAMETER},
      {"free space of a disk", {269, CustomWipe(Disk(1), 0x04, 0)}, JRV_E_INVALID_FOR_OBJECT},
      {"free space of a disk, named method",
       {542, MethodWipe(Disk(1), 0, 0, 0, 0, 0)},
       JRV_E_INVALID_FOR_OBJECT},
      {"unnamed method without SSD or trim",
       {542, MethodWipe(Disk(1), 12, 1, 0, 0, 0)},
       JRV_E_BAD_PARAMETER},
      {"short wipe block", {269, std::vector<uint8_t>(170)}, JRV_E_BAD_PARAMETER},
      // Without a selection of its own the wipe would hit the disk an
      // earlier statement selected.
      {"wipe of no object", {269, CustomWipe(ObjID_tag{}, WIPEP_WHOLE, 0)}, JRV_E_BAD_OBJECT_TYPE},
      {"wipe of a computer, named method",
       {542,
        [] {
          // Type 4 is neither the 5 that Disk sets nor the 6 that Part sets. The whole-disk switch
          // is on, so the object is what sets this case apart.
          ObjID_tag computer{};
          computer.objType = 4;
          return MethodWipe(computer, 0, 1, 0, 0, 0);
        }()},
       JRV_E_BAD_OBJECT_TYPE},
      {"list running past its length", {152, Copy(0, unended, "", "")}, JRV_E_BAD_PARAMETER},
      {"lists longer than the block",
       {152,
        [] {
          // The list has 3 bytes and excludeMasksLength stays 3, but dropping the last byte leaves
          // only 2 behind the structure.
          std::vector<uint8_t> b = Copy(0, "a\0\0"s, "", "");
          b.pop_back();
          return b;
        }()},
       JRV_E_BAD_PARAMETER},
      {"target folder leaving its quotes",
       {152, Copy(COPY_FILES, "", "", "", "/x\"\r\nwipe disk\r\n//")},
       JRV_E_BAD_PARAMETER},
      {"exclude text leaving its quotes",
       {152, Copy(0, "a\"\r\nwipe disk 0\0\0"s, "", "")},
       JRV_E_BAD_PARAMETER},
      {"network share: its password would go in clear",
       {152,
        [] {
          std::vector<uint8_t> b = Copy(COPY_FILES, "", "", "");
          reinterpret_cast<_COPY_INFO*>(b.data())->targetCredentials.kind = NETCRED_SHARE;
          return b;
        }()},
       JRV_E_NOT_SUPPORTED},
  };
  // Every case gets a fresh script, so no check line from another statement can appear in the text
  // searched.
  for (const Refusal& c : cases) {
    Script s(GENSCRIPT_CHECK_ERROR);
    EXPECT_EQ(s.Put(c.statement), c.want) << c.name;
    // A refused statement is followed by neither check nor apply.
    const std::string text = s.Close();
    EXPECT_EQ(text.find("call check_error"), std::string::npos) << c.name;
    EXPECT_EQ(text.find("apply all"), std::string::npos) << c.name;
  }
}

// Every sector and the free space asked together wipe every sector (the
// engine does no more): one word, never "wipe" and "clear" run together.
TEST(ScriptStatements, AWipeOfEverySectorAndTheFreeSpaceIsOneWipe) {
  Script s(0);
  ASSERT_EQ(s.Put({269, CustomWipe(Part(0, 5, 0, false), WIPEP_WHOLE | 0x04, 0)}), JRV_OK);
  const std::string text = s.Close();
  // The line breaks at both ends pin the whole line, so no extra word can precede "wipe" or follow
  // the percentage. The masks are 0x00 and 0xFF in decimal; percents is 0 here although the
  // block's verify field holds 50.
  EXPECT_NE(text.find("\r\nwipe mask = 0 pass = 1 mask = 255 pass = 2 group = 3 percents = 0\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("clear"), std::string::npos) << text;
}

// Sizes are KiB: with no disk to ask, 512-byte sectors.
TEST(ScriptStatements, TheSizeIsHalfTheSectorsOf512Bytes) {
  Script s(0);
  // An odd count shows the rounding: 1001 sectors are 500.5 KiB, written as 500. The line breaks
  // in the expected text stop a longer number such as 5005 from matching.
  ASSERT_EQ(s.Put({544, Redistribution(1001, 0)}), JRV_OK);
  EXPECT_NE(s.Close().find("redistribute /size = 500\r\n\r\n"), std::string::npos);
}

}  // namespace

}  // namespace statements_test
