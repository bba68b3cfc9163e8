// SPDX-License-Identifier: GPL-2.0-or-later
// Action log entries of the adaptation of Windows to new physical (355) or
// virtual hardware (356): the target partition or disk, then the virtual
// machine's target or the custom drivers. The block's length is not
// checked: every field is read inside the block, a list cut at its end.
#include <cstddef>
#include <string>

#include "engine/api/actblocks_adjustos.h"
#include "engine/p2vdb/p2vtables.h"
#include "engine/stub1/actions/actionlog.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"

namespace actlog {

namespace {

using R = _ADJUST_OS_INFO;

// "[Target]" and the object's lines; false when there is no object.
bool Target(Entry& e) {
  if (CPartition* part = e.PartPlain(offsetof(R, object), offsetof(R, objectId))) {
    e.Title("[Target]");
    e.PartLines(part);
    return true;
  }
  if (CDisk* disk = e.DiskPlain(offsetof(R, object), offsetof(R, objectId))) {
    e.Title("[Target]");
    e.DiskLines(disk);
    return true;
  }
  return false;
}

JRV_STATUS AdjustToPhysical(Entry& e) {
  if (!Target(e)) return JRV_OK;
  const uint32_t at = offsetof(R, customDrivers);
  if (e.block.U8(offsetof(R, customDriversGiven)) == 0 || e.block.U8(at) == 0) return JRV_OK;
  e.Blank();
  e.Title("[Devices]");
  const std::string list = e.block.Masks(at, e.block.Length() > at ? e.block.Length() - at : 0);
  bool first = true;
  for (size_t p = 0; p < list.size() && list[p] != 0;) {
    const std::string id = list.c_str() + p;
    p += id.size() + 1;
    const std::string path = p < list.size() ? list.c_str() + p : "";
    if (path.empty()) break;
    p += path.size() + 1;
    if (!first) e.Blank();
    first = false;
    e.Text("DevID", id);
    e.Text("Path ", path);
  }
  return JRV_OK;
}

JRV_STATUS AdjustToVirtual(Entry& e) {
  if (!Target(e)) return JRV_OK;
  const uint32_t target = e.block.U32(offsetof(R, target));
  e.Blank();
  e.Title("[Parameters]");
  e.Text("Format", P2V_GetLogTxt(P2vLogTxtKind::target, target, 0));
  e.Num("Code", target);
  return JRV_OK;
}

constexpr CodeRow kP2vRows[] = {
    {ActCode::adjustOStoPhysicalHardware, AdjustToPhysical},
    {ActCode::adjustOStoVirtualHardware, AdjustToVirtual},
};

}  // namespace

CodeWriter FindP2vCode(int32_t code) { return FindInRows(kP2vRows, code); }

}  // namespace actlog
