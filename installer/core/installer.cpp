// SPDX-License-Identifier: GPL-2.0-or-later
#include "installer/core/installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "helper/paths/components.h"
#include "installer/core/rootfiles.h"
#include "installer/core/socketunit.h"
#include "installer/core/unittexts.h"

namespace vxinstall {

namespace {

InstallError InstallerOwnError(const std::string& text) {
  return InstallError{kInstallerErrorDomain, -1, text};
}

// The path with every link resolved; empty when it does not exist.
std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

}  // namespace

std::vector<std::string> HelperUnits() {
  return {std::string(vxpaths::kHelperLabel) + ".socket",
          std::string(vxpaths::kHelperLabel) + ".service"};
}

std::vector<std::string> InstallerUnits() {
  return {std::string(vxpaths::kInstallerLabel) + ".socket",
          std::string(vxpaths::kInstallerLabel) + ".service"};
}

int32_t Installer::version(int32_t* version) {
  *version = kInstallerCurrentVersion;
  return 0;
}

std::optional<InstallError> Installer::CheckRequest(const std::vector<std::string>& names,
                                                    const std::string& from) const {
  // Only the daemon's own names, which hold no '/': root copies nothing
  // else and writes nowhere else.
  for (const std::string& name : names)
    if (!vxpaths::FindComponent(name))
      return InstallerOwnError("Not a component of the helper: " + name);
  // Only what the installed application ships: no other folder's files
  // become a service that runs as root.
  const std::string own = Resolved(paths_.AppHelperFolder());
  if (own.empty() || Resolved(from) != own)
    return InstallerOwnError("Components are installed only from " + paths_.AppHelperFolder());
  return std::nullopt;
}

std::optional<InstallError> Installer::installComponents(const std::vector<std::string>& names,
                                                         const std::string& from) {
  try {
    return Install(names, from);
  } catch (...) {
    return InstallerOwnError("Failed to install helper: out of memory");
  }
}

std::optional<InstallError> Installer::Install(const std::vector<std::string>& names,
                                               const std::string& from) {
  if (std::optional<InstallError> refused = CheckRequest(names, from)) {
    std::fprintf(stderr, "refused: %s\n", refused->description.c_str());
    return refused;
  }
  const std::string folder = paths_.LibraryFolder();
  // The running daemon goes first; it may not have been loaded at all.
  manager_.Unload(HelperUnits());
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
    // remove_all removes a link itself, never what it points at.
    std::filesystem::remove_all(folder, ec);
    if (ec) return FileError("remove", folder, ec.value());
  }
  if (std::optional<InstallError> e = MakeFolders(folder)) return e;
  for (const std::string& name : names) {
    const mode_t mode = vxpaths::FindComponent(name)->mode;
    const std::string source = from + "/", destination = folder + "/";
    if (std::optional<InstallError> e =
            CopyFileAsRoot(source + name, destination + name, mode, false))
      return e;
  }
  // The job: the daemon's socket and service units, each whole.
  const std::vector<std::string> units = HelperUnits();
  if (MakeFolders(paths_.UnitFolder()) ||
      WriteFileAtomically(paths_.UnitFile(units[0]), SocketUnit(kHelperSocketUnit, adminGroup_),
                          0644) ||
      WriteFileAtomically(paths_.UnitFile(units[1]), kHelperServiceUnit, 0644))
    return InstallerOwnError("Failed to install helper in systemd");
  if (!manager_.Load(units[0])) return InstallerOwnError("Failed to load helper");
  return std::nullopt;
}

bool PeerMayInstall(const vxipc::PeerCredentials& peer, const vxpaths::PlatformPaths& paths,
                    const std::string& adminGroup, std::string* why) {
  if (!vxipc::IsAdministrator(peer.uid, adminGroup)) {
    *why = "uid " + std::to_string(peer.uid) + " is neither root nor in group " + adminGroup;
    return false;
  }
  // The program the peer runs, as the kernel knows it: a program replaced
  // since it started reads "(deleted)" and matches nothing.
  char exe[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(peer.pid) + "/exe";
  const ssize_t n = peer.pid > 0 ? ::readlink(link.c_str(), exe, sizeof exe - 1) : -1;
  const std::string app = Resolved(paths.AppProgram());
  if (n <= 0 || app.empty() || std::string(exe, static_cast<size_t>(n)) != app) {
    *why = "pid " + std::to_string(peer.pid) + " runs " +
           (n > 0 ? std::string(exe, static_cast<size_t>(n)) : "?") + ", not " + paths.AppProgram();
    return false;
  }
  return true;
}

}  // namespace vxinstall
