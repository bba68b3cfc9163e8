// SPDX-License-Identifier: GPL-2.0-or-later
// The folder part of a virtual disk's location: the folder with forward
// slashes, one slash at its end, the Hyper-V writers' subfolder, the
// length asked without a buffer, and nothing written past it.
#include "engine/p2vdb/virtualdisklocation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct LocationCase {
  uint32_t kind;
  const char* folder;
  const char* location;
};

TEST(VirtualDiskLocation, FolderPartByWriterKind) {
  const LocationCase cases[] = {
      {16, "C:\\VMs", "C:/VMs/Virtual Hard Disks/"},
      {8, "C:\\VMs\\", "C:/VMs/Virtual Hard Disks/"},
      {1, "/a/b/", "/a/b/"},
      {1, "/a/b", "/a/b/"},
      {4, "\\\\srv\\share", "//srv/share/"},
      {16, "", "Virtual Hard Disks/"},
      {1, "", ""},
      {32, "D:\\VMs/x\\", "D:/VMs/x/"},
  };
  for (const LocationCase& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " kind " + std::to_string(c.kind));
    const uint32_t length = VM::GetVirtualDiskLocation(c.kind, c.folder, nullptr);
    EXPECT_EQ(length, std::strlen(c.location));
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(VM::GetVirtualDiskLocation(c.kind, c.folder, buffer), length);
    EXPECT_EQ(std::string(buffer, length), c.location);
    EXPECT_EQ(buffer[length], '#') << "no terminator is written";
  }
  EXPECT_EQ(VM::GetVirtualDiskLocation(16, "C:\\VMs", nullptr), 26u);
}

TEST(VirtualDiskLocation, ANullFolderGivesNothing) {
  for (const uint32_t kind : {1u, 8u, 16u}) {
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(VM::GetVirtualDiskLocation(kind, nullptr, buffer), 0u);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "########");
    EXPECT_EQ(VM::GetVirtualDiskLocation(kind, nullptr, nullptr), 0u);
  }
}

}  // namespace
