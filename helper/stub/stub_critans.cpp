// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's question callback during a redistribution. The one question
// that reaches the user is "a partition cannot be locked for writing"
// (its volume is mounted): force, retry, or cancel; cancel gives up and is
// remembered, so that the apply's "aborted" is reported as the user's.
#include <cstring>

#include "helper/stub/stubdriver.h"

namespace stubdriver {

namespace {

enum : uint32_t {
  kAskShowDrive = 2,
  kAskCannotLock = 289,
  kAskRestart = 271,
  kAskRestartReport = 286,
};
enum : int32_t { kAnswerForce = 1, kAnswerRetry = 2 };

// The mount point of the partition whose handle the question carries.
std::string VolumeOf(const void* parameter) {
  if (!parameter) return {};
  const uint64_t handle = le::u64(parameter);
  if (handle == 0) return {};
  std::vector<uint8_t> info(kPartInfoSize, 0);
  le::put<uint64_t>(&info[kPartHandleAt], handle);
  if (_s_stub_act(ACT_PART_INFO, info.data(), kPartInfoSize) != 0) return {};
  const char* text = reinterpret_cast<const char*>(&info[kPartMountPointAt]);
  return std::string(text, strnlen(text, kPartInfoSize - kPartMountPointAt));
}

}  // namespace

CritansInfo& _s_critans_info() {
  static CritansInfo info;
  return info;
}

void ReleaseQuestionHandler() { _s_critans_info().handler = nullptr; }

int32_t _s_stub_critans(uint32_t question, void* parameter) {
  switch (question) {
    case kAskShowDrive:
    case kAskRestartReport:
      return 0;
    case kAskRestart:
      return 2;
    case kAskCannotLock: {
      CritansInfo& info = _s_critans_info();
      if (!info.handler) return 0;
      const int answer = info.handler(VolumeOf(parameter));
      if (answer == kAnswerForce || answer == kAnswerRetry) return answer;
      info.cancelled = true;
      return 0;
    }
    default:
      return 1;
  }
}

}  // namespace stubdriver
