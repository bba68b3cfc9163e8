// SPDX-License-Identifier: GPL-2.0-or-later
// The places of the adaptation's data files: the hardware database and
// the general action file. The settings name them; a name that is not an
// absolute path is taken in the folder the engine library is installed
// in (the daemon's own folder, where its files ship), never in the
// daemon's working folder, which holds its state and nothing it ships.
#pragma once
#include <string>

// The settings keys that name the files, as a report names them.
inline constexpr char kP2vDatabaseSetting[] = "P2V database config path";
inline constexpr char kP2vActionFileSetting[] = "P2V configuration file path";

// `configured` as a full path: itself when absolute, else in the engine
// library's folder ("" for null or an empty name).
std::string P2vDataFilePath(const char* configured);

// The line that reports a data file that is not there, with its full path
// and the setting that names it; "" when the file exists.
std::string P2vMissingDataFile(const std::string& path, const char* setting);
