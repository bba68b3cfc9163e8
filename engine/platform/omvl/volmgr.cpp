// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/omvl/volmgr.h"

#include <new>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/platform/omvl/hostservices.h"

using namespace OMVL;

namespace {

COMVLManager* g_manager = nullptr;
int32_t g_initCount = 0;
OMVLTraceFn g_trace = nullptr;
uint32_t g_lastError = 0;

bool VolumeWritable(CRWBlock* block) { return !block->IsReadOnly(); }

}  // namespace

void OMVLTraceOff() { InitOmvlTrace(nullptr, 0); }
void OMVLTraceOn() { InitOmvlTrace(g_trace, 0); }
void OMVLSetLastError(uint32_t error) { g_lastError = error; }
uint32_t OMVLGetLastError() { return g_lastError; }

COMVLManager::COMVLManager(OMVLBlockTypeFn blockType, CMemoryManager* mm, CStrings* strings,
                           CTime* time)
    : m_blockType(blockType), m_mm(mm), m_strings(strings), m_time(time) {}

COMVLManager::~COMVLManager() {
  for (_OMVL_ITEM* list : {m_head, m_orphans}) {
    while (list) {
      _OMVL_ITEM* next = list->next;
      if (list->volume) {
        list->volume->FlushAll();
        delete list->volume;
      }
      delete list;
      list = next;
    }
  }
  m_head = m_orphans = nullptr;
}

void COMVLManager::Unlink(_OMVL_ITEM* item, _OMVL_ITEM** head) {
  if (item->prev)
    item->prev->next = item->next;
  else
    *head = item->next;
  if (item->next) item->next->prev = item->prev;
  item->next = item->prev = nullptr;
}

_OMVL_ITEM* COMVLManager::GetOMVL(CRWBlock* block, int keepTrace, int extendedMount) {
  if (!block) {
    m_lastError = OMVL_E_BAD_PARAMETER;
    return nullptr;
  }
  const uint64_t id = block->GetBlockId();
  for (_OMVL_ITEM* item = m_head; item; item = item->next) {
    if (item->blockId == id) {
      ++item->count;
      return item;
    }
  }
  auto* volume = new (m_mm) COMVL(m_mm);
  if (!volume) {
    m_lastError = OMVL_E_NO_MEMORY;
    return nullptr;
  }
  if (!keepTrace) OMVLTraceOff();
  const uint32_t type = m_blockType ? m_blockType(block) : 0xFFFFFFFFu;
  const uint32_t flags = MOUNT_DEFAULT | (extendedMount ? MOUNT_EXTENDED : 0);
  uint32_t rc = volume->Init(m_strings, block, type, m_time, nullptr, flags, nullptr);
  if (!keepTrace) OMVLTraceOn();
  _OMVL_ITEM* item = nullptr;
  if (rc == 0) {
    item = new (std::nothrow) _OMVL_ITEM{volume, block, m_head, nullptr, 1, id, volume};
    if (!item) rc = OMVL_E_NO_MEMORY;
  }
  if (rc != 0) {
    delete volume;
    m_lastError = rc;
    return nullptr;
  }
  if (m_head) m_head->prev = item;
  m_head = item;
  m_lastError = 0;
  return item;
}

int32_t COMVLManager::ReleaseOMVL(_OMVL_ITEM* item) {
  if (!item || item->count <= 0) return OMVL_UNKNOWN_VOLUME;
  if (item->count > 1) return --item->count;
  item->count = 0;
  if (item->volume) {
    Unlink(item, &m_head);
    delete item->volume;
  } else {
    Unlink(item, &m_orphans);
  }
  delete item;
  return 0;
}

_OMVL_ITEM* COMVLManager::ItemOfVolume(COMVL* volume) const {
  if (!volume) return nullptr;
  for (_OMVL_ITEM* item = m_head; item; item = item->next)
    if (item->volume == volume) return item;
  for (_OMVL_ITEM* item = m_orphans; item; item = item->next)
    if (item->formerVolume == volume) return item;
  return nullptr;
}

int32_t COMVLManager::ReleaseOMVL(COMVL* volume) { return ReleaseOMVL(ItemOfVolume(volume)); }

uint32_t COMVLManager::DetachBlock(CRWBlock* block) {
  if (!block) return 0;
  const uint64_t id = block->GetBlockId();
  for (_OMVL_ITEM* item = m_head; item; item = item->next) {
    if (item->blockId != id) continue;
    Unlink(item, &m_head);
    const uint32_t rc = item->volume->FlushAll();
    delete item->volume;
    item->volume = nullptr;
    item->block = nullptr;
    item->next = m_orphans;
    if (m_orphans) m_orphans->prev = item;
    m_orphans = item;
    return rc;
  }
  return 0;
}

int COMVLManager::FindOMVL(CRWBlock* block) const {
  if (!block) return 0;
  const uint64_t id = block->GetBlockId();
  for (_OMVL_ITEM* item = m_head; item; item = item->next)
    if (item->blockId == id) return 1;
  return 0;
}

uint32_t OMVLInit(OMVLBlockTypeFn blockType, CMemoryManager* mm, CStrings* strings, CTime* time,
                  OMVLTraceFn trace) {
  ++g_initCount;
  if (!g_manager) {
    if (!mm) mm = OMVL_GetMemoryManager();
    if (!strings) strings = OMVL_GetStringsService();
    if (!time) time = OMVL_GetTimeService();
    g_manager = new (std::nothrow) COMVLManager(blockType, mm, strings, time);
    if (!g_manager) return OMVL_E_NO_MEMORY;
  }
  g_trace = trace;
  InitOmvlTrace(trace, 0);
  return 0;
}

uint32_t OMVLDone() {
  if (g_initCount == 0) return 0;
  if (--g_initCount == 0) {
    delete g_manager;
    g_manager = nullptr;
  }
  return 0;
}

extern "C" void OMVLAPI_Trace(const char* format, ...) {
  if (!g_trace) return;
  va_list args;
  va_start(args, format);
  g_trace(nullptr, 0, format, args);
  va_end(args);
}

COMVLManager* OMVLGetManager() {
  if (!g_manager) OMVLInit(nullptr, nullptr, nullptr, nullptr, nullptr);
  return g_manager;
}

uint32_t OMVLOpenVolume(CRWBlock* block, COMVL** volume, int extendedMount, int keepTrace) {
  COMVLManager* man = OMVLGetManager();
  if (!man) return OMVL_E_NO_VOLUME;
  _OMVL_ITEM* item = man->GetOMVL(block, keepTrace, extendedMount);
  if (!item) return man->GetLastError();
  if (volume) *volume = item->volume;
  return 0;
}

int32_t OMVLCloseVolume(COMVL* volume) {
  COMVLManager* man = OMVLGetManager();
  if (!man) return OMVL_UNKNOWN_VOLUME;
  return man->ReleaseOMVL(volume);
}

namespace {

// Runs op on the block's volume under a short reference.
template <typename Op>
uint32_t WithVolume(CRWBlock* block, int keepTrace, Op op) {
  COMVLManager* man = OMVLGetManager();
  if (!man) return OMVL_E_NO_VOLUME;
  if (!block) return OMVL_E_BAD_PARAMETER;
  _OMVL_ITEM* item = man->GetOMVL(block, keepTrace, 0);
  if (!item) return man->GetLastError();
  const uint32_t rc = op(item->volume);
  man->ReleaseOMVL(item);
  return rc;
}

}  // namespace

uint32_t OMVLFsIoControl(CRWBlock* block, uint32_t code, const void* in, uint32_t inLen, void* out,
                         uint32_t outLen, uint32_t* returned) {
  if (!block) return OMVL_E_BAD_PARAMETER;
  return WithVolume(block, VolumeWritable(block), [&](COMVL* v) {
    return v->FsIoControl(code, in, inLen, out, outLen, returned);
  });
}

uint32_t OMVLSetDirty(CRWBlock* block) {
  if (!block) return OMVL_E_BAD_PARAMETER;
  return WithVolume(block, VolumeWritable(block),
                    [](COMVL* v) { return v->SetVolumeInfo(nullptr, 0, nullptr, VOLUME_DIRTY); });
}

uint64_t OMVLGetMediaFreeSpace(CRWBlock* block) {
  OMVLTraceOff();
  uint64_t freeBytes = 0;
  const uint32_t rc = WithVolume(block, 0, [&](COMVL* v) {
    uint64_t freeClusters = 0, totalClusters = 0;
    uint32_t clusterSize = 0;
    uint8_t serial[16] = {};
    uint8_t label[16] = {};
    const uint32_t r = v->GetVolumeInfo(&freeClusters, &totalClusters, &clusterSize, serial, 0,
                                        label, sizeof(label));
    if (r == 0) freeBytes = freeClusters * clusterSize;
    return r;
  });
  OMVLTraceOn();
  g_lastError = rc;
  return rc == 0 ? freeBytes : 0;
}

uint32_t OMVLInformRWBlockDestroy(CRWBlock* block) {
  COMVLManager* man = OMVLGetManager();
  if (!man) {
    g_lastError = OMVL_E_NO_VOLUME;
    return g_lastError;
  }
  // A volume left mounted here would outlive its device.
  man->DetachBlock(block);
  g_lastError = 0;
  return 0;
}

int32_t omvlbridge_testing::InitCount() { return g_initCount; }
