// SPDX-License-Identifier: GPL-2.0-or-later
// Getters that hand a process-wide engine object to a caller in the same
// process: the archive database's table (532), the bad-block map set (533),
// the mail logger (535) and the action-feature table (536). The address
// goes out whole
// (engine/api/actblocks_getters.h). Beside them the two model queries that
// hand out partitions: the pieces of a dynamic volume (359) and the
// partitions a Windows on a partition needs to start (364). None writes
// past the block it was given. They install themselves in the dispatcher
// when this code is loaded.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/api/actblocks_getters.h"
#include "engine/api/actblocks_part.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actfeatures.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/arc/archdirbinding.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/services/badblockslot.h"
#include "engine/stub1/services/maillogslot.h"

namespace {

JRV_STATUS PutAddress(void* block, uint32_t length, const void* object) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(_ENGINE_OBJECT_POINTER)) return JRV_E_PARAM_TOO_SMALL;
  blockfield::Put<uint64_t>(block, offsetof(_ENGINE_OBJECT_POINTER, address),
                            static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)));
  return JRV_OK;
}

JRV_STATUS BadBlockMaps533(CActionContext*, void* block, uint32_t length, _STUBACTION*) {
  return PutAddress(block, length, BadBlockSlot::Current());
}

JRV_STATUS MailLog535(CActionContext*, void* block, uint32_t length, _STUBACTION*) {
  return PutAddress(block, length, MailLogSlot::Current());
}

// The table's address goes to the host, which lives in this process; its
// block is only the address itself.
JRV_STATUS ActFeatures536(CActionContext*, void* block, uint32_t length, _STUBACTION*) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(void*)) return JRV_E_PARAM_TOO_SMALL;
  ActsFeatures* table = getActsFeatures(false);
  std::memcpy(block, &table, sizeof table);
  return JRV_OK;
}

// The table is loaded again from its place before it is handed out.
JRV_STATUS ArchiveDirectory532(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_ENGINE_OBJECT_POINTER));
      rc != JRV_OK)
    return rc;
  IArchiveDirectoryBinding* binding = GetArchiveDirectoryBinding();
  void* table = binding ? binding->Table() : nullptr;
  if (!table) return JRV_E_UNDEFINED;
  man->InitArchiveDirectory(true);
  return PutAddress(block, length, table);
}

// The block says its own size; what it may hold is the smaller of that
// and the length given, so a size larger than the block never lets the
// handles run past it.
JRV_STATUS VolumePartitions359(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_VOLUME_PARTITIONS_QUERY));
      rc != JRV_OK)
    return rc;
  auto& q = *static_cast<_VOLUME_PARTITIONS_QUERY*>(block);
  CPartition* part = man->OwnPartition(q.handle);
  auto* volume = dynamic_cast<CDynamicVolume*>(part);
  if (!CDynamicVolume::Valid(volume)) return part ? JRV_OK : JRV_E_BAD_PARAMETER;
  std::unique_ptr<CDynamicVolume*[]> pieces(volume->GetVolumePartitions(nullptr));
  uint32_t n = 0;
  while (pieces && pieces[n]) ++n;
  if (n == 0) return JRV_OK;
  const uint64_t needed = sizeof q + uint64_t{8} * n;
  const uint32_t room = std::min<uint32_t>(q.size, length);
  if (room < needed) {
    q.size = static_cast<uint32_t>(needed);
    q.count = 0;
    return JRV_E_PARAM_TOO_SMALL;
  }
  auto* b = static_cast<uint8_t*>(block);
  std::memset(b + sizeof q, 0, room - sizeof q);
  for (uint32_t i = 0; i < n; ++i)
    blockfield::Put<uint64_t>(b, sizeof q + 8 * i, HandleOf(pieces[i]));
  q.count = n;
  return JRV_OK;
}

JRV_STATUS PartDependences364(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  // The fixed part and one item at least.
  if (JRV_STATUS rc = actdispatch::BlockRefusal(
          block, length, sizeof(_PART_DEPENDENCES_QUERY) + sizeof(_PART_DEPENDENCES_ITEM));
      rc != JRV_OK)
    return rc;
  auto& q = *static_cast<_PART_DEPENDENCES_QUERY*>(block);
  CPartition* part = man->OwnPartition(q.handle);
  if (!part) return JRV_E_BAD_PARAMETER;
  if (uint32_t{q.wantVersion} != 0) {
    uint32_t flags = 0;
    part->GetWindowsVersionOffline(&flags);
    q.versionFlags = flags;
  }
  std::unique_ptr<_PART_DEPENDENCES_ITEM[]> items(part->GetDependences(nullptr));
  uint32_t n = 0;
  while (items && (items[n].kind != 0 || uint64_t{items[n].handle} != 0)) ++n;
  if (n == 0) return JRV_OK;
  q.count = n;
  if (length < sizeof q + uint64_t{sizeof(_PART_DEPENDENCES_ITEM)} * n)
    return JRV_E_PARAM_TOO_SMALL;
  std::memcpy(static_cast<uint8_t*>(block) + sizeof q, items.get(),
              sizeof(_PART_DEPENDENCES_ITEM) * n);
  return JRV_OK;
}

constexpr actdispatch::HandlerRow kGetterHandlers[] = {
    {ActCode::getArchiveDirectory, &ArchiveDirectory532},
    {ActCode::queryVolumePartitions, &VolumePartitions359},
    {ActCode::queryPartDependences, &PartDependences364},
    {ActCode::getBadBlockMaps, &BadBlockMaps533},
    {ActCode::getMailLog, &MailLog535},
    {ActCode::getActFeatures, &ActFeatures536},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_getter_handlers;
constinit const actdispatch::HandlerRows vx_stub1_getter_handlers{kGetterHandlers};
