// SPDX-License-Identifier: GPL-2.0-or-later
// Recording: the sector helpers, the device's recording procedures
// against simulated drives, the core's session, and the C functions from
// opening a session to a disc that outside tools read back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "obr/ObrSessionFlags.h"
#include "obr/core/Cobr_Core.h"
#include "obr/obr.h"
#include "obr/obrRecord.h"
#include "obr/testing/fakedrive.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

using namespace obrtest;
using Bytes = std::vector<uint8_t>;

// Named, not anonymous: the test program compiles its sources in batches.
namespace recordtest {

// Operation codes by which the tests pick commands out of what a simulated drive was sent, or
// script its answers to them.
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kSendCueSheet = 0x5D;
constexpr uint8_t kCloseTrackSession = 0x5B;
constexpr uint8_t kModeSelect10 = 0x55;
constexpr uint8_t kReserveTrack = 0x53;
constexpr uint8_t kReadTrackInfo = 0x52;
constexpr uint8_t kFormatUnit = 0x04;
constexpr uint8_t kBlank = 0xA1;
constexpr uint8_t kSyncCache = 0x35;
// Profile numbers in the MMC numbering; a simulated drive reports one of them as the kind of disc
// it holds.
constexpr uint16_t kCdr = 0x0009;
constexpr uint16_t kCdrw = 0x000A;
constexpr uint16_t kDvdr = 0x0011;
constexpr uint16_t kDvdram = 0x0012;
constexpr uint16_t kDvdrwSeq = 0x0014;
constexpr uint16_t kDvdPlusRw = 0x001A;
constexpr uint16_t kDvdPlusR = 0x001B;

// Multi-byte numbers in SCSI commands and answers are big-endian; this and GetBe32 convert to and
// from that order whatever the host's is.
Bytes Be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// Each byte is widened to uint32_t before the shift, since a top byte of 0x80 or more would
// otherwise be shifted into the sign of an int.
uint32_t GetBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The track information of a blank disc: next writable address `nwa`
// valid, `freeBlocks` free.
Answer BlankTrack(uint32_t nwa, uint32_t freeBlocks, bool blank = true) {
  Bytes v(40, 0);
  // The length field leaves out its own two bytes: 40 - 2 = 38.
  v[1] = 38;
  v[2] = v[3] = 1;
  // Bit 0x40 marks the track as blank; the low digit is data mode 1.
  v[6] = blank ? 0x41 : 0x01;
  // Declares the next writable address valid. Without this bit the address in bytes 12 to 15 means
  // nothing.
  v[7] = 0x01;
  const Bytes n = Be32(nwa), f = Be32(freeBlocks);
  std::copy(n.begin(), n.end(), v.begin() + 12);
  std::copy(f.begin(), f.end(), v.begin() + 16);
  return Data(v, -1);
}

// A drive with a blank disc of the profile, ready to record at 0.
FakeDrive& AddBlankDrive(FakeDrives& drives, uint16_t profile, int number = 0) {
  // The reference is to the drive kept in `drives`, so a caller can go on changing its script.
  FakeDrive& drive = drives.Add(number);
  drive.profile = profile;
  drive.scripted[kReadTrackInfo].push_back(BlankTrack(0, drive.disc.capacity));
  return drive;
}

// The device and core with their session state within reach.
class TestDevice : public Cobr_Device {
 public:
  using Cobr_Device::Cobr_Device;
};

// The using-declarations lift members of the base class into the public part, so that tests can
// read its state and in one place set it. The behaviour is unchanged.
class TestCore : public Cobr_Core {
 public:
  using Cobr_Core::Cobr_Core;
  using Cobr_Core::m_Busy;
  using Cobr_Core::m_CurrentAddress;
  using Cobr_Core::m_FileSystemPacket;
  using Cobr_Core::m_LBsQueued;
  using Cobr_Core::m_PaddingSize;
  using Cobr_Core::m_SessionFileName;
  using Cobr_Core::m_SessionSize;
};

// ---- Sector helpers -------------------------------------------------------

TEST(RecordSectors, BcdAndMsfOfWorkedAddresses) {
  // Each decimal digit takes four bits, so 59 is written 0x59.
  EXPECT_EQ(Cobr_Core::ToBCD(59), 0x59);
  EXPECT_EQ(Cobr_Core::ToBCD(7), 0x07);
  EXPECT_EQ(Cobr_Core::FromBCD(0x74), 74);
  EXPECT_EQ(Cobr_Core::FromBCD(Cobr_Core::ToBCD(99)), 99);
  struct Case {
    int lba;
    Bytes msf;
    int result;
  };
  // An address becomes minute, second and frame after adding 150, with 75 frames to the second:
  // 1021 + 150 = 1171 = 15 * 75 + 46, so 00:15:46. From -151 down, 450150 is added instead, which
  // puts -151 at 99:59:74. The result turns 0 outside -45150 to 404849, yet the bytes may still be
  // filled: 404850 gives 90:00:00.
  const Case cases[] = {
      {0, {0x00, 0x02, 0x00}, 1},       {-150, {0x00, 0x00, 0x00}, 1},
      {-151, {0x99, 0x59, 0x74}, 1},    {-45'150, {0x90, 0x00, 0x00}, 1},
      {-45'151, {0xFF, 0xFF, 0xFF}, 0}, {404'849, {0x89, 0x59, 0x74}, 1},
      {404'850, {0x90, 0x00, 0x00}, 0}, {449'999, {0x00, 0x01, 0x74}, 0},
      {450'000, {0xFF, 0xFF, 0xFF}, 0}, {1'021, {0x00, 0x15, 0x46}, 1},
  };
  for (const Case& c : cases) {
    // Filled with other values first, so that a failing conversion is also seen to store its FF
    // bytes.
    uint8_t msf[3] = {1, 2, 3};
    EXPECT_EQ(Cobr_Core::LBAToMSFBCD(c.lba, msf), c.result) << c.lba;
    EXPECT_EQ(Bytes(msf, msf + 3), c.msf) << c.lba;
  }
}

TEST(RecordSectors, RawPatternAndScrambler) {
  TraceCapture trace;
  FakeDrives drives;
  TestCore core(1);
  // Two raw sectors with sub-channel, 2448 bytes apart.
  Bytes sectors(2 * 2448, 0);
  std::fill(sectors.begin() + 2352, sectors.begin() + 2448, 0x5A);
  // Starting at address -1 puts the two headers on either side of a second: 00:01:74 and then
  // 00:02:00, each followed by mode 1.
  EXPECT_EQ(core.FormatPatternMultipleLBs(sectors.data(), 2, 2448, -1, 1), 2u);
  const Bytes sync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  EXPECT_EQ(Bytes(sectors.begin(), sectors.begin() + 12), sync);
  EXPECT_EQ(Bytes(sectors.begin() + 12, sectors.begin() + 16), (Bytes{0x00, 0x01, 0x74, 0x01}));
  EXPECT_EQ(Bytes(sectors.begin() + 2448 + 12, sectors.begin() + 2448 + 16),
            (Bytes{0x00, 0x02, 0x00, 0x01}));

  // Kept for two uses: XORed with the scrambled bytes it yields the sequence, and it is what a
  // second scrambling must restore.
  Bytes before = sectors;
  EXPECT_EQ(core.ScrambleMultipleLBs(sectors.data(), 2, 2448), 2u);
  // The sync pattern and the sub-channel stay; the sequence starts
  // 0x01 0x80 0x00 0x60 and is XORed over the header.
  EXPECT_EQ(Bytes(sectors.begin(), sectors.begin() + 12), sync);
  EXPECT_EQ(Bytes(sectors.begin() + 2352, sectors.begin() + 2448), Bytes(96, 0x5A));
  EXPECT_EQ(sectors[12], 0x00 ^ 0x01);
  EXPECT_EQ(sectors[13], 0x01 ^ 0x80);
  EXPECT_EQ(sectors[14], 0x74 ^ 0x00);
  EXPECT_EQ(sectors[15], 0x01 ^ 0x60);
  // Both sectors get the same sequence; scrambling twice restores them.
  for (size_t i = 12; i < 2352; ++i)
    ASSERT_EQ(sectors[i] ^ before[i], sectors[2448 + i] ^ before[2448 + i]) << i;
  core.ScrambleMultipleLBs(sectors.data(), 2, 2448);
  EXPECT_EQ(sectors, before);
  // The sequence is the ECMA-130 register's, worked out bit by bit here.
  Bytes zero(2352, 0);
  // Scrambling a sector of zeros leaves the sequence itself, so it can be compared byte by byte.
  Cobr_Core::ScrambleSingleLB(zero.data());
  // A 15-bit register that starts at 1. Its first output bit is therefore 1, which makes the first
  // byte 0x01.
  uint32_t reg = 1;
  for (size_t i = 12; i < 2352; ++i) {
    uint8_t expected = 0;
    for (int bit = 0; bit < 8; ++bit) {
      // Bits come out lowest first within each byte.
      expected = static_cast<uint8_t>(expected | ((reg & 1) << bit));
      // Bits 0 and 1 are XORed and fed back into bit 14. The 1 fed back in the first step needs
      // fourteen more shifts to reach bit 0, so it leaves as bit 15 of the stream: the second byte
      // is 0x80.
      reg = (reg >> 1) | ((((reg >> 1) ^ reg) & 1) << 14);
    }
    ASSERT_EQ(zero[i], expected) << i;
  }
}

// ---- Device recording procedures -------------------------------------------

// MODE SENSE answers in the order OpenSession asks: capabilities, write
// parameters (before and after the change), the vendor underrun page.
void ScriptModePages(FakeDrive& drive, uint8_t underrunByte2 = 0) {
  // Each answer starts with the 8-byte header of MODE SENSE(10), which is why page offsets are
  // written as 8 + n.
  Bytes caps(8 + 24, 0);
  caps[8] = 0x2A;
  caps[9] = 22;
  // 0x0583 is 1411, big-endian like all page fields.
  caps[8 + 20] = 0x05;
  caps[8 + 21] = 0x83;  // 1411 kB/s
  Bytes write(8 + 56, 0);
  write[8] = 0x05;
  // A page's length byte does not count the page's first two bytes: 54 + 2 = 56.
  write[9] = 54;
  write[8 + 2] = 0x4F;  // a type and BUFE the drive had before
  write[8 + 3] = 0x3F;  // copy and FP bits, mode 15
  write[8 + 4] = 0x0F;
  write[8 + 8] = 0xFF;
  write[8 + 14] = 0x12;  // audio pause length: kept
  Bytes underrun(8 + 8, 0);
  // Bit 0x80 is PS, set by drives in their answers. The device has to clear it before sending the
  // page back.
  underrun[8] = 0x30 | 0x80;
  underrun[9] = 6;
  underrun[8 + 2] = underrunByte2;
  // The order is the contract: an OpenSession that asked for its pages in another sequence would
  // get the wrong page. The write parameters stand twice for the reading before and the one after
  // the change.
  drive.scripted[0x5A] = {Data(caps), Data(write), Data(write), Data(underrun)};
}

// One simulated drive and a device on it, fresh for each case.
struct Rig {
  // The disc has to be in the drive before the device is created. The identity strings can be
  // chosen because closing a session depends on the drive model.
  explicit Rig(uint16_t profile, const std::string& vendor = "VANTRYX",
               const std::string& product = "SIMULATED RW") {
    FakeDrive& d = AddBlankDrive(drives, profile);
    d.vendor = vendor;
    d.product = product;
    device = std::make_unique<TestDevice>(0);
    EXPECT_EQ(device->GetInitStatus(), 0);
    // Forgets what creating the device sent, so that tests count only the commands they cause
    // themselves.
    drives.sent.clear();
  }
  FakeDrive& drive() { return drives.At(0); }
  int Open(uint32_t flags, uint8_t dataMode = 1) {
    // Opening uses up the four scripted pages, so each opening gets a fresh set.
    ScriptModePages(drive());
    return device->OpenSession(flags, dataMode);
  }
  // Members are destroyed in reverse order: the device goes before the drives it talks to, and the
  // trace goes last.
  TraceCapture trace;
  FakeDrives drives;
  std::unique_ptr<TestDevice> device;
};

TEST(DeviceRecording, WriteParametersPerDiscType) {
  struct Case {
    uint16_t profile;
    uint32_t flags;
    uint8_t dataMode;
    uint8_t writeTypeByte;  // page byte 2
    uint8_t trackModeByte;  // page byte 3
    uint8_t blockType;      // page byte 4, low bits
    uint8_t sessionFormat;
    uint8_t linkSize;
    uint32_t keptFlags;  // the session mode bits as the device keeps them
  };
  // The type byte for a plain CD-R is 0x41: 0x40 for BUFE and write type 1. A SAO session has type
  // 2, and a test write adds 0x10. In the next byte the drive's own 0x30 stays while its mode 15
  // is replaced: 0x3F becomes 0x34 for data, 0x30 for audio, and 0xF4 once multisession adds 0xC0.
  // DVD-R uses track mode 5 and adds 0x20 to the type byte, which makes the link size valid.
  const Case cases[] = {
      {kCdr, 0, 1, 0x41, 0x34, 8, 0, 0, 0},
      {kCdr, OBR_SESSION_SAO, 1, 0x42, 0x34, 0, 0, 0, OBR_SESSION_SAO},
      {kCdr, OBR_SESSION_MULTISESSION | OBR_SESSION_TEST_WRITE, 2, 0x51, 0xF4, 10, 0x20, 0,
       OBR_SESSION_MULTISESSION | OBR_SESSION_TEST_WRITE},
      {kCdr, OBR_SESSION_SAO, 0, 0x42, 0x30, 0, 0, 0, OBR_SESSION_SAO},
      // DVD-R: SAO is dropped and the test write kept; 16-block links.
      {kDvdr, OBR_SESSION_SAO | OBR_SESSION_TEST_WRITE, 1, 0x72, 0x35, 8, 0, 16,
       OBR_SESSION_TEST_WRITE},
      {kDvdr, OBR_SESSION_MULTISESSION, 1, 0x60, 0xF5, 8, 0, 16, OBR_SESSION_MULTISESSION},
      // DVD+R: a test write becomes a real one.
      {kDvdPlusR, OBR_SESSION_TEST_WRITE, 1, 0x42, 0x34, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.profile << "/" << c.flags << "/" << int{c.dataMode});
    // A new drive and device for each case, so no flags or pages carry over from the one before.
    Rig rig(c.profile);
    ASSERT_EQ(rig.Open(c.flags, c.dataMode), 0);
    EXPECT_EQ(rig.device->GetSessionFlags(), c.keptFlags);
    const auto selects = rig.drives.SentWith(kModeSelect10);
    ASSERT_EQ(selects.size(), 2u);  // write parameters, underrun page
    const Bytes& m = selects[0].dataOut;
    ASSERT_EQ(m.size(), 8u + 56u);
    // The header's length field has a meaning only in the drive's answer and is reserved when the
    // page is sent back.
    EXPECT_EQ(Bytes(m.begin(), m.begin() + 8), Bytes(8, 0));  // header zeroed
    EXPECT_EQ(m[8], 0x05);
    EXPECT_EQ(m[8 + 2], c.writeTypeByte);
    EXPECT_EQ(m[8 + 3], c.trackModeByte);
    EXPECT_EQ(m[8 + 4] & 0x0F, c.blockType);
    EXPECT_EQ(m[8 + 5], c.linkSize);
    EXPECT_EQ(m[8 + 8], c.sessionFormat);
    // The device edits the page it has read instead of building one, so fields it does not know
    // about survive.
    EXPECT_EQ(m[8 + 14], 0x12);  // the drive's own fields are kept
    EXPECT_EQ(selects[1].dataOut.size(), 8u + 8u);
    EXPECT_EQ(selects[1].dataOut[8], 0x30);  // PS cleared
  }
}

TEST(DeviceRecording, OpeningRefusalsAndAddresses) {
  {
    Rig rig(kDvdr);
    EXPECT_EQ(rig.Open(OBR_SESSION_RAW), OBR_STATUS_INVALID);
    EXPECT_EQ(rig.trace.Count("RAW mode ( 0x00000010 ) is not supported for DVD media ( 5 )"), 1u);
  }
  {
    Rig rig(kCdr);
    // Replaces the blank track with a written one, which a new session cannot start on.
    rig.drive().scripted[kReadTrackInfo] = {BlankTrack(1000, 5000, false)};
    EXPECT_EQ(rig.Open(0), OBR_STATUS_INVALID);
    EXPECT_EQ(rig.trace.Count("track is not blank, status 22"), 1u);
  }
  {
    // A SAO session on a disc whose next writable address is 0 starts in
    // the pregap.
    Rig rig(kCdr);
    ASSERT_EQ(rig.Open(OBR_SESSION_SAO), 0);
    int nwa = 0, valid = 0;
    EXPECT_EQ(rig.device->GetNextWritableAddress(&nwa, &valid), 0);
    // 150 blocks, two seconds, lie before address 0. A session written at once has to supply them
    // itself, whereas the free space reported is still the disc's whole capacity.
    EXPECT_EQ(nwa, -150);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(rig.device->GetFreeLBs(), rig.drive().disc.capacity);
  }
  {
    // Overwriting a DVD-RAM starts at 0 with the whole disc free.
    Rig rig(kDvdram);
    rig.drive().scripted[0x25] = {Data(Be32(2'298'495), -1)};
    // A primary volume descriptor of an existing file system: type 1, "CD001" and the size at byte
    // 80, little-endian, 0x1388 = 5000. Without the overwrite flag's effect the next address would
    // follow that volume.
    Bytes pvd(2048, 0);
    pvd[0] = 1;
    std::memcpy(&pvd[1], "CD001", 5);
    pvd[80] = 0x88;
    pvd[81] = 0x13;  // 5000
    rig.drive().scripted[0x28] = {Data(pvd, -1)};
    ASSERT_EQ(rig.Open(OBR_SESSION_OVERWRITE), 0);
    // Starts at -1, so that the 0 expected below must have been stored. The validity output may be
    // left out by passing null.
    int nwa = -1;
    rig.device->GetNextWritableAddress(&nwa, nullptr);
    EXPECT_EQ(nwa, 0);
    EXPECT_EQ(rig.device->GetFreeLBs(), 2'298'495u);
  }
  {
    // The capabilities page unreadable: the device is unusable after.
    Rig rig(kCdr);
    rig.drive().scripted[0x5A] = {CheckCondition(5, 0x24, 0)};
    // The drive's sense key 5 is passed on as the status and stays with the device, so the flush
    // that follows fails with 5 as well.
    EXPECT_EQ(rig.device->OpenSession(0, 1), 5);
    EXPECT_EQ(rig.device->FlushCache(), 5);
  }
}

TEST(DeviceRecording, CueSheetsOfADataTrackAndTwoAudioTracks) {
  {
    Rig rig(kCdr);
    ASSERT_EQ(rig.Open(OBR_SESSION_SAO), 0);
    // The lead-out lies at 150 + 1021 = 1171 frames, which is 00:15:46.
    int length = 1021;
    ASSERT_EQ(rig.device->ContinueWithOpenedSession(&length, 1), 0);
    const auto cues = rig.drives.SentWith(kSendCueSheet);
    ASSERT_EQ(cues.size(), 1u);
    // Eight bytes to an entry: control and address, track, index, data form, a zero, then minute,
    // second and frame in plain binary, not BCD. The entries are the lead-in, the pregap at
    // 00:00:00, the data at 00:02:00 and the lead-out, track 0xAA.
    EXPECT_EQ(cues[0].dataOut,
              (Bytes{0x41, 0, 0, 0x14, 0, 0, 0, 0, 0x41, 1,    0, 0x10, 0, 0, 0,  0,
                     0x41, 1, 1, 0x10, 0, 0, 2, 0, 0x41, 0xAA, 1, 0x14, 0, 0, 15, 46}));
    // Four entries of 8 bytes.
    EXPECT_EQ(cues[0].cdb[8], 32);  // length in the command
  }
  {
    Rig rig(kCdr);
    // Data mode 0 opens an audio session; the control digit of its entries is 0 instead of 4.
    ASSERT_EQ(rig.Open(OBR_SESSION_SAO, 0), 0);
    // Track 1 runs from frame 150 to 1150, which is 00:15:25. There the pregap of track 2 begins,
    // and its music follows 150 frames later at 1300, 00:17:25. Adding 2000 puts the lead-out at
    // 3300, 00:44:00.
    int lengths[] = {1000, 2000};
    ASSERT_EQ(rig.device->ContinueWithOpenedSession(lengths, 2), 0);
    const auto cues = rig.drives.SentWith(kSendCueSheet);
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0].dataOut,
              (Bytes{0x01, 0, 0, 0x01, 0, 0, 0,  0,  0x01, 1,    0, 0,    0, 0, 0,  0,
                     0x01, 1, 1, 0,    0, 0, 2,  0,  0x01, 2,    0, 0,    0, 0, 15, 25,
                     0x01, 2, 1, 0,    0, 0, 17, 25, 0x01, 0xAA, 1, 0x01, 0, 0, 44, 0}));
  }
  {
    // More tracks than the sheet holds are refused, nothing sent.
    Rig rig(kCdr);
    ASSERT_EQ(rig.Open(OBR_SESSION_SAO, 0), 0);
    // One track over the limit is the smallest list that has to be refused.
    std::vector<int> lengths(OBR_MAX_AUDIO_TRACKS + 1, 300);
    EXPECT_EQ(rig.device->ContinueWithOpenedSession(lengths.data(),
                                                    static_cast<uint32_t>(lengths.size())),
              OBR_STATUS_INVALID);
    EXPECT_TRUE(rig.drives.SentWith(kSendCueSheet).empty());
  }
}

TEST(DeviceRecording, PacketsOfSixteenBlocksAndTheFinalFlush) {
  Rig rig(kDvdr);
  ASSERT_EQ(rig.Open(0), 0);
  // From here on the device gathers blocks and writes them sixteen at a time, so a caller's write
  // need not cause a command.
  ASSERT_EQ(rig.device->SetWriteBuffering(16), 0);
  int size = 1000;
  ASSERT_EQ(rig.device->ContinueWithOpenedSession(&size, 1), 0);
  const auto reserve = rig.drives.SentWith(kReserveTrack);
  ASSERT_EQ(reserve.size(), 1u);
  // The reservation is rounded up to whole packets: 1000 blocks need 63 packets of 16, which is
  // 1008.
  EXPECT_EQ(GetBe32(&reserve[0].cdb[5]), 1008u);

  Bytes blocks(10 * 2048);
  // Every block is filled with its own number, so that a misplaced or repeated block shows.
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<uint8_t>(i / 2048 + 1);
  // Ten blocks do not fill a packet, so the device keeps them and sends nothing yet.
  ASSERT_EQ(rig.device->Write(blocks.data(), 10 * 2048, 100, 10), 0);
  EXPECT_TRUE(rig.drives.SentWith(kWrite10).empty());
  // The caller's buffer is reused at once. Blocks 1 to 10 still come out right below, so the
  // device must have taken a copy.
  for (auto& b : blocks) b = static_cast<uint8_t>(b + 10);
  // Now 20 blocks have come in: 16 go out at address 100, and 4 stay behind.
  ASSERT_EQ(rig.device->Write(blocks.data(), 10 * 2048, 110, 10), 0);
  auto writes = rig.drives.SentWith(kWrite10);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(GetBe32(&writes[0].cdb[2]), 100u);
  EXPECT_EQ(writes[0].cdb[8], 16);
  ASSERT_EQ(writes[0].dataOut.size(), 16u * 2048);
  // Block 11 follows block 10 although they came in different calls, so the seam between the two
  // writes is covered too.
  for (uint32_t b = 0; b < 16; ++b) EXPECT_EQ(writes[0].dataOut[b * 2048], b + 1) << b;
  // The flush first writes the 4 blocks left over, at 100 + 16 = 116, as a short packet, and then
  // has the drive empty its own cache.
  EXPECT_EQ(rig.device->FlushCache(), 0);
  writes = rig.drives.SentWith(kWrite10);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(GetBe32(&writes[1].cdb[2]), 116u);
  EXPECT_EQ(writes[1].cdb[8], 4);
  EXPECT_EQ(writes[1].dataOut[3 * 2048], 20);
  EXPECT_EQ(rig.drives.SentWith(kSyncCache).size(), 1u);
  EXPECT_EQ(rig.drive().disc.blocks.size(), 20u);
}

TEST(DeviceRecording, ClosingPerDiscTypeAndDrive) {
  // A case lists the exact closing commands in order; an empty list means that closing sends none.
  // Byte 1 holds IMMED, byte 2 what to close, and byte 5 the track.
  struct Case {
    uint16_t profile;
    uint32_t flags;
    const char* vendor;
    const char* product;
    std::vector<Bytes> closes;  // bytes 1, 2 and 5 of each CLOSE TRACK/SESSION
  };
  // Most cases close with IMMED set, but one drive model gets 0 there, so the vendor and product
  // strings matter. A SAO session on CD-R needs no closing command, as the cue sheet has described
  // the whole disc. On DVD+R track 1 is closed first; then code 5 finishes the disc, or code 2
  // closes the session if more may follow.
  const std::vector<Case> cases = {
      {kCdr, 0, "VANTRYX", "RW", {{1, 2, 0}}},
      {kCdrw, 0, "HP", "CD-Writer 9100", {{0, 2, 0}}},
      {kCdr, OBR_SESSION_SAO, "VANTRYX", "RW", {}},
      {kDvdrwSeq, 0, "VANTRYX", "RW", {}},
      {kDvdrwSeq, OBR_SESSION_MULTISESSION, "VANTRYX", "RW", {{1, 2, 0}}},
      {kDvdr, OBR_SESSION_MULTISESSION, "VANTRYX", "RW", {{1, 1, 1}, {1, 1, 2}, {1, 2, 4}}},
      {kDvdPlusR, 0, "VANTRYX", "RW", {{1, 1, 1}, {1, 5, 0}}},
      {kDvdPlusR, OBR_SESSION_MULTISESSION, "VANTRYX", "RW", {{1, 1, 1}, {1, 2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.profile << "/" << c.flags << "/" << c.product);
    Rig rig(c.profile, c.vendor, c.product);
    ASSERT_EQ(rig.Open(c.flags), 0);
    // Opening a session sends commands of its own, which are dropped before the closing is
    // observed.
    rig.drives.sent.clear();
    EXPECT_EQ(rig.device->CloseSession(), 0);
    std::vector<Bytes> closes;
    for (const Sent& s : rig.drives.SentWith(kCloseTrackSession))
      closes.push_back({s.cdb[1], s.cdb[2], s.cdb[5]});
    EXPECT_EQ(closes, c.closes);
  }
  {
    // A refused close is retried without IMMED; refused again, it fails.
    Rig rig(kCdr);
    ASSERT_EQ(rig.Open(0), 0);
    rig.drive().scripted[kCloseTrackSession] = {CheckCondition(5, 0x2C, 0, 2)};
    // Both attempts are answered with sense key 5, which becomes the status. The count of two
    // shows that there is no third attempt.
    EXPECT_EQ(rig.device->CloseSession(), 5);
    EXPECT_EQ(rig.drives.SentWith(kCloseTrackSession).size(), 2u);
    EXPECT_FALSE(rig.drive().disc.closed);
  }
}

TEST(DeviceRecording, SynthesizedTrackInformationOfOverwritableDiscs) {
  Bytes pvd(2048, 0);
  pvd[0] = 1;
  std::memcpy(&pvd[1], "CD001", 5);
  pvd[80] = 0x88;
  pvd[81] = 0x13;  // 5000 blocks
  // Sixteen blocks in one answer, standing for blocks 32 to 47, which are read together.
  Bytes udf(16 * 2048, 0);
  udf[3 * 2048] = 5;  // a partition descriptor in the fourth block
  // The partition's length is little-endian at byte 192 of its descriptor: 0x2710 = 10000.
  udf[3 * 2048 + 192] = 0x10;
  udf[3 * 2048 + 193] = 0x27;  // 10000 blocks
  Bytes huge = pvd;
  // Byte 83 is the top byte of the little-endian size, so the volume claims 0x7F001388 blocks.
  huge[83] = 0x7F;  // larger than the disc
  struct Case {
    Bytes fs16;  // block 16
    Bytes fs32;  // blocks 32-47, when block 16 is no ISO 9660 volume
    int track;
    int status;
    uint8_t number;
    bool blank;
    uint32_t start, freeBlocks, size;
  };
  const uint32_t last = 2'298'495;
  // Such a disc has no tracks of its own, so they are derived from its file system. A volume of
  // 5000 blocks becomes a written track 1 and a blank track 2 from 5000 on, with 2298495 - 5000 =
  // 2293495 free. Track 255 asks for the blank one, whichever number it has. With no file system,
  // or one larger than the disc, the blank track is number 1 and track 2 does not exist.
  const std::vector<Case> cases = {
      {pvd, {}, 255, 0, 2, true, 5000, last - 5000, 0},
      {pvd, {}, 2, 0, 2, true, 5000, last - 5000, 0},
      {pvd, {}, 1, 0, 1, false, 0, 0, 5000},
      {Bytes(2048, 0), udf, 255, 0, 2, true, 10000, last - 10000, 0},
      {Bytes(2048, 0), Bytes(16 * 2048, 0), 255, 0, 1, true, 0, last, 0},
      {Bytes(2048, 0), Bytes(16 * 2048, 0), 2, OBR_STATUS_NO_DEVICE, 0, false, 0, 0, 0},
      {huge, Bytes(16 * 2048, 0), 255, 0, 1, true, 0, last, 0},
      {pvd, {}, 3, OBR_STATUS_NO_DEVICE, 0, false, 0, 0, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    Rig rig(kDvdPlusRw);
    rig.drive().scripted[0x25] = {Data(Be32(last))};
    rig.drive().scripted[0x28] = {Data(c.fs16)};
    // The answers are used in order, so the second read gets the UDF area. It happens only when
    // block 16 gave no usable volume.
    if (!c.fs32.empty()) rig.drive().scripted[0x28].push_back(Data(c.fs32));
    _OBR_TRACK_INFO info;
    // A pattern that is neither zero nor an expected value, so that a field left unwritten fails
    // its check.
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(rig.device->ReadTrackInfoForDVDPLUSRWRAM(&info, c.track), c.status);
    // After a refusal the contents of the structure are not looked at.
    if (c.status) continue;
    EXPECT_EQ(info.DataLength[1], 40);
    EXPECT_EQ(info.TrackNumberLsb, c.number);
    EXPECT_EQ((info.DataMode & 0x40) != 0, c.blank);
    EXPECT_EQ((info.Flags & 1) != 0, c.blank);
    EXPECT_EQ(GetBe32(info.TrackStart), c.start);
    // A written track has nowhere to go on writing, so its next address is 0 whatever its start.
    EXPECT_EQ(GetBe32(info.NextWritableAddress), c.blank ? c.start : 0);
    EXPECT_EQ(GetBe32(info.FreeBlocks), c.freeBlocks);
    EXPECT_EQ(GetBe32(info.TrackSize), c.size);
  }
}

TEST(DeviceRecording, ErasePerDiscType) {
  {
    Rig rig(kCdrw);
    // Argument 1 asks for the quick erase: only what makes the disc look blank is removed.
    EXPECT_EQ(rig.device->Erase(1), 0);
    const auto blank = rig.drives.SentWith(kBlank);
    ASSERT_EQ(blank.size(), 1u);
    EXPECT_EQ(blank[0].cdb[1], 0x11);  // minimal, IMMED
  }
  {
    Rig rig(kDvdPlusRw);
    // Old content on the disc before it is formatted.
    rig.drive().disc.blocks[16] = Bytes(2048, 7);
    EXPECT_EQ(rig.device->Erase(0), 0);
    const auto format = rig.drives.SentWith(kFormatUnit);
    ASSERT_EQ(format.size(), 1u);
    EXPECT_EQ(format[0].cdb[1], 0x11);
    // A 4-byte header, then one descriptor of 8 bytes. The size of FF FF FF FF asks for as much as
    // the disc holds, and 0x98 is format type 0x26 moved up two bits.
    EXPECT_EQ(format[0].dataOut, (Bytes{0, 0x82, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0x98, 0, 0, 0}));
    const auto writes = rig.drives.SentWith(kWrite10);
    ASSERT_EQ(writes.size(), 1u);
    // Formatting alone may leave old data readable, so one write of 16 zero blocks follows it.
    // Block 15 is checked as the last of them.
    EXPECT_EQ(writes[0].cdb[8], 16);
    EXPECT_EQ(writes[0].dataOut, Bytes(16 * 2048, 0));
    EXPECT_EQ(rig.drive().disc.blocks.at(15), Bytes(2048, 0));
  }
  {
    Rig rig(kDvdram);
    Bytes capacities(12, 0);
    // One capacity descriptor of 8 bytes follows the 4-byte header. Its block count is 0x0023127F
    // = 2298495.
    capacities[3] = 8;
    capacities[4] = 0x00;
    capacities[5] = 0x23;
    capacities[6] = 0x12;
    capacities[7] = 0x7F;
    rig.drive().scripted[0x23] = {Data(capacities)};
    EXPECT_EQ(rig.device->Erase(0), 0);
    const auto format = rig.drives.SentWith(kFormatUnit);
    ASSERT_EQ(format.size(), 1u);
    // A DVD-RAM is formatted to the size that the drive has just reported, with the block length
    // spelled out: 0x000800 = 2048.
    EXPECT_EQ(format[0].dataOut, (Bytes{0, 0x82, 0, 8, 0x00, 0x23, 0x12, 0x7F, 0, 0, 0x08, 0}));
  }
  {
    Rig rig(kCdrw);
    rig.drive().scripted[kBlank] = {CheckCondition(5, 0x30, 0x05)};
    // The drive's refusal comes back as the status and is also traced, once.
    EXPECT_EQ(rig.device->Erase(0), 5);
    EXPECT_EQ(rig.trace.Count("BlankForCDRW() failed, status 5"), 1u);
  }
}

// ---- The core's session ----------------------------------------------------

// A log callback that threads may share: the session's writer traces from
// its own thread.
class SharedLog {
 public:
  // `current` has to be set before the callback is installed, because the callback uses it without
  // a check. For the same reason the destructor removes the callback first.
  SharedLog() {
    current = this;
    OsWrap_Init(&SharedLog::Callback);
  }
  ~SharedLog() {
    OsWrap_Done();
    current = nullptr;
  }
  // Counts the pieces that contain the text, not its occurrences. It takes the lock because the
  // writer thread may be adding a piece at that moment.
  size_t Count(const std::string& needle) {
    std::lock_guard<std::mutex> hold(lock);
    size_t n = 0;
    for (const std::string& p : pieces) n += p.find(needle) != std::string::npos;
    return n;
  }
  // The library takes a plain function pointer, so the callback is static and finds its object
  // through `current`. Hence there can be one SharedLog at a time.
  static int Callback(const void* text) {
    std::lock_guard<std::mutex> hold(current->lock);
    current->pieces.emplace_back(static_cast<const char*>(text));
    return 0;
  }
  static SharedLog* current;
  std::mutex lock;
  std::vector<std::string> pieces;
};
SharedLog* SharedLog::current = nullptr;

// A core with one CD-R drive for each test. The log is declared first and so destroyed last, after
// the core and its writer thread have gone.
class CoreSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // The drive has to be there before the core is created, since the core looks for its devices
    // in the constructor.
    AddBlankDrive(drives, kCdr);
    core = std::make_unique<TestCore>(4);
    ASSERT_EQ(core->GetNumberOfDevices(), 1);
    drives.sent.clear();
  }
  void TearDown() override {
    // A test may end, or fail, with its session open. Abort keeps the closing from waiting for
    // data that will not come, and closing ends the session before the members are destroyed.
    if (core->m_Busy) {
      core->Abort();
      core->CloseSession(0);
    }
  }
  FakeDrive& drive() { return drives.At(0); }
  SharedLog log;
  QuietStdout quiet;
  FakeDrives drives;
  std::unique_ptr<TestCore> core;
};

TEST_F(CoreSession, OpeningRefusals) {
  struct Case {
    uint8_t device;
    uint32_t flags;
    uint8_t dataMode;
    int status;
    const char* trace;
  };
  // Core drives are numbered from 1, so with one drive both 0 and 2 are out of range. The flags in
  // the RAW message are 0x10 for RAW plus 0x08 for ISO 9660, which makes 0x18.
  const Case cases[] = {
      {1, OBR_SESSION_ISO9660, 0, OBR_STATUS_INVALID, "currently supported for burning audio"},
      {1, OBR_SESSION_MULTISESSION, 0, OBR_STATUS_INVALID, "currently supported for burning audio"},
      {1, OBR_SESSION_SAO, 2, OBR_STATUS_INVALID, "MODE2 is not supported with SAO mode"},
      {1, OBR_SESSION_RAW | OBR_SESSION_ISO9660, 1, OBR_STATUS_INVALID,
       "ISO9660 is not supported with RAW mode ( 0x00000018 )"},
      {2, 0, 1, OBR_STATUS_BAD_DEVICE, "drive 2 is out of range 1"},
      {0, 0, 1, OBR_STATUS_BAD_DEVICE, "drive 0 is out of range 1"},
  };
  for (const Case& c : cases) {
    // Two cases share a message, so the check is that the count grows by one, not that it is one.
    const size_t before = log.Count(c.trace);
    EXPECT_EQ(core->OpenSession(c.device, c.flags, c.dataMode), c.status) << c.trace;
    EXPECT_EQ(log.Count(c.trace), before + 1) << c.trace;
    EXPECT_EQ(core->m_Busy, 0);
  }
  // Every refusal above came before the first command, so a bad request does not disturb the
  // drive.
  EXPECT_TRUE(drives.sent.empty());
  // One session at a time; the session functions need one.
  EXPECT_EQ(core->CreateFile("X", 1), OBR_STATUS_NOT_READY);
  EXPECT_EQ(core->CloseFile(), OBR_STATUS_NOT_READY);
  EXPECT_EQ(core->CloseSession(1), OBR_STATUS_NOT_READY);
  uint32_t freeLBs = 0;
  EXPECT_EQ(core->GetSessionInfo(&freeLBs, nullptr, nullptr), OBR_STATUS_NOT_READY);
  ASSERT_EQ(core->OpenSession(1, 0, 1), 0);
  // The second opening is refused, but the first session goes on: the calls below still work on
  // it.
  EXPECT_EQ(core->OpenSession(1, 0, 1), OBR_STATUS_NOT_READY);
  EXPECT_EQ(log.Count("session is opened already, status 9"), 1u);
  // Closing a file is allowed in an open session even if none was created.
  EXPECT_EQ(core->CloseFile(), 0);
  uint16_t speed = 0;
  int address = -1;
  EXPECT_EQ(core->GetSessionInfo(&freeLBs, &speed, &address), 0);
  EXPECT_EQ(freeLBs, drive().disc.capacity);
  EXPECT_EQ(speed, 1411);
  EXPECT_EQ(address, 0);
  EXPECT_EQ(core->CloseSession(0), 0);
  EXPECT_EQ(core->m_Busy, 0);
}

TEST_F(CoreSession, FileNameSizesAndTheIsoHead) {
  ASSERT_EQ(core->OpenSession(1, OBR_SESSION_ISO9660, 1), 0);
  // The ISO 9660 structures take up blocks 0 to 20, so the file's data starts at 21.
  EXPECT_EQ(core->m_CurrentAddress, 21);
  ASSERT_EQ(core->CreateFile("backup01.img", 1000), 0);
  EXPECT_STREQ(core->m_SessionFileName, "BACKUP01.IMG");
  // 1000 blocks of data and 21 of file system. The head already counts as queued, before any write
  // by the caller.
  EXPECT_EQ(core->m_SessionSize, 1021);
  EXPECT_EQ(core->m_LBsQueued, 21);
  EXPECT_EQ(core->m_PaddingSize, 0);
  // Builds the 21 blocks in memory: 16 blank ones, the volume descriptor at 16, the root directory
  // at 18 and the two path tables at 19 and 20.
  ASSERT_EQ(core->FormatISO9660FileSystemPacket(), 0);
  const uint8_t* p = core->m_FileSystemPacket;
  EXPECT_EQ(Bytes(p, p + 16 * 2048), Bytes(16 * 2048, 0));
  const uint8_t* pvd = p + 16 * 2048;
  EXPECT_EQ(pvd[0], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 1), 5), "CD001");
  // ISO 9660 stores the volume size in both byte orders, little-endian at 80 and big-endian at 84.
  // Both halves have to agree.
  EXPECT_EQ(GetBe32(pvd + 84), 1021u);
  EXPECT_EQ(pvd[80] | (pvd[81] << 8), 1021);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 190), 13), "BACKUP01.IMG-");
  // The records for the directory itself and its parent come first, 34 bytes each, so the file's
  // record starts at 68.
  const uint8_t* file = p + 18 * 2048 + 68;
  // 33 fixed bytes and 12 of name make 45, and records are padded to an even length.
  EXPECT_EQ(file[0], 46);
  EXPECT_EQ(file[2], 21);
  EXPECT_EQ(GetBe32(file + 6), 21u);
  // 1000 blocks of 2048 bytes. The directory gives the size in bytes, while the extent above is a
  // block address.
  EXPECT_EQ(GetBe32(file + 14), 2'048'000u);
  EXPECT_EQ(file[32], 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file + 33), 12), "BACKUP01.IMG");
  EXPECT_EQ(p[19 * 2048 + 2], 18);  // L path table: root at 18
  EXPECT_EQ(p[20 * 2048 + 5], 18);  // M path table, big-endian

  ASSERT_EQ(core->CreateFile("a-very-long-file-name.bin", 5), 0);
  // Names are changed to upper case and cut to 13 characters, extension included.
  EXPECT_STREQ(core->m_SessionFileName, "A-VERY-LONG-F");
  EXPECT_EQ(core->CreateFile(nullptr, 5), OBR_STATUS_INVALID);
  EXPECT_EQ(core->CreateFile("x", -1), OBR_STATUS_INVALID);
  const int sizes[] = {1000, 2000};
  ASSERT_EQ(core->CreateTracksFile("tracks", sizes, 2), 0);
  // The second track brings a pregap of 150 blocks: 1000 + 150 + 2000 = 3150, and the 21 blocks of
  // the head are added to that.
  EXPECT_EQ(core->m_SessionSize, 3150 + 21);
  EXPECT_EQ(core->CreateTracksFile("tracks", nullptr, 2), OBR_STATUS_INVALID);
  EXPECT_EQ(log.Count("Null pointer given"), 1u);
}

TEST_F(CoreSession, WriteLimits) {
  ASSERT_EQ(core->OpenSession(1, 0, 1), 0);
  // One byte more than the largest write: 30 blocks of 2048 bytes are 61440.
  Bytes data(61'441, 1);
  // No size declared yet: nothing may be written.
  EXPECT_EQ(core->Write(data.data(), 2048), OBR_STATUS_NOT_READY);
  ASSERT_EQ(core->CreateFile("f", 2), 0);
  EXPECT_EQ(core->Write(data.data(), 61'441), OBR_STATUS_BAD_BUFFER);
  EXPECT_EQ(log.Count("buffer size ( 61441 ) exceeds upper limit ( 61440 )"), 1u);
  // The refused write did not use up any of the declared size, so both blocks still fit. After
  // them the file is full.
  EXPECT_EQ(core->Write(data.data(), 2 * 2048), 0);
  EXPECT_EQ(core->Write(data.data(), 2048), OBR_STATUS_NOT_READY);
  EXPECT_EQ(log.Count("LBs written ( 2 ) exceeds file size in LBs ( 2 ), padding ( 0 )"), 1u);
  EXPECT_EQ(core->CloseSession(1), 0);
  // Writes are queued for another thread, so the drive's blocks are looked at only after closing,
  // when the queue has been written out.
  EXPECT_EQ(drive().disc.blocks.size(), 2u);
  EXPECT_TRUE(drive().disc.closed);
  EXPECT_EQ(core->Write(data.data(), 2048), OBR_STATUS_NOT_READY);
}

int g_PaddingAsks = 0;
// Statistics callback that answers 1 to the padding notice, which asks for a stop, and 0 to all
// others, so the data itself is written as usual.
int StopPadding(uint32_t code, const void*) {
  if (code == OBR_STATISTIC_PADDING) ++g_PaddingAsks;
  return code == OBR_STATISTIC_PADDING ? 1 : 0;
}

TEST_F(CoreSession, DvdPaddingIsWrittenOrStopped) {
  // The disc is changed before the session opens, which is when its type matters.
  drive().profile = kDvdr;
  ASSERT_EQ(core->OpenSession(1, OBR_SESSION_DVD_PAD | OBR_SESSION_MULTISESSION, 1), 0);
  ASSERT_EQ(core->CreateFile("f", 1000), 0);
  EXPECT_EQ(core->m_PaddingSize, 0);  // an open disc is not padded
  core->Abort();
  // An aborted session reports the stop when it is closed, and the core can open a new one
  // afterwards.
  EXPECT_EQ(core->CloseSession(0), OBR_STATUS_STOPPED);

  ASSERT_EQ(core->OpenSession(1, OBR_SESSION_DVD_PAD, 1), 0);
  ASSERT_EQ(core->CreateFile("f", 1000), 0);
  // The disc is filled up to 524288 blocks, which is 1 GiB: 524288 - 1000 = 523288.
  EXPECT_EQ(core->m_PaddingSize, 523'288);
  // The caller's callback may stop the padding: that is no failure.
  g_PaddingAsks = 0;
  ASSERT_EQ(core->SetStatisticCallback(StopPadding, nullptr), 0);
  EXPECT_EQ(core->CloseSession(1), 0);
  // Asked once and answered with a stop, the core does not ask again.
  EXPECT_EQ(g_PaddingAsks, 1);
  EXPECT_EQ(log.Count("Aborting padding LBs writing by user request."), 1u);

  // Padding that is written follows the data in 16-block writes of zeros.
  drive().disc.blocks.clear();
  drives.sent.clear();
  ASSERT_EQ(core->OpenSession(1, 0, 1), 0);
  // StopPadding is still installed from the session before and would stop this padding too.
  ASSERT_EQ(core->SetStatisticCallback(nullptr, nullptr), 0);
  ASSERT_EQ(core->CreateFile("f", 1), 0);
  // Set by hand after CreateFile, which works out the padding itself. Twenty blocks keep the test
  // short and do not divide evenly by 16.
  core->m_PaddingSize = 20;
  Bytes data(2048, 9);
  ASSERT_EQ(core->Write(data.data(), 2048), 0);
  EXPECT_EQ(core->CloseSession(1), 0);
  // One block of data and 20 of padding; the last of them, at address 20, must be zeros.
  ASSERT_EQ(drive().disc.blocks.size(), 21u);
  EXPECT_EQ(drive().disc.blocks.at(0), data);
  EXPECT_EQ(drive().disc.blocks.at(20), Bytes(2048, 0));
}

// Two audio tracks at once-per-session mode: every track starts where the
// cue sheet puts it, its pregap of silence in front of it.
TEST_F(CoreSession, AudioTracksLandWhereTheCueSheetSaysTheyStart) {
  ASSERT_EQ(core->OpenSession(1, OBR_SESSION_SAO, 0), 0);
  const int sizes[] = {20, 30};
  ASSERT_EQ(core->CreateTracksFile("songs", sizes, 2), 0);
  Bytes audio(50 * 2352);
  // Each 2352-byte audio block carries its number, starting at 1. Zero is left to mean silence.
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i / 2352 + 1);
  // Ending 5 blocks into track 2, this write has to be split, with the pregap put between its
  // parts. It is accepted, and the log notes the missed boundary once.
  ASSERT_EQ(core->Write(audio.data(), 25 * 2352), 0);  // crosses the end of track 1
  ASSERT_EQ(core->Write(audio.data() + 25 * 2352, 25 * 2352), 0);
  // The declared size is 20 + 150 + 30 = 200. The caller supplied 50 blocks, and the core added
  // the pregap.
  EXPECT_EQ(core->Write(audio.data(), 2352), OBR_STATUS_NOT_READY);  // all 200 LBs queued
  EXPECT_EQ(core->CloseSession(1), 0);
  EXPECT_EQ(log.Count("Track boundary wasn't hit correctly. Boundary = 20, Current = 0"), 1u);

  const auto cues = drives.SentWith(kSendCueSheet);
  ASSERT_EQ(cues.size(), 1u);
  const Bytes& sheet = cues[0].dataOut;
  ASSERT_EQ(sheet.size(), 48u);
  // Track 2's index 1 at 00:04:20: address 170.
  EXPECT_EQ(Bytes(sheet.begin() + 32, sheet.begin() + 40), (Bytes{1, 2, 1, 0, 0, 0, 4, 20}));
  const auto& blocks = drive().disc.blocks;
  for (uint32_t lba = 0; lba < 20; ++lba) EXPECT_EQ(blocks.at(lba)[0], lba + 1) << lba;
  for (uint32_t lba = 20; lba < 170; ++lba) ASSERT_EQ(blocks.at(lba), Bytes(2352, 0)) << lba;
  // Block 21 of the audio, the first of track 2, lands at 170: 170 - 150 + 1 = 21.
  for (uint32_t lba = 170; lba < 200; ++lba) EXPECT_EQ(blocks.at(lba)[0], lba - 150 + 1) << lba;
  EXPECT_EQ(blocks.size(), 200u);
  EXPECT_TRUE(drives.SentWith(kCloseTrackSession).empty());  // SAO: the sheet closed it
}

// ---- The C functions -------------------------------------------------------

int Quiet(const void*) { return 0; }

TEST(RecordApi, WithoutARecorderOrWithoutACore) {
  FakeDrives drives;
  TraceCapture trace;
  // The second argument decides whether a core is created. With 1 the calls get as far as looking
  // for a drive; with 0, further down, they stop at the missing core.
  ASSERT_EQ(obrInit(4, 1, &TraceCapture::Callback), 0);
  uint8_t list[4] = {9, 9, 9, 9};
  uint8_t count = 4;
  EXPECT_EQ(obrGetDrives(list, &count), 0);
  EXPECT_EQ(count, 0);
  // With no drives to report, the caller's list is left as it was.
  EXPECT_EQ(list[0], 9);
  _OBR_BURNER_INFO burner;
  _OBR_MEDIA_INFO media;
  uint16_t s = 0;
  uint32_t freeLBs = 0;
  // Every function that takes a drive number answers the same way when the drive does not exist,
  // however harmless its other arguments are.
  const std::vector<std::function<int()>> perDevice = {
      [&] { return obrGetBurnerInfo(1, &burner); },
      [&] { return obrGetMediaInfo(1, &media); },
      [&] { return obrGetSpeeds(1, &s, &s, &s, &s); },
      [&] { return obrSetSpeeds(1, 1, 1); },
      [&] { return obrErase(1, 0); },
      [&] { return obrOpenSession(1, 0, 1); },
      [&] { return obrEjectDisc(1); },
      [&] { return obrLoadDisc(1); },
      [&] { return obrLockDisc(1); },
      [&] { return obrUnLockDisc(1); },
      [&] { return obrEnableErrorRecovery(1, 1); },
  };
  for (size_t i = 0; i < perDevice.size(); ++i)
    EXPECT_EQ(perDevice[i](), OBR_STATUS_BAD_DEVICE) << i;
  // These work on the open session instead of a drive, so the answer is "not ready" and not "bad
  // device".
  const std::vector<std::function<int()>> sessionless = {
      [&] { return obrCreateFile("f", 1); }, [&] { return obrWrite(list, 1); },
      [&] { return obrCloseFile(); },        [&] { return obrCloseSession(); },
      [&] { return obrCloseTrack(); },       [&] { return obrGetSessionInfo(&freeLBs, &s); },
  };
  for (size_t i = 0; i < sessionless.size(); ++i)
    EXPECT_EQ(sessionless[i](), OBR_STATUS_NOT_READY) << i;
  // An empty write counts as success and leaves a trace line. It is settled before the pointer and
  // the session are looked at, as neither exists here.
  EXPECT_EQ(obrWrite(nullptr, 0), 0);
  EXPECT_EQ(trace.Count("obrWrite(): Buffer size is zero ( 0 ), this is not allowed, status 0"),
            1u);
  EXPECT_EQ(obrAbort(), 0);
  obrReleaseDevice(1);
  EXPECT_EQ(obrDone(), 0);

  // Without a core every function answers 9 with its missing-core line.
  ASSERT_EQ(obrInit(4, 0, &TraceCapture::Callback), 0);
  // The lines of obrInit and the calls before are dropped, so that the counts below are exact.
  trace.pieces.clear();
  struct Guarded {
    const char* line;
    std::function<int()> call;
  };
  const std::vector<Guarded> guarded = {
      {"obrGetDrives(): g__PCobr_Core was NOT created\n",
       [&] { return obrGetDrives(list, &count); }},
      {"obrOpenSession(): g__PCobr_Core was NOT created\n",
       [&] { return obrOpenSession(1, 0, 1); }},
      {"obrWrite(): g__PCobr_Core was NOT created\n", [&] { return obrWrite(list, 1); }},
      {"obrCloseTrack(): g__PCobr_Core was NOT created\n", [&] { return obrCloseTrack(); }},
      {"obrAbort(): g__PCobr_Core was NOT created\n", [&] { return obrAbort(); }},
      {"obrGetSessionInfo(): g__PCobr_Core was NOT created\n",
       [&] { return obrGetSessionInfoEx(&freeLBs, &s, nullptr); }},
      {"obrSetStatisticCallback(): g__PCobr_Core was NOT created\n",
       [&] { return obrSetStatisticCallback(nullptr, nullptr); }},
  };
  for (const Guarded& g : guarded) {
    EXPECT_EQ(g.call(), OBR_STATUS_NOT_READY) << g.line;
    EXPECT_EQ(trace.Count(g.line), 1u) << g.line;
  }
  trace.pieces.clear();
  EXPECT_EQ(obrCreateTracksFile("t", nullptr, 0), OBR_STATUS_NOT_READY);
  // This function writes its name and its message as separate pieces, so the checks go by position
  // instead of by one whole line.
  ASSERT_EQ(trace.pieces.size(), 4u);  // the missing core, then the exit line
  EXPECT_EQ(trace.pieces[1], "g__PCobr_Core was NOT created\n");
  EXPECT_EQ(trace.pieces[3], "Exiting  with failure, error code 9(0x0009).\n");
  trace.pieces.clear();
  // This one gives the same status but traces nothing.
  EXPECT_EQ(obrEjectDisc(1), OBR_STATUS_NOT_READY);
  EXPECT_TRUE(trace.pieces.empty());
  EXPECT_EQ(obrDone(), 0);
  // The functions can still be called after obrDone and answer as if no core had been made.
  EXPECT_EQ(obrLockDisc(1), OBR_STATUS_NOT_READY);
}

TEST(RecordApi, DriveListAndItsRoom) {
  FakeDrives drives;
  drives.Add(3);
  drives.Add(5);
  ASSERT_EQ(obrInit(4, 1, &Quiet), 0);
  uint8_t list[2] = {0, 0};
  uint8_t count = 0;
  // `count` goes in as the room in the list and comes out as the number of drives. Too little room
  // is an error that leaves the list alone, and the caller can try again with the 2 it was told.
  EXPECT_EQ(obrGetDrives(list, &count), OBR_STATUS_NO_MEMORY);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(list[0], 0);
  count = 2;
  EXPECT_EQ(obrGetDrives(list, &count), 0);
  // The list holds the library's own numbers, consecutive from 1, not the 3 and 5 under which the
  // drives were added.
  EXPECT_EQ(Bytes(list, list + 2), (Bytes{1, 2}));
  EXPECT_EQ(obrGetDrives(list, nullptr), OBR_STATUS_INVALID);
  EXPECT_EQ(obrDone(), 0);
}

// The same set-up as for the core's tests, but through the C functions, whose core is global.
// obrDone therefore runs in TearDown, while the log and the drives still exist.
class RecordSession : public ::testing::Test {
 protected:
  void SetUp() override {
    AddBlankDrive(drives, kCdr);
    ASSERT_EQ(obrInit(4, 1, &SharedLog::Callback), 0);
  }
  void TearDown() override { obrDone(); }
  FakeDrive& drive() { return drives.At(0); }
  // Writes `lbs` blocks, each filled with its own number, in pieces of 30.
  int WriteBlocks(uint32_t lbs, uint32_t first = 0) {
    for (uint32_t done = 0; done < lbs;) {
      // 30 blocks are 61440 bytes, the most that one write may carry.
      const uint32_t n = std::min<uint32_t>(30, lbs - done);
      Bytes piece(n * 2048);
      for (uint32_t i = 0; i < n; ++i)
        std::fill_n(piece.begin() + i * 2048, 2048, static_cast<uint8_t>(first + done + i));
      // The first failing status ends the loop and is handed to the caller, who may be expecting
      // it.
      const int status = obrWrite(piece.data(), static_cast<uint32_t>(piece.size()));
      if (status) return status;
      done += n;
    }
    return 0;
  }
  QuietStdout quiet;
  SharedLog log;
  FakeDrives drives;
};

TEST_F(RecordSession, IsoSessionReadsBackAsOneFile) {
  // The image is judged by programs that share no code with the library, so they have to be
  // present.
  VX_NEED_TOOLS("isoinfo", "xorriso");
  ASSERT_EQ(obrOpenSession(1, OBR_SESSION_ISO9660, 1), 0);
  ASSERT_EQ(obrCreateFile("backup01.img", 100), 0);
  ASSERT_EQ(WriteBlocks(100), 0);
  uint32_t freeLBs = 0;
  uint16_t speed = 0;
  EXPECT_EQ(obrGetSessionInfo(&freeLBs, &speed), 0);
  EXPECT_EQ(obrCloseFile(), 0);
  ASSERT_EQ(obrCloseSession(), 0);
  EXPECT_TRUE(drive().disc.closed);

  vxtest::TempDir dir;
  const std::string image = dir / "disc.iso";
  {
    std::ofstream out(image, std::ios::binary);
    const auto& blocks = drive().disc.blocks;
    // 21 blocks of head and 100 of data end at address 120.
    ASSERT_EQ(blocks.rbegin()->first, 120u);
    for (uint32_t lba = 0; lba <= 120; ++lba) {
      // A block that was never written is filled in with zeros, so that the later ones keep their
      // offsets in the image.
      Bytes b = blocks.count(lba) ? blocks.at(lba) : Bytes(2048, 0);
      ASSERT_EQ(b.size(), 2048u);
      out.write(reinterpret_cast<const char*>(b.data()), 2048);
    }
  }
  std::string out;
  ASSERT_EQ(vxtest::RunCommand("isoinfo -d -i " + vxtest::ShellQuote(image), &out), 0) << out;
  EXPECT_NE(out.find("Volume size is: 121"), std::string::npos) << out;
  ASSERT_EQ(vxtest::RunCommand("isoinfo -l -i " + vxtest::ShellQuote(image), &out), 0) << out;
  // The file's size in bytes as the directory gives it: 100 * 2048.
  EXPECT_NE(out.find("204800 "), std::string::npos) << out;
  EXPECT_NE(out.find("BACKUP01.IMG"), std::string::npos) << out;
  const std::string extracted = dir / "file";
  ASSERT_EQ(vxtest::RunCommand("xorriso -osirrox on -indev " + vxtest::ShellQuote(image) +
                                   " -extract /BACKUP01.IMG " + vxtest::ShellQuote(extracted),
                               &out),
            0)
      << out;
  std::ifstream in(extracted, std::ios::binary);
  const Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(got.size(), 100u * 2048);
  // Each block's last byte is compared with its number, so data that is shifted or cut short does
  // not pass.
  for (uint32_t lb = 0; lb < 100; ++lb) ASSERT_EQ(got[lb * 2048 + 2047], lb) << lb;
}

int g_Writes = 0;
// Aborts from inside the library's own callback, at the third report that is not about padding. It
// returns 0, so the stop comes from obrAbort and not from the callback's answer.
int AbortOnThirdWrite(uint32_t code, const void*) {
  if (code != OBR_STATISTIC_PADDING && ++g_Writes == 3) obrAbort();
  return 0;
}

// An abort or a drive failure in the middle stops the writer: nothing more
// reaches the drive, the caller hears of it, and the next session works.
TEST_F(RecordSession, AbortAndDriveFailureStopTheSessionAndLeaveTheLibraryUsable) {
  struct Case {
    bool abort;
    int failAfter;
    int closeStatus;
    size_t writes;  // WRITE(10) commands the drive saw
  };
  // Both cases end after three commands. In the first the abort comes with the third write; in the
  // second the drive takes two writes and fails the third. Closing tells them apart: a stop by the
  // user, or the drive's own status 5.
  const Case cases[] = {{true, -1, OBR_STATUS_STOPPED, 3}, {false, 2, 5, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.abort ? "abort" : "drive failure");
    drives.sent.clear();
    drive().disc.blocks.clear();
    drive().failWritesAfter = c.failAfter;
    // The counter is global, so it has to start again at 0 for the third write to be the third of
    // this session.
    g_Writes = 0;
    ASSERT_EQ(obrOpenSession(1, 0, 1), 0);
    ASSERT_EQ(obrSetStatisticCallback(c.abort ? AbortOnThirdWrite : nullptr, nullptr), 0);
    ASSERT_EQ(obrCreateFile("f", 1000), 0);
    // The cache holds 4 pieces; the writer stops on the third write, so
    // some later write is refused.
    EXPECT_EQ(WriteBlocks(1000), OBR_STATUS_STOPPED);
    EXPECT_EQ(obrCloseSession(), c.closeStatus);
    EXPECT_EQ(drives.SentWith(kWrite10).size(), c.writes);
    // A session that was cut short is not closed on the disc.
    EXPECT_TRUE(drives.SentWith(kCloseTrackSession).empty());
    EXPECT_FALSE(drive().disc.closed);

    drive().failWritesAfter = -1;
    drive().disc.blocks.clear();
    ASSERT_EQ(obrOpenSession(1, 0, 1), 0);
    // The aborting callback must be removed explicitly before the next session, which is meant to
    // run to its end.
    ASSERT_EQ(obrSetStatisticCallback(nullptr, nullptr), 0);
    ASSERT_EQ(obrCreateFile("g", 40), 0);
    // Numbering from 7 tells these blocks from those of the stopped session. The last one holds 7
    // + 39 = 46.
    ASSERT_EQ(WriteBlocks(40, 7), 0);
    EXPECT_EQ(obrCloseTrack(), 0);
    EXPECT_EQ(drive().disc.blocks.size(), 40u);
    EXPECT_EQ(drive().disc.blocks.at(39)[0], 46);
    EXPECT_FALSE(drive().disc.closed);  // only the track was closed
  }
}

}  // namespace recordtest
