// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarcsupp/vdarcsupp_cdp.h"

#include <cstring>
#include <string>

#include "engine/api/actblocks_increment.h"
#include "engine/api/vdbasicinfo.h"
#include "engine/api/vdlocator.h"
#include "engine/base/logfile.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginepaths.h"
#include "polder/cnafile.h"
#include "unitext/unitext.h"

// Named apart: sources of a folder are compiled together.
namespace cdpnames {
namespace {

// The types a task may keep its containers in; the extension names them.
constexpr uint32_t kHddContainer = 5, kVdiContainer = 6;

// A name built in the task's name room is taken only whole: a cut name
// would point elsewhere.
bool Take(const char* text, int n, std::string* out) {
  // The sign is tested before the cast, since a negative length turned unsigned would be huge.
  // With 1024 bytes of room, lengths from 1023 up are refused, so the longest name taken has 1022
  // bytes. On a refusal `out` keeps its old value.
  if (n < 0 || static_cast<uint32_t>(n) >= VD_ArcSupp::kCdpPathBytes - 1) return false;
  out->assign(text);
  return true;
}

// Folders and files count alike, and a query that fails for whatever reason reads as "not there".
bool Exists(CNAFile* storage, const std::string& path) {
  return storage->GetFileAttributes(path.c_str()) != NAFILE_FAIL;
}

}  // namespace
}  // namespace cdpnames

namespace VD_ArcSupp {

// The results are string literals, so CdpRequestView and CdpTaskNames can keep the bare pointer
// without owning it.
const char* VD_ArcSupp_CdpExtension(uint32_t containerType) {
  switch (containerType) {
    case VD_CONTAINER_VMDK:
      return "vmdk";
    case VD_CONTAINER_VHD:
      return "vhd";
    case cdpnames::kHddContainer:
      return "hdd";
    case cdpnames::kVdiContainer:
      return "vdi";
    case VD_CONTAINER_VHDX:
      return "vhdx";
    default:
      return nullptr;
  }
}

bool VD_ArcSupp_CdpTaskNameValid(const char* name) {
  if (!name || !*name) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return EnginePaths::IsWin32PathValid(name, false) && !std::strchr(name, '/') &&
         !std::strchr(name, '\\');
}

// Fills task, masks and maskLength; `ext` is left to VD_ArcSupp_CdpCheckLocation. The block is
// both read and written here, and `out->masks` points into it, so the view must not outlive the
// block.
JRV_STATUS VD_ArcSupp_CdpCheckTask(void* block, uint32_t length, CdpRequestView* out) {
  if (!block || !out) return JRV_E_BAD_PARAMETER;
  if (length < kMakeCdpIncrementMinLength) return JRV_E_PARAM_TOO_SMALL;
  auto* request = static_cast<_MAKE_CDP_INCREMENT_INFO*>(block);
  char* name = request->taskName;
  // Ends the name inside the caller's own block before it is read as a string. A name that fills
  // the whole field loses its last character.
  name[sizeof request->taskName - 1] = '\0';
  // The name becomes a folder inside the location: nothing that leads out.
  if (!VD_ArcSupp_CdpTaskNameValid(name)) return JRV_E_BAD_PARAMETER;
  const uint32_t masks = request->excludeListLength;
  // The sum is made in 64 bits: a list length of 0xFFFFFFFF would wrap in 32 bits and pass, while
  // here it exceeds whatever a 32-bit `length` can hold.
  if (uint64_t{sizeof *request} + masks > length) return JRV_E_BAD_PARAMETER;
  const char* list = static_cast<const char*>(block) + sizeof *request;
  if (masks != 0 && list[masks - 1] != '\0') return JRV_E_BAD_PARAMETER;
  out->task = name;
  out->maskLength = masks;
  // A list that starts with its NUL holds no mask and gives null, though maskLength still tells
  // the bytes it took, such as 1.
  out->masks = masks != 0 && list[0] != '\0' ? list : nullptr;
  return JRV_OK;
}

// Ends the path in the caller's request in place and sets only `ext` in the view. For a container
// type without an extension, `ext` is left null and the request is refused.
JRV_STATUS VD_ArcSupp_CdpCheckLocation(_MAKE_CDP_INCREMENT_INFO* request, CdpRequestView* out) {
  if (!request || !out) return JRV_E_BAD_PARAMETER;
  _VIRTUAL_DRIVE_LOCATOR& location = request->target;
  if (location.kind != VDL_FILE) return JRV_E_BAD_PARAMETER;
  location.file.path[sizeof location.file.path - 1] = '\0';
  // An empty location would put the task at the root of its volume.
  if (!location.file.path[0]) return JRV_E_BAD_PARAMETER;
  out->ext = VD_ArcSupp_CdpExtension(request->containerKind);
  return out->ext ? JRV_OK : JRV_E_BAD_PARAMETER;
}

// A name like "\\?\Volume{12ab}\" gives "12ab". Without usable braces, disk 1 and start 2048 give
// "Part_1_0000000000000800", so the same disk and start lead to the same key in each run.
std::string VD_ArcSupp_CdpKeyFromVolumeName(const char16_t* volumeName, uint32_t disk,
                                            uint64_t start) {
  if (volumeName && *volumeName) {
    char text[kCdpVolumeNameBytes] = {};
    if (utf16stoutf8s(text, volumeName, sizeof text) > 0) {
      text[sizeof text - 1] = '\0';
      const char* open = std::strchr(text, '{');
      const char* close = std::strrchr(text, '}');
      // "{}" would give an empty key and "}{" a reversed range; both fall through to the disk and
      // start form.
      if (open && close && close > open + 1) return std::string(open + 1, close);
    }
  }
  // The longest text is 5 + 10 + 1 + 16 characters and a NUL, 33 bytes, so this key is not cut.
  char key[64] = {};
  utf8snprintf(key, sizeof key, "Part_%u_%016llx", disk, static_cast<unsigned long long>(start));
  return key;
}

std::string VD_ArcSupp_CdpVolumeKey(CPartition* source) {
  const std::u16string name = source->GetVolumeNameWin32();
  return VD_ArcSupp_CdpKeyFromVolumeName(name.c_str(), source->GetDiskNumber(), source->GetStart());
}

// Needs only `task`, so it can be called before `folder` is set; the other Format* methods build
// on `folder`.
bool CdpTaskNames::FormatTaskFolder(const char* location, std::string* out) const {
  char text[kCdpPathBytes] = {};
  return cdpnames::Take(text, utf8snprintf(text, sizeof text, "%s/%s", location, task.c_str()),
                        out);
}

bool CdpTaskNames::FormatSlotFolder(uint32_t slot, std::string* out) const {
  char text[kCdpPathBytes] = {};
  return cdpnames::Take(text, utf8snprintf(text, sizeof text, "%s/B%03u", folder.c_str(), slot),
                        out);
}

// Slot 7 of task "Daily" with key "12ab" and extension "vhdx" gives
// "<folder>/B007/Daily.12ab.b007.vhdx". `ext` goes to %s as it is and must not be null.
bool CdpTaskNames::FormatBase(uint32_t slot, std::string* out) const {
  char text[kCdpPathBytes] = {};
  return cdpnames::Take(text,
                        utf8snprintf(text, sizeof text, "%s/B%03u/%s.%s.b%03u.%s", folder.c_str(),
                                     slot, task.c_str(), key.c_str(), slot, ext),
                        out);
}

// The base's name with the increment's number before the extension: slot 7, increment 12 give
// "Daily.12ab.b007.i012.vhdx" in folder B007.
bool CdpTaskNames::FormatIncrement(uint32_t slot, uint32_t increment, std::string* out) const {
  char text[kCdpPathBytes] = {};
  return cdpnames::Take(
      text,
      utf8snprintf(text, sizeof text, "%s/B%03u/%s.%s.b%03u.i%03u.%s", folder.c_str(), slot,
                   task.c_str(), key.c_str(), slot, increment, ext),
      out);
}

// "B007/Daily.b007.vhdx" becomes "B007/Daily.b007.pending.vhdx". A dot before the last "/" belongs
// to a folder, so "a.b/file" becomes "a.b/file.pending".
std::string VD_ArcSupp_CdpPendingPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return path + ".pending";
  return path.substr(0, dot) + ".pending" + path.substr(dot);
}

JRV_STATUS VD_ArcSupp_CdpFindSlots(CNAFile* storage, const CdpTaskNames& names, CdpSlots* out,
                                   CLogFile* log) {
  if (!storage || !out || !names.ext) return JRV_E_BAD_PARAMETER;
  *out = CdpSlots{};
  std::string path;
  uint32_t n = 0;
  // Stops at the first missing folder, so slots count as gapless: with B000, B001 and B003
  // present, n is 2 and B001 is taken as the latest.
  for (; n < kCdpSlots; ++n) {
    if (!names.FormatSlotFolder(n, &path)) return JRV_E_BAD_PARAMETER;
    if (!cdpnames::Exists(storage, path)) break;
  }
  if (n == kCdpSlots) {
    if (log) LogPrint(log, "!!!Error: Can not find free base slot ... Failed\n");
    return JRV_E_NO_FREE_ENTRY;
  }
  // No slot yet is a success: `out` stays at its defaults and NewBaseSlot() answers 0.
  if (n == 0) return JRV_OK;
  out->slotFound = true;
  out->slot = n - 1;
  if (!names.FormatSlotFolder(out->slot, &path)) return JRV_E_BAD_PARAMETER;
  if (log) LogPrint(log, "Base slot found    : \"%s\"\n", path.c_str());

  std::string parent;
  if (!names.FormatBase(out->slot, &parent)) return JRV_E_BAD_PARAMETER;
  // A slot whose base never got written holds nothing to build on.
  if (!cdpnames::Exists(storage, parent)) return JRV_OK;
  out->baseFound = true;
  // `parent` trails one container behind the name being probed. With the base, i000 and i001
  // present, the loop ends with i001 as parent and i002 as the new increment; with the base alone,
  // the base is the parent of i000.
  for (uint32_t i = 0; i < kCdpIncrements; ++i) {
    if (!names.FormatIncrement(out->slot, i, &path)) return JRV_E_BAD_PARAMETER;
    if (cdpnames::Exists(storage, path)) {
      parent = path;
      continue;
    }
    out->parent = parent;
    out->increment = path;
    if (log) {
      LogPrint(log, "Parent archive path: \"%s\"\n", parent.c_str());
      LogPrint(log, "New increment path : \"%s\"\n", path.c_str());
    }
    return JRV_OK;
  }
  // Reached with all 1000 increments present: baseFound is set, but `out->parent` and
  // `out->increment` are still empty.
  if (log) LogPrint(log, "!!!Error: Can not find free increment slot ... Failed\n");
  return JRV_E_NO_FREE_ENTRY;
}

}  // namespace VD_ArcSupp
