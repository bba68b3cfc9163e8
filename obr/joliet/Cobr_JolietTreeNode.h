// SPDX-License-Identifier: GPL-2.0-or-later
// A directory or file of a Joliet tree: a big-endian UCS-2 name of up to
// 107 characters, and an embedded ISO 9660 twin (its mirror) that carries
// the short name, the content reader and the file's place. The mirrors
// form the ISO 9660 tree of the same image; every addition, removal and
// renaming is applied to both trees in the same call, and a file's data
// is stored once for both.
#pragma once
#include "obr/iso9660/Cobr_ISO9660TreeNode.h"

class Cobr_JolietFileSystem;

class OBR_EXPORT Cobr_JolietTreeNode : public Cobr_CommonTreeNode {
 public:
  Cobr_JolietTreeNode(Cobr_JolietFileSystem* owner, int isDirectory, int hidden,
                      Cobr_ContentReader* reader, const _OBR_ISO9660_DATE_TIME* date,
                      const char* shortIdentifier, const char16_t* name, uint32_t location,
                      uint32_t size);
  ~Cobr_JolietTreeNode() override;

  int AddChildNode(Cobr_BaseTreeNode* child) override;
  int RemoveChildNode(Cobr_BaseTreeNode* child) override;
  uint32_t GetFileLocation() override;
  uint32_t GetFileSizeInLBs() override;
  Cobr_ContentReader* GetContentReader() override;
  int IsLessThen(Cobr_BaseTreeNode* other) override;
  int GetNodeName(char16_t* out) override;
  int SetNodeName(const char16_t* name) override;
  void GetDirectoryRecord(_OBR_ISO9660_DIRECTORY_ENTRY* out) override;
  uint32_t GetDirectoryRecordSize() override;
  int GetNodeDirEntryOffset(uint32_t* lba, uint32_t* offset) override;

  Cobr_ISO9660TreeNode* GetMirror() { return &Mirror; }
  // The root's identifier: the single byte 0x01.
  void MakeRootIdentifier();
  // 1 when no child of this directory but `child` carries `name`
  // (`length` units, without version).
  int CheckUniqueName(const char16_t* name, size_t length, const Cobr_JolietTreeNode* child);
  // Gives `child` a name no other child of this directory carries: a
  // clashing one takes an index (ObrNameIndex.h) within Joliet's length.
  // OBR_STATUS_INVALID when no index is free.
  int MakeJolietNameUnique(Cobr_JolietTreeNode* child);

 private:
  Cobr_ISO9660TreeNode Mirror;
};
