// SPDX-License-Identifier: GPL-2.0-or-later
// The index file of a new backup, written once its containers are whole:
// the archive record, the archive's own reference record and, for a
// virtual machine, the machine record. The records go into a file beside
// the index first, which is flushed and then renamed to the index's name,
// so that the index exists only when it holds the whole archive: a run
// cut before the rename leaves no index, which is no archive.
#pragma once
#include "mirel/errorcodes.h"
#include "prim/guid.h"

class CLogFile;
class CPartition;
class CStubMan;
struct _NetCredentials;
namespace VD_Arc {
struct VDArc;
}

namespace VD_ArcSupp {

// The name the index has while it is being written: the index path with
// this ending.
inline constexpr char kVDArcIndexPending[] = ".new";

struct NewIndexOptions {
  bool pinned = false;
  const GUID* machine = nullptr;  // a virtual machine's: the machine record is written too
  // An index already at the path gives way to the whole new one, also
  // where the file system renames nothing onto an existing name.
  bool replace = false;
  // A base archive's index holds its own reference; an increment's is
  // written into its base's index instead.
  bool ownReference = true;
  // The records the copies wrote at the path while the archive was built
  // (the block lists of deduplicated partitions) begin the new index;
  // otherwise whatever lies there is replaced.
  bool keepCopiesRecords = false;
};

// man may be null (the record writers need none). part: the partition
// that holds the index (null: a host or network path with its
// credentials). Any earlier pending file is replaced.
JRV_STATUS VD_ArcSupp_WriteNewArcIndex(CStubMan* man, VD_Arc::VDArc* arc, CPartition* part,
                                       const char* indexPath, const _NetCredentials* credentials,
                                       const NewIndexOptions& options, CLogFile* log);

}  // namespace VD_ArcSupp
