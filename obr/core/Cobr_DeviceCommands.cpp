// SPDX-License-Identifier: GPL-2.0-or-later
// The command builders of Cobr_Device: one Multi-Media Command each. Every
// byte of a command block that is not named stays zero.
#include <cstring>

#include "obr/core/Cobr_Device.h"
#include "obr/core/Cobr_DeviceTrace.h"
#include "prim/byteorder.h"

namespace {

// Turns each method call into one SCSI command block of 6, 10 or 12 bytes and hands it to
// ExecuteCDB, whose status comes back to the caller. Flag arguments are masked to their width
// before they are shifted into place, and multi-byte fields are written big-endian by the Put
// helpers. A command without data passes a null buffer, length 0 and the from-device direction.
// ReadCapacity is the one builder that looks at the sense data and can turn a failure into an
// answer.
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kFormatUnit = 0x04;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kPreventAllowMediumRemoval = 0x1E;
constexpr uint8_t kReadFormatCapacities = 0x23;
constexpr uint8_t kReadCapacity = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kSynchronizeCache = 0x35;
constexpr uint8_t kReadToc = 0x43;
constexpr uint8_t kGetConfiguration = 0x46;
constexpr uint8_t kReadDiscInformation = 0x51;
constexpr uint8_t kReserveTrack = 0x53;
constexpr uint8_t kSendOpc = 0x54;
constexpr uint8_t kModeSelect10 = 0x55;
constexpr uint8_t kModeSense10 = 0x5A;
constexpr uint8_t kCloseTrackSession = 0x5B;
constexpr uint8_t kReadBufferCapacity = 0x5C;
constexpr uint8_t kSendCueSheet = 0x5D;
constexpr uint8_t kBlank = 0xA1;
constexpr uint8_t kGetPerformance = 0xAC;
constexpr uint8_t kReadDiscStructure = 0xAD;
constexpr uint8_t kSetStreaming = 0xB6;
constexpr uint8_t kSetCdSpeed = 0xBB;
constexpr uint8_t kReadCd = 0xBE;
constexpr uint8_t kSendDiscStructure = 0xBF;

constexpr uint8_t kKeyMediumError = 0x03;
constexpr uint32_t kStreamingDescriptorSize = 28;
// SET STREAMING sizes are kB per this many milliseconds.
constexpr uint32_t kStreamingTimeMs = 1000;

// Keeps only the low 16 bits, so the lengths and block counts passed through it must not exceed
// 65535: 65536 would go out as 0.
void Put16(uint8_t* at, uint32_t value) { be::put<uint16_t>(at, static_cast<uint16_t>(value)); }
// Fills the three-byte fields of SEND CUE SHEET and READ CD. A full cue sheet of 203 entries is
// 1624 bytes and gives 00 06 58.
void Put24(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 16);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value);
}
void Put32(uint8_t* at, uint32_t value) { be::put<uint32_t>(at, value); }

}  // namespace

int Cobr_Device::TestUnitReady() {
  ObrStTracer tracer("Cobr_Device::TestUnitReady()");
  uint8_t cdb[6] = {kTestUnitReady};
  return Execute6(cdb, nullptr, 0, OBR_DATA_FROM_DEVICE);
}

int Cobr_Device::Inquiry(uint8_t* data, uint32_t length) {
  uint8_t cdb[6] = {kInquiry};
  // The length field filled here is one byte, so a length over 255 would lose its upper bits while
  // ExecuteCDB still gets the full value.
  cdb[4] = static_cast<uint8_t>(length);
  return Execute6(cdb, data, length, OBR_DATA_FROM_DEVICE);
}

int Cobr_Device::StartStopUnit(int immed, int loadEject, int start) {
  // StartStopUnit, Read10 and Write10 send nothing while m_InitStatus holds an error and return
  // that error; the other builders here have no such check.
  if (m_InitStatus) return m_InitStatus;
  uint8_t cdb[6] = {kStartStopUnit};
  cdb[1] = immed & 1;
  // Bit 1 is load/eject and bit 0 is start: 1 and 0 give 0x02, which ejects, while 1 and 1 give
  // 0x03, which loads.
  cdb[4] = static_cast<uint8_t>(((loadEject & 1) << 1) | (start & 1));
  return Execute6(cdb, nullptr, 0, OBR_DATA_FROM_DEVICE);
}

int Cobr_Device::PreventAllowMediumRemoval(int prevent) {
  obri_TraceLine("Cobr_Device::PreventAllowMediumRemoval(): ENTERed for %ld\n",
                 static_cast<long>(prevent));
  uint8_t cdb[6] = {kPreventAllowMediumRemoval};
  cdb[4] = prevent & 1;
  return Execute6(cdb, nullptr, 0, OBR_DATA_FROM_DEVICE);
}

// The command block has no field for the list length; the drive takes the size from the list's own
// header. When fmtData is 1, data must therefore be a complete format list, as FormatUnitForDVDRAM
// builds it.
int Cobr_Device::FormatUnit(uint8_t* data, uint32_t length, int formatCode, int cmpList,
                            int fmtData, uint32_t interleave) {
  uint8_t cdb[6] = {kFormatUnit};
  cdb[1] = static_cast<uint8_t>((formatCode & 7) | ((cmpList & 1) << 3) | ((fmtData & 1) << 4));
  Put16(cdb + 3, interleave);
  return Execute6(cdb, data, length, OBR_DATA_TO_DEVICE);
}

int Cobr_Device::ReadFormatCapacity(uint8_t* data, uint32_t length) {
  uint8_t cdb[10] = {kReadFormatCapacities};
  Put16(cdb + 7, length);
  return Execute10(cdb, data, length, OBR_DATA_FROM_DEVICE);
}

int Cobr_Device::ReadCapacity(uint8_t* data, uint32_t length) {
  uint8_t cdb[10] = {kReadCapacity};
  const int status = Execute10(cdb, data, length, OBR_DATA_FROM_DEVICE);
  if (status == 0) return 0;
  // An unformatted DVD-RAM or BD-RE has no capacity yet: it reads as an
  // empty disc of 2048-byte blocks. The sense is taken before the disc
  // type query replaces it.
  const uint8_t key = m_Sense.data.SenseKey & 0x0F;
  const uint8_t asc = m_Sense.data.AdditionalSenseCode;
  const uint8_t ascq = m_Sense.data.AdditionalSenseCodeQualifier;
  // A medium error with 0x30/0x10 (medium not formatted) or 0x31/0x00 (medium format corrupted)
  // counts as unformatted; other errors go back to the caller unchanged.
  const bool unformatted =
      key == kKeyMediumError && ((asc == 0x30 && ascq == 0x10) || (asc == 0x31 && ascq == 0x00));
  if (!unformatted || !data || length < 8) return status;
  const _OBR_DISC_TYPE type = GetInsertedDiscType();
  if (type != OBR_DISC_DVDRAM && type != OBR_DISC_BDRE) return status;
  std::memset(data, 0, 8);
  // Big-endian 00 00 08 00 in bytes 4 to 7 is 2048, and the last block address in front of it
  // stays 0.
  data[6] = 8;
  return 0;
}

// The block count goes into the command and the byte length to ExecuteCDB, so the two must
// describe the same amount of data: 16 blocks of 2048 bytes go with a length of 32768.
int Cobr_Device::Read10(uint8_t* data, uint32_t length, int lba, uint32_t blocks) {
  if (m_InitStatus) return m_InitStatus;
  uint8_t cdb[10] = {kRead10};
  Put32(cdb + 2, static_cast<uint32_t>(lba));
  Put16(cdb + 7, blocks);
  return Execute10(cdb, data, length, OBR_DATA_FROM_DEVICE);
}

int Cobr_Device::Write10(uint8_t* data, uint32_t length, int lba, uint32_t blocks) {
  if (m_InitStatus) return m_InitStatus;
  ObrStTracer tracer("Cobr_Device::Write10(...)");
  uint8_t cdb[10] = {kWrite10};
  // Negative addresses keep their two's complement form: -150 goes out as FF FF FF 6A.
  Put32(cdb + 2, static_cast<uint32_t>(lba));
  Put16(cdb + 7, blocks);
  const int status = Execute10(cdb, data, length, OBR_DATA_TO_DEVICE);
  if (status)
    OBR_DEVICE_TRACE_AT("Write10( %p, %ld, %ld, %ld ) failed, status %ld ( 0x%X )\n",
                        static_cast<void*>(data), static_cast<long>(length), static_cast<long>(lba),
                        static_cast<long>(blocks), OBR_STATUS_ARGS(status));
  return status;
}

int Cobr_Device::SynchronizeCache(int immed, int lba, uint32_t blocks) {
  uint8_t cdb[10] = {kSynchronizeCache};
  // IMMED is bit 1 in this command, not bit 0 as in StartStopUnit and CloseTrackSession, so 1
  // gives 0x02.
  cdb[1] = static_cast<uint8_t>((immed & 1) << 1);
  Put32(cdb + 2, static_cast<uint32_t>(lba));
  Put16(cdb + 7, blocks);
  return Execute10(cdb, nullptr, 0, OBR_DATA_FROM_DEVICE);
}

int Cobr_Device::ReadTOCForCD(uint8_t* data, uint32_t length, int msf, int format,
                              int trackOrSession) {
  uint8_t cdb[10] = {kReadToc};
  cdb[1] = static_cast<uint8_t>((msf & 1) << 1);
  cdb[2] = static_cast<uint8_t>(format & 0x0F);
  cdb[6] = static_cast<uint8_t>(trackOrSession);
  Put16(cdb + 7, length);
  return Execute10(cdb, data, length, OBR_DATA_FROM_DEVICE);
}

int Cobr_Device::GetConfiguration(uint8_t* data, uint32_t length, int rt,
                                  uint32_t startingFeature) {
  uint8_t cdb[10] = {kGetConfiguration};
  // 0 asks for all features, 1 for the current ones and 2 for the starting feature alone.
  cdb[1] = static_cast<uint8_t>(rt & 3);
  Put16(cdb + 2, startingFeature);
  Put16(cdb + 7, length);
  return Execute10(cdb, data, length, OBR_DATA_FROM_DEVICE);
}

int Cobr_Device::ReadDiscInfo(uint8_t* data, uint32_t length) {
  uint8_t cdb[10] = {kReadDiscInformation};
  Put16(cdb + 7, length);
  return Execute10(cdb, data, length, OBR_DATA_FROM_DEVICE);
}

int Cobr_Device::ReserveTrack(uint32_t size) {
  uint8_t cdb[10] = {kReserveTrack};
  Put32(cdb + 5, size);
  return Execute10(cdb, nullptr, 0, OBR_DATA_FROM_DEVICE);
}

int Cobr_Device::SendOPC(uint8_t* data, uint32_t length, int doOpc) {
  uint8_t cdb[10] = {kSendOpc};
  cdb[1] = doOpc & 1;
  Put16(cdb + 7, length);
  return Execute10(cdb, data, length, OBR_DATA_TO_DEVICE);
}

int Cobr_Device::ModeSelect10(uint8_t* data, uint32_t length) {
  uint8_t cdb[10] = {kModeSelect10};
  cdb[1] = 0x10;  // page format
  Put16(cdb + 7, length);
  return Execute10(cdb, data, length, OBR_DATA_TO_DEVICE);
}

int Cobr_Device::ModeSense10(uint8_t* data, uint32_t length, int pageCode, int pageControl) {
  uint8_t cdb[10] = {kModeSense10};
  // Without block descriptors the page starts right behind the 8-byte header, where the page
  // structures are laid out to begin.
  cdb[1] = 0x08;  // no block descriptors
  // Page control sits above the page code: control 1 (changeable values) and page 0x05 give 0x45.
  cdb[2] = static_cast<uint8_t>(((pageControl & 3) << 6) | (pageCode & 0x3F));
  Put16(cdb + 7, length);
  return Execute10(cdb, data, length, OBR_DATA_FROM_DEVICE);
}

// With immed 1, a status of 0 means only that the drive accepted the close, not that it has
// finished, so the closing procedures go on to WaitForReady.
int Cobr_Device::CloseTrackSession(int immed, int cf0, int cf1, int cf2, int track) {
  ObrStTracer tracer("Cobr_Device::CloseTrackSession(...)");
  uint8_t cdb[10] = {kCloseTrackSession};
  cdb[1] = immed & 1;
  cdb[2] = static_cast<uint8_t>((cf0 & 1) | ((cf1 & 1) << 1) | ((cf2 & 1) << 2));
  cdb[5] = static_cast<uint8_t>(track);
  return Execute10(cdb, nullptr, 0, OBR_DATA_FROM_DEVICE);
}

int Cobr_Device::ReadBufferCapacity(uint8_t* data, uint32_t length) {
  ObrStTracer tracer("Cobr_Device::ReadBufferCapacity(...)");
  uint8_t cdb[10] = {kReadBufferCapacity};
  Put16(cdb + 7, length);
  const int status = Execute10(cdb, data, length, OBR_DATA_FROM_DEVICE);
  if (status)
    OBR_DEVICE_TRACE_AT("ReadBufferCapacity( %p, %ld ) failed, status %ld ( 0x%X )\n",
                        static_cast<void*>(data), static_cast<long>(length),
                        OBR_STATUS_ARGS(status));
  return status;
}

int Cobr_Device::SendCueSheet(uint8_t* data, uint32_t length) {
  uint8_t cdb[10] = {kSendCueSheet};
  Put24(cdb + 6, length);
  return Execute10(cdb, data, length, OBR_DATA_TO_DEVICE);
}

int Cobr_Device::Blank(int type, uint32_t address, int immed) {
  uint8_t cdb[12] = {kBlank};
  // Only bit 0 of type is kept: 0 blanks the whole disc and 1 is the quick form. IMMED sits in bit
  // 4, so a quick blank started by BlankForCDRW gives 0x11.
  cdb[1] = static_cast<uint8_t>((type & 1) | ((immed & 1) << 4));
  Put32(cdb + 2, address);
  return Execute12(cdb, nullptr, 0, OBR_DATA_FROM_DEVICE);
}

// The command limits its answer by a count of descriptors, not of bytes, so the caller must choose
// maxDescriptors to match the size of data.
int Cobr_Device::GetPerformance(int dataType, int type, int startLBA, uint32_t maxDescriptors,
                                uint8_t* data, uint32_t length) {
  uint8_t cdb[12] = {kGetPerformance};
  cdb[1] = static_cast<uint8_t>(dataType & 0x1F);
  Put32(cdb + 2, static_cast<uint32_t>(startLBA));
  Put16(cdb + 8, maxDescriptors);
  cdb[10] = static_cast<uint8_t>(type);
  return Execute12(cdb, data, length, OBR_DATA_FROM_DEVICE);
}

int Cobr_Device::ReadDVDStructures(uint8_t* data, uint32_t length, uint32_t address, int layer,
                                   int format, int agid) {
  uint8_t cdb[12] = {kReadDiscStructure};
  Put32(cdb + 2, address);
  cdb[6] = static_cast<uint8_t>(layer);
  cdb[7] = static_cast<uint8_t>(format);
  Put16(cdb + 8, length);
  cdb[10] = static_cast<uint8_t>((agid & 3) << 6);
  return Execute12(cdb, data, length, OBR_DATA_FROM_DEVICE);
}

int Cobr_Device::SetStreaming(uint16_t readSpeed, uint16_t writeSpeed, uint32_t endLBA) {
  uint8_t descriptor[kStreamingDescriptorSize] = {};
  Put32(descriptor + 8, endLBA);
  Put32(descriptor + 12, readSpeed);
  // A speed is sent as a size per time. With 1000 ms as the time, the kB/s value serves as the
  // size unchanged: 1385 kB/s goes out as 1385 per 1000.
  Put32(descriptor + 16, kStreamingTimeMs);
  Put32(descriptor + 20, writeSpeed);
  Put32(descriptor + 24, kStreamingTimeMs);
  uint8_t cdb[12] = {kSetStreaming};
  // The length sits in bytes 9 and 10 here, not in 8 and 9 as in the two disc structure commands.
  Put16(cdb + 9, kStreamingDescriptorSize);
  return Execute12(cdb, descriptor, sizeof descriptor, OBR_DATA_TO_DEVICE);
}

int Cobr_Device::SetSpeedsForCD(uint16_t readSpeed, uint16_t writeSpeed) {
  uint8_t cdb[12] = {kSetCdSpeed};
  Put16(cdb + 2, readSpeed);
  Put16(cdb + 4, writeSpeed);
  return Execute12(cdb, nullptr, 0, OBR_DATA_FROM_DEVICE);
}

// Byte 9 chooses the parts of each sector to return, and length must leave room for count sectors
// of that make-up plus any sub-channel data.
int Cobr_Device::ReadCD(int sectorType, int lba, uint32_t count, int errorField, int edcEcc,
                        int userData, int headerCodes, int sync, int subChannel, uint8_t* data,
                        uint32_t length) {
  ObrStTracer tracer("Cobr_Device::ReadCD(...)");
  uint8_t cdb[12] = {kReadCd};
  cdb[1] = static_cast<uint8_t>((sectorType & 7) << 2);
  Put32(cdb + 2, static_cast<uint32_t>(lba));
  Put24(cdb + 6, count);
  // User data alone gives 0x10; sync, both headers, user data and EDC/ECC together give 0x80 +
  // 0x60 + 0x10 + 0x08 = 0xF8.
  cdb[9] =
      static_cast<uint8_t>(((errorField & 3) << 1) | ((edcEcc & 1) << 3) | ((userData & 1) << 4) |
                           ((headerCodes & 3) << 5) | ((sync & 1) << 7));
  cdb[10] = static_cast<uint8_t>(subChannel & 7);
  return Execute12(cdb, data, length, OBR_DATA_FROM_DEVICE);
}

int Cobr_Device::SendDvdStructures(uint8_t* data, uint32_t length, int format) {
  ObrStTracer tracer("Cobr_Device::SendDvdStructures(...)");
  uint8_t cdb[12] = {kSendDiscStructure};
  cdb[7] = static_cast<uint8_t>(format);
  Put16(cdb + 8, length);
  const int status = Execute12(cdb, data, length, OBR_DATA_TO_DEVICE);
  if (status)
    OBR_DEVICE_TRACE_AT("SendDvdStructures( %p, %ld, 0x%02X ) failed, status %ld ( 0x%X )\n",
                        static_cast<void*>(data), static_cast<long>(length),
                        static_cast<unsigned>(format), OBR_STATUS_ARGS(status));
  return status;
}
