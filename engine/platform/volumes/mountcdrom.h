// SPDX-License-Identifier: GPL-2.0-or-later
// Optical drives, as the archive code uses them to eject a backup disc:
// the drive number of a folder on the disc, then the ejection.
#pragma once
#include <cstdint>

// The number of the optical drive whose disc holds path; 0, or JRV_E_NO_SUCH_CDROM
// when path is not on an optical disc (or cannot be asked).
uint32_t GetCDROMNumberByMountPath(const char* path, uint32_t* number);
// Asks the drive to eject its disc, without waiting; always 0.
uint32_t EjectCDROM(uint32_t number);
// Non-zero when a disc of the drive is mounted (the user put it back in
// and the system mounted it).
uint32_t IsCDROMmounted(uint32_t number);
uint32_t MountCDROMByPath(uint32_t number, const char* path);
uint32_t GetCDRomsCount();
uint32_t EjectCDROMByPath(const char* path);
uint32_t GetCDROMpath(uint32_t number);
uint32_t GetCDROMDescription();
