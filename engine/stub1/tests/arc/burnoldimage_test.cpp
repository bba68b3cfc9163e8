// SPDX-License-Identifier: GPL-2.0-or-later
// Action 288 on an emulated burner: the old split files of an archive on a
// FAT volume (made with mtools) are burned in the order of their names,
// each announced with its number and the count, and each disc image holds
// its file as isoinfo reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_arcquery.h"
#include "engine/api/actcodes.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/services/progresstable.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layout.h"
#include "obr/testing/fakedrive.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"

namespace burnoldimage_test {
namespace {

std::vector<std::string> g_burnLines;
uint32_t RecordBurnLine(void*, uint32_t, uint32_t, const char* text, int32_t) {
  g_burnLines.emplace_back(text ? text : "");
  return 0;
}

class BurnOldImage : public vxstub::EngineTest {
 protected:
  static constexpr uint64_t kFatStart = 2048;
  void TearDown() override {
    g_progressFuncs = saved_;
    SetEmulatedDiscBlocks(0);
    vxstub::EngineTest::TearDown();
  }
  PROGRESS_FUNCTIONS saved_ = g_progressFuncs;
};

// a.qbf, a.qb0 and a.qb1 are there and a.qb2 is not: three files, in that
// order, shown as (1/3), (2/3) and (3/3), each on a disc of its own.
TEST_F(BurnOldImage, TheSplitFilesAreBurnedInOrderWithTheirNumbers) {
  VX_NEED_TOOLS("mcopy", "mmd", "isoinfo");
  const std::string image = work_.file("fat.img");
  const std::string q = vxtest::ShellQuote(image);
  const std::string volume = vxtest::ShellQuote(image + "@@" + std::to_string(kFatStart * 512));
  int st = 0;
  std::string script = "truncate -s 48M " + q +
                       " && printf 'label: dos\\nstart=2048, size=40960, type=e\\n' | "
                       "sfdisk -q --no-reread --no-tell-kernel " +
                       q + " && mkfs.fat -F16 -n OLDSPLIT --offset 2048 " + q +
                       " 20480 >/dev/null && mmd -i " + volume + " ::/arc";
  for (const char* ext : {"qbf", "qb0", "qb1"})
    script += std::string(" && printf 'part ") + ext + "' > " +
              vxtest::ShellQuote(work_.file(ext)) + " && mcopy -i " + volume + " " +
              vxtest::ShellQuote(work_.file(ext)) + " ::/arc/a." + ext;
  const std::string out = vxscan::Sh(script, &st);
  ASSERT_EQ(st, 0) << out;

  obrtest::FakeDrives noRealDrives;
  ASSERT_EQ(Start(image, STUBINIT_OBR_EMULATOR), 0u);
  t_Layout* settings = CStubManBase::Settings();
  ASSERT_NE(settings, nullptr);
  const std::string isoDir = work_.file("iso");
  std::memset(settings->isoDirectory, 0, sizeof settings->isoDirectory);
  std::memcpy(settings->isoDirectory, isoDir.data(), isoDir.size());
  settings->burnEntireDisc = 0;
  SetEmulatedDiscBlocks(10240 + 64 + 1600);
  OBR_ResetCurrentDiskNumber();
  g_progressFuncs.Teletype = RecordBurnLine;
  g_burnLines.clear();

  _BURN_OLD_IMAGE_INFO info{"OLDSPLIT", "/arc/a.qbf"};
  EXPECT_EQ(stubAct(0, static_cast<uint32_t>(ActCode::burnOldImage), &info, sizeof info), 0u);
  std::vector<std::string> burning;
  for (const std::string& line : g_burnLines)
    if (line.rfind("Burning file", 0) == 0) burning.push_back(line);
  EXPECT_EQ(burning, (std::vector<std::string>{"Burning file /arc/a.qbf to CD (1/3)...",
                                               "Burning file /arc/a.qb0 to CD (2/3)...",
                                               "Burning file /arc/a.qb1 to CD (3/3)..."}))
      << ::testing::PrintToString(g_burnLines);
  // Disc d holds one file, which starts with the bytes of the d-th split
  // file (the disc's file takes the whole room the session gave it).
  const char* exts[] = {"qbf", "qb0", "qb1"};
  for (int d = 0; d < 3; ++d) {
    SCOPED_TRACE(exts[d]);
    const std::string iso = vxtest::ShellQuote(isoDir + "/a_" + std::to_string(d) + ".iso");
    const std::string names =
        vxtest::RunShell("isoinfo -R -l -i " + iso + " | awk '/^-/ {print $NF}'");
    ASSERT_EQ(std::count(names.begin(), names.end(), '\n'), 1) << names;
    const std::string name = names.substr(0, names.size() - 1);
    const std::string head = vxtest::RunShell("isoinfo -R -i " + iso + " -x " +
                                              vxtest::ShellQuote("/" + name) + " | head -c 8");
    EXPECT_EQ(head, std::string("part ") + exts[d]);
  }
  EXPECT_EQ(vxtest::RunShell("ls " + vxtest::ShellQuote(isoDir)), "a_0.iso\na_1.iso\na_2.iso\n");
}

}  // namespace
}  // namespace burnoldimage_test
