// SPDX-License-Identifier: GPL-2.0-or-later
// The service manager's units of the daemon and of the installer, as the
// installer writes them: the unit files of the source tree
// (helper/daemon/, installer/tool/), carried in the program.
#pragma once

namespace vxinstall {

extern const char kHelperSocketUnit[];
extern const char kHelperServiceUnit[];
extern const char kInstallerSocketUnit[];
extern const char kInstallerServiceUnit[];

}  // namespace vxinstall
