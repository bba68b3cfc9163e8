// SPDX-License-Identifier: GPL-2.0-or-later
// The VHD format class: opens fixed, dynamic and differencing images
// (split ones too), creates them, re-links a differencing image to another
// parent, and writes the footer back. It owns the footer and the dynamic
// header in memory; the sector work is its one extent's (flat for fixed
// images, ImExtentVhd otherwise).
//
// Everything read from the file is checked before it is used: both
// checksums, the header and the table inside the file, the block size,
// the size against what the table or the file holds, block entries against
// the data (in the extent), locator lengths and offsets.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imdisk.h"
#include "engine/imagemgm/src/vhd/vhdextent.h"
#include "engine/imagemgm/src/vhd/vhdformat.h"

namespace VIM {

class ImDiskVhd final : public ImDisk {
 public:
  explicit ImDiskVhd(VimParam* param) : ImDisk(param) {}
  ~ImDiskVhd() override;

  uint32_t SetParentLink(const char* parentPath, VimDisk* parent) override;
  uint64_t GetExtentSize(uint32_t index) override;
  uint32_t GetVendor() override { return VIM_FORMAT_VHD; }
  void GetFormatInfo(FormatInfo* info, bool forChild) override;
  void GetGeometry(uint64_t& cylinders, uint32_t& heads, uint32_t& sectors) override;
  uint32_t GetSectorSize() override { return VIM_SECTOR_SIZE; }
  void GetUuid(_GUID* uuid) override;

  // Both footers, the dynamic header and every table entry (vhdcheck.cpp).
  uint32_t CheckLayout(VimLayoutCheck* check) override;

  const VHDDiskFooter* Footer() const { return m_footer; }
  uint32_t FooterLength() const { return m_tail.footerLength; }

  // Parent locators (vhdlocators.cpp).
  uint32_t AddVhdParentPaths(const VHDDynamicDiskHeader* header, ImFile* file, uint64_t fileSize,
                             const char* path);
  uint32_t OpenLocators(const VHDDynamicDiskHeader* header, ImFile* file, uint64_t fileSize);
  uint32_t CreateLocator(const char* parentPath, const char* childPath, uint8_t* buffer,
                         uint32_t* total, uint32_t* absoluteLength, uint32_t* relativeLength);

 protected:
  // What waits in the sparse extent goes to the disk before it closes.
  uint32_t CloseInternal(bool) override { return Settle(); }
  uint32_t OpenInternal(ImFile* file, uint32_t flags, const void* key, uint32_t keyLength) override;
  uint32_t CreateInternal(const char* path, uint32_t flags, const void* key, uint32_t keyLength,
                          ImDisk* parent, const char* parentPath, VimCreationInfo* info) override;
  uint32_t InternalCommit() override;
  void TraceFormatInfo() override;
  void TraceFormatExtentInfo(uint32_t) override {}

 private:
  // The last sector of the file into b (512 bytes), an older writer's
  // 511-byte footer moved to its start; *length: the footer's length.
  uint32_t ReadEndFooter(ImFile* file, uint64_t fileSize, uint8_t* b, uint32_t* length);
  uint32_t ReadFooter(ImFile* file, uint64_t fileSize);
  uint32_t OpenSparse(ImFile* file, uint64_t fileSize, ImExtent** extent);
  uint32_t CreateEmptySparseExtent(ImFile* file, const VHDDiskFooter* footer,
                                   const VHDDynamicDiskHeader* header, const uint8_t* locators,
                                   uint64_t afterTable, uint32_t locatorBytes, uint64_t* size);
  // The parent's name and locator entries 4 and 5 at byte `at`, in header.
  uint32_t LinkParent(VHDDynamicDiskHeader* header, const char* parentPath, const char* ownPath,
                      VimDisk* parent, uint64_t at, uint8_t** data, uint32_t* dataBytes);
  // Settles the sparse extent's writes (nothing for a fixed image).
  uint32_t Settle();
  void Release();

  VHDDiskFooter* m_footer = nullptr;
  VHDDynamicDiskHeader* m_header = nullptr;
  VhdTail m_tail;
};

}  // namespace VIM
