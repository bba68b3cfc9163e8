// SPDX-License-Identifier: GPL-2.0-or-later
// The check of the installed daemon against its table: sha1sum is the
// judge of the digests, and the first row that fails decides the result.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/deploy/gencomps.h"
#include "helper/paths/components.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace {

using vxapp::HelperComponent;
using vxtest::RunShell;
using vxtest::ShellQuote;

// A row for a file whose digest sha1sum gives.
HelperComponent Row(const std::string& folder, const std::string& name) {
  HelperComponent row;
  row.name = name;
  row.folder = folder;
  const std::string hex = RunShell("sha1sum < " + ShellQuote(folder + "/" + name));
  for (size_t i = 0; i < 20; ++i)
    row.sha1[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return row;
}

int Check(const std::vector<HelperComponent>& table, std::string* said = nullptr) {
  testing::internal::CaptureStdout();
  const int rc = vxapp::gencomps_check(table);
  const std::string out = testing::internal::GetCapturedStdout();
  if (said) *said = out;
  return rc;
}

TEST(GencompsCheck, TheFirstMissingChangedOrOddComponentDecidesAndTheRestAreNotRead) {
  VX_NEED_TOOLS("sha1sum");
  vxtest::TempDir dir;
  for (const char* name : {"a", "b", "c"})
    ASSERT_TRUE(vxtest::WriteFileBytes(dir.file(name), std::string(100000, *name)));
  const std::vector<HelperComponent> table = {Row(dir.path(), "a"), Row(dir.path(), "b"),
                                              Row(dir.path(), "c")};
  std::string said;
  ASSERT_EQ(Check(table, &said), 0);
  EXPECT_NE(said.find("checking b in " + dir.path() + " = " + dir.file("b") + "\n"),
            std::string::npos)
      << said;
  EXPECT_NE(
      said.find("SHA1(c) = " + RunShell("sha1sum < " + ShellQuote(dir.file("c"))).substr(0, 40) +
                "\nchecksum is ok\n"),
      std::string::npos)
      << said;

  const struct {
    const char* what;
    std::string change;  // a shell command on the folder
    int result;
    std::string last;  // the last row read
  } cases[] = {
      {"one byte longer than shipped", "printf x >> b", vxapp::kComponentDigestDiffers,
       "checksum is bad\n"},
      {"same size, one byte changed", "printf B | dd of=b bs=1 seek=7 conv=notrunc 2>/dev/null",
       vxapp::kComponentDigestDiffers, "checksum is bad\n"},
      {"missing", "rm b", ENOENT, "failed to stat file\n"},
      {"a folder", "rm b && mkdir b", vxapp::kComponentNotRegular, "not a regular file\n"},
      {"a pipe", "rm b && mkfifo b", vxapp::kComponentNotRegular, "not a regular file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vxtest::TempDir copy;
    ASSERT_EQ(RunShell("cp -a " + ShellQuote(dir.path()) + "/. " + ShellQuote(copy.path()) +
                       " && cd " + ShellQuote(copy.path()) + " && " + c.change + " && echo ok"),
              "ok\n");
    std::vector<HelperComponent> moved = table;
    for (HelperComponent& r : moved) r.folder = copy.path();
    EXPECT_EQ(Check(moved, &said), c.result);
    EXPECT_EQ(said.substr(said.size() - c.last.size()), c.last) << said;
    EXPECT_EQ(said.find("checking c"), std::string::npos)
        << "the rows after the first failure are not read";
  }
  EXPECT_EQ(Check({}), 0);
}

// The table this build ships names the daemon's own files in their order.
TEST(GencompsCheck, TheShippedTableHoldsTheDaemonsFilesUnderTheRoot) {
  const std::vector<HelperComponent> table =
      vxapp::helper_components(vxpaths::PlatformPaths("/srv/r"));
  ASSERT_EQ(table.size(), std::size(vxpaths::kHelperComponents));
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, vxpaths::kHelperComponents[i].name);
    EXPECT_EQ(table[i].folder, "/srv/r/usr/local/lib/org.vantryx.vantryx");
  }
}

}  // namespace
