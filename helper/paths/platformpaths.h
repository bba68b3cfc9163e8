// SPDX-License-Identifier: GPL-2.0-or-later
// The places of the helper daemon, its installer and the application on
// the machine. Every one lies under one root, "/" on a real system: tests
// and trial installations set another (VANTRYX_ROOT, or the programs'
// --root) and everything, from the daemon's folder to the sockets, the
// logs and the temporary folder, moves under it. The service manager's
// units always name the places as seen from the root (the root-less
// forms), as a system booted from that root would see them.
#pragma once
#include <string>

namespace vxpaths {

// The environment variable that sets the root.
inline constexpr char kRootEnv[] = "VANTRYX_ROOT";

// The labels of the daemon and of the installer: their units are these
// names with ".socket" and ".service".
inline constexpr char kHelperLabel[] = "org.vantryx.vantryx.helper";
inline constexpr char kInstallerLabel[] = "org.vantryx.vantryx.installer";

// The places as seen from the root.
inline constexpr char kLibraryFolder[] =
    "/usr/local/lib/org.vantryx.vantryx";  // the daemon's folder
inline constexpr char kUnitFolder[] = "/etc/systemd/system";
inline constexpr char kToolFolder[] = "/usr/local/libexec";
inline constexpr char kRunFolder[] = "/run";
inline constexpr char kLogFolder[] = "/var/log";
inline constexpr char kTempFolder[] = "/tmp";
inline constexpr char kCrashFolder[] = "/var/crash";
inline constexpr char kStateFolder[] = "/var/lib/vantryx";
// The installed application: its program, the daemon's files it ships (the
// source of every installation) and the installer it blesses.
inline constexpr char kAppProgram[] = "/usr/local/bin/vantryx-app";
inline constexpr char kAppHelperFolder[] = "/usr/local/lib/vantryx/Helper";
inline constexpr char kAppInstaller[] = "/usr/local/lib/vantryx/vantryx-installer";
// The service manager's control tool and the authorisation front end.
inline constexpr char kSystemctl[] = "/usr/bin/systemctl";
inline constexpr char kPkexec[] = "/usr/bin/pkexec";

class PlatformPaths {
 public:
  // The root "/".
  PlatformPaths() = default;
  // Another root (an absolute path; "" or "/" is the machine's own).
  explicit PlatformPaths(std::string root);
  // The root named by VANTRYX_ROOT, or "/".
  static PlatformPaths FromEnvironment();

  // The root as given ("/" for the machine's own).
  const std::string& Root() const { return root_; }
  bool IsSystemRoot() const { return prefix_.empty(); }
  // An absolute root-less path moved under the root.
  std::string Under(const std::string& rootless) const { return prefix_ + rootless; }

  std::string LibraryFolder() const { return Under(kLibraryFolder); }
  std::string UnitFolder() const { return Under(kUnitFolder); }
  std::string ToolFolder() const { return Under(kToolFolder); }
  std::string LogFolder() const { return Under(kLogFolder); }
  std::string TempFolder() const { return Under(kTempFolder); }
  std::string CrashFolder() const { return Under(kCrashFolder); }
  std::string StateFolder() const { return Under(kStateFolder); }
  std::string AppProgram() const { return Under(kAppProgram); }
  std::string AppHelperFolder() const { return Under(kAppHelperFolder); }
  std::string AppInstaller() const { return Under(kAppInstaller); }
  std::string Systemctl() const { return Under(kSystemctl); }
  std::string Pkexec() const { return Under(kPkexec); }

  // The sockets the service manager listens at.
  std::string HelperSocket() const;
  std::string InstallerSocket() const;
  // The installer's tool once blessed.
  std::string InstallerTool() const;
  // A unit file of the unit folder ("org.vantryx.vantryx.helper.socket").
  std::string UnitFile(const std::string& unit) const { return UnitFolder() + "/" + unit; }

 private:
  std::string root_ = "/";
  std::string prefix_;  // the root without its trailing '/'; empty for "/"
};

// The root-less forms of the sockets and of the installer's tool, as the
// units name them.
std::string HelperSocketPath();
std::string InstallerSocketPath();
std::string InstallerToolPath();

}  // namespace vxpaths
