// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/udf/Cobr_UDFTreeNode.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>

#include "obr/image/ObrNameIndex.h"
#include "obr/os/obri_Trace.h"
#include "obr/udf/Cobr_UDFDescriptorsDataSection.h"
#include "obr/udf/Cobr_UDFFileSystem.h"
#include "obr/udf/ObrUDFRecords.h"
#include "prim/byteorder.h"

namespace {

// Holds one file or directory of the tree and formats the descriptors that describe it: the
// identifier listed in its directory and the file entry with its attributes and extents. A node
// first takes its name, times and size, and AddChildNode makes the name unique among its siblings.
// The file structure section then sets locations, IDs and directory sizes, and calls the Format
// methods once these are known. Names sit in m_Name either as bytes or as 16-bit units, and m_Wide
// tells which. Locations are stored relative to the partition.
constexpr uint32_t kDefaultPartitionStart = 257;
constexpr char kEmptyName[] = "______";
constexpr unsigned int kNodeCriticalNameCut = 63;

constexpr uint16_t kTagFileIdentifier = 257;
constexpr uint16_t kTagFileEntry = 261;
constexpr uint16_t kTagExtendedAttributeHeader = 262;

constexpr uint32_t kFileEntryFixedPart = sizeof(_UDF_FILE_ENTRY);
constexpr uint32_t kExtendedAttributesLength = sizeof(_UDF_FILE_ENTRY_EXTENDED_ATTRIBUTES);
// A file entry is its fixed part, then the extended attributes, then the allocation descriptors,
// so this is the offset of the first extent.
constexpr uint32_t kAllocationDescriptors = kFileEntryFixedPart + kExtendedAttributesLength;
constexpr uint32_t kShortAllocationDescriptor = sizeof(_UDF_SHORT_AD);
constexpr uint32_t kMaxExtents = 128;
// The longest extent a short allocation descriptor holds, in whole blocks.
constexpr uint32_t kMaxExtentBytes = 0x3FFFF800;
// 0x3FFFF800 / 2048 is 524287 blocks. A full extent must end on a block boundary, since the next
// one begins at a block number.
constexpr uint32_t kMaxExtentBlocks = kMaxExtentBytes / OBR_LB_SIZE;

constexpr char kImplementationFreeEASpace[] = "*UDF FreeEASpace";
constexpr char kImplementationCGMSInfo[] = "*UDF DVD CGMS Info";
constexpr uint32_t kNodeSuffixBytes = 3;
// The bytes of an implementation use attribute its header checksum covers,
// the same whatever the length of its use.
constexpr uint32_t kAttributeHeaderBytes =
    offsetof(_UDF_IMPLEMENTATION_USE_ATTRIBUTE<2>, headerChecksum);

size_t Length16(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Characters an 8-bit UDF name keeps when it passes through 16 bits.
bool KeptNarrow(char16_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         c == '.' || c == ';';
}

}  // namespace

// Common first half of both constructors. On false the reason is in m_InitStatus and the
// constructor stops before it touches the name; an earlier failure keeps its status over a later
// one.
bool Cobr_UDFTreeNode::Begin(const _UDF_TIMESTAMP* time, bool hasName) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_UDFTreeNode::Cobr_UDFTreeNode(): Base class was initialized with failure. Status = "
        "%d. EXITing with falure.\n",
        m_InitStatus);
    return false;
  }
  StoreTimes(time);
  if (m_InitStatus) return false;
  StoreSize();
  if (m_InitStatus) return false;
  if (!hasName) {
    m_InitStatus = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_UDFTreeNode::Cobr_UDFTreeNode(): EXITing with failure, name pointer is not valid, "
        "status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return false;
  }
  return true;
}

// Stores an 8-bit name: cut to OBR_UDF_MAX_NAME8 after telling the callback, put in capitals, then
// checked. An empty name becomes six underscores, so a node is never without one. The copy adds no
// terminator and relies on the rest of m_Name being zero.
Cobr_UDFTreeNode::Cobr_UDFTreeNode(Cobr_UDFFileSystem* owner, int isDirectory, int hidden,
                                   Cobr_ContentReader* reader, const _UDF_TIMESTAMP* time,
                                   const char* name)
    : Cobr_BaseTreeNode(owner, isDirectory, hidden, reader, 0) {
  if (!Begin(time, name != nullptr)) return;
  size_t length = std::strlen(name);
  if (length > OBR_UDF_MAX_NAME8) {
    owner->GenerateCriticalException(kNodeCriticalNameCut, name);
    length = OBR_UDF_MAX_NAME8;
  }
  if (length == 0)
    std::memcpy(m_Name, kEmptyName, sizeof(kEmptyName));
  else
    std::memcpy(m_Name, name, length);
  for (char* p = m_Name; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<uint8_t>(*p)));
  Cobr_BaseFileSystem::CheckDCharacters(m_Name);
}

// Stores the name as 16-bit units in host byte order and keeps its case, unlike the 8-bit form.
// The bytes are turned to disc order only in FormatDstringOther.
Cobr_UDFTreeNode::Cobr_UDFTreeNode(Cobr_UDFFileSystem* owner, int isDirectory, int hidden,
                                   Cobr_ContentReader* reader, const _UDF_TIMESTAMP* time,
                                   const char16_t* name)
    : Cobr_BaseTreeNode(owner, isDirectory, hidden, reader, 0), m_Wide(1) {
  if (!Begin(time, name != nullptr)) return;
  size_t length = Length16(name);
  if (length > OBR_UDF_MAX_NAME16) {
    owner->GenerateCriticalException(kNodeCriticalNameCut, name);
    length = OBR_UDF_MAX_NAME16;
  }
  auto* units = reinterpret_cast<char16_t*>(m_Name);
  // The bound leaves out the terminator of kEmptyName, giving six units.
  if (length == 0)
    for (size_t i = 0; i + 1 < sizeof(kEmptyName); ++i) units[i] = u'_';
  else
    std::memcpy(units, name, length * sizeof(char16_t));
  Cobr_BaseFileSystem::CheckCCharacters(units);
}

void Cobr_UDFTreeNode::StoreTimes(const _UDF_TIMESTAMP* time) {
  if (!time) {
    m_InitStatus = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_UDFTreeNode::Cobr_UDFTreeNode(): Invalid Date & Time ( %p ). Status = %d. EXITing "
        "with falure.\n",
        static_cast<const void*>(time), m_InitStatus);
    return;
  }
  m_AccessTime = *time;
  m_ModificationTime = *time;
  m_AttributeTime = *time;
}

// Directories and nodes without a reader are skipped; a directory gets its size later from
// SetDirectoryArea.
void Cobr_UDFTreeNode::StoreSize() {
  if (m_IsDirectory || !m_File) return;
  uint32_t high = 0;
  const uint32_t low = m_File->GetSizeInUCHARs(&high);
  m_InformationLength = (uint64_t{high} << 32) | low;
  m_SizeInLBs = m_File->GetSizeInLBs();
  // A file entry holds at most 128 extents; a longer file would be cut
  // short on the disc, so it is refused here.
  if (m_InformationLength >= uint64_t{kMaxExtents} * kMaxExtentBytes) {
    m_InitStatus = OBR_STATUS_TOO_LARGE;
    obri_TraceLine(
        "Cobr_UDFTreeNode::Cobr_UDFTreeNode(): EXITing with failure, file too large for one file "
        "entry, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
  }
}

Cobr_UDFFileSystem* Cobr_UDFTreeNode::UdfOwner() const {
  return static_cast<Cobr_UDFFileSystem*>(m_Owner);
}

uint32_t Cobr_UDFTreeNode::PartitionStart() const {
  return m_Owner ? UdfOwner()->GetPartitionStartingLocation() : kDefaultPartitionStart;
}

// Siblings aren't reordered here. The two walks of the file structure section rely on the order
// staying the same between them.
void Cobr_UDFTreeNode::KeepChildrenSorted() {}

int Cobr_UDFTreeNode::IsLessThen(Cobr_BaseTreeNode*) { return 1; }

// The name is settled before the child is linked, so a child whose name can't be made unique is
// never added. A null child is refused by MakeNodeNameUnique.
int Cobr_UDFTreeNode::AddChildNode(Cobr_BaseTreeNode* child) {
  int status = MakeNodeNameUnique(static_cast<Cobr_UDFTreeNode*>(child));
  if (status) {
    obri_TraceLine(
        "Cobr_UDFTreeNode::AddChildNode(): MakeNodeNameUnique() failed. Status = %ld ( 0x%X "
        ").EXITing with failure.\n",
        OBR_STATUS_ARGS(status));
    return status;
  }
  status = Cobr_BaseTreeNode::AddChildNode(child);
  if (status)
    obri_TraceLine(
        "Cobr_UDFTreeNode::AddChildNode(): Child was not added by base class. Status = %ld ( 0x%X "
        ").EXITing with failure.\n",
        OBR_STATUS_ARGS(status));
  return status;
}

// Turns the stored partition block into an image address: with the partition at 300, block 20 is
// 320, and SetFileLocation(320) stores 20 again. The partition start must be final before either
// is used, as it is looked up on each call.
uint32_t Cobr_UDFTreeNode::GetFileLocation() { return PartitionStart() + m_DataLocation; }

void Cobr_UDFTreeNode::SetFileLocation(uint32_t lba) { m_DataLocation = lba - PartitionStart(); }

uint32_t Cobr_UDFTreeNode::GetFileSizeInLBs() { return m_SizeInLBs; }

void Cobr_UDFTreeNode::SetUniqueID(uint64_t id) { m_UniqueID = id; }

// Called while the tree is laid out. The byte count later becomes the entry's information length,
// the block count tells Prepare how far to step, and the subdirectories set the link count.
void Cobr_UDFTreeNode::SetDirectoryArea(uint64_t bytes, uint32_t blocks, uint16_t children,
                                        uint16_t subdirectories) {
  m_InformationLength = bytes;
  m_SizeInLBs = blocks;
  m_NumberOfChildren = children;
  m_NumberOfSubdirectories = subdirectories;
}

// The caller's array must hold the name and its terminator. An 8-bit name is widened through an
// unsigned byte, so high values don't turn negative, and characters outside the kept set read as
// '_': "A-B" gives "A_B".
int Cobr_UDFTreeNode::GetNodeName(char16_t* out) {
  if (!out) {
    obri_TraceLine("Cobr_UDFTreeNode::GetNodeName() : Invalid parameter. EXITing with failure.\n");
    return OBR_STATUS_INVALID;
  }
  if (m_Wide) {
    const auto* units = reinterpret_cast<const char16_t*>(m_Name);
    const size_t n = Length16(units);
    std::copy(units, units + n + 1, out);
    return 0;
  }
  size_t i = 0;
  for (; m_Name[i]; ++i) {
    const auto c = static_cast<char16_t>(static_cast<uint8_t>(m_Name[i]));
    out[i] = KeptNarrow(c) ? c : u'_';
  }
  out[i] = 0;
  return 0;
}

// Renames a node among its siblings; one without a parent keeps its name and gets 0. The name is
// cut into a zeroed array first, and m_Name is cleared so that nothing of a longer old name stays
// behind the new one.
int Cobr_UDFTreeNode::SetNodeName(const char16_t* name) {
  if (!name) return OBR_STATUS_INVALID;
  char16_t cut[OBR_UDF_MAX_NAME16 + 1] = {};
  const size_t length = Length16(name);
  if (length > OBR_UDF_MAX_NAME16)
    GetOwner()->GenerateCriticalException(kNodeCriticalNameCut, name);
  std::copy(name, name + std::min<size_t>(length, OBR_UDF_MAX_NAME16), cut);
  if (!m_Parent) return 0;
  std::memset(m_Name, 0, sizeof(m_Name));
  if (m_Wide)
    std::memcpy(m_Name, cut, sizeof(cut));
  else
    CopyDCharacters(m_Name, cut);
  const int status = static_cast<Cobr_UDFTreeNode*>(m_Parent)->MakeNodeNameUnique(this);
  if (status)
    obri_TraceLine(
        "Cobr_UDFTreeNode::SetNodeName() : MakeNodeNameUnique() failed. EXITing with failure, "
        "status = %ld ( 0x%X ) \n",
        OBR_STATUS_ARGS(status));
  return status;
}

// The name as GetNodeName gives it, compared in place: a folder's every
// addition compares against all its children, so nothing is copied.
bool Cobr_UDFTreeNode::NameEquals(const char16_t* name) const {
  // The name must end in zero. A shorter one can't be read past its end, since its terminator
  // differs from the character it is compared with and stops the loop.
  size_t i = 0;
  if (m_Wide) {
    const auto* units = reinterpret_cast<const char16_t*>(m_Name);
    for (; units[i] && units[i] == name[i]; ++i) {
    }
    // The loop ends at a difference or at this node's terminator, so equality here means both
    // names ended together.
    return units[i] == name[i];
  }
  for (; m_Name[i]; ++i) {
    const auto c = static_cast<char16_t>(static_cast<uint8_t>(m_Name[i]));
    if ((KeptNarrow(c) ? c : u'_') != name[i]) return false;
  }
  return name[i] == 0;
}

// Answers 1 when the name is free. The child itself is passed over because SetNodeName asks for a
// node that is already in the list. The comparison is exact, so names differing in case are
// distinct.
int Cobr_UDFTreeNode::CheckUniqueName(const char16_t* name, Cobr_UDFTreeNode* child) {
  for (Cobr_BaseTreeNode* kid = m_Kids; kid; kid = kid->GetNextSibling())
    if (kid != child && static_cast<Cobr_UDFTreeNode*>(kid)->NameEquals(name)) return 0;
  return 1;
}

namespace {

// A clashing name must leave room for the three index characters.
constexpr size_t kMaxRenamedLength = 125;

}  // namespace

// Works on the 16-bit form whatever the child's width, so narrow and wide siblings can be
// compared, and writes the result back in the child's own width. On failure the child's name is
// left as it was.
int Cobr_UDFTreeNode::MakeNodeNameUnique(Cobr_UDFTreeNode* child) {
  if (!child) {
    obri_TraceLine(
        "Cobr_UDFTreeNode::MakeNodeNameUnique() : Invalid parameter. EXITing with failure, status "
        "= %ld ( 0x%X ) \n",
        OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  char16_t name[OBR_UDF_NAME_BYTES] = {};
  child->GetNodeName(name);
  // A clashing name takes an index (ObrNameIndex.h).
  if (!CheckUniqueName(name, child)) {
    // The longest name that can take an index has 124 units, and 124 + 3 = 127. Written wide, that
    // is 2 * 127 + 1 = 255 bytes, the most the one-byte length in the identifier descriptor can
    // hold.
    if (Length16(name) >= kMaxRenamedLength) {
      obri_TraceLine(
          "Cobr_UDFTreeNode::MakeNodeNameUnique(): EXITing with failure, unable to generate "
          "unique name for %p, status %ld ( 0x%X )\n",
          static_cast<void*>(child), OBR_STATUS_ARGS(OBR_STATUS_INVALID));
      return OBR_STATUS_INVALID;
    }
    char16_t candidate[OBR_UDF_NAME_BYTES] = {};
    const size_t renamed = ObrFreeIndexedName(name, Length16(name), ObrNameLimits{}, candidate,
                                              [&](const char16_t*, size_t n) {
                                                // NameEquals reads up to a zero unit, so the
                                                // candidate is ended at its current length before it
                                                // is tested.
                                                candidate[n] = 0;
                                                return CheckUniqueName(candidate, child) != 0;
                                              });
    if (renamed == 0) {
      obri_TraceLine(
          "Cobr_UDFTreeNode::MakeNodeNameUnique(): EXITing with failure, unable to generate "
          "unique name for %p, max index, status %ld ( 0x%X )\n",
          static_cast<void*>(child), OBR_STATUS_ARGS(OBR_STATUS_INVALID));
      return OBR_STATUS_INVALID;
    }
    std::copy(candidate, candidate + Length16(candidate) + 1, name);
  }
  if (child->m_Wide) {
    std::memcpy(child->m_Name, name, (Length16(name) + 1) * sizeof(char16_t));
    return 0;
  }
  size_t i = 0;
  // This runs without a clash as well, so the replacements made by GetNodeName become part of the
  // stored name. The terminator is written explicitly because the new name may be longer than the
  // old.
  for (; name[i]; ++i) child->m_Name[i] = static_cast<char>(KeptNarrow(name[i]) ? name[i] : u'_');
  child->m_Name[i] = 0;
  return 0;
}

// Counts bytes, not characters, and leaves out the leading width byte: "AB" is 2 when narrow and 4
// when wide.
uint32_t Cobr_UDFTreeNode::NameLength() const {
  if (m_Wide) return static_cast<uint32_t>(2 * Length16(reinterpret_cast<const char16_t*>(m_Name)));
  return static_cast<uint32_t>(std::strlen(m_Name));
}

// 42 is the fixed part of 38 bytes, the width byte and 3 for rounding up to a multiple of 4. A
// 10-byte name takes 52 bytes, a 9-byte one 48. FormatFileIdentifierDescriptor must arrive at the
// same size, or the identifiers would leave the places Precalculate gave them.
uint32_t Cobr_UDFTreeNode::GetFileIdentifierDescriptorSizeInBytes() const {
  return (NameLength() + 42) & ~3u;
}

// The first byte gives the bits per character, 8 or 16, and counts in the returned length. Wide
// units go out high byte first, so 'A' is written as 0x00, 0x41. No terminator is written.
uint32_t Cobr_UDFTreeNode::FormatDstringOther(uint8_t* out) const {
  if (!m_Wide) {
    const uint32_t n = NameLength();
    out[0] = 8;
    std::memcpy(out + 1, m_Name, n);
    return n + 1;
  }
  const auto* units = reinterpret_cast<const char16_t*>(m_Name);
  const size_t n = Length16(units);
  out[0] = 16;
  for (size_t i = 0; i < n; ++i) be::put<uint16_t>(out + 1 + 2 * i, units[i]);
  return static_cast<uint32_t>(2 * n + 1);
}

// Describes this node inside a directory area and returns the bytes used, by which the caller
// moves on. With parent set it is called on the parent node: the entry points to that node's file
// entry, has no name, and comes to 40 bytes. The tag location is the block where the descriptor
// begins.
uint16_t Cobr_UDFTreeNode::FormatFileIdentifierDescriptor(uint8_t* descriptor, uint32_t tagLocation,
                                                          int parent) {
  const uint32_t room =
      parent ? OBR_UDF_PARENT_ENTRY_SIZE : GetFileIdentifierDescriptorSizeInBytes();
  std::memset(descriptor, 0, room);
  auto* d = reinterpret_cast<_UDF_FILE_IDENTIFIER_DESCRIPTOR*>(descriptor);
  d->fileVersionNumber = 1;
  uint8_t characteristics = 0;
  // The bits add up: a hidden directory gets 3, and the entry for a visible parent directory gets
  // 2 + 8 = 10.
  if (m_IsDirectory) characteristics |= 2;
  if (m_Hidden) characteristics |= 1;
  if (parent) characteristics |= 8;
  d->fileCharacteristics = characteristics;
  d->icb.length = OBR_LB_SIZE;
  d->icb.logicalBlock = m_FileEntryLocation;
  // The field holds only the low 32 bits of the ID; for other versions it stays zero from the
  // clearing above.
  if (UdfOwner()->GetVersion() == OBR_UDF_201) d->icb.uniqueID = static_cast<uint32_t>(m_UniqueID);
  const uint32_t length = parent ? 0 : FormatDstringOther(descriptor + sizeof(*d));
  d->lengthOfFileIdentifier = static_cast<uint8_t>(length);
  const uint32_t size = 4 * ((sizeof(*d) + length + 3) / 4);
  Cobr_UDFDescriptorsDataSection::FormatTagDescriptor(UdfOwner(), descriptor, size,
                                                      kTagFileIdentifier, tagLocation);
  return static_cast<uint16_t>(size);
}

void Cobr_UDFTreeNode::FormatIcbTag(_UDF_ICB_TAG* icb) const {
  std::memset(icb, 0, sizeof(*icb));
  icb->strategyType = 4;
  icb->maximumNumberOfEntries = 1;
  icb->fileType = m_IsDirectory ? 4 : 5;
  // The low three bits are zero in both values, which tells a reader that the entry uses short
  // allocation descriptors, the kind FormatAllocationDescriptors writes.
  icb->flags = UdfOwner()->IsDVD() == 1 ? 0x0230 : 0x0020;
}

// A plain byte sum kept to 16 bits: 0xFF and 0x02 give 0x0101, and a sum past 65535 wraps. No
// bytes give 0.
uint16_t Cobr_UDFTreeNode::CheckSum(const uint8_t* data, uint32_t length) {
  uint16_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint16_t>(sum + data[i]);
  return sum;
}

// Writes the header and two attributes behind the fixed part of the entry and returns their total
// length. The bytes must be zero beforehand, since fields not set here, and the checksums, count
// on it. The tag carries the file entry's location because the attributes lie in the same block.
uint32_t Cobr_UDFTreeNode::FormatExtendedAttributes(uint8_t* descriptor) {
  Cobr_UDFFileSystem* fs = UdfOwner();
  auto* ea =
      reinterpret_cast<_UDF_FILE_ENTRY_EXTENDED_ATTRIBUTES*>(descriptor + kFileEntryFixedPart);
  // The header's tag covers its two locations: they are written first.
  ea->header.implementationAttributesLocation = sizeof(ea->header);
  ea->header.applicationAttributesLocation =
      fs->GetVersion() == OBR_UDF_201 ? 0xFFFFFFFF : kExtendedAttributesLength;
  Cobr_UDFDescriptorsDataSection::FormatTagDescriptor(
      fs, reinterpret_cast<uint8_t*>(&ea->header), sizeof(ea->header), kTagExtendedAttributeHeader,
      m_FileEntryLocation);
  // The header checksum of each attribute covers its bytes before it.
  auto& freeSpace = ea->freeEASpace;
  freeSpace.attributeType = 2048;
  freeSpace.attributeSubtype = 1;
  freeSpace.attributeLength = sizeof(freeSpace);
  // The checksum belongs to the use area in this count, so both sizes are added.
  freeSpace.implementationUseLength = sizeof(freeSpace.headerChecksum) + sizeof(freeSpace.use);
  Cobr_UDFDescriptorsDataSection::FormatEntityIdentifier(
      &freeSpace.implementationIdentifier, 0,
      reinterpret_cast<const uint8_t*>(kImplementationFreeEASpace),
      sizeof(kImplementationFreeEASpace) - 1,
      fs->GetEntityIdentifierIdentifierSuffixUDFFreeEASpace(), kNodeSuffixBytes);
  // Taken only after the type, lengths and identifier are in place, as it sums them; a later
  // change to one of these would make it wrong.
  freeSpace.headerChecksum =
      CheckSum(reinterpret_cast<const uint8_t*>(&freeSpace), kAttributeHeaderBytes);
  auto& cgms = ea->cgmsInfo;
  cgms.attributeType = 2048;
  cgms.attributeSubtype = 1;
  cgms.attributeLength = sizeof(cgms);
  cgms.implementationUseLength = sizeof(cgms.headerChecksum) + sizeof(cgms.use);
  Cobr_UDFDescriptorsDataSection::FormatEntityIdentifier(
      &cgms.implementationIdentifier, 0, reinterpret_cast<const uint8_t*>(kImplementationCGMSInfo),
      sizeof(kImplementationCGMSInfo) - 1, fs->GetEntityIdentifierIdentifierSuffixDVD_CGMSInfo(),
      kNodeSuffixBytes);
  cgms.headerChecksum = CheckSum(reinterpret_cast<const uint8_t*>(&cgms), kAttributeHeaderBytes);
  return kExtendedAttributesLength;
}

// Splits the data into consecutive extents and returns their number. For 3221225472 bytes there
// are three full extents and a fourth of 6144 bytes, each starting 524287 blocks after the one
// before. The data location must have been set by then.
uint32_t Cobr_UDFTreeNode::FormatAllocationDescriptors(uint8_t* descriptor) const {
  auto* ads = reinterpret_cast<_UDF_SHORT_AD*>(descriptor + kAllocationDescriptors);
  uint32_t position = m_DataLocation;
  uint64_t remaining = m_InformationLength;
  uint32_t k = 0;
  while (k < kMaxExtents) {
    _UDF_SHORT_AD& ad = ads[k];
    ad.position = position;
    // The test is strict, so a length that is an exact multiple ends with an extra extent of
    // length 0, and an empty file gets one such extent. StoreSize keeps files small enough for the
    // closing extent to fit within 128.
    if (remaining < kMaxExtentBytes) {
      ad.length = static_cast<uint32_t>(remaining);
      ++k;
      break;
    }
    ad.length = kMaxExtentBytes;
    remaining -= kMaxExtentBytes;
    position += kMaxExtentBlocks;
    ++k;
  }
  return k;
}

// Writes the whole entry once size, locations and unique ID are known. Room for all 128 extents is
// cleared first, so unused ones read as zero and the attribute code starts from blank bytes.
void Cobr_UDFTreeNode::FormatFileEntryDescriptor(uint8_t* descriptor) {
  Cobr_UDFFileSystem* fs = UdfOwner();
  std::memset(descriptor, 0, kAllocationDescriptors + kMaxExtents * kShortAllocationDescriptor);
  auto* d = reinterpret_cast<_UDF_FILE_ENTRY*>(descriptor);
  FormatIcbTag(&d->icbTag);
  d->uid = 0xFFFFFFFF;
  d->gid = 0xFFFFFFFF;
  d->permissions = m_IsDirectory ? 0x14A5 : 0x1084;
  // A directory is referred to by its own identifier and by the parent entry of each subdirectory:
  // three subdirectories give 4. A file has the one link.
  d->fileLinkCount = static_cast<uint16_t>(m_IsDirectory ? m_NumberOfSubdirectories + 1 : 1);
  d->informationLength = m_InformationLength;
  d->logicalBlocksRecorded = m_SizeInLBs;
  d->accessTime = m_AccessTime;
  d->modificationTime = m_ModificationTime;
  d->attributeTime = m_AttributeTime;
  d->checkpoint = 1;
  Cobr_UDFDescriptorsDataSection::FormatImplementationIdentifier(&d->implementationIdentifier);
  d->uniqueID = m_UniqueID;
  d->lengthOfExtendedAttributes = FormatExtendedAttributes(descriptor);
  const uint32_t extents = FormatAllocationDescriptors(descriptor);
  d->lengthOfAllocationDescriptors = extents * kShortAllocationDescriptor;
  // The tag comes last and covers only the extents in use, so its length grows with their number:
  // one extent adds 8 bytes to kAllocationDescriptors.
  Cobr_UDFDescriptorsDataSection::FormatTagDescriptor(
      fs, descriptor, kAllocationDescriptors + extents * kShortAllocationDescriptor, kTagFileEntry,
      m_FileEntryLocation);
}
