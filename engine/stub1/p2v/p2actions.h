// SPDX-License-Identifier: GPL-2.0-or-later
// The executor of adaptation actions (engine/p2action): driver files
// copied into an offline Windows installation, renamed and deleted there,
// and keys and values of its SYSTEM hive added and deleted. Every action
// is traced into the adaptation log; a failed action never stops the
// list, it only skips the rest of its configuration's group.
//
// The actions come from a file, which is outside input. Every path an
// action writes, renames or deletes stays inside the Windows volume: a
// path with a ".." component, a drive letter or a stream name is refused,
// and on the host a path that passes through a symbolic link is refused
// too. A copied file is written beside its final name and renamed over it
// (ZVR_CopyFile), so a cut leaves either the old file or the new one.
// Registry actions change the hive in memory; the hive's host writes it
// back safely when the caller closes it.
#pragma once
#include <cstdint>
#include <string>

#include "engine/boot/winversion.h"
#include "engine/p2action/p2action.h"
#include "engine/reg/src/regapi.h"
#include "mirel/errorcodes.h"
#include "prim/ptrslist.h"

class CLogFile;
class CStubMan;
class CPartition;
namespace OMVL {
class CRWBlock;
}

// What the adaptation hands to every action.
struct P2ActionContext {
  CStubMan* manager = nullptr;          // the operation manager of the step, or none
  CLogFile* log = nullptr;              // the adaptation log, or none
  WINVER_FLAGS version = 0;             // the installation's version word
  OMVL::CRWBlock* volume = nullptr;     // the Windows volume; null: the host's file system
  const char* windowsFolder = nullptr;  // the Windows folder on it ("/Windows"), for %windir%
  const char* cabFolder = nullptr;      // the installation's CAB folder ("/Windows/Driver Cache/")
  char* hostCabFolder = nullptr;        // a second CAB folder (1024 bytes), or none
  // Without volume: the folder the Windows volume is mounted on, below
  // which no name may be a link; none: the Windows folder's parent.
  const char* hostRoot = nullptr;
  // The host folder of the driver files that came with the action file
  // (the folder that holds it), or none. A copy's source on the host is
  // taken only below it or below the host CAB folder.
  const char* driverFolder = nullptr;
  REGNT::HREG hive = nullptr;  // the open SYSTEM hive, or none
  uint32_t controlSet = 0;     // the current control set's number, 0 when not known
  // The partition of the driver image, or none; read only when it is a
  // live partition of the model. The user may change it and the path.
  CPartition** imagePartition = nullptr;
  char* imagePath = nullptr;  // the driver image's path (1024 bytes), or none
};

// How a list of actions went: the actions run, those that failed, those
// skipped because an earlier action of their group failed.
struct P2ActionTally {
  uint32_t ran = 0;
  uint32_t failed = 0;
  uint32_t skipped = 0;
};

// Runs the actions in order. 0; JRV_E_BROKEN_BY_USER when the user broke
// off; JRV_E_BAD_PARAMETER without a list. The first failed action's
// status goes into *firstError when that is 0; *tally (may be null) says
// which ran.
JRV_STATUS P2_MakeActions(const P2ActionContext& context, PtrsList<_P2_ACTION>* actions,
                          uint32_t* firstError, P2ActionTally* tally = nullptr);
// Runs one action; its status.
JRV_STATUS makeP2Action(const _P2_ACTION& action, const P2ActionContext& context);

// The current control set's number from \Select\Current: 0 and the
// number, REG_E_BAD_ARGUMENT for no place or a number of 0, or the hive's
// status.
uint32_t P2_GetCCSetNum(REGNT::HREG hive, uint32_t* number);
// Opens or creates every component of a backslash-separated key path from
// the root: 0 and the last key's handle, or the first failed creation's
// status.
uint32_t AddRegKeyEx(REGNT::HREG hive, const char* path, REGNT::HREGKEY* key);
// Deletes the key with everything below it: 0 or the hive's status.
uint32_t DelRegKeyEx(REGNT::HREG hive, REGNT::HREGKEY key);
// Cuts `path` at its last slash and returns the file name after it (the
// whole text without a slash; "" for null).
const char* p2DeleteFilename(char* path);
// Whether a path of the Windows volume, on the host, passes through a
// symbolic link after the volume's mount folder (context.hostRoot): such a
// path could lead anywhere on the host and is never written. Always false
// through the volume library.
bool P2HostPathHasLink(const P2ActionContext& context, const std::string& path);
// The folder of the driver files that come with an action file: the one
// that holds it (empty for a path without folder).
std::string P2DriverFolderOf(const char* actionFile);
// The key after "HKLM\SYSTEM\" (any case), or ""; the part after
// "CurrentControlSet\" (any case), or "".
const char* p2GetRegPath(const char* key);
const char* p2GetCCSRegPath(const char* rest);
