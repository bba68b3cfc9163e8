// SPDX-License-Identifier: GPL-2.0-or-later
// The one-time start of the recovery environment on a GPT disk: the disk
// is made to start once from the BIOS as an MBR disk. Sector 0 gets the
// environment's boot code ("gptmbr.bin") with the sectors of three of its
// files written in, and an active entry for the environment's partition
// (a hybrid MBR); both GPT headers are hidden ("TWL PART" for "EFI PART")
// so that the firmware takes the disk for an MBR disk; "bm_hide" is told
// to start the environment. The saved-MBR file written before this step
// undoes all of it (ZVR_StoreRestoreMBRs).
//
// Crash order: nothing reaches the disk's first sectors before all three
// new sectors are built; then sector 0, the primary and the backup header
// are written in that order, each pushed to the device before the next.
// A cut between them leaves a disk whose GPT the table tools and a
// restore of the saved-MBR file still read; a failed write restores that
// file at once.
#pragma once
#include <cstdint>

class CComputer;
class CDisk;
class CNAFile;
class CPartition;
namespace OMVL {
class CRWBlock;
}

struct GptOneTimeStart {
  CDisk* disk = nullptr;
  CPartition* target = nullptr;           // the environment's partition
  CNAFile* targetFiles = nullptr;         // files of the install folder and the root
  OMVL::CRWBlock* targetBlock = nullptr;  // the target volume's block, or null
  const char* installFolder = "";         // holds "zvr/gptmbr.bin"
  const char* root = "/";                 // holds "zvr/oldmbrs.bin"
  CComputer* computer = nullptr;          // searched by the rollback
};

// 0, or the first error; see the header comment for what is written.
uint32_t ZVR_SetGptOneTimeStart(const GptOneTimeStart& in);
