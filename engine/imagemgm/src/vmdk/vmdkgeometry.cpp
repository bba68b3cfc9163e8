// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vmdk/vmdkformat.h"

namespace VIM {

void CalculateVMDKGeometry(VMDKAdapterType adapter, uint64_t capacity, uint32_t& cylinders,
                           uint32_t& heads, uint32_t& sectors) {
  // VMDK images hold at most 4,194,304,000 sectors: a 32-bit count.
  const uint32_t size = static_cast<uint32_t>(capacity);
  if (adapter == VMDK_ADAPTER_IDE) {
    sectors = 63;
    heads = 16;
    cylinders = size / 1008;
    if (cylinders > 16383) cylinders = 16383;
    return;
  }
  sectors = 32;
  heads = 64;
  cylinders = size / 2048;
  if (cylinders > 1024) {
    heads = 128;
    cylinders = size / 4096;
  }
  if (cylinders >= 1024) {
    sectors = 63;
    heads = 255;
    cylinders = size / 16065;
  }
}

void GetVMDKGeometry(uint64_t capacity, FormatInfo* info, uint64_t& cylinders, uint32_t& heads,
                     uint32_t& sectors) {
  VMDKAdapterType adapter = VMDK_ADAPTER_IDE;
  if (info)
    adapter = static_cast<VMDKAdapterType>(static_cast<uint32_t>(AsVmdk(info)->adapterType));
  uint32_t c = 0;
  CalculateVMDKGeometry(adapter, capacity, c, heads, sectors);
  cylinders = c;
}

}  // namespace VIM
