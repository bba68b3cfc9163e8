// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/joliet/Cobr_JolietTreeNode.h"

#include <algorithm>
#include <cstring>

#include "obr/image/ObrNameIndex.h"
#include "obr/joliet/Cobr_JolietFileSystem.h"
#include "obr/os/obri_Trace.h"

// Keeps a Joliet node and its embedded ISO 9660 mirror in step, so that one tree built by the
// caller yields two. Adding, removing and renaming act on the Joliet side first and then on the
// mirror. Directories have a place and size of their own in each tree, while files take theirs
// from the mirror. Names are held as big-endian bytes and pass through GetNodeName, which drops
// the version, before they are compared or sorted. A node must have its final name before it is
// linked, since siblings may not share one.
Cobr_JolietTreeNode::Cobr_JolietTreeNode(Cobr_JolietFileSystem* owner, int isDirectory, int hidden,
                                         Cobr_ContentReader* reader,
                                         const _OBR_ISO9660_DATE_TIME* date,
                                         const char* shortIdentifier, const char16_t* name,
                                         uint32_t location, uint32_t size)
    : Cobr_CommonTreeNode(owner, isDirectory, hidden, name),
      Mirror(owner, isDirectory, hidden, reader, date, shortIdentifier, location, size) {
  // This status comes from the base class. The mirror has been constructed even if it is a
  // failure, so the reader is already in the mirror's hands and goes with the node.
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_JolietTreeNode::Cobr_JolietTreeNode(): EXITing with failure, was not initialized "
        "properly, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  m_InitStatus = Mirror.GetInitStatus();
  if (m_InitStatus)
    obri_TraceLine(
        "Cobr_JolietTreeNode::Cobr_JolietTreeNode(): EXITing with failure, "
        "m__Cobr_ISO9660TreeNode__Mirror.GetInitStatus() failed, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
}

// The mirrors do not own one another: the Joliet tree owns everything.
Cobr_JolietTreeNode::~Cobr_JolietTreeNode() { Mirror.ForgetKids(); }

// With a single byte the identifier holds no whole 16-bit unit, so GetNodeName gives an empty name
// for the root, and its directory record is 34 bytes long.
void Cobr_JolietTreeNode::MakeRootIdentifier() {
  const uint8_t one = 0x01;
  StoreIdentifier(&one, 1);
}

namespace {

constexpr size_t kMaxJolietUnits = Cobr_CommonTreeNode::kMaxJolietBytes / 2;

size_t Units(const char16_t* name) {
  size_t n = 0;
  while (name[n]) ++n;
  return n;
}

}  // namespace

// An exact comparison, so "Readme" and "README" can stand side by side. `child` is passed over
// because it may already be in the list, as it is when SetNodeName renames it. Each call walks all
// the children.
int Cobr_JolietTreeNode::CheckUniqueName(const char16_t* name, size_t length,
                                         const Cobr_JolietTreeNode* child) {
  char16_t other[kMaxIdentifier / 2 + 2] = {};
  for (Cobr_BaseTreeNode* kid = m_Kids; kid; kid = kid->GetNextSibling()) {
    if (kid == child) continue;
    kid->GetNodeName(other);
    if (Units(other) == length && std::equal(name, name + length, other)) return 0;
  }
  return 1;
}

// A name that is free stays exactly as stored. Only the Joliet name is changed here; the mirror's
// short name is not touched.
int Cobr_JolietTreeNode::MakeJolietNameUnique(Cobr_JolietTreeNode* child) {
  if (!child) return OBR_STATUS_INVALID;
  char16_t name[kMaxIdentifier / 2 + 2] = {};
  child->GetNodeName(name);
  const size_t length = Units(name);
  if (CheckUniqueName(name, length, child)) return 0;
  char16_t candidate[kMaxJolietUnits + kNameIndexCharacters + 1] = {};
  // The lambda is asked about each candidate in turn, and a result of 0 means none was free. The
  // text is terminated below, before it is stored.
  const size_t renamed = ObrFreeIndexedName(
      name, length, ObrNameLimits{SIZE_MAX, kMaxJolietUnits}, candidate,
      [&](const char16_t* c, size_t n) { return CheckUniqueName(c, n, child) != 0; });
  if (renamed == 0) {
    obri_TraceLine(
        "Cobr_JolietTreeNode::MakeJolietNameUnique(): EXITing with failure, unable to generate "
        "unique name for %p, status %ld ( 0x%X )\n",
        static_cast<void*>(child), OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  candidate[renamed] = 0;
  child->StoreJolietName(candidate, false);
  return 0;
}

int Cobr_JolietTreeNode::AddChildNode(Cobr_BaseTreeNode* child) {
  auto* kid = static_cast<Cobr_JolietTreeNode*>(child);
  // The clash is settled before linking, so the child is compared with the present children and
  // enters the list under a unique name.
  int status = kid ? MakeJolietNameUnique(kid) : 0;
  if (status) {
    obri_TraceLine(
        "Cobr_JolietTreeNode::AddChildNode(): MakeJolietNameUnique() failed. EXITing with "
        "failure, status = %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(status));
    return status;
  }
  status = Cobr_CommonTreeNode::AddChildNode(child);
  if (status) {
    obri_TraceLine(
        "Cobr_JolietTreeNode::AddChildNode(): EXITing with failure, "
        "Cobr_BaseTreeNode::AddChildNode( "
        "%p ) failed, status %ld ( 0x%X )\n",
        static_cast<void*>(child), OBR_STATUS_ARGS(status));
    return status;
  }
  status = Mirror.AddChildNode(&kid->Mirror);
  if (status) {
    // The base version is called by name on purpose: this class's RemoveChildNode would also try
    // to take the mirror out, and the mirror was never added.
    Cobr_CommonTreeNode::RemoveChildNode(child);
    obri_TraceLine(
        "Cobr_JolietTreeNode::AddChildNode(): EXITing with failure, "
        "m__Cobr_ISO9660TreeNode__Mirror.AddChildNode( %p ) failed, status %ld ( 0x%X )\n",
        static_cast<void*>(&kid->Mirror), OBR_STATUS_ARGS(status));
  }
  return status;
}

int Cobr_JolietTreeNode::RemoveChildNode(Cobr_BaseTreeNode* child) {
  if (!child) {
    obri_TraceLine(
        "Cobr_JolietTreeNode::RemoveChildNode(): EXITing with failure, p__PCobr_BaseTreeNode__Kid "
        "( "
        "%p ) failed, status %ld ( 0x%X )\n",
        static_cast<void*>(child), OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  int status = Cobr_CommonTreeNode::RemoveChildNode(child);
  if (status) {
    obri_TraceLine(
        "Cobr_JolietTreeNode::RemoveChildNode(): EXITing with failure, "
        "Cobr_BaseTreeNode::RemoveChildNode( %p ) failed, status %ld ( 0x%X )\n",
        static_cast<void*>(child), OBR_STATUS_ARGS(status));
    return status;
  }
  // The child's mirror is used after the base class has let the child go, so this relies on that
  // removal unlinking the child without deleting it.
  status = Mirror.RemoveChildNode(&static_cast<Cobr_JolietTreeNode*>(child)->Mirror);
  if (status)
    obri_TraceLine(
        "Cobr_JolietTreeNode::RemoveChildNode(): EXITing with failure, "
        "m__Cobr_ISO9660TreeNode__Mirror.RemoveChildNode( %p ) failed, status %ld ( 0x%X )\n",
        static_cast<void*>(child), OBR_STATUS_ARGS(status));
  return status;
}

// A directory has its own extent in the Joliet tree. A file answers with the mirror's location, so
// the records of both trees point at the same blocks.
uint32_t Cobr_JolietTreeNode::GetFileLocation() {
  return m_IsDirectory ? m_FileLocation : Mirror.GetFileLocation();
}

uint32_t Cobr_JolietTreeNode::GetFileSizeInLBs() {
  return m_IsDirectory ? m_Size : Mirror.GetFileSizeInLBs();
}

Cobr_ContentReader* Cobr_JolietTreeNode::GetContentReader() { return Mirror.GetContentReader(); }

// The order ECMA-119 gives identifiers, over Joliet's 16-bit units: both
// names without version, the shorter padded with spaces, unit by unit.
int Cobr_JolietTreeNode::IsLessThen(Cobr_BaseTreeNode* other) {
  auto* node = static_cast<Cobr_JolietTreeNode*>(other);
  if (!node) return 0;
  char16_t a[kMaxIdentifier / 2 + 2] = {};
  char16_t b[kMaxIdentifier / 2 + 2] = {};
  GetNodeName(a);
  node->GetNodeName(b);
  const size_t la = Units(a);
  const size_t lb = Units(b);
  // "A" stands before "A!" because the missing unit counts as a space (0x20), which is below 0x21.
  // Names that differ only in trailing spaces compare as equal, giving 0 both ways round.
  for (size_t i = 0; i < la || i < lb; ++i) {
    const char16_t x = i < la ? a[i] : u' ';
    const char16_t y = i < lb ? b[i] : u' ';
    if (x != y) return x < y ? 1 : 0;
  }
  return 0;
}

// The buffer must hold half of m_IdentifierLength in units and a terminator.
int Cobr_JolietTreeNode::GetNodeName(char16_t* out) {
  if (!out) {
    obri_TraceLine(
        "Cobr_JolietTreeNode::GetNodeName() : Invalid parameter. EXITing with failure.\n");
    return OBR_STATUS_INVALID;
  }
  const uint32_t n = m_IdentifierLength / 2;
  for (uint32_t i = 0; i < n; ++i) out[i] = be::u16(m_Identifier + 2 * i);
  out[n] = 0;
  // Only a version of one character is recognised: "A;1" becomes "A", but "A;12" stays whole, and
  // so does ";1", which has nothing in front of the semicolon.
  if (n > 2 && out[n - 2] == u';') out[n - 2] = 0;
  return 0;
}

int Cobr_JolietTreeNode::SetNodeName(const char16_t* name) {
  if (!name) return OBR_STATUS_INVALID;
  if (m_Parent) {
    // Illegal characters stay as given here.
    StoreJolietName(name, false);
    // The name had to be stored first because MakeJolietNameUnique reads it back from the node. It
    // may come out with an index if a sibling already has it.
    const int status = static_cast<Cobr_JolietTreeNode*>(m_Parent)->MakeJolietNameUnique(this);
    if (status) {
      obri_TraceLine(
          "Cobr_JolietTreeNode::SetNodeName() : MakeJolietNameUnique() failed. EXITing with "
          "failure, status = %ld ( 0x%X ) \n",
          OBR_STATUS_ARGS(status));
      return status;
    }
  } else {
    uint32_t units = 0;
    while (name[units]) ++units;
    if (2 * units > kMaxJolietBytes && m_Owner)
      m_Owner->GenerateCriticalException(OBR_CRITICAL_IDENTIFIER_CUT, name);
  }
  // The mirror gets the name as the caller gave it, not the indexed form the Joliet side may have
  // taken.
  return Mirror.SetNodeName(name);
}

// `out` needs room for the 33 fixed bytes, the identifier and one byte more.
void Cobr_JolietTreeNode::GetDirectoryRecord(_OBR_ISO9660_DIRECTORY_ENTRY* out) {
  if (!out) {
    obri_TraceLine(
        "Cobr_JolietTreeNode::GetDirectoryRecord(): EXITing with failure, "
        "p__POBR_ISO9660_DIRECTORY_ENTRY__Value ( %p ) failed\n",
        static_cast<void*>(out));
    return;
  }
  // The mirror's record gives the date, flags and sizes of files.
  _OBR_ISO9660_DIRECTORY_ENTRY twin{};
  Mirror.GetDirectoryRecord(&twin);
  std::memset(out, 0, 34);
  // Location and length have to come from the same side: a directory's own extent here, or the
  // file data that the mirror describes.
  const uint32_t location = m_IsDirectory ? m_FileLocation : Mirror.GetFileLocation();
  const uint32_t length = m_IsDirectory ? m_DataLengthInUCHARs : Mirror.GetDataLength();
  out->locationLE = location;
  out->locationBE = location;
  out->dataLengthLE = length;
  out->dataLengthBE = length;
  out->date = twin.date;
  out->flags = twin.flags;
  out->fileUnitSize = twin.fileUnitSize;
  out->interleaveGapSize = twin.interleaveGapSize;
  out->volumeSequenceLE = 1;
  out->volumeSequenceBE = 1;
  out->identifierLength = m_IdentifierLength;
  std::memcpy(out->identifier, m_Identifier, m_IdentifierLength);
  // An identifier of even length needs this zero as padding, since a record has to end on an even
  // byte.
  out->identifier[m_IdentifierLength] = 0;
  // Ten identifier bytes give 10 + 34 = 44, which is 33 + 10 and the padding; one byte gives 0 +
  // 34 = 34 with no padding. GetDirectoryRecordSize must reach the same figure.
  out->length = static_cast<uint8_t>((m_IdentifierLength & ~1u) + 34);
}

uint32_t Cobr_JolietTreeNode::GetDirectoryRecordSize() {
  return static_cast<uint8_t>((m_IdentifierLength + 34u) & ~1u);
}

// The position reported is that of the entry in the ISO 9660 tree, not of the Joliet record.
int Cobr_JolietTreeNode::GetNodeDirEntryOffset(uint32_t* lba, uint32_t* offset) {
  return Mirror.GetNodeDirEntryOffset(lba, offset);
}
