// SPDX-License-Identifier: GPL-2.0-or-later
// The Windows version word, the Windows kind and the probe of one folder.
#include "engine/boot/winversion.h"

#include <cstddef>

#include "engine/boot/bifind.h"
#include "engine/boot/bootiniman.h"
#include "engine/boot/zvrfiles.h"

namespace {

// One known version: rows are matched on the exact high dword, and the thresholds must ascend
// because counting stops at the first one not reached. A row that fills all six slots has no
// closing 0; the array's end stops the count.
struct VersionRow {
  uint32_t high;  // major * 65536 + minor
  uint16_t word;
  uint32_t thresholds[6];  // service-pack thresholds, 0 ends the list
};

// Packs both kinds of dword, major with minor and build with revision, so plain integer comparison
// orders by the first part and then the second.
constexpr uint32_t V(uint32_t major, uint32_t minor) { return major << 16 | minor; }

constexpr VersionRow kNtRows[] = {
    {V(3, 51), 0x3500, {V(1057, 1), V(1057, 3), V(1057, 4), V(1057, 5), V(1057, 6)}},
    {V(4, 0),
     0x4000,
     {V(1381, 1), V(1381, 3), V(1381, 4), V(1381, 133), V(1381, 204), V(1381, 335)}},
    {V(5, 0), 0x5000, {V(2195, 1620), V(2195, 2951), V(2195, 5438), V(2195, 6717)}},
    {V(5, 1), 0x5100, {V(2600, 1106), V(2600, 2180)}},
    {V(5, 2), 0x5200, {V(3790, 1830)}},
    {V(6, 0), 0x6000, {}},
    {V(6, 1), 0x6100, {}},
    {V(6, 2), 0x6200, {}},
    {V(6, 3), 0x6300, {}},
    {V(6, 4), 0x6400, {}},
};

// These thresholds are plain numbers, not V() pairs, and are compared with the whole low dword:
// for 4.10, a low of 2222 or more counts one.
constexpr VersionRow k9xRows[] = {
    {V(4, 0), 0x4000, {1111}},
    {V(4, 10), 0x4100, {2222}},
    {V(4, 90), 0x4900, {}},
};

// Reaching a threshold exactly counts. High V(5, 1) with low V(2600, 2180) passes both thresholds
// and gives 0x5102; low V(2600, 1106) gives 0x5101. At most six are counted, so the count stays
// within the low nibble.
template <size_t N>
uint16_t Lookup(const VersionRow (&rows)[N], uint32_t high, uint32_t low) {
  for (const VersionRow& row : rows) {
    if (row.high != high) continue;
    uint16_t count = 0;
    for (uint32_t t : row.thresholds) {
      if (t == 0 || t > low) break;
      ++count;
    }
    return static_cast<uint16_t>(row.word | count);
  }
  // An unlisted version is no failure: the probe still adds an edition to the 0, and WindowsTypeOf
  // then answers WINTYPE_OTHER_NT, or WINTYPE_NONE for the 9x edition.
  return 0;
}

bool VersionFileExists(OMVL::CRWBlock* volume, const std::string& path) {
  tbi_FindData data{};
  return BI_FindFile(volume, path.c_str(), data, nullptr);
}

}  // namespace

uint16_t WindowsVersionWord(bool ntFamily, uint32_t high, uint32_t low) {
  return ntFamily ? Lookup(kNtRows, high, low) : Lookup(k9xRows, high, low);
}

// Needs the edition nibble filled in, since both families use 0x40 as upper byte: 0x40F0 is
// WINTYPE_95_98, 0x4020 is WINTYPE_NT4.
WinType WindowsTypeOf(uint16_t word) {
  const uint16_t version = word & 0xFF00;
  if (VersionEdition(word) == kEdition9x) {
    if (version == 0x4000 || version == 0x4100) return WINTYPE_95_98;
    return version == 0x4900 ? WINTYPE_ME : WINTYPE_NONE;
  }
  switch (version) {
    case 0x4000:
      return WINTYPE_NT4;
    case 0x5000:
      return WINTYPE_2000;
    case 0x5100:
      return WINTYPE_XP;
    case 0x5200:
      return WINTYPE_2003;
    case 0x6000:
      return WINTYPE_VISTA;
    case 0x6100:
      return WINTYPE_7;
    case 0x6200:
      return WINTYPE_8;
    case 0x6300:
      return WINTYPE_8_1;
    case 0x6400:
      return WINTYPE_10;
    default:
      return WINTYPE_OTHER_NT;
  }
}

bool ProbeWindowsFolder(OMVL::CRWBlock* volume, const std::string& folder,
                        WindowsFolderProbe* probe) {
  // The longest kernel path adds 22 bytes to the folder's name.
  if (folder.size() + 22 >= kBiPathBytes) return false;
  bool nt = true;
  std::string kernel = folder + "/SYSTEM32/NTOSKRNL.EXE";
  tbi_FindData file{};
  // A kernel replace that a cut left between the old file's delete and the
  // rename leaves the name free and the whole new kernel beside it, which
  // the run started again puts back: until then that file is the
  // installation's kernel, or the installation would not be found and
  // nothing would finish the replace.
  const auto find = [&](const std::string& path) {
    // Remembers the name tried last, so that the version is read from the file actually found.
    kernel = path;
    file = tbi_FindData{};
    return BI_FindFile(volume, kernel.c_str(), file, nullptr);
  };
  const std::string beside = kernel + kZvrPartSuffix;
  // The suffix goes beyond the 22 bytes checked above, hence its own length check.
  if (!find(kernel) && !(beside.size() < kBiPathBytes && find(beside))) {
    if (!find(folder + "/SYSTEM/USER.EXE")) return false;
    nt = false;
  }
  uint32_t high = 0, low = 0;
  uint16_t machine = 0;
  if (CBootIniMan::GetFileVersion(volume, kernel.c_str(), file, high, low, machine) != 0)
    return false;
  uint16_t word = WindowsVersionWord(nt, high, low);
  uint16_t edition = kEdition9x;
  // Cleared because a caller may pass a probe used before; the earlier false returns leave it
  // untouched.
  probe->serverMarker.clear();
  if (nt) {
    const char* const markers[] = {"/SYSTEM32/DCGPOFIX.EXE", "/SYSTEM32/TSECIMP.EXE"};
    // Above 0x52 means 0x60 and later; the first marker found wins. Unlisted versions, with word
    // 0, take the other branch.
    if (VersionUpper(word) > 0x52) {
      for (const char* marker : markers) {
        if (!VersionFileExists(volume, folder + marker)) continue;
        probe->serverMarker = marker;
        break;
      }
    } else if (VersionFileExists(volume, folder + "/SYSTEM32/LLSMGR.EXE")) {
      probe->serverMarker = "/SYSTEM32/LLSMGR.EXE";
    }
    if (!probe->serverMarker.empty()) {
      edition = kEditionServer;
    } else if ((word & 0xFF00) == 0x5100) {
      edition =
          VersionFileExists(volume, folder + "/SYSTEM32/SECPOL.MSC") ? kEditionPro : kEditionHome;
    } else {
      edition = kEditionPro;
    }
  }
  // Replaces only the edition nibble: 0x5102 with kEditionPro becomes 0x5122.
  word = static_cast<uint16_t>((word & 0xFF0F) | edition << 4);
  probe->versionWord = word;
  probe->machine = machine;
  return true;
}

WINVER_FLAGS WinFlagsOf(const WindowsFolderProbe& probe) {
  // The kind fills the low byte and the rest is or-ed above it: WINTYPE_7 on x64 gives 0x02040008,
  // and a server edition makes it 0x02060008.
  WINVER_FLAGS flags = WindowsTypeOf(probe.versionWord);
  switch (probe.machine) {
    case kPeMachineX64:
      flags |= kWin64Bit | WINMACHINE_X64 << kWinMachineShift;
      break;
    case kPeMachineIA64:
      flags |= kWin64Bit | WINMACHINE_IA64 << kWinMachineShift;
      break;
    case kPeMachineI386:
      flags |= WINMACHINE_I386 << kWinMachineShift;
      break;
    // The processor bits stay 0, which is WINMACHINE_OTHER.
    default:
      break;
  }
  if (VersionEdition(probe.versionWord) == kEditionServer) flags |= kWinServer;
  return flags;
}
