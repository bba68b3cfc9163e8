// SPDX-License-Identifier: GPL-2.0-or-later
// COperStatistic: the progress object of the running operation.
//
// It keeps the operation list, the current operation and three percentages
// (main, operation, sub-operation) and turns every change into calls of
// the caller's progress table, with elapsed and remaining time and the
// read/write statistic. Exactly one progress object is current: the newest
// one constructed, until it is destroyed.
#pragma once
#include <cstdint>

#include "engine/api/progressfunctions.h"
#include "engine/base/container.h"
#include "engine/base/progressoplist.h"
#include "engine/base/progressrwstat.h"

class COperStatistic : public CContainer {
 public:
  COperStatistic();
  ~COperStatistic() override;

  // The comment setter of the object model stays reachable beside the
  // progress comment below.
  using CBaseObj::SetComment;

  virtual void Create(PROGRESS_FUNCTIONS* funcs);
  virtual void Open();
  virtual void Close();
  // 0; JRV_E_NO_MEMORY for a null list or a failed copy, JRV_E_BAD_PARAMETER
  // for a length below 12.
  virtual JRV_STATUS SetOperations(_PROGRESS_OPERATION_LIST* list);
  virtual JRV_STATUS SetOperation(uint32_t number);
  virtual JRV_STATUS SetSubOperation();
  virtual uint32_t GetCurrentOperationNumber();
  virtual uint32_t GetOperationsNumber();
  virtual JRV_STATUS NextOperation();
  virtual JRV_STATUS SetMainPercent(float percent);
  virtual float GetMainPercent();
  // The statistic may be null; its time words are replaced.
  virtual JRV_STATUS SetOperPercent(float percent, _PROGRESS_RW_STATISTIC* statistic);
  virtual float GetOperPercent();
  // A negative percent stands for the current operation percent.
  virtual JRV_STATUS SetSubOperPercent(float percent);
  virtual JRV_STATUS Teletype(uint32_t a, uint32_t b, const char* text, int32_t kind);
  virtual JRV_STATUS Teletype(const char* text);
  // 0 when no list is held or the current operation is past its end.
  virtual uint32_t GetCurrentOperationCode();
  // A code of 0 means the current operation's code.
  virtual uint32_t AskBreakConfirmation(uint32_t code, int ask, int dataLoss);
  // Bit 0 a break was requested, bit 1 the operation was broken; reading
  // clears both.
  virtual uint8_t GetBreakFlags();
  virtual JRV_STATUS SetComment(uint32_t a, uint32_t b, const char* text);
  virtual void EnableCancel();
  virtual void DisableCancel();
  virtual void SetOperError(uint32_t error);
  virtual JRV_STATUS NotifyMainSubOperationHasBegun();
  virtual bool IsLastOperation();
  // Lets one report of an unchanged value through per wall-clock second.
  virtual bool IsTimeToUpdate();

 private:
  // One report of a level: the percent, then the statistic with the level's
  // times. `statistic` is the caller's record or null.
  void Report(uint32_t kind, float percent, int64_t start, const _PROGRESS_RW_STATISTIC* statistic);
  // True when a new value is to be reported over the stored one.
  bool ShouldReport(float stored, float value);

  void* m_hHost = nullptr;
  PROGRESS_FUNCTIONS* m_pFuncs = nullptr;
  _PROGRESS_OPERATION_LIST* m_pOperList = nullptr;
  uint32_t m_operCount = 0;
  uint32_t m_curOper = 0;
  float m_mainPercent = 0.0f;
  float m_operPercent = 0.0f;
  float m_subOperPercent = 0.0f;
  int64_t m_openTime = 0;
  int64_t m_operStartTime = 0;
  int64_t m_subOperStartTime = 0;
  uint64_t m_lastUpdateSecond = 0;
};

// The current progress object, null while none exists.
extern COperStatistic* g_pOperStat;

// The break function registered with the caller at Open. It may be called
// from any thread: nonzero requests a break that the engine confirms with
// the caller at its next check, zero marks the operation broken at once.
uint32_t BreakOperation(int request);
