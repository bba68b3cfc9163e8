// SPDX-License-Identifier: GPL-2.0-or-later
// The boot correction of a copied Windows partition on the demo disk:
// with the boot repairs skipped and no backup index it writes nothing;
// the repairs leave a volume ntfsfix finds clean; a correction naming a
// backup index that does not open says so instead of rewriting the
// registry from a guess; missing objects are refused. The correction from
// an index's records: engine/stub1/tests/arc/ifstub_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/stubfileinfo.h"
#include "engine/stub1/copy/bootcorrection.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"

namespace {

using vxscan::kDemoEnd;
using vxscan::kDemoWin;
using vxscan::Sh;

class BootCorrect : public vxscan::ScanTest {
 protected:
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }
};

TEST_F(BootCorrect, RepairsWriteOnlyWhenAskedAndAnIndexIsNotGuessedFrom) {
  if (!vxscan::Have("ntfsfix")) VX_MISSING() << "ntfsfix missing";
  struct Case {
    const char* what;
    int skipBoot;
    const char* index;
    JRV_STATUS expected;
    bool writes;
  };
  const Case cases[] = {
      {"skipped, no index", 1, "", JRV_OK, false},
      {"skipped, an index that does not open", 1, "backup.tib", JRV_E_FILE_IO, false},
      {"repaired, no index", 0, "", JRV_OK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = DemoImage();
    const std::string before = vxtest::FileDigest(image);
    Scan({image}, false);
    CPartition* windows = Disk(0)->GetPartByStart(kDemoWin);
    ASSERT_NE(windows, nullptr);
    _STUB_FILE_INFO index;
    std::memset(&index, 0, sizeof index);
    std::strncpy(index.path, c.index, sizeof index.path - 1);
    CBaseObj::m_writeEnable = 1;
    EXPECT_EQ(CBootCorrection(windows).Run(windows, &index, c.skipBoot), c.expected);
    CBaseObj::m_writeEnable = 0;
    if (!c.writes) {
      EXPECT_EQ(Writes(), 0u);
    }
    Close();
    if (!c.writes) {
      EXPECT_EQ(vxtest::FileDigest(image), before);
    }
    const std::string part = dir_ / "windows.img";
    ASSERT_TRUE(vxtest::ExtractRange(image, kDemoWin * 512, (kDemoEnd + 1 - kDemoWin) * 512, part));
    int st = -1;
    const std::string out = Sh("ntfsfix -n '" + part + "'", &st);
    EXPECT_EQ(st, 0) << out;
  }
}

TEST_F(BootCorrect, MissingObjectsAreRefused) {
  Scan({DemoImage()});
  EXPECT_EQ(CBootCorrection(nullptr).Run(nullptr, nullptr, 1), JRV_E_BAD_PARAMETER);
}

}  // namespace
