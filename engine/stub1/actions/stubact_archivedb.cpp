// SPDX-License-Identifier: GPL-2.0-or-later
// The archive database's place and its saving, asked by the host: the
// table saved where it is kept (343) and moved to another place, which the
// settings then keep (344). Both act only while writing is enabled, as the
// other changes of files do; in a step they answer 0 and change nothing.
// They install themselves in the dispatcher when this code is loaded.
#include <cstdint>
#include <cstring>

#include "engine/base/baseobj.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/arc/archdirbinding.h"
#include "engine/stub1/services/enginesettings.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layout.h"

namespace {

JRV_STATUS SaveArchiveDb343(CActionContext*, void*, uint32_t, _STUBACTION*) {
  IArchiveDirectoryBinding* binding = GetArchiveDirectoryBinding();
  if (binding && CBaseObj::IsWriteEnable()) binding->Save();
  return JRV_OK;
}

// The separator that parts the folder from the file name: the last
// backslash, or without one the last slash; null when there is none.
char* ArchiveDbSeparator(char* path) {
  char* sep = std::strrchr(path, '\\');
  return sep ? sep : std::strrchr(path, '/');
}

// At most the settings field's characters of a text, zero-terminated.
void PutSettingsText(char (&field)[LAYOUT_TEXT_SIZE], const char* text) {
  std::memset(field, 0, sizeof field);
  std::strncpy(field, text, sizeof field - 1);
}

JRV_STATUS SetArchiveDbPath344(CActionContext*, void* block, uint32_t length, _STUBACTION*) {
  // The path must end inside the block.
  if (!block || length == 0 || static_cast<const char*>(block)[length - 1] != '\0')
    return JRV_E_NOT_SUPPORTED;
  char* path = static_cast<char*>(block);
  char* sep = ArchiveDbSeparator(path);
  if (!sep || sep[1] == '\0') return JRV_E_NOT_SUPPORTED;
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  const char separator = *sep;
  *sep = '\0';
  const char* name = sep + 1;
  t_Layout* layout = EngineSettings::GetLayout();
  PutSettingsText(layout->archiveDirectoryLocation, path);
  PutSettingsText(layout->archiveDirectoryName, name);
  // The load's result is not the action's: a database not yet made at the
  // new place is made by its first save.
  if (IArchiveDirectoryBinding* binding = GetArchiveDirectoryBinding())
    binding->Relocate(path, name);
  *sep = separator;
  return JRV_OK;
}

constexpr actdispatch::HandlerRow kArchiveDbHandlers[] = {
    {ActCode::saveArchiveDB, &SaveArchiveDb343},
    {ActCode::setArchiveDBPath, &SetArchiveDbPath344},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_archivedb_handlers;
constinit const actdispatch::HandlerRows vx_stub1_archivedb_handlers{kArchiveDbHandlers};
