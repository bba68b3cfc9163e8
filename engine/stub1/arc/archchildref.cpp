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

struct ChildRefFree {
  void operator()(imgref_* ref) const { std::free(ref); }
};
using ChildRef = std::unique_ptr<imgref_, ChildRefFree>;

ChildRef CopyOfChildRef(const imgref_* ref) {
  auto* copy = static_cast<imgref_*>(std::malloc(ref->size));
  if (copy) std::memcpy(copy, ref, ref->size);
  return ChildRef(copy);
}

std::string OwnedText(std::string_view s) { return std::string(s); }

// A reference to the child's file in the folder of `folderSource`, as both
// its index and archive name, with GUID 0, the old-style bit and the
// child's label; null when the path does not fit or memory runs out.
ChildRef RehostedRef(const polder::RefStrings& child, const char* folderSource) {
  const std::string file = OwnedText(child.fileName.empty() ? child.indexName : child.fileName);
  char path[polder::kRefNameRoom] = {};
  if (!folderSource || !CArchive::ReHostFilePath(path, sizeof path, file.c_str(), folderSource))
    return nullptr;
  const std::string label = OwnedText(child.first);
  return ChildRef(CArchive::CreateEmptyRef3(path, path, 0, true, label.c_str()));
}

}  // namespace

JRV_STATUS CArchive::GetChildArchHandle(const imgref_* childRef, CArchive** out, uint32_t check) {
  if (!childRef || childRef->size < polder::kRefFixedBytes || !out) return JRV_E_BAD_PARAMETER;
  *out = nullptr;
  const polder::RefStrings child =
      polder::GetRefStrings(reinterpret_cast<const uint8_t*>(childRef), childRef->size);
  if (child.indexName.empty() && child.fileName.empty()) return JRV_E_INVALID_PATH;

  ChildRef ref;
  if (child.indexName.empty() || !GetIndexBlock()) {
    ref = RehostedRef(child, GetArchiveName());
    if (!ref) return JRV_E_NO_MEMORY;
    ref->kind = childRef->kind;
  } else {
    ref = CopyOfChildRef(childRef);
    if (!ref) return JRV_E_NO_MEMORY;
  }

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
      if (!ref) return JRV_E_NO_MEMORY;
      ref->kind = own->kind;
      std::memcpy(ref->location, own->location, sizeof ref->location);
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
    *out = child;
    return JRV_OK;
  }
  const imgref_* ref = child->GetArchiveRef();
  if (!ref) return opened;
  return GetChildArchHandle(ref, out, openMode);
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
