// SPDX-License-Identifier: GPL-2.0-or-later
// Taking the recovery environment off again (action 778): the loader and
// plug-in files its install replaced come back from their ".zvr" copies,
// "lilo.conf" from "lilo.zvr", the disk's first sectors from the
// saved-MBR file (the partition table the disk has now stays), and
// every file of the environment is removed from every volume.
//
// Order: the first sectors are written back while the saved-MBR files
// are still there; the environment's files are removed by name before the
// files it replaced come back under those names; each of those is written
// whole from its copy before the copy goes; the saved-MBR files go last.
// A run cut anywhere and started again ends in the same state. While a
// step is only recorded (writing disabled) the action checks its options
// and changes nothing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CActionContext;
struct __ZVR_OPTIONS;
struct _STUBACTION;

// Action 778: the block is a __ZVR_OPTIONS of at least its size; a stored
// action has its handles turned into identifiers first. The options are
// checked and completed as every installing action does, then the steps
// below run with the files the install replaced in the boot or the
// reboot scenario.
uint32_t ZVR_Act_RestoreFiles(CActionContext* man, void* block, uint32_t length,
                              _STUBACTION* stored);

// Steps after the options were checked and completed: `restored` are the
// paths, relative to the install folder, of the files the install
// replaced. 0 or the first error (the removal runs in any case after a
// file that could not be restored).
uint32_t ZVR_RestoreInstalled(CActionContext* man, __ZVR_OPTIONS* options,
                              const std::vector<std::string>& restored);
