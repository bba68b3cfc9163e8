// SPDX-License-Identifier: GPL-2.0-or-later
// The action log's lines of the custom wipe (269): the wiped object and the
// pattern sets, verification and extent of the wipe.
#include <cstddef>
#include <cstdio>

#include "engine/api/actblocks_disk.h"
#include "engine/stub1/actions/actionlog.h"

namespace actlog {

namespace {

using WipeRecord = _WIPEPARAMS;
constexpr uint32_t kMinLength = sizeof(WipeRecord);
constexpr uint32_t kGroupPasses = offsetof(WipeRecord, groupPasses),
                   kSetCount = offsetof(WipeRecord, setCount),
                   kMasks = offsetof(WipeRecord, patterns), kPasses = offsetof(WipeRecord, passes),
                   kVerify = offsetof(WipeRecord, verify), kWipeFlags = offsetof(WipeRecord, flags),
                   kWriteSign = offsetof(WipeRecord, writeReport);
// The record holds four sets; a larger count names bytes it does not hold.
constexpr uint32_t kSetsHeld = sizeof(WipeRecord::patterns);

std::string Hex(uint8_t byte) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

JRV_STATUS CustomWipe(Entry& e) {
  if (e.block.Length() < kMinLength) return kShortBlock;
  CBaseObj* o = e.ObjectPlain(offsetof(WipeRecord, handle), offsetof(WipeRecord, id));
  if (!o) return JRV_OK;
  // A dynamic volume is shown without a title.
  const Entry::Shown kind = Entry::ShownAs(o);
  if (kind == Entry::Shown::partition || kind == Entry::Shown::disk) e.Title("[Source]");
  e.ObjectLines(o, kind);
  const bool isDisk = kind == Entry::Shown::disk;
  e.Blank();
  e.Title("[Parameters]");
  const uint32_t groups = e.block.U32(kGroupPasses);
  const uint32_t sets = e.block.U8(kSetCount);
  if (groups > 1 || sets > 1) {
    e.Num("Group passes", groups);
    e.Num("Sets in group", sets);
    for (uint32_t i = 0; i < sets && i < kSetsHeld; ++i) {
      char mask[16], pass[16];
      std::snprintf(mask, sizeof mask, "Mask %u", i);
      std::snprintf(pass, sizeof pass, "Pass %u", i);
      e.Text(mask, Hex(e.block.U8(kMasks + i)));
      e.Num(pass, e.block.U8(kPasses + i));
    }
  } else {
    e.Text("Mask", Hex(e.block.U8(kMasks)));
    e.Num("Pass", e.block.U8(kPasses));
  }
  const uint32_t flags = e.block.U8(kWipeFlags);
  if (flags & 0x02) e.Num("Verify", e.block.U8(kVerify));
  e.Flag(flags & 0x04 ? "ClearFreeSpace" : "WipeAllSectors", true);
  if (isDisk && e.block.U32(kWriteSign) != 0) e.Flag("Write wipe sign", true);
  return JRV_OK;
}

constexpr CodeRow kWipeRows[] = {
    {ActCode::wipe, CustomWipe},
};

}  // namespace

CodeWriter FindWipeCode(int32_t code) { return FindInRows(kWipeRows, code); }

}  // namespace actlog
