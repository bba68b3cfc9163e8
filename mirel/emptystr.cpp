// SPDX-License-Identifier: GPL-2.0-or-later
#include "mirel/msgtable.h"

// The one empty text: the end row of every table and the answer to every
// unknown key.
extern "C" const char emptyStr[] = "";
