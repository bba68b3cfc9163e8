// SPDX-License-Identifier: GPL-2.0-or-later
// What the files of the open-archive list share among themselves.
#pragma once
#include <cstddef>

#include "engine/stub1/vdarc/vdarclist.h"

namespace VD_Arc::listdetail {

void FreeArc(VDArc* arc);
_VDGuid ArcGuid(const VDArc* arc);
const VDArcListHost& Host();

// Equal texts of a buffer of n bytes, each ending at its first NUL or at
// n; the time taken does not depend on where they differ.
bool SecretsEqual(const char* a, const char* b, size_t n);

// The QVHD password check: 0 when the archive needs none or one of the
// candidates (kept first, then given) opens its check blob, whose cipher
// method is then noted in the record; *passed gets that candidate.
JRV_STATUS CheckArcPassword(VDArc* arc, const char* kept, const char* given, const char** passed);

}  // namespace VD_Arc::listdetail
