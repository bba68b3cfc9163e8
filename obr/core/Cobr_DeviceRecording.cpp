// SPDX-License-Identifier: GPL-2.0-or-later
// The recording procedures of Cobr_Device that open a session, prepare
// the drive for it (write parameters, reservation, calibration, cue
// sheet) and write to it, blocked into whole packets where asked.
//
// Everything the drive answers is read inside the buffer it came in: the
// mode pages' own length bytes choose only how much is sent back, and
// that stays inside the buffer that was read.
#include <algorithm>
#include <cstring>

#include "obr/ObrSessionFlags.h"
#include "obr/core/Cobr_Device.h"
#include "obr/core/Cobr_DeviceTrace.h"
#include "prim/byteorder.h"

namespace {

constexpr uint32_t kRecLB = 2048;
constexpr uint32_t kRecModeBufferSize = 1024;
constexpr uint32_t kRecModeHeaderSize = 8;
constexpr int kRecCurrentValues = 0;
constexpr uint8_t kRecPageWriteParameters = 0x05;
constexpr uint8_t kRecPageCapabilities = 0x2A;
constexpr uint8_t kRecPageUnderrun = 0x30;
constexpr uint32_t kRecTrackInfoSize = 120;
// The first address of a blank CD in session-at-once mode, where the pre-gap of 150 blocks lies in
// front of address 0.
constexpr int kRecSaoFirstAddress = -150;
constexpr int kRecPregapLBs = 150;
constexpr uint8_t kRecLinkSize = 16;

// Picks the types that get DVD-R style write parameters in OpenSession and a reserved track in
// ContinueWithOpenedSession. DVD-RAM and the DVD+ types are left out on purpose of both.
bool IsDvdMinus(int32_t type) {
  return type == OBR_DISC_DVDROM || type == OBR_DISC_DVDR || type == OBR_DISC_DVDRW_RESTRICTED ||
         type == OBR_DISC_DVDRW_SEQUENTIAL;
}

// Types that OpenSession formats if they report no free blocks, and that may be written again from
// address 0 if the overwrite flag is set.
bool IsOverwritable(int32_t type) {
  return type == OBR_DISC_DVDPLUSRW || type == OBR_DISC_DVDRAM || type == OBR_DISC_BDRE;
}

// What SetWriteParameters gets for one disc type and mode.
struct RecWriteParameters {
  uint8_t writeType;
  uint8_t trackMode;
  int testWrite;
  int multiSession;
  int linkSize;
  int xa;
};

// Fills in the values for CD first and then overrides them for the other families; a type that
// matches no branch keeps the CD values. A multisession DVD-R in test mode ends up with write type
// 0, track mode 5, test write 1 and link size 1. The same disc in single session mode gets write
// type 2.
RecWriteParameters ChooseWriteParameters(int32_t type, uint32_t flags, uint8_t dataMode) {
  const int multi = (flags & OBR_SESSION_MULTISESSION) ? 1 : 0;
  // Write type 2 is session at once and 1 is track at once. OpenSession passes its adjusted flags,
  // so an SAO request for DVD is already gone at this point.
  RecWriteParameters p{static_cast<uint8_t>((flags & OBR_SESSION_SAO) ? 2 : 1),
                       static_cast<uint8_t>(dataMode ? 4 : 0),
                       (flags & OBR_SESSION_TEST_WRITE) ? 1 : 0,
                       multi,
                       0,
                       dataMode == OBR_DATA_MODE_2 ? 1 : 0};
  if (IsDvdMinus(type)) {
    p.writeType = multi ? 0 : 2;
    p.trackMode = 5;
    p.linkSize = 1;
  } else if (type == OBR_DISC_DVDPLUSRW || type == OBR_DISC_DVDPLUSR || type == OBR_DISC_BDR) {
    p.writeType = 2;
    p.testWrite = 0;
  } else if (type == OBR_DISC_DVDRAM || type == OBR_DISC_BDRE) {
    p.writeType = 1;
    p.testWrite = 0;
    // These discs are set up as multisession whatever the caller's flag says.
    p.multiSession = 1;
  }
  return p;
}

// The page behind the mode header, and how many bytes of it the buffer
// holds.
uint8_t* PageOf(uint8_t* buffer) { return buffer + kRecModeHeaderSize; }

// MODE SELECT length of a page: its own length plus its two bytes and the
// header. A one-byte page length always fits the 1024-byte buffer.
uint32_t SelectLength(const uint8_t* page) { return page[1] + 2u + kRecModeHeaderSize; }

}  // namespace

// Prepares drive and disc for one session and stores what the later calls need: flags, disc type,
// data mode, next address, free blocks and track number. Call this first, then SetWriteBuffering
// if packets are wanted, then ContinueWithOpenedSession, Write and at the end FlushCache. An early
// return leaves some of these members already changed.
int Cobr_Device::OpenSession(uint32_t modeBits, uint8_t dataMode) {
  ObrStTracer tracer("Cobr_Device::OpenSession(...)");
  m_CurrentTrackNumber = 0;
  if (m_InitStatus) {
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::OpenSession(): EXITing with failure, was not initialized properly, status "
        "%ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return m_InitStatus;
  }
  // The stored copy is adjusted to the disc further down. Later code must read m_SessionFlags and
  // not the caller's bits, or it would see modes that were switched off here.
  m_SessionFlags = modeBits;
  m_DataMode = dataMode;
  int status = TestUnitReady();
  if (status) {
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::OpenSession(): EXITing with failure, TestUnitReady() failed, status %ld ( "
        "0x%X )\n",
        OBR_STATUS_ARGS(status));
    return status;
  }
  m_SessionDiscType = GetInsertedDiscType();
  // An unrecognised disc is handled as CD-R, so none of the DVD steps below apply to it.
  if (m_SessionDiscType == OBR_DISC_UNKNOWN) m_SessionDiscType = OBR_DISC_CDR;
  OBR_DEVICE_TRACE_AT("Cobr_Device::OpenSession(): Inserted disc type %ld\n",
                      static_cast<long>(m_SessionDiscType));
  if (m_SessionFlags & OBR_SESSION_FASTEST_SPEED) {
    OBR_DEVICE_TRACE_AT("Cobr_Device::OpenSession(): Setting fastest supported speeds\n");
    // The value 0xFFFF asks for the highest speed the drive offers. A refusal is traced and the
    // session goes on at the speed already set.
    status = SetSpeeds(0xFFFF, 0xFFFF);
    if (status)
      OBR_DEVICE_TRACE_AT(
          "Cobr_Device::OpenSession(): WARNING! SetSpeeds( %ld, %ld ) failed, status %ld ( 0x%X "
          ")\n",
          0xFFFFL, 0xFFFFL, OBR_STATUS_ARGS(status));
  } else {
    OBR_DEVICE_TRACE_AT("Cobr_Device::OpenSession(): Setting fastest speed skipped by user\n");
  }

  uint8_t mode[kRecModeBufferSize] = {};
  // A drive that cannot describe itself is unusable from here on: its
  // failure becomes the status of every later command.
  m_InitStatus = ModeSense10(mode, sizeof mode, kRecPageCapabilities, kRecCurrentValues);
  if (m_InitStatus) return m_InitStatus;
  const auto* caps = reinterpret_cast<const _OBR_CAPABILITIES_PAGE*>(PageOf(mode));
  m_CurrentWriteSpeed = be::u16(caps->CurrentWriteSpeed);
  // This depends on the order of the disc type values: whatever is placed above OBR_DISC_CDRW
  // takes the DVD path.
  const bool dvd = m_SessionDiscType > OBR_DISC_CDRW;
  if (dvd) {
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::OpenSession(): DVD media ( %ld ) inserted, executing DVD related code\n",
        static_cast<long>(m_SessionDiscType));
    uint16_t readSpeed = 0;
    // For DVD the member is handed over to be filled in from here, after the capabilities page has
    // set it.
    GetCurrentSpeedsForDVD(&readSpeed, &m_CurrentWriteSpeed);
  }
  OBR_DEVICE_TRACE_AT("Cobr_Device::OpenSession(): Current write speed is %ld KBps\n",
                      static_cast<long>(m_CurrentWriteSpeed));
  // The raw check comes before the SAO replacement, so a raw request on DVD fails outright and is
  // not quietly turned into another mode.
  if (dvd && (m_SessionFlags & OBR_SESSION_RAW)) {
    status = OBR_STATUS_INVALID;
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::OpenSession(): EXITing with failure, RAW mode ( 0x%08X ) is not supported "
        "for DVD media ( %ld ), status %ld ( 0x%X )\n",
        m_SessionFlags, static_cast<long>(m_SessionDiscType), OBR_STATUS_ARGS(status));
    return status;
  }
  if (dvd && (m_SessionFlags & OBR_SESSION_SAO)) {
    OBR_DEVICE_TRACE_AT("Cobr_Device::OpenSession(): SAO write mode for DVD replaced with TAO\n");
    // With the flag cleared, a DVD session skips the lead-in query below and the cue sheet in
    // ContinueWithOpenedSession.
    m_SessionFlags &= ~OBR_SESSION_SAO;
  }
  if (dvd && (m_SessionFlags & OBR_SESSION_TEST_WRITE)) {
    if (m_SessionDiscType == OBR_DISC_DVDR || m_SessionDiscType == OBR_DISC_DVDRW_RESTRICTED ||
        m_SessionDiscType == OBR_DISC_DVDRW_SEQUENTIAL) {
      OBR_DEVICE_TRACE_AT(
          "Cobr_Device::OpenSession(): Test write mode for DVD-R or DVD-RW is NOT replaced with "
          "real\n");
    } else {
      OBR_DEVICE_TRACE_AT(
          "Cobr_Device::OpenSession(): Test write mode for DVD other then DVD-R or DVD-RW "
          "replaced with real\n");
      // From here on ContinueWithOpenedSession sees a real write too, so it no longer skips the
      // power calibration for test mode.
      m_SessionFlags &= ~OBR_SESSION_TEST_WRITE;
    }
  }

  m_LeadInLBA = 0;
  // The lead-in address matters just for session at once combined with one of the raw modes. In
  // other sessions it stays 0.
  if ((m_SessionFlags & OBR_SESSION_SAO) &&
      (m_SessionFlags & (OBR_SESSION_RAW | OBR_SESSION_RAW_SUB))) {
    uint8_t disc[1024] = {};
    status = ReadDiscInfo(disc, sizeof disc);
    if (status) {
      OBR_DEVICE_TRACE_AT(
          "Cobr_Device::OpenSession(): EXITing with failure, ReadDiscInfo( %p, %ld ) failed, "
          "status %ld ( 0x%X )\n",
          static_cast<void*>(disc), static_cast<long>(sizeof disc), OBR_STATUS_ARGS(status));
      return status;
    }
    // Bytes 17 to 19 hold the lead-in start of the last session as minute, second and frame.
    m_LeadInLBA = MSFToLBA(disc[17], disc[18], disc[19], 0);
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::OpenSession(): SAO RAW or SAO RAW SUB detected, Lead-in LBA ( %ld )\n",
        static_cast<long>(m_LeadInLBA));
  }

  if (IsDvdMinus(m_SessionDiscType))
    OBR_DEVICE_TRACE_AT("%s", (m_SessionFlags & OBR_SESSION_MULTISESSION)
                                  ? "Setting DVD-R(W) write parameters for multisession mode\n"
                                  : "Setting DVD-R(W) write parameters for single session mode\n");
  // Must come after the flag changes above, since the parameters are derived from the adjusted
  // flags.
  const RecWriteParameters p = ChooseWriteParameters(m_SessionDiscType, m_SessionFlags, dataMode);
  status =
      SetWriteParameters(p.writeType, p.trackMode, p.testWrite, p.multiSession, p.linkSize, p.xa);
  if (status) {
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::OpenSession(): EXITing with failure, SetWriteParameters( ???, ???, ???, "
        "???, ??? ) failed, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(status));
    return status;
  }

  // The buffer still holds the capabilities page, and its remains must not end up in what is sent
  // back for the next page.
  std::memset(mode, 0, sizeof mode);
  status = ModeSense10(mode, sizeof mode, kRecPageUnderrun, kRecCurrentValues);
  // A drive may lack this page, so a failure here is a warning and does not end the session.
  if (status) {
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::OpenSession(): WARNING! ModeSense10( %p, %ld, 0x%02X, 0x%02X ) failed, "
        "status %ld ( 0x%X )\n",
        static_cast<void*>(mode), static_cast<long>(sizeof mode), kRecPageUnderrun,
        kRecCurrentValues, OBR_STATUS_ARGS(status));
  } else {
    std::memset(mode, 0, kRecModeHeaderSize);
    uint8_t* page = PageOf(mode);
    // Writing the bare code also clears the top bit, which marks a page as savable when read and
    // is reserved when the page is sent.
    page[0] = kRecPageUnderrun;
    // The lowest bit of byte 2 says that the drive has the feature, and the one in byte 3 switches
    // it on. Without it the page goes back as it came.
    if (page[2] & 1) {
      OBR_DEVICE_TRACE_AT(
          "Cobr_Device::OpenSession(): Enabling JustLink Buffer Underrun Protection\n");
      page[3] |= 1;
    }
    const uint32_t length = SelectLength(page);
    status = ModeSelect10(mode, length);
    if (status) {
      OBR_DEVICE_TRACE_AT(
          "Cobr_Device::OpenSession(): WARNING! ModeSelect10( %p, %ld ) failed, status %ld ( 0x%X "
          ")\n",
          static_cast<void*>(mode), static_cast<long>(length), OBR_STATUS_ARGS(status));
      OBR_DEVICE_TRACE_AT(
          "Cobr_Device::OpenSession(): Enabling JustLink style buffer underrun protection "
          "failed!!!\n");
    }
  }

  uint8_t track[kRecTrackInfoSize] = {};
  // Asks by track number, and 255 stands for the track that is still to be written, so its real
  // number need not be known beforehand.
  status = ReadTrackInfo(track, sizeof track, 1, 255);
  if (status) {
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::OpenSession(): EXITing with failure, ReadTrackInfo( %p, %ld, %ld, %ld ) "
        "failed, status %ld ( 0x%X )\n",
        static_cast<void*>(track), static_cast<long>(sizeof track), 1L, 255L,
        OBR_STATUS_ARGS(status));
    return status;
  }
  auto* info = reinterpret_cast<_OBR_TRACK_INFO*>(track);
  int blank = 0, nwaValid = 0, freeBlocks = 0, nwa = 0;
  DumpAndParseTrackInfo(info, &blank, &nwaValid, &freeBlocks, &nwa, &m_CurrentTrackNumber, nullptr);
  // An overwritable disc without free blocks has not been formatted yet. Formatting has to happen
  // before the blank check, because the values that check uses are read again afterwards.
  if (IsOverwritable(m_SessionDiscType) && freeBlocks == 0) {
    OBR_DEVICE_TRACE_AT("Cobr_Device::OpenSession(): DVD+RW or DVD-RAM need to be formatted\n");
    if (m_SessionDiscType == OBR_DISC_DVDPLUSRW) {
      OBR_DEVICE_TRACE_AT("Cobr_Device::OpenSession(): Formatting as DVD+RW\n");
      status = FormatUnitForDVDPLUSRW();
    } else {
      // BD-RE arrives here as well, since it counts as overwritable and is not DVD+RW.
      OBR_DEVICE_TRACE_AT("Cobr_Device::OpenSession(): Formatting as DVD-RAM\n");
      status = FormatUnitForDVDRAM();
    }
    if (status) {
      OBR_DEVICE_TRACE_AT(
          "Cobr_Device::OpenSession(): EXITing with failure, FomatUnitForDVDPLUSRW() or "
          "FormatUnitForDVDRAM() failed, status %ld ( 0x%X )\n",
          OBR_STATUS_ARGS(status));
      return status;
    }
    std::memset(track, 0, sizeof track);
    status = ReadTrackInfoForDVDPLUSRWRAM(info, m_CurrentTrackNumber);
    if (status) {
      OBR_DEVICE_TRACE_AT(
          "Cobr_Device::OpenSession(): EXITing with failure, ReadTrackInfoForDVDPLUSRWRAM( %p ) "
          "failed #2, status %ld ( 0x%X )\n",
          static_cast<void*>(info), OBR_STATUS_ARGS(status));
      return status;
    }
    // Info still points into the cleared and refilled track buffer. This second pass replaces the
    // values from before the formatting, including the track number.
    DumpAndParseTrackInfo(info, &blank, &nwaValid, &freeBlocks, &nwa, &m_CurrentTrackNumber,
                          nullptr);
  }
  if (!blank) {
    status = OBR_STATUS_INVALID;
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::OpenSession(): EXITing with failure, track is not blank, status %ld ( 0x%X "
        ")\n",
        OBR_STATUS_ARGS(status));
    return status;
  }
  if (!nwaValid)
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::OpenSession(): WARNING! Next Writable Address is not valid\n");
  // DVD sessions have lost their SAO flag by now, so this concerns CDs. CompileCueSheet recognises
  // the -150 and places the track at 0, while CompileAudioCueSheet begins its first pre-gap there.
  if ((m_SessionFlags & OBR_SESSION_SAO) && nwa == 0) {
    OBR_DEVICE_TRACE_AT("Cobr_Device::OpenSession(): Zero LBA for SAO replaced with ( -150 )\n");
    nwa = kRecSaoFirstAddress;
  }
  status = 0;
  // Overwriting starts at address 0 whatever the drive named as next. A failed capacity query does
  // not return at once: the members below are still set, and the status goes back at the end.
  if ((m_SessionFlags & OBR_SESSION_OVERWRITE) && IsOverwritable(m_SessionDiscType)) {
    uint8_t capacity[128] = {};
    status = ReadCapacity(capacity, sizeof capacity);
    if (status)
      OBR_DEVICE_TRACE_AT("Error, breaking execution with failure, error code %d(0x%04X).\n",
                          OBR_CODE_ARGS(status));
    else
      freeBlocks = static_cast<int>(be::u32(capacity));
    m_NextWritableAddress = 0;
    m_NextWritableAddressValid = 1;
  } else {
    m_NextWritableAddress = nwa;
    m_NextWritableAddressValid = nwaValid;
  }
  m_FreeBlocks = static_cast<uint32_t>(freeBlocks);
  // Drops the packet buffer of an earlier session along with blocks still held in it.
  // SetWriteBuffering therefore has to be called after OpenSession, or its buffer is lost here.
  if (m_BlockingAllocation) OsWrap_FreeMemory(m_BlockingAllocation);
  m_BlockingAllocation = nullptr;
  m_BlockingBuffer = nullptr;
  m_BlocksHeld = 0;
  m_BlockingFactor = 0;
  return status;
}

// Reads the current page, changes the fields it knows and sends the page back, so that settings it
// does not touch keep the drive's values. Finally it reads the page once more for the trace. A
// failure of that last read is returned as well, though the new parameters were already accepted.
int Cobr_Device::SetWriteParameters(uint8_t writeType, uint8_t trackMode, int testWrite,
                                    int multiSession, int linkSize, int xa) {
  uint8_t mode[kRecModeBufferSize] = {};
  int status = ModeSense10(mode, sizeof mode, kRecPageWriteParameters, kRecCurrentValues);
  if (status) {
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::SetWriteParameter(): EXITing with failure, ModeSense10( %p, %ld, %ld, %ld "
        ") failed #1, status %ld ( 0x%X )\n",
        static_cast<void*>(mode), static_cast<long>(sizeof mode),
        static_cast<long>(kRecPageWriteParameters), static_cast<long>(kRecCurrentValues),
        OBR_STATUS_ARGS(status));
    return status;
  }
  auto* page = reinterpret_cast<_OBR_WRITE_PARAMETERS_PAGE*>(PageOf(mode));
  DumpWriteParametersPage(page);
  // Clears the mode header, whose data length is reserved when the page is sent. The page behind
  // it stays as read.
  std::memset(mode, 0, kRecModeHeaderSize);
  page->PageCode = kRecPageWriteParameters;
  // Bit 6 is carried over from the drive, the low four bits take the write type and bit 4 the test
  // mode. With bit 6 set, write type 2 and test mode on, the result is 0x52.
  uint8_t byte2 =
      static_cast<uint8_t>((page->WriteType & 0x40) | (writeType & 0x0F) | ((testWrite & 1) << 4));
  if (linkSize == 1) {
    // This bit marks the link size as valid, so it has to be set together with the field below it.
    byte2 |= 0x20;
    page->LinkSize = kRecLinkSize;
  } else {
    page->LinkSize = 0;
  }
  // Sets the bit if protection is wanted. With another setting the value the drive reported stays,
  // so this does not switch protection off.
  if (m_UnderrunProtection == 1) byte2 |= 0x40;
  page->WriteType = byte2;
  // Block type 8 is plain mode 1 data, and 10 is mode 2 form 1, which goes with session format
  // 0x20.
  uint8_t blockType = xa == 1 ? 10 : 8;
  uint8_t sessionFormat = xa == 1 ? 0x20 : 0;
  // For audio, and for write type 2 unless the track mode is 5, both fields are zero. A CD in
  // session at once has write type 2 and track mode 4, so it gets 0, as its cue sheet carries the
  // data form. A single session DVD-R has 2 and 5 and keeps block type 8.
  if ((writeType == 2 && trackMode != 5) || trackMode == 0) {
    blockType = 0;
    sessionFormat = 0;
  }
  page->DataBlockType = static_cast<uint8_t>((page->DataBlockType & 0xF0) | blockType);
  page->SessionFormat = sessionFormat;
  // Keeps the copy and fixed packet bits of the drive and replaces the rest. A byte read as 0x10
  // with track mode 4 and multisession becomes 0xD4.
  page->TrackMode = static_cast<uint8_t>((page->TrackMode & 0x30) | (trackMode & 0x0F) |
                                         (multiSession == 1 ? 0xC0 : 0));
  std::memset(page->SubHeader, 0, sizeof page->SubHeader);
  DumpWriteParametersPage(page);
  // The length comes from the page's own length byte, so the drive gets back as many bytes as it
  // described.
  const uint32_t length = SelectLength(PageOf(mode));
  status = ModeSelect10(mode, length);
  if (status) {
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::SetWriteParameter(): EXITing with failure, ModeSelect10( %p, %ld ) failed, "
        "status %ld ( 0x%X )\n",
        static_cast<void*>(mode), static_cast<long>(length), OBR_STATUS_ARGS(status));
    return status;
  }
  // Page still points into this buffer. Clearing it first means that the last dump shows what the
  // drive returned and nothing of what was sent.
  std::memset(mode, 0, sizeof mode);
  status = ModeSense10(mode, sizeof mode, kRecPageWriteParameters, kRecCurrentValues);
  if (status)
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::SetWriteParameter(): EXITing with failure, ModeSense10( %p, %ld, %ld, %ld "
        ") failed #2, status %ld ( 0x%X )\n",
        static_cast<void*>(mode), static_cast<long>(sizeof mode),
        static_cast<long>(kRecPageWriteParameters), static_cast<long>(kRecCurrentValues),
        OBR_STATUS_ARGS(status));
  else
    DumpWriteParametersPage(page);
  return status;
}

// Hands out the values OpenSession stored and does not ask the drive. Either pointer may be null.
int Cobr_Device::GetNextWritableAddress(int* address, int* valid) {
  ObrStTracer tracer("Cobr_Device::GetNextWritableAddress(...)");
  if (address) *address = m_NextWritableAddress;
  if (valid) *valid = m_NextWritableAddressValid;
  return 0;
}

// Sets up the packet buffer whose presence makes Write collect blocks. The old buffer goes first,
// so after a failure there is no buffering and Write passes its data straight on. Blocks still
// held are discarded, so call FlushCache before changing the size.
int Cobr_Device::SetWriteBuffering(uint32_t blocks) {
  if (m_BlockingAllocation) OsWrap_FreeMemory(m_BlockingAllocation);
  m_BlockingAllocation = nullptr;
  m_BlockingBuffer = nullptr;
  m_BlocksHeld = 0;
  m_BlockingFactor = 0;
  // A packet must fit a WRITE(10) block count and an allocation size.
  if (blocks < 1 || blocks > 0xFFFF) return OBR_STATUS_INVALID;
  // The largest request is 65535 * 2048 + 15 = 134215695 bytes, which fits the 32-bit size.
  m_BlockingAllocation = OsWrap_AllocateMemory(static_cast<int32_t>(blocks * kRecLB + 15));
  if (!m_BlockingAllocation) return OBR_STATUS_NO_MEMORY;
  // Rounded up to the next multiple of 16 by an offset into the
  // allocation, which has the 15 bytes of room for it.
  const auto at = reinterpret_cast<uintptr_t>(m_BlockingAllocation);
  // An address that ends in 4 moves up by 12, and one already on a multiple of 16 by 0 thanks to
  // the second modulo. The unshifted pointer is kept as well, because that is the one to be freed.
  m_BlockingBuffer = static_cast<uint8_t*>(m_BlockingAllocation) + ((16 - at % 16) % 16);
  m_BlockingFactor = static_cast<int32_t>(blocks);
  return 0;
}

// Reserves the track, calibrates the laser and sends the cue sheet, in that order and as the
// session's flags and disc type require. OpenSession must have succeeded before, and a packet size
// must be set before this call, because it changes the size that is reserved.
int Cobr_Device::ContinueWithOpenedSession(int* trackLengths, uint32_t trackCount) {
  if (m_InitStatus) {
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::ContinueWithOpenedSession(): EXITing with failure, was not initialized "
        "properly, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return m_InitStatus;
  }
  if (!trackLengths || trackCount == 0) return OBR_STATUS_INVALID;
  // A negative length counts as 0. The size is taken from the first track.
  uint32_t size = static_cast<uint32_t>(std::max(trackLengths[0], 0));
  if (m_BlockingBuffer && m_BlockingFactor > 0) {
    const auto factor = static_cast<uint32_t>(m_BlockingFactor);
    // Rounds up to whole packets: 1001 blocks with a factor of 16 become 63 packets or 1008
    // blocks. An exact multiple stays as it is.
    size = (size + factor - 1) / factor * factor;
  }
  m_SessionSize = size;
  int status = 0;
  if (IsDvdMinus(m_SessionDiscType)) {
    OBR_DEVICE_TRACE_AT("Reserving track for DVD, size %d.\n", static_cast<int>(size));
    status = ReserveTrack(size);
    if (status) {
      OBR_DEVICE_TRACE_AT(
          "Cobr_Device::ContinueWithOpenedSession(): EXITing with failure, ReserveTrack( %ld ) "
          "failed, status %ld ( 0x%X )\n",
          static_cast<long>(size), OBR_STATUS_ARGS(status));
      return status;
    }
  }
  if (m_SessionFlags & OBR_SESSION_TEST_WRITE) {
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::ContinueWithOpenedSession(): SendOPC() in test mode skipped\n");
  } else if (m_SessionFlags & OBR_SESSION_OPC) {
    OBR_DEVICE_TRACE_AT("Cobr_Device::ContinueWithOpenedSession(): Sending OPC\n");
    // The result has a variable of its own, so a failed calibration is traced and does not become
    // the result of the session.
    const int opc = SendOPC(nullptr, 0, 1);
    if (opc)
      OBR_DEVICE_TRACE_AT(
          "Cobr_Device::ContinueWithOpenedSession(): WARNING! SendOPC( %p, %ld, %ld ) failed, "
          "status %ld ( 0x%X )\n",
          nullptr, 0L, 1L, OBR_STATUS_ARGS(opc));
  } else {
    OBR_DEVICE_TRACE_AT("Cobr_Device::ContinueWithOpenedSession(): Sending OPC skipped by user\n");
  }
  // Without session at once there is no cue sheet, and the preparation ends here with success.
  if (!(m_SessionFlags & OBR_SESSION_SAO)) return 0;
  OBR_DEVICE_TRACE_AT("Cobr_Device::ContinueWithOpenedSession(): CUE SHEET processing\n");
  _OBR_CUE_SHEET sheet[OBR_CUE_SHEET_ENTRIES] = {};
  uint32_t length = 0;
  if (m_DataMode == OBR_DATA_MODE_AUDIO) {
    status = CompileAudioCueSheet(sheet, &length, trackLengths, trackCount);
    if (status) return status;
  } else {
    // The last address here is the track's length. CompileCueSheet adds the start address itself.
    CompileCueSheet(sheet, static_cast<int>(size), &length, m_DataMode == OBR_DATA_MODE_2);
  }
  DumpCueSheet(sheet, length);
  status = SendCueSheet(reinterpret_cast<uint8_t*>(sheet), length);
  if (status)
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::ContinueWithOpenedSession(): EXITing with failure, SendCueSheet( %p, %ld ) "
        "failed, status %ld ( 0x%X )\n",
        static_cast<void*>(sheet), static_cast<long>(length), OBR_STATUS_ARGS(status));
  return status;
}

namespace {

// Fills one cue sheet entry. The time is copied out of msf, so the caller can reuse the same three
// bytes for the next entry.
void PutCue(_OBR_CUE_SHEET* e, uint8_t ctlAdr, uint8_t tno, uint8_t index, uint8_t form,
            const uint8_t* msf) {
  e->CtlAdr = ctlAdr;
  e->TrackNumber = tno;
  e->Index = index;
  e->DataForm = form;
  e->Scms = 0;
  e->AbsoluteMinute = msf[0];
  e->AbsoluteSecond = msf[1];
  e->AbsoluteFrame = msf[2];
}

}  // namespace

// Describes a session of one data track in four entries: lead-in, pre-gap, track start and
// lead-out. The sheet must have room for them. The length is returned in bytes, and the return
// value is that of the conversion for the lead-out time.
int Cobr_Device::CompileCueSheet(_OBR_CUE_SHEET* sheet, int leadOutLBA, uint32_t* length, int xa) {
  uint8_t trackForm = 0x10;
  uint8_t leadInForm = 0x14;
  uint8_t leadOutForm = 0x14;
  if (m_SessionFlags & OBR_SESSION_RAW) {
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::CompileCueSheet(): SAO RAW detected, DATA MODE 0x%02X -> "
        "0x%02X\n",
        trackForm, 0x00);
    trackForm = 0x00;
  }
  // This comes after the raw test, so with both flags set the track form is 0x40.
  if (m_SessionFlags & OBR_SESSION_RAW_SUB) {
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::CompileCueSheet(): SAO RAW SUB detected, DATA MODE 0x%02X -> 0x%02X\n",
        trackForm, 0x40);
    trackForm = 0x40;
  }
  if (m_SessionFlags & (OBR_SESSION_RAW | OBR_SESSION_RAW_SUB)) {
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::CompileCueSheet(): SAO RAW or SAO RAW SUB detected, lead-in DATA MODE "
        "0x%02X -> 0x%02X\n",
        leadInForm, 0x41);
    leadInForm = 0x41;
    if (xa == 1) {
      OBR_DEVICE_TRACE_AT(
          "Cobr_Device::CompileCueSheet(): SAO RAW or SAO RAW SUB detected, lead-out DATA MODE "
          "0x%02X -> 0x%02X\n",
          leadOutForm, 0x24);
      leadOutForm = 0x24;
    }
  }
  // The high half marks a data track and the low half says that the entry gives a position. Audio
  // tracks use 0x01.
  constexpr uint8_t kCtlAdr = 0x41;
  // The track starts where the drive said the next one does (a blank
  // disc's -150 is its pre-gap: its track starts at 0) and has the
  // number the drive gave it; a later session's track and lead-out lie
  // behind the sessions before it.
  const int start = m_NextWritableAddress == kRecSaoFirstAddress ? 0 : m_NextWritableAddress;
  const auto track = static_cast<uint8_t>(m_CurrentTrackNumber ? m_CurrentTrackNumber : 1);
  uint8_t msf[3] = {};
  // The lead-in entry has track number 0 and a zero time, so it must be written before msf is used
  // for the real positions.
  PutCue(&sheet[0], kCtlAdr, 0, 0, leadInForm, msf);
  // With a next address of 11700 and a length of 1000, the pre-gap starts at 11550, the track at
  // 11700 and the lead-out at 12700. On a blank disc the same track gives -150, 0 and 1000.
  LBAToMSF(start - kRecPregapLBs, msf);
  PutCue(&sheet[1], kCtlAdr, track, 0, trackForm, msf);
  LBAToMSF(start, msf);
  PutCue(&sheet[2], kCtlAdr, track, 1, trackForm, msf);
  const int result = LBAToMSF(start + leadOutLBA, msf);
  PutCue(&sheet[3], kCtlAdr, 0xAA, 1, leadOutForm, msf);
  *length = 4 * sizeof(_OBR_CUE_SHEET);
  return result;
}

// Writes a lead-in, two entries per track and a lead-out, so n tracks take 2n + 2 entries, or 8
// for three tracks. Tracks are numbered from 1.
int Cobr_Device::CompileAudioCueSheet(_OBR_CUE_SHEET* sheet, uint32_t* length, int* trackLengths,
                                      uint32_t trackCount) {
  ObrStTracer tracer("Cobr_Device::CompileAudioCueSheet(...)");
  // The sheet's room bounds the track count; a longer list is refused
  // rather than written past the sheet.
  if (trackCount == 0 || trackCount > OBR_MAX_AUDIO_TRACKS || !trackLengths) {
    OBR_DEVICE_TRACE_AT("Exiting  with failure, error code %d(0x%04X).\n",
                        OBR_CODE_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  constexpr uint8_t kCtlAdr = 0x01;
  uint8_t msf[3] = {};
  uint32_t n = 0;
  PutCue(&sheet[n++], kCtlAdr, 0, 0, 0x01, msf);
  // On a blank disc this is the -150 set by OpenSession, so the first track's music begins at
  // address 0.
  int position = m_NextWritableAddress;
  for (uint32_t t = 1; t <= trackCount; ++t) {
    LBAToMSF(position, msf);
    PutCue(&sheet[n++], kCtlAdr, static_cast<uint8_t>(t), 0, 0x00, msf);
    // Each track gets 150 blocks of pre-gap in addition to its length. From -150 with lengths 1000
    // and 2000, the first track has its pre-gap at -150 and starts at 0, the second at 1000 and
    // 1150, and the lead-out is at 3150.
    position += 150;
    LBAToMSF(position, msf);
    PutCue(&sheet[n++], kCtlAdr, static_cast<uint8_t>(t), 1, 0x00, msf);
    position += trackLengths[t - 1];
  }
  LBAToMSF(position, msf);
  PutCue(&sheet[n++], kCtlAdr, 0xAA, 1, 0x01, msf);
  *length = n * sizeof(_OBR_CUE_SHEET);
  return 0;
}

// Without a packet buffer the call goes straight to the drive. With one, blocks are collected and
// written as soon as a packet is full, so a status of 0 can mean that the data is still in memory
// until a later Write or FlushCache. Successive calls must continue at the next address, since the
// place of a packet is worked out from lba and the blocks held.
int Cobr_Device::Write(uint8_t* data, uint32_t length, int lba, uint32_t blocks) {
  ObrStTracer tracer("Cobr_Device::Write()");
  int status = 0;
  if (!m_BlockingBuffer) {
    status = Write10(data, length, lba, blocks);
  } else {
    // The packet's place on the disc follows from the blocks already held.
    m_BlockingStartLBA = lba - m_BlocksHeld;
    // Never more than the caller's bytes are copied.
    uint32_t remaining = std::min(blocks, length / kRecLB);
    const uint8_t* from = data;
    // With a factor of 16, 10 blocks held and 20 more for address 110, the packet starts at 100.
    // The first pass copies 6 blocks and writes 16, and the second copies the other 14 and holds
    // them. The next call is for address 130, and 130 - 14 gives 116, the start of that packet.
    while (remaining) {
      const uint32_t room = static_cast<uint32_t>(m_BlockingFactor - m_BlocksHeld);
      const uint32_t n = std::min(room, remaining);
      std::memcpy(m_BlockingBuffer + static_cast<size_t>(m_BlocksHeld) * kRecLB, from, n * kRecLB);
      from += n * kRecLB;
      remaining -= n;
      m_BlocksHeld += static_cast<int32_t>(n);
      // A packet that is not full means that the caller's blocks are used up, so the loop ends
      // after this.
      if (m_BlocksHeld != m_BlockingFactor) continue;
      const auto factor = static_cast<uint32_t>(m_BlockingFactor);
      status = Write10(m_BlockingBuffer, factor * kRecLB, m_BlockingStartLBA, factor);
      if (status) {
        OBR_DEVICE_TRACE_AT("Error, breaking execution with failure, error code %d(0x%04X).\n",
                            OBR_CODE_ARGS(status));
        break;
      }
      m_BlockingStartLBA += m_BlockingFactor;
      m_BlocksHeld = 0;
    }
  }
  if (status)
    OBR_DEVICE_TRACE_AT("Exiting  with failure, error code %d(0x%04X).\n", OBR_CODE_ARGS(status));
  return status;
}

// Ends the writing: sends the last, partly filled packet, has the drive empty its cache and waits
// until it is ready again. Skipping this after buffered writes would leave the tail of the data in
// memory.
int Cobr_Device::FlushCache() {
  ObrStTracer tracer("Cobr_Device::FlushCache(...)");
  if (m_InitStatus) {
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::FlushCache(): EXITing with failure, was not initialized properly, status "
        "%ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return m_InitStatus;
  }
  if (m_BlockingBuffer && m_BlocksHeld > 0) {
    // The last packet goes out with its real size and is not padded: 14 held blocks are written as
    // 28672 bytes. The count is saved first because the member is reset on the next line.
    const auto held = static_cast<uint32_t>(m_BlocksHeld);
    m_BlocksHeld = 0;
    if (Write10(m_BlockingBuffer, held * kRecLB, m_BlockingStartLBA, held))
      OBR_DEVICE_TRACE_AT("Failed to write last buffer, LBA %d, length %d.\n",
                          static_cast<int>(m_BlockingStartLBA), static_cast<int>(held));
  }
  // Looks for the text anywhere within the drive's id, so padding or a longer product name does
  // not matter. Both strings have to be terminated.
  auto has = [](const char* text, const char* part) { return std::strstr(text, part) != nullptr; };
  int status = 0;
  // These models get the cache command without the immediate option, so the call itself lasts
  // until the drive is done.
  if ((has(m_VendorId, "TEAC") && has(m_ProductId, "56S")) ||
      (has(m_VendorId, "MITSUMI") && has(m_ProductId, "4802")) ||
      (has(m_VendorId, "Memorex") && has(m_ProductId, "Twelve MAXX"))) {
    OBR_DEVICE_TRACE_AT("Cobr_Device::FlushCache(): Synchronous cache synchronization\n");
    status = SynchronizeCache(OBR_NO, 0, 0);
  } else {
    OBR_DEVICE_TRACE_AT("Cobr_Device::FlushCache(): Asynchronous cache synchronization\n");
    if (m_SessionDiscType == OBR_DISC_DVDR) {
      OBR_DEVICE_TRACE_AT("Cobr_Device::FlushCache(): DVD-R cache synchronization\n");
      status = SynchronizeCache(OBR_YES, 0, 0);
      // DVD-R gets a second attempt, and its result replaces the first. Just two failures in a row
      // count as an error.
      if (status) {
        OBR_DEVICE_TRACE_AT("Cobr_Device::FlushCache(): DVD-R cache synchronization, second try\n");
        status = SynchronizeCache(OBR_YES, 0, 0);
      }
    } else {
      status = SynchronizeCache(OBR_YES, 0, 0);
    }
  }
  if (status) {
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::FlushCache(): EXITing with failure, SynchronizeCache( ???, %ld, %ld ) "
        "failed, status %ld ( 0x%X )\n",
        0L, 0L, OBR_STATUS_ARGS(status));
    return status;
  }
  // The immediate form returns before the cache is written, so completion shows up here. The count
  // of 400 allows up to 200 tries per round with a pause of 5000 after each failed one.
  return WaitForReady(400, 5000);
}
