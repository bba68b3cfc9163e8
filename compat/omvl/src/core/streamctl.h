// SPDX-License-Identifier: GPL-2.0-or-later
// The stream and security controls of COMVL::FsIoControl: stream
// information (121), reading (125) and writing (126) a named stream, getting (63) and
// setting (65) a file's security descriptor. Each request starts with the
// internal handle of an open file of the volume.
//
// Control 125 takes an OMVL_STREAM_IO record followed by the stream's name
// in UTF-16 up to the request's end (or a 0 unit), spelt "name",
// ":name" or ":name:$DATA"; "::$DATA" is the unnamed stream. Control 121
// answers FILE_STREAM_INFORMATION entries as Windows lays them out, and
// controls 63/65 carry a self-relative security descriptor.
#pragma once
#include <cstddef>
#include <cstdint>

#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/src/fsdriver.h"

namespace omvl {

class MountedFs;

// Whether `sd` holds a self-relative security descriptor of revision 1 whose
// owner, group and ACLs all lie inside `length` bytes; *used gets the bytes
// the descriptor's parts span (the rest of `length` is slack).
bool CheckSecurityDescriptor(const uint8_t* sd, size_t length, size_t* used);

uint32_t StreamInfoControl(MountedFs* fs, OMVL::list_head* files, const void* in, uint32_t inLen,
                           void* out, uint32_t outLen, uint32_t* returned);
uint32_t ReadStreamControl(MountedFs* fs, OMVL::list_head* files, const void* in, uint32_t inLen,
                           void* out, uint32_t outLen, uint32_t* returned);
uint32_t WriteStreamControl(MountedFs* fs, OMVL::list_head* files, const void* in, uint32_t inLen);
uint32_t GetSecurityControl(MountedFs* fs, OMVL::list_head* files, const void* in, uint32_t inLen,
                            void* out, uint32_t outLen, uint32_t* returned);
uint32_t SetSecurityControl(MountedFs* fs, OMVL::list_head* files, const void* in, uint32_t inLen);

}  // namespace omvl
