// SPDX-License-Identifier: GPL-2.0-or-later
// Raw copy of a CD from one recorder onto a blank disc in another, session
// by session: the caller's thread reads the source in chunks of at most 10
// sectors and queues them in the write cache; a writer thread started for
// each session writes them to the destination, which was given a cue sheet
// built from the source's table of contents.
//
// A failed session leaves what was written on the destination (a recorder
// cannot take sectors back) and copies no later session; the writer is
// always woken, waited for and the destination flushed before the copy
// answers. When the writer stops early it returns every queued object to
// the clean list, so the reading side never waits for an object that
// nobody will free.
#include <algorithm>
#include <cstring>
#include <vector>

#include "obr/core/Cobr_Core.h"
#include "obr/core/Cobr_CoreTrace.h"

namespace {

inline constexpr const char* kCopySource = "obr/Cobr_CoreDiscCopyRaw";
#define COPY_TRACE(function, ...) obri_TraceLineAt(kCopySource, __LINE__, function, __VA_ARGS__)

constexpr uint32_t kChunkSectors = 10;
constexpr uint32_t kRawCopySectorSize = 2448;
constexpr uint32_t kProbeBufferSize = 4096;
constexpr uint32_t kProbeLength = 4;
constexpr int kLeadInLBA = -150;
constexpr uint32_t kSessionAtOnce = 0x1;
constexpr uint32_t kMultisession = 0x4;
constexpr int kCleanPollMs = 4;

constexpr uint8_t kCtlAdrAudio = 0x01;
constexpr uint8_t kCtlAdrData = 0x41;
constexpr uint8_t kLeadOutTrack = 0xAA;
constexpr uint8_t kRawDataForm = 0x40;

int Break(const char* function, int status) {
  COPY_TRACE(function, "Error, breaking execution with failure, error code %d(0x%04X).\n",
             OBR_CODE_ARGS(status));
  return status;
}

int Exiting(const char* function, int status) {
  if (status)
    COPY_TRACE(function, "Exiting  with failure, error code %d(0x%04X).\n", OBR_CODE_ARGS(status));
  return status;
}

// The block after the last one of an entry that the copy takes.
int ReadableEnd(const _OBR_TOC_ENTRY& e) { return e.LastRecordedLBA + 1; }

void PutEntry(_OBR_CUE_SHEET* sheet, uint32_t* size, uint8_t ctlAdr, uint8_t track, uint8_t index,
              uint8_t form, int lba) {
  _OBR_CUE_SHEET& c = sheet[*size / sizeof(_OBR_CUE_SHEET)];
  c.CtlAdr = ctlAdr;
  c.TrackNumber = track;
  c.Index = index;
  c.DataForm = form;
  c.Scms = 0;
  uint8_t msf[3];
  LBAToMSF(lba, msf);
  c.AbsoluteMinute = msf[0];
  c.AbsoluteSecond = msf[1];
  c.AbsoluteFrame = msf[2];
  *size += sizeof(_OBR_CUE_SHEET);
}

}  // namespace

int Cobr_Core::DiscCopyRaw(uint8_t source, uint8_t destination, uint32_t flags,
                           OBR_COPY_CALLBACK progress, OBR_COPY_CALLBACK message,
                           uint32_t context) {
  ObrStTracer tracer("Cobr_Core::DiscCopyRaw(...)");
  const char* fn = "DiscCopyRaw";
  m_CopyProgress = progress;
  m_CopyMessage = message;
  m_CopyContext = context;
  m_CopyFlags = flags;
  m_CopyWriterStatus = 0;
  m_CopyReadProgress = 0;
  m_CopyWriteProgress = 0;
  m_CopySessionCount = 1;
  m_CopyCurrentSession = 1;
  OsWrap_ResetEvent(&m_DoneEvent);
  CopyMessage("Checking drives");

  if (source == destination) {
    COPY_TRACE(fn, "Source and destination device are the same device.\n");
    return Exiting(fn, OBR_STATUS_INVALID);
  }
  if (m_InitStatus) {
    COPY_TRACE(fn, "Object was NOT initialized properly, status %ld ( 0x%0X )\n",
               OBR_STATUS_ARGS(m_InitStatus));
    return Exiting(fn, m_InitStatus);
  }
  if (m_Busy) {
    COPY_TRACE(fn, "Session is opened already, status %ld ( 0x%0X )\n",
               OBR_STATUS_ARGS(OBR_STATUS_NOT_READY));
    return Exiting(fn, OBR_STATUS_NOT_READY);
  }
  int status = PrepareDriveForRawCopy(source, &m_CopySource);
  if (status) {
    COPY_TRACE(fn, "Source device initialization failed.\n");
    return Exiting(fn, status);
  }
  status = PrepareDriveForRawCopy(destination, &m_CopyDestination);
  if (status) {
    COPY_TRACE(fn, "Destination device initialization failed.\n");
    return Exiting(fn, status);
  }

  CopyMessage("Reading and verifying TOC for source disc");
  if (!ReportCopyProgress()) return Exiting(fn, Break(fn, OBR_STATUS_STOPPED));
  std::vector<_OBR_TOC_INFO> toc(1);
  status = ReadTOCForCD(source, toc.data(), kTocProbeDataModes | kTocRefineTrackEnds);
  if (status) return Exiting(fn, Break(fn, status));

  CopyMessage("Starting disc copy process");
  AllocateCacheMemory();
  int running = kLeadInLBA;
  m_CopySessionCount = toc[0].SessionCount;
  // A wider counter than the session number: a table that claims session
  // 255 must end the loop, not wrap it round to session 0.
  for (uint32_t s = 1; s <= m_CopySessionCount; ++s) {
    m_CopyCurrentSession = static_cast<uint8_t>(s);
    status = SessionCopyRaw(toc.data(), static_cast<uint8_t>(s), &running);
    if (status) return Exiting(fn, Break(fn, status));
  }
  if (m_CopyFlags & OBR_COPY_EJECT) {
    CopyMessage("Ejecting the disc");
    status = m_CopyDestination->Eject();
    if (status) return Exiting(fn, Break(fn, status));
  }
  return 0;
}

int Cobr_Core::PrepareDriveForRawCopy(uint8_t device, Cobr_Device** drive) {
  ObrStTracer tracer("Cobr_Core::PrepareDriveForRawCopy(...)");
  const char* fn = "PrepareDriveForRawCopy";
  if (device < 1 || device > m_DeviceCount || !m_Devices[device - 1]) {
    COPY_TRACE(fn, "EXITing with failure, drive %ld is out of range %ld, status %ld ( 0x%0X )\n",
               static_cast<long>(device), static_cast<long>(m_DeviceCount),
               OBR_STATUS_ARGS(OBR_STATUS_BAD_DEVICE));
    return OBR_STATUS_BAD_DEVICE;
  }
  Cobr_Device* d = m_Devices[device - 1];
  int status = d->TestUnitReady();
  if (status) {
    COPY_TRACE(fn, "EXITing with failure, TestUnitReady() failed, status %ld ( 0x%0X )\n",
               OBR_STATUS_ARGS(status));
    return status;
  }
  std::vector<uint8_t> probe(kProbeBufferSize, 0);
  // Only a DVD answers with a disc structure.
  if (d->ReadDVDStructures(probe.data(), kProbeLength, 0, 0, 0, 0) == 0) {
    COPY_TRACE(fn, "Inserted disc is DVD disc, only CD discs should be copied in RAW mode.\n");
    return OBR_STATUS_BAD_DEVICE;
  }
  *drive = d;
  return 0;
}

int Cobr_Core::SessionCopyRaw(const _OBR_TOC_INFO* toc, uint8_t session, int* runningLBA) {
  ObrStTracer tracer("Cobr_Core::SessionCopyRaw(...)");
  const char* fn = "SessionCopyRaw";
  m_AbortRequest = 0;
  int status = OsWrap_ResetEvent(&m_StartEvent);
  if (status) return Exiting(fn, Break(fn, status));
  InvalidateCache();

  status = OpenCopySession(session < m_CopySessionCount ? kSessionAtOnce | kMultisession
                                                        : kSessionAtOnce);
  if (status) return Exiting(fn, Break(fn, status));
  *runningLBA = m_CopyNextWritable;

  if (m_CopyFlags & OBR_COPY_SEND_OPC) {
    CopyMessage("Sending OPC");
    status = m_CopyDestination->SendOPC(nullptr, 0, 1);
    if (status) return Exiting(fn, Break(fn, status));
  }

  m_CopySessionEnd = *runningLBA;
  std::vector<_OBR_CUE_SHEET> sheet(kCueSheetEntries);
  uint32_t size = 0;
  ConvertTocToCueSheet(toc, sheet.data(), &size, session, &m_CopySessionEnd);
  m_CopyDestination->DumpCueSheet(sheet.data(), size);
  status = m_CopyDestination->SendCueSheet(reinterpret_cast<uint8_t*>(sheet.data()), size);
  if (status) return Exiting(fn, Break(fn, status));

  return Exiting(fn, CopySessionData(toc, session, runningLBA));
}

// The session's data: the writer thread is started, every track of the
// session queued, and the writer woken, waited for and the destination
// flushed, whatever happened before.
int Cobr_Core::CopySessionData(const _OBR_TOC_INFO* toc, uint8_t session, int* runningLBA) {
  const char* fn = "SessionCopyRaw";
  int status = OsWrap_CreateSemaphore(&m_CacheSemaphore);
  if (status) return Break(fn, status);
  // The done event is cleared before the writer exists and waited for only
  // when one was started, so the wait below always sees this writer's end.
  OsWrap_ResetEvent(&m_DoneEvent);
  m_CopyBlocksWritten = 0;
  m_CopyWriterStatus = 0;
  status = OsWrap_CreateThread(&Cobr_Core::DiscRawCopyWriteThread, this);
  if (status) {
    OsWrap_DestroySemaphore(&m_CacheSemaphore);
    return Break(fn, status);
  }

  for (uint32_t i = 0; i < toc->EntryCount && i < OBR_TOC_MAX_ENTRIES && status == 0; ++i)
    if (toc->Entries[i].SessionNumber == session)
      status = TrackCopyRaw(toc->Entries[i], runningLBA);
  if (status == 0 && *runningLBA != m_CopySessionEnd) status = OBR_STATUS_COPY_SHORT;

  if (status)
    m_AbortRequest = 1;
  else
    status = BackgroundWrite(nullptr, 0, 0, 0);
  if (status) m_AbortRequest = 1;
  OsWrap_SignalSemaphore(&m_CacheSemaphore);
  OsWrap_SetEvent(&m_StartEvent);
  OsWrap_WaitEvent(&m_DoneEvent);
  m_CopyDestination->FlushCache();
  OsWrap_DestroySemaphore(&m_CacheSemaphore);
  if (status == 0) status = m_CopyWriterStatus;
  return status;
}

int Cobr_Core::ConvertTocToCueSheet(const _OBR_TOC_INFO* toc, _OBR_CUE_SHEET* sheet, uint32_t* size,
                                    uint8_t session, int* runningLBA) {
  *size = 0;
  uint8_t ctlAdr = 0;
  uint8_t trackForm = 0;
  uint8_t leadInForm = 0;
  uint8_t counter = 1;
  bool first = true;
  for (uint32_t i = 0; i < toc->EntryCount && i < OBR_TOC_MAX_ENTRIES; ++i) {
    const _OBR_TOC_ENTRY& e = toc->Entries[i];
    if (e.SessionNumber != session) continue;
    ctlAdr = e.IsAudio ? kCtlAdrAudio : kCtlAdrData;
    if (e.DataMode <= 2) {
      trackForm = static_cast<uint8_t>(e.DataMode << 4);
      leadInForm = 1;
    }
    if (isRawCopyMode()) trackForm = kRawDataForm;
    if (first) {
      PutEntry(sheet, size, ctlAdr, 0, 0, leadInForm, *runningLBA);
      first = false;
    }
    if (e.StartLBA > *runningLBA) {
      PutEntry(sheet, size, ctlAdr, counter, 0, trackForm, *runningLBA);
      *runningLBA = e.StartLBA;
    }
    PutEntry(sheet, size, ctlAdr, counter, 1, trackForm, *runningLBA);
    *runningLBA = ReadableEnd(e);
    ++counter;
  }
  PutEntry(sheet, size, ctlAdr, kLeadOutTrack, 1, leadInForm, *runningLBA);
  return 0;
}

int Cobr_Core::TrackCopyRaw(const _OBR_TOC_ENTRY& entry, int* runningLBA) {
  ObrStTracer tracer("Cobr_Core::TrackCopyRaw(...)");
  const char* fn = "TrackCopyRaw";
  m_DataMode = entry.DataMode;
  const bool raw = isRawCopyMode();
  const uint32_t sectorSize = raw ? kRawCopySectorSize : entry.UserBytesPerSector;
  if (sectorSize == 0 || sectorSize > kRawCopySectorSize) return Exiting(fn, OBR_STATUS_INVALID);
  std::vector<uint8_t> work(size_t{kChunkSectors} * kRawCopySectorSize, 0);

  while (*runningLBA < entry.StartLBA) {
    const uint32_t n =
        std::min<uint32_t>(kChunkSectors, static_cast<uint32_t>(entry.StartLBA - *runningLBA));
    std::fill(work.begin(), work.end(), 0);
    int status = BackgroundWrite(work.data(), n * sectorSize, *runningLBA, n);
    if (status == 0) {
      *runningLBA += static_cast<int>(n);
      UpdateReadProgress(*runningLBA);
      if (!ReportCopyProgress()) status = OBR_STATUS_STOPPED;
    }
    if (status) {
      COPY_TRACE(fn, "Pre-gap writing failed, status %d(0x%0X).\n", OBR_CODE_ARGS(status));
      return Exiting(fn, Break(fn, status));
    }
  }
  const int end = ReadableEnd(entry);
  while (*runningLBA < end) {
    const uint32_t n = std::min<uint32_t>(kChunkSectors, static_cast<uint32_t>(end - *runningLBA));
    std::fill(work.begin(), work.end(), 0);
    // Raw: sync, all headers, user data, EDC/ECC and the raw P-W
    // sub-channel; else the user data alone.
    int status =
        raw ? m_CopySource->ReadCD(0, *runningLBA, n, 0, 1, 1, 3, 1, 1, work.data(), n * sectorSize)
            : m_CopySource->ReadCD(0, *runningLBA, n, 0, 0, 1, 0, 0, 0, work.data(),
                                   n * sectorSize);
    if (status == 0) status = BackgroundWrite(work.data(), n * sectorSize, *runningLBA, n);
    if (status == 0) {
      *runningLBA += static_cast<int>(n);
      UpdateReadProgress(*runningLBA);
      if (!ReportCopyProgress()) status = OBR_STATUS_STOPPED;
    }
    if (status) return Exiting(fn, Break(fn, status));
  }
  return 0;
}

int Cobr_Core::BackgroundWrite(const uint8_t* data, uint32_t size, int lba, uint32_t count) {
  const char* fn = "BackgroundWrite";
  int status = m_CopyWriterStatus;
  if (status) return Break(fn, status);
  if (size > OBR_CACHE_OBJECT_SIZE) return Break(fn, OBR_STATUS_INVALID);
  Cobr_CacheObject* object = GetCleanCacheObject(kCleanPollMs, &m_StartEvent, &status);
  if (!object) return Break(fn, status ? status : OBR_STATUS_NOT_READY);
  if (size) std::memcpy(object->m_Data, data, size);
  object->m_Size = size;
  object->m_LBCount = count;
  object->m_Address = lba;
  // Audio sectors and the tail packet are written as they are.
  if (isRawCopyMode() && m_DataMode != 0 && count >= 1) {
    FormatPatternMultipleLBs(object->m_Data, count, size / count, lba, m_DataMode);
    ScrambleMultipleLBs(object->m_Data, count, size / count);
  }
  MarkCleanCacheObjectAsDirty(object);
  status = OsWrap_SignalSemaphore(&m_CacheSemaphore);
  if (status) return Break(fn, status);
  return 0;
}

int Cobr_Core::DiscRawCopyWriteThread(void* core) {
  return static_cast<Cobr_Core*>(core)->RunCopyWriter();
}

int Cobr_Core::RunCopyWriter() {
  const char* fn = "DiscRawCopyWriteThread";
  int status = OsWrap_WaitEvent(&m_StartEvent);
  if (status == 0 && m_AbortRequest == 1) status = OBR_STATUS_STOPPED;
  while (status == 0) {
    status = OsWrap_WaitSemaphore(&m_CacheSemaphore);
    if (status) break;
    if (m_AbortRequest == 1) {
      status = OBR_STATUS_STOPPED;
      break;
    }
    Cobr_CacheObject* object = GetDirtyCacheObject();
    if (!object) {
      status = OBR_STATUS_NO_MEMORY;
      break;
    }
    const uint32_t size = object->m_Size;
    if (size == 0) {
      MarkDirtyCacheObjectAsClean(object);
      break;
    }
    status = m_CopyDestination->Write10(object->m_Data, size, object->m_Address, object->m_LBCount);
    if (status == 0) {
      m_CopyBlocksWritten += static_cast<int>(object->m_LBCount);
      const int span = m_CopySessionEnd - m_CopyNextWritable;
      m_CopyWriteProgress = span > 0 ? m_CopyBlocksWritten * 100 / span : 0;
      if (!ReportCopyProgress()) status = OBR_STATUS_STOPPED;
    }
    MarkDirtyCacheObjectAsClean(object);
  }
  if (status) {
    m_CopyWriterStatus = status;
    // A producer waiting for a clean object is released.
    while (Cobr_CacheObject* left = GetDirtyCacheObject()) MarkDirtyCacheObjectAsClean(left);
    COPY_TRACE(fn, "Thread exit with failure, error code %d(0x%04X).\n", OBR_CODE_ARGS(status));
  }
  // The last act: the caller may go on as soon as the event is set.
  OsWrap_SetEvent(&m_DoneEvent);
  return status;
}

void Cobr_Core::UpdateReadProgress(int runningLBA) {
  // The first session's pre-gap lies before address 0: a share below
  // nothing is nothing read yet, not a negative one that the unsigned
  // overall percentage would turn into billions.
  const int share = m_CopySessionEnd > 0 ? runningLBA * 100 / m_CopySessionEnd : 0;
  m_CopyReadProgress = std::clamp(share, 0, 100);
}

bool Cobr_Core::ReportCopyProgress() {
  if (!m_CopyProgress || m_CopySessionCount == 0) return true;
  const uint32_t overall =
      (static_cast<uint32_t>(m_CopyCurrentSession) * 100 +
       static_cast<uint32_t>((m_CopyReadProgress + m_CopyWriteProgress) / 2) - 100) /
      m_CopySessionCount;
  return m_CopyProgress(m_CopyContext, overall) == 0;
}

void Cobr_Core::CopyMessage(const char* text) {
  if (m_CopyMessage) m_CopyMessage(m_CopyContext, reinterpret_cast<uintptr_t>(text));
}

int Cobr_Core::OpenCopySession(uint32_t sessionFlags) {
  // Track kind 0: the cue sheet sent next says what each track holds.
  int status = m_CopyDestination->OpenSession(sessionFlags, 0);
  if (status) {
    COPY_TRACE("SessionCopyRaw", "OpenSession() failed, status %ld ( 0x%0X )\n",
               OBR_STATUS_ARGS(status));
    return status;
  }
  int valid = 0;
  status = m_CopyDestination->GetNextWritableAddress(&m_CopyNextWritable, &valid);
  if (status)
    COPY_TRACE("SessionCopyRaw", "GetNextWritableAddress() failed, status %ld ( 0x%0X )\n",
               OBR_STATUS_ARGS(status));
  return status;
}
