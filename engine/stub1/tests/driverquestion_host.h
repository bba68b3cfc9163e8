// SPDX-License-Identifier: GPL-2.0-or-later
// A host that answers the driver questions of an adaptation: the message
// box and the path request, answered in turn from lists, with what was
// asked kept for the test to judge.
#pragma once
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/stub1/manager/callbacks.h"
#include "engine/stub1/services/hostcallbacks.h"

namespace vxdriverhost {

struct PathAnswer {
  std::string path;  // written as is: longer than the record's field, it has no NUL
  int32_t answer = 1;
  uint32_t kind = 0;  // PATH_REQUEST_PARTITION for a partition
  uint32_t disk = 0;
  uint32_t part = 0;
  uint8_t primary = 1;
};

struct HostAnswers {
  std::vector<int32_t> boxAnswers;  // in turn; then 0
  std::vector<PathAnswer> paths;    // in turn; then 0
  // What was asked.
  std::vector<std::string> boxTexts;
  std::vector<uint32_t> boxStyles;
  std::vector<PATH_REQUEST_QUESTION> requests;
};

inline HostAnswers*& Current() {
  static HostAnswers* current = nullptr;
  return current;
}

// The host's critical-answer callback.
inline int32_t Answer(uint32_t code, void* data) {
  HostAnswers* host = Current();
  if (!host || !data) return 0;
  if (code == CRITANS_MESSAGE_BOX) {
    const auto* box = static_cast<const MESSAGE_BOX_QUESTION*>(data);
    host->boxTexts.emplace_back(box->text ? box->text : "");
    host->boxStyles.push_back(box->style);
    const size_t turn = host->boxTexts.size() - 1;
    return turn < host->boxAnswers.size() ? host->boxAnswers[turn] : 0;
  }
  if (code == CRITANS_PATH_REQUEST) {
    auto* record = static_cast<PATH_REQUEST_QUESTION*>(data);
    host->requests.push_back(*record);
    const size_t turn = host->requests.size() - 1;
    if (turn >= host->paths.size()) return 0;
    const PathAnswer& a = host->paths[turn];
    record->answerKind = a.kind;
    record->diskNumber = a.disk;
    record->partNumber = a.part;
    record->primary = a.primary;
    std::memset(record->path, 0, sizeof record->path);
    std::memcpy(record->path, a.path.data(), std::min(a.path.size(), sizeof record->path));
    return a.answer;
  }
  return 0;
}

// The text a request proposed.
inline std::string Proposed(const PATH_REQUEST_QUESTION& record) {
  return std::string(record.path, strnlen(record.path, sizeof record.path));
}

// The answers in place for a test that has not started the engine: the
// engine's router forwards to them as it forwards to the host's callback.
class Installed {
 public:
  explicit Installed(HostAnswers* answers) : savedRouter_(CritAns), savedHost_(ExternCritAns) {
    Current() = answers;
    CritAns = EmptyCritAns;
    ExternCritAns = &Answer;
  }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;
  ~Installed() {
    ExternCritAns = savedHost_;
    CritAns = savedRouter_;
    Current() = nullptr;
  }

 private:
  CRITANS_PROC savedRouter_;
  CRITANS_PROC savedHost_;
};

}  // namespace vxdriverhost
