// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/dvd/Cobr_DVDTreeNode.h"

#include <cstring>

#include "obr/dvd/Cobr_DVDFileSystem.h"
#include "obr/image/Cobr_VirtualFileReader.h"
#include "obr/os/obri_Trace.h"

namespace {

constexpr size_t kNameUnits = 256;

// The mirror reads the UDF node's content through a reader it owns and
// that owns nothing, so that the source is read by both trees.
Cobr_ContentReader* MirrorReader(Cobr_ContentReader* reader) {
  return reader ? new Cobr_VirtualFileReader(reader) : nullptr;
}

Cobr_ISO9660FileSystem* MirrorOwner(Cobr_DVDFileSystem* owner) {
  return owner ? owner->GetMirror() : nullptr;
}

// The backup of the first title set (VTS_01_0.BUP, ATS_01_0.BUP) ends the
// files of its folder.
bool IsFirstTitleSetBackup(const char* name) {
  return name[0] != 0 && std::strcmp(name + 1, "TS_01_0.BUP") == 0;
}

bool SameUnits(const char16_t* a, const char16_t* b) {
  size_t i = 0;
  for (; a[i] && a[i] == b[i]; ++i) {
  }
  return a[i] == b[i];
}

}  // namespace

Cobr_DVDTreeNode::Cobr_DVDTreeNode(Cobr_DVDFileSystem* owner, int isDirectory, int hidden,
                                   Cobr_ContentReader* reader, const _UDF_TIMESTAMP* time,
                                   const char* name, const char* isoIdentifier)
    : Cobr_UDFTreeNode(owner, isDirectory, hidden, reader, time, name),
      Mirror(MirrorOwner(owner), isDirectory, hidden, MirrorReader(reader), OBR_ConvertTime(time),
             isoIdentifier, 0, 0) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_DVDTreeNode::Cobr_DVDTreeNode(): EXITing with failure, was not initialized "
        "properly, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  m_InitStatus = Mirror.GetInitStatus();
  if (!m_InitStatus && reader && !Mirror.GetContentReader()) m_InitStatus = OBR_STATUS_NO_MEMORY;
  if (m_InitStatus)
    obri_TraceLine(
        "Cobr_DVDTreeNode::Cobr_DVDTreeNode(): EXITing with failure, "
        "m__Cobr_ISO9660TreeNode__Mirror.GetInitStatus() failed, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
}

// The mirrors own nothing: the children go with the UDF part, each taking
// its own mirror with it.
Cobr_DVDTreeNode::~Cobr_DVDTreeNode() { Mirror.ForgetKids(); }

int Cobr_DVDTreeNode::FollowUdfName() {
  char16_t name[kNameUnits] = {};
  GetNodeName(name);
  return Mirror.SetNodeName(name);
}

int Cobr_DVDTreeNode::AddChildNode(Cobr_BaseTreeNode* child) {
  auto* kid = static_cast<Cobr_DVDTreeNode*>(child);
  char16_t before[kNameUnits] = {};
  if (kid) kid->GetNodeName(before);
  int status = MakeNodeNameUnique(kid);
  if (status) {
    obri_TraceLine(
        "Cobr_DVDTreeNode::AddChildNode(): MakeNodeNameUnique() failed. Status = %ld ( 0x%X "
        ").EXITing with failure.\n",
        OBR_STATUS_ARGS(status));
    return status;
  }
  status = Cobr_UDFTreeNode::AddChildNode(child);
  if (status) {
    obri_TraceLine(
        "Cobr_DVDTreeNode::AddChildNode(): EXITing with failure, Cobr_BaseTreeNode::AddChildNode( "
        "%p ) failed, status %ld ( 0x%X )\n",
        static_cast<void*>(child), OBR_STATUS_ARGS(status));
    return status;
  }
  status = Mirror.AddChildNode(&kid->Mirror);
  if (status) {
    obri_TraceLine(
        "Cobr_DVDTreeNode::AddChildNode(): EXITing with failure, "
        "m__Cobr_ISO9660TreeNode__Mirror.AddChildNode( %p ) failed, status %ld ( 0x%X )\n",
        static_cast<void*>(&kid->Mirror), OBR_STATUS_ARGS(status));
    RemoveChildNode(child);
    return status;
  }
  // A name changed to differ from its siblings' changes on both sides.
  char16_t after[kNameUnits] = {};
  kid->GetNodeName(after);
  if (!SameUnits(before, after)) {
    status = kid->FollowUdfName();
    if (status) {
      RemoveChildNode(child);
      return status;
    }
  }
  return 0;
}

int Cobr_DVDTreeNode::RemoveChildNode(Cobr_BaseTreeNode* child) {
  if (!child) {
    obri_TraceLine(
        "Cobr_DVDTreeNode::RemoveChildNode(): EXITing with failure, p__PCobr_BaseTreeNode__Kid ( "
        "%p ) failed, status %ld ( 0x%X )\n",
        static_cast<void*>(child), OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  int status = Cobr_BaseTreeNode::RemoveChildNode(child);
  if (status) {
    obri_TraceLine(
        "Cobr_DVDTreeNode::RemoveChildNode(): EXITing with failure, "
        "Cobr_BaseTreeNode::RemoveChildNode( %p ) failed, status %ld ( 0x%X )\n",
        static_cast<void*>(child), OBR_STATUS_ARGS(status));
    return status;
  }
  status = Mirror.RemoveChildNode(&static_cast<Cobr_DVDTreeNode*>(child)->Mirror);
  if (status)
    obri_TraceLine(
        "Cobr_DVDTreeNode::RemoveChildNode(): EXITing with failure, "
        "m__Cobr_ISO9660TreeNode__Mirror.RemoveChildNode( %p ) failed, status %ld ( 0x%X )\n",
        static_cast<void*>(child), OBR_STATUS_ARGS(status));
  return status;
}

// The UDF side counts from the partition's start, the ISO 9660 side from
// the image's.
void Cobr_DVDTreeNode::SetFileLocation(uint32_t lba) {
  Cobr_UDFTreeNode::SetFileLocation(lba);
  Mirror.SetFileLocation(lba);
}

int Cobr_DVDTreeNode::SetNodeName(const char16_t* name) {
  const int status = Cobr_UDFTreeNode::SetNodeName(name);
  if (status) {
    obri_TraceLine(
        "Cobr_DVDTreeNode::SetNodeName() : Cobr_UDFTreeNode::SetNodeName() failed. EXITing with "
        "failure, status = %ld ( 0x%X ) \n",
        OBR_STATUS_ARGS(status));
    return status;
  }
  // The name the UDF side took, which differs from `name` only when a
  // sibling already carried it.
  return FollowUdfName();
}

int Cobr_DVDTreeNode::GetExtensionIndex(const char* extension) {
  if (!extension) extension = "";
  static constexpr const char* kRanked[] = {"IFO", "INF", "VOB", "AOB", "BUP"};
  for (int i = 0; i < 5; ++i)
    if (std::strcmp(extension, kRanked[i]) == 0) return i + 1;
  return static_cast<signed char>(extension[0]) + 6;
}

// Directories first, VIDEO_TS before the other folders; among files the
// first title set's backup last, the rest by stem and then by extension
// rank, so that a title set's files follow one another as players read
// them.
int Cobr_DVDTreeNode::IsLessThen(Cobr_BaseTreeNode* other) {
  auto* node = static_cast<Cobr_DVDTreeNode*>(other);
  if (!node) return 0;
  if (IsDirectory() != node->IsDirectory()) return IsDirectory() ? 1 : 0;
  const char* a = GetNarrowName();
  const char* b = node->GetNarrowName();
  if (IsDirectory()) {
    const bool aVideo = std::strcmp(a, "VIDEO_TS") == 0;
    const bool bVideo = std::strcmp(b, "VIDEO_TS") == 0;
    if (aVideo != bVideo) return aVideo ? 1 : 0;
    return std::strcmp(a, b) < 0 ? 1 : 0;
  }
  if (IsFirstTitleSetBackup(b)) return 1;
  if (IsFirstTitleSetBackup(a)) return 0;
  for (size_t i = 0;; ++i) {
    const auto x = static_cast<signed char>(a[i]);
    const auto y = static_cast<signed char>(b[i]);
    if (x == '.' && y == '.')
      return GetExtensionIndex(a + i + 1) < GetExtensionIndex(b + i + 1) ? 1 : 0;
    if (x != y) return x < y ? 1 : 0;
    if (x == 0) return 0;
  }
}

void Cobr_DVDTreeNode::KeepChildrenSorted() {
  MoveFirstChildToItsPlace();
  MirrorChildOrder();
}

// Each UDF child, last to first, is taken out of the mirror's list and put
// back in front, which leaves the mirror's list in the UDF order.
void Cobr_DVDTreeNode::MirrorChildOrder() {
  Cobr_BaseTreeNode* last = m_Kids;
  while (last && last->GetNextSibling()) last = last->GetNextSibling();
  for (Cobr_BaseTreeNode* kid = last; kid; kid = kid->GetPrevSibling()) {
    Cobr_ISO9660TreeNode* twin = static_cast<Cobr_DVDTreeNode*>(kid)->GetMirror();
    if (Mirror.RemoveChildNode(twin) == 0) Mirror.AddChildNode(twin);
  }
}
