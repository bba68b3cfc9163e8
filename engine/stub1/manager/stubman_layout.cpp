// SPDX-License-Identifier: GPL-2.0-or-later
// The settings record of the process and its loading on first use.
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/base/enginestate.h"
#include "engine/stub1/actions/actfeatures.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/table/layoutcfg.h"
#include "mirel/settings/layoutini.h"

t_Layout CStubMan::m_Layout = {};

namespace {

constexpr uint8_t kLogsWriteOff = 1;  // "Logs write mode" = Off

// The engine's working folder with its trailing "/"; the process's working
// folder while none is stored.
std::string CurrentDirectory() {
  if (g_currentDirectory && *g_currentDirectory) return g_currentDirectory;
  char buf[4096];
  if (!::getcwd(buf, sizeof(buf))) return "./";
  std::string dir = buf;
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// The text up to and including the slash before the last component.
std::string ParentDirectory(const std::string& dir) {
  if (dir.size() < 2) return dir;
  const size_t slash = dir.rfind('/', dir.size() - 2);
  return slash == std::string::npos ? dir : dir.substr(0, slash + 1);
}

// No layout.ini: the defaults stand, layout.cfg adds its fields when there
// is one, and a fresh layout.ini is written. A failed write is not an error
// for the caller: the record in memory is what counts.
void LoadLegacyAndWrite(const std::string& dir, t_Layout* layout) {
  uint8_t cfg[LAYOUT_CFG_SIZE];
  if (ReadLayoutCfg((ParentDirectory(dir) + "layout.cfg").c_str(), cfg) ||
      ReadLayoutCfg((dir + "layout.cfg").c_str(), cfg))
    ApplyLayoutCfg(cfg, layout);
  SaveLayoutIni((dir + "layout.ini").c_str(), layout);
}

}  // namespace

t_Layout* CStubMan::GetLayout() {
  t_Layout* layout = &m_Layout;
  if (layout->flag(LF_LOADED)) return layout;
  const std::string dir = CurrentDirectory();
  if (LoadLayoutIni((dir + "layout.ini").c_str(), layout) != JRV_OK)
    LoadLegacyAndWrite(dir, layout);
  TstType = static_cast<uint8_t>(layout->surfaceTest >> 1);
  g_FragmentWriteSize = layout->fragmentSize;
  layout->setFlag(LF_LOADED, true);
  if (layout->actionCodesFlags[0])
    if (ActsFeaturesImpl* table = getActsFeatures(true))
      table->loadFromString(layout->actionCodesFlags);
  return layout;
}

// The feature table is the truth for "Action codes flags": its text goes
// into the record before the record is written. A record given back by the
// host replaces the process's record as it stands, its loaded bit included,
// so a record without that bit is read from the file again on next use.
// The record in memory counts even when the file cannot be written; the
// failure is still reported, so that a host does not believe its settings
// kept.
JRV_STATUS CStubMan::SaveLayout(t_Layout* layout) {
  t_Layout* record = layout ? layout : &m_Layout;
  if (ActsFeaturesImpl* table = getActsFeatures(true)) {
    if (char* text = table->saveToString()) {
      std::strncpy(record->actionCodesFlags, text, sizeof record->actionCodesFlags - 1);
      record->actionCodesFlags[sizeof record->actionCodesFlags - 1] = '\0';
      std::free(text);
    }
  }
  const JRV_STATUS rc = SaveLayoutIni((CurrentDirectory() + "layout.ini").c_str(), record);
  if (layout && layout != &m_Layout) {
    std::memcpy(&m_Layout, layout, sizeof m_Layout);
    TstType = static_cast<uint8_t>(m_Layout.surfaceTest >> 1);
  }
  return rc;
}

extern "C" int IsLogWritten() { return CStubMan::DoLogsEnable() ? 1 : 0; }

bool CStubMan::DoLogsEnable() { return GetLayout()->logsWriteMode != kLogsWriteOff; }

char* CStubMan::GetLayoutLogsDir() { return GetLayout()->logsDirectory; }
