// SPDX-License-Identifier: GPL-2.0-or-later
// Deleting a container archive: either its own files on disk (the archive
// file and the map, index and old excludes files beside it), or the whole
// archive with its children through the container, which also drops its
// row from the archive database.
//
// Only the archive's own files go: their names are made from the
// archive's own reference, so they lie in its folder, and anything else
// in that folder stays. A part that a header names is deleted only by the
// container, which keeps to the first part's folder and follows no link.
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/archtable/archtable.h"
#include "engine/base/errmap.h"
#include "engine/stub1/arc/newarchive.h"
#include "polder/cnafile.h"
#include "polder/hdarchive.h"
#include "polder/imgref.h"

namespace {

constexpr size_t kPathRoom = 4096;

// The path with its extension replaced; empty when there is none to make.
std::string WithExtension(const char* path, const char* extension) {
  char out[kPathRoom];
  if (!CArchive::FormatFilePathWithNewExtention(path, extension, out, sizeof out)) return {};
  return out;
}

// What the deletion of the archive file answers: the file system's reason
// as an engine code. A kind of file object that deletes nothing (the null
// target) has nothing to lose.
JRV_STATUS DeletionStatus(uint32_t result) {
  switch (result) {
    case 0:
    case NAFILE_FAIL:
      return JRV_OK;
    case ENOENT:
      return JRV_E_INVALID_ARCHIVE;
    case ENOMEM:
      return JRV_E_NO_MEMORY;
    case EACCES:
    case EPERM:
    case EROFS:
      return JRV_E_ACCESS_DENIED;
    default:
      // The file is still there: its side files must stay with it.
      return JRV_E_INTERNAL;
  }
}

// Drops the archive's row from the archive database in one transaction.
void DropDatabaseRow(uint64_t guid) {
  using namespace ArchiveDirectory;
  IArchiveTable* table = getArchiveTable();
  if (!table) return;
  ITransaction* transaction = table->transaction_();
  IsArcGUID ofArchive(ARC_GUID{static_cast<uint32_t>(guid), static_cast<uint32_t>(guid >> 32)},
                      ArchiveID);
  table->delete_(PredicateList(ofArchive));
  if (transaction) transaction->commit();
}

}  // namespace

JRV_STATUS CNewArchive::DeleteArchive(uint32_t deleteFiles) {
  return deleteFiles ? DeleteOwnFiles() : DeleteWithChildren();
}

JRV_STATUS CNewArchive::DeleteOwnFiles() {
  const polder::imgref_* ref = GetArchiveRef();
  // A child without a reference of its own lies inside its parent's
  // files, which are not its own to delete.
  if (!ref || (GetParentArchive() && ref == GetParentRef())) return JRV_OK;
  uint32_t error = 0;
  const std::unique_ptr<CNAFile> file(CreateArcFileInternal(ref, this, 0, &error));
  if (!file) return JRV_E_INTERNAL;
  const char* name = imgRef_GetFileName(ref);
  const char* base = name && *name ? name : imgRef_GetIdxFName(ref);
  const std::string archive = WithExtension(base, ".qbf");
  if (archive.empty()) return JRV_E_INVALID_ARCHIVE;
  if (const JRV_STATUS st = DeletionStatus(file->DeleteFile(archive.c_str())); st != JRV_OK)
    return st;

  // The side files follow the archive file; what is already gone is no
  // error.
  const std::string map = WithExtension(base, ".qfm");
  if (!map.empty()) file->DeleteFile(map.c_str());
  SetIndexBlock(nullptr);
  for (const char* extension : {".qfi", ".qem"}) {
    const std::string side = WithExtension(base, extension);
    if (!side.empty()) file->DeleteFile(side.c_str());
  }
  return JRV_OK;
}

JRV_STATUS CNewArchive::DeleteWithChildren() {
  if (m_deleting) return JRV_OK;
  JRV_STATUS result = CloseFiles();
  // Closing asks for the children, which opens the archive: an archive
  // that does not open has nothing the container could delete.
  if (result != JRV_OK && !m_container) return JRV_OK;
  if (result == JRV_OK) {
    if (!m_container && Open(0, 0) != JRV_OK) return JRV_OK;
    m_deleting = true;
    uint64_t* children = nullptr;
    uint32_t count = 0;
    if (GetChildren(&children, &count, 0) != JRV_OK) count = 0;
    for (uint32_t i = 0; i < count; ++i)
      if (CArchive* child = CArchive::FromHandle(children[i])) (void)child->DeleteArchive(0);
    delete[] children;
    m_deleting = false;
    // A member that names this archive among its own members closed it
    // with its own files: opened again, its files still go, and a failure
    // to do so is no success.
    if (!m_container) {
      if (const JRV_STATUS reopened = Open(0, 0); reopened != JRV_OK) return reopened;
    }
  }
  if (m_container) {
    result = MapOMVLError(m_container->DeleteArchive());
    const polder::IMGHDR* header = GetHeader();
    if (result == JRV_OK && header && header->Guid() != 0) DropDatabaseRow(header->Guid());
  }
  Close(0);
  return result;
}
