// SPDX-License-Identifier: GPL-2.0-or-later
// The chain's references in the base archive's index file: made from an
// archive record, appended, found by increment number, rewritten in place
// and read all at once in increment order.
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "engine/stub1/vdarc/vdarcindex.h"

namespace VD_ArcCoreBackup {

// Builds the record in memory only; VD_Arc_WriteVDArcRef fills in its head and versions. On
// success the caller owns *out and must delete it; on failure *out is not touched.
JRV_STATUS VD_ArcCoreBackup_CreateVDArcRef(const VD_Arc::VDArc* arc, VD_Arc::VDArcRef** out,
                                           bool pinned) {
  using namespace VD_Arc;
  if (!arc || !out) return JRV_E_BAD_PARAMETER;
  // The parentheses zero the whole record, so reserved bytes and, for a base archive, the parent
  // fields reach the file as zeros.
  auto* ref = new (std::nothrow) VDArcRef();
  if (!ref) return JRV_E_NO_MEMORY;
  const uint16_t flags = arc->flags;
  ref->incrNumber = arc->incrNumber;
  ref->ownId = arc->ownId;
  if (flags & VDARC_INCREMENT) {
    ref->flags |= VDREF_INCREMENT;
    ref->parentIncrNumber = arc->parentIncrNumber;
    ref->parentId = arc->parentId;
  }
  if (flags & VDARC_FILE_LEVEL) ref->flags |= VDREF_FILE_LEVEL;
  if (flags & VDARC_DEDUP) ref->flags |= VDREF_DEDUP;
  if (flags & VDARC_META_ONLY) ref->flags |= VDREF_META_ONLY;
  if (pinned) ref->flags |= VDREF_PINNED;
  // The name and the comment are copied as whole fields, 80 and 512 bytes, and no terminating zero
  // is added here.
  std::memcpy(ref->name, arc->name, sizeof ref->name);
  std::memcpy(ref->comment, arc->comment, sizeof ref->comment);
  ref->createTime = arc->createTime;
  *out = ref;
  return JRV_OK;
}

}  // namespace VD_ArcCoreBackup

namespace VD_Arc {
namespace {

JRV_STATUS OpenLogged(VDIndexFile& file, CStubMan* manager, CPartition* partition, const char* path,
                      const _NetCredentials* credentials, IF_Stub::IF_FMODE mode, CLogFile* log) {
  const JRV_STATUS rc = file.Open(manager, partition, path, credentials, mode);
  if (rc != JRV_OK)
    LogIndexLine(log, "\n!!!Error: Open index file '%s' ... Failed (Result = 0x%x)\n", file.Path(),
                 rc);
  return rc;
}

// How a stored reference stands to a reader.
enum class RefKind { OtherVersion, Deleted, Live };

// The next reference of the file into *record; its kind says whether a
// reader takes it. A record of the format shorter than the reference is
// damage: JRV_E_INVALID_ARCHIVE.
JRV_STATUS NextRef(VDIndexFile& file, RecordBytes* record, uint32_t* length, RefKind* kind) {
  // Offset 36 is the first byte past the version field, the only field read before the length is
  // compared with kVDArcRefSize.
  JRV_STATUS rc = file.Next(kVDArcRefTag, offsetof(VDArcRef, engineVersion), record, length);
  if (rc != JRV_OK) return rc;
  const uint8_t* r = record->get();
  // The version is judged before the length, so a shorter record of another major version is
  // passed over instead of being reported as damage. Callers must look at *kind even when the
  // answer is JRV_OK.
  if (VD_ArcVersionMajor(le::u32(r + offsetof(VDArcRef, version))) != kVDArcRefVersionMajor) {
    *kind = RefKind::OtherVersion;
    return JRV_OK;
  }
  if (*length < kVDArcRefSize) return JRV_E_INVALID_ARCHIVE;
  *kind = (r[offsetof(VDArcRef, flags)] & VDREF_DELETED) ? RefKind::Deleted : RefKind::Live;
  return JRV_OK;
}

uint32_t IncrNumberOf(const uint8_t* record) {
  return le::u32(record + offsetof(VDArcRef, incrNumber));
}

// The stored reference written anew from the caller's, its head and
// versions kept; bytes a longer stored record holds beyond the reference
// stay as they are.
JRV_STATUS RewriteRef(VDIndexFile& file, const uint8_t* stored, uint32_t length,
                      const VDArcRef* ref) {
  // The order of the copies matters: the stored record goes in whole, the caller's reference
  // covers its first 3,168 bytes, and the stored head is then put back over the caller's. With a
  // stored length of 3,200, the last 32 bytes survive. The length must be at least kVDArcRefSize,
  // which NextRef has checked for a live record.
  RecordBytes made = AllocRecord(length);
  if (!made) return JRV_E_NO_MEMORY;
  std::memcpy(made.get(), stored, length);
  std::memcpy(made.get(), ref, kVDArcRefSize);
  KeepStoredHead(made.get(), stored, offsetof(VDArcRef, version));
  return file.Rewrite(made.get(), length);
}

}  // namespace

// Appends without looking for a reference that has the same increment number; changing an existing
// one is the work of VD_Arc_ReadUpdateVDArcRef.
JRV_STATUS VD_Arc_WriteVDArcRef(CStubMan* manager, VDArcRef* ref, CPartition* partition,
                                const char* path, const _NetCredentials* credentials,
                                CLogFile* log) {
  if (!ref) return JRV_E_BAD_PARAMETER;
  VDIndexFile file;
  // Opened without OpenLogged, because the failure line at the end covers opening and appending
  // alike.
  JRV_STATUS rc = file.Open(manager, partition, path, credentials, IF_Stub::IF_WRITE);
  if (rc == JRV_OK) {
    // These fields are set in the caller's own record, so it comes back changed.
    FillIndexHead(ref, kVDArcRefTag, kVDArcRefSize);
    ref->version = kVDArcRefVersion;
    ref->engineVersion = kVDEngineVersion;
    rc = file.Append(ref, kVDArcRefSize);
  }
  if (rc == JRV_OK)
    LogIndexLine(log, "Write archive ref data to index file '%s' ... Ok\n", file.Path(), rc);
  else
    LogIndexLine(log,
                 "!!!Error: Write archive ref data to index file '%s' ... Failed (Result = 0x%x)\n",
                 file.Path(), rc);
  return rc;
}

JRV_STATUS VD_Arc_CreateWriteVDArcRef(CStubMan* manager, const VDArc* arc, bool pinned,
                                      CPartition* partition, const char* path,
                                      const _NetCredentials* credentials, CLogFile* log) {
  VDArcRef* made = nullptr;
  JRV_STATUS rc = VD_ArcCoreBackup::VD_ArcCoreBackup_CreateVDArcRef(arc, &made, pinned);
  // Takes ownership at once, so the record is freed whether or not it was written; after a failed
  // creation it holds null.
  std::unique_ptr<VDArcRef> ref(made);
  if (rc == JRV_OK)
    rc = VD_Arc_WriteVDArcRef(manager, ref.get(), partition, path, credentials, log);
  return rc;
}

// With update, *ref is the input and stays the caller's; without it, *ref receives a new record
// that the caller must delete. The record is searched for by the incrNumber argument, while an
// update stores the number found in *ref, so the two should agree unless renumbering is wanted.
JRV_STATUS VD_Arc_ReadUpdateVDArcRef(CStubMan* manager, VDArcRef** ref, uint32_t incrNumber,
                                     CPartition* partition, const char* path,
                                     const _NetCredentials* credentials, bool update,
                                     CLogFile* log) {
  VDIndexFile file;
  JRV_STATUS rc = OpenLogged(file, manager, partition, path, credentials,
                             update ? IF_Stub::IF_UPDATE : IF_Stub::IF_READ, log);
  if (rc != JRV_OK) return rc;
  // Without a place for the reference the call only tells whether the index file opens.
  if (!ref) return JRV_OK;
  if (update && !*ref) return JRV_E_BAD_PARAMETER;
  file.Rewind();
  bool otherVersion = false;
  for (;;) {
    RecordBytes record;
    uint32_t length = 0;
    RefKind kind = RefKind::OtherVersion;
    rc = NextRef(file, &record, &length, &kind);
    // JRV_E_INDEX_NO_BLOCK marks the end of the references. If one of another major version was
    // passed on the way, the answer becomes JRV_E_INDEX_TOO_OLD, since the wanted entry may be
    // among those.
    if (rc == JRV_E_INDEX_NO_BLOCK) return otherVersion ? JRV_E_INDEX_TOO_OLD : rc;
    if (rc != JRV_OK) return rc;
    if (kind == RefKind::OtherVersion) otherVersion = true;
    // The first live match in file order is taken. A deleted reference with the same number does
    // not end the search.
    if (kind != RefKind::Live || IncrNumberOf(record.get()) != incrNumber) continue;
    if (!update) {
      auto* found = new (std::nothrow) VDArcRef;
      if (!found) return JRV_E_NO_MEMORY;
      // Only the known 3,168 bytes are taken, even from a longer stored record, as the new object
      // has no room for more.
      std::memcpy(found, record.get(), kVDArcRefSize);
      *ref = found;
      return JRV_OK;
    }
    // The flags come from the caller's record, so an update that sets VDREF_DELETED hides the
    // entry from later reads.
    rc = RewriteRef(file, record.get(), length, *ref);
    if (rc != JRV_OK)
      LogIndexLine(log, "!!!Error: Update index file '%s' ... Failed (Result = 0x%x)\n",
                   path ? path : "", rc);
    return rc;
  }
}

// New references are added to what the list already holds. An error midway leaves those inserted
// so far in the list, so a caller must not take a filled list for a complete one.
JRV_STATUS VD_Arc_ReadVDArcRefs(CStubMan* manager, PtrsList<VDArcRef>* list, CPartition* partition,
                                const char* path, const _NetCredentials* credentials,
                                CLogFile* log) {
  if (!list) return JRV_E_BAD_PARAMETER;
  VDIndexFile file;
  JRV_STATUS rc = OpenLogged(file, manager, partition, path, credentials, IF_Stub::IF_READ, log);
  if (rc != JRV_OK) return rc;
  file.Rewind();
  bool otherVersion = false, anyValid = false;
  for (;;) {
    RecordBytes record;
    uint32_t length = 0;
    RefKind kind = RefKind::OtherVersion;
    rc = NextRef(file, &record, &length, &kind);
    if (rc == JRV_E_INDEX_NO_BLOCK) break;
    if (rc != JRV_OK) return rc;
    if (kind == RefKind::OtherVersion) {
      otherVersion = true;
      continue;
    }
    // Set before the deleted test, so a file whose references are all deleted gives JRV_OK and
    // adds nothing, unlike a file that has none.
    anyValid = true;
    if (kind == RefKind::Deleted) continue;
    std::unique_ptr<VDArcRef> ref(new (std::nothrow) VDArcRef);
    if (!ref) return JRV_E_NO_MEMORY;
    std::memcpy(ref.get(), record.get(), kVDArcRefSize);
    // The list takes the pointer only when the insertion succeeds. Releasing it earlier would leak
    // the record on failure, and not releasing it afterwards would free a record the list still
    // holds.
    if (!list->sortedInsert(ref.get()).isValid()) return JRV_E_NO_MEMORY;
    static_cast<void>(ref.release());
  }
  if (anyValid) return JRV_OK;
  // Reached only when no reference of this major version was found: either all were of another
  // version or there were none.
  return otherVersion ? JRV_E_INDEX_TOO_OLD : JRV_E_INDEX_NO_BLOCK;
}

}  // namespace VD_Arc
