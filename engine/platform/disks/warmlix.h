// SPDX-License-Identifier: GPL-2.0-or-later
// CWarmlix: the client of the hot-processing service, which works on disks
// while their volumes stay in use. No such service exists on this
// platform: it is reported as unavailable, and the callers take their
// ordinary offline path.
#pragma once

class CWarmlix {
 public:
  // Whether the service can take work; forMove asks for moving or aligning
  // a partition rather than for a look-up.
  static bool IsAvailable(bool /*forMove*/) { return false; }
};
