// SPDX-License-Identifier: GPL-2.0-or-later
// An ISO 9660 node whose directory record carries System Use entries: an
// NM entry with its long name, a PX entry with its POSIX mode, links,
// owner and group, and at most one further entry the caller supplies
// ready-made. The root's record also opens with the SP and ER entries
// that tell readers the image carries Rock Ridge entries, so that they
// show the long names; its "." record, the first record of the root
// directory, is where readers look for them. There is no continuation
// area: every entry lies in the record itself.
#pragma once
#include "obr/iso9660/Cobr_ISO9660TreeNode.h"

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
  // "." carries the entries but NM (and the root's SP and ER), ".." its
  // parent's entries but NM, SP and ER.
  void GetDotRecord(_OBR_ISO9660_DIRECTORY_ENTRY* out, uint8_t identifier, bool self) override;
  uint32_t GetDotRecordSize(bool self) override;

  const char* GetAlternateName() const { return m_AlternateName; }
  // The root of a Rock Ridge tree: its record carries SP and ER.
  void PutProtocolEntries() { m_ProtocolEntries = true; }

 private:
  // Which entries a record carries: SP and ER (the root's own records),
  // NM (every record but "." and "..").
  struct Entries {
    bool protocol;
    bool name;
  };
  // Total length of those entries, and writing them at bytes + at (their
  // end returned).
  uint32_t EntriesLength(Entries which) const;
  uint32_t PutEntries(uint8_t* bytes, uint32_t at, Entries which) const;
  static uint8_t* CopyEntry(const uint8_t* entry);

  char* m_AlternateName = nullptr;
  uint8_t* m_PX = nullptr;
  uint8_t* m_Further = nullptr;
  bool m_ProtocolEntries = false;
};
