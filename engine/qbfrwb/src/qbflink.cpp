// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/qbflink.h"

#include <cstring>

#include "compat/omvl/services/omvl_base.h"
#include "engine/qbfrwb/src/qbfbase.h"
#include "engine/qbfrwb/src/qbfstrings.h"
#include "engine/qbfrwb/src/twllink.h"

namespace QBF {

namespace {

constexpr uint32_t kOpenForReading = OMVL::FILEIO_READ | 0x4;  // read, others may read
constexpr uint32_t kCreateForWriting = OMVL::FILEIO_READ | OMVL::FILEIO_WRITE;

class QbfLinkImpl final : public QbfLink, public OMVL::CMemBased {
 public:
  explicit QbfLinkImpl(OMVL::CMemoryManager* mm) : OMVL::CMemBased(mm) {}
  void Destroy() override { delete this; }
  const char* GetExportPath() override { return m_export; }
  const char* GetArcPath() override { return m_arc; }

  bool Set(const char* exportPath, const char* arcPath) {
    return Keep(exportPath, &m_export) && Keep(arcPath, &m_arc);
  }

 private:
  ~QbfLinkImpl() override {
    free(m_export);
    free(m_arc);
  }
  bool Keep(const char* text, char** into) {
    if (!text) return true;
    const size_t len = std::strlen(text);
    *into = static_cast<char*>(malloc(len + 1));
    if (*into) std::memcpy(*into, text, len + 1);
    return *into != nullptr;
  }
  char* m_export = nullptr;
  char* m_arc = nullptr;
};

// Closes the file on every way out.
struct FileHolder {
  OMVL::IFile* file = nullptr;
  ~FileHolder() {
    if (file) file->Close();
  }
};

bool Exists(OMVL::IFileIo* fileIo, const char* path) {
  int exists = 0;
  return path && fileIo->Exists(path, &exists) == 0 && exists;
}

// The file service takes "/" and "\\" alike, and an image records the
// path of its link in the other spelling than the link records its
// template: the folders are compared with either separator.
bool SameLinkFolder(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const bool separators = (a[i] == '/' || a[i] == '\\') && (b[i] == '/' || b[i] == '\\');
    if (a[i] != b[i] && !separators) return false;
  }
  return true;
}

// The template is always written beside its link (image name + ".meta"
// beside image name + ".ref"), and deleting a backup deletes it: a link
// naming a template in any other folder could steer that deletion
// anywhere, so only a path in the link's own folder is taken.
bool BesideLink(const char* meta, const char* linkPath) {
  if (!meta) return false;
  const char* metaName = nullptr;
  const char* linkName = nullptr;
  parse_path(meta, &metaName);
  parse_path(linkPath, &linkName);
  const size_t folder = static_cast<size_t>(linkName - linkPath);
  if (static_cast<size_t>(metaName - meta) != folder || !SameLinkFolder(meta, linkPath, folder))
    return false;
  return *metaName && std::strcmp(metaName, ".") != 0 && std::strcmp(metaName, "..") != 0;
}

// A folder moved to another place keeps its links usable: when the
// absolute path is gone, the path resolved from the relative item is
// taken if it exists.
const char* PickExisting(OMVL::IFileIo* fileIo, const char* absolute, const char* resolved) {
  if (absolute && !Exists(fileIo, absolute) && Exists(fileIo, resolved)) return resolved;
  return absolute ? absolute : resolved;
}

uint32_t PickMeta(OMVL::CLog* log, OMVL::IFileIo* fileIo, const TwlLink& link, const char* path,
                  const char** meta) {
  *meta = nullptr;
  const char* absolute = link.GetFullMeta();
  const char* resolved = link.GetResolvedMeta();
  if (!absolute && !resolved) return 0;
  const char* beside[2] = {BesideLink(absolute, path) ? absolute : nullptr,
                           BesideLink(resolved, path) ? resolved : nullptr};
  if (!beside[0] && !beside[1]) return Fail(log, JRV_E_ARCHIVE_BAD_PARAM, kUnitLink, __LINE__);
  *meta = PickExisting(fileIo, beside[0], beside[1]);
  return 0;
}

}  // namespace

uint32_t OpenQbfLink(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* fileIo,
                     const char* path, QbfLink** out) {
  if (out) *out = nullptr;
  if (!mm || !log || !fileIo || !path || !out)
    return Fail(log, JRV_E_ARCHIVE_BAD_PARAM, kUnitLink, __LINE__);
  FileHolder file;
  if (const uint32_t rc =
          fileIo->OpenCreate(path, kOpenForReading, OMVL::FILEIO_OPEN_EXISTING, &file.file))
    return Fail(log, rc, kUnitLink, __LINE__);
  auto* link = new (mm) TwlLink(mm, log, fileIo);
  if (!link) return Fail(log, JRV_E_NO_MEMORY, kUnitLink, __LINE__);
  uint32_t rc = link->Open(path, file.file);
  const char* meta = nullptr;
  if (rc == 0) rc = PickMeta(log, fileIo, *link, path, &meta);
  QbfLinkImpl* result = nullptr;
  if (rc == 0) {
    result = new (mm) QbfLinkImpl(mm);
    const char* arc = PickExisting(fileIo, link->GetFullPath(), link->GetResolvedPath());
    if (!result || !result->Set(meta, arc)) rc = Fail(log, JRV_E_NO_MEMORY, kUnitLink, __LINE__);
  }
  link->Destroy();
  if (rc) {
    if (result) result->Destroy();
    return rc;
  }
  *out = result;
  return 0;
}

uint32_t CreateQbfLink(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* fileIo,
                       const char* linkPath, const char* exportPath, const char* arcPath) {
  if (!mm || !log || !fileIo || !linkPath)
    return Fail(log, JRV_E_ARCHIVE_BAD_PARAM, kUnitLink, __LINE__);
  OMVL::IFile* file = nullptr;
  if (const uint32_t rc =
          fileIo->OpenCreate(linkPath, kCreateForWriting, OMVL::FILEIO_CREATE, &file))
    return Fail(log, rc, kUnitLink, __LINE__);
  uint32_t rc = 0;
  auto* link = new (mm) TwlLink(mm, log, fileIo);
  if (!link) rc = Fail(log, JRV_E_NO_MEMORY, kUnitLink, __LINE__);
  if (rc == 0) rc = link->Create(arcPath, exportPath);
  if (rc == 0) rc = link->Save(linkPath, file);
  if (link) link->Destroy();
  file->Close();
  if (rc) fileIo->Delete(linkPath);
  return rc;
}

}  // namespace QBF
