// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the restart log reader: the input is a restart.log. It is
// opened from the engine's working folder as at a start, every record of
// each kind is fetched and its payload read, and the physical actions are
// counted and then listed into an array of exactly the counted size.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/base/enginestate.h"
#include "engine/base/restartlog.h"
#include "testsupport/fuzz/fuzzfolder.h"

namespace {

// The working folder of the run, with its closing slash as the engine
// keeps it.
std::string& Folder() {
  // Never destroyed: the engine keeps a pointer to it.
  static std::string& folder = *new std::string(vxfuzz::FuzzFolder("restartlog-fuzz") + "/");
  return folder;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "restartlog_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_currentDirectory = Folder().data();
  g_RestartLogName = nullptr;
  const std::string path = Folder() + RESTARTLOG_FILE_NAME;
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 0;
    const bool whole = write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    if (!whole) return 0;
  }

  CRestartLog log(0);
  if (log.OpenLog() != JRV_OK) return 0;
  uint32_t sum = 0;
  for (int physical : {0, 1}) {
    log.Reset();
    for (int n = 0; n < 100000; ++n) {
      _RESTART_INFO* record = nullptr;
      if (log.Get(&record, physical) != JRV_OK || !record) break;
      // Every byte the record claims must be there.
      const uint8_t* payload = record->Payload();
      for (uint32_t i = 0; i < record->length; ++i) sum += payload[i];
    }
  }
  const uint32_t count = log.GetActCodes(nullptr, 0);
  std::unique_ptr<uint32_t[]> codes(new uint32_t[count]);
  if (log.GetActCodes(codes.get(), count) != count) Fail("the count changed between two calls");
  for (uint32_t i = 0; i < count; ++i) sum += codes[i];
  log.CloseLog();
  return static_cast<int>(sum & 0);
}
