// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide list of open archives kept in virtual disk containers.
// Every archive action finds its archive here: by the identifier of an
// archive already open, or by opening the index file (or a container file)
// a selector names. The list owns the archive records it holds; it lives
// from the engine's start to its end and is used without locks, as the
// engine runs one action at a time.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/api/actblocks_vdarc.h"
#include "engine/api/stubfileinfo.h"
#include "engine/base/baseobj.h"
#include "engine/stub1/vdarc/vdarc.h"
#include "mirel/errorcodes.h"
#include "prim/ptrslist.h"

class CComputer;
class CDisk;
class CPartition;
class CStubMan;
struct _VIRTUAL_DRIVE_LOCATOR;

namespace VD_Arc {

// One open archive. The selector comes first, so that an item can be
// handed out as the selector of its archive (its identifier stays zero).
// An in-memory record: it holds pointers and is never written anywhere.
struct VDArcListItem {
  // The index file the archive was read from (a partition by its
  // identifier only, so the item outlives a rebuild of the model) and the
  // password that opened it.
  _VIRTUAL_DRIVES_ARCHIVE_SELECTOR selector;
  VDArc* arc;     // owned
  uint64_t size;  // of the archive's files when the item was made
  // Its rows were written to the archive database when the item was made
  // (only an opening that asked for that tries); a caller that counts
  // registered archives reads it here, the opening itself succeeds either
  // way.
  bool registered = false;
  // The archive's containers connected as disks while volumes of the
  // archive are lent out; owned.
  CComputer* computer;
  uint32_t useCount;  // volume blocks lent out of that computer
  // Those loans, each named to its borrower by its handle; owned. They
  // go before the computer whose partitions they hold.
  std::vector<std::unique_ptr<CBaseObj>> loans;

  // The password and the credentials do not outlive the item.
  ~VDArcListItem();
};

// The items in the order they were added. Removing an item frees it.
extern PtrsList<VDArcListItem> g_VDArcList;

// How an open look-up may use what it finds and reads.
struct VDArcOpenFlags {
  // A fresh read of an archive already listed for the same index file
  // returns the listed item (the fresh copy is dropped).
  bool reuse = false;
  // A new item is also registered in the archive database.
  bool registerInDb = false;
  // An archive named only by identifier is read again from its index file.
  bool reread = false;
  // A password-protected QVHD archive opens only with a password its check
  // blob accepts.
  bool password = false;
  // A named file without a valid index may get one built (after asking).
  bool rebuild = false;
};

// What the list asks of the operation manager and of the archive services
// that lie above it. The manager installs its answers when it is linked
// in; a missing answer fails what needs it.
struct VDArcListHost {
  // The partition a volume-path record names, null for a host path; a
  // record that names no partition sets *error.
  CPartition* (*getOmvlPart)(CStubMan* man, _STUB_FILE_INFO* info, uint32_t* error) = nullptr;
  // Disconnects one disk of an archive's own computer.
  JRV_STATUS (*disconnectVHD)(CStubMan* man, CDisk* disk, CComputer* computer) = nullptr;
  // Reads the archive record of an index file (a new block the caller owns).
  JRV_STATUS(*readArc)
  (CStubMan* man, CPartition* part, const char* indexPath, _NetCredentials* credentials,
   VDArc** arc) = nullptr;
  // Builds the index of a single container file; *arc gets the new record.
  JRV_STATUS(*createIndex)
  (CStubMan* man, const char* containerPath, CPartition* part, const char* indexPath,
   const char* password, _NetCredentials* credentials, VDArc** arc) = nullptr;
  // Size in bytes of all the archive's files.
  uint64_t (*arcSize)(VDArc* arc, CPartition* part, const char* indexPath,
                      _NetCredentials* credentials) = nullptr;
  // Registers the archive in the archive database.
  bool (*registerArc)(CStubMan* man, VDArc* arc, CPartition* part, const char* indexPath,
                      _NetCredentials* credentials, uint64_t size) = nullptr;
  // The engine's question callback (CritAns); null asks nobody and answers 0.
  int32_t (*ask)(uint32_t code, void* data) = nullptr;
};

// Returns the answers installed before.
VDArcListHost VD_Arc_VDArcList_SetHost(const VDArcListHost& host);
VDArcListHost VD_Arc_VDArcList_GetHost();

// The archive's identifier as the engine interface carries it, and back.
_VDGuid VD_Arc_GuidFromImage(const IMAGE_GUID& id);
IMAGE_GUID VD_Arc_ImageFromGuid(const _VDGuid& guid);

// The first item of the archive. With a file description and a manager
// the item must also have been read from the same index file (path
// without regard to case; the same partition or none on both sides).
VDArcListItem* VD_Arc_VDArcList_GetItem(const _VDGuid* guid, _STUB_FILE_INFO* file, CStubMan* man);

// The item of the archive a selector (or, without one, an identifier)
// names, opening its index file when needed. Null with *error set on
// failure; the list is then unchanged.
VDArcListItem* VD_Arc_VDArcList_GetItem(CStubMan* man, const IMAGE_GUID* id,
                                        const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR* selector,
                                        JRV_STATUS* error, const VDArcOpenFlags& flags);

// Appends an item that owns arc, replacing an item of the same archive
// (whose computer it takes over). Null when out of memory (arc is then
// still the caller's).
VDArcListItem* VD_Arc_VDArcList_AddItem(CStubMan* man, VDArc* arc, const _STUB_FILE_INFO* file,
                                        const char* password, uint64_t size);

// Releases what the item holds (the archive record unless kept, the
// computer); the item stays listed.
void VD_Arc_VDArcList_DeleteItem(VDArcListItem* item, bool keepArchive);
// Releases and removes the first item of the archive; false when none.
bool VD_Arc_VDArcList_DeleteItem(const _VDGuid* guid);
// Disconnects the disks of the item's computer and frees it.
void VD_Arc_VDArcList_DeleteItemRWBlockComp(VDArcListItem* item);
// keepArchives: only the computers go and the items stay listed with their
// records; otherwise the list is emptied.
void VD_Arc_VDArcList_Clear(bool keepArchives);

// One drive locator per disk record of the archive (every record with
// allDisks, else those that belong to it; only the indices listed when a
// list is given), each naming the disk's container beside the index file:
// a file locator (on the partition when given, else a host path with the
// credentials), or an ESX disk when the index lies on an ESX host
// ("plugin://" and the ESX plug-in; any other plug-in gives
// JRV_E_NOT_IMPLEMENTED). The list owns what is appended; the first error
// is the result.
JRV_STATUS VD_Arc_GetVDArcDriveLocators(VDArc* arc, CPartition* part, const char* indexPath,
                                        bool allDisks, PtrsList<_VIRTUAL_DRIVE_LOCATOR>* out,
                                        const _NetCredentials* credentials,
                                        const std::vector<uint32_t>* diskIndices);

}  // namespace VD_Arc
