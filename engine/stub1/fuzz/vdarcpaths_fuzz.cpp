// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the names and locations of archives kept in virtual disk
// containers, which come from requests and from index files anyone can
// hand the engine. The input is a place byte, then the stored index path,
// the known index path and a name, each ended by a zero byte. Every answer
// must be a terminated path, and whatever is added to a folder must stay
// inside it: no "..", and no separator in a name that was taken.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/stub1/services/pathparts.h"
#include "engine/stub1/vdarc/vdarc.h"
#include "engine/stub1/vdarc/vdarcnaming.h"

namespace {

std::string Next(const uint8_t*& data, size_t& size) {
  const void* end = std::memchr(data, 0, size);
  const size_t n = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - data) : size;
  std::string text(reinterpret_cast<const char*>(data), n);
  const size_t used = end ? n + 1 : n;
  data += used;
  size -= used;
  return text;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

void FuzzFormatPath(const std::string& folder, const std::string& name, uint8_t place) {
  char path[VD_ArcSupp::kVDArcPathBytes] = {};
  std::strncpy(path, folder.c_str(), sizeof path - 1);
  const std::string before = path;
  const uint32_t type = place & 0x0F;
  const JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_FormatPath(path, name.c_str(), place & 0x10, type,
                                                          place >> 5, place & 0x80 ? 123456u : 0u);
  Check(strnlen(path, sizeof path) < sizeof path);
  if (rc != JRV_OK) {
    Check(before == path);
    return;
  }
  Check(std::strchr(name.c_str(), '/') == nullptr && std::strchr(name.c_str(), '\\') == nullptr);
  Check(name != ".." && name != ".");
  Check(!HasParentComponent(path + std::min(before.size(), std::strlen(path))));
}

void FuzzRelated(const std::string& stored, const std::string& known, uint8_t place) {
  VD_Arc::_VDArcID id{};
  std::strncpy(id.path, stored.c_str(), sizeof id.path - 1);
  _STUB_FILE_INFO reference{};
  std::strncpy(reference.path, known.c_str(), sizeof reference.path - 1);
  _STUB_FILE_INFO out{};
  VD_ArcSupp::VD_ArcSupp_GetPathInfoFromArcID(
      nullptr, &id, &out, &reference, static_cast<VD_ArcSupp::VDArcRelatedPlace>(place & 7));
  Check(strnlen(out.path, sizeof out.path) < sizeof out.path);
  const std::string found = out.path;
  if (found == id.path) return;
  // A moved location: the known index's folder or the one above it, then
  // stored names only.
  const std::string held = reference.path;  // what the record could hold
  const size_t cut = held.find_last_of("/\\");
  const std::string folder = cut == std::string::npos ? std::string() : held.substr(0, cut + 1);
  size_t end = folder.size();
  while (end > 0 && (folder[end - 1] == '/' || folder[end - 1] == '\\')) --end;
  const size_t above = end == 0 ? std::string::npos : folder.find_last_of("/\\", end - 1);
  const std::string parent =
      end == 0 ? folder
               : (above == std::string::npos ? std::string() : folder.substr(0, above + 1));
  const bool inFolder = found.compare(0, folder.size(), folder) == 0;
  Check(inFolder || found.compare(0, parent.size(), parent) == 0);
  Check(!HasParentComponent(found.c_str() + (inFolder ? folder.size() : parent.size())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  const uint8_t place = data[0];
  ++data;
  --size;
  const std::string stored = Next(data, size);
  const std::string known = Next(data, size);
  const std::string name = Next(data, size);
  FuzzFormatPath(known, name, place);
  FuzzRelated(stored, known, place);
  return 0;
}
