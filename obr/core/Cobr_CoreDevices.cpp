// SPDX-License-Identifier: GPL-2.0-or-later
// Per-device operations of the recording core: description, speeds, erase,
// tray, lock, error recovery, release and the session callbacks.
#include <cstring>

#include "obr/core/Cobr_Core.h"
#include "obr/os/obri_Trace.h"

namespace {

// Erase flag: eject the disc when the erase is done.
constexpr uint32_t kEraseEject = 0x2;

// Clears the busy mark on every way out of a busy operation.
class BusyScope {
 public:
  // The mark must already be held: the constructor does not set it, so a scope is created only
  // after EnterBusy() has returned true. Created earlier, it would make a refused call clear a
  // mark that belongs to another operation.
  explicit BusyScope(int* mark) : m_Mark(mark) {}
  ~BusyScope() { *m_Mark = 0; }
  // A copy would clear the mark a second time, possibly after another operation has taken it.
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  // Points at the core's own m_Busy and is not owned, so the core must outlive the scope.
  int* m_Mark;
};

}  // namespace

// Fills the description from the drive object's getters and takes no busy mark. The device is
// checked before the pointer, so a bad device with a null info yields the device's status, not
// OBR_STATUS_INVALID.
int Cobr_Core::GetBurnerInfo(uint8_t device, _OBR_BURNER_INFO* info) {
  int status = 0;
  Cobr_Device* drive = DeviceFor(device, "GetBurnerInfo", &status);
  if (!drive) return status;
  if (!info) return OBR_STATUS_INVALID;
  std::memset(info, 0, sizeof *info);
  info->BurnerFlags = drive->GetBurnerFlags();
  // Copies one byte less than the field holds, so the zero left by the memset above ends the
  // string. memcpy does not stop at a terminator, so the getter's buffer must be readable for that
  // whole length; the same holds for the product below.
  std::memcpy(info->VendorId, drive->GetVendorId(), sizeof info->VendorId - 1);
  std::memcpy(info->ProductId, drive->GetProductId(), sizeof info->ProductId - 1);
  return 0;
}

int Cobr_Core::GetSpeeds(uint8_t device, uint16_t* currentRead, uint16_t* maxRead,
                         uint16_t* currentWrite, uint16_t* maxWrite) {
  int status = 0;
  Cobr_Device* drive = DeviceFor(device, "GetSpeeds", &status);
  if (!drive) return status;
  // Both early returns come before the scope exists, so a refused call leaves the mark as it found
  // it.
  if (!EnterBusy("GetSpeeds", &status)) return status;
  BusyScope busy(&m_Busy);
  return drive->GetSpeeds(currentRead, maxRead, currentWrite, maxWrite);
}

int Cobr_Core::SetSpeeds(uint8_t device, uint16_t readSpeed, uint16_t writeSpeed) {
  int status = 0;
  Cobr_Device* drive = DeviceFor(device, "SetSpeeds", &status);
  if (!drive) return status;
  if (!EnterBusy("SetSpeeds", &status)) return status;
  BusyScope busy(&m_Busy);
  // A failure is traced only as a warning, but the status still goes back to the caller.
  status = drive->SetSpeeds(readSpeed, writeSpeed);
  if (status)
    obri_TraceLine(
        "Cobr_Core::SetSpeeds(): WARNING! SetSpeeds( %ld, %ld ) failed, status %ld ( 0x%X )\n",
        static_cast<long>(readSpeed), static_cast<long>(writeSpeed), OBR_STATUS_ARGS(status));
  return status;
}

// On a device error the result is set to 0 as well, so 0 means "not a DVD" only when the returned
// status is 0. A null result is refused before the device is looked up.
int Cobr_Core::IsDvd(uint8_t device, int* result) {
  if (!result) return OBR_STATUS_INVALID;
  int status = 0;
  Cobr_Device* drive = DeviceFor(device, "IsDvd", &status);
  *result = drive ? drive->IsDvd() : 0;
  return status;
}

// Erases and, if asked, ejects under one busy mark, which the scope holds until the tray command
// has returned.
int Cobr_Core::Erase(uint8_t device, uint32_t flags) {
  int status = 0;
  Cobr_Device* drive = DeviceFor(device, "Erase", &status);
  if (!drive) return status;
  if (!EnterBusy("Erase", &status)) return status;
  BusyScope busy(&m_Busy);
  // Device numbers count from 1 and this index from 0, so device 1 is stored as 0. It is set only
  // once the mark is held, so a refused call does not change it.
  m_CurrentDevice = device - 1;
  // The drive gets the whole flag word, the eject bit included.
  status = drive->Erase(static_cast<int>(flags));
  if (status) {
    obri_TraceLine(
        "Cobr_Core::Erase(): EXITing with failure, Erase( 0x%08X ) failed, status %ld ( 0x%X )\n",
        flags, OBR_STATUS_ARGS(status));
    return status;
  }
  // With flags 0x1 the test gives 0 and the call ends here with success; with 0x3 it gives 0x2 and
  // the disc is ejected.
  if (!(flags & kEraseEject)) {
    obri_TraceLine("Cobr_Core::Erase(): Eject skipped by user\n");
    return 0;
  }
  obri_TraceLine("Cobr_Core::Erase(): Ejecting the disc...\n");
  // A failure here is returned although the erase has succeeded, so a nonzero status does not
  // prove that the disc still holds its data.
  status = drive->Eject();
  if (status)
    obri_TraceLine(
        "Cobr_Core::Erase(): EXITing with failure, Eject() failed, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(status));
  return status;
}

int Cobr_Core::EjectDisc(uint8_t device) {
  int status = 0;
  Cobr_Device* drive = DeviceFor(device, "EjectDisc", &status, true);
  if (!drive) return status;
  status = drive->Eject();
  if (status)
    obri_TraceLine(
        "Cobr_Core::EjectDisc(): EXITing with failure, l__PCobr_Device->Eject() failed, status "
        "%ld ( 0x%X )\n",
        OBR_STATUS_ARGS(status));
  return status;
}

int Cobr_Core::LoadDisc(uint8_t device) {
  int status = 0;
  Cobr_Device* drive = DeviceFor(device, "LoadDisc", &status, true);
  if (!drive) return status;
  status = drive->Load();
  if (status)
    obri_TraceLine(
        "Cobr_Core::LoadDisc(): EXITing with failure, l__PCobr_Device->Load() failed, status %ld "
        "( 0x%X )\n",
        OBR_STATUS_ARGS(status));
  return status;
}

// Shares its drive call with UnLockDisc(), which passes OBR_NO to let the medium be removed again.
int Cobr_Core::LockDisc(uint8_t device) {
  int status = 0;
  Cobr_Device* drive = DeviceFor(device, "LockDisc", &status, true);
  if (!drive) return status;
  status = drive->PreventAllowMediumRemoval(OBR_YES);
  if (status)
    obri_TraceLine(
        "Cobr_Core::LockDisc(): EXITing with failure, l__PCobr_Device->PreventAllowMediumRemoval( "
        "OBR_YES ) failed, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(status));
  return status;
}

int Cobr_Core::UnLockDisc(uint8_t device) {
  int status = 0;
  Cobr_Device* drive = DeviceFor(device, "UnLockDisc", &status, true);
  if (!drive) return status;
  status = drive->PreventAllowMediumRemoval(OBR_NO);
  if (status)
    obri_TraceLine(
        "Cobr_Core::UnLockDisc(): EXITing with failure, "
        "l__PCobr_Device->PreventAllowMediumRemoval( OBR_NO ) failed, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(status));
  return status;
}

int Cobr_Core::EnableErrorRecovery(uint8_t device, int setting) {
  int status = 0;
  Cobr_Device* drive = DeviceFor(device, "EnableErrorRecovery", &status, true);
  if (!drive) return status;
  status = drive->EnableErrorRecovery(setting);
  if (status)
    obri_TraceLine(
        "Cobr_Core::EnableErrorRecovery(): EXITing with failure, "
        "l__PCobr_Device->EnableErrorRecovery( %ld ) failed, status %ld ( 0x%X )\n",
        static_cast<long>(setting), OBR_STATUS_ARGS(status));
  return status;
}

// The range test must come first, because device 0 would index slot -1. A bad number or an empty
// slot is ignored silently, as there is no status to return.
void Cobr_Core::ReleaseDevice(uint8_t device) {
  if (device < 1 || device > OBR_MAX_DEVICES || !m_Devices[device - 1]) return;
  m_Devices[device - 1]->Release();
}

// Needs m_Busy to be set, the reverse of Erase() or SetSpeeds(), since the callback belongs to an
// open session. A refused call keeps the previous callback and context.
int Cobr_Core::SetCriticalCallback(OBR_SESSION_CALLBACK callback, void* context) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_Core::SetCriticalCallback(): EXITing with failure, was not initialized properly, "
        "status %ld ( "
        "0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return m_InitStatus;
  }
  if (!m_Busy) {
    obri_TraceLine(
        "Cobr_Core::SetCriticalCallback(): EXITing with failure, session is NOT opened yet, "
        "status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(OBR_STATUS_NOT_READY));
    return OBR_STATUS_NOT_READY;
  }
  // Only the context pointer is stored, so what it points to must stay valid for as long as the
  // callback may use it.
  m_CriticalCallback = callback;
  m_CriticalContext = context;
  return 0;
}

// Follows the same rules as SetCriticalCallback() but keeps its own pair, so the two callbacks can
// have different contexts.
int Cobr_Core::SetStatisticCallback(OBR_SESSION_CALLBACK callback, void* context) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_Core::SetStatisticCallback(): EXITing with failure, was not initialized properly, "
        "status %ld ( "
        "0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return m_InitStatus;
  }
  if (!m_Busy) {
    obri_TraceLine(
        "Cobr_Core::SetStatisticCallback(): EXITing with failure, session is NOT opened yet, "
        "status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(OBR_STATUS_NOT_READY));
    return OBR_STATUS_NOT_READY;
  }
  m_StatisticCallback = callback;
  m_StatisticContext = context;
  return 0;
}
