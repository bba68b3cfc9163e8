// SPDX-License-Identifier: GPL-2.0-or-later
// The daemon's last call ends the engine a scan started, once, on the
// engine queue; a scan afterwards starts it anew without ending it twice.
#include "helper/stub/tests/driver_fixture.h"

namespace {

using drivertest::DriverTest;

TEST_F(DriverTest, TheLastCallEndsTheEngineOnceAndOnlyWhenAScanStartedIt) {
  Install({drivertest::DualDisk()});
  stub_done();
  EXPECT_EQ(engine().dones, 0) << "no scan started the engine";
  Reload();
  ASSERT_EQ(engine().inits, 1);
  stub_done();
  EXPECT_EQ(engine().dones, 1);
  stub_done();
  EXPECT_EQ(engine().dones, 1) << "an ended engine is not ended again";
  Reload();
  EXPECT_EQ(engine().inits, 2);
  EXPECT_EQ(engine().dones, 1) << "the next scan starts the engine without ending it first";
  EXPECT_EQ(Records().size(), 1u);
}

}  // namespace
