// SPDX-License-Identifier: GPL-2.0-or-later
// Disc reading of the recording core: the table of contents of a CD or the
// track list of a DVD, raw sectors of one track with their sub-channel,
// the read modes a drive offers, plain blocks, DVD structures and the
// CD-Text area.
//
// Every answer of the drive is untrusted: the lengths and counts it
// reports are bounded by the buffer the answer came in and by the room of
// the caller's record before anything is read or written through them, and
// buffers are zeroed before a command, so that bytes a short answer did
// not send read as zeros, never as what was there before.
#include <cstring>
#include <vector>

#include "obr/core/Cobr_Core.h"
#include "obr/core/Cobr_CoreTrace.h"
#include "prim/byteorder.h"

namespace {

constexpr uint32_t kTocBufferSize = 16384;
constexpr uint32_t kTocHeaderSize = 4;
constexpr uint32_t kTocDescriptorSize = 11;
// A full table of contents shorter than this holds no descriptor.
constexpr uint32_t kTocLeastLength = 6;
constexpr int kTocFormatFull = 2;
constexpr int kTocFormatCdText = 5;
constexpr uint8_t kPointLeadOut = 0xA2;
constexpr uint8_t kLastTrackPoint = 100;

// Sectors read back from a track's end to find where it really ends.
constexpr uint32_t kRefineSectors = 300;
constexpr uint32_t kSubQSize = 16;
constexpr uint32_t kSubPWSize = 96;
constexpr uint32_t kScratchSize = OBR_RAW_SECTOR_SIZE + kSubPWSize;
// Sectors of another track in a row after which a track has ended.
constexpr uint32_t kForeignRunLimit = 10;

constexpr uint32_t kDiscInfoSize = 4096;
constexpr uint32_t kCdTextSize = 4096;

// READ CD sub-channel selections.
constexpr int kSubChannelNone = 0;
constexpr int kSubChannelRawPW = 1;
constexpr int kSubChannelQ = 2;

uint8_t FromBCD(uint8_t b) { return static_cast<uint8_t>((b >> 4) * 10 + (b & 0x0F)); }

// One raw sector: sync, all header codes, user data, EDC/ECC, and the
// chosen sub-channel behind it.
int ReadRawSector(Cobr_Device* drive, int lba, int subChannel, uint8_t* data, uint32_t length) {
  return drive->ReadCD(0, lba, 1, 0, 1, 1, 3, 1, subChannel, data, length);
}

void SetMSF(int lba, uint8_t* msf) { LBAToMSF(lba, msf); }

// A work area of the OS layer, null when it could not be had. Its bytes
// are not cleared: every reader of it writes the part it reads first, and
// clearing 300 raw sectors on every table read would cost more than the
// read.
class WorkArea {
 public:
  explicit WorkArea(uint32_t size)
      : m_Data(static_cast<uint8_t*>(OsWrap_AllocateMemory(static_cast<int32_t>(size)))) {}
  ~WorkArea() {
    if (m_Data) OsWrap_FreeMemory(m_Data);
  }
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;
  uint8_t* data() const { return m_Data; }

 private:
  uint8_t* m_Data;
};

// The sectors of one table entry from its start plus *startOffset; the
// run of sectors that carry another track's number at the end is not
// counted.
int ReadEntrySectors(Cobr_Device* drive, const _OBR_TOC_ENTRY& entry, uint8_t track,
                     uint8_t* buffer, int startOffset, uint32_t* count, uint32_t mode) {
  const int64_t first = int64_t{entry.StartLBA} + startOffset;
  uint8_t scratch[kScratchSize];
  uint32_t n = 0;
  uint32_t run = 0;
  while (n < *count) {
    const int64_t lba = first + n;
    if (lba > entry.LastLBA) {
      n -= run;
      break;
    }
    std::memset(scratch, 0, sizeof scratch);
    const bool rawPW = mode == OBR_READ_RAW_PW;
    const int status =
        ReadRawSector(drive, static_cast<int>(lba), rawPW ? kSubChannelRawPW : kSubChannelQ,
                      scratch, OBR_RAW_SECTOR_SIZE + (rawPW ? kSubPWSize : kSubQSize));
    if (status) {
      OBR_CORE_TRACE_AT("ReadTrack", "EXITing with failure, ReadCD() failed, status %ld ( 0x%X )\n",
                        OBR_STATUS_ARGS(status));
      *count = n;
      return status;
    }
    std::memcpy(buffer + size_t{n} * OBR_RAW_SECTOR_SIZE, scratch, OBR_RAW_SECTOR_SIZE);
    uint8_t q[kSubQSize];
    if (rawPW) {
      _OBR_PW_SUBCHANNEL channels;
      Cobr_Core::DeinterleaveRawPWSubChannel(
          reinterpret_cast<const _OBR_RAW_PW_SUBCHANNEL*>(scratch + OBR_RAW_SECTOR_SIZE), &channels,
          1);
      std::memcpy(q, channels.Channels[1], sizeof channels.Channels[1]);
    } else {
      std::memcpy(q, scratch + OBR_RAW_SECTOR_SIZE, kSubQSize);
    }
    if ((q[0] & 0x0F) == 1) {
      if (FromBCD(q[1]) == track) {
        run = 0;
      } else if (run > kForeignRunLimit - 1) {
        n -= run;
        break;
      } else {
        ++run;
      }
    }
    ++n;
  }
  *count = n;
  return 0;
}

// One table entry from a descriptor of a full table of contents.
void FillCdEntry(const uint8_t* d, int lastLBA, _OBR_TOC_ENTRY* e) {
  const uint8_t control = d[1] & 0x0F;
  const uint8_t adr = d[1] >> 4;
  e->StartLBA = MSFToLBA(d[8], d[9], d[10], 0);
  e->StartMSF[0] = d[8];
  e->StartMSF[1] = d[9];
  e->StartMSF[2] = d[10];
  e->LastLBA = lastLBA;
  SetMSF(lastLBA, e->LastMSF);
  e->TrackNumber = d[3];
  e->SessionNumber = d[0];
  e->Adr2 = adr == 2;
  e->Adr3 = adr == 3;
  e->IsData = (control & 0x4) != 0;
  e->IsAudio = !e->IsData;
  e->FourChannel = e->IsAudio && (control & 0x8);
  e->PreEmphasis = e->IsAudio && (control & 0x1);
  e->CopyPermitted = (control & 0x2) != 0;
}

uint32_t UserBytes(uint8_t mode, uint8_t form) {
  switch (mode) {
    case 0:
      return OBR_RAW_SECTOR_SIZE;
    case 1:
      return 2048;
    case 2:
      return form == 2 ? 2324 : 2048;
    default:
      return 0;
  }
}

// A DVD track as one data entry of 2048-byte blocks.
void FillDvdEntry(uint8_t track, uint8_t session, int start, int last, _OBR_TOC_ENTRY* e) {
  e->Valid = 1;
  e->TrackNumber = track;
  e->SessionNumber = session;
  e->StartLBA = start;
  SetMSF(start, e->StartMSF);
  e->LastLBA = last;
  SetMSF(last, e->LastMSF);
  e->LastRecordedLBA = last;
  SetMSF(last, e->LastRecordedMSF);
  e->Adr2 = e->Adr3 = e->FourChannel = e->PreEmphasis = 0;
  e->IsData = 1;
  e->IsAudio = 0;
  e->CopyPermitted = 1;
  e->DataMode = 1;
  e->Form = 0;
  e->UserBytesPerSector = 2048;
}

}  // namespace

Cobr_Device* Cobr_Core::ReadyDeviceFor(uint8_t device, const char* method, int* status) {
  if (m_InitStatus) return DeviceFor(device, method, status);
  if (m_Busy) {
    *status = OBR_STATUS_NOT_READY;
    OBR_CORE_TRACE_AT(method,
                      "Session is opened already, breaking execution with failure, error code "
                      "%d(0x%04X).\n",
                      OBR_CODE_ARGS(*status));
    return nullptr;
  }
  Cobr_Device* drive = DeviceFor(device, method, status);
  if (!drive) return nullptr;
  *status = drive->TestUnitReady();
  if (*status) {
    OBR_CORE_TRACE_AT(method,
                      "TestUnitReady() failed, breaking execution with failure, error code "
                      "%d(0x%04X).\n",
                      OBR_CODE_ARGS(*status));
    return nullptr;
  }
  return drive;
}

int Cobr_Core::GetTOCInfo(uint8_t device, _OBR_TOC_INFO* toc) {
  int status = 0;
  if (!ReadyDeviceFor(device, "GetTOCInfo", &status)) return status;
  if (!toc) return OBR_STATUS_INVALID;
  int dvd = 0;
  IsDvd(device, &dvd);
  return dvd ? ReadTOCForDVD(device, toc) : ReadTOCForCD(device, toc, 0);
}

int Cobr_Core::ReadTOCForCD(uint8_t device, _OBR_TOC_INFO* toc, uint32_t flags) {
  ObrStTracer tracer("Cobr_Core::ReadTOCForCD(...)");
  int status = 0;
  Cobr_Device* drive = ReadyDeviceFor(device, "ReadTOCForCD", &status);
  if (!drive) return status;
  if (!toc) return OBR_STATUS_INVALID;
  std::memset(toc, 0, sizeof *toc);
  std::vector<uint8_t> answer(kTocBufferSize, 0);
  const WorkArea sectors(kRefineSectors * OBR_RAW_SECTOR_SIZE);
  if (!sectors.data()) {
    OBR_CORE_TRACE_AT("ReadTOCForCD", "Failed to allocate %d bytes, aborting.\n",
                      static_cast<int>(kRefineSectors * OBR_RAW_SECTOR_SIZE));
    return OBR_STATUS_NO_MEMORY;
  }

  status = drive->ReadTOCForCD(answer.data(), kTocBufferSize, 1, kTocFormatFull, 0);
  if (status) {
    OBR_CORE_TRACE_AT("ReadTOCForCD",
                      "ReadTOC() failed, breaking execution with failure, error code "
                      "%d(0x%04X).\n",
                      OBR_CODE_ARGS(status));
    return status;
  }
  const uint32_t length = be::u16(answer.data());
  if (length < kTocLeastLength) {
    OBR_CORE_TRACE_AT("ReadTOCForCD", "TOC size %ld UCHARs, expected at least %ld UCHARs!!!\n",
                      static_cast<long>(length), static_cast<long>(kTocLeastLength));
    OBR_CORE_TRACE_AT("ReadTOCForCD",
                      "Error, breaking execution with failure, error code %d(0x%04X).\n",
                      OBR_CODE_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  // The drive may claim more than the buffer took: only what arrived is
  // read.
  uint32_t descriptors = (length - 2) / kTocDescriptorSize;
  const uint32_t room = (kTocBufferSize - kTocHeaderSize) / kTocDescriptorSize;
  if (descriptors > room) descriptors = room;

  int leadOut = 0;
  for (uint32_t i = 0; i < descriptors; ++i) {
    const uint8_t* d = answer.data() + kTocHeaderSize + i * kTocDescriptorSize;
    if (d[0] > toc->SessionCount) toc->SessionCount = d[0];
    const uint8_t point = d[3];
    if (point == kPointLeadOut) {
      leadOut = MSFToLBA(d[8], d[9], d[10], 0);
      continue;
    }
    if (point < 1 || point > kLastTrackPoint) continue;
    if (toc->EntryCount >= OBR_TOC_MAX_ENTRIES) {
      OBR_CORE_TRACE_AT("ReadTOCForCD",
                        "TOC holds more than %d tracks, breaking execution with failure, error "
                        "code %d(0x%04X).\n",
                        static_cast<int>(OBR_TOC_MAX_ENTRIES), OBR_CODE_ARGS(OBR_STATUS_INVALID));
      return OBR_STATUS_INVALID;
    }
    const uint8_t* next = i + 1 < descriptors ? d + kTocDescriptorSize : nullptr;
    const int end =
        next && next[3] == point + 1 ? MSFToLBA(next[8], next[9], next[10], 0) : leadOut;
    _OBR_TOC_ENTRY& e = toc->Entries[toc->EntryCount];
    FillCdEntry(d, end - 1, &e);

    uint8_t mode = 0;
    uint8_t subMode = 0;
    if (e.IsData && (flags & kTocProbeDataModes)) {
      std::memset(sectors.data(), 0, OBR_RAW_SECTOR_SIZE);
      const int read =
          ReadRawSector(drive, e.StartLBA, kSubChannelNone, sectors.data(), OBR_RAW_SECTOR_SIZE);
      if (read) {
        OBR_CORE_TRACE_AT("ReadTOCForCD", "WARNING! ReadCD() failed, status %ld ( 0x%X )\n",
                          OBR_STATUS_ARGS(read));
        mode = 1;
      } else {
        mode = sectors.data()[15] & 3;
        subMode = sectors.data()[18];
      }
      status = 0;
    }

    e.LastRecordedLBA = e.LastLBA;
    if (flags & kTocRefineTrackEnds) {
      // A track shorter than the window is read from its own start, never
      // from the track before it.
      const int64_t trackLength = int64_t{e.LastLBA} - e.StartLBA + 1;
      const uint32_t window = trackLength < kRefineSectors
                                  ? static_cast<uint32_t>(trackLength > 0 ? trackLength : 0)
                                  : kRefineSectors;
      int offset = static_cast<int>(trackLength - window);
      uint32_t count = window;
      status = ReadEntrySectors(drive, e, point, sectors.data(), offset, &count, OBR_READ_RAW_PQ);
      if (status == 0) e.LastRecordedLBA = e.LastLBA + static_cast<int>(count) - int(window);
    }
    SetMSF(e.LastRecordedLBA, e.LastRecordedMSF);

    e.DataMode = mode;
    e.Form = mode == 2 ? ((subMode & 0x20) ? 2 : 1) : 0;
    e.UserBytesPerSector = UserBytes(mode, e.Form);
    e.Valid = 1;
    ++toc->EntryCount;
  }
  toc->IsDvd = 0;
  toc->Filled = 1;
  return status;
}

int Cobr_Core::ReadTOCForDVD(uint8_t device, _OBR_TOC_INFO* toc) {
  ObrStTracer tracer("Cobr_Core::ReadTOCForDVD(...)");
  int status = 0;
  Cobr_Device* drive = DeviceFor(device, "ReadTOCForDVD", &status);
  if (!drive) return status;
  if (!toc) return OBR_STATUS_INVALID;
  std::vector<uint8_t> info(kDiscInfoSize, 0);
  drive->ReadDiscInfo(info.data(), kDiscInfoSize);
  // One entry per session; more than the record holds is not believed.
  uint32_t sessions = info[4];
  if (sessions > OBR_TOC_MAX_ENTRIES) sessions = OBR_TOC_MAX_ENTRIES;
  toc->SessionCount = static_cast<uint8_t>(sessions);
  toc->EntryCount = static_cast<uint8_t>(sessions);

  _OBR_TRACK_INFO track{};
  status = drive->ReadTrackInfo(reinterpret_cast<uint8_t*>(&track), sizeof track, 1, 1);
  if (status) {
    uint32_t lastLBA = 0;
    const int capacity = drive->GetCapacityInfo(&lastLBA, nullptr);
    if (capacity)
      OBR_CORE_TRACE_AT("ReadTOCForDVD",
                        "Failed to GetCapacityInfo for DVD TOC, breaking execution with failure, "
                        "error code %d(0x%04X).\n",
                        OBR_CODE_ARGS(capacity));
    FillDvdEntry(1, 1, 0, static_cast<int>(lastLBA), &toc->Entries[0]);
    toc->IsDvd = 1;
    toc->Filled = 1;
    return status;
  }
  for (uint32_t i = 1; i <= sessions; ++i) {
    std::memset(&track, 0, sizeof track);
    status = drive->ReadTrackInfo(reinterpret_cast<uint8_t*>(&track), sizeof track, 1,
                                  static_cast<int>(i));
    if (status) {
      OBR_CORE_TRACE_AT("ReadTOCForDVD",
                        "Failed to ReadTrackInfo for DVD TOC, breaking execution with failure, "
                        "error code %d(0x%04X).\n",
                        OBR_CODE_ARGS(status));
      return status;
    }
    int blank = 0;
    int freeBlocks = 0;
    uint32_t size = 0;
    drive->DumpAndParseTrackInfo(&track, &blank, nullptr, &freeBlocks, nullptr, nullptr, &size);
    if (size != 0 && size != static_cast<uint32_t>(freeBlocks) && !blank) {
      const int start = static_cast<int>(be::u32(track.TrackStart));
      FillDvdEntry(static_cast<uint8_t>(i), static_cast<uint8_t>(i), start,
                   start + static_cast<int>(size) - 1, &toc->Entries[i - 1]);
    } else {
      OBR_CORE_TRACE_AT("ReadTOCForDVD",
                        "Track %d is zero sized or empty, skipping it. Total %d, free %d, blank "
                        "%d.\n",
                        static_cast<int>(i), static_cast<int>(size), freeBlocks, blank);
      --toc->SessionCount;
      --toc->EntryCount;
    }
  }
  toc->IsDvd = 1;
  toc->Filled = 1;
  return 0;
}

int Cobr_Core::ReadTrack(uint8_t device, uint8_t track, const _OBR_TOC_INFO* toc, uint8_t* buffer,
                         int* startOffset, uint32_t* count, uint32_t mode) {
  ObrStTracer tracer("Cobr_Core::ReadTrack(...)");
  int status = 0;
  Cobr_Device* drive = ReadyDeviceFor(device, "ReadTrack", &status);
  if (!drive) return status;
  if (mode != OBR_READ_RAW_PQ && mode != OBR_READ_RAW_PW) {
    OBR_CORE_TRACE_AT("ReadTrack", "Only raw PQ or raw + raw PW read modes supported (not %08X).\n",
                      mode);
    return OBR_STATUS_INVALID;
  }
  // The entry is taken from the caller's record: its position must be one
  // the record holds.
  if (!toc || !buffer || !startOffset || !count || track < 1 || track > toc->EntryCount ||
      track > OBR_TOC_MAX_ENTRIES) {
    OBR_CORE_TRACE_AT("ReadTrack", "Track %d or an argument is invalid, error code %d(0x%04X).\n",
                      static_cast<int>(track), OBR_CODE_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  return ReadEntrySectors(drive, toc->Entries[track - 1], track, buffer, *startOffset, count, mode);
}

int Cobr_Core::GetSupportedReadModes(uint8_t device, uint32_t* modes) {
  ObrStTracer tracer("Cobr_Core::GetSupportedReadModes(...)");
  int status = 0;
  Cobr_Device* drive = ReadyDeviceFor(device, "GetSupportedReadModes", &status);
  if (!drive) return status;
  if (!modes) return OBR_STATUS_INVALID;
  {
    std::vector<_OBR_TOC_INFO> toc(1);
    status = GetTOCInfo(device, toc.data());
  }
  if (status) {
    OBR_CORE_TRACE_AT("GetSupportedReadModes",
                      "EXITing with failure, GetTOCInfo() failed, status %ld ( 0x%X )\n",
                      OBR_STATUS_ARGS(status));
    return status;
  }
  struct Probe {
    uint32_t bit;
    bool main;
    int subChannel;
    uint32_t length;
  };
  // The buffer holds the longest answer, a sector and its raw sub-channel.
  static const Probe kProbes[] = {
      {OBR_READ_RAW, true, kSubChannelNone, OBR_RAW_SECTOR_SIZE},
      {OBR_READ_RAW_PQ, true, kSubChannelQ, OBR_RAW_SECTOR_SIZE + kSubQSize},
      {OBR_READ_RAW_PW, true, kSubChannelRawPW, OBR_RAW_SECTOR_SIZE + kSubPWSize},
      {OBR_READ_PQ_ONLY, false, kSubChannelQ, kSubQSize},
      {OBR_READ_PW_ONLY, false, kSubChannelRawPW, kSubPWSize},
  };
  uint32_t found = OBR_READ_TOC;
  uint8_t scratch[kScratchSize];
  for (const Probe& p : kProbes) {
    std::memset(scratch, 0, sizeof scratch);
    const int m = p.main ? 1 : 0;
    status = drive->ReadCD(0, 0, 1, 0, m, m, m ? 3 : 0, m, p.subChannel, scratch, p.length);
    if (status == 0) found |= p.bit;
  }
  *modes = found;
  return status;
}

int Cobr_Core::DeinterleaveRawPWSubChannel(const _OBR_RAW_PW_SUBCHANNEL* raw,
                                           _OBR_PW_SUBCHANNEL* out, uint32_t count) {
  for (uint32_t j = 0; j < count; ++j) {
    std::memset(&out[j], 0, sizeof out[j]);
    for (uint32_t b = 0; b < sizeof raw[j].Symbols; ++b) {
      for (int k = 7; k >= 0; --k) {
        if (!((raw[j].Symbols[b] >> k) & 1)) continue;
        // Channel P is bit 7 and lands first.
        out[j].Channels[7 - k][b / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));
      }
    }
  }
  return 0;
}

int Cobr_Core::Read(uint8_t device, uint8_t* buffer, uint32_t size, int firstLB, uint32_t count) {
  int status = 0;
  Cobr_Device* drive = DeviceFor(device, "Read", &status);
  if (!drive) return status;
  // The drive's blocks would go nowhere.
  if (!buffer) return OBR_STATUS_BAD_BUFFER;
  status = drive->Read10(buffer, size, firstLB, count);
  if (status)
    obri_TraceLine(
        "Cobr_Core::Read(): EXITing with failure, Read10( %p, %ld, %ld, %ld ) failed, status %ld ( "
        "0x%X )\n",
        static_cast<void*>(buffer), static_cast<long>(size), static_cast<long>(firstLB),
        static_cast<long>(count), OBR_STATUS_ARGS(status));
  return status;
}

int Cobr_Core::ReadDVDStructures(uint8_t device, uint8_t* buffer, uint32_t length, uint32_t address,
                                 uint8_t layer, uint8_t format, uint8_t agid) {
  int status = 0;
  Cobr_Device* drive = ReadyDeviceFor(device, "ReadDVDStructures", &status);
  if (!drive) return status;
  status = drive->ReadDVDStructures(buffer, length, address, layer, format, agid);
  if (status) OBR_CORE_TRACE_AT("ReadDVDStructures", "ReadDVDStructures() failed.\n");
  return status;
}

int Cobr_Core::ReadCDText(uint8_t device, Cobr_CDText&) {
  int status = 0;
  Cobr_Device* drive = DeviceFor(device, "ReadCDText", &status);
  if (!drive) return status;
  std::vector<uint8_t> packs(kCdTextSize, 0);
  status = drive->ReadTOCForCD(packs.data(), kCdTextSize, 0, kTocFormatCdText, 0);
  if (status)
    OBR_CORE_TRACE_AT("ReadCDText",
                      "Error, breaking execution with failure, error code %d(0x%04X).\n",
                      OBR_CODE_ARGS(status));
  return status;
}
