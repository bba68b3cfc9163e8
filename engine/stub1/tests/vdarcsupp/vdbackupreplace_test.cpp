// SPDX-License-Identifier: GPL-2.0-or-later
// A backup made where an archive of its name already lies. The old archive
// stays whole in its place until the new one is whole: after a failed run,
// after a cut at sampled writes of the new container and of its index, and
// in every state a cut between the folder moves leaves, a whole archive is
// there to read; run again as a user would, the backup completes and
// leaves neither a building nor an aside folder. The archives are judged
// by the outside index reader, qemu-img and the files mtools reads out of
// the containers; the old and the new one are told apart by a file only
// the newer source holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/archtable/archtable.h"
#include "engine/archtable/tablefield.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdarc/vdindex_fixture.h"
#include "engine/stub1/tests/vdarcsupp/hosttablefile.h"
#include "engine/stub1/tests/vdarcsupp/vdbackup_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackupmaker_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdincrement_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdmanage_fixture.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_backupindex.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_backupleftovers.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_backupreplace.h"
#include "mirel/errorcodes.h"
#include "testsupport/crashshim.h"
#include "testsupport/cutpoints.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vdbackupreplace_test {
namespace {

using namespace vdbackuptest;

constexpr char kName[] = "Cut";
constexpr char kNewer[] = "NEWER.TXT";
constexpr char kChildDir[] = "VX_VDBREP_DIR";

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

struct Host {
  static inline int32_t answer = 1;
  static inline int asked = 0;
  static int32_t Answer(uint32_t, void*) {
    ++asked;
    return answer;
  }
};

class VdBackupReplace : public BackupMakingTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    root_ = work_.path();
    if (const char* dir = std::getenv(kChildDir)) root_ = dir;
    VX_NEED_TOOLS("qemu-img", "python3", "mtype", "mcopy", "sha256sum");
    if (!std::getenv(kChildDir)) {
      ASSERT_NO_FATAL_FAILURE(UseFixture());
    }
    Host::answer = 1;
    Host::asked = 0;
    ExternCritAns = &Host::Answer;
  }

  // The sources and the old archive, made once for the build: old.img (the
  // MBR disk), new.img (the same disk with one more file) and arcs/<kName>,
  // the backup of old.img.
  void UseFixture() {
    if (!fixtureDir_.empty()) return;
    const vxtest::CachedFolder& made = vxtest::CachedFixture(
        {"vdbackupreplace", "", {}}, [this](const std::string& dir) { return MakeFixture(dir); });
    ASSERT_EQ(made.error, "");
    fixtureDir_ = made.path;
  }
  std::string MakeFixture(const std::string& dir) {
    std::string error = BackUpSources(dir, {"mbr.img"}, {{kName, VD_CONTAINER_VMDK, 1}});
    if (!error.empty()) return error;
    const std::string oldImage = dir + "/old.img", newImage = dir + "/new.img",
                      newer = dir + "/" + kNewer;
    return Made("cp --sparse=always " + ShellQuote(SourceDisks().mbr) + " " + ShellQuote(oldImage) +
                " && cp --sparse=always " + ShellQuote(oldImage) + " " + ShellQuote(newImage) +
                " && printf 'newer\\n' > " + ShellQuote(newer) + " && mcopy -i " +
                ShellQuote(newImage) + "@@" + std::to_string(kMbrFat * 512) + " " +
                ShellQuote(newer) + " ::" + kNewer);
  }
  static std::string Fixture(const std::string& name) { return fixtureDir_ + "/" + name; }
  std::string F(const std::string& name) const { return root_ + "/" + name; }
  std::string Folder() const { return F("arcs"); }
  std::string Own() const { return Folder() + "/" + kName; }
  std::string OwnIndex() const { return Own() + "/" + kName + ".qfi"; }
  std::string Building() const { return Folder() + "/" + VD_ArcSupp::kVDArcBuildingPrefix + kName; }
  std::string Aside() const { return Folder() + "/" + VD_ArcSupp::kVDArcAsidePrefix + kName; }

  // The backup as the host asks it: planned, then applied (`between` runs
  // after a planned run that passed, before the apply).
  uint32_t Backup(const std::string& source, const std::string& folder,
                  const std::function<void()>& between = {}) {
    if (uint32_t rc = Start(source)) return rc;
    auto request = Request(folder, kName, VD_CONTAINER_VMDK, {Disk(0)});
    const uint64_t step = OpenStep();
    uint32_t rc = stubAct(step, kBackup, request.data(), static_cast<uint32_t>(request.size()));
    if (rc == 0 && between) between();
    if (rc == 0) rc = stubAct(step, kApply, nullptr, 0);
    stubDone();
    return rc;
  }
  // The archive at the own place pinned, as the host pins one.
  uint32_t PinOwn() {
    if (uint32_t rc = Start("", STUBINIT_NO_DISKS)) return rc;
    _VD_ARCHIVE_PIN_INFO block{};
    block.selector.file.kind = SFI_HOST_PATH;
    std::strncpy(block.selector.file.path, OwnIndex().c_str(), sizeof block.selector.file.path - 1);
    block.pin = 1;
    const uint32_t rc = stubAct(0, vdmanagetest::kPin, &block, sizeof block);
    stubDone();
    return rc;
  }
  // An increment of the newer source on the archive at the own place.
  uint32_t IncrementOwn() {
    if (uint32_t rc = Start(NewSource())) return rc;
    auto request = vdincrementtest::IncrementRequest(OwnIndex(), {{0, 0}});
    const uint64_t step = OpenStep();
    uint32_t rc = stubAct(step, vdincrementtest::kIncrement, request.data(),
                          static_cast<uint32_t>(request.size()));
    if (rc == 0) rc = stubAct(step, kApply, nullptr, 0);
    stubDone();
    return rc;
  }
  // Every file of the archives' folder with its digest.
  std::string FolderDigest() {
    return Shell("cd " + ShellQuote(Folder()) +
                 " && find . -type f -print0 | sort -z | xargs -0 sha256sum");
  }
  std::string NewSource() {
    std::string image = F("new.img");
    if (!Exists(image))
      Shell("cp --sparse=always " + ShellQuote(Fixture("new.img")) + " " + ShellQuote(image));
    return image;
  }
  // The old archive, made once for the build from the older source,
  // copied into the test's folder (anything there before goes).
  void PutOld() {
    Shell("rm -rf " + ShellQuote(Folder()) + " && cp -a " + ShellQuote(Fixture("arcs")) + " " +
          ShellQuote(Folder()));
  }
  static std::vector<std::string> Layout(const std::string& image) {
    std::vector<std::string> rows;
    for (const auto& p : vxscan::SfdiskDump(image))
      rows.push_back(std::to_string(p.start) + "+" + std::to_string(p.size));
    return rows;
  }
  std::string FatFile(const std::string& image, const char* name, int* code) {
    return vxtest::RunShell("mtype -i " + ShellQuote(image) + "@@" + std::to_string(kMbrFat * 512) +
                                " ::" + name + " 2>/dev/null | sha256sum",
                            code);
  }
  // Which archive the index names: "old" or "new" when it is whole (its
  // records, its container, the files read out of it), else what is wrong.
  std::string Which(const std::string& index) {
    if (!Exists(index)) return "none";
    auto f = vdindextest::Oracle(index);
    if (f["count"] != "2" || f["torn"] != "0") return "torn index";
    const std::string container = index.substr(0, index.rfind('/')) + "/hdd-0.vmdk";
    int code = -1;
    vxtest::RunShell("qemu-img check -q " + ShellQuote(container), &code);
    if (code != 0) return "damaged container";
    const std::string raw = F("judged.raw");
    Shell("rm -f " + ShellQuote(raw) + " && qemu-img convert -O raw " + ShellQuote(container) +
          " " + ShellQuote(raw));
    EXPECT_EQ(Layout(raw), Layout(Fixture("old.img")));
    for (const char* name : kFatFiles) {
      int a = -1, b = -1;
      EXPECT_EQ(FatFile(raw, name, &a), FatFile(Fixture("old.img"), name, &b)) << name;
    }
    const std::string newer =
        vxtest::RunShell("mtype -i " + ShellQuote(raw) + "@@" + std::to_string(kMbrFat * 512) +
                             " ::" + kNewer + " 2>/dev/null",
                         &code);
    return code == 0 && newer == "newer\n" ? "new" : "old";
  }
  std::string GuidAt(const std::string& index) { return vdindextest::Oracle(index)["0.own.guid"]; }
  void ExpectNoLeftovers() {
    EXPECT_FALSE(Exists(Building()));
    EXPECT_FALSE(Exists(Aside()));
  }

  int RunChild(const std::string& file, const std::string& mode, uint64_t at) {
    const std::string command =
        std::string(kChildDir) + "=" + ShellQuote(root_) +
        " LD_PRELOAD=" + ShellQuote(vxtest::CrashShimPath()) +
        " VX_CRASH_FILE=" + ShellQuote(file) + " VX_CRASH_BY_NAME=1 VX_CRASH_MODE=" + mode +
        " VX_CRASH_AT=" + std::to_string(at) + " VX_CRASH_REPORT=" + ShellQuote(F("writes")) + " " +
        ShellQuote(self_) + " --gtest_filter=VdBackupReplace.ChildRunOfTheCut >/dev/null 2>&1";
    return std::system(command.c_str());
  }
  void Cuts(const std::string& file);

  std::string root_;
  std::string self_;
  inline static std::string fixtureDir_;  // this process's copy of the fixture
};

// The new archive takes the old one's place; the record names the place it
// now lies in; a file the user kept in the archive's folder stays there;
// the database row of the place now names the new archive.
TEST_F(VdBackupReplace, TheNewArchiveTakesTheOldOnesPlaceOnlyWhenWhole) {
  PutOld();
  ASSERT_FALSE(HasFatalFailure());
  Shell("printf 'mine\\n' > " + ShellQuote(Own() + "/mine.txt"));
  const std::string oldGuid = GuidAt(OwnIndex());
  ASSERT_FALSE(oldGuid.empty());
  struct Maker {
    Maker() { ArchiveDirectory::SetTableFileMaker(&vdarcdbtest::MakeHostFile); }
    ~Maker() {
      ArchiveDirectory::doneArchiveTable();
      ArchiveDirectory::SetTableFileMaker(nullptr);
    }
  } maker;
  auto table = [&] {
    ArchiveDirectory::IArchiveTable* t = ArchiveDirectory::getArchiveTable();
    t->setLocation((vdarcdbtest::kHostScheme + root_).c_str());
    t->setName("archive.dir");
    return t;
  };
  auto idOf = [](const std::string& guid) {
    const uint64_t v = std::stoull(guid, nullptr, 16);
    return ArchiveDirectory::ARC_GUID{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
  };
  auto exists = [&](ArchiveDirectory::IArchiveTable* t, const std::string& guid) {
    ArchiveDirectory::IsArcGUID row(idOf(guid), ArchiveDirectory::ArchiveID);
    return t->exists_(ArchiveDirectory::PredicateList(row));
  };
  {
    // The old archive's row, as its own backup left it.
    ArchiveDirectory::IArchiveTable* t = table();
    ArchiveDirectory::FieldList row;
    row << ArchiveDirectory::CTableField(ArchiveDirectory::ArchiveID, idOf(oldGuid))
        << ArchiveDirectory::CTableField(ArchiveDirectory::IndexLocation, OwnIndex().c_str())
        << ArchiveDirectory::CTableField(ArchiveDirectory::ArchiveType, 6)
        << ArchiveDirectory::CTableField(ArchiveDirectory::DBVersion, ArchiveDirectory::kDBVersion);
    ASSERT_EQ(t->insert_(row, nullptr, false), 0);
    ArchiveDirectory::ITransaction* saved = t->transaction_();
    ASSERT_NE(saved, nullptr);
    saved->commit();
    ASSERT_TRUE(Exists(F("archive.dir")));
  }

  ASSERT_EQ(Backup(NewSource(), Folder()), 0u);
  EXPECT_EQ(Host::asked, 1);
  EXPECT_EQ(Which(OwnIndex()), "new");
  const std::string newGuid = GuidAt(OwnIndex());
  EXPECT_NE(newGuid, oldGuid);
  EXPECT_EQ(vdindextest::Oracle(OwnIndex())["0.own.path"], OwnIndex());
  EXPECT_EQ(Shell("cat " + ShellQuote(Own() + "/mine.txt")), "mine\n");
  ExpectNoLeftovers();

  // A fresh table reads the saved file: the place's row names the new one.
  ArchiveDirectory::doneArchiveTable();
  ArchiveDirectory::IArchiveTable* t = table();
  t->load();
  EXPECT_TRUE(exists(t, newGuid));
  EXPECT_FALSE(exists(t, oldGuid));
}

// A new backup that fails (its building place cannot be made: a file of
// the user's bears its name) leaves the old archive byte for byte, and the
// user's file.
TEST_F(VdBackupReplace, AFailedNewBackupLeavesTheOldArchiveAsItWas) {
  PutOld();
  ASSERT_FALSE(HasFatalFailure());
  const std::string digest = Shell("cd " + ShellQuote(Own()) + " && sha256sum * ");
  Shell("printf 'user file\\n' > " + ShellQuote(Building()));
  EXPECT_NE(Backup(NewSource(), Folder()), 0u);
  EXPECT_EQ(Shell("cd " + ShellQuote(Own()) + " && sha256sum * "), digest);
  EXPECT_EQ(Which(OwnIndex()), "old");
  EXPECT_EQ(Shell("cat " + ShellQuote(Building())), "user file\n");
  EXPECT_FALSE(Exists(Aside()));
}

// What a cut backup left where the next backup of its name goes: in the
// archive's own folder (no index there) containers written part-way and
// the index under its pending name, or a half-built new archive in the
// building folder beside a whole old one. The next backup names each in
// its task log and removes it; the user's files in the folder stay, and
// the new archive is whole (the outside index reader, qemu-img and mtools
// judge it). Before, leftovers of other names than the new backup's stayed
// for good, and nothing said any were there.
TEST_F(VdBackupReplace, WhatACutBackupLeftIsNamedAndRemovedByTheNext) {
  struct Case {
    const char* name;
    bool old;                            // a whole old archive at the own place
    std::vector<std::string> leftovers;  // relative to the archives' folder
  };
  const std::string own = std::string(kName) + "/",
                    building =
                        std::string(VD_ArcSupp::kVDArcBuildingPrefix) + kName + "/" + kName + "/";
  const Case cases[] = {
      {"own folder",
       false,
       {own + kName + ".qfi.new", own + "hdd-0.vhdx", own + "hdd-1.qvhd", own + "hdd-1_e00.qbe",
        own + "hdd-1_e00.q01"}},
      {"building folder", true, {building + kName + ".qfi.new", building + "hdd-0.vmdk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.old) {
      PutOld();
      ASSERT_FALSE(HasFatalFailure());
    } else {
      Shell("rm -rf " + ShellQuote(Folder()) + " && mkdir -p " + ShellQuote(Own()));
    }
    for (const std::string& left : c.leftovers) {
      const std::string path = Folder() + "/" + left;
      Shell("mkdir -p " + ShellQuote(path.substr(0, path.rfind('/'))));
      const std::string ext = path.substr(path.rfind('.') + 1);
      if (ext == "vhdx" || ext == "vmdk")
        Shell("qemu-img create -q -f " + ext + " " + ShellQuote(path) +
              " 32M && truncate -s 4096 " + ShellQuote(path));
      else
        Shell("head -c 6000 /dev/urandom > " + ShellQuote(path));
    }
    // The user's files beside them.
    const std::vector<std::string> kept = {Own() + "/notes.txt", Own() + "/hdd-0.txt"};
    for (const std::string& k : kept) Shell("printf 'mine\\n' > " + ShellQuote(k));
    Shell("rm -f " + ShellQuote(root_) + "/zid*");
    ASSERT_EQ(Backup(NewSource(), Folder()), 0u);
    const std::string log = Shell("cat " + ShellQuote(root_) + "/zid*");
    EXPECT_EQ(Which(OwnIndex()), "new");
    ExpectNoLeftovers();
    for (const std::string& k : kept) EXPECT_EQ(Shell("cat " + ShellQuote(k)), "mine\n") << k;
    if (c.old) {
      EXPECT_NE(log.find("A backup cut before it ended left its folder '" + Building() +
                         "': it is removed\n"),
                std::string::npos)
          << log;
      continue;
    }
    for (const std::string& left : c.leftovers) {
      const std::string path = Folder() + "/" + left;
      EXPECT_NE(log.find("Remove file '" + path + "' a cut backup left ... Ok\n"),
                std::string::npos)
          << log;
      EXPECT_FALSE(Exists(path)) << path;
    }
  }
}

// Only the archive's own names are a cut backup's leftovers: never its
// index, another archive's pending index or a file a user named.
TEST(VdBackupLeftoverNames, OnlyTheArchivesOwnNamesAreLeftovers) {
  const std::pair<const char*, bool> cases[] = {
      {"Cut.qfi.new", true},   {"hdd-0.vmdk", true},     {"hdd-3.vhd", true},
      {"hdd-0.vhdx", true},    {"hdd-10.qvhd", true},    {"hdd-0-000002.vmdk", true},
      {"hdd-0_e00.qbe", true}, {"hdd-1_e07.q42", true},  {"hdd-0_e00.100", true},
      {"Cut.qfi", false},      {"Other.qfi.new", false}, {"notes.txt", false},
      {"hdd-0.txt", false},    {"hdd-.vmdk", false},     {"hdd-0.vmdk.bak", false},
      {"HDD-0.vmdk", false},   {"xhdd-0.vmdk", false},   {"hdd-0-12.vmdk", false},
  };
  for (const auto& [file, leftover] : cases)
    EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_IsBackupLeftoverName(file, kName), leftover) << file;
}

// Every state a cut between the folder moves can leave holds a whole
// archive where the next run looks (the own place, or the aside place
// while the own one is empty); the next run completes the replacement.
// While the own place is empty the planned run still asks before the
// aside archive is replaced; a refusal leaves it all as it was.
TEST_F(VdBackupReplace, ACutBetweenTheFolderMovesIsFinishedByTheNextRun) {
  PutOld();
  ASSERT_FALSE(HasFatalFailure());
  const std::string other = F("other");
  Shell("mkdir -p " + ShellQuote(other));
  ASSERT_EQ(Backup(NewSource(), other), 0u);
  const std::string whole = other + "/" + kName;
  const std::string asideArchive = Aside() + "/" + kName;
  auto q = [](const std::string& s) { return ShellQuote(s); };
  struct Case {
    const char* what;
    std::string make;
    std::string own, aside;  // what Which() finds before the run
  };
  const Case cases[] = {
      {"new whole in its building place, old in its own",
       "mkdir -p " + q(Building()) + " && cp -a " + q(whole) + " " + q(Building() + "/" + kName),
       "old", "none"},
      {"old moved aside, new not yet in",
       "mkdir -p " + q(Aside()) + " " + q(Building()) + " && mv " + q(Own()) + " " +
           q(asideArchive) + " && cp -a " + q(whole) + " " + q(Building() + "/" + kName),
       "none", "old"},
      {"new in its place, old not yet deleted",
       "mkdir -p " + q(Aside()) + " && mv " + q(Own()) + " " + q(asideArchive) + " && cp -a " +
           q(whole) + " " + q(Own()),
       "new", "old"},
      {"old's index deleted, its container not",
       "mkdir -p " + q(Aside()) + " && mv " + q(Own()) + " " + q(asideArchive) + " && cp -a " +
           q(whole) + " " + q(Own()) + " && rm " + q(asideArchive + "/" + kName + ".qfi"),
       "new", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutOld();
    Shell(c.make);
    EXPECT_EQ(Which(OwnIndex()), c.own);
    EXPECT_EQ(Which(asideArchive + "/" + kName + ".qfi"), c.aside);
    if (c.own == "none") {
      Host::answer = 0;
      EXPECT_EQ(Backup(NewSource(), Folder()), JRV_E_BROKEN_BY_USER);
      EXPECT_EQ(Which(asideArchive + "/" + kName + ".qfi"), c.aside);
      Host::answer = 1;
    }
    ASSERT_EQ(Backup(NewSource(), Folder()), 0u);
    EXPECT_EQ(Which(OwnIndex()), "new");
    ExpectNoLeftovers();
  }
}

// An archive that may not be deleted (pinned; a base with an increment on
// it, whose containers the increment's are differences over) may not be
// replaced either. The planned run refuses it without asking; an archive
// that became so after the planned run is refused by the applied one.
// Either way nothing is written: every file of the folder keeps its bytes
// and no building or aside folder is left. A lone unpinned archive is
// replaced as before.
TEST_F(VdBackupReplace, AnArchiveThatMayNotBeDeletedIsNotReplaced) {
  struct Case {
    const char* what;
    std::function<uint32_t()> make;
    uint32_t rc;
  };
  const Case cases[] = {
      {"pinned", [&] { return PinOwn(); }, JRV_E_VD_ARC_PINNED},
      {"base of a chain", [&] { return IncrementOwn(); }, JRV_E_VD_CANT_DELETE},
      {"lone and unpinned", [] { return 0u; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutOld();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(c.make(), 0u);
    // The archive is what the case says, as the outside reader reads it.
    const auto own = vdmanagetest::RefOf(OwnIndex(), 0);
    ASSERT_FALSE(own.empty());
    EXPECT_EQ((std::stoi(own.at("flags")) & VD_Arc::VDREF_PINNED) != 0,
              c.rc == JRV_E_VD_ARC_PINNED);
    EXPECT_EQ(!vdmanagetest::RefOf(OwnIndex(), 1).empty(), c.rc == JRV_E_VD_CANT_DELETE);
    const std::string kept = F("kept");
    Shell("rm -rf " + ShellQuote(kept) + " && cp -a " + ShellQuote(Folder()) + " " +
          ShellQuote(kept));
    const std::string digest = FolderDigest();

    // Refused where the question would be asked.
    Host::asked = 0;
    EXPECT_EQ(Backup(NewSource(), Folder()), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(Host::asked, 0);
      EXPECT_EQ(FolderDigest(), digest);
    } else {
      EXPECT_EQ(Host::asked, 1);
      EXPECT_EQ(Which(OwnIndex()), "new");
    }
    ExpectNoLeftovers();

    // Planned over the lone archive, applied over the case's.
    PutOld();
    EXPECT_EQ(Backup(NewSource(), Folder(),
                     [&] {
                       Shell("rm -rf " + ShellQuote(Folder()) + " && cp -a " + ShellQuote(kept) +
                             " " + ShellQuote(Folder()));
                     }),
              c.rc);
    if (c.rc != 0)
      EXPECT_EQ(FolderDigest(), digest);
    else
      EXPECT_EQ(Which(OwnIndex()), "new");
    ExpectNoLeftovers();
  }
}

// The child run: the backup over the old archive, unless the crash shim
// ends the program.
TEST_F(VdBackupReplace, ChildRunOfTheCut) {
  if (!std::getenv(kChildDir)) GTEST_SKIP() << "only the crash test runs it";
  ASSERT_EQ(Backup(F("new.img"), Folder()), 0u);
}

void VdBackupReplace::Cuts(const std::string& file) {
  VX_NEED_CRASH_SHIM();
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  self_ = exe;
  NewSource();
  PutOld();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(RunChild(file, "count", 0), 0);
  const uint64_t total = std::stoull("0" + Shell("cat " + ShellQuote(F("writes"))));
  ASSERT_GT(total, 0u);
  for (const int64_t cut : vxtest::CutPoints(total, total <= 8)) {
    SCOPED_TRACE("cut after " + std::to_string(cut + 1) + " of " + std::to_string(total));
    PutOld();
    const int status = RunChild(file, "kill", static_cast<uint64_t>(cut) + 1);
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 137) << status;
    // Nothing moves before the new archive is whole.
    EXPECT_EQ(Which(OwnIndex()), "old");
    ASSERT_EQ(Backup(F("new.img"), Folder()), 0u);
    EXPECT_EQ(Which(OwnIndex()), "new");
    ExpectNoLeftovers();
  }
}

TEST_F(VdBackupReplace, ACutNewContainerLeavesTheOldArchiveWhole) {
  Cuts(Building() + "/" + kName + "/hdd-0.vmdk");
}
TEST_F(VdBackupReplace, ACutNewIndexLeavesTheOldArchiveWhole) {
  Cuts(Building() + "/" + kName + "/" + kName + ".qfi" + VD_ArcSupp::kVDArcIndexPending);
}

}  // namespace
}  // namespace vdbackupreplace_test
