// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/newarchive.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/backupindex/backupindexblock.h"
#include "engine/base/errmap.h"
#include "engine/base/progressrwstat.h"
#include "engine/base/timehelpers.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/arc/arcevents.h"
#include "engine/stub1/arc/timestat.h"
#include "engine/stub1/services/progressstub1.h"
#include "polder/archprms.h"
#include "polder/hdarchive.h"
#include "polder/hdrstate.h"
#include "polder/imgblk.h"
#include "polder/naapi.h"
#include "polder/refarea.h"

namespace {

// The archive types of an index block whose archives live in containers
// of this format: partitions (1), and disks or merged sets (4).
constexpr uint32_t kOwnArchiveTypes = 5;

// The container library asks for a password through this; the engine
// hands it over in the open's parameters instead.
int32_t NoPasswordAsked(char* buffer, int32_t size, void* context) {
  // The context is the archive itself, which FillContainerParams stores in pPasswordCtx next to
  // this function.
  return CArchive::getPasswordCallback(buffer, static_cast<uint32_t>(size), context);
}

}  // namespace

CNewArchive::CNewArchive(CStubMan* man, StubBackupInfoIndex::CBackupIndexBlock* index)
    : CArchive(OBJ_TYPE_NEW_ARCHIVE, man, index) {
  SetStubMan(man);
}

// Each pass undoes one open, so a count of 3 takes three passes. Close keeps the copied base
// reference, which is why it is freed separately afterwards.
CNewArchive::~CNewArchive() {
  while (m_openCount != 0) Close(0);
  DropBaseRef();
}

// ---- Creating, opening, closing -----------------------------------------------------

JRV_STATUS CNewArchive::CreateArchive(const polder::archprms_* params, const polder::IMGHDR* header,
                                      polder::CHDArchive* templ, polder::CHDArchive* base,
                                      polder::CHDArchive** handle) {
  if (handle) *handle = nullptr;
  // A container already held would be lost with its open part file.
  if (!params || m_container) return JRV_E_BAD_PARAMETER;

  std::vector<uint8_t> stamped;
  if (header) {
    // The header's own size field decides how many bytes are copied, so it must lie within the
    // format's limits first. The fields are then stamped in the copy, and the caller's header
    // stays unchanged.
    const uint32_t length = header->header_size;
    if (length < polder::kHeaderFixedBytes || length > polder::kMaxHeaderBytes)
      return JRV_E_BAD_PARAMETER;
    stamped.assign(reinterpret_cast<const uint8_t*>(header),
                   reinterpret_cast<const uint8_t*>(header) + length);
    auto* h = reinterpret_cast<polder::IMGHDR*>(stamped.data());
    h->engine_version = ARCHDR_ENGINE_TAG;
    if (IsSignature()) h->options = h->options | ARCHDR_OPTION_BLOCK_CRC;
  }

  auto* container = new (std::nothrow) polder::CHDArchive();
  if (!container) return JRV_E_NO_MEMORY;
  // Set before the creation runs, so that code reached through this archive meanwhile finds the
  // container.
  m_container = container;
  // The library's callbacks during the creation see an open archive.
  const uint32_t opens = m_openCount;
  m_openCount = 1;
  JRV_STATUS st = MapOMVLError(container->CreateArchive(
      params, stamped.empty() ? nullptr : reinterpret_cast<const polder::IMGHDR*>(stamped.data()),
      templ, base));
  m_openCount = opens;

  if (st == JRV_OK) st = SetArchiveRef(params->pRef) ? JRV_OK : JRV_E_NO_MEMORY;
  if (st == JRV_OK) {
    // The header is read back from the new container, so the kept copy is what the container
    // reports and not what was passed in. KeepContainerHeader runs even after a failed read,
    // because it also releases the buffer; the first error is the one returned.
    polder::IMGHDR* written = nullptr;
    st = MapOMVLError(naReadHeader(container, &written));
    const JRV_STATUS kept = KeepContainerHeader(&written);
    if (st == JRV_OK) st = kept;
  }
  if (st != JRV_OK) {
    // The member is cleared as well as the object deleted; otherwise the check at the top would
    // refuse another attempt.
    m_container = nullptr;
    delete container;
    return st;
  }
  ++m_openCount;
  if (handle) *handle = container;
  return JRV_OK;
}

void CNewArchive::FillContainerParams(polder::archprms_* params) {
  // Zeroing the record also ends the password: at most kPasswordBytes - 1 characters are copied,
  // so the last byte stays zero.
  std::memset(params, 0, sizeof *params);
  params->pRef = const_cast<polder::imgref_*>(GetArchiveRef());
  params->pfnCallback = insertDiskCallback;
  params->pCallbackCtx = this;
  params->pfnPassword = NoPasswordAsked;
  params->pPasswordCtx = this;
  // The format keeps 13 characters of a password.
  if (const char* password = GetArcPassword())
    std::memcpy(params->Password, password, strnlen(password, polder::kPasswordBytes - 1));
}

JRV_STATUS CNewArchive::Open(uint32_t mode, uint32_t libraryFlag) {
  // An archive already open only counts the nested open: mode and libraryFlag have no effect then,
  // and each such call needs its own Close.
  if (m_openCount != 0 || IsArcVirtualExtended()) {
    ++m_openCount;
    return JRV_OK;
  }
  polder::archprms_ params;
  FillContainerParams(&params);
  m_base = nullptr;
  DropBaseRef();
  if (!params.pRef) return JRV_E_BAD_PARAMETER;
  // A reference that names only the index file finds its archive file
  // through the index block; it may be replaced, so it is taken again.
  if (JRV_STATUS rc = UpdateArcRefFromIndexFile(kOwnArchiveTypes)) return rc;
  params.pRef = const_cast<polder::imgref_*>(GetArchiveRef());

  polder::IMGHDR* header = nullptr;
  // The library stores the container straight into m_container, so every failure from here on has
  // to go through DropContainer.
  JRV_STATUS st = MapOMVLError(naOpenArch(&params, &header, &m_container, nullptr, libraryFlag));
  explicit_bzero(params.Password, sizeof params.Password);
  const JRV_STATUS kept = KeepContainerHeader(&header);
  if (st == JRV_OK) st = kept;
  // Runs after the header is kept, since TakeBase reads that copy to learn whether the archive is
  // an increment.
  if (st == JRV_OK) TakeBase();
  if (st == JRV_OK && IsSplit() == static_cast<uint32_t>(polder::SplitState::kLaterPart))
    st = JRV_E_SELECT_MAIN_ARCHIVE;
  if (st != JRV_OK) {
    // A container refused after it opened is used no further.
    DropContainer();
    DropBaseRef();
    return st;
  }
  // Raised before GetInfo, so an open made from inside it would only nest. The result of GetInfo
  // is ignored: missing information does not fail the open.
  ++m_openCount;
  (void)GetInfo(nullptr, static_cast<int>(mode));
  return JRV_OK;
}

// The answer is the number of opens left, not an error code. With a count of 3, Close(0) answers 2
// and keeps the container; Close(1) sets the count to 1, lowers it to 0 and releases everything.
// For a virtual extended archive only the count falls, by one, whatever `all` says.
JRV_STATUS CNewArchive::Close(uint32_t all) {
  if (m_openCount == 0) return 0;
  if (IsArcVirtualExtended()) return --m_openCount;
  if (all) m_openCount = 1;
  if (--m_openCount == 0) {
    DropContainer();
    // The index file is read again only by the next open.
    if (StubBackupInfoIndex::CBackupIndexBlock* index = GetIndexBlock()) index->Close();
  }
  return m_openCount;
}

void CNewArchive::DropContainer() {
  if (m_container) naCloseArch(m_container);
  m_container = nullptr;
  // The base belongs to the container, so this pointer is dead once the container is closed.
  m_base = nullptr;
}

void CNewArchive::DropBaseRef() {
  std::free(m_baseRef);
  m_baseRef = nullptr;
}

// Relies on Open having freed the earlier reference copy, as m_baseRef is overwritten without a
// look. A base that is no CHDArchive leaves m_base null, yet its reference is still copied, and
// IsIncrement answers true through either one.
void CNewArchive::TakeBase() {
  const polder::IMGHDR* header = GetHeader();
  if (!header || !header->IsIncrement() || !m_container) return;
  polder::CBaseArchive* base = m_container->GetBaseArchive();
  m_base = dynamic_cast<polder::CHDArchive*>(base);
  const polder::archprms_* params = base ? base->GetArchParams() : nullptr;
  const polder::imgref_* ref = params ? params->pRef : nullptr;
  if (!ref || ref->size < polder::kRefFixedBytes) return;
  // Copied because the original belongs to the base's parameters, while this copy is still needed
  // after the container closes. If memory runs out it stays null and the open still succeeds.
  m_baseRef = static_cast<polder::imgref_*>(std::malloc(ref->size));
  if (m_baseRef) std::memcpy(m_baseRef, ref, ref->size);
}

JRV_STATUS CNewArchive::GetInfo(_GET_ARCHIVE_INFO* info, int mode) {
  return CArchive::GetInfo(info, mode);
}

// ---- The header ---------------------------------------------------------------------

JRV_STATUS CNewArchive::KeepContainerHeader(polder::IMGHDR** header) {
  // A null header counts as success, so callers can pass on whatever a failed read left behind and
  // return their own error. The container's buffer is released on every path, also when the length
  // is refused.
  JRV_STATUS st = JRV_OK;
  if (*header) {
    // The container bounded the length when it read the header.
    const uint32_t length = (*header)->header_size;
    st = length <= polder::kMaxHeaderBytes ? SetHeader(*header, length) : JRV_E_INVALID_ARCHIVE;
  }
  naFreeBuffer(reinterpret_cast<void**>(header));
  return st;
}

JRV_STATUS CNewArchive::ReadHeader() {
  if (!m_container) return JRV_E_BAD_PARAMETER;
  polder::IMGHDR* header = nullptr;
  JRV_STATUS st = MapOMVLError(naReadHeader(m_container, &header));
  const JRV_STATUS kept = KeepContainerHeader(&header);
  if (st == JRV_OK) st = kept;
  // Success is recorded too and replaces an older error; a call without a container leaves
  // m_lastError alone.
  m_lastError = st;
  return st;
}

const polder::IMGHDR* CNewArchive::GetRawHeader() { return naGetRawHeader(m_container); }

JRV_STATUS CNewArchive::UpdateHeader(const polder::IMGHDR* header) {
  if (!m_container || !header) return JRV_E_BAD_PARAMETER;
  // Only the container's header changes here; the kept copy that GetHeader returns stays as it was
  // until ReadHeader is called.
  return MapOMVLError(naUpdtArchHdr(m_container, header));
}

JRV_STATUS CNewArchive::AddReference(const polder::imgref_* ref) {
  if (!ref || !m_container) return JRV_E_BAD_PARAMETER;
  polder::IMGHDR* header = nullptr;
  // Starts from a header freshly read from the container, not from the kept copy, and writes it
  // back only if the insertion succeeded.
  JRV_STATUS st = MapOMVLError(naReadHeader(m_container, &header));
  // A reference the area has no room for is left out.
  if (st == JRV_OK && naInsertRef(header, ref, nullptr))
    st = MapOMVLError(naUpdtArchHdr(m_container, header));
  naFreeBuffer(reinterpret_cast<void**>(&header));
  return st;
}

bool CNewArchive::IsOldFormat() {
  const polder::IMGHDR* header = GetHeader();
  return header && (header->flags & ARCHDR_FLAG_OLD_FORMAT) != 0;
}

CNAFile* CNewArchive::GetFile() const {
  return m_container ? m_container->GetCurrentFile() : nullptr;
}

uint32_t CNewArchive::SectorBytes() {
  const polder::IMGHDR* header = GetHeader();
  // Without a kept header, sectors are taken to be 512 bytes, so callers never get a missing size.
  return header ? header->GetSectorSize() : 512u;
}
