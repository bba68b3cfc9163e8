// SPDX-License-Identifier: GPL-2.0-or-later
// CDiskWipe: wiping a whole disk or its free space, the wipe report in
// sector 0, the estimate of a wipe's duration and the model update after
// trimmed regions. It works on one disk through the disk's public
// interface.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CDisk;
struct _WIPEPARAMS;
struct _WIPE_PARAMETERS;
struct _DISK_EXTENTS_INFO;

// What CDiskWipe::Wipe overwrites.
struct DiskWipeOptions {
  bool wholeDisk = false;  // every sector and the layout, else the free space only
  bool tableOnly = false;  // only empty the layout, writing no data
  bool report = false;     // a whole wipe leaves its report in sector 0
  bool trim = false;       // trim the sectors instead of writing them
};

// Which of its two reports WriteFPWipeLabel writes.
struct WipeLabelState {
  bool start = false;    // the report at the start (else the one at the end)
  bool success = false;  // the end report's outcome
};

class CDiskWipe {
 public:
  explicit CDiskWipe(CDisk& disk) : m_disk(disk) {}

  // The custom request, the standard request, and the full wipe they both
  // come to (method 0-9, 254 trim, 255 the custom patterns).
  JRV_STATUS Wipe(_WIPEPARAMS* params);
  JRV_STATUS Wipe(_WIPE_PARAMETERS* params);
  JRV_STATUS Wipe(const DiskWipeOptions& options, int method, uint8_t verify, const char* systemId,
                  uint32_t patternCount, uint32_t reportRows, uint8_t* patterns, uint32_t* passes);
  // The wipe report in sector 0: at the start (FAILED, start time stored)
  // and at the end (the outcome, with both times).
  JRV_STATUS WriteFPWipeLabel(const WipeLabelState& state, int method, uint32_t reportRows,
                              uint8_t* patterns, uint32_t* passes, const char* systemId,
                              uint64_t* startTime);
  JRV_STATUS GetWipeEstimationTime(_WIPE_PARAMETERS* params, long long& time);
  // The model after the host trimmed these regions: a region from sector 0
  // leaves the disk an empty basic MBR disk.
  JRV_STATUS WipeTrim(_DISK_EXTENTS_INFO* extents);

  // The report's 440-byte boot program: shows the text from byte 64.
  static const uint8_t m_binMBRCodeFP[440];

 private:
  // After the layout was emptied: an empty basic MBR disk in the model.
  void BecomeEmptyBasicMbr();

  CDisk& m_disk;
};
