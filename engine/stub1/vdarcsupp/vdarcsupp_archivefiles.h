// SPDX-License-Identifier: GPL-2.0-or-later
// Where an archive's files lie: the file object that reaches them (inside
// a partition's volume, or on the host) and their paths in a folder.
#pragma once
#include <memory>
#include <string>

class CNAFile;
class CPartition;

namespace VD_ArcSupp {

// A file object over `part`'s volume, or over the host's files when
// `part` is null; null when none could be made.
std::unique_ptr<CNAFile> VD_ArcSupp_ArchiveFiles(CPartition* part);

// `folder`, then `name` appended as one component (and, for an index, the
// index file inside it); empty when it does not fit or the name is
// refused.
std::string VD_ArcSupp_JoinArchivePath(const std::string& folder, const std::string& name,
                                       bool index);

}  // namespace VD_ArcSupp
