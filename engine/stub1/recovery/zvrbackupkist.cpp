// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/recovery/zvrbackupkist.h"

#include <memory>

#include "engine/platform/rwblocks/filerwblock_services.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/recovery/zvrvolume.h"
#include "polder/cnafile.h"

namespace {

// Each row pairs a file's normal name with its parked one, and the one table drives both
// directions, so a row added here is parked and brought back alike.
struct Parked {
  const char* name;
  const char* parked;
};
constexpr Parked kParked[] = {
    {"/etc/lilo.conf", "/etc/lilo.bk"},
    {"/zvr_inst/zvr/dos/common.zip", "/zvr_inst/zvr/dos/common.bk"},
};

}  // namespace

void ZVR_SaveBackupKistOptions(CComputer* computer, int park) {
  if (!computer) return;
  CPartition* kist = computer->GetBkPart();
  if (!kist) return;
  const std::unique_ptr<CNAFile> files(CreateJrvOMVLFile(kist, 0));
  if (!files) return;
  for (const Parked& f : kParked) {
    // Any nonzero park moves name to parked; 0 swaps the roles, so "/etc/lilo.bk" becomes
    // "/etc/lilo.conf".
    const char* from = park ? f.name : f.parked;
    const char* to = park ? f.parked : f.name;
    // A source that does not open is skipped, so a row already moved is left as it is.
    if (zvr::Opens(files.get(), from)) files->Rename(from, to);
  }
}
