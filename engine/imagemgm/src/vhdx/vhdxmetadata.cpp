// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhdx/vhdxmetadata.h"

#include <algorithm>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"

namespace VIM::VHDX {

namespace {
#define VIM_SOURCE "vhdxmetadata"
constexpr char kSignature[8] = {'m', 'e', 't', 'a', 'd', 'a', 't', 'a'};

struct Known {
  const GuidBytes* item;
  MetadataProperties properties;
};
const Known kKnown[] = {
    {&METADATA_TBL_ENTRY_GUID_FILE_PARAMS, {false, false, true}},
    {&METADATA_TBL_ENTRY_GUID_VDISK_SIZE, {false, true, true}},
    {&METADATA_TBL_ENTRY_GUID_PAGE83_DATA, {false, true, true}},
    {&METADATA_TBL_ENTRY_GUID_LOG_SECT_SIZE, {false, true, true}},
    {&METADATA_TBL_ENTRY_GUID_PHYS_SECT_SIZE, {false, true, true}},
    {&METADATA_TBL_ENTRY_GUID_PARENT_LOCATOR, {false, false, true}},
};
}  // namespace

bool GetMetadataPropperties(const GuidBytes& item, MetadataProperties* out) {
  for (const Known& k : kKnown) {
    if (*k.item != item) continue;
    if (out) *out = k.properties;
    return true;
  }
  return false;
}

bool MetadataManager::Validate(const MetadataTableEntry& entry) {
  const uint32_t length = entry.Length, offset = entry.Offset, flags = entry.Flags;
  if (length > kMetadataArea || offset < kMetadataTableArea) return false;
  GuidBytes id;
  std::memcpy(id.data(), &entry.ItemId, 16);
  MetadataProperties p{};
  if (GetMetadataPropperties(id, &p))
    return ((flags & 1) != 0) == p.isUser && ((flags & 2) != 0) == p.isVirtualDisk;
  return (flags & 4) == 0;
}

MetadataManager::~MetadataManager() {
  if (m_table) m_mm->Free(m_table);
}

uint32_t MetadataManager::Invalid() { return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE); }

MetadataTableEntry* MetadataManager::Entry(uint32_t index) const {
  return reinterpret_cast<MetadataTableEntry*>(m_table + sizeof(MetadataTableHeader) +
                                               index * sizeof(MetadataTableEntry));
}

uint32_t MetadataManager::Count() const {
  return reinterpret_cast<const MetadataTableHeader*>(m_table)->EntryCount;
}

int MetadataManager::Lookup(const GuidBytes& item) const {
  for (uint32_t i = 0; i < Count(); ++i)
    if (std::memcmp(&Entry(i)->ItemId, item.data(), 16) == 0) return static_cast<int>(i);
  return -1;
}

uint32_t MetadataManager::Init(OMVL::IFile* file, uint64_t regionOffset, bool create) {
  if (!file || regionOffset % kMiB != 0 || m_table) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_file = file;
  m_region = regionOffset;
  m_table = static_cast<uint8_t*>(m_mm->Malloc(kMetadataTableArea));
  if (!m_table) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  std::memset(m_table, 0, kMetadataTableArea);
  auto* header = reinterpret_cast<MetadataTableHeader*>(m_table);
  if (create) {
    std::memcpy(header->Signature, kSignature, 8);
    if (const uint32_t rc = m_file->WriteBytes(m_region, m_table, kMetadataTableArea))
      return VIM_FAIL(m_log, rc);
    return 0;
  }
  if (const uint32_t rc = m_file->ReadBytes(m_region, m_table, kMetadataTableArea))
    return VIM_FAIL(m_log, rc);
  if (std::memcmp(header->Signature, kSignature, 8) != 0 || Count() > kMaxTableEntries)
    return Invalid();
  // Every item's data lies inside the area, after the table, apart from
  // the others; an item is listed once.
  for (uint32_t i = 0; i < Count(); ++i) {
    const MetadataTableEntry& e = *Entry(i);
    const uint64_t start = e.Offset, end = start + e.Length;
    if (!Validate(e) || e.Length == 0 || end > kMetadataArea) return Invalid();
    for (uint32_t j = 0; j < i; ++j) {
      const MetadataTableEntry& o = *Entry(j);
      if (std::memcmp(&o.ItemId, &e.ItemId, 16) == 0) return Invalid();
      if (start < uint64_t{o.Offset} + o.Length && o.Offset < end) return Invalid();
    }
  }
  return 0;
}

uint32_t MetadataManager::Rebind(OMVL::IFile* file) {
  if (!file || !m_table) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_file = file;
  return 0;
}

uint32_t MetadataManager::GetMetadataLength(const GuidBytes& item, uint32_t* length) {
  if (!m_table || !length) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const int at = Lookup(item);
  if (at < 0) return VIM_E_CANNOT_OPEN;
  *length = Entry(static_cast<uint32_t>(at))->Length;
  return 0;
}

uint32_t MetadataManager::ReadMetadata(const GuidBytes& item, void* buffer, uint32_t bufferLength,
                                       uint32_t* read) {
  if (!m_table || !buffer || bufferLength == 0 || !read) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  *read = 0;
  const int at = Lookup(item);
  if (at < 0) return VIM_FAIL(m_log, VIM_E_CANNOT_OPEN);
  const MetadataTableEntry& e = *Entry(static_cast<uint32_t>(at));
  if (e.Length > bufferLength) return Invalid();
  if (const uint32_t rc = m_file->ReadBytes(m_region + e.Offset, buffer, e.Length))
    return VIM_FAIL(m_log, rc);
  *read = e.Length;
  return 0;
}

uint32_t MetadataManager::WriteTable(uint32_t count) {
  const uint64_t bytes = sizeof(MetadataTableHeader) + uint64_t{count} * sizeof(MetadataTableEntry);
  if (const uint32_t rc = m_file->WriteBytes(m_region, m_table, static_cast<uint32_t>(bytes)))
    return VIM_FAIL(m_log, rc);
  return 0;
}

bool MetadataManager::FindFree(uint32_t length, uint64_t* offset) const {
  // First fit after the table, walking the items in the order of their
  // places.
  uint64_t at = kMetadataTableArea;
  for (;;) {
    bool moved = false;
    for (uint32_t i = 0; i < Count(); ++i) {
      const uint64_t start = Entry(i)->Offset, end = start + Entry(i)->Length;
      if (at < end && start < at + length) {
        at = end;
        moved = true;
      }
    }
    if (!moved) break;
  }
  if (at + length > kMetadataArea) return false;
  *offset = at;
  return true;
}

uint32_t MetadataManager::WriteMetadata(const GuidBytes& item, const void* data, uint32_t length) {
  if (!m_table || !data || length == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const int found = Lookup(item);
  if (found >= 0 && Entry(static_cast<uint32_t>(found))->Length == length) {
    const MetadataTableEntry& e = *Entry(static_cast<uint32_t>(found));
    if (const uint32_t rc = m_file->WriteBytes(m_region + e.Offset, data, length))
      return VIM_FAIL(m_log, rc);
    return 0;
  }
  MetadataProperties p{};
  if (found < 0 && (!GetMetadataPropperties(item, &p) || Count() >= kMaxTableEntries))
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // The data goes where no listed item lies, the old bytes of a moved item
  // included: they stay valid until the entry points elsewhere.
  uint64_t at = 0;
  if (!FindFree(length, &at)) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = m_file->WriteBytes(m_region + at, data, length))
    return VIM_FAIL(m_log, rc);
  if (const uint32_t rc = m_file->Flush()) return VIM_FAIL(m_log, rc);
  const uint32_t index = found >= 0 ? static_cast<uint32_t>(found) : Count();
  MetadataTableEntry saved = *Entry(index);
  MetadataTableEntry& e = *Entry(index);
  if (found < 0) {
    std::memcpy(&e.ItemId, item.data(), 16);
    e.Flags = (p.isUser ? 1u : 0u) | (p.isVirtualDisk ? 2u : 0u) | (p.isRequired ? 4u : 0u);
    e.Reserved = 0;
    reinterpret_cast<MetadataTableHeader*>(m_table)->EntryCount = static_cast<uint16_t>(index + 1);
  }
  e.Offset = static_cast<uint32_t>(at);
  e.Length = length;
  const uint32_t rc = WriteTable(Count());
  if (rc != 0) {
    // The table in memory stays what the file holds.
    *Entry(index) = saved;
    if (found < 0)
      reinterpret_cast<MetadataTableHeader*>(m_table)->EntryCount = static_cast<uint16_t>(index);
    return rc;
  }
  return 0;
}

uint32_t MetadataManager::RemoveMetadata(const GuidBytes& item, bool* found) {
  if (!m_table || !found) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  *found = false;
  const int at = Lookup(item);
  if (at < 0) return 0;
  const uint32_t n = Count();
  const size_t entry = sizeof(MetadataTableEntry);
  uint8_t* from = m_table + sizeof(MetadataTableHeader);
  // Kept to undo the change in memory when the write fails.
  MetadataTableEntry removed = *Entry(static_cast<uint32_t>(at));
  std::memmove(from + static_cast<size_t>(at) * entry, from + (static_cast<size_t>(at) + 1) * entry,
               (n - 1 - static_cast<size_t>(at)) * entry);
  std::memset(from + static_cast<size_t>(n - 1) * entry, 0, entry);
  reinterpret_cast<MetadataTableHeader*>(m_table)->EntryCount = static_cast<uint16_t>(n - 1);
  // The old last slot is cleared with the rest, in the same write.
  const uint32_t rc = WriteTable(n);
  if (rc != 0) {
    std::memmove(from + (static_cast<size_t>(at) + 1) * entry,
                 from + static_cast<size_t>(at) * entry, (n - 1 - static_cast<size_t>(at)) * entry);
    *Entry(static_cast<uint32_t>(at)) = removed;
    reinterpret_cast<MetadataTableHeader*>(m_table)->EntryCount = static_cast<uint16_t>(n);
    return rc;
  }
  *found = true;
  return 0;
}

}  // namespace VIM::VHDX

#undef VIM_SOURCE
