// SPDX-License-Identifier: GPL-2.0-or-later
// CMemBufferMan: the record store of the boot.ini model, its capacity
// counted in the record sizes of the format.
#include <algorithm>

#include "engine/boot/bootiniman.h"

void CMemBufferMan::Init() {
  m_bootInis.clear();
  m_dirs.clear();
  m_usedBytes = 0;
}

uint32_t CMemBufferMan::AllocateBootIni() {
  if (!Fits(kBootIniBytes)) return kNone;
  m_bootInis.emplace_back();
  m_usedBytes += kBootIniBytes;
  return static_cast<uint32_t>(m_bootInis.size() - 1);
}

uint32_t CMemBufferMan::AllocateInstallDir() {
  if (!Fits(kInstallDirBytes)) return kNone;
  m_dirs.emplace_back();
  m_usedBytes += kInstallDirBytes;
  return static_cast<uint32_t>(m_dirs.size() - 1);
}

tbi_BootEntry* CMemBufferMan::AddBootEntry(uint32_t bootIni) {
  if (bootIni >= m_bootInis.size() || !Fits(kEntryBytes)) return nullptr;
  std::vector<tbi_BootEntry>& entries = m_bootInis[bootIni].entries;
  if (entries.size() >= kMaxCount) return nullptr;
  entries.emplace_back();
  m_usedBytes += kEntryBytes;
  return &entries.back();
}

bool CMemBufferMan::AddDirReference(uint32_t dir, uint32_t bootIni) {
  if (dir >= m_dirs.size() || bootIni >= m_bootInis.size() || !Fits(kReferenceBytes)) return false;
  std::vector<uint32_t>& refs = m_dirs[dir].references;
  if (refs.size() >= kMaxCount) return false;
  refs.push_back(bootIni);
  m_usedBytes += kReferenceBytes;
  return true;
}

void CMemBufferMan::DeleteDirReference(uint32_t dir, uint32_t bootIni) {
  if (dir >= m_dirs.size()) return;
  std::vector<uint32_t>& refs = m_dirs[dir].references;
  const auto it = std::find(refs.begin(), refs.end(), bootIni);
  if (it == refs.end()) return;
  refs.erase(it);
  m_usedBytes -= kReferenceBytes;
}

void CMemBufferMan::DeleteBootEntry(uint32_t bootIni, uint32_t entry) {
  if (bootIni >= m_bootInis.size()) return;
  std::vector<tbi_BootEntry>& entries = m_bootInis[bootIni].entries;
  if (entry >= entries.size()) return;
  entries.erase(entries.begin() + entry);
  m_usedBytes -= kEntryBytes;
}
