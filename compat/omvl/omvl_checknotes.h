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
// older copy of $MFT's own record and every other mirrored record agrees:
// a write cut between the record and its copy leaves exactly that, and the
// first mount for writing rewrites the copy from $MFT.
inline constexpr char kFindingMirrorBehind[] = "$MFTMirr holds an older copy of $MFT's own record";

}  // namespace OMVL
