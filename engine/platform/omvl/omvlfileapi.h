// SPDX-License-Identifier: GPL-2.0-or-later
// An open file of the file-system bridge: it holds a reference to its
// block's volume for its whole life.
#pragma once
#include <cstdint>

#include "engine/platform/omvl/omvlbridge.h"

struct _OMVL_ITEM;
class COMVLManager;

namespace OMVL {
class CFsObject;
}

class COMVLFile {
 public:
  // Takes the volume reference; without one every call answers "no volume"
  // (or the mount's error).
  COMVLFile(OMVL::CRWBlock* block, COMVLManager* manager);
  // Releases the volume reference.
  ~COMVLFile();
  COMVLFile(const COMVLFile&) = delete;
  COMVLFile& operator=(const COMVLFile&) = delete;

  uint32_t Open(uint8_t type, const void* name, const char* mode);
  // Flush (ignored), close, flush the volume; the first failure.
  uint32_t Close();

  COMVLManager* GetOMVLManager() const { return m_manager; }
  // The volume, or null when there is none (any more).
  OMVL::COMVL* Volume() const;
  void* Handle() const { return m_handle; }
  OMVL::CRWBlock* Block() const { return m_block; }
  // The library's file object behind the open handle.
  OMVL::CFsObject* GetFileHandle() const;
  uint32_t GetLastError() const { return m_lastError; }
  uint32_t GetFileVolumeOffset(uint64_t* offset);

 private:
  OMVL::CRWBlock* m_block;
  COMVLManager* m_manager;
  _OMVL_ITEM* m_volume;
  void* m_handle = nullptr;
  uint32_t m_lastError = 0;
};
