// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the HFS+ driver's tests: volumes in host files, the Apple
// partition map of images made by xorriso, and small file operations.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/fsdriver.h"
#include "compat/omvl/tests/testutil.h"

namespace hfstest {

// A volume over a window of a host file, with what keeps it alive.
struct Image {
  std::unique_ptr<omvltest::FileBlock> block;
  std::unique_ptr<omvl::BlockDev> dev;
  std::unique_ptr<omvl::FsVolume> vol;
  void Close() {
    vol.reset();
    dev.reset();
    block.reset();
  }
};

const omvl::FsDriver* HfsDriver();

// Byte offset and length of the first partition of the given type in an
// Apple partition map.
bool FindApmPartition(const std::string& path, const std::string& type, uint64_t* offset,
                      uint64_t* length);

// Makes a sparse file of `bytes` and formats all of it.
uint32_t FormatImage(const std::string& path, uint64_t bytes, bool journaled = false,
                     omvl::FsKind kind = omvl::FsKind::HfsPlus, uint32_t clusterSize = 0,
                     const std::string& label = "Test");
uint32_t MountImage(const std::string& path, bool write, Image* img, uint64_t offset = 0,
                    uint64_t length = 0);

uint32_t ReadAll(omvl::FsVolume* vol, const std::string& path, std::string* data);
uint32_t WriteNew(omvl::FsVolume* vol, const std::string& path, const std::string& data);
// Deterministic content of a given size.
std::string Pattern(size_t size, uint32_t seed);
// Runs a command and returns its output (stdout and stderr); *status gets
// its exit status.
std::string Out(const std::string& command, int* status = nullptr);

}  // namespace hfstest
