// SPDX-License-Identifier: GPL-2.0-or-later
// The machine record: built from a machine's description and its
// configuration file (format by the file's extension, UTF-16 text to
// UTF-8, the drive-path list), written with its head stamped (the outside
// reader judges the bytes), found past records of other versions, refused
// when its lengths do not hold together, and rewritten in place. The
// machine query itself answers that it is not supported here.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/stub1/tests/vdarc/vdindex_fixture.h"
#include "mirel/errorcodes.h"

namespace vdarchv_test {

using namespace vdindextest;
using VD_Arc::VDArcHv;

// UTF-16LE bytes of a text given as code units.
std::string Utf16(const std::u16string& text) {
  // Each code unit goes out low byte first, and nothing is added: no byte order mark, no
  // terminator. Surrogates pass through unpaired or not, so a test can put malformed UTF-16 on
  // disk, and an empty text makes an empty file.
  std::string out;
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// Gives each test a directory of its own and short forms of the library calls. Index() only names
// the index file; it exists once a test writes or appends to it, which is why tests can check for
// its absence after a refusal.
class VDArcHvRecord : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string Index() const { return dir_.file("vm.qfi"); }

  // Besides filling the description, this writes the configuration file to disk, because the build
  // reads it from configPath. The fixed values return in the tests as expected bytes and lengths,
  // so changing one here means changing those as well.
  VD_ArcHv::HvMachineSource Machine(const std::string& configName,
                                    const std::u16string& text = u"<config/>") {
    VD_ArcHv::HvMachineSource m;
    m.name = "web server";
    m.guid.Data1 = 0x01020304;
    m.guid.Data2 = 0x0506;
    m.guid.Data3 = 0x0708;
    std::memcpy(m.guid.Data4, "\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 8);
    m.createTime = 1650000000;
    m.property1 = 7;
    // The top bit is set on purpose of range: the outside reader must show 2147483649, which a
    // signed reading would turn into a negative number.
    m.property2 = 0x80000001u;
    m.property3 = 3;
    m.configPath = dir_.file(configName);
    // Some names carry a directory, such as conf.d/vmconfig, and the write below needs that
    // directory to exist.
    std::filesystem::create_directories(std::filesystem::path(m.configPath).parent_path());
    TempDir::Write(m.configPath, Utf16(text));
    // These take 40 bytes in the record: 19 and 18 characters, a zero after each, and one more
    // zero that ends the list.
    m.drivePaths = {"/vms/web/disk0.vhdx", "/vms/web/data.vhdx"};
    return m;
  }
  // The returned block owns the record and is empty when the build fails, so callers check it
  // before use. The status is checked with EXPECT because gtest's ASSERT macros cannot be used in
  // a function that returns a value.
  HvBlock Build(const VD_ArcHv::HvMachineSource& m, JRV_STATUS want = JRV_OK) {
    VDArcHv* made = nullptr;
    EXPECT_EQ(VD_ArcHv::VD_ArcHv_BuildVDArcHv(m, &made, nullptr), want);
    return HvBlock(made);
  }
  JRV_STATUS Write(VDArcHv* r, CLogFile* log = nullptr) {
    return VD_ArcHv::VD_ArcHv_WriteVDArcHv(nullptr, r, nullptr, Index().c_str(), nullptr, log);
  }
  JRV_STATUS Read(HvBlock* out) {
    VDArcHv* r = nullptr;
    const JRV_STATUS rc = VD_ArcHv::VD_ArcHv_ReadUpdateVDArcHv(
        nullptr, &r, nullptr, Index().c_str(), nullptr, false, nullptr);
    // Ownership passes to the caller's block even on failure; r is then expected to be null, which
    // leaves the block empty and drops whatever it held before.
    out->reset(r);
    return rc;
  }
  // This is the same library call as in Read, with the flag set to true, so the record passed in
  // supplies the new contents. The call gets the address of this function's own copy of the
  // pointer; the caller's pointer cannot change.
  JRV_STATUS Update(VDArcHv* r, CLogFile* log = nullptr) {
    return VD_ArcHv::VD_ArcHv_ReadUpdateVDArcHv(nullptr, &r, nullptr, Index().c_str(), nullptr,
                                                true, log);
  }
};

// The cases fix the edges of the rule: letter case does not matter, only the last extension
// counts, a name without a dot is taken as XML while one ending in a dot is not, and a dot in a
// directory name is ignored.
TEST_F(VDArcHvRecord, TheConfigurationFormatFollowsTheFileNamesExtension) {
  struct Case {
    const char* name;
    uint8_t want;
  };
  const std::vector<Case> cases = {
      {"vm.xml", VD_Arc::VDHV_CONFIG_XML},
      {"VM.XML", VD_Arc::VDHV_CONFIG_XML},
      {"vm.XmL", VD_Arc::VDHV_CONFIG_XML},
      {"vmconfig", VD_Arc::VDHV_CONFIG_XML},
      {"vm.vmcx", VD_Arc::VDHV_CONFIG_OTHER},
      {"vm.xml.bak", VD_Arc::VDHV_CONFIG_OTHER},
      {"vm.", VD_Arc::VDHV_CONFIG_OTHER},
      {"conf.d/vmconfig", VD_Arc::VDHV_CONFIG_XML},
      {"conf.d/vm.xmlx", VD_Arc::VDHV_CONFIG_OTHER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HvBlock r = Build(Machine(c.name));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->configFormat, c.want);
  }
}

// The drive list takes each path plus its zero, then a closing zero: "a" and "bc" give 2 + 3 + 1 =
// 6, and no paths at all still give 1. The configuration is counted in UTF-8 bytes after
// conversion, without a terminator. Text that cannot be converted leaves it empty, yet the build
// succeeds.
TEST_F(VDArcHvRecord, TheVariablePartsHaveTheLengthsOfTheirContents) {
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    std::u16string text;
    uint32_t l1;
    std::string config;  // UTF-8
  };
  const std::vector<Case> cases = {
      {"no disks", {}, u"<a/>", 1, "<a/>"},
      {"two disks", {"a", "bc"}, u"<a/>", 6, "<a/>"},
      {"text beyond ASCII",
       {"d"},
       u"<n>\u00e9\u20ac\U0001F600</n>",
       3,
       "<n>\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80</n>"},
      {"an empty file", {"d"}, u"", 3, ""},
      {"a lone surrogate: no text",
       {"d"},
       std::u16string(u"<a>") + char16_t(0xD800) + u"</a>",
       3,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VD_ArcHv::HvMachineSource m = Machine("cfg.xml", c.text);
    m.drivePaths = c.paths;
    HvBlock r = Build(m);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->drivePathsLength, c.l1);
    EXPECT_EQ(r->configLength, c.config.size());
    // The fixed part is 1528 bytes. For the text beyond ASCII the configuration is 3 + 2 + 3 + 4 +
    // 4 = 16 bytes, so the total is 1528 + 3 + 16 = 1547.
    EXPECT_EQ(r->length, 1528 + c.l1 + c.config.size());
    const auto* bytes = reinterpret_cast<const char*>(r.get());
    // The configuration starts right behind the drive list. It is compared by its counted length,
    // since no zero is promised after it.
    EXPECT_EQ(std::string(bytes + 1528 + c.l1, c.config.size()), c.config);
    EXPECT_EQ(VD_Arc::VD_ArcHv_DrivePaths(r.get()), c.paths);
    // The head and the versions are the writer's.
    EXPECT_EQ(BytesOf(r.get(), 32), std::vector<uint8_t>(32, 0));
    EXPECT_EQ(r->version, 0u);
    EXPECT_EQ(r->engineVersion, 0u);
  }
}

TEST_F(VDArcHvRecord, ALongNameFillsItsFieldAndAMissingConfigurationIsLogged) {
  VD_ArcHv::HvMachineSource m = Machine("vm.xml");
  m.name = std::string(300, 'n');
  HvBlock r = Build(m);
  ASSERT_TRUE(r);
  // The name is cut to the 259 bytes of the field and leaves no room there for a zero. The field
  // starts at offset 172, so the next byte is at 431, and that one has to stay zero for the name
  // to end when read as a C string.
  EXPECT_EQ(std::string(r->machineName, sizeof r->machineName), std::string(259, 'n'));
  EXPECT_EQ(r->reserved431, 0);

  m.configPath = dir_.file("gone.xml");
  CaptureLog log;
  VDArcHv* made = nullptr;
  EXPECT_EQ(VD_ArcHv::VD_ArcHv_BuildVDArcHv(m, &made, &log), JRV_E_FILE_IO);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(log.text_, "!!!Error: Can't get open hyper-v virtual machine config file '" +
                           m.configPath + "' ... Failed (Result = 0x10023)\n");
  // The configuration file is still missing here, so this also shows that the null result pointer
  // is refused before the file is looked at.
  EXPECT_EQ(VD_ArcHv::VD_ArcHv_BuildVDArcHv(m, nullptr, nullptr), JRV_E_BAD_PARAMETER);
}

TEST_F(VDArcHvRecord, TheMachineQueryIsNotSupportedHereSoNothingIsWritten) {
  GUID id{};
  VDArcHv* made = nullptr;
  EXPECT_EQ(VD_ArcHv::VD_ArcHv_CreateVDArcHv(&made, &id, nullptr), JRV_E_NOT_SUPPORTED);
  EXPECT_EQ(made, nullptr);
  // A null result pointer is reported ahead of the missing support, so the order of the two checks
  // matters.
  EXPECT_EQ(VD_ArcHv::VD_ArcHv_CreateVDArcHv(nullptr, &id, nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(VD_ArcHv::VD_ArcHv_CreateWriteVDArcHv(nullptr, &id, nullptr, Index().c_str(), nullptr,
                                                  nullptr),
            JRV_E_NOT_SUPPORTED);
  EXPECT_FALSE(std::filesystem::exists(Index()));
}

TEST_F(VDArcHvRecord, TheWrittenRecordIsWhatTheOutsideReaderSees) {
  HvBlock r = Build(Machine("vm.xml", u"<vm name=\"web\"/>"));
  ASSERT_TRUE(r);
  CaptureLog log;
  ASSERT_EQ(Write(r.get(), &log), JRV_OK);
  EXPECT_EQ(log.text_, "Write archive hyper-v data to index file '" + Index() + "' ... Ok\n");
  // Fixed part, drive list and configuration: 1528 + 40 + 16 = 1584 bytes. The payload checked
  // below leaves out the 32 bytes of the head, which gives 1552.
  const uint32_t total = 1528 + 40 + 16;
  auto f = Oracle(Index());
  EXPECT_EQ(f["count"], "1");
  EXPECT_EQ(f["torn"], "0");
  EXPECT_EQ(f["0.tag"], "VDh:");
  EXPECT_EQ(f["0.length"], std::to_string(total));
  EXPECT_EQ(f["0.total"], std::to_string(total));
  EXPECT_EQ(f["0.headVersion"], "1");
  EXPECT_EQ(f["0.payload"], std::to_string(total - 32));
  EXPECT_EQ(f["0.headReservedZero"], "1");
  EXPECT_EQ(f["0.version"], std::to_string(0x22));
  EXPECT_EQ(f["0.engine"], std::to_string(0xA1004244u));
  EXPECT_EQ(f["0.configFormat"], "1");
  EXPECT_EQ(f["0.name"], "web server");
  // The first three GUID fields are stored low byte first, so 0x01020304 reads as 04030201; the
  // last eight bytes keep their order.
  EXPECT_EQ(f["0.guid"], "0403020106050807090a0b0c0d0e0f10");
  EXPECT_EQ(f["0.created"], "1650000000");
  EXPECT_EQ(f["0.properties"], "7|2147483649|3");
  EXPECT_EQ(f["0.L1"], "40");
  EXPECT_EQ(f["0.L2"], "16");
  EXPECT_EQ(f["0.paths"], "/vms/web/disk0.vhdx|/vms/web/data.vhdx");
  EXPECT_EQ(f["0.config"], "<vm name=\"web\"/>");
  HvBlock back;
  ASSERT_EQ(Read(&back), JRV_OK);
  // The comparison covers the head and the versions, which the build leaves zero. It holds because
  // writing stamps the caller's record too, not just the bytes in the file.
  EXPECT_EQ(BytesOf(back.get(), total), BytesOf(r.get(), total));
}

// A machine record as the writer leaves it, of that format version.
std::vector<uint8_t> StoredHv(const std::string& name, uint32_t version, uint32_t l1 = 1,
                              uint32_t l2 = 0) {
  // The version sits at offset 36 and the total at 32. With the default lengths the variable part
  // is a single zero byte, which is a valid empty drive list.
  std::vector<uint8_t> r = RawRecord("VDh:", 1528 + l1 + l2, 36, version);
  le::put<uint32_t>(r.data() + 32, static_cast<uint32_t>(r.size()));
  std::memcpy(r.data() + 172, name.data(), name.size());
  le::put<uint32_t>(r.data() + 496, l1);
  le::put<uint32_t>(r.data() + 500, l2);
  return r;
}

TEST_F(VDArcHvRecord, WhatIsFoundDependsOnVersionsAndOnLengthsThatHoldTogether) {
  std::vector<uint8_t> pathsNotEnded = StoredHv("x", 0x22, 3);
  pathsNotEnded[1528] = 'a';
  pathsNotEnded[1529] = 'b';
  std::vector<uint8_t> lastPathNotEnded = StoredHv("x", 0x22, 3);
  lastPathNotEnded[1528] = 'a';
  lastPathNotEnded[1529] = 'b';
  // The zero ends the path "ab", but the second zero that would end the list is missing.
  lastPathNotEnded[1530] = 0;
  std::vector<uint8_t> onePath = lastPathNotEnded;
  // Now the three bytes are 'a', zero, zero: one path and the end of the list, which is valid.
  onePath[1529] = 0;
  std::vector<uint8_t> lengthsPastTotal = StoredHv("x", 0x22, 1, 4);
  // The record has 1528 + 1 + 4 = 1533 bytes; a configuration of 5 would need 1534.
  le::put<uint32_t>(lengthsPastTotal.data() + 500, 5);
  std::vector<uint8_t> totalPastRecord = StoredHv("x", 0x22);
  // The record holds 1529 bytes, so its own total claims one more than is there.
  le::put<uint32_t>(totalPastRecord.data() + 32, 1530);
  std::vector<uint8_t> hugeLengths = StoredHv("x", 0x22);
  le::put<uint32_t>(hugeLengths.data() + 496, 0xFFFFFFFFu);
  le::put<uint32_t>(hugeLengths.data() + 500, 1530);
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> records;
    JRV_STATUS want;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"one of 3.0", {StoredHv("three", 0x30)}, JRV_E_INDEX_TOO_OLD, nullptr},
      {"none", {RawRecord("VDa:", 6046, 36, 0x56)}, JRV_E_INDEX_NO_BLOCK, nullptr},
      {"3.0 then 2.2", {StoredHv("three", 0x30), StoredHv("two", 0x22)}, JRV_OK, "two"},
      {"2.0 then 2.2: the first of major 2",
       {StoredHv("first", 0x20), StoredHv("two", 0x22)},
       JRV_OK,
       "first"},
      {"a list of one path", {onePath}, JRV_OK, "x"},
      {"shorter than its fixed part",
       {RawRecord("VDh:", 1527, 36, 0x22)},
       JRV_E_INVALID_ARCHIVE,
       nullptr},
      {"too short to give a version",
       {RawRecord("VDh:", 39, 36, 0)},
       JRV_E_INVALID_ARCHIVE,
       nullptr},
      {"an empty drive list", {StoredHv("x", 0x22, 0)}, JRV_E_INVALID_ARCHIVE, nullptr},
      {"a drive list without its end", {pathsNotEnded}, JRV_E_INVALID_ARCHIVE, nullptr},
      {"a last path without its list end", {lastPathNotEnded}, JRV_E_INVALID_ARCHIVE, nullptr},
      {"lengths past the total", {lengthsPastTotal}, JRV_E_INVALID_ARCHIVE, nullptr},
      {"a total past the record", {totalPastRecord}, JRV_E_INVALID_ARCHIVE, nullptr},
      {"lengths that wrap in 32 bits", {hugeLengths}, JRV_E_INVALID_ARCHIVE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // AppendRaw adds to the file, so records left from the previous case would be found first.
    std::filesystem::remove(Index());
    AppendRaw(Index(), c.records);
    HvBlock r;
    EXPECT_EQ(Read(&r), c.want);
    if (c.name) {
      ASSERT_TRUE(r);
      EXPECT_STREQ(r->machineName, c.name);
    } else {
      EXPECT_FALSE(r);
    }
  }
}

TEST_F(VDArcHvRecord, AWriterRefusesARecordWhoseLengthsDoNotHoldTogether) {
  struct Case {
    const char* what;
    void (*spoil)(VDArcHv*);
  };
  const std::vector<Case> cases = {
      {"null", nullptr},
      {"a total short of its parts", [](VDArcHv* r) { r->length = r->length - 1; }},
      {"a configuration past the total", [](VDArcHv* r) { r->configLength = r->configLength + 1; }},
      {"no drive list", [](VDArcHv* r) { r->drivePathsLength = 0; }},
  };
  CaptureLog log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HvBlock r = Build(Machine("vm.xml"));
    ASSERT_TRUE(r);
    // A case without a spoil function stands for a null record; the others damage one length of a
    // record built afresh, so no damage carries over.
    if (c.spoil) c.spoil(r.get());
    EXPECT_EQ(Write(c.spoil ? r.get() : nullptr, &log), JRV_E_BAD_PARAMETER);
  }
  // Refusal leaves no trace: neither an index file nor a log line, over all the cases.
  EXPECT_FALSE(std::filesystem::exists(Index()));
  EXPECT_EQ(log.text_, "");
}

TEST_F(VDArcHvRecord, AnUpdateRewritesTheStoredRecordAtItsOwnLengthOnly) {
  HvBlock stored = Build(Machine("vm.xml", u"<abcd/>"));
  ASSERT_TRUE(stored);
  // A record of another major version comes first, so the update has to pass over it and leave it
  // unchanged.
  AppendRaw(Index(), {StoredHv("older", 0x30)});
  ASSERT_EQ(Write(stored.get()), JRV_OK);
  const auto size = std::filesystem::file_size(Index());

  // Same lengths, new contents: rewritten, the head kept.
  HvBlock same = Build(Machine("vm.vmcx", u"<wxyz/>"));
  ASSERT_TRUE(same);
  std::strcpy(same->machineName, "renamed");
  // This record was never written, so its head and version are still zero. The stored ones must
  // survive the update, as the tag and version checks below confirm.
  ASSERT_EQ(Update(same.get()), JRV_OK);
  EXPECT_EQ(std::filesystem::file_size(Index()), size);
  auto f = Oracle(Index());
  EXPECT_EQ(f["count"], "2");
  EXPECT_EQ(f["1.tag"], "VDh:");
  EXPECT_EQ(f["1.name"], "renamed");
  EXPECT_EQ(f["1.config"], "<wxyz/>");
  EXPECT_EQ(f["1.configFormat"], "0");
  EXPECT_EQ(f["1.version"], std::to_string(0x22));
  EXPECT_EQ(f["0.name"], "older");

  // A caller's record whose lengths differ would be cut into a record
  // that does not hold together, or read past its end: refused.
  struct Case {
    const char* what;
    std::u16string text;
  };
  const std::vector<Case> cases = {{"shorter", u"<a/>"}, {"longer", u"<abcdefgh/>"}};
  // The stored configuration has 7 bytes; these have 4 and 11, so the totals are 1572 and 1579
  // against 1575.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HvBlock other = Build(Machine("vm.xml", c.text));
    ASSERT_TRUE(other);
    const std::string now = TempDir::Read(Index());
    CaptureLog log;
    EXPECT_EQ(Update(other.get(), &log), JRV_E_BAD_PARAMETER);
    EXPECT_EQ(log.text_,
              "!!!Error: Update index file '" + Index() + "' ... Failed (Result = 0x1100a)\n");
    EXPECT_EQ(TempDir::Read(Index()), now);
  }
  VDArcHv* none = nullptr;
  // Here the call receives a valid address holding a null record, which is refused, unlike the
  // null address in the last call.
  EXPECT_EQ(Update(none), JRV_E_BAD_PARAMETER);
  // A null record pointer only opens the file.
  EXPECT_EQ(VD_ArcHv::VD_ArcHv_ReadUpdateVDArcHv(nullptr, nullptr, nullptr, Index().c_str(),
                                                 nullptr, true, nullptr),
            JRV_OK);
}

}  // namespace vdarchv_test
