// SPDX-License-Identifier: GPL-2.0-or-later
// The writer thread of a recording session: it waits for the start event,
// opens the device's side of the session, writes lead-in, pregap and the
// file-system head as the session mode asks, then every queued cache object
// in order, and finishes the disc.
//
// Setting the done event is the thread's last act on the core: whoever
// waits on it may delete the core as soon as it is set, so every cache
// object is back on the clean list and the exit status stored before it.
#include <algorithm>
#include <cstring>
#include <new>

#include "obr/ObrSessionFlags.h"
#include "obr/core/Cobr_Core.h"
#include "obr/core/Cobr_CoreTrace.h"

namespace {

constexpr uint32_t kLB = 2048;
// Blocks written again at LB 0 after a DVD+RW or DVD-RAM session.
constexpr uint32_t kSaveLBs = 20;
constexpr int kFirstPregapLba = -150;
constexpr uint32_t kLeadInPacketLBs = 16;
// Lead-in blocks carry only sub-channel bytes.
constexpr uint32_t kLeadInBytesPerLB = 96;
constexpr int kPregapPackets = 15;
constexpr uint32_t kPregapPacketLBs = 10;
constexpr uint32_t kFileSystemPacketLBs = 21;

#define WRITER_TRACE(...) OBR_CORE_TRACE_AT("CacheThread", __VA_ARGS__)

}  // namespace

struct Cobr_Core::WriterRun {
  Cobr_Device* device = nullptr;
  uint32_t flags = 0;
  uint32_t bytesPerLB = kLB;
  int address = kFirstPregapLba;
  int64_t written = 0;
  int64_t lastPercent = 0;
  bool keepFirst = false;
  uint32_t saveLeft = kSaveLBs;
  uint32_t saved = 0;
  uint8_t save[kSaveLBs * kLB] = {};
};

int Cobr_Core::CacheThread(void* core) { return static_cast<Cobr_Core*>(core)->RunWriter(); }

int Cobr_Core::RunWriter() {
  WRITER_TRACE("Blocked on new session event...\n");
  int status = OsWrap_WaitEvent(&m_StartEvent);
  if (status) {
    WRITER_TRACE("OsWrap_WaitEvent( %p ) failed, status %ld ( 0x%X )\n",
                 static_cast<void*>(&m_StartEvent), OBR_STATUS_ARGS(status));
    ReportCritical(status);
    return EndWriter(status);
  }
  if (m_AbortRequest == 1) {
    status = OBR_STATUS_STOPPED;
    WRITER_TRACE("Allowed to die ( %ld ), status %ld ( 0x%X )\n", 1L, OBR_STATUS_ARGS(status));
    ReportCritical(status);
    return EndWriter(status);
  }
  auto* run = new (std::nothrow) WriterRun;
  if (!run) {
    status = OBR_STATUS_NO_MEMORY;
    ReportCritical(status);
    return EndWriter(status);
  }
  run->device = m_CurrentDevice >= 0 && m_CurrentDevice < OBR_MAX_DEVICES
                    ? m_Devices[m_CurrentDevice]
                    : nullptr;
  if (!run->device) {
    status = OBR_STATUS_BAD_DEVICE;
    WRITER_TRACE("No device %ld, status %ld ( 0x%X )\n", static_cast<long>(m_CurrentDevice),
                 OBR_STATUS_ARGS(status));
    ReportCritical(status);
  } else {
    run->flags = run->device->GetSessionFlags();
    status = OpenDeviceSession(*run);
    if (!status) status = WriteLeadIn(*run);
    if (!status) status = WritePregap(*run);
    if (!status) status = WriteFileSystemPacket(*run);
    if (!status) status = WriteQueuedData(*run);
    if (!status) status = FinishSession(*run);
  }
  delete run;
  return EndWriter(status);
}

int Cobr_Core::OpenDeviceSession(WriterRun& run) {
  Cobr_Device* device = run.device;
  int status = 0;
  if (m_DataMode == OBR_DATA_MODE_AUDIO && (run.flags & OBR_SESSION_SAO)) {
    if (m_TrackCount == 0) {
      status = OBR_STATUS_STOPPED;
      WRITER_TRACE("Number of tracks is 0, aborting.\n");
      ReportCritical(status);
      return status;
    }
    status = device->ContinueWithOpenedSession(m_TrackTable, static_cast<uint32_t>(m_TrackCount));
    if (status) {
      WRITER_TRACE("ContinueWithOpenedSession( %p, %ld ) failed, status %ld ( 0x%X )\n",
                   static_cast<void*>(m_TrackTable), static_cast<long>(m_TrackCount),
                   OBR_STATUS_ARGS(status));
      ReportCritical(status);
    }
    return status;
  }
  uint32_t buffering = 0;
  if ((run.flags & OBR_SESSION_DVD_PACKETS) && device->IsDvd() == 1)
    buffering = 16;
  else if (device->GetInsertedDiscType() == OBR_DISC_BDR)
    buffering = 32;
  if (buffering) {
    // Ends the session as it stands: no trace, no callback.
    status = device->SetWriteBuffering(buffering);
    if (status) return status;
  }
  int trackLength = m_SessionSize + m_PaddingSize;
  status = device->ContinueWithOpenedSession(&trackLength, 1);
  if (status) {
    WRITER_TRACE("ContinueWithOpenedSession( %p, %ld ) failed, status %ld ( 0x%X )\n",
                 static_cast<void*>(&trackLength), 1L, OBR_STATUS_ARGS(status));
    ReportCritical(status);
  }
  return status;
}

int Cobr_Core::WriteLeadIn(WriterRun& run) {
  if (!(run.flags & OBR_SESSION_SAO) || !(run.flags & (OBR_SESSION_RAW | OBR_SESSION_RAW_SUB)))
    return 0;
  // A lead-in that starts at or after the pregap has nothing to write.
  const int leadIn = std::min(run.device->GetLeadInLBA(), kFirstPregapLba);
  run.address = leadIn;
  const int size = kFirstPregapLba - leadIn;
  WRITER_TRACE(
      "SAO RAW or SAO RAW SUB detected, writing lead-in, SAOLBA ( %ld ), Lead-in size in LBs "
      "%ld\n",
      static_cast<long>(leadIn), static_cast<long>(size));
  std::memset(m_Scratch, 0, sizeof m_Scratch);
  for (int i = 0; i < size / static_cast<int>(kLeadInPacketLBs); ++i) {
    const int status = run.device->Write10(m_Scratch, kLeadInPacketLBs * kLeadInBytesPerLB,
                                           run.address, kLeadInPacketLBs);
    if (status) {
      WRITER_TRACE(
          "Lead-in main, [ int ] Write10( %p, %ld, %ld, %ld ) failed, status %ld ( 0x%X )\n",
          static_cast<void*>(m_Scratch), static_cast<long>(kLeadInPacketLBs * kLeadInBytesPerLB),
          static_cast<long>(run.address), static_cast<long>(kLeadInPacketLBs),
          OBR_STATUS_ARGS(status));
      ReportCritical(status);
      return status;
    }
    run.address += kLeadInPacketLBs;
  }
  if (run.address < kFirstPregapLba) {
    const uint32_t rest = static_cast<uint32_t>(kFirstPregapLba - run.address);
    WRITER_TRACE(
        "SAO RAW or SAO RAW SUB detected, writing lead-in, SAOLBA ( %ld ), Padding packet size in "
        "LBs %ld\n",
        static_cast<long>(leadIn), static_cast<long>(rest));
    const int status = run.device->Write10(m_Scratch, rest * kLeadInBytesPerLB, run.address, rest);
    if (status) {
      WRITER_TRACE(
          "Lead-in padding, [ int ] Write10( %p, %ld, %ld, %ld ) failed, status %ld ( 0x%X )\n",
          static_cast<void*>(m_Scratch), static_cast<long>(rest * kLeadInBytesPerLB),
          static_cast<long>(run.address), static_cast<long>(rest), OBR_STATUS_ARGS(status));
      ReportCritical(status);
      return status;
    }
    run.address += static_cast<int>(rest);
  }
  return 0;
}

int Cobr_Core::WritePregap(WriterRun& run) {
  if (!(run.flags & OBR_SESSION_SAO)) return 0;
  WRITER_TRACE("SAO detected, writing pregap, SAOLBA ( %ld )\n", static_cast<long>(run.address));
  if (run.flags & OBR_SESSION_RAW) {
    WRITER_TRACE("SAO RAW detected, LB size in UCHARs %ld -> %ld\n",
                 static_cast<long>(run.bytesPerLB), 2352L);
    run.bytesPerLB = 2352;
  }
  if (run.flags & OBR_SESSION_RAW_SUB) {
    WRITER_TRACE("SAO RAW SUB detected, LB size in UCHARs %ld -> %ld\n",
                 static_cast<long>(run.bytesPerLB), 2448L);
    run.bytesPerLB = 2448;
  }
  if (m_DataMode == OBR_DATA_MODE_AUDIO) run.bytesPerLB = 2352;
  const bool raw = run.flags & (OBR_SESSION_RAW | OBR_SESSION_RAW_SUB);
  // A later session's pre-gap lies where that session starts, not before
  // the disc's first address.
  if (!raw) run.address = m_SessionStartAddress;
  const uint32_t length = kPregapPacketLBs * run.bytesPerLB;
  for (int i = 0; i < kPregapPackets; ++i) {
    std::memset(m_Scratch, 0, sizeof m_Scratch);
    if (raw) {
      FormatPatternMultipleLBs(m_Scratch, kPregapPacketLBs, run.bytesPerLB, run.address,
                               m_DataMode);
      ScrambleMultipleLBs(m_Scratch, kPregapPacketLBs, run.bytesPerLB);
    }
    const int status = run.device->Write10(m_Scratch, length, run.address, kPregapPacketLBs);
    if (status) {
      WRITER_TRACE("Pregap, [ int ] Write10( %p, %ld, %ld, %ld ) failed, status %ld ( 0x%X )\n",
                   static_cast<void*>(m_Scratch), static_cast<long>(length),
                   static_cast<long>(run.address), static_cast<long>(kPregapPacketLBs),
                   OBR_STATUS_ARGS(status));
      ReportCritical(status);
      return status;
    }
    run.address += kPregapPacketLBs;
  }
  return 0;
}

int Cobr_Core::WriteFileSystemPacket(WriterRun& run) {
  if (!(run.flags & OBR_SESSION_ISO9660)) return 0;
  WRITER_TRACE("ISO9660 detected, writing file system packet\n");
  FormatISO9660FileSystemPacket();
  const int status =
      run.device->Write10(m_FileSystemPacket, sizeof m_FileSystemPacket, 0, kFileSystemPacketLBs);
  if (status) {
    WRITER_TRACE("File system packet, Write10( %p, %ld, %ld, %ld ) failed, status %ld ( 0x%X )\n",
                 static_cast<void*>(m_FileSystemPacket),
                 static_cast<long>(sizeof m_FileSystemPacket), 0L,
                 static_cast<long>(kFileSystemPacketLBs), OBR_STATUS_ARGS(status));
    ReportCritical(status);
  }
  return status;
}

int Cobr_Core::WriteQueuedData(WriterRun& run) {
  const _OBR_DISC_TYPE type = run.device->GetInsertedDiscType();
  run.keepFirst =
      m_SessionStartAddress != 0 && (type == OBR_DISC_DVDPLUSRW || type == OBR_DISC_DVDRAM);
  int status = 0;
  for (;;) {
    status = OsWrap_WaitSemaphore(&m_CacheSemaphore);
    if (status) {
      WRITER_TRACE("OsWrap_WaitSemaphore( %p ) failed, status %ld ( 0x%X )\n",
                   static_cast<void*>(&m_CacheSemaphore), OBR_STATUS_ARGS(status));
      ReportCritical(status);
      break;
    }
    if (m_AbortRequest == 1) {
      status = OBR_STATUS_STOPPED;
      WRITER_TRACE("Allowed to die ( %ld ), status %ld ( 0x%X )\n", 1L, OBR_STATUS_ARGS(status));
      ReportCritical(status);
      break;
    }
    Cobr_CacheObject* object = GetDirtyCacheObject();
    if (!object) {
      status = OBR_STATUS_NO_MEMORY;
      WRITER_TRACE("GetDirtyCacheObject() failed, status %ld ( 0x%X )\n", OBR_STATUS_ARGS(status));
      ReportCritical(status);
      break;
    }
    const bool tail = object->m_LBCount == 0;
    if (tail) {
      WRITER_TRACE("Tail packet received ( %ld )\n", static_cast<long>(object->Index()));
    } else {
      status =
          run.device->Write(object->m_Data, object->m_Size, object->m_Address, object->m_LBCount);
      if (run.keepFirst && run.saveLeft) {
        // Blocks beyond the payload's room are never copied.
        const uint32_t blocks =
            std::min({object->m_LBCount, run.saveLeft, OBR_CACHE_OBJECT_SIZE / kLB});
        std::memcpy(run.save + run.saved * kLB, object->m_Data, blocks * kLB);
        run.saved += blocks;
        run.saveLeft -= blocks;
      }
      if (status) {
        WRITER_TRACE("Track, Write( %p, %ld, %ld, %ld ) failed, status %ld ( 0x%X )\n",
                     static_cast<void*>(object->m_Data), static_cast<long>(object->m_Size),
                     static_cast<long>(object->m_Address), static_cast<long>(object->m_LBCount),
                     OBR_STATUS_ARGS(status));
        ReportCritical(status);
        WRITER_TRACE("Error, breaking execution with failure, error code %d(0x%04X).\n",
                     OBR_CODE_ARGS(status));
        // Back on the clean list: a producer waiting for an object must get
        // one, even from a cache of one.
        MarkDirtyCacheObjectAsClean(object);
        break;
      }
      run.written += object->m_LBCount;
      if (m_StatisticCallback) {
        const int64_t total = static_cast<int64_t>(m_SessionSize) + m_PaddingSize;
        const int64_t percent = m_SessionSize < 1 || total < 1 ? 0 : run.written * 100 / total;
        if (percent > run.lastPercent) {
          m_StatisticCallback(static_cast<uint32_t>(percent), m_StatisticContext);
          run.lastPercent = percent;
        }
      }
    }
    MarkDirtyCacheObjectAsClean(object);
    if (tail) {
      WRITER_TRACE("Tail packet received ( %ld ), synchronizing\n",
                   static_cast<long>(object->Index()));
      break;
    }
  }
  if (status) {
    run.device->FlushCache();  // the failure that stopped the loop is the one reported
    WRITER_TRACE(
        "Main writing loop exited, breaking execution with failure, error code %d(0x%04X).\n",
        OBR_CODE_ARGS(status));
  }
  return status;
}

int Cobr_Core::FinishSession(WriterRun& run) {
  Cobr_Device* device = run.device;
  int status = 0;
  if (run.keepFirst) {
    // The disc's first blocks get the session's first blocks, so that it
    // reads as the new session from its start.
    device->FlushCache();
    status = device->Write(run.save, sizeof run.save, 0, kSaveLBs);
    if (status) {
      WRITER_TRACE(
          "Cobr_Device::Write failed, breaking execution with failure, error code "
          "%d(0x%04X).\n",
          OBR_CODE_ARGS(status));
      return status;
    }
  }
  status = device->FlushCache();
  if (status) {
    WRITER_TRACE("FlushCache() for device %ld failed, status %ld ( 0x%X )\n",
                 static_cast<long>(m_CurrentDevice), OBR_STATUS_ARGS(status));
    ReportCritical(status);
    return status;
  }
  if (m_KeepDiscSessionOpen != 0) return 0;
  status = device->CloseSession();
  if (status) {
    WRITER_TRACE("CloseSession() for device %ld failed, status %ld ( 0x%X )\n",
                 static_cast<long>(m_CurrentDevice), OBR_STATUS_ARGS(status));
    ReportCritical(status);
    return status;
  }
  if (!(run.flags & OBR_SESSION_EJECT)) {
    WRITER_TRACE("Ejecting the disc skipped by user\n");
    return 0;
  }
  WRITER_TRACE("Ejecting the disc...\n");
  status = device->Eject();
  if (status) {
    WRITER_TRACE("Eject() for device %ld failed, status %ld ( 0x%X )\n",
                 static_cast<long>(m_CurrentDevice), OBR_STATUS_ARGS(status));
    ReportCritical(status);
  }
  return status;
}

int Cobr_Core::EndWriter(int status) {
  // The end is published first: a producer may be waiting for a clean
  // object while it holds the core lock, so publishing must not need that
  // lock, and once the producer gets its object its next Write must see
  // that nobody writes any more.
  StoreWriterExitStatus(status);
  // A producer waiting for a clean object is released, and the queued
  // objects of a failed session are dropped. Only queued objects are moved:
  // the one a producer holds between taking and queuing it is left to it,
  // since putting it on the clean list too would link it into both lists.
  while (Cobr_CacheObject* queued = GetDirtyCacheObject()) MarkDirtyCacheObjectAsClean(queued);
  // Traced while the waiter still waits: once the event is set, neither
  // the core nor the log callback may be there any more.
  WRITER_TRACE("EXITing with %s, exit code %ld ( 0x%X )\n", status ? "failure" : "success",
               OBR_STATUS_ARGS(status));
  const int setStatus = OsWrap_SetEvent(&m_DoneEvent);
  if (setStatus && status == 0) {
    // Nobody is woken by an event that could not be set: the core is
    // still there to report it.
    status = setStatus;
    WRITER_TRACE("OsWrap_SetEvent( %p ) failed, status %ld ( 0x%X )\n",
                 static_cast<void*>(&m_DoneEvent), OBR_STATUS_ARGS(status));
    ReportCritical(status);
    StoreWriterExitStatus(status);
    WRITER_TRACE("EXITing with %s, exit code %ld ( 0x%X )\n", "failure", OBR_STATUS_ARGS(status));
  }
  return status;
}
