// SPDX-License-Identifier: GPL-2.0-or-later
// Action 870 over containers made by qemu-img from small MBR images with
// FAT partitions: the index it writes is read by the outside reader, the
// archive it makes answers 852 to 854 with the layout sfdisk reads from
// the source image, and the containers and the user's other files stay as
// they were. Refused requests leave the folder as it was; an existing
// index goes only after the user agrees. The open-archive list finds an
// index beside a container file and builds one for a container that has
// none, after asking.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdarcindex.h"
#include "engine/api/actblocks_vdarcinfo.h"
#include "engine/api/actcodes.h"
#include "engine/api/questioncodes.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdarc/vdindex_fixture.h"
#include "engine/stub1/tests/vdrive/vmdkchain.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_createindex.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"
#include "testsupport/command.h"
#include "testsupport/fixturecache.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vdcreateindex_test {
namespace {

using vxtest::ShellQuote;

// The four action codes the tests send through stubAct: one builds the index, the other three read
// the finished archive back as a whole, by disk and by partition.
constexpr uint32_t kCreateIndex = Code(ActCode::createVirtualDrivesArchiveIndex),
                   kInfo = Code(ActCode::getVirtualDrivesArchiveInfo),
                   kDiskInfo = Code(ActCode::getVirtualDrivesArchiveDiskInfo),
                   kPartInfo = Code(ActCode::getVirtualDrivesArchivePartInfo);
// The bit expected in the flags of the index's first record as the outside reader prints them. It
// is written out here, so that check does not lean on the engine's VDINFO_INDEX_AFTERWARDS, which
// is used on the answer of 852.
constexpr uint32_t kIndexAfterwards = 0x400;

std::string Sh(const std::string& command) { return vxtest::ShOk(command); }

// lstat does not follow links, so a dangling symbolic link at the path counts as existing too.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The partitions of an image as sfdisk's JSON gives them: "start+size".
std::vector<std::string> SfdiskLayout(const std::string& image) {
  // sfdisk gives start and size in sectors, and the small Python program reduces each partition to
  // one line. For the fixture one.img that is "2048+24576"; for two.img it is "2048+8192" and
  // "10240+20480". ArchivedLayout builds the same form, so the two vectors compare directly.
  const std::string rows = Sh("sfdisk -J " + ShellQuote(image) +
                              " | python3 -c 'import json,sys\n"
                              "for p in json.load(sys.stdin)[\"partitiontable\"][\"partitions\"]:\n"
                              "    print(\"%d+%d\" % (p[\"start\"], p[\"size\"]))'");
  std::vector<std::string> out;
  std::istringstream in(rows);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// Every file under a folder with its digest (but the one named `except`):
// what a refusal must leave.
std::string Listing(const std::string& folder, const std::string& except = "") {
  // Paths are relative to the folder and sorted, because find promises no order; two listings are
  // then equal exactly when names and contents are. `-type f` leaves out empty folders and links,
  // and `except` matches that name at any depth. With no files at all, `-r` keeps sha256sum from
  // running on empty input.
  std::string find = "find . -type f";
  if (!except.empty()) find += " ! -name " + ShellQuote(except);
  return Sh("cd " + ShellQuote(folder) + " && " + find + " | sort | xargs -r sha256sum");
}

// Stands in for the user when the engine asks something. The members are static because the
// callback is a plain function without an object, so the values outlive a test and SetUp has to
// reset them.
struct Host {
  static inline int32_t answer = 1;
  static inline std::vector<std::string> asked;
  static int32_t Answer(uint32_t code, void* data) {
    // Other kinds of question are answered 1 and not recorded, so `asked` counts message boxes
    // alone.
    if (code != CRITANS_MESSAGE_BOX) return 1;
    const auto* box = static_cast<const MESSAGE_BOX_QUESTION*>(data);
    asked.emplace_back(box->text ? box->text : "");
    return answer;
  }
};

struct Locator {
  uint32_t kind;
  std::string path;
};

// The request of 870: the name, the password and the locators; `count`
// overrides the count written into the block.
std::vector<uint8_t> Request(const std::string& name, const std::vector<Locator>& locators,
                             const std::string& password = "", int64_t count = -1) {
  // The block has room for at least one locator even when the list is empty, and starts as zeros.
  // Each strncpy stops one byte before the field's end, so texts stay terminated and longer ones
  // are cut without notice.
  const uint32_t n = static_cast<uint32_t>(locators.size());
  std::vector<uint8_t> b(CreateArcIndexBlockLength(n ? n : 1), 0);
  auto* r = reinterpret_cast<_CREATE_VIRTUAL_DRIVES_ARCHIVE_INDEX_INFO*>(b.data());
  std::strncpy(r->name, name.c_str(), sizeof r->name - 1);
  std::strncpy(r->password, password.c_str(), sizeof r->password - 1);
  // `count` is 64 bits wide so that -1 can mean "use the real number" while 0xFFFFFFFF can still
  // be passed as a stated count.
  r->locatorCount = count >= 0 ? static_cast<uint32_t>(count) : n;
  for (uint32_t i = 0; i < n; ++i) {
    auto* l = reinterpret_cast<_VIRTUAL_DRIVE_LOCATOR*>(b.data() + kCreateArcIndexHead +
                                                        i * sizeof(_VIRTUAL_DRIVE_LOCATOR));
    l->kind = locators[i].kind;
    std::strncpy(l->file.path, locators[i].path.c_str(), sizeof l->file.path - 1);
  }
  return b;
}

TEST(CreateIndexRequest, TheIndexPathIsTheLastContainersFolderAndTheName) {
  struct Case {
    const char* container;
    const char* index;  // null: refused
  };
  // The folder with its closing slash takes 1022 characters; with "n.qfi" the path would have
  // 1027, which is the case expected to be refused for length.
  const std::string longFolder = "/" + std::string(1020, 'd') + "/c.vmdk";
  // The cut is at the last separator of either kind: "/mixed\c.vmdk" keeps "/mixed\" although a
  // slash comes earlier. A container without a folder gives an index without one.
  for (const Case& c :
       {Case{"/vms/a/c.vmdk", "/vms/a/n.qfi"}, Case{"C:\\x\\c.vmdk", "C:\\x\\n.qfi"},
        Case{"/mixed\\c.vmdk", "/mixed\\n.qfi"}, Case{"c.vmdk", "n.qfi"}, Case{"/c.vmdk", "/n.qfi"},
        Case{longFolder.c_str(), nullptr}}) {
    SCOPED_TRACE(c.container);
    char out[VD_ArcSupp::kVDArcPathBytes];
    // Filling the buffer with a visible character makes a missing terminator or an unwritten
    // result fail the comparison, where zeros could hide it.
    std::memset(out, 'x', sizeof out);
    const bool made = VD_ArcSupp::VD_ArcSupp_FormatCreateIndexPath(c.container, "n", out);
    EXPECT_EQ(made, c.index != nullptr);
    if (c.index) {
      EXPECT_STREQ(out, c.index);
    }
  }
}

// The stated count may be smaller than what the block holds (3 held, 2 stated), and zero passes at
// this stage; the action turns it down later. One byte missing from the last stated locator is
// enough for a refusal. 0xFFFFFFFF and 0x80000000 would be negative as signed 32-bit numbers, so
// they guard the comparison against being made signed.
TEST(CreateIndexRequest, LocatorsAreTakenOnlyWhenTheBlockHoldsThemAll) {
  struct Case {
    uint32_t locators;  // in the block
    int64_t count;      // stated
    int64_t cut;        // bytes taken off the block's end
    JRV_STATUS rc;
  };
  for (const Case& c :
       {Case{1, 1, 0, JRV_OK}, Case{1, 0, 0, JRV_OK}, Case{3, 3, 0, JRV_OK}, Case{3, 2, 0, JRV_OK},
        Case{3, 3, 1, JRV_E_PARAM_TOO_SMALL}, Case{1, 2, 0, JRV_E_PARAM_TOO_SMALL},
        Case{1, 1, 1, JRV_E_PARAM_TOO_SMALL}, Case{2, 0xFFFFFFFF, 0, JRV_E_PARAM_TOO_SMALL},
        Case{2, 0x80000000, 0, JRV_E_PARAM_TOO_SMALL}}) {
    SCOPED_TRACE(std::to_string(c.locators) + " " + std::to_string(c.count));
    std::vector<Locator> ls(c.locators, Locator{VDL_FILE, "/v/c.vmdk"});
    std::vector<uint8_t> b = Request("n", ls, "", c.count);
    b.resize(b.size() - static_cast<size_t>(c.cut));
    const _VIRTUAL_DRIVE_LOCATOR* got = nullptr;
    // A starting value that matches none of the accepted counts shows that the function writes the
    // count, also when it is zero.
    uint32_t n = 7;
    EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_GetCreateIndexLocators(b.data(), b.size(), &got, &n), c.rc);
    if (c.rc != JRV_OK) continue;
    EXPECT_EQ(n, static_cast<uint32_t>(c.count));
    // The locators begin right after the 341-byte head. The pointer leads into the block itself,
    // so it is valid no longer than `b` is.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(got), b.data() + 341);
  }
  const _VIRTUAL_DRIVE_LOCATOR* got = nullptr;
  uint32_t n = 0;
  // A missing block is a bad parameter, not a short one, even when the stated length would be
  // enough for one locator.
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_GetCreateIndexLocators(nullptr, 2196, &got, &n),
            JRV_E_BAD_PARAMETER);
}

TEST(CreateIndexRequest, OnlyLocalContainerFilesOfOneFolderAreTaken) {
  using Why = VD_ArcSupp::CreateIndexRefusal::Why;
  // `refused` is the index of the locator at fault, `paths` the number of paths collected by then,
  // and `last` the index of the last one collected. Rows that succeed carry a placeholder in `why`
  // and `refused`, which the loop does not compare.
  struct Case {
    const char* what;
    std::vector<Locator> locators;
    JRV_STATUS rc;
    Why why;
    uint32_t refused, paths, last;
  };
  // A locator that is no usable file ends the collecting at once: with the ESX disk second, one
  // path is held and `last` is 0. Folders are compared after all paths are in, against the last
  // one, so the "/b" row reports locator 0 with 3 paths collected. Bare names share the empty
  // folder and pass.
  const std::vector<Case> cases = {
      {"files", {{VDL_FILE, "/a/x.vmdk"}, {VDL_FILE, "/a/y.vmdk"}}, JRV_OK, Why::NotAFile, 0, 2, 1},
      {"an ESX disk",
       {{VDL_FILE, "/a/x.vmdk"}, {VDL_ESX, "/a/y.vmdk"}},
       JRV_E_BAD_PARAMETER,
       Why::NotAFile,
       1,
       1,
       0},
      {"an agent disk first",
       {{VDL_REMOTE_AGENT, "qrm://x"}},
       JRV_E_BAD_PARAMETER,
       Why::NotAFile,
       0,
       0,
       0},
      {"no kind", {{VDL_NONE, "/a/x.vmdk"}}, JRV_E_BAD_PARAMETER, Why::NotAFile, 0, 0, 0},
      {"an empty path", {{VDL_FILE, ""}}, JRV_E_BAD_PARAMETER, Why::NotAFile, 0, 0, 0},
      {"a path without its end",
       {{VDL_FILE, std::string(1024, 'p')}},
       JRV_E_BAD_PARAMETER,
       Why::NotAFile,
       0,
       0,
       0},
      {"another folder than the last",
       {{VDL_FILE, "/b/x.vmdk"}, {VDL_FILE, "/a/y.vmdk"}, {VDL_FILE, "/a/z.vmdk"}},
       JRV_E_BAD_PARAMETER,
       Why::AnotherFolder,
       0,
       3,
       2},
      {"a folder inside the last one's",
       {{VDL_FILE, "/a/x.vmdk"}, {VDL_FILE, "/a/b/y.vmdk"}},
       JRV_E_BAD_PARAMETER,
       Why::AnotherFolder,
       0,
       2,
       1},
      {"bare names", {{VDL_FILE, "x.vmdk"}, {VDL_FILE, "y.vmdk"}}, JRV_OK, Why::NotAFile, 0, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = Request("n", c.locators);
    // Request would cut this path to 1023 characters and leave a terminator. Writing over the
    // whole field, which begins 169 bytes into the locator, removes it, so the reader has to
    // notice that the text does not end within its field.
    if (c.locators[0].path.size() == 1024)
      std::memset(b.data() + kCreateArcIndexHead + 169, 'p', 1024);
    const _VIRTUAL_DRIVE_LOCATOR* ls = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(VD_ArcSupp::VD_ArcSupp_GetCreateIndexLocators(b.data(), b.size(), &ls, &n), JRV_OK);
    VD_ArcCore::RecordList<char> paths;
    // 99 is no index in these cases, so an output that was left unwritten cannot pass for a right
    // one.
    uint32_t last = 99;
    VD_ArcSupp::CreateIndexRefusal refused{Why::NotAFile, 99};
    EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_GetCreateIndexPaths(ls, n, &paths, &last, &refused), c.rc);
    EXPECT_EQ(paths.getCount(), c.paths);
    if (c.rc != JRV_OK) {
      EXPECT_EQ(refused.locator, c.refused);
      EXPECT_EQ(refused.why, c.why);
    }
    // With no path collected there is no last one, so `last` is compared only when the list has
    // entries.
    if (c.paths) {
      EXPECT_EQ(last, c.last);
    }
    uint32_t i = 0;
    for (auto it = paths.begin(); it.isValid(); it++, ++i) EXPECT_EQ(it.get(), c.locators[i].path);
  }
}

// Each test works on copies in its own work folder; the source images and containers are built
// once and shared. The engine runs without disks, so everything the archive knows must come from
// the container files.
class VdCreateIndex : public vxstub::EngineTest {
 protected:
  // Two source images and their containers, made once: one partition,
  // and two.
  // Two source disks of FAT partitions (one.img, two.img), each converted
  // into a VMDK container, and a blank container, made once for the build.
  static std::string MakeSources(const std::string& dir) {
    // The steps are joined with &&, so the first failure ends the build and its output comes back
    // as the error; an empty string means success. sfdisk counts 512-byte sectors while mkfs.fat
    // takes its offset in sectors but its size in KiB: 24576 sectors become 12288, 8192 become
    // 4096, and 20480 become 10240. That last number equals the second partition's start sector by
    // coincidence.
    const std::string one = ShellQuote(dir + "/one.img"), two = ShellQuote(dir + "/two.img");
    std::string command =
        "truncate -s 16M " + one +
        " && printf 'label: dos\\nstart=2048, size=24576, type=6\\n' | sfdisk -q --no-reread "
        "--no-tell-kernel " +
        one + " && mkfs.fat -n ONE --offset 2048 " + one + " 12288 >/dev/null && truncate -s 16M " +
        two +
        " && printf 'label: dos\\nstart=2048, size=8192, type=6\\nstart=10240, size=20480, "
        "type=c\\n' | sfdisk -q --no-reread --no-tell-kernel " +
        two + " && mkfs.fat -n TWOA --offset 2048 " + two +
        " 4096 >/dev/null && mkfs.fat -n TWOB --offset 10240 " + two +
        " 10240 >/dev/null && qemu-img create -q -f vmdk " + ShellQuote(dir + "/blank.vmdk") +
        " 16M";
    for (const char* n : {"one", "two"})
      command += " && qemu-img convert -f raw -O vmdk " + ShellQuote(dir + "/" + n + ".img") + " " +
                 ShellQuote(dir + "/" + n + ".vmdk");
    std::string said;
    return vxtest::RunCommand(command, &said) == 0 ? std::string() : command + "\n" + said;
  }
  static std::string Fixture(const std::string& name) { return dir_ + "/" + name; }

  void SetUp() override {
    vxstub::EngineTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("qemu-img", "python3");
    // The folder is kept for the whole process. It is stored after the error check, so a failed
    // build leaves it empty and the next test asks the cache again.
    if (dir_.empty()) {
      const vxtest::CachedFolder& made =
          vxtest::CachedFixture({"vdcreateindex", "", {}}, MakeSources);
      ASSERT_EQ(made.error, "");
      dir_ = made.path;
    }
    ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
    // Earlier tests change the answer and add to the list; without this reset the counts of
    // questions would depend on the order of the tests.
    Host::answer = 1;
    Host::asked.clear();
    ExternCritAns = Host::Answer;
  }
  void TearDown() override {
    // Archives opened through Info stay in the open-archive list, which is emptied before the base
    // class takes the engine down.
    VD_Arc::VD_Arc_VDArcList_Clear(false);
    vxstub::EngineTest::TearDown();
  }

  std::string F(const std::string& name) const { return work_.path() + "/" + name; }
  // A copy of a fixture container in a folder of the test.
  std::string Place(const std::string& container, const std::string& folder,
                    const std::string& as = "") {
    // Copying keeps the shared fixture untouched. Several containers can be placed in one folder,
    // and `as` gives the copy another file name, which matters where the index takes its name from
    // the container.
    Sh("mkdir -p " + ShellQuote(F(folder)));
    std::string to = F(folder) + "/" + (as.empty() ? container : as);
    Sh("cp " + ShellQuote(Fixture(container)) + " " + ShellQuote(to));
    return to;
  }
  uint32_t Act(std::vector<uint8_t>& block) {
    return stubAct(0, kCreateIndex, block.data(), static_cast<uint32_t>(block.size()));
  }
  // 852 about the archive of a file; its identifier into *id.
  uint32_t Info(const std::string& file, bool rebuild, std::vector<uint8_t>* b,
                uint64_t* id = nullptr) {
    // The block is cleared first, so a vector used again carries nothing over from the previous
    // answer. The engine writes its answer into the same block, including the selector's path, and
    // the identifier is read whatever the result code is.
    b->assign(kVDArcInfoFixed, 0);
    auto* info = reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_INFO*>(b->data());
    std::strncpy(info->selector.file.path, file.c_str(), sizeof info->selector.file.path - 1);
    info->noRebuild = rebuild ? 0 : 1;
    const uint32_t rc = stubAct(0, kInfo, b->data(), kVDArcInfoFixed);
    if (id) *id = info->arcGuid;
    return rc;
  }
  static const _GET_VIRTUAL_DRIVES_ARCHIVE_INFO& AsInfo(const std::vector<uint8_t>& b) {
    return *reinterpret_cast<const _GET_VIRTUAL_DRIVES_ARCHIVE_INFO*>(b.data());
  }
  // The archived partitions of a disk as 854 gives them: "start+size".
  std::vector<std::string> ArchivedLayout(uint64_t id, uint32_t disk, std::string* container) {
    // The disk's answer gives the number of partitions, then each one is asked for by index. The
    // checks here do not stop the test: if the disk request fails and the zeroed block stays as it
    // was, the list is empty and the caller's comparison fails as well.
    std::vector<uint8_t> d(kVDArcDiskInfoFixed, 0);
    auto* di = reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_DISK_INFO*>(d.data());
    di->arcGuid = id;
    di->item.diskIndex = disk;
    EXPECT_EQ(stubAct(0, kDiskInfo, d.data(), kVDArcDiskInfoFixed), 0u);
    if (container) *container = di->containerFile.path;
    std::vector<std::string> rows;
    for (uint32_t p = 0; p < di->partCount; ++p) {
      std::vector<uint8_t> b(kVDArcPartInfoFixed, 0);
      auto* pi = reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_PART_INFO*>(b.data());
      pi->arcGuid = id;
      pi->item.diskIndex = disk;
      pi->item.partIndex = p;
      EXPECT_EQ(stubAct(0, kPartInfo, b.data(), kVDArcPartInfoFixed), 0u) << p;
      rows.push_back(std::to_string(uint64_t{pi->part.NewStart}) + "+" +
                     std::to_string(uint64_t{pi->part.Size}));
    }
    return rows;
  }
  std::string TaskLog() {
    // Without a log file cat fails; `|| true` turns that into an empty string, which the refusal
    // test reads as "nothing was logged".
    return Sh("cat " + ShellQuote(work_.path()) + "/zid* 2>/dev/null || true");
  }

  inline static std::string dir_;  // this process's copy of the sources
};

TEST_F(VdCreateIndex, ContainersMadeElsewhereBecomeAnArchiveWithTheSourceLayout) {
  // The order of the locators becomes the order of the disks: `a` is disk 0 and `b` is disk 1 in
  // the checks below.
  const std::string a = Place("one.vmdk", "vms"), b = Place("two.vmdk", "vms");
  Sh("printf 'mine' > " + ShellQuote(F("vms/notes.txt")));
  const std::string before = Listing(F("vms"));
  auto request = Request("made", {{VDL_FILE, a}, {VDL_FILE, b}});
  ASSERT_EQ(Act(request), 0u);
  const std::string index = F("vms/made.qfi");
  ASSERT_TRUE(Exists(index));
  // No file under the index's name with ".new" added may remain once the action has succeeded.
  EXPECT_FALSE(Exists(index + ".new"));
  EXPECT_TRUE(Host::asked.empty());

  auto f = vdindextest::Oracle(index);
  // These are records, not disks: two containers give one "VDa:" and one "VDr:" record, the same
  // number as one container gives. Both records carry the same identifier.
  EXPECT_EQ(f["count"], "2");
  EXPECT_EQ(f["torn"], "0");
  EXPECT_EQ(f["0.tag"], "VDa:");
  EXPECT_EQ(f["0.name"], "made");
  EXPECT_EQ(f["0.disks"], "2");
  EXPECT_EQ(f["0.own.path"], index);
  EXPECT_NE(std::stoul(f["0.flags"]) & kIndexAfterwards, 0u);
  EXPECT_EQ(f["1.tag"], "VDr:");
  EXPECT_EQ(f["1.own.guid"], f["0.own.guid"]);

  std::vector<uint8_t> info;
  uint64_t id = 0;
  ASSERT_EQ(Info(index, false, &info, &id), 0u);
  EXPECT_EQ(AsInfo(info).containerType, uint32_t{VD_CONTAINER_VMDK});
  EXPECT_EQ(AsInfo(info).diskCount, 2u);
  // The flags are an array of bytes with the lowest first, so a bit from 8 to 15 is looked for in
  // flags[1] after shifting it down by 8.
  EXPECT_NE(AsInfo(info).flags[1] & (VDINFO_INDEX_AFTERWARDS >> 8), 0);
  std::string container;
  EXPECT_EQ(ArchivedLayout(id, 0, &container), SfdiskLayout(Fixture("one.img")));
  EXPECT_EQ(container, a);
  EXPECT_EQ(ArchivedLayout(id, 1, &container), SfdiskLayout(Fixture("two.img")));
  EXPECT_EQ(container, b);

  // Only the index is new: the containers were only read.
  EXPECT_EQ(Listing(F("vms"), "made.qfi"), before);
  Sh("qemu-img check -q -f vmdk " + ShellQuote(a) + " && qemu-img check -q -f vmdk " +
     ShellQuote(b));

  const std::string log = TaskLog();
  EXPECT_NE(log.find(std::string(80, '#') + "\nCreateArcIndex for 2 virtual drives:\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Virtual drive 0 path: " + a + "\n"), std::string::npos);
  EXPECT_NE(log.find("Virtual drive 1 path: " + b + "\n"), std::string::npos);
  EXPECT_NE(log.find("\nVirtual drives index path: " + index + "\n"), std::string::npos);
  EXPECT_NE(log.find("\nCreateArcIndex result: 0x0 (\"Successful operation\")\n"),
            std::string::npos);
}

// The archive names its containers by file name beside its index: a
// container of another folder would be looked for where it is not.
TEST_F(VdCreateIndex, ContainersOfSeveralFoldersAreRefused) {
  // The last container's folder is the one that counts, so it is drive 0 in "first" that the log
  // reports.
  const std::string a = Place("two.vmdk", "first"), b = Place("one.vmdk", "second");
  const std::string first = Listing(F("first")), second = Listing(F("second"));
  auto request = Request("where", {{VDL_FILE, a}, {VDL_FILE, b}});
  EXPECT_EQ(Act(request), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(Listing(F("first")), first);
  EXPECT_EQ(Listing(F("second")), second);
  EXPECT_NE(TaskLog().find("!!!Error: Virtual drive 0 does not lie beside the last one\n"),
            std::string::npos);
}

TEST_F(VdCreateIndex, RefusedRequestsLeaveTheFolderAsItWas) {
  const std::string c = Place("one.vmdk", "vms");
  Sh("printf 'mine' > " + ShellQuote(F("vms/notes.txt")));
  const std::string before = Listing(F("vms"));
  // `logged` tells the two stages of refusal apart. A bad length, count or name is turned down
  // before a task log exists; a fault in the locators themselves, or having none, is found later
  // and leaves a log with the result in it.
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    uint32_t length;  // 0: the block's own
    JRV_STATUS rc;
    bool logged;
  };
  const std::vector<Case> cases = {
      {"one byte short", Request("r", {{VDL_FILE, c}}), 2195, JRV_E_PARAM_TOO_SMALL, false},
      {"count beyond the block", Request("r", {{VDL_FILE, c}}, "", 2), 0, JRV_E_PARAM_TOO_SMALL,
       false},
      {"count of all ones", Request("r", {{VDL_FILE, c}}, "", 0xFFFFFFFF), 0, JRV_E_PARAM_TOO_SMALL,
       false},
      {"empty name", Request("", {{VDL_FILE, c}}), 0, JRV_E_BAD_PARAMETER, false},
      {"name with a separator", Request("a/b", {{VDL_FILE, c}}), 0, JRV_E_VD_NAME_CHARS, false},
      {"name with a wildcard", Request("a*b", {{VDL_FILE, c}}), 0, JRV_E_VD_NAME_CHARS, false},
      {"no locators", Request("r", {{VDL_FILE, c}}, "", 0), 0, JRV_E_BAD_PARAMETER, true},
      {"an ESX disk among them", Request("r", {{VDL_FILE, c}, {VDL_ESX, "[ds] vm/vm.vmdk"}}), 0,
       JRV_E_BAD_PARAMETER, true},
      {"an unknown kind", Request("r", {{7, c}}), 0, JRV_E_BAD_PARAMETER, true},
      {"a file locator without a path", Request("r", {{VDL_FILE, c}, {VDL_FILE, ""}}), 0,
       JRV_E_BAD_PARAMETER, true},
  };
  // The case is taken by copy because stubAct needs a block it may write to. The logs are removed
  // before each request, so what TaskLog returns belongs to this case alone.
  for (Case k : cases) {
    SCOPED_TRACE(k.what);
    Sh("rm -f " + ShellQuote(work_.path()) + "/zid*");
    const uint32_t length = k.length ? k.length : static_cast<uint32_t>(k.block.size());
    EXPECT_EQ(stubAct(0, kCreateIndex, k.block.data(), length), k.rc);
    EXPECT_EQ(Listing(F("vms")), before);
    const std::string log = TaskLog();
    EXPECT_EQ(log.empty(), !k.logged) << log;
    if (k.logged) {
      EXPECT_NE(log.find("CreateArcIndex result: 0x1100a (!!!Error: "), std::string::npos) << log;
    }
  }
  EXPECT_EQ(stubAct(0, kCreateIndex, nullptr, 0), JRV_E_BAD_PARAMETER);
  // A container that is not there: nothing is left behind either.
  auto missing = Request("r", {{VDL_FILE, F("vms/gone.vmdk")}});
  EXPECT_NE(Act(missing), 0u);
  EXPECT_EQ(Listing(F("vms")), before);
  EXPECT_TRUE(Host::asked.empty());
}

TEST_F(VdCreateIndex, AnExistingIndexGoesOnlyWhenTheUserAgrees) {
  const std::string c = Place("one.vmdk", "vms");
  auto first = Request("same", {{VDL_FILE, c}});
  ASSERT_EQ(Act(first), 0u);
  const std::string index = F("vms/same.qfi");
  const std::string oldGuid = vdindextest::Oracle(index)["0.own.guid"];
  const std::string before = Listing(F("vms"));
  struct Case {
    int32_t answer;
    JRV_STATUS rc;
  };
  // Both 0 and -1 count as a refusal. The user is asked exactly once, and the digests show that
  // the old index keeps its contents, not merely its name.
  for (const Case& k : {Case{0, JRV_E_BROKEN_BY_USER}, Case{-1, JRV_E_BROKEN_BY_USER}}) {
    SCOPED_TRACE(k.answer);
    Host::answer = k.answer;
    Host::asked.clear();
    auto again = Request("same", {{VDL_FILE, c}});
    EXPECT_EQ(Act(again), k.rc);
    ASSERT_EQ(Host::asked.size(), 1u);
    EXPECT_EQ(Host::asked[0], "The existing image file will be overwritten. Confirm that please.");
    EXPECT_EQ(Listing(F("vms")), before);
  }
  Host::answer = 1;
  Host::asked.clear();
  auto agreed = Request("same", {{VDL_FILE, c}});
  ASSERT_EQ(Act(agreed), 0u);
  EXPECT_EQ(Host::asked.size(), 1u);
  auto f = vdindextest::Oracle(index);
  EXPECT_EQ(f["count"], "2");
  // The new identifier proves that the index was really written again, since name and record count
  // are the same as before.
  EXPECT_NE(f["0.own.guid"], oldGuid);
  EXPECT_FALSE(Exists(index + ".new"));
  EXPECT_TRUE(Exists(c));
}

// A container file named in place of an index: the index beside it under
// the container's name opens without a question.
TEST_F(VdCreateIndex, AContainerFileOpensTheIndexBesideIt) {
  // The index is deliberately named "one" like the container one.vmdk, because the search beside a
  // container goes by its name.
  const std::string c = Place("one.vmdk", "vms");
  auto request = Request("one", {{VDL_FILE, c}});
  ASSERT_EQ(Act(request), 0u);
  std::vector<uint8_t> info;
  ASSERT_EQ(Info(c, false, &info), 0u);
  // The request named the container; the answer's selector has been changed to the index that was
  // found.
  EXPECT_STREQ(AsInfo(info).selector.file.path, F("vms/one.qfi").c_str());
  EXPECT_STREQ(AsInfo(info).name, "one");
  EXPECT_TRUE(Host::asked.empty());

  // The logs name an open archive's index by its identifier; the index is
  // read again each time.
  const IMAGE_GUID id = AsInfo(info).arcGuid;
  const _STUB_FILE_INFO* file = VD_ArcSupp::VD_ArcSupp_GetVDArcIndexInfo(CStubMan::m_pMan, &id);
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file->path, F("vms/one.qfi").c_str());
  // Flipping one bit gives an identifier that surely differs from the open archive's. Zero, an
  // unknown identifier and a null pointer all give null.
  const IMAGE_GUID none = 0, other = id ^ 1;
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_GetVDArcIndexInfo(CStubMan::m_pMan, &none), nullptr);
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_GetVDArcIndexInfo(CStubMan::m_pMan, &other), nullptr);
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_GetVDArcIndexInfo(CStubMan::m_pMan, nullptr), nullptr);
  // The archive is still open here, so the null that follows shows the lookup depends on the file
  // on disk and not on what the list remembers.
  Sh("rm " + ShellQuote(F("vms/one.qfi")));
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_GetVDArcIndexInfo(CStubMan::m_pMan, &id), nullptr);
}

TEST_F(VdCreateIndex, AContainerWithoutIndexGetsOneWhenTheUserAsksForIt) {
  // The copy gets another name than its source, which shows that the built index is called after
  // the container file, "disk.qfi".
  const std::string c = Place("two.vmdk", "vms", "disk.vmdk");
  const std::string index = F("vms/disk.qfi");
  std::vector<uint8_t> info;
  // With rebuilding switched off the user is not asked. With it on, a refusal gives the same error
  // code, so the recorded question is what tells the two cases apart.
  EXPECT_EQ(Info(c, false, &info), JRV_E_NOT_AN_ARCHIVE);
  EXPECT_TRUE(Host::asked.empty());
  Host::answer = 0;
  EXPECT_EQ(Info(c, true, &info), JRV_E_NOT_AN_ARCHIVE);
  ASSERT_EQ(Host::asked.size(), 1u);
  EXPECT_EQ(Host::asked[0], "Archive does not have a valid index.\nDo you want to rebuild it?");
  EXPECT_FALSE(Exists(index));

  Host::answer = 1;
  Host::asked.clear();
  uint64_t id = 0;
  ASSERT_EQ(Info(c, true, &info, &id), 0u);
  EXPECT_EQ(Host::asked.size(), 1u);
  ASSERT_TRUE(Exists(index));
  EXPECT_STREQ(AsInfo(info).selector.file.path, index.c_str());
  EXPECT_NE(AsInfo(info).flags[1] & (VDINFO_INDEX_AFTERWARDS >> 8), 0);
  auto f = vdindextest::Oracle(index);
  EXPECT_EQ(f["0.tag"], "VDa:");
  EXPECT_EQ(f["0.disks"], "1");
  EXPECT_EQ(f["1.tag"], "VDr:");
  std::string container;
  // The rebuilt index must describe the same partitions as the source image, "2048+8192" and
  // "10240+20480", though no request ever listed this container's contents.
  EXPECT_EQ(ArchivedLayout(id, 0, &container), SfdiskLayout(Fixture("two.img")));
  EXPECT_EQ(container, c);
}

}  // namespace
}  // namespace vdcreateindex_test
