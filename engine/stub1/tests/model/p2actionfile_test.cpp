// SPDX-License-Identifier: GPL-2.0-or-later
// The adaptation action file: which actions a file yields for an
// installation and a target's devices, read plain and enciphered, and the
// files it refuses. The fixture is one small file with two vendors'
// device lists, a general list and a list without text; xmllint checks
// that it is the XML it claims to be.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/p2action/p2actionfile.h"
#include "engine/p2action/p2actionkey.h"
#include "engine/p2action/p2texts.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace {

// Checks the action file reader from its parts up: the os-list matcher and the name tables are
// called directly, then whole files go through P2_ParseXmlConfigFile. The P2ActionFile fixture
// writes one XML text twice, as it stands and enciphered, and ReadFile turns the resulting records
// into strings that can be compared after the document is freed. Enciphering and parsing share the
// key text held in a setting outside the fixture, so the order of setting the key, writing a file
// and reading it matters, and TearDown resets the text after each test of that fixture.
constexpr WINVER_FLAGS Win(uint32_t type, uint32_t platform) {
  return type | (platform << kWinMachineShift);
}
// The second argument is the platform that the os suffixes select: 1 for .32, 2 for .64, 3 for
// .ia. The first rises with the Windows release, which is what lets "vista+" and "2k3-" work as
// ranges: kVista32 holds 7, so "vista+" accepts 7 and 11 but not XP's 5.
constexpr WINVER_FLAGS k2000 = Win(4, 1), kXp32 = Win(5, 1), kXp64 = Win(5, 2), k2003 = Win(6, 1),
                       k2003x64 = Win(6, 2), kVista32 = Win(7, 1), kVista64 = Win(7, 2),
                       kWin7x64 = Win(8, 2), kWin10x32 = Win(11, 1), kWin10x64 = Win(11, 2),
                       kWin10Ia = Win(11, 3);

// A token is a release name, an optional + or - for "and later" or "and earlier", and an optional
// platform after a point. Case is ignored, and blanks separate tokens as commas do. An unknown
// platform ends the examination just as an unknown name does: "xp.99, xp" fails on XP although its
// second token alone would match.
TEST(P2OsTokens, EachValueMatchesTheInstallationsItNames) {
  struct Case {
    const char* os;
    WINVER_FLAGS version;
    bool match;
  };
  const Case cases[] = {
      {"xp, 2k3", kXp32, true},
      {"xp, 2k3", k2003x64, true},
      {"xp, 2k3", kVista32, false},
      {"vista+", kVista32, true},
      {"vista+", kWin10x64, true},
      {"vista+", kXp32, false},
      {"2k3-.32", k2000, true},
      {"2k3-.32", k2003, true},
      {"2k3-.32", k2003x64, false},
      {"2k3-.32", kVista32, false},
      {".64", kXp64, true},
      {".64", kVista64, true},
      {".64", kVista32, false},
      // The unknown token ends the examination before 2k3 is reached.
      {"xp, nt5, 2k3", kXp32, true},
      {"xp, nt5, 2k3", k2003, false},
      {"vista.64", kVista64, true},
      {"vista.64", kVista32, false},
      {"vista.64", kWin7x64, false},
      {".32", kXp32, true},
      {".32", kWin10x32, true},
      {".32", kWin10x64, false},
      // One character after the point is no platform.
      {"xp.6", kXp32, true},
      {"xp.6", kXp64, true},
      {"xp+", k2003, true},
      {"xp+", kWin10x64, true},
      {"xp+", k2000, false},
      {"2k3-", k2000, true},
      {"2k3-", kXp64, true},
      {"2k3-", kVista64, false},
      {"XP.64bit", kXp64, true},
      {"w10.ia", kWin10Ia, true},
      {"xp.99, xp", kXp32, false},
      {"", kXp32, false},
      {" , ,", kXp32, false},
      {"w81 w10", kWin10x64, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(P2_OsListMatches(c.os, c.version, nullptr), c.match)
        << "\"" << c.os << "\" on 0x" << std::hex << c.version;
  // A null list matches nothing, the same answer as an empty one.
  EXPECT_FALSE(P2_OsListMatches(nullptr, kXp32, nullptr));
}

// Type names are read without regard to case, and a plain number stands for itself. Text that is
// neither, or a number too large for 32 bits such as 99999999999, reads as 0 and not as a wrapped
// value.
TEST(P2ActionNames, TypesAndKindsReadAndWriteAsTheirNames) {
  const std::pair<const char*, int32_t> reads[] = {
      {"REG_DWORD", 4},  {"reg_dword", 4}, {"Reg_Multi_Sz", 7},
      {"REG_QWORD", 11}, {"7", 7},         {"0", 0},
      {"junk", 0},       {"", 0},          {"99999999999", 0},
  };
  for (const auto& [text, type] : reads) EXPECT_EQ(getRegTypeByDescription(text), type) << text;
  EXPECT_EQ(getRegTypeByDescription(nullptr), 0);
  EXPECT_STREQ(getRegTypeDescription(10), "REG_RESOURCE_REQUIREMENTS_LIST");
  // 12 is the first value past REG_QWORD's 11. With -1 below, it checks both ends of the name
  // table, so an index from a file cannot run off it.
  EXPECT_STREQ(getRegTypeDescription(12), "REG_UNKNOWN");
  EXPECT_STREQ(getRegTypeDescription(-1), "REG_UNKNOWN");
  // Kinds count from 1 to 5; 0 and 6 are the neighbours just outside.
  EXPECT_STREQ(getP2ActionDescription(1), "FileCopy");
  EXPECT_STREQ(getP2ActionDescription(5), "DelReg");
  EXPECT_STREQ(getP2ActionDescription(0), "Unknown");
  EXPECT_STREQ(getP2ActionDescription(6), "Unknown");
}

// The 64-bit and server flags are combined with the release number and choose the wording: 6 with
// both gives "2003 Server 64-bit". NT4 keeps its bare name even when the 64-bit flag is set.
TEST(P2Texts, VersionsAndPlatformsAreDescribed) {
  const std::pair<WINVER_FLAGS, const char*> texts[] = {
      {5, "XP"},
      {5 | kWin64Bit, "XP 64-bit"},
      {6 | kWinServer, "2003 Server"},
      {6 | kWinServer | kWin64Bit, "2003 Server 64-bit"},
      {8 | kWinServer, "Server 2008 R2"},
      {11 | kWin64Bit, "10 64-bit"},
      {3 | kWin64Bit, "NT4"},
      {12, "Unknown"},
      {0, "Unknown"},
  };
  for (const auto& [word, text] : texts) EXPECT_STREQ(getWinDescription(&word), text) << word;
  EXPECT_STREQ(getWinDescription(nullptr), "Unknown");
  EXPECT_STREQ(getPlatformDescription(2), "amd64");
  EXPECT_STREQ(getPlatformDescription(4), "Unknown");
}

// Each configuration covers a rule of its own: a DeviceID in another case than the device list's,
// an action without attributes, an unknown element, flags written as hexadecimal without 0x, and a
// last configuration that has a matching device but no os attribute. The raw string keeps the
// backslashes as typed, while &amp; becomes & only when the XML is parsed.
constexpr char kFixture[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<adaptation>
  <InputFile path="/drivers/pkg"/>
  <VMware>
    <DevID>PCI\VEN_15AD&amp;DEV_0405</DevID>
    <group><LsiLogic>PCI\VEN_1000&amp;DEV_0030</LsiLogic></group>
  </VMware>
  <VirtualBox><DevID>PCI\VEN_80EE&amp;DEV_CAFE</DevID></VirtualBox>
  <Blank><DevID/><LsiLogic></LsiLogic></Blank>
  <General><DevID>ROOT\GENERIC</DevID></General>
  <Configurations>
    <configuration DeviceID="pci\ven_1000&amp;dev_0030" os="xp, nt5, 2k3" model.name="LSI">
      <FileCopy source="%INFpath%\lsi.sys" target="%windir%\system32\drivers\" flags="0x10"/>
      <AddReg key="HKLM\SYSTEM\CurrentControlSet\Services\lsi" value="Start" type="reg_dword" data="0"/>
    </configuration>
    <configuration DeviceID="PCI\VEN_15AD&amp;DEV_0405" os="vista.64">
      <FileRename source="a.sys" target="b.sys" dir="%windir%\system32"/>
      <FileCopy/>
      <!-- a comment -->
      <Unknown source="x"/>
    </configuration>
    <configuration DeviceID="PCI\VEN_80EE&amp;DEV_CAFE" os=".32">
      <FileDelete source="%windir%\vbox.sys"/>
      <DelReg key="HKLM\SYSTEM\x" value="v" type="7" data="d" flags="18002"/>
    </configuration>
    <configuration DeviceID="ROOT\GENERIC" os="xp+">
      <DelReg key="HKLM\SYSTEM\old"/>
    </configuration>
    <configuration DeviceID="ROOT\GENERIC">
      <FileDelete source="%windir%\never.sys"/>
    </configuration>
  </Configurations>
</adaptation>
)";

class P2ActionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    plain_ = dir_.file("actions.xml");
    ASSERT_TRUE(vxtest::WriteFileBytes(plain_, std::string_view(kFixture)));
    enciphered_ = dir_.file("actions.dat");
    // Enciphered under the key text in force now, so a test that changes the text afterwards can
    // no longer open this file until it sets the text back.
    ASSERT_TRUE(vxtest::WriteFileBytes(enciphered_, Enciphered(kFixture)));
  }
  // Runs even when an ASSERT ends the test body early, so a changed key text does not reach the
  // next test.
  void TearDown() override { SetP2ActionFileKeyText(""); }

  // Works in place, piece by piece, with the same key for each piece; the last piece is cut to the
  // bytes that remain, so the result is as long as the text. The key is fetched at each call,
  // which lets a test write a file under a text it has just set.
  static std::vector<uint8_t> Enciphered(std::string_view text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    uint8_t key[kP2ActionKeyBytes];
    P2ActionFileKey(key);
    for (size_t at = 0; at < bytes.size(); at += kP2ActionCipherPiece)
      P2CipherPiece(
          bytes.data() + at,
          static_cast<uint32_t>(std::min<size_t>(kP2ActionCipherPiece, bytes.size() - at)), key);
    return bytes;
  }

  // The actions as "index:kind:source|target|data|flags|type" lines.
  struct Read {
    JRV_STATUS status;
    std::vector<std::string> actions;
  };
  // Parses one file and copies what the actions hold into strings of its own, so the result
  // outlives the document. By default deciphering is allowed, and plain files are read with that
  // setting too.
  Read ReadFile(const std::string& path, WINVER_FLAGS version, const char* listName,
                const char* deviceId = nullptr, int decipher = 1) {
    PtrsList<char> optional;
    // The entry is a local array, not heap memory, so the list must not delete it.
    optional.setNoDelete(true);
    // Lower case on purpose: it has to select the fixture's LsiLogic elements whatever their case.
    char lsi[] = "lsilogic";
    optional.addToTail(lsi);
    PtrsList<_P2_ACTION> actions;
    _xmlDoc* doc = nullptr;
    Read r{P2_ParseXmlConfigFile(path.c_str(), nullptr, &doc, deviceId, &actions, version, listName,
                                 &optional, decipher),
           {}};
    for (auto it = actions.begin(); it.isValid(); it++) {
      const _P2_ACTION& a = *it;
      EXPECT_STREQ(a.infPath, "/drivers/pkg");
      // An absent attribute prints as "-", which keeps it apart from an empty one.
      auto s = [](const char* t) { return std::string(t ? t : "-"); };
      r.actions.push_back(std::to_string(a.configIndex) + ":" + getP2ActionDescription(a.kind) +
                          ":" + s(a.source) + "|" + s(a.target) + "|" + s(a.data) + "|" +
                          std::to_string(a.flags) + "|" + std::to_string(a.regType));
    }
    // Clearing must come before the document is freed, not after.
    actions.clear();  // the records point into the document
    P2_FreeActionDocument(doc);
    return r;
  }

  vxtest::TempDir dir_;
  std::string plain_, enciphered_;
};

TEST_F(P2ActionFile, TheFixtureIsWellFormedXml) {
  VX_NEED_TOOLS("xmllint");
  std::string said;
  EXPECT_EQ(vxtest::RunCommand("xmllint --noout " + vxtest::ShellQuote(plain_) + " 2>&1", &said), 0)
      << said;
}

TEST_F(P2ActionFile, ActionsFollowTheDevicesAndTheInstallation) {
  // The number in front counts the groups that yielded actions, not the configurations in the
  // file. For FileCopy, "0x10" comes out as 16; for AddReg the key, value and data fill the
  // source, target and data places, and "reg_dword" becomes type 4.
  const std::vector<std::string> lsi = {
      "1:FileCopy:%INFpath%\\lsi.sys|%windir%\\system32\\drivers\\|-|16|0",
      "1:AddReg:HKLM\\SYSTEM\\CurrentControlSet\\Services\\lsi|Start|0|0|4"};
  // The configuration is the file's third but the first to yield, hence 1. Its flags "18002" are
  // read as hexadecimal: 0x18002 is 98306.
  const std::vector<std::string> vbox = {"1:FileDelete:%windir%\\vbox.sys|-|-|0|0",
                                         "1:DelReg:HKLM\\SYSTEM\\x|v|d|98306|7"};
  // Only the "xp+" configuration yields. The other one for the same device has no os attribute, so
  // never.sys must not appear.
  const std::vector<std::string> general = {"1:DelReg:HKLM\\SYSTEM\\old|-|-|0|0"};
  struct Case {
    const char* what;
    WINVER_FLAGS version;
    const char* listName;
    const char* deviceId;
    std::vector<std::string> actions;
  };
  // On 64-bit Vista the LSI configuration matches by device but not by os and takes no number, so
  // the FileRename group gets 1; its empty FileCopy and the Unknown element add nothing, and dir
  // lands in the data place. A device given alone wins over the list name: "VMware" is passed, yet
  // only the VirtualBox device's actions come back.
  const Case cases[] = {
      {"an optional device of the list, on XP", kXp32, "VMware", nullptr, lsi},
      {"the same on 2003: nt5 stops the os list", k2003, "VMware", nullptr, {}},
      {"the list's own device, the group counted from its first actions",
       kVista64,
       "VMware",
       nullptr,
       {"1:FileRename:a.sys|b.sys|%windir%\\system32|0|0"}},
      {"another vendor's list", kXp32, "VirtualBox", nullptr, vbox},
      {"a list whose elements hold no text falls back to General", kXp32, "Blank", nullptr,
       general},
      {"an empty list name reads General", kVista32, "", nullptr, general},
      {"a list that is not there reads General", kXp32, "Nowhere", nullptr, general},
      {"a device given alone, its trailing blanks cut", kXp32, "VMware",
       "PCI\\VEN_80EE&DEV_CAFE \t\r\n", vbox},
      {"neither device nor list: no identifiers", kXp32, nullptr, nullptr, {}},
  };
  for (const Case& c : cases) {
    // Both forms must give the same actions, so a difference points to the deciphering and not to
    // the selection.
    for (const std::string* file : {&plain_, &enciphered_}) {
      SCOPED_TRACE(std::string(c.what) + (file == &plain_ ? " (plain)" : " (enciphered)"));
      const Read r = ReadFile(*file, c.version, c.listName, c.deviceId);
      EXPECT_EQ(r.status, JRV_OK);
      EXPECT_EQ(r.actions, c.actions);
    }
  }
}

TEST_F(P2ActionFile, TheEncipheredFormOpensOnlyWhenAllowedAndUnderItsKey) {
  // With deciphering off, the enciphered bytes are a read error and not an empty success.
  EXPECT_EQ(ReadFile(enciphered_, kXp32, "VMware", nullptr, 0).status, JRV_E_READ_FILE);
  // Another key text in the setting: the file written under the default
  // no longer opens, and one written under the new text does.
  ASSERT_TRUE(SetP2ActionFileKeyText("7.7.7.7"));
  EXPECT_EQ(ReadFile(enciphered_, kXp32, "VMware").status, JRV_E_READ_FILE);
  const std::string mine = dir_.file("mine.dat");
  // Enciphered again here because the key text has changed since SetUp.
  ASSERT_TRUE(vxtest::WriteFileBytes(mine, Enciphered(kFixture)));
  EXPECT_EQ(ReadFile(mine, kXp32, "VMware").actions.size(), 2u);
  // One character over the limit is refused, and the text set before stays in force.
  EXPECT_FALSE(SetP2ActionFileKeyText(std::string(kP2ActionKeyChars + 1, 'k')));
  EXPECT_EQ(P2ActionFileKeyText(), "7.7.7.7");
  SetP2ActionFileKeyText("");
  EXPECT_EQ(ReadFile(enciphered_, kXp32, "VMware").actions.size(), 2u);
}

TEST_F(P2ActionFile, FilesThatCannotServeAreRefused) {
  const std::string empty = dir_.file("empty.xml"), bare = dir_.file("bare.xml"),
                    huge = dir_.file("huge.xml"), many = dir_.file("many.xml");
  ASSERT_TRUE(vxtest::WriteFileBytes(empty, std::string_view()));
  ASSERT_TRUE(vxtest::WriteFileBytes(bare, std::string_view("<root/>")));
  // One byte over the size limit; truncate makes the file without writing its content.
  ASSERT_EQ(vxtest::RunCommand("truncate -s " + std::to_string(kP2ActionFileMaxBytes + 1) + " " +
                               vxtest::ShellQuote(huge)),
            0);
  std::string text =
      "<a><General><DevID>D</DevID></General><configuration DeviceID=\"d\" os=\"xp\">";
  // The <= makes one action more than the limit. Device "D" matches "d" and the os matches, so the
  // actions do count and the file is not merely passed over.
  for (uint32_t i = 0; i <= kP2MaxActions; ++i) text += "<FileDelete source=\"s\"/>";
  text += "</configuration></a>";
  ASSERT_TRUE(vxtest::WriteFileBytes(many, std::string_view(text)));
  struct Case {
    std::string path;
    JRV_STATUS status;
  };
  // A path of kP2ActionPathBytes characters leaves no room for a closing zero and is a bad
  // parameter, unlike a missing file, which is an I/O error. The bare root is well-formed XML and
  // is still refused.
  const Case cases[] = {
      {dir_.file("missing.xml"), JRV_E_FILE_IO},
      {empty, JRV_E_READ_FILE},
      {bare, JRV_E_READ_FILE},
      {huge, JRV_E_READ_FILE},
      {many, JRV_E_READ_FILE},
      {std::string(kP2ActionPathBytes, 'p'), JRV_E_BAD_PARAMETER},
  };
  for (const Case& c : cases) {
    const Read r = ReadFile(c.path, kXp32, "General");
    EXPECT_EQ(r.status, c.status) << c.path.substr(0, 80);
    EXPECT_TRUE(r.actions.empty());
  }
  // Called directly because ReadFile keeps the document to itself: version 0 is refused even for a
  // good file, and the caller's document pointer stays null, so there is nothing to free.
  PtrsList<_P2_ACTION> actions;
  _xmlDoc* doc = nullptr;
  EXPECT_EQ(P2_ParseXmlConfigFile(plain_.c_str(), nullptr, &doc, nullptr, &actions, 0, "General",
                                  nullptr, 1),
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(doc, nullptr);
}

}  // namespace
