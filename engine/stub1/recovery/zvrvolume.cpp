// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/recovery/zvrvolume.h"

#include "engine/platform/omvl/partfiles.h"

namespace zvr {

VolumeFiles::VolumeFiles(CPartition* partition) : status_(volume_.Open(partition, true)) {
  if (volume_.block()) files_.reset(CreateOMVLFile(volume_.block()));
}

// The file object goes before the volume it works on.
VolumeFiles::~VolumeFiles() { files_.reset(); }

std::unique_ptr<CNAFile> VolumeFiles::Another() const {
  return std::unique_ptr<CNAFile>(volume_.block() ? CreateOMVLFile(volume_.block()) : nullptr);
}

bool Opens(CNAFile* files, const char* path) {
  if (!files || files->OpenCreateFile(path, NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0)
    return false;
  files->CloseFile();
  return true;
}

}  // namespace zvr
