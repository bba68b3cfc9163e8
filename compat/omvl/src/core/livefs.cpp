// SPDX-License-Identifier: GPL-2.0-or-later
// File systems of the running system in a copy by files: a folder of the
// host (hostfolder.h) behind the file-system object the engine hands to
// ITE_CopyFilesFs as the target, or, read only, to ITE_CopyFilesFromFs as
// the source.
#include <memory>
#include <string>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/core/comvl_state.h"
#include "compat/omvl/src/core/guard.h"
#include "compat/omvl/src/core/hostfolder.h"
#include "compat/omvl/src/core/mountedfs.h"
#include "compat/omvl/src/core/textconv.h"
#include "compat/omvl/src/core/trace.h"

namespace omvl {

// The name the object reports for a host folder.
constexpr const char* kHostFolderFsName = "hostfs";

}  // namespace omvl

namespace LIVEFS {

uint32_t CreateLiveFs(OMVL::CMemoryManager*, OMVL::CStrings* strings, OMVL::CTime* time,
                      OMVL::CLog*, uint32_t strType, const void* path, uint32_t flags,
                      OMVL::CFileSystem** fs, const void* security, OMVL::IMessage*) {
  if (!fs) return OMVL::OMVL_E_BAD_PARAMETER;
  *fs = nullptr;
  if (!path) return OMVL::OMVL_E_BAD_PARAMETER;
  if (security) return OMVL::OMVL_E_NOT_SUPPORTED;
  return omvl::Guarded([&]() -> uint32_t {
    std::string text;
    if (!omvl::NameToUtf8(strType, path, &text)) return OMVL::OMVL_E_INVALID_PATH;
    std::unique_ptr<omvl::HostFolder> folder;
    if (uint32_t rc = omvl::HostFolder::Open(text, &folder)) {
      omvl::Trace("omvl: host folder %s refused (0x%x)\n", text.c_str(), rc);
      return rc;
    }
    const bool readOnly = (flags & LIVEFS_READ_ONLY) != 0;
    if (readOnly) folder->ReadVolumeOnly();
    auto mounted = std::make_unique<omvl::MountedFs>(strings, time, nullptr);
    mounted->Adopt(std::move(folder), omvl::kHostFolderFsName, !readOnly);
    *fs = mounted.release();
    return 0;
  });
}

void FreeLiveFs(OMVL::CFileSystem* fs) { delete omvl::Mounted(fs); }

}  // namespace LIVEFS
