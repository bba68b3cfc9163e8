// SPDX-License-Identifier: GPL-2.0-or-later
// Driver files of a Windows installation: taken out of the CAB archives of
// its "Driver Cache" (Windows 2000, XP, Server 2003), or found in its
// driver repository (Vista and later).
//
// A file is searched for in the archives of each architecture folder
// ("i386", "amd64", "ia64"): sp4.cab down to sp1.cab, then driver.cab;
// first under the CAB folder on the given volume, then under the host CAB
// folder on the host. When neither holds it the user is asked for another
// place (through P2CabQuestion: by default the host's path question),
// until a search finds it, the user gives up or chooses to ignore all
// such questions for the run.
#pragma once
#include <cstdint>

#include "engine/boot/winversion.h"

namespace OMVL {
class CRWBlock;
}

// The host CAB folder and the archive path buffers, the NUL included.
inline constexpr uint32_t kP2CabPathBytes = 1024;

// The user's part in the search, which the adaptation prompts answer: the
// run's ignore-all switch for this question, the question itself (a text
// and a path buffer of kP2CabPathBytes holding the path proposed; returns 1
// when the user gave a path, 2 for ignoring all further questions, anything
// else for giving up) and the description of a Windows version for the
// text. Without one of its own the search asks the host
// (P2_GetDriverCritAns, the ignore-all switch g_bIgnoreAskWinCab).
struct P2CabQuestion {
  bool* ignoreAll = nullptr;
  int (*ask)(const char* text, char* path) = nullptr;
  const char* (*describe)(WINVER_FLAGS version) = nullptr;
};
// Puts `question` in place (null: the host's); the one before.
const P2CabQuestion* SetP2CabQuestion(const P2CabQuestion* question);

// cabVolume: the volume of cabFolder (null: the host); cabFolder ends in
// "/". hostCabFolder: null, or a buffer of kP2CabPathBytes that receives a
// folder the user chose. targetVolume null: the host. newName null: the
// file keeps its name. cabFound, fileFound: set to 1 (never cleared) when
// an archive was found, when the file was found in one. cabPath (null, or
// kP2CabPathBytes): the archive the file came from. status: the
// extraction's status when the file was found and could not be
// extracted. 1 when the file was extracted, else 0.
int P2_ExtractFileFromCab(OMVL::CRWBlock* cabVolume, const char* cabFolder, char* hostCabFolder,
                          WINVER_FLAGS version, OMVL::CRWBlock* targetVolume,
                          const char* targetFolder, const char* fileName, const char* newName,
                          int* cabFound, char* cabPath, int* fileFound, uint32_t* status);

// The newest `fileName` in a folder of the repository whose name begins
// with `prefix` (letter case ignored): 1 with its path in output
// (kP2CabPathBytes), else 0. volume null: the host.
int getVistaRepositoryByPath(OMVL::CRWBlock* volume, const char* repository, const char* prefix,
                             const char* fileName, char* output);
