// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/dedup/dedupdatafile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/omvllogfile.h"
#include "engine/cryptolibs/src/cryptio.h"
#include "engine/imagemgm/src/base/im.h"
#include "engine/imagemgm/src/dvhd/dvhdbuffers.h"
#include "engine/imagemgm/src/dvhd/dvhdformat.h"
#include "engine/platform/compress/compress.h"
#include "engine/platform/omvl/fileservices.h"
#include "engine/platform/omvl/hostservices.h"

namespace DEDUP {
namespace {

// The data files' format fixes this pass phrase (with its terminating
// zero) for every store: it keeps files readable by every copy of the
// program and protects nothing, since anyone can read it here.
constexpr char kDedupFormatPassPhrase[] = "gorn4fliskRMZQWPA";
constexpr uint32_t kDedupFormatPassPhraseLength = sizeof kDedupFormatPassPhrase;  // 18
static_assert(kDedupFormatPassPhraseLength == 18);
// The engine's own stream cipher, as the format records it.
constexpr uint32_t kDedupFormatCipher = 0x10001;
// The capacity the format gives a data file. A new file is made only as
// large as the blocks it may hold: the image's block table is written out
// whole when it is made, and at this capacity it alone would take 48 MiB.
constexpr uint64_t kDedupDataFileSectors = 0x40000000;
constexpr char kDedupDataFileId[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                       '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

// A buffer lent to the image's controls for the life of this.
class DedupLentBuffer {
 public:
  DedupLentBuffer(void* buffer, uint32_t length) {
    m_rc = VIM::DvhdLendBuffer(buffer, length, &m_id);
  }
  ~DedupLentBuffer() {
    if (m_rc == 0) VIM::DvhdTakeBackBuffer(m_id);
  }
  DedupLentBuffer(const DedupLentBuffer&) = delete;
  DedupLentBuffer& operator=(const DedupLentBuffer&) = delete;
  uint32_t rc() const { return m_rc; }
  uint32_t id() const { return m_id; }

 private:
  uint32_t m_rc = 0, m_id = 0;
};

uint32_t DedupDataLength(const OMVL::BlockID& id) {
  return (le::get<uint16_t>(id.bytes + OMVL::BLOCKID_SECTORS_AT) & OMVL::BLOCKID_SECTORS_MASK) *
         OMVL::BLOCKID_SECTOR_BYTES;
}

// Anything under the name, a link too, or an answer that cannot tell: a
// new file is never made over it.
bool Exists(const std::string& path, const DedupDataFileOptions& options) {
  if (!options.onVolume) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }
  int exists = 1;
  return OMVL_GetFileIo()->Exists(path.c_str(), &exists) != 0 || exists != 0;
}

}  // namespace

DedupDataFile::~DedupDataFile() { Close(); }

JRV_STATUS DedupDataFile::Begin() {
  if (const JRV_STATUS rc = Close()) return rc;
  // The store's own error log, as the engine's log tags it.
  static COmvlLogFile errors("OMVLError");
  if (CRYPTO::CreateCryptIo(&errors, OMVL_GetMemoryManager(), &m_ciphers) != 0 || !m_ciphers)
    return JRV_E_NO_MEMORY;
  return JRV_OK;
}

JRV_STATUS DedupDataFile::Open(const std::string& path, const DedupDataFileOptions& options) {
  if (const JRV_STATUS rc = Begin()) return rc;
  VIM::VimParam param{OMVL_GetMemoryManager(), nullptr,   OMVL_GetFileIo(),
                      OMVL_GetCompressIo(),    m_ciphers, nullptr};
  const uint32_t rc =
      VIM::OpenVimDisk(&param, VIM::VIM_FORMAT_DVHD, path.c_str(),
                       options.forWriting ? VIM::VIM_OPEN_RW_OR_RO : VIM::VIM_OPEN_READ_ONLY,
                       kDedupFormatPassPhrase, kDedupFormatPassPhraseLength, &m_disk);
  if (rc != 0 || !m_disk) {
    m_disk = nullptr;
    Close();
    logprintf("DedupDataFile: cannot open \"%s\" (0x%x).", path.c_str(), rc);
    return rc ? MapVIMError(rc) : JRV_E_FILE_IO;
  }
  m_path = path;
  m_blockSize = options.blockSize;
  return JRV_OK;
}

JRV_STATUS DedupDataFile::Create(const std::string& path, const DedupDataFileOptions& options) {
  if (const JRV_STATUS rc = Begin()) return rc;
  if (Exists(path, options)) return JRV_E_FILE_IO;
  VIM::VimCreationInfo info{};
  const uint64_t wanted = options.blocksPerFile * (options.blockSize / VIM::VIM_SECTOR_SIZE);
  info.size = std::clamp<uint64_t>(wanted, VIM::kDvhdMinSectors, kDedupDataFileSectors);
  VIM::DvhdFormatInfo format{};
  std::memcpy(format.Guid, kDedupDataFileId, sizeof format.Guid);
  format.BlockSize = options.blockSize;
  format.CompressType = static_cast<uint32_t>(options.compression);
  format.CryptType = kDedupFormatCipher;
  std::memcpy(info.formatInfo.bytes, &format, sizeof format);
  VIM::VimParam param{OMVL_GetMemoryManager(), nullptr,   OMVL_GetFileIo(),
                      OMVL_GetCompressIo(),    m_ciphers, nullptr};
  char key[kDedupFormatPassPhraseLength];
  std::memcpy(key, kDedupFormatPassPhrase, sizeof key);
  const uint32_t rc = VIM::CreateVimDisk(&param, path.c_str(), key, sizeof key,
                                         VIM::VIM_FORMAT_DVHD, 0, &info, nullptr, &m_disk);
  if (rc != 0 || !m_disk) {
    m_disk = nullptr;
    Close();
    logprintf("DedupDataFile: cannot create \"%s\" (0x%x).", path.c_str(), rc);
    return rc ? MapVIMError(rc) : JRV_E_FILE_IO;
  }
  m_path = path;
  m_blockSize = options.blockSize;
  return JRV_OK;
}

JRV_STATUS DedupDataFile::Close() {
  JRV_STATUS rc = JRV_OK;
  if (m_disk) {
    if (const uint32_t vrc = m_disk->Close()) {
      logprintf("DedupDataFile: closing \"%s\" failed (0x%x).", m_path.c_str(), vrc);
      rc = MapVIMError(vrc);
    }
    m_disk = nullptr;
  }
  if (m_ciphers) {
    m_ciphers->Destroy();
    m_ciphers = nullptr;
  }
  m_path.clear();
  return rc;
}

JRV_STATUS DedupDataFile::Store(const OMVL::BlockID& id, const void* data, uint32_t length,
                                uint64_t* number) {
  if (!m_disk) return JRV_E_BAD_PARAMETER;
  DedupLentBuffer lent(const_cast<void*>(data), length);
  if (lent.rc() != 0) return MapVIMError(lent.rc());
  VIM::DedupBlockAddress in{}, out{};
  std::memcpy(in.Address, id.bytes, sizeof in.Address);
  in.BufferLength = length;
  in.Buffer = lent.id();
  uint32_t returned = 0;
  const uint32_t rc =
      m_disk->IoControl(VIM::VIM_IOCTL_DVHD_SAVE, &in, sizeof in, &out, sizeof out, &returned);
  if (rc != 0 || out.Index == 0) return JRV_E_DEDUP_SAVE_BLOCK;
  *number = out.Index - 1;
  return JRV_OK;
}

JRV_STATUS DedupDataFile::Read(const OMVL::BlockID& id, uint64_t number, void* out, uint32_t room) {
  if (!m_disk) return JRV_E_BAD_PARAMETER;
  DedupLentBuffer lent(out, room);
  if (lent.rc() != 0) return MapVIMError(lent.rc());
  VIM::DedupBlockAddress in{}, answer{};
  std::memcpy(in.Address, id.bytes, sizeof in.Address);
  in.Index = number + 1;
  answer.Buffer = lent.id();
  answer.BufferLength = room;
  uint32_t returned = 0;
  const uint32_t rc =
      m_disk->IoControl(VIM::VIM_IOCTL_DVHD_GET, &in, sizeof in, &answer, sizeof answer, &returned);
  // The block found by number must be the one asked for, whole.
  if (rc != 0 || std::memcmp(answer.Address, id.bytes, sizeof id.bytes) != 0 ||
      answer.BufferLength != DedupDataLength(id))
    return JRV_E_DEDUP_LOAD_BLOCK;
  return JRV_OK;
}

bool DedupDataFile::Enumerate(uint64_t position, OMVL::BlockID* id, uint64_t* number) {
  if (!m_disk) return false;
  uint8_t in[8];
  le::put<uint64_t>(in, position);
  VIM::DedupBlockAddress found{};
  uint32_t returned = 0;
  const uint32_t rc = m_disk->IoControl(VIM::VIM_IOCTL_DVHD_ENUMERATE, in, sizeof in, &found,
                                        sizeof found, &returned);
  if (rc != 0 || returned < sizeof found || found.Index == 0) return false;
  std::memcpy(id->bytes, found.Address, sizeof id->bytes);
  *number = found.Index - 1;
  return true;
}

}  // namespace DEDUP
