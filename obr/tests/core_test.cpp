// SPDX-License-Identifier: GPL-2.0-or-later
// The recording core: its device table, the per-device operations against
// simulated drives, and what it reads from image files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "obr/core/Cobr_Core.h"
#include "obr/testing/fakedrive.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

using namespace obrtest;
using Bytes = std::vector<uint8_t>;

namespace {

// The core with its session state within reach of the tests.
class TestCore : public Cobr_Core {
 public:
  using Cobr_Core::Cobr_Core;
  using Cobr_Core::m_Busy;
  using Cobr_Core::m_CurrentDevice;
};

// The core probes the drives while it is constructed, so a test adds its simulated drives first
// and calls this afterwards. The argument is the number of cache objects.
std::unique_ptr<TestCore> MakeCore(int objects = 4) {
  return std::unique_ptr<TestCore>(new TestCore(objects));
}

// An empty device table is not an initialization failure: the core comes up with status 0 and zero
// devices, and the first call that names a device fails. Device 1 is then refused against the
// upper bound 0 shown in the trace.
TEST(CoreDevices, NoDriveAnswers) {
  TraceCapture trace;
  FakeDrives drives;
  auto core = MakeCore();
  ASSERT_EQ(core->GetInitStatus(), 0);
  EXPECT_EQ(core->GetNumberOfDevices(), 0);
  _OBR_BURNER_INFO info;
  EXPECT_EQ(core->GetBurnerInfo(1, &info), OBR_STATUS_BAD_DEVICE);
  EXPECT_EQ(
      trace.Count("Cobr_Core::GetBurnerInfo(): EXITing with failure, drive 1 is out of range 0, "
                  "status 15 ( 0xF )\n"),
      1u);
}

// Callers number the devices from 1. With one drive, 1 is the sole valid number, and 0 and 2 are
// its neighbours outside the range. Every call in the table must refuse before it reaches a drive.
TEST(CoreDevices, DeviceNumberZeroIsOutOfRange) {
  TraceCapture trace;
  FakeDrives drives;
  drives.Add(0);
  auto core = MakeCore();
  ASSERT_EQ(core->GetNumberOfDevices(), 1);
  // Construction has already sent the identification commands. They are dropped here so that the
  // empty list at the end speaks for the refused calls alone.
  drives.sent.clear();
  _OBR_BURNER_INFO burner;
  _OBR_MEDIA_INFO media;
  uint16_t s;
  int dvd = 7;
  const std::vector<std::function<int()>> calls = {
      [&] { return core->GetBurnerInfo(0, &burner); },
      [&] { return core->GetSpeeds(0, &s, &s, &s, &s); },
      [&] { return core->SetSpeeds(0, 1, 1); },
      [&] { return core->GetMediaInfo(0, &media); },
      [&] { return core->IsDvd(0, &dvd); },
      [&] { return core->Erase(0, 0); },
      [&] { return core->EjectDisc(0); },
      [&] { return core->LoadDisc(0); },
      [&] { return core->LockDisc(0); },
      [&] { return core->UnLockDisc(0); },
      [&] { return core->EnableErrorRecovery(0, 1); },
      [&] { return core->GetBurnerInfo(2, &burner); },
  };
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), OBR_STATUS_BAD_DEVICE) << i;
  // The refused IsDvd() still writes its output: the 7 set above has become 0.
  EXPECT_EQ(dvd, 0);
  core->ReleaseDevice(0);
  core->ReleaseDevice(200);
  EXPECT_TRUE(drives.sent.empty());
}

// Internal numbers 3 and 7 become devices 1 and 2: gaps close up and the probe order stays. The
// number a caller passes is therefore a place in the table, not the number under which the drive
// was opened.
TEST(CoreDevices, TableIsPackedInProbeOrder) {
  TraceCapture trace;
  FakeDrives drives;
  drives.Add(3).vendor = "THREE";
  FakeDrive& seven = drives.Add(7);
  seven.vendor = "SEVEN";
  seven.product = "BURNER";
  seven.capabilitiesWrite = 0x03;
  auto core = MakeCore();
  ASSERT_EQ(core->GetNumberOfDevices(), 2);
  _OBR_BURNER_INFO info;
  // The 0x55 filling exposes bytes the call leaves alone. The strings must end right after their
  // padding (8 characters for the vendor, 16 for the product), and the vendor field's byte 1023
  // must have been set to zero as well.
  std::memset(&info, 0x55, sizeof info);
  ASSERT_EQ(core->GetBurnerInfo(2, &info), 0);
  EXPECT_EQ(info.BurnerFlags, 0x3u);
  EXPECT_STREQ(info.VendorId, "SEVEN   ");
  EXPECT_STREQ(info.ProductId, "BURNER          ");
  EXPECT_EQ(info.VendorId[1023], 0);
  ASSERT_EQ(core->GetBurnerInfo(1, &info), 0);
  EXPECT_STREQ(info.VendorId, "THREE   ");
  EXPECT_EQ(trace.Count("Device 1 from 2, Vendor Id <THREE   >"), 1u);
  EXPECT_EQ(trace.Count("Device 2 from 2, Vendor Id <SEVEN   >, Product Id <BURNER          >, "
                        "Burner flags 0x00000003, Internal number 7\n"),
            1u);
}

// One simulated drive, number 0 in FakeDrives and device 1 for the core. SetUp() drops the
// commands and traces of construction, so counts in a test start from nothing. The core is
// declared last and so destroyed first, while the drives and the trace capture still exist.
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drives.Add(0);
    core = MakeCore();
    ASSERT_EQ(core->GetNumberOfDevices(), 1);
    drives.sent.clear();
    trace.pieces.clear();
  }
  FakeDrive& drive() { return drives.At(0); }
  TraceCapture trace;
  FakeDrives drives;
  std::unique_ptr<TestCore> core;
};

// A nonzero m_Busy stands for an open session. Calls that would disturb it get
// OBR_STATUS_NOT_READY before any command reaches the drive.
TEST_F(CoreTest, BusyCoreRefusesSpeedAndMediaQueries) {
  core->m_Busy = 1;
  uint16_t s;
  _OBR_MEDIA_INFO media;
  EXPECT_EQ(core->GetSpeeds(1, &s, &s, &s, &s), OBR_STATUS_NOT_READY);
  EXPECT_EQ(core->SetSpeeds(1, 1, 1), OBR_STATUS_NOT_READY);
  EXPECT_EQ(core->GetMediaInfo(1, &media), OBR_STATUS_NOT_READY);
  EXPECT_EQ(core->Erase(1, 0), OBR_STATUS_NOT_READY);
  EXPECT_TRUE(drives.sent.empty());
  EXPECT_EQ(trace.Count("Cobr_Core::GetSpeeds(): EXITing with failure, session is opened already, "
                        "status 9 ( 0x9 )\n"),
            1u);
  // Tray and lock work during a session.
  EXPECT_EQ(core->LockDisc(1), 0);
  // The mark belongs to the session, so a call that is allowed meanwhile must leave it at 1 and
  // not clear it on its way out.
  EXPECT_EQ(core->m_Busy, 1);
  core->m_Busy = 0;
}

// The mark has to be 0 after success and after failure alike. If a failing path left it set, every
// later speed or media query would be refused as if a session were open.
TEST_F(CoreTest, SpeedsClearTheBusyMark) {
  uint16_t cr = 0, mr = 0, cw = 0, mw = 0;
  EXPECT_EQ(core->GetSpeeds(1, &cr, &mr, &cw, &mw), 0);
  EXPECT_EQ(mw, 7056);
  EXPECT_EQ(core->m_Busy, 0);
  // Answers are queued per operation code, here for SET CD SPEED. The failure is traced as a
  // warning, yet its status still reaches the caller.
  drive().scripted[0xBB].push_back(CheckCondition(5, 0x24, 0));
  EXPECT_EQ(core->SetSpeeds(1, 100, 100), 5);
  EXPECT_EQ(core->m_Busy, 0);
  EXPECT_EQ(trace.Count("Cobr_Core::SetSpeeds(): WARNING! SetSpeeds( 100, 100 ) failed, status 5"),
            1u);
}

TEST_F(CoreTest, TrayAndLockCommands) {
  EXPECT_EQ(core->LockDisc(1), 0);
  EXPECT_EQ(core->UnLockDisc(1), 0);
  EXPECT_EQ(core->EjectDisc(1), 0);
  // Five commands come from three calls: one each for lock and unlock, then three for the eject,
  // which unlocks the tray once more, starts the unit and finally opens it. Index 4 is that last
  // command.
  ASSERT_EQ(drives.sent.size(), 5u);
  EXPECT_EQ(drives.sent[0].cdb[4], 1);
  EXPECT_EQ(drives.sent[1].cdb[4], 0);
  EXPECT_EQ(drives.sent[4].cdb, (Bytes{0x1B, 0, 0, 0, 2, 0}));
  drive().scripted[0x1B].push_back(CheckCondition(2, 0x3A, 0));
  EXPECT_EQ(core->LoadDisc(1), OBR_STATUS_NO_MEDIUM);
  EXPECT_EQ(
      trace.Count("Cobr_Core::LoadDisc(): EXITing with failure, l__PCobr_Device->Load() failed, "
                  "status 28 ( 0x1C )\n"),
      1u);
}

TEST_F(CoreTest, IsDvd) {
  int dvd = 7;
  drive().profile = 0x0009;
  EXPECT_EQ(core->IsDvd(1, &dvd), 0);
  EXPECT_EQ(dvd, 0);
  drive().profile = 0x0011;
  EXPECT_EQ(core->IsDvd(1, &dvd), 0);
  EXPECT_EQ(dvd, 1);
}

// Multi-byte fields in drive answers have their highest byte first: 2048 is 0x800 and becomes 00
// 00 08 00.
Bytes Be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

TEST_F(CoreTest, MediaInfoOfABlankCdr) {
  drive().profile = 0x0009;
  // The capacity answer is the address of the last block followed by the block length. Address 0
  // gives a used size of 0 on this blank disc, whereas 1000 gives 1001 on the finished DVD in the
  // next test.
  Bytes capacity = Be32(0);
  Bytes block = Be32(2048);
  capacity.insert(capacity.end(), block.begin(), block.end());
  drive().scripted[0x25].push_back(Data(capacity));
  // Four header bytes, the last holding the list length 8, then one descriptor: a four-byte block
  // count and a type byte.
  Bytes formats(12, 0);
  formats[3] = 8;
  formats[4] = 0x00, formats[5] = 0x05, formats[6] = 0x1B, formats[7] = 0x9D;  // 0x00051B9D
  formats[8] = 0x01;                                                           // unformatted
  drive().scripted[0x23].push_back(Data(formats));
  Bytes disc(34, 0);
  disc[2] = 0x00;  // blank
  disc[20] = 0;
  disc[21] = 79, disc[22] = 59, disc[23] = 74;  // last possible lead-out 79:59:74
  drive().scripted[0x51].push_back(Data(disc));
  _OBR_MEDIA_INFO info;
  std::memset(&info, 0x33, sizeof info);
  ASSERT_EQ(core->GetMediaInfo(1, &info), 0);
  EXPECT_EQ(info.DiscType, static_cast<uint32_t>(OBR_DISC_CDR));
  EXPECT_EQ(info.UsedSize, 0u);
  EXPECT_EQ(info.BlockLength, 2048u);
  EXPECT_EQ(info.UnformattedCapacity, 0x00051B9Du);
  // On a CD the lead-out comes as minute, second and frame, with 75 frames to a second. 79:59:74
  // gives 4799 * 75 + 74 = 359999; the 150 frames before address 0 are not subtracted.
  EXPECT_EQ(info.LeadOutStart, static_cast<uint32_t>((79 * 60 + 59) * 75 + 74));
  EXPECT_EQ(info.IsBlank, 1u);
  EXPECT_EQ(info.IsWritable, 1u);
  EXPECT_EQ(info.IsSupported, 1u);
  EXPECT_EQ(info.Reserved, 0);
  EXPECT_EQ(core->m_Busy, 0);
}

TEST_F(CoreTest, MediaInfoOfAFinishedDvdAndOfACdrw) {
  drive().profile = 0x0011;  // DVD-R
  Bytes capacity = Be32(1000);
  Bytes block = Be32(2048);
  capacity.insert(capacity.end(), block.begin(), block.end());
  drive().scripted[0x25].push_back(Data(capacity));
  Bytes disc(34, 0);
  disc[2] = 0x02;  // complete
  // On a DVD the same four bytes are one plain address, not minute, second and frame. 2298496 is
  // 0x00231280; read the CD way, its bytes 35, 18 and 128 would give 158978.
  Bytes leadOut = Be32(2298496);
  std::copy(leadOut.begin(), leadOut.end(), disc.begin() + 20);
  drive().scripted[0x51].push_back(Data(disc));
  _OBR_MEDIA_INFO info;
  ASSERT_EQ(core->GetMediaInfo(1, &info), 0);
  EXPECT_EQ(info.UsedSize, 1001u);
  EXPECT_EQ(info.LeadOutStart, 2298496u);
  EXPECT_EQ(info.IsBlank, 0u);
  EXPECT_EQ(info.IsWritable, 0u);
  EXPECT_EQ(info.UnformattedCapacity, 0u);

  // A CD-RW whose ATIP sub-type (3) the drive cannot write.
  drive().profile = 0x000A;
  Bytes atip(32, 0);
  // The sub-type sits in bits 3 to 5 of this byte, so 3 is stored as 0x18.
  atip[6] = 3 << 3;
  drive().scripted[0x43].push_back(Data(atip));
  ASSERT_EQ(core->GetMediaInfo(1, &info), 0);
  EXPECT_EQ(info.DiscType, static_cast<uint32_t>(OBR_DISC_CDRW));
  // An unsupported disc is no failure of the query: the status is 0 and only this field tells.
  EXPECT_EQ(info.IsSupported, 0u);
  EXPECT_EQ(drives.SentWith(0x43).back().cdb, (Bytes{0x43, 2, 4, 0, 0, 0, 0, 0, 32, 0}));
}

// Two kinds of failure are kept apart. Without a disc the query stops at once and leaves the
// caller's record as it was; with a disc, failed steps leave substitute values in the record and
// the status is still 0.
TEST_F(CoreTest, MediaInfoFailures) {
  drive().hasDisc = false;
  _OBR_MEDIA_INFO info;
  std::memset(&info, 0x33, sizeof info);
  EXPECT_EQ(core->GetMediaInfo(1, &info), OBR_STATUS_NO_MEDIUM);
  EXPECT_EQ(info.DiscType, 0x33333333u);  // untouched
  EXPECT_EQ(core->m_Busy, 0);
  EXPECT_EQ(trace.Count("Cobr_Core::GetMediaInfo(): EXITing with failure, TestUnitReady() failed, "
                        "status 28 ( 0x1C )\n"),
            1u);

  // Failed steps are warnings; the record is still filled.
  drive().hasDisc = true;
  drive().profile = 0x001A;  // DVD+RW whose blocks cannot be read for the file-system search
  drive().scripted[0x28].push_back(CheckCondition(3, 0x11, 0));
  drive().scripted[0x25].push_back(CheckCondition(5, 0x24, 0));
  drive().scripted[0x51].push_back(CheckCondition(5, 0x24, 0));
  trace.pieces.clear();
  ASSERT_EQ(core->GetMediaInfo(1, &info), 0);
  EXPECT_EQ(info.DiscType, static_cast<uint32_t>(OBR_DISC_DVDPLUSRW));
  EXPECT_EQ(info.UsedSize, 0u);
  // A lead-out that could not be read is reported as all ones, while the used size falls back to
  // 0. A caller must test for this value before computing with it.
  EXPECT_EQ(info.LeadOutStart, 0xFFFFFFFFu);
  EXPECT_EQ(trace.Count("WARNING! ReadCapacity failed with failure, error code 5(0x0005).\n"), 1u);
  EXPECT_EQ(trace.Count("WARNING! ReadDiscInfo failed with failure, error code 5(0x0005).\n"), 1u);
  EXPECT_EQ(
      trace.Count(
          "Reading of 1 LBA failed, breaking execution with failure, error code 5(0x0005).\n"),
      1u);
}

// No drive is added, yet the core must initialize: reading an image file needs only a path, not a
// device number.
class FileInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core = MakeCore();
    ASSERT_EQ(core->GetInitStatus(), 0);
  }
  TraceCapture trace;
  FakeDrives drives;
  vxtest::TempDir dir;
  std::unique_ptr<TestCore> core;
};

TEST_F(FileInfoTest, IsoImageMadeByXorriso) {
  vxtest::WriteFileBytes(dir.file("a.txt"), std::string("hello"));
  int rc = 0;
  vxtest::RunShell(
      "xorriso -as mkisofs -quiet -o " + dir.file("a.iso") + " " + dir.file("a.txt") + " 2>&1",
      &rc);
  ASSERT_EQ(rc, 0) << "xorriso is needed (tools/packages.txt)";
  _OBR_FILE_INFO info;
  ASSERT_EQ(core->GetFileInfo(dir.file("a.iso").c_str(), &info), 0);
  EXPECT_EQ(info.HasISO9660, 1u);
  // A plain image of 2048-byte user data sectors needs no session flags, unlike the raw images in
  // the next test.
  EXPECT_EQ(info.SessionFlags, 0u);
  EXPECT_EQ(info.SectorSize, 2048u);
  EXPECT_EQ(info.DataMode, 1);
}

TEST_F(FileInfoTest, RawImages) {
  const Bytes sync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  struct Case {
    const char* what;
    bool secondSyncAt2448;
    uint32_t flags;
    uint32_t sectorSize;
  } cases[] = {{"raw", false, 0x11, 2352}, {"raw with sub-channel", true, 0x31, 2448}};
  // Each image starts with the 12 sync bytes; the mode follows the three address bytes, at offset
  // 15. A second sync at 2448 means 2352 bytes plus 96 of sub-channel data and adds 0x20 to the
  // flags. Without it the size is 2352, even though no sync stands at that offset either.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image(40000, 0);
    std::copy(sync.begin(), sync.end(), image.begin());
    image[15] = 0x02;  // mode 2
    if (c.secondSyncAt2448) std::copy(sync.begin(), sync.end(), image.begin() + 2448);
    vxtest::WriteFileBytes(dir.file("raw.bin"), image);
    _OBR_FILE_INFO info;
    ASSERT_EQ(core->GetFileInfo(dir.file("raw.bin").c_str(), &info), 0);
    EXPECT_EQ(info.SessionFlags, c.flags);
    EXPECT_EQ(info.SectorSize, c.sectorSize);
    EXPECT_EQ(info.DataMode, 2);
    EXPECT_EQ(info.HasISO9660, 0u);
  }
  EXPECT_EQ(
      trace.Count("Sequence of 0x00 0x00 0x00 0x00 0x00 is not recognized as valid ISO9660 one"),
      2u);
}

TEST_F(FileInfoTest, ShortAndMissingImages) {
  // 34815 is one byte less than 17 * 2048 = 34816, the end of sector 16, where an ISO 9660 volume
  // descriptor begins. The file opens but yields too little, and the record stays untouched.
  vxtest::WriteFileBytes(dir.file("short.iso"), Bytes(34815, 0));
  _OBR_FILE_INFO info;
  std::memset(&info, 0x44, sizeof info);
  EXPECT_EQ(core->GetFileInfo(dir.file("short.iso").c_str(), &info), OBR_STATUS_SHORT_TRANSFER);
  EXPECT_EQ(info.SectorSize, 0x44444444u);
  // A file that cannot be opened passes the system's error number through instead of an OBR
  // status.
  EXPECT_EQ(core->GetFileInfo(dir.file("none.iso").c_str(), &info), ENOENT);
  EXPECT_EQ(trace.Count("Cobr_Core:GetFileInfo(): EXITing with failure, OsWrap_CreateFile( "), 1u);
}

}  // namespace
