// SPDX-License-Identifier: GPL-2.0-or-later
// The recording procedures of Cobr_Device that finish a disc (closing the
// track and session as each disc type needs), format overwritable discs
// and erase rewritable ones. Every long operation is started with IMMED
// and then waited for with WaitForReady's bounded attempts, so no drive
// can hold the caller for ever.
#include <cstring>

#include "obr/ObrSessionFlags.h"
#include "obr/core/Cobr_Device.h"
#include "obr/core/Cobr_DeviceTrace.h"
#include "prim/byteorder.h"

namespace {

// Ends recording sessions and prepares rewritable discs for new use. CloseSession and Erase choose
// the steps by the disc type that GetInsertedDiscType reports; the procedures they call send
// closes, formats or blanks through the command builders and then poll the drive with
// WaitForReady. m_SessionFlags and m_CurrentTrackNumber must already describe the session being
// closed. Erasing a DVD+RW runs through both halves: format, zero the first blocks, flush, then
// close the session.
constexpr uint32_t kClLB = 2048;
// Close functions of CLOSE TRACK/SESSION as (bit 0, bit 1, bit 2).
struct ClCloseFunction {
  int cf0, cf1, cf2;
};
// CloseTrackSession packs the three numbers into byte 2 of the command as cf0 + 2 * cf1 + 4 * cf2,
// so these constants become 1 for the track, 2 for the session, 5 to finalize a DVD+R and 6 to
// finalize its dual-layer form.
constexpr ClCloseFunction kClCloseTrack{1, 0, 0};
constexpr ClCloseFunction kClCloseSession{0, 1, 0};
constexpr ClCloseFunction kClFinalizeDvdPlusR{1, 0, 1};
constexpr ClCloseFunction kClFinalizeDvdPlusRDl{0, 1, 1};

constexpr uint32_t kClFormatListSize = 12;
constexpr int kClFormatCode = 1;
// Bit 7 tells the drive that the option bits of this header count, and bit 1 is IMMED, which lets
// the command return while formatting goes on.
constexpr uint8_t kClFormatFovImmed = 0x82;
// The format type fills the upper six bits of its byte, hence the shift: 0x26 becomes 0x98.
constexpr uint8_t kClFormatTypeDvdPlusRwFull = 0x26 << 2;
constexpr uint32_t kClBlankPlusRwBlocks = 16;

// Clears the whole list, so it must run before the descriptor in bytes 4 to 11 is filled in. It
// leaves 00 82 00 08 at the front; the 8 is the length of the one descriptor that follows.
void FormatListHeader(uint8_t* list) {
  std::memset(list, 0, kClFormatListSize);
  list[1] = kClFormatFovImmed;
  be::put<uint16_t>(list + 2, 8);
}

}  // namespace

// The order of the tests matters: the multisession cases must come before the general DVD case,
// which sends nothing, and the last two branches take whatever is left, such as CD-R, CD-RW and
// DVD+RW.
int Cobr_Device::CloseSession() {
  ObrStTracer tracer("Cobr_Device::CloseSession()");
  int status = 0;
  if (IsDvd() == 0 && (m_SessionFlags & OBR_SESSION_SAO)) {
    // The cue sheet already laid out the whole session.
    status = OBR_STATUS_NOT_READY;
    OBR_DEVICE_TRACE_AT("EXITing with failure, last write mode is SAO. Not an error!.\n");
    OBR_DEVICE_TRACE_AT(
        "No need to close session in SAO mode, breaking execution with failure, error code "
        "%d(0x%04X).\n",
        OBR_CODE_ARGS(status));
  } else {
    const _OBR_DISC_TYPE type = GetInsertedDiscType();
    const bool multi = m_SessionFlags & OBR_SESSION_MULTISESSION;
    if (type == OBR_DISC_DVDPLUSR || type == OBR_DISC_DVDPLUSR_DL) {
      status = CloseSessionForDVDPLUSROrDVDPLUSRDL(type);
      if (status)
        OBR_DEVICE_TRACE_AT(
            "DVD+R or DVD+R DL close session failed, breaking execution with failure, error code "
            "%d(0x%04X).\n",
            OBR_CODE_ARGS(status));
    } else if ((type == OBR_DISC_DVDROM || type == OBR_DISC_DVDR) && multi) {
      status = CloseSessionForMultiSessionDVDR();
      if (status)
        OBR_DEVICE_TRACE_AT(
            "DVD-R close session failed, breaking execution with failure, error code "
            "%d(0x%04X).\n",
            OBR_CODE_ARGS(status));
    } else if ((type == OBR_DISC_DVDRW_RESTRICTED || type == OBR_DISC_DVDRW_SEQUENTIAL) && multi) {
      status = CloseSessionForMultiSessionDVDRW();
      if (status)
        OBR_DEVICE_TRACE_AT(
            "DVD-RW close session failed, breaking execution with failure, error code "
            "%d(0x%04X).\n",
            OBR_CODE_ARGS(status));
    } else if (type == OBR_DISC_DVDROM || type == OBR_DISC_DVDR ||
               type == OBR_DISC_DVDRW_RESTRICTED || type == OBR_DISC_DVDRW_SEQUENTIAL ||
               type == OBR_DISC_DVDRAM) {
      // The reserved track closes itself when it is full.
    } else if (std::strstr(m_VendorId, "HP") && std::strstr(m_ProductId, "9100")) {
      // This drive refuses the immediate form.
      status = CloseTrackSession(OBR_NO, kClCloseSession.cf0, kClCloseSession.cf1,
                                 kClCloseSession.cf2, 0);
      if (status)
        OBR_DEVICE_TRACE_AT(
            "CloseTrackSession failed, breaking execution with failure, error code %d(0x%04X).\n",
            OBR_CODE_ARGS(status));
      else
        status = WaitForReady(320, 5000);
    } else {
      // The immediate form comes first; when the drive refuses it, the same close is sent again
      // without IMMED, and the answer to this second try replaces the first.
      status = CloseTrackSession(OBR_YES, kClCloseSession.cf0, kClCloseSession.cf1,
                                 kClCloseSession.cf2, 0);
      if (status) {
        OBR_DEVICE_TRACE_AT(
            "Syncronous close session finished with failure, error code %d(0x%04X).\n",
            OBR_CODE_ARGS(status));
        OBR_DEVICE_TRACE_AT("Sync close session.\n");
        status = CloseTrackSession(OBR_NO, kClCloseSession.cf0, kClCloseSession.cf1,
                                   kClCloseSession.cf2, 0);
      }
      // A close the drive refused twice is a disc left open, whatever the
      // wait after it says.
      const int wait = WaitForReady(320, 5000);
      // A failed close keeps its own code; the result of the wait counts only when the close was
      // accepted.
      if (!status) status = wait;
      if (wait)
        OBR_DEVICE_TRACE_AT(
            "WaitForReady finished, breaking execution with failure, error code %d(0x%04X).\n",
            OBR_CODE_ARGS(wait));
    }
  }
  // The SAO branch uses OBR_STATUS_NOT_READY as its mark that there was nothing to close, so the
  // caller gets 0 for it.
  if (status == OBR_STATUS_NOT_READY) {
    OBR_DEVICE_TRACE_AT("Updating error code to no error.\n");
    status = 0;
  }
  if (status)
    OBR_DEVICE_TRACE_AT("Exiting  with failure, error code %d(0x%04X).\n", OBR_CODE_ARGS(status));
  return status;
}

// Works in two steps: close the current track, then close the session or finalize the disc. A
// multisession disc gets the plain session close (function 2), which leaves room for more
// sessions; otherwise a single-layer disc gets function 5 and a dual-layer disc function 6.
int Cobr_Device::CloseSessionForDVDPLUSROrDVDPLUSRDL(_OBR_DISC_TYPE discType) {
  ObrStTracer tracer("Cobr_Device::CloseSessionForDVDPLUSROrDVDPLUSRDL(...)");
  int status = CloseTrackSession(OBR_YES, kClCloseTrack.cf0, kClCloseTrack.cf1, kClCloseTrack.cf2,
                                 m_CurrentTrackNumber);
  if (status)
    OBR_DEVICE_TRACE_AT("CloseTrackSession async finished with failure, error code %d(0x%04X).\n",
                        OBR_CODE_ARGS(status));
  // The track close was sent with IMMED, so the drive may still be working on it when the call
  // returns, and the next close has to wait. 80 attempts with 5000 ms of sleep allow about 400
  // seconds.
  WaitForReady(80, 5000);
  if (m_SessionFlags & OBR_SESSION_MULTISESSION) {
    status = CloseTrackSession(OBR_YES, kClCloseSession.cf0, kClCloseSession.cf1,
                               kClCloseSession.cf2, 0);
    if (status)
      OBR_DEVICE_TRACE_AT(
          "CloseTrackSession async for multisession DVD-DL finished with failure, error code "
          "%d(0x%04X).\n",
          OBR_CODE_ARGS(status));
  } else if (discType == OBR_DISC_DVDPLUSR_DL) {
    status = CloseTrackSession(OBR_YES, kClFinalizeDvdPlusRDl.cf0, kClFinalizeDvdPlusRDl.cf1,
                               kClFinalizeDvdPlusRDl.cf2, 0);
    if (status)
      OBR_DEVICE_TRACE_AT(
          "CloseTrackSession async for DVD-DL finished with failure, error code %d(0x%04X).\n",
          OBR_CODE_ARGS(status));
  } else {
    status = CloseTrackSession(OBR_YES, kClFinalizeDvdPlusR.cf0, kClFinalizeDvdPlusR.cf1,
                               kClFinalizeDvdPlusR.cf2, 0);
    if (status)
      OBR_DEVICE_TRACE_AT("CloseTrackSession async finished with failure, error code %d(0x%04X).\n",
                          OBR_CODE_ARGS(status));
  }
  status = WaitForReady(80, 5000);
  if (status) {
    OBR_DEVICE_TRACE_AT("WaitForReady finished with failure, error code %d(0x%04X).\n",
                        OBR_CODE_ARGS(status));
    OBR_DEVICE_TRACE_AT("Exiting  with failure, error code %d(0x%04X).\n", OBR_CODE_ARGS(status));
  }
  return status;
}

// Closes two tracks and then the session, waiting after each close to give the drive time to
// finish before the next command.
int Cobr_Device::CloseSessionForMultiSessionDVDR() {
  ObrStTracer tracer("Cobr_Device::CloseSessionForMultiSessionDVDROrDVDRW()");
  // All three closes are sent whatever each answers; the first failure is
  // the one reported, so that a disc left open is never taken for closed.
  const int tracks[] = {m_CurrentTrackNumber, m_CurrentTrackNumber + 1, m_CurrentTrackNumber + 3};
  const ClCloseFunction functions[] = {kClCloseTrack, kClCloseTrack, kClCloseSession};
  int first = 0;
  for (int i = 0; i < 3; ++i) {
    int status =
        CloseTrackSession(OBR_YES, functions[i].cf0, functions[i].cf1, functions[i].cf2, tracks[i]);
    const int wait = WaitForReady(80, 5000);
    if (!status) status = wait;
    if (status && !first) first = status;
  }
  return first;
}

int Cobr_Device::CloseSessionForMultiSessionDVDRW() {
  ObrStTracer tracer("Cobr_Device::CloseSessionForMultiSessionDVDRW()");
  int status =
      CloseTrackSession(OBR_YES, kClCloseSession.cf0, kClCloseSession.cf1, kClCloseSession.cf2, 0);
  if (status) {
    OBR_DEVICE_TRACE_AT(
        "CloseTrackSession for multisession DVD-RW, breaking execution with failure, error code "
        "%d(0x%04X).\n",
        OBR_CODE_ARGS(status));
    return status;
  }
  status = WaitForReady(80, 5000);
  if (status)
    OBR_DEVICE_TRACE_AT(
        "WaitForReady failed, breaking execution with failure, error code %d(0x%04X).\n",
        OBR_CODE_ARGS(status));
  return status;
}

// Starts a full format and waits for it. The block count is all ones here, so unlike the DVD-RAM
// case no capacity has to be read first.
int Cobr_Device::FormatUnitForDVDPLUSRW() {
  uint8_t list[kClFormatListSize];
  FormatListHeader(list);
  be::put<uint32_t>(list + 4, 0xFFFFFFFFu);
  list[8] = kClFormatTypeDvdPlusRwFull;
  const int status = FormatUnit(list, sizeof list, kClFormatCode, 0, 1, 0);
  if (status) {
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::FormatUnitForDVDPLUSRW(): EXITing with failure, FormatUnit( %ld, %ld, %ld, "
        "%ld, %p, %ld ) failed, status %ld ( 0x%X )\n",
        static_cast<long>(kClFormatCode), 0L, 1L, 0L, static_cast<void*>(list),
        static_cast<long>(sizeof list), OBR_STATUS_ARGS(status));
    return status;
  }
  // The format runs on after the command returns; 800 attempts with 5000 ms of sleep allow about
  // 4000 seconds, a little over an hour.
  return WaitForReady(800, 5000);
}

int Cobr_Device::FormatUnitForDVDRAM() {
  OBR_DEVICE_TRACE_AT("Cobr_Device::FormatUnitForDVDRAM(): ENTERed\n");
  uint8_t capacities[1024] = {};
  int status = ReadFormatCapacity(capacities, sizeof capacities);
  if (status) {
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::FormatUnitForDVDRAM(): EXITing with failure, ReadFormatCapacity( %p, %ld ) "
        "failed, status %ld ( 0x%X )\n",
        static_cast<void*>(capacities), static_cast<long>(sizeof capacities),
        OBR_STATUS_ARGS(status));
    return status;
  }
  uint8_t list[kClFormatListSize];
  FormatListHeader(list);
  // Bytes 4 to 7 of the answer, behind its 4-byte header, hold the block count of the first
  // capacity descriptor. Both sides are big-endian, so the bytes are copied without conversion.
  std::memcpy(list + 4, capacities + 4, 4);
  list[8] = 0;
  // Written as four bytes, 2048 gives 00 00 08 00: byte 8 stays 0 and bytes 9 to 11 hold 0x000800.
  be::put<uint32_t>(list + 8, kClLB);  // format type 0 in byte 8, block length after it
  status = FormatUnit(list, sizeof list, kClFormatCode, 0, 1, 0);
  if (status) {
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::FormatUnitForDVDRAM(): EXITing with failure, FormatUnit( %p, %ld, %ld, %ld, "
        "%ld, 0x%04X ) failed, status %ld ( 0x%X )\n",
        static_cast<void*>(list), static_cast<long>(sizeof list), static_cast<long>(kClFormatCode),
        0L, 1L, 0u, OBR_STATUS_ARGS(status));
    return status;
  }
  return WaitForReady(800, 5000);
}

// Stores the disc type it finds in m_SessionDiscType as a side effect. The flags argument reaches
// only the last branch, as the blanking type; the two format branches ignore it.
int Cobr_Device::Erase(int flags) {
  if (m_InitStatus) {
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::Erase(): EXITing with failure, was not initialized properly, status %ld ( "
        "0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return m_InitStatus;
  }
  m_SessionDiscType = GetInsertedDiscType();
  // An unknown disc is treated as CD-R, which leads to the last branch, so BLANK is still tried
  // and the drive decides whether it can be done.
  if (m_SessionDiscType == OBR_DISC_UNKNOWN) m_SessionDiscType = OBR_DISC_CDR;
  int status = 0;
  if (m_SessionDiscType == OBR_DISC_DVDPLUSRW) {
    OBR_DEVICE_TRACE_AT("Cobr_Device::Erase(): Erasing as DVD+RW\n");
    status = BlankForDVDPLUSRW();
  } else if (m_SessionDiscType == OBR_DISC_DVDRAM || m_SessionDiscType == OBR_DISC_BDRE) {
    OBR_DEVICE_TRACE_AT("Cobr_Device::Erase(): Erasing as DVD-RAM\n");
    status = FormatUnitForDVDRAM();
  } else {
    OBR_DEVICE_TRACE_AT("Cobr_Device::Erase(): Erasing as CD-RW or DVD-RW\n");
    status = BlankForCDRW(flags, 0);
  }
  if (status)
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::Erase(): EXITing with failure, BlankForDVDPLUSRW() or FormatUnitForDVDRAM() "
        "or BlankForCDRW() failed, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(status));
  return status;
}

int Cobr_Device::BlankForCDRW(int type, int address) {
  OBR_DEVICE_TRACE_AT("Cobr_Device::BlankForCDRW(): ENTERed for %ld, %ld\n",
                      static_cast<long>(type), static_cast<long>(address));
  const int status = Blank(type, static_cast<uint32_t>(address), OBR_YES);
  if (status) {
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::BlankForCDRW(): EXITing with failure, Blank( %ld, %ld, %ld ) failed, status "
        "%ld ( 0x%X )\n",
        static_cast<long>(type), static_cast<long>(address), 1L, OBR_STATUS_ARGS(status));
    return status;
  }
  // 1800 attempts with 2000 ms of sleep make about an hour for a blank that was started with
  // IMMED.
  return WaitForReady(1800, 2000);
}

int Cobr_Device::BlankForDVDPLUSRW() {
  // 16 blocks of 2048 bytes are 32768 bytes, kept static so that they take no stack space. The
  // buffer is only sent, so it stays zero from call to call.
  static uint8_t zeros[kClBlankPlusRwBlocks * kClLB] = {};
  int status = FormatUnitForDVDPLUSRW();
  if (status) {
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::BlankForDVDPLUSRW(): EXITing with failure, FormatUnitForDVDPLUSRW() failed, "
        "status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(status));
    return status;
  }
  // Zeroing the first blocks wipes the volume descriptors, so the disc
  // reads as empty.
  status = Write10(zeros, sizeof zeros, 0, kClBlankPlusRwBlocks);
  if (status) {
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::BlankForDVDPLUSRW(): EXITing with failure, Write10() failed, status %ld ( "
        "0x%X )\n",
        OBR_STATUS_ARGS(status));
    return status;
  }
  FlushCache();
  // CloseSession reads these flags, so those of an earlier session must go: with 0, neither its
  // SAO exit nor a multisession branch can be taken.
  m_SessionFlags = 0;
  status = CloseSession();
  if (status)
    OBR_DEVICE_TRACE_AT(
        "Cobr_Device::BlankForDVDPLUSRW(): EXITing with failure, CloseSession() failed, status "
        "%ld ( 0x%X )\n",
        OBR_STATUS_ARGS(status));
  return status;
}
