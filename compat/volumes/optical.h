// SPDX-License-Identifier: GPL-2.0-or-later
// Optical drives, named by their number N as the kernel names them
// ("/dev/srN").
#pragma once
#include <cstdint>
#include <string>

namespace compat::volumes {

// The drive number of an optical drive's device name, or false for any
// other name.
bool OpticalDriveNumber(const std::string& device, uint32_t* number);

// Asks drive number to eject its disc, without waiting; false when there
// is no such drive or it refused.
bool EjectOpticalDrive(uint32_t number);

// Whether a disc of drive number is mounted somewhere.
bool OpticalDriveMounted(uint32_t number);

}  // namespace compat::volumes
