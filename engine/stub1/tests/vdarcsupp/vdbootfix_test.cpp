// SPDX-License-Identifier: GPL-2.0-or-later
// A virtual drive made bootable (369) on a container holding the demo
// disk with an installed Windows, prepared as a restore from elsewhere
// leaves it: its registry names the volume at the place the backup was
// made from (which the backup's index records), and its boot store holds
// an entry of a partition no disk has. After the action, read with
// outside tools (qemu-img, ntfscat, hivexget), the registry names the
// volume where it lies, the stale boot entry is gone, the volume is sound
// and the container passes qemu-img check. The action is also cut at
// sampled writes of the container and run again.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "compat/omvl/omvl_indexfile.h"
#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/windemo.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/command.h"
#include "testsupport/crashshim.h"
#include "testsupport/cutpoints.h"
#include "testsupport/filerange.h"
#include "testsupport/fixturecache.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace vdbootfix_test {
namespace {

using vxtest::ShellQuote;

constexpr uint32_t kBootfix = Code(ActCode::makeVirtualDriveBootable),
                   kApply = Code(ActCode::applyStep);
constexpr uint64_t kOldStart = 0x1F00000 / 512;  // where the backup's Windows lay
constexpr uint64_t kStaleOffset = 0x12345000;    // the boot entry of no partition
constexpr char kLoader[] = "{6b3c7d2e-1f4a-11ef-9a3b-0123456789ab}";
constexpr char kStaleLoader[] = "{6b3c7d2e-1f4a-11ef-9a3b-0123456789ac}";

std::string Shell(const std::string& command) {
  int rc = -1;
  std::string out = vxtest::RunShell(command + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << command << "\n" << out;
  return out;
}

// The boot store given a copy of the loader entry that names a partition
// at kStaleOffset of the same disk.
constexpr char kAddStaleEntry[] =
    "import re, subprocess, sys\n"
    "bcd, old, new, offset = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4], 0)\n"
    "reg = subprocess.run(['hivexregedit', '--export', bcd, '\\\\Objects\\\\' + old],\n"
    "                     check=True, capture_output=True, text=True).stdout\n"
    "def patch(m):\n"
    "    data = bytes(int(x, 16) for x in m.group(2).split(','))\n"
    "    if len(data) == 88:\n"
    "        data = data[:32] + offset.to_bytes(8, 'little') + data[40:]\n"
    "    return m.group(1) + ','.join('%02x' % b for b in data)\n"
    "reg = re.sub(r'(\"Element\"=hex\\(3\\):)([0-9a-f,]+)', patch, reg)\n"
    "open(bcd + '.reg', 'w').write(reg.replace(old, new))\n"
    "subprocess.run(['hivexregedit', '--merge', bcd, bcd + '.reg'], check=True)\n";

// The mount entries of the SYSTEM hive moved from one byte offset of the
// volume to another.
constexpr char kMoveMounts[] =
    "import re, subprocess, sys\n"
    "hive, old, new = sys.argv[1], int(sys.argv[2], 0), int(sys.argv[3], 0)\n"
    "reg = subprocess.run(['hivexregedit', '--export', hive, '\\\\MountedDevices'],\n"
    "                     check=True, capture_output=True, text=True).stdout\n"
    "def patch(m):\n"
    "    data = bytes(int(x, 16) for x in m.group(2).split(','))\n"
    "    if len(data) == 12 and int.from_bytes(data[4:], 'little') == old:\n"
    "        data = data[:4] + new.to_bytes(8, 'little')\n"
    "    return m.group(1) + ','.join('%02x' % b for b in data)\n"
    "reg = re.sub(r'(=hex\\(3\\):)([0-9a-f,]+)', patch, reg)\n"
    "open(hive + '.reg', 'w').write(reg)\n"
    "subprocess.run(['hivexregedit', '--merge', hive, hive + '.reg'], check=True)\n";

// An index file on a host path, open for the length of a scope.
struct Index {
  CFileRWBlock* block = nullptr;
  OMVL::CIndexFile* file = nullptr;
  JRV_STATUS status = JRV_OK;
  explicit Index(const std::string& path) {
    _STUB_FILE_INFO info;
    std::memset(&info, 0, sizeof info);
    std::strncpy(info.path, path.c_str(), sizeof info.path - 1);
    status = IF_Stub::IF_GetFile(nullptr, nullptr, &info, IF_Stub::IF_WRITE, &block, &file);
  }
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;
  ~Index() {
    if (file) file->Release();
    delete block;
  }
};

class VdBootfix : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("qemu-img", "python3", "hivexget", "hivexregedit", "ntfscat", "ntfscp", "ntfsfix",
                  "mkntfs", "flock");
    // The child of a cut needs only the paths it is given.
    if (std::getenv("VX_BOOTFIXCUT_CONTAINER")) return;
    ASSERT_NO_FATAL_FAILURE(Prepare());
  }

  static std::string Fixture(const std::string& name) { return dir_ + "/" + name; }
  std::string F(const std::string& name) const { return work_.path() + "/" + name; }
  uint64_t VolumeBytes() const { return (last_ - first_ + 1) * 512; }

  // Once for the build: the demo disk with its records as a restore from
  // elsewhere leaves them (disk.img), the backup's index (backup.qfi), and
  // the disk as a VHDX container (windows.vhdx).
  void Prepare() {
    if (!dir_.empty()) return;
    const std::string& bin = vxtest::BinaryDir();
    const std::string tools = vxtest::SourceDir() + "/tools/fixtures";
    const vxtest::CachedFolder& made = vxtest::CachedFixture(
        {"vdbootfix",
         "",
         {tools + "/make_fixture.sh", tools + "/make_hives.py",
          bin + "/tools/fixtures/vantryx-mkfixture"}},
        [this](const std::string& dir) {
          MakeFixture(dir);
          return HasFailure() ? std::string("the fixture was not made") : std::string();
        });
    ASSERT_EQ(made.error, "");
    dir_ = made.path;
    const vxscan::WindowsPlace place = vxscan::ReadWindowsPlace(Fixture("disk.img"));
    first_ = place.first;
    last_ = place.last;
    signature_ = place.signature;
    ASSERT_GT(last_, first_);
  }
  void MakeFixture(const std::string& dir) {
    const auto in = [&dir](const char* name) { return dir + "/" + name; };
    const std::string disk = in("disk.img");
    ASSERT_EQ(vxscan::MakeWindowsDemo("", disk), "");
    const vxscan::WindowsPlace place = vxscan::ReadWindowsPlace(disk);
    first_ = place.first;
    last_ = place.last;
    signature_ = place.signature;
    ASSERT_GT(last_, first_);
    const std::string part = in("windows.part");
    ASSERT_TRUE(vxtest::ExtractRange(disk, first_ * 512, VolumeBytes(), part));
    const std::string system = in("system"), bcd = in("bcd");
    Shell("ntfscat " + ShellQuote(part) + " Windows/system32/config/system > " +
          ShellQuote(system));
    Shell("ntfscat " + ShellQuote(part) + " Boot/BCD > " + ShellQuote(bcd));
    Shell("python3 -c " + ShellQuote(kMoveMounts) + " " + ShellQuote(system) + " " +
          std::to_string(first_ * 512) + " " + std::to_string(kOldStart * 512));
    Shell("python3 -c " + ShellQuote(kAddStaleEntry) + " " + ShellQuote(bcd) + " '" + kLoader +
          "' '" + kStaleLoader + "' " + std::to_string(kStaleOffset));
    Shell("ntfscp -f " + ShellQuote(part) + " " + ShellQuote(system) +
          " Windows/system32/config/system >/dev/null");
    Shell("ntfscp -f " + ShellQuote(part) + " " + ShellQuote(bcd) + " Boot/BCD >/dev/null");
    ASSERT_TRUE(vxtest::PutFileAt(part, disk, first_ * 512));
    ASSERT_NO_FATAL_FAILURE(WriteIndex(disk, in("backup.qfi")));
    Shell("qemu-img convert -f raw -O vhdx " + ShellQuote(disk) + " " +
          ShellQuote(in("windows.vhdx")));
    ASSERT_EQ(Seen(in("windows.vhdx")), (Records{"old", {first_ * 512, kStaleOffset}}));
    // What the making and the check above left aside is not the fixture.
    Shell("rm -f " + ShellQuote(part) + " " + ShellQuote(dir) + "/windows.vhdx.*");
  }

  // The backup's index: every partition recorded where it lies, its
  // source at the same place but the Windows volume's, which lay at
  // kOldStart.
  void WriteIndex(const std::string& disk, const std::string& path) {
    ASSERT_EQ(Start(disk), 0u);
    auto* d = dynamic_cast<CDisk*>(ObjectFromHandle(Disk(0)));
    ASSERT_NE(d, nullptr);
    {
      Index index(path);
      ASSERT_EQ(index.status, JRV_OK);
      for (CPartition* p = d->GetFirstNotFreePartitionEx(); p;
           p = d->GetNextNotFreePartitionEx(p)) {
        IF_Stub::_IB_Reg source{};
        source.id.mbrId = signature_;
        source.start = p->GetStart() == first_ ? kOldStart : p->GetStart();
        source.size = p->GetSize();
        source.sectorSize = 512;
        ASSERT_EQ(IF_Stub::IF_WritePart(index.file, p, &source, 0, 0), JRV_OK);
      }
    }
    stubDone();
  }

  // What the outside tools read on the container's Windows volume: where
  // its mount entries name it ("old", "new" or "bad") and the byte
  // offsets its loader entries name.
  struct Records {
    std::string mounts;
    std::multiset<uint64_t> loaders;
    bool operator==(const Records& o) const { return mounts == o.mounts && loaders == o.loaders; }
  };
  Records Seen(const std::string& container) {
    const std::string raw = container + ".raw", part = container + ".part";
    Shell("qemu-img convert -f vhdx -O raw " + ShellQuote(container) + " " + ShellQuote(raw));
    EXPECT_TRUE(vxtest::ExtractRange(raw, first_ * 512, VolumeBytes(), part));
    Shell("ntfsfix -n " + ShellQuote(part) + " >/dev/null");
    Shell("ntfscat " + ShellQuote(part) + " Windows/system32/config/system > " +
          ShellQuote(part + ".system"));
    Shell("ntfscat " + ShellQuote(part) + " Boot/BCD > " + ShellQuote(part + ".bcd"));
    auto form = [&](uint64_t offset) {
      std::string f(12, '\0');
      le::put<uint32_t>(reinterpret_cast<uint8_t*>(f.data()), signature_);
      le::put<uint64_t>(reinterpret_cast<uint8_t*>(f.data()) + 4, offset);
      return f;
    };
    std::string data;
    vxtest::RunCommand(
        "hivexget " + ShellQuote(part + ".system") + " '\\MountedDevices' '\\DosDevices\\C:'",
        &data);
    Records r;
    r.mounts = data == form(kOldStart * 512) ? "old" : data == form(first_ * 512) ? "new" : "bad";
    for (const char* object : {kLoader, kStaleLoader}) {
      std::string element;
      if (vxtest::RunCommand("hivexget " + ShellQuote(part + ".bcd") + " '\\Objects\\" + object +
                                 "\\Elements\\11000001' Element",
                             &element) != 0)
        continue;
      if (element.size() == 88)
        r.loaders.insert(le::u64(reinterpret_cast<const uint8_t*>(element.data()) + 32));
    }
    ::unlink(raw.c_str());
    return r;
  }

  // The request: the container and the backup's index.
  static std::vector<uint8_t> Request(const std::string& container, const std::string& index) {
    std::vector<uint8_t> b(sizeof(_VIRTUAL_DRIVE_BOOTFIX_INFO), 0);
    auto* r = reinterpret_cast<_VIRTUAL_DRIVE_BOOTFIX_INFO*>(b.data());
    r->locator.kind = VDL_FILE;
    r->locator.file.kind = SFI_HOST_PATH;
    std::strncpy(r->locator.file.path, container.c_str(), sizeof r->locator.file.path - 1);
    std::strncpy(r->index.path, index.c_str(), sizeof r->index.path - 1);
    return b;
  }

  // The engine over a small disk of its own; the container apart.
  uint32_t StartEngine() {
    const std::string disk = F("own.img");
    Shell("truncate -s 8M " + ShellQuote(disk));
    return Start(disk);
  }

  // Planned, then applied, as a host asks it.
  uint32_t Bootfix(std::vector<uint8_t>& request) {
    const uint64_t step = OpenStep();
    const uint32_t rc =
        stubAct(step, kBootfix, request.data(), static_cast<uint32_t>(request.size()));
    if (rc != 0) return rc;
    return stubAct(step, kApply, nullptr, 0);
  }

  std::string FreshContainer(const std::string& name) {
    std::string c = F(name);
    Shell("cp --sparse=always " + ShellQuote(Fixture("windows.vhdx")) + " " + ShellQuote(c));
    return c;
  }

  inline static std::string dir_;  // this process's copy of the fixture
  static uint64_t first_, last_;
  static uint32_t signature_;
};
uint64_t VdBootfix::first_ = 0, VdBootfix::last_ = 0;
uint32_t VdBootfix::signature_ = 0;

TEST_F(VdBootfix, TheRegistryAndTheBootStoreNameTheVolumeWhereItLies) {
  const std::string container = FreshContainer("windows.vhdx");
  ASSERT_EQ(StartEngine(), 0u);
  std::vector<uint8_t> request = Request(container, Fixture("backup.qfi"));
  const uint64_t disks = Disk(1);
  EXPECT_EQ(Bootfix(request), 0u);
  EXPECT_EQ(Disk(1), disks) << "the drive is disconnected again";
  stubDone();
  Shell("qemu-img check -q -f vhdx " + ShellQuote(container));
  EXPECT_EQ(Seen(container), (Records{"new", {first_ * 512}}));
}

// A planned step only queues the action; the container is not opened.
TEST_F(VdBootfix, APlannedStepChangesNothing) {
  const std::string container = FreshContainer("planned.vhdx");
  const std::string digest = Shell("sha256sum < " + ShellQuote(container));
  ASSERT_EQ(StartEngine(), 0u);
  std::vector<uint8_t> request = Request(container, Fixture("backup.qfi"));
  const uint64_t step = OpenStep();
  EXPECT_EQ(stubAct(step, kBootfix, request.data(), static_cast<uint32_t>(request.size())), 0u);
  stubDone();
  EXPECT_EQ(Shell("sha256sum < " + ShellQuote(container)), digest);
}

// Without an index the registry stays as it is; the boot store is still
// corrected. A drive without partitions has nothing to correct, and is
// still disconnected.
TEST_F(VdBootfix, WithoutAnIndexOnlyTheBootStoreAndAnEmptyDriveIsLeftAlone) {
  const std::string container = FreshContainer("noindex.vhdx");
  const std::string empty = F("empty.vhdx");
  Shell("qemu-img create -q -f vhdx " + ShellQuote(empty) + " 16M");
  ASSERT_EQ(StartEngine(), 0u);
  std::vector<uint8_t> request = Request(container, "");
  EXPECT_EQ(Bootfix(request), 0u);
  std::vector<uint8_t> bare = Request(empty, "");
  EXPECT_EQ(Bootfix(bare), 0u);
  EXPECT_EQ(Disk(1), 0u) << "no drive stays connected";
  stubDone();
  Shell("qemu-img check -q -f vhdx " + ShellQuote(container));
  Shell("qemu-img check -q -f vhdx " + ShellQuote(empty));
  EXPECT_EQ(Seen(container), (Records{"old", {first_ * 512}}));
}

TEST_F(VdBootfix, BadBlocksAndDrivesAreRefused) {
  ASSERT_EQ(StartEngine(), 0u);
  std::vector<uint8_t> missing = Request(F("none.vhdx"), "");
  std::vector<uint8_t> shorter = Request(F("none.vhdx"), "");
  shorter.pop_back();
  std::vector<uint8_t> noKind = Request(F("none.vhdx"), "");
  reinterpret_cast<_VIRTUAL_DRIVE_BOOTFIX_INFO*>(noKind.data())->locator.kind = VDL_NONE;
  const struct {
    const char* what;
    std::vector<uint8_t>* block;
    uint32_t length;
    bool refusedAtOnce;  // by the block checks, in the planned step too
    JRV_STATUS code;
  } cases[] = {
      {"no block", nullptr, 0, true, JRV_E_BAD_PARAMETER},
      {"one byte short", &shorter, static_cast<uint32_t>(shorter.size()), true,
       JRV_E_PARAM_TOO_SMALL},
      {"a container that is not there", &missing, static_cast<uint32_t>(missing.size()), false, 0},
      {"a locator of no kind", &noKind, static_cast<uint32_t>(noKind.size()), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    void* data = c.block ? c.block->data() : nullptr;
    const uint64_t step = OpenStep();
    const uint32_t planned = stubAct(step, kBootfix, data, c.length);
    if (c.refusedAtOnce) {
      EXPECT_EQ(planned, c.code);
      continue;
    }
    ASSERT_EQ(planned, 0u);
    EXPECT_NE(stubAct(step, kApply, nullptr, 0), 0u);
    EXPECT_EQ(Disk(1), 0u);
  }
}

// The cut: a child runs the action over the container and is killed at a
// write of it. The container stays sound for qemu-img and its volume for
// ntfsfix; started again, the action finishes the work.
class VdBootfixCut : public VdBootfix {
 protected:
  int RunChild(const std::string& container, const std::string& mode, uint64_t at) {
    const std::string command =
        "VX_BOOTFIXCUT_CONTAINER=" + ShellQuote(container) +
        " VX_BOOTFIXCUT_INDEX=" + ShellQuote(Fixture("backup.qfi")) +
        " LD_PRELOAD=" + ShellQuote(vxtest::CrashShimPath()) +
        " VX_CRASH_FILE=" + ShellQuote(container) + " VX_CRASH_BY_NAME=1 VX_CRASH_MODE=" + mode +
        " VX_CRASH_AT=" + std::to_string(at) + " VX_CRASH_REPORT=" + ShellQuote(F("writes")) + " " +
        ShellQuote(self_) + " --gtest_filter=VdBootfixCut.ChildRunOfTheCut >/dev/null 2>&1";
    return std::system(command.c_str());
  }
  std::string self_;
};

TEST_F(VdBootfixCut, ChildRunOfTheCut) {
  const char* container = std::getenv("VX_BOOTFIXCUT_CONTAINER");
  const char* index = std::getenv("VX_BOOTFIXCUT_INDEX");
  if (!container || !index) GTEST_SKIP() << "only the crash test runs it";
  ASSERT_EQ(StartEngine(), 0u);
  std::vector<uint8_t> request = Request(container, index);
  ASSERT_EQ(Bootfix(request), 0u);
}

TEST_F(VdBootfixCut, ACutLeavesASoundContainerAndTheRunAgainFinishes) {
  VX_NEED_CRASH_SHIM();
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  self_ = exe;
  const std::string container = F("cut.vhdx");
  FreshContainer("cut.vhdx");
  ASSERT_EQ(RunChild(container, "count", 0), 0);
  const uint64_t total = std::stoull("0" + Shell("cat " + ShellQuote(F("writes"))));
  ASSERT_GT(total, 0u);
  for (const int64_t cut : vxtest::CutPoints(total, total <= 8)) {
    SCOPED_TRACE("cut after " + std::to_string(cut + 1) + " of " + std::to_string(total));
    FreshContainer("cut.vhdx");
    const int status = RunChild(container, "kill", static_cast<uint64_t>(cut) + 1);
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 137) << status;
    Shell("qemu-img check -q -f vhdx " + ShellQuote(container));
    const Records cutRecords = Seen(container);
    EXPECT_NE(cutRecords.mounts, "bad");
    ASSERT_EQ(StartEngine(), 0u);
    std::vector<uint8_t> request = Request(container, Fixture("backup.qfi"));
    EXPECT_EQ(Bootfix(request), 0u);
    stubDone();
    Shell("qemu-img check -q -f vhdx " + ShellQuote(container));
    EXPECT_EQ(Seen(container), (Records{"new", {first_ * 512}}));
  }
}

}  // namespace
}  // namespace vdbootfix_test
