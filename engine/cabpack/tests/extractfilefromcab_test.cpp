// SPDX-License-Identifier: GPL-2.0-or-later
// Members taken out of cabinets gcab made, on the host, judged by
// cabextract: names matched without letter case, the caller's name kept,
// the check without a folder, damaged cabinets refused with their code and
// nothing written, the stop between members, and the adapter's refusals.
#include "engine/cabpack/extractfilefromcab.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/cabpack/cabnames.h"
#include "engine/cabpack/cabpack_api.h"
#include "engine/cabpack/tests/cabtest.h"
#include "mirel/errorcodes.h"
#include "polder/cnafile.h"
#include "prim/byteorder.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace extractfilefromcab_test {

using namespace cabtest;

class CabHost : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_NEED_TOOLS("gcab", "cabextract");
    std::string why;
    ASSERT_TRUE(MakeCabinets(tmp_.path(), &why)) << why;
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(out_)), 0);
  }
  std::string Cab(const std::string& kind) const { return tmp_ / (kind + ".cab"); }
  uint32_t Extract(const std::string& cab, const char* folder, const char* name,
                   const char* newName = nullptr, CabBreakCheck stop = nullptr) {
    return ExtractFileFromCab(nullptr, cab.c_str(), nullptr, folder, name, newName, stop);
  }
  std::vector<uint8_t> Out(const std::string& name) const {
    return vxtest::ReadFileBytes(out_ + "/" + name);
  }

  vxtest::TempDir tmp_;
  std::string out_ = tmp_ / "out";
};

TEST_F(CabHost, EachMemberComesOutAsCabextractReadsIt) {
  for (const char* kind : {"stored", "mszip"}) {
    for (const std::string& member : Members()) {
      SCOPED_TRACE(std::string(kind) + " " + member);
      ASSERT_EQ(Extract(Cab(kind), out_.c_str(), member.c_str(), "taken"), 0u);
      const std::vector<uint8_t> judged = CabextractBytes(Cab(kind), member);
      ASSERT_FALSE(judged.empty());
      EXPECT_EQ(Out("taken"), judged);
    }
  }
  EXPECT_EQ(Tree(out_), "./taken " + std::to_string(Out("taken").size()) + "\n");
}

// A small cabinet ends in its names and data: libmspack reads a name as
// up to 256 bytes and must get the few that remain.
TEST_F(CabHost, ASmallCabinetWhoseNamesEndTheFileIsRead) {
  const std::string cab = tmp_ / "small.cab";
  ASSERT_EQ(RunCommand("cd " + ShellQuote(tmp_ / "src") + " && gcab -c " + ShellQuote(cab) +
                       " sub/c.dll"),
            0);
  ASSERT_EQ(Extract(cab, out_.c_str(), "sub\\c.dll", "c.dll"), 0u);
  EXPECT_EQ(Out("c.dll"), CabextractBytes(cab, "sub/c.dll"));
}

TEST_F(CabHost, NamesMatchWithoutCaseAndTheOutputKeepsTheCallersName) {
  struct Case {
    const char* folder;
    const char* name;
    const char* newName;
    const char* written;  // under out/
    const char* member;
  };
  const std::string slash = out_ + "/";
  const Case cases[] = {
      {out_.c_str(), "A.SYS", nullptr, "A.SYS", "a.sys"},
      {slash.c_str(), "b.INF", nullptr, "b.INF", "B.inf"},  // no second "/"
      {out_.c_str(), "a.sys", "", "a.sys", "a.sys"},        // empty new name: the name
      {out_.c_str(), "b.inf", "renamed.inf", "renamed.inf", "B.inf"},
      {out_.c_str(), "SUB/C.DLL", nullptr, "SUB/C.DLL", "sub\\c.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    ASSERT_EQ(Extract(Cab("mszip"), c.folder, c.name, c.newName), 0u);
    EXPECT_EQ(Out(c.written), CabextractBytes(Cab("mszip"), c.member));
  }
}

TEST_F(CabHost, WithoutAFolderOnlyTheCheckIsMadeAndNothingIsWritten) {
  // Run from the output folder: an empty folder must not mean this one.
  const vxtest::InFolder here(out_);
  ASSERT_TRUE(here.ok());
  for (const char* folder : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EQ(Extract(Cab("stored"), folder, "sub\\C.dll"), 0u);
    EXPECT_EQ(Extract(Cab("stored"), folder, "missing.sys"), uint32_t{JRV_E_READ_FILE});
    EXPECT_EQ(Extract(Cab("stored"), folder, nullptr), uint32_t{JRV_E_BAD_PARAMETER});
  }
  EXPECT_EQ(Extract(Cab("stored"), out_.c_str(), "missing.sys"), uint32_t{JRV_E_READ_FILE});
  EXPECT_EQ(Tree(out_), "");
}

TEST_F(CabHost, EveryMemberComesOutUnderItsOwnName) {
  ASSERT_EQ(Extract(Cab("mszip"), out_.c_str(), nullptr), 0u);
  for (const std::string& member : Members())
    EXPECT_EQ(Out(CabNameWithSlashes(member.c_str())), CabextractBytes(Cab("mszip"), member))
        << member;
}

TEST_F(CabHost, BadArgumentsAndNamesThatLeaveTheFolderAreRefused) {
  const std::string cab = Cab("stored");
  EXPECT_EQ(ExtractFileFromCab(nullptr, nullptr, nullptr, out_.c_str(), "a.sys", nullptr),
            uint32_t{JRV_E_BAD_PARAMETER});
  EXPECT_EQ(Extract(cab, nullptr, nullptr), uint32_t{JRV_E_BAD_PARAMETER});
  EXPECT_EQ(Extract(cab, nullptr, ""), uint32_t{JRV_E_BAD_PARAMETER});
  for (const char* bad : {"../a.sys", "/a.sys", "C:a.sys", "sub/../../a.sys"}) {
    EXPECT_EQ(Extract(cab, out_.c_str(), bad), uint32_t{JRV_E_BAD_PARAMETER}) << bad;
    EXPECT_EQ(Extract(cab, out_.c_str(), "a.sys", bad), uint32_t{JRV_E_BAD_PARAMETER}) << bad;
  }
  EXPECT_EQ(Tree(tmp_ / "out"), "");
}

// Damaged cabinets: each refused with its code, and the output folder
// left as it was, with every member asked for by name and all of them.
TEST_F(CabHost, ADamagedCabinetIsRefusedWithItsCodeAndNothingIsWritten) {
  const std::vector<DamagedCab> cases =
      DamagedCabinets(vxtest::ReadFileBytes(Cab("stored")), vxtest::ReadFileBytes(Cab("mszip")));
  ASSERT_FALSE(cases.empty());
  for (const DamagedCab& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = tmp_ / "damaged.cab";
    ASSERT_TRUE(vxtest::WriteFileBytes(path, c.bytes));
    EXPECT_EQ(Extract(path, out_.c_str(), "a.sys"), c.status);
    EXPECT_EQ(Tree(out_), "");
  }
}

TEST_F(CabHost, AMemberWhoseNameLeavesTheFolderStopsAnExtractionOfEveryMember) {
  const std::vector<uint8_t> stored = vxtest::ReadFileBytes(Cab("stored"));
  ASSERT_FALSE(stored.empty());
  // The first member's name, "a.sys", rewritten in place (same length).
  const size_t name = FirstFileRecord(stored) + 16;
  ASSERT_EQ(std::string(stored.begin() + name, stored.begin() + name + 5), "a.sys");
  for (const char* bad : {"../ab", "/a.sy", "C:a.s", "..\\ab"}) {
    SCOPED_TRACE(bad);
    std::vector<uint8_t> b = stored;
    std::copy(bad, bad + 5, b.begin() + static_cast<std::ptrdiff_t>(name));
    const std::string path = tmp_ / "named.cab";
    ASSERT_TRUE(vxtest::WriteFileBytes(path, b));
    EXPECT_EQ(Extract(path, out_.c_str(), nullptr), uint32_t{JRV_E_FILE_IO});
    EXPECT_EQ(Tree(tmp_.path()).find("/ab"), std::string::npos);
    EXPECT_EQ(Tree(out_), "");
  }
}

namespace {
int g_breakAsked = 0;
int StopAtSecondMember() { return ++g_breakAsked >= 2 ? 1 : 0; }
}  // namespace

TEST_F(CabHost, AStopBetweenMembersEndsTheWalkAfterTheMemberUnderWay) {
  g_breakAsked = 0;
  EXPECT_EQ(Extract(Cab("mszip"), out_.c_str(), nullptr, nullptr, &StopAtSecondMember),
            uint32_t{JRV_E_BROKEN_BY_USER});
  EXPECT_EQ(Tree(out_), "./a.sys 70000\n");
}

TEST_F(CabHost, AnOldOutputIsReplacedWholeAndAUsersPartFileKept) {
  ASSERT_TRUE(vxtest::WriteFileBytes(out_ + "/a.sys", std::string("old")));
  ASSERT_TRUE(vxtest::WriteFileBytes(out_ + "/a.sys.part", std::string("the user's own")));
  ASSERT_EQ(Extract(Cab("stored"), out_.c_str(), "a.sys"), 0u);
  EXPECT_EQ(Out("a.sys"), CabextractBytes(Cab("stored"), "a.sys"));
  EXPECT_EQ(Tree(out_), "./a.sys 70000\n./a.sys.part 14\n");
}

// Members whose names are another's with ".part" (or with what a
// temporary name could look like) are members like any other: every one
// comes out, as cabextract takes them out.
TEST_F(CabHost, MembersNamedLikeTemporaryFilesAllComeOut) {
  const std::string src = tmp_ / "likes", cab = tmp_ / "likes.cab", judged = tmp_ / "judged";
  ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(src) + " " + ShellQuote(judged) + " && cd " +
                       ShellQuote(src) +
                       " && printf 'part member' > foo.part && printf 'plain member' > foo && "
                       "printf 'lookalike' > foo.AbC123 && gcab -c ../likes.cab foo.part foo "
                       "foo.AbC123 && cabextract -q -d " +
                       ShellQuote(judged) + " ../likes.cab"),
            0);
  for (const char* order : {"", "again"}) {
    SCOPED_TRACE(order);
    ASSERT_EQ(Extract(cab, out_.c_str(), nullptr), 0u);
    EXPECT_EQ(Tree(out_), Tree(judged));
    for (const char* name : {"foo.part", "foo", "foo.AbC123"})
      EXPECT_EQ(Out(name), vxtest::ReadFileBytes(judged + "/" + name)) << name;
  }
}

// A member taken out into a host folder is the user's file: its mode is
// what the umask leaves (0644 under the usual 022), not the engine's 0600.
TEST_F(CabHost, AMemberTakesTheUmasksMode) {
  for (const auto& [mask, mode] : {std::pair{022, "-rw-r--r--"}, std::pair{077, "-rw-------"}}) {
    SCOPED_TRACE(mode);
    const mode_t saved = ::umask(static_cast<mode_t>(mask));
    const uint32_t rc = Extract(Cab("mszip"), out_.c_str(), nullptr);
    ::umask(saved);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(RunShell("cd " + ShellQuote(out_) + " && find . -type f -printf '%M\\n' | sort -u"),
              std::string(mode) + "\n");
    ASSERT_EQ(RunCommand("rm -rf " + ShellQuote(out_) + " && mkdir " + ShellQuote(out_)), 0);
  }
}

// The host branch writes as root: a link at the target folder or at a
// member's subfolder would carry the member to another host folder.
TEST_F(CabHost, ALinkAtTheFolderOrBelowItRefusesTheWrite) {
  const std::string elsewhere = tmp_ / "elsewhere";
  ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(elsewhere)), 0);
  const std::string linkedFolder = tmp_ / "linked";
  ASSERT_EQ(::symlink(elsewhere.c_str(), linkedFolder.c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (out_ + "/sub").c_str()), 0);
  struct Case {
    const char* what;
    std::string folder;
    const char* name;
  } const cases[] = {
      {"the folder a link", linkedFolder, "a.sys"},
      {"a member's folder a link", out_, "sub\\c.dll"},
      {"every member, one folder a link", out_, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Extract(Cab("stored"), c.folder.c_str(), c.name), uint32_t{JRV_E_ACCESS_DENIED});
    EXPECT_EQ(Tree(elsewhere), "");
  }
  // The members before the refused one are the caller's folder's own.
  EXPECT_EQ(Out("a.sys"), CabextractBytes(Cab("stored"), "a.sys"));
}

TEST_F(CabHost, TheAdapterSeeksFromTheStartOnlyAndReadsWholeCountsOnly) {
  cabpack_api api;
  CNAFile* file = api.open(Cab("stored").c_str(), nullptr, CAB_API::kCabOpenRead);
  ASSERT_NE(file, nullptr);
  const uint32_t size = api.getsize(file);
  EXPECT_EQ(size, vxtest::ReadFileBytes(Cab("stored")).size());
  EXPECT_EQ(api.seek(file, 0, 1), -1);
  EXPECT_EQ(api.seek(file, 0, 2), -1);
  EXPECT_EQ(api.seek(file, -1, CAB_API::kCabSeekStart), -1);
  ASSERT_EQ(api.seek(file, static_cast<int32_t>(size) - 4, CAB_API::kCabSeekStart), 0);
  EXPECT_EQ(api.tell(file), size - 4);
  char buffer[8];
  EXPECT_EQ(api.read(file, buffer, 8), -1);
  ASSERT_EQ(api.seek(file, 0, CAB_API::kCabSeekStart), 0);
  EXPECT_EQ(api.read(file, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "MSCF");
  api.close(file);
  EXPECT_EQ(api.open(Cab("stored").c_str(), nullptr, 2), nullptr);
  EXPECT_EQ(api.open((tmp_ / "absent").c_str(), nullptr, CAB_API::kCabOpenRead), nullptr);
  // Beyond what a signed 32-bit offset reaches: not opened.
  const std::string big = tmp_ / "big.cab";
  ASSERT_EQ(RunCommand("cp " + ShellQuote(Cab("stored")) + " " + ShellQuote(big) +
                       " && truncate -s 3G " + ShellQuote(big)),
            0);
  EXPECT_EQ(api.open(big.c_str(), nullptr, CAB_API::kCabOpenRead), nullptr);
  EXPECT_EQ(Extract(big, nullptr, "a.sys"), uint32_t{JRV_E_FILE_IO});
  EXPECT_EQ(api.read(nullptr, buffer, 1), -1);
  EXPECT_EQ(api.write(nullptr, buffer, 1), -1);
  EXPECT_EQ(api.seek(nullptr, 0, CAB_API::kCabSeekStart), -1);
  EXPECT_EQ(api.tell(nullptr), 0u);
  EXPECT_EQ(api.getsize(nullptr), 0u);
  api.close(nullptr);
}

TEST(CabStatus, DecompressorResultsMapToEngineCodes) {
  const std::pair<int, uint32_t> table[] = {
      {0, 0},
      {2, JRV_E_FILE_IO},
      {3, JRV_E_READ_FILE},
      {4, JRV_E_WRITE_FILE},
      {6, JRV_E_NO_MEMORY},
      {12, JRV_E_NO_DISK_SPACE},
      {1, JRV_E_INTERNAL},
      {5, JRV_E_INTERNAL},
      {8, JRV_E_INTERNAL},
      {9, JRV_E_INTERNAL},
  };
  for (const auto& [result, status] : table) EXPECT_EQ(CabStatusOfResult(result), status) << result;
}

}  // namespace extractfilefromcab_test
