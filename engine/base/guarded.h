// SPDX-License-Identifier: GPL-2.0-or-later
// No exception crosses a component boundary. An entry point whose body uses
// the standard containers (which throw when memory runs out, or on a bad
// index or number) runs that body through Guarded: a failed allocation
// becomes the caller's family's "no memory" status, any other exception its
// "invalid" status. Bodies are written so that nothing is half made when
// they throw: allocate owned memory after the work that may throw, or hold
// it in an owner that frees it.
//
// The status type is the body's result type; give the body a trailing
// return type when it returns names of more than one kind.
#pragma once
#include <new>
#include <type_traits>

template <typename Body, typename Status = std::invoke_result_t<Body&>>
Status Guarded(std::type_identity_t<Status> noMemory, std::type_identity_t<Status> invalid,
               Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return noMemory;
  } catch (...) {
    return invalid;
  }
}

// The same for an entry point that answers nothing: an exception only ends
// the body, whose outputs must then read as "nothing found".
template <typename Body>
void GuardedVoid(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}
