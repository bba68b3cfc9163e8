// SPDX-License-Identifier: GPL-2.0-or-later
// An image under construction: a tree of nodes and up to 16 data sections
// in image order. Building is two passes over the sections (Precalculate
// gives every section its blocks and every node its place, Prepare fills
// the metadata buffers); after that any block can be asked for by number,
// file data being read from the content readers at that moment, so an
// image is never held whole in memory.
#pragma once
#include <cstdint>

#include "obr/image/Cobr_BaseDataSection.h"
#include "obr/image/Cobr_BaseTreeNode.h"

class Cobr_BaseDataReader;
class Cobr_ISO9660FileSystem;
struct ObrImportWalk;

inline constexpr uint32_t OBR_MAX_SECTIONS = 16;

class OBR_EXPORT Cobr_BaseFileSystem : public Cobr_Base {
 public:
  explicit Cobr_BaseFileSystem(OBR_CRITICAL_CALLBACK callback);
  ~Cobr_BaseFileSystem() override;

  virtual void InitDataSections();
  virtual int ImportDirectoryEntry(_OBR_ISO9660_DIRECTORY_ENTRY* record, int importJoliet,
                                   Cobr_ContentReader* reader, Cobr_BaseTreeNode** out);
  virtual uint32_t GetSizeInLBs();
  virtual int Precalculate();
  virtual int Prepare();
  virtual const char* GetVolumeIdentifier();
  virtual Cobr_ISO9660FileSystem* GetISO9660FileSystem();
  virtual void PutVolumeIdentifier(const char* identifier);
  virtual uint32_t GetFirstLBA();
  virtual void PutFirstLBA(uint32_t lba);
  virtual int CheckIdentifier(char16_t* name, int isDirectory);
  virtual int GetNodeDirEntryOffset(const char* identifier, uint8_t length, uint32_t* lba,
                                    uint32_t* offset);

  int GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO* info);
  // Adds the tree of an existing ISO 9660 (or, with importJoliet, Joliet)
  // track below the root; with importContent every file reads its bytes
  // from the track, else it keeps its place there. The track is untrusted:
  // see the walk's bounds in the import's source.
  int ImportTrack(Cobr_BaseDataReader* reader, uint32_t track, int importJoliet, int importContent);
  // Adds the directory at `extent` (`length` bytes) below `parent`, with
  // everything under it.
  int ImportDirectory(Cobr_BaseDataReader* reader, uint32_t extent, uint32_t length,
                      int importJoliet, int importContent, Cobr_BaseTreeNode* parent);
  int CheckSections();
  Cobr_BaseTreeNode* GetRootNode();
  void GenerateCriticalException(unsigned int code, const void* data);

  static int IsIllegal(char16_t c);
  static void CheckCCharacters(char16_t* name);
  static void CheckReversedCCharacters(char16_t* name);
  static void CheckDCharacters(char* name);

 protected:
  // Appends a section; a null one (a failed allocation) leaves an empty
  // slot that CheckSections and the build report.
  void AppendSection(Cobr_BaseDataSection* section);
  int ImportExtent(ObrImportWalk* walk, uint32_t extent, uint32_t length,
                   Cobr_BaseTreeNode* parent);
  int ImportRecord(ObrImportWalk* walk, _OBR_ISO9660_DIRECTORY_ENTRY* record,
                   Cobr_BaseTreeNode* parent);

  Cobr_BaseTreeNode* m_Root = nullptr;
  Cobr_BaseDataSection* m_Sections[OBR_MAX_SECTIONS] = {};
  uint32_t m_SectionCount = 0;
  OBR_CRITICAL_CALLBACK m_Critical = nullptr;
  uint32_t m_FirstLBA = 0;
};
