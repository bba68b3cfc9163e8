// SPDX-License-Identifier: GPL-2.0-or-later
// What the three layouts of the backup info block share: the raw block
// they own and the fields of the common header.
#pragma once
#include <memory>

#include "engine/backupindex/backupinfoblock.h"

namespace StubBackupInfoIndex {

// The backup parameter block's three optional lists, bounded by the
// block's own length: a list whose offset is 0, or that does not lie
// inside the block, is left out (length 0).
struct InfoStrings {
  const uint8_t* comment = nullptr;
  uint32_t commentLength = 0;
  const uint8_t* excludes = nullptr;
  uint32_t excludesLength = 0;
  const uint8_t* writers = nullptr;
  uint32_t writersLength = 0;
};
InfoStrings InfoStringsOf(const _BACKUP_INFO* info);
// The excludes and writer list of another index block, and the comment
// with its terminating zero.
InfoStrings CommentStringsOf(const char* comment, CBackupIndexBlock* other);

class InfoBlockBase : public IBackupInfoBlock {
 public:
  uint8_t* QueryBuffer(uint32_t* length) override;
  uint32_t BlockVersion() override { return Header() ? Header()->version : 0; }
  uint32_t ArchGuidLo() override { return Header() ? Header()->archGuidLo : 0; }
  uint32_t ArchGuidHi() override { return Header() ? Header()->archGuidHi : 0; }
  uint32_t BaseGuidLo() override { return Header() ? Header()->baseGuidLo : 0; }
  uint32_t BaseGuidHi() override { return Header() ? Header()->baseGuidHi : 0; }
  uint32_t PartGuidLo() override { return Header() ? Header()->partGuidLo : 0; }
  uint32_t PartGuidHi() override { return Header() ? Header()->partGuidHi : 0; }
  uint32_t Children() override { return Header() ? Header()->children : 0; }
  uint32_t Generation() override { return Header() ? Header()->generation : 0; }
  uint32_t ArchiveType() override { return Header() ? Header()->archiveType : 0; }
  bool CanBeIncremented() override { return Header() && (Header()->canBeIncremented & 1); }
  bool CanIncrementChildren() override { return Header() && (Header()->canIncrementChildren & 1); }
  void SetCanIncrementChildren(bool on) override;
  void SetArchiveGuid(uint32_t low, uint32_t high) override;
  void SetArchiveBaseGuid(uint32_t low, uint32_t high) override;
  void SetArchivePartGuid(uint32_t low, uint32_t high) override;
  void SetArcType(uint32_t type) override;
  void SetChildren(uint32_t count) override;
  void SetGeneration(uint32_t generation) override;
  void SetCanIncremented(bool on) override;

 protected:
  // The layout's constant of the record head, its version, its smallest
  // block and where its two marker words lie.
  struct LayoutFacts {
    uint32_t constant;
    uint32_t version;
    uint32_t minLength;
    uint32_t starAt, plusAt;
  };
  explicit InfoBlockBase(const LayoutFacts& facts) : m_facts(facts) {}

  // Allocates and zeroes the block and writes the head; with defaults the
  // version, both flags and the markers too.
  JRV_STATUS InitializeCommon(uint32_t length, bool defaults);
  InfoBlockHeader* Header() {
    return m_block ? reinterpret_cast<InfoBlockHeader*>(m_block.get()) : nullptr;
  }
  bool HasMarkersAt(uint32_t starAt, uint32_t plusAt) const;
  void PutMarkersAt(uint32_t starAt, uint32_t plusAt);
  // A new zeroed file record holding at most the first `room` bytes of
  // text (cut to the record's path field); null without memory.
  static _STUB_FILE_INFO* NewFileInfo(const char* text, size_t room);

  std::unique_ptr<uint8_t[]> m_block;
  uint32_t m_size = 0;  // what was allocated: every access stays below it
  const LayoutFacts m_facts;
};

}  // namespace StubBackupInfoIndex
