// SPDX-License-Identifier: GPL-2.0-or-later
// Cobr_Core: construction with the device table, destruction, and the
// checks every per-device method starts with.
#include "obr/core/Cobr_Core.h"

#include <cstring>

#include "obr/os/obri_Trace.h"

namespace {

// Brings the core up in stages and takes it down again. The first failing stage leaves its code in
// m_InitStatus, which the destructor and DeviceFor both test before touching anything else.
// DeviceFor turns a caller's number into a table entry, EnterBusy claims the one busy mark, and
// the last two methods carry the writer thread's results out.
constexpr const char* kSessionFileName = "FILENAME.BIN";

}  // namespace

Cobr_Core::Cobr_Core(int cacheObjects) : Cobr_CacheManager(cacheObjects) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_Core::Cobr_Core(): EXITing with failure, parent object (cache manager) was not "
        "initialized properly, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  m_InitStatus = OsWrap_CreateEvent(&m_StartEvent);
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_Core::Cobr_Core(): EXITing with failure, OsWrap_CreateEvent( %p ) failed, status "
        "%ld ( 0x%X )\n",
        static_cast<void*>(&m_StartEvent), OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  m_InitStatus = OsWrap_CreateEvent(&m_DoneEvent);
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_Core::Cobr_Core(): EXITing with failure, OsWrap_CreateEvent( %p ) failed, status "
        "%ld ( 0x%X )\n",
        static_cast<void*>(&m_DoneEvent), OBR_STATUS_ARGS(m_InitStatus));
    // The destructor returns early when m_InitStatus is set, so the start event has to be released
    // here or it would leak.
    OsWrap_DestroyEvent(&m_StartEvent);
    return;
  }

  // Probe every number; the drives that answer are packed in probe order,
  // so device k is the k-th drive that answered. A drive that does not
  // answer is never an error of the core.
  for (Cobr_Device*& slot : m_Devices) slot = nullptr;
  m_DeviceCount = 0;
  for (int number = 0; number < OBR_MAX_DEVICES; ++number) {
    Cobr_Device* device = new Cobr_Device(number);
    if (!device) {
      obri_TraceLine(
          "Cobr_Core::Cobr_Core(): WARNING! new Cobr_Device( %ld ) failed, status %ld ( 0x%X )\n",
          static_cast<long>(number), OBR_STATUS_ARGS(OBR_STATUS_NO_MEMORY));
      continue;
    }
    if (device->GetInitStatus()) {
      // The count does not advance, so the table keeps no gaps: if only numbers 0 and 3 answer,
      // they fill slots 0 and 1 and callers reach them as devices 1 and 2.
      delete device;
      continue;
    }
    m_Devices[m_DeviceCount++] = device;
  }
  for (int k = 0; k < m_DeviceCount; ++k) {
    Cobr_Device* device = m_Devices[k];
    obri_TraceLine(
        "Cobr_Core::Cobr_Core(): Device %ld from %ld, Vendor Id <%s>, Product Id <%s>, Burner "
        "flags 0x%08X, Internal number %ld\n",
        static_cast<long>(k) + 1, static_cast<long>(m_DeviceCount), device->GetVendorId(),
        device->GetProductId(), device->GetBurnerFlags(),
        static_cast<long>(device->GetDeviceNumber()));
  }

  // This is a table slot counted from 0, as the writer thread indexes m_Devices with it directly,
  // unlike the 1-based numbers callers pass.
  m_CurrentDevice = 0;
  m_Busy = 0;
  m_KeepDiscSessionOpen = 0;
  m_WriterExitStatus = 0;
  m_AbortRequest = 0;
  m_CriticalCallback = nullptr;
  m_CriticalContext = nullptr;
  m_StatisticCallback = nullptr;
  m_StatisticContext = nullptr;
  m_CurrentAddress = 0;
  m_SessionSize = 0;
  m_PaddingSize = 0;
  m_TrackTable = nullptr;
  m_TrackCount = 0;
  m_CurrentTrack = 0;
  m_NextTrackBoundary = 0;
  m_BoundarySet = 0;
  m_LBsQueued = 0;
  OsWrap_CreateCriticalSection(&m_CoreLock);
  std::memset(m_Scratch, 0, sizeof m_Scratch);
  std::memset(m_FileSystemPacket, 0, sizeof m_FileSystemPacket);
  std::memset(m_SessionFileName, 0, sizeof m_SessionFileName);
  std::strcpy(m_SessionFileName, kSessionFileName);
  m_DataMode = 1;
}

// A session must be closed before the core goes: the writer thread is not
// waited for here.
Cobr_Core::~Cobr_Core() {
  // A failed constructor has already released its own events and never reached the device table or
  // the core lock. The cache manager's destructor still runs after this return.
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_Core::~Cobr_Core(): EXITing with failure, was not initialized properly, status %ld "
        "( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  OsWrap_DestroyEvent(&m_StartEvent);
  OsWrap_DestroyEvent(&m_DoneEvent);
  // Runs over the whole table, not just the filled part; deleting a null slot does nothing.
  for (int k = OBR_MAX_DEVICES - 1; k >= 0; --k) {
    delete m_Devices[k];
    m_Devices[k] = nullptr;
  }
  m_DeviceCount = 0;
  if (m_TrackTable) {
    OsWrap_FreeMemory(m_TrackTable);
    m_TrackTable = nullptr;
  }
  OsWrap_DestroyCriticalSection(&m_CoreLock);
}

// Also the highest device number DeviceFor accepts; it stays 0 when construction failed.
int Cobr_Core::GetNumberOfDevices() { return m_DeviceCount; }

// Only raises a mark. The writer thread tests it after its start event and after each semaphore
// wait, so a block write already under way is completed first.
void Cobr_Core::Abort() { m_AbortRequest = 1; }

Cobr_Device* Cobr_Core::DeviceFor(uint8_t device, const char* method, int* status,
                                  bool trayWording) {
  if (m_InitStatus) {
    *status = m_InitStatus;
    obri_TraceLine(trayWording ? "Cobr_Core::%s(): EXITing with failure, object was NOT "
                                 "initialized properly, status %ld ( 0x%X )\n"
                               : "Cobr_Core::%s(): EXITing with failure, was not initialized "
                                 "properly, status %ld ( 0x%X )\n",
                   method, OBR_STATUS_ARGS(*status));
    return nullptr;
  }
  // With two drives in the table, 1 and 2 pass and map to slots 0 and 1, while 0 and 3 are
  // refused. Testing the range first keeps the slot lookup inside the table.
  if (device < 1 || device > m_DeviceCount || !m_Devices[device - 1]) {
    *status = OBR_STATUS_BAD_DEVICE;
    obri_TraceLine(
        "Cobr_Core::%s(): EXITing with failure, drive %ld is out of range %ld, status %ld ( 0x%X "
        ")\n",
        method, static_cast<long>(device), static_cast<long>(m_DeviceCount),
        OBR_STATUS_ARGS(*status));
    return nullptr;
  }
  *status = 0;
  return m_Devices[device - 1];
}

// On true the caller holds the mark and has to see that it is cleared, as nothing here does so. On
// false the mark belongs to another operation and must be left set.
bool Cobr_Core::EnterBusy(const char* method, int* status) {
  if (m_Busy) {
    *status = OBR_STATUS_NOT_READY;
    obri_TraceLine(
        "Cobr_Core::%s(): EXITing with failure, session is opened already, status %ld ( 0x%X )\n",
        method, OBR_STATUS_ARGS(*status));
    return false;
  }
  m_Busy = 1;
  return true;
}

// Runs the callback on the calling thread, which is the writer thread for session errors, and
// ignores its result. Without a callback the status is dropped.
void Cobr_Core::ReportCritical(int status) {
  if (m_CriticalCallback) m_CriticalCallback(static_cast<uint32_t>(status), m_CriticalContext);
}

// EndWriter may call this twice: a done event that cannot be set replaces a stored success with
// its own failure.
void Cobr_Core::StoreWriterExitStatus(int status) { m_WriterExitStatus = status; }
