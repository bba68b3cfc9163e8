// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's records in one backup index file: the UID block, the merge
// list and the backup info block of the archive (in any of its layouts),
// found, loaded, appended and rewritten; and the rules that keep the
// can-increment flags of a chain of increments consistent.
//
// An index file is outside input: whatever its records say, nothing here
// reads or writes past a block it holds.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_increment.h"
#include "engine/api/stubfileinfo.h"
#include "engine/backupindex/backupindexhost.h"
#include "engine/backupindex/backupinfoblock.h"
#include "engine/backupindex/indexrecords.h"
#include "mirel/errorcodes.h"
#include "polder/archguid.h"

namespace StubBackupInfoIndex {

using polder::ARCHIV_GUID;

class CBackupIndexBlock {
 public:
  // Over the file a record describes, opened through the host when asked.
  CBackupIndexBlock(IndexFileHost* host, const _STUB_FILE_INFO& file);
  // Over an index file the caller opened and keeps: never opened or
  // closed here.
  explicit CBackupIndexBlock(OMVL::CIndexFile* index);
  ~CBackupIndexBlock();
  CBackupIndexBlock(const CBackupIndexBlock&) = delete;
  CBackupIndexBlock& operator=(const CBackupIndexBlock&) = delete;

  JRV_STATUS Open(OPENMODE mode);
  JRV_STATUS Close();
  OMVL::CIndexFile* GetIndexFile() const { return m_index; }

  // A fresh block in the current layout with its defaults.
  JRV_STATUS Init();
  // The block of the archive with this GUID, or (null) of the last merge
  // entry; the file is opened for it when needed and closed again unless
  // keepOpen.
  JRV_STATUS Load(const ARCHIV_GUID* guid = nullptr, bool keepOpen = false);
  // Appends the block as a new record.
  JRV_STATUS Save();
  // Rewrites this archive's stored block with the one in memory (only a
  // stored block in the current layout is rewritten) and brings the
  // archive database's flags of the archive in step.
  JRV_STATUS Update();
  JRV_STATUS CheckBackupUUID();
  JRV_STATUS WriteBackupUUID();

  // The info block's fields; 0, null or false without a block.
  const char* GetArchivePath();
  uint32_t GetArchiveType();
  const char* GetBaseIndex();
  const char* GetParentIndex();
  uint32_t GetGeneration();
  bool GetCanIncremented();
  bool GetCanIncrementChildren();
  bool HasChildren();
  void GetArchiveGuid(uint32_t* low, uint32_t* high);
  void GetArchiveBaseGuid(uint32_t* low, uint32_t* high);
  void GetArchivePartGuid(uint32_t* low, uint32_t* high);
  void SetArchiveGuid(uint32_t low, uint32_t high);
  void SetArchiveBaseGuid(uint32_t low, uint32_t high);
  void SetArchivePartGuid(uint32_t low, uint32_t high);
  void SetArchivePath(const char* path);
  void SetArchiveType(uint32_t type);
  void SetArchiveIndex(const char* path);
  void SetParentIndex(const char* path);
  void SetIncrementIndex(const char* path);
  void AddChildIndex(const char* path);
  void DeleteChildIndex(const char* path);
  void SetGeneration(uint32_t generation);
  void SetCanIncremented(bool on);
  void AddStrings(const _BACKUP_INFO* info);
  void AddStrings(const char* comment, CBackupIndexBlock* other);
  const uint8_t* GetAdditionalData(uint32_t* length);
  const uint8_t* GetExcludes(uint32_t* length);
  const uint8_t* GetVssWriters(uint32_t* length);
  IBackupInfoBlock* GetInfoBlock() const { return m_info.get(); }

  // The merge list.
  JRV_STATUS CreateMergeBlock(uint32_t archives);
  JRV_STATUS WriteMergeBlock();
  JRV_STATUS AddMergedArchiveEx(const char* path, const ARCHIV_GUID& guid,
                                const ARCHIV_GUID& parent, uint32_t ondiskPart);
  // The last entry's GUID: the archive the file belongs to.
  JRV_STATUS GetArchiveGuid(ARCHIV_GUID& guid);
  int32_t GetMergedNumber();
  bool IsArchiveComplex() { return GetMergedNumber() > 0; }
  // Walks over the merged archives (never the last entry) whose parent is
  // `parent`; JRV_E_ARCHIVE_CHOICE at the end.
  JRV_STATUS GetFirstMergedGuid(const ARCHIV_GUID& parent, ARCHIV_GUID& guid);
  JRV_STATUS GetNextMergedGuid(const ARCHIV_GUID& parent, ARCHIV_GUID& guid);
  JRV_STATUS GetLastMergedGuid(const ARCHIV_GUID& parent, ARCHIV_GUID& guid);
  JRV_STATUS GetPrevMergedGuid(const ARCHIV_GUID& parent, ARCHIV_GUID& guid);
  int32_t GetOndiskPartNumber();
  int32_t GetArchiveMergedPartNumber();
  uint32_t GetMergeBlockLength() const { return m_mergeLength; }

  // The chain: after an increment was made from this base (or from an
  // increment of generation 1), and after one was removed.
  JRV_STATUS UpdateCanIncrement(const _MAKE_INCREMENT_INFO* request);
  JRV_STATUS UpdateCanIncrementChildren();

 private:
  JRV_STATUS FindAndReadBlock(IBackupInfoBlock* block, const ARCHIV_GUID* guid);
  JRV_STATUS FindAndReadMergeBlock(uint32_t* storedLength);
  JRV_STATUS LoadLayouts(const ARCHIV_GUID* guid);
  void InitMergeHead();
  uint32_t MergeCount() const;
  const MergeEntry* MergeEntryAt(uint32_t i) const;
  JRV_STATUS WalkMerged(const ARCHIV_GUID& parent, ARCHIV_GUID& guid, int step);
  void RefreshArchiveDatabase();
  // Another index file of the chain, by its record, with this block's
  // credentials; loaded without GUID.
  std::unique_ptr<CBackupIndexBlock> LoadRelated(_STUB_FILE_INFO& file, JRV_STATUS* status);

  IndexFileHost* m_host = nullptr;
  std::unique_ptr<_STUB_FILE_INFO> m_file;
  OpenedIndexFile m_opened;  // what this object opened
  OMVL::CIndexFile* m_index = nullptr;
  bool m_owner = false;
  std::unique_ptr<IBackupInfoBlock> m_info;
  uint32_t m_infoLength = 0;
  std::unique_ptr<uint8_t[]> m_merge;
  bool m_mergeStored = false;
  uint32_t m_mergeLength = 0;
  int32_t m_mergeCursor = 0;
};

}  // namespace StubBackupInfoIndex
