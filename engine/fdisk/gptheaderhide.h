// SPDX-License-Identifier: GPL-2.0-or-later
// A GPT header hidden from the firmware and shown again. A disk that must
// start once from the BIOS as an MBR disk gets both headers' signatures
// changed ("TWL PART" for "EFI PART"), so that the firmware ignores its
// GPT and starts sector 0; everything else of a header stays, its CRC
// too, which holds again once the signature is back. The table tools and
// this library still read a hidden header as the header it is.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/api/fdisk/sectordevice.h"

namespace FDISK {

enum class GptHeaderSign {
  kNone,    // no GPT header's signature
  kShown,   // "EFI PART"
  kHidden,  // "TWL PART"
};

// One header's sector, read, changed in memory and written back whole.
class CGptHeaderSector {
 public:
  // Reads the sector at `lba` (one sector of the disk's size); the
  // device's status.
  uint32_t Read(CSectorDevice& disk, uint64_t lba);
  // Writes the sector back where it was read; the device's status.
  uint32_t Write(CSectorDevice& disk) const;

  GptHeaderSign Sign() const;
  // Gives the header the hidden signature, or the valid one back.
  void Hide();
  void Show();

 private:
  uint64_t m_lba = 0;
  std::vector<uint8_t> m_bytes = std::vector<uint8_t>(512, 0);
};

}  // namespace FDISK
