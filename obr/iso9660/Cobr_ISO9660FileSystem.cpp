// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/iso9660/Cobr_ISO9660FileSystem.h"

#include <cstdio>
#include <cstring>

#include "obr/image/Cobr_ZeroDataSection.h"
#include "obr/iso9660/Cobr_DescriptorsDataSection.h"
#include "obr/iso9660/Cobr_DirectoriesDataSection.h"
#include "obr/iso9660/Cobr_FilesDataSection.h"
#include "obr/iso9660/Cobr_PathTableDataSection.h"
#include "obr/os/obri_Trace.h"

namespace {

// The system area before the volume descriptors.
constexpr uint32_t kIsoSystemAreaLBs = 16;
// Longest 16-bit name the name check narrows.
constexpr int kMaxCheckedName = 107;

// Stands for both volume dates when no root date is given. The sixteen digits run from the year
// down to hundredths of a second and have no terminator; the offset counts quarter hours, so 12 is
// three hours ahead of GMT.
const _OBR_ISO9660_DIGIT_DATE_TIME kDefaultVolumeDate = {
    {'2', '0', '0', '3', '0', '2', '0', '1', '0', '4', '0', '5', '0', '0', '0', '0'}, 12};

// A directory record's date as a descriptor's digits, hundredths zero.
_OBR_ISO9660_DIGIT_DATE_TIME DigitDate(const _OBR_ISO9660_DATE_TIME& d) {
  _OBR_ISO9660_DIGIT_DATE_TIME digits{};
  char text[32];
  // The remainders hold each field to two digits, and the largest year is 1900 + 255 = 2155, so
  // the text is always sixteen characters. A year byte of 103 with month 2 begins "200302".
  std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u00", 1900u + d.yearsSince1900,
                unsigned{d.month} % 100, unsigned{d.day} % 100, unsigned{d.hour} % 100,
                unsigned{d.minute} % 100, unsigned{d.second} % 100);
  // Copies the digits alone; the terminator snprintf added stays behind.
  std::memcpy(digits.digits, text, sizeof digits.digits);
  digits.gmtOffset = d.gmtOffset;
  return digits;
}

}  // namespace

// With create equal to 1 the root node and the sections are built here, the root first because the
// sections are handed it. Any other value returns before that, leaving both unbuilt, which is why
// later methods test the section pointers. Failures are left in m_InitStatus.
Cobr_ISO9660FileSystem::Cobr_ISO9660FileSystem(int level2, const _OBR_ISO9660_DATE_TIME* rootDate,
                                               int create, OBR_CRITICAL_CALLBACK callback)
    : Cobr_BaseFileSystem(callback),
      m_Level(level2 ? 2 : 1),
      m_Created(kDefaultVolumeDate),
      m_Modified(kDefaultVolumeDate) {
  if (rootDate) {
    // The volume is made when its root is: its descriptor says so rather
    // than a date of its own.
    m_RootDate = *rootDate;
    // Both dates start out equal; the Put methods can still replace either one.
    m_Created = DigitDate(*rootDate);
    m_Modified = m_Created;
  }
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_ISO9660FileSystem::Cobr_ISO9660FileSystem(): EXITing with failure, was not "
        "initialized properly, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  if (create != 1) return;
  m_Root = new Cobr_ISO9660TreeNode(this, 1, 0, nullptr, rootDate, "\x01", 0, 0);
  if (!m_Root) {
    m_InitStatus = OBR_STATUS_NO_MEMORY;
    obri_TraceLine(
        "Cobr_ISO9660FileSystem::Cobr_ISO9660FileSystem(): EXITing with failure, "
        "m__PCobr_BaseTreeNode__Root ( %p ) failed, status %ld ( 0x%X )\n",
        static_cast<void*>(m_Root), OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  // The node reports its own failure through a status, which becomes that of the file system. No
  // sections are built on a root that failed.
  m_InitStatus = m_Root->GetInitStatus();
  if (m_InitStatus) return;
  InitDataSections();
  // Run after all sections are appended, so that a failure among them shows up as the file
  // system's own status.
  m_InitStatus = CheckSections();
  if (m_InitStatus)
    obri_TraceLine(
        "Cobr_ISO9660FileSystem::Cobr_ISO9660FileSystem(): EXITing with failure, CheckSections() "
        "failed, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
}

// The order of the calls is the order of the sections. The zero blocks come first, which puts the
// descriptors 16 blocks in, where ECMA-119 expects them, and the files come last. The descriptors,
// directories and path tables are also kept in typed members because later calls go to them
// directly. Mode 0 gives directory records sorted by identifier.
void Cobr_ISO9660FileSystem::InitDataSections() {
  auto* root = static_cast<Cobr_CommonTreeNode*>(m_Root);
  AppendSection(new Cobr_ZeroDataSection(this, kIsoSystemAreaLBs));
  m_Descriptors = new Cobr_DescriptorsDataSection(this);
  AppendSection(m_Descriptors);
  m_Directories = new Cobr_DirectoriesDataSection(this, root, 0);
  AppendSection(m_Directories);
  m_PathTables = new Cobr_PathTableDataSection(this, root);
  AppendSection(m_PathTables);
  AppendSection(new Cobr_FilesDataSection(this, root));
}

// The base class has to run first: the values gathered here are read from sections whose size and
// position it settles. If it fails, the earlier values are left as they were.
int Cobr_ISO9660FileSystem::Precalculate() {
  const int status = Cobr_BaseFileSystem::Precalculate();
  if (status) {
    obri_TraceLine(
        "Cobr_ISO9660FileSystem::Precalculate(): EXITing with failure, "
        "Cobr::BaseFileSystem::Precalculate() failed, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(status));
    return status;
  }
  if (m_PathTables) {
    m_PathTableSize = m_PathTables->GetPathTableSizeInUCHARs();
    m_LPathTableLocation = m_PathTables->GetFirstLBA();
    // The M table follows directly on the L table, and both take the same number of blocks. With
    // the L table at block 20 and one block long, the M table is at 21.
    m_MPathTableLocation = m_PathTables->GetFirstLBA() + m_PathTables->GetPathTableSizeInLBs();
  }
  const Cobr_BaseDataSection* last = m_SectionCount ? m_Sections[m_SectionCount - 1] : nullptr;
  // The volume size is where the last section ends, counted from block 0, not a sum of section
  // sizes. A last section at block 30 with 70 blocks gives 100; with no sections it is 0.
  m_VolumeSpaceSize = last ? last->GetFirstLBA() + last->GetSizeInLBs() : 0;
  return 0;
}

const char* Cobr_ISO9660FileSystem::GetVolumeIdentifier() { return m_VolumeIdentifier; }

Cobr_ISO9660FileSystem* Cobr_ISO9660FileSystem::GetISO9660FileSystem() { return this; }

// A null identifier is traced and the present label kept. A label that is too long is cut by
// CopyIdentifier, which raises the critical callback's event; nothing is returned to show it.
void Cobr_ISO9660FileSystem::PutVolumeIdentifier(const char* identifier) {
  if (!identifier) {
    obri_TraceLine(
        "Cobr_ISO9660FileSystem::PutVolumeIdentifier(): EXITing with failure, p__PCHAR__VolId ( "
        "%p ) failed\n",
        static_cast<const void*>(identifier));
    return;
  }
  CopyIdentifier(m_VolumeIdentifier, identifier, OBR_ISO9660_SHORT_LABEL);
}

// Follows the same rules as the volume identifier, but with the long label limit.
void Cobr_ISO9660FileSystem::PutApplicationIdentifier(const char* identifier) {
  if (!identifier) {
    obri_TraceLine(
        "Cobr_ISO9660FileSystem::PutApplicationIdentifier(): EXITing with failure, "
        "p__PCHAR__AppId ( %p ) failed\n",
        static_cast<const void*>(identifier));
    return;
  }
  CopyIdentifier(m_ApplicationIdentifier, identifier, OBR_ISO9660_LONG_LABEL);
}

// A null argument leaves its label unchanged, so a caller can set just some of them. The result is
// 0 even when a label had to be cut; the notice from CopyIdentifier is the sign of that.
int Cobr_ISO9660FileSystem::PutISO9660Labels(const char* system, const char* volumeSet,
                                             const char* publisher, const char* dataPreparer,
                                             const char* copyrightFile, const char* abstractFile,
                                             const char* bibliographicFile) {
  if (system) CopyIdentifier(m_SystemIdentifier, system, OBR_ISO9660_SHORT_LABEL);
  if (volumeSet) CopyIdentifier(m_VolumeSetIdentifier, volumeSet, OBR_ISO9660_LONG_LABEL);
  if (publisher) CopyIdentifier(m_PublisherIdentifier, publisher, OBR_ISO9660_LONG_LABEL);
  if (dataPreparer) CopyIdentifier(m_DataPreparerIdentifier, dataPreparer, OBR_ISO9660_LONG_LABEL);
  if (copyrightFile)
    CopyIdentifier(m_CopyrightFileIdentifier, copyrightFile, OBR_ISO9660_FILE_LABEL);
  if (abstractFile) CopyIdentifier(m_AbstractFileIdentifier, abstractFile, OBR_ISO9660_FILE_LABEL);
  if (bibliographicFile)
    CopyIdentifier(m_BibliographicFileIdentifier, bibliographicFile, OBR_ISO9660_FILE_LABEL);
  return 0;
}

// Null pointers are skipped. The copies carry no size, so each buffer must hold the longest label
// of its kind plus a terminator: the short limit for the system label, the long one for volume
// set, publisher and preparer, and the file limit for the last three.
int Cobr_ISO9660FileSystem::GetISO9660Labels(char* system, char* volumeSet, char* publisher,
                                             char* dataPreparer, char* copyrightFile,
                                             char* abstractFile, char* bibliographicFile) const {
  if (system) std::strcpy(system, m_SystemIdentifier);
  if (volumeSet) std::strcpy(volumeSet, m_VolumeSetIdentifier);
  if (publisher) std::strcpy(publisher, m_PublisherIdentifier);
  if (dataPreparer) std::strcpy(dataPreparer, m_DataPreparerIdentifier);
  if (copyrightFile) std::strcpy(copyrightFile, m_CopyrightFileIdentifier);
  if (abstractFile) std::strcpy(abstractFile, m_AbstractFileIdentifier);
  if (bibliographicFile) std::strcpy(bibliographicFile, m_BibliographicFileIdentifier);
  return 0;
}

// Overrides the date taken from the root and leaves the modification date alone. Null changes
// nothing.
void Cobr_ISO9660FileSystem::PutVolumeCreationDataTime(const _OBR_ISO9660_DIGIT_DATE_TIME* date) {
  if (date) m_Created = *date;
}

// Independent of the creation date; null keeps the present value.
void Cobr_ISO9660FileSystem::PutVolumeModificationDataTime(
    const _OBR_ISO9660_DIGIT_DATE_TIME* date) {
  if (date) m_Modified = *date;
}

// Labels are stored as given, never filtered; a long one is cut and the
// caller told.
void Cobr_ISO9660FileSystem::CopyIdentifier(char* dst, const char* src, int max) {
  if (!dst || !src) {
    obri_TraceLine(
        "Cobr_ISO9660FileSystem::CopyIdentifier(): EXITing with failure, p__PCHAR__Destination ( "
        "%p ), p__PCHAR__Source ( %p ) failed\n",
        static_cast<void*>(dst), static_cast<const void*>(src));
    return;
  }
  size_t length = std::strlen(src);
  if (length > static_cast<size_t>(max)) {
    // Raised before the cut and with the full source text, so the receiver can see what was lost.
    GenerateCriticalException(OBR_CRITICAL_IDENTIFIER_CUT, src);
    obri_TraceLine(
        "Cobr_ISO9660FileSystem::CopyIdentifier(): Identifier %p ( <%s> ) too long (%ld should be "
        "%ld).\n",
        static_cast<const void*>(src), src, static_cast<long>(length), static_cast<long>(max));
    length = static_cast<size_t>(max);
  }
  std::memcpy(dst, src, length);
  // The terminator goes behind the copied bytes, so the destination needs max + 1 bytes. With a
  // limit of 32, a 40-character label keeps 32 characters and the zero lands at index 32.
  dst[length] = 0;
}

// The cast is unchecked. It holds for the root this class's constructor makes; a root of another
// node type must not be fetched through here.
Cobr_ISO9660TreeNode* Cobr_ISO9660FileSystem::GetISO9660RootNode() {
  return static_cast<Cobr_ISO9660TreeNode*>(GetRootNode());
}

// Passes the entry on to the descriptors section and traces a failure. Without that section, as
// when the constructor was not asked to build, the answer is OBR_STATUS_NOT_READY.
int Cobr_ISO9660FileSystem::AddBootImageFile(int bootable, int noEmulation, uint8_t mediaType,
                                             uint16_t loadSegment, uint16_t sectorCount,
                                             Cobr_BaseTreeNode* node) {
  const int status = m_Descriptors
                         ? m_Descriptors->AddBootImageFile(bootable, noEmulation, mediaType,
                                                           loadSegment, sectorCount, node)
                         : OBR_STATUS_NOT_READY;
  if (status)
    obri_TraceLine(
        "Cobr_DescriptorsDataSection::AddBootImageFile(): EXITing with failure, status = %ld ( "
        "0x%X ).\n",
        OBR_STATUS_ARGS(status));
  return status;
}

// Takes the same path as a boot image entry, with the same answer when there is no descriptors
// section.
int Cobr_ISO9660FileSystem::AddBootSectionHeader(bool last, uint8_t platform, uint16_t entryCount) {
  const int status = m_Descriptors ? m_Descriptors->AddBootSectionHeader(last, platform, entryCount)
                                   : OBR_STATUS_NOT_READY;
  if (status)
    obri_TraceLine(
        "Cobr_DescriptorsDataSection::AddBootSectionHeader(): EXITing with failure, status = %ld "
        "( 0x%X ).\n",
        OBR_STATUS_ARGS(status));
  return status;
}

// Searches the buffer that the directories section fills in Prepare, so it finds nothing before
// then. A missing section gives the same status as an unknown name.
int Cobr_ISO9660FileSystem::GetNodeDirEntryOffset(const char* identifier, uint8_t length,
                                                  uint32_t* lba, uint32_t* offset) {
  if (!m_Directories) return OBR_STATUS_INVALID;
  return m_Directories->GetNodeDirEntryOffset(identifier, length, lba, offset);
}

// Ownership of the reader passes in with the call, whatever the outcome: a failure deletes it, a
// success leaves it with the node. A caller must not delete or reuse it afterwards. The result
// pointer is written only on success, so it keeps its old value when a status is returned.
int Cobr_ISO9660FileSystem::CreateISO9660TreeNode(int isDirectory, int hidden,
                                                  Cobr_ContentReader* reader,
                                                  const _OBR_ISO9660_DATE_TIME* date,
                                                  const char* name, Cobr_ISO9660TreeNode** out,
                                                  uint32_t location, uint32_t size) {
  if (!out) {
    obri_TraceLine(
        "Cobr_ISO9660FileSystem::CreateISO9660TreeNode(): EXITing with failure, invalid "
        "p__PPCobr_ISO9660TreeNode__Result, status %ld ( 0x%X ), pointer %p\n",
        OBR_STATUS_ARGS(m_InitStatus), static_cast<void*>(out));
    delete reader;  // the builder takes the reader at the call
    return OBR_STATUS_BAD_BUFFER;
  }
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_ISO9660FileSystem::CreateISO9660TreeNode(): EXITing with failure, was not "
        "initialized properly, status %ld ( 0x%X ), pointer %p\n",
        OBR_STATUS_ARGS(m_InitStatus), static_cast<void*>(out));
    delete reader;
    return m_InitStatus;
  }
  char truncated[64] = {};
  // The node gets the shortened name, not the caller's, and a null name is treated as empty.
  TruncateName(truncated, isDirectory, name ? name : "");
  auto* node =
      new Cobr_ISO9660TreeNode(this, isDirectory, hidden, reader, date, truncated, location, size);
  if (!node) {
    obri_TraceLine(
        "Cobr_ISO9660FileSystem::CreateISO9660TreeNode(): EXITing with failure, new "
        "Cobr_ISO9660TreeNode( %p, %d, %d, %p, %p, %p ) failed, pointer %p\n",
        static_cast<void*>(this), isDirectory, hidden, static_cast<void*>(reader),
        static_cast<const void*>(date), static_cast<const void*>(name), static_cast<void*>(out));
    delete reader;
    return OBR_STATUS_NO_MEMORY;
  }
  const int status = node->GetInitStatus();
  // From here on the node holds the reader, so deleting both would free it twice.
  if (status) {
    obri_TraceLine(
        "Cobr_ISO9660FileSystem::CreateISO9660TreeNode(): EXITing with failure, GetInitStatus() "
        "failed, status %ld ( 0x%X ), pointer %p\n",
        OBR_STATUS_ARGS(status), static_cast<void*>(out));
    delete node;  // takes the reader with it
    return status;
  }
  *out = node;
  return 0;
}

// Shows a caller, in place, the ISO 9660 name a 16-bit name would get.
int Cobr_ISO9660FileSystem::CheckIdentifier(char16_t* name, int isDirectory) {
  if (!name) return 0;
  // One byte longer than the limit and zeroed, so the text is terminated even when all 107
  // characters are used.
  char narrow[kMaxCheckedName + 1] = {};
  int n = 0;
  for (; name[n] && n < kMaxCheckedName; ++n) {
    const char16_t c = name[n];
    // Lower-case letters pass this step unchanged. Anything outside the set becomes one underscore
    // per 16-bit unit, so a character stored as a surrogate pair gives two.
    const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      c == '_' || c == '.' || c == ';';
    narrow[n] = keep ? static_cast<char>(c) : '_';
  }
  char truncated[64] = {};
  // Uses the same shortening as CreateISO9660TreeNode, so the preview follows the rule applied to
  // real nodes.
  TruncateName(truncated, isDirectory, narrow);
  size_t length = std::strlen(truncated);
  // Leaves a one-character version suffix out of the name shown: "README.TXT;1" has 12 characters
  // and is cut to 10. Directory names are not touched.
  if (!isDirectory && length >= 2 && truncated[length - 2] == ';') length -= 2;
  // The result overwrites the caller's text, so the array needs room for it and a terminator.
  // Going through uint8_t keeps a byte above 0x7F from being sign-extended: 0xE9 stays 0x00E9
  // rather than becoming 0xFFE9.
  for (size_t i = 0; i < length; ++i) name[i] = static_cast<uint8_t>(truncated[i]);
  name[length] = 0;
  return 0;
}
