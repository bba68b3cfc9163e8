// SPDX-License-Identifier: GPL-2.0-or-later
// A scripted host for the engine's questions: it records each question as
// the host saw it and answers from its script, one step per question; a
// host past its script cancels.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/pathparams.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"

namespace vxhost {

// One question as the host saw it.
struct Asked {
  uint32_t code = 0;
  std::string path, label, user;  // of a _PATH_PARAMS question
  uint32_t kind = 0;
  uint64_t sectors[2] = {0, 0};  // of question 259
  uintptr_t word = 0;            // of question 258
  void* object = nullptr;        // of question 270
};

using Step = std::function<int32_t(void* data)>;

struct Host {
  std::vector<Asked> asked;
  std::vector<Step> steps;
  size_t next = 0;
  std::vector<uint32_t> Codes() const {
    std::vector<uint32_t> codes;
    for (const Asked& a : asked) codes.push_back(a.code);
    return codes;
  }
};

inline Host* g_host = nullptr;

inline bool IsPathQuestion(uint32_t code) {
  return code == CRITANS_NEXT_PART_PLACE || code == CRITANS_CHOOSE_ARCHIVE ||
         code == CRITANS_INSERT_DISC;
}

inline int32_t ScriptedHost(uint32_t code, void* data) {
  Asked a;
  a.code = code;
  if (IsPathQuestion(code)) {
    const _PATH_PARAMS* p = *static_cast<_PATH_PARAMS**>(data);
    a.path = p->path;
    a.label = p->label;
    a.kind = p->kind;
    a.user = p->credentials.ftp.userName;
  } else if (code == CRITANS_BAD_BLOCK) {
    std::memcpy(a.sectors, data, sizeof a.sectors);
  } else if (code == CRITANS_OPTICAL_WORD) {
    std::memcpy(&a.word, data, sizeof a.word);
  } else if (code == CRITANS_OPTICAL_OBJECT) {
    std::memcpy(&a.object, data, sizeof a.object);
  }
  g_host->asked.push_back(a);
  // A host past its script cancels, as a user closing every dialog would.
  if (g_host->next >= g_host->steps.size()) return 0;
  return g_host->steps[g_host->next++](data);
}

// Installs the scripted host for one test.
class HostScript {
 public:
  explicit HostScript(std::vector<Step> steps) : saved_(CritAns) {
    host_.steps = std::move(steps);
    g_host = &host_;
    CritAns = ScriptedHost;
  }
  ~HostScript() {
    CritAns = saved_;
    g_host = nullptr;
  }
  const Host& host() const { return host_; }

 private:
  Host host_;
  CRITANS_PROC saved_;
};

inline Step Reply(int32_t answer) {
  return [answer](void*) { return answer; };
}
// Edits the handed block's path in place.
inline Step ReplyPath(const std::string& path, int32_t answer = 1) {
  return [path, answer](void* data) {
    _PATH_PARAMS* p = *static_cast<_PATH_PARAMS**>(data);
    std::snprintf(p->path, sizeof p->path, "%s", path.c_str());
    return answer;
  };
}
// Gives back a new block of the host's own.
inline Step ReplyNewBlock(const std::string& path, uint32_t kind) {
  return [path, kind](void* data) {
    auto* fresh = static_cast<_PATH_PARAMS*>(std::calloc(1, sizeof(_PATH_PARAMS)));
    fresh->size = kPathParamsBytes;
    fresh->kind = kind;
    std::snprintf(fresh->path, sizeof fresh->path, "%s", path.c_str());
    *static_cast<_PATH_PARAMS**>(data) = fresh;
    return 1;
  };
}

}  // namespace vxhost
