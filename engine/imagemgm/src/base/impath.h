// SPDX-License-Identifier: GPL-2.0-or-later
// What the library checks of a path that an image names (an extent file, a
// parent) before following it. Images are outside data: a descriptor may
// name any path, so a named file is followed only when it is a regular
// file, and a chain of parent links only while it does not return to an
// image already open in it.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"

namespace VIM {

// A path of the host's file system (not "omvl://", "smb://" and the like).
bool IsHostPath(const char* path);

struct ImPathIdentity {
  bool exists = false;
  bool regular = false;  // a regular file (host paths); true for others that exist
  bool hasId = false;    // dev and ino are known (host paths)
  uint64_t dev = 0;
  uint64_t ino = 0;
};

// Host paths are looked at directly ('\' read as '/'), others through the
// file layer's Exists. False when the path cannot be looked at.
bool ProbePath(OMVL::IFileIo* io, const char* path, ImPathIdentity* id);

// An extent file name that stays in the image's folder: relative, no ".."
// component, no drive colon, no doubled separator, not empty.
bool IsConfinedName(const char* name);

// Images being opened above one, innermost first; lives on the stack of
// the opener while a parent chain is opened.
struct ImOpenChain {
  const char* path;
  ImPathIdentity id;
  uint32_t depth;  // 1 for the image opened first
  const ImOpenChain* up;
};

// True when the path names an image already in the chain.
bool ChainHolds(const ImOpenChain* chain, const char* path, const ImPathIdentity& id);

// Parent chains deeper than this are refused.
inline constexpr uint32_t kMaxParentDepth = 64;

}  // namespace VIM
