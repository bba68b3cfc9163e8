// SPDX-License-Identifier: GPL-2.0-or-later
// The increment statements (370, 371, 375) from blocks laid out as the
// handlers store them, against a reviewed script; their edge cases; the
// values and blocks refused.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_increment.h"
#include "engine/scriptgen/genscript.h"
#include "engine/stub1/scripts/stubscriptmodel.h"
#include "engine/stub1/tests/scripts/scripttest_support.h"
#include "engine/stub1/tests/scripts/statementtest_support.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace increment_statements_test {

namespace {

using stmttest::Disk;

using namespace std::string_literals;

constexpr int32_t kIncrement = 370, kCdp = 371, kStore = 375;

ObjID_tag Part(uint32_t disk, uint32_t number, uint64_t start) {
  ObjID_tag id{};
  id.objType = 6;
  id.diskNumber = disk;
  id.partNumber = number;
  id.partStart = start;
  id.partFlags = OBJID_PRIMARY;
  return id;
}

_VIRTUAL_DRIVE_LOCATOR FileLocator(const char* path) {
  _VIRTUAL_DRIVE_LOCATOR l{};
  l.kind = VDL_FILE;
  l.file.kind = SFI_HOST_PATH;
  std::strcpy(l.file.path, path);
  return l;
}

struct IncrementSpec {
  ObjID_tag source = Part(0, 2, 411648);
  ObjID_tag target = Disk(1);
  uint16_t options = 0;
  uint32_t flags = 0;
  std::string excludes, writers, masks;
  bool record = false;
  _VIRTUAL_DRIVE_LOCATOR locator = FileLocator("/srv/inc/mac.vhdx");
  const char* label = "";
  const char* password = "";
  const char* sourceFolder = "";
  const char* targetFolder = "";
  uint64_t position = 0;
};

std::vector<uint8_t> Increment(const IncrementSpec& s) {
  auto info = std::make_unique<_MAKE_INCREMENT_INFO>();
  std::memset(info.get(), 0, sizeof *info);
  info->source = s.source;
  info->target = s.target;
  info->options = s.options;
  info->flags = s.flags;
  info->position = s.position;
  info->baseIndex.kind = SFI_HOST_PATH;
  std::strcpy(info->baseIndex.path, "/srv/inc/base.idx");
  info->index.kind = SFI_HOST_PATH;
  std::strcpy(info->index.path, "/srv/inc/mac.idx");
  std::strcpy(info->sourceFolder, s.sourceFolder);
  std::strcpy(info->targetFolder, s.targetFolder);
  std::strcpy(info->label, s.label);
  std::strcpy(info->password, s.password);
  info->excludeListLength = static_cast<uint32_t>(s.excludes.size());
  info->writerListLength = static_cast<uint32_t>(s.writers.size());
  info->compareMaskLength = static_cast<uint32_t>(s.masks.size());
  std::vector<uint8_t> b(sizeof *info);
  b.insert(b.end(), s.excludes.begin(), s.excludes.end());
  b.insert(b.end(), s.writers.begin(), s.writers.end());
  if (s.record) {
    info->targetRecordOffset = static_cast<uint32_t>(b.size());
    const auto* p = reinterpret_cast<const uint8_t*>(&s.locator);
    b.insert(b.end(), p, p + sizeof s.locator);
  }
  b.insert(b.end(), s.masks.begin(), s.masks.end());
  std::memcpy(b.data(), info.get(), sizeof *info);
  return b;
}

std::vector<uint8_t> Cdp(uint32_t container, const std::string& excludes,
                         const char* task = "mac-cdp") {
  auto info = std::make_unique<_MAKE_CDP_INCREMENT_INFO>();
  std::memset(info.get(), 0, sizeof *info);
  info->partId = Part(0, 2, 411648);
  std::strcpy(info->taskName, task);
  info->containerKind = container;
  info->adapterKind = 8;
  info->adapterSubtype = 1;
  info->target = FileLocator("/srv/cdp/mac.vmdk");
  info->excludeListLength = static_cast<uint32_t>(excludes.size());
  std::vector<uint8_t> b(sizeof *info);
  std::memcpy(b.data(), info.get(), sizeof *info);
  b.insert(b.end(), excludes.begin(), excludes.end());
  return b;
}

template <class Edit>
IncrementSpec With(Edit edit) {
  IncrementSpec s;
  edit(s);
  return s;
}

struct Statement {
  int32_t code;
  std::vector<uint8_t> block;
};

std::string Written(const std::vector<Statement>& all, JRV_STATUS* rc, bool judge = false) {
  vxtest::TempDir dir;
  std::vector<uint8_t> request = scripttest::Request(dir.file("s.qsl"), 0);
  StubGenScript g(nullptr, scripttest::AsRequest(request), static_cast<uint32_t>(request.size()));
  EXPECT_EQ(g.Open(), JRV_OK);
  *rc = JRV_OK;
  for (const Statement& s : all) {
    *rc = g.PutInScript(s.code, s.block.data(), static_cast<uint32_t>(s.block.size()), 0, 1, 0);
    if (*rc != JRV_OK) break;
  }
  EXPECT_EQ(g.Close(true), JRV_OK);
  if (judge) scripttest::ExpectCrlfUtf8(dir.file("s.qsl"));
  return scripttest::ReadFile(dir.file("s.qsl"));
}

TEST(IncrementStatements, EveryKindAgainstTheReviewedScript) {
  VX_NEED_TOOLS("file", "iconv");
  const std::vector<Statement> all = {
      {kIncrement, Increment(IncrementSpec{})},
      {kIncrement, Increment(With([](IncrementSpec& s) {
         s.options = INC_FILES | INC_BASE_INDEX | (2 << INC_METHOD_SHIFT);
         s.target = Part(1, 1, 2048);
         s.excludes = "*.tmp\0\0"s;
         s.writers = "System Writer\0\0"s;
         s.masks = "*.doc\0*.xls\0\0"s;
         s.sourceFolder = "/Users";
         s.targetFolder = "/copy";
       }))},
      {kStore, Increment(With([](IncrementSpec& s) {
         s.source = Disk(0);
         s.options = INC_TO_IMAGE | INC_POSITION | INC_INDEX;
         s.flags = INC_DATE_SUFFIX;
         s.record = true;
         s.position = 7;
         s.label = "Nightly";
       }))},
      {kCdp, Cdp(3, "*.swp\0\0"s)},
  };
  JRV_STATUS rc = JRV_OK;
  const std::string text = Written(all, &rc, true);
  ASSERT_EQ(rc, JRV_OK);
  scripttest::ExpectGolden(text, "increment_statements.qsl");
}

TEST(IncrementStatements, EdgeCases) {
  const struct {
    const char* name;
    Statement statement;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"partition into a disk: the action-name lines twice",
       {kIncrement, Increment(IncrementSpec{})},
       {"print \"\"\r\nselect disk 0\r\nselect partition offset 411648\r\n// Make object "
        "increment\r\nprint \"Make object increment\"\r\nprint \"\"\r\nselect copy disk 1\r\n"
        "increment copy\r\n\r\n"},
       {"incrementoptions"}},
      {"incremental backup of no object into an image: the name lines once and the path",
       {kStore, Increment(With([](IncrementSpec& s) {
          s.source = ObjID_tag{};
          s.options = INC_TO_IMAGE;
          s.record = true;
        }))},
       {"print \"\"\r\nincrement store /path = \"/srv/inc/mac.vhdx\"\r\n\r\n"},
       {"select"}},
      {"label and password alone open no options and are not written",
       {kStore, Increment(With([](IncrementSpec& s) {
          s.label = "L";
          s.password = "pw";
        }))},
       {"increment store\r\n"},
       {"incrementoptions", "label", "pwd"}},
      {"difference method 9 is metadata",
       {kIncrement, Increment(With([](IncrementSpec& s) { s.options = 9 << INC_METHOD_SHIFT; }))},
       {"incrementoptions\r\n\tdiffmethod metadata\r\nincrement copy\r\n"},
       {}},
      {"compare masks after both lists and the target record",
       {kIncrement, Increment(With([](IncrementSpec& s) {
          s.options = INC_FILES | INC_TO_IMAGE;
          s.record = true;
          s.excludes = "a\0\0"s;
          s.writers = "w\0\0"s;
          s.masks = "*.m\0\0"s;
        }))},
       {"\texclude = \"a\"\r\n\texclude_writer = \"w\"\r\n\tfiles_compare_mask = \"*.m\"\r\n"
        "increment copy files /path"},
       {}},
      {"CDP of container kind 7: an empty vendor and no adapter",
       {kCdp, Cdp(7, "")},
       {"cdp_options\r\ncdp increment /taskname = \"mac-cdp\" /path = \"/srv/cdp/mac.vmdk\" "
        "/vendor = \"\"\r\n"},
       {"adapter"}},
      {"CDP to a remote agent's drive: its reference",
       {kCdp,
        [] {
          std::vector<uint8_t> b = Cdp(3, "");
          auto* info = reinterpret_cast<_MAKE_CDP_INCREMENT_INFO*>(b.data());
          std::memset(&info->target, 0, sizeof info->target);
          info->target.kind = VDL_REMOTE_AGENT;
          std::strcpy(info->target.agent.reference, "qrm://agent7/disk2");
          return b;
        }()},
       {"cdp increment /taskname = \"mac-cdp\" /path = \"", "agent7/disk2",
        "\" /vendor = \"VMDK\""},
       {}},
      {"CDP to a remote host reached with the user's own sign-in",
       {kCdp,
        [] {
          std::vector<uint8_t> b = Cdp(3, "");
          auto* info = reinterpret_cast<_MAKE_CDP_INCREMENT_INFO*>(b.data());
          std::memset(&info->target, 0, sizeof info->target);
          info->target.kind = VDL_ESX;
          info->target.esx.credentialKind = ESX_CRED_SSPI;
          std::strcpy(info->target.esx.server, "esx1");
          std::strcpy(info->target.esx.disk, "[ds] mac.vmdk");
          return b;
        }()},
       {"cdp increment /taskname = \"mac-cdp\" /path = \"", "esx1", "\" /vendor = \"VMDK\""},
       {"password"}},
      {"CDP without excludes still opens its options",
       {kCdp, Cdp(3, "")},
       {"cdp_options\r\ncdp increment",
        "/vendor = \"VMDK\" /adapter = \"SCSI\" /subtype = \"BUSLOGIC\"\r\n"},
       {"exclude"}},
  };
  for (const auto& c : cases) {
    JRV_STATUS rc = JRV_OK;
    const std::string text = Written({c.statement}, &rc);
    EXPECT_EQ(rc, JRV_OK) << c.name;
    for (const std::string& p : c.present)
      EXPECT_NE(text.find(p), std::string::npos) << c.name << "\n" << text;
    for (const std::string& a : c.absent)
      EXPECT_EQ(text.find(a), std::string::npos) << c.name << "\n" << text;
  }
}

TEST(IncrementStatements, RefusedValuesAndBlocks) {
  const struct {
    const char* name;
    Statement statement;
    JRV_STATUS want;
  } cases[] = {
      {"short block", {kIncrement, std::vector<uint8_t>(6000)}, JRV_E_BAD_PARAMETER},
      {"source of no selectable type",
       {kIncrement, Increment(With([](IncrementSpec& s) { s.source.objType = 4; }))},
       JRV_E_BAD_OBJECT_TYPE},
      {"target of type 0 without an image",
       {kIncrement, Increment(With([](IncrementSpec& s) { s.target = ObjID_tag{}; }))},
       JRV_E_BAD_OBJECT_TYPE},
      {"image without its target record",
       {kStore, Increment(With([](IncrementSpec& s) { s.options = INC_TO_IMAGE; }))},
       JRV_E_BAD_PARAMETER},
      {"exclude list not ended inside its length",
       {kIncrement, Increment(With([](IncrementSpec& s) { s.excludes = "abc"s; }))},
       JRV_E_BAD_PARAMETER},
      {"exclude text leaving its quotes",
       {kIncrement,
        Increment(With([](IncrementSpec& s) { s.excludes = "a\"\r\nwipe disk 0\0\0"s; }))},
       JRV_E_BAD_PARAMETER},
      {"source folder leaving its quotes",
       {kIncrement, Increment(With([](IncrementSpec& s) {
          s.options = INC_FILES;
          s.sourceFolder = "/x\"\r\nwipe disk 0\r\n//";
        }))},
       JRV_E_BAD_PARAMETER},
      {"image on a remote host: its credentials would go in clear",
       {kStore, Increment(With([](IncrementSpec& s) {
          s.options = INC_TO_IMAGE;
          s.record = true;
          s.locator.kind = VDL_ESX;
        }))},
       JRV_E_NOT_SUPPORTED},
      {"password longer than the enciphered field",
       {kStore, Increment(With([](IncrementSpec& s) {
          s.options = INC_INDEX;
          s.password = "fourteen chars";
        }))},
       JRV_E_NOT_SUPPORTED},
      {"CDP to a remote host: its password would go in clear",
       {kCdp,
        [] {
          std::vector<uint8_t> b = Cdp(3, "");
          auto* info = reinterpret_cast<_MAKE_CDP_INCREMENT_INFO*>(b.data());
          std::memset(&info->target, 0, sizeof info->target);
          info->target.kind = VDL_ESX;
          info->target.esx.credentialKind = ESX_CRED_PASSWORD;
          std::strcpy(info->target.esx.credential2, "secret");
          return b;
        }()},
       JRV_E_NOT_SUPPORTED},
      {"CDP agent reference leaving its quotes",
       {kCdp,
        [] {
          std::vector<uint8_t> b = Cdp(3, "");
          auto* info = reinterpret_cast<_MAKE_CDP_INCREMENT_INFO*>(b.data());
          std::memset(&info->target, 0, sizeof info->target);
          info->target.kind = VDL_REMOTE_AGENT;
          std::strcpy(info->target.agent.reference, "qrm://a\"\r\nwipe disk 0\r\n//");
          return b;
        }()},
       JRV_E_BAD_PARAMETER},
      {"CDP task name leaving its quotes",
       {kCdp, Cdp(3, "", "t\"\r\nwipe disk 0\r\n//")},
       JRV_E_BAD_PARAMETER},
  };
  for (const auto& c : cases) {
    JRV_STATUS rc = JRV_OK;
    const std::string text = Written({c.statement}, &rc);
    EXPECT_EQ(rc, c.want) << c.name;
    EXPECT_EQ(text.find("wipe disk"), std::string::npos) << c.name;
  }
}

TEST(IncrementStatements, TheBackupPasswordIsWrittenEncipheredOnly) {
  JRV_STATUS rc = JRV_OK;
  const std::string text = Written({{kStore, Increment(With([](IncrementSpec& s) {
                                       s.options = INC_INDEX;
                                       s.password = "inc-secret";
                                     }))}},
                                   &rc);
  ASSERT_EQ(rc, JRV_OK);
  EXPECT_EQ(text.find("inc-secret"), std::string::npos) << text;
  EXPECT_NE(text.find("\tpwde = \""), std::string::npos) << text;
}

}  // namespace

}  // namespace increment_statements_test
