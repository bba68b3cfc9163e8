// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/image/Cobr_BaseTreeNode.h"

#include "obr/os/obri_Trace.h"

namespace {

// Keeps directory nodes as doubly linked sibling lists, each reached through its parent's head
// pointer, and checks a link before making it. AddChildNode puts a new child at the head, so when
// sorting follows each addition only the head can be out of place, and one pass of neighbour swaps
// is enough to place it. A constructor that refuses its arguments leaves the failure in
// m_InitStatus, which AddChildNode tests on both nodes before it changes a pointer. The location,
// size and name methods are neutral answers for derived classes to replace.
constexpr int kMaxDName = 63;

}  // namespace

// The reader is taken over before any check, so the destructor deletes it even when the arguments
// are refused; the caller must not delete it too.
Cobr_BaseTreeNode::Cobr_BaseTreeNode(Cobr_BaseFileSystem* owner, int isDirectory, int hidden,
                                     Cobr_ContentReader* reader, uint32_t location)
    : m_IsDirectory(isDirectory), m_Hidden(hidden), m_Owner(owner), m_File(reader) {
  if (!owner) {
    m_InitStatus = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_BaseTreeNode::Cobr_BaseTreeNode(): EXITing with failure, "
        "p__PCobr_BaseFileSystem__Owner failed ( %p ), status %ld ( 0x%X )\n",
        static_cast<void*>(owner), OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  // A file needs a reader or a nonzero location: no reader with location 300 passes, no reader
  // with location 0 does not. The location is only tested here, not stored.
  const bool fileWithoutData = isDirectory == 0 && !reader && location == 0;
  const bool directoryWithData = isDirectory == 1 && reader;
  if (fileWithoutData || directoryWithData) {
    m_InitStatus = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_BaseTreeNode::Cobr_BaseTreeNode(): EXITing with failure, "
        "m__PCobr_ContentReader__File "
        "failed ( %p ) when the p__INT__IsDirectory ( %d ), status %ld ( 0x%X )\n",
        static_cast<void*>(reader), isDirectory, OBR_STATUS_ARGS(m_InitStatus));
  }
}

// This form checks only the owner: a file node made this way has a null reader and still counts as
// initialised.
Cobr_BaseTreeNode::Cobr_BaseTreeNode(Cobr_BaseFileSystem* owner, int isDirectory, int hidden)
    : m_IsDirectory(isDirectory), m_Hidden(hidden), m_Owner(owner) {
  if (!owner) {
    m_InitStatus = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_BaseTreeNode::Cobr_BaseTreeNode(): EXITing with failure, "
        "p__PCobr_BaseFileSystem__Owner failed ( %p ), status %ld ( 0x%X )\n",
        static_cast<void*>(owner), OBR_STATUS_ARGS(m_InitStatus));
  }
}

// The reader first, then each child in sibling order, each taking its
// own subtree with it.
Cobr_BaseTreeNode::~Cobr_BaseTreeNode() {
  delete m_File;
  m_File = nullptr;
  // Nothing here unlinks the node from its own parent, so a node that is still a child must go
  // through RemoveChildNode before it is deleted on its own.
  Cobr_BaseTreeNode* kid = m_Kids;
  m_Kids = nullptr;
  while (kid) {
    // The sibling pointer has to be read before the delete, which frees the node that holds it.
    Cobr_BaseTreeNode* next = kid->m_Next;
    delete kid;
    kid = next;
  }
}

// One call places only the first child, so it belongs after each single addition, not after a
// batch of them.
void Cobr_BaseTreeNode::KeepChildrenSorted() { MoveFirstChildToItsPlace(); }

void Cobr_BaseTreeNode::MoveFirstChildToItsPlace() {
  if (!m_Kids) return;
  // The first child moves down one place per step; the child that comes
  // next after it is the one to compare with it then.
  Cobr_BaseTreeNode* kid = m_Kids->m_Next;
  // With 30, 10, 20, 40 the 30 passes 10, then 20, and stops before 40. Only an answer of exactly
  // 1 moves it on, so the base IsLessThen, which always answers 1, sends it to the end of the
  // list.
  while (kid && kid->m_Prev && kid->IsLessThen(kid->m_Prev) == 1) {
    Cobr_BaseTreeNode* moving = kid->m_Prev;
    // SwapNodes is virtual, and an override must really exchange the two: otherwise moving->m_Next
    // is the same kid again and the loop does not advance.
    SwapNodes(moving, kid);
    kid = moving->m_Next;
  }
}

void Cobr_BaseTreeNode::SwapNodes(Cobr_BaseTreeNode* a, Cobr_BaseTreeNode* b) {
  // Works only on direct neighbours, a just before b, under the same parent; any other pair is
  // left as it stands, without a report.
  if (!a || !b || a->m_Next != b || b->m_Prev != a || a->m_Parent != b->m_Parent) return;
  // The outer neighbours are saved first, because the next four writes overwrite the pointers that
  // lead to them: x, a, b, y becomes x, b, a, y.
  Cobr_BaseTreeNode* before = a->m_Prev;
  Cobr_BaseTreeNode* after = b->m_Next;
  b->m_Prev = before;
  b->m_Next = a;
  a->m_Prev = b;
  a->m_Next = after;
  if (before) before->m_Next = b;
  if (after) after->m_Prev = a;
  // With nothing before it, a was the head of the list, so the parent must now start at b or it
  // would lose b from its children.
  if (!before && b->m_Parent) b->m_Parent->m_Kids = b;
}

// Every check comes before the first pointer write, so a refused child leaves the tree unchanged
// and stays with the caller. An accepted one belongs to this node, whose destructor deletes it.
int Cobr_BaseTreeNode::AddChildNode(Cobr_BaseTreeNode* child) {
  int status = m_InitStatus;
  if (status) {
    obri_TraceLine(
        "Cobr_BaseTreeNode::AddChildNode(): EXITing with failure, was not initialized properly, "
        "status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(status));
    return status;
  }
  if (!child) {
    status = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_BaseTreeNode::AddChildNode(): EXITing with failure, p__PCobr_BaseTreeNode__Kid "
        "failed ( %p ), status %ld ( 0x%X )\n",
        static_cast<void*>(child), OBR_STATUS_ARGS(status));
    return status;
  }
  status = child->GetInitStatus();
  if (status) {
    obri_TraceLine(
        "Cobr_BaseTreeNode::AddChildNode(): EXITing with failure, child was not initialized "
        "properly, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(status));
    return status;
  }
  if (child->m_Owner != m_Owner) {
    status = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_BaseTreeNode::AddChildNode(): EXITing with failure, child has different owners, "
        "kid owner %p, parent owner %p, status %ld ( 0x%X )\n",
        static_cast<void*>(child->m_Owner), static_cast<void*>(m_Owner), OBR_STATUS_ARGS(status));
    return status;
  }
  // A node under itself would make a loop no walk of the tree ends.
  bool linked = child->m_Parent || child->m_Next || child->m_Prev || child == this;
  // The root of the tree this node sits in has no parent or siblings, so its own links would not
  // give it away; only the walk up through the ancestors finds it.
  for (Cobr_BaseTreeNode* up = m_Parent; up && !linked; up = up->m_Parent) linked = up == child;
  if (linked) {
    status = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_BaseTreeNode::AddChildNode(): EXITing with failure, child is already linked, parent "
        "%p, next sibling %p, previous sibling %p, status %ld ( 0x%X )\n",
        static_cast<void*>(child->m_Parent), static_cast<void*>(child->m_Next),
        static_cast<void*>(child->m_Prev), OBR_STATUS_ARGS(status));
    return status;
  }
  // The child's m_Prev is already known to be null, as the head's must be. Adding C to B, A gives
  // C, B, A.
  child->m_Next = m_Kids;
  if (m_Kids) m_Kids->m_Prev = child;
  m_Kids = child;
  child->m_Parent = this;
  return 0;
}

// The child is unlinked but not deleted: it goes back to the caller together with its whole
// subtree.
int Cobr_BaseTreeNode::RemoveChildNode(Cobr_BaseTreeNode* child) {
  if (!child) {
    obri_TraceLine(
        "Cobr_BaseTreeNode::RemoveChildNode(): EXITing with failure, invalid input parameter, "
        "status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  if (child->m_Parent != this) {
    obri_TraceLine(
        "Cobr_BaseTreeNode::RemoveChildNode(): EXITing with failure, it's not our child, this %p, "
        "removing kid's parent %p, status %ld ( 0x%X )\n",
        static_cast<void*>(this), static_cast<void*>(child->m_Parent),
        OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  // Removing the head moves it to the next sibling, or to null when the child was the only one.
  if (m_Kids == child) m_Kids = child->m_Next;
  if (child->m_Prev) child->m_Prev->m_Next = child->m_Next;
  if (child->m_Next) child->m_Next->m_Prev = child->m_Prev;
  // All three links must be cleared, since AddChildNode refuses a node that still has one of them.
  child->m_Next = nullptr;
  child->m_Prev = nullptr;
  child->m_Parent = nullptr;
  return 0;
}

uint32_t Cobr_BaseTreeNode::GetFileLocation() { return 0; }

void Cobr_BaseTreeNode::SetFileLocation(uint32_t) {}

uint32_t Cobr_BaseTreeNode::GetFileSizeInLBs() { return 0; }

Cobr_ContentReader* Cobr_BaseTreeNode::GetContentReader() { return m_File; }

int Cobr_BaseTreeNode::IsLessThen(Cobr_BaseTreeNode*) { return 1; }

int Cobr_BaseTreeNode::GetNodeName(char16_t*) { return OBR_STATUS_NOT_OFFERED; }

int Cobr_BaseTreeNode::SetNodeName(const char16_t*) { return OBR_STATUS_NOT_OFFERED; }

// The buffer needs room for 64 chars, the terminator included. "Read me.txt" becomes "READ_ME.TXT"
// and the answer is 11; a null argument answers 0 and writes nothing.
int Cobr_BaseTreeNode::CopyDCharacters(char* dst, const char16_t* src) {
  if (!dst || !src) return 0;
  int n = 0;
  // Stopping at 63 keeps the last place for the terminator. Each 16-bit unit is mapped alone, so a
  // surrogate pair becomes two underscores.
  for (; src[n] && n < kMaxDName; ++n) {
    const char16_t c = src[n];
    char out = '_';
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.')
      out = static_cast<char>(c);
    else if (c >= 'a' && c <= 'z')
      out = static_cast<char>(c - 'a' + 'A');
    dst[n] = out;
  }
  dst[n] = 0;
  return n;
}
