// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the request block of action 371 (a continuous
// increment): the block as a caller hands it over, of any length. What
// the checks accept is read as the action reads it (the task name, every
// byte of the exclude list, the location's path) and built into the
// task's names, so a list length or a name that reaches past the block
// or past its room shows.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_increment.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_cdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A private copy of exactly the input's length: reads past it are
  // caught.
  std::vector<uint8_t> block(data, data + size);
  if (block.size() > UINT32_MAX) return 0;
  VD_ArcSupp::CdpRequestView view;
  if (VD_ArcSupp::VD_ArcSupp_CdpCheckTask(block.empty() ? nullptr : block.data(),
                                          static_cast<uint32_t>(block.size()), &view) != JRV_OK)
    return 0;
  uint64_t sum = view.task.size();
  if (view.maskLength != 0) {
    const auto* list = block.data() + sizeof(_MAKE_CDP_INCREMENT_INFO);
    for (uint32_t i = 0; i < view.maskLength; ++i) sum += list[i];
  }
  if (view.masks) sum += std::strlen(view.masks);
  auto* request = reinterpret_cast<_MAKE_CDP_INCREMENT_INFO*>(block.data());
  if (VD_ArcSupp::VD_ArcSupp_CdpCheckLocation(request, &view) != JRV_OK) return 0;
  VD_ArcSupp::CdpTaskNames names;
  names.task = view.task;
  names.ext = view.ext;
  names.key = VD_ArcSupp::VD_ArcSupp_CdpKeyFromVolumeName(nullptr, 1, sum);
  std::string path;
  if (names.FormatTaskFolder(request->target.file.path, &names.folder) &&
      names.FormatSlotFolder(999, &path) && names.FormatBase(999, &path) &&
      names.FormatIncrement(999, 999, &path))
    sum += VD_ArcSupp::VD_ArcSupp_CdpPendingPath(path).size();
  volatile uint64_t sink = sum;
  (void)sink;
  return 0;
}
