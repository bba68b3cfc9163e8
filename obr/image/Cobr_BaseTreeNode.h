// SPDX-License-Identifier: GPL-2.0-or-later
// A directory or file of a builder's tree. A node owns its content reader
// and its children; children stand in the reverse order of their
// addition, newest first, and every builder keeps that order.
#pragma once
#include <cstdint>

#include "obr/image/Cobr_ContentReader.h"
#include "obr/os/Cobr_Base.h"

class Cobr_BaseFileSystem;

class OBR_EXPORT Cobr_BaseTreeNode : public Cobr_Base {
 public:
  Cobr_BaseTreeNode(Cobr_BaseFileSystem* owner, int isDirectory, int hidden,
                    Cobr_ContentReader* reader, uint32_t location);
  Cobr_BaseTreeNode(Cobr_BaseFileSystem* owner, int isDirectory, int hidden);
  ~Cobr_BaseTreeNode() override;

  virtual void KeepChildrenSorted();
  virtual void SwapNodes(Cobr_BaseTreeNode* a, Cobr_BaseTreeNode* b);
  virtual int AddChildNode(Cobr_BaseTreeNode* child);
  virtual int RemoveChildNode(Cobr_BaseTreeNode* child);
  virtual uint32_t GetFileLocation();
  virtual void SetFileLocation(uint32_t lba);
  virtual uint32_t GetFileSizeInLBs();
  virtual Cobr_ContentReader* GetContentReader();
  virtual int IsLessThen(Cobr_BaseTreeNode* other);
  virtual int GetNodeName(char16_t* out);
  virtual int SetNodeName(const char16_t* name);

  Cobr_BaseFileSystem* GetOwner() const { return m_Owner; }
  Cobr_BaseTreeNode* GetParent() const { return m_Parent; }
  Cobr_BaseTreeNode* GetKids() const { return m_Kids; }
  Cobr_BaseTreeNode* GetNextSibling() const { return m_Next; }
  Cobr_BaseTreeNode* GetPrevSibling() const { return m_Prev; }
  int IsDirectory() const { return m_IsDirectory; }
  int IsHidden() const { return m_Hidden; }
  // Lets go of the children without destroying them: for a node whose
  // children are owned elsewhere (the ISO 9660 twins of a Joliet tree).
  void ForgetKids() { m_Kids = nullptr; }

  // A 16-bit name as an upper-case d-character name of at most 63
  // characters; answers the number written.
  static int CopyDCharacters(char* dst, const char16_t* src);

 protected:
  // The sorting step by IsLessThen, for builders whose own
  // KeepChildrenSorted is no step at all to call it beneath.
  void MoveFirstChildToItsPlace();

 protected:
  Cobr_BaseTreeNode* m_Next = nullptr;
  Cobr_BaseTreeNode* m_Prev = nullptr;
  Cobr_BaseTreeNode* m_Kids = nullptr;
  Cobr_BaseTreeNode* m_Parent = nullptr;
  int m_IsDirectory = 0;
  int m_Hidden = 0;
  Cobr_BaseFileSystem* m_Owner = nullptr;
  Cobr_ContentReader* m_File = nullptr;
};
