// SPDX-License-Identifier: GPL-2.0-or-later
// What the drives served by an RW-block plug-in share (disks of ESX hosts
// and of the remote agent): the plug-in block they forward every block
// operation to, its action list, and the virtual-drive operations that
// need an image of their own, answered here without one.
//
// The plug-in is the drive's only way to its disk: this machine reaches
// no ESX host and no remote agent itself, so whatever the plug-in answers
// is outside input, and the lengths it reports are checked before use.
#pragma once
#include <cstdint>
#include <cstring>
#include <new>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/vdbasicinfo.h"
#include "engine/platform/rwblocks/vimrwblock.h"
#include "engine/stub1/rwb/rwbplg.h"
#include "mirel/errorcodes.h"

// The plug-in block of one drive and the actions it offers.
class PluginBlockLink {
 public:
  PluginBlockLink() = default;
  PluginBlockLink(const PluginBlockLink&) = delete;
  PluginBlockLink& operator=(const PluginBlockLink&) = delete;
  ~PluginBlockLink() { Close(); }

  // Asks the process-wide plug-in manager for the block the connection
  // text names and reads its action list. JRV_E_INTERNAL without a
  // manager, or for a plug-in whose answers do not add up; the manager's
  // or the plug-in's failure as it came.
  JRV_STATUS Open(const _GUID& plugin, const char* connection, bool readOnly,
                  _EXTERNAL_ERROR* error);
  // The block's close as an engine code; nothing to do when none is open.
  JRV_STATUS Close();

  VIMLIB::RwbxRWBlock* Block() const { return m_block; }
  bool Offers(const _GUID& action) const;
  // The action call on an open block; the answer's length is checked
  // against the output buffer before it reaches the caller.
  uint32_t Call(const _GUID& action, uint32_t code, const void* in, uint32_t inLength, void* out,
                uint32_t outLength, uint32_t* returned);

 private:
  VIMLIB::RwbxRWBlock* m_block = nullptr;
  _GUID* m_actions = nullptr;
  uint32_t m_actionCount = 0;
};

// The operations that both plug-in drive kinds answer alike; `Interface`
// is the kind's own interface (EsxVIMRWBlock or QrmVIMRWBlock).
template <class Interface>
class CPluginVimRWBlock : public Interface {
 public:
  CPluginVimRWBlock(const CPluginVimRWBlock&) = delete;
  CPluginVimRWBlock& operator=(const CPluginVimRWBlock&) = delete;

  // Block operations: the plug-in block's, or what a drive without a
  // device answers once it is closed.
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    return Block() ? Block()->ReadBlocks(first, buffer, count) : OMVL::OMVL_E_UNDEFINED;
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    return Block() ? Block()->WriteBlocks(first, buffer, count) : OMVL::OMVL_E_UNDEFINED;
  }
  uint32_t GetBlockSize() override { return Block() ? Block()->GetBlockSize() : kNoDeviceSize; }
  void SetBlockSize(uint32_t size) override {
    if (Block()) Block()->SetBlockSize(size);
  }
  uint64_t GetNumberOfBlocks() override { return Block() ? Block()->GetNumberOfBlocks() : 0; }
  uint32_t Flush() override { return Block() ? Block()->Flush() : OMVL::OMVL_E_UNDEFINED; }
  bool IsReadOnly() const override { return m_readOnly || (Block() && Block()->IsReadOnly()); }
  uint32_t GetSectorSize() const override {
    return Block() ? Block()->GetSectorSize() : kNoDeviceSize;
  }
  void Destroy() override { delete this; }
  void SetReadWriteMode(bool readOnly) override { m_readOnly = readOnly; }
  // Disk control codes travel to the plug-in as its disk action.
  uint32_t IoCtl(FDISK::DISKRW_IOCONTROL code, const void* in, uint32_t inLength, void* out,
                 uint32_t outLength, uint32_t* returned) override {
    if (!Block()) return OMVL::OMVL_E_UNDEFINED;
    return m_link.Call(VIMLIB::FDISK_ACTION_ID, static_cast<uint32_t>(code), in, inLength, out,
                       outLength, returned);
  }

  // Nothing is held in memory and there is no container to verify.
  JRV_STATUS Commit() override { return JRV_OK; }
  JRV_STATUS Check() override { return JRV_OK; }
  void GetInfo(_VIRTUAL_DRIVE_BASIC_INFO* info) override {
    if (info) std::memcpy(static_cast<void*>(info), &m_info, sizeof m_info);
  }
  // The plug-in tells nothing of which blocks its disk holds.
  uint32_t GetAllocationBlockSize() override { return 0; }
  JRV_STATUS QueryAllocatedBlocks(uint64_t, uint64_t, uint64_t*, int*) override {
    return JRV_E_NOT_IMPLEMENTED;
  }
  uint32_t Close() override { return m_link.Close(); }

 protected:
  CPluginVimRWBlock() = default;
  // The deleting destructor closes the drive.
  ~CPluginVimRWBlock() override { m_link.Close(); }

  VIMLIB::RwbxRWBlock* Block() const { return m_link.Block(); }
  // What every open does first: the error record cleared, then
  // JRV_E_INTERNAL for a drive already open and JRV_E_BAD_PARAMETER
  // without parameters.
  JRV_STATUS StartOpen(const void* params, _EXTERNAL_ERROR* error) const {
    if (error) std::memset(static_cast<void*>(error), 0, sizeof *error);
    if (Block()) return JRV_E_INTERNAL;
    return params ? JRV_OK : JRV_E_BAD_PARAMETER;
  }
  // Opens the plug-in block and, on success, names the container type the
  // drive's description reports.
  JRV_STATUS OpenLink(const _GUID& plugin, const char* connection, uint32_t flags,
                      _EXTERNAL_ERROR* error, uint32_t containerType) {
    const JRV_STATUS rc = m_link.Open(plugin, connection, (flags & kOpenReadOnly) != 0, error);
    if (rc == JRV_OK) m_info.containerType = containerType;
    return rc;
  }

  // Flag of the open entry points: read-only access.
  static constexpr uint32_t kOpenReadOnly = 0x1;
  // Block and sector size of a drive without a device.
  static constexpr uint32_t kNoDeviceSize = 512;

  PluginBlockLink m_link;

 private:
  bool m_readOnly = false;
  _VIRTUAL_DRIVE_BASIC_INFO m_info{};
};

// The open entry point of a plug-in drive kind: a new `Drive` opened with
// the parameters, handed over in *out, or destroyed again on failure (*out
// untouched). JRV_E_BAD_PARAMETER without an out pointer.
template <class Drive, class Interface, class Params>
JRV_STATUS OpenPluginDrive(const Params* params, uint32_t flags, Interface** out,
                           _EXTERNAL_ERROR* error) {
  if (!out) return JRV_E_BAD_PARAMETER;
  auto* drive = new (std::nothrow) Drive();
  if (!drive) return JRV_E_NO_MEMORY;
  const JRV_STATUS rc = drive->Open(params, flags, error);
  if (rc != JRV_OK) {
    drive->Destroy();
    return rc;
  }
  *out = drive;
  return JRV_OK;
}
