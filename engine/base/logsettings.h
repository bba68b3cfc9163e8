// SPDX-License-Identifier: GPL-2.0-or-later
// What the logs read of the engine's state: the current operation manager,
// the settings that steer logging, and the host's start parameters.
#pragma once
#include <cstdint>
#include <string>

class CStubManBase;

// "Logs write mode" values.
inline constexpr uint8_t LOGS_WRITE_OFF = 1;
inline constexpr uint8_t LOGS_WRITE_ALWAYS = 2;
inline constexpr uint8_t LOGS_WRITE_OPERATION = 3;
inline constexpr uint8_t LOGS_WRITE_SESSION = 4;

// The given manager, or the current one for null (null while the engine is
// not initialised).
CStubManBase* LogManager(CStubManBase* given);
// "Logs write mode" of the manager's settings; Operation without a manager.
uint8_t LogWriteMode(CStubManBase* man);
// "Aggregate logs in global log file(On/Off)" of the current manager.
bool LogAggregationOn();
// The host's log-name suffix, null when not given.
const char* LogHostSuffix();
// The host's logs folder and the "Logs directory" setting; empty when not
// given.
std::string LogHostFolder();
std::string LogLayoutFolder();
// True while a manager exists and writing to the disks is enabled.
bool LogWritingPhysical();
