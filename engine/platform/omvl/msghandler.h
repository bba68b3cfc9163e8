// SPDX-License-Identifier: GPL-2.0-or-later
// OMVLBasicMessagesHandler: the engine's answer to the file-system driver
// library's message interface during one library call.
//
// It maps the library's position inside a sub-operation onto a slice of the
// current operation percentage, passes texts to the progress object's
// teletype, puts the library's message-box questions to the engine's caller
// through the critical-answer callback and answers break checks from the
// user-break flags. Make one on the heap per library call, call Init, pass it
// as the OMVL::IMessage argument and delete it afterwards.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "compat/omvl/omvl_message.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"

class COperStatistic;
struct rwstat_;

class OMVLBasicMessagesHandler : public OMVL::IMessage {
 public:
  // subOperations: 0 for a single piece of work, -1 for an unknown number,
  // otherwise the count. teletype mirrors messages into the engine trace.
  // [startPercent, endPercent] is the slice of the operation percentage
  // that this handler fills.
  OMVLBasicMessagesHandler(int16_t subOperations, bool teletype, float startPercent,
                           float endPercent);
  virtual ~OMVLBasicMessagesHandler();
  OMVLBasicMessagesHandler(const OMVLBasicMessagesHandler&) = delete;
  OMVLBasicMessagesHandler& operator=(const OMVLBasicMessagesHandler&) = delete;

  // The library's side.
  uint32_t OpenBar(const char* format, ...) override;
  uint32_t CloseBar() override;
  uint32_t NewProgress(uint32_t flags, const uint64_t& maximum, const char* format, ...) override;
  uint64_t GetMax() override;
  void SetPos(const uint64_t& position) override;
  uint64_t GetPos() override;
  void StepIt(const uint64_t& step) override;
  uint32_t GetPercent() override;
  uint32_t PutMessage(OMVL::MsgType type, const char* format, ...) override;
  uint32_t MessageBox(uint32_t boxType, const char* format, ...) override;
  uint32_t SyncRequest(uint32_t code, void* data) override;
  bool IsBreak(bool reset) override;

  // The engine's side. A null statistic means the current progress object
  // (g_pOperStat), a null callback the engine's CritAns. Returns 0.
  virtual uint32_t Init(rwstat_* rwStat, bool clearOnDestroy, COperStatistic* operStat,
                        CRITANS_PROC question);
  // The handler's slice filled up to the current sub-operation percent.
  virtual uint32_t GetRelativePercent();
  // Makes the next break check (and the next Yes/No box) report a break.
  virtual void IntendBreak();
  virtual int16_t SubOperationsNumber();
  virtual void SetHandledFlag(bool handled);
  virtual bool IsRequestHandled();
  // The formatted text in the handler's own buffer, or null when it cannot
  // be made (no memory, or longer than the largest buffer). A format that
  // is the buffer itself comes back unchanged.
  virtual char* FormatMessage(const char* format, va_list args);

  // True when a read/write statistic record is set, in use, and counts
  // reads or writes.
  bool IsRWStatUsing() const;

  // The largest text a handler formats, terminator included.
  static constexpr uint32_t kMaxFormatBuffer = 7168;

 protected:
  // The library text translated and formatted into the buffer, or null.
  char* TranslateAndFormat(const char* format, va_list args, uint32_t* id);
  // Puts a question through the handler's callback (CallCritAns before Init).
  int32_t Ask(uint32_t code, void* data);

  char* m_formatBuffer = nullptr;
  uint64_t m_maximum = 0;
  uint64_t m_position = 0;
  uint32_t m_subOperPercent = 0;
  float m_startPercent = 0.0f;
  float m_endPercent = 0.0f;
  uint32_t m_subOperationsBegun = 0;
  int16_t m_subOperations = 0;
  bool m_breakPending = false;
  bool m_requestHandled = false;
  bool m_teletype = false;
  bool m_main = false;
  rwstat_* m_rwStat = nullptr;
  bool m_clearOnDestroy = true;
  COperStatistic* m_operStat = nullptr;
  CRITANS_PROC m_question = nullptr;
};

// Adapters for plain-function progress callbacks whose untyped context is
// an OMVLBasicMessagesHandler*.
// SetPos with the percent (meant for a handler whose maximum is 100).
void ProgressSetPercent(void* handler, int32_t percent);
// PutMessage of type 1 with the text taken literally.
void ProgressPutMessage(void* handler, const char* text);
