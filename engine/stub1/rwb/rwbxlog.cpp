// SPDX-License-Identifier: GPL-2.0-or-later
// The log the plug-in manager gives each plug-in: messages go on to the
// engine's log, and the first error reported since the last ClearError is
// kept for the caller of the plug-in drive.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/base/logfile.h"
#include "engine/stub1/rwb/rwbplg.h"

namespace {

// Writes each reported error as a group of lines to the engine's log, then keeps the first one in
// m_error, with m_stored guarding it until ClearError; reading it through GetError does not reset
// it. The text goes out through AddVMessage, so with a null log nothing is printed but errors are
// still kept. The object lives in memory from the manager it was created with and must end through
// Destroy.
class CRwbxLog final : public RwbxLogManager {
 public:
  CRwbxLog(OMVL::CMemoryManager* mm, CLogFile* log) : m_mm(mm), m_log(log) {
    std::memset(&m_error, 0, sizeof m_error);
  }

  void AddError(_GUID source, uint32_t code, const char* file, int32_t line, const char* text,
                const void* /*data*/, uint32_t /*dataLength*/) override {
    AddMessage("==================== ERROR ===========================");
    AddMessage("subsystem:   {%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
               uint32_t(source.Data1), uint32_t(source.Data2), uint32_t(source.Data3),
               source.Data4[0], source.Data4[1], source.Data4[2], source.Data4[3], source.Data4[4],
               source.Data4[5], source.Data4[6], source.Data4[7]);
    AddMessage("code:        0x%08x", code);
    if (text) AddMessage("description: %s", text);
    if (file) {
      AddMessage("file:        %s", file);
      AddMessage("line:        %u", static_cast<unsigned>(line));
    }
    AddMessage("=======================================================");
    // Later errors are logged above but must not replace the first.
    if (m_stored) return;
    // ClearError lowers only the flag, so the old record is still here; without this wipe an error
    // with null text would show the previous description.
    std::memset(&m_error, 0, sizeof m_error);
    m_error.subsystem = source;
    m_error.code = code;
    // A 600-character text is stored as its first 511 characters and the terminator.
    if (text) std::snprintf(m_error.description, sizeof m_error.description, "%s", text);
    m_stored = true;
  }

  void AddMessage(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    AddVMessage(format, args);
    va_end(args);
  }

  void AddVMessage(const char* format, va_list args) override {
    if (!m_log) return;
    m_log->Print(format, args);
    m_log->Print("\n");
  }

  void Destroy() override {
    // The member is gone once the destructor has run, so the manager's pointer is copied first.
    OMVL::CMemoryManager* mm = m_mm;
    this->~CRwbxLog();
    mm->Free(this);
  }

  void ClearError() override { m_stored = false; }

  void GetError(_EXTERNAL_ERROR* out) override {
    if (!out) return;
    if (m_stored)
      std::memcpy(out, &m_error, sizeof *out);
    else
      std::memset(out, 0, sizeof *out);
  }

 private:
  OMVL::CMemoryManager* m_mm;
  CLogFile* m_log;
  _EXTERNAL_ERROR m_error;
  bool m_stored = false;
};

}  // namespace

RwbxLogManager* CreateRwbxLogManager(OMVL::CMemoryManager* mm, CLogFile* log) {
  if (!mm) return nullptr;
  void* p = mm->Malloc(sizeof(CRwbxLog));
  return p ? new (p) CRwbxLog(mm, log) : nullptr;
}
