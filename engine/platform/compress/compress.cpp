// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/compress/compress.h"

#include <cstdlib>

#include "compat/omvl/services/omvl_errors.h"

namespace {

// Built at load and never destroyed, like the other library services.
OMVL_CompressIo g_compressIo;

}  // namespace

OMVL::ICompressIo* OMVL_GetCompressIo() { return &g_compressIo; }

// Being noexcept, a null from malloc makes the new expression yield null without running the
// constructor; CreateProvider relies on this to report lack of memory.
void* CompressAllocated::operator new(size_t size) noexcept { return std::malloc(size); }
void CompressAllocated::operator delete(void* p) noexcept { std::free(p); }

// The caller owns the provider and ends it with Destroy, not delete. Except when the provider
// pointer itself is null, *provider is set on each path, to null on failure.
uint32_t OMVL_CompressIo::CreateProvider(uint32_t type, OMVL::ICompress** provider) {
  if (!provider) return OMVL::OMVL_E_BAD_PARAMETER;
  OMVL::ICompress* made;
  switch (type) {
    case OMVL::COMPRESS_NONE:
      made = new CompressNone;
      break;
    case OMVL::COMPRESS_DEFLATE:
      made = new CompressDeflate;
      break;
    case OMVL::COMPRESS_LZ4:
      made = new CompressLZ4;
      break;
    case OMVL::COMPRESS_RLEP:
      made = new CompressRLEP;
      break;
    default:
      *provider = nullptr;
      return OMVL::OMVL_E_NOT_SUPPORTED;
  }
  *provider = made;
  return made ? 0 : OMVL::OMVL_E_NO_MEMORY;
}
