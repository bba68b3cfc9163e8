// SPDX-License-Identifier: GPL-2.0-or-later
// What a volume copy with an exclusion list does on its target once the
// volume's data is there: the files and folders the masks name are
// removed through the target's own driver, so that the target is a whole
// copy of the volume less those; and the list of what is left, for the
// copy's index.
#pragma once
#include <cstdint>
#include <vector>

#include "compat/omvl/omvl_copyindex.h"
#include "compat/omvl/src/core/filemasks.h"
#include "compat/omvl/src/fsdriver.h"

namespace OMVL {
class CIndexFile;
class IMessage;
}  // namespace OMVL

namespace omvl {

// Removes what the masks name (a folder with all it holds). The file
// system's own files are not listed by its driver, so no mask reaches
// them.
uint32_t RemoveExcluded(FsVolume* volume, const std::vector<FileMask>& masks, OMVL::IMessage* msg);
// Every file and folder of the volume but the file system's own, in walk
// order (a folder before what it holds).
uint32_t ListVolume(FsVolume* volume, std::vector<OMVL::CopyIndexItem>* items);
// The list of what the volume holds, appended to the index as one record
// that reaches the file before the call returns.
uint32_t AppendVolumeList(FsVolume* volume, OMVL::CIndexFile* index);

}  // namespace omvl
