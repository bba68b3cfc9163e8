// SPDX-License-Identifier: GPL-2.0-or-later
// Statements on a whole disk: LDM group import, primary slots, the
// conversions between disk kinds and the trim of disk regions.
#include <vector>

#include "engine/scriptgen/genscript.h"
#include "engine/scriptgen/genscriptblock.h"

using GenScriptBlock::Block;

namespace {}  // namespace

// Every entry is checked before anything is written: a group import
// naming a partition is refused whole.
JRV_STATUS CGenScript::ImportLdmGroups(int32_t code, const void* block, uint32_t length) {
  constexpr uint32_t kCountAt = 0, kEntriesAt = 4, kEntrySize = 164, kIdInEntry = 8;
  const Block b(block, length);
  if (!b.Has(kEntriesAt)) return JRV_E_BAD_PARAMETER;
  const uint32_t count = b.U32(kCountAt);
  if (!b.Has(kEntriesAt + uint64_t{count} * kEntrySize)) return JRV_E_BAD_PARAMETER;
  std::vector<ObjID_tag> disks;
  for (uint32_t i = 0; i < count; ++i) {
    disks.push_back(b.Id(kEntriesAt + i * kEntrySize + kIdInEntry));
    if (!GenScriptBlock::IsDisk(disks.back())) return JRV_E_BAD_OBJECT_TYPE;
  }
  JRV_STATUS rc = PutActCode(code);
  for (const ObjID_tag& id : disks)
    if (rc == JRV_OK) rc = PutDiskOperation(0, id, false);
  if (rc == JRV_OK) rc = Write("import ldm group");
  return GenScriptBlock::EndLine(this, rc);
}

JRV_STATUS CGenScript::SetSlots(int32_t code, const void* block, uint32_t length) {
  constexpr uint32_t kDiskAt = 40, kSlotsAt = 196, kSlotStride = 156, kSlots = 4;
  const Block b(block, length);
  if (!b.Has(kSlotsAt + kSlots * kSlotStride)) return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = PutDiskOperation(code, b.Id(kDiskAt), false);
  if (rc == JRV_OK) rc = Write("set_slots");
  for (uint32_t i = 0; i < kSlots && rc == JRV_OK; ++i) {
    const ObjID_tag slot = b.Id(kSlotsAt + i * kSlotStride);
    rc = Write(" slot%d=", static_cast<int>(i));
    if (rc == JRV_OK)
      rc = slot.objType != 0 ? Write("%u", static_cast<uint32_t>(slot.partNumber)) : Write("free");
  }
  return GenScriptBlock::EndLine(this, rc);
}

// 303 (a dynamic disk) and 341 (a GPT disk) keep the number of primary
// partitions and the disk at different places.
JRV_STATUS CGenScript::ConvertToBasic(int32_t code, const void* block, uint32_t length) {
  const Block b(block, length);
  uint32_t idAt = 0, countAt = 0;
  if (code == 303) {
    idAt = 16;
    countAt = 8;
  } else if (code == 341) {
    idAt = 8;
    countAt = 164;
  } else {
    return JRV_E_BAD_PARAMETER;
  }
  if (!b.Has(idAt + sizeof(ObjID_tag)) || !b.Has(countAt + 1)) return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = PutDiskOperation(code, b.Id(idAt), false);
  if (rc == JRV_OK) rc = Write("convert /primary=%u", b.U8(countAt));
  return GenScriptBlock::EndLine(this, rc);
}

JRV_STATUS CGenScript::ConvertToBasicGpt(int32_t code, const void* block, uint32_t length) {
  constexpr uint32_t kIdAt = 12;
  const Block b(block, length);
  if (!b.Has(kIdAt + sizeof(ObjID_tag))) return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = PutDiskOperation(code, b.Id(kIdAt), false);
  if (rc == JRV_OK) rc = Write("%s", code == 342 ? "retain" : "convert to gpt");
  return GenScriptBlock::EndLine(this, rc);
}

JRV_STATUS CGenScript::RetainDisk(int32_t code, const void* block, uint32_t length) {
  return ConvertToBasicGpt(code, block, length);
}

// A region of no sectors has no last sector; one that wraps past the
// disk's end names sectors nobody asked for: both are refused.
JRV_STATUS CGenScript::WipeTrim(int32_t code, const void* block, uint32_t length) {
  constexpr uint32_t kIdAt = 8, kCountAt = 164, kRegionsAt = 168, kRegionSize = 16;
  const Block b(block, length);
  if (!b.Has(kRegionsAt)) return JRV_E_BAD_PARAMETER;
  const uint32_t count = b.U32(kCountAt);
  if (count == 0 || !b.Has(kRegionsAt + uint64_t{count} * kRegionSize)) return JRV_E_BAD_PARAMETER;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t first = b.U64(kRegionsAt + i * kRegionSize);
    const uint64_t sectors = b.U64(kRegionsAt + i * kRegionSize + 8);
    if (sectors == 0 || first + sectors < first) return JRV_E_BAD_PARAMETER;
  }
  JRV_STATUS rc = PutDiskOperation(code, b.Id(kIdAt), false);
  for (uint32_t i = 0; i < count && rc == JRV_OK; ++i) {
    const unsigned long long first = b.U64(kRegionsAt + i * kRegionSize);
    const unsigned long long sectors = b.U64(kRegionsAt + i * kRegionSize + 8);
    rc = Write("trim region");
    if (rc == JRV_OK) rc = Write(" /startsector = 0x%llx", first);
    if (rc == JRV_OK) rc = Write(" /endsector = 0x%llx", first + sectors - 1);
    if (rc == JRV_OK) rc = Write("\r\n");
  }
  if (rc == JRV_OK) rc = Write("wipe disk");
  if (rc == JRV_OK) rc = Write(" method = TRIM");
  return GenScriptBlock::EndLine(this, rc);
}
