// SPDX-License-Identifier: GPL-2.0-or-later
// The containers of a new backup: one per source disk, made in the
// archive folder with the settings of the request, then connected as
// disks of the manager's computer so that the copy can write them.
#pragma once
#include <cstdint>

#include "engine/stub1/vdarc/vdarccorebackup_records.h"
#include "mirel/errorcodes.h"

class CDisk;
class CLogFile;
class CPartition;
class CStubMan;
struct _BACKUP_TO_VIRTUAL_DRIVES_INFO;
struct _NetCredentials;
struct _VIRTUAL_DRIVE_INFO;

namespace VD_ArcSupp {

// Where the archive goes: the partition that holds its folder (null for a
// host or network path, whose credentials then apply), the folder and the
// archive's name.
struct BackupPlace {
  CPartition* part = nullptr;
  const _NetCredentials* credentials = nullptr;
  const char* folder = nullptr;
  const char* name = nullptr;
};

// A QVHD part below this many bytes makes too many files: it is raised for
// the containers (the archive record keeps the asked size).
inline constexpr uint64_t kVDBackupMinPartSize = 0x4000000ull;

// The creation record of container k for a source disk of diskBytes bytes
// whose sectors are sectorSize bytes. The request's encryption method is
// settled in place (2, 3, 4 stay, anything else becomes 1) when it gives
// a QVHD password. A path that does not fit gives JRV_E_BAD_PARAMETER.
JRV_STATUS VD_ArcSupp_FillBackupDriveInfo(_BACKUP_TO_VIRTUAL_DRIVES_INFO* request,
                                          const BackupPlace& place, uint32_t k, uint64_t diskBytes,
                                          uint32_t sectorSize, _VIRTUAL_DRIVE_INFO* info);

// Creates the containers of the `count` source disks in order, appending
// each one's path to `paths` and reporting each into the log. The first
// failure ends the loop; containers made before it stay for the caller's
// clean-up.
JRV_STATUS VD_ArcSupp_CreateBackupDrives(CStubMan* man, _BACKUP_TO_VIRTUAL_DRIVES_INFO* request,
                                         const BackupPlace& place, CDisk** sources, uint32_t count,
                                         VD_ArcCore::RecordList<char>* paths, CLogFile* log);

// Connects the containers of `paths` (count of them, in order); disks[i]
// receives container i's disk. Drives connected before a failure stay
// connected: the caller disconnects what disks[] holds.
JRV_STATUS VD_ArcSupp_ConnectBackupDrives(CStubMan* man,
                                          const _BACKUP_TO_VIRTUAL_DRIVES_INFO* request,
                                          const BackupPlace& place,
                                          VD_ArcCore::RecordList<char>* paths, CDisk** disks,
                                          uint32_t count, CLogFile* log);

}  // namespace VD_ArcSupp
