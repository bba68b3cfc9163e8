// SPDX-License-Identifier: GPL-2.0-or-later
// The service set the file-system library's block-wise copies through the
// dedup store take: the store's server, the engine's strings, memory and
// time services, a message handler and, when given, a thread service.
#pragma once
#include <memory>

#include "engine/stub1/dedup/dedupserver.h"
#include "mirel/errorcodes.h"

namespace OMVL {
class IInterface;
class IMessage;
class IUThread;
}  // namespace OMVL

struct ReleaseDedupCopyServices {
  void operator()(OMVL::IInterface* services) const;
};
using DedupCopyServices = std::unique_ptr<OMVL::IInterface, ReleaseDedupCopyServices>;

// The set over `server`; `thread` may be null. JRV_OK or why not.
JRV_STATUS MakeDedupCopyServices(DEDUP::OMVLFileBlockDedupServer* server, OMVL::IMessage* messages,
                                 OMVL::IUThread* thread, DedupCopyServices* out);
