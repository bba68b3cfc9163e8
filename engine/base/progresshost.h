// SPDX-License-Identifier: GPL-2.0-or-later
// Host services of the progress layer: the computer's name for archive
// descriptions, and the commands run around a backup, which this platform
// does not run.
#pragma once
#include <cstdint>

// A static buffer of 52 bytes, always terminated; empty when the name
// cannot be read.
char* GetLocalComputerName();

// Runs nothing here: -1.
int JRV_ExecuteCommand(const char* command, const char* arg, ...);

// No text for any result here: null.
const char* JRV_ECommandCheckResult(uint32_t result, uint8_t flag);
