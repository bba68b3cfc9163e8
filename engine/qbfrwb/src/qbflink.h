// SPDX-License-Identifier: GPL-2.0-or-later
// The link file as the local image drive sees it: where the archive set
// lies and where the layout template saved for it lies.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "compat/omvl/services/omvl_services.h"

namespace QBF {

class QbfLink {
 public:
  virtual void Destroy() = 0;
  // The template file's path, or null.
  virtual const char* GetExportPath() = 0;
  // The archive set's path, or null.
  virtual const char* GetArcPath() = 0;

 protected:
  virtual ~QbfLink() = default;
};

// Reads the link file `path`. JRV_E_ARCHIVE_UNSUPPORTED, not logged, says
// the file is no link file.
uint32_t OpenQbfLink(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* fileIo,
                     const char* path, QbfLink** out);
// Writes a new link file; nothing is left behind when that fails.
uint32_t CreateQbfLink(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* fileIo,
                       const char* linkPath, const char* exportPath, const char* arcPath);

}  // namespace QBF
