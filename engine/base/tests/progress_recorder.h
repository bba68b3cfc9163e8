// SPDX-License-Identifier: GPL-2.0-or-later
// A progress table that records every call, and a hand-stepped clock, for
// the progress tests.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/operstatistic.h"
#include "engine/base/platformlink.h"
#include "engine/base/progressclock.h"

namespace progress_testing {

enum Entry {
  kOpen,
  kClose,
  kSetOperation,
  kSetPercent,
  kSetComment,
  kTeletype,
  kRWStatistic,
  kSetBreakCallback,
  kAskBreak,
  kEnableCancel,
  kOperError
};

struct Call {
  Entry entry;
  void* handle = nullptr;
  uint32_t a = 0, b = 0, c = 0;
  int32_t kind = 0;
  std::string text;
  _PROGRESS_RW_STATISTIC stat{};
  std::vector<uint8_t> list;  // the operation list as the open function saw it
  PROGRESS_BREAK_PROC callback = nullptr;
};

inline std::vector<Call> g_calls;
inline void* const kHostHandle = reinterpret_cast<void*>(0x5EED);
inline uint32_t g_askAnswer = 0;
inline int64_t g_now = 0;
inline uint32_t g_second = 0;

inline Call& Add(Entry e, void* handle) {
  g_calls.push_back(Call{});
  g_calls.back().entry = e;
  g_calls.back().handle = handle;
  return g_calls.back();
}

inline uint32_t Open(_PROGRESS_OPERATION_LIST* list, void** handle) {
  Call& c = Add(kOpen, nullptr);
  if (list) {
    const auto* p = reinterpret_cast<const uint8_t*>(list);
    c.list.assign(p, p + static_cast<uint32_t>(list->length));
  }
  *handle = kHostHandle;
  return 0;
}
inline uint32_t Close(void* h) {
  Add(kClose, h);
  return 0;
}
inline uint32_t SetOperation(void* h, uint32_t op) {
  Add(kSetOperation, h).a = op;
  return 0;
}
inline uint32_t SetPercent(void* h, uint32_t kind, uint32_t percent) {
  Call& c = Add(kSetPercent, h);
  c.a = kind;
  c.b = percent;
  return 0;
}
inline uint32_t SetComment(void* h, uint32_t a, uint32_t b, const char* text) {
  Call& c = Add(kSetComment, h);
  c.a = a;
  c.b = b;
  c.text = text ? text : "(null)";
  return 0;
}
inline uint32_t Teletype(void* h, uint32_t a, uint32_t b, const char* text, int32_t kind) {
  Call& c = Add(kTeletype, h);
  c.a = a;
  c.b = b;
  c.text = text ? text : "(null)";
  c.kind = kind;
  return 0;
}
inline uint32_t RWStatistic(void* h, uint32_t kind, _PROGRESS_RW_STATISTIC& s) {
  Call& c = Add(kRWStatistic, h);
  c.a = kind;
  std::memcpy(&c.stat, &s, sizeof s);
  return 0;
}
inline uint32_t SetBreakCallback(PROGRESS_BREAK_PROC cb) {
  Add(kSetBreakCallback, nullptr).callback = cb;
  return 0;
}
inline uint32_t AskBreak(uint32_t op, int ask, int dataLoss) {
  Call& c = Add(kAskBreak, nullptr);
  c.a = op;
  c.b = static_cast<uint32_t>(ask);
  c.c = static_cast<uint32_t>(dataLoss);
  return g_askAnswer;
}
inline uint32_t EnableCancel(void* h, int enable) {
  Add(kEnableCancel, h).a = static_cast<uint32_t>(enable);
  return 0;
}
inline uint32_t OperError(void* h, uint32_t op, uint32_t error) {
  Call& c = Add(kOperError, h);
  c.a = op;
  c.b = error;
  return 0;
}

inline PROGRESS_FUNCTIONS g_table = {Open,       Close,        SetOperation, SetPercent,
                                     SetComment, Teletype,     RWStatistic,  SetBreakCallback,
                                     AskBreak,   EnableCancel, OperError};

inline int64_t FakeNow() { return g_now; }
inline uint32_t FakeSecond() { return g_second; }

// An operation list of the given codes in its wire form.
inline std::vector<uint8_t> MakeList(const std::vector<uint32_t>& codes) {
  std::vector<uint8_t> raw(8 + 4 * (codes.empty() ? 1 : codes.size()), 0);
  le::put<uint32_t>(raw.data(), static_cast<uint32_t>(raw.size()));
  le::put<uint32_t>(raw.data() + 4, static_cast<uint32_t>(codes.size()));
  for (size_t i = 0; i < codes.size(); ++i) le::put<uint32_t>(raw.data() + 8 + 4 * i, codes[i]);
  return raw;
}

inline _PROGRESS_OPERATION_LIST* AsList(std::vector<uint8_t>& raw) {
  return reinterpret_cast<_PROGRESS_OPERATION_LIST*>(raw.data());
}

// The calls of one entry, in order.
inline std::vector<Call> Of(Entry e) {
  std::vector<Call> out;
  for (const Call& c : g_calls)
    if (c.entry == e) out.push_back(c);
  return out;
}

// The percent reports of one level, as the integers the caller received.
inline std::vector<uint32_t> Percents(uint32_t kind) {
  std::vector<uint32_t> out;
  for (const Call& c : g_calls)
    if (c.entry == kSetPercent && c.a == kind) out.push_back(c.b);
  return out;
}

// The user-break flags as the disk layer keeps them, stood in for: a break
// request is bit 0, a broken operation bit 1; reading clears both.
inline uint8_t g_breakBits = 0;

// Stepped clocks, an empty recording, stand-in break flags and clean global
// state for each test.
class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLink_ = g_platformLink;
    g_platformLink.setBreak = [] { g_breakBits |= 1; };
    g_platformLink.markBroken = [] { g_breakBits |= 2; };
    g_platformLink.getBreakFlags = [] {
      const int bits = g_breakBits;
      g_breakBits = 0;
      return bits;
    };
    saved_time_ = g_progressTime;
    saved_second_ = g_progressSecond;
    g_progressTime = FakeNow;
    g_progressSecond = FakeSecond;
    g_now = 1'700'000'000;
    g_second = 1'700'000'000;
    g_calls.clear();
    g_askAnswer = 0;
    g_breakBits = 0;
  }
  void TearDown() override {
    g_progressTime = saved_time_;
    g_progressSecond = saved_second_;
    g_breakBits = 0;
    g_platformLink = savedLink_;
  }

  // A progress object over the recording table, opened on a list.
  std::unique_ptr<COperStatistic> OpenRun(const std::vector<uint32_t>& codes) {
    auto stat = std::make_unique<COperStatistic>();
    stat->Create(&g_table);
    auto raw = MakeList(codes);
    EXPECT_EQ(stat->SetOperations(AsList(raw)), 0u);
    stat->Open();
    return stat;
  }

 private:
  PlatformLink savedLink_;
  PROGRESS_TIME_PROC saved_time_ = nullptr;
  PROGRESS_SECOND_PROC saved_second_ = nullptr;
};

}  // namespace progress_testing
