// SPDX-License-Identifier: GPL-2.0-or-later
// Trace dumps of Cobr_Device: command blocks, sense data, mode pages, cue
// sheets and track information. Each line is one trace line; a dump reads
// only the record it is given, whatever lengths that record claims.
#include <cstdio>
#include <cstring>

#include "obr/core/Cobr_Device.h"
#include "obr/core/Cobr_DeviceTrace.h"
#include "prim/byteorder.h"

namespace {

// Any nonzero argument reads as Yes, so the callers pass a bit already isolated by Bit() and not a
// whole flag byte.
const char* YesNo(unsigned bit) { return bit ? "Yes" : "No"; }

// Shifts bit n down to position 0 and masks off the rest, so the result is exactly 0 or 1.
// Bit(0x70, 4) gives 1 and Bit(0x70, 7) gives 0. The dumps rely on this when they print the same
// bit once as text and once as a number.
unsigned Bit(uint8_t byte, int n) { return (byte >> n) & 1u; }

// Appends "%02X"-formatted bytes to a line.
void AppendHex(char* line, size_t room, const uint8_t* bytes, size_t count) {
  // The line must already hold terminated text, because the hex digits go on behind whatever
  // strlen finds there.
  size_t used = std::strlen(line);
  // One byte takes two digits, and snprintf also writes a terminator, so the loop stops while
  // there is still room for both. Bytes that do not fit are dropped without notice. In a 64-byte
  // line that starts with 24 characters, used runs 24, 26 and so on up to 60, which leaves room
  // for 19 bytes.
  for (size_t i = 0; i < count && used + 3 < room; ++i, used += 2)
    std::snprintf(line + used, room - used, "%02X", bytes[i]);
}

// The width of the column heading that DumpCueSheet prints, so that the rules above and below the
// table match it. Change both together.
constexpr int kDashes = 63;

}  // namespace

// Builds the whole command block in a local buffer first, so that it comes out as one trace line
// instead of one line per byte.
void Cobr_Device::DumpCDB(const uint8_t* cdb, uint32_t length) {
  // Just these three lengths are dumped. With another length no byte of cdb is read, and the limit
  // of 12 is also what keeps the text below inside its buffer.
  if (length != 6 && length != 10 && length != 12) {
    OBR_DEVICE_TRACE_AT("CDB Length: %ld, CDB Dump is not available\n\n",
                        static_cast<long>(length));
    return;
  }
  // The longest text is the 26 characters of the prefix for length 12, then 4 for the first byte
  // and 5 for each of the other eleven, 85 in total. A longer command size added to the check
  // above has to be measured against this room.
  char line[160];
  int used =
      std::snprintf(line, sizeof line, "CDB Length: %ld, CDB Dump: ", static_cast<long>(length));
  for (uint32_t i = 0; i < length; ++i)
    used += std::snprintf(line + used, sizeof line - static_cast<size_t>(used),
                          i ? " 0x%02X" : "0x%02X", cdb[i]);
  OBR_DEVICE_TRACE_AT("%s\n\n", line);
}

// Prints the fixed fields of the sense record. The additional length is shown as a number and does
// not steer how much is read, so s must point to a complete structure even if the drive returned
// fewer bytes.
void Cobr_Device::DumpScsiSenseData(const _OBR_SCSI_SENSE_DATA* s) {
  OBR_DEVICE_TRACE_AT("\n");
  OBR_DEVICE_TRACE_AT("SCSI Sense Data Dump:\n");
  // The top bit of the first byte says whether the information field is valid, and the lower seven
  // are the error code. A byte of 0xF0 prints as error code 0x70 with valid Yes.
  OBR_DEVICE_TRACE_AT("Error Code: 0x%02X, Is Sense Valid: %s, Segment Number: 0x%02X ( %ld )\n",
                      s->ResponseCode & 0x7F, YesNo(Bit(s->ResponseCode, 7)), s->SegmentNumber,
                      static_cast<long>(s->SegmentNumber));
  // One byte carries the sense key in its low four bits and flags above it. For 0x65 the key is 5,
  // the reserved bit is 0, and incorrect length and end of media (bit 6, on the next trace line)
  // are both Yes.
  OBR_DEVICE_TRACE_AT("Sense Key: 0x%02X, Reserved: 0x%02X, Incorrect Length: %s\n",
                      s->SenseKey & 0x0F, Bit(s->SenseKey, 4), YesNo(Bit(s->SenseKey, 5)));
  OBR_DEVICE_TRACE_AT("End Of Media: %s, File Mark: %s, Information: 0x%02X 0x%02X 0x%02X 0x%02X\n",
                      YesNo(Bit(s->SenseKey, 6)), YesNo(Bit(s->SenseKey, 7)), s->Information[0],
                      s->Information[1], s->Information[2], s->Information[3]);
  OBR_DEVICE_TRACE_AT("Additional Sense Length: 0x%02X ( %ld )\n", s->AdditionalSenseLength,
                      static_cast<long>(s->AdditionalSenseLength));
  OBR_DEVICE_TRACE_AT("Command Specific Information: 0x%02X 0x%02X 0x%02X 0x%02X\n",
                      s->CommandSpecificInformation[0], s->CommandSpecificInformation[1],
                      s->CommandSpecificInformation[2], s->CommandSpecificInformation[3]);
  OBR_DEVICE_TRACE_AT(
      "Additional Sense Code (ASC): 0x%02X, Additional Sense Code Qualifier (ASCQ): 0x%02X\n",
      s->AdditionalSenseCode, s->AdditionalSenseCodeQualifier);
  OBR_DEVICE_TRACE_AT("Field Replaceable Unit Code: 0x%02X\n", s->FieldReplaceableUnitCode);
  OBR_DEVICE_TRACE_AT("Sense Key Specific: 0x%02X 0x%02X 0x%02X\n\n", s->SenseKeySpecific[0],
                      s->SenseKeySpecific[1], s->SenseKeySpecific[2]);
}

// Decodes the page bit by bit in the order of its bytes. The pointer must be at the page itself,
// behind the mode header, and the whole structure must be readable there.
void Cobr_Device::DumpCapabilitiesPage(const _OBR_CAPABILITIES_PAGE* p) {
  constexpr uint8_t kCode = 0x2A;
  constexpr long kLeastSize = 24;
  // The top two bits of the first byte are not part of the code, so a savable page that starts
  // with 0xAA still counts as 0x2A. Another page is refused, since its bytes would be printed
  // under labels that do not belong to them.
  if ((p->PageCode & 0x3F) != kCode) {
    obri_TraceLine(
        "Cobr_Device::DumpCapabiltiesPage(): EXITing with failure, Page Code 0x%02X instead of "
        "0x%02X\n",
        p->PageCode & 0x3F, kCode);
    return;
  }
  // A short page gets a warning and is still dumped in full. The fields past its stated length
  // then show whatever the caller's buffer held there, which is zero if it was cleared before the
  // read.
  if (p->PageLength < kLeastSize)
    obri_TraceLine(
        "Cobr_Device::DumpCapabilitiesPage(): WARNING! Size is %ld UCHARs and is less then "
        "expected %ld UCHARs\n",
        static_cast<long>(p->PageLength), kLeastSize);
  OBR_DEVICE_TRACE_AT(
      "Capabilities Page Dump:\nPage Code: 0x%02X, Reserved1: 0x%02X, PSBit (Page Savable): %ld\n",
      p->PageCode & 0x3F, Bit(p->PageCode, 6), static_cast<long>(Bit(p->PageCode, 7)));
  OBR_DEVICE_TRACE_AT("Page Length: %ld UCHARs\n", static_cast<long>(p->PageLength));
  const uint8_t r = p->ReadSupport;
  OBR_DEVICE_TRACE_AT("CD-R Read: %s, CD-E Read: %s, Method 2: %s\n", YesNo(Bit(r, 0)),
                      YesNo(Bit(r, 1)), YesNo(Bit(r, 2)));
  OBR_DEVICE_TRACE_AT("DVD-ROM Read: %s, DVD-R Read: %s, DVD-RAM Read: %s, Reserved2: 0x%02X\n",
                      YesNo(Bit(r, 3)), YesNo(Bit(r, 4)), YesNo(Bit(r, 5)), r >> 6);
  const uint8_t w = p->WriteSupport;
  OBR_DEVICE_TRACE_AT("CD-R Write: %s, CD-E Write: %s, Test Write: %s\n", YesNo(Bit(w, 0)),
                      YesNo(Bit(w, 1)), YesNo(Bit(w, 2)));
  OBR_DEVICE_TRACE_AT(
      "Reserved3_3: 0x%02X, DVD-R Write: %s, DVD-RAM Write: %s, Reserved3_6: 0x%02X\n", Bit(w, 3),
      YesNo(Bit(w, 4)), YesNo(Bit(w, 5)), w >> 6);
  const uint8_t f4 = p->Features4;
  OBR_DEVICE_TRACE_AT("Audio Play: %s, Composite: %s, Digital Port 1: %s\n", YesNo(Bit(f4, 0)),
                      YesNo(Bit(f4, 1)), YesNo(Bit(f4, 2)));
  OBR_DEVICE_TRACE_AT("Digital Port 2: %s, Mode 2 Form 1: %s, Mode 2 Form 2: %s\n",
                      YesNo(Bit(f4, 3)), YesNo(Bit(f4, 4)), YesNo(Bit(f4, 5)));
  OBR_DEVICE_TRACE_AT("Multi Session: %s\n", YesNo(Bit(f4, 6)));
  OBR_DEVICE_TRACE_AT("BURN-Proof Buffer Underrun Protection Supported: %s\n", YesNo(Bit(f4, 7)));
  const uint8_t f5 = p->Features5;
  OBR_DEVICE_TRACE_AT(
      "CD-DA Commands Supported: %s, CD-DA Stream Is Accurate: %s, R-W Supported: %s\n",
      YesNo(Bit(f5, 0)), YesNo(Bit(f5, 1)), YesNo(Bit(f5, 2)));
  OBR_DEVICE_TRACE_AT("R-W Deinterleaved and Corrected: %s, C2 Pointers Supported: %s, ISRC: %s\n",
                      YesNo(Bit(f5, 3)), YesNo(Bit(f5, 4)), YesNo(Bit(f5, 5)));
  OBR_DEVICE_TRACE_AT("UPC: %s, Read Bar Code: %s\n", YesNo(Bit(f5, 6)), YesNo(Bit(f5, 7)));
  const uint8_t m = p->Mechanism;
  OBR_DEVICE_TRACE_AT("Lock: %s, LockState: %ld, Prevent Jumper: %s\n", YesNo(Bit(m, 0)),
                      static_cast<long>(Bit(m, 1)), YesNo(Bit(m, 2)));
  // The loading mechanism type is the top three bits. A byte of 0x29 prints Lock Yes, Eject Yes,
  // reserved 0 and type 1.
  OBR_DEVICE_TRACE_AT("Eject: %s, Reserved6: 0x%02X, Loading Mechanism Type: 0x%02X\n",
                      YesNo(Bit(m, 3)), Bit(m, 4), m >> 5);
  const uint8_t f7 = p->Features7;
  OBR_DEVICE_TRACE_AT(
      "Separate Volume Levels: %s, Separate Channel Mute: %s, Changer Supports Disc Present: %s\n",
      YesNo(Bit(f7, 0)), YesNo(Bit(f7, 1)), YesNo(Bit(f7, 2)));
  OBR_DEVICE_TRACE_AT(
      "Software Slot Selection: %s, Side Change Capable: %s, R-W In Lead-In: %s, Reserved7: "
      "0x%02X\n",
      YesNo(Bit(f7, 3)), YesNo(Bit(f7, 4)), YesNo(Bit(f7, 5)), f7 >> 6);
  // The drive sends its multi-byte numbers high byte first, so they go through be::u16 and are not
  // read as native integers. The bytes 0x10 0x89 stand for 4233.
  OBR_DEVICE_TRACE_AT("Fastest Read Speed: %ld KBps\n",
                      static_cast<long>(be::u16(p->MaxReadSpeed)));
  OBR_DEVICE_TRACE_AT("Number of Volume Levels: %ld, Buffer Size in KBs: %ld\n",
                      static_cast<long>(be::u16(p->VolumeLevels)),
                      static_cast<long>(be::u16(p->BufferSize)));
  OBR_DEVICE_TRACE_AT("Current Read Speed: %ld KBps\n",
                      static_cast<long>(be::u16(p->CurrentReadSpeed)));
  OBR_DEVICE_TRACE_AT("Reserved8: 0x%02X\n", p->Reserved16);
  const uint8_t d = p->DigitalOutput;
  // The length is a two-bit field between the flags and the reserved bits. For 0x34 the line shows
  // RCK Yes, BCK and LSBF No, and length 3.
  OBR_DEVICE_TRACE_AT(
      "Reserved9_0: %ld, BCK: %s, RCK: %s, LSBF: %s, Length: 0x%02X, Reserved9_6: 0x%02X\n",
      static_cast<long>(Bit(d, 0)), YesNo(Bit(d, 1)), YesNo(Bit(d, 2)), YesNo(Bit(d, 3)),
      (d >> 4) & 3, d >> 6);
  OBR_DEVICE_TRACE_AT("Fastest Write Speed: %ld KBps\n",
                      static_cast<long>(be::u16(p->MaxWriteSpeed)));
  OBR_DEVICE_TRACE_AT("Current Write Speed: %ld KBps\n",
                      static_cast<long>(be::u16(p->CurrentWriteSpeed)));
  OBR_DEVICE_TRACE_AT("Reserved10: 0x%02X%02X\n\n", p->Reserved10[0], p->Reserved10[1]);
}

// SetWriteParameters calls this on the page as the drive sent it, again after its changes, and
// once more on the page read back, so three dumps in a row show what was asked for and what the
// drive accepted.
void Cobr_Device::DumpWriteParametersPage(const _OBR_WRITE_PARAMETERS_PAGE* p) {
  constexpr uint8_t kCode = 0x05;
  constexpr long kLeastSize = 56;
  // A page with another code is reported and left undumped. Nothing is returned, so the caller
  // goes on without knowing.
  if ((p->PageCode & 0x3F) != kCode) {
    obri_TraceLine(
        "Cobr_Device::DumpWriteParametersPage(): EXITing with failure, Page Code 0x%02X instead "
        "of 0x%02X\n",
        p->PageCode & 0x3F, kCode);
    return;
  }
  if (p->PageLength < kLeastSize)
    obri_TraceLine(
        "Cobr_Device::DumpWriteParametersPage(): WARNING! Size of %ld UCHARs is less then "
        "expected %ld UCHARs\n",
        static_cast<long>(p->PageLength), kLeastSize);
  OBR_DEVICE_TRACE_AT("Write Parameter Page Dump:\nPage Code: 0x%02X, PSBit (Page Saveable): %ld\n",
                      p->PageCode & 0x3F, static_cast<long>(Bit(p->PageCode, 7)));
  // This byte packs the write type with three flags. The value 0x72 prints write type 2, test
  // write Yes, 1 for bit 5 and BURN-Proof Yes.
  const uint8_t wt = p->WriteType;
  OBR_DEVICE_TRACE_AT(
      "Page Length: %ld UCHARs, Write Type: 0x%02X, Test Write: <%s> ( %ld ), Reserved2_1: "
      "0x%02X\n",
      static_cast<long>(p->PageLength), wt & 0x0F, YesNo(Bit(wt, 4)), static_cast<long>(Bit(wt, 4)),
      Bit(wt, 5));
  OBR_DEVICE_TRACE_AT("BURN-Proof Buffer Underrun Protection Enabled: <%s> ( %ld )\n",
                      YesNo(Bit(wt, 6)), static_cast<long>(Bit(wt, 6)));
  const uint8_t tm = p->TrackMode;
  OBR_DEVICE_TRACE_AT(
      "Track Mode: 0x%02X, Copy Allowed: <%s> ( %ld ), FP (Is Fixed Packet): <%s> ( %ld )\n",
      tm & 0x0F, YesNo(Bit(tm, 4)), static_cast<long>(Bit(tm, 4)), YesNo(Bit(tm, 5)),
      static_cast<long>(Bit(tm, 5)));
  // The next session field is the top two bits of the track mode byte, so the 0xC0 that
  // SetWriteParameters sets for multisession shows up here as 3.
  OBR_DEVICE_TRACE_AT("Next Session: 0x%02X, Data Block Type: 0x%02X, Reserved4: 0x%02X\n", tm >> 6,
                      p->DataBlockType & 0x0F, p->LinkSize);
  OBR_DEVICE_TRACE_AT("Host Application Code: 0x%02X, Session Format: 0x%02X\n",
                      p->HostApplicationCode & 0x3F, p->SessionFormat);
  OBR_DEVICE_TRACE_AT("Packet Size in UCHARs: %ld, Audio Pause Length in LBs: %ld\n",
                      static_cast<long>(be::u32(p->PacketSize)),
                      static_cast<long>(be::u16(p->AudioPauseLength)));
  char line[64] = "Media Catalog Number: 0x";
  AppendHex(line, sizeof line, p->MediaCatalogNumber, sizeof p->MediaCatalogNumber);
  OBR_DEVICE_TRACE_AT("%s\n", line);
  // Writing from the start of the buffer again puts a new terminator behind the prefix. AppendHex
  // then continues from there and not from the end of the catalog number.
  std::snprintf(line, sizeof line, "ISRC: 0x");
  AppendHex(line, sizeof line, p->ISRC, sizeof p->ISRC);
  OBR_DEVICE_TRACE_AT("%s\n", line);
  OBR_DEVICE_TRACE_AT("SubHeaderUCHAR0: 0x%02X, SubHeaderUCHAR1: 0x%02X\n", p->SubHeader[0],
                      p->SubHeader[1]);
  OBR_DEVICE_TRACE_AT("SubHeaderUCHAR2: 0x%02X, SubHeaderUCHAR3: 0x%02X\n", p->SubHeader[2],
                      p->SubHeader[3]);
  OBR_DEVICE_TRACE_AT("Vendor Specific: 0x%02X 0x%02X 0x%02X 0x%02X\n\n", p->VendorSpecific[0],
                      p->VendorSpecific[1], p->VendorSpecific[2], p->VendorSpecific[3]);
}

// The length is in bytes, as the cue sheet compilers deliver it. It is divided by the entry size
// below, so a trailing part of an entry is ignored.
void Cobr_Device::DumpCueSheet(const _OBR_CUE_SHEET* sheet, uint32_t length) {
  // Each entry's line names this function, not the lambda's call operator.
  const char* const function = __func__;
  const auto entry = [function](const _OBR_CUE_SHEET& e) {
    obri_TraceLineAt(
        OBR_DEVICE_SOURCE, __LINE__, function,
        "0x%02X      0x%02X  0x%02X    0x%02X        0x%02X   0x%02X   0x%02X   0x%02X\n", e.CtlAdr,
        e.TrackNumber, e.Index, e.DataForm, e.Scms, e.AbsoluteMinute, e.AbsoluteSecond,
        e.AbsoluteFrame);
  };
  // Two extra characters hold the line feed and the terminator, since the rule is printed as a
  // plain string.
  char dashes[kDashes + 2];
  std::memset(dashes, '-', kDashes);
  dashes[kDashes] = '\n';
  dashes[kDashes + 1] = 0;
  OBR_DEVICE_TRACE_AT("CUE SHEET Dump: %ld UCHARs\n", static_cast<long>(length));
  OBR_DEVICE_TRACE_AT("CTL/ADR   TNO   INDEX   DATA FORM   SCMS   AMIN   ASEC   AFRAME\n");
  OBR_DEVICE_TRACE_AT("%s", dashes);
  // The walk stops at the first entry whose control byte is zero, and in
  // any case at the end of the sheet it was given.
  const uint32_t count = length / sizeof(_OBR_CUE_SHEET);
  // The first entry is printed without a look at its control byte, provided that the sheet has
  // one.
  if (count > 0) entry(sheet[0]);
  // The rest goes in pairs. A sheet of four entries prints entry 0, then 1 and 2, and then entry 3
  // through the branch that has no partner.
  for (uint32_t i = 1; i < count; i += 2) {
    // The bound has to be tested before the control byte, because with an even number of entries
    // the last i has no entry behind it to read.
    if (i + 1 >= count || sheet[i + 1].CtlAdr == 0) {
      entry(sheet[i]);
      break;
    }
    entry(sheet[i]);
    entry(sheet[i + 1]);
  }
  OBR_DEVICE_TRACE_AT("%s", dashes);
}

// Splits a track information record into the values OpenSession needs. An output pointer may be
// null if the caller does not want that value, as with trackSize there.
void Cobr_Device::DumpAndParseTrackInfo(const _OBR_TRACK_INFO* info, int* blank, int* nwaValid,
                                        int* freeBlocks, int* nextWritableAddress,
                                        uint8_t* trackNumber, uint32_t* trackSize) {
  ObrStTracer tracer("Cobr_Device::DumpAndParseTrackInfo(...)");
  constexpr long kLeastLength = 40;
  const long length = be::u16(info->DataLength);
  // A short record draws a warning and is parsed all the same. OpenSession clears its buffer
  // before the drive fills it, so fields the drive left out come back as 0 there.
  if (length < kLeastLength)
    OBR_DEVICE_TRACE_AT("WARNING! Length %ld less then %ld!\n", length, kLeastLength);
  // Blank is one bit within the data mode byte. A byte of 0x41 yields 1, whatever the mode in the
  // low bits is.
  if (blank) *blank = Bit(info->DataMode, 6);
  // This bit says whether the next writable address can be relied on. The address is handed out
  // either way, so the caller has to look at both.
  if (nwaValid) *nwaValid = Bit(info->Flags, 0);
  // The record holds an unsigned number and the caller gets an int, so a count of 0x80000000 or
  // more would turn negative.
  if (freeBlocks) *freeBlocks = static_cast<int>(be::u32(info->FreeBlocks));
  if (nextWritableAddress)
    *nextWritableAddress = static_cast<int>(be::u32(info->NextWritableAddress));
  if (trackNumber) *trackNumber = info->TrackNumberLsb;
  if (trackSize) *trackSize = be::u32(info->TrackSize);
}
