// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated drive's commands that read the disc.
#include "obr/testing/fakedrive.h"

namespace obrtest {

std::optional<Answer> FakeDrives::ReadingAnswer(FakeDrive&, const Sent&) { return std::nullopt; }

}  // namespace obrtest
