// SPDX-License-Identifier: GPL-2.0-or-later
// The disk layer's answers to the questions the foundation asks of it
// (engine/base/platformlink.h), filled in when this code is loaded. Every
// program that links the disk layer keeps this file (its CMakeLists asks
// the linker to), so the answers never depend on which other parts of the
// layer a program happens to use.
#include "engine/base/platformlink.h"
#include "engine/base/progressclock.h"
#include "engine/platform/disks/bioclock.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/platform/volumes/sysvol.h"

namespace {

bool InstallAnswers() {
  PlatformLink& answers = g_platformLink;
  answers.getBreakFlags = &GetBreakFlags;
  answers.setBreak = &SetBreak;
  answers.markBroken = [] { BrokenOp = 1; };
  answers.isSystemFreezed = &BIO_IsSystemFreezed;
  answers.isPathOnSystemVolume = &BIO_IsPathOnSystemVolume;
  answers.memoryManager = &OMVL_GetMemoryManager;
  answers.timeService = &OMVL_GetTimeService;
  answers.createVolumeFile = &CreateOMVLFile;
  g_progressSecond = &GetSTime;
  return true;
}

}  // namespace

// The name the linker is told to keep.
extern "C" {
extern const bool vx_platform_answers_base;
const bool vx_platform_answers_base = InstallAnswers();
}
