// SPDX-License-Identifier: GPL-2.0-or-later
// The answer of every volume operation of this stand-in. The engine turns
// it into its own status numbers; errno tells the details.
#pragma once

namespace compat::volumes {

enum class Status {
  Ok,
  NotMounted,  // there was nothing to unmount
  Exclusive,   // someone else holds the device exclusively
  Failed,
};

}  // namespace compat::volumes
