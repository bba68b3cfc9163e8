// SPDX-License-Identifier: GPL-2.0-or-later
// CPartitionCopy: a partition copied into free space of the same or
// another disk, or onto an existing partition that the request allows to
// be overwritten; also each partition of a disk copy, at the place the
// disk copy planned for it.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CComputer;
class CDisk;
class CPartition;
class ICopyHost;
struct _COPY_INFO;

// How CPartitionCopy::Run goes about the copy.
struct PartitionCopyOptions {
  bool bootFix = false;        // repair boot data and references of the copy
  bool coreOption = false;     // the library's own copy option; no check is asked for after
  bool warnBitlocker = false;  // the host hears about an encrypted source
  bool exactSize = false;      // the copy gets exactly the size asked
};

// What a disk copy asks of each partition it copies (CopyPlanned).
struct PlannedCopyOptions {
  // The settings ask for the file systems to be checked (always, or once):
  // the library copies with its own option, and no check is asked for
  // after the copy.
  bool fixAndCopy = false;
};

class CPartitionCopy {
 public:
  // The copy works on the computer's disks; the host finds the partitions
  // its requests name.
  CPartitionCopy(ICopyHost& host, CComputer& computer) : m_host(host), m_computer(computer) {}

  // Copies a partition (request `_COPY_INFO`, `length` bytes of it) into
  // free space or onto an existing partition whose overwriting the request
  // permits. `copied` receives the destination, also after a failure that
  // left one.
  JRV_STATUS Run(const void* request, uint32_t length, CPartition** copied,
                 const PartitionCopyOptions& options, float startPercent, float endPercent);
  // Copies `source` into a new partition of `target` created exactly at
  // start with size sectors (a disk copy's planned record), resizing the
  // volume to it where it differs; `request` gives the copy's flags. The
  // new entry is committed only once its data is in place.
  JRV_STATUS CopyPlanned(CDisk* target, CPartition* source, uint64_t start, uint64_t size,
                         const _COPY_INFO* request, uint32_t length,
                         const PlannedCopyOptions& options, float lower, float upper);

 private:
  ICopyHost& m_host;
  CComputer& m_computer;
};
