// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's question callback during a redistribution. The one question
// that reaches the user is "a partition cannot be locked for writing"
// (its volume is mounted): force, retry, or cancel; cancel gives up and is
// remembered, so that the apply's "aborted" is reported as the user's.
#include <cstring>

#include "engine/api/questioncodes.h"
#include "engine/api/restartquestion.h"
#include "helper/stub/stubdriver.h"

namespace stubdriver {

namespace {

enum : uint32_t {
  kAskInterrupted = RESTART_QUESTION,
};
enum : int32_t { kAnswerForce = 1, kAnswerRetry = 2 };

// The mount point of the partition whose handle the question carries.
std::string VolumeOf(const void* parameter) {
  if (!parameter) return {};
  const uint64_t handle = le::u64(parameter);
  if (handle == 0) return {};
  _PARTITION_INFO info{};
  info.partHandle = handle;
  if (_s_stub_act(ACT_PART_INFO, &info, sizeof info) != 0) return {};
  return std::string(info.mountPath, strnlen(info.mountPath, sizeof info.mountPath));
}

// An interrupted operation: the front end's handler decides; without one
// it is finished.
int32_t Interrupted(const void* parameter) {
  StubInterrupted what;
  what.disk = kStubUnknownDisk;
  if (parameter && le::u32(parameter) >= sizeof(_RESTART_QUESTION)) {
    _RESTART_QUESTION q;
    std::memcpy(&q, parameter, sizeof q);
    what.disk = q.diskNumber;
    what.kind = q.kind;
    what.redistribution = q.redistribution != 0;
  }
  if (parameter && le::u32(parameter) >= sizeof(_RESTART_RESTORE_QUESTION)) {
    _RESTART_RESTORE_QUESTION r;
    std::memcpy(&r, parameter, sizeof r);
    what.archiveGuid = r.archiveGuid;
    what.firstSector = r.firstSector;
    what.lastSector = r.lastSector;
  }
  const StubInterruptedHandler& handler = _s_critans_info().interrupted;
  return handler ? handler(what) : 1;
}

}  // namespace

void InstallQuestionCallback() {
  auto callback = &_s_stub_critans;
  Engine().act(0, ACT_SET_CRITANS, reinterpret_cast<void*>(callback), sizeof(void*));
}

void RemoveQuestionCallback() { Engine().act(0, ACT_SET_CRITANS, nullptr, sizeof(void*)); }

CritansInfo& _s_critans_info() {
  static CritansInfo info;
  return info;
}

void ReleaseQuestionHandler() { _s_critans_info().handler = nullptr; }

}  // namespace stubdriver

void stub_set_interrupted_handler(StubInterruptedHandler handler) {
  // Scans read it on the engine queue.
  auto set = [&] { stubdriver::_s_critans_info().interrupted = std::move(handler); };
  if (stubdriver::_s_stub_get_queue().IsCurrent())
    set();
  else
    stubdriver::_s_stub_get_queue().Sync(set);
}

namespace stubdriver {

int32_t _s_stub_critans(uint32_t question, void* parameter) {
  switch (question) {
    case CRITANS_SHOW_DRIVE:
    case CRITANS_RESTART_REPORT:
      return 0;
    case CRITANS_RESTART_NEEDED:
      return 2;
    case kAskInterrupted:
      return Interrupted(parameter);
    case CRITANS_CANNOT_LOCK: {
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
