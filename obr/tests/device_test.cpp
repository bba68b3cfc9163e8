// SPDX-License-Identifier: GPL-2.0-or-later
// The device command layer against a simulated drive: what construction
// sends and which burner flags it sets, the command blocks of the
// builders, how drive failures map to statuses, and answers whose length
// fields claim more than their buffers hold.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "obr/core/Cobr_Device.h"
#include "obr/testing/fakedrive.h"

using namespace obrtest;
using Bytes = std::vector<uint8_t>;

namespace {

// The constructor opens the drive and sends the identification commands itself. Features,
// capabilities and scripted answers that should shape the result must therefore be set before this
// call, and GetInitStatus() tells afterwards whether it worked.
std::unique_ptr<Cobr_Device> MakeDevice(int number = 0) {
  return std::unique_ptr<Cobr_Device>(new Cobr_Device(number));
}

// The order is inquiry, capabilities page 0x2A, then the features for DVD+RW, DVD+R, BD write and
// CD-RW media write, each asked for singly. A scripted answer is matched by operation code, so
// changing the order of the four feature queries would also change which one receives it.
TEST(DeviceConstruction, SendsTheIdentificationCommandsInOrder) {
  TraceCapture trace;
  FakeDrives drives;
  drives.Add(0);
  auto device = MakeDevice();
  ASSERT_EQ(device->GetInitStatus(), 0);
  const std::vector<Bytes> expected = {
      {0x12, 0, 0, 0, 0x80, 0},
      {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0x04, 0x00, 0},
      {0x46, 0x02, 0x00, 0x2A, 0, 0, 0, 0x04, 0x00, 0},
      {0x46, 0x02, 0x00, 0x2B, 0, 0, 0, 0x04, 0x00, 0},
      {0x46, 0x02, 0x00, 0x41, 0, 0, 0, 0x04, 0x00, 0},
      {0x46, 0x02, 0x00, 0x37, 0, 0, 0, 0x00, 0x10, 0},
  };
  // Each length must equal the allocation length inside its command block: 0x80 is 128, 0x0400 is
  // 1024 and 0x0010 is 16. If the block promised more than the buffer holds, the drive could send
  // too much.
  const std::vector<uint32_t> lengths = {128, 1024, 1024, 1024, 1024, 16};
  ASSERT_EQ(drives.sent.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(drives.sent[i].cdb, expected[i]) << "command " << i;
    EXPECT_EQ(drives.sent[i].dataLength, lengths[i]) << "command " << i;
    EXPECT_EQ(drives.sent[i].toDevice, 0);
  }
  EXPECT_STREQ(device->GetVendorId(), "VANTRYX ");
  EXPECT_STREQ(device->GetProductId(), "SIMULATED RW    ");
  EXPECT_EQ(device->GetDeviceNumber(), 0u);
  // A new device reports 176, single CD speed in kB/s, and not the 1411 that GetSpeeds() later
  // reads from the simulated drive's page.
  EXPECT_EQ(device->GetCurrentWriteSpeed(), 176);
  EXPECT_EQ(trace.Count("ProductRevisionLevel <1.0 >"), 1u);
}

// The flags are gathered from byte 3 of the capabilities page and from the feature answers. For
// 0x33 the bits 0x01, 0x02, 0x10 and 0x20 give 0x01 + 0x02 + 0x0C + 0x10 = 0x1F, because DVD-R
// counts for two flags. DVD+RW and DVD+R need the write bit in the first feature byte. For BD the
// length decides: 28 gives both flags although the feature bytes are all zero, 27 gives none.
TEST(DeviceConstruction, BurnerFlagsFromPageAndFeatures) {
  const Bytes kWrite = {0x01, 0, 0, 0};
  const Bytes kNoWrite = {0x00, 0, 0, 0};
  struct Case {
    const char* what;
    uint8_t pageByte3;
    std::map<uint16_t, Bytes> features;
    uint32_t flags;
  } cases[] = {
      {"nothing", 0x00, {}, 0},
      {"CD-R", 0x01, {}, OBR_BURNER_CDR},
      {"CD-RW", 0x02, {}, OBR_BURNER_CDRW},
      {"DVD-R sets both bits", 0x10, {}, 0x00C},
      {"DVD-RAM", 0x20, {}, OBR_BURNER_DVDRAM},
      {"test write alone records nothing", 0x04, {}, 0},
      {"all of the page", 0x33, {}, 0x01F},
      {"DVD+RW", 0x00, {{0x2A, FeatureAnswer(0x2A, kWrite)}}, OBR_BURNER_DVDPLUSRW},
      {"DVD+RW read only", 0x00, {{0x2A, FeatureAnswer(0x2A, kNoWrite)}}, 0},
      {"DVD+R", 0x00, {{0x2B, FeatureAnswer(0x2B, kWrite)}}, OBR_BURNER_DVDPLUSR},
      {"DVD+RW answer too short", 0x00, {{0x2A, FeatureAnswer(0x2A, kWrite, 11)}}, 0},
      {"BD write of 27 bytes", 0x00, {{0x41, FeatureAnswer(0x41, Bytes(16, 0), 27)}}, 0},
      {"BD write of 28 bytes", 0x00, {{0x41, FeatureAnswer(0x41, Bytes(16, 0), 28)}}, 0x180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraceCapture trace;
    FakeDrives drives;
    // The flags are set during construction, so each case gets fresh drives and a fresh device,
    // and the drive is prepared before the device is made.
    FakeDrive& d = drives.Add(0);
    d.capabilitiesWrite = c.pageByte3;
    d.features = c.features;
    auto device = MakeDevice();
    ASSERT_EQ(device->GetInitStatus(), 0);
    EXPECT_EQ(device->GetBurnerFlags(), c.flags);
  }
}

// Only peripheral type 0x05, a CD or DVD unit, is accepted. The constructor itself closes a device
// of another type, and the destructor must then neither send its unlock command nor close the
// handle a second time.
TEST(DeviceConstruction, NotAnOpticalDeviceOwnsNothing) {
  TraceCapture trace;
  FakeDrives drives;
  drives.Add(4).peripheralType = 0;  // a disk
  auto device = MakeDevice(4);
  EXPECT_EQ(device->GetInitStatus(), OBR_STATUS_BAD_DEVICE);
  EXPECT_EQ(drives.opened, 1);
  EXPECT_EQ(drives.closed, 1);
  EXPECT_EQ(trace.Count("device type 0x00 instead of 0x05, status 15 ( 0xF )"), 1u);
  // Destruction sends nothing: the device was given back already.
  const size_t before = drives.sent.size();
  device.reset();
  EXPECT_EQ(drives.sent.size(), before);
  EXPECT_EQ(drives.closed, 1);
}

// The inquiry and the mode sense are both indispensable: if either fails, the status is kept and
// the opened device is closed exactly once. A null trace text means that the case checks no
// message.
TEST(DeviceConstruction, FailedIdentificationGivesTheDeviceBack) {
  struct Case {
    uint8_t opcode;
    const char* trace;
  } cases[] = {{0x12, "Inquiry( "}, {0x5A, nullptr}};
  for (const Case& c : cases) {
    TraceCapture trace;
    FakeDrives drives;
    drives.Add(0).scripted[c.opcode].push_back(CheckCondition(0x05, 0x24, 0x00));
    auto device = MakeDevice();
    EXPECT_EQ(device->GetInitStatus(), 5);
    EXPECT_EQ(drives.closed, 1);
    if (c.trace) {
      EXPECT_EQ(trace.Count(c.trace), 1u);
    }
  }
}

// Nothing was added at number 9, so opening fails. The stored status then guards the command
// layer: a later command returns it without touching a drive.
TEST(DeviceConstruction, NoDriveAtTheNumber) {
  FakeDrives drives;
  auto device = MakeDevice(9);
  EXPECT_EQ(device->GetInitStatus(), OBR_STATUS_NO_DEVICE);
  EXPECT_TRUE(drives.sent.empty());
  // Every later command refuses with that status and sends nothing.
  EXPECT_EQ(device->TestUnitReady(), OBR_STATUS_NO_DEVICE);
  EXPECT_TRUE(drives.sent.empty());
}

// The one command is PREVENT ALLOW MEDIUM REMOVAL with byte 4 at zero, which allows removal again.
// It has to go out before the handle is closed, or a tray locked earlier would stay locked.
TEST(DeviceConstruction, DestructionUnlocksTheTray) {
  FakeDrives drives;
  drives.Add(0);
  auto device = MakeDevice();
  drives.sent.clear();
  device.reset();
  ASSERT_EQ(drives.sent.size(), 1u);
  EXPECT_EQ(drives.sent[0].cdb, (Bytes{0x1E, 0, 0, 0, 0, 0}));
  EXPECT_EQ(drives.closed, 1);
}

// A fixture with one identified drive, whose identification commands and traces are dropped so
// that a test sees only its own. The device is the last member and is destroyed first, so the
// unlock command of its destructor still finds the simulated drive.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drives.Add(0);
    device = MakeDevice();
    ASSERT_EQ(device->GetInitStatus(), 0);
    drives.sent.clear();
    trace.pieces.clear();
  }
  FakeDrive& drive() { return drives.At(0); }
  TraceCapture trace;
  FakeDrives drives;
  std::unique_ptr<Cobr_Device> device;
};

TEST_F(DeviceTest, BuildersFillTheirCommandBlocks) {
  uint8_t buf[4096] = {};
  // Each row holds a call, the command block it must produce, the data length and the direction,
  // where 0 also stands for no data at all. Addresses go out highest byte first and negative ones
  // in two's complement: -150 is 0xFFFFFF6A. Flags are packed: in read cd, sync 0x80, header codes
  // 3 << 5, user data 0x10, error correction 0x08 and error flags 1 << 1 add up to 0xFA; in mode
  // sense, 2 << 6 with page 5 gives 0x85.
  struct Case {
    const char* what;
    std::function<int()> call;
    Bytes cdb;
    uint32_t length;
    int toDevice;
  } cases[] = {
      {"test unit ready", [&] { return device->TestUnitReady(); }, {0, 0, 0, 0, 0, 0}, 0, 0},
      {"inquiry", [&] { return device->Inquiry(buf, 36); }, {0x12, 0, 0, 0, 36, 0}, 36, 0},
      {"start stop", [&] { return device->StartStopUnit(1, 1, 0); }, {0x1B, 1, 0, 0, 2, 0}, 0, 0},
      {"prevent",
       [&] { return device->PreventAllowMediumRemoval(1); },
       {0x1E, 0, 0, 0, 1, 0},
       0,
       0},
      {"format unit",
       [&] { return device->FormatUnit(buf, 12, 1, 0, 1, 0x0102); },
       {0x04, 0x11, 0, 0x01, 0x02, 0},
       12,
       1},
      {"read format capacities",
       [&] { return device->ReadFormatCapacity(buf, 252); },
       {0x23, 0, 0, 0, 0, 0, 0, 0, 0xFC, 0},
       252,
       0},
      {"read capacity",
       [&] { return device->ReadCapacity(buf, 8); },
       {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       8,
       0},
      {"read(10)",
       [&] { return device->Read10(buf, 4096, 0x01020304, 2); },
       {0x28, 0, 1, 2, 3, 4, 0, 0, 2, 0},
       4096,
       0},
      {"write(10) before the pregap",
       [&] { return device->Write10(buf, 2048, -150, 1); },
       {0x2A, 0, 0xFF, 0xFF, 0xFF, 0x6A, 0, 0, 1, 0},
       2048,
       1},
      {"synchronize cache",
       [&] { return device->SynchronizeCache(1, 0, 0); },
       {0x35, 2, 0, 0, 0, 0, 0, 0, 0, 0},
       0,
       0},
      {"read toc atip",
       [&] { return device->ReadTOCForCD(buf, 32, 1, 4, 0); },
       {0x43, 2, 4, 0, 0, 0, 0, 0, 32, 0},
       32,
       0},
      {"get configuration",
       [&] { return device->GetConfiguration(buf, 8, 2, 0x27); },
       {0x46, 2, 0, 0x27, 0, 0, 0, 0, 8, 0},
       8,
       0},
      {"read disc information",
       [&] { return device->ReadDiscInfo(buf, 34); },
       {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0},
       34,
       0},
      {"reserve track",
       [&] { return device->ReserveTrack(0x00010203); },
       {0x53, 0, 0, 0, 0, 0, 1, 2, 3, 0},
       0,
       0},
      {"send opc",
       [&] { return device->SendOPC(buf, 8, 1); },
       {0x54, 1, 0, 0, 0, 0, 0, 0, 8, 0},
       8,
       1},
      {"mode select",
       [&] { return device->ModeSelect10(buf, 60); },
       {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0},
       60,
       1},
      {"mode sense defaults",
       [&] { return device->ModeSense10(buf, 1024, 0x05, 2); },
       {0x5A, 0x08, 0x85, 0, 0, 0, 0, 4, 0, 0},
       1024,
       0},
      {"close track/session",
       [&] { return device->CloseTrackSession(1, 0, 1, 0, 5); },
       {0x5B, 1, 2, 0, 0, 5, 0, 0, 0, 0},
       0,
       0},
      {"read buffer capacity",
       [&] { return device->ReadBufferCapacity(buf, 12); },
       {0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0},
       12,
       0},
      {"send cue sheet",
       [&] { return device->SendCueSheet(buf, 48); },
       {0x5D, 0, 0, 0, 0, 0, 0, 0, 48, 0},
       48,
       1},
      {"blank minimally",
       [&] { return device->Blank(1, 0x10, 1); },
       {0xA1, 0x11, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0},
       0,
       0},
      {"get performance",
       [&] { return device->GetPerformance(0x10, 0, 0, 1, buf, 1024); },
       {0xAC, 0x10, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},
       1024,
       0},
      {"read disc structure",
       [&] { return device->ReadDVDStructures(buf, 12, 0, 0, 0x20, 1); },
       {0xAD, 0, 0, 0, 0, 0, 0, 0x20, 0, 12, 0x40, 0},
       12,
       0},
      {"set cd speed",
       [&] { return device->SetSpeedsForCD(0xFFFF, 1411); },
       {0xBB, 0, 0xFF, 0xFF, 0x05, 0x83, 0, 0, 0, 0, 0, 0},
       0,
       0},
      {"read cd",
       [&] { return device->ReadCD(1, 16, 0x010203, 1, 1, 1, 3, 1, 2, buf, 16); },
       {0xBE, 0x04, 0, 0, 0, 16, 1, 2, 3, 0xFA, 2, 0},
       16,
       0},
      {"send disc structure",
       [&] { return device->SendDvdStructures(buf, 12, 0x20); },
       {0xBF, 0, 0, 0, 0, 0, 0, 0x20, 0, 12, 0, 0},
       12,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drives.sent.clear();
    // Each command is taken, whatever the blank disc could answer: only
    // its command block is judged here.
    drive().scripted[c.cdb[0]].push_back(Answer{});
    EXPECT_EQ(c.call(), 0);
    // Exactly one command per call: a builder that sent a preparatory command or repeated itself
    // would fail here.
    ASSERT_EQ(drives.sent.size(), 1u);
    EXPECT_EQ(drives.sent[0].cdb, c.cdb);
    EXPECT_EQ(drives.sent[0].dataLength, c.length);
    EXPECT_EQ(drives.sent[0].toDevice, c.toDevice);
  }
}

// The 28-byte descriptor carries start address 0, the end address in bytes 8 to 11 (2298495 is
// 0x0023127F), then read size, read time, write size and write time. Both times are 0x03E8, 1000
// ms, so the sizes can be given directly as kB per second.
TEST_F(DeviceTest, SetStreamingSendsItsDescriptor) {
  ASSERT_EQ(device->SetStreaming(0x1234, 0x5678, 2298495), 0);
  ASSERT_EQ(drives.sent.size(), 1u);
  const Sent& s = drives.sent[0];
  EXPECT_EQ(s.cdb, (Bytes{0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}));
  EXPECT_EQ(s.toDevice, 1);
  const Bytes expected = {0,    0,    0, 0, 0,    0,    0, 0, 0x00, 0x23, 0x12, 0x7F, 0,    0,
                          0x12, 0x34, 0, 0, 0x03, 0xE8, 0, 0, 0x56, 0x78, 0,    0,    0x03, 0xE8};
  EXPECT_EQ(s.dataOut, expected);
}

// The rules for retries and statuses. The last argument of CheckCondition() and the one of Busy()
// say how often the answer repeats, -1 meaning without end. Ordinary waiting is one second per
// retry, so 600 retries after the first send make 601 commands and 600000 ms. A long write in
// progress is polled every 20 ms, but only for a write: 30000 retries for the same ten minutes,
// without a failure dump each time. Sense code 0x64 becomes status 32 only for reserve track and
// write.
TEST_F(DeviceTest, DriveFailuresMapToStatuses) {
  struct Case {
    const char* what;
    uint8_t opcode;
    Answer answer;
    std::function<int()> call;
    int status;
    size_t sends;
    uint64_t sleptMs;
    bool commandFailedTraced;
    const char* line;
  } cases[] = {
      {"no medium, at once", 0x00, CheckCondition(2, 0x3A, 0),
       [&] { return device->TestUnitReady(); }, OBR_STATUS_NO_MEDIUM, 1, 0, true,
       "no media in drive, status 28"},
      {"becoming ready twice", 0x00, CheckCondition(2, 0x04, 0x01, 2),
       [&] { return device->TestUnitReady(); }, 0, 3, 2000, true, nullptr},
      {"medium changed once", 0x00, CheckCondition(6, 0x28, 0x00),
       [&] { return device->TestUnitReady(); }, 0, 2, 1000, true, nullptr},
      {"not ready for ever", 0x00, CheckCondition(2, 0x04, 0x01, -1),
       [&] { return device->TestUnitReady(); }, OBR_STATUS_DEVICE_NOT_READY, 601, 600000, true,
       "device not ready too long #1"},
      {"busy for ever", 0x00, Busy(-1), [&] { return device->TestUnitReady(); },
       OBR_STATUS_DEVICE_NOT_READY, 601, 600000, true, "device not ready too long #2"},
      {"long write in progress", 0x2A, CheckCondition(2, 0x04, 0x08, -1),
       [&] {
         uint8_t block[2048] = {};
         return device->Write10(block, sizeof block, 0, 1);
       },
       OBR_STATUS_DEVICE_NOT_READY, 30001, 600000, false, "device not ready too long #1"},
      {"long write elsewhere", 0x00, CheckCondition(2, 0x04, 0x08, -1),
       [&] { return device->TestUnitReady(); }, OBR_STATUS_DEVICE_NOT_READY, 601, 600000, true,
       "device not ready too long #1"},
      {"reservation refused", 0x53, CheckCondition(5, 0x64, 0x00),
       [&] { return device->ReserveTrack(1000); }, OBR_STATUS_ILLEGAL_TRACK_MODE, 1, 0, false,
       "general failure, status 32"},
      {"write in the wrong mode", 0x2A, CheckCondition(5, 0x64, 0x00),
       [&] {
         uint8_t block[2048] = {};
         return device->Write10(block, sizeof block, 0, 1);
       },
       OBR_STATUS_ILLEGAL_TRACK_MODE, 1, 0, false, "general failure, status 32"},
      {"same sense on another command", 0x35, CheckCondition(5, 0x64, 0x00),
       [&] { return device->SynchronizeCache(0, 0, 0); }, 5, 1, 0, true,
       "general failure, status 5"},
      {"invalid field", 0x1B, CheckCondition(5, 0x24, 0x00),
       [&] { return device->StartStopUnit(0, 1, 0); }, 5, 1, 0, true, "general failure"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    drives.sent.clear();
    drives.sleptMs = 0;
    // Answers that repeat without end would otherwise stay queued and be given to the next case
    // with the same operation code.
    drive().scripted.clear();
    drive().scripted[c.opcode].push_back(c.answer);
    trace.pieces.clear();
    int status;
    {
      // Standard output is silenced for the call alone. The inner block ends before the checks, so
      // their messages can be seen.
      QuietStdout quiet;
      status = c.call();
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(drives.sent.size(), c.sends);
    EXPECT_EQ(drives.sleptMs, c.sleptMs);
    EXPECT_EQ(trace.Count("Command failed") > 0, c.commandFailedTraced);
    if (c.line) {
      // The shown text is cut to 2000 characters, since a case with hundreds of retries can leave
      // a very long trace.
      EXPECT_EQ(trace.Count(c.line), 1u) << trace.Text().substr(0, 2000);
    }
  }
}

// One refused command must leave enough in the trace to identify it: its statuses, the block as
// sent (byte 4 is the 1 that was passed in) and the sense data. Target status 0x02 is CHECK
// CONDITION, the one that comes with sense data.
TEST_F(DeviceTest, FailedCommandDumpsItsBlockAndSense) {
  drive().scripted[0x1E].push_back(CheckCondition(5, 0x24, 0x00));
  EXPECT_EQ(device->PreventAllowMediumRemoval(1), 5);
  EXPECT_EQ(trace.Count("Status: 5 ( 0x5 ), Initiator Status: 0x00, Target Status: 0x02\n"), 1u);
  EXPECT_EQ(trace.Count("CDB Length: 6, CDB Dump: 0x1E 0x00 0x00 0x00 0x01 0x00\n\n"), 1u);
  EXPECT_EQ(trace.Count("Sense Key: 0x05, Reserved: 0x00, Incorrect Length: No\n"), 1u);
  EXPECT_EQ(
      trace.Count(
          "Additional Sense Code (ASC): 0x24, Additional Sense Code Qualifier (ASCQ): 0x00\n"),
      1u);
}

// A length without a dump format must be reported by a message of its own and not dumped in part.
TEST_F(DeviceTest, DumpOfAnUnusualCommandLength) {
  const uint8_t cdb[16] = {0x88};
  device->DumpCDB(cdb, 16);
  EXPECT_EQ(trace.Count("CDB Length: 16, CDB Dump is not available\n\n"), 1u);
}

// From -150 up, 150 is added: 404849 gives 404999, which is 89:59:74. Below that 450150 is added,
// so -151 gives 449999, which is 99:59:74, down to -45150 at 90:00:00. Addresses from 404850 to
// 449999 get their fields too but return 0, since 90:00:00 already stands for -45150. Outside both
// ranges the fields are 0xFF.
TEST(DeviceAddress, LbaAndMsf) {
  struct Case {
    int lba;
    uint8_t m, s, f;
    int ok;
  } cases[] = {
      {-150, 0, 0, 0, 1},
      {0, 0, 2, 0, 1},
      {-151, 99, 59, 74, 1},
      {-45150, 90, 0, 0, 1},
      {404849, 89, 59, 74, 1},
      {404850, 90, 0, 0, 0},
      {449999, 100, 1, 74, 0},
      {450000, 0xFF, 0xFF, 0xFF, 0},
      {-45151, 0xFF, 0xFF, 0xFF, 0},
  };
  TraceCapture trace;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lba);
    uint8_t msf[3] = {1, 1, 1};
    EXPECT_EQ(LBAToMSF(c.lba, msf), c.ok);
    EXPECT_EQ(msf[0], c.m);
    EXPECT_EQ(msf[1], c.s);
    EXPECT_EQ(msf[2], c.f);
  }
  // The last argument decides how times from minute 90 on are read. With 0, 99:59:74 is the
  // negative address 449999 - 450150 = -151; with 1 it is the positive 449999 - 150 = 449849.
  EXPECT_EQ(MSFToLBA(99, 59, 74, 0), -151);
  EXPECT_EQ(MSFToLBA(99, 59, 74, 1), (99 * 60 + 59) * 75 + 74 - 150);
  EXPECT_EQ(MSFToLBA(0, 2, 0, 0), 0);
  EXPECT_EQ(MSFToLBA(89, 59, 74, 0), 404849);
}

// One device serves all the cases, so profile and disc must be asked for on every call and not
// remembered from construction. IsDvd() is 0 only for the CD types, double-density CD among them.
// Everything else, Blu-ray and unknown discs included, gives 1, so a 1 does not prove that a DVD
// is inserted.
TEST_F(DeviceTest, DiscTypeFromProfile) {
  struct Case {
    uint16_t profile;
    bool disc;
    _OBR_DISC_TYPE type;
    int dvd;
  } cases[] = {
      {0x0008, true, OBR_DISC_CDROM, 0},
      {0x0009, true, OBR_DISC_CDR, 0},
      {0x000A, true, OBR_DISC_CDRW, 0},
      {0x0010, true, OBR_DISC_DVDROM, 1},
      {0x0015, true, OBR_DISC_DVDR, 1},
      {0x0012, true, OBR_DISC_DVDRAM, 1},
      {0x0013, true, OBR_DISC_DVDRW_RESTRICTED, 1},
      {0x002A, true, OBR_DISC_DVDPLUSRW, 1},
      {0x002B, true, OBR_DISC_DVDPLUSR, 1},
      {0x0022, true, OBR_DISC_DDCDRW, 0},
      {0x0041, true, OBR_DISC_BDR, 1},
      {0x0043, true, OBR_DISC_BDRE, 1},
      {0x0040, true, OBR_DISC_UNKNOWN, 1},
      {0x0042, true, OBR_DISC_UNKNOWN, 1},
      {0x0009, false, OBR_DISC_UNKNOWN, 1},  // no disc counts as DVD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    drive().profile = c.profile;
    drive().hasDisc = c.disc;
    EXPECT_EQ(device->GetInsertedDiscType(), c.type);
    EXPECT_EQ(device->IsDvd(), c.dvd);
  }
}

// With 1 as the first argument neither of the two waiting loops makes an attempt. The result is
// still 0 although the trace says the wait failed, so a 0 from here is no proof that the drive has
// answered.
TEST_F(DeviceTest, WaitForReadyWithoutAttemptsSendsNothing) {
  EXPECT_EQ(device->WaitForReady(1, 1000), 0);
  EXPECT_TRUE(drives.sent.empty());
  EXPECT_EQ(trace.Count("Failed to wait(ReadDiscInfo), waited for 0 seconds, result is 0.\n"), 1u);
  EXPECT_EQ(trace.Count("Failed to wait(TestUnitReady), waited for 0 seconds, result is 0.\n"), 1u);
}

// Read disc information is refused twice and test unit ready once, so they are sent 3 and 2 times
// with 2 + 1 waits of 500 ms between. The command layer does not retry this sense by itself; the
// repetition is the work of WaitForReady().
TEST_F(DeviceTest, WaitForReadyRetriesUntilTheDriveAnswers) {
  drive().scripted[0x51].push_back(CheckCondition(5, 0x24, 0, 2));
  drive().scripted[0x00].push_back(CheckCondition(5, 0x24, 0, 1));
  EXPECT_EQ(device->WaitForReady(20, 500), 0);
  EXPECT_EQ(drives.SentWith(0x51).size(), 3u);
  EXPECT_EQ(drives.SentWith(0x00).size(), 2u);
  EXPECT_EQ(drives.sleptMs, 3u * 500);
  EXPECT_EQ(trace.Count("Failed to wait"), 0u);
}

// Sense 3/0x30/0x10 tells that the disc is not formatted. For DVD-RAM this is a normal state and
// is turned into success with last block 0 and block length 2048; the 99s show that both outputs
// are written.
TEST_F(DeviceTest, UnformattedDvdRamHasAnEmptyCapacity) {
  drive().profile = 0x0012;
  drive().scripted[0x25].push_back(CheckCondition(3, 0x30, 0x10));
  uint32_t last = 99, block = 99;
  EXPECT_EQ(device->GetCapacityInfo(&last, &block), 0);
  EXPECT_EQ(last, 0u);
  EXPECT_EQ(block, 2048u);
  // On a CD-R the same answer is a failure.
  drive().profile = 0x0009;
  drive().scripted[0x25].push_back(CheckCondition(3, 0x30, 0x10));
  // The sense key was 3, yet the status is 5: that is the general failure status and not a copy of
  // the sense key.
  EXPECT_EQ(device->GetCapacityInfo(&last, &block), 5);
}

// On a CD all four speeds come from page 0x2A in kB/s, at about 176.4 for single speed: 1411 is 8
// times, 5645 is 32 times and 7056 is 40 times. No performance query may be sent.
TEST_F(DeviceTest, SpeedsOnCdComeFromTheCapabilitiesPage) {
  uint16_t cr = 0, mr = 0, cw = 0, mw = 0;
  EXPECT_EQ(device->GetSpeeds(&cr, &mr, &cw, &mw), 0);
  EXPECT_EQ(cr, 5645);
  EXPECT_EQ(mr, 7056);
  EXPECT_EQ(cw, 1411);
  EXPECT_EQ(mw, 7056);
  EXPECT_TRUE(drives.SentWith(0xAC).empty());
}

// Builds an eight-byte header and one 16-byte descriptor. The length 20 leaves out the four bytes
// of the length field itself. Offset 12 has two uses: a nonzero first argument is put there as an
// address, otherwise the start speed is. The end speed always goes to offset 20.
Bytes PerformanceAnswer(uint32_t startOrEndLba, uint32_t start, uint32_t end) {
  Bytes v(8 + 16, 0);
  v[3] = 20;  // data length
  auto put = [&](size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (24 - 8 * i));
  };
  put(12, startOrEndLba ? startOrEndLba : start);
  put(20, end);
  return v;
}

// Set CD speed is refused, but the streaming command is accepted, and that is enough: the refusal
// stays a warning and the result is 0. The descriptor's end address is taken from the performance
// answer, 2295103 or 0x0023053F.
TEST_F(DeviceTest, SetSpeedsOnDvdSucceedsThroughStreaming) {
  drive().profile = 0x001A;
  drive().scripted[0xBB].push_back(CheckCondition(5, 0x20, 0x00));
  drive().scripted[0xAC].push_back(Data(PerformanceAnswer(2295103, 0, 0)));
  EXPECT_EQ(device->SetSpeeds(2770, 2770), 0);
  const auto streaming = drives.SentWith(0xB6);
  ASSERT_EQ(streaming.size(), 1u);
  EXPECT_EQ(streaming[0].dataOut[8], 0x00);
  EXPECT_EQ(streaming[0].dataOut[9], 0x23);
  EXPECT_EQ(streaming[0].dataOut[10], 0x05);
  EXPECT_EQ(streaming[0].dataOut[11], 0x3F);  // 2295103
  EXPECT_EQ(trace.Count("Ending LBA: 2295103"), 1u);
  EXPECT_EQ(trace.Count("SetSpeeds(): WARNING! SetSpeedsForCD( 2770, 2770 ) failed"), 1u);
  EXPECT_EQ(trace.Count("SetSpeeds(): EXITing with failure"), 0u);
}

TEST_F(DeviceTest, SpeedsOnDvdAreMeasured) {
  drive().profile = 0x0011;
  // Current read and write, the fastest, then the current ones put back.
  auto& perf = drive().scripted[0xAC];
  perf.push_back(Data(PerformanceAnswer(0, 100, 2770)));   // read now
  perf.push_back(Data(PerformanceAnswer(0, 100, 1385)));   // write now
  // A refused query for the end address does not stop the measurement; a default takes its place.
  perf.push_back(CheckCondition(5, 0x24, 0));              // end LBA: default
  perf.push_back(Data(PerformanceAnswer(0, 100, 11080)));  // read fastest
  perf.push_back(Data(PerformanceAnswer(0, 100, 5540)));   // write fastest
  perf.push_back(CheckCondition(5, 0x24, 0));              // end LBA: default
  uint16_t cr = 0, mr = 0, cw = 0, mw = 0;
  EXPECT_EQ(device->GetSpeeds(&cr, &mr, &cw, &mw), 0);
  // Each result is the end speed of its descriptor, 2770, and not the 100 at its start.
  EXPECT_EQ(cr, 2770);
  EXPECT_EQ(cw, 1385);
  EXPECT_EQ(mr, 11080);
  EXPECT_EQ(mw, 5540);
  const auto streaming = drives.SentWith(0xB6);
  // There is no direct query for the fastest speeds: the first streaming command asks for the
  // most, the drive is measured again, and the second one restores the former speeds. Without it,
  // merely asking for the speeds would leave the drive changed.
  ASSERT_EQ(streaming.size(), 2u);
  EXPECT_EQ(streaming[0].dataOut[14], 0xFF);  // fastest read
  EXPECT_EQ(streaming[1].dataOut[14], 0x0A);  // 2770 = 0x0AD2 put back
  EXPECT_EQ(streaming[1].dataOut[15], 0xD2);
}

TEST_F(DeviceTest, ErrorRecoveryPage) {
  auto page = [](uint8_t length, uint8_t flags, uint8_t retries) {
    Bytes v(8 + 2 + length, 0);
    // For a page length of 255 the value 263 does not fit in the byte and becomes 7. The 265 bytes
    // expected below can therefore only follow from the page's own length byte: 8 + 2 + 255.
    v[1] = static_cast<uint8_t>(v.size() - 2);
    v[6] = 0xAA;  // header bytes the drive fills are cleared before sending
    v[8] = 0x81;
    v[9] = length;
    v[10] = flags;
    v[11] = retries;
    return v;
  };
  // Switching recovery off: no retries, correction off.
  drive().scripted[0x5A].push_back(Data(page(10, 0xC0, 5)));
  ASSERT_EQ(device->EnableErrorRecovery(0), 0);
  auto select = drives.SentWith(0x55);
  ASSERT_EQ(select.size(), 1u);
  EXPECT_EQ(drives.SentWith(0x5A)[0].cdb[2], 0x81);  // default values of page 1
  EXPECT_EQ(select[0].dataLength, 20u);
  EXPECT_EQ(select[0].dataOut[6], 0);
  // The flags 0xC0 from the drive are replaced as a whole by 0x01, not combined with it, and the
  // five retries become zero.
  EXPECT_EQ(select[0].dataOut[10], 0x01);
  EXPECT_EQ(select[0].dataOut[11], 0);

  // Switching it on when the defaults are the off setting is refused.
  drive().scripted[0x5A].push_back(Data(page(10, 0x01, 0)));
  // This refusal is not kept as the device's status: the next call on the same device is carried
  // out.
  EXPECT_EQ(device->EnableErrorRecovery(1), OBR_STATUS_RECOVERY_DEFAULTS);

  // A page claiming 255 bytes is sent as 265 bytes of the 1024-byte buffer.
  drives.sent.clear();
  drive().scripted[0x5A].push_back(Data(page(255, 0x04, 3)));
  ASSERT_EQ(device->EnableErrorRecovery(1), 0);
  select = drives.SentWith(0x55);
  ASSERT_EQ(select.size(), 1u);
  EXPECT_EQ(select[0].dataLength, 265u);
  EXPECT_EQ(select[0].cdb[7], 0x01);
  EXPECT_EQ(select[0].cdb[8], 0x09);
}

// A failed mode sense, unlike the refusal in the test before, replaces the initialization status.
// From then on other commands return that 5 as well and send nothing, so the device object has to
// be made anew.
TEST_F(DeviceTest, ErrorRecoveryFailureMakesTheDeviceUnusable) {
  drive().scripted[0x5A].push_back(CheckCondition(5, 0x24, 0));
  EXPECT_EQ(device->EnableErrorRecovery(0), 5);
  EXPECT_EQ(device->GetInitStatus(), 5);
  drives.sent.clear();
  EXPECT_EQ(device->TestUnitReady(), 5);
  EXPECT_TRUE(drives.sent.empty());
}

TEST_F(DeviceTest, EjectAndLoad) {
  EXPECT_EQ(device->Eject(), 0);
  // The order matters: the tray is unlocked first, since a locked one may not open, then the unit
  // is started, and last comes the eject.
  ASSERT_EQ(drives.sent.size(), 3u);
  EXPECT_EQ(drives.sent[0].cdb, (Bytes{0x1E, 0, 0, 0, 0, 0}));
  EXPECT_EQ(drives.sent[1].cdb, (Bytes{0x1B, 0, 0, 0, 1, 0}));
  EXPECT_EQ(drives.sent[2].cdb, (Bytes{0x1B, 0, 0, 0, 2, 0}));
  EXPECT_EQ(drives.logLines, std::vector<std::string>{"OBR_Eject\n"});

  drives.sent.clear();
  EXPECT_EQ(device->Load(), 0);
  ASSERT_EQ(drives.sent.size(), 3u);
  // Byte 1 asks the drive to answer at once, before the disc is loaded. That is why the disc
  // information and ready queries follow: they wait until the drive can really be used.
  EXPECT_EQ(drives.sent[0].cdb, (Bytes{0x1B, 1, 0, 0, 3, 0}));
  EXPECT_EQ(drives.sent[1].cdb[0], 0x51);
  EXPECT_EQ(drives.sent[2].cdb[0], 0x00);
}

TEST_F(DeviceTest, CdrwSubtypes) {
  // Without CD-RW writing nothing is supported.
  EXPECT_EQ(device->IsCdrwSubtypeSupported(0), 0);
  drives.sent.clear();

  FakeDrive& d = drives.Add(1);
  d.capabilitiesWrite = 0x02;
  // The second feature byte is a bit mask over the sub-types: 0x06 has bits 1 and 2 set. The
  // answer is fetched during construction, so it must be in place before the device is made.
  d.features[0x37] = FeatureAnswer(0x37, {0, 0x06, 0, 0});  // subtypes 1 and 2
  auto rw = MakeDevice(1);
  ASSERT_EQ(rw->GetInitStatus(), 0);
  EXPECT_EQ(rw->IsCdrwSubtypeSupported(0), 0);
  EXPECT_EQ(rw->IsCdrwSubtypeSupported(1), 1);
  EXPECT_EQ(rw->IsCdrwSubtypeSupported(2), 1);
  EXPECT_EQ(rw->IsCdrwSubtypeSupported(7), 0);

  // Without the media write feature the CAV write feature decides.
  FakeDrive& old = drives.Add(2);
  old.capabilitiesWrite = 0x02;
  auto cav = MakeDevice(2);
  ASSERT_EQ(cav->GetInitStatus(), 0);
  EXPECT_EQ(cav->IsCdrwSubtypeSupported(0), 1);
  EXPECT_EQ(cav->IsCdrwSubtypeSupported(3), 0);
  // The answer is only a header, with profile 0x000A, CD-RW, in its last two bytes. A successful
  // answer is enough for sub-type 1, while the same answer leaves sub-type 2 unsupported.
  old.scripted[0x46].push_back(Data({0, 0, 0, 8, 0, 0, 0, 0x0A}));
  EXPECT_EQ(cav->IsCdrwSubtypeSupported(1), 1);
  old.scripted[0x46].push_back(Data({0, 0, 0, 8, 0, 0, 0, 0x0A}));
  EXPECT_EQ(cav->IsCdrwSubtypeSupported(2), 0);
  EXPECT_EQ(trace.Count("GetConfiguration( CD-RW CAV Write ) failed"), 1u);
}

// Bytes 4 to 7 hold the total and 8 to 11 the free space, highest byte first. A failure sets both
// to 0, so values from an earlier call cannot be mistaken for current ones.
TEST_F(DeviceTest, BufferCapacity) {
  drive().scripted[0x5C].push_back(Data({0, 10, 0, 0, 0, 0x20, 0, 0, 0, 0x10, 0, 0}));
  uint32_t total = 0, free = 0;
  EXPECT_EQ(device->GetBufferCapacity(&total, &free), 0);
  EXPECT_EQ(total, 0x200000u);
  EXPECT_EQ(free, 0x100000u);
  drive().scripted[0x5C].push_back(CheckCondition(5, 0x20, 0));
  EXPECT_EQ(device->GetBufferCapacity(&total, &free), 5);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(free, 0u);
}

// Bit 7 of byte 4 is the init flag and bytes 8 to 11 hold the capacity. The length field does not
// count its own two bytes, so the 12-byte structure needs a claim of 10; with 9 the answer is
// rejected although all twelve bytes were sent.
TEST_F(DeviceTest, DualLayerBoundary) {
  drive().scripted[0xAD].push_back(Data({0, 10, 0, 0, 0x80, 0, 0, 0, 0, 0x20, 0, 0}));
  uint32_t capacity = 1;
  int init = 1;
  EXPECT_EQ(device->ReadDVDPLUSRDLBoundaryInformation(&capacity, &init), 0);
  EXPECT_EQ(capacity, 0x200000u);
  EXPECT_EQ(init, 1);
  // An answer shorter than its structure fails, both outputs 0.
  drive().scripted[0xAD].push_back(Data({0, 9, 0, 0, 0x80, 0, 0, 0, 0, 0x20, 0, 0}));
  EXPECT_EQ(device->ReadDVDPLUSRDLBoundaryInformation(&capacity, &init), OBR_STATUS_INVALID);
  EXPECT_EQ(capacity, 0u);
  EXPECT_EQ(init, 0);

  drives.sent.clear();
  EXPECT_EQ(device->SendDVDPLUSRDLBoundaryInformation(0x00123456), 0);
  ASSERT_EQ(drives.sent.size(), 1u);
  EXPECT_EQ(drives.sent[0].dataOut, (Bytes{0, 10, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56}));
  EXPECT_EQ(drives.sent[0].cdb[7], 0x20);
}

// Answers that claim more than they carry or than their buffers hold: the
// layer must stay inside its buffers (AddressSanitizer watches) and treat
// the claims as what they are.
TEST(DeviceHostileAnswers, LengthsBeyondTheBuffers) {
  TraceCapture trace;
  FakeDrives drives;
  FakeDrive& d = drives.Add(0);
  // 0xFFFFFFFF is the largest claim a four-byte length can make, and adding the size of the length
  // field to it in 32 bits would wrap round to a small number.
  d.features[0x2A] = FeatureAnswer(0x2A, {}, 0xFFFFFFFF);  // no feature bytes at all
  d.features[0x41] = FeatureAnswer(0x41, {}, 0xFFFFFFFF);
  d.features[0x37] = FeatureAnswer(0x37, {0, 0xFF}, 0xFFFFFFFF);
  // The page is twice the 1024 bytes asked for and names itself 0x2A, so that it is parsed as the
  // capabilities page and not turned away by its code.
  Bytes page(2048, 0xFF);  // more than the buffer; page length 0xFF
  page[8] = 0x2A;
  d.scripted[0x5A].push_back(Data(page));
  auto device = MakeDevice();
  ASSERT_EQ(device->GetInitStatus(), 0);
  // The DVD+RW answer carries a zero where its write bit would be.
  EXPECT_EQ(device->GetBurnerFlags() & OBR_BURNER_DVDPLUSRW, 0u);

  // Track information, sense and performance answers with huge lengths.
  _OBR_TRACK_INFO info;
  std::memset(&info, 0xFF, sizeof info);
  int blank = 0, nwaValid = 0, freeBlocks = 0, nwa = 0;
  uint8_t track = 0;
  uint32_t size = 0;
  device->DumpAndParseTrackInfo(&info, &blank, &nwaValid, &freeBlocks, &nwa, &track, &size);
  EXPECT_EQ(blank, 1);
  EXPECT_EQ(track, 0xFF);

  d.scripted[0xAC].push_back(Data(Bytes(4096, 0xFF)));
  d.scripted[0xAD].push_back(Data(Bytes(4096, 0xFF)));
  uint16_t r = 0, w = 0;
  EXPECT_EQ(device->GetCurrentSpeedsForDVD(&r, &w), 0);
  // The answer's speed fields are 32 bits wide and all ones, while the output has 16 bits, so
  // 0xFFFF is what arrives.
  EXPECT_EQ(r, 0xFFFF);
  uint32_t capacity = 0;
  int init = 0;
  EXPECT_EQ(device->ReadDVDPLUSRDLBoundaryInformation(&capacity, &init), 0);

  Answer longSense = CheckCondition(5, 0x24, 0);
  // Only the tail is new: resize() keeps the bytes already there, so the key and code are still
  // decoded and give the usual status 5.
  longSense.sense.resize(300, 0xEE);
  d.scripted[0x00].push_back(longSense);
  EXPECT_EQ(device->TestUnitReady(), 5);

  // A cue sheet without a closing zero entry is dumped only as far as it goes.
  _OBR_CUE_SHEET sheet[4];
  // No entry is zero, so the dump has only the given size to stop it. Four lines for four entries
  // show that it ended with the array.
  std::memset(sheet, 0x41, sizeof sheet);
  trace.pieces.clear();
  device->DumpCueSheet(sheet, sizeof sheet);
  EXPECT_EQ(trace.Count("0x41      0x41  0x41"), 4u);
}

}  // namespace
