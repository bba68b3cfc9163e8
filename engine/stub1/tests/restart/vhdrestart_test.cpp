// SPDX-License-Identifier: GPL-2.0-or-later
// Work after a restart on a virtual drive. A drive is no disk of the model
// when the engine starts, so an operation a crash cut off on it is met when
// the drive joins a planned step: the host is asked, the work is finished
// or undone inside the container, and the step's model shows the disk as
// the work left it. The container is a VMDK made by qemu-img from an MBR
// disk whose FAT volume lies at its entry and, copied, at the place the
// interrupted operation was to put the entry; the record is the one a move
// leaves once its data is in place and only the entry is still to write.
// qemu-img checks the container and gives its disk back as raw sectors for
// sfdisk, fsck.fat and mtools.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/platform/rwblocks/vdlist.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/disk/restartsaver.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/services/writeswitch.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdrive/filelocator.h"
#include "engine/stub1/vdrive/drivebylocator.h"
#include "prim/byteorder.h"
#include "testsupport/command.h"
#include "testsupport/filedigest.h"

namespace vhdrestart_test {

constexpr uint32_t kConnect = Code(ActCode::connectVirtualDrives),
                   kApply = Code(ActCode::applyStep);
// The volume's entry, and the place the cut-off operation moved it to.
constexpr uint64_t kFrom = 2048, kTo = 20480, kSectors = 8192;

int g_asked = 0;
int32_t g_answer = 2;
int32_t AnswerRestart(uint32_t code, void*) {
  if (code != 4) return 0;
  ++g_asked;
  return g_answer;
}

std::string Sh(const std::string& command, int* status = nullptr) {
  int st = -1;
  std::string out = vxtest::RunShell(command + " 2>&1", &st);
  if (status) *status = st;
  return out;
}

class VirtualDriveRestart : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    VX_NEED_TOOLS("qemu-img", "sfdisk", "mkfs.fat", "fsck.fat", "mcopy", "mtype");
    g_asked = 0;
    table_ = work_.file("table.img");
    ASSERT_EQ(vxstub::MakeLogicalsDisk(table_), "");
  }

  // The recorded container, made once per test: the record of `kind`
  // stands in sector 0 and the volume's entry is out of the table.
  void MakeRecordedContainer(uint32_t kind) {
    const std::string raw = work_.file("made.raw");
    record_ = work_.file("recorded.vmdk");
    int st = -1;
    const std::string out =
        Sh("truncate -s 32M '" + raw + "' && printf 'label: dos\\nstart=" + std::to_string(kFrom) +
               ", size=" + std::to_string(kSectors) +
               ", type=c\\n' | sfdisk -q --no-reread --no-tell-kernel '" + raw +
               "' && mkfs.fat --offset " + std::to_string(kFrom) + " -n KEPT '" + raw + "' " +
               std::to_string(kSectors / 2) +
               " >/dev/null && printf 'kept across the cut' > note.txt && mcopy -i '" + raw + "@@" +
               std::to_string(kFrom * 512) + "' note.txt ::NOTE.TXT && dd if='" + raw + "' of='" +
               raw + "' bs=512 skip=" + std::to_string(kFrom) + " seek=" + std::to_string(kTo) +
               " count=" + std::to_string(kSectors) +
               " conv=notrunc status=none && qemu-img convert -f raw -O vmdk '" + raw + "' '" +
               record_ + "'",
           &st);
    ASSERT_EQ(st, 0) << out;

    ASSERT_EQ(Start(table_), 0u);
    ASSERT_EQ(Connect(record_), 0u);
    CDisk* disk = DiskOf(record_);
    ASSERT_NE(disk, nullptr);
    CPartition* part = disk->GetPartByStart(kFrom);
    ASSERT_NE(part, nullptr);
    WriteSwitch::EnableWrite();
    {
      CJrvRestartSaver saver;
      ASSERT_EQ(saver.Init(disk), 0u);
      ASSERT_EQ(CTableCommit(*disk).DeletePartitionAndDisableCommit(part, &saver), JRV_OK);
      OperationInfo info{};
      ASSERT_EQ(saver.GetOperationInfo(&info), 0u);
      info.kind = kind;
      info.after.firstSector = kTo;
      info.after.lastSector = kTo + kSectors - 1;
      ASSERT_EQ(saver.SetOperationInfo(&info), 0u);
    }
    WriteSwitch::DisableWrite();
    // The process ends with the record standing, as a crash leaves it.
    stubDone();
    ASSERT_EQ(Check(record_), "");
    const std::string back = Raw(record_);
    ASSERT_EQ(le::u32(vxscan::ReadAt(back, 440, 4).data()), kRestartSaverTag);
    ASSERT_EQ(Entries(back), "");
  }

  // The drives named, connected in a new step and the step applied; the
  // step's handle in `step` when asked for (the step is then not applied).
  uint32_t Connect(const std::string& path, uint64_t* step = nullptr) {
    std::vector<uint8_t> b(VirtualDrivesBlockLength(1), 0);
    auto* drives = reinterpret_cast<_VIRTUAL_DRIVES_INFO*>(b.data());
    drives->count = 1;
    *VirtualDrivesLocator(drives, 0) = vxtest::FileLocator(path);
    const uint64_t s = OpenStep();
    const uint32_t rc = stubAct(s, kConnect, b.data(), static_cast<uint32_t>(b.size()));
    if (step) {
      *step = s;
      return rc;
    }
    return rc != 0 ? rc : stubAct(s, kApply, nullptr, 0);
  }

  static CDisk* DiskOf(const std::string& path, CStubMan* man = nullptr) {
    const _VIRTUAL_DRIVE_LOCATOR locator = vxtest::FileLocator(path);
    FDISK::CDiskRWBlock* block = SearchRWBlockByLocator(&locator, nullptr);
    CStubMan* m = man ? man : CStubMan::m_pMan;
    CComputer* computer = m ? m->GetComputer() : nullptr;
    return block && computer ? computer->GetDiskByRWBlock(block) : nullptr;
  }
  // The allocated partitions of a disk of the model as "start+size" words.
  static std::string EngineEntries(CDisk* disk) {
    std::string out;
    for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
         p = disk->GetNextNotFreePartitionEx(p))
      out += std::to_string(p->GetStart()) + "+" + std::to_string(p->GetSize()) + " ";
    return out;
  }

  // qemu-img's check of a container: "" when clean.
  static std::string Check(const std::string& container) {
    int st = -1;
    const std::string out = Sh("qemu-img check '" + container + "'", &st);
    return st == 0 ? "" : out;
  }
  // The container's disk as raw sectors beside it.
  std::string Raw(const std::string& container) {
    std::string raw = container + ".raw";
    int st = -1;
    const std::string out = Sh(
        "rm -f '" + raw + "' && qemu-img convert -f vmdk -O raw '" + container + "' '" + raw + "'",
        &st);
    EXPECT_EQ(st, 0) << out;
    return raw;
  }
  // sfdisk's entries of a raw disk as "start+size" words.
  static std::string Entries(const std::string& raw) {
    return Sh(
        "sfdisk -d '" + raw +
        "' | sed -n 's/.*start= *\\([0-9]*\\), size= *\\([0-9]*\\).*/\\1+\\2/p' | tr '\\n' ' '");
  }
  // The FAT volume at `start` checked by fsck.fat and its note read by
  // mtools: "" when both agree it is whole.
  static std::string VolumeAt(const std::string& raw, uint64_t start) {
    const std::string volume = raw + ".vol";
    int st = -1;
    std::string out = Sh(
        "dd if='" + raw + "' of='" + volume + "' bs=512 skip=" + std::to_string(start) +
            " count=" + std::to_string(kSectors) + " status=none && fsck.fat -n '" + volume + "'",
        &st);
    if (st != 0) return out;
    out = Sh("mtype -i '" + volume + "' ::NOTE.TXT", &st);
    return st == 0 && out == "kept across the cut" ? "" : out;
  }

  // The recorded container copied for one case, connected while the host
  // answers `answer`; the partitions the planning step's model shows.
  std::string ConnectAnswering(const std::string& container, int32_t answer) {
    Sh("cp '" + record_ + "' '" + container + "'");
    ExternCritAns = &AnswerRestart;
    g_answer = answer;
    EXPECT_EQ(Start(table_), 0u);
    uint64_t step = 0;
    EXPECT_EQ(Connect(container, &step), 0u);
    CDisk* planned = DiskOf(container, stubGetMan(step));
    std::string shown = planned ? EngineEntries(planned) : "no disk";
    EXPECT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
    return shown;
  }

  std::string table_, record_;
};

// Continue: the entry is written where the operation put the volume, the
// record goes, and the planned step's model already shows it there.
TEST_F(VirtualDriveRestart, ContinueWritesTheEntryWhereTheVolumeWasPut) {
  ASSERT_NO_FATAL_FAILURE(MakeRecordedContainer(OPERATION_TABLE));
  const std::string container = work_.file("continue.vmdk");
  const std::string moved = std::to_string(kTo) + "+" + std::to_string(kSectors) + " ";
  EXPECT_EQ(ConnectAnswering(container, 1), moved);
  EXPECT_EQ(g_asked, 1);
  CDisk* applied = DiskOf(container);
  ASSERT_NE(applied, nullptr);
  EXPECT_EQ(EngineEntries(applied), moved);
  stubDone();

  EXPECT_EQ(Check(container), "");
  const std::string back = Raw(container);
  EXPECT_EQ(Entries(back), moved);
  EXPECT_NE(le::u32(vxscan::ReadAt(back, 440, 4).data()), kRestartSaverTag);
  EXPECT_EQ(VolumeAt(back, kTo), "");

  // Connected again, the drive holds nothing more to ask about.
  ASSERT_EQ(Start(table_), 0u);
  ASSERT_EQ(Connect(container), 0u);
  EXPECT_EQ(g_asked, 1);
}

// Undo of a move cut off before its data moved: sector 0 and the old
// entry are back.
TEST_F(VirtualDriveRestart, UndoPutsTheOldEntryBack) {
  ASSERT_NO_FATAL_FAILURE(MakeRecordedContainer(OPERATION_MOVE));
  const std::string container = work_.file("undo.vmdk");
  const std::string kept = std::to_string(kFrom) + "+" + std::to_string(kSectors) + " ";
  EXPECT_EQ(ConnectAnswering(container, 0), kept);
  EXPECT_EQ(g_asked, 1);
  stubDone();

  EXPECT_EQ(Check(container), "");
  const std::string back = Raw(container);
  EXPECT_EQ(Entries(back), kept);
  EXPECT_NE(le::u32(vxscan::ReadAt(back, 440, 4).data()), kRestartSaverTag);
  EXPECT_EQ(VolumeAt(back, kFrom), "");
}

// Any other answer leaves the container as it was, record and all; a
// rebuild of the engine, which connects the drive again, asks once more
// and not twice.
TEST_F(VirtualDriveRestart, AnotherAnswerLeavesTheRecordAndARebuildAsksOnce) {
  ASSERT_NO_FATAL_FAILURE(MakeRecordedContainer(OPERATION_TABLE));
  const std::string container = work_.file("leave.vmdk");
  EXPECT_EQ(ConnectAnswering(container, 2), "");
  EXPECT_EQ(g_asked, 1);
  ASSERT_NE(DiskOf(container), nullptr);
  ASSERT_EQ(stubInit(STUBINIT_REINIT, nullptr), 0u);
  EXPECT_EQ(g_asked, 2);
  EXPECT_NE(DiskOf(container), nullptr);
  stubDone();

  EXPECT_EQ(Check(container), "");
  int st = -1;
  const std::string out = Sh("qemu-img compare '" + record_ + "' '" + container + "'", &st);
  EXPECT_EQ(st, 0) << out;
  const std::string back = Raw(container);
  EXPECT_EQ(le::u32(vxscan::ReadAt(back, 440, 4).data()), kRestartSaverTag);
}

}  // namespace vhdrestart_test
