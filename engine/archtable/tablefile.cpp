// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/archtable/tablefile.h"

#include <atomic>

namespace ArchiveDirectory {

namespace {
std::atomic<TableFileMaker> g_maker{nullptr};
}  // namespace

void SetTableFileMaker(TableFileMaker maker) { g_maker = maker; }

std::unique_ptr<CTableFile> MakeTableFile() {
  const TableFileMaker maker = g_maker;
  return maker ? maker() : nullptr;
}

}  // namespace ArchiveDirectory
