// SPDX-License-Identifier: GPL-2.0-or-later
// The children of compound and disk archives, found again through the
// list of open archives by the references their parent keeps.
#include "engine/stub1/arc/archchildref.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arclookup.h"
#include "engine/stub1/arc/newarchive.h"
#include "polder/archprms.h"
#include "polder/hdarchive.h"
#include "polder/imgref.h"

namespace {

using polder::imgref_;

polder::ImgRefPtr CopyOfChildRef(const imgref_* ref) {
  auto* copy = static_cast<imgref_*>(std::malloc(ref->size));
  if (copy) std::memcpy(copy, ref, ref->size);
  return polder::ImgRefPtr(copy);
}

std::string OwnedText(std::string_view s) { return std::string(s); }

// The file name of `name` (behind its last separator) placed in the
// folder of `folderSource`. A header's names never lead out of that
// folder: a name that is no file name there (empty, "." or "..") gives
// false, as does a path that does not fit.
bool InFolderOf(std::string_view name, const char* folderSource, std::string* out) {
  const size_t sep = name.find_last_of("/\\");
  const std::string_view file = sep == std::string_view::npos ? name : name.substr(sep + 1);
  if (file.empty() || file == "." || file == ".." || !folderSource) return false;
  char path[polder::kRefNameRoom] = {};
  const std::string text = OwnedText(file);
  if (!CArchive::ReHostFilePath(path, sizeof path, text.c_str(), folderSource)) return false;
  *out = path;
  return true;
}

// A reference to the child's file in the folder of `folderSource`, as both
// its index and archive name, with GUID 0, the old-style bit and the
// child's label; null when there is no such file name or memory runs out.
polder::ImgRefPtr RehostedRef(const polder::RefStrings& child, const char* folderSource) {
  std::string path;
  if (!InFolderOf(child.fileName.empty() ? child.indexName : child.fileName, folderSource, &path))
    return nullptr;
  const std::string label = OwnedText(child.first);
  return polder::ImgRefPtr(
      CArchive::CreateEmptyRef3(path.c_str(), path.c_str(), 0, true, label.c_str()));
}

// A name kept where it lies in the folder of `otherFolderSource` (the
// archive's index file may lie apart from it), else placed in the folder
// of `folderSource`.
bool InOwnFolders(std::string_view name, const char* folderSource, const char* otherFolderSource,
                  std::string* out) {
  std::string there;
  if (otherFolderSource && otherFolderSource[0] && InFolderOf(name, otherFolderSource, &there) &&
      there == name) {
    *out = there;
    return true;
  }
  return InFolderOf(name, folderSource, out);
}

// The child reference as stored, its names moved into the folder of
// `folderSource` where they lie outside it and outside that of
// `indexSource` (GUID, type, flags and location kept); null when a name is
// no file name there or memory runs out.
polder::ImgRefPtr KeptInFolder(const imgref_* childRef, const polder::RefStrings& child,
                               const char* folderSource, const char* indexSource) {
  std::string index, file;
  if ((!child.indexName.empty() &&
       !InOwnFolders(child.indexName, folderSource, indexSource, &index)) ||
      (!child.fileName.empty() && !InOwnFolders(child.fileName, folderSource, indexSource, &file)))
    return nullptr;
  if (index == child.indexName && file == child.fileName) return CopyOfChildRef(childRef);
  const std::string label = OwnedText(child.first);
  polder::ImgRefPtr ref(CArchive::CreateEmptyRef3(index.c_str(), file.c_str(),
                                                  imgRef_GetGUID(childRef), false, label.c_str()));
  if (!ref) return nullptr;
  ref->role = childRef->role;
  ref->kind = childRef->kind;
  std::memcpy(ref->location, childRef->location, sizeof ref->location);
  return ref;
}

}  // namespace

JRV_STATUS CArchive::GetChildArchHandle(const imgref_* childRef, CArchive** out, uint32_t check) {
  if (!childRef || childRef->size < polder::kRefFixedBytes || !out) return JRV_E_BAD_PARAMETER;
  *out = nullptr;
  const polder::RefStrings child =
      polder::GetRefStrings(reinterpret_cast<const uint8_t*>(childRef), childRef->size);
  if (child.indexName.empty() && child.fileName.empty()) return JRV_E_INVALID_PATH;

  // The names come from this archive's header: they are looked for in
  // this archive's folder only.
  polder::ImgRefPtr ref = child.indexName.empty() || !GetIndexBlock()
                              ? RehostedRef(child, GetArchiveName())
                              : KeptInFolder(childRef, child, GetArchiveName(), GetIndexName());
  if (!ref) return JRV_E_INVALID_PATH;
  if (child.indexName.empty() || !GetIndexBlock()) ref->kind = childRef->kind;

  JRV_STATUS rc = JRV_OK;
  CArchive* found =
      arclookup::GetArcHandle(m_stubMan, arclookup::LocationOf(childRef), ref.get(),
                              GetArcPassword(), GetNetCredentials(), static_cast<int>(check), &rc);
  if (!found) {
    if (childRef->kind == ARCREF_OPTICAL_PART && check) return JRV_E_BROKEN_BY_USER;
    const imgref_* own = GetArchiveRef();
    if (!IsArcHdrTypeVHD() && own) {
      // The child may lie beside this archive where it lies now.
      ref = RehostedRef(child, GetArchiveName());
      if (!ref) return JRV_E_INVALID_PATH;
      ref->kind = own->kind;
      std::memcpy(ref->location, own->location, sizeof ref->location);
      // The second answer stands: the look-up says nothing when it finds.
      rc = JRV_OK;
      found = arclookup::GetArcHandle(m_stubMan, arclookup::LocationOf(own), ref.get(),
                                      GetArcPassword(), GetNetCredentials(),
                                      static_cast<int>(check), &rc);
    }
  }
  // A file that is not there: the user may know where it went.
  if (!found && rc == JRV_E_FILE_IO)
    rc = GetArcFileToRead(m_stubMan, ref.get(), childRef->kind, &found, this, nullptr, nullptr);
  if (rc != JRV_OK) return rc;
  *out = found;
  return found ? JRV_OK : JRV_E_INTERNAL;
}

JRV_STATUS CArchive::ReloadChildren(CArchive* child, CArchive** out, uint32_t openMode) {
  if (!Valid(child) || !out) return JRV_E_BAD_PARAMETER;
  const JRV_STATUS opened = child->Open(1, 1);
  if (opened == JRV_OK) {
    // A file that opens may still be another member's, copied over this
    // one's: it is no member here, as a file that does not open is not.
    if (const JRV_STATUS same = child->CheckMemberIdentity(child); same != JRV_OK) {
      child->Close(0);
      return same;
    }
    *out = child;
    return JRV_OK;
  }
  const imgref_* ref = child->GetArchiveRef();
  if (!ref) return opened;
  CArchive* found = nullptr;
  const JRV_STATUS rc = GetChildArchHandle(ref, &found, openMode);
  if (rc != JRV_OK) return rc;
  if (const JRV_STATUS same = child->CheckMemberIdentity(found); same != JRV_OK) return same;
  *out = found;
  return JRV_OK;
}

JRV_STATUS ArcOpenPartitionArchive(CArchive** archive, uint32_t openMode, uint32_t second) {
  if (!archive || !CArchive::Valid(*archive)) return JRV_E_BAD_PARAMETER;
  CArchive* arc = *archive;
  CArchive* parent = arc->GetParentArchive();
  if (!parent) {
    if (const JRV_STATUS rc = arc->Open(openMode, second)) return rc;
  } else if (openMode) {
    CArchive* reloaded = nullptr;
    if (CArchive::Valid(parent) && parent->ReloadChildren(arc, &reloaded, openMode) == JRV_OK &&
        reloaded)
      arc = reloaded;
    if (const JRV_STATUS rc = arc->Open(openMode, second)) return rc;
    // Opened by its own name after the parent refused it: still not
    // another member's file.
    if (const JRV_STATUS rc = (*archive)->CheckMemberIdentity(arc)) {
      arc->Close(0);
      return rc;
    }
  }

  auto* container = dynamic_cast<CNewArchive*>(arc);
  if (openMode && !arc->IsArcHdrTypeVHD() && container) {
    polder::CHDArchive* base = container->GetBaseArchiveHandle();
    if (container->IsIncrement() && base) {
      const polder::archprms_* params = base->GetArchParams();
      if (const JRV_STATUS rc =
              container->DirectAccessInit(base, params ? params->pRef : nullptr)) {
        arc->Close(0);
        return rc;
      }
    }
  }
  // A virtual container's own reader needs it open even for a look.
  if (!openMode && arc->IsArcHdrTypeVHD()) (void)arc->Open(0, second);
  *archive = arc;
  return JRV_OK;
}
