// SPDX-License-Identifier: GPL-2.0-or-later
// Writing one disc: the split parts reach it through one staging buffer of
// 16 blocks, the blocks between and around them come from the image
// builder, from memory files or are zero, and the on-close files are
// written last. Every block is written once, in ascending order, because
// a recorder (and the ISO file of an emulated burner) only appends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "engine/api/actblocks_backup.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/obrdischead.h"
#include "engine/stub1/arc/obrsession.h"
#include "engine/stub1/arc/obrsessions.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layout.h"
#include "obr/obrImage.h"
#include "obr/obrRecord.h"

namespace {

constexpr uint32_t kStagingBlocks = 16;
constexpr int kIsoShortWrite = 5;  // the library's I/O status
constexpr size_t kMaxIsoPath = 259;
constexpr const char* kUnfinishedSuffix = ".part";

const _BACKUP_INFO* SessionBackupInfo() {
  CArchive* arc = ObrSessionArchive();
  return arc && CArchive::Valid(arc) ? arc->GetBackupInfo() : nullptr;
}

bool BurnEntireDisc() {
  if (const _BACKUP_INFO* info = SessionBackupInfo())
    if (info->options & BACKUP_OPT_BURN_ENTIRE_DISC) return true;
  const t_Layout* settings = CStubManBase::Settings();
  return settings && settings->burnEntireDisc != 0;
}

std::string IsoFolder() {
  if (const _BACKUP_INFO* info = SessionBackupInfo())
    if (info->isoFolder[0]) return std::string(info->isoFolder, strnlen(info->isoFolder, 256));
  const t_Layout* settings = CStubManBase::Settings();
  if (settings && settings->isoDirectory[0])
    return std::string(settings->isoDirectory,
                       strnlen(settings->isoDirectory, sizeof settings->isoDirectory));
  return {};
}

// The file-name part of a name: the image file of a disc is named after
// the archive, never placed by the path the archive's name carries.
std::string LastComponent(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Makes `folder` with its missing parents.
bool MakeFolder(const std::string& folder) {
  std::string path;
  for (size_t at = 0; at <= folder.size(); ++at) {
    if (at == folder.size() || folder[at] == '/') {
      if (!path.empty() && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    if (at < folder.size()) path += folder[at];
  }
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

uint32_t COBRSession::StagingBuffer() {
  if (!m_staging.empty()) return JRV_OK;
  try {
    m_staging.assign(size_t{kStagingBlocks} * m_blockLength, 0);
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  m_stagingFill = 0;
  return JRV_OK;
}

uint32_t COBRSession::BurnData(const void* data, uint32_t length) {
  if (m_isoTarget) return WriteISOFile(data, length);
  return convertError(obrWrite(static_cast<const uint8_t*>(data), length));
}

uint32_t COBRSession::WriteData(const void* data, uint32_t length) {
  if (const uint32_t rc = StagingBuffer()) return rc;
  m_written += length;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const auto room = static_cast<uint32_t>(m_staging.size());
  if (m_stagingFill + length < room) {
    std::memcpy(m_staging.data() + m_stagingFill, bytes, length);
    m_stagingFill += length;
    return JRV_OK;
  }
  const uint32_t first = room - m_stagingFill;
  std::memcpy(m_staging.data() + m_stagingFill, bytes, first);
  if (const uint32_t rc = BurnData(m_staging.data(), room)) return rc;
  bytes += first;
  length -= first;
  while (length >= room) {
    if (const uint32_t rc = BurnData(bytes, room)) return rc;
    bytes += room;
    length -= room;
  }
  std::memcpy(m_staging.data(), bytes, length);
  m_stagingFill = length;
  return JRV_OK;
}

uint32_t COBRSession::Flush() {
  uint32_t rc = JRV_OK;
  if (m_stagingFill) rc = BurnData(m_staging.data(), m_stagingFill);
  std::fill(m_staging.begin(), m_staging.end(), 0);
  m_stagingFill = 0;
  return rc;
}

bool COBRSession::BlockInFiles(uint32_t block) const {
  return std::any_of(m_pool.begin(), m_pool.end(), [block](const OBR_SESSION_FILE_INFO& f) {
    return block >= f.location && block < f.location + f.blocks;
  });
}

namespace {

bool BlockInNodes(const std::vector<std::unique_ptr<OBR_STATIC_NODE>>& list, uint32_t block,
                  uint32_t blockLength, uint8_t* buffer) {
  for (const auto& node : list) {
    const OBR_SESSION_FILE_INFO& f = node->file;
    if (f.kind == OBR_FILE_MEMORY && f.blocks && block >= f.location &&
        block < f.location + f.blocks) {
      std::memset(buffer, 0, blockLength);
      const uint64_t from = uint64_t{block - f.location} * blockLength;
      if (f.data && from < f.bytes)
        std::memcpy(buffer, static_cast<const uint8_t*>(f.data) + from,
                    static_cast<size_t>(std::min<uint64_t>(blockLength, f.bytes - from)));
      return true;
    }
    if (BlockInNodes(node->children, block, blockLength, buffer)) return true;
  }
  return false;
}

}  // namespace

bool COBRSession::BlockInMemFiles(uint32_t block, uint8_t* buffer) const {
  return BlockInNodes(m_memory, block, m_blockLength, buffer) ||
         BlockInNodes(m_static, block, m_blockLength, buffer);
}

uint32_t COBRSession::FillBlocksUpTo(uint32_t lastBlock, bool report) {
  if (m_blockLength == 0) return JRV_OK;
  if (const uint64_t partial = m_written % m_blockLength) {
    const std::vector<uint8_t> zeros(m_blockLength - partial, 0);
    if (const uint32_t rc = WriteData(zeros.data(), static_cast<uint32_t>(zeros.size()))) return rc;
  }
  const auto current = static_cast<uint32_t>(m_written / m_blockLength);
  const uint32_t toGo = lastBlock > current ? lastBlock - current : 0;
  if (report) {
    uintptr_t mib = uint64_t{toGo} * (m_blockLength / 1024) / 1024;
    ObrNotify(OBR_EV_FILL_START, &mib, nullptr);
  }
  std::vector<uint8_t> block(m_blockLength);
  uint32_t done = 0;
  int lastPercent = -1;
  for (uint32_t b = current; b <= lastBlock; ++b) {
    if (BlockInFiles(b)) {
      std::fill(block.begin(), block.end(), 0);
    } else if (!BlockInMemFiles(b, block.data())) {
      if (const int st = obrGetImageData(m_fileSystem, b, block.data())) return convertError(st);
    }
    if (const uint32_t rc = WriteData(block.data(), m_blockLength)) return rc;
    ++done;
    if (!report) continue;
    const int percent =
        toGo == 0 ? 100 : static_cast<int>(std::min<uint64_t>(100, uint64_t{done} * 100 / toGo));
    if (percent == lastPercent) continue;
    lastPercent = percent;
    uintptr_t word = static_cast<uintptr_t>(percent);
    if (ObrNotify(OBR_EV_FILL_PROGRESS, &word, nullptr) != 0) {
      m_cancelled = true;
      ObrNotify(OBR_EV_CANCELLED, nullptr, nullptr);
      if (!m_isoTarget) obrAbort();
      return JRV_E_BROKEN_BY_USER;
    }
  }
  return JRV_OK;
}

uint32_t COBRSession::OpenFile(const char* name, void** handle, uint64_t* size) {
  if (m_pool.empty()) return JRV_E_SYSTEM;
  if (m_isoTarget && m_isoFd < 0)
    if (const uint32_t rc = CreateISOFile(name)) return rc;
  if (m_poolInUse >= m_pool.size()) return JRV_E_SYSTEM;
  m_currentName = m_pool[m_poolInUse].name;
  ObrNotify(OBR_EV_PART_OPENED, m_currentName.data(), nullptr);
  return OpenFile(&m_pool[m_poolInUse], handle, size);
}

uint32_t COBRSession::OpenFile(OBR_SESSION_FILE_INFO* file, void** handle, uint64_t* size) {
  if (!file) return JRV_E_SYSTEM;
  uint32_t rc = JRV_OK;
  if (file->location != 0) rc = FillBlocksUpTo(file->location - 1, false);
  if (handle) *handle = file->node;
  if (size) *size = uint64_t{file->blocks} * m_blockLength;
  return rc;
}

// What the archive wrote into the pool file, known once its writing
// ends: the image's head is put right by it when the disc is finished.
void COBRSession::KeepPoolBytes(size_t index) {
  if (index >= m_pool.size() || m_blockLength == 0) return;
  OBR_SESSION_FILE_INFO& file = m_pool[index];
  const uint64_t start = uint64_t{file.location} * m_blockLength;
  const uint64_t room = uint64_t{file.blocks} * m_blockLength;
  const uint64_t written = m_written > start ? m_written - start : 0;
  file.bytes = static_cast<uint32_t>(std::min({written, room, uint64_t{UINT32_MAX}}));
}

uint32_t COBRSession::CloseFile(void* /*handle*/) {
  KeepPoolBytes(m_poolInUse);
  ++m_poolInUse;
  if (m_poolInUse >= m_pool.size() && ObrCurrentSession() == this) {
    // The disc is closed while the session is still current: its on-close
    // files are written through it.
    ObrKeepCloseResult(CloseSession());
    ObrSetCurrentSession(nullptr);
    delete this;
  }
  return JRV_OK;
}

uint32_t COBRSession::FillOncloseFiles() {
  for (const auto& node : m_onclose) {
    OBR_SESSION_FILE_INFO& f = node->file;
    if (f.location != 0) {
      const uint32_t rc = FillBlocksUpTo(f.location - 1, false);
      if (rc == JRV_E_BROKEN_BY_USER) return rc;
    }
    COBRFile writer;
    ObrNotify(OBR_EV_ONCLOSE_FILE, const_cast<void*>(f.data), &writer);
    const uint32_t rc = FillBlocksUpTo(f.location + (f.blocks ? f.blocks : 1) - 1, false);
    if (rc == JRV_E_BROKEN_BY_USER) return rc;
  }
  return JRV_OK;
}

uint32_t COBRSession::LastBlockToFinish() const {
  if (m_pool.empty()) return m_imageSize ? m_imageSize - 1 : 0;
  // A recorder's disc cannot have its head written again: its volume
  // stands as laid out, with every pool file on it (zeros where unused),
  // or its files would lie past the disc's end.
  const bool whole = BurnEntireDisc() || !m_isoTarget;
  const size_t closed = whole ? m_pool.size() : m_poolInUse;
  const OBR_SESSION_FILE_INFO& last = m_pool[closed ? closed - 1 : 0];
  return last.location + (last.blocks ? last.blocks : 1) - 1;
}

uint32_t COBRSession::CloseSession() {
  if (!m_opened) return JRV_OK;
  ObrNotify(OBR_EV_CLOSING, nullptr, nullptr);
  uint32_t rc = JRV_OK;
  // A disc without part files is written whole when it is closed: its
  // image file is made here.
  if (!m_cancelled && m_isoTarget && m_isoFd < 0 && !m_poolMode)
    rc = CreateISOFile(m_baseName.c_str());
  if (m_cancelled) {
    if (!m_isoTarget) obrAbort();
  } else if (rc == JRV_OK) {
    // A part still open when the disc is closed ends here.
    KeepPoolBytes(m_poolInUse);
    rc = FillBlocksUpTo(LastBlockToFinish(), true);
    if (rc == JRV_OK) rc = FillOncloseFiles();
    if (rc == JRV_OK) rc = Flush();
    if (rc == JRV_OK) rc = RewriteHead();
  }
  DestroyFS();
  const bool finished = rc == JRV_OK && !m_cancelled;
  if (finished) ObrNotify(OBR_EV_CLOSED, nullptr, nullptr);
  if (m_isoTarget) {
    const uint32_t closed = CloseISOFile(finished);
    if (rc == JRV_OK && !m_cancelled) rc = closed;
  } else {
    obrCloseFile();
    obrCloseSession();
    obrReleaseDevice(m_drive);
  }
  Reset();
  ObrDiscClosed();
  return rc;
}

// The image of an emulated burner can be written again where its file
// system lies, so its head comes to say what the image holds: each pool
// file as long as its data, unused ones left out, and the volume as long
// as the image. (A recorder's disc is written once; its closing fill
// covers every pool file instead, see LastBlockToFinish.)
uint32_t COBRSession::RewriteHead() {
  if (!m_isoTarget || m_isoFd < 0 || m_pool.empty() || !m_fileSystem) return JRV_OK;
  if (m_blockLength != ObrDiscHead::kBlockBytes) return JRV_E_SYSTEM;
  std::vector<ObrWrittenPool> pools;
  for (const OBR_SESSION_FILE_INFO& f : m_pool) pools.push_back({f.location, f.blocks, f.bytes});
  const int fd = m_isoFd;
  void* fileSystem = m_fileSystem;
  ObrDiscHead head(
      [fileSystem](uint32_t block, uint8_t* buffer) {
        return obrGetImageData(fileSystem, block, buffer) == 0;
      },
      [fd](uint32_t block, const uint8_t* buffer) {
        const auto at = static_cast<off_t>(uint64_t{block} * ObrDiscHead::kBlockBytes);
        return ::pwrite(fd, buffer, ObrDiscHead::kBlockBytes, at) ==
               static_cast<ssize_t>(ObrDiscHead::kBlockBytes);
      });
  const auto blocks = static_cast<uint32_t>(m_written / m_blockLength);
  return head.Rewrite(pools, blocks) ? JRV_OK : convertError(kIsoShortWrite);
}

void COBRSession::Reset() {
  m_opened = false;
  m_isoTarget = false;
  m_drive = 0xFF;
  m_blockLength = 0;
  m_freeBlocks = 0;
  m_imageSize = 0;
  m_fileSystem = nullptr;
  m_root = nullptr;
  m_burner = {};
  m_media = {};
  m_pool.clear();
}

uint32_t COBRSession::CancelSession() {
  m_cancelled = true;
  if (!m_isoTarget && m_drive != 0xFF) {
    obrAbort();
    obrReleaseDevice(m_drive);
  }
  return JRV_OK;
}

// ---- ISO files of the emulated burners ----

uint32_t COBRSession::CreateISOFile(const char* name) {
  std::string base = LastComponent(name ? name : "");
  if (const size_t dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "_%u.iso", OBR_GetCurrentDiskNum());
  std::string iso = base + suffix;
  ObrNotify(OBR_EV_ISO_NAMED, iso.data(), nullptr);
  const std::string folder = IsoFolder();
  // The image goes into the folder named for it or not at all: never into
  // whatever folder the program happens to run in.
  if (!folder.empty()) {
    if (!MakeFolder(folder)) return JRV_E_SYSTEM;
    const char end = folder.back();
    iso = folder + (end == '/' || end == '\\' ? "" : "/") + iso;
  }
  if (iso.size() > kMaxIsoPath) return JRV_E_SYSTEM;
  // The disc is written under a temporary name and gets its own only when
  // it is finished: a cut leaves no half disc that looks like a whole one.
  const std::string temp = iso + kUnfinishedSuffix;
  m_isoFd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (m_isoFd < 0) return JRV_E_SYSTEM;
  m_isoName = iso;
  m_isoTempName = temp;
  return JRV_OK;
}

uint32_t COBRSession::WriteISOFile(const void* data, uint32_t length) {
  if (m_isoFd < 0) return JRV_OK;
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const ssize_t n = ::write(m_isoFd, bytes, length);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return convertError(kIsoShortWrite);
    }
    bytes += n;
    length -= static_cast<uint32_t>(n);
  }
  return JRV_OK;
}

uint32_t COBRSession::CloseISOFile(bool finished) {
  if (m_isoFd < 0) return JRV_OK;
  uint32_t rc = JRV_OK;
  if (finished && ::fsync(m_isoFd) != 0) rc = convertError(kIsoShortWrite);
  if (::close(m_isoFd) != 0 && rc == JRV_OK) rc = convertError(kIsoShortWrite);
  m_isoFd = -1;
  if (!finished) {
    // A cancelled or failed disc is no disc: nothing of it is left to be
    // taken for one.
    ::unlink(m_isoTempName.c_str());
    return JRV_OK;
  }
  if (rc == JRV_OK && ::rename(m_isoTempName.c_str(), m_isoName.c_str()) != 0) rc = JRV_E_SYSTEM;
  return rc;
}
