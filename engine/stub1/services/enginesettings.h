// SPDX-License-Identifier: GPL-2.0-or-later
// The settings record of the process (layout.ini, or the older layout.cfg)
// and what the engine reads from it: whether logs are written and where,
// whether operations keep a restart record, the partition type lists. The
// record also carries the action-feature table's flags; the table lives
// above these services, so its owner hands in the way to find it.
#pragma once
#include <cstdint>
#include <string>

#include "mirel/errorcodes.h"
#include "mirel/settings/layout.h"

class ActsFeatures;

class EngineSettings {
 public:
  EngineSettings() = delete;

  // The settings record; loaded from layout.ini (or layout.cfg) on first use
  // and whenever its loaded bit is clear.
  static t_Layout* GetLayout();
  // Saves the settings (the record given, or the current one when null)
  // into layout.ini of the engine's folder, the feature table's flags text
  // put into the record first; a given record then replaces the current.
  static JRV_STATUS SaveLayout(t_Layout* layout);
  // "Logs write mode" is not Off.
  static bool DoLogsEnable();
  // The engine's working folder: the directory part of an existing path,
  // or the process's working directory; kept with one trailing slash.
  static void StoreCurrentDirectory(const char* path);
  // The engine's working folder as stored (the programs keep it in their
  // state folder), with its trailing slash.
  static std::string GetCurrentDirectory();
  // The "Logs directory" setting.
  static char* GetLayoutLogsDir();
  // "Fail safe mode (On/Off/Powerloss)" is not Off: operations keep a
  // restart record.
  static bool IsRestartEnable();
  // The MBR type bytes of the settings "Partitions generic types" and "OEM
  // partitions possible types", parsed once per settings load; zero-ended.
  static const uint8_t* GetGenericIDs();
  static const uint8_t* GetOEMIDs();

  // The action-feature table when one exists, else null. Until a look-up
  // is installed there is no table to load flags into or save them from.
  using FeatureTableLookup = ActsFeatures* (*)();
  static void SetFeatureTableLookup(FeatureTableLookup lookup);

  // The settings record of the process, all zero until first loaded.
  static t_Layout m_Layout;
};

// Whether the engine writes its logs at all ("Logs write mode" not Off).
extern "C" int IsLogWritten();
