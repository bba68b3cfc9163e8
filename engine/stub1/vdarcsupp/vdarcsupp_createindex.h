// SPDX-License-Identifier: GPL-2.0-or-later
// An index made for container files that already exist: the containers
// are connected as disks, described as one full backup whose every
// partition is its own source and copy, and the archive record written
// into a new index file. Also the index file of an open archive, by its
// identifier, for the logs that name it.
#pragma once
#include <cstdint>

#include "engine/api/actblocks_vdarc.h"
#include "engine/stub1/vdarc/vdarccorebackup_records.h"
#include "mirel/errorcodes.h"

class CLogFile;
class CPartition;
class CStubMan;
struct _NetCredentials;
struct _STUB_FILE_INFO;
struct _VIRTUAL_DRIVE_BASIC_INFO;
struct _VIRTUAL_DRIVE_LOCATOR;

namespace VD_Arc {

struct VDArc;

// What the new archive says beyond its containers.
struct VDArcCreateOptions {
  // The containers' description; null: taken from the connected
  // containers themselves.
  const _VIRTUAL_DRIVE_BASIC_INFO* basicInfo = nullptr;
  const char* name = nullptr;     // at most 79 characters are kept
  const char* comment = nullptr;  // 512 bytes, NUL-terminated within them
  bool snapshot = false;
  bool hyperv = false;
  bool pinned = false;  // of the archive's own reference record
};

// The archive record of existing containers (one path per disk, in disk
// order; kVDArcPathBytes each), made while they are connected and
// disconnected again before the call returns; *out gets it (free with
// VD_ArcCoreBackup_FreeVDArc). part: the partition that holds the index
// (null: a host or network path with its credentials). The record is
// marked as an index made after its containers.
JRV_STATUS VD_Arc_CreateVDArc(CStubMan* man, VDArc** out, PtrsList<char>* containerPaths,
                              CPartition* part, const char* indexPath, const char* password,
                              const _NetCredentials* credentials, const VDArcCreateOptions& options,
                              CLogFile* log);

// The archive record of VD_Arc_CreateVDArc written with the archive's own
// reference record into the index file at indexPath. An index file that
// is there already is replaced only once the host agreed (else
// JRV_E_BROKEN_BY_USER), and only when the new one is whole: the new file
// is written beside it and then takes its name. A failure leaves no new
// file and never touches the containers. out (may be null) receives the
// record on success.
JRV_STATUS VD_Arc_CreateWriteVDArc(CStubMan* man, PtrsList<char>* containerPaths, CPartition* part,
                                   const char* indexPath, const char* password,
                                   const _NetCredentials* credentials, VDArc** out,
                                   const VDArcCreateOptions& options, CLogFile* log);

}  // namespace VD_Arc

namespace VD_ArcSupp {

// The locators of an index request block of `length` bytes: *locators
// points into the block, *count is its count. No block:
// JRV_E_BAD_PARAMETER; a block shorter than one locator, or than the
// locators it counts: JRV_E_PARAM_TOO_SMALL.
JRV_STATUS VD_ArcSupp_GetCreateIndexLocators(const void* block, uint64_t length,
                                             const _VIRTUAL_DRIVE_LOCATOR** locators,
                                             uint32_t* count);

// Why a request's locators were refused, and which one.
struct CreateIndexRefusal {
  enum class Why {
    NotAFile,       // not a local file, or a file locator with no path
    AnotherFolder,  // not where the last container lies
  };
  Why why = Why::NotAFile;
  uint32_t locator = 0;
};

// The container paths of the locators, appended to `paths` (buffers of
// kVDArcPathBytes, freed with std::free) in block order, and the index of
// the last one in *last. A locator that is not a local file, a file
// locator with no path, and a container that does not lie in the folder
// (and on the partition) of the last one refuse the request with
// JRV_E_BAD_PARAMETER and *refused says which: the archive names its
// containers by file name beside its index, so any other container would
// be looked for where it is not.
JRV_STATUS VD_ArcSupp_GetCreateIndexPaths(const _VIRTUAL_DRIVE_LOCATOR* locators, uint32_t count,
                                          VD_ArcCore::RecordList<char>* paths, uint32_t* last,
                                          CreateIndexRefusal* refused);

// The index file of an archive made for containers at containerPath: its
// folder (none for a bare file name), the name and ".qfi", into out
// (kVDArcPathBytes). False when it would not fit.
bool VD_ArcSupp_FormatCreateIndexPath(const char* containerPath, const char* name, char* out);

// The index file of the open archive the identifier names (read again
// from that file first), as the list of open archives holds it; null
// when none. Valid while the archive stays in the list.
const _STUB_FILE_INFO* VD_ArcSupp_GetVDArcIndexInfo(CStubMan* man, const IMAGE_GUID* id);

}  // namespace VD_ArcSupp
