// SPDX-License-Identifier: GPL-2.0-or-later
// An ISO 9660 image that also carries a Joliet hierarchy: a second
// directory tree with names of up to 107 UCS-2 characters, described by a
// supplementary volume descriptor. The caller builds one tree of Joliet
// nodes; their ISO 9660 twins form the image's ISO 9660 tree.
#pragma once
#include "obr/iso9660/Cobr_DescriptorsDataSection.h"
#include "obr/iso9660/Cobr_ISO9660FileSystem.h"
#include "obr/joliet/Cobr_JolietTreeNode.h"

// Units of the Joliet labels, terminator included.
inline constexpr int OBR_JOLIET_SHORT_LABEL = 16;
inline constexpr int OBR_JOLIET_LONG_LABEL = 64;
inline constexpr int OBR_JOLIET_FILE_LABEL = 18;

class OBR_EXPORT Cobr_JolietFileSystem : public Cobr_ISO9660FileSystem {
 public:
  Cobr_JolietFileSystem(int level2, const _OBR_ISO9660_DATE_TIME* rootDate,
                        OBR_CRITICAL_CALLBACK callback);

  void InitDataSections() override;
  int ImportDirectoryEntry(_OBR_ISO9660_DIRECTORY_ENTRY* record, int importJoliet,
                           Cobr_ContentReader* reader, Cobr_BaseTreeNode** out) override;
  int Precalculate() override;
  int CheckIdentifier(char16_t* name, int isDirectory) override;
  Cobr_ISO9660TreeNode* GetISO9660RootNode() override;

  // Takes the reader: a node that is not made destroys it.
  int CreateJolietTreeNode(int isDirectory, int hidden, Cobr_ContentReader* reader,
                           const _OBR_ISO9660_DATE_TIME* date, const char* shortName,
                           const char16_t* name, Cobr_JolietTreeNode** out, uint32_t location,
                           uint32_t size);
  int PutJolietLabels(const char16_t* volume, const char16_t* application, const char16_t* system,
                      const char16_t* volumeSet, const char16_t* publisher,
                      const char16_t* dataPreparer, const char16_t* copyrightFile,
                      const char16_t* abstractFile, const char16_t* bibliographicFile);
  int GetJolietLabels(char16_t* volume, char16_t* application, char16_t* system,
                      char16_t* volumeSet, char16_t* publisher, char16_t* dataPreparer,
                      char16_t* copyrightFile, char16_t* abstractFile,
                      char16_t* bibliographicFile) const;
  void CopyJolietIdentifier(char16_t* dst, const char16_t* src, int maxBytes);

 private:
  friend class Cobr_JolietDescriptorsDataSection;

  uint32_t m_OptionalLPathTable = 0;
  uint32_t m_OptionalMPathTable = 0;
  char16_t m_JolietVolume[OBR_JOLIET_SHORT_LABEL] = {};
  char16_t m_JolietApplication[OBR_JOLIET_LONG_LABEL] = {};
  char16_t m_JolietSystem[OBR_JOLIET_SHORT_LABEL] = {};
  char16_t m_JolietVolumeSet[OBR_JOLIET_LONG_LABEL] = {};
  char16_t m_JolietPublisher[OBR_JOLIET_LONG_LABEL] = {};
  char16_t m_JolietDataPreparer[OBR_JOLIET_LONG_LABEL] = {};
  char16_t m_JolietCopyrightFile[OBR_JOLIET_FILE_LABEL] = {};
  char16_t m_JolietAbstractFile[OBR_JOLIET_FILE_LABEL] = {};
  char16_t m_JolietBibliographicFile[OBR_JOLIET_FILE_LABEL] = {};
  uint32_t m_JolietPathTableSize = 0;
  uint32_t m_JolietLPathTable = 0;
  uint32_t m_JolietMPathTable = 0;
  Cobr_PathTableDataSection* Joliet = nullptr;
};

// The descriptors of a Joliet image: those of ISO 9660 and the
// supplementary volume descriptor behind the primary (and the boot record).
class OBR_EXPORT Cobr_JolietDescriptorsDataSection : public Cobr_DescriptorsDataSection {
 public:
  explicit Cobr_JolietDescriptorsDataSection(Cobr_JolietFileSystem* owner);
  int Precalculate() override;
  int Prepare() override;
  int GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) override;

 private:
  uint8_t m_Supplementary[OBR_LB_SIZE] = {};
};
