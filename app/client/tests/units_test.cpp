// SPDX-License-Identifier: GPL-2.0-or-later
// The service manager's units of the daemon: systemd-analyze accepts
// them with the daemon's program in place, and the socket they listen at
// is the one the client looks up.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/client/helperclient.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace {

using vxtest::RunShell;
using vxtest::ShellQuote;

const char kSocketUnit[] = "org.vantryx.vantryx.helper.socket";
const char kServiceUnit[] = "org.vantryx.vantryx.helper.service";

TEST(HelperUnits, SystemdAcceptsThemAndTheyListenWhereTheClientLooks) {
  VX_NEED_TOOLS("systemd-analyze");
  vxtest::TempDir dir;
  const std::string units = vxtest::SourceDir() + "/helper/daemon/";
  const std::string daemon = vxtest::BinaryDir() + "/helper/daemon/vantryx-helper";
  int st = 0;
  // As installed, with the program where this build has it.
  RunShell("cp " + ShellQuote(units + kSocketUnit) + " " + ShellQuote(units + kServiceUnit) + " " +
               ShellQuote(dir.path()) + " && sed -i 's#^ExecStart=.*#ExecStart=" + daemon +
               "#; s#^WorkingDirectory=.*#" + "WorkingDirectory=" + dir.path() + "#' " +
               ShellQuote(dir.file(kServiceUnit)),
           &st);
  ASSERT_EQ(st, 0);
  const std::string out = RunShell("systemd-analyze verify " + ShellQuote(dir.file(kSocketUnit)) +
                                       " " + ShellQuote(dir.file(kServiceUnit)) + " 2>&1",
                                   &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_EQ(out, "");
  const std::string socket = RunShell("cat " + ShellQuote(units + kSocketUnit));
  ::unsetenv("VANTRYX_HELPER_SOCKET");
  EXPECT_NE(socket.find("\nListenSequentialPacket=" + vxapp::HelperServicePath() + "\n"),
            std::string::npos)
      << socket;
  EXPECT_NE(socket.find("\nSocketMode=0660\n"), std::string::npos) << socket;
}

}  // namespace
