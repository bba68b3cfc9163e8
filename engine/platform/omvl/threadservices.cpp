// SPDX-License-Identifier: GPL-2.0-or-later
// The engine lends the library no thread service: its long operations run
// on the caller's thread.
#include "engine/platform/omvl/fileservices.h"

OMVL::IUThread* OMVL_GetThreadService() { return nullptr; }
