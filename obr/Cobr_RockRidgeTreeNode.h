// SPDX-License-Identifier: GPL-2.0-or-later
// An ISO 9660 node whose directory record carries System Use entries: an
// NM entry with its long name, a PX entry with its POSIX mode, links,
// owner and group, and at most one further entry the caller supplies
// ready-made. There is no continuation area: every entry lies in the
// record itself.
#pragma once
#include "obr/Cobr_ISO9660TreeNode.h"

// The PX entries of nodes created without one: r-x for all, 8 links.
OBR_EXPORT extern const uint8_t default_px_file[36];
OBR_EXPORT extern const uint8_t default_px_dir[36];

class OBR_EXPORT Cobr_RockRidgeTreeNode : public Cobr_ISO9660TreeNode {
 public:
  Cobr_RockRidgeTreeNode(Cobr_ISO9660FileSystem* owner, int isDirectory, int hidden,
                         Cobr_ContentReader* reader, const _OBR_ISO9660_DATE_TIME* date,
                         const char* identifier, const char* alternateName, const uint8_t* px,
                         const uint8_t* further);
  ~Cobr_RockRidgeTreeNode() override;

  void GetDirectoryRecord(_OBR_ISO9660_DIRECTORY_ENTRY* out) override;
  uint32_t GetDirectoryRecordSize() override;

  const char* GetAlternateName() const { return m_AlternateName; }

 private:
  // Total length of the entries behind the ISO 9660 part of the record.
  uint32_t EntriesLength() const;
  static uint8_t* CopyEntry(const uint8_t* entry);

  char* m_AlternateName = nullptr;
  uint8_t* m_PX = nullptr;
  uint8_t* m_Further = nullptr;
};
