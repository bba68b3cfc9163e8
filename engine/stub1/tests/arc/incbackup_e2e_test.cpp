// SPDX-License-Identifier: GPL-2.0-or-later
// The incremental backup of a partition (action 375) from its request to
// the new archive, as a host runs it: recorded in a step that simulates
// it, then applied with writing on. The base is a VMDK container of the
// source disk's first state with an index file that may be incremented;
// after a file of the source changes, the action makes a differencing
// container over the base, brings its partition up to date with the
// source, and records the increment in both index files.
//
// Judged from outside: qemu-img checks the new container and follows its
// chain to the base, the chain converted to raw holds the changed file
// (mtools, sha256), the independent index reader reads both index files,
// and the base container stays byte for byte what it was. A crash test
// cuts the apply after sampled writes to the new container and runs the
// same backup again, as a user would.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/actblocks_increment.h"
#include "engine/api/actcodes.h"
#include "engine/api/stubfileinfo.h"
#include "engine/api/vdlocator.h"
#include "engine/archtable/archtable.h"
#include "engine/archtable/srcdesc.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/backupindex/backupinfoblock.h"
#include "engine/stub1/arc/backupindexhost_stub.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/command.h"
#include "testsupport/crashshim.h"
#include "testsupport/cutpoints.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace incbackup_e2e_test {
namespace {

using StubBackupInfoIndex::CBackupIndexBlock;
using vxtest::ShellQuote;

constexpr int32_t kMakeIncrementalBackup = Code(ActCode::makeIncrementalBackup),
                  kApply = Code(ActCode::applyStep);
constexpr uint32_t kFixed = 6640;
constexpr uint64_t kPartStart = 2048, kPartSectors = 30720;
constexpr uint32_t kBaseGuidLow = 0xB0, kBaseGuidHigh = 0xB1;
constexpr uint32_t kCanIncrementBit = 1u << 6;

std::string Sh(const std::string& command, int* status = nullptr) {
  return vxtest::RunShell(command, status);
}
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}
std::string Digest(const std::string& path) { return Sh("sha256sum < " + ShellQuote(path)); }
// The volume of a raw disk image, as mtools names it.
std::string Vol(const std::string& image) {
  return "-i " + ShellQuote(image + "@@" + std::to_string(kPartStart * 512)) + " ";
}
// A file of the volume as mtools reads it, by its digest ("" when absent).
std::string FileSum(const std::string& image, const std::string& name) {
  int st = -1;
  const std::string sum =
      Sh("mtype " + Vol(image) + ShellQuote("::/" + name) + " | sha256sum", &st);
  Sh("mtype " + Vol(image) + ShellQuote("::/" + name) + " >/dev/null 2>&1", &st);
  return st == 0 ? sum : std::string();
}

// The independent reader's account of an index file.
std::string Reader(const std::string& path) {
  int status = -1;
  std::string out = Sh(
      "python3 " + ShellQuote(vxtest::SourceDir() + "/engine/backupindex/tests/index_reader.py") +
          " " + ShellQuote(path),
      &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

_STUB_FILE_INFO Record(const std::string& path) {
  _STUB_FILE_INFO file{};
  std::strncpy(file.path, path.c_str(), sizeof file.path - 1);
  return file;
}

// The files of the test: the source disk, the base container with its
// index, and the increment's container and index that 375 makes.
struct Files {
  explicit Files(const std::string& dir)
      : source(dir + "/source.img"),
        first(dir + "/first.img"),
        base(dir + "/base.vmdk"),
        baseIndex(dir + "/base.qfi"),
        inc(dir + "/inc.vmdk"),
        incIndex(dir + "/inc.qfi"),
        back(dir + "/back.img"),
        newA(dir + "/a.new") {}
  std::string source, first, base, baseIndex, inc, incIndex, back, newA;
};

// The request: the source partition by its handle, the increment into the
// first partition of the new container (a file-level increment), both
// index files, a comment and no password.
std::vector<uint8_t> Request(const Files& f, uint64_t source) {
  std::vector<uint8_t> block(kFixed + sizeof(_VIRTUAL_DRIVE_LOCATOR), 0);
  auto* r = reinterpret_cast<_MAKE_INCREMENT_INFO*>(block.data());
  r->options = static_cast<uint16_t>(INC_TO_IMAGE | INC_POSITION | INC_INDEX | INC_FILES);
  r->targetRecordOffset = kFixed;
  r->position = kPartStart;
  r->baseIndex = Record(f.baseIndex);
  r->index = Record(f.incIndex);
  std::strcpy(r->label, "weekly");
  le::put<uint64_t>(block.data(), source);
  auto* locator = reinterpret_cast<_VIRTUAL_DRIVE_LOCATOR*>(block.data() + kFixed);
  locator->kind = VDL_FILE;
  locator->file.kind = SFI_HOST_PATH;
  std::strncpy(locator->file.path, f.inc.c_str(), sizeof locator->file.path - 1);
  return block;
}

// The first state of the source (one FAT volume with a.bin and b.bin), its
// base container, and the source changed after the base was taken: a.bin
// gets new bytes, new.bin comes.
void MakeFirstState(const Files& f) {
  int st = -1;
  const std::string out =
      Sh("set -e; truncate -s 32M " + ShellQuote(f.source) + "; printf 'label: dos\\n" +
             std::to_string(kPartStart) + "," + std::to_string(kPartSectors) +
             ",6\\n' | sfdisk -q " + ShellQuote(f.source) + "; mkfs.fat -F 16 -n VOL --offset " +
             std::to_string(kPartStart) + " " + ShellQuote(f.source) + " " +
             std::to_string(kPartSectors / 2) + " >/dev/null; d=$(dirname " + ShellQuote(f.source) +
             "); head -c 70001 /dev/urandom > \"$d/a.bin\"; head -c 9000 /dev/urandom > "
             "\"$d/b.bin\"; mcopy " +
             Vol(f.source) + "\"$d/a.bin\" \"$d/b.bin\" ::/; cp --sparse=always " +
             ShellQuote(f.source) + " " + ShellQuote(f.first) +
             "; qemu-img convert -f raw -O vmdk " + ShellQuote(f.first) + " " + ShellQuote(f.base),
         &st);
  ASSERT_EQ(st, 0) << out;
}
void ChangeSource(const Files& f) {
  int st = -1;
  const std::string out =
      Sh("set -e; d=$(dirname " + ShellQuote(f.source) + "); head -c 80003 /dev/urandom > " +
             ShellQuote(f.newA) + "; head -c 5000 /dev/urandom > \"$d/new.bin\"; mcopy -o " +
             Vol(f.source) + ShellQuote(f.newA) + " ::/a.bin; mcopy " + Vol(f.source) +
             "\"$d/new.bin\" ::/",
         &st);
  ASSERT_EQ(st, 0) << out;
}

class IncBackupE2E : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("qemu-img", "mcopy", "mtype", "fsck.fat", "python3", "sha256sum");
  }

  // The base index as a backup of the disk into base.vmdk leaves it: its
  // archive, a GUID, the generation given, open for increments.
  void WriteBaseIndex(const Files& f, uint32_t generation = 0) {
    auto* computer = static_cast<CComputer*>(CStubMan::m_pMan->GetComputer());
    CBackupIndexBlock w(IndexFileHostOf(computer), Record(f.baseIndex));
    polder::ARCHIV_GUID guid{}, none{};
    guid.low = kBaseGuidLow;
    guid.high = kBaseGuidHigh;
    ASSERT_EQ(w.Open(StubBackupInfoIndex::OPEN_UPDATE), JRV_OK);
    ASSERT_EQ(w.WriteBackupUUID(), JRV_OK);
    ASSERT_EQ(w.CreateMergeBlock(1), JRV_OK);
    ASSERT_EQ(w.AddMergedArchiveEx(f.base.c_str(), guid, none, 1), JRV_OK);
    ASSERT_EQ(w.WriteMergeBlock(), JRV_OK);
    ASSERT_EQ(w.Init(), JRV_OK);
    w.SetArchiveGuid(guid.low, guid.high);
    w.SetArchivePath(f.base.c_str());
    w.SetArchiveType(StubBackupInfoIndex::ARCTYPE_DISK);
    w.SetGeneration(generation);
    w.SetCanIncremented(true);
    w.GetInfoBlock()->SetCanIncrementChildren(true);
    ASSERT_EQ(w.Save(), JRV_OK);
  }

  // The base's row in the archive database, open for increments.
  static void AddBaseRow(const Files& f) {
    using namespace ArchiveDirectory;
    char flags[300] = {};
    DescribeFlags(flags, sizeof flags, 1, 0, kCanIncrementBit);
    FieldList row;
    row << CTableField(ArchiveID, ARC_GUID{kBaseGuidLow, kBaseGuidHigh})
        << CTableField(Location, f.base.c_str()) << CTableField(IndexLocation, f.baseIndex.c_str())
        << CTableField(ArchiveType, 1) << CTableField(ArchiveFlags, flags)
        << CTableField(DBVersion, kDBVersion);
    ASSERT_EQ(getArchiveTable()->insert_(row, nullptr, false), 0);
  }
  // The can-increment flag of the base's row; -1 when there is no row.
  static int BaseRowCanIncrement() {
    using namespace ArchiveDirectory;
    IArchiveTable* table = getArchiveTable();
    IsArcGUID of(ARC_GUID{kBaseGuidLow, kBaseGuidHigh}, ArchiveID);
    if (table->select_(PredicateList(of)) != ADB_OK || table->selection().empty()) return -1;
    ARC_INFO info{};
    if ((*table->selection().begin())->GetArchiveInfo(&info) <= 0) return -1;
    return info.canIncrement != 0 ? 1 : 0;
  }
  static void DropBaseRow() {
    using namespace ArchiveDirectory;
    IsArcGUID of(ARC_GUID{kBaseGuidLow, kBaseGuidHigh}, ArchiveID);
    getArchiveTable()->delete_(PredicateList(of));
  }

  // 375 as a host asks for it: recorded in a step (the simulating run),
  // then the step applied. The simulating run's answer goes to *planned.
  uint32_t Run375(const Files& f, uint32_t* planned) {
    const uint64_t step = OpenStep();
    const uint64_t part = PartAt(Disk(0, step), kPartStart, step);
    std::vector<uint8_t> block = Request(f, part);
    *planned =
        stubAct(step, kMakeIncrementalBackup, block.data(), static_cast<uint32_t>(block.size()));
    return stubAct(step, kApply, nullptr, 0);
  }

  // The text of "arc.log" in the logs folder ("" when none was made).
  std::string ArcLog() {
    for (const auto& e : std::filesystem::directory_iterator(work_.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("arc", 0) == 0 && e.path().extension() == ".log")
        return Sh("cat " + ShellQuote(e.path().string()));
    }
    return "";
  }

  // The new container checks clean and stands over the base; the chain
  // as raw holds the changed source's files in a clean volume.
  void ExpectIncrement(const Files& f) {
    int st = -1;
    const std::string check = Sh("qemu-img check " + ShellQuote(f.inc) + " 2>&1", &st);
    EXPECT_EQ(st, 0) << check;
    const std::string chain =
        Sh("qemu-img info --backing-chain --output=json " + ShellQuote(f.inc), &st);
    EXPECT_EQ(st, 0) << chain;
    EXPECT_TRUE(Has(chain, "\"backing-filename\": \"" + f.base + "\"") ||
                Has(chain, "\"full-backing-filename\": \"" + f.base + "\""))
        << chain;
    Sh("rm -f " + ShellQuote(f.back) + " && qemu-img convert -f vmdk -O raw " + ShellQuote(f.inc) +
           " " + ShellQuote(f.back),
       &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(FileSum(f.back, "a.bin"), Digest(f.newA));
    EXPECT_EQ(FileSum(f.back, "new.bin"), FileSum(f.source, "new.bin"));
    EXPECT_EQ(FileSum(f.back, "b.bin"), FileSum(f.first, "b.bin"));
    const std::string vol = f.back + ".vol";
    Sh("dd if=" + ShellQuote(f.back) + " of=" + ShellQuote(vol) +
           " bs=512 skip=" + std::to_string(kPartStart) + " count=" + std::to_string(kPartSectors) +
           " status=none && fsck.fat -n " + ShellQuote(vol),
       &st);
    EXPECT_EQ(st, 0);
    // The table is the base's.
    const auto entries = [](const std::string& image) {
      return Sh("sfdisk -d " + ShellQuote(image) + " | grep start= | sed 's/^.*: //'");
    };
    EXPECT_EQ(entries(f.back), entries(f.first));
    EXPECT_NE(entries(f.back), "");
  }

  // Both index files tell the chain: the increment's names its container
  // and the base as its parent, one generation on; the base lists it.
  void ExpectChainRecorded(const Files& f, uint32_t baseGeneration = 0) {
    const std::string i = Reader(f.incIndex);
    EXPECT_TRUE(Has(i, "path " + f.inc + "\n")) << i;
    EXPECT_TRUE(Has(i, " base 000000b1000000b0 ")) << i;
    EXPECT_TRUE(Has(i, " gen " + std::to_string(baseGeneration + 1) + " ")) << i;
    EXPECT_TRUE(Has(i, "parent " + f.baseIndex + "\n")) << i;
    EXPECT_TRUE(Has(i, "7765656b6c79")) << "the comment: " << i;
    const std::string b = Reader(f.baseIndex);
    EXPECT_TRUE(Has(b, "children " + f.incIndex + "\n")) << b;
    EXPECT_TRUE(Has(b, "increment " + f.incIndex + "\n")) << b;
  }
};

// The whole action, then its outside judges. The base is of generation 2:
// once it has a child it may not be incremented again, in its index and in
// its archive database row.
TEST_F(IncBackupE2E, AnIncrementOfAChangedPartitionIsMadeOverItsBase) {
  vxtest::TempDir dir;
  const Files f(dir.path());
  ASSERT_NO_FATAL_FAILURE(MakeFirstState(f));
  ASSERT_NO_FATAL_FAILURE(ChangeSource(f));
  ASSERT_EQ(Start(f.source), 0u);
  ASSERT_NO_FATAL_FAILURE(WriteBaseIndex(f, 2));
  ASSERT_NO_FATAL_FAILURE(AddBaseRow(f));
  ASSERT_EQ(BaseRowCanIncrement(), 1);
  const std::string baseSum = Digest(f.base), sourceSum = Digest(f.source);

  uint32_t planned = 1;
  EXPECT_EQ(Run375(f, &planned), 0u) << ArcLog();
  EXPECT_EQ(planned, 0u);

  EXPECT_EQ(Digest(f.base), baseSum) << "the base is only read";
  EXPECT_EQ(Digest(f.source), sourceSum) << "the source is only read";
  ExpectIncrement(f);
  ExpectChainRecorded(f, 2);
  EXPECT_TRUE(Has(Reader(f.baseIndex), " inc 0")) << Reader(f.baseIndex);
  EXPECT_EQ(BaseRowCanIncrement(), 0);
  const std::string log = ArcLog();
  EXPECT_TRUE(Has(log, "\nCreate virtual disk...\nCommit...\nOK\n")) << log;
  EXPECT_TRUE(Has(log, "\nUpdate Incremental BackupIndexBlock: err = 0x00000000\n")) << log;
  EXPECT_TRUE(Has(log, "\nUpdate Base BackupIndexBlock: err = 0x00000000\n")) << log;
  EXPECT_FALSE(Has(log, "!!!Error")) << log;
  DropBaseRow();
}

// The child run of the crash test: the action over the files the parent
// made, unless the crash shim ends the program.
TEST_F(IncBackupE2E, ChildRunOfTheCut) {
  const char* dir = std::getenv("VX_INCCUT_DIR");
  if (!dir) GTEST_SKIP() << "only the crash test runs it";
  const Files f(dir);
  ASSERT_EQ(Start(f.source), 0u);
  uint32_t planned = 1;
  ASSERT_EQ(Run375(f, &planned), 0u);
}

// The apply cut after sampled writes to the new container, as a power cut
// leaves it: the base container and its index stay as they were and read
// clean, and the same backup asked again makes the whole increment.
TEST_F(IncBackupE2E, AnIncrementCutAfterItsWritesLeavesTheBaseAndIsMadeByTheRerun) {
  VX_NEED_CRASH_SHIM();
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  vxtest::TempDir dir;
  const Files f(dir.path());
  const std::string savedIndex = dir.file("base.qfi.first");
  ASSERT_NO_FATAL_FAILURE(MakeFirstState(f));
  ASSERT_NO_FATAL_FAILURE(ChangeSource(f));
  // The base index is written by an engine of its own, as the backup that
  // made the base left it.
  ASSERT_EQ(Start(f.source), 0u);
  ASSERT_NO_FATAL_FAILURE(WriteBaseIndex(f));
  stubDone();
  Sh("cp " + ShellQuote(f.baseIndex) + " " + ShellQuote(savedIndex));
  const std::string baseSum = Digest(f.base), indexSum = Digest(f.baseIndex);
  const auto child = [&](const std::string& mode, uint64_t at) {
    const std::string command =
        "VX_INCCUT_DIR=" + ShellQuote(dir.path()) +
        " LD_PRELOAD=" + ShellQuote(vxtest::CrashShimPath()) +
        " VX_CRASH_FILE=" + ShellQuote(f.inc) + " VX_CRASH_BY_NAME=1 VX_CRASH_MODE=" + mode +
        " VX_CRASH_AT=" + std::to_string(at) +
        " VX_CRASH_REPORT=" + ShellQuote(dir.file("writes")) + " " + ShellQuote(exe) +
        " --gtest_filter=IncBackupE2E.ChildRunOfTheCut >/dev/null 2>&1";
    return std::system(command.c_str());
  };
  const auto fresh = [&] {
    Sh("rm -f " + ShellQuote(f.inc) + " " + ShellQuote(f.incIndex) + " && cp " +
       ShellQuote(savedIndex) + " " + ShellQuote(f.baseIndex));
  };
  ASSERT_EQ(child("count", 0), 0);
  const uint64_t total = std::stoull("0" + Sh("cat " + ShellQuote(dir.file("writes"))));
  ASSERT_GT(total, 0u);
  for (const int64_t cut : vxtest::CutPoints(total, false)) {
    SCOPED_TRACE("cut after " + std::to_string(cut + 1) + " of " + std::to_string(total));
    fresh();
    const int status = child("kill", static_cast<uint64_t>(cut) + 1);
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 137) << status;
    int st = -1;
    EXPECT_EQ(Digest(f.base), baseSum);
    Sh("qemu-img check -q " + ShellQuote(f.base), &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(Digest(f.baseIndex), indexSum);
    Reader(f.baseIndex);
    // Asked again, as a user would after the cut.
    EXPECT_EQ(child("count", 0), 0);
    ExpectIncrement(f);
    ExpectChainRecorded(f);
  }
}

}  // namespace
}  // namespace incbackup_e2e_test
