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

// The same for track `track` (from 1) of the disc in recorder `device`.
OBR_EXPORT int obrGetTrackInfo(uint8_t device, uint32_t track, int* hasIso9660, int* hasJoliet,
                               int* hasUdf, int* hasBootRecord);

// The volume identifier of track `track` (0: the last track) of the disc
// in recorder `device`, from its primary descriptor (or its Joliet one
// when no primary one comes first), without trailing blanks and
// underscores: at most `length` units and a terminating zero, so `buffer`
// holds length + 1 units. Left as it was when the track holds neither.
OBR_EXPORT int obrGetVolumeIdentifier(uint8_t device, uint32_t track, char16_t* buffer,
                                      uint32_t length);

// Adds the ISO 9660 tree of the image at `path` (its Joliet tree with
// `importJoliet`) to the builder `fileSystem`; every imported file reads
// its bytes from the image when the new image is read out, so the image
// must stay in place until then. The image is untrusted: a malformed
// directory ends the import with OBR_STATUS_INVALID.
OBR_EXPORT int obrImportImage(void* fileSystem, const char* path, int importJoliet);

// Adds the tree of track `track` of the disc in recorder `device` to the
// ISO 9660 tree of the builder `fileSystem`. The imported files keep
// their place on the disc, so the image built is a later session of that
// disc: it refers to them where they are.
OBR_EXPORT int obrImportTrack(void* fileSystem, uint8_t device, uint32_t track, int importJoliet);

}  // extern "C"
