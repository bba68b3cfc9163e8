// SPDX-License-Identifier: GPL-2.0-or-later
// Copies of boot files inside volumes: read whole, written under a
// temporary name and renamed into place.
#include "engine/stub1/copy/volumecopy.h"

#include "engine/boot/bifind.h"
#include "engine/platform/omvl/omvlbridge.h"

namespace {
// Folders nested deeper than this are not copied (a damaged volume may
// loop).
constexpr int kMaxDepth = 16;
}  // namespace

// Reads a whole small file of a volume; false when it is missing or too big.
bool ReadVolumeFile(OMVL::CRWBlock* block, const char* path, std::vector<uint8_t>* data) {
  COMVLFile* f = OMVLOpenFile(block, OMVL_NAME_UTF8, path, "rb");
  if (!f) return false;
  uint64_t size = 0;
  bool ok = OMVLGetFileSize(f, &size) == 0 && size <= kVolumeCopyFileLimit;
  if (ok) {
    data->resize(size);
    uint32_t done = 0;
    ok = size == 0 ||
         (OMVLReadFile(f, data->data(), static_cast<uint32_t>(size), &done) == 0 && done == size);
  }
  OMVLCloseFile(f);
  return ok;
}

// Writes a new file whole under a temporary name and then renames it, so
// that a file of the final name is never a cut-short copy (which a later
// run would take as present). An existing file is left as it is.
bool PlaceVolumeFile(OMVL::CRWBlock* block, const std::string& path,
                     const std::vector<uint8_t>& data) {
  uint32_t attributes = 0, attributes2 = 0;
  if (OMVLGetFileAttributes(block, OMVL_NAME_UTF8, path.c_str(), &attributes, &attributes2) == 0)
    return true;
  const std::string temporary = path + ".vxnew";
  OMVLDeleteFile(block, OMVL_NAME_UTF8, temporary.c_str());
  COMVLFile* f = OMVLOpenFile(block, OMVL_NAME_UTF8, temporary.c_str(), "wb");
  if (!f) return false;
  uint32_t done = 0;
  bool ok = data.empty() ||
            (OMVLWriteFile(f, data.data(), static_cast<uint32_t>(data.size()), &done) == 0 &&
             done == data.size());
  ok = OMVLFFlush(f) == 0 && ok;
  ok = OMVLCloseFile(f) == 0 && ok;
  if (ok) ok = OMVLRenameFile(block, OMVL_NAME_UTF8, temporary.c_str(), path.c_str()) == 0;
  if (!ok) OMVLDeleteFile(block, OMVL_NAME_UTF8, temporary.c_str());
  return ok;
}

namespace {

bool CopyDir(OMVL::CRWBlock* block, const std::string& from, const std::string& to, int depth) {
  if (depth > kMaxDepth) return false;
  uint32_t a = 0, a2 = 0;
  if (OMVLGetFileAttributes(block, OMVL_NAME_UTF8, to.c_str(), &a, &a2) != 0 &&
      OMVLCreateDir(block, OMVL_NAME_UTF8, to.c_str()) != 0)
    return false;
  std::vector<std::pair<std::string, bool>> entries;
  void* cursor = nullptr;
  tbi_FindData data{};
  while (BI_EnumFiles(block, &cursor, data, from.c_str(), nullptr)) {
    const std::string name = data.name;
    if (name.empty() || name == "." || name == "..") continue;
    entries.emplace_back(name, data.isDirectory != 0);
  }
  BI_CloseEnumFiles(block, cursor);
  for (const auto& [name, isDir] : entries) {
    std::string source = from;
    source.append("/").append(name);
    std::string target = to;
    target.append("/").append(name);
    if (isDir) {
      if (!CopyDir(block, source, target, depth + 1)) return false;
      continue;
    }
    std::vector<uint8_t> bytes;
    if (!ReadVolumeFile(block, source.c_str(), &bytes) || !PlaceVolumeFile(block, target, bytes))
      return false;
  }
  return true;
}

}  // namespace

bool CopyVolumeDir(OMVL::CRWBlock* block, const std::string& from, const std::string& to) {
  return CopyDir(block, from, to, 0);
}
