// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarc/vdarcfiles.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>

#include "engine/boot/bifind.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdarc/vdarcwalk.h"

namespace VD_Arc {

namespace {

constexpr const char* kContainerExtensions[] = {"vmdk", "vhd", "qvhd", "vhdx"};

bool Digits(std::string_view s, size_t min, size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool Is(std::string_view s, std::string_view prefix, std::string_view* rest) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  *rest = s.substr(prefix.size());
  return true;
}

bool EndsWith(std::string_view s, std::string_view tail, std::string_view* head) {
  if (s.size() < tail.size() || s.substr(s.size() - tail.size()) != tail) return false;
  *head = s.substr(0, s.size() - tail.size());
  return true;
}

// What may follow a container's stem in the name of one of its files: its
// own extension, the link and template files of a difference image
// (after the whole name or after the stem), the split parts of a QVHD
// (".q01" to ".q99", then ".100" on) and its extents ("_e00.qbe"), the
// extents of a VMDK ("-flat.vmdk", "-delta.vmdk", "-s001.vmdk",
// "-f001.vmdk").
bool IsCompanionTail(std::string_view tail, std::string_view ext) {
  std::string_view rest;
  if (tail == ext) return true;
  if (Is(tail, ext, &rest) && (rest == ".meta" || rest == ".ref")) return true;
  if (tail == ".meta" || tail == ".ref") return true;
  if (Is(tail, ".q", &rest) && Digits(rest, 2, 2)) return true;
  if (Is(tail, ".", &rest) && Digits(rest, 3, 3)) return true;
  std::string_view number;
  if (Is(tail, "_e", &rest) && EndsWith(rest, ".qbe", &number) && Digits(number, 2, 3)) return true;
  if (tail == "-flat.vmdk" || tail == "-delta.vmdk") return true;
  if ((Is(tail, "-s", &rest) || Is(tail, "-f", &rest)) && EndsWith(rest, ".vmdk", &number) &&
      Digits(number, 3, 4))
    return true;
  return false;
}

bool IsCompanion(std::string_view entry, std::string_view container) {
  const size_t dot = container.rfind('.');
  const std::string_view stem = container.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : container.substr(dot);
  std::string_view tail;
  return Is(entry, stem, &tail) && IsCompanionTail(tail, ext);
}

// The folder of the index file: its path up to the last "/", without it;
// "/" stays the root and a bare name lies in the working folder (on a
// volume, its root).
std::string FolderOf(const char* indexPath, bool onVolume) {
  const char* slash = std::strrchr(indexPath, '/');
  if (!slash) return onVolume ? "" : ".";
  if (slash == indexPath) return "/";
  return std::string(indexPath, static_cast<size_t>(slash - indexPath));
}

uint64_t CompanionsSize(void* volume, const std::string& folder, const char* name,
                        const _NetCredentials* credentials) {
  uint64_t total = 0;
  void* cursor = nullptr;
  tbi_FindData entry{};
  const char* dir = folder.empty() ? nullptr : folder.c_str();
  while (BI_EnumFiles(volume, &cursor, entry, dir, credentials)) {
    if (!entry.isDirectory && IsCompanion(entry.name, name)) total += entry.size;
    entry = tbi_FindData{};
  }
  BI_CloseEnumFiles(volume, cursor);
  return total;
}

uint64_t DiskFilesSize(void* volume, const std::string& folder, const _VDArcDisk* disk,
                       const _NetCredentials* credentials) {
  if (!VD_Arc_IsContainerFileName(disk->fileName, sizeof disk->fileName)) return 0;
  return CompanionsSize(volume, folder, disk->fileName, credentials);
}

}  // namespace

bool VD_Arc_IsContainerFileName(const char* name, size_t field) {
  if (!name || field == 0) return false;
  const size_t length = strnlen(name, field);
  if (length == 0 || length == field) return false;
  const std::string_view text(name, length);
  if (text == "." || text == "..") return false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  const size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext(text.substr(dot + 1));
  for (const char* known : kContainerExtensions)
    if (strcasecmp(ext.c_str(), known) == 0) return true;
  return false;
}

bool VD_Arc_IsContainerCompanion(const char* entry, const char* container) {
  return entry && container && IsCompanion(entry, container);
}

JRV_STATUS VD_Arc_FormatVDArcDiskPath(const _VDArcDisk* disk, char* path, size_t size) {
  if (!disk || !path || size == 0) return JRV_E_BAD_PARAMETER;
  if (!VD_Arc_IsContainerFileName(disk->fileName, sizeof disk->fileName))
    return JRV_E_INVALID_ARCHIVE;
  const size_t held = strnlen(path, size);
  if (held == size) return JRV_E_BAD_PARAMETER;  // not a text
  const char* slash = static_cast<const char*>(::memrchr(path, '/', held));
  const size_t keep = slash ? static_cast<size_t>(slash - path) + 1 : 0;
  const size_t name = std::strlen(disk->fileName);
  if (keep + name + 1 > size) return JRV_E_INVALID_PATH;
  std::memcpy(path + keep, disk->fileName, name + 1);
  return JRV_OK;
}

uint64_t VD_Arc_GetArcSize(const VDArc* arc, CPartition* part, const char* indexPath,
                           const _NetCredentials* credentials, const _VDArcDisk* disk) {
  if (!arc || !indexPath) return 0;
  void* volume = nullptr;
  const bool throughLibrary = part && part->IsOmvlRequired(0, 1);
  if (throughLibrary) {
    volume = part->GetVolumeRWBlock(VOLACC_READ_ONLY);
    if (!volume) return 0;
  }
  uint64_t total = 0;
  tbi_FindData index{};
  if (BI_FindFile(volume, indexPath, index, credentials) && !index.isDirectory) {
    total = index.size;
    const std::string folder = FolderOf(indexPath, volume != nullptr);
    if (disk) {
      total += DiskFilesSize(volume, folder, disk, credentials);
    } else {
      for (uint32_t i = 0;; ++i) {
        JRV_STATUS rc = JRV_OK;
        const _VDArcDisk* d = VD_Arc_GetVDArcDisk(arc, i, &rc, VDRecords::All);
        if (!d) break;
        total += DiskFilesSize(volume, folder, d, credentials);
      }
    }
  }
  if (throughLibrary) part->ReleaseVolumeRWBlock();
  return total;
}

}  // namespace VD_Arc
