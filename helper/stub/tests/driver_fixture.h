// SPDX-License-Identifier: GPL-2.0-or-later
// The driver over the scripted engine: a fresh engine per test, the scan
// run on the engine queue, and the published records read back.
#pragma once
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "helper/stub/tests/fake_engine.h"

namespace drivertest {

inline fake::Part P(const _GUID& type, uint64_t sectors = 131072, std::string label = {}) {
  fake::Part p;
  p.type = type;
  p.sectors = sectors;
  p.label = std::move(label);
  return p;
}

// EFI, Mac, Windows: the disk the driver is made for.
inline fake::Disk DualDisk(std::string model = "Fake Disk") {
  fake::Disk d;
  d.model = std::move(model);
  d.parts = {P(GptType::EfiSystem, 81920), P(GptType::HfsPlus, 262144, "Macintosh HD"),
             P(GptType::BasicData, 131072, "BOOTCAMP")};
  return d;
}

struct Result {
  uint32_t code = 0xFFFFFFFF;
  std::string text;
  int calls = 0;
};

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { engine() = fake::Engine{}; }
  void TearDown() override {
    Reload();  // drops the handlers the test gave the driver
    stub_use_engine(nullptr);
  }
  fake::Engine& engine() { return fake::Current(); }
  void Install(std::vector<fake::Disk> disks) {
    engine().disks = std::move(disks);
    engine().Install();
  }
  void Reload() {
    stubdriver::_s_stub_get_queue().Sync([] { stub_reload(); });
  }
  std::vector<DiskRecord> Records() {
    uint32_t n = 0;
    std::unique_ptr<DiskRecord[]> copy = stub_copy_dual_disks(&n);
    EXPECT_EQ(copy == nullptr, n == 0);
    return std::vector<DiskRecord>(copy.get(), copy.get() + n);
  }
  // Runs an operation on the engine queue and waits for its result.
  template <class F>
  Result Run(F start) {
    auto result = std::make_shared<Result>();
    std::promise<void> done;
    StubResultHandler onResult = [result, &done](uint32_t code, const std::string& text) {
      result->code = code;
      result->text = text;
      if (++result->calls == 1) done.set_value();
    };
    start(onResult);
    done.get_future().wait();
    stubdriver::_s_stub_get_queue().Sync([] {});  // a second result would come before this
    return *result;
  }
};

}  // namespace drivertest
