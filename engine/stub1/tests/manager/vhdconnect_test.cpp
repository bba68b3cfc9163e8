// SPDX-License-Identifier: GPL-2.0-or-later
// Virtual drives connected as disks of the model (352) and disconnected
// again (351), as a host does it: planned in a step, then applied. The
// containers are made by qemu-img from raw disks that sfdisk and sgdisk
// partitioned; the engine must see the partitions sfdisk reads from the
// raw disk, must leave a container opened read-only bit for bit as it
// was, and must leave a read-write container that qemu-img still checks
// and compares equal to its raw disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/actblocks_vdrive.h"
#include "engine/api/diskinfo.h"
#include "engine/base/handles.h"
#include "engine/base/logfile.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/platform/rwblocks/vdlist.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/tests/capturelog.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdrive/filelocator.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_connect.h"
#include "engine/stub1/vdrive/drivebylocator.h"
#include "testsupport/command.h"

namespace vhdconnect_test {

constexpr uint32_t kConnect = 352, kDisconnect = 351, kApply = 262, kDiskInfo = 17;
constexpr uint32_t kReadOnly = 1;

using Partitions = std::set<std::pair<uint64_t, uint64_t>>;  // start, size

std::string Sh(const std::string& command, int* status) {
  return vxtest::RunShell(command + " 2>&1", status);
}

using vxtest::FileLocator;

// Action 352's block naming the files.
std::vector<uint8_t> ConnectBlock(const std::vector<std::string>& paths, uint32_t flags) {
  const auto count = static_cast<uint32_t>(paths.size());
  std::vector<uint8_t> b(VirtualDrivesBlockLength(count < 1 ? 1 : count), 0);
  auto* drives = reinterpret_cast<_VIRTUAL_DRIVES_INFO*>(b.data());
  drives->flags = flags;
  drives->count = count;
  for (uint32_t i = 0; i < count; ++i) *VirtualDrivesLocator(drives, i) = FileLocator(paths[i]);
  return b;
}

uint64_t HandleIn(const std::vector<uint8_t>& block, uint32_t index) {
  return VdLocatorDiskHandle(
      *VirtualDrivesLocator(reinterpret_cast<const _VIRTUAL_DRIVES_INFO*>(block.data()), index));
}

std::vector<uint8_t> RemoveBlock() {
  return std::vector<uint8_t>(sizeof(_VIRTUAL_DRIVE_REMOVE_INFO), 0);
}
_VIRTUAL_DRIVE_REMOVE_INFO* Remove(std::vector<uint8_t>& b) {
  return reinterpret_cast<_VIRTUAL_DRIVE_REMOVE_INFO*>(b.data());
}

void CloseStep(uint64_t step) {
  uint64_t parent = 0;
  EXPECT_EQ(stubAct(step, 259, &parent, 8), 0u);
}

uint32_t DisksIn(CComputer* computer) {
  uint32_t n = 0;
  for (CDisk* d = computer->GetFirstDisk(); d; d = computer->GetNextDisk(d)) ++n;
  return n;
}
uint32_t RootDisks() { return DisksIn(CStubMan::m_pMan->GetComputer()); }

uint32_t ListedDrives() { return g_VDList ? g_VDList->GetNumberOfDrives() : 0; }

// The disk of a container in the computer of a manager (null: the root).
CDisk* DiskOf(const std::string& path, CStubMan* man = nullptr) {
  const _VIRTUAL_DRIVE_LOCATOR locator = FileLocator(path);
  FDISK::CDiskRWBlock* block = SearchRWBlockByLocator(&locator, nullptr);
  CStubMan* m = man ? man : CStubMan::m_pMan;
  CComputer* computer = m ? m->GetComputer() : nullptr;
  return block && computer ? computer->GetDiskByRWBlock(block) : nullptr;
}

Partitions EnginePartitions(CDisk* disk) {
  Partitions found;
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
       p = disk->GetNextNotFreePartitionEx(p))
    if (!p->IsExtended()) found.insert({p->GetStart(), p->GetSize()});
  return found;
}

Partitions SfdiskPartitions(const std::string& raw) {
  int st = -1;
  const std::string dump = Sh("sfdisk -d " + vxtest::ShellQuote(raw), &st);
  EXPECT_EQ(st, 0) << dump;
  Partitions found;
  static const std::regex line(R"(start=\s*(\d+),\s*size=\s*(\d+),\s*type=\s*([0-9A-Fa-f-]+))");
  for (std::sregex_iterator it(dump.begin(), dump.end(), line), end; it != end; ++it)
    if ((*it)[3] != "5" && (*it)[3] != "f")
      found.insert({std::stoull((*it)[1]), std::stoull((*it)[2])});
  return found;
}

std::string B2sum(const std::string& path) {
  int st = -1;
  const std::string out = Sh("b2sum " + vxtest::ShellQuote(path), &st);
  EXPECT_EQ(st, 0) << out;
  return out.substr(0, out.find(' '));
}

enum class Table { mbr, gpt };

// A raw disk of 32 MiB: MBR with a primary and a logical in an extended
// partition, or GPT with two partitions.
std::string MakeRaw(const std::string& raw, Table table) {
  int st = -1;
  std::string out = Sh("truncate -s 32M " + vxtest::ShellQuote(raw), &st);
  if (st != 0) return out;
  if (table == Table::mbr)
    out =
        Sh("printf 'label: dos\\nstart=2048, size=8192, type=83\\n"
           "start=10240, size=40960, type=5\\nstart=12288, size=16384, type=7\\n' | "
           "sfdisk -q --no-reread --no-tell-kernel " +
               vxtest::ShellQuote(raw),
           &st);
  else
    out = Sh("sgdisk -a 8 -n 1:40:+4M -t 1:8300 -n 2:0:+8M -t 2:0700 " + vxtest::ShellQuote(raw),
             &st);
  return st == 0 ? "" : out;
}

std::string Convert(const std::string& raw, const std::string& container, const char* format) {
  int st = -1;
  const std::string out = Sh("qemu-img convert -f raw -O " + std::string(format) + " " +
                                 vxtest::ShellQuote(raw) + " " + vxtest::ShellQuote(container),
                             &st);
  return st == 0 ? "" : out;
}

class VirtualDriveConnection : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    VX_NEED_TOOLS("qemu-img");
    const std::string table = work_.file("table.img");
    ASSERT_EQ(vxstub::MakeLogicalsDisk(table), "");
    ASSERT_EQ(Start(table), 0u);
    ASSERT_NE(g_VDList, nullptr);
  }

  // A container of a partitioned raw disk; its raw disk beside it.
  std::string Container(const std::string& name, const char* format, Table table) {
    const std::string raw = work_.file(name + ".raw");
    std::string path = work_.file(name + "." + format);
    EXPECT_EQ(MakeRaw(raw, table), "");
    EXPECT_EQ(Convert(raw, path, format), "");
    return path;
  }
  static std::string RawOf(const std::string& container) {
    return container.substr(0, container.rfind('.')) + ".raw";
  }

  // The action in a new step, then the step applied.
  uint32_t InStep(uint32_t code, std::vector<uint8_t>& block, uint64_t* stepOut = nullptr) {
    const uint64_t step = OpenStep();
    if (stepOut) *stepOut = step;
    const uint32_t rc = stubAct(step, code, block.data(), static_cast<uint32_t>(block.size()));
    if (rc != 0) {
      CloseStep(step);
      return rc;
    }
    return stubAct(step, kApply, nullptr, 0);
  }
  uint32_t Connect(const std::vector<std::string>& paths, uint32_t flags) {
    std::vector<uint8_t> b = ConnectBlock(paths, flags);
    return InStep(kConnect, b);
  }
  uint32_t DisconnectByLocator(const std::string& path) {
    std::vector<uint8_t> b = RemoveBlock();
    Remove(b)->locator = FileLocator(path);
    return InStep(kDisconnect, b);
  }
};

// Each container kind over each table: the engine's disk shows sfdisk's
// partitions; read-only the container stays bit for bit; read-write it
// stays a sound container equal to its raw disk.
TEST_F(VirtualDriveConnection, ContainersOfPartitionedDisksJoinAndLeaveTheModel) {
  struct Case {
    const char* format;
    Table table;
  };
  const Case cases[] = {
      {"vmdk", Table::mbr}, {"vmdk", Table::gpt}, {"vhdx", Table::mbr}, {"vhdx", Table::gpt}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + (c.table == Table::mbr ? " mbr" : " gpt"));
    const std::string path = Container("d" + std::to_string(n++), c.format, c.table);
    const std::string before = B2sum(path);
    const uint32_t disksBefore = RootDisks();

    for (const uint32_t flags : {kReadOnly, 0u}) {
      SCOPED_TRACE(flags);
      std::vector<uint8_t> b = ConnectBlock({path}, flags);
      uint64_t step = 0;
      const uint64_t stepHandle = [&] {
        step = OpenStep();
        EXPECT_EQ(stubAct(step, kConnect, b.data(), static_cast<uint32_t>(b.size())), 0u);
        return HandleIn(b, 0);
      }();
      // The planned step holds the disk under the handle written back.
      CDisk* planned = DiskOf(path, stubGetMan(step));
      ASSERT_NE(planned, nullptr);
      EXPECT_EQ(HandleOf(planned), stepHandle);
      EXPECT_EQ(DiskOf(path), nullptr);  // the root holds it only after apply
      ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);

      CDisk* disk = DiskOf(path);
      ASSERT_NE(disk, nullptr);
      EXPECT_TRUE(disk->IsVHD());
      EXPECT_EQ(disk->GetDiskNumber(), 1u);  // the table's disk is 0
      const Partitions expected = SfdiskPartitions(RawOf(path));
      ASSERT_FALSE(expected.empty());  // the oracle read the raw disk's table
      EXPECT_EQ(EnginePartitions(disk), expected);
      EXPECT_EQ(ListedDrives(), 1u);

      ASSERT_EQ(DisconnectByLocator(path), 0u);
      EXPECT_EQ(DiskOf(path), nullptr);
      EXPECT_EQ(ListedDrives(), 0u);
      EXPECT_EQ(RootDisks(), disksBefore);
      if (flags == kReadOnly) {
        EXPECT_EQ(B2sum(path), before);
      }
    }
    int st = -1;
    std::string out = Sh("qemu-img check " + vxtest::ShellQuote(path), &st);
    EXPECT_EQ(st, 0) << out;
    out = Sh("qemu-img compare -f raw -F " + std::string(c.format) + " " +
                 vxtest::ShellQuote(RawOf(path)) + " " + vxtest::ShellQuote(path),
             &st);
    EXPECT_EQ(st, 0) << out;
  }
}

// A connected container's disk names the container's file, in the
// step that planned the connection and in the model, also when the disk
// has no partition objects (an Apple partition map): the index beside
// the container is found through it, and a copy between the container
// and a disk on the same host is not read and written at once.
TEST_F(VirtualDriveConnection, AContainersDiskNamesItsFile) {
  VX_NEED_TOOLS("parted");
  const std::string mbr = Container("named", "vmdk", Table::mbr);
  const std::string apt = work_.file("mac.vhdx");
  {
    const std::string raw = work_.file("mac.raw");
    int st = -1;
    const std::string out = Sh("truncate -s 32M " + vxtest::ShellQuote(raw) + " && parted -s " +
                                   vxtest::ShellQuote(raw) + " mklabel mac",
                               &st);
    ASSERT_EQ(st, 0) << out;
    ASSERT_EQ(Convert(raw, apt, "vhdx"), "");
  }
  const auto names = [](CDisk* disk, const std::string& path) {
    const _VIRTUAL_DRIVE_LOCATOR* where = disk ? disk->GetVhdLocator() : nullptr;
    ASSERT_NE(where, nullptr);
    EXPECT_EQ(uint32_t{where->kind}, VDL_FILE);
    EXPECT_EQ(where->file.kind, SFI_HOST_PATH);
    EXPECT_EQ(std::string(where->file.path), path);
  };
  std::vector<uint8_t> b = ConnectBlock({mbr, apt}, 0);
  const uint64_t step = OpenStep();
  ASSERT_EQ(stubAct(step, kConnect, b.data(), static_cast<uint32_t>(b.size())), 0u);
  names(DiskOf(mbr, stubGetMan(step)), mbr);
  names(DiskOf(apt, stubGetMan(step)), apt);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  CDisk* disk = DiskOf(mbr);
  names(disk, mbr);
  names(DiskOf(apt), apt);
  ASSERT_TRUE(DiskOf(apt)->IsAPT());

  // The host's copy of the record names it too.
  _DISK_INFO info{};
  info.handle = HandleOf(disk);
  ASSERT_EQ(stubAct(0, kDiskInfo, &info, sizeof info), 0u);
  EXPECT_EQ(std::string(info.locator.file.path), mbr);

  CPartition* part = disk->GetFirstNotFreePartitionEx();
  ASSERT_NE(part, nullptr);
  CFileRWBlock* index = nullptr;
  EXPECT_EQ(IF_Stub::IF_GetRWBlock(part, "", nullptr, nullptr, &index, {.writable = true}), JRV_OK);
  EXPECT_NE(index, nullptr);
  delete index;
  EXPECT_TRUE(std::filesystem::exists(work_.file("named.qfi")));

  CDisk* table = CStubMan::m_pMan->GetComputer()->GetDiskByNumber(0);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->IsAsyncReasonable(disk), 0);
  EXPECT_EQ(table->IsAsyncReasonable(DiskOf(apt)), 0);
  for (const std::string& p : {mbr, apt}) EXPECT_EQ(DisconnectByLocator(p), 0u) << p;
  EXPECT_EQ(ListedDrives(), 0u);
}

// The blocks are the host's: lengths and counts are checked before any
// locator is read, and nothing is connected by a refused block.
TEST_F(VirtualDriveConnection, BlocksAreCheckedAgainstTheirLengths) {
  const std::string path = Container("a", "vmdk", Table::mbr);
  struct Case {
    uint32_t code;
    uint32_t count;   // 352: the count written into the block
    uint32_t length;  // the length given
    uint32_t expected;
  };
  const uint32_t one = static_cast<uint32_t>(VirtualDrivesBlockLength(1));
  const uint32_t removeLength = sizeof(_VIRTUAL_DRIVE_REMOVE_INFO);
  const Case cases[] = {
      {kConnect, 1, one - 1, JRV_E_BAD_PARAMETER},
      {kConnect, 0, one, JRV_E_BAD_PARAMETER},
      {kConnect, 2, one, JRV_E_PARAM_TOO_SMALL},
      {kConnect, 2, one + 1854, JRV_E_PARAM_TOO_SMALL},
      {kConnect, 0xFFFFFFFFu, one, JRV_E_PARAM_TOO_SMALL},
      {kDisconnect, 0, removeLength - 1, JRV_E_BAD_PARAMETER},
      {kDisconnect, 0, removeLength + 1, JRV_E_BAD_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.code << " " << c.count << " " << c.length);
    std::vector<uint8_t> b(c.length + 2 * 1855, 0);
    if (c.code == kConnect) {
      auto* drives = reinterpret_cast<_VIRTUAL_DRIVES_INFO*>(b.data());
      drives->count = c.count;
      for (uint32_t i = 0; i < 3 && VirtualDrivesBlockLength(i + 1) <= b.size(); ++i)
        *VirtualDrivesLocator(drives, i) = FileLocator(path);
    } else {
      Remove(b)->locator = FileLocator(path);
    }
    const uint64_t step = OpenStep();
    EXPECT_EQ(stubAct(step, c.code, b.data(), c.length), c.expected);
    EXPECT_EQ(ListedDrives(), 0u);
    CloseStep(step);
  }
  const uint64_t step = OpenStep();
  EXPECT_EQ(stubAct(step, kConnect, nullptr, 0), uint32_t{JRV_E_BAD_PARAMETER});
  EXPECT_EQ(stubAct(step, kDisconnect, nullptr, 0), uint32_t{JRV_E_BAD_PARAMETER});
}

// A list in which one drive is a disk already fails as a whole and gives
// back every drive it opened; the drive already connected stays. The same
// drive named twice in one list fails the same way.
TEST_F(VirtualDriveConnection, AFailedListGivesBackWhatItTook) {
  const std::string a = Container("a", "vmdk", Table::mbr);
  const std::string b = Container("b", "vhdx", Table::gpt);
  const std::string missing = work_.file("missing.vmdk");
  ASSERT_EQ(Connect({a}, 0), 0u);
  CDisk* diskA = DiskOf(a);
  ASSERT_NE(diskA, nullptr);
  const std::string sumB = B2sum(b);

  struct Case {
    std::vector<std::string> paths;
    uint32_t expected;  // 0: any failure
  };
  const std::vector<Case> cases = {
      {{b, a}, JRV_E_IMAGE_ALREADY_CONNECTED},
      {{a, b}, JRV_E_IMAGE_ALREADY_CONNECTED},
      {{b, b}, JRV_E_IMAGE_ALREADY_CONNECTED},
      {{b, missing}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths.back());
    std::vector<uint8_t> block = ConnectBlock(c.paths, kReadOnly);
    const uint64_t step = OpenStep();
    const uint32_t rc = stubAct(step, kConnect, block.data(), static_cast<uint32_t>(block.size()));
    if (c.expected) {
      EXPECT_EQ(rc, c.expected);
    } else {
      EXPECT_NE(rc, 0u);
    }
    EXPECT_EQ(ListedDrives(), 1u);
    EXPECT_EQ(DiskOf(b, stubGetMan(step)), nullptr);
    EXPECT_EQ(HandleIn(block, 0), 0u);
    EXPECT_NE(DiskOf(a, stubGetMan(step)), nullptr);
    CloseStep(step);
  }
  EXPECT_EQ(DiskOf(a), diskA);
  EXPECT_EQ(B2sum(b), sumB);
  ASSERT_EQ(DisconnectByLocator(a), 0u);
  EXPECT_EQ(ListedDrives(), 0u);
}

// Drives connected at once each get the first free disk number at or
// above the previous drive's number plus one.
TEST_F(VirtualDriveConnection, DrivesConnectedAtOnceGetTheirOwnNumbers) {
  const std::string a = Container("a", "vmdk", Table::mbr);
  const std::string b = Container("b", "vhdx", Table::gpt);
  const std::string c = Container("c", "vmdk", Table::gpt);
  const std::string d = Container("d", "vhdx", Table::mbr);
  ASSERT_EQ(Connect({b}, kReadOnly), 0u);
  ASSERT_EQ(DiskOf(b)->GetDiskNumber(), 1u);
  // 0 is the table's disk and 1 is b's: a takes 2, c 3, d 4.
  ASSERT_EQ(Connect({a, c, d}, kReadOnly), 0u);
  EXPECT_EQ(DiskOf(a)->GetDiskNumber(), 2u);
  EXPECT_EQ(DiskOf(c)->GetDiskNumber(), 3u);
  EXPECT_EQ(DiskOf(d)->GetDiskNumber(), 4u);
  EXPECT_EQ(EnginePartitions(DiskOf(c)), SfdiskPartitions(RawOf(c)));
  EXPECT_EQ(ListedDrives(), 4u);
  for (const std::string& p : {a, b, c, d}) EXPECT_EQ(DisconnectByLocator(p), 0u) << p;
  EXPECT_EQ(ListedDrives(), 0u);
}

// 351 names its disk by locator, else by handle, else by identifier; a
// real disk is refused and stays; naming nothing does nothing.
TEST_F(VirtualDriveConnection, DisconnectFindsItsDiskOrDoesNothing) {
  const std::string a = Container("a", "vmdk", Table::mbr);
  const uint32_t disks = RootDisks();
  enum class By { handle, staleHandleAndId, idOnly, nothing, realDisk };
  struct Case {
    By by;
    uint32_t expected;
    bool leaves;
  };
  const Case cases[] = {
      {By::handle, 0, true},
      {By::staleHandleAndId, 0, true},
      {By::idOnly, 0, true},
      {By::nothing, 0, false},
      {By::realDisk, JRV_E_BAD_PARAMETER, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.by));
    ASSERT_EQ(Connect({a}, kReadOnly), 0u);
    std::vector<uint8_t> b = RemoveBlock();
    const uint64_t step = OpenStep();
    CDisk* inStep = DiskOf(a, stubGetMan(step));
    ASSERT_NE(inStep, nullptr);
    const uint64_t handle = HandleOf(inStep);
    switch (c.by) {
      case By::handle:
        Remove(b)->diskHandle = handle;
        break;
      case By::staleHandleAndId:
        Remove(b)->diskHandle = 0xFFFFFFF0u;
        Remove(b)->diskId = IdOf(handle, step);
        break;
      case By::idOnly:
        Remove(b)->diskId = IdOf(handle, step);
        break;
      case By::nothing:
        break;
      case By::realDisk:
        Remove(b)->diskHandle = Disk(0, step);
        break;
    }
    ASSERT_EQ(stubAct(step, kDisconnect, b.data(), static_cast<uint32_t>(b.size())), c.expected);
    EXPECT_EQ(DiskOf(a, stubGetMan(step)) == nullptr, c.leaves);
    // Planned only: the root still holds the drive, which stays listed.
    EXPECT_NE(DiskOf(a), nullptr);
    EXPECT_EQ(ListedDrives(), 1u);
    if (c.expected == 0)
      ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
    else
      CloseStep(step);
    EXPECT_EQ(ListedDrives(), c.leaves ? 0u : 1u);
    EXPECT_EQ(RootDisks(), disks + (c.leaves ? 0 : 1));
    if (!c.leaves) {
      ASSERT_EQ(DisconnectByLocator(a), 0u);
    }
    EXPECT_EQ(ListedDrives(), 0u);
  }
}

// A drive leaves the list only when no manager's model holds it: taken
// out of the root's model while a step holds its copy, it stays listed
// until the step is closed.
TEST_F(VirtualDriveConnection, AnOpenStepKeepsTheDriveListed) {
  const std::string a = Container("a", "vhdx", Table::gpt);
  ASSERT_EQ(Connect({a}, kReadOnly), 0u);
  const uint64_t step = OpenStep();
  ASSERT_NE(DiskOf(a, stubGetMan(step)), nullptr);
  CStubMan* root = CStubMan::m_pMan;
  CDisk* inRoot = DiskOf(a);
  ASSERT_NE(inRoot, nullptr);
  ASSERT_EQ(root->DisconnectVHD(inRoot, nullptr), JRV_OK);
  EXPECT_EQ(DiskOf(a), nullptr);
  EXPECT_NE(DiskOf(a, stubGetMan(step)), nullptr);
  EXPECT_EQ(ListedDrives(), 1u);
  CloseStep(step);
  EXPECT_EQ(ListedDrives(), 0u);
}

// A computer of the caller's own (an archive's private model) reuses the
// listed drive with one more reference; taking it out of that computer
// drops the reference and leaves the drive connected in the model.
TEST_F(VirtualDriveConnection, AGivenComputerSharesTheListedDrive) {
  const std::string a = Container("a", "vmdk", Table::mbr);
  ASSERT_EQ(Connect({a}, kReadOnly), 0u);
  CStubMan* root = CStubMan::m_pMan;
  CDisk* inModel = DiskOf(a);
  ASSERT_NE(inModel, nullptr);

  auto* own = new CComputer;
  own->SetStubMan(root);
  std::vector<uint8_t> b = ConnectBlock({a}, kReadOnly);
  auto* drives = reinterpret_cast<_VIRTUAL_DRIVES_INFO*>(b.data());
  ASSERT_EQ(root->ConnectVHDs(drives, own, nullptr, false), JRV_OK);
  EXPECT_EQ(ListedDrives(), 1u);
  const _VIRTUAL_DRIVE_LOCATOR locator = FileLocator(a);
  CDisk* inOwn = own->GetDiskByRWBlock(SearchRWBlockByLocator(&locator, nullptr));
  ASSERT_NE(inOwn, nullptr);
  EXPECT_EQ(HandleIn(b, 0), HandleOf(inOwn));
  EXPECT_EQ(EnginePartitions(inOwn), SfdiskPartitions(RawOf(a)));
  // A second connection to the same computer is refused.
  EXPECT_EQ(root->ConnectVHDs(drives, own, nullptr, false), JRV_E_IMAGE_ALREADY_CONNECTED);

  ASSERT_EQ(root->DisconnectVHD(inOwn, own), JRV_OK);
  EXPECT_EQ(DisksIn(own), 0u);
  EXPECT_EQ(ListedDrives(), 1u);
  EXPECT_EQ(DiskOf(a), inModel);
  delete own;
  ASSERT_EQ(DisconnectByLocator(a), 0u);
  EXPECT_EQ(ListedDrives(), 0u);
}

using vxtest::CaptureLog;

// The archive actions' helper collects each drive's disk in list order
// and reports each step; a failed list is told drive by drive.
TEST_F(VirtualDriveConnection, TheArchiveHelperCollectsDisksAndReports) {
  const std::string a = Container("a", "vmdk", Table::mbr);
  const std::string b = Container("b", "vhdx", Table::gpt);
  CStubMan* root = CStubMan::m_pMan;
  {
    std::vector<uint8_t> block = ConnectBlock({a, b}, kReadOnly);
    CDisk* disks[2] = {};
    CaptureLog log;
    ASSERT_EQ(VD_ArcSupp::VD_ArcSupp_ConnectVHDs(
                  root, reinterpret_cast<_VIRTUAL_DRIVES_INFO*>(block.data()), disks, 2, &log, true,
                  true),
              JRV_OK);
    EXPECT_EQ(disks[0], DiskOf(a));
    EXPECT_EQ(disks[1], DiskOf(b));
    EXPECT_EQ(log.text_, "Connect virtual drive '" + a + "' (1 of 2) to disk 1 ... Ok\n" +
                             "Connect virtual drive '" + b + "' (2 of 2) to disk 2 ... Ok\n\n");
    EXPECT_EQ(root->DisconnectVHDs(disks, 2), JRV_OK);
    EXPECT_EQ(ListedDrives(), 0u);
    EXPECT_EQ(DiskOf(a), nullptr);
  }
  {
    const std::string missing = work_.file("missing.vmdk");
    std::vector<uint8_t> block = ConnectBlock({a, missing}, kReadOnly);
    CDisk* disks[2] = {};
    CaptureLog log;
    const JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_ConnectVHDs(
        root, reinterpret_cast<_VIRTUAL_DRIVES_INFO*>(block.data()), disks, 2, &log, true, false);
    ASSERT_NE(rc, JRV_OK);
    char result[64];
    std::snprintf(result, sizeof result, "(Result = 0x%x)\n", rc);
    EXPECT_EQ(log.text_, "Virtual drive path '" + a + "' (1 of 2) is given ...\n" +
                             "Virtual drive path '" + missing + "' (2 of 2) is given ...\n" +
                             "!!!Error: Connect virtual drives ... Failed " + result);
    EXPECT_EQ(disks[0], nullptr);
    EXPECT_EQ(ListedDrives(), 0u);
  }
  // A count beyond the list's own is refused before anything connects.
  std::vector<uint8_t> block = ConnectBlock({a}, kReadOnly);
  CDisk* disks[2] = {};
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_ConnectVHDs(
                root, reinterpret_cast<_VIRTUAL_DRIVES_INFO*>(block.data()), disks, 2, nullptr,
                false, false),
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(ListedDrives(), 0u);
}

}  // namespace vhdconnect_test
