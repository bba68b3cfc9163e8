// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/obrProbe.h"

#include "obr/image/Cobr_BaseFileSystem.h"
#include "obr/image/Cobr_DiscDataReader.h"
#include "obr/image/Cobr_ImageFileDataReader.h"
#include "obr/image/ObrVolumeProbe.h"
#include "obr/iso9660/Cobr_ISO9660FileSystem.h"
#include "obr/obr.h"
#include "obr/os/Cobr_MemoryManager.h"
#include "obr/os/obri_Trace.h"

namespace {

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

// A new data reader, or null with the failure traced and in *status
// (the reader released).
Cobr_BaseDataReader* Opened(const char* name, Cobr_BaseDataReader* reader, int* status) {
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

Cobr_BaseDataReader* OpenImage(const char* name, const char* path, int* status) {
  return Opened(name, new Cobr_ImageFileDataReader(path), status);
}

Cobr_BaseDataReader* OpenDisc(const char* name, uint8_t device, int* status) {
  return Opened(name, new Cobr_DiscDataReader(device), status);
}

// The first block of a track the reader holds; a number outside its
// tracks is refused.
int TrackBase(const char* name, Cobr_BaseDataReader* reader, uint32_t track, uint32_t* base) {
  uint32_t count = 0;
  int status = reader->GetTrackCount(&count);
  if (status) {
    obri_TraceLine("%s(): EXITing with failure, GetTrackCount failed with status = %d ( 0x%X ) \n",
                   name, OBR_CODE_ARGS(status));
    return status;
  }
  if (track == 0 || track > count) {
    obri_TraceLine(
        "%s(): EXITing with failure, p__ULONG__TrackNumber = %d, but l__ULONG__TrackCount = %d, "
        "status = %d ( 0x%X ) \n",
        name, static_cast<int>(track), static_cast<int>(count), OBR_CODE_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  *base = reader->GetTrackFirstLBA(track);
  return 0;
}

// A failure of obrImportTrack, traced with the source position header.
int ImportFail(int status, const char* step) {
  obri_TraceLineAt("obr/obr", __LINE__, "obrImportTrack",
                   "%s EXITing with failure, status %ld ( 0x%X)\n", step, OBR_STATUS_ARGS(status));
  return status;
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
  ObrProbeFlags flags;
  status = ObrProbeDescriptors(name, reader, 0, &flags);
  reader->Release();
  if (status) return status;
  flags.StoreTo(hasIso9660, hasJoliet, hasUdf, hasBootRecord);
  return 0;
}

int obrGetTrackInfo(uint8_t device, uint32_t track, int* hasIso9660, int* hasJoliet, int* hasUdf,
                    int* hasBootRecord) {
  const char* name = "obrGetTrackInfo";
  if (!OsWrap_GetIsInitialized()) return NotInitialized(name);
  int status = 0;
  Cobr_BaseDataReader* reader = OpenDisc(name, device, &status);
  if (!reader) return status;
  uint32_t base = 0;
  status = TrackBase(name, reader, track, &base);
  ObrProbeFlags flags;
  if (status == 0) status = ObrProbeDescriptors(name, reader, base, &flags);
  reader->Release();
  if (status) return status;
  flags.StoreTo(hasIso9660, hasJoliet, hasUdf, hasBootRecord);
  return 0;
}

int obrGetVolumeIdentifier(uint8_t device, uint32_t track, char16_t* buffer, uint32_t length) {
  const char* name = "obrGetVolumeIdentifier";
  if (!OsWrap_GetIsInitialized()) return NotInitialized(name);
  if (!buffer) return ProbeFailStep(name, OBR_STATUS_INVALID, "Invalid parameter");
  int status = 0;
  Cobr_BaseDataReader* reader = OpenDisc(name, device, &status);
  if (!reader) return status;
  if (track == 0) {
    status = reader->GetTrackCount(&track);
    if (status) {
      reader->Release();
      return ProbeFailStep(name, status, "l__PCobr_BaseDataReader->GetTrackCount(...) failed.");
    }
  }
  // Every track number is checked, the last one's included: an entry the
  // disc does not hold has no blocks to read.
  uint32_t base = 0;
  status = TrackBase(name, reader, track, &base);
  if (status == 0) status = ObrReadVolumeIdentifier(name, reader, base, buffer, length);
  reader->Release();
  return status;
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

int obrImportTrack(void* fileSystem, uint8_t device, uint32_t track, int importJoliet) {
  const char* name = "obrImportTrack";
  if (!OsWrap_GetIsInitialized()) return NotInitialized(name);
  auto* builder = static_cast<Cobr_BaseFileSystem*>(obri_MangleHandle(fileSystem));
  if (!fileSystem || !builder) return ImportFail(OBR_STATUS_INVALID, "invalid input parameter");
  Cobr_ISO9660FileSystem* iso = builder->GetISO9660FileSystem();
  if (!iso)
    return ImportFail(OBR_STATUS_INVALID, "GetISO9660 failed. The builder has no ISO 9660 tree");
  auto* reader = new Cobr_DiscDataReader(device);
  if (!reader) return ImportFail(OBR_STATUS_NO_MEMORY, "Out of memory.");
  int status = reader->GetInitStatus();
  if (status) {
    reader->Release();
    return ImportFail(status, "Disc data reader was not initialized successfully.");
  }
  // The imported files keep their place on the disc: the new session
  // refers to them where they are.
  status = iso->ImportTrack(reader, track, importJoliet, 0);
  reader->Release();
  if (status) return ImportFail(status, "l__PCobr_ISO9660FileSystem->ImportTrack() failed.");
  return 0;
}

}  // extern "C"
