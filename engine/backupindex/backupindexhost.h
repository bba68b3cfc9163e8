// SPDX-License-Identifier: GPL-2.0-or-later
// What an index block needs of the engine's model: opening the index file
// a file record describes (looking its partition up when the record
// names it by identifier only), closing it again, and dropping an archive
// whose flags changed from the list of open archives. The operation layer
// answers it; the tests answer it over host files.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

struct _STUB_FILE_INFO;
namespace OMVL {
class CIndexFile;
}

namespace StubBackupInfoIndex {

// How an index file is opened: 0 reads; 1 and 2 write (2 is what every
// writer uses, for a new file and for an update in place).
enum OPENMODE : uint32_t {
  OPEN_READ = 0,
  OPEN_WRITE = 1,
  OPEN_UPDATE = 2,
};

// An opened index file: the file itself, and whatever the host keeps
// under it (its block device); both belong to the host's CloseIndexFile.
struct OpenedIndexFile {
  OMVL::CIndexFile* index = nullptr;
  void* block = nullptr;
};

class IndexFileHost {
 public:
  // Opens the described file; `file` may be completed (its partition).
  // A failure leaves `out` empty.
  virtual JRV_STATUS OpenIndexFile(_STUB_FILE_INFO& file, OPENMODE mode, OpenedIndexFile& out) = 0;
  // Releases the index file, then what lies under it; `opened` is emptied.
  virtual void CloseIndexFile(OpenedIndexFile& opened) = 0;
  // The archive with this GUID (found also by its index location) is to
  // be opened afresh the next time it is asked for.
  virtual void DropOpenArchive(uint32_t guidLow, uint32_t guidHigh, const char* indexLocation) = 0;

 protected:
  ~IndexFileHost() = default;
};

}  // namespace StubBackupInfoIndex
