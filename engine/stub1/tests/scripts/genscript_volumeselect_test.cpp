// SPDX-License-Identifier: GPL-2.0-or-later
// The selection of a dynamic volume by name and group: refused, with
// nothing written, without a manager to find it or when the object found
// is no dynamic volume (the demo disk's partitions are basic ones).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/stubmanbase.h"
#include "engine/scriptgen/genscript.h"
#include "engine/stub1/scripts/stubscriptmodel.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/scripts/scripttest_support.h"
#include "mirel/errorcodes.h"
#include "testsupport/tempdir.h"

namespace genscript_volumeselect_test {

namespace {

class VolumeSelection : public vxscan::ScanTest {
 protected:
  // What the selection answers for the identifier, and the script it left.
  JRV_STATUS Select(CStubMan* manager, const ObjID_tag& id, std::string* text) {
    std::vector<uint8_t> request = scripttest::Request(dir_.file("v.qsl"), 0);
    StubGenScript g(manager, scripttest::AsRequest(request), static_cast<uint32_t>(request.size()));
    EXPECT_EQ(g.Open(), JRV_OK);
    const JRV_STATUS rc = g.PutVolumeOperation(152, id);
    EXPECT_EQ(g.Close(true), JRV_OK);
    *text = scripttest::ReadFile(dir_.file("v.qsl"));
    return rc;
  }
  vxtest::TempDir dir_;
};

TEST_F(VolumeSelection, AnythingButADynamicVolumeIsRefused) {
  Scan({DemoImage()});
  CPartition* mac = Disk(0)->GetPartByStart(vxscan::kDemoMac);
  ASSERT_NE(mac, nullptr);
  ObjID_tag basic{};
  ASSERT_EQ(CStubManBase::GetObjID(mac, &basic), JRV_OK);
  ObjID_tag missing = basic;
  missing.diskNumber = 7;
  struct {
    const char* name;
    CStubMan* manager;
    ObjID_tag id;
    JRV_STATUS want;
  } const cases[] = {
      {"no manager", nullptr, basic, JRV_E_EXTENDED_NOT_FOUND},
      {"a basic partition", man_, basic, JRV_E_INCOMPATIBLE_DATA},
      {"nothing found", man_, missing, JRV_E_INCOMPATIBLE_DATA},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(Select(c.manager, c.id, &text), c.want) << c.name;
    EXPECT_EQ(text, "") << c.name;
  }
}

}  // namespace

}  // namespace genscript_volumeselect_test
