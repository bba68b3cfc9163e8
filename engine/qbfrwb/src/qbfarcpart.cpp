// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/qbfarcpart.h"

#include <cstring>
#include <new>

#include "engine/qbfrwb/src/qbfarcinfo.h"
#include "engine/qbfrwb/src/qbfbase.h"
#include "engine/qbfrwb/src/qbfextfile.h"
#include "engine/qbfrwb/src/qbfstrings.h"
#include "mirel/errorcodes.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"

namespace QBF {

namespace {

constexpr const char* kUnitArcPart = "jrv/qbfrwb/src/qbfarc";

// The reference record the part opens its archive by: the fixed part, an
// empty first string, then the path with its zero.
constexpr size_t kArcPartRefPathAt = polder::kRefFixedBytes + 1;
constexpr size_t kArcPartMaxRef = 0xFFFF;

// Request codes the part serves, answers with nothing, or refuses.
constexpr uint8_t kLastArcRequest = static_cast<uint8_t>(polder::ArchEvent::kBaseMissing);

char* CopyArcPartText(OMVL::CMemoryManager* mm, const char* text, size_t len) {
  auto* copy = static_cast<char*>(mm->Malloc(len + 1));
  if (!copy) return nullptr;
  if (len) std::memcpy(copy, text, len);
  copy[len] = 0;
  return copy;
}

// The volume's (or disk's) size the header's handle area records; 0 for
// an archive that records none.
uint64_t VolumeSectorsOf(const polder::IMGHDR* header) {
  ArcInfo info;
  if (!header || GetQbfInfo(header, &info) != 0) return 0;
  if (info.kind == kArcPartition) return info.part.size;
  if (info.kind == kArcDisk || info.kind == kArcDiskWithFirstSector ||
      info.kind == kArcDiskWithFirstTrack)
    return info.disk.totalSectors;
  return 0;
}

}  // namespace

QbfPartImpl* QbfPartImpl::Create(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* files,
                                 PasswordCallback callback, void* context) {
  void* mem = mm->Malloc(sizeof(QbfPartImpl));
  if (!mem) return nullptr;
  return new (mem) QbfPartImpl(mm, log, files, callback, context);
}

QbfPartImpl::~QbfPartImpl() {
  // The library ends the volume file objects it still holds, and with
  // them the files the records point to.
  naCloseArch(m_handle);
  naFreeBuffer(reinterpret_cast<void**>(&m_header));
  if (m_folder) m_mm->Free(m_folder);
  if (m_name) m_mm->Free(m_name);
  FreeVolumeFiles(m_mm, &m_volumes);
  std::memset(m_password, 0, sizeof m_password);
}

void QbfPartImpl::Destroy() {
  OMVL::CMemoryManager* mm = m_mm;
  this->~QbfPartImpl();
  mm->Free(this);
}

// --- opening -----------------------------------------------------------------

uint32_t QbfPartImpl::SplitPath(const char* path) {
  const char* name = path;
  parse_path(path, &name);
  const auto folderLen = static_cast<size_t>(name - path);
  m_name = CopyArcPartText(m_mm, name, safe_strlen(name));
  m_folder = CopyArcPartText(m_mm, path, folderLen);
  if (!m_name || !m_folder) return Fail(m_log, JRV_E_NO_MEMORY, kUnitArcPart, __LINE__);
  return 0;
}

uint32_t QbfPartImpl::Open(const char* path, const uint8_t* password, uint32_t flags) {
  if (!path || m_name || m_folder || m_handle || m_header)
    return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitArcPart, __LINE__);
  m_flags = flags;
  if (password)
    std::memcpy(m_password, password, sizeof m_password);
  else
    std::memset(m_password, 0, sizeof m_password);
  if (const uint32_t rc = SplitPath(path)) return rc;
  return OpenArchive(path);
}

uint32_t QbfPartImpl::OpenArchive(const char* path) {
  const size_t pathLen = safe_strlen(path);
  // The record's length is 16 bits wide.
  if (pathLen > kArcPartMaxRef - kArcPartRefPathAt - 1)
    return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitArcPart, __LINE__);
  const size_t refBytes = kArcPartRefPathAt + pathLen + 1;
  auto* ref = static_cast<uint8_t*>(m_mm->Malloc(refBytes));
  if (!ref) return Fail(m_log, JRV_E_NO_MEMORY, kUnitArcPart, __LINE__);
  std::memset(ref, 0, refBytes);
  le::put<uint16_t>(ref, static_cast<uint16_t>(refBytes));
  std::memcpy(ref + kArcPartRefPathAt, path, pathLen);

  polder::archprms_ params{};
  params.pRef = reinterpret_cast<polder::imgref_*>(ref);
  params.pfnCallback = &QbfPartImpl::insertDiskCallback;
  params.pCallbackCtx = this;
  // A password given is the one to use: the user is not asked.
  if (m_password[0] == 0 && m_callback) params.pfnPassword = &QbfPartImpl::AskPassword;
  params.pPasswordCtx = this;
  params.ReadOnly = m_flags & kQbfOpenReadOnly;
  std::memcpy(params.Password, m_password, sizeof params.Password);

  m_hasRefused = false;
  uint32_t rc = naOpenArch(&params, &m_header, &m_handle, nullptr, 1);
  std::memset(params.Password, 0, sizeof params.Password);
  if (rc == 0) {
    // The referenced archives open with the password that opened this one.
    if (const polder::archprms_* used = m_handle->GetArchParams())
      std::memcpy(m_password, used->Password, sizeof m_password);
    if (!m_header) rc = Fail(m_log, JRV_E_NO_LOGICAL_DISK, kUnitArcPart, __LINE__);
  } else {
    naCloseArch(m_handle);
    m_handle = nullptr;
    naFreeBuffer(reinterpret_cast<void**>(&m_header));
    rc = Reason(rc);
    // A file that is no archive is an answer, not a failure to report.
    if (rc != JRV_E_INVALID_ARCHIVE) Fail(m_log, rc, kUnitArcPart, __LINE__);
  }
  if (rc == 0) {
    m_hasRefused = false;
    rc = naArchAbsRWInit(m_handle);
    if (rc) rc = Fail(m_log, Reason(rc), kUnitArcPart, __LINE__);
  }
  if (rc == 0) m_volumeSectors = VolumeSectorsOf(m_header);
  m_mm->Free(ref);
  return rc;
}

// The library turns a refused request into a break by the user; the
// caller is told what was refused instead.
uint32_t QbfPartImpl::Reason(uint32_t status) const {
  if (status != JRV_E_BROKEN_BY_USER || !m_hasRefused) return status;
  if (m_refused == static_cast<uint8_t>(polder::ArchEvent::kMissingPart)) return JRV_E_FILE_IO;
  if (m_refused == static_cast<uint8_t>(polder::ArchEvent::kBadCrc)) return JRV_E_INVALID_ARCHIVE;
  return status;
}

// --- the container library's requests ----------------------------------------

int32_t QbfPartImpl::AskPassword(char* password, int32_t ask, void* context) {
  auto* part = static_cast<QbfPartImpl*>(context);
  if (!part || !part->m_callback) return 0;
  return part->m_callback(reinterpret_cast<unsigned char*>(password),
                          static_cast<unsigned char>(ask), part->m_context);
}

int32_t QbfPartImpl::insertDiskCallback(uint8_t request, void* /*data*/, void* context, void** out,
                                        void* /*extra*/) {
  auto* part = static_cast<QbfPartImpl*>(context);
  if (!part) return static_cast<int32_t>(JRV_E_ARCHIVE_BAD_PARAM);
  return part->Answer(request, out);
}

int32_t QbfPartImpl::Answer(uint8_t request, void** out) {
  using polder::ArchEvent;
  if (request > kLastArcRequest) return 0;
  switch (static_cast<ArchEvent>(request)) {
    case ArchEvent::kFileObject: {
      if (!out) return 0;
      ExtFile* file = ExtFile::Create(m_mm, m_log, m_files, &m_volumes, m_flags, m_folder);
      if (!file) return static_cast<int32_t>(Fail(m_log, JRV_E_NO_MEMORY, kUnitArcPart, __LINE__));
      *out = static_cast<CNAFile*>(file);
      return 0;
    }
    case ArchEvent::kBadCrc:
      // A block whose check value is wrong is not passed on as the
      // user's data: the read that met it fails.
      m_refused = request;
      m_hasRefused = true;
      return polder::kBadCrcAbort;
    case ArchEvent::kWriteProgress:
    case ArchEvent::kReadProgress:
      return 0;
    default:
      // Request 3 has no name in the library and needs nothing either.
      if (request == 3) return 0;
      m_refused = request;
      m_hasRefused = true;
      return static_cast<int32_t>(JRV_E_ARCHIVE_UNSUPPORTED);
  }
}

// --- volume files ------------------------------------------------------------

uint32_t QbfPartImpl::GetNumberOfFiles() {
  uint32_t n = 0;
  for (FileList* r = m_volumes; r; r = r->next) ++n;
  return n;
}

const char* QbfPartImpl::GetFileName(uint32_t index) {
  FileList* r = VolumeFileAt(m_volumes, index);
  return r ? r->name : nullptr;
}

uint32_t QbfPartImpl::GetFileInfo(uint32_t index, QbfFileInfo* info) {
  if (!info) return 0;
  std::memset(info, 0, sizeof *info);
  FileList* r = VolumeFileAt(m_volumes, index);
  if (!r) return 0;
  if (r->file) {
    uint64_t size = 0;
    if (const uint32_t rc = r->file->GetSize(&size)) return rc;
    r->info.Size = size;
    if (const uint32_t rc = r->file->GetTimes(&r->info.CreationTime, &r->info.LastWriteTime,
                                              &r->info.LastAccessTime))
      return Fail(m_log, rc, kUnitArcPart, __LINE__);
  }
  *info = r->info;
  return 0;
}

// --- sectors -----------------------------------------------------------------

uint32_t QbfPartImpl::ReadSectors(uint64_t first, void* buffer, uint32_t count) {
  if (count == 0) return 0;
  if (!buffer || !m_handle || !m_header)
    return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitArcPart, __LINE__);
  // Nothing of a failed read passes for data.
  std::memset(buffer, 0, uint64_t{count} * m_header->GetSectorSize());
  m_hasRefused = false;
  const uint32_t rc =
      naArchAbsRW2(0, m_handle, static_cast<uint32_t>(first), static_cast<uint32_t>(first >> 32),
                   count, static_cast<uint8_t*>(buffer), nullptr);
  // A backup keeps only the clusters in use: a range inside the volume
  // that no stored block covers was free on the source and reads as the
  // zeros set above. Only a read that met a real failure, or one past the
  // volume's end, is one.
  if (rc == JRV_E_ARCHIVE_NO_FRAGMENT && first + count <= m_volumeSectors) return 0;
  if (rc) {
    std::memset(buffer, 0, uint64_t{count} * m_header->GetSectorSize());
    return Fail(m_log, Reason(rc), kUnitArcPart, __LINE__);
  }
  return 0;
}

uint32_t QbfPartImpl::WriteSectors(uint64_t first, const void* buffer, uint32_t count) {
  if (count == 0) return 0;
  if (!buffer || !m_handle) return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitArcPart, __LINE__);
  m_hasRefused = false;
  // The library's interface takes one buffer for both directions; it only
  // reads it when writing.
  auto* bytes = static_cast<uint8_t*>(const_cast<void*>(buffer));  // NOLINT
  const uint32_t rc = naArchAbsRW2(1, m_handle, static_cast<uint32_t>(first),
                                   static_cast<uint32_t>(first >> 32), count, bytes, nullptr);
  return rc ? Fail(m_log, Reason(rc), kUnitArcPart, __LINE__) : 0;
}

// --- opening one archive -----------------------------------------------------

uint32_t OpenQbfArc(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* files,
                    const char* path, uint32_t flags, const uint8_t* password,
                    PasswordCallback callback, void* context, QbfPart** part,
                    uint8_t* passwordOut) {
  if (part) *part = nullptr;
  if (!mm || !files || !path || !part)
    return Fail(log, JRV_E_ARCHIVE_BAD_PARAM, kUnitArcPart, __LINE__);
  QbfPartImpl* impl = QbfPartImpl::Create(mm, log, files, callback, context);
  if (!impl) return Fail(log, JRV_E_NO_MEMORY, kUnitArcPart, __LINE__);
  if (const uint32_t rc = impl->Open(path, password, flags)) {
    impl->Destroy();
    return rc;
  }
  if (passwordOut) std::memcpy(passwordOut, impl->Password(), polder::kPasswordBytes);
  *part = impl;
  return 0;
}

}  // namespace QBF
