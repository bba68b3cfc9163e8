// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of a request's archive items over an archive record: the
// input is a 32-bit item count, the items as a request carries them and
// then the archive record as an index file holds it. The count is held to
// the bytes that follow it, as a request handler holds it; the record's
// stored length is cut to the bytes held (the bound a reader guarantees).
// Both ways of reaching the members of spread volumes are built, and the
// disks the selection touches counted.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/vdarc/vdarcitemsel.h"
#include "engine/stub1/vdarc/vdarcwalk.h"
#include "prim/byteorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (4u << 20)) return 0;
  const uint32_t count = le::u32(data);
  if (!VD_Arc::VD_Arc_ItemsFit(size - 4, count)) return 0;
  const size_t itemBytes = size_t{count} * sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM);
  std::vector<_VIRTUAL_DRIVES_ARCHIVE_ITEM> items(count);
  if (count) std::memcpy(items.data(), data + 4, itemBytes);
  std::vector<uint8_t> bytes(data + 4 + itemBytes, data + size);
  if (bytes.size() < VD_Arc::kVDArcFixedSize) return 0;
  auto* arc = reinterpret_cast<VD_Arc::VDArc*>(bytes.data());
  if (static_cast<uint32_t>(arc->length) > bytes.size())
    arc->length = static_cast<uint32_t>(bytes.size());
  for (auto members : {VD_Arc::VDVolumeMembers::All, VD_Arc::VDVolumeMembers::FirstOnly}) {
    PtrsList<VD_Arc::_VDArcItemSelector> list;
    VD_Arc::VD_Arc_CreateVDArcPartItemSelectorList(nullptr, items.data(), count, arc, &list,
                                                   members);
    VD_Arc::VD_Arc_GetVDArcPartItemsDisksNumber(&list);
  }
  // The lists an empty item array registers would pile up between runs.
  CustomListStore::ClearCustomLists();
  return 0;
}
