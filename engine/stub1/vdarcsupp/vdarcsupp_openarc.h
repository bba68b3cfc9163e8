// SPDX-License-Identifier: GPL-2.0-or-later
// The open archive that an action names by the identifier an earlier
// information query (852) returned: the actions on an archive's disks,
// partitions and volumes find it this way.
#pragma once
#include <cstdint>

#include "engine/stub1/vdarc/vdarclist.h"
#include "mirel/errorcodes.h"

class CStubMan;

namespace VD_ArcSupp {

// How the look-up treats the listed archive.
enum class VDArcReread { No, Yes };

// The listed item of the archive with identifier `id`, read again from its
// index file with VDArcReread::Yes. Null with *error set (never 0) when the
// identifier is 0 or names no open archive, or the new read fails.
VD_Arc::VDArcListItem* VD_ArcSupp_GetOpenVDArc(CStubMan* man, uint64_t id, VDArcReread reread,
                                               JRV_STATUS* error);

}  // namespace VD_ArcSupp
