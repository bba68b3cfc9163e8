// SPDX-License-Identifier: GPL-2.0-or-later
// Texts of the checks' findings that callers act on, shared by the checker
// that writes them and the engine that reads them.
#pragma once

namespace OMVL {

// The end of the finding of an NTFS check for clusters the bitmap marks in
// use that no file owns, when nothing else casts doubt on the runlists: a
// write cut between the bitmap and the file's record leaves exactly that,
// and freeing them loses nothing.
inline constexpr char kFindingLeakedClusters[] = "clusters are marked in use but belong to no file";

// The finding of an NTFS check opened for reading when $MFTMirr holds an
// older copy of a record of $MFT that is whole, or the boot sector names
// the place of the mirror that $MFT's record of it named before: a write
// cut between the two places leaves exactly that, and the first mount for
// writing makes the older one follow $MFT.
inline constexpr char kFindingMirrorBehind[] = "$MFTMirr holds an older copy of $MFT's own record";

// The finding of an NTFS check when the boot sector's copy at the
// volume's end is an NTFS boot sector that differs from the boot sector:
// a write cut between the two leaves exactly that (the boot sector is
// written first where it names a moved table), and the repair writes the
// copy from the boot sector.
inline constexpr char kFindingBootCopyBehind[] =
    "The boot sector copy differs from the boot sector";

// The finding of a FAT check when the FAT32 backup boot sector differs
// from the boot sector: the boot sector is written first and its backup
// after it, so a write cut between the two (a resize changing the size
// they give) leaves exactly that, and the repair writes the backup from
// the boot sector.
inline constexpr char kFindingFatBootBackupBehind[] =
    "The backup boot sector differs from the boot sector";

}  // namespace OMVL
