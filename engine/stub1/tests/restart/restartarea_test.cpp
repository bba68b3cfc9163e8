// SPDX-License-Identifier: GPL-2.0-or-later
// The restart record's area through a cut: on a Mac's layout (the EFI
// system partition at sector 40) the record keeps the former sector 0 and
// its data in the six sectors between the GPT's entries and the EFI
// partition. Whatever write of a record's life is cut off (the process
// killed there, or that write failing once), the next start adopts the
// record or takes the area as the record's own leftovers, never as
// someone else's data; one more record's life then leaves the area empty
// and sector 0 as it was. Sectors that hold anything else are still never
// taken.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compat/disks/disktesthooks.h"
#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/fdisk/mbrsector.h"
#include "engine/stub1/model/disk/restartsaver.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "prim/byteorder.h"
#include "testsupport/filedigest.h"

namespace {

using vxcommit::CommitTest;
using vxscan::ReadAt;
using vxscan::Sh;
namespace hooks = compat::disks::testhooks;

constexpr uint64_t kHeader = 34, kEngine = 35, kDataStart = 36, kEfi = 40;
constexpr uint32_t kSector = 512;

// A write the disk saw: its byte range.
struct Write {
  uint64_t offset;
  uint64_t length;
};

enum class Cut {
  Kill,     // nothing from this write on reaches the disk
  FailOnce  // this write fails; the ones after it work
};

const char* Name(Cut cut) { return cut == Cut::Kill ? "killed" : "failing once"; }

class RestartArea : public CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    EngineSettings::m_Layout.failSafeMode = 1;
  }
  void TearDown() override {
    hooks::ClearAll();
    CommitTest::TearDown();
  }

  // EFI at 40, the Mac partition behind it to the last usable sector, and
  // the hybrid MBR a Mac keeps beside Windows.
  std::string MacDisk(const std::string& name) {
    std::string image = Image(name, 64ull << 20);
    int st = 0;
    const std::string out = Sh("sgdisk -a 8 -n 1:40:4095 -t 1:EF00 -n 2:4096:0 -t 2:AF00 '" +
                                   image + "' && sgdisk -h 2 '" + image + "'",
                               &st);
    EXPECT_EQ(st, 0) << out;
    return image;
  }

  // One record's life as a move leads it, ended at the first failure as
  // the callers end it: the record goes on the disk with the entry the
  // move takes out, the library keeps data under it, the table in sector 0
  // changes, the record says the data is moved, and it goes.
  static uint32_t RecordLife(CDisk* disk, const std::string& image) {
    CJrvRestartSaver saver;
    uint32_t st = saver.Init(disk);
    RestartEntryIdentity identity{};
    std::memcpy(identity.magic, kRestartIdentityMagic, sizeof identity.magic);
    identity.number = 2;
    OperationInfo info{};
    info.kind = OPERATION_MOVE;
    info.before = {4096, 65000, 0, 0xAF, 0};
    info.after = {8192, 69096, 0, 0xAF, 0};
    if (st == 0)
      st = saver.SetIdentity(reinterpret_cast<const uint8_t*>(&identity), sizeof identity);
    if (st == 0) st = saver.SetOperationInfo(&info);
    if (st == 0) st = saver.Start();
    if (st == 0) st = saver.AllocData(kSector);
    uint8_t data[16] = {'m', 'o', 'v', 'e'};
    if (st == 0) st = saver.WriteData(0, sizeof data, data);
    if (st == 0) {
      // The partition-table code marks the mirrored entry active.
      std::vector<uint8_t> zero = ReadAt(image, 0, kSector);
      zero[FDISK::kMbrTableOffset + 16] ^= 0x80;
      st = disk->DiskWrite(0, 1, zero.data(), nullptr);
    }
    info.kind = OPERATION_TABLE;
    if (st == 0) st = saver.SetOperationInfo(&info);
    if (st == 0) st = saver.Stop();
    return st;
  }

  // The writes of a whole life, as the image file sees them.
  std::vector<Write> LifeWrites(const std::string& base) {
    const std::string image = Copy(base, "count.img");
    std::vector<Write> writes;
    hooks::ObserveTransfers(image, [&](bool write, uint64_t offset, uint64_t length) {
      if (write) writes.push_back({offset, length});
    });
    ScanForWriting({image});
    EXPECT_EQ(RecordLife(Disk(0), image), 0u);
    hooks::ClearAll();
    Finish();
    return writes;
  }

  std::string Copy(const std::string& from, const std::string& name) {
    std::string to = Image(name, 0);
    Sh("cp --sparse=always '" + from + "' '" + to + "'");
    return to;
  }

  // The write n (from 0) of the life cut off the given way.
  static void CutAt(const std::string& image, const std::vector<Write>& writes, size_t n, Cut cut) {
    if (cut == Cut::Kill) {
      hooks::AddFault(image, hooks::FaultKind::WriteError, 0, ~0ull >> 1, static_cast<uint32_t>(n));
      return;
    }
    const Write& w = writes[n];
    uint32_t before = 0;
    for (size_t i = 0; i < n; ++i)
      if (writes[i].offset < w.offset + w.length && w.offset < writes[i].offset + writes[i].length)
        ++before;
    hooks::AddFault(image, hooks::FaultKind::WriteError, w.offset, w.length, before, 1);
  }

  // The next start over the disk: a record that stands is adopted and, as
  // the work after a restart ends, taken away; then one more record's life
  // runs whole.
  static void StartAgainAndLiveOnce(CDisk* disk, const std::string& image,
                                    const std::string& point) {
    CJrvRestartSaver adopted;
    ASSERT_EQ(adopted.Init(disk), 0u) << point << ": the next start finds no area";
    if (adopted.IsRunning()) {
      ASSERT_EQ(adopted.Stop(), 0u) << point;
    }
    EXPECT_EQ(RecordLife(disk, image), 0u) << point << ": the next record's life failed";
  }
};

// Every write of a record's life, killed there or failing once: the life
// fails (never a success with a write missing), the next start takes the
// area up, and after one more life the area is empty, sector 0 is the one
// the disk had (its table as the operation left it) and sgdisk finds the
// GPT sound.
TEST_F(RestartArea, ACutAtAnyWriteOfTheRecordsLifeLeavesTheAreaToTheNextStart) {
  const std::string base = MacDisk("mac.img");
  const std::vector<uint8_t> former = ReadAt(base, 0, kSector);
  const std::vector<Write> writes = LifeWrites(base);
  ASSERT_GE(writes.size(), 8u);
  EXPECT_EQ(writes.front().offset, kHeader * kSector) << "the former sector 0 is kept first";
  EXPECT_EQ(writes.back().offset, kHeader * kSector) << "the header sector is cleared last";
  for (const Cut cut : {Cut::Kill, Cut::FailOnce}) {
    for (size_t n = 0; n < writes.size(); ++n) {
      const std::string point = std::string(Name(cut)) + " at write " + std::to_string(n + 1) +
                                " of " + std::to_string(writes.size());
      const std::string image = Copy(base, "cut.img");
      CutAt(image, writes, n, cut);
      ScanForWriting({image});
      EXPECT_NE(RecordLife(Disk(0), image), 0u) << point << " passed as a success";
      hooks::ClearAll();
      Finish();

      ScanForWriting({image});
      StartAgainAndLiveOnce(Disk(0), image, point);
      Finish();
      EXPECT_EQ(ReadAt(image, kHeader * kSector, (kEfi - kHeader) * kSector),
                std::vector<uint8_t>((kEfi - kHeader) * kSector, 0))
          << point << ": the area is not empty";
      const std::vector<uint8_t> zero = ReadAt(image, 0, kSector);
      EXPECT_EQ(std::memcmp(zero.data(), former.data(), FDISK::kMbrTableOffset), 0) << point;
      EXPECT_EQ(std::memcmp(zero.data() + FDISK::kMbrBootSignatureOffset,
                            former.data() + FDISK::kMbrBootSignatureOffset, 2),
                0)
          << point;
      std::string text;
      EXPECT_TRUE(vxcommit::SgdiskClean(image, &text)) << point << "\n" << text;
    }
  }
}

// Sectors between the GPT and the EFI partition that hold anything but a
// record's leftovers are someone else's (a boot loader's code): no record
// is put there, and they are not touched.
TEST_F(RestartArea, SomeoneElsesSectorsInFrontOfTheEfiPartitionAreNeverTaken) {
  const std::string base = MacDisk("mac.img");
  const std::vector<uint8_t> zero = ReadAt(base, 0, kSector);
  const std::vector<uint8_t> code(kSector, 0x90);
  std::vector<uint8_t> engineLike(kSector, 0);
  std::memcpy(engineLike.data(), kRestartIdentityMagic, sizeof kRestartIdentityMagic);
  engineLike[kSector - 1] = 0x90;
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> sectors;
  };
  const Case cases[] = {
      {"code in the header sector", {{kHeader, code}}},
      {"code in the engine's sector", {{kEngine, code}}},
      {"code in the first data sector", {{kDataStart, code}}},
      {"code in the last data sector", {{kEfi - 1, code}}},
      {"a copy of sector 0 beside code", {{kHeader, zero}, {kEngine, code}}},
      {"the engine's mark with more behind it", {{kEngine, engineLike}}},
  };
  for (const Case& c : cases) {
    const std::string image = Copy(base, "foreign.img");
    ScanForWriting({image});
    for (const auto& [sector, bytes] : c.sectors)
      ASSERT_EQ(Disk(0)->DiskWrite(sector, 1, bytes.data(), nullptr), JRV_OK);
    const std::string sum = vxtest::FileDigest(image);
    CJrvRestartSaver saver;
    EXPECT_EQ(saver.Init(Disk(0)), static_cast<uint32_t>(OMVL::OMVL_E_NO_SPACE)) << c.what;
    Finish();
    EXPECT_EQ(vxtest::FileDigest(image), sum) << c.what;
  }
}

// On an MBR disk the head area's header sector (62) holding sector 0 is a
// record's leftover: the area is offered again, its data sector (56)
// cleared before the record goes there, and both are empty after it.
// Code in the header sector is not taken, nor touched.
TEST_F(RestartArea, TheHeadAreaIsTakenBackFromARecordsLeftoversOnly) {
  const std::string base = Image("mbr.img", 64ull << 20);
  int st = 0;
  const std::string out =
      Sh("printf 'label: dos\\nlabel-id: 0x5eed1234\\nstart=2048, size=8192, type=7\\n"
         "start=10240, size=8192, type=83\\n' | sfdisk -q --no-reread --no-tell-kernel '" +
             base + "'",
         &st);
  ASSERT_EQ(st, 0) << out;
  const std::vector<uint8_t> zero = ReadAt(base, 0, kSector);
  const std::vector<uint8_t> code(kSector, 0x90), empty(kSector, 0);
  struct Case {
    const char* what;
    const std::vector<uint8_t>* header;
    bool offered;
  };
  const Case cases[] = {
      {"sector 0 kept, data behind it", &zero, true},
      {"code in the header sector", &code, false},
  };
  for (const Case& c : cases) {
    const std::string image = Copy(base, "mbr-left.img");
    ScanForWriting({image});
    ASSERT_EQ(Disk(0)->DiskWrite(SECTOR_SAVE_1, 1, code.data(), nullptr), JRV_OK);
    ASSERT_EQ(Disk(0)->DiskWrite(SECTOR_SAVE_2, 1, c.header->data(), nullptr), JRV_OK);
    const std::string sum = vxtest::FileDigest(image);
    CJrvRestartSaver saver;
    if (!c.offered) {
      EXPECT_EQ(saver.Init(Disk(0)), static_cast<uint32_t>(OMVL::OMVL_E_NO_SPACE)) << c.what;
      Finish();
      EXPECT_EQ(vxtest::FileDigest(image), sum) << c.what;
      continue;
    }
    ASSERT_EQ(saver.Init(Disk(0)), 0u) << c.what;
    ASSERT_EQ(saver.GetAreaCount(), 1u) << c.what;
    ASSERT_EQ(saver.Start(), 0u) << c.what;
    EXPECT_EQ(saver.GetCurrentArea()->kind, static_cast<uint32_t>(CJrvRestartSaver::AREA_HEAD));
    EXPECT_EQ(ReadAt(image, SECTOR_SAVE_1 * kSector, kSector), empty) << c.what;
    EXPECT_EQ(ReadAt(image, SECTOR_SAVE_2 * kSector, kSector), zero) << c.what;
    ASSERT_EQ(saver.Stop(), 0u) << c.what;
    Finish();
    EXPECT_EQ(ReadAt(image, 0, kSector), zero) << c.what;
    EXPECT_EQ(ReadAt(image, SECTOR_SAVE_1 * kSector, kSector), empty) << c.what;
    EXPECT_EQ(ReadAt(image, SECTOR_SAVE_2 * kSector, kSector), empty) << c.what;
  }
}

}  // namespace
