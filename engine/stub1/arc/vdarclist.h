// SPDX-License-Identifier: GPL-2.0-or-later
// The operation manager's view of the process-wide list of open
// virtual-container archives, which belongs to the component above it.
// That component installs its clearing function when it is linked in;
// until then there is no list and clearing it does nothing.
#pragma once

namespace vdarclist {

// keepArchives: only the computers of the archives are released and the
// archives stay listed; otherwise the list is emptied.
using ClearFunction = void (*)(bool keepArchives);

void Clear(bool keepArchives);
// Returns the function installed before.
ClearFunction Install(ClearFunction clear);

}  // namespace vdarclist
