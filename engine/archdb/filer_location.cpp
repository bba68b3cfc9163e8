// SPDX-License-Identifier: GPL-2.0-or-later
// Location texts: their kinds, the partition locator written and read, and
// how a CFiler turns a location into a partition and a path on it. A
// location comes from the settings or from the engine's callers; every
// number in a locator is parsed with bounds, and every text is cut to its
// buffer.
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/actblocks_part.h"
#include "engine/api/objid.h"
#include "engine/archdb/filer.h"
#include "engine/archtable/archlog.h"
#include "engine/base/enginestate.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/part.h"
#include "prim/byteorder.h"
#include "unitext/unitext.h"

namespace ArchiveDirectory {

namespace {

constexpr char kSearch[] = "search://";
constexpr char kFile[] = "file://";
constexpr char kOmvl[] = "omvl://";
constexpr char kBk[] = "bk://";

bool StartsWith(const char* text, const char* prefix) {
  return text && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Digits only (no sign, no blanks); false on overflow of the target.
template <class U>
bool ParseNumber(const char* p, U* out) {
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  U value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    const U digit = static_cast<U>(*p - '0');
    if (value > (static_cast<U>(~U{0}) - digit) / 10) return false;
    value = static_cast<U>(value * 10 + digit);
  }
  *out = value;
  return true;
}

// The element's number when the element is present; false when it is
// present and its number does not parse.
template <class U>
bool ElementNumber(const char* text, const char* element, U* out, bool* present) {
  const char* at = std::strstr(text, element);
  *present = at != nullptr;
  return !at || ParseNumber(at + std::strlen(element), out);
}

std::string CurrentDirectory() {
  if (g_currentDirectory) return g_currentDirectory;
  char cwd[1024];
  if (!::getcwd(cwd, sizeof cwd)) return std::string();
  std::string dir = cwd;
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// Copies text into out (room bytes) when it fits with its terminator.
bool Fits(const std::string& text, char* out, size_t room) {
  if (text.size() >= room) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

int get_default_arcDB_location(char* out) {
  if (!out) return 0;
  std::memcpy(out, kDefaultLocation, sizeof kDefaultLocation);
  return static_cast<int>(sizeof kDefaultLocation - 1);
}

bool IsPrefixSearch(const char* text) { return StartsWith(text, kSearch); }
bool IsPrefixMounted(const char* text) { return StartsWith(text, kFile); }

const char* SkipLocationPrefix(const char* text) {
  if (!text) return nullptr;
  const char* end = text + std::strlen(text);
  if (StartsWith(text, kOmvl)) {
    const char* element = std::strstr(text, "primary");
    if (!element) element = std::strstr(text, "logical");
    if (!element) element = std::strstr(text, "partstart");
    if (!element) return end;
    const char* slash = std::strchr(element, '/');
    if (!slash) slash = std::strchr(element, '\\');
    return slash ? slash + 1 : end;
  }
  const char* colon = std::strchr(text, ':');
  if (!colon) return end;
  // Past "://", never past the end.
  const char* path = colon;
  for (int i = 0; i < 3 && *path; ++i) ++path;
  return path;
}

int correct_slashes_for_omvl(char* text) {
  if (!text) return 0;
  int n = 0;
  for (; text[n]; ++n)
    if (text[n] == '\\') text[n] = '/';
  return n;
}

int FormatOMVLPath(CPartition* part, char* out, const char* path) {
  if (!out) return 0;
  out[0] = 0;
  if (!CPartition::Valid(part)) return 0;
  ObjID_tag id{};
  if (part->GetID(&id) != JRV_OK) return 0;

  if (!path) path = "";
  if (path[0] == '/' || path[0] == '\\')
    path += 1;
  else if (path[0] == ':' && (path[1] == '/' || path[1] == '\\'))
    path += 2;
  else if (std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
           (path[2] == '/' || path[2] == '\\'))
    path += 3;

  char buf[kFilerTextRoom];
  int n = std::snprintf(buf, sizeof buf, "%shard%u/", kOmvl, uint32_t(id.diskNumber));
  const auto* g = reinterpret_cast<const uint8_t*>(&id.diskGuid);
  const uint32_t w[4] = {le::get<uint32_t>(g), le::get<uint32_t>(g + 4), le::get<uint32_t>(g + 8),
                         le::get<uint32_t>(g + 12)};
  auto append = [&](int written) {
    if (written < 0 || n < 0 || static_cast<size_t>(n) + static_cast<size_t>(written) >= sizeof buf)
      n = -1;
    else
      n += written;
  };
  if (w[0] | w[1] | w[2] | w[3])
    append(std::snprintf(buf + n, sizeof buf - n, "diskguid%u.%u.%u.%u/", w[0], w[1], w[2], w[3]));
  else if (id.mbrId != 0)
    append(std::snprintf(buf + n, sizeof buf - n, "diskmbrid%u/", uint32_t(id.mbrId)));
  if (n < 0) return 0;
  const uint64_t start = id.GetPartStart();
  if (start != 0)
    append(std::snprintf(buf + n, sizeof buf - n, "partstart%llu/",
                         static_cast<unsigned long long>(start)));
  else if (id.partFlags & OBJID_PRIMARY)
    append(std::snprintf(buf + n, sizeof buf - n, "primary%u/", uint32_t(id.partNumber)));
  else
    append(std::snprintf(buf + n, sizeof buf - n, "logical%u/", uint32_t(id.partNumber)));
  if (n < 0) return 0;
  append(std::snprintf(buf + n, sizeof buf - n, "%s", path));
  if (n < 0) return 0;
  correct_slashes_for_omvl(buf);
  std::memcpy(out, buf, static_cast<size_t>(n) + 1);
  return n;
}

int ConvertPathToAbsoluteOMVLPath(char* out, const char* location, const char* name,
                                  CStubMan* man) {
  constexpr size_t kWork = 780;
  if (!out) return 0;
  out[0] = 0;
  if (!location || !*location || !name || !*name || IsPrefixSearch(location)) return 0;
  const char* rest = SkipLocationPrefix(location);
  if (!rest || !*rest) return 0;
  std::string result = location;

  if (IsPrefixMounted(location)) {
    std::string path = rest;
    if (path[0] == '.') {
      size_t dots = 0;
      while (dots < path.size() && path[dots] == '.') ++dots;
      if (dots >= path.size() || (path[dots] != '/' && path[dots] != '\\')) return 0;
      const std::string tail = path.substr(dots + 1);
      std::string current = CurrentDirectory();
      if (dots == 2) {
        // The parent of the current directory.
        if (current.size() < 2) return 0;
        current.pop_back();
        const size_t cut = current.find_last_of("/\\");
        if (cut == std::string::npos) return 0;
        current.resize(cut + 1);
        if (current.empty()) return 0;
      }
      path = current + tail;
    }
    // A drive letter the manager knows, or nothing: host paths that begin
    // with a slash have no drive.
    const int letter = std::tolower(static_cast<unsigned char>(path[0]));
    if (letter < 'a' || letter > 'z' || !man) return 0;
    CPartition* part = man->GetPartByLetter(static_cast<uint16_t>(letter));
    if (!part) return 0;
    char formed[kFilerTextRoom];
    if (FormatOMVLPath(part, formed, path.c_str()) == 0) return 0;
    result = formed;
  }
  if (result.empty() || (result.back() != '/' && result.back() != '\\')) result += '/';
  result += name;
  if (result.size() >= kWork) return 0;
  std::memcpy(out, result.c_str(), result.size() + 1);
  return static_cast<int>(result.size() + 1);
}

CFiler::CFiler() {
  m_name[0] = 0;
  m_location[0] = 0;
  m_finalPath[0] = 0;
  m_tempPath[0] = 0;
}

bool CFiler::IsSearch() const { return StartsWith(m_location, kSearch); }
bool CFiler::IsMounted() const { return StartsWith(m_location, kFile); }
bool CFiler::IsOmvl() const { return StartsWith(m_location, kOmvl); }
bool CFiler::IsBackupKist() const { return StartsWith(m_location, kBk); }

void CFiler::EnsureUTF8(char* text) {
  if (!text || utf8stoutf16s(nullptr, text, 0) >= 0) return;
  char converted[kFilerTextRoom] = {};
  if (mbstoutf8s(converted, text, kFilerTextRoom - 1) >= 0)
    std::memcpy(text, converted, kFilerTextRoom);
}

void CFiler::setLocation(const char* text, bool resolved) {
  m_location[0] = 0;
  m_volume = nullptr;
  if (!text) text = "";
  const size_t n = std::strlen(text);
  if (n >= kFilerTextRoom) {
    logprintf("Archive DB failed to set location due to buffer overflow (%s)\n", text);
    return;
  }
  // The scheme is lower-cased; the path keeps its case, because the host's
  // folders are told apart by case.
  std::memcpy(m_location, text, n + 1);
  const char* scheme = std::strstr(m_location, "://");
  const size_t schemeEnd = scheme ? static_cast<size_t>(scheme - m_location) : 0;
  for (size_t i = 0; i < schemeEnd; ++i)
    m_location[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(m_location[i])));
  EnsureUTF8(m_location);
  if (IsSearch()) return;
  CPartition* part = GetVolume();
  if (!part) {
    logprintf("Archive DB failed to obtain the volume by location (%s)\n", m_location);
    return;
  }
  if (resolved) {
    m_volume = part;
    return;
  }
  if (!FormatLocation(part))
    logprintf("Archive DB failed to check the volume location (%s)\n", m_location);
}

void CFiler::setName(const char* text) {
  m_name[0] = 0;
  size_t n = 0;
  bool tooLong = false;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '/' || *p == '\\') {
      n = 0;
      tooLong = false;
      continue;
    }
    if (n + 1 >= kFilerTextRoom) {
      tooLong = true;
      continue;
    }
    m_name[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
  m_name[tooLong ? 0 : n] = 0;
  if (m_name[0] == 0) std::memcpy(m_name, kDefaultName, sizeof kDefaultName);
  EnsureUTF8(m_name);
}

CPartition* CFiler::GetVolume() {
  CStubMan* man = stubGetMan(0);
  if (!man) return nullptr;
  CPartition* part = nullptr;
  if (IsBackupKist()) {
    part = man->GetBkPart();
  } else if (IsOmvl()) {
    ObjID_tag id{};
    if (!GetObjId(id)) return nullptr;
    part = dynamic_cast<CPartition*>(man->GetObjByID(&id, 0, nullptr));
  } else if (IsMounted()) {
    std::string path = SkipPrefix();
    if (!path.empty() && path[0] == '.') path = CurrentDirectory();
    char buffer[1024];
    if (path.size() >= sizeof buffer) return nullptr;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    part = man->GetPartByPath(buffer, 0);
  }
  return CPartition::Valid(part) ? part : nullptr;
}

bool CFiler::GetObjId(ObjID_tag& id) const {
  if (!IsOmvl()) return false;
  id.objType = OBJ_TYPE_BASIC_VOLUME;
  bool present = false;
  uint32_t number = 0;
  if (!ElementNumber(m_location, "//hard", &number, &present)) return false;
  if (present) id.diskNumber = number;
  if (!ElementNumber(m_location, "/diskmbrid", &number, &present)) return false;
  if (present) id.mbrId = number;
  if (const char* at = std::strstr(m_location, "/diskguid")) {
    // Four numbers joined by dots, in the order their words lie in the GUID.
    const char* p = at + std::strlen("/diskguid");
    uint8_t guid[16];
    for (int i = 0; i < 4; ++i) {
      uint32_t word = 0;
      if (!ParseNumber(p, &word)) return false;
      le::put<uint32_t>(guid + 4 * i, word);
      while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
      if (i < 3 && *p++ != '.') return false;
    }
    std::memcpy(&id.diskGuid, guid, sizeof guid);
  }
  uint64_t start = 0;
  if (!ElementNumber(m_location, "/partstart", &start, &present)) return false;
  if (present) {
    id.partStart = start;
    id.partFlags = uint32_t(id.partFlags) | OBJID_START64_VALID;
  }
  if (!ElementNumber(m_location, "/primary", &number, &present)) return false;
  if (present) {
    id.partNumber = number;
    id.partFlags = OBJID_PRIMARY;
  } else {
    if (!ElementNumber(m_location, "/logical", &number, &present)) return false;
    if (present) id.partNumber = number;
  }
  return true;
}

bool CFiler::FormatLocation(CPartition* part) {
  const char* raw = SkipPrefix();
  const char* rel = raw;
  if (const char* colon = std::strchr(rel, ':')) rel = colon + 1;
  while (*rel == '.') ++rel;
  while (*rel == '/' || *rel == '\\') ++rel;

  m_volume = nullptr;
  std::string result;
  if (!part) {
    result = kDefaultLocation;
  } else if (part->IsBackupKist()) {
    result = std::string(kBk) + rel;
  } else if (part->IsMounted(0)) {
    _PARTITION_INFO info{};
    if (part->GetInfo(&info) != JRV_OK) return false;
    info.mountPath[sizeof info.mountPath - 1] = 0;
    const std::string mount = info.mountPath;
    if (raw[0] == '.')
      result = std::string(kFile) + CurrentDirectory() + raw;
    else if (!mount.empty() && std::strncmp(raw, mount.c_str(), mount.size()) == 0)
      result = std::string(kFile) + raw;
    else
      result = std::string(kFile) + mount + "/" + rel;
  } else {
    char formed[kFilerTextRoom];
    if (FormatOMVLPath(part, formed, rel) == 0) return false;
    result = formed;
  }
  if (result.empty() || result.size() >= kFilerTextRoom) return false;
  m_volume = part;
  Fits(result, m_location, sizeof m_location);
  EnsureUTF8(m_location);
  return true;
}

char* CFiler::GetFilePath(char* out) const {
  if (!out) return out;
  out[0] = 0;
  std::string p = SkipPrefix();
  std::string path;
  const bool endsWithSlash = p.empty() || p.back() == '/' || p.back() == '\\';
  if (IsOmvl() || IsBackupKist()) {
    if (!p.empty() && (p[0] == '/' || p[0] == '\\')) p.erase(0, 1);
    path = "/" + p + (p.empty() || p.back() == '/' || p.back() == '\\' ? "" : "/") + m_name;
    for (char& c : path)
      if (c == '\\') c = '/';
  } else {
    path = p + (endsWithSlash ? "" : "/") + m_name;
  }
  Fits(path, out, kFilerTextRoom);
  return out;
}

bool CFiler::IsRootLocation() const {
  const char* p = SkipPrefix();
  if (const char* colon = std::strchr(p, ':')) p = colon + 1;
  while (*p == '.') ++p;
  while (*p == '/' || *p == '\\') ++p;
  return *p == 0;
}

}  // namespace ArchiveDirectory
