// SPDX-License-Identifier: GPL-2.0-or-later
// Whole-archive services: deleting every part with its side files, the
// archive's sizes and the description of the archived disk.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "polder/cnafile.h"
#include "polder/hdarchive.h"

namespace polder {
namespace {

// Side files named after each part, deleted with it.
constexpr const char* kSideExtensions[] = {".qfm", ".qfi", ".qem", ".qed"};
// Where the handle area keeps the byte disk information reports.
constexpr uint32_t kOldDiskByte = 1;
constexpr uint32_t kDiskByte = 5196;

}  // namespace

uint32_t FormatFilePathWithNewExtention(const char* path, const char* extension, std::string* out) {
  out->clear();
  if (path == nullptr || extension == nullptr) return 0;
  const std::string p(path);
  const size_t dot = p.find_last_of('.');
  const size_t sep = p.find_last_of("/\\");
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return 0;
  *out = p.substr(0, dot) + extension;
  return static_cast<uint32_t>(dot + 5);
}

JRV_STATUS CHDArchive::DeleteArchive() {
  // Every part is listed first: the chain is followed without asking.
  while (ListNextPartToDelete() == JRV_OK) {
  }
  // From the last part back to the first, each part after its side files:
  // deletion cut off anywhere leaves the first part naming what is left,
  // so that deleting again finishes the work.
  JRV_STATUS result = JRV_OK;
  for (size_t i = m_Parts.Count(); i-- > 0;) {
    ArchPart* part = m_Parts.At(i);
    if (part->m_pFile != nullptr)
      part->m_pFile->CloseFile();
    else
      part->m_pFile =
          CreateFile(part->m_pRef, static_cast<uint8_t>(ArchEvent::kFileObject), &result, 0);
    if (part->m_pFile == nullptr) continue;
    const char* name = imgRef_GetFileName(part->m_pRef);
    uint32_t st = NAFILE_FAIL;
    if (name != nullptr) {
      std::string side;
      for (const char* ext : kSideExtensions)
        if (FormatFilePathWithNewExtention(name, ext, &side) != 0)
          part->m_pFile->DeleteFile(side.c_str());
      st = part->m_pFile->DeleteFile(name);
    }
    part->DropFile();
    if (st != 0 && st != ENOENT) {
      if (st == EACCES) return JRV_E_DENIED;
      if (st == ENOMEM) return JRV_E_NO_MEMORY;
      return JRV_E_INTERNAL;
    }
  }
  if (m_pCurPart != nullptr) m_pCurPart = nullptr;
  return result;
}

uint64_t CHDArchive::GetOverallArchiveSize() const {
  uint64_t total = 0;
  for (size_t i = 0; i < m_Parts.Count(); ++i) {
    const ArchPart* part = m_Parts.At(i);
    if (part->m_pFile != nullptr)
      total += part->m_pFile->GetFileSize();
    else
      total += part->m_WritePos;
  }
  return total;
}

uint64_t CHDArchive::GetFileSize() const {
  if (m_pFirstPart == nullptr || m_pFirstPart->m_pFile == nullptr) return 0;
  return m_pFirstPart->m_pFile->GetFileSize();
}

const uint8_t* CHDArchive::GetDiskInfo() {
  try {
    m_DiskInfo.assign(kDiskInfoBytes, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  IMGHDR* copy = nullptr;
  if (ReadHeader(&copy) != JRV_OK || copy == nullptr) return nullptr;
  uint8_t* r = m_DiskInfo.data();
  le::put<uint32_t>(r, 1);
  // The handle area may be shorter than the place of its byte: then 0.
  const uint32_t at = copy->version <= kVersion64Bit ? kOldDiskByte : kDiskByte;
  r[4] = at < copy->hdl_size ? copy->GetHdlArea()[at] : 0;
  le::put<uint32_t>(r + 5, copy->part_sectors);
  le::put<uint32_t>(r + 9, 1);
  le::put<uint32_t>(r + 13, (copy->flags & kHdrOneToOne) != 0 ? 1 : 0);
  const uint32_t sector = copy->GetSectorSize();
  FreeBuffer(reinterpret_cast<void**>(&copy));
  std::vector<uint8_t> first;
  try {
    first.assign(sector, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  AutoMutex lock(m_pMutex.get());
  if (!m_bDirectReady || ReadArchSect(0, 1, first.data()) != JRV_OK) return nullptr;
  std::memcpy(r + 17, first.data(), std::min<uint32_t>(sector, 512));
  return r;
}

}  // namespace polder
