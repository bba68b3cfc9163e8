// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/iso9660/Cobr_ISO9660TreeNode.h"

#include <cstring>

#include "obr/iso9660/Cobr_ISO9660FileSystem.h"
#include "obr/os/obri_Trace.h"

namespace {

// Implements the nodes of an ISO 9660 tree: building them from a reader or an existing extent,
// keeping names unique within a directory, ordering them and writing their directory records. A
// node is built first, reporting failure through m_InitStatus, and AddChildNode makes its
// identifier unique before linking it. SetNodeName runs the same uniqueness step on a node that is
// already linked. CopyIdentifier supplies the version-free name on which both comparison and clash
// tests rest.
constexpr uint64_t kFileSizeWarning = 1ull << 31;
// The two flags are separate bits of one byte, so a hidden directory carries 0x03.
constexpr uint8_t kNodeFlagDirectory = 0x02;
constexpr uint8_t kNodeFlagHidden = 0x01;

// Accepts ';' so that GetNodeName can still find the version separator after replacing other
// characters.
bool IsNameCharacter(char16_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         c == '.' || c == ';';
}

}  // namespace

// `isDirectory` and `hidden` are compared with exactly 1, so callers must pass 0 or 1 and not just
// any nonzero value. A constructor can't return a status; check GetInitStatus() before using the
// node.
Cobr_ISO9660TreeNode::Cobr_ISO9660TreeNode(Cobr_ISO9660FileSystem* owner, int isDirectory,
                                           int hidden, Cobr_ContentReader* reader,
                                           const _OBR_ISO9660_DATE_TIME* date,
                                           const char* identifier, uint32_t location, uint32_t size)
    : Cobr_CommonTreeNode(owner, isDirectory, hidden, identifier, reader, location) {
  if (date) m_Date = *date;
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_ISO9660TreeNode::Cobr_ISO9660TreeNode(): EXITing with failure, was not initialized "
        "properly, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  if (isDirectory == 1) m_FileFlags = kNodeFlagDirectory;
  if (hidden == 1) m_FileFlags |= kNodeFlagHidden;
  // With a reader, a file's length comes from the reader and `size` is ignored. Otherwise a
  // nonzero `size` describes data that already has its place at `location`.
  if (isDirectory == 0 && reader) {
    uint32_t high = 0;
    m_DataLengthInUCHARs = reader->GetSizeInUCHARs(&high);
    m_Size = reader->GetSizeInLBs();
    // The record's length field has 32 bits, so a file of 4 GiB or more can't be described and the
    // node is refused.
    if (high) {
      m_InitStatus = OBR_STATUS_TOO_LARGE;
      obri_TraceLine(
          "Cobr_ISO9660TreeNode::Cobr_ISO9660TreeNode(): EXITing with failure, "
          "l__ULONG__FileSizeHighInUCHARs ( %ld ) failed, status %ld ( 0x%X )\n",
          static_cast<long>(high), OBR_STATUS_ARGS(m_InitStatus));
      return;
    }
    if (m_DataLengthInUCHARs >= kFileSizeWarning) {
      // Kept: the record holds 32 bits, but some readers take the length
      // as signed, so the caller is told.
      owner->GenerateCriticalException(OBR_CRITICAL_FILE_TOO_LARGE, identifier);
      obri_TraceLine(
          "Cobr_ISO9660TreeNode::Cobr_ISO9660TreeNode(): m__ULONG__DataLengthInUCHARs > %ld for ( "
          "%p ) and <%s>\n",
          static_cast<long>(kFileSizeWarning - 1), static_cast<void*>(this), identifier);
    }
  } else if (size != 0) {
    PutDataLength(size);
  }
}

// Answers null for a node without an owner; callers have to test for it.
Cobr_ISO9660FileSystem* Cobr_ISO9660TreeNode::IsoOwner() const {
  return m_Owner ? m_Owner->GetISO9660FileSystem() : nullptr;
}

void Cobr_ISO9660TreeNode::GetDirectoryRecord(_OBR_ISO9660_DIRECTORY_ENTRY* out) {
  if (!out) {
    obri_TraceLine(
        "Cobr_ISO9660TreeNode::GetDirectoryRecord(): EXITing with failure, "
        "p__POBR_ISO9660_DIRECTORY_ENTRY__Value ( %p ) failed\n",
        static_cast<void*>(out));
    return;
  }
  // Clears the 33 fixed bytes and the first identifier byte only; the bytes after that are written
  // below.
  std::memset(out, 0, 34);
  // Records have an even length: 33 fixed bytes, the identifier and a pad byte if needed.
  // "README.TXT;1" has 12 characters and gives 12 + 34 = 46; 11 characters give 10 + 34 = 44, with
  // no pad.
  out->length = static_cast<uint8_t>((m_IdentifierLength & ~1u) + 34);
  out->extendedAttributeLength = 0;
  // ISO 9660 stores these numbers twice, once in each byte order, so both fields of a pair must
  // receive the same value.
  out->locationLE = m_FileLocation;
  out->locationBE = m_FileLocation;
  out->dataLengthLE = m_DataLengthInUCHARs;
  out->dataLengthBE = m_DataLengthInUCHARs;
  out->date = m_Date;
  out->flags = m_FileFlags;
  out->fileUnitSize = m_FileUnitSize;
  out->interleaveGapSize = m_InterleaveGapSize;
  out->volumeSequenceLE = m_VolumeSequenceNumber;
  out->volumeSequenceBE = m_VolumeSequenceNumber;
  out->identifierLength = m_IdentifierLength;
  std::memcpy(out->identifier, m_Identifier, m_IdentifierLength);
  // An even identifier would end the record at an odd size (33 + 12 = 45). The pad byte lies
  // beyond the cleared range and has to be set here.
  if ((m_IdentifierLength & 1u) == 0) out->identifier[m_IdentifierLength] = 0;
}

// Must agree with the length byte GetDirectoryRecord writes: 12 characters give 46 here too, and
// 11 give 44.
uint32_t Cobr_ISO9660TreeNode::GetDirectoryRecordSize() { return (m_IdentifierLength + 34u) & ~1u; }

// `dst` needs room for the full identifier and a terminator. "DATA.BIN;1" gives "DATA.BIN" and 8,
// while a directory's identifier is copied whole. A null `dst` answers 0, the same as an empty
// identifier.
int Cobr_ISO9660TreeNode::CopyIdentifier(char* dst) const {
  if (!dst) {
    obri_TraceLine(
        "Cobr_ISO9660TreeNode::CopyIdentifier(): EXITing with failure, p__PCHAR__Destination ( %p "
        ") failed\n",
        static_cast<void*>(dst));
    return 0;
  }
  int length = m_IdentifierLength;
  if (!m_IsDirectory) {
    // Searches from the end, so only the last ';' counts as the start of the version.
    for (int i = length - 1; i >= 0; --i)
      if (m_Identifier[i] == ';') {
        length = i;
        break;
      }
  }
  std::memcpy(dst, m_Identifier, static_cast<size_t>(length));
  dst[length] = 0;
  return length;
}

// Both identifiers without version, the shorter padded with spaces.
int Cobr_ISO9660TreeNode::IsLessThen(Cobr_BaseTreeNode* other) {
  auto* node = static_cast<Cobr_ISO9660TreeNode*>(other);
  if (!node) return 0;
  char a[257] = {};
  char b[257] = {};
  const int la = CopyIdentifier(a);
  const int lb = node->CopyIdentifier(b);
  const int n = la > lb ? la : lb;
  for (int i = 0; i < n; ++i) {
    // Compared as unsigned bytes, so values from 0x80 up sort after ASCII. "AB" comes before "AB_"
    // because the padding space (0x20) is less than '_' (0x5F).
    const auto ca = static_cast<uint8_t>(i < la ? a[i] : ' ');
    const auto cb = static_cast<uint8_t>(i < lb ? b[i] : ' ');
    if (ca != cb) return ca < cb ? 1 : 0;
  }
  // Equal names answer 0 in both directions; the path table sort needs this to come to an end.
  return 0;
}

int Cobr_ISO9660TreeNode::CheckUniqueName(const char* identifier, size_t length,
                                          const Cobr_ISO9660TreeNode* child) {
  char other[kMaxIdentifier + 1] = {};
  for (Cobr_BaseTreeNode* kid = m_Kids; kid; kid = kid->GetNextSibling()) {
    // A node being renamed is already in this list and must not clash with itself.
    if (kid == child) continue;
    const auto n =
        static_cast<size_t>(static_cast<Cobr_ISO9660TreeNode*>(kid)->CopyIdentifier(other));
    // Files and directories share one set of names: the directory "DATA" clashes with the file
    // "DATA;1".
    if (n == length && std::memcmp(other, identifier, n) == 0) return 0;
  }
  return 1;
}

int Cobr_ISO9660TreeNode::MakeISO9660NameUnique(Cobr_ISO9660TreeNode* child) {
  if (!child) return OBR_STATUS_INVALID;
  // Done before the clash test, so the substituted "_" is itself checked against the siblings.
  if (child->m_IdentifierLength == 0) {
    const uint8_t underscore = '_';
    child->StoreIdentifier(&underscore, 1);
  }
  char name[kMaxIdentifier + 1] = {};
  const auto length = static_cast<size_t>(child->CopyIdentifier(name));
  if (CheckUniqueName(name, length, child)) return 0;
  // The version (";1" of files) follows the indexed name as it was.
  const size_t version = child->m_IdentifierLength - length;
  Cobr_ISO9660FileSystem* fs = IsoOwner();
  // Without an ISO 9660 owner the default limits of ObrNameLimits apply.
  const ObrNameLimits limits = fs ? fs->IdentifierLimits(child->m_IsDirectory) : ObrNameLimits{};
  char candidate[kMaxIdentifier + kNameIndexCharacters + 1] = {};
  const size_t renamed =
      ObrFreeIndexedName(name, length, limits, candidate, [&](const char* c, size_t n) {
        // The length test leaves room for the version that is put back later. It comes first, so
        // an overlong candidate is refused without walking the siblings.
        return n + version <= kMaxIdentifier && CheckUniqueName(c, n, child) != 0;
      });
  // No candidate was accepted; the child keeps the identifier it had.
  if (renamed == 0) {
    obri_TraceLine(
        "Cobr_ISO9660TreeNode::MakeISO9660NameUnique(): EXITing with failure, unable to generate "
        "unique name for %p, status %ld ( 0x%X )\n",
        static_cast<void*>(child), OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  // Has to run before StoreIdentifier, which replaces the identifier the version is copied from.
  std::memcpy(candidate + renamed, child->m_Identifier + length, version);
  child->StoreIdentifier(reinterpret_cast<const uint8_t*>(candidate),
                         static_cast<uint32_t>(renamed + version));
  return 0;
}

int Cobr_ISO9660TreeNode::AddChildNode(Cobr_BaseTreeNode* child) {
  // Renaming comes before linking, so a clash that can't be resolved leaves the child outside the
  // tree. A null or badly initialized child goes straight to the base class.
  if (child && child->GetInitStatus() == 0) {
    const int status = MakeISO9660NameUnique(static_cast<Cobr_ISO9660TreeNode*>(child));
    if (status) {
      obri_TraceLine(
          "Cobr_ISO9660TreeNode::AddChildNode(): MakeISO9660NameUnique() failed. EXITing with "
          "failure, status = %ld ( 0x%X )\n",
          OBR_STATUS_ARGS(status));
      return status;
    }
  }
  return Cobr_CommonTreeNode::AddChildNode(child);
}

int Cobr_ISO9660TreeNode::GetNodeName(char16_t* out) {
  if (!out) {
    obri_TraceLine(
        "Cobr_ISO9660TreeNode::GetNodeName() : Invalid parameter. EXITing with failure.\n");
    return OBR_STATUS_INVALID;
  }
  uint32_t n = m_IdentifierLength;
  for (uint32_t i = 0; i < n; ++i) {
    const char16_t c = m_Identifier[i];
    out[i] = IsNameCharacter(c) ? c : u'_';
  }
  out[n] = 0;
  // Cuts a one-character version: "README.TXT;1" has 12 units, finds ';' at index 10 and ends
  // there. A longer version stays in the name.
  if (n > 2 && out[n - 2] == u';') out[n - 2] = 0;
  return 0;
}

int Cobr_ISO9660TreeNode::SetNodeName(const char16_t* name) {
  char dname[64] = {};
  CopyDCharacters(dname, name);
  // A node without a parent, such as the root, keeps its identifier, and the call still counts as
  // a success.
  if (!m_Parent) return 0;
  Cobr_ISO9660FileSystem* fs = IsoOwner();
  if (!fs) return OBR_STATUS_NOT_READY;
  char truncated[64] = {};
  if (!fs->TruncateName(truncated, m_IsDirectory, dname)) return OBR_STATUS_INVALID;
  StoreIdentifier(reinterpret_cast<const uint8_t*>(truncated),
                  static_cast<uint32_t>(std::strlen(truncated)));
  // The new identifier must be stored first, because the parent reads it from this node and may
  // replace it with an indexed one.
  const int status = static_cast<Cobr_ISO9660TreeNode*>(m_Parent)->MakeISO9660NameUnique(this);
  if (status)
    obri_TraceLine(
        "Cobr_ISO9660TreeNode::SetNodeName() : MakeISO9660NameUnique() failed. EXITing with "
        "failure, status = %ld ( 0x%X ) \n",
        OBR_STATUS_ARGS(status));
  return status;
}
