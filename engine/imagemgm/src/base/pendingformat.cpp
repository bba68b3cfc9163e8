// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/base/pendingformat.h"

#include "engine/imagemgm/api/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"

namespace VIM {

namespace {
constexpr char kVimSource[] = "base/im";
}

uint32_t ImDiskPending::OpenInternal(ImFile*, uint32_t, const void*, uint32_t) {
  return VIM_E_UNKNOWN_FORMAT;  // not recognised: the factory tries the next format
}

uint32_t ImDiskPending::CreateInternal(const char*, uint32_t, const void*, uint32_t, ImDisk*,
                                       const char*, VimCreationInfo*) {
  return VIM_FAIL(Log(), VIM_E_NOT_SUPPORTED);
}

}  // namespace VIM
