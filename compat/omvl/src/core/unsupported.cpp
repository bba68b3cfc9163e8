// SPDX-License-Identifier: GPL-2.0-or-later
// Whole-volume operations the library does not offer (yet). Each exists,
// changes nothing and says so: not supported, or null where an object is
// asked for; out-values are cleared so that nobody reads stale ones.
#include <cstring>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/core/mountedfs.h"

namespace OMVL {

uint32_t GetFullName(CFsObject* object, void* buffer, uint32_t size) {
  auto* ours = dynamic_cast<omvl::FsObject*>(object);
  if (!ours || !buffer) return OMVL_E_BAD_PARAMETER;
  std::string path = ours->path();
  if (path.size() >= size) return OMVL_E_BUFFER_TOO_SMALL;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return 0;
}

}  // namespace OMVL
