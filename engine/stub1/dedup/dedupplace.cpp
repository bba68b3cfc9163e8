// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/dedup/dedupplace.h"

#include <cstring>
#include <utility>
#include <vector>

#include "engine/base/locator.h"
#include "engine/base/stubmanbase.h"

namespace DEDUP {
namespace {

// The path inside a volume with '/' between folders and one leading; false
// when a part of it climbs out of the folder before it.
bool VolumePathOf(const std::string& asked, std::string* out) {
  std::string path = asked;
  for (char& c : path)
    if (c == '\\') c = '/';
  // A leading separator is added where it is missing, so "a\b" becomes "/a/b". The loop below
  // relies on it when it starts at 1.
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  for (size_t at = 1; at < path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    // Only a part that is exactly ".." is refused: "/a/../b" fails although it would stay inside
    // the volume, while "/..b" passes.
    if (path.compare(at, end - at, "..") == 0 && end - at == 2) return false;
    at = end + 1;
  }
  *out = std::move(path);
  return true;
}

}  // namespace

std::string JoinDedupPath(const std::string& folder, const std::string& name) {
  // An empty folder gives the bare name, not a path from the root.
  if (folder.empty()) return name;
  const char last = folder.back();
  return (last == '/' || last == '\\') ? folder + name : folder + "/" + name;
}

DedupPlace DedupPlace::OnHost(std::string path) {
  DedupPlace place;
  place.m_path = std::move(path);
  return place;
}

DedupPlace DedupPlace::OnVolume(const ObjID_tag& partition, std::string path) {
  DedupPlace place;
  place.m_onVolume = true;
  place.m_partition = partition;
  place.m_path = std::move(path);
  return place;
}

JRV_STATUS DedupPlace::FromFileInfo(const _STUB_FILE_INFO& file, DedupPlace* place) {
  // The length is bounded by the field, which need not end in a zero.
  const std::string text(file.path, strnlen(file.path, sizeof file.path));
  if (file.kind == SFI_HOST_PATH) {
    *place = OnHost(text);
    return JRV_OK;
  }
  ObjID_tag id{};
  // A handle wins over the identifier in the record, which is read only when the handle is zero.
  if (file.partHandle != 0) {
    if (const JRV_STATUS rc = CStubManBase::GetObjID(uint64_t{file.partHandle}, &id)) return rc;
  } else {
    id = file.partId;
  }
  std::string path;
  if (!VolumePathOf(text, &path)) return JRV_E_BAD_PARAMETER;
  *place = OnVolume(id, std::move(path));
  return JRV_OK;
}

JRV_STATUS DedupPlace::FromLayoutPath(const std::string& text, DedupPlace* place) {
  // Without a manager there is no model to look a partition up in, so even a text starting with
  // "omvl:" is then kept as a host path.
  if (text.compare(0, 5, "omvl:") != 0 || !CStubManBase::Root()) {
    *place = OnHost(text);
    return JRV_OK;
  }
  ObjID_tag id{};
  const char* rest = nullptr;
  if (const JRV_STATUS rc = ParseCustomFilePathString(text.c_str(), &id, &rest, nullptr)) return rc;
  std::string path;
  // A text that names only the partition gives an empty rest, which becomes "/", the volume's
  // root.
  if (!VolumePathOf(rest ? rest : "", &path)) return JRV_E_BAD_PARAMETER;
  *place = OnVolume(id, std::move(path));
  return JRV_OK;
}

void DedupPlace::SetPath(std::string path) { m_path = std::move(path); }

DedupPlace DedupPlace::Child(const std::string& name) const {
  DedupPlace child = *this;
  child.m_path = JoinDedupPath(m_path, name);
  return child;
}

std::string DedupPlace::Connection() const {
  if (!m_onVolume) return m_path;
  // The text is built twice: the first call, with no buffer, obtains the length, the second fills
  // the buffer. A failure of either gives an empty string, so callers get no error code from here.
  int length = 0;
  if (BuildCustomFilePathString(&m_partition, m_path.c_str(), nullptr, &length, nullptr) != JRV_OK)
    return std::string();
  // One more byte than the length, all zeroed, leaves room for the terminator that the conversion
  // to a string below needs.
  std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
  if (BuildCustomFilePathString(&m_partition, m_path.c_str(), text.data(), &length, nullptr) !=
      JRV_OK)
    return std::string();
  return std::string(text.data());
}

}  // namespace DEDUP
