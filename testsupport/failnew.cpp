// SPDX-License-Identifier: GPL-2.0-or-later
#include "testsupport/failnew.h"

#include <cstddef>
#include <new>

// The replacements below take the place of the standard nothrow forms in
// every library of a test program that calls FailNothrowNewAfter (it is
// linked only then).
namespace {
int g_nothrowBudget = -1;
bool FailThisOne() {
  if (g_nothrowBudget == 0) {
    g_nothrowBudget = -1;
    return true;
  }
  if (g_nothrowBudget > 0) --g_nothrowBudget;
  return false;
}
}  // namespace

void FailNothrowNewAfter(int n) { g_nothrowBudget = n; }

// Forwarding to the throwing forms keeps every allocation paired with the
// delete that the engine uses for it.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (FailThisOne()) return nullptr;
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  if (FailThisOne()) return nullptr;
  try {
    return ::operator new[](n);
  } catch (...) {
    return nullptr;
  }
}
