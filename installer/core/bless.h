// SPDX-License-Identifier: GPL-2.0-or-later
// Putting the installer in place as a service of its own, the privileged
// step the application runs once it has an administrator's consent: the
// old installer is unloaded and removed, this program is copied to the
// installer's tool and its units are written and loaded. Only root may do
// it; the application runs it through the authorisation front end.
#pragma once
#include <optional>
#include <string>

#include "helper/paths/platformpaths.h"
#include "installer/core/servicemanager.h"
#include "installer/protocol/installermessages.h"

namespace vxinstall {

// self: this program's file (the installer the application ships);
// adminGroup: the group the installer's socket lets in.
std::optional<InstallError> BlessInstaller(const vxpaths::PlatformPaths& paths,
                                           ServiceManager& manager, const std::string& self,
                                           const std::string& adminGroup);

}  // namespace vxinstall
