// SPDX-License-Identifier: GPL-2.0-or-later
// CDiskCopy: a whole disk copied onto another. Partition by partition into
// a layout planned for the target (diskcopy.cpp), sector for sector
// (diskcopy_raw.cpp), or only the sectors that hold the source's
// partitioning (diskcopy_extents.cpp).
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CComputer;
class CDisk;
class ICopyHost;
struct ACT_COPY_DISK_IOSTRUCT;

// How a whole disk is copied sector for sector (CDiskCopy::CopyRaw).
struct RawDiskCopyOptions {
  bool copyIdentity = false;  // the target takes the source's disk GUID and signature
  bool noBootFixups = false;  // no signature or boot repairs
  bool addToEfiMenu = false;  // the copy joins the firmware's boot menu
};

class CDiskCopy {
 public:
  // The copy works on the computer's disks; the host finds the disks and
  // partitions its requests name.
  CDiskCopy(ICopyHost& host, CComputer& computer) : m_host(host), m_computer(computer) {}

  // The request's partitions onto the target disk, in the layout planned
  // for it (kept positions, packed or proportional), or the whole disk
  // sector for sector when the request asks or the source has no
  // partition. `length` bytes of the request may be read. A partition that
  // cannot be copied fails the copy, and the target gets back its old
  // entries (those no copy wrote over): a disk left with some of the
  // source's partitions is no copy.
  JRV_STATUS CopyEx(ACT_COPY_DISK_IOSTRUCT* request, uint32_t length);
  // The same for a `_COPY_INFO` naming two disks (`length` bytes): every
  // partition of the source, in the style the request names (the
  // source's, MBR, GPT or the target's own), each copied with the
  // request's own flags and lists. A GPT source is never copied into an
  // MBR (JRV_E_NOT_IMPLEMENTED, nothing changed).
  JRV_STATUS Copy(const void* request, uint32_t length);

  // The source disk onto the target, sector for sector up to the smaller
  // size; the target's model is then rebuilt from the source's.
  static JRV_STATUS CopyRaw(CDisk* source, CDisk* target, const RawDiskCopyOptions& options);
  // The areas that hold the source's partitioning (its table extents)
  // onto the same sectors of the target, after the target's own extents
  // are zeroed. Only between disks of one sector size.
  static JRV_STATUS CopyExtents(CDisk* source, CDisk* target);

 private:
  ICopyHost& m_host;
  CComputer& m_computer;
};
