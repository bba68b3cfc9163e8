// SPDX-License-Identifier: GPL-2.0-or-later
// Text forms of locations:
//   - custom file path strings: a host path; "omvl://" + disk + "/" +
//     partition + path, naming a file inside a partition by the
//     partition's stable identifiers; or "smb://" [user ":" [password "@"]]
//     rest, carrying network credentials;
//   - location strings: a virtual drive's text, behind "plugin://{GUID}:"
//     when a plug-in other than the default (local files) one serves it;
//   - drive locators: the engine API's _VIRTUAL_DRIVE_LOCATOR record to and
//     from a plug-in GUID plus text.
// Builders write no terminating zero. Callers measure with a null target,
// allocate the length plus one zero byte, and build again.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"
#include "prim/guid.h"

struct ObjID_tag;
struct _NetCredentials;
struct _VIRTUAL_DRIVE_LOCATOR;
struct ESX_PARAMS_;

namespace locator_detail {
constexpr _GUID MakeGuid(uint32_t d1, uint16_t d2, uint16_t d3, uint64_t d4) {
  _GUID g{};
  for (int i = 0; i < 4; ++i) g.Data1.raw[i] = static_cast<uint8_t>(d1 >> (8 * i));
  for (int i = 0; i < 2; ++i) g.Data2.raw[i] = static_cast<uint8_t>(d2 >> (8 * i));
  for (int i = 0; i < 2; ++i) g.Data3.raw[i] = static_cast<uint8_t>(d3 >> (8 * i));
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(d4 >> (8 * (7 - i)));
  return g;
}
}  // namespace locator_detail

// Local image files.
inline constexpr _GUID DEFAULT_PLUGIN_ID =
    locator_detail::MakeGuid(0x4DE7BB43, 0xCB5D, 0x49D5, 0x802716F125B94DAAull);
// Disks of ESX hosts.
inline constexpr _GUID VDDK_PLUGIN_ID =
    locator_detail::MakeGuid(0x851FF447, 0xDC77, 0x4A63, 0xB17716B4CAD2A900ull);
// Disks reached through the QRM agent.
inline constexpr _GUID QRM_PLUGIN_ID =
    locator_detail::MakeGuid(0x2157E24A, 0x8F9B, 0x4F7A, 0x840498CE144C3F5Cull);

// Splits a custom file path string. For "omvl://" the disk and partition
// are looked up in the engine's model and id receives the partition's own
// identifier; rest points into text at the path. For "smb://" with a user,
// *credentials receives a new kind-1 record (allocated with new; the
// caller deletes it), else null. On failure id and rest are not written.
// JRV_E_NOT_INITIALIZED without an engine manager, JRV_E_DISK_NOT_VALID no
// such disk, JRV_E_BAD_PARTITION_ID no such partition, JRV_E_BAD_PARAMETER
// malformed text.
JRV_STATUS ParseCustomFilePathString(const char* text, ObjID_tag* id, const char** rest,
                                     _NetCredentials** credentials);

// Builds the custom file path string of a path inside the partition that
// id names, or of a host path when id is null (a UNC path then takes the
// kind-1 credentials as "smb://user:password@"). *length receives the
// length; JRV_E_BAD_PARAMETER for a null path.
JRV_STATUS BuildCustomFilePathString(const ObjID_tag* id, const char* path, char* target,
                                     int* length, const _NetCredentials* credentials);

// Reads the plug-in and the rest of a location string. Both outputs are
// written in every case; after an error they hold the default plug-in and
// the text after "plugin://".
JRV_STATUS ParseLocationString(const char* text, _GUID* plugin, const char** rest);

// The location string of a text served by a plug-in: the text alone for the
// default plug-in, else "plugin://{GUID}:" and the text.
JRV_STATUS BuildLocationString(const _GUID* plugin, const char* text, char* target, int* length);

// A drive locator as plug-in and text (a record turned into text).
JRV_STATUS ParseDriveLocator(const _VIRTUAL_DRIVE_LOCATOR* locator, _GUID* plugin, char* target,
                             int* length);

// A plug-in and its text as a drive locator (text turned into a record).
JRV_STATUS BuildDriveLocator(const _GUID* plugin, const char* text,
                             _VIRTUAL_DRIVE_LOCATOR* locator);

// ESX parameters as the connection text of the ESX plug-in.
JRV_STATUS ParseEsxParameters(const ESX_PARAMS_* params, char* target, int* length);

// Reads at most maxChars digits of base 8, 10 or 16 into a value of size
// bytes; returns the characters read. A number too large for the size is
// refused: value 0, result 0.
uint32_t str2num(const char* text, uint32_t maxChars, uint64_t* value, uint32_t base,
                 uint32_t size);

// Writes the digits of value right-aligned in a field of at least
// minWidth characters padded with '0'; returns the field's width, or 0
// (nothing written) for a null target or a field wider than targetSize.
uint32_t num2str(uint64_t value, char* target, uint32_t targetSize, uint32_t minWidth,
                 uint32_t base, int upperCase);
