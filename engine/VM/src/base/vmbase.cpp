// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/base/vmbase.h"

namespace VM {

// Ties the library's objects to the caller's services: memory comes from the caller's manager and
// goes back to it, and errors go to the caller's log under one source identifier.
_GUID SourceId() {
  _GUID id{};
  id.Data1 = 0x350F7883u;
  id.Data2 = uint16_t{0x8DDB};
  id.Data3 = uint16_t{0x416B};
  const uint8_t tail[8] = {0xBF, 0x0F, 0x0A, 0x5B, 0xA9, 0x16, 0x17, 0xCD};
  for (int i = 0; i < 8; ++i) id.Data4[i] = tail[i];
  return id;
}

uint32_t Report(OMVL::CLog* log, uint32_t code, const char* file, int line) {
  if (log) log->AddError(SourceId(), code, file, line, nullptr, nullptr, 0);
  return code;
}

void* MemBased::operator new(size_t size, OMVL::CMemoryManager* mem) noexcept {
  return AllocateFrom(mem, size);
}

void MemBased::operator delete(void* block, OMVL::CMemoryManager* mem) noexcept {
  if (mem) mem->Free(block);
}

void MemBased::operator delete(MemBased* object, std::destroying_delete_t) noexcept {
  // The manager is passed by value, since the member holding it ends with the destructor.
  DestroyAndFree(object, object->m_mem);
}

}  // namespace VM
