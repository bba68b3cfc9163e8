// SPDX-License-Identifier: GPL-2.0-or-later
// The dedup store's files inside a partition's volume, through the
// engine's file objects on it: the base file read and saved, the
// repository folder made and its names looked up.
//
// A volume's rename does not replace a file, so a save writes the new
// base under "$dedup_base_tmp.bin" beside it, reads it back, deletes the
// old base and renames the new one into its place. A cut before the
// delete leaves the old base (and a leftover the next save removes), a
// cut after it the whole new base under the temporary name, which the
// next load takes as the base.
#pragma once
#include <memory>
#include <string>

#include "engine/stub1/dedup/dedupbasefile.h"
#include "engine/stub1/dedup/dedupplace.h"
#include "mirel/errorcodes.h"

class CNAFile;

namespace DEDUP {

// A file object on the volume of `place`'s partition and the path of
// `place` for it; the partition stays locked for the object's life.
struct DedupVolumeFile {
  std::unique_ptr<CNAFile> file;
  std::string path;
};
JRV_STATUS OpenDedupVolumeFile(const DedupPlace& place, bool forWriting, DedupVolumeFile* out);

enum class DedupBaseFound : uint8_t { loaded, missing };

// The base at `place` read whole and parsed. Neither the base nor a whole
// new one under the temporary name: JRV_OK with *found missing. With
// `adopt`, a whole new base found only under the temporary name is
// renamed into the base's place.
JRV_STATUS LoadDedupBaseFromVolume(const DedupPlace& place, bool adopt, DedupBase* base,
                                   DedupBaseFound* found, DedupBaseProgress progress = nullptr);
JRV_STATUS SaveDedupBaseToVolume(const DedupPlace& place, const DedupBase& base,
                                 DedupBaseProgress progress = nullptr);
// Whether a base could be saved at `place`: the temporary file made there
// and removed again.
JRV_STATUS ProbeDedupBaseOnVolume(const DedupPlace& place);

bool DedupVolumeFileExists(const DedupPlace& place);
// The folder made, with the folders above it.
JRV_STATUS MakeDedupVolumeFolder(const DedupPlace& folder);

}  // namespace DEDUP
