// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarcsupp/vdarcsupp_hvmachine.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "engine/base/guarded.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_hvhost.h"

namespace VD_ArcSuppHv {
namespace {

// Fetches the host's machine list and answers questions about one machine from that copy. Each
// lookup by GUID queries the list anew, so two calls can see different states of the host. A
// description joins the record found in the list with the disk paths, which the host is asked for
// separately.
constexpr size_t kListHead = offsetof(_QUERY_HV_MACHINES, items);

JRV_STATUS Query(std::vector<uint8_t>* block) {
  return CStubMan::VD_QueryHvMachines(block->data(), static_cast<uint32_t>(block->size()), 1);
}

// A bounded field of a record as text.
template <size_t N>
std::string Text(const char (&field)[N]) {
  // A name that fills its whole field has no terminating zero, so the length is bounded by the
  // field's size.
  return std::string(field, strnlen(field, N));
}

}  // namespace

JRV_STATUS VD_ArcSuppHv_QueryHvMachines(std::vector<_HV_MACHINE_ITEM_INFO>* machines) {
  if (!machines) return JRV_E_BAD_PARAMETER;
  machines->clear();
  return Guarded(JRV_E_NO_MEMORY, JRV_E_INTERNAL, [&]() -> JRV_STATUS {
    // The first try uses a block of the structure's own size. When that is too small, the count it
    // brings back sizes the second: three machines need the list head plus three records.
    std::vector<uint8_t> block(sizeof(_QUERY_HV_MACHINES), 0);
    JRV_STATUS rc = Query(&block);
    if (rc == JRV_E_PARAM_TOO_SMALL) {
      const uint32_t count = le::u32(block.data());
      // Zero records cannot be too many for the block, and the upper limit keeps a wrong count
      // from causing a huge allocation.
      if (count == 0 || count > kMaxHvMachines) return rc;
      block.assign(kListHead + size_t{count} * kHvMachineItemSize, 0);
      // Asked again only once: if the list has grown in the meantime, the caller gets the second
      // call's code.
      rc = Query(&block);
    }
    if (rc != JRV_OK) return rc;
    // No more records than the block holds, whatever the count says.
    const size_t fit = (block.size() - kListHead) / kHvMachineItemSize;
    const size_t count = std::min<size_t>(le::u32(block.data()), fit);
    machines->resize(count);
    if (count) std::memcpy(machines->data(), block.data() + kListHead, count * kHvMachineItemSize);
    return JRV_OK;
  });
}

JRV_STATUS VD_ArcSuppHv_GetHvMachineById(const GUID* id, _HV_MACHINE_ITEM_INFO* copy,
                                         GUID* current) {
  if (!id) return JRV_E_BAD_PARAMETER;
  return Guarded(JRV_E_NO_MEMORY, JRV_E_INTERNAL, [&]() -> JRV_STATUS {
    std::vector<_HV_MACHINE_ITEM_INFO> list;
    if (JRV_STATUS rc = VD_ArcSuppHv_QueryHvMachines(&list)) return rc;
    size_t at = 0;
    while (at < list.size() && !prim::AreGUIDsEqual(&list[at].guid, id)) ++at;
    if (at == list.size()) return JRV_E_HV_MACHINE_INFO;
    if (copy) *copy = list[at];
    if (!current) return JRV_OK;
    // Follows the chain from parent to child. If snapshot A is the parent of snapshot B and B that
    // of machine M, a start at A goes to B and ends at M, whose `snapshot` is 0.
    GUID state = list[at].guid;
    size_t now = at;
    // One step per record at most: children that name each other end here.
    for (size_t steps = 0; steps < list.size() && list[now].snapshot != 0; ++steps) {
      size_t child = 0;
      while (child < list.size() && !prim::AreGUIDsEqual(&list[child].parentGuid, &state)) ++child;
      // A snapshot that no record names as its parent is itself the result.
      if (child == list.size()) break;
      now = child;
      state = list[child].guid;
    }
    *current = state;
    return JRV_OK;
  });
}

JRV_STATUS VD_ArcSuppHv_DescribeMachine(const GUID* id, VD_ArcHv::HvMachineSource* out) {
  if (!id || !out) return JRV_E_BAD_PARAMETER;
  _HV_MACHINE_ITEM_INFO item{};
  if (JRV_STATUS rc = VD_ArcSuppHv_GetHvMachineById(id, &item, nullptr)) return rc;
  return Guarded(JRV_E_NO_MEMORY, JRV_E_INTERNAL, [&]() -> JRV_STATUS {
    out->name = Text(item.name);
    out->guid = item.guid;
    out->createTime = static_cast<int64_t>(static_cast<uint64_t>(item.createTime));
    out->property1 = item.property1;
    out->property2 = item.property2;
    out->property3 = item.property3;
    out->configPath = Text(item.configPath);
    out->drivePaths.clear();
    // Asked with the caller's id, so a snapshot gives its own disk files. If this fails, the
    // description in *out is already filled in.
    return VD_ArcSuppHv_GetHvDrivePaths(id, &out->drivePaths);
  });
}

}  // namespace VD_ArcSuppHv
