// SPDX-License-Identifier: GPL-2.0-or-later
// The descriptor model's memory and the words of its enumerations.
#include "engine/imagemgm/src/vmdk/vmdkdesc.h"

#include <cstring>

#include "engine/imagemgm/src/vmdk/vmdkwords.h"

namespace VIM {

// Maps the descriptor's words to enumeration values and manages the memory of a parsed result. The
// tables serve both directions: the reader looks up an extent type by its word, while the word
// functions below go from value to word for the writer and the trace. A result comes from
// AllocDescResult and goes back through FreeDescResult with the same memory manager.
const VmdkWord kCreateTypeWords[12] = {
    {"monolithicSparse", VMDK_CT_MONOLITHIC_SPARSE},
    {"vmfsSparse", VMDK_CT_VMFS_SPARSE},
    {"monolithicFlat", VMDK_CT_MONOLITHIC_FLAT},
    {"vmfs", VMDK_CT_VMFS},
    {"twoGbMaxExtentSparse", VMDK_CT_TWOGB_SPARSE},
    {"twoGbMaxExtentFlat", VMDK_CT_TWOGB_FLAT},
    {"fullDevice", VMDK_CT_FULL_DEVICE},
    {"vmfsRaw", VMDK_CT_VMFS_RAW},
    {"partitionedDevice", VMDK_CT_PARTITIONED_DEVICE},
    {"vmfsRawDeviceMap", VMDK_CT_VMFS_RDM},
    {"vmfsPassthroughtRawDeviceMap", VMDK_CT_VMFS_PASSTHROUGH_RDM},
    {"streamOptimized", VMDK_CT_STREAM_OPTIMIZED},
};
const VmdkWord kAdapterWords[4] = {
    {"ide", VMDK_ADAPTER_IDE},
    {"buslogic", VMDK_ADAPTER_BUSLOGIC},
    {"lsilogic", VMDK_ADAPTER_LSILOGIC},
    {"legacyESX", VMDK_ADAPTER_LEGACY_ESX},
};
const VmdkWord kAccessWords[3] = {
    {"RW", VMDK_ACCESS_RW},
    {"RDONLY", VMDK_ACCESS_RDONLY},
    {"NOACCESS", VMDK_ACCESS_NOACCESS},
};
// The reader's LookUp compares length and bytes, so case matters and VMFS cannot match the start
// of VMFSSPARSE, whatever the row order.
const VmdkWord kExtentTypeWords[7] = {
    {"FLAT", VMDK_EXT_FLAT},
    {"SPARSE", VMDK_EXT_SPARSE},
    {"ZERO", VMDK_EXT_ZERO},
    {"VMFS", VMDK_EXT_VMFS},
    {"VMFSSPARSE", VMDK_EXT_VMFSSPARSE},
    {"VMFSRDM", VMDK_EXT_VMFSRDM},
    {"VMFSRAW", VMDK_EXT_VMFSRAW},
};

namespace {

template <size_t N>
const char* WordOf(const VmdkWord (&table)[N], uint32_t value) {
  for (const VmdkWord& w : table)
    if (w.value == value) return w.name;
  return nullptr;
}

}  // namespace

const char* CreateTypeWord(uint32_t value) { return WordOf(kCreateTypeWords, value); }
const char* AdapterWord(uint32_t value) { return WordOf(kAdapterWords, value); }
const char* AccessWord(uint32_t value) { return WordOf(kAccessWords, value); }
const char* ExtentTypeWord(uint32_t value) { return WordOf(kExtentTypeWords, value); }

VMDKDescParserResult* AllocDescResult(OMVL::CMemoryManager* mm, uint32_t count) {
  // The records follow the header in the same block, suitably aligned.
  const size_t head = (sizeof(VMDKDescParserResult) + alignof(VMDKDescExtent) - 1) /
                      alignof(VMDKDescExtent) * alignof(VMDKDescExtent);
  // The integer division rounds the header up to the record alignment: 100 bytes at alignment 8
  // would give 107 / 8 * 8 = 104.
  auto* block =
      static_cast<uint8_t*>(AllocZeroed(mm, head + sizeof(VMDKDescExtent) * size_t{count}));
  if (!block) return nullptr;
  auto* result = reinterpret_cast<VMDKDescParserResult*>(block);
  // With count 0 this points just past the header, where no record may be read.
  result->extents = reinterpret_cast<VMDKDescExtent*>(block + head);
  return result;
}

// The count must not exceed the one allocated. Names go first because their pointers lie in the
// block; extents needs no free of its own.
void FreeDescResult(OMVL::CMemoryManager* mm, VMDKDescParserResult* result, uint32_t count) {
  if (!result) return;
  for (uint32_t i = 0; i < count; ++i)
    if (result->extents[i].fileName) mm->Free(result->extents[i].fileName);
  if (result->parentFileNameHint) mm->Free(result->parentFileNameHint);
  mm->Free(result);
}

}  // namespace VIM
