// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarcsupp/vdarcsupp_hvadddata.h"

#include <cstddef>
#include <cstring>
#include <memory>

#include "engine/api/stubfileinfo.h"
#include "engine/base/guarded.h"
#include "engine/base/handles.h"
#include "engine/base/logfile.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginepaths.h"
#include "prim/ptrslist.h"

namespace VD_ArcSuppHv {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The first separator at or after the given place, which may be that place itself; null when the
// string ends first.
const char* NextSeparator(const char* at) {
  while (*at && !IsSeparator(*at)) ++at;
  return *at ? at : nullptr;
}

// Why a path cannot be backed up as it is; JRV_OK with *part set (or
// null for a snapshot's local path) when it can.
JRV_STATUS CheckPath(CStubMan* man, const std::string& path, bool snapshot, CPartition** part,
                     CLogFile* log) {
  *part = nullptr;
  if (EnginePaths::IsWin32PathLocal(path.c_str())) {
    // A snapshot's local path is accepted without looking up a partition; *part stays null, and
    // AddFile then records the path without a volume.
    if (snapshot) return JRV_OK;
    // GetPartByPath is given a writable, terminated buffer of its own, so the caller's string is
    // not exposed to changes.
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    *part = man ? man->GetPartByPath(copy.data(), 0) : nullptr;
    if (!*part) {
      LogPrint(log,
               "!!!Error: Can't get physical partition of container '%s' ... Failed (Result = "
               "0x%x)\n",
               path.c_str(), JRV_E_INCOMPATIBLE_DATA);
      return JRV_E_INCOMPATIBLE_DATA;
    }
    if (!(*part)->IsVssPrepared()) {
      LogPrint(log,
               "!!!Error: Can't init VSS for physical partition of container '%s' ... Restart is "
               "required (Result = 0x%x)\n",
               path.c_str(), JRV_E_VSS_UNAVAILABLE);
      return JRV_E_VSS_UNAVAILABLE;
    }
    return JRV_OK;
  }
  if (CStubManBase::IsWin32PathUnc(path.c_str())) {
    // Both outcomes refuse a network path, with or without a snapshot; the code only tells a path
    // that names something below its share from one that does not.
    if (VD_ArcSuppHv_GetFileNameFromSmbPath(path.c_str())) return JRV_E_VSS_UNAVAILABLE;
    LogPrint(log,
             "!!!Error: Can't get file share filename of container '%s' ... Failed (Result = "
             "0x%x)\n",
             path.c_str(), JRV_E_VD_NAME_CHARS);
    return JRV_E_VD_NAME_CHARS;
  }
  return JRV_E_HV_DISK_PATH;
}

// With a partition the record is a volume path tied to its handle; without one, kind and handle
// stay zero.
JRV_STATUS AddFile(const std::string& path, CPartition* part, PtrsList<_STUB_FILE_INFO>* files) {
  // A path as long as the field is refused as well, since the terminator copied below needs one
  // byte more.
  if (path.size() >= sizeof(_STUB_FILE_INFO::path)) return JRV_E_HV_DISK_PATH;
  auto file = std::make_unique<_STUB_FILE_INFO>();
  std::memset(file.get(), 0, sizeof *file);
  if (part) {
    file->kind = SFI_VOLUME_PATH;
    file->partHandle = HandleOf(part);
  }
  std::memcpy(file->path, path.c_str(), path.size() + 1);
  if (!files->addToTail(file.get()).isValid()) return JRV_E_NO_MEMORY;
  // Released only after the list took the record: a refused one is still freed by the unique_ptr,
  // and an accepted one is not freed twice.
  static_cast<void>(file.release());  // the list holds it now
  return JRV_OK;
}

}  // namespace

// Writes the head, then each path with its zero byte, then one more zero byte that ends the list.
// "C:\a.vhdx" and "D:\b" take 10 and 5 bytes, so 16 follow the head with the final one.
std::vector<uint8_t> VD_ArcSuppHv_MakeHvAddData(const GUID& machine, bool snapshot, uint32_t state,
                                                const std::vector<std::string>& paths) {
  VDHvAddData head{};
  head.machine = machine;
  head.flags = snapshot ? VDHV_ADD_SNAPSHOT : 0;
  head.state = state;
  std::vector<uint8_t> out(reinterpret_cast<const uint8_t*>(&head),
                           reinterpret_cast<const uint8_t*>(&head) + sizeof head);
  for (const std::string& p : paths) {
    // A path ends at its first zero byte: the list holds no empty path.
    const size_t n = strnlen(p.c_str(), p.size());
    // An empty entry would read as the end of the list and hide the paths after it.
    if (n == 0) continue;
    out.insert(out.end(), p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
    out.push_back(0);
  }
  out.push_back(0);
  return out;
}

JRV_STATUS VD_ArcSuppHv_ParseHvAddData(const uint8_t* data, size_t length, HvAddDataView* out) {
  if (!data || !out) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(VDHvAddData)) return JRV_E_PARAM_TOO_SMALL;
  return Guarded(JRV_E_NO_MEMORY, JRV_E_INTERNAL, [&]() -> JRV_STATUS {
    VDHvAddData head;
    // Copied out rather than read in place, because the data may start at any address.
    std::memcpy(&head, data, sizeof head);
    out->machine = head.machine;
    out->snapshot = (head.flags & VDHV_ADD_SNAPSHOT) != 0;
    out->state = head.state;
    out->paths.clear();
    const char* at = reinterpret_cast<const char*>(data) + sizeof head;
    const char* end = reinterpret_cast<const char*>(data) + length;
    for (;;) {
      const size_t n = strnlen(at, static_cast<size_t>(end - at));
      // Must come before the test for an empty path. After "ab" and a single zero byte, the next
      // round starts at the end with n 0, which would otherwise pass for the closing zero byte.
      if (at + n == end) return JRV_E_PARAM_TOO_SMALL;  // no end inside the data
      if (n == 0) return JRV_OK;
      out->paths.emplace_back(at, n);
      at += n + 1;
    }
  });
}

// The first path that fails ends the walk. By then `paths` already has the full list, and `files`
// keeps the records added for the paths before it.
JRV_STATUS VD_ArcSuppHv_GetDrivePathsFromHvAddData(CStubMan* man, const uint8_t* data,
                                                   size_t length, std::vector<std::string>* paths,
                                                   PtrsList<_STUB_FILE_INFO>* files,
                                                   CLogFile* log) {
  return Guarded(JRV_E_NO_MEMORY, JRV_E_INTERNAL, [&]() -> JRV_STATUS {
    HvAddDataView view;
    if (JRV_STATUS rc = VD_ArcSuppHv_ParseHvAddData(data, length, &view)) return rc;
    if (paths) *paths = view.paths;
    if (view.paths.empty()) {
      LogPrint(log,
               "!!!Error: List of virtual container drives is empty ... Failed (Result = 0x%x)\n",
               JRV_E_HV_MACHINE_INFO);
      return JRV_E_HV_MACHINE_INFO;
    }
    // A caller that wants only the names passes no file list, and the paths are then not checked.
    if (!files) return JRV_OK;
    for (const std::string& p : view.paths) {
      CPartition* part = nullptr;
      if (JRV_STATUS rc = CheckPath(man, p, view.snapshot, &part, log)) return rc;
      if (JRV_STATUS rc = AddFile(p, part, files)) return rc;
    }
    return JRV_OK;
  });
}

// Expects two backslashes, a server and a share, and answers with the rest from its separator on:
// "\\srv\vm\d.vhdx" gives "\d.vhdx", while "\\srv\vm" gives null. The result points into the
// argument and lives as long as it does.
const char* VD_ArcSuppHv_GetFileNameFromSmbPath(const char* path) {
  if (!path || path[0] != '\\' || path[1] != '\\' || !path[2] || path[2] == '\\') return nullptr;
  const char* server = NextSeparator(path + 2);
  if (!server) return nullptr;
  const char* share = server + 1;
  if (!*share || IsSeparator(*share)) return nullptr;
  return NextSeparator(share);
}

}  // namespace VD_ArcSuppHv
