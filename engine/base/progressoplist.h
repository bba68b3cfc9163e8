// SPDX-License-Identifier: GPL-2.0-or-later
// The list of operations a progress run consists of, as the caller's open
// function receives it: a byte length (at least 12), a count and the
// operation codes in the order in which they run.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

#pragma pack(push, 1)
struct _PROGRESS_OPERATION_LIST {
  le::U32 length;  // bytes of the whole record
  le::U32 count;
  le::U32 codes[1];  // `count` codes follow, as far as `length` reaches
};
#pragma pack(pop)
static_assert(sizeof(_PROGRESS_OPERATION_LIST) == 12);
static_assert(offsetof(_PROGRESS_OPERATION_LIST, codes) == 8);

constexpr uint32_t kProgressOperationListMin = 12;

// The code at `index`, read at its byte offset, so that codes past the
// first one need no array arithmetic. The caller checks that the record's
// length reaches the code (ProgressListHolds).
inline uint32_t ProgressListCode(const _PROGRESS_OPERATION_LIST* list, uint32_t index) {
  return le::u32(reinterpret_cast<const uint8_t*>(list) +
                 offsetof(_PROGRESS_OPERATION_LIST, codes) + static_cast<size_t>(index) * 4);
}

// True when the record's length covers the code at `index`.
inline bool ProgressListHolds(const _PROGRESS_OPERATION_LIST* list, uint32_t index) {
  return list &&
         offsetof(_PROGRESS_OPERATION_LIST, codes) + (static_cast<uint64_t>(index) + 1) * 4 <=
             static_cast<uint32_t>(list->length);
}
