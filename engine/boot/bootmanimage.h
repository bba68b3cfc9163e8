// SPDX-License-Identifier: GPL-2.0-or-later
// The boot manager as it lies in the first track of an MBR disk: its MBR
// sector (code, the words its options reach, two checksums, flags, the
// signature that marks it, the disk signature and the partition table
// taken over), the saved previous MBR in sector 1, its main program from
// sector 2 (which carries the alternate-start block behind a marker), the
// state block at sector 58 and the work block at sector 60. Everything
// here works on bytes; the disk transfers are the installer's.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/actblocks_bootman.h"
#include "engine/fdisk/mbrrecord.h"

namespace bootman {

// Places in the boot manager's MBR sector; the disk signature and the
// table lie where every MBR keeps them.
inline constexpr size_t kMbrBytes = 512;
inline constexpr size_t kMbrWord416 = 416, kMbrWord420 = 420, kMbrCheckSum = 424,
                        kSavedMbrCheckSum = 428, kBmFlags = 432, kBmCleared = 434,
                        kBmSignature = 436, kDiskSignature = FDISK::kMbrSignatureOffset,
                        kPartitionTable = FDISK::kMbrTableOffset,
                        kPartitionTableBytes = FDISK::kMbrTableSize;
inline constexpr uint32_t kBmSignatureValue = 0x1F2E593B;

// Areas, as first sector at 512-byte sectors and length in bytes; the
// sector counts follow from the disk's sector size (SectorsFor).
inline constexpr uint64_t kSavedMbrSector = 1, kBootProgramSector = 2, kStateSector = 58,
                          kWorkSector = 60;
inline constexpr size_t kBootProgramBytes = 20480, kStateBytes = 1024, kWorkBytes = 1024;

// The state block.
inline constexpr uint32_t kStateMagic = 0xFEAA7C1D, kWorkMagic = 0xEE5517B9;
inline constexpr size_t kStateInstallTime = 4, kStateStartMode = 11, kStatePrevStartMode = 13,
                        kStateInstallStamp = 15, kStateBootLba = 19;
inline constexpr uint16_t kStartModeUnset = 0xFFFF, kPrevStartModeUnset = 0xFFFE;

// The alternate-start block behind the marker inside the main program.
inline constexpr char kAltMarker[8] = {'A', 'l', 'T', '_', 's', 'I', 'g', 'N'};
inline constexpr size_t kAltBlockBytes = 85, kAltMessageBytes = 80;
inline constexpr uint32_t kTicksPerSecond = 18;

// The smallest number of sectors of `sectorSize` that holds `bytes`.
uint32_t SectorsFor(size_t bytes, uint32_t sectorSize);

// The checksum of an MBR sector: the checksum words and the partition
// table count as zero, so a table change leaves it valid. Reads 512 bytes.
uint32_t MBRCheckSum(const uint8_t* sector);

// Whether the sector carries the boot manager: its signature and a valid
// checksum.
bool HasBootManager(const uint8_t* sector);

// The alternate-start block inside a main-program image of
// kBootProgramBytes: the bytes behind the first marker that leaves the
// whole block inside the image, or null.
uint8_t* Get_BOOTMAN_ALT_PARAMS_location(uint8_t* image);
const uint8_t* Get_BOOTMAN_ALT_PARAMS_location(const uint8_t* image);

// Writes the caller's settings into the block in the program's units.
void PutAltParams(uint8_t* block, const __BOOTMAN_ALT_PARAMS& params);
// Reads the block back into the caller's units.
void GetAltParams(const uint8_t* block, __BOOTMAN_ALT_PARAMS* params);

// Applies the tri-state fields of the options to the flags word.
void InitBootManFlags(const _BOOTMANAGER_OPTIONS& options, uint16_t& flags);
// Fills the tri-state fields from the flags word.
void GetBootManFlags(uint16_t flags, _BOOTMANAGER_OPTIONS* options);

}  // namespace bootman
