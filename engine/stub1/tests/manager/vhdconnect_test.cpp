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
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/api/diskinfo.h"
#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/vdbasicinfo.h"
#include "engine/base/handles.h"
#include "engine/base/locator.h"
#include "engine/base/logfile.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/platform/rwblocks/vdlist.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/capturelog.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdrive/fakeplugin.h"
#include "engine/stub1/tests/vdrive/filelocator.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_connect.h"
#include "engine/stub1/vdrive/drivebylocator.h"
#include "prim/byteorder.h"
#include "testsupport/command.h"
#include "testsupport/filedigest.h"

namespace vhdconnect_test {

constexpr uint32_t kConnect = Code(ActCode::connectVirtualDrives),
                   kDisconnect = Code(ActCode::disconnectVirtualDrive),
                   kApply = Code(ActCode::applyStep), kDiskInfo = Code(ActCode::getDiskInfo),
                   kCopyDisk = 1, kCopyPartition = 152;
constexpr uint32_t kReadOnly = 1;
// The alignment setting's mode that follows the disk's own layout.
constexpr uint32_t kAlignAsTheDiskIsLaidOut = 2;

using Partitions = std::set<std::pair<uint64_t, uint64_t>>;  // start, size

std::string Sh(const std::string& command, int* status) {
  return vxtest::RunShell(command + " 2>&1", status);
}

using vxtest::FileLocator;

// Action 352's block naming the drives.
std::vector<uint8_t> ConnectBlock(const std::vector<_VIRTUAL_DRIVE_LOCATOR>& locators,
                                  uint32_t flags) {
  const auto count = static_cast<uint32_t>(locators.size());
  std::vector<uint8_t> b(VirtualDrivesBlockLength(count < 1 ? 1 : count), 0);
  auto* drives = reinterpret_cast<_VIRTUAL_DRIVES_INFO*>(b.data());
  drives->flags = flags;
  drives->count = count;
  for (uint32_t i = 0; i < count; ++i) *VirtualDrivesLocator(drives, i) = locators[i];
  return b;
}
std::vector<uint8_t> ConnectBlock(const std::vector<std::string>& paths, uint32_t flags) {
  std::vector<_VIRTUAL_DRIVE_LOCATOR> locators;
  locators.reserve(paths.size());
  for (const std::string& path : paths) locators.push_back(FileLocator(path));
  return ConnectBlock(locators, flags);
}

// A disk of the remote agent, named as its agent names it.
_VIRTUAL_DRIVE_LOCATOR AgentLocator(const char* reference) {
  _VIRTUAL_DRIVE_LOCATOR locator;
  std::memset(&locator, 0, sizeof locator);
  locator.kind = VDL_REMOTE_AGENT;
  std::snprintf(locator.agent.reference, sizeof locator.agent.reference, "%s", reference);
  return locator;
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
  EXPECT_EQ(stubAct(step, Code(ActCode::closeStep), &parent, 8), 0u);
}

uint32_t DisksIn(CComputer* computer) {
  uint32_t n = 0;
  for (CDisk* d = computer->GetFirstDisk(); d; d = computer->GetNextDisk(d)) ++n;
  return n;
}
uint32_t RootDisks() { return DisksIn(CStubMan::m_pMan->GetComputer()); }

uint32_t ListedDrives() { return g_VDList ? g_VDList->GetNumberOfDrives() : 0; }

// The disk of a drive in the computer of a manager (null: the root).
CDisk* DiskOf(const _VIRTUAL_DRIVE_LOCATOR& locator, CStubMan* man = nullptr) {
  FDISK::CDiskRWBlock* block = SearchRWBlockByLocator(&locator, nullptr);
  CStubMan* m = man ? man : CStubMan::m_pMan;
  CComputer* computer = m ? m->GetComputer() : nullptr;
  return block && computer ? computer->GetDiskByRWBlock(block) : nullptr;
}
CDisk* DiskOf(const std::string& path, CStubMan* man = nullptr) {
  return DiskOf(FileLocator(path), man);
}

// The disk's record as the host reads it (action 17).
_DISK_INFO HostRecordOf(CDisk* disk) {
  _DISK_INFO info{};
  info.handle = HandleOf(disk);
  EXPECT_EQ(stubAct(0, kDiskInfo, &info, sizeof info), 0u);
  return info;
}
uint32_t ContainerTypeIn(const _DISK_INFO& info) { return le::get<uint32_t>(info.basicInfo); }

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
  uint32_t DisconnectByLocator(const _VIRTUAL_DRIVE_LOCATOR& locator) {
    std::vector<uint8_t> b = RemoveBlock();
    Remove(b)->locator = locator;
    return InStep(kDisconnect, b);
  }
  uint32_t DisconnectByLocator(const std::string& path) {
    return DisconnectByLocator(FileLocator(path));
  }

  // A copy action of a source and a target: queued in a step, named by
  // their identifiers, which the step's model resolves to its own twins;
  // at the root (step 0) named by handle and run with writing on, as an
  // applied step runs it.
  uint32_t CopyAction(uint64_t step, uint32_t code, CBaseObj* source, CBaseObj* target,
                      uint32_t flags) {
    std::vector<uint8_t> block(sizeof(_COPY_INFO) + 1, 0);
    auto* r = reinterpret_cast<_COPY_INFO*>(block.data());
    r->flags = flags;
    if (step) {
      const ObjID_tag from = IdOf(HandleOf(source)), to = IdOf(HandleOf(target));
      std::memcpy(&r->sourceId, &from, sizeof from);
      std::memcpy(&r->targetId, &to, sizeof to);
      return stubAct(step, code, block.data(), static_cast<uint32_t>(block.size()));
    }
    r->sourceHandle = HandleOf(source);
    r->targetHandle = HandleOf(target);
    const int savedWrite = CBaseObj::m_writeEnable;
    CBaseObj::m_writeEnable = 1;
    const uint32_t rc = stubAct(0, code, block.data(), static_cast<uint32_t>(block.size()));
    CBaseObj::m_writeEnable = savedWrite;
    return rc;
  }
  struct RefusedCopy {
    const char* what;
    uint32_t code;
    CBaseObj* source;
    CBaseObj* target;
    uint32_t flags;
    JRV_STATUS expected;
  };
  // Each copy refused with its status both queued and run, and the table
  // disk, with the container in it, as it was after each.
  void ExpectCopiesRefused(const std::vector<RefusedCopy>& copies) {
    const std::string before = TableDiskAndContainer();
    for (const RefusedCopy& c : copies) {
      SCOPED_TRACE(c.what);
      const uint64_t step = OpenStep();
      EXPECT_EQ(CopyAction(step, c.code, c.source, c.target, c.flags), uint32_t{c.expected})
          << "queued";
      CloseStep(step);
      EXPECT_EQ(CopyAction(0, c.code, c.source, c.target, c.flags), uint32_t{c.expected}) << "run";
      // A copy that wrote leaves objects the next ones would not find.
      ASSERT_EQ(TableDiskAndContainer(), before);
    }
  }

  // The table disk's first volume made a FAT one that holds an MBR
  // container as a file, the engine started again over it, and the
  // container's disk connected by that volume's object: the volume is not
  // mounted, and the disk finds it all the same. The volume comes back in
  // `host`.
  CDisk* ConnectHeldByTheFirstVolume(CPartition** host) {
    *host = nullptr;
    const std::string container = Container("held", "vmdk", Table::mbr);
    stubDone();
    const std::string table = work_.file("table.img");
    int st = -1;
    const std::string out =
        Sh("mkfs.fat -F 16 --offset 2048 " + vxtest::ShellQuote(table) +
               " 10240 && MTOOLS_SKIP_CHECK=1 mcopy -i " + vxtest::ShellQuote(table + "@@1M") +
               " " + vxtest::ShellQuote(container) + " ::/held.vmdk",
           &st);
    EXPECT_EQ(st, 0) << out;
    if (st != 0 || Start(table) != 0) return nullptr;
    CDisk* tableDisk = CStubMan::m_pMan->GetComputer()->GetDiskByNumber(0);
    *host = tableDisk ? tableDisk->GetPartByStart(2048) : nullptr;
    if (!*host) return nullptr;
    _VIRTUAL_DRIVE_LOCATOR locator;
    std::memset(&locator, 0, sizeof locator);
    locator.kind = VDL_FILE;
    locator.file.kind = SFI_VOLUME_PATH;
    locator.file.partHandle = HandleOf(*host);
    const ObjID_tag id = IdOf(HandleOf(*host));
    std::memcpy(&locator.file.partId, &id, sizeof id);
    std::snprintf(locator.file.path, sizeof locator.file.path, "/held.vmdk");
    std::vector<uint8_t> b = ConnectBlock(std::vector<_VIRTUAL_DRIVE_LOCATOR>{locator}, 0);
    heldLocator_ = locator;
    return InStep(kConnect, b) == 0 ? DiskOf(locator) : nullptr;
  }
  // The table disk as sfdisk dumps it, and the digest of its image, which
  // holds the container's file too.
  std::string TableDiskAndContainer() {
    int st = -1;
    const std::string table = work_.file("table.img");
    const std::string dump = Sh("sfdisk -d " + vxtest::ShellQuote(table), &st);
    EXPECT_EQ(st, 0) << dump;
    return dump + vxtest::FileDigest(table);
  }

  _VIRTUAL_DRIVE_LOCATOR heldLocator_{};

  // Disks of the remote agent come through this plug-in while a test
  // lets them; the engine's own manager is back before the engine stops.
  void ServeAgentDisks() {
    savedPlugins_ = g_RwbxPluginManager;
    g_RwbxPluginManager = &agent_;
    serving_ = true;
  }
  void TearDown() override {
    if (serving_) g_RwbxPluginManager = savedPlugins_;
    EngineTest::TearDown();
  }

  vxtest::FakePluginManager agent_;
  RwbxPluginManager* savedPlugins_ = nullptr;
  bool serving_ = false;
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
      EXPECT_FALSE(disk->IsVHD_Physical());  // a container, no disk of the remote agent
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

// The geometry VirtualBox records in a VDI header once its BIOS has
// translated the disk (qemu-img leaves it empty): the header's logical
// cylinders, heads and sectors per track, 512-byte sectors.
bool RecordVdiGeometry(const std::string& vdi, uint32_t cylinders, uint32_t heads,
                       uint32_t sectorsPerTrack) {
  constexpr std::streamoff kLogicalGeometryAt = 456;
  uint8_t geometry[16];
  le::put<uint32_t>(geometry, cylinders);
  le::put<uint32_t>(geometry + 4, heads);
  le::put<uint32_t>(geometry + 8, sectorsPerTrack);
  le::put<uint32_t>(geometry + 12, 512);
  std::fstream file(vdi, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(kLogicalGeometryAt);
  file.write(reinterpret_cast<const char*>(geometry), sizeof geometry);
  return file.good();
}

// A VDI container's disk is the disk of the virtual machine that reads
// VDI images, whose BIOS reports 16 heads: the boot sector a correction
// fits to the disk's cylinders names 16 heads, whatever geometry the
// container records, and the disk knows its container's kind in every
// model.
TEST_F(VirtualDriveConnection, AVdiContainersBootSectorNamesTheMachinesSixteenHeads) {
  VX_NEED_TOOLS("mkfs.fat", "minfo");
  // The volume on the first track's end, so that the disk is laid out by
  // cylinders and its boot sector gets a geometry at all.
  constexpr uint64_t kStart = 63;
  const std::string raw = work_.file("vm.raw"), vdi = work_.file("vm.vdi");
  int st = -1;
  std::string out = Sh("truncate -s 64M " + vxtest::ShellQuote(raw) +
                           " && printf 'label: dos\\nstart=63, size=64197, type=6\\n' | "
                           "sfdisk -q --no-reread --no-tell-kernel " +
                           vxtest::ShellQuote(raw) + " && mkfs.fat -F 16 --offset 63 " +
                           vxtest::ShellQuote(raw) + " 32098",
                       &st);
  ASSERT_EQ(st, 0) << out;
  ASSERT_EQ(Convert(raw, vdi, "vdi"), "");
  ASSERT_TRUE(RecordVdiGeometry(vdi, 8, 255, 63));
  // Alignment by the layout the disk holds: its cylinders here.
  const uint32_t alignment = EngineSettings::m_Layout.flagBits(LF_ALIGNMENT_MODE, 3);
  EngineSettings::m_Layout.setFlagBits(LF_ALIGNMENT_MODE, 3, kAlignAsTheDiskIsLaidOut);
  const uint32_t connected = Connect({vdi}, 0);
  EngineSettings::m_Layout.setFlagBits(LF_ALIGNMENT_MODE, 3, alignment);
  ASSERT_EQ(connected, 0u);
  CDisk* disk = DiskOf(vdi);
  ASSERT_NE(disk, nullptr);
  EXPECT_TRUE(disk->IsVHD_Vendor(VD_CONTAINER_VDI));
  EXPECT_FALSE(disk->IsVHD_Vendor(VD_CONTAINER_VHD));
  EXPECT_EQ(ContainerTypeIn(HostRecordOf(disk)), uint32_t{VD_CONTAINER_VDI});
  const uint64_t step = OpenStep();
  CDisk* planned = DiskOf(vdi, stubGetMan(step));
  ASSERT_NE(planned, nullptr);
  EXPECT_TRUE(planned->IsVHD_Vendor(VD_CONTAINER_VDI));
  CloseStep(step);

  ASSERT_EQ(disk->GetTrackSize(), 63u);
  ASSERT_EQ(disk->GetHeads(), 255u);
  CPartition* part = disk->GetPartByStart(kStart);
  ASSERT_NE(part, nullptr);
  ASSERT_TRUE(part->IsFAT());
  const int savedWrite = CBaseObj::m_writeEnable;
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(part->CorrectBootRecord(), JRV_OK);
  CBaseObj::m_writeEnable = savedWrite;
  ASSERT_EQ(DisconnectByLocator(vdi), 0u);

  const std::string back = work_.file("back.raw");
  out = Sh("qemu-img convert -f vdi -O raw " + vxtest::ShellQuote(vdi) + " " +
               vxtest::ShellQuote(back) + " && minfo -i " +
               vxtest::ShellQuote(back + "@@" + std::to_string(kStart * 512)) + " ::",
           &st);
  ASSERT_EQ(st, 0) << out;
  EXPECT_NE(out.find("heads: 16\n"), std::string::npos) << out;
  EXPECT_NE(out.find("sectors per track: 63\n"), std::string::npos) << out;
}

// A disk that the remote agent serves is a real disk of the agent's
// machine: the model marks it so, the host's record says so, and it is
// no virtual machine's disk.
TEST_F(VirtualDriveConnection, ARemoteAgentsDiskIsMarkedAsTheAgentsRealDisk) {
  constexpr uint64_t kSectors = 16384;
  agent_.plugin = QRM_PLUGIN_ID;
  agent_.block.disk.assign(kSectors * 512, 0);
  FDISK::DISK_INFORMATION described{};
  described.MediaType = FDISK::DISK_MEDIA_FIXED;
  described.Cylinders = kSectors / (16 * 63);
  described.TracksPerCylinder = 16;
  described.SectorsPerTrack = 63;
  described.BytesPerSector = 512;
  described.TotalSectors = kSectors;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&described);
  agent_.block.answersByCode = std::map<uint32_t, std::vector<uint8_t>>{
      {FDISK::DISKRW_IOCTL_DISK_INFORMATION,
       std::vector<uint8_t>(bytes, bytes + sizeof described)}};
  ServeAgentDisks();

  const _VIRTUAL_DRIVE_LOCATOR agentDisk = AgentLocator("qrm://agent7/disk0");
  std::vector<uint8_t> b = ConnectBlock(std::vector<_VIRTUAL_DRIVE_LOCATOR>{agentDisk}, 0);
  ASSERT_EQ(InStep(kConnect, b), 0u);
  CDisk* disk = DiskOf(agentDisk);
  ASSERT_NE(disk, nullptr);
  EXPECT_TRUE(disk->IsVHD());
  EXPECT_TRUE(disk->IsVHD_Physical());
  EXPECT_FALSE(disk->IsVHD_Vendor(VD_CONTAINER_REMOTE_AGENT));
  const _DISK_INFO info = HostRecordOf(disk);
  EXPECT_EQ(info.remoteAgent, 1u);
  EXPECT_EQ(ContainerTypeIn(info), uint32_t{VD_CONTAINER_REMOTE_AGENT});
  EXPECT_EQ(DisconnectByLocator(agentDisk), 0u);
  EXPECT_EQ(ListedDrives(), 0u);
}

// A container kept on a volume of this computer is never copied onto
// that volume's disk, nor the volume into the container: each copy would
// write what it reads. The guard refuses both before anything is written,
// also for a container connected in a step.
TEST_F(VirtualDriveConnection, ACopyBetweenAContainerAndTheVolumeHoldingItIsRefused) {
  const std::string container = Container("held", "vmdk", Table::mbr);
  ASSERT_EQ(Connect({container}, 0), 0u);
  CDisk* disk = DiskOf(container);
  CDisk* table = CStubMan::m_pMan->GetComputer()->GetDiskByNumber(0);
  ASSERT_NE(disk, nullptr);
  ASSERT_NE(table, nullptr);
  // The table disk's first volume shown mounted where the container lies.
  CPartition* host = table->GetPartByStart(2048);
  ASSERT_NE(host, nullptr);
  host->SetMountPath(work_.path().c_str());
  EXPECT_EQ(disk->GetPartByVhdSource(), host);
  const uint64_t step = OpenStep();
  CDisk* planned = DiskOf(container, stubGetMan(step));
  ASSERT_NE(planned, nullptr);
  EXPECT_EQ(planned->GetPartByVhdSource(), host);
  CloseStep(step);
  CPartition* room = nullptr;
  for (CPartition* p = disk->GetFirstPartition(); p && !room; p = disk->GetNextPartition(p))
    if (p->IsFreeSpace() && p->GetSize() > 2048) room = p;
  ASSERT_NE(room, nullptr);

  const std::string tableImage = work_.file("table.img");
  const std::string sums = vxtest::FileDigest(tableImage) + vxtest::FileDigest(container);
  EXPECT_EQ(CopyAction(0, kCopyDisk, disk, table, COPY_DISK_RAW), uint32_t{JRV_E_COPY_TO_ITSELF});
  EXPECT_EQ(CopyAction(0, kCopyPartition, host, room, 0), uint32_t{JRV_E_COPY_CONTAINER_TO_ITSELF});
  EXPECT_EQ(vxtest::FileDigest(tableImage) + vxtest::FileDigest(container), sums);
  EXPECT_EQ(DisconnectByLocator(container), 0u);
}

// A copy onto an existing partition deletes it and commits its disk
// before it copies; a disk copied partition by partition empties the
// target's table first. Between a container and the volume that holds it
// (named by its object, not mounted), or their disks, each is refused
// while the target still stands, queued as run, and neither disk is
// written.
TEST_F(VirtualDriveConnection, ACopyBetweenAContainerAndItsVolumeIsRefusedBeforeItDeletes) {
  VX_NEED_TOOLS("mcopy");
  CPartition* host = nullptr;
  CDisk* disk = ConnectHeldByTheFirstVolume(&host);
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(disk->GetPartByVhdSource(), host);
  ASSERT_FALSE(host->IsMounted(0));
  CDisk* table = host->GetDisk();
  CPartition* inside = disk->GetPartByStart(2048);
  ASSERT_NE(table, nullptr);
  ASSERT_NE(inside, nullptr);
  ExpectCopiesRefused({
      {"the container's partition onto its volume", kCopyPartition, inside, host,
       COPY_OVERWRITE_BASIC, JRV_E_COPY_TO_ITSELF},
      {"the volume onto the container's partition", kCopyPartition, host, inside,
       COPY_OVERWRITE_BASIC, JRV_E_COPY_CONTAINER_TO_ITSELF},
      {"the container's disk onto the volume's, by partitions", kCopyDisk, disk, table, 0,
       JRV_E_COPY_TO_ITSELF},
      {"the volume's disk onto the container's, by partitions", kCopyDisk, table, disk, 0,
       JRV_E_COPY_CONTAINER_TO_ITSELF},
  });
  EXPECT_EQ(DisconnectByLocator(heldLocator_), 0u);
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
