// SPDX-License-Identifier: GPL-2.0-or-later
// What the database's tests share: the database log caught in memory (it
// is attached once per process, as the engine attaches a log, and emptied
// before each test), the sample database beside the tests, and documents
// built from pieces.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/base/logfile.h"
#include "engine/p2vdb/p2vdblog.h"

namespace p2vdbtest {

// A log that keeps its lines in memory.
class CaptureLog : public CLogFile {
 public:
  CaptureLog() : CLogFile("p2vdb-capture.txt", 0, 1, 0) {}
  using CLogFile::Print;
  JRV_STATUS Print(const char* text) override {
    if (text) text_ += text;
    return JRV_OK;
  }
  std::string text_;
};

inline CaptureLog& Log() {
  static CaptureLog* log = [] {
    auto* l = new CaptureLog();
    P2vDbLoggerPlaceholder::GetInstance().AttachCustumLog(l);
    return l;
  }();
  return *log;
}

// Every test starts with an empty log.
class LoggedTest : public ::testing::Test {
 protected:
  void SetUp() override { Log().text_.clear(); }
  static const std::string& Lines() { return Log().text_; }
  static size_t Count(const std::string& text) {
    size_t n = 0;
    for (size_t at = Lines().find(text); at != std::string::npos; at = Lines().find(text, at + 1))
      ++n;
    return n;
  }
};

inline std::string SourceDir() {
  const char* dir = std::getenv("VX_SOURCE_DIR");
  return dir ? dir : ".";
}

inline std::string SamplePath() { return SourceDir() + "/engine/p2vdb/tests/p2vdb.xml"; }

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// `text` with its first `from` replaced by `to` (the test fails when it
// does not hold `from`).
inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace p2vdbtest
