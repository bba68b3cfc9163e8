// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/dvd/Cobr_DVDFileSystem.h"

#include "obr/image/Cobr_ZeroDataSection.h"
#include "obr/iso9660/Cobr_DescriptorsDataSection.h"
#include "obr/iso9660/Cobr_DirectoriesDataSection.h"
#include "obr/iso9660/Cobr_FilesDataSection.h"
#include "obr/iso9660/Cobr_PathTableDataSection.h"
#include "obr/os/obri_Trace.h"
#include "obr/udf/Cobr_UDFDescriptorsDataSection.h"
#include "obr/udf/Cobr_UDFFileStructureDataSection.h"
#include "obr/udf/Cobr_UDFTailDescriptorsDataSection.h"
#include "obr/udf/Cobr_UDFVolumeRecognitionDataSection.h"

namespace {

// Builds one image that two file systems describe: the UDF base class owns the tree and the
// sections, and the member Mirror is an ISO 9660 file system that borrows from them. The
// constructor makes the double root node, hangs both trees on it and appends the sections in their
// order on disc. Nodes are then created through CreateUDFTreeNode, which gives each one a UDF name
// and a truncated ISO 9660 identifier. Precalculate runs the base layout first and copies the
// resulting addresses into Mirror.
constexpr uint32_t kSystemAreaLBs = 16;
constexpr int kDVDFlag = 1;
// ISO 9660 directory records of a DVD-Video image carry six more bytes.
constexpr int kDirectoryMode = 1;
constexpr int kLevel2 = 1;
// The identifier of an ISO 9660 root: the single byte 0x01.
constexpr char kRootIdentifier[] = "\x01";
// Room for an identifier made by the level-2 truncation.
constexpr size_t kIdentifierBytes = 64;

}  // namespace

// A constructor cannot return a status, so failures end up in m_InitStatus, and callers must check
// it before using the object. The first failure is kept: Mirror's status is taken only when the
// base reported none.
Cobr_DVDFileSystem::Cobr_DVDFileSystem(_OBR_UDF_VERSION version, const char* imageIdentifier,
                                       const _UDF_TIMESTAMP* timeStamp,
                                       OBR_CRITICAL_CALLBACK callback)
    : Cobr_UDFFileSystem(version, imageIdentifier, timeStamp, callback, 0),
      Mirror(kLevel2, OBR_ConvertTime(timeStamp), 0, callback) {
  if (!m_InitStatus) m_InitStatus = Mirror.GetInitStatus();
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_DVDFileSystem::Cobr_DVDFileSystem(): EXITing with failure, was not initialized "
        "properly, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  // Both volumes carry the label the image was created with.
  if (imageIdentifier) Mirror.PutVolumeIdentifier(imageIdentifier);
  // The root bypasses TruncateName, because its one-byte identifier has to reach the mirror as it
  // stands. The node's constructor asks this object for its mirror, which works here because
  // Mirror is already constructed.
  auto* root = new Cobr_DVDTreeNode(this, 1, 0, nullptr, &m_TimeStamp, "", kRootIdentifier);
  m_InitStatus = root ? root->GetInitStatus() : OBR_STATUS_NO_MEMORY;
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_DVDTreeNode::Cobr_DVDTreeNode(): EXITing with failure, m__PCobr_BaseTreeNode__Root ( "
        "%p ) failed, status %ld ( 0x%X )\n",
        static_cast<void*>(root), OBR_STATUS_ARGS(m_InitStatus));
    // m_Root has not been set yet, so the failed node is deleted here and the base class never
    // sees it.
    delete root;
    return;
  }
  // Both roots must be in place before InitDataSections, which takes the node from m_Root and
  // hands its mirror to the ISO 9660 sections.
  m_Root = root;
  Mirror.m_Root = root->GetMirror();
  InitDataSections();
  m_InitStatus = CheckSections();
  if (m_InitStatus)
    obri_TraceLine(
        "Cobr_DVDFileSystem::Cobr_DVDFileSystem(): EXITing with failure, CheckSections() failed, "
        "status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
}

// The mirror's root is part of this image's root, which the UDF part
// destroys with the tree and the sections.
Cobr_DVDFileSystem::~Cobr_DVDFileSystem() { Mirror.m_Root = nullptr; }

// The ISO 9660 volume stands in front of the UDF partition, so that the
// partition's start S follows the mirror's path tables and directories.
void Cobr_DVDFileSystem::InitDataSections() {
  // The cast relies on the constructor having stored a Cobr_DVDTreeNode in m_Root.
  auto* root = static_cast<Cobr_DVDTreeNode*>(m_Root);
  Cobr_ISO9660TreeNode* mirrorRoot = root->GetMirror();
  // Sections are laid out in the order they are appended. These 16 blocks put the next section at
  // block 16, where ISO 9660 expects its first volume descriptor, so nothing may be inserted
  // before it.
  AppendSection(new Cobr_ZeroDataSection(this, kSystemAreaLBs));
  AppendSection(new Cobr_DescriptorsDataSection(&Mirror));
  AppendSection(new Cobr_UDFVolumeRecognitionDataSection(this));
  AppendSection(new Cobr_UDFDescriptorsDataSection(this, kDVDFlag));
  // Mirror keeps only a borrowed pointer, which Precalculate uses to find the tables; the section
  // itself belongs to this image.
  Mirror.m_PathTables = new Cobr_PathTableDataSection(&Mirror, mirrorRoot);
  AppendSection(Mirror.m_PathTables);
  AppendSection(new Cobr_DirectoriesDataSection(&Mirror, mirrorRoot, kDirectoryMode));
  m_PartitionSection = new Cobr_UDFFileStructureDataSection(this, root, kDVDFlag);
  AppendSection(m_PartitionSection);
  // One section of file data is enough for both volumes, since Cobr_DVDTreeNode::SetFileLocation
  // passes the same block to the UDF node and to its mirror.
  AppendSection(new Cobr_FilesDataSection(this, root));
  AppendSection(new Cobr_UDFTailDescriptorsDataSection(this));
}

// The base class goes first because the section addresses read below come out of its layout. On
// failure the mirror's values stay as they were. They are copies, so a later change to the tree
// needs another call.
int Cobr_DVDFileSystem::Precalculate() {
  const int status = Cobr_UDFFileSystem::Precalculate();
  if (status) {
    obri_TraceLine(
        "Cobr_DVDFileSystem::Precalculate(): EXITing with failure, "
        "Cobr_UDFFileSystem::Precalculate() failed, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(status));
    return status;
  }
  const Cobr_PathTableDataSection* tables = Mirror.m_PathTables;
  Mirror.m_PathTableSize = tables->GetPathTableSizeInUCHARs();
  Mirror.m_LPathTableLocation = tables->GetFirstLBA();
  // The second path table directly follows the first: if the section starts at block 300 and one
  // table takes 2 blocks, the L table is at 300 and the M table at 302.
  Mirror.m_MPathTableLocation = tables->GetFirstLBA() + tables->GetPathTableSizeInLBs();
  // The ISO 9660 volume is given the size of the whole image, UDF sections included, because its
  // files lie behind the start of the UDF partition.
  Mirror.m_VolumeSpaceSize = GetSizeInLBs();
  return 0;
}

// The result points into this object: it lives as long as the image does and must not be deleted
// by the caller.
Cobr_ISO9660FileSystem* Cobr_DVDFileSystem::GetISO9660FileSystem() { return &Mirror; }

// Changes the label on both sides so that the two volumes keep the same name. The constructor does
// this in two steps, since the base constructor has already received the label.
void Cobr_DVDFileSystem::PutVolumeIdentifier(const char* identifier) {
  Cobr_UDFFileSystem::PutVolumeIdentifier(identifier);
  Mirror.PutVolumeIdentifier(identifier);
}

// The mirror alone decides here; the UDF base class is not asked.
int Cobr_DVDFileSystem::CheckIdentifier(char16_t* name, int isDirectory) {
  const int status = Mirror.CheckIdentifier(name, isDirectory);
  if (status)
    obri_TraceLine(
        "Cobr_DVDFileSystem::CheckIdentifier() : "
        "m__Cobr_ISO9660FileSystem__Mirror.CheckIdentifier(...) failed with status = %d ( 0x%X ). "
        "EXITing with failure.",
        status, static_cast<unsigned>(status));
  return status;
}

int Cobr_DVDFileSystem::IsDVD() { return 1; }

// The reader belongs to this method from the call on: it is either deleted or handed to the new
// node, so the caller must not delete it, even after a failure. When out is given, it holds null
// after every failure.
int Cobr_DVDFileSystem::CreateUDFTreeNode(int isDirectory, int hidden, Cobr_ContentReader* reader,
                                          const _UDF_TIMESTAMP* time, const char* name,
                                          Cobr_UDFTreeNode** out) {
  if (!out) {
    obri_TraceLine(
        "Cobr_DVDFileSystem::CreateUDFTreeNode(): EXITing with failure, invalid "
        "p__PPCobr_DVDTreeNode__Result, status %ld ( 0x%X ), pointer %p\n",
        OBR_STATUS_ARGS(OBR_STATUS_BAD_BUFFER), static_cast<void*>(out));
    delete reader;  // the builder takes the reader at the call
    return OBR_STATUS_BAD_BUFFER;
  }
  *out = nullptr;
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_DVDFileSystem::CreateUDFTreeNode(): EXITing with failure, was not initialized "
        "properly, status %ld ( 0x%X ), pointer %p\n",
        OBR_STATUS_ARGS(m_InitStatus), static_cast<void*>(out));
    delete reader;
    return m_InitStatus;
  }
  char identifier[kIdentifierBytes] = {};
  // Cobr_DVDTreeNode takes the identifier as it stands, so the name has to be shortened before the
  // node is built. A null name is shortened as an empty one.
  Mirror.TruncateName(identifier, isDirectory, name ? name : "");
  auto* node = new Cobr_DVDTreeNode(this, isDirectory, hidden, reader, time, name, identifier);
  if (!node) {
    obri_TraceLine(
        "Cobr_DVDFileSystem::CreateUDFTreeNode(): EXITing with failure, new Cobr_DVDTreeNode( %p, "
        "%ld, %p, %p, <%s> ) failed, pointer %p\n",
        static_cast<void*>(this), static_cast<long>(isDirectory), static_cast<void*>(reader),
        static_cast<const void*>(time), name ? name : "", static_cast<void*>(out));
    delete reader;
    return OBR_STATUS_NO_MEMORY;
  }
  // The node's constructor reports through its own status, which also covers the mirror inside it.
  const int status = node->GetInitStatus();
  if (status) {
    obri_TraceLine(
        "Cobr_DVDFileSystem::CreateUDFTreeNode(): EXITing with failure, "
        "l__PCobr_DVDTreeNode__New->GetInitStatus() failed, status %ld ( 0x%X ), pointer %p\n",
        OBR_STATUS_ARGS(status), static_cast<void*>(out));
    delete node;  // takes the reader with it
    return status;
  }
  *out = node;
  // The node is not yet part of a tree; it joins both trees when it is passed to a directory's
  // AddChildNode.
  return 0;
}

// Although it always refuses, this overload still consumes the reader, so callers follow one
// ownership rule for both forms. A null out is accepted, because the outcome does not depend on
// it.
int Cobr_DVDFileSystem::CreateUDFTreeNode(int, int, Cobr_ContentReader* reader,
                                          const _UDF_TIMESTAMP*, const char16_t*,
                                          Cobr_UDFTreeNode** out) {
  obri_TraceLine(
      "Cobr_DVDFileSystem::CreateUDFTreeNode(): EXITing with failure, DVD does not support "
      "unicode! Status = %ld ( 0x%X ).\n",
      OBR_STATUS_ARGS(OBR_STATUS_NOT_OFFERED));
  delete reader;  // the builder takes the reader at the call
  if (out) *out = nullptr;
  return OBR_STATUS_NOT_OFFERED;
}
