// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/archpart.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "polder/cnafile.h"

namespace polder {

// Finds the stored block that holds a sector, across the part files of an archive. Fragments sit
// in buckets chosen by their start sector shifted right by m_Shift, so addArchPart has to set the
// shift before addFragment is used. ArchParts asks its parts in order and stops at the first that
// covers the sector.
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
  // Freed only once the copy is complete: a failure above keeps the old reference, and ref may
  // point into it.
  std::free(m_pRef);
  m_pRef = copy;
  return JRV_OK;
}

JRV_STATUS ArchPart::addFragment(const ImgBlock& fragment) {
  auto& bucket = m_Buckets[hash(fragment.start)];
  // Equal starts stay in order of arrival. seekLine relies on the sorting, since the first
  // fragment that ends past the sector decides its answer.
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
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  for (auto& b : m_Buckets) std::vector<ImgBlock>().swap(b);
}

JRV_STATUS ArchPart::AppendFragment(uint32_t bucket, const ImgBlock& fragment) {
  try {
    // Nothing is sorted here, so the caller has to append in start order.
    m_Buckets[bucket % kFragmentBuckets].push_back(fragment);
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  return JRV_OK;
}

const ImgBlock* ArchPart::seekLine(uint32_t bucket, uint64_t sector, uint32_t count,
                                   bool* found) const {
  *found = false;
  const auto& line = m_Buckets[bucket];
  for (size_t i = 0; i < line.size(); ++i) {
    const ImgBlock& f = line[i];
    // The end is exclusive: a block from 0 to 8 does not cover sector 8.
    if (f.end <= sector) continue;
    if (f.start <= sector) {
      *found = true;
      // A not-compared block at sector 0 gives way to the block that
      // follows it there.
      if (f.start == 0 && (f.flags & kFragNotCompared) != 0 && i + 1 < line.size()) {
        const ImgBlock& n = line[i + 1];
        if (n.start == 0 && (n.flags & kFragNotCompared) == 0 && sector < n.end) return &n;
      }
      return &f;
    }
    // For sector 100 and count 8, a start of 107 is returned and one of 108 gives null.
    return f.start < sector + count ? &f : nullptr;
  }
  return nullptr;
}

const ImgBlock* ArchPart::findFragment(uint64_t sector, uint32_t count, bool* found) const {
  const uint32_t b = hash(sector);
  // A block may begin in the bucket before and reach over the sector: with m_Shift 9, sector 1030
  // hashes to 2, but a block starting at 1020 lies in bucket 1.
  const uint32_t order[] = {b, (b + kFragmentBuckets - 1) % kFragmentBuckets,
                            (b + 1) % kFragmentBuckets};
  const ImgBlock* best = nullptr;
  for (uint32_t bucket : order) {
    bool hit = false;
    const ImgBlock* f = seekLine(bucket, sector, count, &hit);
    if (hit) {
      *found = true;
      return f;
    }
    // Only a candidate for now, because a later bucket may still cover the sector itself.
    if (f != nullptr && (best == nullptr || f->start < best->start)) best = f;
  }
  // A fragment that starts further inside the range lies in a bucket past
  // the neighbours: a backup of used clusters leaves gaps of any length,
  // and a read that missed the blocks after such a gap would answer their
  // sectors as never stored.
  const uint64_t last = sector + (count != 0 ? count - 1 : 0);
  // With m_Shift 9, sector 1000 and count 2000, last is 2999 and steps is 5 - 1 = 4, so offsets 2
  // to 4 are tried. Shifting by 64 or more would be undefined.
  const uint64_t steps = m_Shift >= 64 ? 0 : (last >> m_Shift) - (sector >> m_Shift);
  for (uint64_t i = 2; i <= steps && i < kFragmentBuckets; ++i) {
    bool hit = false;
    const ImgBlock* f = seekLine((b + i) % kFragmentBuckets, sector, count, &hit);
    if (f != nullptr && f->start > sector && (best == nullptr || f->start < best->start)) best = f;
  }
  *found = false;
  return best;
}

bool ArchParts::findFragment(uint64_t sector, uint32_t count, ArchPart** part,
                             const ImgBlock** fragment) const {
  ArchPart* bestPart = nullptr;
  const ImgBlock* best = nullptr;
  for (const auto& p : m_Parts) {
    bool found = false;
    const ImgBlock* f = p->findFragment(sector, count, &found);
    if (f == nullptr) continue;
    // seekLine returns only fragments that end past the sector, so a start at or before it means
    // the sector is covered.
    if (f->start <= sector) {
      *part = p.get();
      *fragment = f;
      return true;
    }
    if (best == nullptr || f->start < best->start) {
      best = f;
      bestPart = p.get();
    }
  }
  *part = bestPart;
  *fragment = best;
  return best != nullptr;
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
