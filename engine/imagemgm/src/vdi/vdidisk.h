// SPDX-License-Identifier: GPL-2.0-or-later
// The VDI format class: opens images of header versions 1.1 and 0 (dynamic,
// fixed, undo, differencing), creates them, and keeps the header's
// allocated-block count in step after writes. A VDI file names no parent
// path: a differencing image opens alone and the caller attaches its
// parent with SetParent.
//
// The header is checked before anything of it is used: the sector and
// block sizes, the block map inside the file and clear of the header, the
// data behind the map, the disk within what the map reaches.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imdisk.h"
#include "engine/imagemgm/src/vdi/vdiextent.h"
#include "engine/imagemgm/src/vdi/vdiformat.h"

namespace VIM {

class ImDiskVdi final : public ImDisk, public VdiCountKeeper {
 public:
  explicit ImDiskVdi(VimParam* param) : ImDisk(param) {}
  ~ImDiskVdi() override;

  uint64_t GetExtentSize(uint32_t index) override;
  uint32_t GetVendor() override { return VIM_FORMAT_VDI; }
  void GetFormatInfo(FormatInfo* info, bool forChild) override;
  void GetGeometry(uint64_t& cylinders, uint32_t& heads, uint32_t& sectors) override;
  uint32_t GetSectorSize() override;
  void GetUuid(_GUID* uuid) override;
  virtual void GetUuids(_GUID* create, _GUID* modify);

 protected:
  // The count and what waits in the extent go to the disk before it
  // closes.
  uint32_t CloseInternal(bool) override { return InternalCommit(); }
  uint32_t OpenInternal(ImFile* file, uint32_t flags, const void* key, uint32_t keyLength) override;
  uint32_t CreateInternal(const char* path, uint32_t flags, const void* key, uint32_t keyLength,
                          ImDisk* parent, const char* parentPath, VimCreationInfo* info) override;
  uint32_t FinalizeWrite() override;
  uint32_t InternalCommit() override;
  void TraceFormatInfo() override;
  void TraceFormatExtentInfo(uint32_t) override {}

 private:
  bool Version1() const { return m_header && (m_header->pre.u32Version >> 16) == 1; }
  const VdiHeader0* Header0() const { return reinterpret_cast<const VdiHeader0*>(m_header); }
  uint32_t CreateEmptySparseExtent(ImFile* file, const VdiHeader1* header, uint64_t* size);
  uint32_t UpdateHeader();
  uint32_t KeepCount() override { return UpdateHeader(); }
  void Release();

  VdiHeader1* m_header = nullptr;  // the whole first sector, either version
  uint8_t* m_blockBuffer = nullptr;
};

}  // namespace VIM
