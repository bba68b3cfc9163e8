// SPDX-License-Identifier: GPL-2.0-or-later
// The boot manager installer: lays the boot manager's MBR, its main
// program, its state and work blocks onto an MBR disk's first track,
// reads and writes its options and takes it off again. The two program
// images ("mbr.com", "boot.com") come from the installation source that
// the caller names; none ships with the engine. Disks are `CDisk`
// objects passed untyped; the functions that write the first track refuse
// (0x11009) a GPT disk, hybrid MBR or not, and one whose partitions start
// inside the boot manager's areas; whole sectors go through DiskRead and
// DiskWrite, so a step whose writing is off writes nothing.
#pragma once
#include <cstdint>

#include "engine/api/actblocks_bootman.h"

class CNAFile;
namespace OMVL {
class CRWBlock;
}

// Opens `path` for reading on the volume (null: the host, where only an
// absolute path is taken). 0 with the file handed over (the caller deletes
// it), 0x11020 when no file object can be made, 0x10023 when the file does
// not open (`file` is then null).
uint32_t GetFileParam(OMVL::CRWBlock* volume, const char* path, CNAFile*& file);

// Whether the boot manager may take the disk's first track: 0; 0x11009
// for a GPT disk or a partition inside the track;
// JRV_E_BOOTMAN_TRACK_IN_USE when the sectors behind sector 0 hold another
// program's data (neither zeros nor the boot manager's own). The install
// functions below refuse the same way.
uint32_t CheckBootManTrack(void* disk);

// The last 512 bytes of "mbr.com" become sector 0, taking over the disk
// signature and partition table; the MBR they replace goes to sector 1.
// Over an installed boot manager, force 0 gives 0x11104; with force the
// MBR that sector 1 already keeps for it stays there, so that removing
// the boot manager still gives the disk's own code back. A failed write
// of sector 0 puts the former sector back.
uint32_t InstallMbrCom(OMVL::CRWBlock* volume, const char* path, void* disk, int force,
                       uint16_t flags);
// "boot.com" (at most 20,480 bytes) from sector 2, its alternate-start
// block set from `alt` when given and found.
uint32_t InstallBootCom(OMVL::CRWBlock* volume, const char* path, void* disk,
                        const __BOOTMAN_ALT_PARAMS* alt);
// Fresh work block (sector 60) and state block (sector 58).
uint32_t InitBootMan(void* disk);
// Puts the saved MBR's code back in sector 0; the table stays. A failed
// write puts the sector read before it back.
uint32_t UnInstallBootMan(void* disk);
uint32_t GetBootManOptions(void* disk, _BOOTMANAGER_OPTIONS* options);
uint32_t SetBootManOptions(void* disk, const _BOOTMANAGER_OPTIONS* options);

// What the state block tells the boot program about the start it offers
// and where the system's loader starts.
struct BootManStart {
  uint16_t startMode = 0xFFFF;
  uint32_t bootLba = 0;
};
// The sector the boot program starts the system from: the start of the
// disk's first active partition in disk order (0 with none), plus, on
// NTFS, the sector of the volume where the data of its loader ("/BOOTMGR",
// else "/NTLDR") starts, as the file-system library reports it for the
// open file. The walk stops at the first active partition whatever it
// holds.
uint32_t ActiveStartLba(void* disk);
// Sets the start in the state block, with the previous start mode unset
// and the install stamp taken from the install time; 0x11105 when the
// block lacks its magic.
uint32_t SetBootManStart(void* disk, const BootManStart& start);

// A whole install in the order that keeps the disk startable at every
// write: the main program and the blocks first, the saved MBR made
// durable, sector 0 last. Until sector 0 changes the disk starts as
// before; once it has, everything the new code reads is in place.
struct BootManInstall {
  OMVL::CRWBlock* volume = nullptr;  // where the images lie; null: the host
  const char* mbrPath = nullptr;
  const char* bootPath = nullptr;
  uint16_t flags = 0;
  const __BOOTMAN_ALT_PARAMS* alt = nullptr;
  // Null: the fresh state block's start stays.
  const BootManStart* start = nullptr;
  // Run just before sector 0 is written, when everything else is in
  // place; its error ends the install with the disk starting as before.
  uint32_t (*beforeSwitch)(void* context) = nullptr;
  void* context = nullptr;
};
uint32_t InstallBootManager(const BootManInstall& install, void* disk);

// The clock InitBootMan stamps the state block with, and waits on.
struct BootManClock {
  int64_t (*now)();  // seconds since 1970
  void (*pause)(uint32_t seconds);
};
// Tests put a clock of their own; null puts the system's back.
void SetBootManClock(const BootManClock* clock);
