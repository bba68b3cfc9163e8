// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/udf/Cobr_UDFFileSystem.h"

#include <algorithm>
#include <cstring>

#include "obr/image/Cobr_ZeroDataSection.h"
#include "obr/iso9660/Cobr_FilesDataSection.h"
#include "obr/os/obri_Trace.h"
#include "obr/udf/Cobr_UDFDescriptorsDataSection.h"
#include "obr/udf/Cobr_UDFFileStructureDataSection.h"
#include "obr/udf/Cobr_UDFTailDescriptorsDataSection.h"
#include "obr/udf/Cobr_UDFTreeNode.h"
#include "obr/udf/Cobr_UDFVolumeRecognitionDataSection.h"

namespace {

// Ties the sections of a UDF image to one node tree and holds the values they read back through
// their owner: revision, time stamp, volume name, counts and the unique ID counter. With create
// set to 1 the constructor makes the root and the sections; nodes then come from
// CreateUDFTreeNode, directly or through ImportDirectoryEntry, which converts ISO 9660 records.
// Precalculate restarts the ID counter before the base class does its work. What differs between
// revisions is looked up in one table.
constexpr uint32_t kUdfSystemAreaLBs = 16;
// The first unique ID a build hands out; 0 to 15 are kept for the root
// and the structures of the UDF profile.
constexpr uint64_t kFirstUniqueID = 16;
constexpr unsigned int kCriticalNameCut = 63;
constexpr size_t kUdfMaxCheckedName = 107;

// Identifiers and suffixes by UDF revision (1.02, 1.50, 2.01).
struct VersionValues {
  const char* nsrStdId;
  const char* nsrEntity;
  uint16_t tagVersion;
  uint8_t domainSuffix[3];
  uint8_t lvInfoSuffix[3];
  uint8_t eaSuffix[3];
  uint16_t revision;
};

// Rows are found by the numeric value of _OBR_UDF_VERSION, so their order must follow the
// enumeration. The first two bytes of the domain and volume suffixes are the revision with its low
// byte first: 0x0150 is stored as 0x50, 0x01.
constexpr VersionValues kVersions[] = {
    {"NSR02", "+NSR02", 2, {0x02, 0x01, 0x03}, {0x02, 0x01, 0x00}, {0x02, 0x01, 0x00}, 0x0102},
    {"NSR02", "+NSR02", 2, {0x50, 0x01, 0x03}, {0x50, 0x01, 0x00}, {0x50, 0x01, 0x00}, 0x0150},
    {"NSR03", "+NSR03", 3, {0x01, 0x02, 0x03}, {0x01, 0x02, 0x05}, {0x01, 0x02, 0x00}, 0x0201},
};

const VersionValues& ValuesOf(_OBR_UDF_VERSION version) {
  const int index = static_cast<int>(version);
  return (index >= 0 && index <= 2) ? kVersions[index] : kVersions[2];
}

_OBR_ISO9660_DATE_TIME l__OBR_ISO9660_DATE_TIME{};

}  // namespace

// The year is kept in one byte, so 1900 to 2155 fit: 2024 becomes 124, while 2156 would wrap to 0.
// A null time gives a null result. Callers that need two results at once must copy the first.
_OBR_ISO9660_DATE_TIME* OBR_ConvertTime(const _UDF_TIMESTAMP* time) {
  if (!time) return nullptr;
  l__OBR_ISO9660_DATE_TIME.yearsSince1900 =
      static_cast<uint8_t>(static_cast<int16_t>(time->year) - 1900);
  l__OBR_ISO9660_DATE_TIME.month = time->month;
  l__OBR_ISO9660_DATE_TIME.day = time->day;
  l__OBR_ISO9660_DATE_TIME.hour = time->hour;
  l__OBR_ISO9660_DATE_TIME.minute = time->minute;
  l__OBR_ISO9660_DATE_TIME.second = time->second;
  l__OBR_ISO9660_DATE_TIME.gmtOffset = 18;
  return &l__OBR_ISO9660_DATE_TIME;
}

// Virtual calls made here reach this class's own versions, even when a derived class is being
// built. A derived class that wants other sections passes a create other than 1 and sets up root
// and sections itself. The time stamp and the volume name are stored after the sections are made,
// so section constructors can't read them yet.
Cobr_UDFFileSystem::Cobr_UDFFileSystem(_OBR_UDF_VERSION version, const char* imageIdentifier,
                                       const _UDF_TIMESTAMP* timeStamp,
                                       OBR_CRITICAL_CALLBACK callback, int create)
    : Cobr_BaseFileSystem(callback), m_Version(version) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_UDFFileSystem::Cobr_UDFFileSystem: Base class was initalized with status = %ld ( "
        "0x%X ) EXITing with failure.\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  if (create == 1) {
    static const _UDF_TIMESTAMP kZeroTime{};
    // A node refuses a null time, so zeros stand in for it here; the missing time stamp is then
    // reported by the check further down.
    auto* root = new Cobr_UDFTreeNode(this, 1, 0, nullptr, timeStamp ? timeStamp : &kZeroTime, "");
    m_Root = root;
    m_InitStatus = root->GetInitStatus();
    if (m_InitStatus) {
      obri_TraceLine(
          "Cobr_UDFFileSystem::Cobr_UDFFileSystem(): EXITing with failure, "
          "m__PCobr_BaseTreeNode__Root ( %p ) failed, status %ld ( 0x%X )\n",
          static_cast<void*>(m_Root), OBR_STATUS_ARGS(m_InitStatus));
      return;
    }
    InitDataSections();
    m_InitStatus = CheckSections();
    if (m_InitStatus) {
      obri_TraceLine(
          "nCobr_UDFFileSystem::nCobr_UDFFileSystem: CheckSections() failed with status = %ld ( "
          "0x%X ) EXITing with failure.\n",
          OBR_STATUS_ARGS(m_InitStatus));
      return;
    }
  }
  if (!timeStamp) {
    m_InitStatus = OBR_STATUS_INVALID;
    obri_TraceLine(
        "nCobr_UDFFileSystem::nCobr_UDFFileSystem: Invalid time stamp. EXITing with failure.\n");
    return;
  }
  m_TimeStamp = *timeStamp;
  std::memset(m_ImageIdentifier, 0, sizeof(m_ImageIdentifier));
  if (imageIdentifier) {
    if (std::strlen(imageIdentifier) > OBR_UDF_IMAGE_ID_LENGTH)
      GenerateCriticalException(kCriticalNameCut, imageIdentifier);
    // The buffer has one byte more than the 32 copied and was cleared just before, so a cut name
    // still ends in zero. The callback gets the full name.
    std::strncpy(m_ImageIdentifier, imageIdentifier, OBR_UDF_IMAGE_ID_LENGTH);
  }
}

// Sections are appended in the order they take on the disc, from the 16 zero blocks to the anchors
// at the end. The file structure comes directly before the file data because the partition begins
// with it; m_PartitionSection is kept so its first block can be asked for later.
void Cobr_UDFFileSystem::InitDataSections() {
  auto* root = static_cast<Cobr_UDFTreeNode*>(m_Root);
  AppendSection(new Cobr_ZeroDataSection(this, kUdfSystemAreaLBs));
  AppendSection(new Cobr_UDFVolumeRecognitionDataSection(this));
  AppendSection(new Cobr_UDFDescriptorsDataSection(this, 0));
  m_PartitionSection = new Cobr_UDFFileStructureDataSection(this, root, 0);
  AppendSection(m_PartitionSection);
  AppendSection(new Cobr_FilesDataSection(this, root));
  AppendSection(new Cobr_UDFTailDescriptorsDataSection(this));
}

// The counter is reset on each run, so laying out the same tree again doesn't go on from the IDs
// of the run before.
int Cobr_UDFFileSystem::Precalculate() {
  m_UniqueID = kFirstUniqueID;
  return Cobr_BaseFileSystem::Precalculate();
}

// The answer is 0 until InitDataSections has made the section, and follows that section's first
// block from then on.
uint32_t Cobr_UDFFileSystem::GetPartitionStartingLocation() const {
  return m_PartitionSection ? m_PartitionSection->GetFirstLBA() : 0;
}

const char* Cobr_UDFFileSystem::GetVolumeIdentifier() { return m_ImageIdentifier; }

// A null name is traced and leaves the old one in place. A name of 40 characters is reported to
// the callback and stored as its first 32.
void Cobr_UDFFileSystem::PutVolumeIdentifier(const char* identifier) {
  if (!identifier) {
    obri_TraceLine(
        "Cobr_UDFFileSystem::PutVolumeIdentifier(): EXITing with failure, p__PCHAR__VolId ( %p ) "
        "failed\n",
        static_cast<const void*>(identifier));
    return;
  }
  if (std::strlen(identifier) > OBR_UDF_IMAGE_ID_LENGTH)
    GenerateCriticalException(kCriticalNameCut, identifier);
  std::memset(m_ImageIdentifier, 0, sizeof(m_ImageIdentifier));
  std::strncpy(m_ImageIdentifier, identifier, OBR_UDF_IMAGE_ID_LENGTH);
}

// Works in place and answers 0 in each case, a null name included. The cut comes before the
// character check: of 120 units the first 107 stay, and only these are checked.
int Cobr_UDFFileSystem::CheckIdentifier(char16_t* name, int) {
  if (!name) return 0;
  size_t n = 0;
  while (name[n]) ++n;
  if (n > kUdfMaxCheckedName) name[kUdfMaxCheckedName] = 0;
  CheckCCharacters(name);
  return 0;
}

Cobr_UDFTreeNode* Cobr_UDFFileSystem::GetUDFRootNode() {
  return static_cast<Cobr_UDFTreeNode*>(GetRootNode());
}

int Cobr_UDFFileSystem::IsDVD() { return 0; }

namespace {

// Serves both name widths; Char selects the node constructor. The reader belongs to this call from
// the start: it is deleted here on failure, or with the node once a node exists. When out is valid
// it is null after a failure.
template <typename Char>
int CreateNode(Cobr_UDFFileSystem* fs, int status, int isDirectory, int hidden,
               Cobr_ContentReader* reader, const _UDF_TIMESTAMP* time, const Char* name,
               Cobr_UDFTreeNode** out) {
  if (!out) {
    obri_TraceLine(
        "Cobr_UDFFileSystem::CreateUDFTreeNode(): EXITing with failure, invalid "
        "p__PPCobr_UDFTreeNode__Result, status %ld ( 0x%X ), pointer %p\n",
        OBR_STATUS_ARGS(status), static_cast<void*>(out));
    delete reader;  // the builder takes the reader at the call
    return OBR_STATUS_BAD_BUFFER;
  }
  *out = nullptr;
  if (status) {
    obri_TraceLine(
        "Cobr_UDFFileSystem::CreateUDFTreeNode(): EXITing with failure, was not initialized "
        "properly, status %ld ( 0x%X ), pointer %p\n",
        OBR_STATUS_ARGS(status), static_cast<void*>(fs));
    delete reader;
    return status;
  }
  auto* node = new Cobr_UDFTreeNode(fs, isDirectory, hidden, reader, time, name);
  const int nodeStatus = node->GetInitStatus();
  if (nodeStatus) {
    obri_TraceLine(
        "Cobr_UDFFileSystem::CreateUDFTreeNode(): EXITing with failure, GetInitStatus() failed, "
        "status %ld ( 0x%X ), pointer %p\n",
        OBR_STATUS_ARGS(nodeStatus), static_cast<void*>(node));
    delete node;  // takes the reader with it
    return nodeStatus;
  }
  *out = node;
  return 0;
}

}  // namespace

int Cobr_UDFFileSystem::CreateUDFTreeNode(int isDirectory, int hidden, Cobr_ContentReader* reader,
                                          const _UDF_TIMESTAMP* time, const char* name,
                                          Cobr_UDFTreeNode** out) {
  return CreateNode(this, m_InitStatus, isDirectory, hidden, reader, time, name, out);
}

int Cobr_UDFFileSystem::CreateUDFTreeNode(int isDirectory, int hidden, Cobr_ContentReader* reader,
                                          const _UDF_TIMESTAMP* time, const char16_t* name,
                                          Cobr_UDFTreeNode** out) {
  return CreateNode(this, m_InitStatus, isDirectory, hidden, reader, time, name, out);
}

// A file needs a reader, a directory can do without one. The result is written to out only on
// success.
int Cobr_UDFFileSystem::ImportDirectoryEntry(_OBR_ISO9660_DIRECTORY_ENTRY* record, int importJoliet,
                                             Cobr_ContentReader* reader, Cobr_BaseTreeNode** out) {
  if (!record || !out) return OBR_STATUS_INVALID;
  const int isDirectory = (record->flags & 2) ? 1 : 0;
  const int hidden = (record->flags & 1) ? 1 : 0;
  if (!reader && !isDirectory) return OBR_STATUS_INVALID;
  _UDF_TIMESTAMP time{};
  time.typeAndTimezone = 0x1000;
  time.year = static_cast<int16_t>(1900 + record->date.yearsSince1900);
  time.month = record->date.month;
  time.day = record->date.day;
  time.hour = record->date.hour;
  time.minute = record->date.minute;
  time.second = record->date.second;
  // The identifier never reads past its record, whatever length it claims.
  const size_t length = std::min<size_t>(record->identifierLength, sizeof(record->identifier));
  Cobr_UDFTreeNode* node = nullptr;
  int status = 0;
  if (importJoliet) {
    char16_t name[1024] = {};
    size_t n = 0;
    // Joliet names hold two bytes per unit, high byte first: 0x00, 0x41 gives 'A'. An odd last
    // byte is ignored, and the version from ';' on is dropped.
    for (; n < length / 2; ++n) {
      const auto unit =
          static_cast<char16_t>((record->identifier[2 * n] << 8) | record->identifier[2 * n + 1]);
      if (unit == u';') break;
      name[n] = unit;
    }
    status = CreateUDFTreeNode(isDirectory, hidden, reader, &time, name, &node);
  } else {
    char name[1024] = {};
    size_t n = 0;
    // The version is dropped here too: "README.TXT;1" becomes "README.TXT". The array starts
    // zeroed, which ends the copied name.
    for (; n < length && record->identifier[n] != ';'; ++n)
      name[n] = static_cast<char>(record->identifier[n]);
    status = CreateUDFTreeNode(isDirectory, hidden, reader, &time, name, &node);
  }
  if (status) {
    obri_TraceLine(
        "Cobr_UDFFileSystem::ImportDirectoryEntry() : EXITing with failure, CreateUDFTreeNode() "
        "failed (p__INT__ImportJolietStructures = %d), status =  %ld ( 0x%X ).\n",
        importJoliet, OBR_STATUS_ARGS(status));
    return status;
  }
  *out = node;
  return 0;
}

const char* Cobr_UDFFileSystem::GetNSRDescriptorStdID() const {
  return ValuesOf(m_Version).nsrStdId;
}
const char* Cobr_UDFFileSystem::GetEntityIdentifierIdentifierNSR() const {
  return ValuesOf(m_Version).nsrEntity;
}
uint16_t Cobr_UDFFileSystem::GetTagDescriptorVersion() const {
  return ValuesOf(m_Version).tagVersion;
}
// The suffix getters return three raw bytes from the static table with no terminator, so callers
// must pass the length along; the pointers need no freeing.
const uint8_t* Cobr_UDFFileSystem::GetEntityIdentifierIdentifierSuffixOSTA_UDFCompliant() const {
  return ValuesOf(m_Version).domainSuffix;
}
const uint8_t* Cobr_UDFFileSystem::GetEntityIdentifierIdentifierSuffixUDFLogicalVolumeInfo() const {
  return ValuesOf(m_Version).lvInfoSuffix;
}
const uint8_t* Cobr_UDFFileSystem::GetEntityIdentifierIdentifierSuffixUDFFreeEASpace() const {
  return ValuesOf(m_Version).eaSuffix;
}
const uint8_t* Cobr_UDFFileSystem::GetEntityIdentifierIdentifierSuffixDVD_CGMSInfo() const {
  return ValuesOf(m_Version).eaSuffix;
}
uint16_t Cobr_UDFFileSystem::GetMinimumReadRevision() const { return ValuesOf(m_Version).revision; }
