// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/qvhd/qvhdextentinfo.h"

#include <cstdio>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"

namespace VIM {

// Derives data file paths from a main file's path, and vets the two records that describe an
// extent before a reader relies on the lengths in them. The functions keep no state and change no
// record. Both checks go from head to checksum to the remaining fields and stop at the first
// failure.
uint32_t CreateExtentName(const char* mainPath, uint32_t index, char* out) {
  if (!mainPath || index >= kQvhdMaxExtents) return 0;
  const size_t length = std::strlen(mainPath);
  // Only the last component's extension goes: "dir.v1/disk" keeps its name.
  const char* slash = std::strrchr(mainPath, '/');
  const char* name = slash ? slash + 1 : mainPath;
  const char* dot = std::strrchr(name, '.');
  // With "d/vm.qvhd" and index 7 the stem is 4 bytes, so "d/vm_e07.qbe" comes out and the result
  // is 12.
  const size_t stem = dot ? static_cast<size_t>(dot - mainPath) : length;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, index < 100 ? "_e%02u.qbe" : "_e%03u.qbe", index);
  const size_t suffixLength = std::strlen(suffix);
  if (out) {
    std::memcpy(out, mainPath, stem);
    std::memcpy(out + stem, suffix, suffixLength + 1);
  }
  return static_cast<uint32_t>(stem + suffixLength);
}

uint32_t CheckExtentInfo(const QVHD_ExtentInfo& info, uint32_t index) {
  const QvhdRecordHead& head = info.Head;
  const bool headOk = std::memcmp(head.Signature, kQvhdExtentInfoSignature, 4) == 0 &&
                      head.Ordinal == uint64_t{index} + 1 && head.RecordSize >= sizeof info &&
                      head.RecordSize >= head.DataLength;
  if (!headOk || !CheckBlockCrc(reinterpret_cast<const uint8_t*>(&info), sizeof info, false))
    return VIM_E_INVALID_IMAGE;
  if (!CheckSectorSize(info.SectorSize) || !CheckBlockSize(info.BlockSize) ||
      info.NameLength == 0 || info.TableSize == 0)
    return VIM_E_INVALID_IMAGE;
  // 64-bit sums of 32-bit and bounded 64-bit values: no overflow.
  const uint64_t fixed = sizeof info - sizeof(QvhdRecordHead);
  // The table is compared first because the subtraction is unsigned: a table larger than the data
  // would wrap to a huge remainder and let almost any name length pass.
  if (info.TableSize > head.DataLength ||
      fixed + info.NameLength > uint64_t{head.DataLength} - info.TableSize)
    return VIM_E_INVALID_IMAGE;
  return 0;
}

uint32_t CheckExtentDescriptor(const uint8_t* record, uint32_t length) {
  if (!record || length < sizeof(QVHD_ExtentDescriptor)) return VIM_E_INVALID_IMAGE;
  const auto* d = reinterpret_cast<const QVHD_ExtentDescriptor*>(record);
  const QvhdRecordHead& head = d->Head;
  // The last test keeps the stated data inside the buffer, and a bad head skips the checksum run
  // altogether.
  const bool headOk = std::memcmp(head.Signature, kQvhdExtentDescriptorSignature, 4) == 0 &&
                      head.Ordinal == 1 && head.RecordSize >= sizeof *d &&
                      head.RecordSize >= head.DataLength &&
                      uint64_t{head.DataLength} + sizeof(QvhdRecordHead) <= length;
  if (!headOk || !CheckBlockCrc(record, length, true)) return VIM_E_INVALID_IMAGE;
  const uint64_t fixed = sizeof *d - sizeof(QvhdRecordHead);
  // The sum is 64-bit, so a huge blob size cannot wrap below the data length.
  if (fixed + d->KeyBlobSize > head.DataLength) return VIM_E_INVALID_IMAGE;
  return 0;
}

}  // namespace VIM
