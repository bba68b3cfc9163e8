// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/rwblocks/localvimrwblock.h"

#include <cstring>
#include <new>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/imagemgm/vimerrors.h"
#include "engine/api/stubfileinfo.h"
#include "engine/api/vdbasicinfo.h"
#include "engine/api/vdlocator.h"
#include "engine/base/errmap.h"
#include "engine/base/locator.h"
#include "engine/imagemgm/src/base/im.h"
#include "engine/platform/omvl/fileservices.h"
#include "engine/platform/omvl/hostservices.h"

namespace {

// Seconds from 1601 to 1970, the distance between the host's file times
// and the time mark's epoch.
constexpr uint64_t kEpochDistanceSeconds = 11644473600ull;
constexpr uint64_t kTicksPerSecond = 10000000ull;

// One opened image as a disk; it owns the image and closes it when
// destroyed (deleting its files when that was asked).
class LocalImageRWBlock final : public LocalVIMRWBlock {
 public:
  LocalImageRWBlock(VIM::VimDisk* disk, const _STUB_FILE_INFO& file) : m_disk(disk), m_file(file) {
    VIM::VimInfo info{};
    m_disk->GetInfo(&info);
    std::memcpy(m_guid, &info.uuid, sizeof m_guid);
    m_sectors = info.size;
    m_sectorSize = info.sectorSize ? info.sectorSize : VIM::VIM_SECTOR_SIZE;
    m_blockSize = m_sectorSize;
    m_heads = info.heads;
    m_sectorsPerTrack = info.sectors;
    m_cylinders = info.cylinders;
  }
  LocalImageRWBlock(const LocalImageRWBlock&) = delete;
  LocalImageRWBlock& operator=(const LocalImageRWBlock&) = delete;

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    if (!m_disk) return OMVL::OMVL_E_UNDEFINED;
    uint64_t sector = 0, sectors = 0;
    if (!Span(first, count, &sector, &sectors)) return OMVL::OMVL_E_READ_DATA;
    return Transfer(sector, sectors, static_cast<uint8_t*>(buffer), false);
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    if (!m_disk) return OMVL::OMVL_E_UNDEFINED;
    if (m_disk->IsReadOnly()) return OMVL::OMVL_E_ACCESS_DENIED;
    uint64_t sector = 0, sectors = 0;
    if (!Span(first, count, &sector, &sectors)) return OMVL::OMVL_E_WRITE;
    return Transfer(sector, sectors, static_cast<uint8_t*>(const_cast<void*>(buffer)), true);
  }
  uint32_t GetBlockSize() override { return m_blockSize; }
  void SetBlockSize(uint32_t size) override {
    if (size >= m_sectorSize && size % m_sectorSize == 0) m_blockSize = size;
  }
  uint64_t GetNumberOfBlocks() override { return m_sectors / (m_blockSize / m_sectorSize); }
  bool IsReadOnly() const override { return !m_disk || m_disk->IsReadOnly(); }
  uint32_t GetSectorSize() const override { return m_sectorSize; }
  void SetReadWriteMode(bool /*readOnly*/) override {}

  uint32_t IoCtl(FDISK::DISKRW_IOCONTROL code, const void* /*in*/, uint32_t /*inLength*/, void* out,
                 uint32_t outLength, uint32_t* returned) override {
    if (code != FDISK::DISKRW_IOCTL_DISK_INFORMATION) return OMVL::OMVL_E_NOT_SUPPORTED;
    FDISK::DISK_INFORMATION info{};
    if (!out || outLength < sizeof info) return OMVL::OMVL_E_BAD_PARAMETER;
    info.Cylinders = m_cylinders;
    info.MediaType = FDISK::DISK_MEDIA_FIXED;
    info.TracksPerCylinder = m_heads ? m_heads : 255;
    info.SectorsPerTrack = m_sectorsPerTrack ? m_sectorsPerTrack : 63;
    info.BytesPerSector = m_sectorSize;
    info.TotalSectors = m_sectors;
    std::memcpy(out, &info, sizeof info);
    if (returned) *returned = sizeof info;
    return 0;
  }

  JRV_STATUS Commit() override { return m_disk ? MapVIMError(m_disk->Commit()) : JRV_OK; }
  void Destroy() override {
    Close();
    delete this;
  }
  uint32_t GetType() override { return VDL_FILE; }
  // Until the image drive describes its container, the description holds
  // what the image alone tells: its identifier and write protection.
  void GetInfo(_VIRTUAL_DRIVE_BASIC_INFO* info) override {
    if (!info) return;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->guid, m_guid, sizeof info->guid);
    if (IsReadOnly()) info->flags = VD_FLAG_READ_ONLY;
  }
  void GetLocator(_VIRTUAL_DRIVE_LOCATOR* locator) override {
    if (!locator) return;
    std::memset(locator, 0, sizeof *locator);
    locator->kind = VDL_FILE;
    locator->file = m_file;
  }
  bool CompareLocator(const _VIRTUAL_DRIVE_LOCATOR* locator) override {
    return locator && locator->kind == VDL_FILE && SameFile(locator->file, m_file);
  }
  uint32_t GetAllocationBlockSize() override { return m_disk ? m_sectorSize : 0; }
  JRV_STATUS QueryAllocatedBlocks(uint64_t first, uint64_t count, uint64_t* run,
                                  int* allocated) override {
    if (!m_disk) return JRV_OK;
    uint64_t length = 0;
    bool held = false;
    // The chain the library opened ends; every image of it is asked.
    const uint32_t rc = m_disk->GetAllocRange(first, count, UINT32_MAX, &length, &held);
    if (rc) return MapVIMError(rc);
    if (run) *run = length;
    if (allocated) *allocated = held ? 1 : 0;
    return JRV_OK;
  }
  JRV_STATUS Check() override { return m_disk ? JRV_E_NOT_IMPLEMENTED : JRV_OK; }
  uint32_t Close() override {
    if (!m_disk) return 0;
    const uint32_t rc = m_disk->Close();
    m_disk = nullptr;
    return rc ? OMVL::OMVL_E_WRITE_FILE : 0;
  }
  uint64_t GetTimeMark() override {
    VIM::VimFileInfo file{};
    if (!m_disk || m_disk->GetNumberOfFiles() == 0 || m_disk->GetFileInfo(0, &file) != 0) return 0;
    return (file.written + kEpochDistanceSeconds) * kTicksPerSecond;
  }
  uint64_t GetTotalFileSize() override {
    if (!m_disk) return 0;
    uint64_t total = 0;
    const uint32_t files = m_disk->GetNumberOfFiles();
    for (uint32_t k = 0; k < files; ++k) {
      VIM::VimFileInfo file{};
      if (m_disk->GetFileInfo(k, &file) == 0) total += file.size;
    }
    return total;
  }
  uint32_t GetNumberOfFiles() override { return m_disk ? m_disk->GetNumberOfFiles() : 0; }
  JRV_STATUS SetDelete(bool on) override {
    if (m_disk) m_disk->DeleteOnClose(on);
    return JRV_OK;
  }

 private:
  // The record may carry a share's credentials.
  ~LocalImageRWBlock() override { explicit_bzero(&m_file, sizeof m_file); }

  // The same file: the same kind of place, the same partition, and paths
  // equal but for the separator. A host path never equals a path inside a
  // partition, whatever its text.
  static bool SameFile(const _STUB_FILE_INFO& a, const _STUB_FILE_INFO& b) {
    if (a.kind != b.kind) return false;
    if (uint64_t{a.partHandle} != uint64_t{b.partHandle} ||
        std::memcmp(&a.partId, &b.partId, sizeof a.partId) != 0)
      return false;
    for (size_t i = 0; i < sizeof a.path; ++i) {
      const char x = a.path[i] == '\\' ? '/' : a.path[i];
      const char y = b.path[i] == '\\' ? '/' : b.path[i];
      if (x != y) return false;
      if (x == '\0') return true;
    }
    return true;
  }

  // The sectors of `count` blocks from block `first`, inside the disk.
  bool Span(uint64_t first, uint32_t count, uint64_t* sector, uint64_t* sectors) const {
    const uint64_t per = m_blockSize / m_sectorSize;
    *sector = first * per;
    *sectors = uint64_t{count} * per;
    return first <= m_sectors / per && *sectors <= m_sectors - *sector;
  }
  // The library takes at most 32 bits of sectors per call.
  uint32_t Transfer(uint64_t sector, uint64_t sectors, uint8_t* data, bool write) {
    constexpr uint64_t kChunk = 0x8000;
    while (sectors) {
      const auto n = static_cast<uint32_t>(sectors < kChunk ? sectors : kChunk);
      const uint32_t rc = write ? m_disk->Write(sector, n, data) : m_disk->Read(sector, n, data);
      if (rc) return write ? OMVL::OMVL_E_WRITE : OMVL::OMVL_E_READ_DATA;
      sector += n;
      sectors -= n;
      data += uint64_t{n} * m_sectorSize;
    }
    return 0;
  }

  VIM::VimDisk* m_disk;
  _STUB_FILE_INFO m_file;
  uint8_t m_guid[16] = {};
  uint64_t m_sectors = 0;
  uint32_t m_sectorSize = VIM::VIM_SECTOR_SIZE;
  uint32_t m_blockSize = VIM::VIM_SECTOR_SIZE;
  uint32_t m_heads = 0;
  uint32_t m_sectorsPerTrack = 0;
  uint64_t m_cylinders = 0;
};

// The engine's file path string of the record: the host path, or the path
// inside the record's partition.
JRV_STATUS FilePathOf(const _STUB_FILE_INFO& file, char* path, size_t size) {
  char own[sizeof file.path + 1] = {};
  std::memcpy(own, file.path, sizeof file.path);
  if (own[0] == '\0') return JRV_E_BAD_PARAMETER;
  // The prefix and the partition's name add far less than the path's own
  // room; the buffer is twice that.
  if (size < 2 * sizeof own) return JRV_E_BAD_PARAMETER;
  int length = 0;
  const ObjID_tag* id = file.kind == SFI_VOLUME_PATH ? &file.partId : nullptr;
  return BuildCustomFilePathString(id, own, path, &length, nullptr);
}

}  // namespace

JRV_STATUS OpenLocalRWBlock(const _STUB_FILE_INFO* file, uint32_t flags, uint32_t /*reserved*/,
                            const char* password, uint32_t passwordSize, LocalVIMRWBlock** out) {
  if (!file || !out || passwordSize > kVimPasswordBufferSize) return JRV_E_BAD_PARAMETER;
  char path[2 * (sizeof file->path + 1)] = {};
  if (JRV_STATUS rc = FilePathOf(*file, path, sizeof path)) return rc;
  const uint32_t keyLength = password ? static_cast<uint32_t>(strnlen(password, passwordSize)) : 0;
  VIM::VimParam param{
      OMVL_GetMemoryManager(), nullptr, OMVL_GetFileIo(), nullptr, nullptr, nullptr};
  const uint32_t access =
      (flags & kLocalRWBlockReadOnly) ? VIM::VIM_OPEN_READ_ONLY : VIM::VIM_OPEN_RW_OR_RO;
  VIM::VimDisk* disk = nullptr;
  uint32_t rc = VIM::OpenVimDisk(&param, VIM::VIM_FORMAT_ALL, path, access,
                                 keyLength ? password : nullptr, keyLength, &disk);
  if (rc == VIM::VIM_E_UNKNOWN_FORMAT)
    rc = VIM::OpenVimDisk(&param, VIM::VIM_FORMAT_ALL, path, access | VIM::VIM_OPEN_RAW, nullptr, 0,
                          &disk);
  if (rc != 0 || !disk) return rc ? MapVIMError(rc) : JRV_E_INTERNAL;
  auto* block = new (std::nothrow) LocalImageRWBlock(disk, *file);
  if (!block) {
    disk->Close();
    return JRV_E_NO_MEMORY;
  }
  *out = block;
  return JRV_OK;
}

JRV_STATUS CreateDiffLocalRWBlock(const _STUB_FILE_INFO* diff, const _STUB_FILE_INFO* base,
                                  uint32_t /*flags*/, const char* /*password*/,
                                  uint32_t passwordSize, LocalVIMRWBlock** out) {
  if (!diff || !base || !out || passwordSize > kVimPasswordBufferSize) return JRV_E_BAD_PARAMETER;
  *out = nullptr;
  // Differencing images over a base image or a container archive come
  // with the virtual drives; until then none is made.
  return JRV_E_NOT_IMPLEMENTED;
}
