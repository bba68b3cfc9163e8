// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the VMDK tests: creating images through the library, writing
// and reading patterns, and asking qemu-img about the result.
#pragma once
#include <fstream>
#include <sstream>

#include "engine/imagemgm/src/base/imdisk.h"
#include "engine/imagemgm/src/vmdk/vmdkdisk.h"
#include "engine/imagemgm/src/vmdk/vmdkformat.h"
#include "engine/imagemgm/tests/image_test_support.h"
#include "engine/imagemgm/tests/vim_test_support.h"

namespace vimtest {

// The size is in sectors, not bytes. With adapter 0 validFlags is 0x8 alone; any other adapter
// makes it 0x18.
inline VIM::VimCreationInfo VmdkInfo(uint64_t sectors, uint32_t createType,
                                     uint32_t adapter = VIM::VMDK_ADAPTER_IDE,
                                     uint32_t stateFlags = 0) {
  VIM::VimCreationInfo info{};
  info.size = sectors;
  VIM::VmdkFormatInfo* f = VIM::AsVmdk(&info.formatInfo);
  f->createType = createType;
  f->adapterType = adapter;
  f->validFlags = 0x8 | (adapter ? 0x10 : 0);
  f->stateFlags = stateFlags;
  return info;
}

class VmdkTest : public ImageTest {
 protected:
  // A failure is recorded but does not stop the test, and the result is then null, so callers
  // check it with ASSERT_NE before use. They also close the disk themselves.
  VIM::VimDisk* Create(const std::string& name, uint64_t sectors, uint32_t createType,
                       uint32_t stateFlags = 0, VIM::VimDisk* parent = nullptr) {
    VIM::VimCreationInfo info = VmdkInfo(sectors, createType, VIM::VMDK_ADAPTER_IDE, stateFlags);
    VIM::VimDisk* disk = nullptr;
    const uint32_t rc = VIM::CreateVimDisk(&param, Path(name).c_str(), nullptr, 0,
                                           VIM::VIM_FORMAT_VMDK, 0, &info, parent, &disk);
    EXPECT_EQ(rc, 0u) << name;
    return disk;
  }
  // qemu-img compare of the image with a raw file: "identical" and exit 0.
  void ExpectIdentical(const std::string& image, const std::string& raw) {
    // Starts at -1 so that a command that never set a code cannot pass for a success.
    int rc = -1;
    const std::string out =
        QemuImg("compare -f vmdk -F raw " + Quote(Path(image)) + " " + Quote(Path(raw)), &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("Images are identical."), std::string::npos) << out;
  }
  void ExpectCheckClean(const std::string& image) { ExpectQemuCheckClean("vmdk", image); }
  // Reads the whole file unchanged, so an index into the string is also a byte offset in the
  // image. Sparse images can therefore be searched for their embedded descriptor.
  std::string Text(const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Any sector can be read as a header, which is how the footer of a stream image is examined. The
  // struct starts zeroed, so a missing or short file gives zero fields and not stray memory.
  VIM::VMDKSparseHeader Header(const std::string& name, uint64_t at = 0) {
    VIM::VMDKSparseHeader h{};
    std::ifstream in(Path(name), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(at));
    in.read(reinterpret_cast<char*>(&h), sizeof h);
    return h;
  }
  // Decodes little-endian on any host; bytes past the end of the file read as 0.
  uint32_t U32At(const std::string& name, uint64_t at) {
    uint8_t b[4] = {};
    std::ifstream in(Path(name), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(at));
    in.read(reinterpret_cast<char*>(b), 4);
    return le::get<uint32_t>(b);
  }
  void PatchU32(const std::string& name, uint64_t at, uint32_t value) {
    // Opening for both input and output keeps the rest of the file; output alone would empty it.
    std::fstream f(Path(name), std::ios::binary | std::ios::in | std::ios::out);
    uint8_t b[4];
    le::put<uint32_t>(b, value);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(reinterpret_cast<char*>(b), 4);
  }
  void PatchU64(const std::string& name, uint64_t at, uint64_t value) {
    std::fstream f(Path(name), std::ios::binary | std::ios::in | std::ios::out);
    uint8_t b[8];
    le::put<uint64_t>(b, value);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(reinterpret_cast<char*>(b), 8);
  }
};

}  // namespace vimtest
