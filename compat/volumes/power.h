// SPDX-License-Identifier: GPL-2.0-or-later
// Assertions that keep the display awake while the engine applies a step.
// The engine's Linux build has no display of its own to keep awake, so an
// assertion here is only book-keeping: it is taken and released, and the
// live ones can be counted.
#pragma once
#include <cstdint>

namespace compat::volumes::power {

// Takes an assertion named name; its id goes to *id. False on failure.
bool TakeDisplayAwakeAssertion(const char* name, uint32_t* id);

// Releases an assertion; false for an id that is not live.
bool ReleaseAssertion(uint32_t id);

// How many assertions are live.
uint32_t LiveAssertions();

}  // namespace compat::volumes::power
