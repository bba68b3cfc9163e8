// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/archpart.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "polder/cnafile.h"

namespace polder {

ArchPart::~ArchPart() {
  DropFile();
  std::free(m_pRef);
}

void ArchPart::DropFile() {
  if (m_pFile == nullptr) return;
  m_pFile->CloseFile();
  delete m_pFile;
  m_pFile = nullptr;
}

JRV_STATUS ArchPart::SetReference(const imgref_* ref, uint32_t length) {
  if (ref == nullptr || length < kRefFixedBytes) return JRV_E_ARCHIVE_BAD_PARAM;
  auto* copy = static_cast<imgref_*>(std::malloc(length));
  if (copy == nullptr) return JRV_E_NO_MEMORY;
  std::memcpy(copy, ref, length);
  copy->size = static_cast<uint16_t>(length);
  std::free(m_pRef);
  m_pRef = copy;
  return JRV_OK;
}

JRV_STATUS ArchPart::addFragment(const ImgBlock& fragment) {
  auto& bucket = m_Buckets[hash(fragment.start)];
  const auto at =
      std::upper_bound(bucket.begin(), bucket.end(), fragment.start,
                       [](uint64_t start, const ImgBlock& b) { return start < b.start; });
  try {
    bucket.insert(at, fragment);
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  return JRV_OK;
}

void ArchPart::clearFragmentsList() {
  for (auto& b : m_Buckets) std::vector<ImgBlock>().swap(b);
}

JRV_STATUS ArchParts::addArchPart(std::unique_ptr<ArchPart> part, uint32_t shift) {
  if (!part) return JRV_E_ARCHIVE_BAD_PARAM;
  part->m_Shift = shift;
  try {
    m_Parts.push_back(std::move(part));
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  return JRV_OK;
}

void ArchParts::clearArchParts() {
  for (auto& p : m_Parts) p->clearFragmentsList();
}

}  // namespace polder
