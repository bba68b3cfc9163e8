// SPDX-License-Identifier: GPL-2.0-or-later
// The manager's side of the archive database: its place from the settings
// "Archive directory location" (the engine's current directory when empty)
// and "Archive directory name", handed to the database's binding.
#include "engine/stub1/arc/archdirbinding.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/services/enginesettings.h"

namespace {

IArchiveDirectoryBinding* g_archiveDirectoryBinding = nullptr;

constexpr char kCurrentDirectoryLocation[] = "file://./";
constexpr char kDefaultArchiveDirectoryName[] = "arcdir";

}  // namespace

void SetArchiveDirectoryBinding(IArchiveDirectoryBinding* binding) {
  g_archiveDirectoryBinding = binding;
}

IArchiveDirectoryBinding* GetArchiveDirectoryBinding() { return g_archiveDirectoryBinding; }

JRV_STATUS CStubMan::InitArchiveDirectory(bool reload) {
  if (!g_archiveDirectoryBinding) return JRV_OK;
  const t_Layout* layout = EngineSettings::GetLayout();
  const char* location = layout->archiveDirectoryLocation[0] ? layout->archiveDirectoryLocation
                                                             : kCurrentDirectoryLocation;
  const char* name =
      layout->archiveDirectoryName[0] ? layout->archiveDirectoryName : kDefaultArchiveDirectoryName;
  // The load's result is not the engine's: a missing or damaged database
  // leaves the engine running without its rows.
  g_archiveDirectoryBinding->Init(reload, location, name);
  return JRV_OK;
}

void CStubMan::FreeArchiveDirectory() {
  if (g_archiveDirectoryBinding) g_archiveDirectoryBinding->Free();
}
