// SPDX-License-Identifier: GPL-2.0-or-later
// The surface test: reads a range of a disk's sectors in batches of 127,
// and with the write test (TstType non-zero) writes each batch inverted,
// reads it back, compares and restores it. A batch that fails is tested
// again sector by sector, and each bad sector is reported to a callback.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

struct dprms_;

// Told the offset of a bad sector from the start of the tested range; a
// non-zero answer stops the test and becomes its result.
using SurfBadSectorCallback = int (*)(uint64_t offset);

enum : int {
  SURF_NO_MEMORY = 10,
  SURF_BAD_SECTOR = 0x80,
  // The write test needs a locked disk or partition: the engine's own code.
  SURF_WRITE_TEST_DENIED = static_cast<int>(JRV_E_DENIED),
};

// Exported under its plain name. 1 for a drive code without a disk.
extern "C" int SurfTest(uint32_t DriveN, uint64_t start, uint64_t count);

int SurfTst(dprms_* params, uint64_t start, uint64_t count, SurfBadSectorCallback callback);
