// SPDX-License-Identifier: GPL-2.0-or-later
// The dump of a whole BCD store into the engine log, on the store of
// tools/fixtures/make_hives.py: banners, key lines only for keys with
// values, strings as text, raw values as hex rows; the store unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/globallogs.h"
#include "engine/base/logfile.h"
#include "engine/boot/bcdexternal.h"
#include "engine/reg/src/regfile.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/tests/tempdir.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/treepaths.h"

namespace {

class BareMan : public CStubMan {
 public:
  BareMan() : CStubMan(nullptr) {}
};

class BcdTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_NEED_TOOLS("hivexregedit");
    ASSERT_TRUE(tmp.ok());
    std::memset(&params, 0, sizeof(params));
    std::strncpy(params.logsDirectory, tmp.dir().c_str(), sizeof(params.logsDirectory) - 1);
    savedParams = gs_pStubInitParams;
    gs_pStubInitParams = &params;
    savedDir = g_currentDirectory;
    dir = tmp.dir();
    g_currentDirectory = dir.data();
  }
  void TearDown() override {
    g_globalLog = nullptr;
    gs_pStubInitParams = savedParams;
    g_currentDirectory = savedDir;
  }
  // The dump's lines, between and with its banners.
  std::vector<std::string> Dump(uint32_t* rc) {
    auto global = std::make_unique<CLogFile>("tklog.txt", 0, 1, 0);
    g_globalLog = global.get();
    RegFile file;
    EXPECT_EQ(file.Init(tmp.file("BCD").c_str(), nullptr), 0u);
    *rc = BCD_External_TraceBcd(reinterpret_cast<const char*>(static_cast<REGNT::RegApi*>(&file)));
    BareMan man;
    man.FlushLogs();
    g_globalLog = nullptr;
    std::vector<std::string> lines;
    std::istringstream in(TempDir::Read(tmp.file("tklog.txt")));
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
      if (line == "# Start BCD dump") inside = true;
      if (inside) lines.push_back(line);
      if (line == "# End BCD dump") inside = false;
    }
    return lines;
  }

  TempDir tmp;
  STUB_INIT_PARAMS params;
  STUB_INIT_PARAMS* savedParams = nullptr;
  char* savedDir = nullptr;
  std::string dir;
};

TEST_F(BcdTrace, TheDumpShowsEveryValueInItsFormAndChangesNothing) {
  ASSERT_EQ(vxtest::RunCommand("/usr/bin/python3 '" + vxtest::SourceDir() +
                               "/tools/fixtures/make_hives.py' '" + tmp.dir() +
                               "' --mbr 0x2C8F1A37 0x100000 0x200000"),
            0);
  const std::vector<uint8_t> before = vxtest::ReadFileBytes(tmp.file("BCD"));
  uint32_t rc = 1;
  const std::vector<std::string> lines = Dump(&rc);
  EXPECT_EQ(rc, 0u);
  ASSERT_GT(lines.size(), 10u);
  const std::string bar(69, '#');
  EXPECT_EQ(lines[0], "# Start BCD dump");
  EXPECT_EQ(lines[1], bar);
  // The root has no values: the first line names its "Description" key.
  EXPECT_EQ(lines[2], "\"Description\":");
  EXPECT_EQ(lines[3], "KeyName, REG_SZ: BCD00000000");
  EXPECT_EQ(lines[4], "");
  auto at = [&](const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == text) return i;
    return lines.size();
  };
  EXPECT_LT(at("Type, DWORD: 0x10200003"), lines.size());
  EXPECT_LT(at("Element, REG_MULTI_SZ: {6b3c7d2e-1f4a-11ef-9a3b-0123456789ab}"), lines.size());
  // A device record: 88 bytes in six rows, the last one padded.
  const size_t device = at("\"11000001\":");
  ASSERT_LT(device + 8, lines.size());
  EXPECT_EQ(lines[device + 1], "Element, Binary");
  EXPECT_EQ(lines[device + 2],
            "0000: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00   ................");
  EXPECT_EQ(lines[device + 3],
            "0010: 06 00 00 00 00 00 00 00 48 00 00 00 00 00 00 00   ........H.......");
  EXPECT_EQ(lines[device + 7],
            "0050: 00 00 00 00 00 00 00 00 " + std::string(8 * 3, ' ') + "  ........");
  EXPECT_EQ(lines[device + 8], "");
  EXPECT_EQ(lines.back(), "# End BCD dump");
  EXPECT_EQ(vxtest::ReadFileBytes(tmp.file("BCD")), before);
  // "Objects" has no values of its own: no line names it.
  EXPECT_EQ(at("\"Objects\":"), lines.size());
}

}  // namespace
