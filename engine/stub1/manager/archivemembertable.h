// SPDX-License-Identifier: GPL-2.0-or-later
// The members of a compound archive as CArchive::GetChildren hands them
// over: an array of handles the caller frees, freed with the table.
#pragma once
#include <cstdint>

struct ArchiveMemberTable {
  uint64_t* table = nullptr;
  uint32_t count = 0;
  ArchiveMemberTable() = default;
  ArchiveMemberTable(const ArchiveMemberTable&) = delete;
  ArchiveMemberTable& operator=(const ArchiveMemberTable&) = delete;
  ~ArchiveMemberTable() { delete[] table; }
};
