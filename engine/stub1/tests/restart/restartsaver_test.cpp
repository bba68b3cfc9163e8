// SPDX-License-Identifier: GPL-2.0-or-later
// The restart saver on disks sfdisk and sgdisk made: Start puts the record
// in sector 0 and the former sector 0 in the area's header sector, Stop
// gives sector 0 back byte for byte except the table the operation wrote;
// a process killed between Start and Stop leaves a record that the next
// Init adopts; the restart data as a byte array; and the disk identity
// that the saver relies on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/actblocks_copy.h"
#include "engine/base/handles.h"
#include "engine/stub1/model/disk/restartsaver.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/move/partitionmove.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "prim/byteorder.h"
#include "testsupport/filedigest.h"

namespace {

using vxcommit::CommitTest;
using vxscan::ReadAt;
using vxscan::Sh;

class RestartSaver : public CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    EngineSettings::m_Layout.failSafeMode = 1;
  }

  std::string MakeMbr(const std::string& name) {
    std::string image = Image(name, 64ull << 20);
    int st = 0;
    const std::string out =
        Sh("printf 'label: dos\\nlabel-id: 0x5eed1234\\n"
           "start=2048, size=8192, type=7\\n"
           "start=10240, size=8192, type=83\\n' | sfdisk -q --no-reread "
           "--no-tell-kernel '" +
               image + "'",
           &st);
    EXPECT_EQ(st, 0) << out;
    return image;
  }

  static OperationInfo Info(uint32_t kind) {
    OperationInfo info{};
    info.kind = kind;
    info.before.firstSector = 2048;
    info.before.lastSector = 10239;
    info.before.type = 7;
    info.after.firstSector = 4096;
    info.after.lastSector = 12287;
    info.after.type = 7;
    info.after.flags = 2;
    return info;
  }
};

TEST_F(RestartSaver, StartPutsTheRecordAndStopGivesSectorZeroBack) {
  const std::string image = MakeMbr("rs.img");
  const auto former = ReadAt(image, 0, 512);
  ScanForWriting({image});
  CJrvRestartSaver saver;
  ASSERT_EQ(saver.Init(Disk(0)), 0u);
  EXPECT_EQ(saver.GetState(), static_cast<uint32_t>(CJrvRestartSaver::STATE_READY));
  ASSERT_GE(saver.GetAreaCount(), 1u);
  const OperationInfo info = Info(OPERATION_MOVE);
  ASSERT_EQ(saver.SetOperationInfo(&info), 0u);
  ASSERT_EQ(saver.Start(), 0u);
  ASSERT_TRUE(saver.IsRunning());
  const CJrvRestartSaver::area* a = saver.GetCurrentArea();
  ASSERT_NE(a, nullptr);

  const auto record = ReadAt(image, 0, 512);
  EXPECT_EQ(std::memcmp(record.data(), RestartBootCode, kRestartBootCodeSize), 0);
  EXPECT_EQ(std::memcmp(record.data() + 208, &info, sizeof info), 0);
  EXPECT_EQ(le::u32(record.data() + 440), kRestartSaverTag);
  EXPECT_EQ(le::u64(record.data() + 432), a->headerSector);
  EXPECT_EQ(record[444], a->kind);
  EXPECT_EQ(std::memcmp(record.data() + 446, former.data() + 446, 66), 0);
  for (uint32_t i = 251; i < 412; ++i) ASSERT_EQ(record[i], 0) << i;
  // The former sector 0 waits in the header sector.
  EXPECT_EQ(ReadAt(image, a->headerSector * 512, 512), former);
  // Never on a partition's data.
  EXPECT_TRUE(a->headerSector < 2048 || a->headerSector > 18431);

  ASSERT_EQ(saver.Stop(), 0u);
  EXPECT_FALSE(saver.IsRunning());
  Finish();
  EXPECT_EQ(ReadAt(image, 0, 512), former);
}

TEST_F(RestartSaver, StopKeepsTheTableTheOperationWrote) {
  const std::string image = MakeMbr("table.img");
  const auto former = ReadAt(image, 0, 512);
  ScanForWriting({image});
  CDisk* disk = Disk(0);
  CJrvRestartSaver saver;
  ASSERT_EQ(saver.Init(disk), 0u);
  ASSERT_EQ(saver.Start(), 0u);
  CPartition* second = disk->GetPartByStart(10240);
  ASSERT_NE(second, nullptr);
  second->ExcludeFromCommit(1);
  ASSERT_EQ(CTableCommit(*disk).Commit(), JRV_OK);
  // The commit wrote its table under the record.
  EXPECT_EQ(le::u32(ReadAt(image, 440, 4).data()), kRestartSaverTag);
  ASSERT_EQ(saver.Stop(), 0u);
  Finish();
  const auto now = ReadAt(image, 0, 512);
  EXPECT_EQ(std::memcmp(now.data(), former.data(), 446), 0);  // code and ID as they were
  EXPECT_EQ(now[446 + 16 + 4], 0);                            // the second entry is gone
  // The first entry: its type, start and size (the CHS bytes are ours).
  EXPECT_EQ(now[446 + 4], former[446 + 4]);
  EXPECT_EQ(std::memcmp(now.data() + 446 + 8, former.data() + 446 + 8, 8), 0);
  EXPECT_EQ(now[510], 0x55);
  EXPECT_EQ(now[511], 0xAA);
  std::string text;
  EXPECT_TRUE(vxcommit::SfdiskClean(image, &text)) << text;
}

TEST_F(RestartSaver, StartsNestAndStopWithoutARecordChangesNothing) {
  const std::string image = MakeMbr("nest.img");
  const auto former = ReadAt(image, 0, 512);
  ScanForWriting({image});
  CJrvRestartSaver saver;
  ASSERT_EQ(saver.Init(Disk(0)), 0u);
  ASSERT_EQ(saver.Start(), 0u);
  ASSERT_EQ(saver.Start(), 0u);
  EXPECT_EQ(saver.GetRunningCount(), 2);
  ASSERT_EQ(saver.Stop(), 0u);
  EXPECT_EQ(saver.GetRunningCount(), 1);
  EXPECT_EQ(le::u32(ReadAt(image, 440, 4).data()), kRestartSaverTag);
  ASSERT_EQ(saver.Stop(), 0u);
  EXPECT_EQ(ReadAt(image, 0, 512), former);

  // Someone else took the record away: Stop leaves the count alone.
  ASSERT_EQ(saver.Start(), 0u);
  {
    std::vector<uint8_t> s0 = former;
    ASSERT_EQ(Disk(0)->DiskWrite(0, 1, s0.data(), nullptr), JRV_OK);
  }
  EXPECT_EQ(saver.Stop(), 0u);
  EXPECT_EQ(saver.GetRunningCount(), 1);
}

// A process killed between Start and Stop: the next Init finds the record
// and carries on with exactly the recorded area.
TEST_F(RestartSaver, InitAfterAKilledProcessAdoptsTheRecord) {
  const std::string image = MakeMbr("killed.img");
  const auto former = ReadAt(image, 0, 512);
  ScanForWriting({image});
  const OperationInfo info = Info(OPERATION_RESIZE);
  uint64_t header = 0;
  {
    CJrvRestartSaver probe;
    ASSERT_EQ(probe.Init(Disk(0)), 0u);
    header = probe.GetAreaCount() ? 1 : 0;
  }
  ASSERT_EQ(header, 1u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CJrvRestartSaver saver;
    if (saver.Init(Disk(0)) != 0 || saver.SetOperationInfo(&info) != 0 || saver.Start() != 0)
      _exit(1);
    ::kill(::getpid(), SIGKILL);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
  ASSERT_EQ(le::u32(ReadAt(image, 440, 4).data()), kRestartSaverTag);

  CJrvRestartSaver saver;
  ASSERT_EQ(saver.Init(Disk(0)), 0u);
  EXPECT_TRUE(saver.IsRunning());
  EXPECT_EQ(saver.GetState(), static_cast<uint32_t>(CJrvRestartSaver::STATE_RUNNING));
  EXPECT_EQ(saver.GetAreaCount(), 1u);
  OperationInfo back{};
  ASSERT_EQ(saver.GetOperationInfo(&back), 0u);
  EXPECT_EQ(std::memcmp(&back, &info, sizeof info), 0);
  ASSERT_EQ(saver.Stop(), 0u);
  Finish();
  EXPECT_EQ(ReadAt(image, 0, 512), former);
}

TEST_F(RestartSaver, AFormerSectorCarryingTheTagGetsAFreshId) {
  const std::string image = MakeMbr("tag.img");
  ScanForWriting({image});
  CJrvRestartSaver saver;
  ASSERT_EQ(saver.Init(Disk(0)), 0u);
  ASSERT_EQ(saver.Start(), 0u);
  const uint64_t header = saver.GetCurrentArea()->headerSector;
  std::vector<uint8_t> kept = ReadAt(image, header * 512, 512);
  le::put<uint32_t>(kept.data() + 440, kRestartSaverTag);
  ASSERT_EQ(Disk(0)->DiskWrite(header, 1, kept.data(), nullptr), JRV_OK);
  ASSERT_EQ(saver.Stop(), 0u);
  const uint32_t id = le::u32(ReadAt(image, 440, 4).data());
  EXPECT_NE(id, kRestartSaverTag);
  EXPECT_NE(id, kLegacyRestartTag);
  EXPECT_NE(id, 0u);
}

// The restart data as a byte array over the area's sectors: bounds, and a
// write across a sector boundary.
// An MBR disk of more than 2^32 sectors: the sectors the table cannot
// reach form the tail area, first in the list, beside the head area.
TEST_F(RestartSaver, RestartDataIsAByteArrayOverTheArea) {
  const std::string image = Image("data.img", 2100ull << 30);
  int st = 0;
  const std::string out =
      Sh("printf 'label: dos\\nstart=2048, size=8192, type=7\\n' | sfdisk -q "
         "--no-reread --no-tell-kernel '" +
             image + "'",
         &st);
  ASSERT_EQ(st, 0) << out;
  ScanForWriting({image});
  CJrvRestartSaver saver;
  ASSERT_EQ(saver.Init(Disk(0)), 0u);
  ASSERT_EQ(saver.GetAreaCount(), 2u);
  uint64_t space = 0;
  ASSERT_EQ(saver.QueryDataSpace(&space), 0u);
  EXPECT_EQ(space, 512u);  // the smallest area: the head's one sector
  space = 4096;
  // Reserving before Start is refused by the state check.
  EXPECT_EQ(saver.AllocData(16), static_cast<uint32_t>(OMVL::OMVL_E_BAD_STATE));
  saver.FreeData();
  EXPECT_EQ(saver.AllocData(~0ull >> 1), static_cast<uint32_t>(OMVL::OMVL_E_NO_SPACE));
  ASSERT_EQ(saver.Start(), 0u);
  ASSERT_EQ(saver.GetCurrentArea()->kind, static_cast<uint32_t>(CJrvRestartSaver::AREA_TAIL));
  EXPECT_GT(saver.GetCurrentArea()->headerSector, 0xFFFFFFFFull - 1);
  const uint64_t size = 1024;
  ASSERT_EQ(saver.AllocData(size), 0u);
  EXPECT_EQ(le::u64(ReadAt(image, 424, 8).data()), size);
  uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const uint64_t at = size - 10;
  ASSERT_EQ(saver.WriteData(at, 10, data), 0u);
  uint8_t back[10] = {};
  ASSERT_EQ(saver.ReadData(at, 10, back), 0u);
  EXPECT_EQ(std::memcmp(back, data, 10), 0);
  const uint64_t byte = saver.GetCurrentArea()->dataStart * 512 + at;
  EXPECT_EQ(ReadAt(image, byte, 10), std::vector<uint8_t>(data, data + 10));
  EXPECT_EQ(saver.ReadData(at + 1, 10, back), static_cast<uint32_t>(OMVL::OMVL_E_BAD_PARAMETER));
  // Across the boundary of the area's first two sectors.
  ASSERT_EQ(saver.WriteData(508, 10, data), 0u);
  EXPECT_EQ(ReadAt(image, saver.GetCurrentArea()->dataStart * 512 + 508, 10),
            std::vector<uint8_t>(data, data + 10));
  uint8_t counter = 9;
  EXPECT_EQ(saver.ReadCounter(&counter), static_cast<uint32_t>(OMVL::OMVL_E_NOT_SUPPORTED));
  EXPECT_EQ(counter, 0);
  saver.FreeData();
  ASSERT_EQ(saver.Stop(), 0u);
}

// A GPT disk keeps its record in front of its first partition: the first
// free sector after the entry array holds the former sector 0, the next one
// the engine's own sector, the rest the restart data. Code of a boot loader
// there (sector 56 here) leaves the disk without an area.
TEST_F(RestartSaver, AGptDiskKeepsItsRecordInFrontOfTheFirstPartition) {
  const std::string image = Image("gpt.img", 64ull << 20);
  Sh("sgdisk -n 1:2048:20479 -t 1:0700 '" + image + "'");
  ScanForWriting({image});
  {
    CJrvRestartSaver saver;
    ASSERT_EQ(saver.Init(Disk(0)), 0u);
    EXPECT_EQ(saver.GetAreaCount(), 1u);
    ASSERT_EQ(saver.Start(), 0u);
    EXPECT_EQ(saver.GetCurrentArea()->kind, static_cast<uint32_t>(CJrvRestartSaver::AREA_GAP));
    EXPECT_EQ(saver.GetCurrentArea()->headerSector, 34u);
    EXPECT_EQ(saver.GetCurrentArea()->dataStart, 36u);
    ASSERT_EQ(saver.Stop(), 0u);
  }
  std::vector<uint8_t> code(512, 0x90);
  ASSERT_EQ(Disk(0)->DiskWrite(SECTOR_SAVE_1, 1, code.data(), nullptr), JRV_OK);
  CJrvRestartSaver saver;
  EXPECT_EQ(saver.Init(Disk(0)), static_cast<uint32_t>(OMVL::OMVL_E_NO_SPACE));
}

// A Mac's layout: the EFI system partition at sector 40, the last partition
// up to the last usable sector. Neither the first track nor the tail is
// free; the six sectors between the GPT's entries and the EFI partition
// are. They take the record beside sector 0, and are empty again after it.
// A disk whose first partition starts right after the entries has no room,
// and a move there is refused before anything is written.
TEST_F(RestartSaver, AMacLayoutKeepsTheRecordBetweenTheGptAndItsFirstPartition) {
  const std::string image = Image("mac.img", 64ull << 20);
  int st = 0;
  std::string out = Sh("sgdisk -a 8 -n 1:40:4095 -t 1:EF00 -n 2:4096:0 -t 2:AF00 '" + image +
                           "' && sgdisk -h 2 '" + image + "'",
                       &st);
  ASSERT_EQ(st, 0) << out;
  const auto former = ReadAt(image, 0, 512);
  ScanForWriting({image});
  CJrvRestartSaver saver;
  ASSERT_EQ(saver.Init(Disk(0)), 0u);
  ASSERT_EQ(saver.GetAreaCount(), 1u);
  RestartEntryIdentity identity{};
  std::memcpy(identity.magic, kRestartIdentityMagic, 4);
  identity.number = 2;
  ASSERT_EQ(saver.SetIdentity(reinterpret_cast<const uint8_t*>(&identity), sizeof identity), 0u);
  ASSERT_EQ(saver.Start(), 0u);
  const CJrvRestartSaver::area* a = saver.GetCurrentArea();
  EXPECT_EQ(a->kind, static_cast<uint32_t>(CJrvRestartSaver::AREA_GAP));
  EXPECT_EQ(a->headerSector, 34u);
  EXPECT_EQ(a->dataStart, 36u);
  EXPECT_EQ(a->sectorCount, 4u);
  EXPECT_EQ(le::u32(ReadAt(image, 440, 4).data()), kRestartSaverTag);
  EXPECT_EQ(ReadAt(image, 34 * 512, 512), former);
  EXPECT_EQ(
      std::memcmp(ReadAt(image, 35 * 512, sizeof identity).data(), &identity, sizeof identity), 0);
  uint64_t space = 0;
  ASSERT_EQ(saver.QueryDataSpace(&space), 0u);
  EXPECT_GE(space, 512u) << "the move's own record needs a sector";
  // A second saver bound to the disk adopts the record and reads the
  // engine's sector back.
  {
    CJrvRestartSaver again;
    ASSERT_EQ(again.Init(Disk(0)), 0u);
    EXPECT_TRUE(again.IsRunning());
    RestartEntryIdentity back{};
    ASSERT_EQ(again.GetIdentity(reinterpret_cast<uint8_t*>(&back), sizeof back), 0u);
    EXPECT_EQ(back.number, 2u);
  }
  ASSERT_EQ(saver.Stop(), 0u);
  EXPECT_EQ(ReadAt(image, 0, 512), former);
  EXPECT_EQ(ReadAt(image, 34 * 512, 6 * 512), std::vector<uint8_t>(6 * 512, 0));
  Finish();
  std::string text;
  EXPECT_TRUE(vxcommit::SgdiskClean(image, &text)) << text;

  const std::string tight = Image("tight.img", 64ull << 20);
  out = Sh("sgdisk -a 1 -n 1:34:4095 -t 1:EF00 -n 2:4096:0 -t 2:AF00 '" + tight + "'", &st);
  ASSERT_EQ(st, 0) << out;
  const uint64_t last = std::stoull(vxscan::SgdiskInfo(tight, 2, "Last sector"));
  ASSERT_EQ(vxscan::FormatHfs(tight, 4096, last - 4096 + 1, u"Macintosh"), 0u);
  ScanForWriting({tight});
  CJrvRestartSaver none;
  EXPECT_EQ(none.Init(Disk(0)), static_cast<uint32_t>(OMVL::OMVL_E_NO_SPACE));
  const std::string sum = vxtest::FileDigest(tight);
  CPartition* mac = Disk(0)->GetPartByStart(4096);
  ASSERT_NE(mac, nullptr);
  _MOVE_PARTITION_INFO move{};
  move.flags = MOVE_RESIZE;
  move.newStart = 4096 + 16384;
  move.newSize = mac->GetSize() - 16384;
  move.handle = HandleOf(mac);
  EXPECT_EQ(CPartitionMove(*Disk(0)).Run(&move, MoveOptions{.dropSmallShift = true}),
            static_cast<JRV_STATUS>(JRV_E_NO_RESTART_AREA));
  Finish();
  EXPECT_EQ(vxtest::FileDigest(tight), sum);
}

// The disk identity: SetMbrID changes only the four bytes at 440, also
// from a simulated step; GetUniqueMbrID hands out no reserved value and
// no ID a disk has.
TEST_F(RestartSaver, SetMbrIdWritesOnlyTheFourBytesOfTheId) {
  const std::string image = MakeMbr("id.img");
  const auto former = ReadAt(image, 0, 512);
  ScanForWriting({image});
  CDisk* disk = Disk(0);
  EXPECT_EQ(disk->SetMbrID(0x5eed1234, 0), JRV_OK);  // its own: nothing written
  EXPECT_TRUE(writeLog_.empty());
  CBaseObj::m_writeEnable = 0;  // a step's simulation
  ASSERT_EQ(disk->SetMbrID(0xC0FFEE11, 0), JRV_OK);
  EXPECT_EQ(CBaseObj::m_writeEnable, 0);
  const auto now = ReadAt(image, 0, 512);
  for (size_t i = 0; i < 512; ++i)
    if (i < 440 || i > 443) {
      ASSERT_EQ(now[i], former[i]) << "byte " << i;
    }
  EXPECT_EQ(le::u32(now.data() + 440), 0xC0FFEE11u);
  EXPECT_EQ(disk->IsMbrIDUnique(0, 0), 1);
  EXPECT_EQ(disk->IsMbrIDUnique(0xC0FFEE11, 1), 1);
  EXPECT_EQ(disk->IsMbrIDUnique(0xC0FFEE11, 0), 0);
}

TEST_F(RestartSaver, UniqueMbrIdsAreNeverReservedNorTaken) {
  const std::string a = MakeMbr("a.img");
  const std::string b = MakeMbr("b.img");
  Sh("printf 'label: dos\\nlabel-id: 0x76615352\\n' | sfdisk -q '" + b + "'");
  ScanForWriting({a, b});
  ASSERT_NE(Disk(1), nullptr);
  const uint32_t taken[] = {Disk(0)->GetMbrID(), Disk(1)->GetMbrID()};
  for (int i = 0; i < 2000; ++i) {
    const uint32_t id = Disk(0)->GetUniqueMbrID();
    ASSERT_NE(id, 0u);
    ASSERT_NE(id, kRestartSaverTag);
    ASSERT_NE(id, kLegacyRestartTag);
    ASSERT_NE(id, taken[0]);
    ASSERT_NE(id, taken[1]);
  }
  // A plain GPT disk asked for a new ID keeps none.
  const std::string g = Image("g.img", 16ull << 20);
  Sh("sgdisk -n 1:2048:8191 '" + g + "'");
  ScanForWriting({g});
  EXPECT_EQ(Disk(0)->SetMbrID(0, 0), JRV_OK);
  EXPECT_TRUE(writeLog_.empty());
}

TEST_F(RestartSaver, AnEmptyDiskWithoutAnIdGetsOneAPartitionedFixedDiskKeepsItsZero) {
  const std::string empty = Image("empty.img", 16ull << 20);
  Sh("printf 'label: dos\\nlabel-id: 0x0\\n' | sfdisk -q '" + empty + "'");
  const std::string used = MakeMbr("used.img");
  Sh("printf '\\0\\0\\0\\0' | dd of='" + used + "' bs=1 seek=440 conv=notrunc status=none");
  ScanForWriting({empty, used});
  ASSERT_EQ(Disk(0)->GetMbrID(), 0u);
  ASSERT_EQ(Disk(1)->GetMbrID(), 0u);
  Disk(0)->FixEmptyMbrID(0);
  Disk(1)->FixEmptyMbrID(0);
  const uint32_t id = Disk(0)->GetMbrID();
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, kRestartSaverTag);
  EXPECT_EQ(Disk(1)->GetMbrID(), 0u);
}

// The head area needs the first partition behind the first track.
TEST_F(RestartSaver, TheRestartBufferNeedsRoomInFrontOfTheFirstPartition) {
  const std::string late = MakeMbr("late.img");
  const std::string early = Image("early.img", 16ull << 20);
  Sh("sgdisk -a 1 -n 1:34:8191 '" + early + "'");
  EngineSettings::m_Layout.setFlagBits(LF_ALIGNMENT_MODE, 3, 0);  // legacy: 63-sector tracks
  ScanForWriting({late, early});
  ASSERT_EQ(Disk(0)->GetTrackSize(), 63u);
  EXPECT_EQ(Disk(0)->IsRestartBufferEnable(), 1);
  EXPECT_EQ(g_RestartDrv, 0x80u + Disk(0)->GetDiskNumber());
  EXPECT_EQ(Disk(1)->IsRestartBufferEnable(), 0);
  EXPECT_EQ(g_RestartDrv, 0u);
  EngineSettings::m_Layout.failSafeMode = 0;
  EXPECT_EQ(Disk(0)->IsRestartBufferEnable(), 0);
}

}  // namespace
