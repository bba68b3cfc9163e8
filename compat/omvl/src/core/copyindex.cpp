// SPDX-License-Identifier: GPL-2.0-or-later
// The copy list record (omvl_copyindex.h): built from what a copy left on
// its target, read back by whoever reads the index file. The reader takes
// the record as outside input: every length is checked against what is
// left of the record before it is used.
#include "compat/omvl/omvl_copyindex.h"

#include <cstring>

#include "compat/omvl/omvl_indexfile.h"
#include "compat/omvl/services/omvl_errors.h"

namespace OMVL {

// Turns a copy's list of items into one flat record and back: a head with tag, version and count,
// then for each item a fixed entry followed directly by its name bytes. Writer and parser hold
// names to the same rules: not empty, within the maximum length, no zero byte. Reading from an
// index file picks the last record under the tag and hands it whole, head included, to the parser,
// which must end exactly on the record's last byte.
uint32_t ParseCopyIndex(const void* record, size_t length, std::vector<CopyIndexItem>* items) {
  items->clear();
  if (!record || length < sizeof(CopyIndexHead)) return OMVL_E_DAMAGED_FS;
  const auto* p = static_cast<const uint8_t*>(record);
  CopyIndexHead head;
  std::memcpy(&head, p, sizeof head);
  if (std::memcmp(head.tag, kCopyIndexTag, 4) != 0 || head.version != kCopyIndexVersion)
    return OMVL_E_DAMAGED_FS;
  const uint32_t count = head.count;
  // Each entry takes at least its fixed part and one byte of name.
  if (count > (length - sizeof head) / (sizeof(CopyIndexEntry) + 1)) return OMVL_E_DAMAGED_FS;
  size_t at = sizeof head;
  items->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    // at never passes length, so the subtraction cannot wrap. The count check above covers only
    // the least possible size; long names can still use up the record early.
    if (length - at < sizeof(CopyIndexEntry)) return OMVL_E_DAMAGED_FS;
    CopyIndexEntry e;
    std::memcpy(&e, p + at, sizeof e);
    at += sizeof e;
    const uint32_t n = e.nameLength;
    if (n == 0 || n > kCopyIndexMaxName || n > length - at) return OMVL_E_DAMAGED_FS;
    CopyIndexItem item;
    item.path.assign(reinterpret_cast<const char*>(p + at), n);
    if (item.path.find('\0') != std::string::npos) return OMVL_E_DAMAGED_FS;
    at += n;
    item.size = e.size;
    item.modifyTime = e.modifyTime;
    item.folder = (uint32_t{e.flags} & COPY_INDEX_FOLDER) != 0;
    items->push_back(std::move(item));
  }
  // Bytes left over mean that count and entries disagree. On this and the other errors after the
  // head, items may already hold entries, so callers must go by the status.
  if (at != length) return OMVL_E_DAMAGED_FS;
  return OMVL_OK;
}

uint32_t BuildCopyIndex(const std::vector<CopyIndexItem>& items, std::vector<uint8_t>* record) {
  record->clear();
  CopyIndexHead head{};
  std::memcpy(head.tag, kCopyIndexTag, 4);
  head.version = kCopyIndexVersion;
  head.count = static_cast<uint32_t>(items.size());
  if (items.size() > UINT32_MAX) return OMVL_E_NO_SPACE;
  const auto* h = reinterpret_cast<const uint8_t*>(&head);
  record->insert(record->end(), h, h + sizeof head);
  for (const CopyIndexItem& item : items) {
    if (item.path.empty() || item.path.size() > kCopyIndexMaxName ||
        item.path.find('\0') != std::string::npos)
      return OMVL_E_INVALID_PATH;
    CopyIndexEntry e{};
    e.size = item.size;
    e.modifyTime = item.modifyTime;
    e.flags = item.folder ? uint32_t{COPY_INDEX_FOLDER} : 0u;
    e.nameLength = static_cast<uint32_t>(item.path.size());
    const auto* b = reinterpret_cast<const uint8_t*>(&e);
    record->insert(record->end(), b, b + sizeof e);
    record->insert(record->end(), item.path.begin(), item.path.end());
  }
  return OMVL_OK;
}

uint32_t ITE_ReadCopyIndex(CIndexFile* index, std::vector<CopyIndexItem>* items) {
  if (!index || !items) return OMVL_E_BAD_PARAMETER;
  items->clear();
  if (uint32_t rc = index->Rewind()) return rc;
  std::vector<uint8_t> last;
  bool found = false;
  uint32_t length = 0;
  // Goes on past each match, so a later record replaces an earlier one; any status but OK ends the
  // search.
  while (index->FindNext(kCopyIndexTag, &length) == OMVL_OK) {
    std::vector<uint8_t> record(length);
    uint32_t read = 0;
    if (uint32_t rc = index->Read(record.data(), length, &read)) return rc;
    if (read != length) return OMVL_E_READ_DATA;
    last.swap(record);
    found = true;
  }
  if (!found) return OMVL_E_NOT_FOUND;
  return ParseCopyIndex(last.data(), last.size(), items);
}

}  // namespace OMVL
