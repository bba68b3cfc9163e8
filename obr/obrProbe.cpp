// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/obrProbe.h"

#include <cstring>

#include "obr/image/Cobr_BaseFileSystem.h"
#include "obr/image/Cobr_ImageFileDataReader.h"
#include "obr/obr.h"
#include "obr/os/Cobr_MemoryManager.h"
#include "obr/os/obri_Trace.h"

namespace {

constexpr uint32_t kFirstDescriptor = 16;
constexpr uint32_t kDescriptorBlocks = 5;

int NotInitialized(const char* name) {
  obri_TraceLine(
      "%s(): EXITing with failure, library was NOT initialized properly, status %ld ( 0x%X )\n",
      name, OBR_STATUS_ARGS(OBR_STATUS_NOT_READY));
  return OBR_STATUS_NOT_READY;
}

int ProbeFailStep(const char* name, int status, const char* step) {
  obri_TraceLine("%s(): %s EXITing with failure, status %ld ( 0x%X)\n", name, step,
                 OBR_STATUS_ARGS(status));
  return status;
}

// A new image-file data reader, or null with the failure traced and in
// *status.
Cobr_BaseDataReader* OpenImage(const char* name, const char* path, int* status) {
  auto* reader = new Cobr_ImageFileDataReader(path);
  if (!reader) {
    *status = ProbeFailStep(name, OBR_STATUS_NO_MEMORY, "Out of memory.");
    return nullptr;
  }
  *status = reader->GetInitStatus();
  if (*status) {
    reader->Release();
    ProbeFailStep(name, *status, "Disc data reader was not initialized successfully.");
    return nullptr;
  }
  return reader;
}

struct ProbeFlags {
  int iso9660 = 0;
  int joliet = 0;
  int udf = 0;
  int bootRecord = 0;
};

// Every one of the five blocks is looked at: a terminator does not end
// the scan, since UDF's descriptors may follow it.
int ProbeDescriptors(const char* name, Cobr_BaseDataReader* reader, uint32_t base,
                     ProbeFlags* flags) {
  uint8_t block[OBR_LB_SIZE];
  for (uint32_t i = 0; i < kDescriptorBlocks; ++i) {
    const int status = reader->GetData(base + kFirstDescriptor + i, block, nullptr);
    if (status) {
      obri_TraceLine("%s(): EXITing with failure, GetData failed with status = %d ( 0x%X )\n", name,
                     OBR_CODE_ARGS(status));
      return status;
    }
    if (std::memcmp(block + 1, "CD001", 5) == 0) {
      if (block[0] == 1) flags->iso9660 = 1;
      if (block[0] == 2) flags->joliet = 1;
      if (block[0] == 0) flags->bootRecord = 1;
    } else if (block[0] == 0 &&
               (std::memcmp(block + 1, "BEA0", 4) == 0 || std::memcmp(block + 1, "NSR0", 4) == 0 ||
                std::memcmp(block + 1, "TEA0", 4) == 0)) {
      flags->udf = 1;
    }
  }
  return 0;
}

void Store(int* out, int value) {
  if (out) *out = value;
}

}  // namespace

extern "C" {

int obrGetImageInfo(const char* path, int* hasIso9660, int* hasJoliet, int* hasUdf,
                    int* hasBootRecord) {
  const char* name = "obrGetImageInfo";
  if (!OsWrap_GetIsInitialized()) return NotInitialized(name);
  int status = 0;
  Cobr_BaseDataReader* reader = OpenImage(name, path, &status);
  if (!reader) return status;
  ProbeFlags flags;
  status = ProbeDescriptors(name, reader, 0, &flags);
  reader->Release();
  if (status) return status;
  Store(hasIso9660, flags.iso9660);
  Store(hasJoliet, flags.joliet);
  Store(hasUdf, flags.udf);
  Store(hasBootRecord, flags.bootRecord);
  return 0;
}

int obrGetTrackInfo(uint8_t, uint32_t, int*, int*, int*, int*) {
  if (!OsWrap_GetIsInitialized()) return NotInitialized("obrGetTrackInfo");
  return OBR_STATUS_NO_DEVICE;
}

int obrImportImage(void* fileSystem, const char* path, int importJoliet) {
  const char* name = "obrImportImage";
  if (!OsWrap_GetIsInitialized()) return NotInitialized(name);
  auto* builder = static_cast<Cobr_BaseFileSystem*>(obri_MangleHandle(fileSystem));
  if (!fileSystem || !builder) {
    obri_TraceLine("%s(): EXITing with failure, invalid input parameter, status %ld ( 0x%X )\n",
                   name, OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  int status = 0;
  Cobr_BaseDataReader* reader = OpenImage(name, path, &status);
  if (!reader) return status;
  status = builder->ImportTrack(reader, 1, importJoliet, 1);
  reader->Release();
  if (status)
    return ProbeFailStep(name, status, "l__PCobr_ISO9660FileSystem->ImportTrack() failed.");
  return 0;
}

}  // extern "C"
