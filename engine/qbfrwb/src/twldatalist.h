// SPDX-License-Identifier: GPL-2.0-or-later
// An ordered list of tagged, versioned items and its byte form: each item
// {u32 size = 12 + data length, u32 version, u32 tag, data}, back to back,
// closed by a u32 of 0.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "engine/qbfrwb/src/twlbase.h"

namespace QBF {

inline constexpr uint32_t kItemHeadSize = 12;

class TwlDataList : public TwlBase {
 public:
  using TwlBase::TwlBase;
  ~TwlDataList() override { DeleteAll(); }

  uint32_t Add(uint32_t tag, uint32_t length, const void* data);
  // Outputs may be null; all are cleared, then filled for an existing item.
  void Get(uint32_t index, uint32_t* tag, uint32_t* length, const void** data) const;
  void Delete(uint32_t index);
  void DeleteAll();
  uint32_t GetNumberOfItems() const { return m_count; }
  // The length of the byte form.
  uint64_t CalcSize() const;
  // Appends the items read from the start of `file`; the byte form must end
  // within `limit` bytes (the whole file when `limit` is 0).
  uint32_t Load(OMVL::IFile* file, uint64_t limit = 0);
  // Writes the byte form at the start of `file` and flushes it.
  uint32_t Save(OMVL::IFile* file) const;
  void TraceInfo() const;

 private:
  struct Node {
    Node* prev;
    Node* next;
    // the item's bytes follow
    uint8_t* Bytes() { return static_cast<uint8_t*>(static_cast<void*>(this + 1)); }
    const uint8_t* Bytes() const {
      return static_cast<const uint8_t*>(static_cast<const void*>(this + 1));
    }
  };
  Node* NewNode(uint32_t size);
  void Append(Node* node);
  Node* At(uint32_t index) const;

  Node* m_head = nullptr;
  Node* m_tail = nullptr;
  uint32_t m_count = 0;
};

// Writes `count` bytes as hex rows of 16 through the log; the first row
// behind `firstLabel`. False when the row buffer cannot be had.
bool TraceRows(OMVL::CMemoryManager* mm, OMVL::CLog* log, const uint8_t* data, uint32_t count,
               const char* firstLabel);

}  // namespace QBF
