// SPDX-License-Identifier: GPL-2.0-or-later
// Files written as root: a file replaced is replaced whole, never written
// through a link planted at its name, and a failed write leaves neither a
// half file nor its temporary behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "installer/core/rootfiles.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace {

using vxtest::RunShell;
using vxtest::ShellQuote;

std::string Listing(const std::string& dir) {
  return RunShell("cd " + ShellQuote(dir) + " && ls -A | sort");
}

TEST(RootFiles, AFileIsReplacedWholeAndNeverThroughALink) {
  if (::geteuid() != 0) VX_MISSING() << "files are given to root";
  vxtest::TempDir dir, elsewhere;
  vxtest::WriteFileBytes(elsewhere.file("secret"), std::string("secret"));
  ASSERT_EQ(::symlink(elsewhere.file("secret").c_str(), dir.file("unit").c_str()), 0);
  EXPECT_EQ(vxinstall::WriteFileAtomically(dir.file("unit"), "[Unit]\n", 0644), std::nullopt);
  EXPECT_EQ(RunShell("stat -c '%F %U:%G %a' " + ShellQuote(dir.file("unit"))),
            "regular file root:root 644\n");
  EXPECT_EQ(RunShell("cat " + ShellQuote(dir.file("unit"))), "[Unit]\n");
  EXPECT_EQ(RunShell("cat " + ShellQuote(elsewhere.file("secret"))), "secret");
  EXPECT_EQ(Listing(dir.path()), "unit\n");

  // Where the file cannot go, nothing is left: no half file, no temporary.
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
  vxtest::WriteFileBytes(dir.file("folder/inside"), std::string("x"));
  const std::optional<vxinstall::InstallError> e =
      vxinstall::WriteFileAtomically(dir.file("folder"), "text", 0644);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->domain, "POSIX");
  EXPECT_EQ(Listing(dir.path()), "folder\nunit\n");

  // A copy to a name that exists, or to a link planted there, is refused.
  vxtest::WriteFileBytes(dir.file("source"), std::string("program"));
  ASSERT_EQ(::symlink(elsewhere.file("secret").c_str(), dir.file("planted").c_str()), 0);
  for (const char* to : {"unit", "planted"}) {
    const std::optional<vxinstall::InstallError> refused =
        vxinstall::CopyFileAsRoot(dir.file("source"), dir.file(to), 0755, false);
    ASSERT_TRUE(refused) << to;
    EXPECT_EQ(refused->code, EEXIST) << to;
  }
  EXPECT_EQ(RunShell("cat " + ShellQuote(elsewhere.file("secret"))), "secret");
  // Replacing takes the place of the link itself.
  EXPECT_EQ(vxinstall::CopyFileAsRoot(dir.file("source"), dir.file("planted"), 0755, true),
            std::nullopt);
  EXPECT_EQ(RunShell("stat -c '%F %a' " + ShellQuote(dir.file("planted")) + " && cat " +
                     ShellQuote(dir.file("planted"))),
            "regular file 755\nprogram");
  EXPECT_EQ(RunShell("cat " + ShellQuote(elsewhere.file("secret"))), "secret");
}

}  // namespace
