// SPDX-License-Identifier: GPL-2.0-or-later
// The core of a partition copy: one copy from a source partition onto a
// destination that the caller has created, sized and locked. It picks how
// to copy from the way the source can be read while in use, runs it, and
// falls back once between a snapshot and the hot-processing service when
// the settings allow.
#pragma once
#include <cstdint>

#include "engine/stub1/model/part/part.h"
#include "mirel/errorcodes.h"

class CComputer;
struct _COPY_INFO;

// What the copy asks for besides reading the source as `mode` says.
struct CopyAlgQuery {
  bool resize = false;    // the copy is resized on the way
  bool fileCopy = false;  // the copy goes file by file
};

namespace COPYALG {

enum CopyAlg : uint32_t {
  COPY_ALG_NONE = 0,     // the copy is impossible
  COPY_ALG_LIBRARY = 1,  // the file-system library copies the used clusters
  COPY_ALG_HOT = 2,      // the hot-processing service copies through the source
  COPY_ALG_SECTORS = 3,  // the engine's own sector copy (CCopyVolume)
};

CopyAlg SelectCopyAlg(CPartition::hotProcessingModes mode, const CopyAlgQuery& query);

}  // namespace COPYALG

// How the source is read while in use, as the hot-processing query answers.
inline constexpr int kHotModeSnapshot = 1, kHotModeWarmlix = 2;

struct CopyCoreOptions {
  uint64_t targetSize = 0;  // destination sectors
  bool coreOption = false;  // the library's own option, and no check request after
  bool liveSource = false;  // the source is reached through its mounted file system
  bool liveDestination = false;
  float startPercent = 0.0f, endPercent = 100.0f;
};

// `mode` is in and out: a fallback changes it for the caller. While
// planning only the destination's model changes.
JRV_STATUS CopyPartitionCore(CComputer* computer, CPartition* source, CPartition* destination,
                             _COPY_INFO* request, CPartition::hotProcessingModes* mode,
                             const CopyCoreOptions& options);
