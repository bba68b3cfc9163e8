// SPDX-License-Identifier: GPL-2.0-or-later
// No exception leaves the library: an allocation that fails inside the
// standard containers becomes the library's "no memory" code.
#pragma once
#include <cstdint>
#include <new>

#include "compat/omvl/services/omvl_errors.h"

namespace omvl {

template <typename F>
uint32_t Guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return OMVL::OMVL_E_NO_MEMORY;
  } catch (...) {
    return OMVL::OMVL_E_BAD_STATE;
  }
}

}  // namespace omvl
