// SPDX-License-Identifier: GPL-2.0-or-later
// Checking one GPT copy and rewriting the other copy from a good one.
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/fdisk/guid2string.h"
#include "engine/fdisk/src/gpt/gptdisk.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dlstatus.h"

namespace FDISK {

namespace {

// Decides whether one GPT copy on disk can be used, and writes the opposite copy from one that
// can. CheckGptTable reads the header block, has CheckGptHeader judge its fields and CRC, and only
// then trusts its pointers enough to read and checksum the entry array. The header buffer and the
// returned array are what RestoreGptTable later takes as its source. A copy that fails a check
// yields kInvalidCopy, while read, write and memory failures keep their own codes, so a caller can
// tell a bad table from a bad disk. Sizes are counted in blocks of 1 << blockShift bytes.
constexpr uint32_t kInvalidCopy = OMVL::OMVL_E_UNKNOWN_FS;

uint32_t Invalid(const char* message) {
  _FDiskTrace("%s", message);
  return kInvalidCopy;
}

// Runs before any check, so the fields may hold anything; a header that is rejected afterwards
// still shows up in the trace. The signature is printed letter by letter because it has no
// terminating zero.
void DumpHeader(uint64_t lba, const EfiPartitionTableHeader& h) {
  char guid[40];
  Guid2String(&h.DiskGuid, guid, sizeof guid, 0);
  const uint32_t revision = h.Revision;
  _FDiskTrace("\n");
  _FDiskTrace("====== GptTable at 0x%llx ======\n", static_cast<unsigned long long>(lba));
  _FDiskTrace("Signature         : %c%c%c%c%c%c%c%c\n", h.Signature[0], h.Signature[1],
              h.Signature[2], h.Signature[3], h.Signature[4], h.Signature[5], h.Signature[6],
              h.Signature[7]);
  _FDiskTrace("Revision          : %d.%d\n", static_cast<int>(revision >> 16),
              static_cast<int>(revision & 0xFFFF));
  _FDiskTrace("HeaderSize        : 0x%x\n", static_cast<uint32_t>(h.HeaderSize));
  _FDiskTrace("HeaderCRC32       : 0x%x\n", static_cast<uint32_t>(h.HeaderCRC32));
  _FDiskTrace("Lba               : 0x%llx\n", static_cast<unsigned long long>(h.Lba));
  _FDiskTrace("AlternateLba      : 0x%llx\n", static_cast<unsigned long long>(h.AlternateLba));
  _FDiskTrace("FirstUsableLba    : 0x%llx\n", static_cast<unsigned long long>(h.FirstUsableLba));
  _FDiskTrace("LastUsableLba     : 0x%llx\n", static_cast<unsigned long long>(h.LastUsableLba));
  _FDiskTrace("DiskGuid          : {%s}\n", guid);
  _FDiskTrace("PartitionEntryLba : 0x%llx\n", static_cast<unsigned long long>(h.PartitionEntryLba));
  _FDiskTrace("Entries           : 0x%x\n", static_cast<uint32_t>(h.Entries));
  _FDiskTrace("SizeOfEntry       : 0x%x\n", static_cast<uint32_t>(h.SizeOfEntry));
  _FDiskTrace("===================================\n");
}

// The CRC-32 of the first HeaderSize bytes with the CRC field read as zero.
uint32_t HeaderCrc(uint8_t* header, uint32_t headerSize) {
  auto* h = reinterpret_cast<EfiPartitionTableHeader*>(header);
  const uint32_t stored = h->HeaderCRC32;
  // The stored CRC was computed with this field as zero, so it has to be zero here as well. It is
  // put back afterwards because the caller compares against it and goes on using the same buffer.
  h->HeaderCRC32 = 0;
  const uint32_t crc = CalculateCrc32(header, headerSize);
  h->HeaderCRC32 = stored;
  return crc;
}

// Rounds up to whole blocks: 128 entries of 128 bytes are 16384 bytes, giving 32 blocks at shift 9
// and 4 at shift 12. The product is formed in 64 bits; the narrowing to 32 bits relies on the size
// limits that CheckGptHeader enforces.
uint32_t ArrayBlocks(const EfiPartitionTableHeader& h, uint32_t blockShift) {
  const uint64_t bytes = static_cast<uint64_t>(h.Entries) * h.SizeOfEntry;
  return static_cast<uint32_t>((bytes + (1ull << blockShift) - 1) >> blockShift);
}

}  // namespace

// May change the caller's buffer: a hidden signature is replaced by the standard one before the
// CRC is computed, so the CRC is checked over the standard letters. The buffer must hold at least
// 512 bytes, the largest header size accepted below.
uint32_t CheckGptHeader(void* header, uint64_t lba, uint32_t blockShift, bool quiet) {
  auto* bytes = static_cast<uint8_t*>(header);
  auto* h = static_cast<EfiPartitionTableHeader*>(header);
  if (!quiet) DumpHeader(lba, *h);
  // A header hidden from the firmware reads as the header it is; only its
  // first three letters differ.
  if (std::memcmp(bytes, tablerec::kGptHiddenSignature, 3) == 0)
    std::memcpy(bytes, tablerec::kGptSignature, 3);

  if (!tablerec::HasGptSignature(bytes))
    return Invalid("GUID Partition Table Header signature is wrong\n");
  // The major version is in the upper 16 bits, so 0x00010000 passes and any minor version is
  // accepted.
  if ((static_cast<uint32_t>(h->Revision) >> 16) != 1)
    return Invalid("GUID Partition Table: unsupported version\n");
  const uint32_t entrySize = h->SizeOfEntry;
  if (entrySize % 8)
    return Invalid(
        "GUID Partition Table: Invalid SizeOfPartitionEntry - must be a multiple of 8\n");
  if (entrySize != kGptEntrySize)
    return Invalid(
        "GUID Partition Table: This code does not support nonstandard SizeOfPartitionEntry\n");
  // A wrong own address is only traced. RestoreGptTable still reads this field to tell the primary
  // from the backup.
  if (h->Lba != lba)
    _FDiskTrace("WARNING: GUID Partition Table Header Lba is not correct. Ignore\n");
  const uint32_t headerSize = h->HeaderSize;
  // Both bounds must be tested before HeaderCrc, which reads as many bytes as this field says.
  if (headerSize < 92) return Invalid("GUID Partition Table Header size is wrong (too little)\n");
  if (headerSize > 512) return Invalid("GUID Partition Table Header size is wrong (too big)\n");
  const uint32_t crc = HeaderCrc(bytes, headerSize);
  if (crc != h->HeaderCRC32) {
    _FDiskTrace("GUID Partition Table Header CRC should be 0x%x\n", crc);
    return kInvalidCopy;
  }
  const uint64_t arrayBytes = static_cast<uint64_t>(h->Entries) * entrySize;
  // Adds the same rounding term as ArrayBlocks, so that a size passing here fits the 32-bit sums
  // that follow.
  if (arrayBytes + (1ull << blockShift) - 1 > 0xFFFFFFFFull)
    return Invalid("Invalid GPT Partition Entries information (too big to fit into 32 bit)\n");
  // The count comes from the disk: never allocate or read what no real
  // table needs.
  if (arrayBytes > kGptMaxArrayBytes) {
    _FDiskTrace("GUID Partition Table: entry array of 0x%llx bytes is too big\n",
                static_cast<unsigned long long>(arrayBytes));
    return kInvalidCopy;
  }
  return FDISK_OK;
}

// On success the caller owns *entries and frees it through mm; on every failure it stays null and
// nothing is left allocated. The header block remains filled in either case.
uint32_t CheckGptTable(uint64_t lba, void* header, OMVL::CMemoryManager* mm, CDiskRWBlock* disk,
                       uint32_t blockShift, void** entries, bool quiet, uint64_t totalBlocks) {
  *entries = nullptr;
  uint32_t status = disk->ReadBlocks(lba, header, 1);
  if (status) {
    FDISK_DL_ERROR(status);
    return status;
  }
  status = CheckGptHeader(header, lba, blockShift, quiet);
  if (status) return status;
  const auto* h = static_cast<const EfiPartitionTableHeader*>(header);
  const uint64_t arrayBytes = static_cast<uint64_t>(h->Entries) * h->SizeOfEntry;
  const uint32_t blocks = ArrayBlocks(*h, blockShift);
  const uint64_t arrayLba = h->PartitionEntryLba;
  // The order matters: arrayLba is compared with totalBlocks first, so the subtraction cannot
  // wrap. With 1000 blocks and an array of 32 at block 980, only 20 remain and the copy is
  // refused. Blocks 0 and 1 belong to the MBR and the primary header, hence the minimum of 2.
  if (totalBlocks && (arrayLba < 2 || arrayLba > totalBlocks || blocks > totalBlocks - arrayLba))
    return Invalid("GUID Partition Table: partition entries lie outside the disk\n");

  // A header with no entries still gets one zeroed block, so success comes with a non-null array.
  const uint32_t allocation = blocks ? blocks << blockShift : 1u << blockShift;
  auto* array = static_cast<uint8_t*>(mm->Malloc(allocation));
  if (!array) {
    FDISK_DL_ERROR(2);
    return FDISK_E_NO_MEMORY;
  }
  std::memset(array, 0, allocation);
  if (blocks && (status = disk->ReadBlocks(arrayLba, array, blocks)) != FDISK_OK) {
    FDISK_DL_ERROR(status);
    mm->Free(array);
    return status;
  }
  // Covers only the bytes of the entries, not the padding up to the end of the last block.
  const uint32_t arrayCrc = CalculateCrc32(array, static_cast<uint32_t>(arrayBytes));
  if (arrayCrc != h->PartitionEntryArrayCRC32) {
    _FDiskTrace("GUID Partition Entry Array CRC check failed 0x%x != 0x%x\n", arrayCrc,
                static_cast<uint32_t>(h->PartitionEntryArrayCRC32));
    mm->Free(array);
    return kInvalidCopy;
  }
  *entries = array;
  return FDISK_OK;
}

uint32_t RestoreGptTable(const void* header, const void* entries, OMVL::CMemoryManager* mm,
                         CDiskRWBlock* disk, uint32_t blockShift, uint64_t totalBlocks) {
  const auto* good = static_cast<const EfiPartitionTableHeader*>(header);
  const uint32_t blockSize = 1u << blockShift;
  DlBuffer block(mm, blockSize);
  if (!block) {
    FDISK_DL_ERROR(2);
    return FDISK_E_NO_MEMORY;
  }
  std::memcpy(block.get(), header, sizeof(EfiPartitionTableHeader));
  auto* h = block.as<EfiPartitionTableHeader>();
  // The two addresses trade places, since the new header describes itself from the other end of
  // the disk.
  h->Lba = good->AlternateLba;
  h->AlternateLba = good->Lba;
  // A good primary puts the backup array right behind the usable area; a good backup puts the
  // primary array at block 2. For example, with last usable block 966 and the backup header at
  // 999, 32 array blocks fill 967 to 998.
  h->PartitionEntryLba = good->Lba == 1 ? good->LastUsableLba + 1 : 2;
  uint32_t headerSize = h->HeaderSize;
  if (headerSize > blockSize) headerSize = blockSize;
  // The CRC has to come last, after the three address fields have changed. The array's own CRC is
  // kept, as the entries are written unaltered.
  h->HeaderCRC32 = 0;
  h->HeaderCRC32 = CalculateCrc32(block.get(), headerSize);

  const uint32_t blocks = ArrayBlocks(*h, blockShift);
  const uint64_t headerLba = h->Lba;
  const uint64_t arrayLba = h->PartitionEntryLba;
  if (totalBlocks) {
    // The pointers come from the disk: the new copy must neither leave the
    // disk nor land on partition space.
    const uint64_t first = good->FirstUsableLba;
    const uint64_t last = good->LastUsableLba;
    // The count of 0 is tested first so that lo + count - 1 is not formed for an empty range. With
    // usable blocks 34 to 966, an array of 32 at block 2 ends at 33 and passes, as does one
    // starting at 967.
    auto outsideUsable = [&](uint64_t lo, uint64_t count) {
      return count == 0 || lo + count - 1 < first || lo > last;
    };
    if (headerLba >= totalBlocks || arrayLba > totalBlocks || blocks > totalBlocks - arrayLba ||
        headerLba == 0 || arrayLba < 2 || !outsideUsable(headerLba, 1) ||
        !outsideUsable(arrayLba, blocks)) {
      _FDiskTrace("GUID Partition Table: the other copy at 0x%llx would not fit the disk\n",
                  static_cast<unsigned long long>(headerLba));
      FDISK_DL_ERROR(kInvalidCopy);
      return kInvalidCopy;
    }
  }
  // The header goes out first; if that fails, the array is not written and the error is returned.
  uint32_t status = disk->WriteBlocks(headerLba, block.get(), 1);
  if (status) {
    FDISK_DL_ERROR(status);
    return status;
  }
  if (blocks && (status = disk->WriteBlocks(arrayLba, entries, blocks)) != FDISK_OK)
    FDISK_DL_ERROR(status);
  return status;
}

}  // namespace FDISK
