// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/image/Cobr_BaseFileSystem.h"

#include "obr/os/obri_Trace.h"

// Lays out the sections of an image one behind another and routes each block request to the
// section that holds the block. Precalculate must run before Prepare and GetData, because it hands
// out the addresses they rely on. The sections and the node tree belong to this object and end
// with it. The name checks at the end work in place and keep the length.
Cobr_BaseFileSystem::Cobr_BaseFileSystem(OBR_CRITICAL_CALLBACK callback) : m_Critical(callback) {}

// Every slot, not only those below the count, then the whole tree.
Cobr_BaseFileSystem::~Cobr_BaseFileSystem() {
  // Unused slots are null from their initialiser, and deleting null does nothing.
  for (auto*& section : m_Sections) {
    delete section;
    section = nullptr;
  }
  delete m_Root;
  m_Root = nullptr;
}

void Cobr_BaseFileSystem::InitDataSections() {}

// ImportRecord passes this status on, so an import into a builder without its own version stops at
// the first record that gets this far.
int Cobr_BaseFileSystem::ImportDirectoryEntry(_OBR_ISO9660_DIRECTORY_ENTRY*, int,
                                              Cobr_ContentReader*, Cobr_BaseTreeNode**) {
  return OBR_STATUS_NOT_OFFERED;
}

void Cobr_BaseFileSystem::AppendSection(Cobr_BaseDataSection* section) {
  // The file system owns whatever it is handed, so a section beyond the sixteenth is destroyed
  // here. The caller must not use its pointer after this call.
  if (m_SectionCount >= OBR_MAX_SECTIONS) {
    delete section;
    return;
  }
  m_Sections[m_SectionCount++] = section;
}

uint32_t Cobr_BaseFileSystem::GetSizeInLBs() {
  // Sections lie back to back, so the end of the last one gives the size. With a first block of
  // 1000 and a last section of 20 blocks at 1300, the answer is 320. The addresses hold only after
  // Precalculate.
  if (m_SectionCount == 0 || !m_Sections[m_SectionCount - 1]) return 0;
  const Cobr_BaseDataSection* last = m_Sections[m_SectionCount - 1];
  return last->GetFirstLBA() + last->GetSizeInLBs() - m_FirstLBA;
}

int Cobr_BaseFileSystem::Precalculate() {
  uint32_t running = m_FirstLBA;
  for (uint32_t i = 0; i < m_SectionCount; ++i) {
    Cobr_BaseDataSection* section = m_Sections[i];
    if (!section) {
      obri_TraceLine(
          "Cobr_BaseFileSystem::Precalculate(): EXITing with failure, "
          "m__PCobr_BaseDataSection__Sections[ %ld ] failed ( %p ), status %ld ( 0x%X )\n",
          static_cast<long>(i), static_cast<void*>(section), OBR_STATUS_ARGS(OBR_STATUS_NO_MEMORY));
      return OBR_STATUS_NO_MEMORY;
    }
    // The address goes in first because the section derives its inner addresses from it, and its
    // size is read only after its own pass. From block 0, sizes 16, 5 and 8 give starts 0, 16 and
    // 21.
    section->PutFirstLBA(running);
    const int status = section->Precalculate();
    if (status) {
      obri_TraceLine(
          "Cobr_BaseFileSystem::Precalculate(): EXITing with failure, Precalculate() for section "
          "%ld failed, status %ld ( 0x%X )\n",
          static_cast<long>(i), OBR_STATUS_ARGS(status));
      return status;
    }
    running += section->GetSizeInLBs();
  }
  return 0;
}

int Cobr_BaseFileSystem::Prepare() {
  for (uint32_t i = 0; i < m_SectionCount; ++i) {
    Cobr_BaseDataSection* section = m_Sections[i];
    if (!section) {
      obri_TraceLine(
          "Cobr_BaseFileSystem::Prepare(): EXITing with failure, "
          "m__PCobr_BaseDataSection__Sections[ %ld ] failed ( %p ), status %ld ( 0x%X )\n",
          static_cast<long>(i), static_cast<void*>(section), OBR_STATUS_ARGS(OBR_STATUS_NO_MEMORY));
      return OBR_STATUS_NO_MEMORY;
    }
    // The first failure ends the pass, and sections before it stay prepared.
    const int status = section->Prepare();
    if (status) {
      obri_TraceLine(
          "Cobr_BaseFileSystem::Prepare(): EXITing with failure, Prepare() for section %ld "
          "failed, status %ld ( 0x%X )\n",
          static_cast<long>(i), OBR_STATUS_ARGS(status));
      return status;
    }
  }
  return 0;
}

const char* Cobr_BaseFileSystem::GetVolumeIdentifier() { return nullptr; }

Cobr_ISO9660FileSystem* Cobr_BaseFileSystem::GetISO9660FileSystem() { return nullptr; }

void Cobr_BaseFileSystem::PutVolumeIdentifier(const char*) {}

uint32_t Cobr_BaseFileSystem::GetFirstLBA() { return m_FirstLBA; }

// Takes effect at the next Precalculate. Until then the sections keep their old addresses, while
// GetSizeInLBs already subtracts the new value.
void Cobr_BaseFileSystem::PutFirstLBA(uint32_t lba) { m_FirstLBA = lba; }

int Cobr_BaseFileSystem::CheckIdentifier(char16_t*, int) { return OBR_STATUS_NOT_OFFERED; }

int Cobr_BaseFileSystem::GetNodeDirEntryOffset(const char*, uint8_t, uint32_t*, uint32_t*) {
  return OBR_STATUS_NOT_OFFERED;
}

int Cobr_BaseFileSystem::GetData(uint32_t lba, void* data,
                                 _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) {
  int status = m_InitStatus;
  if (status) {
    obri_TraceLine(
        "Cobr_BaseFileSystem::GetData(): EXITing with failure, was not initialized properly, "
        "status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(status));
    return status;
  }
  if (!data) {
    obri_TraceLine(
        "Cobr_BaseFileSystem::GetData(): EXITing with failure, p__PVOID__Data ( %p ) validation "
        "failed, status %ld ( 0x%X )\n",
        data, OBR_STATUS_ARGS(OBR_STATUS_BAD_BUFFER));
    return OBR_STATUS_BAD_BUFFER;
  }
  Cobr_BaseDataSection* current = nullptr;
  for (uint32_t i = 0; i < m_SectionCount && m_Sections[i]; ++i) {
    Cobr_BaseDataSection* section = m_Sections[i];
    // Comparing first keeps the subtraction from wrapping, and subtracting avoids a sum that could
    // overflow near the top of the range. A section of 5 blocks at 100 takes 100 to 104; for 105
    // the difference is 5 and fails. An empty section never matches.
    if (lba >= section->GetFirstLBA() && lba - section->GetFirstLBA() < section->GetSizeInLBs()) {
      current = section;
      break;
    }
  }
  if (!current) {
    obri_TraceLine(
        "Cobr_BaseFileSystem::GetData(): EXITing with failure, "
        "l__PCobr_BaseDataSection__CurrentSection failed ( %p ), status %ld ( 0x%X )\n",
        static_cast<void*>(current), OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  // The block number stays absolute; the section subtracts its own start.
  status = current->GetData(lba, data, info);
  if (status)
    obri_TraceLine(
        "Cobr_BaseFileSystem::GetData(): EXITing with failure, GetData( %ld, %p ) failed, status "
        "%ld ( 0x%X )\n",
        static_cast<long>(lba), data, OBR_STATUS_ARGS(status));
  return status;
}

int Cobr_BaseFileSystem::CheckSections() {
  for (uint32_t i = 0; i < m_SectionCount; ++i) {
    if (!m_Sections[i]) {
      obri_TraceLine(
          "Cobr_BaseFileSystem::CheckSections(): EXITing with failure, "
          "m__PCobr_BaseDataSection__Sections[ %ld ] failed ( %p ), status %ld ( 0x%X )\n",
          static_cast<long>(i), static_cast<void*>(nullptr), OBR_STATUS_ARGS(OBR_STATUS_NO_MEMORY));
      return OBR_STATUS_NO_MEMORY;
    }
    // Constructors report failure only through this status, so it has to be asked for before the
    // build. The first failing section in image order decides the answer.
    const int status = m_Sections[i]->GetInitStatus();
    if (status) {
      obri_TraceLine(
          "Cobr_BaseFileSystem::CheckSections(): EXITing with failure, section %ld was not "
          "initialized properly, status %ld ( 0x%X )\n",
          static_cast<long>(i), OBR_STATUS_ARGS(status));
      return status;
    }
  }
  return 0;
}

Cobr_BaseTreeNode* Cobr_BaseFileSystem::GetRootNode() {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_BaseFileSystem::GetRootNode(): EXITing with failure, was not initialized properly, "
        "status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return nullptr;
  }
  // The tree stays owned by the file system; callers must not delete the root.
  return m_Root;
}

void Cobr_BaseFileSystem::GenerateCriticalException(unsigned int code, const void* data) {
  if (m_Critical) m_Critical(code, data);
}

int Cobr_BaseFileSystem::IsIllegal(char16_t c) {
  if (c < 0x20) return 1;
  // The semicolon counts as illegal too, so a name checked with its version suffix turns "A;1"
  // into "A_1".
  for (const char* p = "\\/:*?\"<>|;"; *p; ++p)
    if (c == static_cast<char16_t>(*p)) return 1;
  return 0;
}

void Cobr_BaseFileSystem::CheckCCharacters(char16_t* name) {
  if (!name) return;
  for (; *name; ++name)
    if (IsIllegal(*name)) *name = u'_';
}

void Cobr_BaseFileSystem::CheckReversedCCharacters(char16_t* name) {
  if (!name) return;
  for (; *name; ++name) {
    // Units are stored byte-swapped, so each is swapped back for the test and the replacement is
    // written swapped. A stored 0x2F00 becomes 0x002F, a slash, and is replaced by 0x5F00. Zero is
    // the same either way round, so the loop still finds the end.
    const auto host = static_cast<char16_t>((*name >> 8) | (*name << 8));
    if (IsIllegal(host)) *name = static_cast<char16_t>(u'_' << 8);
  }
}

void Cobr_BaseFileSystem::CheckDCharacters(char* name) {
  if (!name) return;
  for (; *name; ++name) {
    const char c = *name;
    // Lower-case letters are replaced, not raised: "Readme.TXT" becomes "R_____.TXT". Callers
    // wanting capitals must convert first. Every dot is kept, however many there are.
    const bool d = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.';
    if (!d) *name = '_';
  }
}
