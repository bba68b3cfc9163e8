// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of what the Hyper-V support reads from outside: the machine
// data a stored action carries, share paths, edits of a machine's
// configuration text and the block of the snapshot-tree action with the
// machine list its caller put in. The first byte chooses; the rest is the
// input. Answers must stay inside what they were given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_hvadddata.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_hvconfig.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void FuzzAddData(const uint8_t* data, size_t size) {
  VD_ArcSuppHv::HvAddDataView view;
  if (VD_ArcSuppHv::VD_ArcSuppHv_ParseHvAddData(data, size, &view) != JRV_OK) return;
  size_t used = sizeof(VD_ArcSuppHv::VDHvAddData) + 1;
  for (const std::string& p : view.paths) used += p.size() + 1;
  Check(used <= size);
}

void FuzzSmbPath(const uint8_t* data, size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  const char* at = VD_ArcSuppHv::VD_ArcSuppHv_GetFileNameFromSmbPath(path.c_str());
  if (!at) return;
  Check(at > path.c_str() && at < path.c_str() + path.size());
  Check(*at == '/' || *at == '\\');
}

// The text, then a pattern and a replacement, each ended by a zero byte.
void FuzzEdit(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const uint8_t form = data[0];
  std::vector<std::string> parts(3);
  size_t at = 1;
  for (std::string& part : parts) {
    while (at < size && data[at]) part.push_back(static_cast<char>(data[at++]));
    ++at;
  }
  auto length = static_cast<uint32_t>(parts[0].size() + 1);
  char* buffer = static_cast<char*>(std::malloc(length));
  if (!buffer) return;
  std::memcpy(buffer, parts[0].c_str(), length);
  const char* pattern = parts[1].c_str();
  const char* replacement = form & 4 ? nullptr : parts[2].c_str();
  const JRV_STATUS rc = VD_ArcSuppHv::VD_ArcSuppHv_XmlReplaceString(
      form & 1 ? nullptr : pattern, form & 1 ? pattern : nullptr, replacement, &buffer, &length,
      nullptr, form & 2 ? "<properties>" : nullptr, form & 2 ? "</properties>" : nullptr,
      (form & 8) != 0);
  if (rc == JRV_OK) Check(length == std::strlen(buffer) + 1);
  std::free(buffer);
}

void FuzzSnapshotBlock(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block(data, data + size);
  CStubMan::VD_QueryHvMachineSnapshots(block.data(), static_cast<uint32_t>(block.size()));
  Check(block.size() == size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] & 3) {
    case 0:
      FuzzAddData(data + 1, size - 1);
      break;
    case 1:
      FuzzSmbPath(data + 1, size - 1);
      break;
    case 2:
      FuzzEdit(data + 1, size - 1);
      break;
    default:
      FuzzSnapshotBlock(data + 1, size - 1);
      break;
  }
  return 0;
}
