// SPDX-License-Identifier: GPL-2.0-or-later
// Getters that hand a process-wide engine object to a caller in the same
// process: the bad-block map set (533) and the mail logger (535). The
// address goes out whole (engine/api/actblocks_getters.h). They install
// themselves in the dispatcher when this code is loaded.
#include <cstdint>

#include "engine/api/actblocks_getters.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/blockfield.h"

namespace {

JRV_STATUS PutAddress(void* block, uint32_t length, const void* object) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(_ENGINE_OBJECT_POINTER)) return JRV_E_PARAM_TOO_SMALL;
  blockfield::Put<uint64_t>(block, offsetof(_ENGINE_OBJECT_POINTER, address),
                            static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)));
  return JRV_OK;
}

JRV_STATUS BadBlockMaps533(CStubMan*, void* block, uint32_t length, _STUBACTION*) {
  return PutAddress(block, length, CStubMan::BadBlockMaps());
}

JRV_STATUS MailLog535(CStubMan*, void* block, uint32_t length, _STUBACTION*) {
  return PutAddress(block, length, CStubMan::mailLogger());
}

bool InstallGetterHandlers() {
  actdispatch::InstallHandler(ActCode::getBadBlockMaps, &BadBlockMaps533);
  actdispatch::InstallHandler(ActCode::getMailLog, &MailLog535);
  return true;
}

}  // namespace

extern const bool vx_stub1_getter_handlers;
const bool vx_stub1_getter_handlers = InstallGetterHandlers();
