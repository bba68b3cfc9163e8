// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/arcsplitcount.h"

#include <new>
#include <set>
#include <string>

#include "polder/cnafile.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"

namespace {

// The file name of the first reference of role "next part", empty when the
// header names none (or its areas are damaged).
std::string NextPartName(std::vector<uint8_t>& header) {
  if (polder::CheckHeader(header.data(), header.size()) != JRV_OK) return {};
  auto* h = reinterpret_cast<polder::IMGHDR*>(header.data());
  polder::RefWalker walk(h->GetRefArea(), h->GetRefSize(), h->ref_count);
  const uint8_t* record = nullptr;
  size_t size = 0;
  while (walk.Next(&record, &size)) {
    const auto* ref = reinterpret_cast<const polder::imgref_*>(record);
    if (!ref->HasRole(polder::RefRole::kNextPart)) continue;
    const char* name = imgRef_GetFileName(ref);
    return name ? std::string(name) : std::string();
  }
  return {};
}

// Reads the whole header of the open part into `header`: its fixed part,
// then as much more as its length asks (bounded as the container bounds
// it).
bool ReadPartHeader(CNAFile* file, std::vector<uint8_t>& header) {
  try {
    header.assign(polder::kHeaderFixedBytes, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (file->SetFilePointer(0) != 0 || file->ReadFile(header.data(), polder::kHeaderFixedBytes) != 0)
    return false;
  const uint32_t length = reinterpret_cast<const polder::IMGHDR*>(header.data())->header_size;
  if (length <= polder::kHeaderFixedBytes) return true;
  if (length > polder::kMaxHeaderBytes || length > file->GetFileSize()) return false;
  try {
    header.resize(length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return file->ReadFile(header.data() + polder::kHeaderFixedBytes,
                        length - polder::kHeaderFixedBytes) == 0;
}

}  // namespace

uint64_t CountArchiveSplits(std::vector<uint8_t>& header, uint32_t& files, CNAFile* file,
                            const char* stopName) {
  uint64_t total = 0;
  std::set<std::string> seen;
  if (stopName && *stopName) seen.insert(stopName);
  for (size_t walked = 0; file && walked < kMaxCountedParts; ++walked) {
    const std::string next = NextPartName(header);
    if (next.empty() || !seen.insert(next).second) break;
    if (file->OpenCreateFile(next.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0) break;
    ++files;
    total += file->GetFileSize();
    const bool read = ReadPartHeader(file, header);
    file->CloseFile();
    if (!read) break;
  }
  std::vector<uint8_t>().swap(header);
  return total;
}
