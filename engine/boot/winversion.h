// SPDX-License-Identifier: GPL-2.0-or-later
// Which Windows a folder of a volume holds: the WINVER_FLAGS word that
// crosses the engine interface in the partition information record, the
// 16-bit Windows version word, and the probe of one folder (kernel file,
// its version resource, the edition's marker files) that both the Windows
// detection and the boot.ini model make.
#pragma once
#include <cstdint>
#include <string>

namespace OMVL {
class CRWBlock;
}

// WINVER_FLAGS: bits 0-7 the Windows kind, 8 a BCD store is present, 16
// the partition was probed, 17 a server edition, 18 a 64-bit kernel,
// 24-27 the kernel's processor.
using WINVER_FLAGS = uint32_t;
inline constexpr WINVER_FLAGS kWinTypeMask = 0xFF, kWinBcdPresent = 0x100, kWinProbed = 0x10000,
                              kWinServer = 0x20000, kWin64Bit = 0x40000;
inline constexpr uint32_t kWinMachineShift = 24;

// The Windows kinds of the low byte.
enum WinType : uint32_t {
  WINTYPE_NONE = 0,
  WINTYPE_95_98 = 1,
  WINTYPE_ME = 2,
  WINTYPE_NT4 = 3,
  WINTYPE_2000 = 4,
  WINTYPE_XP = 5,
  WINTYPE_2003 = 6,
  WINTYPE_VISTA = 7,
  WINTYPE_7 = 8,
  WINTYPE_8 = 9,
  WINTYPE_8_1 = 10,
  WINTYPE_10 = 11,
  WINTYPE_OTHER_NT = 12,
};

// Processor of the kernel file (bits 24-27).
enum WinMachine : uint32_t {
  WINMACHINE_OTHER = 0,
  WINMACHINE_I386 = 1,
  WINMACHINE_X64 = 2,
  WINMACHINE_IA64 = 3
};

// PE machine words.
inline constexpr uint16_t kPeMachineI386 = 0x014C, kPeMachineX64 = 0x8664, kPeMachineIA64 = 0x0200;

// The Windows version word: bits 12-15 the major version, 8-11 the first
// digit of the minor one, 4-7 the edition, 0-3 the service-pack count.
inline constexpr uint16_t kEditionHome = 1, kEditionPro = 2, kEditionServer = 3, kEdition9x = 0xF;
inline uint16_t VersionUpper(uint16_t word) { return word >> 8; }
inline uint16_t VersionEdition(uint16_t word) { return (word >> 4) & 0xF; }
inline uint16_t VersionServicePacks(uint16_t word) { return word & 0xF; }

// The version and service-pack count from a file's version dwords: high is
// major * 65536 + minor, low build * 65536 + revision (the whole dword for
// the Windows 95 family). The edition nibble is left 0.
uint16_t WindowsVersionWord(bool ntFamily, uint32_t high, uint32_t low);

// The Windows kind of a version word with its edition.
WinType WindowsTypeOf(uint16_t word);

// What one folder holds.
struct WindowsFolderProbe {
  uint16_t versionWord = 0;  // with the edition
  uint16_t machine = 0;      // PE machine word, 0 for NE files
  std::string serverMarker;  // the marker path from "/SYSTEM32/" on, when one was found
};

// Looks for folder + "/SYSTEM32/NTOSKRNL.EXE" (else "/SYSTEM/USER.EXE"),
// reads its version and decides the edition. False when the folder holds
// no readable kernel; folders whose name with a kernel path would not fit
// the finder's path buffer are refused.
bool ProbeWindowsFolder(OMVL::CRWBlock* volume, const std::string& folder,
                        WindowsFolderProbe* probe);

// The WINVER_FLAGS word of one probed folder (without the probed and BCD
// bits).
WINVER_FLAGS WinFlagsOf(const WindowsFolderProbe& probe);
