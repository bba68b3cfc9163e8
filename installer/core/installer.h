// SPDX-License-Identifier: GPL-2.0-or-later
// The installer: it answers its version and installs the daemon's
// components from the application's helper folder into the daemon's
// folder, then writes the daemon's units and has the service manager load
// them. It installs only the daemon's own file names, only from the
// installed application's helper folder, every file root's with the mode
// the installer gives it; a request that asks for anything else is refused
// before anything is changed.
#pragma once
#include <string>
#include <vector>

#include "compat/ipc/service.h"
#include "helper/paths/adminsetting.h"
#include "helper/paths/platformpaths.h"
#include "installer/core/servicemanager.h"
#include "installer/protocol/installermessages.h"

namespace vxinstall {

class Installer : public InstallerRequests {
 public:
  // adminGroup: the group the daemon's socket lets in.
  Installer(vxpaths::PlatformPaths paths, ServiceManager& manager,
            std::string adminGroup = vxpaths::kDefaultAdminGroup)
      : paths_(std::move(paths)), manager_(manager), adminGroup_(std::move(adminGroup)) {}

  int32_t version(int32_t* version) override;
  std::optional<InstallError> installComponents(const std::vector<std::string>& names,
                                                const std::string& from) override;

 private:
  std::optional<InstallError> Install(const std::vector<std::string>& names,
                                      const std::string& from);
  // The request's own checks: nothing is touched when they fail.
  std::optional<InstallError> CheckRequest(const std::vector<std::string>& names,
                                           const std::string& from) const;

  vxpaths::PlatformPaths paths_;
  ServiceManager& manager_;
  std::string adminGroup_;
};

// The units of the daemon, in the order they are unloaded.
std::vector<std::string> HelperUnits();
std::vector<std::string> InstallerUnits();

// Whether the peer of a connection may have the installer install: root
// or a member of adminGroup, running the installed application's program.
// False with why otherwise.
bool PeerMayInstall(const vxipc::PeerCredentials& peer, const vxpaths::PlatformPaths& paths,
                    const std::string& adminGroup, std::string* why);

}  // namespace vxinstall
