// SPDX-License-Identifier: GPL-2.0-or-later
// The counting memory manager of the plug-in manager. With a log, every
// block carries its size in an 8-byte head (the size, then 0), so that a
// free can subtract what it gives back; the figures go into the log when
// the manager is destroyed. Without a log it only passes calls on.
#include <cstdarg>
#include <cstdint>
#include <new>

#include "engine/base/logfile.h"
#include "engine/stub1/rwb/rwbplg.h"
#include "prim/byteorder.h"

namespace {

constexpr size_t kHead = 8;

class CRwbxMem final : public RwbxMemoryManager {
 public:
  CRwbxMem(OMVL::CMemoryManager* mm, CLogFile* log) : m_mm(mm), m_log(log) {}
  ~CRwbxMem() override {
    if (!m_log) return;
    IntTrace(
        "Peak usage %u Kb (%u bytes), leak %u bytes\nMaxRequest %u Kb (%u bytes)\n  Malloc:  %u\n"
        "  Free:    %u\n",
        m_peak / 1024, m_peak, m_inUse, m_largest / 1024, m_largest, m_mallocs, m_frees);
  }

  void* Malloc(size_t size) override {
    if (!m_log) return m_mm->Malloc(size);
    ++m_mallocs;
    // The head holds a 32-bit size: larger requests are refused.
    if (size > UINT32_MAX - kHead) return nullptr;
    const auto size32 = static_cast<uint32_t>(size);
    auto* block = static_cast<uint8_t*>(m_mm->Malloc(size + kHead));
    if (size32 > m_largest) m_largest = size32;
    if (!block) return nullptr;
    le::put<uint32_t>(block, size32);
    le::put<uint32_t>(block + 4, 0);
    m_inUse += size32;
    if (m_inUse > m_peak) m_peak = m_inUse;
    return block + kHead;
  }

  void Free(void* memory) override {
    if (!m_log) {
      if (memory) m_mm->Free(memory);
      return;
    }
    if (!memory) return;
    auto* block = static_cast<uint8_t*>(memory) - kHead;
    m_inUse -= le::get<uint32_t>(block);
    m_mm->Free(block);
    ++m_frees;
  }

  void Destroy() override {
    OMVL::CMemoryManager* mm = m_mm;
    this->~CRwbxMem();
    mm->Free(this);
  }

  void IntTrace(const char* format, ...) override {
    if (!m_log) return;
    va_list args;
    va_start(args, format);
    m_log->Print(format, args);
    va_end(args);
  }

 private:
  OMVL::CMemoryManager* m_mm;
  CLogFile* m_log;
  [[maybe_unused]] void* m_lock = nullptr;  // the thread service gives no lock on this platform
  uint32_t m_mallocs = 0;
  uint32_t m_frees = 0;
  uint32_t m_largest = 0;
  uint32_t m_inUse = 0;
  uint32_t m_peak = 0;
};

}  // namespace

RwbxMemoryManager* CreateRwbxMemoryManager(OMVL::CMemoryManager* mm, CLogFile* log) {
  if (!mm) return nullptr;
  void* p = mm->Malloc(sizeof(CRwbxMem));
  return p ? new (p) CRwbxMem(mm, log) : nullptr;
}
