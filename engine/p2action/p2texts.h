// SPDX-License-Identifier: GPL-2.0-or-later
// What the adaptations of a Windows installation to new hardware share:
// the texts of a Windows version and of a processor platform for logs and
// messages, the switches that silence a kind of question for the rest of
// a run, and the log lines of the file steps.
#pragma once
#include <cstdint>

#include "engine/boot/winversion.h"

// "XP 64-bit", "Server 2008 R2" ...; "Unknown" for another type or no
// version word.
const char* getWinDescription(const WINVER_FLAGS* version);
// "i386", "amd64", "ia64" for platforms 1 to 3, else "Unknown".
const char* getPlatformDescription(uint32_t platform);

// Set when the user answers a question of that kind with "ignore all":
// the driver image, the driver package file, the CAB archive. Each
// adaptation run clears them at its start (P2_ClearAskOnce).
extern bool g_bIgnoreAskVmIso;
extern bool g_bIgnoreAskFile;
extern bool g_bIgnoreAskWinCab;
void P2_ClearAskOnce();

// Log lines of the file steps of the physical-hardware adaptation.
inline constexpr char sP2P_ActErr_ExtractOk[] = "Extracting '%s' from '%s' to '%s' ... Ok\n";
inline constexpr char sP2P_ActErr_ExtractFailed[] =
    "!!!Warning: Extracting '%s' to '%s' ... Failed, Error: 0x%x ('%s')\n";
inline constexpr char sP2P_ActErr_ExtractFileNotFound[] =
    "!!!Warning: Extracting '%s' to '%s' ... File not found\n";
inline constexpr char sP2P_ActErr_ExtractFileExists[] =
    "Extracting '%s' to '%s' ... File already exists\n";
inline constexpr char sP2P_ActErr_BackupOk[] = "Backuping '%s' to '%s' ... Ok\n";
inline constexpr char sP2P_ActErr_BackupFailed[] =
    "!!!Warning: Backuping '%s' to '%s' ... Failed, Error: 0x%x ('%s')\n";
inline constexpr char sP2P_ActErr_BackupFileNotFound[] =
    "!!!Warning: Backuping '%s' to '%s' ... File not found\n";
inline constexpr char sP2P_ActErr_CopyOk[] = "Copy '%s' to '%s' ... Ok\n";
inline constexpr char sP2P_ActErr_CopyFailed[] =
    "!!!Warning: Copy '%s' to '%s' ... Failed, Error: 0x%x ('%s')\n";
inline constexpr char sP2P_ActErr_CopyFileNotFound[] =
    "!!!Warning: Copy '%s' to '%s' ... File not found\n";
// Stands for the error text when the error table has none.
inline constexpr char sP2P_ActErr_DescNotAvailable[] = "Description is not available";
