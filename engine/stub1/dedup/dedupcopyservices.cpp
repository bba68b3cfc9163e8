// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/dedup/dedupcopyservices.h"

#include <cstdint>
#include <utility>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_interface.h"
#include "engine/base/errmap.h"
#include "engine/platform/omvl/fileservices.h"
#include "engine/platform/omvl/hostservices.h"

// Builds the service set in a local smart pointer, registers the services one by one and hands the
// set to the caller as the last step. An early return on a failed registration therefore releases
// the half-filled set and leaves *out as it was.
void ReleaseDedupCopyServices::operator()(OMVL::IInterface* services) const { services->Release(); }

JRV_STATUS MakeDedupCopyServices(DEDUP::OMVLFileBlockDedupServer* server, OMVL::IMessage* messages,
                                 OMVL::IUThread* thread, DedupCopyServices* out) {
  DedupCopyServices services(OMVL::ITE_CreateIInterface(OMVL_GetMemoryManager()));
  if (!services) return JRV_E_NO_MEMORY;
  // The table holds plain void pointers, so the server is cast to its interface first: after that
  // the compiler can no longer adjust the address.
  const std::pair<uint32_t, void*> registered[] = {
      {OMVL::SERVICE_ID_DEDUP, static_cast<OMVL::IFileBlockDedupServer*>(server)},
      {OMVL::SERVICE_ID_STRINGS, OMVL_GetStringsService()},
      {OMVL::SERVICE_ID_MEMORY, OMVL_GetMemoryManager()},
      {OMVL::SERVICE_ID_TIME, OMVL_GetTimeService()},
      {OMVL::SERVICE_ID_MESSAGE, messages},
  };
  for (const auto& [id, service] : registered) {
    if (const uint32_t set = services->SetInterface(id, service)) return MapOMVLError(set);
  }
  if (thread) {
    if (const uint32_t set = services->SetInterface(OMVL::SERVICE_ID_THREAD, thread))
      return MapOMVLError(set);
  }
  *out = std::move(services);
  return JRV_OK;
}
