// SPDX-License-Identifier: GPL-2.0-or-later
// What the recording core tells about the disc in a drive and about an
// image file. Drive answers are read at fixed places inside the buffers
// they came in.

#include <cstring>

#include "obr/core/Cobr_Core.h"
#include "obr/core/Cobr_CoreTrace.h"
#include "obr/obrProbe.h"
#include "prim/byteorder.h"

namespace {

constexpr uint32_t kMediaLB = 2048;
// Format code of the READ TOC command that asks for the ATIP, the data pre-recorded in the groove
// of recordable CDs.
constexpr int kTocFormatAtip = 4;
// Tells READ TRACK INFORMATION that the number passed with it is a track number, not a block
// address.
constexpr int kTrackNumberAddress = 1;
// Image probe: 17 blocks cover the first volume descriptor at block 16.
constexpr uint32_t kProbeSize = 17 * kMediaLB;
// The added 1 skips the descriptor's type byte, so this is where "CD001" starts: 16 * 2048 + 1 =
// 32769.
constexpr uint32_t kIsoDescriptorOffset = 16 * kMediaLB + 1;
constexpr uint32_t kRawSectorSize = 2352;
// A raw sector of 2352 bytes followed by 96 bytes of sub-channel data.
constexpr uint32_t kRawSubSectorSize = 2448;
constexpr uint8_t kCdSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// Together with the first block below, this covers blocks 32 to 47, or 32 KiB.
constexpr uint32_t kUdfReadBlocks = 16;
constexpr int kUdfFirstBlock = 32;

// The range test relies on the numeric order of the disc type constants: a type inserted between
// its two ends is taken as one that reports an address.
bool IsLeadOutLba(uint32_t type) {
  return (type >= OBR_DISC_DVDR && type <= OBR_DISC_DVDPLUSR) || type == OBR_DISC_BDR ||
         type == OBR_DISC_BDRE;
}

bool IsLeadOutMsf(uint32_t type) {
  return type == OBR_DISC_CDR || type == OBR_DISC_CDRW || type == OBR_DISC_DDCDR ||
         type == OBR_DISC_DDCDRW;
}

}  // namespace

// Only a bad argument, a busy core or a drive that is not ready makes this fail. Each later query
// that fails is traced and leaves its fields at their defaults, and the call still returns 0. The
// mark is cleared by hand, so a new early return must clear it too.
int Cobr_Core::GetMediaInfo(uint8_t device, _OBR_MEDIA_INFO* info) {
  int status = 0;
  Cobr_Device* drive = DeviceFor(device, "GetMediaInfo", &status);
  if (!drive) return status;
  if (!info) return OBR_STATUS_INVALID;
  if (!EnterBusy("GetMediaInfo", &status)) return status;
  status = drive->TestUnitReady();
  if (status) {
    obri_TraceLine(
        "Cobr_Core::GetMediaInfo(): EXITing with failure, TestUnitReady() failed, status %ld ( "
        "0x%X )\n",
        OBR_STATUS_ARGS(status));
    m_Busy = 0;
    return status;
  }
  // Comes after the ready test, so a drive that is not ready leaves the caller's structure
  // untouched.
  std::memset(info, 0, sizeof *info);
  info->DiscType = drive->GetInsertedDiscType();

  uint8_t capacity[128] = {};
  status = drive->ReadCapacity(capacity, sizeof capacity);
  if (status) {
    OBR_CORE_TRACE_AT("GetMediaInfo",
                      "WARNING! ReadCapacity failed with failure, error code %d(0x%04X).\n",
                      OBR_CODE_ARGS(status));
  } else {
    // The drive reports the address of the last block, so the count is one more: 327679 gives
    // 327680. An address of 0 is taken as no answer and leaves the size at 0.
    const uint32_t lastLba = be::u32(capacity);
    if (lastLba) info->UsedSize = lastLba + 1;
    info->BlockLength = be::u32(capacity + 4);
  }

  uint8_t answer[1024] = {};
  status = drive->ReadFormatCapacity(answer, sizeof answer);
  if (status) {
    OBR_CORE_TRACE_AT("GetMediaInfo",
                      "WARNING! ReadFormatCapacity failed with failure, error code %d(0x%04X).\n",
                      OBR_CODE_ARGS(status));
  } else if ((answer[8] & 3) == 1) {  // the current capacity is of unformatted media
    // A 4-byte list header comes first, so the block count starts at byte 4 and the descriptor
    // type sits in the low two bits of byte 8.
    info->UnformattedCapacity = be::u32(answer + 4);
  }

  info->IsBlank = 0;
  info->IsWritable = 0;
  // Means "not known". It stays when the disc query fails, when the disc type is in neither
  // lead-out group, or when the time reported is zero.
  info->LeadOutStart = 0xFFFFFFFFu;
  // The buffer still holds the format capacities, which a short answer would otherwise leave to be
  // read as disc information.
  std::memset(answer, 0, sizeof answer);
  status = drive->ReadDiscInfo(answer, sizeof answer);
  if (status) {
    OBR_CORE_TRACE_AT("GetMediaInfo",
                      "WARNING! ReadDiscInfo failed with failure, error code %d(0x%04X).\n",
                      OBR_CODE_ARGS(status));
  } else {
    // 0 is an empty disc, 1 an incomplete one and 2 a finalized one. So 1 gives writable but not
    // blank, and 2 gives neither.
    const uint8_t discStatus = answer[2] & 3;
    info->IsWritable = discStatus < 2;
    info->IsBlank = discStatus == 0;
    if (IsLeadOutLba(info->DiscType)) {
      info->LeadOutStart = be::u32(answer + 20);
    } else if (IsLeadOutMsf(info->DiscType)) {
      const uint32_t frames =
          ((answer[20] * 3600u + answer[21]) * 60u + answer[22]) * 75u + answer[23];
      if (frames) info->LeadOutStart = frames;
    }
  }

  // Only a CD-RW whose ATIP could be read can change this; if that query fails the disc still
  // counts as supported.
  info->IsSupported = 1;
  if (info->DiscType == OBR_DISC_CDRW) {
    uint8_t atip[32] = {};
    // The subtype is taken from bits 3 to 5 of byte 6: a byte of 0x58 shifted right by 3 is 0x0B,
    // and masked with 7 gives subtype 3.
    status = drive->ReadTOCForCD(atip, sizeof atip, 1, kTocFormatAtip, 0);
    if (status)
      OBR_CORE_TRACE_AT(
          "GetMediaInfo",
          "WARNING! ReadTOCForCD OBR_TOC_FORMAT_ATIP failed with failure, error code %d(0x%04X).\n",
          OBR_CODE_ARGS(status));
    else
      info->IsSupported = drive->IsCdrwSubtypeSupported((atip[6] >> 3) & 7);
  }

  // Runs last because it replaces the size taken from the capacity above, and because the helper
  // may drop the busy mark before it returns.
  if (info->DiscType == OBR_DISC_DVDRAM || info->DiscType == OBR_DISC_DVDPLUSRW ||
      info->DiscType == OBR_DISC_BDRE)
    ReadUsedSizeOfRewritable(device, drive, info);
  m_Busy = 0;
  return 0;
}

// On rewritable discs the used size is what the file system on the disc
// occupies: an ISO 9660 volume, or a UDF partition. Any failure leaves the
// used size as it stood.
void Cobr_Core::ReadUsedSizeOfRewritable(uint8_t device, Cobr_Device* drive,
                                         _OBR_MEDIA_INFO* info) {
  uint8_t block[kMediaLB] = {};
  int status = Read(device, block, sizeof block, 16, 1);
  if (status) {
    OBR_CORE_TRACE_AT("GetMediaInfo",
                      "Reading of 1 LBA failed, breaking execution with failure, error code "
                      "%d(0x%04X).\n",
                      OBR_CODE_ARGS(status));
    return;
  }
  // An ISO 9660 volume wins: on a disc that carries both file systems the UDF structures are not
  // looked at.
  if (std::memcmp(block + 1, "CD001", 5) == 0) {
    // Byte 80 holds the volume size in blocks, stored in both byte orders with the little-endian
    // half first.
    info->UsedSize = le::u32(block + 80);
    return;
  }
  uint8_t track[4096] = {};
  status = drive->ReadTrackInfo(track, sizeof track, kTrackNumberAddress, 1);
  if (status) {
    OBR_CORE_TRACE_AT("GetMediaInfo",
                      "Reading of PVD failed, breaking execution with failure, error code "
                      "%d(0x%04X).\n",
                      OBR_CODE_ARGS(status));
    return;
  }
  // Bytes 24 to 27 are the track's size. Once cleared here, the used size stays 0 unless a
  // partition descriptor is found below.
  if (be::u32(track + 24) == 0) info->UsedSize = 0;
  // The track query reads the disc itself, which a busy core refuses.
  m_Busy = 0;
  int hasUdf = 0;
  status = obrGetTrackInfo(device, 1, nullptr, nullptr, &hasUdf, nullptr);
  if (status) {
    OBR_CORE_TRACE_AT("GetMediaInfo",
                      "obrGetTrackInfo failed, breaking execution with failure, error code "
                      "%d(0x%04X).\n",
                      OBR_CODE_ARGS(status));
    return;
  }
  if (!hasUdf) {
    // The status in this trace is only for the log; nothing is returned to the caller.
    OBR_CORE_TRACE_AT("GetMediaInfo",
                      "This is not UDF filesystem, breaking execution with failure, error code "
                      "%d(0x%04X).\n",
                      OBR_CODE_ARGS(OBR_STATUS_NO_DEVICE));
    return;
  }
  auto* structures = static_cast<uint8_t*>(OsWrap_AllocateMemory(kUdfReadBlocks * kMediaLB));
  if (!structures) {
    status = OBR_STATUS_NO_MEMORY;
    OBR_CORE_TRACE_AT("GetMediaInfo",
                      "Memory allocation failed, breaking execution with failure, error code "
                      "%d(0x%04X).\n",
                      OBR_CODE_ARGS(status));
  } else {
    status = drive->Read10(structures, kUdfReadBlocks * kMediaLB, kUdfFirstBlock, kUdfReadBlocks);
    if (status) {
      OBR_CORE_TRACE_AT("GetMediaInfo",
                        "Read10 of UDF structures failed, breaking execution with failure, error "
                        "code %d(0x%04X).\n",
                        OBR_CODE_ARGS(status));
    } else {
      for (uint32_t i = 0; i < kUdfReadBlocks; ++i) {
        const uint8_t* descriptor = structures + i * kMediaLB;
        // The descriptor tag starts with a 16-bit little-endian identifier, so bytes 5 and 0 mean
        // 5.
        if (descriptor[0] == 5 && descriptor[1] == 0) {  // partition descriptor
          // Byte 192 holds the partition's length in blocks. The first partition descriptor wins;
          // if none is among the 16 blocks, the size is left alone.
          info->UsedSize = le::u32(descriptor + 192);
          break;
        }
      }
    }
    OsWrap_FreeMemory(structures);
  }
  if (status)
    OBR_CORE_TRACE_AT("GetMediaInfo",
                      "UDF reading failed, breaking execution with failure, error code "
                      "%d(0x%04X).\n",
                      OBR_CODE_ARGS(status));
}

// Judges an image by its first 34816 bytes alone and uses no drive or busy mark. The result is
// written only after the read has succeeded, so every failure leaves the caller's structure as it
// was.
int Cobr_Core::GetFileInfo(const char* path, _OBR_FILE_INFO* info) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_Core::GetFileInfo(): EXITing with failure, was not initialized properly, status %ld "
        "( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return m_InitStatus;
  }
  if (!path || !info) return OBR_STATUS_INVALID;
  _OBR_FILE_HANDLE file;
  int status = OsWrap_CreateFile(&file, path, 1);
  if (status) {
    obri_TraceLine(
        "Cobr_Core:GetFileInfo(): EXITing with failure, OsWrap_CreateFile( %p, <%s>, %ld ) "
        "failed, status %ld ( 0x%X )\n",
        static_cast<void*>(&file), path, 1L, OBR_STATUS_ARGS(status));
    return status;
  }
  auto* head = static_cast<uint8_t*>(OsWrap_AllocateMemory(kProbeSize));
  if (!head) {
    status = OBR_STATUS_NO_MEMORY;
    obri_TraceLine(
        "Cobr_Core::GetFileInfo(): EXITing with failure, OsWrap_AllocateMemory( %ld ) failed, "
        "status %ld ( 0x%X )\n",
        static_cast<long>(kProbeSize), OBR_STATUS_ARGS(status));
    // From here on each exit must close the file, and once the buffer exists it must free that
    // too.
    OsWrap_DestroyFile(&file);
    return status;
  }
  status = OsWrap_ReadFile(&file, head, kProbeSize);
  if (status) {
    obri_TraceLine(
        "Cobr_Core::GetFileInfo(): EXITing with failure, OsWrap_ReadFile( %p, %p, %ld ) failed, "
        "status %ld ( 0x%X )\n",
        static_cast<void*>(&file), static_cast<void*>(head), static_cast<long>(kProbeSize),
        OBR_STATUS_ARGS(status));
    OsWrap_DestroyFile(&file);
    OsWrap_FreeMemory(head);
    return status;
  }

  std::memset(info, 0, sizeof *info);
  info->SessionFlags = 0;
  // These defaults stand for whatever is not recognized below, so success does not mean that a
  // known format was found.
  info->SectorSize = kMediaLB;
  info->DataMode = 1;
  const uint8_t* id = head + kIsoDescriptorOffset;
  if (std::memcmp(id, "CD001", 5) == 0)
    info->HasISO9660 = 1;
  else
    obri_TraceLine(
        "Cobr_Core::GetFileInfo(): Sequence of 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X is not "
        "recognized as valid ISO9660 one\n",
        id[0], id[1], id[2], id[3], id[4]);
  if (std::memcmp(head, kCdSync, sizeof kCdSync) == 0) {
    info->SessionFlags |= 0x11;
    info->SectorSize = kRawSectorSize;
    // The mode byte follows 12 sync bytes and a 3-byte address, hence index 15.
    info->DataMode = head[15] & 3;
    // A second sync pattern 2448 bytes in shows that sub-channel data follows each sector. The
    // flags then grow from 0x11 to 0x31; without it the sector size stays 2352.
    if (std::memcmp(head + kRawSubSectorSize, kCdSync, sizeof kCdSync) == 0) {
      info->SessionFlags |= 0x31;
      info->SectorSize = kRawSubSectorSize;
    }
  }
  OsWrap_DestroyFile(&file);
  OsWrap_FreeMemory(head);
  return 0;
}
