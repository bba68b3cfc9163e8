// SPDX-License-Identifier: GPL-2.0-or-later
// A block of memory that lives as long as the scope that made it: the
// import takes its block buffers this way, so that every path out of a
// walk gives them back. The block is zero-filled; a failed allocation
// leaves it null, which the user tests.
#pragma once
#include <cstdint>

#include "obr/os/OsWrap.h"

class OBR_EXPORT Cobr_MemoryManager {
 public:
  explicit Cobr_MemoryManager(uint32_t size);
  ~Cobr_MemoryManager();
  Cobr_MemoryManager(const Cobr_MemoryManager&) = delete;
  Cobr_MemoryManager& operator=(const Cobr_MemoryManager&) = delete;

  void* GetData() const { return m_Block; }
  char* GetPCHARData() const { return static_cast<char*>(m_Block); }
  uint8_t* GetPUCHARData() const { return static_cast<uint8_t*>(m_Block); }
  uint16_t* GetPUSHORTData() const { return static_cast<uint16_t*>(m_Block); }

 private:
  void* m_Block = nullptr;
};
