// SPDX-License-Identifier: GPL-2.0-or-later
// A directory or file of a DVD-Video image: a UDF node with an 8-bit name
// that carries an ISO 9660 twin (its mirror). The mirrors form the ISO
// 9660 tree of the same image; every addition, removal, renaming and file
// place reaches both trees in the same call, so that both volumes list
// the same files at the same blocks. The UDF tree owns everything.
#pragma once
#include "obr/iso9660/Cobr_ISO9660TreeNode.h"
#include "obr/udf/Cobr_UDFTreeNode.h"

class Cobr_DVDFileSystem;

class OBR_EXPORT Cobr_DVDTreeNode : public Cobr_UDFTreeNode {
 public:
  // `isoIdentifier` is used as it stands: it is already the truncated name.
  Cobr_DVDTreeNode(Cobr_DVDFileSystem* owner, int isDirectory, int hidden,
                   Cobr_ContentReader* reader, const _UDF_TIMESTAMP* time, const char* name,
                   const char* isoIdentifier);
  ~Cobr_DVDTreeNode() override;

  // One step of the DVD-Video order over the children (the first child
  // moved to its place), applied to both trees.
  void KeepChildrenSorted() override;
  int AddChildNode(Cobr_BaseTreeNode* child) override;
  int RemoveChildNode(Cobr_BaseTreeNode* child) override;
  void SetFileLocation(uint32_t lba) override;
  int IsLessThen(Cobr_BaseTreeNode* other) override;
  int SetNodeName(const char16_t* name) override;

  // The rank of an extension in the DVD-Video order, smaller first.
  static int GetExtensionIndex(const char* extension);
  Cobr_ISO9660TreeNode* GetMirror() { return &Mirror; }

 private:
  // Gives the mirror the UDF name after a change for uniqueness.
  int FollowUdfName();
  // Relinks the mirror's children in the order of the UDF children.
  void MirrorChildOrder();

  Cobr_ISO9660TreeNode Mirror;
};
