// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/image/Cobr_BaseDataSection.h"

#include <cstring>

#include "obr/os/obri_Trace.h"

// Holds the defaults of a section: both build passes succeed without work, and a block request is
// refused until a derived class overrides it. A null owner is recorded in m_InitStatus, which
// CheckSections reads later.
Cobr_BaseDataSection::Cobr_BaseDataSection(Cobr_BaseFileSystem* owner) : m_Owner(owner) {
  if (!owner) {
    m_InitStatus = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_BaseDataSection::Cobr_BaseDataSection(): EXITing with failure, "
        "p__PCobr_BaseFileSysem__Owner ( %p ) validation failed, status %ld ( 0x%X )\n",
        static_cast<void*>(owner), OBR_STATUS_ARGS(m_InitStatus));
  }
}

int Cobr_BaseDataSection::Precalculate() { return 0; }

int Cobr_BaseDataSection::Prepare() { return 0; }

int Cobr_BaseDataSection::GetData(uint32_t, void*, _OBR_FILESYSTEM_CURRENT_DATA_INFO*) {
  return OBR_STATUS_NOT_OFFERED;
}

void Cobr_BaseDataSection::Describe(_OBR_FILESYSTEM_CURRENT_DATA_INFO* info, const char* name) {
  if (!info) return;
  info->textKind = 0;
  std::memset(info->text, 0, sizeof info->text);
  // Copies at most one byte less than the field, so the zeroed last byte still terminates a longer
  // name.
  std::strncpy(info->text, name, sizeof info->text - 1);
}
