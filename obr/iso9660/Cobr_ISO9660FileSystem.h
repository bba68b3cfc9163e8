// SPDX-License-Identifier: GPL-2.0-or-later
// An ISO 9660 image of interchange level 1 or 2: the volume's labels and
// dates, the layout as five sections (system area, descriptors, directory
// extents, path tables, file data) and the rule that turns every name a
// caller gives into an identifier.
#pragma once
#include <cstdint>

#include "obr/image/Cobr_BaseFileSystem.h"
#include "obr/image/ObrNameIndex.h"
#include "obr/iso9660/Cobr_ISO9660TreeNode.h"

// Declares the builder of one ISO 9660 volume: a single object holds the labels, dates, level and
// table locations of the volume and also decides how its nodes are named. A name goes through
// TruncateName, which picks a cutter by m_Level; when a directory later finds a clash, its node
// asks IdentifierLimits, which reads the same m_Level, how long the replacement may be.
// ImportDirectoryEntry brings in records of an existing track and ends in CreateISO9660TreeNode.
// The protected state is shared with two friend classes.
class Cobr_DescriptorsDataSection;
class Cobr_DirectoriesDataSection;
class Cobr_PathTableDataSection;

// Widths of the labels of the primary volume descriptor.
inline constexpr int OBR_ISO9660_SHORT_LABEL = 32;
inline constexpr int OBR_ISO9660_LONG_LABEL = 128;
inline constexpr int OBR_ISO9660_FILE_LABEL = 37;

class OBR_EXPORT Cobr_ISO9660FileSystem : public Cobr_BaseFileSystem {
 public:
  Cobr_ISO9660FileSystem(int level2, const _OBR_ISO9660_DATE_TIME* rootDate, int create,
                         OBR_CRITICAL_CALLBACK callback);

  void InitDataSections() override;
  // Takes charge of `reader` even on bad parameters: a null `record` or `out` deletes it before
  // OBR_STATUS_INVALID is returned. With a reader, the new node gets location 0 and size 0;
  // without one, it keeps both from the record. `*out` is written on success only.
  int ImportDirectoryEntry(_OBR_ISO9660_DIRECTORY_ENTRY* record, int importJoliet,
                           Cobr_ContentReader* reader, Cobr_BaseTreeNode** out) override;
  int Precalculate() override;
  const char* GetVolumeIdentifier() override;
  // Lets a node that holds just a base-class owner pointer reach the naming rules of this class;
  // the nodes' IsoOwner() depends on it.
  Cobr_ISO9660FileSystem* GetISO9660FileSystem() override;
  void PutVolumeIdentifier(const char* identifier) override;
  int CheckIdentifier(char16_t* name, int isDirectory) override;
  int GetNodeDirEntryOffset(const char* identifier, uint8_t length, uint32_t* lba,
                            uint32_t* offset) override;
  virtual Cobr_ISO9660TreeNode* GetISO9660RootNode();
  virtual int AddBootImageFile(int bootable, int noEmulation, uint8_t mediaType,
                               uint16_t loadSegment, uint16_t sectorCount, Cobr_BaseTreeNode* node);
  virtual int AddBootSectionHeader(bool last, uint8_t platform, uint16_t entryCount);

  // Points into this object and is no copy, so it must not outlive the volume.
  const char* GetApplicationIdentifier() const { return m_ApplicationIdentifier; }
  void PutApplicationIdentifier(const char* identifier);
  int PutISO9660Labels(const char* system, const char* volumeSet, const char* publisher,
                       const char* dataPreparer, const char* copyrightFile,
                       const char* abstractFile, const char* bibliographicFile);
  int GetISO9660Labels(char* system, char* volumeSet, char* publisher, char* dataPreparer,
                       char* copyrightFile, char* abstractFile, char* bibliographicFile) const;
  const _OBR_ISO9660_DIGIT_DATE_TIME* GetVolumeCreationDataTime() const { return &m_Created; }
  const _OBR_ISO9660_DIGIT_DATE_TIME* GetVolumeModificationDataTime() const { return &m_Modified; }
  void PutVolumeCreationDataTime(const _OBR_ISO9660_DIGIT_DATE_TIME* date);
  void PutVolumeModificationDataTime(const _OBR_ISO9660_DIGIT_DATE_TIME* date);
  uint16_t GetVolumeSequenceNumber() const { return m_VolumeSequenceNumber; }
  int GetLevel() const { return m_Level; }

  void CopyIdentifier(char* dst, const char* src, int max);
  // Answers `out`, or null when either pointer is null. At level 1 the directory "My Documents" is
  // cut to "My Docum" and ends as "MY_DOCUM".
  char* TruncateName(char* out, int isDirectory, const char* name) const;
  // The four cutters only shorten: case, forbidden characters and version are left to
  // TruncateName. With the terminator, `out` needs 9 bytes here and 34, 13 and 29 bytes for the
  // three that follow.
  static void TruncateDirectoryNameForLevel1(char* out, const char* name);
  static void TruncateDirectoryNameForLevel2(char* out, const char* name);
  static void TruncateFileNameForLevel1(char* out, const char* name);
  static void TruncateFileNameForLevel2(char* out, const char* name);
  // The lengths of identifiers (without version) a renamed node keeps to.
  ObrNameLimits IdentifierLimits(int isDirectory) const;

  int CreateISO9660TreeNode(int isDirectory, int hidden, Cobr_ContentReader* reader,
                            const _OBR_ISO9660_DATE_TIME* date, const char* name,
                            Cobr_ISO9660TreeNode** out, uint32_t location, uint32_t size);

 protected:
  // The section reaches the protected fields below directly, so a change to their type or meaning
  // has effects outside this class.
  friend class Cobr_DescriptorsDataSection;
  // The DVD-Video builder lays out this volume's sections itself.
  friend class Cobr_DVDFileSystem;

  // The naming code tests for 2 alone; any other value is handled as level 1.
  int m_Level = 1;
  // Each label array is one longer than its descriptor field, so a label that fills all 32
  // characters still ends in a zero.
  char m_VolumeIdentifier[OBR_ISO9660_SHORT_LABEL + 1] = "NEW";
  char m_ApplicationIdentifier[OBR_ISO9660_LONG_LABEL + 1] = "OBR SDK";
  char m_SystemIdentifier[OBR_ISO9660_SHORT_LABEL + 1] = {};
  char m_VolumeSetIdentifier[OBR_ISO9660_LONG_LABEL + 1] = {};
  char m_PublisherIdentifier[OBR_ISO9660_LONG_LABEL + 1] = {};
  char m_DataPreparerIdentifier[OBR_ISO9660_LONG_LABEL + 1] = {};
  char m_CopyrightFileIdentifier[OBR_ISO9660_FILE_LABEL + 1] = {};
  char m_AbstractFileIdentifier[OBR_ISO9660_FILE_LABEL + 1] = {};
  char m_BibliographicFileIdentifier[OBR_ISO9660_FILE_LABEL + 1] = {};
  _OBR_ISO9660_DIGIT_DATE_TIME m_Created{};
  _OBR_ISO9660_DIGIT_DATE_TIME m_Modified{};
  _OBR_ISO9660_DATE_TIME m_RootDate{};
  uint16_t m_VolumeSetSize = 1;
  uint16_t m_VolumeSequenceNumber = 1;
  uint16_t m_LogicalBlockSize = OBR_LB_SIZE;
  uint32_t m_VolumeSpaceSize = 0;
  uint32_t m_PathTableSize = 0;
  // The L table holds its numbers little-endian, the M table big-endian; the path table section
  // lays the M table directly behind the L table.
  uint32_t m_LPathTableLocation = 0;
  uint32_t m_MPathTableLocation = 0;
  Cobr_PathTableDataSection* m_PathTables = nullptr;
  Cobr_DescriptorsDataSection* m_Descriptors = nullptr;
  Cobr_DirectoriesDataSection* m_Directories = nullptr;
};
