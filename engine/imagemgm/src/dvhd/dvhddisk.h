// SPDX-License-Identifier: GPL-2.0-or-later
// The DVHD format class: an image that stores deduplicated blocks under
// their 32-byte dedup addresses in one file ("Ddi:", "Dba:", then block
// records). Blocks are reached only through the save, get and enumerate
// controls; the sector interface reads zeros and refuses writes. The
// image has exactly one extent, the block store (dvhdextent.h).
//
// An enciphered image needs the caller's pass phrase to be made or opened:
// there is no built-in one. A new image's data key comes from the cipher
// service's random source and is kept in the key blob, wrapped under the
// pass phrase; its records always take their block number, given out
// once per image, as the cipher's initialisation vector.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imdisk.h"
#include "engine/imagemgm/src/dvhd/dvhdformat.h"

namespace VIM {

class ImExtentDvhd;

void GetDVHDGeometry(uint64_t sectors, FormatInfo* info, uint64_t& cylinders, uint32_t& heads,
                     uint32_t& sectorsPerTrack);

class ImDiskDvhd final : public ImDisk {
 public:
  explicit ImDiskDvhd(VimParam* param) : ImDisk(param) {}
  ~ImDiskDvhd() override;

  uint32_t IoControl(uint32_t code, const void* input, uint32_t inputSize, void* output,
                     uint32_t outputSize, uint32_t* returned) override;
  uint64_t GetExtentSize(uint32_t index) override;
  uint32_t GetVendor() override { return VIM_FORMAT_DVHD; }
  void GetFormatInfo(FormatInfo* info, bool forChild) override;
  void GetGeometry(uint64_t& cylinders, uint32_t& heads, uint32_t& sectors) override;
  uint32_t GetSectorSize() override;
  void GetUuid(_GUID* uuid) override;

 protected:
  uint32_t CloseInternal(bool closeFiles) override;
  uint32_t OpenInternal(ImFile* file, uint32_t flags, const void* key, uint32_t keyLength) override;
  uint32_t CreateInternal(const char* path, uint32_t flags, const void* key, uint32_t keyLength,
                          ImDisk* parent, const char* parentPath, VimCreationInfo* info) override;
  uint32_t InternalCommit() override;
  uint32_t GetNumberOfFilesEx() override { return 1; }
  ImFile* GetFileEx(uint32_t index) override { return index == 0 ? m_file : nullptr; }
  void TraceFormatInfo() override;
  void TraceFormatExtentInfo(uint32_t) override {}

 private:
  const DVHD_DiskInfo* Info() const { return reinterpret_cast<const DVHD_DiskInfo*>(m_record); }
  DVHD_DiskInfo* Info() { return reinterpret_cast<DVHD_DiskInfo*>(m_record); }
  ImExtentDvhd* Extent() const;
  bool Writable() const { return (m_mode & 2) != 0; }
  uint32_t KeepPassPhrase(const void* key, uint32_t keyLength);
  uint32_t CheckRecord(uint64_t fileSize) const;
  uint32_t MakeCompressor(uint32_t type, uint32_t level);
  uint32_t MakeCipher(uint32_t type);
  uint32_t FindBlockTable(ImFile* file, uint64_t fileSize, uint64_t* offset);
  uint32_t AddKeyBlob();
  uint32_t InternalCommit(bool final);
  uint32_t Save(const void* input, uint32_t inputSize, void* output, uint32_t outputSize);
  uint32_t Get(const void* input, uint32_t inputSize, void* output, uint32_t outputSize);
  uint32_t Enumerate(const void* input, uint32_t inputSize, void* output, uint32_t outputSize,
                     uint32_t* returned);
  void Release();

  OMVL::ICompress* m_compressor = nullptr;
  OMVL::ICrypt* m_cipher = nullptr;
  uint8_t* m_passPhrase = nullptr;
  uint32_t m_passPhraseLength = 0;
  uint8_t* m_record = nullptr;  // "Ddi:", its whole record size
  uint32_t m_recordSize = 0;
  ImFile* m_file = nullptr;
  uint32_t m_mode = 0;  // 3 writable, 5 read-only
  bool m_changed = false;
};

}  // namespace VIM
