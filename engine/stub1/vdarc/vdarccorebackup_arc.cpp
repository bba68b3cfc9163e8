// SPDX-License-Identifier: GPL-2.0-or-later
// The archive record of a new backup or increment
// (vdarccorebackup_records.h).
#include <string.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "engine/api/actblocks_backup.h"
#include "engine/base/logfile.h"
#include "engine/stub1/vdarc/vdarccorebackup_masks.h"
#include "engine/stub1/vdarc/vdarccorebackup_password.h"
#include "engine/stub1/vdarc/vdarccorebackup_records.h"
#include "engine/stub1/vdarc/vdarcwalk.h"
#include "mirel/mirel.h"

namespace VD_ArcCore {

namespace {

using VD_Arc::_VDArcDisk;
using VD_Arc::VDArc;

// Builds the record of a new archive as one zeroed memory block: a fixed part, two mask lists,
// then the disk records. The variable parts are made first because their sizes decide the
// allocation; the fixed fields are filled next, from the request for a full backup or from request
// and parent for an increment. What the disk records say about file-level and deduplicated content
// is then added to the archive's flags.
constexpr uint32_t kMsgIncrement = 437;
constexpr uint32_t kMsgFileIncrement = 438;
// A full backup has number 0, so 0 as a parent number already means "made on the full backup" and
// cannot stand for "no parent".
constexpr uint32_t kNoParentIncrement = 0xFFFFFFFF;

// Options of a full backup (the first byte of its block).
constexpr uint8_t kRawPolicyMask = 0x03;
constexpr uint8_t kMetadataOnly = 0x10;
// Applied to the diff field of an increment request, not to the options byte above; it keeps the
// low three bits, so 0x0B gives 3.
constexpr uint8_t kDiffMethodMask = 0x07;

// The QVHD bits an increment takes over: the compression and whether a
// password guards the archive.
constexpr uint16_t kQvhdInherited =
    VD_Arc::VDARC_QVHD_COMPRESSION_MASK | VD_Arc::VDARC_QVHD_PASSWORD;
// The flags an increment takes over from its parent.
constexpr uint16_t kFlagsInherited = VD_Arc::VDARC_META_ONLY | VD_Arc::VDARC_RAW_POLICY_MASK |
                                     VD_Arc::VDARC_INDEX_AFTERWARDS | VD_Arc::VDARC_HYPERV |
                                     VD_Arc::VDARC_SNAPSHOT;

// A text field of the request, at most `limit` characters.
void CopyText(char* to, const char* from, size_t fromSize, size_t limit) {
  std::memcpy(to, from, strnlen(from, fromSize < limit ? fromSize : limit));
}

// The disk records, in the order of the container paths.
JRV_STATUS DiskRecords(RecordList<_VDArcDisk>* disks, CDisk** sourceDisks,
                       PtrsList<_VDDiskBDesc>* diskDescs, PtrsList<_VDPartBDesc>* partDescs,
                       PtrsList<char>* containerPaths, bool increment, VDArc* parent,
                       CLogFile* log) {
  uint32_t k = 0;
  // k is the position of the path and also picks the source disk or the parent's disk record, so
  // all of them must be in the same order.
  for (auto it = containerPaths->begin(); it.isValid(); it++, ++k) {
    _VDArcDisk* parentDisk = nullptr;
    if (increment) {
      JRV_STATUS found = JRV_OK;
      parentDisk = VD_Arc::VD_Arc_GetVDArcDisk(parent, k, &found, VD_Arc::VDRecords::All);
      // More containers than the parent has disks: the request does not
      // belong to this parent.
      if (!parentDisk) return found ? found : JRV_E_INVALID_ARCHIVE;
    } else if (!sourceDisks) {
      // Tested inside the loop, so a null sourceDisks matters only when there is at least one
      // path. The array needs an entry for each path, as nothing here knows its length.
      return JRV_E_BAD_PARAMETER;
    }
    const JRV_STATUS rc =
        VD_ArcCoreBackup_CreateVDArcDisk(disks, k, diskDescs, partDescs, it.get(), increment,
                                         increment ? nullptr : sourceDisks[k], parentDisk, log);
    if (rc != JRV_OK) return rc;
  }
  return JRV_OK;
}

struct Summary {
  bool fileLevel = false;
  bool dedup = false;
  uint64_t total = 0;
  uint32_t count = 0;
};

Summary Summarise(const RecordList<_VDArcDisk>& disks) {
  Summary s;
  for (auto it = disks.begin(); it.isValid(); it++) {
    s.fileLevel |= (it->flags & VD_Arc::VDARCDISK_FILE_LEVEL) != 0;
    s.dedup |= (it->flags & VD_Arc::VDARCDISK_DEDUP) != 0;
    // Summed in 64 bits so that the caller can compare the full size with the 32-bit limit before
    // narrowing it.
    s.total += it->length;
    ++s.count;
  }
  return s;
}

// The container settings of a full backup, as its request gives them.
void FullContainer(VDArc* arc, const _VD_BACKUP_TARGET& t) {
  const uint32_t type = t.containerKind;
  arc->containerType = static_cast<uint16_t>(type);
  arc->containerProps = static_cast<uint32_t>(t.properties);
  // Other container kinds leave the options below at the zeros of the fresh block.
  if (type == VD_CONTAINER_VMDK) {
    arc->typeOptions = static_cast<uint16_t>(t.adapterKind);
    arc->scsiType = static_cast<uint16_t>(t.adapterSubtype);
  } else if (type == VD_CONTAINER_QVHD) {
    arc->typeOptions = static_cast<uint16_t>(t.compression & VD_Arc::VDARC_QVHD_COMPRESSION_MASK);
    arc->qvhdValue = static_cast<uint32_t>(t.qvhdValue);
    arc->partSize = static_cast<uint64_t>(t.maxFileSize);
    // The password bit must be added after typeOptions is assigned above, or that assignment would
    // drop it. It is set only when a blob was written.
    if (MakePasswordBlob(t, arc->passwordBlob))
      arc->typeOptions = static_cast<uint16_t>(arc->typeOptions | VD_Arc::VDARC_QVHD_PASSWORD);
  }
}

// An increment keeps its parent's containers.
void InheritedContainer(VDArc* arc, const VDArc& parent) {
  const uint32_t type = parent.containerType;
  arc->containerType = static_cast<uint16_t>(type);
  arc->containerProps = static_cast<uint32_t>(parent.containerProps);
  if (type == VD_CONTAINER_VMDK) {
    arc->typeOptions = static_cast<uint16_t>(parent.typeOptions);
    arc->scsiType = static_cast<uint16_t>(parent.scsiType);
  } else if (type == VD_CONTAINER_QVHD) {
    arc->typeOptions = static_cast<uint16_t>(parent.typeOptions & kQvhdInherited);
    // The blob is copied as it is, since an increment request brings no password through here; it
    // goes together with the password bit kept above.
    if (parent.typeOptions & VD_Arc::VDARC_QVHD_PASSWORD)
      std::memcpy(arc->passwordBlob, parent.passwordBlob, sizeof arc->passwordBlob);
    arc->qvhdValue = static_cast<uint32_t>(parent.qvhdValue);
    arc->partSize = static_cast<uint64_t>(parent.partSize);
  }
}

void FullFields(VDArc* arc, const _BACKUP_TO_VIRTUAL_DRIVES_INFO& request, bool snapshot,
                bool hyperv) {
  const _VD_BACKUP_TARGET& t = request.target;
  FullContainer(arc, t);
  uint16_t flags = 0;
  if (t.flags & kMetadataOnly) flags |= VD_Arc::VDARC_META_ONLY;
  // The policy is the low two bits of the same byte as the metadata option: 0x13 gives metadata
  // only and policy 3.
  flags |= static_cast<uint16_t>((t.flags & kRawPolicyMask) << VD_Arc::VDARC_RAW_POLICY_SHIFT);
  if (hyperv) flags |= VD_Arc::VDARC_HYPERV;
  if (snapshot) flags |= VD_Arc::VDARC_SNAPSHOT;
  arc->flags = flags;
  // A full backup is its own base, so ownId must be filled before this runs.
  arc->baseId = arc->ownId;
  // The limit leaves out the last byte, which stays zero from the allocation and ends the text.
  CopyText(arc->name, t.name, sizeof t.name, sizeof arc->name - 1);
  CopyText(arc->comment, t.label, sizeof t.label, sizeof arc->comment - 1);
  arc->incrNumber = 0;
  arc->parentIncrNumber = kNoParentIncrement;
}

void IncrementFields(VDArc* arc, const _BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO& request,
                     const VDArc& parent, uint32_t incrementNumber, bool fileLevel) {
  const _VD_INCREMENT_BASE& b = request.base;
  InheritedContainer(arc, parent);
  uint16_t flags = VD_Arc::VDARC_INCREMENT;
  flags |= static_cast<uint16_t>((b.diff & kDiffMethodMask) << VD_Arc::VDARC_DIFF_SHIFT);
  // File-level and deduplication flags are not inherited; the caller sets them from this
  // increment's own disks.
  flags |= static_cast<uint16_t>(parent.flags & kFlagsInherited);
  arc->flags = flags;
  arc->parentId = parent.ownId;
  // The base is handed down unchanged: for a full backup F and increments 1 and 2 made in turn,
  // increment 2 has increment 1 as parent and F as base.
  arc->baseId = parent.baseId;
  CopyText(arc->name, b.name, sizeof b.name, sizeof arc->name - 1);
  // An unnamed increment gets the message text and its number, such as the word followed by " 3";
  // snprintf cuts an overlong name and still ends it.
  if (!arc->name[0]) {
    const char* word = getMessage(fileLevel ? kMsgFileIncrement : kMsgIncrement);
    std::snprintf(arc->name, sizeof arc->name, "%s %u", word ? word : "", incrementNumber);
  }
  CopyText(arc->comment, b.label, sizeof b.label, sizeof arc->comment - 1);
  arc->incrNumber = incrementNumber;
  arc->parentIncrNumber = static_cast<uint32_t>(parent.incrNumber);
}

}  // namespace

// On success *out owns a block to be released with VD_ArcCoreBackup_FreeVDArc; on failure *out is
// left untouched. The type behind request must agree with increment, because nothing in the block
// is checked to tell the two apart.
JRV_STATUS VD_ArcCoreBackup_CreateVDArc(CStubMan* man, VDArc** out, CDisk** sourceDisks,
                                        PtrsList<_VDDiskBDesc>* diskDescs,
                                        PtrsList<_VDPartBDesc>* partDescs,
                                        PtrsList<char>* containerPaths, CPartition* indexPart,
                                        const char* indexPath, bool increment, const void* request,
                                        bool snapshot, bool hyperv, CLogFile* log, VDArc* parent,
                                        uint32_t incrementNumber, const char* extraExclude) {
  if (!out || (increment && !parent) || !request || !containerPaths) return JRV_E_BAD_PARAMETER;
  if (log) LogPrint(log, "\n");

  RecordList<_VDArcDisk> disks;
  JRV_STATUS rc = DiskRecords(&disks, sourceDisks, diskDescs, partDescs, containerPaths, increment,
                              parent, log);
  if (rc != JRV_OK) return rc;

  // Both casts are made, but only the pointer that matches increment is ever read.
  const auto* full = static_cast<const _BACKUP_TO_VIRTUAL_DRIVES_INFO*>(request);
  const auto* incr = static_cast<const _BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO*>(request);
  // Both lists must be complete before the length is computed, since extraExclude can still
  // lengthen the first.
  MaskList list1, list2;
  if (!list1.Take(increment ? incr->excludeListId : full->excludeListId) ||
      !list1.AddFirstOf(extraExclude) ||
      !list2.Take(increment ? incr->writerListId : full->writerListId))
    return JRV_E_NO_MEMORY;

  const Summary s = Summarise(disks);
  // A list with the single text "*.tmp" takes 7 bytes (5 characters, its NUL and the closing NUL).
  // With no second list and disk records of 300 and 200 bytes, the length is the fixed size plus
  // 507.
  const uint64_t length = uint64_t{VD_Arc::kVDArcFixedSize} + list1.size() + list2.size() + s.total;
  // The length field has 32 bits; a larger sum would be cut by the cast below.
  if (length > UINT32_MAX) return JRV_E_NO_MEMORY;
  auto* bytes = static_cast<uint8_t*>(std::calloc(1, length));
  if (!bytes) return JRV_E_NO_MEMORY;
  auto* arc = reinterpret_cast<VDArc*>(bytes);
  // The record head, the format version and the engine version stay zero:
  // the writer of the index fills them.
  arc->length = static_cast<uint32_t>(length);
  // Comes before the fields are filled because a full backup copies ownId into baseId.
  VD_ArcCoreBackup_CreateArcID(man, indexPart, indexPath, &arc->ownId);
  if (increment)
    IncrementFields(arc, *incr, *parent, incrementNumber, s.fileLevel);
  else
    FullFields(arc, *full, snapshot, hyperv);
  // Added only now, since both fill functions assign flags as a whole.
  if (s.fileLevel) arc->flags = static_cast<uint16_t>(arc->flags | VD_Arc::VDARC_FILE_LEVEL);
  if (s.dedup) arc->flags = static_cast<uint16_t>(arc->flags | VD_Arc::VDARC_DEDUP);
  arc->createTime = static_cast<int64_t>(std::time(nullptr));
  arc->maskListLength1 = static_cast<uint32_t>(list1.size());
  arc->maskListLength2 = static_cast<uint32_t>(list2.size());
  if (s.total) arc->diskCount = s.count;

  // The inner call runs first and returns where the second list starts. The writes must follow the
  // same parts and sizes as the length sum, or they would run past the block.
  uint8_t* at = list2.CopyTo(list1.CopyTo(bytes + VD_Arc::kVDArcFixedSize));
  for (auto it = disks.begin(); it.isValid(); it++) {
    std::memcpy(at, it.get(), it->length);
    at += it->length;
  }
  *out = arc;
  return JRV_OK;
}

// Matches the calloc in VD_ArcCoreBackup_CreateVDArc; null is accepted, as free ignores it.
void VD_ArcCoreBackup_FreeVDArc(VDArc* arc) { std::free(arc); }

}  // namespace VD_ArcCore
