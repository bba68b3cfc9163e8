// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/core/trace.h"

#include <atomic>
#include <cstdarg>

#include "compat/omvl/omvl_fs.h"

namespace omvl {
namespace {

// Keeps the host's trace function in one atomic pointer, which InitOmvlTrace stores and Trace
// reads.
std::atomic<OMVL::OmvlTraceFn> g_trace{nullptr};

}  // namespace

void Trace(const char* format, ...) {
  // One load, so the function tested for null is the one called, whatever another thread stores
  // meanwhile.
  OMVL::OmvlTraceFn fn = g_trace.load();
  if (!fn || !format) return;
  va_list args;
  va_start(args, format);
  fn(nullptr, 0, format, args);
  va_end(args);
}

}  // namespace omvl

namespace OMVL {

void InitOmvlTrace(OmvlTraceFn trace, uint32_t /*reserved*/) { omvl::g_trace.store(trace); }

}  // namespace OMVL
