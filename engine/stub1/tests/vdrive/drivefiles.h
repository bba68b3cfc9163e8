// SPDX-License-Identifier: GPL-2.0-or-later
// What the local drive tests share: the record that names a host file,
// every sector of a drive written out as a raw image for cmp and qemu-img
// to judge, and a test over a private folder of images.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/api/stubfileinfo.h"
#include "engine/platform/rwblocks/vimrwblock.h"
#include "engine/stub1/tests/model_fixture.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vxtest {

inline _STUB_FILE_INFO HostDriveFile(const std::string& path) {
  _STUB_FILE_INFO file{};
  file.kind = SFI_HOST_PATH;
  std::strncpy(file.path, path.c_str(), sizeof file.path - 1);
  return file;
}

// Every sector of the drive, in order, into a file.
inline void DumpDrive(VIMRWBlock* drive, const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const uint64_t blocks = drive->GetNumberOfBlocks();
  const uint32_t size = drive->GetBlockSize();
  std::vector<char> buffer(size_t{128} * size);
  for (uint64_t first = 0; first < blocks; first += 128) {
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(128, blocks - first));
    ASSERT_EQ(drive->ReadBlocks(first, buffer.data(), count), 0u) << first;
    out.write(buffer.data(), std::streamsize{count} * size);
  }
}

// The model the engine's file service finds its files through, and a
// folder of images that qemu-img makes and judges.
class ImageFolderTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    VX_NEED_TOOLS("qemu-img", "cmp");
  }
  std::string F(const std::string& name) const { return m_dir.file(name); }

  TempDir m_dir;
};

}  // namespace vxtest
