// SPDX-License-Identifier: GPL-2.0-or-later
// The metadata region of a VHDX image: a table of items (file parameters,
// disk size, sector sizes, page 83 data, parent locator) in its first
// 64 KiB and their data packed after it, inside the region's first MiB.
// The table is read once and kept; every entry is checked against the area
// and against the others before any item is used, and the allocator keeps
// the picture of which bytes of the area the table and the items take.
//
// Crash invariant: an item's data reaches the file before the table entry
// that points to it, and an item rewritten at another length goes to space
// no listed item uses (its old range is given back only once its entry
// points elsewhere), so until its entry is rewritten the old bytes stand.
// An entry is appended before the count that takes it in; a removal is one
// write of the table's used part (through the log when the image is
// writable), never a run of entry writes.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imbase.h"
#include "engine/imagemgm/src/base/imfile.h"
#include "engine/imagemgm/src/vhdx/vhdxallocator.h"
#include "engine/imagemgm/src/vhdx/vhdxformat.h"

namespace VIM::VHDX {

struct MetadataProperties {
  bool isUser;
  bool isVirtualDisk;
  bool isRequired;
};

// The flags of the six items this library knows; false for any other.
bool GetMetadataPropperties(const GuidBytes& item, MetadataProperties* out);

class MetadataManager : public ImBase {
 public:
  MetadataManager(OMVL::CMemoryManager* mm, OMVL::CLog* log)
      : ImBase(mm, log), m_allocator(mm, log) {}
  ~MetadataManager() override;
  // The region starts at regionOffset (whole MiB); with create an empty
  // table is written first.
  uint32_t Init(OMVL::IFile* file, uint64_t regionOffset, bool create);
  // Later changes go through another face of the same file (the log's).
  uint32_t Rebind(OMVL::IFile* file);

  uint32_t GetTableHeader(MetadataTableHeader* out) const;
  uint32_t SetTableHeader(const MetadataTableHeader& header);
  uint32_t GetTableCapacity(uint16_t* count) const;
  uint32_t ReadTableEntry(uint16_t index, MetadataTableEntry* out) const;
  // index at most the count (the count itself: the entry after the last).
  uint32_t WriteTableEntry(uint16_t index, const MetadataTableEntry& entry);
  uint32_t AppendTableEntry(const MetadataTableEntry& entry);
  // found: whether the item is listed (its absence is no failure).
  uint32_t LookupTableEntryByMetadataType(const GuidBytes& item, uint16_t* index,
                                          bool* found) const;

  // VIM_E_CANNOT_OPEN when the item is absent.
  uint32_t GetMetadataLength(const GuidBytes& item, uint32_t* length);
  uint32_t ReadMetadata(const GuidBytes& item, void* buffer, uint32_t bufferLength, uint32_t* read);
  // Creates a known item, replaces one of the same length in place, or
  // moves one of another length to free space of the area.
  uint32_t WriteMetadata(const GuidBytes& item, const void* data, uint32_t length);
  // found: whether the item was there (its absence is no failure).
  uint32_t RemoveMetadata(const GuidBytes& item, bool* found);
  static bool Validate(const MetadataTableEntry& entry);
  static bool Validate(const MetadataTableHeader& header);
  // path: the image's own path, against which a parent locator's path is
  // shown (may be null).
  void TraceInfo(const char* path);

  // Fixed-size items, read and checked.
  template <class T>
  uint32_t GetItem(const GuidBytes& item, T* out) {
    uint32_t read = 0;
    if (const uint32_t rc = ReadMetadata(item, out, sizeof *out, &read)) return rc;
    return read == sizeof *out ? 0 : Invalid();
  }

 private:
  uint32_t Invalid();
  MetadataTableHeader* Header() const { return reinterpret_cast<MetadataTableHeader*>(m_table); }
  MetadataTableEntry* Entry(uint32_t index) const;
  uint32_t Count() const { return Header()->EntryCount; }
  // The header and the first `count` entries, in one write.
  uint32_t WriteTable(uint32_t count);
  uint32_t AddItem(const GuidBytes& item, const void* data, uint32_t length);
  uint32_t MoveItem(uint16_t index, const void* data, uint32_t length);
  void TraceItem(const MetadataTableEntry& entry, const char* path);

  OMVL::IFile* m_file = nullptr;
  uint64_t m_region = 0;
  uint8_t* m_table = nullptr;  // the first 64 KiB of the region
  AbstractAllocator m_allocator;
};

}  // namespace VIM::VHDX
