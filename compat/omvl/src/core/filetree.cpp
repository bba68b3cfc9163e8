// SPDX-License-Identifier: GPL-2.0-or-later
// The file tree a backup builds over a protected view of its volume
// (omvl_filetree.h).
//
// With exclusion masks the excluded files are removed through the
// volume's own driver, in the view; the view is then mounted again
// read-only, so that the bitmap, the list of files and every sector the
// backup reads afterwards show one and the same file system: the one
// without them. A bitmap is only handed out when it covers every cluster
// the file system declares and those clusters lie inside the volume: a
// short one would leave used clusters out of the backup.
#include <memory>
#include <string>
#include <vector>

#include "compat/omvl/omvl_copyindex.h"
#include "compat/omvl/omvl_filetree.h"
#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_indexfile.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/copyexclusions.h"
#include "compat/omvl/src/core/filemasks.h"
#include "compat/omvl/src/core/guard.h"
#include "compat/omvl/src/core/trace.h"
#include "compat/omvl/src/fsdriver.h"

namespace omvl {
namespace {

// A mask that climbs out of the folder it starts in names nothing of the
// volume: a list holding one is not what the caller meant.
bool MaskStaysInside(const FileMask& mask) {
  size_t start = 0;
  const std::string& p = mask.pattern;
  while (start <= p.size()) {
    const size_t end = p.find_first_of("/\\", start);
    const std::string part = p.substr(start, end == std::string::npos ? end : end - start);
    if (part == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

uint32_t CheckedMasks(char strType, const void* list, std::vector<FileMask>* masks) {
  if (uint32_t rc = ReadFileMasks(strType, list, masks)) return rc;
  for (const FileMask& m : *masks) {
    if (!MaskStaysInside(m)) {
      Trace("omvl: file tree refuses the mask %s\n", m.pattern.c_str());
      return OMVL::OMVL_E_INVALID_PATH;
    }
  }
  return 0;
}

class FileTree final : public OMVL::IFileTree, public OMVL::CMemBased {
 public:
  explicit FileTree(OMVL::CMemoryManager* mm) : CMemBased(mm) {}

  void Release() override { delete this; }

  uint32_t Open(OMVL::CRWBlock* block, uint32_t /*reserved1*/, uint32_t mode,
                uint32_t /*reserved2*/) override {
    if (!block) return OMVL::OMVL_E_BAD_PARAMETER;
    return Guarded([&] {
      m_volume.reset();
      m_built = false;
      m_dev = std::make_unique<BlockDev>(block);
      m_protected = (mode & OMVL::FILETREE_OPEN_PROTECTED) != 0;
      return Mount(false);
    });
  }

  uint32_t Build(uint32_t /*flags*/, char strType, const void* masks, uint32_t /*reserved1*/,
                 uint32_t /*reserved2*/) override {
    if (!m_volume) return OMVL::OMVL_E_NO_VOLUME;
    return Guarded([&] {
      m_built = false;
      std::vector<FileMask> list;
      if (uint32_t rc = CheckedMasks(strType, masks, &list)) return rc;
      if (!list.empty()) {
        // Removing files writes: only into a protected view.
        if (!m_protected) return OMVL::OMVL_E_ACCESS_DENIED;
        if (uint32_t rc = Mount(true)) return rc;
        if (uint32_t rc = RemoveExcluded(m_volume.get(), list, GetMsg())) return rc;
        // Unmounting writes what the driver still holds; the read-only
        // mount after it sees the file system as the backup will.
        m_volume.reset();
        if (uint32_t rc = Mount(false)) return rc;
      }
      return Measure();
    });
  }

  uint32_t GetVolume(OMVL::FileTreeVolume* out) override {
    if (!out) return OMVL::OMVL_E_BAD_PARAMETER;
    if (!m_built) return OMVL::OMVL_E_BAD_STATE;
    *out = m_record;
    return 0;
  }

  uint32_t GetBitmap(uint64_t first, uint64_t bytes, uint8_t* buffer) override {
    if (!buffer || first % 8 != 0) return OMVL::OMVL_E_BAD_PARAMETER;
    if (!m_built) return OMVL::OMVL_E_BAD_STATE;
    const uint64_t from = first / 8;
    if (from > m_bits.size()) return OMVL::OMVL_E_BAD_PARAMETER;
    const uint64_t have = m_bits.size() - from;
    const uint64_t n = bytes < have ? bytes : have;
    std::memcpy(buffer, m_bits.data() + from, n);
    std::memset(buffer + n, 0, bytes - n);
    return 0;
  }

  uint32_t Save(OMVL::CIndexFile* index, uint32_t /*flags*/) override {
    if (!index) return OMVL::OMVL_E_BAD_PARAMETER;
    if (!m_built) return OMVL::OMVL_E_BAD_STATE;
    return Guarded([&] {
      std::vector<OMVL::CopyIndexItem> items;
      if (uint32_t rc = ListVolume(m_volume.get(), &items)) return rc;
      std::vector<uint8_t> record;
      if (uint32_t rc = OMVL::BuildCopyIndex(items, &record)) return rc;
      if (record.size() > UINT32_MAX) return OMVL::OMVL_E_NO_SPACE;
      return index->Append(record.data(), static_cast<uint32_t>(record.size()),
                           OMVL::INDEX_APPEND_FLUSH, nullptr);
    });
  }

 private:
  uint32_t Mount(bool forWrite) {
    m_volume.reset();
    if (m_dev->size() == 0) return OMVL::OMVL_E_NO_DEVICE;
    const Recognition found = Recognise(*m_dev);
    if (!found.driver || !found.driver->Mount)
      return found.status ? found.status : OMVL::OMVL_E_UNKNOWN_FS;
    m_kind = found.kind;
    return found.driver->Mount(*m_dev, forWrite, &m_volume);
  }

  // The record and the bitmap of the mounted volume, checked against the
  // volume's size.
  uint32_t Measure() {
    FsInfo info;
    if (uint32_t rc = m_volume->GetInfo(&info)) return rc;
    const uint32_t sector = m_dev->sectorSize();
    if (!info.clusterSize || !sector || info.firstClusterOffset % sector != 0 ||
        info.firstClusterOffset / sector > UINT32_MAX)
      return OMVL::OMVL_E_DAMAGED_FS;
    const uint64_t room = m_dev->size() > info.firstClusterOffset
                              ? (m_dev->size() - info.firstClusterOffset) / info.clusterSize
                              : 0;
    if (info.totalClusters > room) {
      Trace("omvl: file tree: %llu clusters do not fit the volume\n",
            static_cast<unsigned long long>(info.totalClusters));
      return OMVL::OMVL_E_VOLUME_TRUNCATED;
    }
    std::vector<uint8_t> bits;
    if (uint32_t rc = m_volume->GetUsedBitmap(&bits)) return rc;
    const uint64_t need = (info.totalClusters + 7) / 8;
    if (bits.size() < need) return OMVL::OMVL_E_DAMAGED_FS;
    bits.resize(need);
    if (info.totalClusters % 8)
      bits.back() &= static_cast<uint8_t>((1u << (info.totalClusters % 8)) - 1);
    uint64_t used = 0;
    for (uint8_t b : bits) used += static_cast<uint64_t>(__builtin_popcount(b));
    m_bits.swap(bits);
    m_record = {};
    m_record.clusterSize = info.clusterSize;
    m_record.sectorSize = sector;
    m_record.dataStart = static_cast<uint32_t>(info.firstClusterOffset / sector);
    m_record.fsType = LibraryTypeBits(m_kind);
    m_record.clusters = info.totalClusters;
    m_record.usedClusters = used;
    m_built = true;
    return 0;
  }

  std::unique_ptr<BlockDev> m_dev;
  std::unique_ptr<FsVolume> m_volume;
  FsKind m_kind = FsKind::Unknown;
  bool m_protected = false;
  bool m_built = false;
  OMVL::FileTreeVolume m_record{};
  std::vector<uint8_t> m_bits;
};

}  // namespace
}  // namespace omvl

namespace OMVL {

IFileTree* ITE_GetFileTree(CMemoryManager* mm, CStrings* /*strings*/, CTime* /*time*/) {
  if (!mm) return nullptr;
  return new (mm) omvl::FileTree(mm);
}

}  // namespace OMVL
