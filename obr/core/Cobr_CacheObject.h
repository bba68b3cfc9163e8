// SPDX-License-Identifier: GPL-2.0-or-later
// One buffer of the recording core's write cache: up to 30 logical blocks
// of 2048 bytes (26 raw sectors of 2352, 25 of 2448) and where they go.
// An object with no blocks is the tail packet that ends a session.
#pragma once
#include <cstdint>

#include "obr/os/Cobr_Base.h"

class Cobr_CacheObject;

// Payload room of one cache object.
inline constexpr uint32_t OBR_CACHE_OBJECT_SIZE = 61440;

// A place on the clean or the dirty list of the cache; `owner` leads from
// the link back to its object (null for a list's own sentinel).
struct ObrCacheLink {
  ObrCacheLink* next;
  ObrCacheLink* previous;
  Cobr_CacheObject* owner;
};

class OBR_EXPORT Cobr_CacheObject : private Cobr_Base {
 public:
  explicit Cobr_CacheObject(int index);
  ~Cobr_CacheObject() override;

  using Cobr_Base::GetInitStatus;
  using Cobr_Base::operator new;
  using Cobr_Base::operator delete;

  // Zeroes the payload, size, block count and address.
  void ZeroInit();

  int Index() const { return m_Index; }

  int m_Index;
  uint8_t m_Data[OBR_CACHE_OBJECT_SIZE];
  uint32_t m_Size;
  uint32_t m_LBCount;
  int32_t m_Address;
  ObrCacheLink m_Link;
};
