// SPDX-License-Identifier: GPL-2.0-or-later
// The two older layouts of the backup info block, full and short: fixed
// file records (only their path field is used) for the archive and the
// base, parent and increment index files, two marker words around the
// place of an info strings area, then the child records one after
// another. They differ only in the size of a record and of its path.
// Blocks in these layouts are read and edited in memory, never stored
// again.
#pragma once
#include "engine/backupindex/infoblockbase.h"

namespace StubBackupInfoIndex {

struct FixedLayout {
  uint32_t constant;    // of the record head
  uint32_t recordSize;  // one file record
  uint32_t pathSize;    // its path field
};

class FixedInfoBlock : public InfoBlockBase {
 public:
  JRV_STATUS Initialize(uint32_t length, bool defaults) override;
  const char* ArchivePath() override { return PathField(RecordAt(0)); }
  const char* BaseIndexPath() override { return PathField(RecordAt(1)); }
  const char* ParentIndexPath() override { return PathField(RecordAt(2)); }
  void SetArchivePath(const char* path) override { SetPathField(RecordAt(0), path); }
  void SetBaseIndexPath(const char* path) override { SetPathField(RecordAt(1), path); }
  void SetParentIndexPath(const char* path) override { SetPathField(RecordAt(2), path); }
  void SetIncrementIndexPath(const char* path) override { SetPathField(RecordAt(3), path); }
  _STUB_FILE_INFO* GetPrevIndexFileInfo() override;
  _STUB_FILE_INFO* GetChildIndexFileInfo(uint32_t index) override;
  void AddChildIndexFileInfo(const char* path) override;
  void DeleteChildIndexFileInfo(const char* path) override;
  void AddInfoStrings(const _BACKUP_INFO* info) override;
  void AddCommentStrings(const char* comment, CBackupIndexBlock* other) override;
  const uint8_t* GetExcludes(uint32_t* length) override { return AreaList(8, 4, length); }
  const uint8_t* GetVssWriters(uint32_t* length) override { return AreaList(16, 12, length); }
  const uint8_t* GetAdditionalData(uint32_t* length) override;

 protected:
  explicit FixedInfoBlock(const FixedLayout& layout);
  // Where the markers lie: behind the four fixed records.
  uint32_t StarAt() const { return kRecordsAt + 4 * m_layout.recordSize; }
  uint32_t PlusAt() const { return StarAt() + 12; }

 private:
  static constexpr uint32_t kRecordsAt = 74;
  static constexpr uint32_t kPathInRecord = 165;
  static constexpr uint32_t kAreaHead = 20;

  uint32_t RecordAt(uint32_t i) const { return kRecordsAt + i * m_layout.recordSize; }
  uint32_t ChildAt(uint32_t i) const { return PlusAt() + 4 + i * m_layout.recordSize; }
  // How many child records fit before the info strings area (or the end).
  uint32_t ChildRoom();
  const char* PathField(uint32_t record);
  void SetPathField(uint32_t record, const char* path);
  // The info strings area when its length and offset keep it inside the
  // block, behind the markers; null otherwise.
  const uint8_t* Area(uint32_t* length);
  const uint8_t* AreaList(uint32_t lengthAt, uint32_t offsetAt, uint32_t* length);
  void StoreArea(const InfoStrings& s);

  const FixedLayout m_layout;
};

}  // namespace StubBackupInfoIndex
