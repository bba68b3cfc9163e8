// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdrive/clocalvimrwblock.h"

#include <cstdlib>
#include <cstring>

#include "engine/api/vdlocator.h"
#include "engine/base/errmap.h"
#include "engine/cryptolibs/src/cryptio.h"
#include "engine/imagemgm/src/base/im.h"
#include "engine/platform/compress/compress.h"
#include "engine/platform/omvl/fileservices.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/qbfrwb/src/bitmaprwblock.h"
#include "engine/qbfrwb/src/qbflayout.h"
#include "engine/qbfrwb/src/qbfrwb.h"
#include "engine/qbfrwb/src/vdconnection.h"
#include "engine/qbfrwb/src/vimrw.h"
#include "engine/stub1/vdrive/linkfile.h"

namespace VDRIVE {

namespace {

constexpr uint32_t kNoBlock = 0xFFFFFFFFu;
constexpr uint32_t kDefaultSectorSize = 512;
// Seconds from 1601 to 1970, and the time mark's ticks per second.
constexpr uint64_t kEpochDistanceSeconds = 11644473600ull;
constexpr uint64_t kTicksPerSecond = 10000000ull;

}  // namespace

CLocalVIMRWBlock::CLocalVIMRWBlock() : m_log("VIMError") {}

CLocalVIMRWBlock::~CLocalVIMRWBlock() {
  // The record may carry a share's credentials, the description and the
  // password area a container password.
  explicit_bzero(&m_file, sizeof m_file);
  explicit_bzero(&m_info, sizeof m_info);
  explicit_bzero(m_password, sizeof m_password);
  if (m_crypt) m_crypt->Destroy();
}

void CLocalVIMRWBlock::Destroy() {
  Close();
  delete this;
}

JRV_STATUS CLocalVIMRWBlock::StorePassword(const void* password, uint32_t passwordSize) {
  if (passwordSize > kVimPasswordBufferSize) return JRV_E_BAD_PARAMETER;
  explicit_bzero(m_password, sizeof m_password);
  if (password && passwordSize) std::memcpy(m_password, password, passwordSize);
  // The area is a text: whatever the caller gave, it ends inside it.
  m_password[sizeof m_password - 1] = '\0';
  return JRV_OK;
}

JRV_STATUS CLocalVIMRWBlock::MakeParams(VIM::VimParam* param) {
  // Every image keeps the parameters it was made with, so the cipher
  // factory lives as long as the drive.
  if (!m_crypt) {
    if (uint32_t rc = CRYPTO::CreateCryptIo(&m_log, OMVL_GetMemoryManager(), &m_crypt)) {
      m_crypt = nullptr;
      return MapOMVLError(rc);
    }
  }
  *param = VIM::VimParam{OMVL_GetMemoryManager(), &m_log,  OMVL_GetFileIo(),
                         OMVL_GetCompressIo(),    m_crypt, nullptr};
  return JRV_OK;
}

VIM::VimDisk* CLocalVIMRWBlock::BottomImage() const {
  VIM::VimDisk* bottom = m_image;
  // The layer over the image refused a chain that loops, so the walk ends.
  while (bottom && bottom->GetParent()) bottom = bottom->GetParent();
  return bottom;
}

uint32_t CLocalVIMRWBlock::ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) {
  return m_block ? m_block->ReadBlocks(first, buffer, count) : kNoBlock;
}

uint32_t CLocalVIMRWBlock::WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) {
  if (!m_block) return kNoBlock;
  // A drive waiting for Commit drops what is written; its image (if any)
  // is the parent, which no write may prepare for changes.
  if (Pending()) return m_block->WriteBlocks(first, buffer, count);
  // A drive opened read-only stays unchanged whatever its files allow.
  if (m_readOnly) return OMVL::OMVL_E_ACCESS_DENIED;
  if (m_image && !m_written) {
    if (uint32_t rc = m_image->OpenForCommit()) return VIM2OMVLError(rc);
  }
  const uint32_t rc = m_block->WriteBlocks(first, buffer, count);
  // Only a write that changed the image asks Close to commit it.
  if (rc == 0) m_written = true;
  return rc;
}

uint32_t CLocalVIMRWBlock::GetBlockSize() {
  return m_block ? m_block->GetBlockSize() : kDefaultSectorSize;
}
void CLocalVIMRWBlock::SetBlockSize(uint32_t size) {
  if (m_block) m_block->SetBlockSize(size);
}
uint64_t CLocalVIMRWBlock::GetNumberOfBlocks() {
  return m_block ? m_block->GetNumberOfBlocks() : 0;
}
uint32_t CLocalVIMRWBlock::Flush() { return m_block ? m_block->Flush() : kNoBlock; }
bool CLocalVIMRWBlock::IsReadOnly() const {
  // A closed drive has nothing that could be written.
  return !m_block || m_readOnly || (m_block && m_block->IsReadOnly()) ||
         (m_image && m_image->IsReadOnly());
}
uint32_t CLocalVIMRWBlock::GetSectorSize() const {
  return m_block ? m_block->GetSectorSize() : kDefaultSectorSize;
}

void CLocalVIMRWBlock::GetInfo(_VIRTUAL_DRIVE_BASIC_INFO* info) {
  if (info) std::memcpy(info, &m_info, sizeof m_info);
}

void CLocalVIMRWBlock::GetLocator(_VIRTUAL_DRIVE_LOCATOR* locator) {
  if (!locator) return;
  std::memset(locator, 0, sizeof *locator);
  locator->kind = VDL_FILE;
  locator->file = m_file;
}

bool CLocalVIMRWBlock::CompareLocator(const _VIRTUAL_DRIVE_LOCATOR* locator) {
  if (!locator || locator->kind != VDL_FILE) return false;
  const _STUB_FILE_INFO& other = locator->file;
  // A host file and a file inside a partition are different files
  // whatever their texts: the kinds must agree, and with them the
  // partition.
  if (other.kind != m_file.kind) return false;
  if (uint64_t{other.partHandle} != uint64_t{m_file.partHandle} ||
      std::memcmp(&other.partId, &m_file.partId, sizeof other.partId) != 0)
    return false;
  return SamePathText(other.path, m_file.path, sizeof other.path);
}

uint32_t CLocalVIMRWBlock::GetAllocationBlockSize() {
  return m_block ? m_block->GetSectorSize() : 0;
}

JRV_STATUS CLocalVIMRWBlock::QueryAllocatedBlocks(uint64_t first, uint64_t count, uint64_t* run,
                                                  int* allocated) {
  if (!m_block) return JRV_OK;
  uint64_t length = 0;
  bool held = false;
  if (uint32_t rc = m_block->QueryAllocSectors(first, count, length, held)) return MapOMVLError(rc);
  if (run) *run = length;
  if (allocated) *allocated = held ? 1 : 0;
  return JRV_OK;
}

uint32_t CLocalVIMRWBlock::Close() {
  if (m_block) m_block->Destroy();
  m_block = nullptr;
  uint32_t rc = 0;
  if (m_image) {
    if (m_written) rc = m_image->Commit();
    const uint32_t closed = m_image->Close();
    if (!rc) rc = closed;
    rc = VIM2OMVLError(rc);
  }
  m_image = nullptr;
  m_written = false;
  if (m_archive) m_archive->Destroy();
  m_archive = nullptr;
  if (m_link) m_link->Destroy();
  m_link = nullptr;
  std::free(m_pending);
  m_pending = nullptr;
  ReleaseConnectionString(m_targetPath);
  m_targetPath = nullptr;
  ReleaseConnectionString(m_parentPath);
  m_parentPath = nullptr;
  return rc;
}

uint32_t CLocalVIMRWBlock::GetNumberOfFiles() {
  if (!HasImage()) return 0;
  uint32_t files = m_image->GetNumberOfFiles();
  if (!m_image->GetParent() && m_link) files += 2;
  return files;
}

uint64_t CLocalVIMRWBlock::GetTotalFileSize() {
  if (!HasImage()) return 0;
  uint64_t total = 0;
  const uint32_t files = m_image->GetNumberOfFiles();
  for (uint32_t k = 0; k < files; ++k) {
    VIM::VimFileInfo file{};
    if (m_image->GetFileInfo(k, &file) == 0) total += file.size;
  }
  if (!m_image->GetParent() && m_link) total += m_link->GetTotalSize();
  return total;
}

uint64_t CLocalVIMRWBlock::GetTimeMark() {
  VIM::VimFileInfo file{};
  if (!HasImage() || m_image->GetNumberOfFiles() == 0 || m_image->GetFileInfo(0, &file) != 0)
    return 0;
  // The host keeps no creation time of a file (it reads as zero), so the
  // mark is the time the image's first file was last written, in the
  // 100-ns units since 1601 that archive identifiers are made of.
  return (file.written + kEpochDistanceSeconds) * kTicksPerSecond;
}

uint64_t CLocalVIMRWBlock::GetTimeStamp() {
  if (!HasImage()) return 0;
  uint64_t sum = 0;
  const uint32_t files = m_image->GetNumberOfFiles();
  for (uint32_t k = 0; k < files; ++k) {
    VIM::VimFileInfo file{};
    if (m_image->GetFileInfo(k, &file) == 0) sum += file.written;
  }
  return sum;
}

JRV_STATUS CLocalVIMRWBlock::GetRawQbfHeader(uint64_t startSector, const void** header) {
  if (!header) return JRV_E_BAD_PARAMETER;
  *header = nullptr;
  if (!m_archive) return JRV_E_NOT_IMPLEMENTED;
  const uint32_t parts = m_archive->GetNumberOfParts();
  for (uint32_t i = 0; i < parts; ++i) {
    QBF::QbfArcLayout entry{};
    m_archive->GetPartLayout(i, &entry);
    if (entry.StartSect != startSector) continue;
    // The header stays the set's: the caller reads it while the drive
    // holds the set.
    if (entry.part) *header = entry.part->GetHdr();
    break;
  }
  return JRV_OK;
}

JRV_STATUS CLocalVIMRWBlock::SetDelete() {
  if (!HasImage()) return JRV_OK;
  m_image->DeleteOnClose(true);
  if (!m_image->GetParent() && m_link) m_link->SetDelete();
  return JRV_OK;
}

uint32_t CLocalVIMRWBlock::GetNumberOfParentPaths() {
  return HasImage() ? BottomImage()->GetNumberOfParentPaths() : 0;
}

uint32_t CLocalVIMRWBlock::GetParentPath(uint32_t index, char* buffer, uint32_t size) {
  if (!HasImage()) return 0;
  const char* path = BottomImage()->GetParentPath(index);
  if (!path) return 0;
  const size_t length = std::strlen(path);
  if (buffer && size) {
    std::strncpy(buffer, path, size);
    for (uint32_t i = 0; i < size; ++i)
      if (buffer[i] == '\\') buffer[i] = '/';
  }
  return static_cast<uint32_t>(length);
}

JRV_STATUS CLocalVIMRWBlock::SetParentPath(const char* path) {
  if (!HasImage()) return JRV_OK;
  VIM::VimParam param{};
  if (JRV_STATUS rc = MakeParams(&param)) return rc;
  VIM::VimDisk* bottom = BottomImage();
  VIM::VimDisk* parent = nullptr;
  uint32_t rc = 0;
  if (path) {
    const uint32_t keyLength = static_cast<uint32_t>(std::strlen(m_password));
    rc = VIM::OpenVimDisk(&param, VIM::VIM_FORMAT_ALL, path,
                          VIM::VIM_OPEN_READ_ONLY | VIM::VIM_OPEN_NO_PARENT,
                          keyLength ? m_password : nullptr, keyLength, &parent);
  }
  if (!rc) {
    rc = bottom->SetParentLink(path, parent);
    if (rc && parent) parent->Close();
    if (!rc) {
      // A parent attached before goes with the new one's arrival.
      VIM::VimDisk* old = bottom->GetParent();
      bottom->SetParent(parent);
      if (old && old != parent) old->Close();
    }
  }
  return rc ? MapVIMError(rc) : JRV_OK;
}

}  // namespace VDRIVE
