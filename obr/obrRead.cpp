// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/obrRead.h"

#include "obr/core/Cobr_Core.h"
#include "obr/obr.h"
#include "obr/obrGuards.h"
#include "obr/os/obri_Trace.h"

using obri::CoreFor;
using obri::ExitTrace;

extern "C" {

int obri_GetTOCInfo(uint8_t device, _OBR_TOC_INFO* toc) {
  ObrStTracer tracer("obrGetTOCInfo(...)");
  ExitTrace trace("obri_GetTOCInfo", __LINE__);
  if (!trace.HasCore()) return trace.Exit(OBR_STATUS_NOT_READY);
  return trace.Exit(g__PCobr_Core->GetTOCInfo(device, toc));
}

int obrGetTOCInfo(uint8_t device, _OBR_TOC_INFO* toc) { return obri_GetTOCInfo(device, toc); }

int obri_Read(uint8_t device, uint8_t* buffer, uint32_t length, int lba, uint32_t count) {
  if (!CoreFor("obrRead")) return OBR_STATUS_NOT_READY;
  if (length == 0) {
    obri_TraceLine(
        "obrRead(): Buffer size is zero ( %ld ), this is not allowed, status %ld ( 0x%X )\n", 0L,
        OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  return g__PCobr_Core->Read(device, buffer, length, lba, count);
}

int obrRead(uint8_t device, uint8_t* buffer, uint32_t length, int lba, uint32_t count) {
  return obri_Read(device, buffer, length, lba, count);
}

int obrReadTrack(uint8_t device, uint8_t track, _OBR_TOC_INFO* toc, uint8_t* buffer,
                 int* startOffset, uint32_t* count, uint32_t mode) {
  ObrStTracer tracer("obrReadTrack(...)");
  ExitTrace trace("obrReadTrack", __LINE__);
  if (!trace.HasCore()) return trace.Exit(OBR_STATUS_NOT_READY);
  return trace.Exit(g__PCobr_Core->ReadTrack(device, track, toc, buffer, startOffset, count, mode));
}

int obrGetSupportedReadModes(uint8_t device, uint32_t* modes) {
  ObrStTracer tracer("obrGetReadModes(...)");
  ExitTrace trace("obrGetSupportedReadModes", __LINE__);
  if (!trace.HasCore()) return trace.Exit(OBR_STATUS_NOT_READY);
  return trace.Exit(g__PCobr_Core->GetSupportedReadModes(device, modes));
}

int obrReadDVDStructures(uint8_t device, uint8_t* buffer, uint32_t length, uint32_t address,
                         uint8_t layer, uint8_t format, uint8_t agid) {
  ObrStTracer tracer("obrReadDVDStructures(...)");
  ExitTrace trace("obrReadDVDStructures", __LINE__);
  if (!trace.HasCore()) return trace.Exit(OBR_STATUS_NOT_READY);
  return trace.Exit(
      g__PCobr_Core->ReadDVDStructures(device, buffer, length, address, layer, format, agid));
}

int obrDiscCopyRaw(uint8_t source, uint8_t destination, uint32_t flags, OBR_COPY_CALLBACK progress,
                   OBR_COPY_CALLBACK message, uint32_t context) {
  ObrStTracer tracer("obrDiscCopyRaw(...)");
  ExitTrace trace("obrDiscCopyRaw", __LINE__);
  if (!OsWrap_GetIsInitialized()) {
    obri_TraceLine(
        "obrDiscCopyRaw(): EXITing with failure, library was NOT initialized properly, status "
        "%ld ( 0x%X )\n",
        OBR_STATUS_ARGS(OBR_STATUS_NOT_READY));
    return trace.Exit(OBR_STATUS_NOT_READY);
  }
  if (!g__PCobr_Core) return OBR_STATUS_NOT_READY;
  return trace.Exit(
      g__PCobr_Core->DiscCopyRaw(source, destination, flags, progress, message, context));
}

}  // extern "C"
