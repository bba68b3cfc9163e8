// SPDX-License-Identifier: GPL-2.0-or-later
// The configuration factory: every type code and what it answers.
#include <gtest/gtest.h>

#include "engine/VM/src/base/vmfactory.h"
#include "engine/VM/src/base/vmstatus.h"
#include "vmtesthost.h"

namespace {

using namespace VM;

struct FactoryCase {
  uint32_t type;
  uint32_t rc;  // with a configuration of that type when 0
};

class Factory : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(mem.live, 0) << "every block goes back to the manager"; }
  vmtest::RecordingLog log;
  vmtest::TestMemory mem;
  vmtest::HostFiles files;
};

TEST_F(Factory, EveryTypeCode) {
  const FactoryCase cases[] = {
      {kConfigVmx, VM_OK},
      {kConfigVmc, VM_OK},
      {kConfigHyperVExport, VM_OK},
      {kConfigHyperV, VM_OK},
      {kConfigVBox, VM_OK},
      {kConfigOvf, VM_OK},
      // One call makes one configuration: combinations name none.
      {0, VM_E_UNKNOWN_TYPE},
      {3, VM_E_UNKNOWN_TYPE},
      {48, VM_E_UNKNOWN_TYPE},
      {64, VM_E_UNKNOWN_TYPE},
      {0xFFFFFFFF, VM_E_UNKNOWN_TYPE},
  };
  for (const FactoryCase& c : cases) {
    SCOPED_TRACE(c.type);
    VMConfig* config = reinterpret_cast<VMConfig*>(&log);  // cleared by the factory
    EXPECT_EQ(CreateConfig(&log, &mem, &files, c.type, &config), c.rc);
    if (c.rc != VM_OK) {
      EXPECT_EQ(config, nullptr);
      continue;
    }
    ASSERT_NE(config, nullptr);
    VMConfigInfo info{};
    config->GetInfo(&info);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(config->AddRef(), 2u) << "a new configuration holds one reference";
    config->Release();
    config->Release();
  }
}

TEST_F(Factory, NullOutIsRefusedWithoutAReport) {
  EXPECT_EQ(CreateConfig(&log, &mem, &files, kConfigVmc, nullptr), VM_E_INVALID);
  EXPECT_TRUE(log.codes.empty());
}

// The object's own allocation, then each allocation of its creation,
// failing in turn: the memory code, no configuration and nothing kept.
TEST_F(Factory, FailedCreationHandsOutNothing) {
  for (uint32_t type :
       {kConfigVmx, kConfigVmc, kConfigHyperVExport, kConfigHyperV, kConfigOvf, kConfigVBox}) {
    for (uint64_t fail = 1;; ++fail) {
      SCOPED_TRACE(type * 100 + fail);
      mem.failAt = mem.calls + fail;
      VMConfig* config = nullptr;
      const uint32_t rc = CreateConfig(&log, &mem, &files, type, &config);
      mem.failAt = 0;
      if (rc == VM_OK) {
        ASSERT_NE(config, nullptr);
        config->Release();
        break;
      }
      EXPECT_EQ(rc, VM_E_NO_MEMORY);
      EXPECT_EQ(config, nullptr);
      EXPECT_EQ(mem.live, 0);
    }
  }
}

}  // namespace
