// SPDX-License-Identifier: GPL-2.0-or-later
// Entry points of the engine's earlier platforms (a DOS BIOS and Linux),
// kept under their names and argument lists so that callers need no
// platform test. Most have nothing to do here: they trace a "NOTIMPL" line
// and return a fixed value.
#pragma once
#include <cstdint>

struct dprms_;

// Drive letters A to Z as system-drive codes; nothing fills them here.
extern uint32_t _PartLetters[26];
extern uint32_t _SystemDrive;

int GetCMOS(uint32_t Adr);
void SetCMOS(uint32_t Adr, uint32_t Val);
int DosReboot();
int TstPerf(dprms_* DPr, uint32_t Flgs);
int GetDTCnct();
int RepartHD(uint32_t DriveN);
int GetOSDrv();
int PartLetter(uint32_t SysDrv);
int LGetSysD(uint32_t CurDrv, uint64_t BootAbsS);
int NewMountScan(const char* mountdir, void* unused, unsigned long flags);
int MountScan(uint32_t DevName);
int IsLinuxPartitionMounted(uint32_t SysDrv);
int MakeLinuxRaid();
int RemoveLinuxRaid();
int StartHotplug();
int StopHotplug();
int GetMediaTypeByPath();
int GetMountPath();
