// SPDX-License-Identifier: GPL-2.0-or-later
// The incremental backup of a backup (action 375), in its phases: the base
// archive's index block loaded and its right to be incremented checked,
// the differencing virtual disk made over the base archive, a new archive
// GUID, the increment itself, the increment recorded in its own index file
// and in the base's, and the new archive opened once so that the list of
// open archives knows it. Each phase logs its result to "arc.log"; the
// action stops at the first failure and leaves what was written.
//
// The request is the caller's block: at least the fixed part, which the
// handler checks before anything reads it (BlockRefusal).
#pragma once
#include <cstdint>
#include <memory>

#include "engine/api/actblocks_increment.h"
#include "engine/api/stubfileinfo.h"
#include "engine/backupindex/backupindexblock.h"
#include "mirel/errorcodes.h"
#include "polder/archguid.h"

class CLogFile;
class CStubMan;
struct _STUBACTION;

class CIncrementalBackup {
 public:
  // The fixed part and the first byte of its lists: a null block is a bad
  // parameter, a shorter one too small (the increment's own answers).
  static JRV_STATUS BlockRefusal(const void* block, uint32_t length);

  // Opens "arc.log"; the request must have passed BlockRefusal.
  CIncrementalBackup(CStubMan& man, _MAKE_INCREMENT_INFO* request, uint32_t length,
                     _STUBACTION* stored);
  ~CIncrementalBackup();
  CIncrementalBackup(const CIncrementalBackup&) = delete;
  CIncrementalBackup& operator=(const CIncrementalBackup&) = delete;

  // Every phase in turn; 0 or the first failure.
  JRV_STATUS Run();

  // The phases, in the order Run calls them.
  void PrintStart();
  // The base's index block loaded; JRV_E_INCREMENT_NOT_ALLOWED when the
  // base may not be incremented. Then the base GUID and the archive path
  // moved into the base index file's folder.
  JRV_STATUS LoadBase();
  // The differencing virtual disk over the base archive.
  JRV_STATUS CreateVirtualDisk();
  // A new archive GUID, stored in the request.
  JRV_STATUS MakeNewGuid();
  // The increment of the source into the virtual drive.
  JRV_STATUS MakeIncrement();
  // The increment's index block written (or loaded, when the increment
  // made it) and linked to the base; the base's block given the child.
  JRV_STATUS RecordIncrement();
  // The new archive opened through the list of open archives and closed.
  JRV_STATUS OpenNewArchive();

  const polder::ARCHIV_GUID& NewGuid() const { return m_newGuid; }

 private:
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The virtual-drive record behind the lists, whole inside the block;
  // null when its offset is below the lists or it runs past the block.
  const uint8_t* VirtualDriveRecord() const;
  JRV_STATUS WriteIncrementIndex(StubBackupInfoIndex::CBackupIndexBlock& index,
                                 const _STUB_FILE_INFO& drive, bool driveIsFile);
  JRV_STATUS LinkIncrementToBase(StubBackupInfoIndex::CBackupIndexBlock& index);
  JRV_STATUS AddChildToBase();

  CStubMan& m_man;
  _MAKE_INCREMENT_INFO* m_request;
  uint32_t m_length;
  _STUBACTION* m_stored;
  std::unique_ptr<CLogFile> m_log;
  // Copies of the request's two index records, their paths ended.
  std::unique_ptr<_STUB_FILE_INFO> m_baseIndex;
  std::unique_ptr<_STUB_FILE_INFO> m_incrementIndex;
  std::unique_ptr<StubBackupInfoIndex::CBackupIndexBlock> m_base;
  std::unique_ptr<StubBackupInfoIndex::CBackupIndexBlock> m_increment;
  polder::ARCHIV_GUID m_baseGuid{};
  polder::ARCHIV_GUID m_newGuid{};
  uint32_t m_baseGeneration = 0;
  bool m_baseCanIncrementChildren = false;
  char m_archivePath[1024] = {};  // the base archive, moved beside its index
};
