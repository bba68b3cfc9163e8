// SPDX-License-Identifier: GPL-2.0-or-later
// Plug-in files and volume gates: the file object over a plug-in's block
// device ("plugin://{id}:connection" paths), the shared-disk gate, and the
// volume-snapshot entry points. On this platform no plug-in serves any
// identifier, the gate shares nothing and there are no volume snapshots.
#pragma once
#include <cstdint>

#include "engine/platform/rwblocks/vegate.h"
#include "engine/stub1/rwb/rwbplg.h"
#include "polder/cnafile.h"

// A file over a plug-in block that works with 1-byte blocks, so that block
// numbers are byte offsets. Reads and writes happen at the file position
// and do not move it.
class RwbxFile final : public CNAFile {
 public:
  explicit RwbxFile(RwbxPluginManager* manager) : m_manager(manager) {}
  ~RwbxFile() override;

  // Only the path and the write bit 0x40000000 of the access word matter.
  uint32_t OpenCreateFile(const char* path, uint32_t mode, uint32_t access,
                          uint32_t share) override;
  uint32_t CloseFile() override;
  uint32_t ReadFile(void* buffer, uint32_t length) override;
  uint32_t ReadFileEx(void* buffer, uint32_t length, uint64_t offset) override;
  uint32_t WriteFile(const void* buffer, uint32_t length) override;
  uint32_t WriteFileEx(const void* buffer, uint32_t length, uint64_t offset) override;
  uint64_t GetFilePointer() override { return m_position; }
  uint32_t SetFilePointer(uint64_t offset) override;
  uint64_t GetFileSize() override;
  uint32_t SetFileSize(uint64_t size) override;
  uint64_t GetMaxFileSize() override { return ~uint64_t{0}; }
  uint64_t GetMediaSize() override { return 0; }

 private:
  bool HasAction(const _GUID& action) const;

  RwbxPluginManager* m_manager;
  VIMLIB::RwbxRWBlock* m_block = nullptr;
  _GUID* m_actions = nullptr;
  uint32_t m_actionCount = 0;
  uint64_t m_position = 0;
};

// A new, closed plug-in file of the manager; null without memory.
CNAFile* CreateRwbxFile(RwbxPluginManager* manager);

// The gate of this platform: it refuses every drive.
VEGate* CreateVEGate();

// Volume snapshots do not exist here.
extern "C" {
uint32_t IsVssSupported(uint32_t kind);
uint32_t VSS_Initialize(uint32_t flags);
void VSS_DeInitialize(uint32_t flags);
uint32_t VSS_CreateVolumeRWBlock(void*, void*, void*, void*, void*, void*, void*, void*, void*,
                                 void*);
void* VSS_GetVolumeRWBlock(void*, void*);
void VSS_DeReferenceVolumeRWBlock(void*, void*);
}
