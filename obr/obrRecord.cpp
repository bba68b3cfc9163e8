// SPDX-License-Identifier: GPL-2.0-or-later
// The recording and device functions: each checks that the core is there
// (or that the library is initialised), passes its arguments to one
// method of the core and answers that method's status.
#include "obr/obrRecord.h"

#include <cstdio>

#include "obr/obr.h"
#include "obr/obrGuards.h"
#include "obr/os/obri_Trace.h"

using obri::CoreFor;
using obri::ExitTrace;

namespace {

// The core of a function guarded by the initialised flag, or null with
// *status set (traced when the library is not initialised).
Cobr_Core* InitializedCore(const char* name, int* status) {
  *status = OBR_STATUS_NOT_READY;
  if (!OsWrap_GetIsInitialized()) {
    obri_TraceLine(
        "%s(): EXITing with failure, library was NOT initialized properly, status %ld ( 0x%X )\n",
        name, OBR_STATUS_ARGS(*status));
    return nullptr;
  }
  // The flag and the core pointer are tested apart. This second refusal is silent and keeps the
  // OBR_STATUS_NOT_READY stored on entry; the status becomes 0 only once a core is certain.
  if (!g__PCobr_Core) return nullptr;
  *status = 0;
  return g__PCobr_Core;
}

// The tray and lock functions: flag guard, one core method, its failure
// traced under the function's name.
template <typename Method>
int TrayCall(const char* name, const char* failure, uint8_t device, Method method) {
  int status = 0;
  Cobr_Core* core = InitializedCore(name, &status);
  if (!core) return status;
  // The callers differ only in this member pointer and their texts, so all of them share one guard
  // and one failure trace. The core's status is returned unchanged.
  status = (core->*method)(device);
  if (status) {
    char reason[96];
    // The failure text is itself the format and may hold at most one conversion, a %ld for the
    // device. For device 2 the lock text becomes "g__PCobr_Core->LockDisc( 2 ) failed"; the eject
    // and load texts have no conversion, so the argument is ignored. A longer text is cut at 95
    // characters.
    std::snprintf(reason, sizeof reason, failure, static_cast<long>(device));
    obri_TraceLine("%s(): EXITing with failure, %s, status %ld ( 0x%X )\n", name, reason,
                   OBR_STATUS_ARGS(status));
  }
  return status;
}

}  // namespace

extern "C" {

int obrGetDrives(uint8_t* list, uint8_t* count) {
  Cobr_Core* core = CoreFor("obrGetDrives");
  if (!core) return OBR_STATUS_NOT_READY;
  if (!count) return OBR_STATUS_INVALID;
  const int n = core->GetNumberOfDevices();
  int status = 0;
  // With no recorders a null list is accepted. With three recorders and *count 2, the list stays
  // untouched but *count still becomes 3, so the caller can come back with enough room.
  if (n > 0 && (!list || *count < n)) {
    status = OBR_STATUS_NO_MEMORY;
  } else {
    for (int i = 0; i < n; ++i) list[i] = static_cast<uint8_t>(i + 1);
  }
  *count = static_cast<uint8_t>(n);
  return status;
}

int obrGetBurnerInfo(uint8_t device, _OBR_BURNER_INFO* info) {
  Cobr_Core* core = CoreFor("obrGetBurnerInfo");
  return core ? core->GetBurnerInfo(device, info) : OBR_STATUS_NOT_READY;
}

int obrGetMediaInfo(uint8_t device, _OBR_MEDIA_INFO* info) {
  Cobr_Core* core = CoreFor("obrGetMediaInfo");
  return core ? core->GetMediaInfo(device, info) : OBR_STATUS_NOT_READY;
}

int obrGetFileInfo(const char* path, _OBR_FILE_INFO* info) {
  Cobr_Core* core = CoreFor("obrGetFileInfo");
  return core ? core->GetFileInfo(path, info) : OBR_STATUS_NOT_READY;
}

int obrGetSpeeds(uint8_t device, uint16_t* currentRead, uint16_t* maxRead, uint16_t* currentWrite,
                 uint16_t* maxWrite) {
  Cobr_Core* core = CoreFor("obrGetSpeeds");
  // The four pointers share one type, so a swapped pair would still compile and put speeds in the
  // wrong variables. The order is read before write, current before maximum.
  return core ? core->GetSpeeds(device, currentRead, maxRead, currentWrite, maxWrite)
              : OBR_STATUS_NOT_READY;
}

int obrSetSpeeds(uint8_t device, uint16_t readSpeed, uint16_t writeSpeed) {
  Cobr_Core* core = CoreFor("obrSetSpeeds");
  return core ? core->SetSpeeds(device, readSpeed, writeSpeed) : OBR_STATUS_NOT_READY;
}

int obrErase(uint8_t device, uint32_t flags) {
  Cobr_Core* core = CoreFor("obrErase");
  return core ? core->Erase(device, flags) : OBR_STATUS_NOT_READY;
}

int obrOpenSession(uint8_t device, uint32_t modeBits, uint8_t dataMode) {
  Cobr_Core* core = CoreFor("obrOpenSession");
  return core ? core->OpenSession(device, modeBits, dataMode) : OBR_STATUS_NOT_READY;
}

int obrCreateFile(const char* name, int sizeInLBs) {
  Cobr_Core* core = CoreFor("obrCreateFile");
  return core ? core->CreateFile(name, sizeInLBs) : OBR_STATUS_NOT_READY;
}

int obrCreateTracksFile(const char* name, const int* trackSizesInLBs, uint32_t trackCount) {
  ObrStTracer tracer("obrCreateTracksFile(...)");
  constexpr const char* kName = "obrCreateTracksFile";
  const ExitTrace trace(kName, __LINE__);
  // The core pointer is dereferenced directly below, so this test must come first. Both returns
  // pass through the same ExitTrace object.
  if (!trace.HasCore()) return trace.Exit(OBR_STATUS_NOT_READY);
  return trace.Exit(g__PCobr_Core->CreateTracksFile(name, trackSizesInLBs, trackCount));
}

int obrWrite(const uint8_t* data, uint32_t size) {
  Cobr_Core* core = CoreFor("obrWrite");
  if (!core) return OBR_STATUS_NOT_READY;
  // The core is tested first, so a zero size without a core still answers OBR_STATUS_NOT_READY.
  // With a core, the zero size is traced but answers 0, and neither the data nor Cobr_Core::Write
  // is touched.
  if (size == 0) {
    obri_TraceLine(
        "obrWrite(): Buffer size is zero ( %ld ), this is not allowed, status %ld ( 0x%X )\n", 0L,
        OBR_STATUS_ARGS(0));
    return 0;
  }
  return core->Write(data, size);
}

int obrCloseFile(void) {
  Cobr_Core* core = CoreFor("obrCloseFile");
  return core ? core->CloseFile() : OBR_STATUS_NOT_READY;
}

int obrCloseSession(void) {
  Cobr_Core* core = CoreFor("obrCloseSession");
  // Shares Cobr_Core::CloseSession with obrCloseTrack; the argument alone tells them apart, 1 here
  // and 0 there.
  return core ? core->CloseSession(1) : OBR_STATUS_NOT_READY;
}

int obrCloseTrack(void) {
  Cobr_Core* core = CoreFor("obrCloseTrack");
  return core ? core->CloseSession(0) : OBR_STATUS_NOT_READY;
}

int obrGetSessionInfoEx(uint32_t* freeLBs, uint16_t* writeSpeed, int* currentAddress) {
  Cobr_Core* core = CoreFor("obrGetSessionInfo");
  return core ? core->GetSessionInfo(freeLBs, writeSpeed, currentAddress) : OBR_STATUS_NOT_READY;
}

int obrGetSessionInfo(uint32_t* freeLBs, uint16_t* writeSpeed) {
  ObrStTracer tracer("obrGetSessionInfo(...)");
  // No core test is needed here: obrGetSessionInfoEx makes it, and its OBR_STATUS_NOT_READY passes
  // through Exit like any other status. The null takes the place of the address this form does not
  // offer.
  return ExitTrace("obrGetSessionInfo", __LINE__)
      .Exit(obrGetSessionInfoEx(freeLBs, writeSpeed, nullptr));
}

int obrSetCriticalCallback(OBR_SESSION_CALLBACK callback, void* context) {
  Cobr_Core* core = CoreFor("obrSetCriticalCallback");
  return core ? core->SetCriticalCallback(callback, context) : OBR_STATUS_NOT_READY;
}

int obrSetStatisticCallback(OBR_SESSION_CALLBACK callback, void* context) {
  Cobr_Core* core = CoreFor("obrSetStatisticCallback");
  return core ? core->SetStatisticCallback(callback, context) : OBR_STATUS_NOT_READY;
}

int obrAbort(void) {
  Cobr_Core* core = CoreFor("obrAbort");
  if (!core) return OBR_STATUS_NOT_READY;
  // No status is taken from Abort, so the 0 below means that the request was passed on, not that
  // the session has stopped.
  core->Abort();
  return 0;
}

int obrEjectDisc(uint8_t device) {
  return TrayCall("obrEjectDisc", "g__PCobr_Core->EjectDisc() failed", device,
                  &Cobr_Core::EjectDisc);
}

int obrLoadDisc(uint8_t device) {
  return TrayCall("obrLoadDisc", "g__PCobr_Core->LoadDisc() failed", device, &Cobr_Core::LoadDisc);
}

int obrLockDisc(uint8_t device) {
  return TrayCall("obrLockDisc", "g__PCobr_Core->LockDisc( %ld ) failed", device,
                  &Cobr_Core::LockDisc);
}

int obrUnLockDisc(uint8_t device) {
  return TrayCall("obrUnLockDisc", "g__PCobr_Core->UnLockDisc( %ld ) failed", device,
                  &Cobr_Core::UnLockDisc);
}

int obrEnableErrorRecovery(uint8_t device, int setting) {
  ObrStTracer tracer("obrEnableErrorRecovery(...)");
  constexpr const char* kName = "obrEnableErrorRecovery";
  int status = 0;
  Cobr_Core* core = InitializedCore(kName, &status);
  // Without a core, status already holds OBR_STATUS_NOT_READY, so the single exit below serves
  // refusal, failure and success alike.
  if (core) status = core->EnableErrorRecovery(device, setting);
  return ExitTrace(kName, __LINE__).Exit(status);
}

void obrReleaseDevice(uint8_t device) {
  // With no status to return, a call without a core simply does nothing. The initialised flag is
  // not consulted.
  if (g__PCobr_Core) g__PCobr_Core->ReleaseDevice(device);
}

}  // extern "C"
