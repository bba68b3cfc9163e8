// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/volumes/optical.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "compat/volumes/mounts.h"

namespace compat::volumes {

bool OpticalDriveNumber(const std::string& device, uint32_t* number) {
  static const std::string prefix = "/dev/sr";
  // The bare prefix has no number and is refused, as is any name shorter than the prefix.
  if (device.compare(0, prefix.size(), prefix) != 0 || device.size() == prefix.size()) return false;
  const std::string digits = device.substr(prefix.size());
  // Nine digits give at most 999999999, which fits in uint32_t. The digit check also refuses signs
  // and blanks, which strtoul would accept.
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *number = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
  return true;
}

namespace {
std::string DeviceOf(uint32_t number) { return "/dev/sr" + std::to_string(number); }
}  // namespace

bool EjectOpticalDrive(uint32_t number) {
  const std::string device = DeviceOf(number);
  // With O_NONBLOCK the drive can be opened even when it holds no disc.
  const int fd = open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  // The conditions run in order, so the eject request is sent only to a block device.
  const bool ok = fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && ioctl(fd, CDROMEJECT, 0) == 0;
  close(fd);
  return ok;
}

bool OpticalDriveMounted(uint32_t number) { return !MountPointOf(DeviceOf(number)).empty(); }

}  // namespace compat::volumes
