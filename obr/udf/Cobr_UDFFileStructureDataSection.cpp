// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/udf/Cobr_UDFFileStructureDataSection.h"

#include <cstring>

#include "obr/os/obri_Trace.h"
#include "obr/udf/Cobr_UDFDescriptorsDataSection.h"
#include "obr/udf/Cobr_UDFFileSystem.h"
#include "obr/udf/Cobr_UDFTreeNode.h"
#include "obr/udf/ObrUDFRecords.h"

namespace {

// Lays out and writes the file structure at the start of the partition in two passes over the node
// tree. Precalculate walks the tree, gives each node its block numbers and unique ID, and reports
// the file and directory counts to the owner. Prepare then repeats the same walk and formats the
// descriptors into m_Buffer, from which GetData copies single blocks. Both passes advance
// m_CurrentBlock in the same order, so a change to one walk must be made in the other. Block
// numbers count from the partition start; GetData alone takes image addresses.
constexpr uint16_t kTagFileSet = 256;
constexpr char kStructureDomainIdentifier[] = "*OSTA UDF Compliant";
constexpr uint32_t kStructureSuffixBytes = 3;

Cobr_UDFTreeNode* Udf(Cobr_BaseTreeNode* node) { return static_cast<Cobr_UDFTreeNode*>(node); }

// Rounds up to whole blocks: with 2048-byte blocks, 1 byte and 2048 bytes both take one block,
// 2049 take two, and 0 takes none.
uint32_t StructureBlocksOf(uint64_t bytes) {
  return static_cast<uint32_t>((bytes + OBR_LB_SIZE - 1) / OBR_LB_SIZE);
}

}  // namespace

// A failure of the base class is reported first and keeps its own status; a null root or owner
// gives OBR_STATUS_INVALID. The root is borrowed: this class declares no destructor and leaves the
// tree to its holder.
Cobr_UDFFileStructureDataSection::Cobr_UDFFileStructureDataSection(Cobr_UDFFileSystem* owner,
                                                                   Cobr_UDFTreeNode* root, int dvd)
    : Cobr_BaseDataSection(owner), m_Root(root), m_DVD(dvd) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_UDFFileStructureDataSection::Cobr_UDFFileStructureDataSection(): EXITing with "
        "failure, was not initialized properly, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  if (!root || !owner) {
    m_InitStatus = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_UDFFileStructureDataSection::Cobr_UDFFileStructureDataSection(): EXITing with "
        "failure, invalid input parameter(s), root %p, owner %p, status %ld ( 0x%X )\n",
        static_cast<void*>(root), static_cast<void*>(owner), OBR_STATUS_ARGS(m_InitStatus));
  }
}

Cobr_UDFFileSystem* Cobr_UDFFileStructureDataSection::Owner() const {
  return static_cast<Cobr_UDFFileSystem*>(m_Owner);
}

// Assigns locations without writing a byte, because descriptors refer to blocks that come later in
// the walk. For a root with a file A and an empty directory B, not on DVD: file set 0, root entry
// 1, root area 2, entry of A 3, entry of B 4, area of B 5, so m_SizeInLBs is 6.
int Cobr_UDFFileStructureDataSection::Precalculate() {
  if (!m_Owner || !m_Root) {
    obri_TraceLine(
        "Cobr_UDFFileStructureDataSection::Precalculate(): EXITing with failure, owner %p, root "
        "%p, status %ld ( 0x%X )\n",
        static_cast<void*>(m_Owner), static_cast<void*>(m_Root),
        OBR_STATUS_ARGS(OBR_STATUS_NOT_READY));
    return OBR_STATUS_NOT_READY;
  }
  // The root keeps unique ID 0: its value is taken and dropped.
  (void)Owner()->GetUniqueID();
  // Block 0 is the file set descriptor, and on DVD block 1 is the terminating descriptor. The
  // root's entry comes next, and FormatFileSetDescriptor repeats this choice for the root address
  // it writes.
  m_CurrentBlock = m_DVD ? 2 : 1;
  m_NumberOfFiles = 0;
  m_NumberOfDirectories = 0;
  m_Root->SetFileEntryLocation(m_CurrentBlock++);
  PrecalculateTraverseTree(m_Root);
  m_SizeInLBs = m_CurrentBlock;
  Owner()->SetNumberOfDirectories(m_NumberOfDirectories);
  Owner()->SetNumberOfFiles(m_NumberOfFiles);
  return 0;
}

// Places one directory: its area of identifiers, then the file entries of its children in one run,
// and only then the areas of its subdirectories. The area is measured before the entries are
// numbered, since its block count decides where they begin.
void Cobr_UDFFileStructureDataSection::PrecalculateTraverseTree(Cobr_UDFTreeNode* directory) {
  ++m_NumberOfDirectories;
  directory->SetDataLocation(m_CurrentBlock);
  uint64_t offset = OBR_UDF_PARENT_ENTRY_SIZE;
  uint16_t children = 0;
  uint16_t subdirectories = 0;
  for (Cobr_BaseTreeNode* kid = directory->GetKids(); kid; kid = kid->GetNextSibling()) {
    // An identifier may run across a block boundary, so the block noted is the one where it
    // begins. With the area at block 5, offset 2040 gives block 5 and offset 2080 gives block 6.
    Udf(kid)->SetIdentifierLocation(m_CurrentBlock + static_cast<uint32_t>(offset / OBR_LB_SIZE));
    if (kid->IsDirectory())
      ++subdirectories;
    else
      ++m_NumberOfFiles;
    ++children;
    offset += Udf(kid)->GetFileIdentifierDescriptorSizeInBytes();
  }
  const uint32_t areaBlocks = StructureBlocksOf(offset);
  directory->SetDirectoryArea(offset, areaBlocks, children, subdirectories);
  m_CurrentBlock += areaBlocks;
  for (Cobr_BaseTreeNode* kid = directory->GetKids(); kid; kid = kid->GetNextSibling()) {
    Udf(kid)->SetFileEntryLocation(m_CurrentBlock++);
    Udf(kid)->SetUniqueID(Owner()->GetUniqueID());
  }
  for (Cobr_BaseTreeNode* kid = directory->GetKids(); kid; kid = kid->GetNextSibling())
    if (kid->IsDirectory()) PrecalculateTraverseTree(Udf(kid));
}

// Fills the descriptor that leads a reader to the root directory. The tag is formatted last
// because it covers the fields before it.
void Cobr_UDFFileStructureDataSection::FormatFileSetDescriptor(uint8_t* block, uint32_t tagLocation,
                                                               const char* identifier,
                                                               const _UDF_TIMESTAMP* time) {
  auto* d = reinterpret_cast<_UDF_FILE_SET_DESCRIPTOR*>(block);
  std::memset(d, 0, sizeof(*d));
  d->recordingDateAndTime = *time;
  d->interchangeLevel = 3;
  d->maximumInterchangeLevel = 3;
  d->characterSetList = 1;
  d->maximumCharacterSetList = 1;
  Cobr_UDFDescriptorsDataSection::FormatCharacterSetSpecification(
      &d->logicalVolumeIdentifierCharacterSet);
  Cobr_UDFDescriptorsDataSection::FormatDstring(d->logicalVolumeIdentifier,
                                                sizeof(d->logicalVolumeIdentifier), identifier);
  Cobr_UDFDescriptorsDataSection::FormatCharacterSetSpecification(&d->fileSetCharacterSet);
  Cobr_UDFDescriptorsDataSection::FormatDstring(d->fileSetIdentifier, sizeof(d->fileSetIdentifier),
                                                identifier);
  d->rootDirectoryICB.length = OBR_LB_SIZE;
  d->rootDirectoryICB.logicalBlock = m_DVD ? 2 : 1;
  Cobr_UDFDescriptorsDataSection::FormatEntityIdentifier(
      &d->domainIdentifier, 0, reinterpret_cast<const uint8_t*>(kStructureDomainIdentifier),
      sizeof(kStructureDomainIdentifier) - 1,
      Owner()->GetEntityIdentifierIdentifierSuffixOSTA_UDFCompliant(), kStructureSuffixBytes);
  Cobr_UDFDescriptorsDataSection::FormatTagDescriptor(Owner(), block, sizeof(*d), kTagFileSet,
                                                      tagLocation);
}

// Needs the locations of a Precalculate on the same, unchanged tree: the buffer size and the
// addresses inside the descriptors both come from there. The buffer is zeroed, so the unused tail
// of each block and area reads as zeros.
int Cobr_UDFFileStructureDataSection::Prepare() {
  if (!m_Owner || !m_Root) {
    obri_TraceLine(
        "Cobr_UDFFileStructureDataSection::Prepare(): EXITing with failure, owner %p, root %p, "
        "status %ld ( 0x%X )\n",
        static_cast<void*>(m_Owner), static_cast<void*>(m_Root),
        OBR_STATUS_ARGS(OBR_STATUS_NOT_READY));
    return OBR_STATUS_NOT_READY;
  }
  m_Buffer.assign(size_t{m_SizeInLBs} * OBR_LB_SIZE, 0);
  m_CurrentBlock = 0;
  FormatFileSetDescriptor(Block(m_CurrentBlock++), 0, Owner()->GetImageId(),
                          Owner()->GetTimeStamp());
  if (m_DVD)
    Cobr_UDFDescriptorsDataSection::FormatTerminatingDescriptor(Owner(), Block(m_CurrentBlock++),
                                                                1);
  m_Root->FormatFileEntryDescriptor(Block(m_CurrentBlock++));
  PrepareTraverseTree(m_Root, m_Root);
  return 0;
}

// Writes one directory in the order PrecalculateTraverseTree numbered it. The first identifier
// describes the parent, whose own node formats it; the root is passed as its own parent. The step
// past the area uses the block count stored by SetDirectoryArea, not the bytes just written.
void Cobr_UDFFileStructureDataSection::PrepareTraverseTree(Cobr_UDFTreeNode* directory,
                                                           Cobr_UDFTreeNode* parent) {
  uint8_t* area = Block(m_CurrentBlock);
  parent->FormatFileIdentifierDescriptor(area, directory->GetDataLocation(), 1);
  uint32_t offset = OBR_UDF_PARENT_ENTRY_SIZE;
  for (Cobr_BaseTreeNode* kid = directory->GetKids(); kid; kid = kid->GetNextSibling())
    offset += Udf(kid)->FormatFileIdentifierDescriptor(area + offset,
                                                       Udf(kid)->GetIdentifierLocation(), 0);
  m_CurrentBlock += directory->GetFileSizeInLBs();
  for (Cobr_BaseTreeNode* kid = directory->GetKids(); kid; kid = kid->GetNextSibling())
    Udf(kid)->FormatFileEntryDescriptor(Block(m_CurrentBlock++));
  for (Cobr_BaseTreeNode* kid = directory->GetKids(); kid; kid = kid->GetNextSibling())
    if (kid->IsDirectory()) PrepareTraverseTree(Udf(kid), directory);
}

int Cobr_UDFFileStructureDataSection::GetData(uint32_t lba, void* data,
                                              _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) {
  if (!data) {
    obri_TraceLine(
        "Cobr_UDFFileStructureDataSection::GetData(): EXITing with failure, data buffer pointer "
        "is invalid, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(OBR_STATUS_BAD_BUFFER));
    return OBR_STATUS_BAD_BUFFER;
  }
  if (m_Buffer.empty()) {
    obri_TraceLine(
        "Cobr_UDFFileStructureDataSection::GetData(): EXITing with failure, internal data buffer "
        "pointer is NULL, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(OBR_STATUS_NOT_READY));
    return OBR_STATUS_NOT_READY;
  }
  // Covers is asked first because the subtraction is unsigned and would wrap for an address below
  // m_FirstLBA. The second test holds the copy to the buffer of the last Prepare, whose size a
  // later Precalculate doesn't change.
  if (!Covers(lba) || size_t{lba - m_FirstLBA} * OBR_LB_SIZE >= m_Buffer.size()) {
    obri_TraceLine(
        "Cobr_UDFFileStructureDataSection::GetData(): EXITing with failure, invalid input "
        "parameter, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  std::memcpy(data, Block(lba - m_FirstLBA), OBR_LB_SIZE);
  Describe(info, "UDF File Structures");
  return 0;
}
