// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/bios/bioheritage.h"

#include "engine/platform/disks/biotrace.h"

// Answers most calls with a trace line and a constant; only the drive-letter lookups and LGetSysD
// compute their result. GetOSDrv and PartLetter share one search of _PartLetters, where the first
// zero entry ends the list, so entries must be filled from the front without gaps.
uint32_t _PartLetters[26] = {};
uint32_t _SystemDrive = 0x100;

namespace {

// Lies outside 1 to 26, so it cannot be mistaken for a letter.
constexpr int kNoLetter = 256;

// Returns a position counted from 1: a match at index 2 gives 3, the letter C. With an all-zero
// table the loop ends at once and every key, 0 included, gives kNoLetter.
int LetterOf(uint32_t key) {
  for (int i = 0; i < 26 && _PartLetters[i] != 0; ++i)
    if (_PartLetters[i] == key) return i + 1;
  return kNoLetter;
}

}  // namespace

int GetCMOS(uint32_t Adr) {
  _BIOTrace("NOTIMPL GetCMOS Adr: 0x%X\n", Adr);
  return 0;
}

void SetCMOS(uint32_t Adr, uint32_t Val) {
  _BIOTrace("NOTIMPL SetCMOS Adr: 0x%X, Val: 0x%X\n", Adr, Val);
}

// Restarting the machine is the host's decision, never the engine's.
int DosReboot() {
  _BIOTrace("NOTIMPL DosReboot\n");
  return -1;
}

int TstPerf(dprms_* DPr, uint32_t Flgs) {
  _BIOTrace("NOTIMPL TstPerf  DPr: %p, Flgs: 0x%X\n", static_cast<void*>(DPr), Flgs);
  return 0;
}

int GetDTCnct() {
  _BIOTrace("NOTIMPL GetDTCnct(%ld)\n", 2730L);
  return 0;
}

int RepartHD(uint32_t DriveN) {
  _BIOTrace("NOTIMPL RepartHD DriveN: 0x%X\n", DriveN);
  return 0;
}

int GetOSDrv() { return LetterOf(_SystemDrive); }

int PartLetter(uint32_t SysDrv) { return LetterOf(SysDrv); }

// Places the drive number, counted from 1, above the low byte: CurDrv 0 gives 0x100, the initial
// _SystemDrive, and CurDrv 2 gives 0x300. BootAbsS is only traced.
int LGetSysD(uint32_t CurDrv, uint64_t BootAbsS) {
  const int sysDrv = static_cast<int>((CurDrv + 1) * 256);
  _BIOTrace("LGetSysD\tCurDrv: 0x%X\tBootAbsS: 0x%llX\tSysDrv:0x%X\n", CurDrv,
            static_cast<unsigned long long>(BootAbsS), static_cast<unsigned>(sysDrv));
  return sysDrv;
}

int NewMountScan(const char* mountdir, void*, unsigned long flags) {
  // Passing null to %s is undefined, hence the placeholder.
  _BIOTrace("NOTIMPL NewMountScan mountdir: \"%s\", flags: 0x%lX\n", mountdir ? mountdir : "---",
            flags);
  return 0;
}

int MountScan(uint32_t DevName) {
  _BIOTrace("NOTIMPL MountScan DevName:0x%X\n", DevName);
  return 0;
}

int IsLinuxPartitionMounted(uint32_t SysDrv) {
  _BIOTrace("NOTIMPL IsLinuxPartitionMounted SysDrv:0x%X\n", SysDrv);
  return 0;
}

int MakeLinuxRaid() {
  _BIOTrace("NOTIMPL MakeLinuxRaid\n");
  return 0;
}

int RemoveLinuxRaid() {
  _BIOTrace("NOTIMPL RemoveLinuxRaid\n");
  return 0;
}

int StartHotplug() {
  _BIOTrace("NOTIMPL StartHotplug\n");
  return 0;
}

int StopHotplug() {
  _BIOTrace("NOTIMPL StopHotplug\n");
  return 0;
}

int GetMediaTypeByPath() {
  _BIOTrace("NOTIMPL GetMediaTypeByPath(%ld)\n", 3477L);
  return 0;
}

int GetMountPath() {
  _BIOTrace("NOTIMPL GetMountPath(%ld)\n", 3484L);
  return 0;
}
