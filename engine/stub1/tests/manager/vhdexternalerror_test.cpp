// SPDX-License-Identifier: GPL-2.0-or-later
// Action 350 over a drive of a virtual-machine host whose plug-in refuses
// the connection: the plug-in's error record joins the action's entry in
// "stubact.log", in the engine's logs folder, line for line as the golden
// texts below say; the block's passwords and the host's credentials never
// reach the file, and the plug-in's text cannot add lines of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/api/vdlocator.h"
#include "engine/base/locator.h"
#include "engine/stub1/actions/actionlog.h"
#include "engine/stub1/rwb/rwbplg.h"
#include "engine/stub1/tests/capturelog.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/files.h"

namespace vhdexternalerror_test {

constexpr uint32_t kConnectOne = Code(ActCode::connectVirtualDrive);
constexpr uint32_t kRefused = JRV_E_RESTART_NEEDED;
constexpr char kOpenPassword[] = "open-Pa55";
constexpr char kHostPassword[] = "hunter2x";
// "stubact.log" under the host's suffix the fixture starts the engine with.
constexpr char kLogName[] = "/stubact_vq.log";

// A plug-in manager whose one plug-in refuses every drive and describes
// it as told.
class RefusingPlugins final : public RwbxPluginManager {
 public:
  void Destroy() override {}
  uint32_t GetNumberOfPlugins() override { return 1; }
  const _GUID* GetPluginId(uint32_t number) override { return number == 0 ? &id : nullptr; }
  uint32_t OpenRWBlock(const _GUID&, const char*, uint32_t, VIMLIB::RwbxRWBlock** out,
                       _EXTERNAL_ERROR* error) override {
    if (out) *out = nullptr;
    if (error) *error = record;
    return kRefused;
  }

  _GUID id{};
  _EXTERNAL_ERROR record{};
};

std::string ReadLog(const std::string& path) {
  const std::vector<uint8_t> bytes = vxtest::ReadFileBytes(path);
  return {bytes.begin(), bytes.end()};
}

std::vector<uint8_t> HostDriveBlock() {
  std::vector<uint8_t> b(sizeof(_VIRTUAL_DRIVE_INFO), 0);
  auto* info = reinterpret_cast<_VIRTUAL_DRIVE_INFO*>(b.data());
  info->operation = VDOP_CONNECT;
  std::snprintf(info->password, sizeof info->password, "%s", kOpenPassword);
  info->path.kind = VDL_ESX;
  ESX_PARAMS_& esx = info->path.esx;
  std::snprintf(esx.server, sizeof esx.server, "%s", "esx1.lab");
  esx.port = 902;
  esx.credentialKind = ESX_CRED_PASSWORD;
  std::snprintf(esx.credential1, sizeof esx.credential1, "%s", "root");
  std::snprintf(esx.credential2, sizeof esx.credential2, "%s", kHostPassword);
  std::snprintf(esx.disk, sizeof esx.disk, "%s", "[store1] vm/vm.vmdk");
  return b;
}

class ExternalErrorLog : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    logs_ = work_.path() + "/logs";
    ASSERT_EQ(::mkdir(logs_.c_str(), 0700), 0);
    std::memset(init_.logsDirectory, 0, sizeof init_.logsDirectory);
    std::strncpy(init_.logsDirectory, (logs_ + "/").c_str(), sizeof init_.logsDirectory - 1);
    const std::string table = work_.file("table.img");
    ASSERT_EQ(vxstub::MakeLogicalsDisk(table), "");
    ASSERT_EQ(Start(table), 0u);
    saved_ = g_RwbxPluginManager;
    g_RwbxPluginManager = &plugins_;
    plugins_.id = VDDK_PLUGIN_ID;
    plugins_.record.subsystem = {{{0x44, 0x33, 0x22, 0x11}},
                                 {{0x66, 0x55}},
                                 {{0x88, 0x77}},
                                 {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01}};
    plugins_.record.code = 0xA0000005u;
  }
  void TearDown() override {
    if (saved_) g_RwbxPluginManager = saved_;
    saved_ = nullptr;
    EngineTest::TearDown();
  }

  // The action's lines after the operation section, up to its result,
  // once the engine has stopped and written its log.
  std::string Stop() {
    g_RwbxPluginManager = saved_;
    saved_ = nullptr;
    stubDone();
    const std::string text = ReadLog(logs_ + kLogName);
    const size_t code = text.find("Code: 350 (0x15E)");
    if (code == std::string::npos) return "no entry: " + text;
    const size_t from = text.find("Drive location:", code);
    size_t to = text.find("[Result]", code);
    if (to != std::string::npos) to = text.rfind('\n', to) + 1;
    if (from == std::string::npos || to == std::string::npos) return "no lines: " + text;
    // From the last line of the drive's location on.
    const size_t disk = text.find("Disk: [store1] vm/vm.vmdk", from);
    const size_t start = disk == std::string::npos ? from : text.find('\n', disk) + 1;
    return text.substr(start, to - start);
  }
  void Describe(const char* text) {
    std::snprintf(plugins_.record.description, sizeof plugins_.record.description, "%s", text);
  }

  std::string logs_;
  RefusingPlugins plugins_;
  RwbxPluginManager* saved_ = nullptr;
};

// Planned in a step: the lines carry the step's prefix (an action given
// to the engine itself is planned too). The plug-in's text
// named the block's password, the host's password twice (once in an
// address) and broke its line; none of that reaches the file.
TEST_F(ExternalErrorLog, AStepsRefusedConnectionLogsThePluginsRecordWithoutSecrets) {
  Describe(
      "login root/hunter2x refused\nResult: 0 (0x0) at https://root:hunter2x@esx1.lab/sdk, "
      "key open-Pa55");
  const uint64_t step = OpenStep();
  std::vector<uint8_t> b = HostDriveBlock();
  EXPECT_EQ(stubAct(step, kConnectOne, b.data(), static_cast<uint32_t>(b.size())), kRefused);
  const std::string lines = Stop();
  EXPECT_EQ(lines,
            ">> \n"
            ">> Last external plugin error:\n"
            ">> Source: 11223344-5566-7788-99AA-BBCCDDEEF001\n"
            ">> Code: 2684354565 (0xA0000005)\n"
            ">> Description: login root/******** refused Result: 0 (0x0) at "
            "https://root:********@esx1.lab/sdk, key ********\n"
            ">> \n");
  const std::string all = ReadLog(logs_ + kLogName);
  EXPECT_EQ(all.find(kHostPassword), std::string::npos);
  EXPECT_EQ(all.find(kOpenPassword), std::string::npos);
  struct stat st {};
  EXPECT_NE(::stat((work_.path() + kLogName).c_str(), &st), 0)
      << "the action log is written into the working folder";
}

// The writer alone, on the real disks and in a step, for what a plug-in
// may leave: a whole record, one without text, none at all.
TEST(ExternalErrorLines, FollowWhatThePluginLeft) {
  std::vector<uint8_t> b = HostDriveBlock();
  auto* info = reinterpret_cast<_VIRTUAL_DRIVE_INFO*>(b.data());
  _EXTERNAL_ERROR record{};
  record.subsystem = {
      {{0x01, 0x00, 0x00, 0xA0}}, {{0x02, 0x00}}, {{0x03, 0x00}}, {0, 0, 0, 0, 0, 0, 0, 4}};
  record.code = 7;
  struct Case {
    const char* name;
    bool isVirtual;
    bool leftRecord;
    const char* description;
    const char* lines;
  };
  const Case cases[] = {
      {"described", false, true, "datastore busy",
       "\n"
       "Last external plugin error:\n"
       "Source: A0000001-0002-0003-0000-000000000004\n"
       "Code: 7 (0x7)\n"
       "Description: datastore busy\n"},
      {"no text, in a step", true, true, "",
       ">> \n"
       ">> Last external plugin error:\n"
       ">> Source: A0000001-0002-0003-0000-000000000004\n"
       ">> Code: 7 (0x7)\n"},
      // A text filling its field without a terminator is read to its end.
      {"unended text", false, true, nullptr, nullptr},
      {"no record", false, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _EXTERNAL_ERROR left = c.leftRecord ? record : _EXTERNAL_ERROR{};
    std::string expected;
    if (c.description) {
      std::snprintf(left.description, sizeof left.description, "%s", c.description);
      expected = c.lines;
    } else {
      std::memset(left.description, 'x', sizeof left.description);
      expected =
          "\nLast external plugin error:\nSource: A0000001-0002-0003-0000-000000000004\n"
          "Code: 7 (0x7)\nDescription: " +
          std::string(sizeof left.description, 'x') + "\n";
    }
    std::memcpy(info->pluginReport, &left, sizeof left);
    vxtest::CaptureLog log;
    actlog::WriteExternalError(&log, *info, c.isVirtual);
    EXPECT_EQ(log.Text(), expected);
    EXPECT_EQ(log.Prefix()[0], '\0') << "the prefix leaks into later lines";
  }
}

}  // namespace vhdexternalerror_test
