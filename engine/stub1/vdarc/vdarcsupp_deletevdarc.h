// SPDX-License-Identifier: GPL-2.0-or-later
// Removal of an archive's files: its index file, then its folder with
// everything in it.
#pragma once

namespace VD_Arc {
struct VDArc;
}

class CLogFile;
class CPartition;
struct _NetCredentials;

namespace VD_ArcSupp {

// The archive is named by its index file path, or without one by the
// folder that holds the archive folder and the archive's name (the index
// is then folder/name/name.qfi). The index file goes first; then the
// archive folder as a whole tree, links removed as links and nothing
// followed onto another file system. A folder that is not the archive's
// own (its last component differs from the index file's name without
// ".qfi") is left in place: only the index file goes, and the result is
// false. An own folder that also holds entries the engine does not write
// (anything but the index, "hdd-<n>..." containers, "inc_<l>_<p>_<i>"
// increment folders, "$arc_tmp_dir" and "BootTest") keeps them and stays:
// only the archive's own entries go, and the result says whether all of
// them went. Each step writes its line into `log` (may be null). True when
// the archive's files are gone.
bool VD_ArcSupp_DeleteVDArc(CPartition* part, const char* indexPath, const char* folder,
                            const char* name, const _NetCredentials* credentials, CLogFile* log);

// Removal of one archive of a chain by what its record names, for a
// folder that may hold more than the archive (an increment's folder inside
// the base's, files the user put there): the index file, then every file
// of the archive's own containers (those of its disk records that belong
// to it, with the files made beside them), then the folder only when
// nothing else is left in it. Each step writes its line into `log` (may be
// null). True when all of the archive's own files are gone, whether or not
// the folder could stay.
bool VD_ArcSupp_DeleteVDArcFiles(const VD_Arc::VDArc* arc, CPartition* part, const char* indexPath,
                                 const _NetCredentials* credentials, CLogFile* log);

}  // namespace VD_ArcSupp
