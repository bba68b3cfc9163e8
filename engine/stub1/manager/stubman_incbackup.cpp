// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the incremental backup actions. 375 makes an increment of a
// backup over its base archive (incrementalbackup.h); 382 lets an archive
// be incremented again once one of its increments is gone. Both install
// themselves in the handler column when this code is loaded.
#include <string.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "engine/api/actblocks_arcquery.h"
#include "engine/api/actcodes.h"
#include "engine/archtable/archtable.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/base/baseobj.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/arc/backupindexhost_stub.h"
#include "engine/stub1/manager/incrementalbackup.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/manager/stubman_through.h"

namespace {

// The archive-handle request of 382: the fixed part, then the child's
// index path.
constexpr uint32_t kChildPathAt = offsetof(_GET_ARCHIVE_HANDLE, names);
static_assert(kChildPathAt == 1095);

}  // namespace

JRV_STATUS CStubMan::MakeIncrementalBackup(void* block, uint32_t length, _STUBACTION* stored) {
  // The handler reads the request before the increment checks it: a block
  // the increment would refuse is refused first, with its answers.
  if (const JRV_STATUS rc = CIncrementalBackup::BlockRefusal(block, length); rc != JRV_OK)
    return rc;
  if (!CBaseObj::IsWriteEnable()) {
    // A step records and simulates: only the increment is simulated; the
    // index files and the virtual disk are made when the step is applied.
    return MakeIncrement(block, length, stored, nullptr, nullptr);
  }
  CIncrementalBackup backup(*this, static_cast<_MAKE_INCREMENT_INFO*>(block), length, stored);
  return backup.Run();
}

JRV_STATUS CStubMan::AllowIncrementalBackup(void* block, uint32_t length, _STUBACTION* /*stored*/) {
  using namespace ArchiveDirectory;
  // The length word says where the child's path ends; neither it nor the
  // path may reach past the block the caller handed over.
  if (!block || length <= kChildPathAt) return JRV_E_BAD_PARAMETER;
  const auto* request = static_cast<const _GET_ARCHIVE_HANDLE*>(block);
  const uint32_t declared = request->length;
  if (declared <= kChildPathAt) return JRV_E_BAD_PARAMETER;
  const size_t room = std::min(declared, length) - kChildPathAt;
  if (strnlen(request->names, room) == room) return JRV_E_BAD_PARAMETER;

  IArchiveTable* table = getArchiveTable();
  if (!table) return JRV_OK;
  const ARC_GUID guid{static_cast<uint32_t>(request->guid),
                      static_cast<uint32_t>(request->guid >> 32)};
  IsArcGUID ofArchive(guid, ArchiveID);
  if (table->select_(PredicateList(ofArchive)) != ADB_OK || table->selection().empty())
    return JRV_OK;
  const CTableRow* row = *table->selection().begin();

  std::unique_ptr<_STUB_FILE_INFO> file(new (std::nothrow) _STUB_FILE_INFO);
  if (!file) return JRV_E_NO_MEMORY;
  std::memset(file.get(), 0, sizeof *file);
  if (const char* location = row->fieldAsString(IndexLocation))
    std::strncpy(file->path, location, sizeof file->path - 1);
  file->credentials = request->credentials;

  StubBackupInfoIndex::CBackupIndexBlock index(IndexFileHostOf(GetComputer()), *file);
  explicit_bzero(file.get(), sizeof *file);
  JRV_STATUS rc = index.Load(nullptr, false);
  if (rc != JRV_OK) return rc;
  index.SetCanIncremented(true);
  index.DeleteChildIndex(request->names);
  rc = index.Update();
  if (rc == JRV_OK) rc = index.UpdateCanIncrementChildren();
  return rc;
}

namespace {

constexpr actdispatch::HandlerRow kIncrementalBackupHandlers[] = {
    {ActCode::makeIncrementalBackup, &ThroughManager<&CStubMan::MakeIncrementalBackup>},
    {ActCode::allowIncrementalBackup, &ThroughManager<&CStubMan::AllowIncrementalBackup>},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_incbackup_handlers;
constinit const actdispatch::HandlerRows vx_stub1_incbackup_handlers{kIncrementalBackupHandlers};
