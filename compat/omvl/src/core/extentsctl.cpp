// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/core/extentsctl.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "compat/omvl/omvl_fsctl.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/core/comvl_state.h"
#include "compat/omvl/src/core/mountedfs.h"

namespace omvl {

using namespace OMVL;

namespace {

// The runs from the one that holds virtual cluster `vcn` on, with the
// virtual cluster that run starts at; none when the file ends before it.
std::vector<FileExtent> RunsFrom(const std::vector<FileExtent>& runs, uint64_t vcn,
                                 uint64_t* start) {
  uint64_t at = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (vcn < at + runs[i].count) {
      *start = at;
      return {runs.begin() + static_cast<std::ptrdiff_t>(i), runs.end()};
    }
    at += runs[i].count;
  }
  return {};
}

}  // namespace

uint32_t ExtentsControl(MountedFs* fs, list_head* files, const void* in, uint32_t inLen, void* out,
                        uint32_t outLen, uint32_t* returned) {
  // Only a handle of this volume is looked at, never an unknown pointer.
  if (!in || inLen < sizeof(void*)) return OMVL_E_BAD_PARAMETER;
  void* object = nullptr;
  std::memcpy(&object, in, sizeof object);
  FsObject* file = FileOfInternalHandle(files, object);
  if (!file) return OMVL_E_BAD_HANDLE;
  FsctlExtentsQuery query{};
  std::memcpy(&query, in, std::min<size_t>(inLen, sizeof query));
  if (!out || outLen < sizeof(FsctlExtentsHeader) + sizeof(FsctlExtentRun))
    return OMVL_E_BUFFER_TOO_SMALL;

  std::vector<FileExtent> all;
  if (uint32_t rc = fs->volume()->Extents(file->path(), &all)) return rc;
  uint64_t vcn = 0;
  const std::vector<FileExtent> runs = RunsFrom(all, query.firstVcn, &vcn);
  // A file without clusters there has nothing to say where it lies.
  if (runs.empty()) return OMVL_E_NOT_FOUND;

  const size_t room = (outLen - sizeof(FsctlExtentsHeader)) / sizeof(FsctlExtentRun);
  const size_t count = std::min(room, runs.size());
  std::vector<FsctlExtentRun> answer(count);
  FsctlExtentsHeader header{};
  header.count = static_cast<uint32_t>(count);
  // The answer keeps clusters in 32 bits, as control 13 takes them.
  if (vcn > UINT32_MAX) return OMVL_E_NOT_SUPPORTED;
  header.startVcn = static_cast<uint32_t>(vcn);
  for (size_t i = 0; i < count; ++i) {
    vcn += runs[i].count;
    const bool sparse = runs[i].cluster == kSparseRun;
    if (vcn > UINT32_MAX || (!sparse && runs[i].cluster >= kExtentSparse))
      return OMVL_E_NOT_SUPPORTED;
    answer[i].nextVcn = static_cast<uint32_t>(vcn);
    answer[i].lcn = sparse ? kExtentSparse : static_cast<uint32_t>(runs[i].cluster);
  }
  auto* o = static_cast<uint8_t*>(out);
  std::memcpy(o, &header, sizeof header);
  std::memcpy(o + sizeof header, answer.data(), count * sizeof(FsctlExtentRun));
  if (returned) *returned = static_cast<uint32_t>(sizeof header + count * sizeof(FsctlExtentRun));
  return count < runs.size() ? OMVL_E_MORE_DATA : 0;
}

}  // namespace omvl
