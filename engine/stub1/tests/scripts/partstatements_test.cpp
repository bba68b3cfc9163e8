// SPDX-License-Identifier: GPL-2.0-or-later
// The partition and disk statements (LDM import, delete, flags, label,
// serial, type, primary/logical, mount, undelete, check, dump, surface
// test, slots, conversions, move, alignment, create, format, trim) from
// blocks laid out as their handlers store them: every kind against a
// reviewed script, the edge cases one by one, and the blocks they refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/stub1/tests/scripts/statementtest_support.h"
#include "testsupport/needs.h"

namespace partstatements_test {

namespace {

using namespace std::string_literals;
using stmttest::Bytes;
using stmttest::Disk;
using stmttest::Part;

const ObjID_tag kWin = Part(0, 3, 0, true);
const ObjID_tag kLogical = Part(0, 5, 0, false);
const ObjID_tag kData = Part(1, 1, 2048, true);

// A partition description with the fields these statements read.
Bytes PartInfo(const ObjID_tag& id) { return Bytes(2589).Id(12, id); }

std::vector<uint8_t> Flags(uint32_t flags, uint32_t changed, uint16_t gptChanged, uint64_t attrs) {
  return PartInfo(kWin).U32(1126, flags).U32(1154, changed).U16(1164, gptChanged).U64(1501, attrs);
}

std::vector<uint8_t> Serial(const std::string& bytes) {
  return PartInfo(kWin).Text(1170, bytes).U8(1186, static_cast<uint8_t>(bytes.size()));
}

std::vector<uint8_t> Create(uint8_t flags, uint8_t key, const std::string& message) {
  Bytes b(6455);
  b.Id(8, Part(0, 0, 0, false)).U64(172, 1050624).U64(180, 204800).U8(188, flags);
  b.U32(5909, 1).U16(5913, 10).U8(5917, key).Text(5918, message);
  b.Id(6024, Part(0, 4, 3000000, true)).U64(6180, 3100000).U64(6188, 4096);
  return b;
}

std::vector<uint8_t> Format(uint8_t fs, const std::string& label) {
  return Bytes(6310).Id(8, kData).U8(168, fs).U32(169, 4096).U32(181, 16).U32(193, 512).Text(225,
                                                                                             label);
}

std::vector<uint8_t> Align(uint8_t check, uint8_t restart, uint32_t offset) {
  return Bytes(186)
      .Id(8, kData)
      .U32(164, 255)
      .U32(168, 63)
      .U32(172, offset)
      .U32(176, 1)
      .U32(180, 0)
      .U8(184, check)
      .U8(185, restart);
}

std::vector<uint8_t> Trim(const std::vector<std::pair<uint64_t, uint64_t>>& regions) {
  Bytes b(168);
  b.Id(8, Disk(2)).U32(164, static_cast<uint32_t>(regions.size()));
  for (size_t i = 0; i < regions.size(); ++i)
    b.U64(168 + 16 * i, regions[i].first).U64(176 + 16 * i, regions[i].second);
  return b;
}

std::vector<uint8_t> Slots() {
  Bytes b(820);
  b.Id(40, Disk(0)).Id(196, Part(0, 1, 40, true)).Id(508, Part(0, 3, 0, true));
  return b;
}

std::vector<uint8_t> Ldm(const std::vector<ObjID_tag>& ids) {
  Bytes b(4);
  b.U32(0, static_cast<uint32_t>(ids.size()));
  for (size_t i = 0; i < ids.size(); ++i) b.Id(4 + 164 * i + 8, ids[i]);
  return b;
}

std::vector<uint8_t> Move(uint16_t flags) {
  return Bytes(188).U16(0, flags).U64(4, 2099200).U64(12, 1000000).Id(28, kData);
}

TEST(PartStatements, EveryKindAgainstTheReviewedScript) {
  VX_NEED_TOOLS("file", "iconv");
  GUID basicData{};
  const uint8_t bd[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                          0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
  std::memcpy(&basicData, bd, 16);
  const std::vector<stmttest::Statement> all = {
      {35, Ldm({Disk(1), Disk(2)})},
      {130, PartInfo(kWin).Text(1187, "BOOTCAMP")},
      {145, PartInfo(kLogical).U8(368, 7)},
      {146, Flags(0x8, 0x40000 | 0x20000, 0, 0)},
      {167, Bytes(348).Id(22, kData).Append("/mnt/data\0"s)},
      {167, Bytes(349).Id(22, kData).U8(347, 1)},
      {175, PartInfo(kLogical)},
      {176, PartInfo(kWin)},
      {177, Serial("\xCD\xAB\x34\x12"s)},
      {178, Bytes(180).U64(0, 0x800).U64(8, 0x1FFFFF).Id(16, Part(1, 0, 0x800, false))},
      {181, PartInfo(kData)},
      {182, Bytes(168).Id(12, Disk(1))},
      {183, PartInfo(kWin).U8(1451, 0x07)},
      {183,
       [&] {
         std::vector<uint8_t> b = PartInfo(kWin);
         std::memcpy(b.data() + 1453, &basicData, 16);
         return b;
       }()},
      {187, Align(1, 2, 2048)},
      {189, Bytes(2007).Id(8, kData).File(164, 0, ObjID_tag{}, "/var/tmp/dump.bin")},
      {291, Slots()},
      {303, Bytes(172).U8(8, 2).Id(16, Disk(2))},
      {332, Bytes(3110).Id(12, Disk(1))},
      {341, Bytes(3110).Id(8, Disk(1)).U8(164, 3)},
      {342, Bytes(3110).Id(12, Disk(0))},
      {513, Move(0x1 | 0x2 | 0x8 | 0x20)},
      {515, Create(0x2 | 0x20, 0, "")},
      {515, Create(0x8 | 0x10 | 0x2, 0x44, "Press F10 for recovery")},
      {516, Format(4, "DATA")},
      {525, Trim({{0x800, 0x800}, {0x100000, 1}})},
  };
  stmttest::Script s(0);
  for (const stmttest::Statement& st : all) ASSERT_EQ(s.Put(st), JRV_OK) << st.code;
  const std::string text = s.Close();
  scripttest::ExpectGolden(text, "partition.qsl");
  scripttest::ExpectCrlfUtf8(s.path());
}

TEST(PartStatements, EdgeCases) {
  stmttest::CheckCases({
      {"only the active flag changed: no empty line after it",
       {146, Flags(0x8, 0x40000, 0, 0)},
       {"select partition primary 3\r\nset active\r\n"},
       {"set active\r\n\r\n", "hide"}},
      {"inactive", {146, Flags(0, 0x40000, 0, 0)}, {"set inactive\r\n"}},
      {"hidden flag changed to clear, GPT attributes changed with bit 62: hide",
       {146, Flags(0, 0x20000, 1, 1ull << 62)},
       {"hide\r\n\r\n"},
       {"unhide"}},
      {"hidden flag changed to clear alone: unhide",
       {146, Flags(0, 0x20000, 0, 1ull << 62)},
       {"unhide\r\n\r\n"}},
      {"Linux swap 2 is deleted as LINUXSWAP",
       {145, PartInfo(kWin).U8(368, 7)},
       {"delete \"LINUXSWAP\"\r\n\r\n"}},
      {"code 7 formats as LINUXSWAP2 under the name LINUXSWAP",
       {516, Format(7, "")},
       {"format \"LINUXSWAP\" /fs = LINUXSWAP2 /cluster = 4096 /root = 512 /boot = 16\r\n\r\n"}},
      {"code 3 formats as OTHER", {516, Format(3, "")}, {"/fs = OTHER "}},
      {"code 9 formats as OTHER", {516, Format(9, "")}, {"/fs = OTHER "}},
      {"a four-letter label padded to eleven loses the padding",
       {516, Format(4, "DATA       ")},
       {"/label = \"DATA\" /cluster"}},
      {"two letters and one blank keep the blank",
       {516, Format(4, "AB ")},
       {"/label = \"AB \" /cluster"}},
      {"eleven letters, a blank and more are written whole",
       {516, Format(4, "ABCDEFGHIJK more")},
       {"/label = \"ABCDEFGHIJK more\" /cluster"}},
      {"slots 0 and 2 used",
       {291, Slots()},
       {"set_slots slot0=1 slot1=free slot2=3 slot3=free\r\n"}},
      {"F1 key without a message: the key line ended, then endoptions",
       {515, Create(0x8 | 0x10, 0x3B, "")},
       {"bm options\r\n      timeout = 10\r\n      key     = KEY_F1\r\nendoptions\r\n"}},
      {"scan code 0x50 is F1", {515, Create(0x8 | 0x10, 0x50, "")}, {"KEY_F1\r\n"}},
      {"scan code 0x86 is F12", {515, Create(0x8 | 0x10, 0x86, "")}, {"KEY_F12\r\n"}},
      {"size as is",
       {515, Create(0x80 | 0x4, 0, "")},
       {"create /fs = unformatted /position = 1050624 /size = 204800 asis /type = logical\r\n"}},
      {"a hidden backup partition without its boot part has no boot options",
       {515, Create(0x8, 0x3B, "x")},
       {"create /fs = backup_kist /position = 1050624 /size = 102400\r\n\r\n"},
       {"bm options", "/boot", "select copy"}},
      {"check policy 3 is an empty quoted text",
       {187, Align(3, 7, 0)},
       {"/checkfs = \"\" /restart = \"\"\r\n"},
       {"/offset"}},
      {"trim region end is first plus count minus one",
       {525, Trim({{0x800, 0x800}})},
       {"trim region /startsector = 0x800 /endsector = 0xfff\r\nwipe disk method = TRIM\r\n\r\n"}},
      {"move without options",
       {513, Move(0x4 | 0x10)},
       {"move /size = 500000 /position = 2099200 move_right move_resize\r\n"},
       {"moveoptions"}},
      {"surface test of no object selects nothing",
       {182, Bytes(168)},
       {"surfacetest\r\n\r\n"},
       {"select"}},
      {"surface test of a partition",
       {182, Bytes(168).Id(12, kLogical)},
       {"select partition logical 5\r\nsurfacetest"}},
      {"eight-byte serial number",
       {177, Serial("\x01\x02\x03\x04\x05\x06\x07\x08"s)},
       {"serial /setserial = \"0807060504030201\""}},
      {"sixteen-byte serial number",
       {177, Serial("0123456789abcdef"s)},
       {"serial /setserial = \"66656463626139383736353433323130\""}},
      {"disks by identifier in an LDM import",
       {35,
        [] {
          ObjID_tag d = Disk(4);
          d.mbrId = 0xA1B2C3D4;
          return Ldm({d});
        }()},
       {"select disk \"D4C3B2A1\"\r\nimport ldm group\r\n"},
       {},
       GENSCRIPT_SELECT_DISK_BY_ID},
  });
}

TEST(PartStatements, BlocksTheWritersRefuse) {
  stmttest::CheckRefusals({
      {"an LDM entry that is a partition", {35, Ldm({Disk(1), kWin})}, JRV_E_BAD_OBJECT_TYPE},
      {"LDM entries past the block",
       {35,
        [] {
          std::vector<uint8_t> b = Ldm({Disk(1)});
          b[0] = 2;
          return b;
        }()},
       JRV_E_BAD_PARAMETER},
      {"trim without regions", {525, Trim({})}, JRV_E_BAD_PARAMETER},
      {"trim region of no sectors", {525, Trim({{0x800, 0}})}, JRV_E_BAD_PARAMETER},
      {"trim region wrapping past the last sector",
       {525, Trim({{~0ull - 1, 4}})},
       JRV_E_BAD_PARAMETER},
      {"label leaving its quotes",
       {130, PartInfo(kWin).Text(1187, "X\"\r\nwipe disk 0\r\n")},
       JRV_E_BAD_PARAMETER},
      {"label of broken UTF-8", {130, PartInfo(kWin).Text(1187, "\xC3(")}, JRV_E_BAD_PARAMETER},
      {"mount point leaving its quotes",
       {167, Bytes(348).Id(22, kData).Append("/mnt\"\r\nwipe disk 1\0"s)},
       JRV_E_BAD_PARAMETER},
      {"boot-manager message with a control byte",
       {515, Create(0x8 | 0x10, 0, "a\x1b[2Jb")},
       JRV_E_BAD_PARAMETER},
      {"short partition description", {146, std::vector<uint8_t>(1500)}, JRV_E_BAD_PARAMETER},
      {"short create block", {515, std::vector<uint8_t>(6000)}, JRV_E_BAD_PARAMETER},
      {"short dump block", {189, std::vector<uint8_t>(1000)}, JRV_E_BAD_PARAMETER},
  });
}

// Conversions to a basic disk read the block of the code they come with.
TEST(PartStatements, TheCodeTellsTheConversionBlock) {
  CGenScript g(nullptr, nullptr, 0);
  const std::vector<uint8_t> b = Bytes(3110).Id(8, Disk(1));
  EXPECT_EQ(g.ConvertToBasic(332, b.data(), static_cast<uint32_t>(b.size())), JRV_E_BAD_PARAMETER);
}

}  // namespace

}  // namespace partstatements_test
