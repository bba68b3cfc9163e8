// SPDX-License-Identifier: GPL-2.0-or-later
// Sector formatting of recording sessions: the minimal ISO 9660 volume
// put in front of a session's one file, the header of raw sectors, the
// ECMA-130 scrambler, and BCD times.
#include <array>
#include <cstring>

#include "obr/core/Cobr_Core.h"
#include "obr/core/Cobr_CoreTrace.h"
#include "prim/bothendian.h"

namespace {

constexpr uint32_t kSecLB = 2048;
constexpr uint32_t kSecRawSector = 2352;
constexpr uint32_t kSecHeadLBs = 21;
constexpr uint32_t kSecPvd = 16;
constexpr uint32_t kSecTerminator = 17;
constexpr uint32_t kSecRoot = 18;
constexpr uint32_t kSecLPathTable = 19;
constexpr uint32_t kSecMPathTable = 20;
constexpr uint32_t kSecRootRecordSize = 34;
constexpr uint32_t kSecPathTableSize = 10;

// The ECMA-130 Annex B sequence: a 15-bit register x^15 + x + 1 preset to
// 1, its low bit the next output bit, least significant bit first.
constexpr std::array<uint32_t, 588> MakeScrambleTable() {
  std::array<uint32_t, 588> table{};
  uint32_t reg = 1;
  for (uint32_t byte = 12; byte < kSecRawSector; ++byte) {
    uint32_t value = 0;
    for (int bit = 0; bit < 8; ++bit) {
      value |= (reg & 1) << bit;
      const uint32_t feedback = (reg ^ (reg >> 1)) & 1;
      reg = (reg >> 1) | (feedback << 14);
    }
    // Each word holds four bytes of the sequence, the first in its low byte.
    table[byte / 4] |= value << (8 * (byte % 4));
  }
  return table;
}

// A directory record of 33 + n bytes (+1 to keep it even) at `at`.
void PutDirectoryRecord(uint8_t* at, uint32_t extent, uint32_t length, uint8_t flags,
                        const uint8_t* id, uint8_t idLength) {
  const uint8_t size = static_cast<uint8_t>(33 + idLength + (idLength % 2 == 0 ? 1 : 0));
  at[0] = size;
  both::put<uint32_t>(at + 2, extent);
  both::put<uint32_t>(at + 10, length);
  at[25] = flags;
  both::put<uint16_t>(at + 28, 1);
  at[32] = idLength;
  std::memcpy(at + 33, id, idLength);
}

void PutPathTableEntry(uint8_t* at, bool bigEndian) {
  at[0] = 1;
  if (bigEndian) {
    be::put<uint32_t>(at + 2, kSecRoot);
    be::put<uint16_t>(at + 6, 1);
  } else {
    le::put<uint32_t>(at + 2, kSecRoot);
    le::put<uint16_t>(at + 6, 1);
  }
}

}  // namespace

const std::array<uint32_t, 588> Cobr_Core::m__ULONG__ScrambleTable = MakeScrambleTable();

int Cobr_Core::FormatISO9660FileSystemPacket() {
  uint8_t* p = m_FileSystemPacket;
  std::memset(p, 0, sizeof m_FileSystemPacket);
  const auto sessionSize = static_cast<uint32_t>(m_SessionSize);
  const uint8_t dot = 0;
  const uint8_t dotDot = 1;

  uint8_t* pvd = p + kSecPvd * kSecLB;
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  both::put<uint32_t>(pvd + 80, sessionSize);
  both::put<uint16_t>(pvd + 120, 1);
  both::put<uint16_t>(pvd + 124, 1);
  both::put<uint16_t>(pvd + 128, static_cast<uint16_t>(kSecLB));
  both::put<uint32_t>(pvd + 132, kSecPathTableSize);
  le::put<uint32_t>(pvd + 140, kSecLPathTable);
  be::put<uint32_t>(pvd + 148, kSecMPathTable);
  PutDirectoryRecord(pvd + 156, kSecRoot, kSecLB, 2, &dot, 1);
  char volumeSet[129] = {};
  OsWrap_FormatGUID(volumeSet, 128, m_SessionFileName, sessionSize);
  OBR_CORE_TRACE_AT("FormatISO9660FileSystemPacket",
                    "Cobr_Core::FormatISO9660FileSystemPacket(): Generated GUID <%s>\n", volumeSet);
  std::memcpy(pvd + 190, volumeSet, 128);
  pvd[881] = 1;

  uint8_t* terminator = p + kSecTerminator * kSecLB;
  terminator[0] = 255;
  std::memcpy(terminator + 1, "CD001", 5);
  terminator[6] = 1;

  uint8_t* root = p + kSecRoot * kSecLB;
  PutDirectoryRecord(root, kSecRoot, kSecLB, 2, &dot, 1);
  PutDirectoryRecord(root + kSecRootRecordSize, kSecRoot, kSecLB, 2, &dotDot, 1);
  const auto nameLength = static_cast<uint8_t>(::strnlen(m_SessionFileName, 13));
  const uint32_t dataLength = sessionSize > kSecHeadLBs ? (sessionSize - kSecHeadLBs) * kSecLB : 0;
  PutDirectoryRecord(root + 2 * kSecRootRecordSize, kSecHeadLBs, dataLength, 0,
                     reinterpret_cast<const uint8_t*>(m_SessionFileName), nameLength);

  PutPathTableEntry(p + kSecLPathTable * kSecLB, false);
  PutPathTableEntry(p + kSecMPathTable * kSecLB, true);
  return 0;
}

int Cobr_Core::ToBCD(int value) { return (value % 10) | ((value / 10 % 10) << 4); }

int Cobr_Core::FromBCD(int value) { return ((value >> 4) & 0xF) * 10 + (value & 0xF); }

int Cobr_Core::LBAToMSFBCD(int lba, uint8_t* msf) {
  int n = 0;
  if (lba >= -150 && lba <= 449'999) {
    n = lba + 150;
  } else if (lba >= -45'150 && lba < -150) {
    n = lba + 450'150;
  } else {
    msf[0] = msf[1] = msf[2] = 0xFF;
    OBR_CORE_TRACE_AT("LBAToMSFBCD",
                      "Cobr_Core::LBAToMSFBCD(): EXITing with failure, convertion "
                      "is incorrect #1\n");
    return 0;
  }
  msf[0] = static_cast<uint8_t>(ToBCD(n / 4500));
  msf[1] = static_cast<uint8_t>(ToBCD(n % 4500 / 75));
  msf[2] = static_cast<uint8_t>(ToBCD(n % 75));
  if (lba >= 404'850) {
    // Minutes 90 and above belong to the lead-in.
    OBR_CORE_TRACE_AT("LBAToMSFBCD",
                      "Cobr_Core::LBAToMSFBCD(): EXITing with failure, convertion "
                      "is incorrect #2\n");
    return 0;
  }
  return 1;
}

int Cobr_Core::FormatPatternSingleLB(uint8_t* sector, int lba, uint8_t mode) {
  sector[0] = 0;
  std::memset(sector + 1, 0xFF, 10);
  sector[11] = 0;
  const int result = LBAToMSFBCD(lba, sector + 12);
  sector[15] = mode;
  return result;
}

uint32_t Cobr_Core::FormatPatternMultipleLBs(uint8_t* first, uint32_t count, uint32_t stride,
                                             int firstLba, uint8_t mode) {
  for (uint32_t i = 0; i < count; ++i)
    FormatPatternSingleLB(first + static_cast<size_t>(i) * stride, firstLba + static_cast<int>(i),
                          mode);
  return count;
}

void Cobr_Core::ScrambleSingleLB(uint8_t* sector) {
  // Byte by byte: sectors in a cache object need not lie on a word
  // boundary, and the result must not depend on the host's byte order.
  for (uint32_t i = 3; i < 588; ++i)
    for (uint32_t k = 0; k < 4; ++k)
      sector[4 * i + k] ^= static_cast<uint8_t>(m__ULONG__ScrambleTable[i] >> (8 * k));
}

uint32_t Cobr_Core::ScrambleMultipleLBs(uint8_t* first, uint32_t count, uint32_t stride) {
  for (uint32_t i = 0; i < count; ++i) ScrambleSingleLB(first + static_cast<size_t>(i) * stride);
  return count;
}
