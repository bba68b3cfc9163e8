// SPDX-License-Identifier: GPL-2.0-or-later
// A Mac volume that a resize left marked when it was cut off, put in order
// without a resize after it.
#pragma once

#include "mirel/errorcodes.h"

class CPartition;

// A shrink cut off between its mark and its commit leaves blocks marked
// in use that nothing owns and a free count behind the bitmap; the mark
// says so. A resize with a restart record is finished by the next start,
// whose resize mends those first. One without a record (a copy shrunk
// after it was made) would stay so until the volume is resized again,
// and a Mac's own check flags it: this is the same mend on its own. An
// HFS+ volume without the mark is only read; one with other damage
// besides is left as it is, with the library's refusal as the answer.
// *mended (may be null) says whether the volume was put in order.
JRV_STATUS MendInterruptedResize(CPartition* part, bool* mended);
