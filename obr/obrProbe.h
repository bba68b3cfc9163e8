// SPDX-License-Identifier: GPL-2.0-or-later
// Probing existing images and tracks for their file systems, and importing
// an existing image's tree into a builder.
#pragma once
#include <cstdint>

#include "obr/os/OsWrap.h"

extern "C" {

// Which volume descriptors the image at `path` holds (blocks 16 to 20);
// every output may be null and is written only on success.
OBR_EXPORT int obrGetImageInfo(const char* path, int* hasIso9660, int* hasJoliet, int* hasUdf,
                               int* hasBootRecord);

// The same for track `track` of drive `device`. Reading tracks of a disc
// is not built yet: once the library is initialised, every track answers
// OBR_STATUS_NO_DEVICE.
OBR_EXPORT int obrGetTrackInfo(uint8_t device, uint32_t track, int* hasIso9660, int* hasJoliet,
                               int* hasUdf, int* hasBootRecord);

// Adds the ISO 9660 tree of the image at `path` (its Joliet tree with
// `importJoliet`) to the builder `fileSystem`; every imported file reads
// its bytes from the image when the new image is read out, so the image
// must stay in place until then. The image is untrusted: a malformed
// directory ends the import with OBR_STATUS_INVALID.
OBR_EXPORT int obrImportImage(void* fileSystem, const char* path, int importJoliet);

}  // extern "C"
