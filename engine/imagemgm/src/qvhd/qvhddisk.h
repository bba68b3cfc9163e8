// SPDX-License-Identifier: GPL-2.0-or-later
// A QVHD disk: a main file holding a chain of records (the disk
// information "Qdi:", a comment "Qdc:", one "Qei:" per data extent and the
// records the extents append while in use), plus one data file per data
// extent. Ranges no data extent covers are dummy extents. The disk
// information is written with valid checksums only by a close, so an image
// whose creation never reached its close is refused; an image closed once
// and then cut off while in use opens again with what it had stored.
//
// A creation lays out one data extent over the whole disk, or one per range
// the caller gives (VimCreationInfo::extentRanges), with dummy extents
// between and after them.
//
// Compressed and enciphered images take their compressor and cipher from
// the services the caller lends, directly or through its service registry;
// an enciphered image needs the caller's pass phrase, both to be made and
// to be opened: there is no built-in one.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imdisk.h"
#include "engine/imagemgm/src/qvhd/qvhddiskinfo.h"

namespace VIM {

class ImExtentQvhd;

// I/O control codes of a QVHD disk.
inline constexpr uint32_t QVHD_IOCTL_ACCEPT = 0x800001;
inline constexpr uint32_t QVHD_IOCTL_CHECK_BLOCK = 0x800002;  // u32 slot, u64 block -> u32 state
inline constexpr uint32_t QVHD_IOCTL_FAST_ALLOC_RANGE = 0x800003;

#pragma pack(push, 1)
struct QvhdCheckBlockInput {
  le::U32 Slot;
  le::U64 Block;
};
struct QvhdAllocRangeInput {
  le::U64 FirstSector;
  le::U64 Count;
  le::U32 Depth;
};
struct QvhdAllocRangeOutput {
  le::U64 RunLength;
  uint8_t Allocated;
};
#pragma pack(pop)
static_assert(sizeof(QvhdCheckBlockInput) == 12 && sizeof(QvhdAllocRangeInput) == 20);

void GetQVHDGeometry(uint64_t sectors, FormatInfo* info, uint64_t& cylinders, uint32_t& heads,
                     uint32_t& sectorsPerTrack);
// "YYYY.MM.DD hh:mm" of a file time (100 ns units since 1601); 17 bytes.
void AsciiTime(uint64_t fileTime, char* text);
// "<n> GB, <m> MB" of a byte count.
void AsciiNumber(uint64_t bytes, char* text);

class ImDiskQvhd final : public ImDisk {
 public:
  explicit ImDiskQvhd(VimParam* param);
  ~ImDiskQvhd() override;

  uint32_t IoControl(uint32_t code, const void* input, uint32_t inputSize, void* output,
                     uint32_t outputSize, uint32_t* returned) override;
  uint32_t SetParentLink(const char* parentPath, VimDisk* parent) override;
  uint64_t GetExtentSize(uint32_t index) override;
  uint32_t GetVendor() override { return VIM_FORMAT_QVHD; }
  void GetFormatInfo(FormatInfo* info, bool forChild) override;
  void GetGeometry(uint64_t& cylinders, uint32_t& heads, uint32_t& sectors) override;
  uint32_t GetSectorSize() override;
  void GetUuid(_GUID* uuid) override;

  // The block index of every data extent (qvhdcheck.cpp).
  uint32_t CheckLayout(VimLayoutCheck* check) override;
  uint32_t FastGetAllocRange(uint64_t first, uint64_t count, uint32_t depth, uint64_t* runLength,
                             bool* allocated);
  uint32_t WriteDiskComment(char* buffer, uint32_t room);

 protected:
  uint32_t CloseInternal(bool closeFile) override;
  uint32_t OpenInternal(ImFile* file, uint32_t flags, const void* key, uint32_t keyLength) override;
  uint32_t CreateInternal(const char* path, uint32_t flags, const void* key, uint32_t keyLength,
                          ImDisk* parent, const char* parentPath, VimCreationInfo* info) override;
  uint32_t InternalCommit() override { return CommitExtents(false); }
  uint32_t GetNumberOfFilesEx() override;
  ImFile* GetFileEx(uint32_t index) override;
  void TraceFormatInfo() override;
  void TraceFormatExtentInfo(uint32_t) override {}

 private:
  QVHD_DiskInfo* Info() const { return reinterpret_cast<QVHD_DiskInfo*>(m_record); }
  uint32_t CommitExtents(bool final);
  uint32_t KeepPassPhrase(const void* key, uint32_t keyLength);
  uint32_t MakeCompressor(uint32_t type, uint32_t level);
  uint32_t MakeCipher(uint32_t type);
  uint32_t ReadDiskInfo(ImFile* file);
  uint32_t OpenParentPath(const char* basePath);
  uint32_t OpenExtents(ImFile* file, uint32_t mode);
  // The data extents a creation makes, in disk order.
  struct ExtentPlan {
    const VimExtentRange* ranges;
    uint32_t count;
  };
  uint32_t PlanExtents(uint32_t count, const VimExtentRange* ranges, uint64_t size, bool hasParent,
                       ExtentPlan* plan);
  uint32_t CreateExtents(const ExtentPlan& plan, uint32_t blockSize, uint64_t partSize);
  uint32_t AddDummy(uint64_t first, uint64_t end);
  uint32_t StoreParentPath(const char* parentPath, const char* ownPath);
  uint32_t WriteComment();
  uint32_t WriteCloseRecord();
  uint32_t FindChainEnd(ImFile* file);
  void CloseExtents();

  OMVL::CMemoryManager* m_memory;
  OMVL::ICompressIo* m_compressIo;
  OMVL::ICryptIo* m_cryptIo;
  OMVL::ICompress* m_compressor = nullptr;
  OMVL::ICrypt* m_cipher = nullptr;
  uint8_t* m_passPhrase = nullptr;
  uint32_t m_passPhraseLength = 0;
  uint8_t* m_record = nullptr;  // the disk information, its whole record size
  uint32_t m_recordSize = 0;
  ImFile* m_mainFile = nullptr;
  uint64_t m_end = 0;            // where the next record of the main file goes
  VimExtentRange m_wholeDisk{};  // the one range of a creation given none
  uint32_t m_mode = 0;
  bool m_changed = false;
};

}  // namespace VIM
