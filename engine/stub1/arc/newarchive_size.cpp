// SPDX-License-Identifier: GPL-2.0-or-later
// How large a container archive is on disk, with its children, and of how
// many files it consists. Neither reports errors: what cannot be opened or
// read simply is not counted.
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "engine/base/handles.h"
#include "engine/stub1/arc/arcsplitcount.h"
#include "engine/stub1/arc/newarchive.h"
#include "polder/cnafile.h"
#include "polder/hdarchive.h"
#include "polder/hdrstate.h"
#include "polder/imgref.h"

namespace {

// The role codes of the references a disk or compound archive keeps for
// the files of its children.
constexpr uint8_t kChildFileRoles[] = {5, 6, 7};

// The children of an archive as a handle table that frees itself.
struct Children {
  uint64_t* ids = nullptr;
  uint32_t count = 0;
  Children() = default;
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;
  ~Children() { delete[] ids; }
  bool Read(CArchive* arc, uint32_t keep) {
    if (arc->GetChildren(&ids, &count, keep) == JRV_OK) return true;
    count = 0;
    return false;
  }
};

// Whether the header's parts name each other through references (the
// first part and the next one), so that the set is found by following
// them.
bool PartsChained(const polder::IMGHDR* header) {
  return header &&
         (header->state & (polder::kStateHasFirstPartRef | polder::kStateHasNextPartRef)) != 0;
}

// The number of references of a kept header whose role is one of `roles`.
uint32_t CountRefsWithRoles(const polder::IMGHDR* header, size_t held) {
  if (!header || held < header->header_size || header->GetRefSize() < 0) return 0;
  auto* h = const_cast<polder::IMGHDR*>(header);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  polder::RefWalker walk(h->GetRefArea(), h->GetRefSize(), h->ref_count);
  const uint8_t* record = nullptr;
  size_t size = 0;
  uint32_t found = 0;
  while (walk.Next(&record, &size)) {
    const uint8_t role = reinterpret_cast<const polder::imgref_*>(record)->Role();
    for (uint8_t wanted : kChildFileRoles)
      if (role == wanted) ++found;
  }
  return found;
}

// Sizes each live archive of the table, opened for the measure.
uint64_t SizeOfEach(const Children& list, uint32_t mode) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < list.count; ++i) {
    CArchive* child = CArchive::FromHandle(list.ids[i]);
    if (!child || child->Open(mode, 1) != JRV_OK) continue;
    total += child->GetOverallSize(mode);
    child->Close(0);
  }
  return total;
}

}  // namespace

bool CNewArchive::ChainedParts(uint64_t* bytes, uint32_t* files) {
  const polder::IMGHDR* header = GetHeader();
  if (!header || GetHeaderBytes() < polder::kHeaderFixedBytes) return false;
  std::vector<uint8_t> copy;
  try {
    const auto* first = reinterpret_cast<const uint8_t*>(header);
    copy.assign(first, first + GetHeaderBytes());
  } catch (const std::bad_alloc&) {
    return false;
  }
  const std::unique_ptr<CNAFile> file(CreateArcFile());
  if (!file) return false;
  *bytes = CountArchiveSplits(copy, *files, file.get(), GetArchiveName());
  return true;
}

uint64_t CNewArchive::GetOverallSize(uint32_t mode) {
  if (!m_container || m_sizing) return 0;
  m_sizing = true;
  uint64_t total = 0;
  Children children;
  children.Read(this, mode);
  // The logical partitions' archives hang below the extended partition's.
  // An extended partition's archive with a file of its own measures them
  // itself; only the member a disk archive makes up for its extended
  // partition, which has no file, leaves them to the disk. Counting them
  // here as well would count them twice.
  Children grandchildren;
  for (uint32_t i = 0; i < children.count; ++i) {
    CArchive* child = CArchive::FromHandle(children.ids[i]);
    if (child && child->IsArcExtended(mode)) {
      if (child->IsArcVirtualExtended()) grandchildren.Read(child, mode);
      break;
    }
  }
  total += SizeOfEach(grandchildren, mode);
  total += SizeOfEach(children, mode);

  uint64_t parts = 0;
  uint32_t files = 0;
  // A child's walk may have closed this archive's container.
  if (m_container) {
    if (PartsChained(GetHeader()) && ChainedParts(&parts, &files))
      total += parts + m_container->GetFileSize();
    else
      total += m_container->GetOverallArchiveSize();
  }
  m_sizing = false;
  return total;
}

uint32_t CNewArchive::GetOverallFiles() {
  const polder::IMGHDR* header = GetHeader();
  const uint8_t type = header ? header->arc_kind : 0xFF;
  if (type == IMGHDR_KIND_DISK_IMAGE || type == IMGHDR_KIND_SET)
    return 1 + CountRefsWithRoles(header, GetHeaderBytes());
  if (type == IMGHDR_KIND_VIRTUAL_FIRST) {
    uint32_t count = 0;
    if (GetChildren(nullptr, &count, 0) != JRV_OK) count = 0;
    return 1 + count;
  }
  if (!m_container) return 0;
  uint64_t parts = 0;
  uint32_t files = 0;
  if (PartsChained(header) && ChainedParts(&parts, &files)) return 1 + files;
  return m_container->GetOverallArchiveFiles();
}
