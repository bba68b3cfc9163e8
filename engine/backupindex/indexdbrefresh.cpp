// SPDX-License-Identifier: GPL-2.0-or-later
// After an update of an archive's block, the archive database's flag
// record of that archive follows the block's can-increment flag, and the
// archive is dropped from the open list so that it is opened afresh with
// the new flags. A failure here leaves the database as it was and does
// not fail the update: the block on disk is what counts.
#include <cstring>

#include "engine/archtable/archtable.h"
#include "engine/backupindex/backupindexblock.h"

namespace StubBackupInfoIndex {
namespace {

constexpr uint32_t kCanIncrementBit = 1u << 6;
constexpr size_t kLocationRoom = 1024;
constexpr size_t kFlagsRoom = 300;

// The flag word of the record with the can-increment bit replaced; the
// other flags stay as the row held them.
uint32_t FlagWord(const ArchiveDirectory::ARC_INFO& info, bool canIncrement) {
  const uint8_t flags[9] = {info.increment,
                            info.encrypted,
                            info.compressed,
                            info.system,
                            info.excludeFiles,
                            info.virtualImage,
                            0,
                            info.flag7,
                            info.flag8};
  uint32_t word = canIncrement ? kCanIncrementBit : 0;
  for (uint32_t i = 0; i < 9; ++i)
    if (flags[i]) word |= 1u << i;
  return word;
}

}  // namespace

void CBackupIndexBlock::RefreshArchiveDatabase() {
  using namespace ArchiveDirectory;
  if (!m_info) return;
  IArchiveTable* table = getArchiveTable();
  if (!table) return;
  ITransaction* transaction = table->transaction_();
  const ARC_GUID guid{m_info->ArchGuidLo(), m_info->ArchGuidHi()};
  IsArcGUID ofArchive(guid, ArchiveID);
  const bool canIncrement = m_info->CanBeIncremented();
  ARC_INFO info{};
  CTableRow* row = nullptr;
  if (table->select_(PredicateList(ofArchive)) == ADB_OK && !table->selection().empty())
    row = *table->selection().begin();
  if (!row || row->GetArchiveInfo(&info) <= 0 || (info.canIncrement != 0) == canIncrement) {
    if (transaction) transaction->rollback();
    return;
  }
  char location[kLocationRoom] = {};
  std::strncpy(location, row->fieldAsString(IndexLocation), sizeof location - 1);
  char flags[kFlagsRoom] = {};
  DescribeFlags(flags, sizeof flags, info.files, info.compressLevel, FlagWord(info, canIncrement));
  table->update_(FieldList(CTableField(ArchiveFlags, flags)), PredicateList(ofArchive));
  if (transaction) transaction->commit();
  if (m_host) m_host->DropOpenArchive(guid.low, guid.high, location);
}

}  // namespace StubBackupInfoIndex
