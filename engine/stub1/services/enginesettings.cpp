// SPDX-License-Identifier: GPL-2.0-or-later
// The settings record of the process and its loading on first use.
#include "engine/stub1/services/enginesettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/actfeaturetable.h"
#include "engine/base/enginestate.h"
#include "engine/stub1/services/layoutcfg.h"
#include "mirel/settings/layoutini.h"

t_Layout EngineSettings::m_Layout = {};

namespace {

constexpr uint8_t kLogsWriteOff = 1;  // "Logs write mode" = Off
constexpr uint8_t kFailSafeOff = 0;   // "Fail safe mode" = Off

EngineSettings::FeatureTableLookup g_featureTableLookup = nullptr;

// The action-feature table when one exists and its owner said how to find it.
ActsFeatures* ExistingFeatureTable() {
  return g_featureTableLookup ? g_featureTableLookup() : nullptr;
}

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

void EngineSettings::SetFeatureTableLookup(FeatureTableLookup lookup) {
  g_featureTableLookup = lookup;
}

t_Layout* EngineSettings::GetLayout() {
  t_Layout* layout = &m_Layout;
  if (layout->flag(LF_LOADED)) return layout;
  const std::string dir = CurrentDirectory();
  if (LoadLayoutIni((dir + "layout.ini").c_str(), layout) != JRV_OK)
    LoadLegacyAndWrite(dir, layout);
  TstType = static_cast<uint8_t>(layout->surfaceTest >> 1);
  g_FragmentWriteSize = layout->fragmentSize;
  layout->setFlag(LF_LOADED, true);
  if (layout->actionCodesFlags[0])
    if (ActsFeatures* table = ExistingFeatureTable())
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
JRV_STATUS EngineSettings::SaveLayout(t_Layout* layout) {
  t_Layout* record = layout ? layout : &m_Layout;
  if (ActsFeatures* table = ExistingFeatureTable()) {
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

extern "C" int IsLogWritten() { return EngineSettings::DoLogsEnable() ? 1 : 0; }

bool EngineSettings::DoLogsEnable() { return GetLayout()->logsWriteMode != kLogsWriteOff; }

char* EngineSettings::GetLayoutLogsDir() { return GetLayout()->logsDirectory; }

bool EngineSettings::IsRestartEnable() { return GetLayout()->failSafeMode != kFailSafeOff; }

std::string EngineSettings::GetCurrentDirectory() { return CurrentDirectory(); }

void EngineSettings::StoreCurrentDirectory(const char* path) {
  char buffer[260] = {};
  struct stat st {};
  if (path && ::stat(path, &st) == 0) {
    std::free(g_currentDirectory);
    g_currentDirectory = nullptr;
    std::strncpy(buffer, path, sizeof buffer - 1);
    if (char* slash = std::strrchr(buffer, '/')) slash[1] = 0;
  }
  if (g_currentDirectory) return;
  if (!buffer[0] && !::getcwd(buffer, sizeof buffer)) buffer[0] = 0;
  if (!buffer[0]) return;
  std::string dir = buffer;
  if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  if (dir != "/") dir += '/';
  g_currentDirectory = static_cast<char*>(std::malloc(dir.size() + 1));
  if (g_currentDirectory) std::memcpy(g_currentDirectory, dir.c_str(), dir.size() + 1);
}
