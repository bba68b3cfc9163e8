// SPDX-License-Identifier: GPL-2.0-or-later
// What the recovery environment's installing actions share: the checks
// they run first, paths below a folder, file objects over a volume or the
// host, and the progress line for a file that is missing.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/api/actblocks_zvr.h"
#include "mirel/errorcodes.h"

class CActionContext;
class CNAFile;
class CPartition;
namespace OMVL {
class CRWBlock;
}

// Hidden and system, for the environment's folders and markers.
inline constexpr uint32_t kZvrHiddenSystem = 6;

// The common check, then the install check; the first error ends them.
JRV_STATUS ZvrRunChecks(__ZVR_OPTIONS* options, uint32_t length, CActionContext* man);

// folder + "/" + name, the "/" only where the folder does not end in one
// (an empty folder gives name).
std::string ZvrJoin(const std::string& folder, const std::string& name);

struct ZvrFileDeleter {
  void operator()(CNAFile* file) const;
};
using ZvrFilePtr = std::unique_ptr<CNAFile, ZvrFileDeleter>;
// A file object over the volume, or over the host for null.
ZvrFilePtr ZvrNewFile(OMVL::CRWBlock* volume);

// The name the loader configuration has at the volume's root: a formatted
// FAT volume keeps short names ("etc/lilo.con"), any other volume, or no
// partition known, "etc/lilo.conf". The install replaces the file of this
// name and its removal puts the user's back under the same one.
const char* ZvrLiloConfName(CPartition* partition);

// The progress line "missing <what> file <name>".
void ZvrReportMissing(const char* what, const char* name);
