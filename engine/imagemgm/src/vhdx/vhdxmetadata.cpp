// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhdx/vhdxmetadata.h"

#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/base/vimutils.h"
#include "engine/imagemgm/src/vhdx/vhdxparentlocator.h"

namespace VIM::VHDX {

namespace {
#define VIM_SOURCE "vhdxbaseclasses"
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

GuidBytes ItemOf(const MetadataTableEntry& e) {
  GuidBytes id;
  std::memcpy(id.data(), &e.ItemId, 16);
  return id;
}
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
  MetadataProperties p{};
  if (GetMetadataPropperties(ItemOf(entry), &p))
    return ((flags & 1) != 0) == p.isUser && ((flags & 2) != 0) == p.isVirtualDisk;
  return (flags & 4) == 0;
}

bool MetadataManager::Validate(const MetadataTableHeader& header) {
  return std::memcmp(header.Signature, kSignature, 8) == 0 && header.EntryCount <= kMaxTableEntries;
}

MetadataManager::~MetadataManager() {
  if (m_table) m_mm->Free(m_table);
}

uint32_t MetadataManager::Invalid() { return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE); }

MetadataTableEntry* MetadataManager::Entry(uint32_t index) const {
  return reinterpret_cast<MetadataTableEntry*>(m_table + sizeof(MetadataTableHeader) +
                                               index * sizeof(MetadataTableEntry));
}

uint32_t MetadataManager::Init(OMVL::IFile* file, uint64_t regionOffset, bool create) {
  if (!file || regionOffset % kMiB != 0 || m_table) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_file = file;
  m_region = regionOffset;
  m_table = static_cast<uint8_t*>(AllocZeroed(m_mm, kMetadataTableArea));
  if (!m_table) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  if (create) {
    MetadataTableHeader empty{};
    std::memcpy(empty.Signature, kSignature, 8);
    if (const uint32_t rc = SetTableHeader(empty)) return rc;
  } else if (const uint32_t rc = m_file->ReadBytes(m_region, m_table, kMetadataTableArea)) {
    return VIM_FAIL(m_log, rc);
  }
  // The area is the region's first MiB; the table takes its first 64 KiB.
  if (const uint32_t rc = m_allocator.Init(0, kMetadataArea)) return rc;
  if (const uint32_t rc = m_allocator.ReserveSubarea(0, kMetadataTableArea)) return rc;
  if (!Validate(*Header())) return Invalid();
  // Every item's data lies inside the area, after the table, apart from
  // the others; an item is listed once.
  for (uint32_t i = 0; i < Count(); ++i) {
    const MetadataTableEntry& e = *Entry(i);
    if (!Validate(e) || e.Length == 0 || m_allocator.ReserveSubarea(e.Offset, e.Length) != 0)
      return Invalid();
    for (uint32_t j = 0; j < i; ++j)
      if (std::memcmp(&Entry(j)->ItemId, &e.ItemId, 16) == 0) return Invalid();
  }
  return 0;
}

uint32_t MetadataManager::Rebind(OMVL::IFile* file) {
  if (!file || !m_table) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_file = file;
  return 0;
}

uint32_t MetadataManager::GetTableHeader(MetadataTableHeader* out) const {
  if (!m_table || !out) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  std::memcpy(out, m_table, sizeof *out);
  return 0;
}

uint32_t MetadataManager::SetTableHeader(const MetadataTableHeader& header) {
  if (!m_table || !Validate(header)) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = m_file->WriteBytes(m_region, &header, sizeof header))
    return VIM_FAIL(m_log, rc);
  std::memcpy(m_table, &header, sizeof header);
  return 0;
}

uint32_t MetadataManager::GetTableCapacity(uint16_t* count) const {
  if (!m_table || !count) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  *count = static_cast<uint16_t>(Count());
  return 0;
}

uint32_t MetadataManager::ReadTableEntry(uint16_t index, MetadataTableEntry* out) const {
  if (!m_table || !out || index >= Count()) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  std::memcpy(out, Entry(index), sizeof *out);
  return 0;
}

uint32_t MetadataManager::WriteTableEntry(uint16_t index, const MetadataTableEntry& entry) {
  if (!m_table || !Validate(entry) || index > Count() || index >= kMaxTableEntries)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint64_t at = m_region + sizeof(MetadataTableHeader) + uint64_t{index} * sizeof entry;
  if (const uint32_t rc = m_file->WriteBytes(at, &entry, sizeof entry)) return VIM_FAIL(m_log, rc);
  std::memcpy(Entry(index), &entry, sizeof entry);
  return 0;
}

uint32_t MetadataManager::AppendTableEntry(const MetadataTableEntry& entry) {
  const uint32_t count = Count();
  if (!m_table || count >= kMaxTableEntries) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // The entry first, past the count: until the count takes it in, nobody
  // reads it.
  if (const uint32_t rc = WriteTableEntry(static_cast<uint16_t>(count), entry)) return rc;
  MetadataTableHeader header = *Header();
  header.EntryCount = static_cast<uint16_t>(count + 1);
  return SetTableHeader(header);
}

uint32_t MetadataManager::LookupTableEntryByMetadataType(const GuidBytes& item, uint16_t* index,
                                                         bool* found) const {
  if (!m_table || !index || !found) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  *found = false;
  for (uint32_t i = 0; i < Count(); ++i) {
    if (std::memcmp(&Entry(i)->ItemId, item.data(), 16) != 0) continue;
    *index = static_cast<uint16_t>(i);
    *found = true;
    break;
  }
  return 0;
}

uint32_t MetadataManager::GetMetadataLength(const GuidBytes& item, uint32_t* length) {
  uint16_t at = 0;
  bool found = false;
  if (!length) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = LookupTableEntryByMetadataType(item, &at, &found)) return rc;
  if (!found) return VIM_E_CANNOT_OPEN;
  *length = Entry(at)->Length;
  return 0;
}

uint32_t MetadataManager::ReadMetadata(const GuidBytes& item, void* buffer, uint32_t bufferLength,
                                       uint32_t* read) {
  if (!m_table || !buffer || bufferLength == 0 || !read) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  *read = 0;
  uint16_t at = 0;
  bool found = false;
  if (const uint32_t rc = LookupTableEntryByMetadataType(item, &at, &found)) return rc;
  if (!found) return VIM_FAIL(m_log, VIM_E_CANNOT_OPEN);
  MetadataTableEntry e{};
  if (const uint32_t rc = ReadTableEntry(at, &e)) return rc;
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

uint32_t MetadataManager::AddItem(const GuidBytes& item, const void* data, uint32_t length) {
  MetadataProperties p{};
  if (!GetMetadataPropperties(item, &p) || Count() >= kMaxTableEntries)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint64_t at = 0;
  if (const uint32_t rc = m_allocator.Allocate(length, &at, false)) return rc;
  MetadataTableEntry e{};
  std::memcpy(&e.ItemId, item.data(), 16);
  e.Offset = static_cast<uint32_t>(at);
  e.Length = length;
  e.Flags = (p.isUser ? 1u : 0u) | (p.isVirtualDisk ? 2u : 0u) | (p.isRequired ? 4u : 0u);
  uint32_t rc = m_file->WriteBytes(m_region + at, data, length);
  if (rc == 0) rc = m_file->Flush();
  if (rc == 0) rc = AppendTableEntry(e);
  if (rc != 0) {
    m_allocator.Free(at, length);
    return VIM_FAIL(m_log, rc);
  }
  return 0;
}

uint32_t MetadataManager::MoveItem(uint16_t index, const void* data, uint32_t length) {
  // The new place is taken while the old one is still held: the old bytes
  // stay valid until the entry points elsewhere.
  MetadataTableEntry e = *Entry(index);
  const uint32_t old = e.Offset;
  uint64_t at = 0;
  if (const uint32_t rc = m_allocator.Allocate(length, &at, false)) return rc;
  e.Offset = static_cast<uint32_t>(at);
  e.Length = length;
  uint32_t rc = m_file->WriteBytes(m_region + at, data, length);
  if (rc == 0) rc = m_file->Flush();
  if (rc == 0) rc = WriteTableEntry(index, e);
  if (rc != 0) {
    m_allocator.Free(at, length);
    return VIM_FAIL(m_log, rc);
  }
  return m_allocator.Free(old, 0);
}

uint32_t MetadataManager::WriteMetadata(const GuidBytes& item, const void* data, uint32_t length) {
  if (!m_table || !data || length == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint16_t at = 0;
  bool found = false;
  if (const uint32_t rc = LookupTableEntryByMetadataType(item, &at, &found)) return rc;
  if (!found) return AddItem(item, data, length);
  const MetadataTableEntry& e = *Entry(at);
  if (e.Length != length) return MoveItem(at, data, length);
  if (const uint32_t rc = m_file->WriteBytes(m_region + e.Offset, data, length))
    return VIM_FAIL(m_log, rc);
  return 0;
}

uint32_t MetadataManager::RemoveMetadata(const GuidBytes& item, bool* found) {
  if (!m_table || !found) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  *found = false;
  uint16_t index = 0;
  bool listed = false;
  if (const uint32_t rc = LookupTableEntryByMetadataType(item, &index, &listed)) return rc;
  if (!listed) return 0;
  const uint32_t at = index;
  const uint32_t n = Count();
  const size_t entry = sizeof(MetadataTableEntry);
  uint8_t* from = m_table + sizeof(MetadataTableHeader);
  // Kept to undo the change in memory when the write fails.
  const MetadataTableEntry removed = *Entry(at);
  std::memmove(from + size_t{at} * entry, from + (size_t{at} + 1) * entry,
               (n - 1 - size_t{at}) * entry);
  std::memset(from + size_t{n - 1} * entry, 0, entry);
  Header()->EntryCount = static_cast<uint16_t>(n - 1);
  // The entries shifted, the count and the old last slot cleared, in one
  // write: a cut never leaves an item listed twice.
  if (const uint32_t rc = WriteTable(n)) {
    std::memmove(from + (size_t{at} + 1) * entry, from + size_t{at} * entry,
                 (n - 1 - size_t{at}) * entry);
    *Entry(at) = removed;
    Header()->EntryCount = static_cast<uint16_t>(n);
    return rc;
  }
  *found = true;
  return m_allocator.Free(removed.Offset, removed.Length);
}

void MetadataManager::TraceItem(const MetadataTableEntry& entry, const char* path) {
  const GuidBytes item = ItemOf(entry);
  char text[40] = {};
  if (item == METADATA_TBL_ENTRY_GUID_FILE_PARAMS) {
    MetadataItemFileParametres p{};
    if (GetItem(item, &p) != 0) return;
    VIM_TRACE(m_log, "  File parameters metadata:");
    VIM_TRACE(m_log, "  blocksize:                  0x%08x", static_cast<uint32_t>(p.BlockSize));
    VIM_TRACE(m_log, "  flags:                      0x%08x", static_cast<uint32_t>(p.Flags));
  } else if (item == METADATA_TBL_ENTRY_GUID_VDISK_SIZE) {
    MetadataItemDiskSize size;
    if (GetItem(item, &size) != 0) return;
    VIM_TRACE(m_log, "  Disk size metadata:");
    VIM_TRACE(m_log, "  DiskSize:                   0x%016llx",
              static_cast<unsigned long long>(static_cast<uint64_t>(size.VirtualDiskSize)));
  } else if (item == METADATA_TBL_ENTRY_GUID_LOG_SECT_SIZE ||
             item == METADATA_TBL_ENTRY_GUID_PHYS_SECT_SIZE) {
    // The logical and the physical sector size items have one layout.
    MetadataItemVdLogicalSectorSize size;
    if (GetItem(item, &size) != 0) return;
    VIM_TRACE(m_log, item == METADATA_TBL_ENTRY_GUID_LOG_SECT_SIZE
                         ? "  Logical sector size metadata:"
                         : "  Physical sector size metadata:");
    VIM_TRACE(m_log, "  SectorSize:                 0x%08x",
              static_cast<uint32_t>(size.LogicalSectorSize));
  } else if (item == METADATA_TBL_ENTRY_GUID_PAGE83_DATA) {
    MetadataItemPage83Data id{};
    if (GetItem(item, &id) != 0) return;
    uuid2str(&id.Page83Data, text);
    VIM_TRACE(m_log, "  Scsi page 83 metadata:");
    VIM_TRACE(m_log, "  Uuid:                       %s", text);
  } else if (item == METADATA_TBL_ENTRY_GUID_PARENT_LOCATOR) {
    VIM_TRACE(m_log, "  Parent locator metadata:");
    MmBuffer<uint8_t> raw(m_mm, entry.Length);
    uint32_t read = 0;
    ParentLocatorCache cache(m_mm, m_log);
    ParentLocatorAdapter adapter(m_mm, m_log);
    if (!raw.p || !path || ReadMetadata(item, raw.p, entry.Length, &read) != 0 ||
        cache.Init(raw.p, read) != 0 || adapter.Init(&cache, path) != 0)
      return;
    char parent[1024] = {};
    uint32_t needed = 0;
    bool tooSmall = false;
    if (adapter.GetParentPath(parent, sizeof parent, needed, tooSmall) == 0 && !tooSmall)
      VIM_TRACE(m_log, "  Parent path:                %s", parent);
    _GUID linkage{};
    if (adapter.GetWriteGuid(linkage) == 0) {
      uuid2str(&linkage, text);
      VIM_TRACE(m_log, "  Modification ID:            %s", text);
    }
  } else {
    VIM_TRACE(m_log, "  Unknown metadata length:    0x%08x", static_cast<uint32_t>(entry.Length));
  }
}

void MetadataManager::TraceInfo(const char* path) {
  if (!m_log || !m_table) return;
  VIM_TRACE(m_log, "Capacity:                     0x%08x", Count());
  char text[40] = {};
  for (uint32_t i = 0; i < Count(); ++i) {
    const MetadataTableEntry e = *Entry(i);
    _GUID id{};
    std::memcpy(&id, &e.ItemId, sizeof id);
    uuid2str(&id, text);
    VIM_TRACE(m_log, "Item ID:                      %s", text);
    VIM_TRACE(m_log, " Flags:                       0x%08x", static_cast<uint32_t>(e.Flags));
    VIM_TRACE(m_log, " Length:                      0x%08x", static_cast<uint32_t>(e.Length));
    VIM_TRACE(m_log, " Offset:                      0x%08x", static_cast<uint32_t>(e.Offset));
    TraceItem(e, path);
  }
}

}  // namespace VIM::VHDX

#undef VIM_SOURCE
