// SPDX-License-Identifier: GPL-2.0-or-later
// Track information for recording. Write-once discs answer READ TRACK
// INFORMATION themselves; overwritable discs (DVD+RW, DVD-RAM, BD-RE) have
// one track as large as the disc, so their "tracks" are made up from the
// file system found on them: track 1 the file system, track 2 the free
// space behind it.
//
// The disc's contents are untrusted: a volume size larger than the disc
// is refused rather than turned into a negative free space.
#include <cstring>
#include <memory>

#include "obr/core/Cobr_Device.h"
#include "obr/core/Cobr_DeviceTrace.h"
#include "prim/byteorder.h"

namespace {

// ReadTrackInfo answers from one of two sources, chosen by the inserted disc type: the drive's own
// reply to a command, or a block built in memory. The built block comes from
// ReadTrackInfoForDVDPLUSRWRAM, which takes the capacity, asks FileSystemSize how many blocks are
// in use and lets SetTrack fill in the result. Track number 255 asks for the last track, and each
// path resolves it in its own way. A status of 0 means success.
constexpr uint32_t kTiLB = 2048;
constexpr uint32_t kTiTrackInfoLength = 40;
constexpr int kTiPvdLba = 16;
constexpr int kTiUdfFirstLba = 32;
constexpr uint32_t kTiUdfBlocks = 16;
constexpr uint16_t kTiUdfPartitionDescriptor = 5;
// This and kTiUdfPartitionLength are byte offsets inside a descriptor, not sizes: each is where a
// 32-bit little-endian block count starts.
constexpr uint32_t kTiIsoVolumeSpaceSize = 80;
constexpr uint32_t kTiUdfPartitionLength = 192;

// The size in blocks of the file system at the start of the disc, or 0
// when none was found; a failed read of the UDF area is returned.
int FileSystemSize(Cobr_Device* device, uint32_t* size) {
  *size = 0;
  uint8_t block[kTiLB] = {};
  int status = device->Read10(block, sizeof block, kTiPvdLba, 1);
  // The signature starts at byte 1 because byte 0 holds the descriptor type. A match ends the
  // search, so the UDF area is read only when no ISO 9660 volume is found.
  if (status == 0 && std::memcmp(block + 1, "CD001", 5) == 0) {
    *size = le::u32(block + kTiIsoVolumeSpaceSize);
    return 0;
  }
  // A failed read here is traced but not returned: the disc may still hold a UDF volume, and the
  // next read overwrites this status.
  if (status)
    OBR_DEVICE_TRACE_AT("Read10 finished with failure, error code %d(0x%04X).\n",
                        OBR_CODE_ARGS(status));
  OBR_DEVICE_TRACE_AT("PVD signature 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X is bad.\n", block[1],
                      block[2], block[3], block[4], block[5]);
  auto* area = static_cast<uint8_t*>(OsWrap_AllocateMemory(kTiUdfBlocks * kTiLB));
  if (!area) {
    status = OBR_STATUS_NO_MEMORY;
    OBR_DEVICE_TRACE_AT(
        "Memory allocation failed, breaking execution with failure, error code %d(0x%04X).\n",
        OBR_CODE_ARGS(status));
    return status;
  }
  std::memset(area, 0, kTiUdfBlocks * kTiLB);
  // Reads blocks 32 to 47 in one command, 16 * 2048 = 32768 bytes.
  status = device->Read10(area, kTiUdfBlocks * kTiLB, kTiUdfFirstLba, kTiUdfBlocks);
  if (status) {
    OBR_DEVICE_TRACE_AT(
        "Read10 of UDF structures failed, breaking execution with failure, error code "
        "%d(0x%04X).\n",
        OBR_CODE_ARGS(status));
  } else {
    for (uint32_t i = 0; i < kTiUdfBlocks; ++i) {
      const uint8_t* descriptor = area + i * kTiLB;
      // The first two bytes of a UDF descriptor are its tag identifier. The first partition
      // descriptor wins; without one, size stays 0 and the status is still 0, which the caller
      // takes as a disc without a file system.
      if (le::u16(descriptor) == kTiUdfPartitionDescriptor) {
        *size = le::u32(descriptor + kTiUdfPartitionLength);
        break;
      }
    }
  }
  OsWrap_FreeMemory(area);
  return status;
}

// Expects a zeroed block with DataMode already set, since the blank bits are OR-ed in: data mode 1
// becomes 0x41. A blank track also gets its start as the next writable address, with the flag that
// marks this address as valid. TrackSize is left to the caller.
void SetTrack(_OBR_TRACK_INFO* info, uint8_t number, bool blank, uint32_t start,
              uint32_t freeBlocks) {
  info->TrackNumberLsb = number;
  info->SessionNumberLsb = number;
  if (blank) {
    info->DataMode |= 0x40;
    info->Flags |= 0x01;
  }
  be::put<uint32_t>(info->TrackStart, start);
  be::put<uint32_t>(info->NextWritableAddress, blank ? start : 0);
  be::put<uint32_t>(info->FreeBlocks, freeBlocks);
}

}  // namespace

int Cobr_Device::ReadTrackInfo(uint8_t* data, uint32_t length, int addressType, int trackNumber) {
  ObrStTracer tracer("Cobr_Device::ReadTrackInfo(...)");
  const _OBR_DISC_TYPE type = GetInsertedDiscType();
  int status = 0;
  // These types never reach the command below, and addressType has no effect on them.
  if (type == OBR_DISC_DVDRAM || type == OBR_DISC_DVDPLUSRW || type == OBR_DISC_BDRE) {
    // The synthesized block is 40 bytes: a smaller buffer cannot take it.
    if (length < sizeof(_OBR_TRACK_INFO)) return OBR_STATUS_INVALID;
    status = ReadTrackInfoForDVDPLUSRWRAM(reinterpret_cast<_OBR_TRACK_INFO*>(data), trackNumber);
    if (status)
      OBR_DEVICE_TRACE_AT("Error, breaking execution with failure, error code %d(0x%04X).\n",
                          OBR_CODE_ARGS(status));
    return status;
  }
  // For these types 255 is replaced by the track number in byte 6 of the disc information, which
  // is also remembered in m_CurrentTrackNumber. For other types, such as CDs, 255 goes to the
  // drive unchanged.
  if (trackNumber == 255 &&
      (type == OBR_DISC_DVDROM || type == OBR_DISC_DVDR || type == OBR_DISC_DVDRW_RESTRICTED ||
       type == OBR_DISC_DVDRW_SEQUENTIAL || type == OBR_DISC_DVDPLUSR ||
       type == OBR_DISC_DVDPLUSR_DL || type == OBR_DISC_BDR)) {
    auto disc = std::make_unique<uint8_t[]>(4096);
    std::memset(disc.get(), 0, 4096);
    status = ReadDiscInfo(disc.get(), 4096);
    if (status) {
      OBR_DEVICE_TRACE_AT("Error, breaking execution with failure, error code %d(0x%04X).\n",
                          OBR_CODE_ARGS(status));
      return status;
    }
    trackNumber = disc[6];
    m_CurrentTrackNumber = static_cast<uint8_t>(trackNumber);
  }
  // 0x52 is READ TRACK INFORMATION. Bytes 2 to 5 take the track number and bytes 7 and 8 the reply
  // length, both big-endian.
  uint8_t cdb[10] = {0x52};
  cdb[1] = static_cast<uint8_t>(addressType & 1);
  be::put<uint32_t>(cdb + 2, static_cast<uint32_t>(trackNumber));
  be::put<uint16_t>(cdb + 7, static_cast<uint16_t>(length));
  status = ExecuteCDB(cdb, sizeof cdb, data, length, OBR_DATA_FROM_DEVICE);
  if (status)
    OBR_DEVICE_TRACE_AT("Exiting  with failure, error code %d(0x%04X).\n", OBR_CODE_ARGS(status));
  return status;
}

int Cobr_Device::ReadTrackInfoForDVDPLUSRWRAM(_OBR_TRACK_INFO* info, int trackNumber) {
  ObrStTracer tracer("Cobr_Device::ReadTrackInfoForDVDPLUSRWRAM(...)");
  uint32_t lastLBA = 0;
  int status = GetCapacityInfo(&lastLBA, nullptr);
  if (status) {
    OBR_DEVICE_TRACE_AT(
        "GetCapacityInfo failed, breaking execution with failure, error code %d(0x%04X).\n",
        OBR_CODE_ARGS(status));
    OBR_DEVICE_TRACE_AT("Exiting  with failure, error code %d(0x%04X).\n", OBR_CODE_ARGS(status));
    return status;
  }
  // Clearing comes after the capacity check, so a failed capacity query leaves the caller's block
  // untouched, while later failures leave it with only the length and data mode set.
  std::memset(info, 0, sizeof *info);
  be::put<uint16_t>(info->DataLength, kTiTrackInfoLength);
  info->DataMode = 1;
  const bool first = trackNumber == 1 || trackNumber == 255;
  const bool second = trackNumber == 2 || trackNumber == 255;
  // With no capacity there is nothing to read: track 1 is reported as neither blank nor writable,
  // and a request for track 2 falls through to the error at the end.
  if (lastLBA == 0) {
    if (first) {
      SetTrack(info, 1, false, 0, 0);
      return 0;
    }
  } else {
    uint32_t size = 0;
    status = FileSystemSize(this, &size);
    if (status) {
      OBR_DEVICE_TRACE_AT("Exiting  with failure, error code %d(0x%04X).\n", OBR_CODE_ARGS(status));
      return status;
    }
    // Keeps the unsigned subtraction below from wrapping. An equal size passes and gives a track 2
    // with 0 free blocks; a larger one is dropped, and the disc is then reported as blank.
    if (size > lastLBA) {
      OBR_DEVICE_TRACE_AT("File system of %lu blocks is larger than the disc ( %lu ).\n",
                          static_cast<unsigned long>(size), static_cast<unsigned long>(lastLBA));
      size = 0;
    }
    // Tests for 1 rather than using first, so that 255 goes on to track 2, the last track when a
    // file system exists. With lastLBA 1000 and size 300, track 1 starts at 0 with 300 blocks, and
    // track 2 starts at 300 with 700 free.
    if (size && trackNumber == 1) {
      SetTrack(info, 1, false, 0, 0);
      be::put<uint32_t>(info->TrackSize, size);
      return 0;
    }
    if (size && second) {
      SetTrack(info, 2, true, size, lastLBA - size);
      return 0;
    }
    // Without a file system the whole disc is a single blank track, so 1 and 255 both get it and a
    // request for track 2 is refused.
    if (!size && first) {
      SetTrack(info, 1, true, 0, lastLBA);
      return 0;
    }
  }
  status = OBR_STATUS_NO_DEVICE;
  OBR_DEVICE_TRACE_AT("Track number %d is bad.\n", trackNumber);
  OBR_DEVICE_TRACE_AT("Exiting  with failure, error code %d(0x%04X).\n", OBR_CODE_ARGS(status));
  return status;
}
