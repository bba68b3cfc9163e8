// SPDX-License-Identifier: GPL-2.0-or-later
// Queries and small procedures of Cobr_Device: readiness, disc type,
// capacities, error recovery, tray, and the layer boundary of DVD+R DL.
#include <cstring>

#include "obr/core/Cobr_Device.h"
#include "obr/core/Cobr_DeviceTrace.h"
#include "obr/os/OsWrapPort.h"
#include "prim/byteorder.h"

namespace {

constexpr uint32_t kFeatureProfileList = 0x0000;
constexpr uint32_t kFeatureCdrwCavWrite = 0x0027;
// Asks GET CONFIGURATION for one feature alone, which keeps the answer short: the header and at
// most that feature's descriptor.
constexpr int kQueryOneFeature = 2;
constexpr uint8_t kPageErrorRecovery = 0x01;
// Selects the drive's default values in MODE SENSE, as opposed to the current ones that
// OpenSession reads with 0.
constexpr int kPageDefaultValues = 2;
constexpr int kDvdPlusRDlBoundary = 0x20;

// One row of the lookup from the profile number a drive reports to the disc type used in this
// class.
struct ProfileType {
  uint16_t profile;
  _OBR_DISC_TYPE type;
};

// Several profiles share a type, for instance 0x0011, 0x0015 and 0x0016, so the type alone does
// not tell such discs apart. The profile numbers are unique, so the order of the rows does not
// matter. A profile without a row makes GetInsertedDiscType return OBR_DISC_UNKNOWN.
constexpr ProfileType kProfiles[] = {
    {0x0008, OBR_DISC_CDROM},
    {0x0009, OBR_DISC_CDR},
    {0x000A, OBR_DISC_CDRW},
    {0x0010, OBR_DISC_DVDROM},
    {0x0011, OBR_DISC_DVDR},
    {0x0015, OBR_DISC_DVDR},
    {0x0016, OBR_DISC_DVDR},
    {0x0012, OBR_DISC_DVDRAM},
    {0x0013, OBR_DISC_DVDRW_RESTRICTED},
    {0x0014, OBR_DISC_DVDRW_SEQUENTIAL},
    {0x001A, OBR_DISC_DVDPLUSRW},
    {0x002A, OBR_DISC_DVDPLUSRW},
    {0x001B, OBR_DISC_DVDPLUSR},
    {0x002B, OBR_DISC_DVDPLUSR},
    {0x0020, OBR_DISC_DDCDROM},
    {0x0021, OBR_DISC_DDCDR},
    {0x0022, OBR_DISC_DDCDRW},
    {0x0041, OBR_DISC_BDR},
    {0x0043, OBR_DISC_BDRE},
};

}  // namespace

// Polls in two rounds, first ReadDiscInfo and then TestUnitReady, and gives each half of the
// attempts. With 20 attempts that is up to 10 calls per round. The second round alone decides the
// result, and a first round without success is just traced.
int Cobr_Device::WaitForReady(int attempts, int sleepMs) {
  const int tries = attempts / 2;
  // A negative pause becomes 0 here; converted directly to unsigned it would turn into a very long
  // one.
  const uint32_t pause = sleepMs > 0 ? static_cast<uint32_t>(sleepMs) : 0;
  // DVD-RAM sessions skip the ReadDiscInfo round and so wait at most half as long. The type is the
  // one OpenSession stored, not a fresh query.
  if (m_SessionDiscType != OBR_DISC_DVDRAM) {
    int made = 0;
    int status = 0;
    bool ready = false;
    uint8_t answer[1024];
    while (made < tries) {
      // The answer is cleared before each try, so nothing from a failed one remains in it.
      std::memset(answer, 0, sizeof answer);
      status = ReadDiscInfo(answer, sizeof answer);
      ++made;
      if (status == 0) {
        ready = true;
        break;
      }
      OsWrap_Sleep(pause);
    }
    if (!ready)
      OBR_DEVICE_TRACE_AT("Failed to wait(ReadDiscInfo), waited for %d seconds, result is %d.\n",
                          made, status);
  }
  int made = 0;
  int status = 0;
  bool ready = false;
  while (made < tries) {
    status = TestUnitReady();
    ++made;
    if (status == 0) {
      ready = true;
      break;
    }
    OsWrap_Sleep(pause);
  }
  if (!ready) {
    OBR_DEVICE_TRACE_AT("Failed to wait(TestUnitReady), waited for %d seconds, result is %d.\n",
                        made, status);
    obri_TraceLine(
        "Cobr_Device::WaitForReady(): EXITing with failure, TestUnitReady() failed, status %ld ( "
        "0x%X )\n",
        OBR_STATUS_ARGS(status));
  }
  return status;
}

// Asks the drive anew on each call and stores nothing. A failed query and an unlisted profile both
// give OBR_DISC_UNKNOWN, so a caller cannot tell them apart.
_OBR_DISC_TYPE Cobr_Device::GetInsertedDiscType() {
  uint8_t answer[1024] = {};
  if (GetConfiguration(answer, sizeof answer, kQueryOneFeature, kFeatureProfileList))
    return OBR_DISC_UNKNOWN;
  // Bytes 6 and 7 of the answer's header hold the current profile, which describes the disc in the
  // drive and not everything the drive could handle.
  const uint16_t profile = be::u16(answer + 6);
  for (const ProfileType& p : kProfiles)
    if (p.profile == profile) return p.type;
  return OBR_DISC_UNKNOWN;
}

int Cobr_Device::IsDvd() {
  ObrStTracer tracer("Cobr_Device::IsDvd()");
  const _OBR_DISC_TYPE type = GetInsertedDiscType();
  // A drive without a disc counts as DVD.
  if (type == OBR_DISC_UNKNOWN) return 1;
  // The range test and the comparison below depend on the order of the disc type values, so a type
  // inserted into the enum can change the answer here without a change to this code.
  if (type >= OBR_DISC_DVDROM && type <= OBR_DISC_DVDPLUSR) return 1;
  return type > OBR_DISC_DDCDRW ? 1 : 0;
}

// Answers 1 or 0 from the first source that can decide: the CD-RW burner flag, then the stored
// subtype mask, and the CAV write feature as a last resort.
int Cobr_Device::IsCdrwSubtypeSupported(uint8_t subtype) {
  if (!(m_BurnerFlags & OBR_BURNER_CDRW)) return 0;
  // Each bit of the mask stands for one subtype, so 0x05 supports 0 and 2 and refuses 1. The bound
  // of 8 comes before the shift. A mask of zero counts as no information and leads on to the
  // checks below.
  if (m_CdrwSubtypes) return subtype < 8 ? (m_CdrwSubtypes >> subtype) & 1 : 0;
  if (subtype == 0) return 1;
  if (subtype > 2) return 0;
  // Without the media write feature, the CAV write feature's answer tells
  // high-speed discs (subtype 1) and ultra-speed discs (subtype 2) apart.
  uint8_t answer[8] = {};
  if (GetConfiguration(answer, sizeof answer, kQueryOneFeature, kFeatureCdrwCavWrite) == 0 &&
      be::u32(answer) >= 4) {
    const uint32_t value = be::u32(answer + 4);
    if (value > 0x000A) return 1;
    if (subtype == 1 && value >= 4) return 1;
  }
  obri_TraceLine(
      "Cobr_Device::Cobr_Device(): WARNING! GetConfiguration( CD-RW CAV Write ) failed\n");
  return 0;
}

// The first number is the address of the last block and not a count: 999 means 1000 blocks. Either
// pointer may be null. On failure the outputs stay untouched, so check the status before using
// them.
int Cobr_Device::GetCapacityInfo(uint32_t* lastLBA, uint32_t* blockLength) {
  uint8_t answer[128] = {};
  const int status = ReadCapacity(answer, sizeof answer);
  if (status) {
    obri_TraceLine(
        "Cobr_Device::GetCapacityInfo(): EXITing with failure, ReadCapacity( %p, %ld ) failed, "
        "status %ld ( 0x%X )\n",
        static_cast<void*>(answer), static_cast<long>(sizeof answer), OBR_STATUS_ARGS(status));
    return status;
  }
  if (lastLBA) *lastLBA = be::u32(answer);
  if (blockLength) *blockLength = be::u32(answer + 4);
  return 0;
}

// Unlike GetCapacityInfo, this writes its outputs on failure too, as zeros. The drive's answer has
// the total size at byte 4 and the free part at byte 8.
int Cobr_Device::GetBufferCapacity(uint32_t* total, uint32_t* free) {
  ObrStTracer tracer("Cobr_Device::GetBufferCapacity(...)");
  uint8_t answer[12] = {};
  const int status = ReadBufferCapacity(answer, sizeof answer);
  uint32_t length = 0;
  uint32_t blank = 0;
  if (status) {
    OBR_DEVICE_TRACE_AT("Error, breaking execution with failure, error code %d(0x%04X).\n",
                        OBR_CODE_ARGS(status));
  } else {
    length = be::u32(answer + 4);
    blank = be::u32(answer + 8);
  }
  OBR_DEVICE_TRACE_AT("Buffer capacity is %d, free %d.\n", static_cast<int>(length),
                      static_cast<int>(blank));
  if (total) *total = length;
  if (free) *free = blank;
  if (status)
    OBR_DEVICE_TRACE_AT("Exiting  with failure, error code %d(0x%04X).\n", OBR_CODE_ARGS(status));
  return status;
}

// Starts from the drive's default page and not from its current one. Turning recovery on therefore
// means sending the defaults back, and turning it off means changing two bytes of them first.
int Cobr_Device::EnableErrorRecovery(int enable) {
  uint8_t buffer[1024] = {};
  const uint32_t length = sizeof buffer;
  // A drive that cannot say its recovery defaults is unusable from now on.
  m_InitStatus = ModeSense10(buffer, length, kPageErrorRecovery, kPageDefaultValues);
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_Device::EnableErrorRecovery(): EXITing with failure, ModeSense10( %p, %ld, %ld, "
        "%ld ) failed, status %ld ( 0x%X )\n",
        static_cast<void*>(buffer), static_cast<long>(length),
        static_cast<long>(kPageErrorRecovery), static_cast<long>(kPageDefaultValues),
        OBR_STATUS_ARGS(m_InitStatus));
    return m_InitStatus;
  }
  // The header came back with a data length that is reserved in MODE SELECT, so it is cleared
  // before the buffer is returned to the drive. The page is taken to start right behind these 8
  // bytes.
  std::memset(buffer, 0, 8);
  uint8_t* page = buffer + 8;
  if (enable == 0) {
    page[3] = 0;     // no read retries
    page[2] = 0x01;  // disable correction (DCR) alone
  } else if (page[3] == 0 && page[2] == 0x01) {
    obri_TraceLine(
        "Cobr_Device::EnableErrorRecovery(): EXITing with failure, Retries = 0 and "
        "ErrorRecoveryParameter = 0x01 in default parameters\n");
    // If the defaults themselves are the switched-off setting, sending them would enable nothing,
    // so the call fails with a status of its own.
    return OBR_STATUS_RECOVERY_DEFAULTS;
  }
  // Header, page header and the page as long as the drive says it is: at
  // most 265 bytes, always inside the buffer.
  const uint32_t selectLength = static_cast<uint32_t>(page[1]) + 10;
  const int status = ModeSelect10(buffer, selectLength);
  if (status)
    obri_TraceLine(
        "Cobr_Device::EnableErrorRecovery(): EXITing with failure, ModeSelect10( %p, %ld ) "
        "failed, status %ld ( 0x%X )\n",
        static_cast<void*>(buffer), static_cast<long>(selectLength), OBR_STATUS_ARGS(status));
  return status;
}

// The medium has to be unlocked first, since a drive refuses to eject while removal is prevented.
// A failed unlock is just a warning, and the result is that of the last StartStopUnit call.
int Cobr_Device::Eject() {
  OsWrap_AppendLogLine("OBR_Eject\n");
  const int status = PreventAllowMediumRemoval(OBR_NO);
  if (status)
    obri_TraceLine(
        "Cobr_Device::Eject(): WARNING! PreventAllowMediumRemoval( OBR_NO ) failed, status %ld ( "
        "0x%X )\n",
        OBR_STATUS_ARGS(status));
  StartStopUnit(OBR_NO, OBR_NO, OBR_YES);
  return StartStopUnit(OBR_NO, OBR_YES, OBR_NO);
}

int Cobr_Device::Load() {
  const int status = StartStopUnit(OBR_YES, OBR_YES, OBR_YES);
  if (status) {
    obri_TraceLine(
        "Cobr_Device::Load(): EXITing with failure, StartStopUnit( %ld, %ld, %ld ) failed, "
        "status %ld ( 0x%X )\n",
        1L, 1L, 1L, OBR_STATUS_ARGS(status));
    return status;
  }
  // A tray that has closed does not mean a readable disc yet, so the result is that of the wait,
  // with up to ten tries per round.
  return WaitForReady(20, 1000);
}

// On failure both outputs are set to 0 and the status tells why. Either pointer may be null.
int Cobr_Device::ReadDVDPLUSRDLBoundaryInformation(uint32_t* layer0Capacity, int* initStatus) {
  ObrStTracer tracer("Cobr_Device::ReadDVDPLUSRDLBoundaryInformation(...)");
  // The length field does not count its own two bytes, so a full 12-byte answer states 10. A
  // smaller value means that the capacity at byte 8 did not arrive whole.
  constexpr int kLeastLength = 10;
  uint8_t answer[12] = {};
  int status = ReadDVDStructures(answer, sizeof answer, 0, 0, kDvdPlusRDlBoundary, 0);
  if (status) {
    OBR_DEVICE_TRACE_AT("Error, breaking execution with failure, error code %d(0x%04X).\n",
                        OBR_CODE_ARGS(status));
  } else if (be::u16(answer) < kLeastLength) {
    OBR_DEVICE_TRACE_AT(
        "EXITing with failure, response size in UCHARs ( %d ) is less then expected ( %d )\n",
        static_cast<int>(be::u16(answer)), kLeastLength);
    status = OBR_STATUS_INVALID;
  }
  if (status) {
    if (layer0Capacity) *layer0Capacity = 0;
    if (initStatus) *initStatus = 0;
    OBR_DEVICE_TRACE_AT("Exiting  with failure, error code %d(0x%04X).\n", OBR_CODE_ARGS(status));
    return status;
  }
  if (layer0Capacity) *layer0Capacity = be::u32(answer + 8);
  // The top bit of byte 4 tells whether the boundary has already been set on this disc.
  if (initStatus) *initStatus = (answer[4] >> 7) & 1;
  return 0;
}

int Cobr_Device::SendDVDPLUSRDLBoundaryInformation(uint32_t layer0Capacity) {
  ObrStTracer tracer("Cobr_Device::SendDVDPLUSRDLBoundaryInformation(...)");
  uint8_t parameters[12] = {};
  // The stated length again leaves out its own two bytes, 12 - 2 = 10. The capacity goes to the
  // same offset from which the read function takes it, and the bytes between stay zero.
  be::put<uint16_t>(parameters, 0x000A);
  be::put<uint32_t>(parameters + 8, layer0Capacity);
  const int status = SendDvdStructures(parameters, sizeof parameters, kDvdPlusRDlBoundary);
  if (status)
    OBR_DEVICE_TRACE_AT("Exiting  with failure, error code %d(0x%04X).\n", OBR_CODE_ARGS(status));
  return status;
}
