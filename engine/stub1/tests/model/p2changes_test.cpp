// SPDX-License-Identifier: GPL-2.0-or-later
// Adapting the Windows on a partition to new hardware, and updating the
// dedup store from a volume. The adaptation itself is put in place by the
// test: what is judged is which installation is adapted, what the report
// says, and that a failure stops the walk and is reported; without one the
// built-in adaptation runs. The dedup update opens the volume read-only
// and gives it back on every path.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actblocks_adjustos.h"
#include "engine/api/actblocks_dedup.h"
#include "engine/stub1/p2v/p2adapt.h"
#include "engine/stub1/p2v/p2changes.h"
#include "engine/stub1/p2v/p2report.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/windemo.h"
#include "mirel/errorcodes.h"
#include "testsupport/filedigest.h"

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

// What the adaptation in place was asked, and what it answers.
struct Calls {
  std::vector<std::string> roots;
  std::vector<const char*> texts;
  JRV_STATUS answer = JRV_OK;
  uint32_t virtualResult = 0;
};
Calls* g_calls = nullptr;

JRV_STATUS Physical(CStubMan*, CPartition*, _NT_SEARCH_ITEM* item, _ADJUST_OS_INFO*) {
  g_calls->roots.push_back(item->nt_root_name);
  g_calls->texts.push_back(nullptr);
  return g_calls->answer;
}

JRV_STATUS Virtual(CStubMan*, CPartition*, _NT_SEARCH_ITEM* item, _ADJUST_OS_INFO*,
                   uint32_t* result, const char* text) {
  g_calls->roots.push_back(item->nt_root_name);
  g_calls->texts.push_back(text);
  *result = g_calls->virtualResult;
  return g_calls->answer;
}

const P2Adaptation kDouble{&Physical, &Virtual};

class P2Changes : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("hivexget", "mkntfs", "ntfscp", "flock", "sgdisk");
    if (IsSkipped()) return;
    image_ = dir_ / "disk.img";
    ASSERT_EQ(vxscan::MakeWindowsDemo("--windows-version 6.3.9600.16384", image_), "");
    windows_ = FirstSector(3);
    efi_ = FirstSector(1);
    ASSERT_GT(windows_, 0u);
    ASSERT_GT(efi_, 0u);
    g_calls = &calls_;
    before_ = SetP2Adaptation(&kDouble);
  }
  void TearDown() override {
    SetP2Adaptation(before_);
    g_calls = nullptr;
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  // The first sector of a partition, as sgdisk reads it.
  uint64_t FirstSector(int number) {
    std::istringstream in(Sh("sgdisk -i " + std::to_string(number) + " '" + image_ + "'"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("First sector: ", 0) == 0) return std::stoull(line.substr(14));
    return 0;
  }

  std::string image_;
  uint64_t windows_ = 0, efi_ = 0;
  Calls calls_;
  const P2Adaptation* before_ = nullptr;
};

TEST_F(P2Changes, EachCaseAdaptsTheInstallationAndReportsIt) {
  const struct {
    const char* name;
    int physical;
    JRV_STATUS answer;
    uint32_t kind;
    const char* log;
    uint32_t result;
  } cases[] = {
      {"physical", 1, JRV_OK, P2_REPORT_PHYSICAL, "p2p.log", 0},
      {"virtual", 0, JRV_OK, P2_REPORT_VIRTUAL, "p2v.log", 0x77},
      {"a failure is reported with its item", 1, JRV_E_INTERNAL, P2_REPORT_PHYSICAL, "p2p.log", 0},
  };
  Scan({image_});
  CPartition* windows = Disk(0)->GetPartByStart(windows_);
  ASSERT_NE(windows, nullptr);
  auto options = std::make_unique<_ADJUST_OS_INFO>();
  options->target = 0xA5A5F00Du;
  CBaseObj::m_writeEnable = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls_ = Calls{};
    calls_.answer = c.answer;
    calls_.virtualResult = 0x77;
    PtrsList<_AJUST_OS_INFO_REPORT_ITEM> report;
    int found = 0;
    EXPECT_EQ(CP2Changes(*windows).Run(c.physical ? P2Target::Physical : P2Target::Virtual,
                                       options.get(), &report, &found, "actions.xml"),
              c.answer);
    EXPECT_EQ(found, 1);
    ASSERT_EQ(calls_.roots.size(), 1u);
    ASSERT_EQ(report.getCount(), 1u);
    const _AJUST_OS_INFO_REPORT_ITEM* item = report.begin().get();
    EXPECT_EQ(item->kind, c.kind);
    EXPECT_EQ(item->optionsWord, 0xA5A5F00Du);
    EXPECT_STREQ(item->logName, c.log);
    EXPECT_EQ(item->result, c.result);
    EXPECT_STREQ(item->found.nt_root_name, calls_.roots[0].c_str());
    if (!c.physical) {
      EXPECT_STREQ(calls_.texts[0], "actions.xml");
    }
  }
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(Writes(), 0u);
}

TEST_F(P2Changes, NothingIsAdaptedWhileRecordingOrWhereNoWindowsIs) {
  Scan({image_});
  CPartition* windows = Disk(0)->GetPartByStart(windows_);
  CPartition* efi = Disk(0)->GetPartByStart(efi_);
  ASSERT_TRUE(windows && efi);
  auto options = std::make_unique<_ADJUST_OS_INFO>();
  PtrsList<_AJUST_OS_INFO_REPORT_ITEM> report;
  int found = 0;
  // While the action is only recorded nothing is searched or adapted.
  EXPECT_EQ(CP2Changes(*windows).Run(P2Target::Physical, options.get(), &report, &found, nullptr),
            JRV_OK);
  EXPECT_EQ(found, 0);
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(CP2Changes(*efi).Run(P2Target::Virtual, options.get(), &report, &found, nullptr),
            JRV_OK);
  EXPECT_EQ(found, 0);
  // Without options or a list the adaptation runs and reports nothing.
  EXPECT_EQ(CP2Changes(*windows).Run(P2Target::Physical, nullptr, &report, nullptr, nullptr),
            JRV_OK);
  EXPECT_EQ(calls_.roots.size(), 1u);
  EXPECT_EQ(report.getCount(), 0u);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(Writes(), 0u);
}

// Without an adaptation in place the built-in one runs. An action file
// that is not there ends it before anything is written, and its log says
// so.
TEST_F(P2Changes, WithoutAnAdaptationTheBuiltInOneRuns) {
  SetP2Adaptation(nullptr);
  vxtest::TempDir logs;
  std::snprintf(EngineSettings::m_Layout.logsDirectory,
                sizeof EngineSettings::m_Layout.logsDirectory, "%s", logs.path().c_str());
  std::snprintf(EngineSettings::m_Layout.p2vConfigurationFilePath,
                sizeof EngineSettings::m_Layout.p2vConfigurationFilePath, "%s",
                logs.file("missing.xml").c_str());
  Scan({image_});
  CPartition* windows = Disk(0)->GetPartByStart(windows_);
  ASSERT_NE(windows, nullptr);
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(CP2Changes(*windows).Run(P2Target::Virtual, nullptr, nullptr, nullptr, nullptr),
            JRV_E_FILE_IO);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(Writes(), 0u);
  char result[64];
  std::snprintf(result, sizeof result, "\nP2V result: 0x%x (!!!Error: ", JRV_E_FILE_IO);
  const std::string log = Sh("cat '" + logs.file("p2v.log") + "'");
  EXPECT_NE(log.find(result), std::string::npos) << log;
}

class DedupUpdate : public ScanTest {};

// A FAT volume and a partition without a file system, recorded and
// applied: the volume is opened read-only and given back, nothing is
// written to the disk; the FAT volume's blocks go to the store, the raw
// partition is refused alone and passed over by its disk.
TEST_F(DedupUpdate, TheVolumeIsReadOnlyAndGivenBackOnEveryPath) {
  VX_NEED_TOOLS("sfdisk", "mkfs.fat");
  if (IsSkipped()) return;
  const std::string image = Image("dedup.img", 40ull << 20);
  int st = 0;
  Sh("printf 'start=2048,size=32768,type=c\\nstart=34816,size=32768,type=83\\n' | sfdisk -q '" +
         image + "'",
     &st);
  ASSERT_EQ(st, 0);
  Sh("mkfs.fat -F 16 -n DEDUP --offset 2048 '" + image + "' 16384", &st);
  ASSERT_EQ(st, 0);
  const std::string before = vxtest::FileDigest(image);
  Scan({image});
  CPartition* fat = Disk(0)->GetPartByStart(2048);
  CPartition* raw = Disk(0)->GetPartByStart(34816);
  ASSERT_TRUE(fat && raw);
  auto request = std::make_unique<_DEDUP_BASE_INFO>();
  std::strncpy(request->firstFile.path, (image + ".base").c_str(),
               sizeof request->firstFile.path - 1);
  std::strncpy(request->secondFile.path, (image + ".data").c_str(),
               sizeof request->secondFile.path - 1);
  const struct {
    CPartition* part;
    int writeEnable;
    JRV_STATUS expected;
  } cases[] = {
      {fat, 0, JRV_OK}, {raw, 0, JRV_OK}, {fat, 1, JRV_OK}, {raw, 1, JRV_E_UNKNOWN_FS_TYPE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.part == fat ? "fat" : "raw") + (c.writeEnable ? " applied" : ""));
    CBaseObj::m_writeEnable = c.writeEnable;
    EXPECT_EQ(c.part->DedupBaseUpdate(request.get()), c.expected);
    EXPECT_EQ(c.part->GetVolumeRWBlockRefsNumber(), 0u);
    EXPECT_FALSE(c.part->IsLocked());
  }
  EXPECT_GT(uint64_t{request->stat.blocksSaved}, 0u);
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(Disk(0)->DedupBaseUpdate(request.get()), JRV_OK);
  EXPECT_EQ(uint64_t{request->stat.blocksAdded}, 0u);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(Writes(), 0u);
  EXPECT_EQ(vxtest::FileDigest(image), before);
}

}  // namespace
