// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdrive/linkfile.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/base/errmap.h"
#include "engine/platform/omvl/fileservices.h"
#include "mirel/errorcodes.h"

namespace VDRIVE {

namespace {

constexpr char kLinkSuffix[] = ".ref";
constexpr char kMetaSuffix[] = ".meta";

// The byte size of a file that must exist, through the engine's files.
uint32_t LinkFileSizeOf(const char* path, uint64_t* size) {
  OMVL::IFile* file = nullptr;
  uint32_t rc = OMVL_GetFileIo()->OpenCreate(path, OMVL::FILEIO_READ | 0x4,
                                             OMVL::FILEIO_OPEN_EXISTING, &file);
  if (rc) return MapOMVLError(rc);
  rc = file->GetSize(size);
  file->Close();
  return rc ? MapOMVLError(rc) : JRV_OK;
}

}  // namespace

bool SamePathText(const char* a, const char* b, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const char x = a[i] == '\\' ? '/' : a[i];
    const char y = b[i] == '\\' ? '/' : b[i];
    if (x != y) return false;
    if (x == '\0') return true;
  }
  return true;
}

char* SideMetaPathOf(const char* linkPath) {
  const size_t length = linkPath ? std::strlen(linkPath) : 0;
  const size_t suffix = sizeof kLinkSuffix - 1;
  if (length <= suffix || std::strcmp(linkPath + length - suffix, kLinkSuffix) != 0) return nullptr;
  const size_t stem = length - suffix;
  auto* text = static_cast<char*>(std::malloc(stem + sizeof kMetaSuffix));
  if (!text) return nullptr;
  std::memcpy(text, linkPath, stem);
  std::memcpy(text + stem, kMetaSuffix, sizeof kMetaSuffix);
  return text;
}

uint32_t LinkFile::Create(const char* linkPath, const char* exportPath, uint64_t totalSize,
                          LinkFile** out) {
  if (!linkPath || !exportPath || !out) return JRV_E_BAD_PARAMETER;
  auto* link = new (std::nothrow) LinkFile();
  if (!link) return JRV_E_NO_MEMORY;
  link->m_linkPath = strdup(linkPath);
  link->m_exportPath = strdup(exportPath);
  link->m_totalSize = totalSize;
  if (!link->m_linkPath || !link->m_exportPath) {
    link->Destroy();
    return JRV_E_NO_MEMORY;
  }
  *out = link;
  return JRV_OK;
}

void LinkFile::Destroy() {
  if (m_delete) {
    char* beside = SideMetaPathOf(m_linkPath);
    // An image names its link in its own spelling, the link its template
    // in another: the pair lies side by side whichever separators they use.
    if (beside && SamePathText(beside, m_exportPath)) {
      OMVL_GetFileIo()->Delete(m_exportPath);
      OMVL_GetFileIo()->Delete(m_linkPath);
    }
    std::free(beside);
  }
  delete this;
}

LinkFile::~LinkFile() {
  std::free(m_linkPath);
  std::free(m_exportPath);
}

uint32_t CreateLink(const char* linkPath, const char* exportPath, LinkFile** out) {
  uint64_t linkSize = 0, exportSize = 0;
  if (uint32_t rc = LinkFileSizeOf(linkPath, &linkSize)) return rc;
  if (uint32_t rc = LinkFileSizeOf(exportPath, &exportSize)) return rc;
  return LinkFile::Create(linkPath, exportPath, linkSize + exportSize, out);
}

}  // namespace VDRIVE
