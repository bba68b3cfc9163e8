// SPDX-License-Identifier: GPL-2.0-or-later
// The one way into the library: an empty configuration of one format,
// ready for its setters, its devices and Save.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "engine/VM/src/base/vmbase.h"

namespace VM {

// The configuration formats, one bit each; a combination names none.
// clang-format off
enum : uint32_t {
  kConfigVmx = 1, kConfigVmc = 2, kConfigOvf = 4, kConfigHyperV = 8, kConfigHyperVExport = 16,
  kConfigVBox = 32,
};
// clang-format on

// Makes the configuration of `type` with one reference (the caller ends it
// with Release). Its errors go to `log` (may be null), everything it holds
// comes from `mem`, and Save writes through `files`. Answers 0, or
// VM_E_INVALID (null `out`), VM_E_UNKNOWN_TYPE, VM_E_NO_MEMORY or what the
// writer's creation answered; `*out` is null after a failure.
uint32_t CreateConfig(OMVL::CLog* log, OMVL::CMemoryManager* mem, OMVL::IFileIo* files,
                      uint32_t type, VMConfig** out);

}  // namespace VM
