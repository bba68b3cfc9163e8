// SPDX-License-Identifier: GPL-2.0-or-later
// A progress object that records what the message handlers hand it, and a
// question callback that records what it is asked.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/enginestate.h"
#include "engine/base/operstatistic.h"
#include "engine/base/progressrwstat.h"
#include "engine/platform/disks/breakflags.h"

struct RecordedPercent {
  float percent;
  bool hasStatistic;
  _PROGRESS_RW_STATISTIC statistic;
};

struct RecordedText {
  uint32_t a, b;
  std::string text;
  int32_t kind;
};

class RecordingStat : public COperStatistic {
 public:
  JRV_STATUS SetOperPercent(float percent, _PROGRESS_RW_STATISTIC* statistic) override {
    RecordedPercent r{percent, statistic != nullptr, {}};
    if (statistic) std::memcpy(&r.statistic, statistic, sizeof(r.statistic));
    oper.push_back(r);
    return 0;
  }
  JRV_STATUS SetSubOperPercent(float percent) override {
    sub.push_back(percent);
    return 0;
  }
  JRV_STATUS Teletype(uint32_t a, uint32_t b, const char* text, int32_t kind) override {
    texts.push_back({a, b, text ? text : "(null)", kind});
    return 0;
  }
  JRV_STATUS SetComment(uint32_t a, uint32_t b, const char* text) override {
    comments.push_back({a, b, text});
    return 0;
  }
  JRV_STATUS NotifyMainSubOperationHasBegun() override {
    ++mainBegun;
    return 0;
  }

  struct Comment {
    uint32_t a, b;
    const char* data;
  };
  std::vector<RecordedPercent> oper;
  std::vector<float> sub;
  std::vector<RecordedText> texts;
  std::vector<Comment> comments;
  int mainBegun = 0;
};

// What the question callback saw; answers come from `answer`.
struct QuestionLog {
  struct Asked {
    uint32_t code;
    std::vector<uint8_t> block;  // a copy of the block's first bytes
    const void* pointer;
  };
  static inline std::vector<Asked> asked;
  static inline int32_t answer = 1;
  static inline size_t copyBytes = 0;

  static int32_t Callback(uint32_t code, void* data) {
    Asked a{code, {}, data};
    if (data && copyBytes) {
      const auto* p = static_cast<const uint8_t*>(data);
      a.block.assign(p, p + copyBytes);
    }
    asked.push_back(std::move(a));
    return answer;
  }
  static void Reset(int32_t answerWith = 1, size_t copy = 0) {
    asked.clear();
    answer = answerWith;
    copyBytes = copy;
  }
};

// Keeps the process-wide question and break state of a test to itself.
class HandlerStateGuard {
 public:
  HandlerStateGuard() : m_saved(CritAns) {
    BrkClear();
    QuestionLog::Reset();
  }
  ~HandlerStateGuard() {
    CritAns = m_saved;
    BrkClear();
  }

 private:
  CRITANS_PROC m_saved;
};
