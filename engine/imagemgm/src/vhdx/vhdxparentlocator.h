// SPDX-License-Identifier: GPL-2.0-or-later
// The parent locator of a differencing VHDX image: the item's key/value
// table parsed into an editable cache (ParentLocatorCache) and what the
// disk needs from it (ParentLocatorAdapter): the parent's full path from the
// stored relative path, the relative path to store for a new parent, and
// the parent's DataWriteGuid at the time the link was made.
//
// The item comes from the file and is untrusted: every entry's key and
// value must lie inside the item, and nothing outside it is ever read.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imbase.h"
#include "engine/imagemgm/src/vhdx/vhdxformat.h"

namespace VIM::VHDX {

// Bytes that are not interpreted; owned or borrowed as filled.
struct OpaqueData {
  uint8_t* data;
  uint32_t length;
};

void Zero(OpaqueData& d);
bool IsAllocated(const OpaqueData& d);
uint32_t Allocate(OpaqueData& d, uint32_t size, OMVL::CMemoryManager* mm);
void ReleaseAndZero(OpaqueData& d, OMVL::CMemoryManager* mm);
uint32_t ShallowCopy(OpaqueData& d, const void* data, uint32_t length);
uint32_t ShallowCopy(OpaqueData& d, const OpaqueData& other);
// Into an already allocated destination at least `length` long.
uint32_t DeepCopy(OpaqueData& d, const void* data, uint32_t length);
uint32_t DeepCopy(OpaqueData& d, const OpaqueData& other);
bool Compare(const OpaqueData& a, const OpaqueData& b);

enum class ParentLocatorEntryType : uint32_t {
  ParentLinkage = 0,
  ParentLinkage2 = 1,
  RelativePath = 2,
  VolumePath = 3,
  AbsoluteWin32Path = 4,
};

// Views of an item in a buffer; null when the buffer does not hold them.
struct ParentLocatorMetadata {
  static const ParentLocatorHeader* LookupTableHeaderOnBuffer(const uint8_t* buffer,
                                                              uint32_t length);
  static const ParentLocatorEntry* LookupTableEntryOnBuffer(const uint8_t* buffer, uint32_t length,
                                                            uint16_t index);
};

class ParentLocatorCache : public ImBase {
 public:
  using ImBase::ImBase;
  ~ParentLocatorCache() override;
  uint32_t Init(const uint8_t* buffer, uint32_t length);
  uint32_t Export(uint8_t* buffer, uint32_t length, uint32_t& written) const;
  uint32_t GetLengthOfExternalForm(uint32_t& length) const;
  uint32_t SetLocatorEntryValue(const OpaqueData& key, const OpaqueData& value);
  uint32_t GetLocatorEntryValue(const OpaqueData& key, OpaqueData& value) const;
  uint32_t GetLocatorEntryValueLength(const OpaqueData& key, uint32_t& length) const;
  uint32_t RemoveLocatorEntry(const OpaqueData& key);
  GuidBytes GetParentLocatorType() const { return m_type; }
  void SetParentLocatorType(const GuidBytes& type) { m_type = type; }

 private:
  // Newest first; keys unique.
  struct Entry {
    OpaqueData key;
    OpaqueData value;
    Entry* next;
  };
  Entry* LookupEntryByKeyInternal(const OpaqueData& key) const;
  void RemoveLocatorEntryInternal(Entry* entry);
  void CleanupCache();
  Entry* m_entries = nullptr;
  GuidBytes m_type{};
};

class ParentLocatorAdapter : public ImBase {
 public:
  static constexpr uint32_t kOwnPathCapacity = 1024;
  using ImBase::ImBase;
  // ownPath: the image's own path (at most 1,023 bytes).
  uint32_t Init(ParentLocatorCache* cache, const char* ownPath);
  // needed: the length without terminator; tooSmall when the buffer
  // cannot also hold the terminator. Succeeds in both cases.
  uint32_t GetParentPath(char* buffer, uint32_t size, uint32_t& needed, bool& tooSmall) const;
  uint32_t SetParentPath(const char* parentPath);
  uint32_t GetWriteGuid(_GUID& guid) const;
  uint32_t SetWriteGuid(const _GUID& guid);
  static bool GetEntryKeyByType(ParentLocatorEntryType type, OpaqueData& key);
  static bool GetEntryTypeByKey(const OpaqueData& key, ParentLocatorEntryType& type);
  uint32_t Utf16LeStringToGuid(const OpaqueData& value, _GUID& guid) const;
  uint32_t GuidToUtf16LeString(const _GUID& guid, OpaqueData& value) const;

 private:
  // The stored value of a key, in a buffer the caller frees.
  uint32_t ValueOf(ParentLocatorEntryType type, OpaqueData& value) const;
  ParentLocatorCache* m_cache = nullptr;
  char m_ownPath[kOwnPathCapacity] = {};
};

}  // namespace VIM::VHDX
