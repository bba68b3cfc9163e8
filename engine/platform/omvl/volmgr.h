// SPDX-License-Identifier: GPL-2.0-or-later
// The volume manager of the file-system bridge: at most one mounted volume
// per RW block, shared by reference count and unmounted at the last
// release. Blocks are told apart by their construction id, never by
// address, so a block made where a destroyed one lived mounts afresh.
#pragma once
#include <cstdint>

#include "engine/platform/omvl/omvlbridge.h"

struct _OMVL_ITEM {
  OMVL::COMVL* volume;  // null once the block was destroyed under it
  OMVL::CRWBlock* block;
  _OMVL_ITEM* next;
  _OMVL_ITEM* prev;
  int32_t count;
  uint64_t blockId;
  OMVL::COMVL* formerVolume;  // what callers knew the volume as, after it went
};

class COMVLManager {
 public:
  COMVLManager(OMVLBlockTypeFn blockType, OMVL::CMemoryManager* mm, OMVL::CStrings* strings,
               OMVL::CTime* time);
  // Flushes and unmounts every volume still mounted.
  ~COMVLManager();
  COMVLManager(const COMVLManager&) = delete;
  COMVLManager& operator=(const COMVLManager&) = delete;

  // One more reference to the block's volume, mounting it when nobody holds
  // it; null with the reason in GetLastError.
  _OMVL_ITEM* GetOMVL(OMVL::CRWBlock* block, int keepTrace, int extendedMount);
  // 0 unmounted, the remaining count, OMVL_UNKNOWN_VOLUME unknown.
  int32_t ReleaseOMVL(_OMVL_ITEM* item);
  int32_t ReleaseOMVL(OMVL::COMVL* volume);
  // The reference that OMVLOpenVolume handed out as this volume.
  _OMVL_ITEM* ItemOfVolume(OMVL::COMVL* volume) const;
  // Flushes and unmounts the block's volume now; references still held keep
  // an item without volume until they are released.
  uint32_t DetachBlock(OMVL::CRWBlock* block);

  int FindOMVL(OMVL::CRWBlock* block) const;
  _OMVL_ITEM* GetFirstOMVL() const { return m_head; }
  _OMVL_ITEM* GetNextOMVL(const _OMVL_ITEM* item) const { return item ? item->next : nullptr; }
  uint32_t GetLastError() const { return m_lastError; }
  OMVL::CStrings* GetStringsManager() const { return m_strings; }
  OMVL::CTime* GetTimeManager() const { return m_time; }
  OMVL::CMemoryManager* GetMemoryManager() const { return m_mm; }

 private:
  void Unlink(_OMVL_ITEM* item, _OMVL_ITEM** head);

  _OMVL_ITEM* m_head = nullptr;
  OMVLBlockTypeFn m_blockType;
  OMVL::CMemoryManager* m_mm;
  OMVL::CStrings* m_strings;
  OMVL::CTime* m_time;
  uint32_t m_lastError = 0;
  _OMVL_ITEM* m_orphans = nullptr;  // items whose block was destroyed
};

// The process's manager, started on demand as the first API call does;
// null (OMVL_E_NO_VOLUME) when it cannot be made.
COMVLManager* OMVLGetManager();
void OMVLSetLastError(uint32_t error);
// Library tracing off, and back on with the installed trace function.
void OMVLTraceOff();
void OMVLTraceOn();

namespace omvlbridge_testing {
// Starts not yet matched by OMVLDone.
int32_t InitCount();
}  // namespace omvlbridge_testing
