// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/arcrefindex.h"

#include <cstring>

#include "engine/backupindex/rehostpath.h"
#include "polder/archguid.h"

namespace {

constexpr size_t kNameRoom = 1024;
constexpr uint8_t kMatchByName = 0x80;

// The archive's file name from the block: beside the index file, under
// the name the block recorded.
JRV_STATUS ArchiveNameFromIndex(StubBackupInfoIndex::CBackupIndexBlock* index, uint32_t typeMask,
                                const char* indexName, char (&out)[kNameRoom]) {
  // UpdateArcRefFromIndexFile turns this one error into the old-style fallback. The other errors
  // below end the update, so they must stay distinct from it.
  if (!index) return JRV_E_INDEX_BAD_SIGNATURE;
  if ((index->GetArchiveType() & typeMask) == 0) return JRV_E_INVALID_ARCHIVE;
  const char* stored = index->GetArchivePath();
  if (!stored) return JRV_E_INTERNAL;
  if (!stored[0]) return JRV_E_INVALID_ARCHIVE;
  if (!StubBackupInfoIndex::ReHostFilePath(out, sizeof out, stored, indexName))
    return JRV_E_INVALID_ARCHIVE;
  return JRV_OK;
}

}  // namespace

JRV_STATUS UpdateArcRefFromIndexFile(polder::imgref_** ref,
                                     std::unique_ptr<StubBackupInfoIndex::CBackupIndexBlock>& index,
                                     uint32_t typeMask, const ArcRefMaker& maker) {
  if (!ref || !*ref || !maker.remake || !maker.release) return JRV_E_BAD_PARAMETER;
  const char* fileName = imgRef_GetFileName(*ref);
  const bool nameless = !fileName || !fileName[0];
  if (nameless) {
    // The names live in the record that is about to be replaced.
    char indexName[kNameRoom] = {};
    // The buffer starts zeroed and its last byte is never written, so a name of 1024 or more
    // characters is cut to 1023 and still ends in zero.
    if (const char* name = imgRef_GetIdxFName(*ref)) std::strncpy(indexName, name, kNameRoom - 1);
    char archiveName[kNameRoom] = {};
    bool oldStyle = false;
    JRV_STATUS rc = ArchiveNameFromIndex(index.get(), typeMask, indexName, archiveName);
    // The bit is cleared before the remake because the new reference takes over the old flags.
    if (rc == JRV_OK) (*ref)->role &= static_cast<uint8_t>(~kMatchByName);
    // The fallback drops the block too, so the GUID step at the end is skipped for an old-style
    // archive.
    if (rc != JRV_OK) index.reset();
    if (rc == JRV_E_INDEX_BAD_SIGNATURE) {
      std::memcpy(archiveName, indexName, sizeof archiveName);
      oldStyle = true;
      rc = JRV_OK;
    }
    if (rc != JRV_OK) return rc;
    // The old reference is released only after the new one exists; if the remake fails, the caller
    // still holds a valid record.
    polder::imgref_* remade = maker.remake(*ref, indexName, archiveName, oldStyle);
    if (!remade) {
      index.reset();
      return JRV_E_NO_MEMORY;
    }
    maker.release(*ref);
    *ref = remade;
  }
  // This also runs for a reference that already named its archive. A GUID already present is kept;
  // zero means none.
  if (index && imgRef_GetGUID(*ref) == 0) {
    polder::ARCHIV_GUID guid{};
    uint32_t low = 0, high = 0;
    index->GetArchiveGuid(&low, &high);
    guid.low = low;
    guid.high = high;
    if (!imgRef_SetGUID(*ref, reinterpret_cast<const uint8_t*>(&guid), 0)) {
      index.reset();
      return JRV_E_REF_GUID;
    }
  }
  return JRV_OK;
}
