// SPDX-License-Identifier: GPL-2.0-or-later
// The recording session of the core: opening it on a device, declaring
// its file or audio tracks, queuing data for the writer thread, and
// closing it.
//
// A session ends in one of two ways: CloseSession waits for the writer to
// finish, or the writer stops on its own (abort, drive failure) and every
// later Write answers with that. Either way CloseSession leaves the core
// idle and usable for the next session once the writer is gone.
#include <algorithm>
#include <cstring>

#include "obr/ObrSessionFlags.h"
#include "obr/core/Cobr_Core.h"
#include "obr/core/Cobr_CoreTrace.h"
#include "obr/os/Cobr_SpinLock.h"

namespace {

constexpr uint32_t kSesLB = 2048;
constexpr uint32_t kSesAudioLB = 2352;
constexpr uint32_t kSesRawLB = 2352;
constexpr uint32_t kSesRawSubLB = 2448;
constexpr int kSesPregapLBs = 150;
// Where the first session's pre-gap starts, before address 0.
constexpr int kSesFirstPregapAddress = -kSesPregapLBs;
constexpr int kSesHeadLBs = 21;
constexpr int kSesDvdPadTarget = 524'288;
constexpr int kSesPregapObjects = 15;
constexpr uint32_t kSesPregapObjectLBs = 10;
constexpr uint32_t kSesNameRoom = 13;
constexpr int kSesCleanWaitMs = 4;
constexpr int kSesPaddingChunkLBs = 16;
constexpr uint32_t kSesCloseSettleMs = 500;

}  // namespace

uint32_t Cobr_Core::BytesPerLB() const {
  if (m_DataMode == OBR_DATA_MODE_AUDIO) return kSesAudioLB;
  if (!(m_SessionFlags & OBR_SESSION_SAO)) return kSesLB;
  if (m_SessionFlags & OBR_SESSION_RAW_SUB) return kSesRawSubLB;
  if (m_SessionFlags & OBR_SESSION_RAW) return kSesRawLB;
  return kSesLB;
}

int Cobr_Core::OpenSession(uint8_t device, uint32_t modeBits, uint8_t dataMode) {
  int status = 0;
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_Core::OpenSession(): EXITing with failure, was not initialized properly, status %ld "
        "( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return m_InitStatus;
  }
  if (m_Busy) {
    status = OBR_STATUS_NOT_READY;
    obri_TraceLine(
        "Cobr_Core::OpenSession(): EXITing with failure, session is opened already, status %ld ( "
        "0x%X )\n",
        OBR_STATUS_ARGS(status));
    return status;
  }
  Cobr_Device* drive = DeviceFor(device, "OpenSession", &status);
  if (!drive) return status;
  const bool raw = modeBits & (OBR_SESSION_RAW | OBR_SESSION_RAW_SUB);
  if (dataMode == OBR_DATA_MODE_AUDIO &&
      (raw || (modeBits & (OBR_SESSION_ISO9660 | OBR_SESSION_MULTISESSION)))) {
    status = OBR_STATUS_INVALID;
    OBR_CORE_TRACE_AT("OpenSession",
                      "Only TAO or SAO (no sub, no raw, no multisession, no ISO9660) currently "
                      "supported for burning audio data.\n");
    return status;
  }
  if ((modeBits & OBR_SESSION_RAW) && (modeBits & OBR_SESSION_ISO9660)) {
    status = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_Core::OpenSession(): EXITing with failure, ISO9660 is not supported with RAW mode ( "
        "0x%08X ), status %ld ( 0x%X )\n",
        modeBits, OBR_STATUS_ARGS(status));
    return status;
  }
  if ((modeBits & OBR_SESSION_SAO) && dataMode == OBR_DATA_MODE_2 && !raw) {
    status = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_Core::OpenSession(): EXITing with failure, MODE2 is not supported with SAO mode ( "
        "0x%08X ), status %ld ( 0x%X )\n",
        modeBits, OBR_STATUS_ARGS(status));
    return status;
  }
  // Modes 0 to 2 only: anything else has no sector layout.
  if (dataMode > OBR_DATA_MODE_2) return OBR_STATUS_INVALID;

  OsWrap_ResetEvent(&m_DoneEvent);
  status = OsWrap_ResetEvent(&m_StartEvent);
  if (status) {
    obri_TraceLine(
        "Cobr_Core::OpenSession(): EXITing with failure, OsWrap_ResetEvent( %p ) failed, status "
        "%ld ( 0x%X )\n",
        static_cast<void*>(&m_StartEvent), OBR_STATUS_ARGS(status));
    return status;
  }
  status = OsWrap_CreateSemaphore(&m_CacheSemaphore);
  if (status) {
    obri_TraceLine(
        "Cobr_Core::OpenSession(): EXITing with failure, OsWrap_CreateSemaphore( %p ) failed, "
        "status %ld ( 0x%X )\n",
        static_cast<void*>(&m_CacheSemaphore), OBR_STATUS_ARGS(status));
    return status;
  }
  m_CurrentDevice = device - 1;
  m_DataMode = dataMode;
  status = drive->OpenSession(modeBits, dataMode);
  if (status) {
    obri_TraceLine(
        "Cobr_Core::OpenSession(): EXITing with failure, OpenSession( 0x%08X ) failed, status %ld "
        "( 0x%X )\n",
        modeBits, OBR_STATUS_ARGS(status));
    OsWrap_DestroySemaphore(&m_CacheSemaphore);
    return status;
  }
  // The device may have dropped bits its disc cannot do (SAO on DVD).
  m_SessionFlags = drive->GetSessionFlags();
  status = AllocateCacheMemory();
  if (status) {
    obri_TraceLine(
        "Cobr_Core::OpenSession(): EXITing with failure, AllocateCacheMemory() failed, status %ld "
        "( 0x%X )\n",
        OBR_STATUS_ARGS(status));
    OsWrap_DestroySemaphore(&m_CacheSemaphore);
    return status;
  }
  InvalidateCache();
  int address = 0;
  drive->GetNextWritableAddress(&address, nullptr);
  m_CurrentAddress = address;
  m_SessionStartAddress = address;
  if (m_SessionFlags & OBR_SESSION_SAO) {
    // The drive's next writable address is where the track's data starts
    // (on a blank disc the device has already put its pre-gap's start,
    // -150, in its place): a later session's pre-gap lies before it.
    if (address != kSesFirstPregapAddress) m_SessionStartAddress = address - kSesPregapLBs;
    m_CurrentAddress = m_SessionStartAddress + kSesPregapLBs;
    if (m_SessionFlags & OBR_SESSION_RAW) m_CurrentAddress += kSesPregapLBs;
  }
  if (m_SessionFlags & OBR_SESSION_ISO9660) {
    OBR_CORE_TRACE_AT("OpenSession",
                      "Cobr_Core::OpenSession(): Updating Next Writable Address with ISO9660 file "
                      "system overhead\n");
    m_CurrentAddress += kSesHeadLBs;
  }
  m_Busy = 1;
  m_WriterExitStatus = 0;
  m_AbortRequest = 0;
  m_PaddingSize = 0;
  m_SessionSize = 0;
  m_LBsQueued = 0;
  status = OsWrap_CreateThread(&Cobr_Core::CacheThread, this);
  if (status) {
    obri_TraceLine(
        "Cobr_Core::OpenSession(): EXITing with failure, OsWrap_CreateThread( %p, %p ) failed, "
        "status %ld ( 0x%X )\n",
        reinterpret_cast<void*>(&Cobr_Core::CacheThread), static_cast<void*>(this),
        OBR_STATUS_ARGS(status));
    OsWrap_DestroySemaphore(&m_CacheSemaphore);
    m_Busy = 0;
    return status;
  }
  m_KeepDiscSessionOpen = 1;
  return 0;
}

int Cobr_Core::CreateFile(const char* name, int sizeInLBs) {
  if (m_InitStatus) return m_InitStatus;
  if (!m_Busy) {
    obri_TraceLine(
        "Cobr_Core::CreateFile(): EXITing with failure, session is NOT opened yet, status %ld ( "
        "0x%X )\n",
        OBR_STATUS_ARGS(OBR_STATUS_NOT_READY));
    return OBR_STATUS_NOT_READY;
  }
  // A negative size would wrap the file's length in the ISO 9660 head.
  if (!name || sizeInLBs < 0) return OBR_STATUS_INVALID;
  std::memset(m_SessionFileName, 0, sizeof m_SessionFileName);
  std::memcpy(m_SessionFileName, name, ::strnlen(name, kSesNameRoom));
  OsWrap_StringUpRegister(m_SessionFileName);
  m_SessionSize = sizeInLBs;
  m_LBsQueued = 0;
  if (m_SessionFlags & OBR_SESSION_ISO9660) {
    OBR_CORE_TRACE_AT(
        "CreateFile",
        "Cobr_Core::CreateFile(): Updating file size with ISO9660 file system overhead\n");
    m_SessionSize += kSesHeadLBs;
    m_LBsQueued += kSesHeadLBs;
  }
  m_PaddingSize = 0;
  int dvd = 0;
  IsDvd(static_cast<uint8_t>(m_CurrentDevice + 1), &dvd);
  if (dvd == 1 && m_SessionSize < kSesDvdPadTarget && (m_SessionFlags & OBR_SESSION_DVD_PAD) &&
      !(m_SessionFlags & OBR_SESSION_MULTISESSION))
    m_PaddingSize = kSesDvdPadTarget - m_SessionSize;
  return 0;
}

int Cobr_Core::CreateTracksFile(const char* name, const int* trackSizesInLBs, uint32_t trackCount) {
  if (!name || !trackSizesInLBs || trackCount == 0) {
    OBR_CORE_TRACE_AT(
        "CreateTracksFile",
        "Null pointer given p__PCHAR__TracksFileName=%p, p__PINT__TrackSizesInLBs=%p, "
        "p__ULONG__NumberOfTracks = %d.\n",
        static_cast<const void*>(name), static_cast<const void*>(trackSizesInLBs),
        static_cast<int>(trackCount));
    return OBR_STATUS_INVALID;
  }
  // The cue sheet has room for this many tracks; sizes must be real.
  if (trackCount > OBR_MAX_AUDIO_TRACKS) return OBR_STATUS_INVALID;
  int64_t total = static_cast<int64_t>(kSesPregapLBs) * (trackCount - 1);
  for (uint32_t i = 0; i < trackCount; ++i) {
    if (trackSizesInLBs[i] <= 0) return OBR_STATUS_INVALID;
    total += trackSizesInLBs[i];
  }
  if (total > INT32_MAX) return OBR_STATUS_INVALID;
  const auto bytes = static_cast<int32_t>(trackCount * sizeof(int));
  auto* table = static_cast<int*>(OsWrap_AllocateMemory(bytes));
  if (!table) {
    OBR_CORE_TRACE_AT("CreateTracksFile", "Could not allocate %d bytes, aborting.\n", bytes);
    return OBR_STATUS_NO_MEMORY;
  }
  std::memcpy(table, trackSizesInLBs, static_cast<size_t>(bytes));
  if (m_TrackTable) OsWrap_FreeMemory(m_TrackTable);
  m_TrackTable = table;
  m_TrackCount = static_cast<int>(trackCount);
  m_CurrentTrack = 0;
  m_NextTrackBoundary = 0;
  m_BoundarySet = 0;
  const int status = CreateFile(name, static_cast<int>(total));
  if (status) OBR_CORE_TRACE_AT("CreateTracksFile", "Cobr_Core::CreateFile failed, aborting.\n");
  return status;
}

int Cobr_Core::CloseFile() {
  if (m_InitStatus) return m_InitStatus;
  if (m_Busy) return 0;
  obri_TraceLine(
      "Cobr_Core::CloseFile(): EXITing with failure, session is NOT opened yet, status %ld ( 0x%X "
      ")\n",
      OBR_STATUS_ARGS(OBR_STATUS_NOT_READY));
  return OBR_STATUS_NOT_READY;
}

int Cobr_Core::GetSessionInfo(uint32_t* freeLBs, uint16_t* writeSpeed, int* currentAddress) {
  if (m_InitStatus) return m_InitStatus;
  if (!m_Busy) {
    obri_TraceLine(
        "Cobr_Core::GetSessionInfo(): EXITing with failure, session is NOT opened yet, status %ld "
        "( 0x%X )\n",
        OBR_STATUS_ARGS(OBR_STATUS_NOT_READY));
    return OBR_STATUS_NOT_READY;
  }
  Cobr_Device* drive = m_Devices[m_CurrentDevice];
  if (freeLBs) *freeLBs = drive->GetFreeLBs();
  if (writeSpeed) *writeSpeed = drive->GetCurrentWriteSpeed();
  if (currentAddress) *currentAddress = m_CurrentAddress;
  return 0;
}

int Cobr_Core::FailWrite(int status) {
  OBR_CORE_TRACE_AT("Write",
                    "Cobr_Core::Write(): EXITing with failure, GetCleanCacheObject( %ld, %p, %p ) "
                    "failed, status %ld ( 0x%X )\n",
                    static_cast<long>(kSesCleanWaitMs), static_cast<void*>(&m_StartEvent),
                    static_cast<void*>(&status), OBR_STATUS_ARGS(status));
  OBR_CORE_TRACE_AT("Write",
                    "Cache object is null, breaking execution with failure, error code "
                    "%d(0x%04X).\n",
                    OBR_CODE_ARGS(status));
  return status;
}

// One cache object of `size` bytes (zeros when `data` is null) at the
// current address, handed to the writer.
int Cobr_Core::QueueObject(const uint8_t* data, uint32_t size, uint32_t bytesPerLB) {
  int status = 0;
  Cobr_CacheObject* object = GetCleanCacheObject(kSesCleanWaitMs, &m_StartEvent, &status);
  if (!object) return FailWrite(status ? status : OBR_STATUS_NO_MEMORY);
  if (data)
    std::memcpy(object->m_Data, data, size);
  else
    std::memset(object->m_Data, 0, size);
  object->m_Size = size;
  object->m_LBCount = size / bytesPerLB;
  if ((m_SessionFlags & OBR_SESSION_SAO) &&
      (m_SessionFlags & (OBR_SESSION_RAW | OBR_SESSION_RAW_SUB)) && data)
    ScrambleMultipleLBs(object->m_Data, object->m_LBCount, bytesPerLB);
  m_LBsQueued += static_cast<int>(object->m_LBCount);
  object->m_Address = m_CurrentAddress;
  m_CurrentAddress += static_cast<int>(object->m_LBCount);
  MarkCleanCacheObjectAsDirty(object);
  status = OsWrap_SignalSemaphore(&m_CacheSemaphore);
  if (status) {
    OBR_CORE_TRACE_AT("Write",
                      "Cobr_Core::Write(): EXITing with failure, OsWrap_SignalSemaphore( %p ) "
                      "failed, status %ld ( 0x%X )\n",
                      static_cast<void*>(&m_CacheSemaphore), OBR_STATUS_ARGS(status));
    OBR_CORE_TRACE_AT("Write",
                      "OsWrap_SignalSemaphore failed, breaking execution with failure, error code "
                      "%d(0x%04X).\n",
                      OBR_CODE_ARGS(status));
  }
  return status;
}

int Cobr_Core::QueuePregap() {
  for (int i = 0; i < kSesPregapObjects; ++i) {
    const int status = QueueObject(nullptr, kSesPregapObjectLBs * kSesAudioLB, kSesAudioLB);
    if (status) return status;
  }
  return 0;
}

// Audio at once-per-session mode is cut at the end of each track, and the
// next track's pregap queued right behind the track's last block, so that
// every track starts where the cue sheet says it does.
int Cobr_Core::QueueData(const uint8_t* data, uint32_t size) {
  const uint32_t bytesPerLB = BytesPerLB();
  const bool tracks = m_DataMode == OBR_DATA_MODE_AUDIO && (m_SessionFlags & OBR_SESSION_SAO) &&
                      m_TrackTable && m_TrackCount > 0 && size != 0;
  if (!tracks) return QueueObject(data, size, bytesPerLB);
  if (!m_BoundarySet) {
    m_BoundarySet = 1;
    m_NextTrackBoundary = m_CurrentAddress + m_TrackTable[0];
  }
  while (size) {
    uint32_t piece = size;
    if (m_CurrentAddress < m_NextTrackBoundary) {
      const uint32_t room =
          static_cast<uint32_t>(m_NextTrackBoundary - m_CurrentAddress) * kSesAudioLB;
      if (piece > room) {
        OBR_CORE_TRACE_AT("Write",
                          "Track boundary wasn't hit correctly. Boundary = %ld, Current = %ld, "
                          "Data size = %ld.\n",
                          static_cast<long>(m_NextTrackBoundary),
                          static_cast<long>(m_CurrentAddress),
                          static_cast<long>(size / kSesAudioLB));
        piece = room;
      }
    }
    int status = QueueObject(data, piece, kSesAudioLB);
    if (status) return status;
    data += piece;
    size -= piece;
    if (m_CurrentAddress != m_NextTrackBoundary) continue;
    OBR_CORE_TRACE_AT("Write", "Track boundary was exactly hit at %ld.\n",
                      static_cast<long>(m_CurrentAddress));
    // The last track has no pregap behind it.
    if (m_CurrentTrack + 1 >= m_TrackCount) continue;
    ++m_CurrentTrack;
    m_NextTrackBoundary += m_TrackTable[m_CurrentTrack] + kSesPregapLBs;
    status = QueuePregap();
    if (status) return status;
  }
  return 0;
}

int Cobr_Core::Write(const uint8_t* data, uint32_t size) {
  int status = 0;
  {
    Cobr_SpinLock hold(&m_CoreLock);
    if (!m_Busy) {
      status = OBR_STATUS_NOT_READY;
      obri_TraceLine(
          "Cobr_Core::Write(): EXITing with failure, session is NOT opened yet, status %ld ( 0x%X "
          ")\n",
          OBR_STATUS_ARGS(status));
      OBR_CORE_TRACE_AT(
          "Write", "Session is not open, breaking execution with failure, error code %d(0x%04X).\n",
          OBR_CODE_ARGS(status));
    } else if (m_WriterExitStatus) {
      status = OBR_STATUS_STOPPED;
      OBR_CORE_TRACE_AT(
          "Write",
          "Cache thread died already, breaking execution with failure, error code %d(0x%04X).\n",
          OBR_CODE_ARGS(status));
    } else if (size > OBR_CACHE_OBJECT_SIZE) {
      status = OBR_STATUS_BAD_BUFFER;
      obri_TraceLine(
          "Cobr_Core::Write(): EXITing with failure, buffer size ( %ld ) exceeds upper limit ( %ld "
          "), status %ld ( 0x%X )\n",
          static_cast<long>(size), static_cast<long>(OBR_CACHE_OBJECT_SIZE),
          OBR_STATUS_ARGS(status));
      OBR_CORE_TRACE_AT(
          "Write",
          "To large buffer given, breaking execution with failure, error code %d(0x%04X).\n",
          OBR_CODE_ARGS(status));
    } else if (size != 0 && m_LBsQueued >= m_SessionSize + m_PaddingSize) {
      status = OBR_STATUS_NOT_READY;
      obri_TraceLine(
          "Cobr_Core::Write(): EXITing with failure, LBs written ( %ld ) exceeds file size in LBs "
          "( %ld ), padding ( %ld ), status %ld ( 0x%X )\n",
          static_cast<long>(m_LBsQueued), static_cast<long>(m_SessionSize),
          static_cast<long>(m_PaddingSize), OBR_STATUS_ARGS(status));
      OBR_CORE_TRACE_AT(
          "Write",
          "End-of-file has reached, breaking execution with failure, error code %d(0x%04X).\n",
          OBR_CODE_ARGS(status));
    } else if (size != 0 && !data) {
      status = OBR_STATUS_BAD_BUFFER;
    } else {
      status = QueueData(data, size);
    }
  }
  if (status)
    OBR_CORE_TRACE_AT("Write", "Exiting  with failure, error code %d(0x%04X).\n",
                      OBR_CODE_ARGS(status));
  return status;
}

int Cobr_Core::CloseSession(int closeDiscSession) {
  if (m_InitStatus) return m_InitStatus;
  if (!m_Busy) {
    obri_TraceLine(
        "Cobr_Core::CloseSession(): EXITing with failure, session is NOT opened yet, status %ld ( "
        "0x%X )\n",
        OBR_STATUS_ARGS(OBR_STATUS_NOT_READY));
    return OBR_STATUS_NOT_READY;
  }
  int status = 0;
  bool paddingFailed = false;
  if (m_PaddingSize > 0) {
    std::memset(m_Scratch, 0, sizeof m_Scratch);
    int remaining = m_PaddingSize;
    while (remaining > 0) {
      if (m_AbortRequest == 1) {
        OBR_CORE_TRACE_AT("CloseSession", "Do not sending padding LBs as operation has aborted.\n");
        break;
      }
      if (m_StatisticCallback && m_StatisticCallback(OBR_STATISTIC_PADDING, m_StatisticContext)) {
        OBR_CORE_TRACE_AT("CloseSession", "Aborting padding LBs writing by user request.\n");
        break;
      }
      const int n = std::min(remaining, kSesPaddingChunkLBs);
      status = Write(m_Scratch, static_cast<uint32_t>(n) * kSesLB);
      if (status) {
        OBR_CORE_TRACE_AT(
            "CloseSession",
            "Write of padding LB failed, breaking execution with failure, error code %d(0x%04X).\n",
            OBR_CODE_ARGS(status));
        paddingFailed = true;
        break;
      }
      remaining -= n;
    }
  }
  if (paddingFailed) {
    OBR_CORE_TRACE_AT(
        "CloseSession",
        "Write of padding LBs failed, breaking execution with failure, error code %d(0x%04X).\n",
        OBR_CODE_ARGS(status));
  } else {
    if (closeDiscSession == 1) m_KeepDiscSessionOpen = 0;
    status = Write(m_Scratch, 0);
    if (status) {
      obri_TraceLine(
          "Cobr_Core::CloseSession(): EXITing with failure, Write( %p, %ld ) failed, status %ld ( "
          "0x%X )\n",
          static_cast<void*>(m_Scratch), 0L, OBR_STATUS_ARGS(status));
      // A writer that is still there waits for the tail packet: the session
      // stays open for another try. One that has ended needs none, and is
      // collected below so that the core is free again.
      if (!m_WriterExitStatus) return status;
    }
  }
  status = OsWrap_SetEvent(&m_StartEvent);
  if (status) {
    obri_TraceLine(
        "Cobr_Core::CloseSession(): EXITing with failure, OsWrap_SetEvent( %p ) failed, status %ld "
        "( 0x%X )\n",
        static_cast<void*>(&m_StartEvent), OBR_STATUS_ARGS(status));
    return status;
  }
  // The writer's every drive wait is bounded (ExecuteCDB's retries,
  // WaitForReady's attempts), so this wait is too.
  OBR_CORE_TRACE_AT("CloseSession",
                    "Cobr_Core::CloseSession(): Blocked on ready session event...\n");
  status = OsWrap_WaitEvent(&m_DoneEvent);
  if (status) {
    obri_TraceLine(
        "Cobr_Core::CloseSession(): EXITing with failure, OsWrap_WaitEvent( %p ) failed, status "
        "%ld ( 0x%X )\n",
        static_cast<void*>(&m_DoneEvent), OBR_STATUS_ARGS(status));
    return status;
  }
  OsWrap_Sleep(kSesCloseSettleMs);
  status = OsWrap_DestroySemaphore(&m_CacheSemaphore);
  if (status) {
    obri_TraceLine(
        "Cobr_Core::CloseSession(): EXITing with failure, OsWrap_DestroySemaphore( %p ) failed, "
        "status %ld ( 0x%X )\n",
        static_cast<void*>(&m_CacheSemaphore), OBR_STATUS_ARGS(status));
    m_Busy = 0;
    return status;
  }
  m_Busy = 0;
  const int exitStatus = m_WriterExitStatus;
  if (exitStatus) {
    obri_TraceLine(
        "Cobr_Core::CloseSession(): EXITing with failure, cache thread exit code is bad, status "
        "%ld ( 0x%X )\n",
        OBR_STATUS_ARGS(exitStatus));
    return exitStatus;
  }
  if (m_TrackTable) OsWrap_FreeMemory(m_TrackTable);
  m_TrackTable = nullptr;
  m_TrackCount = 0;
  m_CurrentTrack = 0;
  m_NextTrackBoundary = 0;
  m_BoundarySet = 0;
  return 0;
}
