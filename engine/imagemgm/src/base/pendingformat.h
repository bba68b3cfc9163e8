// SPDX-License-Identifier: GPL-2.0-or-later
// The formats of the table whose readers and writers are not built yet
// (VHD, HDD, VDI, QVHD, DVHD, VHDX). Each has its row and a disk object, so
// the factory walks the table as it will with them: such a disk recognises
// no file (the next format is tried) and creates none ("not supported").
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imdisk.h"

namespace VIM {

class ImDiskPending final : public ImDisk {
 public:
  ImDiskPending(VimParam* param, uint32_t vendor) : ImDisk(param), m_vendor(vendor) {}

  uint64_t GetExtentSize(uint32_t) override { return 0; }
  uint32_t GetVendor() override { return m_vendor; }
  void GetFormatInfo(FormatInfo*, bool) override {}
  void GetGeometry(uint64_t& cylinders, uint32_t& heads, uint32_t& sectors) override {
    cylinders = 0;
    heads = sectors = 0;
  }
  uint32_t GetSectorSize() override { return VIM_SECTOR_SIZE; }

 protected:
  uint32_t CloseInternal(bool) override { return 0; }
  uint32_t OpenInternal(ImFile* file, uint32_t flags, const void* key, uint32_t keyLength) override;
  uint32_t CreateInternal(const char* path, uint32_t flags, const void* key, uint32_t keyLength,
                          ImDisk* parent, const char* parentPath, VimCreationInfo* info) override;
  void TraceFormatInfo() override {}
  void TraceFormatExtentInfo(uint32_t) override {}

 private:
  uint32_t m_vendor;
};

}  // namespace VIM
