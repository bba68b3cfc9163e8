// SPDX-License-Identifier: GPL-2.0-or-later
// The one copy between real disks and container disks behind a backup
// (real to container), an increment (real to differencing container) and a
// restore (container to real). It checks the pairs, copies the layout of
// dynamic disks, sorts the pairs into dynamic and basic ones, proves that
// the dynamic pairs hold the same volumes, then copies volume by volume
// (dynamic pairs and every increment) and disk by disk (basic pairs),
// recording each outcome in the copy descriptors.
//
// Like every engine operation it runs twice for one action: while a step
// is planned (writing disabled) it only changes the step's model; when the
// step is applied it copies.
#pragma once
#include <cstdint>

#include "engine/stub1/vdarc/vdarccore_desc.h"
#include "mirel/errorcodes.h"
#include "prim/ptrslist.h"

class CComputer;
class CDisk;
class CLogFile;
class CPartition;
class CStubMan;
struct _STUB_FILE_INFO;
namespace FDISK {
class IFDiskManager;
}  // namespace FDISK

namespace VD_ArcCore {

// What happens to a volume whose file system needs a sector-by-sector
// copy (the request's "Raw policy"). The values are the request's.
enum class RawPolicy : uint8_t {
  Ask = 0,      // ask the host each time (its "to all" answers turn this into one of the others)
  Process = 1,  // copy it sector by sector
  Skip = 2,     // leave it out
};

// The arguments of VD_ArcCore_CopyDisks. Sources and targets: with backup
// the real disks are the sources; in a restore the container disks are.
struct CopyDisksOptions {
  CComputer* computer = nullptr;      // the model the step runs on; needs a stub manager
  CLogFile* log = nullptr;            // task log; null: nothing is logged
  uint32_t count = 0;                 // disk pairs
  CDisk** real_disks = nullptr;       // count entries
  CDisk** container_disks = nullptr;  // count entries; entry i pairs with real_disks[i]
  bool backup = false;                // real disks are the sources (backup, increment)
  bool increment = false;             // incremental backup (needs backup)
  RawPolicy raw_policy = RawPolicy::Ask;
  uint8_t unused = 0;  // accepted from the callers and not used
  bool metadata_only = false;
  PtrsList<_VDDiskBDesc>* disk_descs = nullptr;  // backup and increment
  PtrsList<_VDPartBDesc>* part_descs = nullptr;  // backup and increment
  uint64_t exclude_list = 0;          // custom list of exclude masks for every partition; 0 none
  uint64_t exclude_writer_list = 0;   // custom list of writers left out; 0 none
  const char* extra_masks = nullptr;  // one more exclude mask; may be null
  const _STUB_FILE_INFO* index_file = nullptr;         // of the archive written or read
  const _STUB_FILE_INFO* parent_index_file = nullptr;  // increments: the parent's
  PtrsList<_VDPartRDesc>* restore_descs = nullptr;     // restore
  PtrsList<_VDTargetRDesc>* targets = nullptr;  // restore; a list (maybe empty) for basic disks
  bool* bitlocker_lost = nullptr;               // restore: set in the planning run; may be null
  uint8_t diff_method = 0;                      // increments: the difference method (low four bits)
  uint8_t hb_options = 0;                       // hot-processing mode handed to the copy engine
};

// What the passes share. The disk and partition lists borrow their
// entries; the private computers (real run) are owned and released at the
// end of VD_ArcCore_CopyDisks.
struct CopyDisksContext {
  explicit CopyDisksContext(const CopyDisksOptions& options);
  ~CopyDisksContext();
  CopyDisksContext(const CopyDisksContext&) = delete;
  CopyDisksContext& operator=(const CopyDisksContext&) = delete;

  const CopyDisksOptions& args;
  CStubMan* man = nullptr;
  bool write_enabled = false;  // read once for the whole call
  uint8_t hb_options = 0;      // args.hb_options, or 0 with hot processing off
  // Starts as args.raw_policy; the host's "yes to all" / "no to all"
  // answers change it for the rest of the call.
  RawPolicy raw_policy = RawPolicy::Ask;
  JRV_STATUS error = JRV_OK;  // the first failure; every step runs only while it is 0

  // Pairs by position: dynamic_sources[i] with dynamic_targets[i].
  PtrsList<CDisk> dynamic_sources;
  PtrsList<CDisk> dynamic_targets;
  PtrsList<CDisk> basic_sources;
  PtrsList<CDisk> basic_targets;

  // The volume pairs of the dynamic disks and of every increment, and
  // their counts: all pairs, and those whose source is really copied.
  PtrsList<CPartition> source_volumes;
  PtrsList<CPartition> target_volumes;
  uint32_t volumes = 0;
  uint32_t to_copy = 0;

  // The private computers of the real run and their table managers.
  CComputer* source_computer = nullptr;
  FDISK::IFDiskManager* source_manager = nullptr;
  CComputer* target_computer = nullptr;
  FDISK::IFDiskManager* target_manager = nullptr;

  CDisk* SourceOf(uint32_t pair) const;
  CDisk* TargetOf(uint32_t pair) const;
  // The descriptor list of the run: part_descs in a backup, restore_descs
  // in a restore (as VD_ArcCore_GetPartDesc takes it).
  void* PartDescs() const;
};

// What the raw-copy question names.
struct RawCopyQuestion {
  uint32_t partition_number = 0;
  uint32_t disk_number = 0;
  uint32_t partition_type = 0;
};

struct RawCopyDecision {
  bool raw = false;      // the partition needs a sector-by-sector copy
  bool refused = false;  // ... and it is left out
};

// Whether p needs a raw copy and whether that copy is refused: never
// asked for a partition that is not passed; refused in an increment;
// accepted in the planning run; else by the context's policy, asking the
// host with message 45 when the policy says so.
RawCopyDecision VD_ArcCore_DecideRawCopy(CopyDisksContext& ctx, CPartition* part, bool passed,
                                         const RawCopyQuestion& question);

// The whole copy; 0 or the first failure's code.
JRV_STATUS VD_ArcCore_CopyDisks(const CopyDisksOptions& options);

// The passes, in their order; each runs only while ctx.error is 0 and
// leaves its failure there.
void VD_ArcCore_CheckPairs(CopyDisksContext& ctx);          // sizes, locks, "Prepare" lines
void VD_ArcCore_CopyDynamicLayouts(CopyDisksContext& ctx);  // not for increments
void VD_ArcCore_SortPairs(CopyDisksContext& ctx);
void VD_ArcCore_CompareDynamicStructure(CopyDisksContext& ctx);
// The volume pairs of source_volumes / target_volumes (defined with the
// volume copy).
void VD_ArcCore_CopyVolumes(CopyDisksContext& ctx);
void VD_ArcCore_CopyBasicDisks(CopyDisksContext& ctx);

}  // namespace VD_ArcCore
