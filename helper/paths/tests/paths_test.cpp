// SPDX-License-Identifier: GPL-2.0-or-later
// Every place moves under the root together, and the machine's own root
// gives the places the units name.
#include <gtest/gtest.h>

#include <cstdlib>

#include "helper/paths/components.h"
#include "helper/paths/platformpaths.h"

namespace {

using vxpaths::PlatformPaths;

TEST(PlatformPaths, EveryPlaceMovesUnderTheRootAndTheSystemRootKeepsThemAsTheUnitsNameThem) {
  const PlatformPaths system;
  EXPECT_TRUE(system.IsSystemRoot());
  EXPECT_EQ(system.LibraryFolder(), "/usr/local/lib/org.vantryx.vantryx");
  EXPECT_EQ(system.HelperSocket(), "/run/org.vantryx.vantryx.helper.sock");
  EXPECT_EQ(system.InstallerSocket(), "/run/org.vantryx.vantryx.installer.sock");
  EXPECT_EQ(system.InstallerTool(), "/usr/local/libexec/org.vantryx.vantryx.installer");
  EXPECT_EQ(system.UnitFile("x.socket"), "/etc/systemd/system/x.socket");

  for (const char* root : {"/tmp/r", "/tmp/r/", "/tmp/r//"}) {
    SCOPED_TRACE(root);
    const PlatformPaths p(root);
    EXPECT_FALSE(p.IsSystemRoot());
    EXPECT_EQ(p.Root(), "/tmp/r");
    for (const auto& [moved, own] : {std::pair{p.LibraryFolder(), system.LibraryFolder()},
                                     {p.UnitFolder(), system.UnitFolder()},
                                     {p.ToolFolder(), system.ToolFolder()},
                                     {p.LogFolder(), system.LogFolder()},
                                     {p.TempFolder(), system.TempFolder()},
                                     {p.HelperSocket(), system.HelperSocket()},
                                     {p.InstallerSocket(), system.InstallerSocket()},
                                     {p.InstallerTool(), system.InstallerTool()},
                                     {p.AppHelperFolder(), system.AppHelperFolder()},
                                     {p.Pkexec(), system.Pkexec()},
                                     {p.Systemctl(), system.Systemctl()},
                                     {p.StateFolder(), system.StateFolder()}})
      EXPECT_EQ(moved, "/tmp/r" + own);
  }
  EXPECT_TRUE(PlatformPaths("/").IsSystemRoot());
  EXPECT_TRUE(PlatformPaths("").IsSystemRoot());
}

TEST(PlatformPaths, OnlyAnAbsoluteRootFromTheEnvironmentCounts) {
  const char* old = std::getenv(vxpaths::kRootEnv);
  const std::string saved = old ? old : "";
  for (const auto& [value, root] :
       {std::pair{"/srv/x", "/srv/x"}, {"relative/x", "/"}, {"", "/"}}) {
    ::setenv(vxpaths::kRootEnv, value, 1);
    EXPECT_EQ(PlatformPaths::FromEnvironment().Root(), root) << value;
  }
  if (old)
    ::setenv(vxpaths::kRootEnv, saved.c_str(), 1);
  else
    ::unsetenv(vxpaths::kRootEnv);
}

TEST(HelperComponents, OnlyTheDaemonsOwnNamesAreFound) {
  for (const char* name : {"vantryx-helper", "libjrv.so", "libomvl.so", "vantryx-fsck-hfs"})
    EXPECT_NE(vxpaths::FindComponent(name), nullptr) << name;
  for (const char* name :
       {"", "../libjrv.so", "lib/libjrv.so", "libjrv.so/", "LIBJRV.SO", "vantryx-helper ", "."})
    EXPECT_EQ(vxpaths::FindComponent(name), nullptr) << name;
  EXPECT_EQ(vxpaths::FindComponent("vantryx-helper")->mode, 0755u);
  EXPECT_EQ(vxpaths::FindComponent("libjrv.so")->mode, 0644u);
}

}  // namespace
