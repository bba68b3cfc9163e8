// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/dvhd/dvhdbuffers.h"

#include <mutex>

#include "engine/api/imagemgm/vimerrors.h"

namespace VIM {

namespace {

// Keeps a fixed table of lent buffers in one process-wide object, each found by its 32-bit id,
// with every access to the table under its mutex. Only the pointer and length are stored, and the
// lock is released before a looked-up pointer is used, so the lender must keep the memory valid
// and not end the loan while a control still works on it.
struct Loan {
  uint32_t id;  // 0: free
  void* buffer;
  uint32_t length;
};

constexpr uint32_t kPlaces = 64;

// Ids count up and skip 0, so an id handed back is not soon handed out
// again and a stale one finds nothing.
struct Loans {
  std::mutex lock;
  Loan places[kPlaces] = {};
  uint32_t next = 1;
};

Loans& All() {
  // Constructed on first use; the language makes that initialization thread-safe.
  static Loans loans;
  return loans;
}

}  // namespace

uint32_t DvhdLendBuffer(void* buffer, uint32_t length, uint32_t* id) {
  if (!buffer || !id) return VIM_E_BAD_ARGUMENT;
  Loans& all = All();
  std::lock_guard<std::mutex> hold(all.lock);
  Loan* free = nullptr;
  bool taken = true;
  // Repeats until a full pass finds no loan using the next id, which matters once the counter has
  // wrapped around to ids still out.
  while (taken) {
    taken = false;
    for (Loan& place : all.places) {
      if (place.id == 0 && !free) free = &place;
      if (place.id == all.next) taken = true;
    }
    if (taken && ++all.next == 0) all.next = 1;
  }
  if (!free) return VIM_E_NO_MEMORY;
  *free = {all.next, buffer, length};
  *id = all.next;
  // After 0xFFFFFFFF the increment yields 0, the mark of a free place, so counting resumes at 1.
  if (++all.next == 0) all.next = 1;
  return 0;
}

void DvhdTakeBackBuffer(uint32_t id) {
  if (id == 0) return;
  Loans& all = All();
  std::lock_guard<std::mutex> hold(all.lock);
  for (Loan& place : all.places)
    if (place.id == id) place = {};
}

void* DvhdLentBuffer(uint32_t id, uint32_t* length) {
  if (id == 0) return nullptr;
  Loans& all = All();
  std::lock_guard<std::mutex> hold(all.lock);
  for (const Loan& place : all.places) {
    if (place.id != id) continue;
    if (length) *length = place.length;
    return place.buffer;
  }
  return nullptr;
}

}  // namespace VIM
