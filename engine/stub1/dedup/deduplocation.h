// SPDX-License-Identifier: GPL-2.0-or-later
// Asking the user for another place of the dedup store's base file when
// the one it has cannot be read or written: first whether to choose one,
// then the file itself, the current path proposed.
#pragma once
#include <cstdint>
#include <string>

namespace DEDUP {

enum class DedupBaseUse : uint8_t { load, save };

struct DedupLocationQuestion {
  DedupBaseUse use = DedupBaseUse::load;
  uint32_t question = 0;  // the message asking whether to choose
  uint32_t error = 0;     // the message sent with the path when none is chosen
};

// True with *path the file the user chose. False when the user declines,
// chooses nothing or chooses a file inside a partition (the store keeps
// its files on the host only); the error message is then sent with the
// path as it was.
bool AskDedupBaseLocation(const DedupLocationQuestion& question, std::string* path);

}  // namespace DEDUP
