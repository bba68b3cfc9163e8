// SPDX-License-Identifier: GPL-2.0-or-later
// The action entry of the legacy restart record: it acts on the root
// manager's model, so it refuses while no engine runs; it carries out only
// an action record, and the restore onto its own partition only with its
// whole parameter block; the write switch is as it was afterwards.
#include <gtest/gtest.h>

#include <string>

#include "engine/base/baseobj.h"
#include "engine/stub1/restart/restartlegacy.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"

namespace restartact_test {

struct ActCase {
  const char* what;
  uint8_t kind;
  uint32_t code;
  bool withParams;
  uint32_t length;
  uint32_t expected;
};

class LegacyRestartAct : public vxstub::EngineTest {
 protected:
  void TearDown() override {
    RRec = LegacyRestartRecord{};
    EngineTest::TearDown();
  }

  // The record in memory as the restart read it, then its action.
  static uint32_t Act(const ActCase& c) {
    RRec = LegacyRestartRecord{};
    RRec.kind = c.kind;
    RRec.code = c.code;
    // A reference record of the least length, naming nothing.
    RRec.params[0] = 164;
    return stubRestartAct(c.code, c.withParams ? RRec.params : nullptr, c.length);
  }
};

TEST_F(LegacyRestartAct, WithoutARunningEngineNothingIsCarriedOut) {
  const ActCase cases[] = {
      {"restore, whole block", kLegacyActionRecord, kLegacyRestoreToItself, true, 165,
       JRV_E_INTERNAL},
      {"box restart", kLegacyActionRecord, kLegacyBoxRestart, true, 0, JRV_E_INTERNAL},
      {"not an action record", 0, kLegacyBoxRestart, true, 0, JRV_E_BAD_PARAMETER},
  };
  for (const ActCase& c : cases) EXPECT_EQ(Act(c), c.expected) << c.what;
}

TEST_F(LegacyRestartAct, OnARunningEngineOnlyAWholeActionRecordIsCarriedOut) {
  const std::string image = work_ / "mbr.img";
  ASSERT_EQ(vxstub::MakeLogicalsDisk(image), "");
  ASSERT_EQ(Start(image), 0u);
  // A step open over the root does not change which manager acts.
  ASSERT_NE(OpenStep(), 0u);

  const ActCase cases[] = {
      // A whole block whose reference names nothing of the model (a zeroed
      // record) is refused as naming no disk.
      {"restore, whole block", kLegacyActionRecord, kLegacyRestoreToItself, true, 165,
       JRV_E_BAD_OBJECT_TYPE},
      {"restore, longer block", kLegacyActionRecord, kLegacyRestoreToItself, true, 484,
       JRV_E_BAD_OBJECT_TYPE},
      {"restore, one byte short", kLegacyActionRecord, kLegacyRestoreToItself, true, 164,
       JRV_E_BAD_PARAMETER},
      {"restore, no block", kLegacyActionRecord, kLegacyRestoreToItself, false, 165,
       JRV_E_BAD_PARAMETER},
      {"restore, partition-operation record", 0, kLegacyRestoreToItself, true, 165,
       JRV_E_BAD_PARAMETER},
      {"box restart, partition-operation record", 1, kLegacyBoxRestart, true, 0,
       JRV_E_BAD_PARAMETER},
  };
  const int writing = CBaseObj::IsWriteEnable();
  for (const ActCase& c : cases) {
    EXPECT_EQ(Act(c), c.expected) << c.what;
    EXPECT_EQ(CBaseObj::IsWriteEnable(), writing) << c.what;
  }
}

}  // namespace restartact_test
