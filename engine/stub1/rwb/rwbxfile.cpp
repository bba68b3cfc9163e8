// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/rwb/rwbxfile.h"

#include <algorithm>
#include <new>

#include "engine/base/errmap.h"
#include "engine/base/locator.h"
#include "mirel/errorcodes.h"
#include "prim/guid.h"

// Turns file calls into calls on a plug-in's block device. Opening splits the path into a plug-in
// identifier and a connection, gets the block from the manager and caches the action identifiers
// it lists. Reads, writes and size calls then go to that block until CloseFile, which destruction
// also runs, gives it up. The gate and the snapshot entry points keep no state and give fixed
// answers.
RwbxFile::~RwbxFile() { CloseFile(); }

uint32_t RwbxFile::OpenCreateFile(const char* path, uint32_t /*mode*/, uint32_t access,
                                  uint32_t /*share*/) {
  // An open file must be closed first, or the pointer to its block would be overwritten without a
  // Close.
  if (m_block || !path) return JRV_E_BAD_PARAMETER;
  // Access 0x40000000 gives 0 and 0x80000000 gives 1: an open without the write bit is read-only.
  const uint32_t readOnly = (access & NAFILE_WRITE) ? 0 : 1;
  _GUID plugin{};
  const char* connection = nullptr;
  const JRV_STATUS parsed = ParseLocationString(path, &plugin, &connection);
  if (parsed != JRV_OK) return parsed;
  const uint32_t rc =
      m_manager->OpenRWBlock(plugin, connection ? connection : "", readOnly, &m_block, nullptr);
  if (rc != JRV_OK) {
    m_block = nullptr;
    return rc;
  }
  uint32_t result = JRV_OK;
  // This first call only asks for the count. Should the second answer differ, the smaller one is
  // kept: 3 and then 5 leaves 3, so HasAction stays inside the array.
  const uint32_t count = m_block->GetActions(nullptr);
  if (count != 0) {
    m_actions = new (std::nothrow) _GUID[count];
    if (!m_actions)
      result = JRV_E_NO_MEMORY;
    else
      m_actionCount = std::min(count, m_block->GetActions(m_actions));
  }
  if (result == JRV_OK) {
    m_block->SetBlockSize(1);
  } else {
    // A failed open leaves the object closed, so OpenCreateFile can be tried again.
    m_block->Close();
    m_block = nullptr;
    delete[] m_actions;
    m_actions = nullptr;
    m_actionCount = 0;
  }
  return result;
}

uint32_t RwbxFile::CloseFile() {
  delete[] m_actions;
  m_actions = nullptr;
  m_actionCount = 0;
  if (m_block) m_block->Close();
  m_block = nullptr;
  m_position = 0;
  return JRV_OK;
}

uint32_t RwbxFile::ReadFile(void* buffer, uint32_t length) {
  if (!m_block) return JRV_E_BAD_PARAMETER;
  return MapOMVLError(m_block->ReadBlocks(m_position, buffer, length));
}

uint32_t RwbxFile::WriteFile(const void* buffer, uint32_t length) {
  if (!m_block) return JRV_E_BAD_PARAMETER;
  return MapOMVLError(m_block->WriteBlocks(m_position, buffer, length));
}

uint32_t RwbxFile::ReadFileEx(void* buffer, uint32_t length, uint64_t offset) {
  // ReadFile takes its offset from m_position, so the position is lent for the call and put back
  // even after an error; two threads must not share the object.
  const uint64_t saved = m_position;
  m_position = offset;
  const uint32_t rc = ReadFile(buffer, length);
  m_position = saved;
  return rc;
}

uint32_t RwbxFile::WriteFileEx(const void* buffer, uint32_t length, uint64_t offset) {
  const uint64_t saved = m_position;
  m_position = offset;
  const uint32_t rc = WriteFile(buffer, length);
  m_position = saved;
  return rc;
}

uint32_t RwbxFile::SetFilePointer(uint64_t offset) {
  m_position = offset;
  return JRV_OK;
}

uint64_t RwbxFile::GetFileSize() { return m_block ? m_block->GetNumberOfBlocks() : 0; }

bool RwbxFile::HasAction(const _GUID& action) const {
  for (uint32_t i = 0; i < m_actionCount; ++i)
    if (prim::AreGUIDsEqual(&m_actions[i], &action)) return true;
  return false;
}

uint32_t RwbxFile::SetFileSize(uint64_t size) {
  if (!m_block) return JRV_E_BAD_PARAMETER;
  // A block that does not list the action keeps its size, and the caller still gets JRV_OK.
  if (!HasAction(VIMLIB::FILE_ACTION_ID)) return JRV_OK;
  uint32_t returned = 0;
  return MapOMVLError(m_block->DoAction(VIMLIB::FILE_ACTION_ID, VIMLIB::FILE_ACTION_SET_SIZE, &size,
                                        sizeof size, nullptr, 0, &returned));
}

CNAFile* CreateRwbxFile(RwbxPluginManager* manager) {
  return manager ? new (std::nothrow) RwbxFile(manager) : nullptr;
}

namespace {

class VEGateImpl final : public VEGate {
 public:
  void Destroy() override { delete this; }
  uint32_t AddToShared(const char* /*name*/, FDISK::CDiskRWBlock* /*block*/,
                       uint32_t* id) override {
    // The identifier is set although the call fails, so the caller is not left with an old value.
    if (id) *id = kVEGateNoHandle;
    return JRV_E_NOT_IMPLEMENTED;
  }
  void RemoveFromShared(uint32_t /*id*/) override {}
};

}  // namespace

VEGate* CreateVEGate() { return new (std::nothrow) VEGateImpl; }

extern "C" {

uint32_t IsVssSupported(uint32_t) { return 0; }
uint32_t VSS_Initialize(uint32_t) { return 0; }
void VSS_DeInitialize(uint32_t) {}
uint32_t VSS_CreateVolumeRWBlock(void*, void*, void*, void*, void*, void*, void*, void*, void*,
                                 void*) {
  return JRV_E_BAD_PARAMETER;
}
void* VSS_GetVolumeRWBlock(void*, void*) { return nullptr; }
void VSS_DeReferenceVolumeRWBlock(void*, void*) {}
}
