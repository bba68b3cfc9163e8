// SPDX-License-Identifier: GPL-2.0-or-later
// Cobr_Device: construction, destruction and the command gate.
//
// The object owns its OS device and command lock exactly when its
// construction status is 0; construction releases whatever it took before
// it fails, so the destructor frees only what a finished construction owns
// (and a blocking buffer, which only the recording procedures create).
#include "obr/core/Cobr_Device.h"

#include <cstring>

#include "obr/core/Cobr_DeviceTrace.h"
#include "obr/os/Cobr_SpinLock.h"
#include "prim/byteorder.h"

namespace {

constexpr uint8_t kPeripheralOptical = 5;
constexpr uint8_t kPageCapabilities = 0x2A;
constexpr int kPageCurrentValues = 0;
constexpr uint32_t kFeatureDvdPlusRw = 0x002A;
constexpr uint32_t kFeatureDvdPlusR = 0x002B;
constexpr uint32_t kFeatureBdWrite = 0x0041;
constexpr uint32_t kFeatureCdrwMediaWrite = 0x0037;
constexpr int kOneFeature = 2;  // GET CONFIGURATION: only the feature asked for

constexpr uint8_t kOpcodeWrite10 = 0x2A;
constexpr uint8_t kOpcodeReserveTrack = 0x53;
constexpr uint8_t kTargetCheckCondition = 0x02;
constexpr uint8_t kTargetBusy = 0x08;
constexpr uint8_t kKeyNotReady = 0x02;
constexpr uint8_t kKeyUnitAttention = 0x06;

// Retries of a command that finds the drive not ready or busy: about ten
// minutes in both settings.
constexpr uint32_t kRetries = 600;
constexpr uint32_t kRetrySleepMs = 1000;
constexpr uint32_t kLongWriteRetries = 30000;
constexpr uint32_t kLongWriteSleepMs = 20;

// Sense answers of a drive that is not ready yet but will be.
bool IsNotReadyYet(uint8_t key, uint8_t asc, uint8_t ascq) {
  if (key == kKeyNotReady && asc == 0x02) return true;
  if (key == kKeyUnitAttention && asc == 0x2E) return true;
  if (key == kKeyUnitAttention && asc == 0x28 && ascq == 0x00) return true;
  if (key == kKeyNotReady && asc == 0x04 && (ascq == 0x01 || ascq == 0x08)) return true;
  return false;
}

// Copies `count` bytes of an INQUIRY field into a zeroed identifier.
void CopyIdentifier(char* to, const uint8_t* from, size_t count) {
  std::memcpy(to, from, count);
  to[count] = 0;
}

}  // namespace

Cobr_Device::Cobr_Device(int deviceNumber) {
  m_ConstructionStatus = 9;
  m_DeviceNumber = static_cast<uint32_t>(deviceNumber);
  m_InitStatus = OsWrap_CreateDevice(&m_Handle, deviceNumber);
  if (m_InitStatus) {
    // Nothing was acquired.
    m_ConstructionStatus = m_InitStatus;
    return;
  }
  OsWrap_CreateCriticalSection(&m_CommandLock);
  std::memset(&m_Sense, 0, sizeof m_Sense);
  m_InitStatus = Construct();
  if (m_InitStatus) {
    OsWrap_DestroyDevice(&m_Handle);
    OsWrap_DestroyCriticalSection(&m_CommandLock);
    m_ConstructionStatus = m_InitStatus;
    return;
  }
  Release();
  m_ConstructionStatus = 0;
}

// Identifies the drive and reads what it can record. Returns the status
// that makes the device unusable, or 0.
int Cobr_Device::Construct() {
  uint8_t inquiry[128] = {};
  int status = Inquiry(inquiry, sizeof inquiry);
  if (status) {
    obri_TraceLine(
        "Cobr_Device::Cobr_Device(): EXITing with failure, Inquiry( %p, %ld ) failed, status %ld "
        "( 0x%X )\n",
        static_cast<void*>(inquiry), static_cast<long>(sizeof inquiry), OBR_STATUS_ARGS(status));
    return status;
  }
  const uint8_t type = inquiry[0] & 0x1F;
  if (type != kPeripheralOptical) {
    status = OBR_STATUS_BAD_DEVICE;
    obri_TraceLine(
        "Cobr_Device::Cobr_Device(): EXITing with failure, device type 0x%02X instead of 0x%02X, "
        "status %ld ( 0x%X )\n",
        type, kPeripheralOptical, OBR_STATUS_ARGS(status));
    return status;
  }

  std::memset(m_VendorId, 0, sizeof m_VendorId);
  std::memset(m_ProductId, 0, sizeof m_ProductId);
  std::memset(m_ProductRevision, 0, sizeof m_ProductRevision);
  CopyIdentifier(m_VendorId, inquiry + 8, 8);
  CopyIdentifier(m_ProductId, inquiry + 16, 16);
  CopyIdentifier(m_ProductRevision, inquiry + 32, 4);
  obri_TraceLine(
      "Cobr_Device::Cobr_Device(): Device %ld, VendorId <%s>, ProductId <%s>, "
      "ProductRevisionLevel <%s>\n",
      static_cast<long>(m_DeviceNumber), m_VendorId, m_ProductId, m_ProductRevision);

  uint8_t modePage[1024] = {};
  status = ModeSense10(modePage, sizeof modePage, kPageCapabilities, kPageCurrentValues);
  if (status) return status;
  const auto* capabilities = reinterpret_cast<const _OBR_CAPABILITIES_PAGE*>(modePage + 8);
  DumpCapabilitiesPage(capabilities);
  ReadBurnerFlags(capabilities);
  ReadPlusFeature(kFeatureDvdPlusRw, "DVD+RW", OBR_BURNER_DVDPLUSRW);
  ReadPlusFeature(kFeatureDvdPlusR, "DVD+R", OBR_BURNER_DVDPLUSR);
  ReadBdWriteFeature();
  ReadCdrwSubtypes();

  m_UnderrunProtection = (capabilities->Features4 & 0x80) ? 1 : 0;
  m_CurrentWriteSpeed = 176;
  m_FreeBlocks = 0;
  m_SessionDiscType = 0;
  m_LeadInLBA = 0;
  m_DataMode = 1;
  return 0;
}

void Cobr_Device::ReadBurnerFlags(const _OBR_CAPABILITIES_PAGE* page) {
  m_BurnerFlags = 0;
  const uint8_t write = page->WriteSupport;
  if (write & 0x01) m_BurnerFlags |= OBR_BURNER_CDR;
  if (write & 0x02) m_BurnerFlags |= OBR_BURNER_CDRW;
  if (write & 0x10) m_BurnerFlags |= OBR_BURNER_DVDR;
  if (write & 0x20) m_BurnerFlags |= OBR_BURNER_DVDRAM;
}

// DVD+RW and DVD+R: the feature's Write bit sets the flag.
void Cobr_Device::ReadPlusFeature(uint32_t feature, const char* name, uint32_t flag) {
  uint8_t answer[1024] = {};
  if (GetConfiguration(answer, sizeof answer, kOneFeature, feature)) {
    obri_TraceLine("Cobr_Device::Cobr_Device(): WARNING! GetConfiguration( %s ) failed\n", name);
    return;
  }
  const uint32_t length = be::u32(answer);
  if (length < 12) {
    obri_TraceLine(
        "Cobr_Device::Cobr_Device(): WARNING! %ld UCHARs of %s response is less then expected "
        "%ld UCHARs\n",
        static_cast<long>(length), name, 12L);
    return;
  }
  const uint8_t writeBit = answer[12] & 0x01;
  if (writeBit)
    m_BurnerFlags |= flag;
  else
    obri_TraceLine("Cobr_Device::Cobr_Device(): WARNING! %s recording is not supported ( %ld )\n",
                   name, static_cast<long>(writeBit));
}

void Cobr_Device::ReadBdWriteFeature() {
  uint8_t answer[1024] = {};
  if (GetConfiguration(answer, sizeof answer, kOneFeature, kFeatureBdWrite)) {
    obri_TraceLine("Cobr_Device::Cobr_Device(): WARNING! GetConfiguration( BD Write ) failed\n");
    return;
  }
  if (be::u32(answer) > 27) m_BurnerFlags |= OBR_BURNER_BD;
}

void Cobr_Device::ReadCdrwSubtypes() {
  m_CdrwSubtypes = 0;
  uint8_t answer[16] = {};
  if (GetConfiguration(answer, sizeof answer, kOneFeature, kFeatureCdrwMediaWrite)) {
    obri_TraceLine(
        "Cobr_Device::Cobr_Device(): WARNING! GetConfiguration( CD-RW Media Write Support ) "
        "failed\n");
    return;
  }
  if (be::u32(answer) > 11) m_CdrwSubtypes = answer[13];
}

Cobr_Device::~Cobr_Device() {
  if (m_ConstructionStatus == 0) {
    const int status = PreventAllowMediumRemoval(OBR_NO);
    if (status)
      obri_TraceLine(
          "Cobr_Device::~Cobr_Device(): WARNING! PreventAllowMediumRemoval( OBR_NO ) failed, "
          "status %ld ( 0x%X )\n",
          OBR_STATUS_ARGS(status));
    OsWrap_DestroyDevice(&m_Handle);
    OsWrap_DestroyCriticalSection(&m_CommandLock);
  }
  if (m_BlockingAllocation) OsWrap_FreeMemory(m_BlockingAllocation);
}

int Cobr_Device::Release() { return OsWrap_ReleaseDevice(&m_Handle); }

int Cobr_Device::ExecuteCDB(uint8_t* cdb, uint32_t cdbLength, uint8_t* data, uint32_t dataLength,
                            int direction) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_Device::ExecuteCDB(): EXITing with failure, was not initialized properly, status "
        "%ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return m_InitStatus;
  }
  Cobr_SpinLock hold(&m_CommandLock);
  uint32_t retryLimit = kRetries;
  uint32_t retrySleepMs = kRetrySleepMs;
  uint32_t retries = 0;
  for (;;) {
    std::memset(&m_Sense, 0, sizeof m_Sense);
    uint8_t initiatorStatus = 0;
    uint8_t targetStatus = 0;
    int status = OsWrap_ExecuteCDB(&m_Handle, cdb, cdbLength, reinterpret_cast<uint8_t*>(&m_Sense),
                                   OBR_SENSE_BUFFER_SIZE, data, dataLength, &initiatorStatus,
                                   &targetStatus, direction);
    if (status == 0) return 0;

    const uint8_t opcode = cdb[0];
    const uint8_t key = m_Sense.data.SenseKey & 0x0F;
    const uint8_t asc = m_Sense.data.AdditionalSenseCode;
    const uint8_t ascq = m_Sense.data.AdditionalSenseCodeQualifier;
    if (opcode == kOpcodeWrite10 && asc == 0x04 && ascq == 0x08) {
      // A long write is in progress: poll it often and long, quietly.
      retryLimit = kLongWriteRetries;
      retrySleepMs = kLongWriteSleepMs;
    } else if ((opcode == kOpcodeReserveTrack || opcode == kOpcodeWrite10) && asc == 0x64 &&
               ascq == 0x00) {
      status = OBR_STATUS_ILLEGAL_TRACK_MODE;
    } else {
      obri_TraceLine("Cobr_Device::ExecuteCDB(): Command failed\n");
      obri_TraceLine(
          "Cobr_Device::ExecuteCDB(): Status: %ld ( 0x%X ), Initiator Status: 0x%02X, Target "
          "Status: 0x%02X\n",
          OBR_STATUS_ARGS(status), initiatorStatus, targetStatus);
      DumpCDB(cdb, cdbLength);
      DumpScsiSenseData(&m_Sense.data);
    }

    const bool checkCondition = initiatorStatus == 0 && targetStatus == kTargetCheckCondition;
    if (checkCondition && IsNotReadyYet(key, asc, ascq)) {
      if (++retries > retryLimit) {
        status = OBR_STATUS_DEVICE_NOT_READY;
        obri_TraceLine(
            "Cobr_Device::ExecuteCDB(): EXITing with failure, device not ready too long #1, "
            "status %ld ( 0x%X )\n",
            OBR_STATUS_ARGS(status));
        return status;
      }
      OsWrap_Sleep(retrySleepMs);
      continue;
    }
    if (initiatorStatus == 0 && targetStatus == kTargetBusy) {
      if (++retries > retryLimit) {
        status = OBR_STATUS_DEVICE_NOT_READY;
        obri_TraceLine(
            "Cobr_Device::ExecuteCDB(): EXITing with failure, device not ready too long #2, "
            "status %ld ( 0x%X )\n",
            OBR_STATUS_ARGS(status));
        return status;
      }
      OsWrap_Sleep(retrySleepMs);
      continue;
    }
    if (checkCondition && key == kKeyNotReady && asc == 0x3A && ascq == 0x00) {
      status = OBR_STATUS_NO_MEDIUM;
      obri_TraceLine(
          "Cobr_Device::ExecuteCDB(): EXITing with failure, no media in drive, status %ld ( 0x%X "
          ")\n",
          OBR_STATUS_ARGS(status));
      return status;
    }
    obri_TraceLine(
        "Cobr_Device::ExecuteCDB(): EXITing with failure, general failure, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(status));
    return status;
  }
}
