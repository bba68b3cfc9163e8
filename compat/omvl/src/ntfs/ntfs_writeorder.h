// SPDX-License-Identifier: GPL-2.0-or-later
// The order in which one change of an NTFS volume (a file or folder made,
// a file's data written, a file's record brought up to date) reaches the
// disk. libntfs-3g writes its tables as it goes: a new name into its
// folder's index before the record the name points to, a file's record
// with its new length and runs before the data that fills them. Cut
// between the two, the volume names a file that is not there or not yet
// written, and a merge or split run again trips over it. While a change
// runs, the device keeps the library's table writes back; at its end they
// go out in an order that leaves a whole file or none at every write.
#pragma once
#include <cstdint>
#include <vector>

struct _ntfs_volume;

namespace omvl {

// What a change writes straight through: everything is kept back for a
// change of the tables alone; a file's data goes straight to its clusters
// (free ones, which no record names before the change ends) and only the
// tables wait. A removal goes out the other way round: the name first,
// then the record, then the room it gave back.
enum class NtfsChangeKind { TablesOnly, FileData, Removal };

class NtfsWriteOrder {
 public:
  NtfsWriteOrder(_ntfs_volume* vol, NtfsChangeKind kind);
  ~NtfsWriteOrder();
  NtfsWriteOrder(const NtfsWriteOrder&) = delete;
  NtfsWriteOrder& operator=(const NtfsWriteOrder&) = delete;

  // The record of this folder holds names (its index root): it goes out
  // with the index blocks, after the records the names point to.
  void NamesIn(uint64_t folderMftNo) { m_folders.push_back(folderMftNo); }
  // Writes what was kept back in crash order; 0 or the first failure.
  uint32_t Commit();

 private:
  _ntfs_volume* m_vol;
  NtfsChangeKind m_kind;
  bool m_active = false;
  std::vector<uint64_t> m_folders;
};

}  // namespace omvl
