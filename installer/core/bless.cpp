// SPDX-License-Identifier: GPL-2.0-or-later
#include "installer/core/bless.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "installer/core/installer.h"
#include "installer/core/rootfiles.h"
#include "installer/core/socketunit.h"
#include "installer/core/unittexts.h"

namespace vxinstall {

namespace {

// Replaces the installer's systemd service in a fixed order: old units and tool out, new tool in,
// then units written and the socket loaded. Removal is best effort and only prints its failures,
// while the first later step that fails ends the run with its error, undoing nothing.
InstallError OwnError(const std::string& text) {
  return InstallError{kInstallerErrorDomain, -1, text};
}

// Each step is tried; one that fails is said and the rest go on.
void RemoveOld(const vxpaths::PlatformPaths& paths, ServiceManager& manager) {
  // Unloaded first, while the unit files still exist.
  manager.Unload(InstallerUnits());
  // A file already absent (ENOENT) is no failure, so a first install prints nothing here.
  for (const std::string& path : {paths.UnitFile(InstallerUnits()[0]),
                                  paths.UnitFile(InstallerUnits()[1]), paths.InstallerTool()})
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      std::fprintf(stderr, "Failed to remove old version of helper: %s: %s\n", path.c_str(),
                   std::strerror(errno));
}

}  // namespace

std::optional<InstallError> BlessInstaller(const vxpaths::PlatformPaths& paths,
                                           ServiceManager& manager, const std::string& self,
                                           const std::string& adminGroup) {
  try {
    RemoveOld(paths, manager);
    if (std::optional<InstallError> e = MakeFolders(paths.ToolFolder())) return e;
    if (std::optional<InstallError> e = CopyFileAsRoot(self, paths.InstallerTool(), 0755, true))
      return e;
    const std::vector<std::string> units = InstallerUnits();
    // Each call returns an error or nothing, so true means failure and || skips the remaining
    // writes; the particular error is replaced by one general text.
    if (MakeFolders(paths.UnitFolder()) ||
        WriteFileAtomically(paths.UnitFile(units[0]), SocketUnit(kInstallerSocketUnit, adminGroup),
                            0644) ||
        WriteFileAtomically(paths.UnitFile(units[1]), kInstallerServiceUnit, 0644))
      return OwnError("Failed to install installer in systemd");
    // Only the socket is loaded; systemd starts the matching service on a connection, so both
    // units must be written before this.
    if (!manager.Load(units[0])) return OwnError("Failed to load installer");
    return std::nullopt;
  } catch (...) {
    return OwnError("Failed to install installer: out of memory");
  }
}

}  // namespace vxinstall
