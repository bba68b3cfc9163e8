// SPDX-License-Identifier: GPL-2.0-or-later
// The locator of the partition a file record (_STUB_FILE_INFO) names,
// written over the record's path (stubact_queries.cpp); no action code
// reaches it.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CActionContext;

// By handle and identifier when the record says the file lies on a
// partition, else by the drive letter that starts its path.
JRV_STATUS GetOmvPath(CActionContext* man, void* block, uint32_t length);
