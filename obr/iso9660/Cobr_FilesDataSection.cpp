// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/iso9660/Cobr_FilesDataSection.h"

#include <cstring>
#include <new>

#include "obr/image/Cobr_BaseTreeNode.h"
#include "obr/os/obri_Trace.h"

// Places the contents of a tree's files one after another and serves them block by block.
// Precalculate walks the tree, stores an address in each file that has a content reader, and lists
// those files in m_Files in the order of their addresses. GetData finds the listed file that
// covers a block and lets its reader fill the caller's buffer. File data is not kept here, so
// nodes and readers must outlive the last read. Precalculate has to come before GetData, which has
// no files to search until then.
Cobr_FilesDataSection::Cobr_FilesDataSection(Cobr_BaseFileSystem* owner, Cobr_BaseTreeNode* root)
    : Cobr_BaseDataSection(owner), m_Root(root) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_FilesDataSection::Cobr_FilesDataSection(): EXITing with failure, was not "
        "initialized properly, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  if (!root) {
    m_InitStatus = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_FilesDataSection::Cobr_FilesDataSection(): Invalid Root Node ( 0x%p ). EXITing with "
        "failure, status %ld ( 0x%X )\n",
        static_cast<void*>(root), OBR_STATUS_ARGS(m_InitStatus));
  }
}

int Cobr_FilesDataSection::Precalculate() {
  // Emptied first, so a repeated layout does not list files twice.
  m_Files.clear();
  m_LastRead = 0;
  if (!m_Root) {
    obri_TraceLine(
        "Cobr_FilesDataSection::Precalculate(): EXITing with failure, m__PCobr_BaseTreeNode__Root "
        " ( %p ) failed, status %ld ( 0x%X )\n",
        static_cast<void*>(m_Root), OBR_STATUS_ARGS(OBR_STATUS_NOT_READY));
    return OBR_STATUS_NOT_READY;
  }
  m_RunningLBA = m_FirstLBA;
  // A failed walk returns before the section size is updated.
  const int status = PrecalculateTraverseTree(m_Root);
  if (status) {
    obri_TraceLine(
        "Cobr_FilesDataSection::Precalculate(): EXITing with failure, PrecalculateTraverseTree( "
        "%p ) failed, status %ld ( 0x%X )\n",
        static_cast<void*>(m_Root), OBR_STATUS_ARGS(status));
    return status;
  }
  m_SizeInLBs = m_RunningLBA - m_FirstLBA;
  // An index equal to the list's size means no file has been read yet, so the first GetData
  // searches from the start.
  m_LastRead = m_Files.size();
  return 0;
}

// Subdirectories are followed where they stand among their siblings, and the first failure ends
// the whole walk.
int Cobr_FilesDataSection::PrecalculateTraverseTree(Cobr_BaseTreeNode* directory) {
  if (!directory || !directory->IsDirectory()) {
    obri_TraceLine(
        "Cobr_FilesDataSection::PrecalculateTraverseTree(): EXITing with failure, "
        "p__PCobr_BaseTreeNode__Parent ( %p ) failed, status %ld ( 0x%X )\n",
        static_cast<void*>(directory), OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  for (Cobr_BaseTreeNode* kid = directory->GetKids(); kid; kid = kid->GetNextSibling()) {
    if (kid->IsDirectory()) {
      const int status = PrecalculateTraverseTree(kid);
      if (status) return status;
      continue;
    }
    // An imported file that keeps its place on the disc is not placed.
    if (!kid->GetContentReader()) continue;
    const uint32_t size = kid->GetFileSizeInLBs();
    // Written as a subtraction so the test cannot overflow itself. At block 0xFFFFFFF0 a file of
    // 15 blocks still fits and one of 16 is refused.
    if (size > UINT32_MAX - m_RunningLBA) return OBR_STATUS_TOO_LARGE;
    kid->SetFileLocation(m_RunningLBA);
    try {
      m_Files.push_back(kid);
    } catch (const std::bad_alloc&) {
      obri_TraceLine(
          "Cobr_FilesDataSection::PrecalculateTraverseTree(): EXITing with failure, PushBackFile( "
          "%p) failed, status %ld ( 0x%X )\n",
          static_cast<void*>(kid), OBR_STATUS_ARGS(OBR_STATUS_NO_MEMORY));
      return OBR_STATUS_NO_MEMORY;
    }
    // An empty file adds nothing, so it shares its address with the next file placed.
    m_RunningLBA += size;
  }
  return 0;
}

// Comparing first keeps the subtraction from wrapping. A file of 3 blocks at 100 covers 100 to
// 102; an empty file covers nothing.
bool Cobr_FilesDataSection::FileCovers(size_t index, uint32_t lba) const {
  Cobr_BaseTreeNode* file = m_Files[index];
  const uint32_t location = file->GetFileLocation();
  return lba >= location && lba - location < file->GetFileSizeInLBs();
}

// The reader counts blocks from the start of its file: block 102 of a file at 100 is asked for as
// 2. m_LastRead moves only after a successful read.
int Cobr_FilesDataSection::ReadFile(size_t index, uint32_t lba, void* data,
                                    _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) {
  Cobr_BaseTreeNode* file = m_Files[index];
  Cobr_ContentReader* reader = file->GetContentReader();
  const int status =
      reader ? reader->GetData(lba - file->GetFileLocation(), data, info) : OBR_STATUS_NOT_READY;
  if (status) {
    obri_TraceLine(
        "Cobr_FilesDataSection::GetData(): EXITing with failure, Can't read from file ( 0x%p, "
        "%ld,  0x%p ) failed, status %ld ( 0x%X )\n",
        static_cast<void*>(reader), static_cast<long>(lba), data, OBR_STATUS_ARGS(status));
    return status;
  }
  m_LastRead = index;
  return 0;
}

int Cobr_FilesDataSection::GetData(uint32_t lba, void* data,
                                   _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_FilesDataSection::GetData(): EXITing with failure, was not initialized properly, "
        "status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return m_InitStatus;
  }
  if (!Covers(lba)) {
    obri_TraceLine(
        "Cobr_FilesDataSection::GetData(): EXITing with failure, p__ULONG__LBA ( %ld ) failed, "
        "status %ld ( 0x%X )\n",
        static_cast<long>(lba), OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  if (!data) {
    obri_TraceLine(
        "Cobr_FilesDataSection::GetData(): EXITing with failure, p__PVOID__Data ( %p ) failed, "
        "status %ld ( 0x%X )\n",
        data, OBR_STATUS_ARGS(OBR_STATUS_BAD_BUFFER));
    return OBR_STATUS_BAD_BUFFER;
  }
  // Bytes the reader does not write, such as the tail of a short last block, are then zero.
  std::memset(data, 0, OBR_LB_SIZE);
  if (m_LastRead < m_Files.size() && FileCovers(m_LastRead, lba))
    return ReadFile(m_LastRead, lba, data, info);
  size_t start = 0;
  // Addresses never fall along the list, so when the last file starts below the block and does not
  // cover it, the earlier ones cannot either. With files at 100, 103 and 105, going from 102 to
  // 103 tests the second file first; going back from 105 to 101 starts over at index 0.
  if (m_LastRead < m_Files.size() && m_Files[m_LastRead]->GetFileLocation() < lba)
    start = m_LastRead + 1;
  for (size_t i = start; i < m_Files.size(); ++i)
    if (FileCovers(i, lba)) return ReadFile(i, lba, data, info);
  // Reached when the block is inside the section but none of the listed files covers it.
  obri_TraceLine(
      "Cobr_FilesDataSection::GetData(): EXITing with failure, m__POBR_FILE_NODE__Base ( %p ) "
      "failed, status %ld ( 0x%X )\n",
      static_cast<void*>(m_Files.empty() ? nullptr : m_Files.data()),
      OBR_STATUS_ARGS(OBR_STATUS_NOT_READY));
  return OBR_STATUS_NOT_READY;
}
