// SPDX-License-Identifier: GPL-2.0-or-later
// What the script tests share: a request for a script in a test folder, a
// fixed clock (the banner names the time), reading the script back, and
// comparing it with a reviewed copy in this folder (VX_UPDATE_GOLDEN=1
// writes the copy instead; review every line before committing it).
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actblocks_script.h"
#include "engine/scriptgen/scriptclock.h"
#include "engine/stub1/services/enginesettings.h"
#include "mirel/settings/layout.h"
#include "testsupport/command.h"
#include "testsupport/treepaths.h"

namespace scripttest {

// 2026-03-14 09:26:53 UTC.
inline time_t FixedNow() { return 1773480413; }

// The clock fixed and the time zone UTC while a test runs.
class FixedClock {
 public:
  FixedClock() {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (tz) oldTz_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    old_ = ScriptClock::Replace(FixedNow);
  }
  ~FixedClock() {
    ScriptClock::Replace(old_);
    if (hadTz_)
      ::setenv("TZ", oldTz_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  ScriptClock::NowFunction old_ = nullptr;
  bool hadTz_ = false;
  std::string oldTz_;
};

// The engine's settings record is process-wide: a test that loads or
// changes it gives the record back as it found it, so that the tests after
// it read their own settings. With `known`, the record is zeroed and
// marked loaded for the test (nothing read from or written to a folder).
class SettingsKept {
 public:
  explicit SettingsKept(bool known) {
    std::memcpy(&saved_, &EngineSettings::m_Layout, sizeof saved_);
    if (!known) return;
    std::memset(&EngineSettings::m_Layout, 0, sizeof saved_);
    EngineSettings::m_Layout.setFlag(LF_LOADED, true);
  }
  ~SettingsKept() { std::memcpy(&EngineSettings::m_Layout, &saved_, sizeof saved_); }

 private:
  t_Layout saved_;
};

// A request block for a script at `path`, flags given.
inline std::vector<uint8_t> Request(const std::string& path, uint32_t flags) {
  std::vector<uint8_t> b(kGenerateScriptPathAt + path.size() + 1, 0);
  auto* r = reinterpret_cast<_STUB1_GENERATE_SCRIPT*>(b.data());
  r->size = static_cast<uint32_t>(b.size());
  r->flags = flags;
  std::memcpy(b.data() + kGenerateScriptPathAt, path.data(), path.size());
  return b;
}

inline _STUB1_GENERATE_SCRIPT* AsRequest(std::vector<uint8_t>& b) {
  return reinterpret_cast<_STUB1_GENERATE_SCRIPT*>(b.data());
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string GoldenPath(const std::string& name) {
  return vxtest::SourceDir() + "/engine/stub1/tests/scripts/" + name;
}

// The script against its reviewed copy, byte for byte.
inline void ExpectGolden(const std::string& got, const std::string& name) {
  if (const char* u = std::getenv("VX_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    std::ofstream(GoldenPath(name), std::ios::binary) << got;
    GTEST_SUCCEED() << "golden file written";
    return;
  }
  const std::string want = ReadFile(GoldenPath(name));
  ASSERT_FALSE(want.empty()) << GoldenPath(name);
  EXPECT_EQ(got, want) << name;
}

// The script as outside tools see it: text with CRLF line ends only
// (file(1)) and valid UTF-8 (iconv).
inline void ExpectCrlfUtf8(const std::string& path) {
  std::string out;
  EXPECT_EQ(vxtest::RunCommand("file -b '" + path + "'", &out), 0);
  EXPECT_NE(out.find("with CRLF line terminators"), std::string::npos) << out;
  EXPECT_EQ(out.find("LF, "), std::string::npos) << out;  // "CRLF, LF line terminators"
  EXPECT_EQ(out.find(", LF line"), std::string::npos) << out;
  EXPECT_EQ(vxtest::RunCommand("iconv -f UTF-8 -t UTF-8 '" + path + "' >/dev/null", &out), 0)
      << out;
}

}  // namespace scripttest
