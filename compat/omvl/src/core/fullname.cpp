// SPDX-License-Identifier: GPL-2.0-or-later
// The path of a file-system object from its volume's root, as the engine
// asks for it by object.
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
