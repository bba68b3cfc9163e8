// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/volumes/power.h"

#include <set>

namespace compat::volumes::power {
namespace {

std::set<uint32_t>& Live() {
  static std::set<uint32_t> live;
  return live;
}

// Ids count up from 1, so the first two assertions get 1 and 2.
uint32_t g_nextId = 1;

}  // namespace

bool TakeDisplayAwakeAssertion(const char* name, uint32_t* id) {
  if (!name || !id) return false;
  *id = g_nextId++;
  Live().insert(*id);
  return true;
}

// erase returns how many ids it removed, so releasing the same id twice gives true, then false.
bool ReleaseAssertion(uint32_t id) { return Live().erase(id) == 1; }

uint32_t LiveAssertions() { return static_cast<uint32_t>(Live().size()); }

}  // namespace compat::volumes::power
