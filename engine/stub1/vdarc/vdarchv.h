// SPDX-License-Identifier: GPL-2.0-or-later
// The machine record ("VDh:") of an archive that backs up a Hyper-V
// virtual machine: the machine as it was backed up (name, GUID, creation
// time, three properties), the paths of its virtual disk files and the
// whole text of its configuration file. Hyper-V cannot be asked about a
// machine here, so records are only made by a build from a description the
// caller has, and are read from archives made where the query works.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/stub1/vdarc/vdarcindex.h"
#include "prim/byteorder.h"
#include "prim/guid.h"

class CLogFile;
class CPartition;
class CStubMan;
struct _NetCredentials;

namespace VD_Arc {

// Configuration formats (bits 0-1 of `VDArcHv::configFormat`).
enum : uint8_t {
  VDHV_CONFIG_OTHER = 0,
  VDHV_CONFIG_XML = 1,
  VDHV_CONFIG_MASK = 0x03,
};

#pragma pack(push, 1)
// The fixed part; the drive-path list (drivePathsLength bytes) and the
// configuration text (configLength bytes) follow it in the same block.
struct VDArcHv {
  uint8_t head[32];  // the index record head; filled when written
  le::U32 length;    // the whole block: fixed part and both variable parts
  le::U32 version;   // kVDArcHvVersion
  le::U32 engineVersion;
  uint8_t configFormat;  // VDHV_CONFIG_*
  uint8_t reserved45[127];
  char machineName[259];
  uint8_t reserved431;
  GUID machineGuid;
  uint8_t reserved448[8];
  le::I64 createTime;  // seconds since 1970
  le::U32 property1;   // three properties of the machine, copied unchanged
  le::U32 property2;
  le::U32 property3;
  uint8_t reserved476[20];
  // Paths of the machine's virtual disk files, each ended by a zero byte,
  // the list by one more: an empty list is one zero byte.
  le::U32 drivePathsLength;
  le::U32 configLength;  // UTF-8, no terminating zero
  uint8_t reserved504[1024];
};
#pragma pack(pop)

inline constexpr uint32_t kVDArcHvFixedSize = 1528;

static_assert(sizeof(VDArcHv) == kVDArcHvFixedSize);
static_assert(offsetof(VDArcHv, length) == 32);
static_assert(offsetof(VDArcHv, version) == 36);
static_assert(offsetof(VDArcHv, engineVersion) == 40);
static_assert(offsetof(VDArcHv, configFormat) == 44);
static_assert(offsetof(VDArcHv, machineName) == 172);
static_assert(offsetof(VDArcHv, reserved431) == 431);
static_assert(offsetof(VDArcHv, machineGuid) == 432);
static_assert(offsetof(VDArcHv, createTime) == 456);
static_assert(offsetof(VDArcHv, property1) == 464);
static_assert(offsetof(VDArcHv, property2) == 468);
static_assert(offsetof(VDArcHv, property3) == 472);
static_assert(offsetof(VDArcHv, drivePathsLength) == 496);
static_assert(offsetof(VDArcHv, configLength) == 500);

// Whether a machine record's lengths hold together inside length bytes:
// the fixed part and both variable parts exactly fill its total length,
// the total lies inside the record, and the drive-path list is ended as a
// list must be. A reader may walk the record once this said yes.
bool VD_ArcHv_IsVDArcHvSound(const uint8_t* record, uint32_t length);

// The drive-path list of a sound record, path by path.
std::vector<std::string> VD_ArcHv_DrivePaths(const VDArcHv* record);

}  // namespace VD_Arc

namespace VD_ArcHv {

// What a machine record is built from: the machine's description and the
// paths of its virtual disk files.
struct HvMachineSource {
  std::string name;
  GUID guid{};
  int64_t createTime = 0;
  uint32_t property1 = 0, property2 = 0, property3 = 0;
  std::string configPath;  // the configuration file, UTF-16, on the host
  std::vector<std::string> drivePaths;
};

// How the machine of an id is described: its description and the paths of
// its disk files. The Hyper-V support, which reaches the host and lies
// above this layer, installs it when it is loaded; returns the describer
// it replaced.
using HvMachineDescriber = JRV_STATUS (*)(const GUID* machineId, HvMachineSource* out);
HvMachineDescriber VD_ArcHv_SetMachineDescriber(HvMachineDescriber describer);

// The machine of that id, described and turned into a record (as
// VD_ArcHv_BuildVDArcHv). No out pointer: JRV_E_BAD_PARAMETER. The
// describer's code is the answer when it fails (this platform's host
// answers JRV_E_NOT_SUPPORTED); without one the machine cannot be asked
// about, which is the same answer.
JRV_STATUS VD_ArcHv_CreateVDArcHv(VD_Arc::VDArcHv** out, const GUID* machineId, CLogFile* log);

// The record of a described machine: its configuration file must exist
// (else JRV_E_FILE_IO, logged) and be readable (JRV_E_READ_FILE). *out is
// the caller's, freed with std::free; head and versions are left to the
// writer.
JRV_STATUS VD_ArcHv_BuildVDArcHv(const HvMachineSource& machine, VD_Arc::VDArcHv** out,
                                 CLogFile* log);

// Appends the record to the index file.
JRV_STATUS VD_ArcHv_WriteVDArcHv(CStubMan* manager, VD_Arc::VDArcHv* record, CPartition* partition,
                                 const char* path, const _NetCredentials* credentials,
                                 CLogFile* log);

// Makes the record of the machine, appends it and frees it.
JRV_STATUS VD_ArcHv_CreateWriteVDArcHv(CStubMan* manager, const GUID* machineId,
                                       CPartition* partition, const char* path,
                                       const _NetCredentials* credentials, CLogFile* log);

// The first "VDh:" record of the format: read, a new block into *record
// (freed by the caller with std::free); update, the stored record written
// anew from *record at its own length. A null record only opens the file.
JRV_STATUS VD_ArcHv_ReadUpdateVDArcHv(CStubMan* manager, VD_Arc::VDArcHv** record,
                                      CPartition* partition, const char* path,
                                      const _NetCredentials* credentials, bool update,
                                      CLogFile* log);

}  // namespace VD_ArcHv
