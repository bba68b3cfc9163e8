// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the volume locking and its neighbours: a temporary folder, a
// loop disk when the test asks for one, the disk table over the test's own
// disks only, the platform trace read back from "bioosx.txt", and the
// waits recorded instead of slept.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "compat/tests/volumes_loopdisk.h"
#include "compat/volumes/volumetesthooks.h"
#include "engine/base/enginestate.h"
#include "engine/base/globallogs.h"
#include "engine/base/logsettings.h"
#include "engine/base/tests/engine_answers.h"
#include "engine/platform/disks/biotrace.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/volumes/sysvol.h"

namespace vxvol {

class VolumesTest : public vxloop::LoopDiskTest {
 protected:
  void SetUp() override {
    LoopDiskTest::SetUp();
    I86Close();
    bIsSystemFreezed = 0;
    g_traceScope = 0;
    answers_ = std::make_unique<enginetest::EngineAnswers>();
    savedParams_ = gs_pStubInitParams;
    logs_ = dir_ + "/logs";
    std::filesystem::create_directories(logs_);
    t_Layout* settings = enginetest::EngineAnswers::Settings();
    settings->logsWriteMode = LOGS_WRITE_ALWAYS;
    std::strncpy(settings->logsDirectory, logs_.c_str(), LAYOUT_TEXT_SIZE - 1);
    gs_pStubInitParams = nullptr;
    CloseGlobalLogs();
    OpenGlobalLogs();
    compat::volumes::testhooks::SetPauseHook([this](uint64_t us) { waits_.push_back(us); });
  }

  void TearDown() override {
    I86Close();
    unsetenv("VANTRYX_DISKS");
    compat::volumes::testhooks::ClearAll();
    bIsSystemFreezed = 0;
    g_traceScope = 0;
    CloseGlobalLogs();
    answers_.reset();
    gs_pStubInitParams = savedParams_;
    LoopDiskTest::TearDown();
  }

  // Builds the disk table over these disks only.
  void Init(const std::vector<std::string>& disks) {
    std::string list;
    for (const auto& d : disks) list += (list.empty() ? "" : ":") + d;
    setenv("VANTRYX_DISKS", list.c_str(), 1);
    ASSERT_EQ(I86Init(127, 8192), 0);
    ASSERT_EQ(DPrs_Count, disks.size());
  }

  // An image file of that many MiB standing for a whole disk.
  std::string Image(const std::string& name, uint32_t mib) {
    std::string path = dir_ + "/" + name;
    vxloop::Sh("truncate -s " + std::to_string(mib) + "M '" + path + "'");
    return path;
  }

  // The trace lines written since the last call, without indentation.
  std::vector<std::string> Lines() {
    CloseGlobalLogs();
    std::ifstream in(logs_ + "/bioosx.txt");
    std::vector<std::string> lines;
    size_t n = 0;
    for (std::string l; std::getline(in, l); ++n) {
      if (n < seen_) continue;
      l.erase(0, l.find_first_not_of(' '));
      lines.push_back(l);
    }
    seen_ = n;
    OpenGlobalLogs();
    return lines;
  }

  bool Traced(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }

  std::string logs_;
  size_t seen_ = 0;
  std::vector<uint64_t> waits_;
  std::unique_ptr<enginetest::EngineAnswers> answers_;
  STUB_INIT_PARAMS* savedParams_ = nullptr;
};

}  // namespace vxvol
