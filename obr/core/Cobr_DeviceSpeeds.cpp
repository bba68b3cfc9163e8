// SPDX-License-Identifier: GPL-2.0-or-later
// Read and write speeds of Cobr_Device, in kB/s. CD speeds come from the
// capabilities page and SET CD SPEED; on DVD media the drive's performance
// descriptors and SET STREAMING are used as well.
#include <cstring>

#include "obr/core/Cobr_Device.h"
#include "obr/core/Cobr_DeviceTrace.h"
#include "prim/byteorder.h"

namespace {

constexpr uint16_t kFastest = 0xFFFF;
// Last LBA of a single-layer DVD, used when the drive does not say.
constexpr uint32_t kDefaultDvdEndLba = 2298495;
constexpr int kPerformanceRead = 0x10;
constexpr int kPerformanceWrite = 0x14;
constexpr int kPerformanceNominal = 0;
constexpr int kWriteSpeedDescriptors = 3;
constexpr uint32_t kLeastPerformanceLength = 16;
constexpr uint8_t kSpeedsPageCapabilities = 0x2A;

}  // namespace

int Cobr_Device::SetSpeedsForDVD(uint16_t readSpeed, uint16_t writeSpeed) {
  uint32_t endLba = kDefaultDvdEndLba;
  uint8_t answer[1024] = {};
  int status =
      GetPerformance(kPerformanceNominal, kWriteSpeedDescriptors, 0, 1, answer, sizeof answer);
  if (status) {
    obri_TraceLine(
        "Cobr_Device::SetSpeedsForDVD(): WARNING! GetPerformance( 0x%02X, 0x%02X, %ld, %ld, %p, "
        "%ld ) failed, using default DVD capacity, status %ld ( 0x%X )\n",
        kPerformanceNominal, kWriteSpeedDescriptors, 0L, 1L, static_cast<void*>(answer),
        static_cast<long>(sizeof answer), OBR_STATUS_ARGS(status));
  } else if (be::u32(answer) < kLeastPerformanceLength) {
    obri_TraceLine(
        "Cobr_Device::SetSpeedsForDVD(): WARNING! Current write speed returned %ld UCHARs "
        "instead of expected at least %ld UCHARs\n",
        static_cast<long>(be::u32(answer)), static_cast<long>(kLeastPerformanceLength));
  } else {
    endLba = be::u32(answer + 12);
    obri_TraceLine("Cobr_Device::SetSpeedsForDVD(): Ending LBA: %ld\n", static_cast<long>(endLba));
  }
  status = SetStreaming(readSpeed, writeSpeed, endLba);
  if (status)
    obri_TraceLine(
        "Cobr_Device::SetSpeedsForDVD(): EXITing with failure, SetStreaming( %ld, %ld, %ld ) "
        "failed, status %ld ( 0x%X )\n",
        static_cast<long>(readSpeed), static_cast<long>(writeSpeed), static_cast<long>(endLba),
        OBR_STATUS_ARGS(status));
  return status;
}

int Cobr_Device::GetCurrentSpeedsForDVD(uint16_t* readSpeed, uint16_t* writeSpeed) {
  struct Request {
    int dataType;
    const char* what;
    uint16_t* speed;
  } requests[] = {{kPerformanceRead, "read", readSpeed}, {kPerformanceWrite, "write", writeSpeed}};
  for (const Request& r : requests) {
    uint8_t answer[1024] = {};
    const int status = GetPerformance(r.dataType, kPerformanceNominal, 0, 1, answer, sizeof answer);
    if (status) {
      obri_TraceLine(
          "Cobr_Device::GetCurrentSpeedsForDVD(): WARNING! GetPerformance( 0x%02X, 0x%02X, %ld, "
          "0x%04X, %p, %ld ) for current %s speed failed, status %ld ( 0x%X )\n",
          r.dataType, kPerformanceNominal, 0L, 1u, static_cast<void*>(answer),
          static_cast<long>(sizeof answer), r.what, OBR_STATUS_ARGS(status));
      continue;
    }
    const uint32_t length = be::u32(answer);
    if (length < kLeastPerformanceLength) {
      obri_TraceLine(
          "Cobr_Device::GetCurrentSpeedsForDVD(): WARNING! Current %s speed returned %ld UCHARs "
          "instead of expected at least %ld UCHARs\n",
          r.what, static_cast<long>(length), static_cast<long>(kLeastPerformanceLength));
      continue;
    }
    const uint32_t start = be::u32(answer + 12);
    const uint32_t end = be::u32(answer + 20);
    if (r.speed) *r.speed = static_cast<uint16_t>(end);
    obri_TraceLine(
        "Cobr_Device::GetCurrentSpeedsForDVD(): Current %s speed in KBps: %ld, StartPerformance: "
        "%ld, EndPerformance: %ld\n",
        r.what, static_cast<long>(end & 0xFFFF), static_cast<long>(start), static_cast<long>(end));
  }
  return 0;
}

int Cobr_Device::SetSpeeds(uint16_t readSpeed, uint16_t writeSpeed) {
  int status = SetSpeedsForCD(readSpeed, writeSpeed);
  if (status)
    obri_TraceLine(
        "Cobr_Device::SetSpeeds(): WARNING! SetSpeedsForCD( %ld, %ld ) failed, status %ld ( 0x%X "
        ")\n",
        static_cast<long>(readSpeed), static_cast<long>(writeSpeed), OBR_STATUS_ARGS(status));
  const _OBR_DISC_TYPE type = GetInsertedDiscType();
  if (type > OBR_DISC_CDRW) {
    obri_TraceLine(
        "Cobr_Device::SetSpeeds(): DVD media ( %ld ) inserted, executing DVD related code\n",
        static_cast<long>(type));
    const int dvdStatus = SetSpeedsForDVD(readSpeed, writeSpeed);
    if (dvdStatus)
      obri_TraceLine(
          "Cobr_Device::SetSpeeds(): WARNING! SetSpeedsForDVD( %ld, %ld ) failed, status %ld ( "
          "0x%X )\n",
          static_cast<long>(readSpeed), static_cast<long>(writeSpeed), OBR_STATUS_ARGS(dvdStatus));
    else
      status = 0;  // streaming speeds rule DVD media, whatever SET CD SPEED said
  }
  if (status)
    obri_TraceLine("Cobr_Device::SetSpeeds(): EXITing with failure, status %ld ( 0x%X )\n",
                   OBR_STATUS_ARGS(status));
  return status;
}

int Cobr_Device::GetSpeeds(uint16_t* currentRead, uint16_t* maxRead, uint16_t* currentWrite,
                           uint16_t* maxWrite) {
  uint8_t buffer[1024] = {};
  const int status = ModeSense10(buffer, sizeof buffer, kSpeedsPageCapabilities, 0);
  if (status) return status;
  const auto* page = reinterpret_cast<const _OBR_CAPABILITIES_PAGE*>(buffer + 8);
  DumpCapabilitiesPage(page);
  if (currentRead) *currentRead = be::u16(page->CurrentReadSpeed);
  if (maxRead) *maxRead = be::u16(page->MaxReadSpeed);
  if (currentWrite) *currentWrite = be::u16(page->CurrentWriteSpeed);
  if (maxWrite) *maxWrite = be::u16(page->MaxWriteSpeed);

  const _OBR_DISC_TYPE type = GetInsertedDiscType();
  if (type <= OBR_DISC_CDRW) return 0;
  obri_TraceLine(
      "Cobr_Device::GetSpeeds(): DVD media ( %ld ) inserted, executing DVD related code\n",
      static_cast<long>(type));
  // The drive tells only the speeds in use: the maxima are measured by
  // switching to the fastest speeds and reading them back, then the
  // current ones are put back.
  uint16_t read = currentRead ? *currentRead : 0;
  uint16_t write = currentWrite ? *currentWrite : 0;
  GetCurrentSpeedsForDVD(&read, &write);
  if (currentRead) *currentRead = read;
  if (currentWrite) *currentWrite = write;
  int dvdStatus = SetSpeedsForDVD(kFastest, kFastest);
  if (dvdStatus)
    obri_TraceLine(
        "Cobr_Device::GetSpeeds(): WARNING! SetSpeedsForDVD( %ld, %ld ) as fastest failed, "
        "status %ld ( 0x%X )\n",
        static_cast<long>(kFastest), static_cast<long>(kFastest), OBR_STATUS_ARGS(dvdStatus));
  uint16_t fastestRead = maxRead ? *maxRead : 0;
  uint16_t fastestWrite = maxWrite ? *maxWrite : 0;
  GetCurrentSpeedsForDVD(&fastestRead, &fastestWrite);
  if (maxRead) *maxRead = fastestRead;
  if (maxWrite) *maxWrite = fastestWrite;
  dvdStatus = SetSpeedsForDVD(read, write);
  if (dvdStatus)
    obri_TraceLine(
        "Cobr_Device::GetSpeeds(): WARNING! SetSpeedsForDVD( %ld, %ld ) as stored failed, status "
        "%ld ( 0x%X )\n",
        static_cast<long>(read), static_cast<long>(write), OBR_STATUS_ARGS(dvdStatus));
  return 0;
}
