// SPDX-License-Identifier: GPL-2.0-or-later
// Asking the user for another place of the dedup store's base file when
// the one it has cannot be read or written: first whether to choose one,
// then the file itself, the current path proposed.
#pragma once
#include <cstdint>
#include <string>

#include "engine/stub1/dedup/dedupplace.h"

namespace DEDUP {

enum class DedupBaseUse : uint8_t { load, save };

struct DedupLocationQuestion {
  DedupBaseUse use = DedupBaseUse::load;
  uint32_t question = 0;  // the message asking whether to choose
  uint32_t error = 0;     // the message sent with the path when none is chosen
};

// True with *place the file the user chose: a host path, or a path inside
// a partition of the model that the host names by its disk's number and
// its own. False when the user declines, chooses nothing or chooses a
// partition the model does not hold (its path is never taken as a host
// path instead); the error message is then sent with the place as it was.
bool AskDedupBaseLocation(const DedupLocationQuestion& question, DedupPlace* place);

}  // namespace DEDUP
