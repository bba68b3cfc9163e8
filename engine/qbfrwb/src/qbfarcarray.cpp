// SPDX-License-Identifier: GPL-2.0-or-later
// An archive set: a disk archive and the partition archives it references,
// opened as an array of parts in the order the disk's layout needs.
#include <cstring>

#include "engine/qbfrwb/src/qbfarcpart.h"
#include "engine/qbfrwb/src/qbfarcrefs.h"
#include "engine/qbfrwb/src/qbfbase.h"
#include "engine/qbfrwb/src/qbfstrings.h"
#include "mirel/errorcodes.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"

namespace QBF {

namespace {

constexpr const char* kUnitArcArray = "jrv/qbfrwb/src/qbfarc";

struct ArcSetOpen {
  OMVL::CMemoryManager* mm;
  OMVL::CLog* log;
  OMVL::IFileIo* files;
  uint32_t flags;
  PasswordCallback callback;
  void* context;
  const char* folder;
  size_t folderLen;
};

void DestroyArcSet(QbfPartImpl* head) {
  while (head) {
    QbfPartImpl* next = head->next;
    head->Destroy();
    head = next;
  }
}

bool ArcSetHolds(QbfPartImpl* head, std::string_view name) {
  for (QbfPartImpl* p = head; p; p = p->next)
    if (std::string_view(p->GetName() ? p->GetName() : "") == name) return true;
  return false;
}

uint32_t OpenArcSetPart(const ArcSetOpen& o, std::string_view name, const uint8_t* password,
                        QbfPartImpl** out) {
  *out = nullptr;
  auto* path = static_cast<char*>(o.mm->Malloc(o.folderLen + name.size() + 1));
  if (!path) return Fail(o.log, JRV_E_NO_MEMORY, kUnitArcArray, __LINE__);
  if (o.folderLen) std::memcpy(path, o.folder, o.folderLen);
  std::memcpy(path + o.folderLen, name.data(), name.size());
  path[o.folderLen + name.size()] = 0;
  QbfPartImpl* part = QbfPartImpl::Create(o.mm, o.log, o.files, o.callback, o.context);
  uint32_t rc = part ? part->Open(path, password, o.flags)
                     : Fail(o.log, JRV_E_NO_MEMORY, kUnitArcArray, __LINE__);
  o.mm->Free(path);
  if (rc) {
    if (part) part->Destroy();
    return rc;
  }
  *out = part;
  return 0;
}

// Opens the archives `part` references that the set does not hold yet and
// appends them behind `tail`. Only names are taken from the header: each
// archive is looked for in the folder of the one the caller opened.
uint32_t FollowReferences(const ArcSetOpen& o, QbfPartImpl* head, QbfPartImpl* part,
                          QbfPartImpl** tail) {
  auto* header = const_cast<polder::IMGHDR*>(part->GetHdr());
  if (!header) return 0;
  polder::RefWalker walk(header->GetRefArea(), header->GetRefSize(), header->ref_count);
  const uint8_t* record = nullptr;
  size_t size = 0;
  while (walk.Next(&record, &size)) {
    if (!IsSetReference(record, size)) continue;
    std::string_view name;
    if (!SetReferenceName(record, size, &name))
      return Fail(o.log, JRV_E_INVALID_PATH, kUnitArcArray, __LINE__);
    if (ArcSetHolds(head, name)) continue;
    QbfPartImpl* opened = nullptr;
    if (const uint32_t rc = OpenArcSetPart(o, name, part->Password(), &opened))
      return Fail(o.log, rc, kUnitArcArray, __LINE__);
    (*tail)->next = opened;
    *tail = opened;
  }
  // A header whose references run out of their area is damaged.
  if (walk.Damaged()) return Fail(o.log, JRV_E_INVALID_ARCHIVE, kUnitArcArray, __LINE__);
  return 0;
}

// The partition archives in the order of their starts on the disk, in the
// places they hold among the others; a partition archive whose start
// cannot be read keeps its place.
void SortPartitionsByStart(QbfPart** parts, uint32_t count) {
  // Neighbours among the sortable places change places until none is out
  // of order: equal starts keep their order.
  for (bool swapped = true; swapped;) {
    swapped = false;
    uint32_t prev = count;
    uint64_t prevStart = 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t start = 0;
      if (!parts[i] || !PartStartSector(parts[i]->GetHdr(), &start)) continue;
      if (prev != count && prevStart > start) {
        QbfPart* moved = parts[prev];
        parts[prev] = parts[i];
        parts[i] = moved;
        swapped = true;
      } else {
        prevStart = start;
      }
      prev = i;
    }
  }
}

}  // namespace

uint32_t OpenQbfArcArray(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* files,
                         const char* path, uint32_t flags, const uint8_t* password,
                         PasswordCallback callback, void* context, uint32_t* count,
                         QbfPart*** parts) {
  if (count) *count = 0;
  if (parts) *parts = nullptr;
  if (!mm || !files || !path || !count || !parts)
    return Fail(log, JRV_E_ARCHIVE_BAD_PARAM, kUnitArcArray, __LINE__);
  const char* name = path;
  parse_path(path, &name);
  const ArcSetOpen o{mm,       log,     files, flags,
                     callback, context, path,  static_cast<size_t>(name - path)};

  QbfPartImpl* head = QbfPartImpl::Create(mm, log, files, callback, context);
  if (!head) return Fail(log, JRV_E_NO_MEMORY, kUnitArcArray, __LINE__);
  if (const uint32_t rc = head->Open(path, password, flags)) {
    head->Destroy();
    return rc;
  }
  // A partition archive is a set of its own; a disk archive's references
  // are followed breadth first, each archive taken in the order it was
  // found.
  uint32_t rc = 0;
  uint32_t n = 1;
  if (head->GetHdr()->arc_kind != kQbfPartitionArchive) {
    QbfPartImpl* tail = head;
    for (QbfPartImpl* at = head; at && !rc; at = at->next)
      rc = FollowReferences(o, head, at, &tail);
    for (QbfPartImpl* p = head->next; p; p = p->next) ++n;
  }
  QbfPart** array = nullptr;
  if (!rc) {
    array = static_cast<QbfPart**>(mm->Malloc(sizeof(QbfPart*) * n));
    if (!array) rc = Fail(log, JRV_E_NO_MEMORY, kUnitArcArray, __LINE__);
  }
  if (rc) {
    DestroyArcSet(head);
    return rc;
  }
  uint32_t i = 0;
  for (QbfPartImpl* p = head; p; p = p->next) array[i++] = p;
  for (uint32_t j = 0; j < n; ++j) static_cast<QbfPartImpl*>(array[j])->next = nullptr;
  SortPartitionsByStart(array, n);
  *count = n;
  *parts = array;
  return 0;
}

}  // namespace QBF
