// SPDX-License-Identifier: GPL-2.0-or-later
// Damaged and hostile VMDK images, each made from a sound one by qemu-img
// or the library and then spoiled: refused with the library's codes, and
// never read past what the file holds. The fuzz target's seed corpus holds
// the same damage (engine/imagemgm/fuzz/make_seeds.sh).
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "engine/imagemgm/tests/vmdk_test_support.h"

namespace {

using namespace VIM;
using namespace vimtest;

class VmdkDamaged : public VmdkTest {
 protected:
  void Qemu(const std::string& args) {
    int rc = -1;
    const std::string out = QemuImg(args, &rc);
    ASSERT_EQ(rc, 0) << out;
  }
  // qemu's monolithicSparse with data in its first grains; made once.
  void SparseImage(const std::string& name) {
    if (!FileExists(Path("sound-sparse.vmdk"))) {
      Qemu("create -q -f vmdk " + Quote(Path("sound-sparse.vmdk")) + " 8M");
      vxtest::RunShell("qemu-io -c 'write -P 0x5a 0 128k' " + Quote(Path("sound-sparse.vmdk")) +
                       " >/dev/null 2>&1");
    }
    Copy("sound-sparse.vmdk", name);
  }
  // qemu's streamOptimized (compressed grains) of 1 MiB of data; made once.
  void StreamImage(const std::string& name) {
    if (!FileExists(Path("sound-stream.vmdk"))) {
      ASSERT_TRUE(vxtest::WriteFileBytes(Path("src.raw"), std::string(1 << 20, 'q')));
      Qemu("convert -f raw -O vmdk -o subformat=streamOptimized " + Quote(Path("src.raw")) + " " +
           Quote(Path("sound-stream.vmdk")));
    }
    Copy("sound-stream.vmdk", name);
  }
  void Copy(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(Path(from), Path(to), std::filesystem::copy_options::overwrite_existing);
  }
  // Replaces text in a file (same length or not).
  void Replace(const std::string& name, const std::string& from, const std::string& to) {
    std::string text = Text(name);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    ASSERT_TRUE(vxtest::WriteFileBytes(Path(name), text));
  }
  uint64_t Gd(const std::string& name) { return Header(name).gdOffset; }
  uint64_t Rgd(const std::string& name) { return Header(name).rgdOffset; }
  // Byte offset of grain 0's entry in the primary grain table.
  uint64_t Grain0Entry(const std::string& name) { return uint64_t{U32At(name, Gd(name) * 512)} * 512; }
};

TEST_F(VmdkDamaged, RefusedWithTheLibrarysCodes) {
  REQUIRE_QEMU_IMG();
  struct Case {
    const char* what;
    std::function<void()> spoil;  // on "d.vmdk"
    uint32_t open;                // expected code of the open
    uint32_t read;                // then of reading sector 0, when it opens
  };
  const std::string d = "d.vmdk";
  Case cases[] = {
      {"grain table past the end of the file",
       [&] { SparseImage(d); PatchU32(d, Gd(d) * 512, static_cast<uint32_t>(FileSize(Path(d)) / 512 + 10)); },
       VIM_E_INVALID_IMAGE, 0},
      {"grain table over the descriptor",
       [&] { SparseImage(d); PatchU32(d, Gd(d) * 512, 1); },
       VIM_E_INVALID_IMAGE, 0},
      {"grain table over its own directory",
       [&] { SparseImage(d); PatchU32(d, Gd(d) * 512, static_cast<uint32_t>(Gd(d))); },
       VIM_E_INVALID_IMAGE, 0},
      {"redundant directory out of step",
       [&] { SparseImage(d); PatchU32(d, Rgd(d) * 512, U32At(d, Rgd(d) * 512) + 4); },
       VIM_E_INVALID_IMAGE, 0},
      {"grain past the end of the file",
       [&] { SparseImage(d); PatchU32(d, Grain0Entry(d), static_cast<uint32_t>(FileSize(Path(d)) / 512 + 100)); },
       0, VIM_E_BAD_ARGUMENT},
      {"grain over metadata",
       [&] { SparseImage(d); PatchU32(d, Grain0Entry(d), 2); },
       0, VIM_E_INVALID_IMAGE},
      {"grain size 0", [&] { SparseImage(d); PatchU64(d, 20, 0); }, VIM_E_INVALID_IMAGE, 0},
      {"grain size too large", [&] { SparseImage(d); PatchU64(d, 20, 1ull << 40); }, VIM_E_INVALID_IMAGE, 0},
      {"grain tables of a billion entries", [&] { SparseImage(d); PatchU32(d, 44, 1u << 30); }, VIM_E_INVALID_IMAGE, 0},
      {"capacity of 2^60 sectors", [&] { SparseImage(d); PatchU64(d, 12, 1ull << 60); }, VIM_E_INVALID_IMAGE, 0},
      {"directory past the end", [&] { SparseImage(d); PatchU64(d, 56, 1ull << 50); }, VIM_E_INVALID_IMAGE, 0},
      {"descriptor area past the end", [&] { SparseImage(d); PatchU64(d, 28, 1u << 20); }, VIM_E_INVALID_IMAGE, 0},
      {"no descriptor area", [&] { SparseImage(d); PatchU64(d, 36, 0); }, VIM_E_INVALID_IMAGE, 0},
      {"overhead past the end", [&] { SparseImage(d); PatchU64(d, 64, 1u << 30); }, VIM_E_INVALID_IMAGE, 0},
      {"descriptor without parentCID", [&] { SparseImage(d); Replace(d, "parentCID=", "parentXID="); },
       VIM_E_INVALID_IMAGE, 0},
      {"descriptor of version 4", [&] { SparseImage(d); Replace(d, "version=1", "version=4"); },
       VIM_E_INVALID_IMAGE, 0},
      {"unknown compression",
       [&] {
         StreamImage(d);
         std::fstream f(Path(d), std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(77);
         f.put(2);
       },
       VIM_E_NO_COMPRESSION, 0},
      {"compressed grain of another sector",
       [&] {
         StreamImage(d);
         PatchU64(d, uint64_t{U32At(d, Grain0Entry(d))} * 512, 128);  // the record's lba
       },
       0, VIM_E_INVALID_IMAGE},
      {"compressed grain larger than the file",
       [&] {
         StreamImage(d);
         PatchU32(d, uint64_t{U32At(d, Grain0Entry(d))} * 512 + 8, 100000);  // the record's size
       },
       0, VIM_E_INVALID_IMAGE},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(Path(d).c_str());
    c.spoil();
    if (HasFatalFailure()) return;
    uint32_t rc = 0;
    VimDisk* disk = Open(d, VIM_OPEN_READ_ONLY, &rc);
    EXPECT_EQ(rc, c.open);
    if (!disk) continue;
    std::vector<uint8_t> buffer(512);
    EXPECT_EQ(disk->Read(0, 1, buffer.data()), c.read);
    EXPECT_EQ(disk->Close(), 0u);
  }
}

TEST_F(VmdkDamaged, ExtentNamesStayInTheImagesFolder) {
  REQUIRE_QEMU_IMG();
  Qemu("create -q -f vmdk -o subformat=monolithicFlat " + Quote(Path("t.vmdk")) + " 1M");
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0700), 0);
  ASSERT_EQ(::link(Path("t-flat.vmdk").c_str(), Path("sub/t-flat.vmdk").c_str()), 0);
  const std::string sound = Text("t.vmdk");
  struct Case {
    const char* name;
    uint32_t rc;
  } cases[] = {
      {"/etc/passwd", VIM_E_INVALID_IMAGE},
      {"../t-flat.vmdk", VIM_E_INVALID_IMAGE},
      {"sub/../t-flat.vmdk", VIM_E_INVALID_IMAGE},
      {"..\\t-flat.vmdk", VIM_E_INVALID_IMAGE},
      {"C:\\t-flat.vmdk", VIM_E_INVALID_IMAGE},
      {"sub//t-flat.vmdk", VIM_E_INVALID_IMAGE},
      {"\\t-flat.vmdk", VIM_E_INVALID_IMAGE},
      {"", VIM_E_INVALID_IMAGE},
      {"sub/t-flat.vmdk", 0},  // a folder below the image's is its own
      {"sub\\t-flat.vmdk", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = sound;
    text.replace(text.find("\"t-flat.vmdk\""), 13, std::string("\"") + c.name + "\"");
    ASSERT_TRUE(vxtest::WriteFileBytes(Path("t.vmdk"), text));
    uint32_t rc = 0;
    VimDisk* disk = Open("t.vmdk", VIM_OPEN_READ_ONLY, &rc);
    EXPECT_EQ(rc, c.rc);
    if (disk) {
      EXPECT_EQ(disk->Close(), 0u);
    }
  }
}

TEST_F(VmdkDamaged, ExtentFilesMustBeRegularAndLargeEnough) {
  REQUIRE_QEMU_IMG();
  Qemu("create -q -f vmdk -o subformat=monolithicFlat " + Quote(Path("t.vmdk")) + " 1M");
  uint32_t rc = 0;
  // A flat file shorter than its extent line.
  ASSERT_EQ(::truncate(Path("t-flat.vmdk").c_str(), 4096), 0);
  EXPECT_EQ(Open("t.vmdk", VIM_OPEN_READ_ONLY, &rc), nullptr);
  EXPECT_EQ(rc, VIM_E_INVALID_IMAGE);
  // A link in the folder to a device.
  ASSERT_EQ(::unlink(Path("t-flat.vmdk").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", Path("t-flat.vmdk").c_str()), 0);
  EXPECT_EQ(Open("t.vmdk", VIM_OPEN_READ_ONLY, &rc), nullptr);
  EXPECT_EQ(rc, VIM_E_INVALID_IMAGE);
  EXPECT_TRUE(log.Said("not a regular file"));
  // A ZERO extent is not supported.
  Qemu("create -q -f vmdk -o subformat=monolithicFlat " + Quote(Path("z.vmdk")) + " 1M");
  std::string text = Text("z.vmdk");
  text.replace(text.find("# The Disk"), 0, "RW 16 ZERO\n\n");
  ASSERT_TRUE(vxtest::WriteFileBytes(Path("z.vmdk"), text));
  EXPECT_EQ(Open("z.vmdk", VIM_OPEN_READ_ONLY, &rc), nullptr);
  EXPECT_EQ(rc, VIM_E_NOT_SUPPORTED);
  // A sparse extent line larger than what its tables address.
  Qemu("create -q -f vmdk -o subformat=twoGbMaxExtentSparse " + Quote(Path("s.vmdk")) + " 1M");
  text = Text("s.vmdk");
  text.replace(text.find("RW 2048 SPARSE"), 14, "RW 100000 SPARSE");
  ASSERT_TRUE(vxtest::WriteFileBytes(Path("s.vmdk"), text));
  EXPECT_EQ(Open("s.vmdk", VIM_OPEN_READ_ONLY, &rc), nullptr);
  EXPECT_EQ(rc, VIM_E_INVALID_IMAGE);
}

TEST_F(VmdkDamaged, StreamsWithoutASoundFooter) {
  for (const char* what : {"truncated", "flags differ"}) {
    SCOPED_TRACE(what);
    VimDisk* disk = Create("f.vmdk", 131072, VMDK_CT_STREAM_OPTIMIZED);
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(disk->Close(), 0u);
    const uint64_t size = FileSize(Path("f.vmdk"));
    if (std::string(what) == "truncated") ASSERT_EQ(::truncate(Path("f.vmdk").c_str(), size - 512), 0);
    else PatchU32("f.vmdk", size - 1024 + 8, 0x30003);
    uint32_t rc = 0;
    EXPECT_EQ(Open("f.vmdk", VIM_OPEN_READ_ONLY, &rc), nullptr);
    EXPECT_EQ(rc, VIM_E_INVALID_IMAGE);
  }
}

TEST_F(VmdkDamaged, TextThatIsNoDescriptorIsNotAVmdk) {
  ASSERT_TRUE(vxtest::WriteFileBytes(Path("tiny.vmdk"), std::string("abc")));
  ASSERT_TRUE(vxtest::WriteFileBytes(Path("note.vmdk"), std::string(2000, 'z')));
  for (const char* name : {"tiny.vmdk", "note.vmdk"}) {
    uint32_t rc = 0;
    EXPECT_EQ(Open(name, VIM_OPEN_READ_ONLY, &rc), nullptr);
    EXPECT_EQ(rc, VIM_E_UNKNOWN_FORMAT) << name;
  }
  // A sparse file whose descriptor cannot be read is a damaged VMDK.
  VimDisk* disk = Create("e.vmdk", 2048, VMDK_CT_MONOLITHIC_SPARSE);
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(disk->Close(), 0u);
  std::fstream f(Path("e.vmdk"), std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(512);
  const std::string junk = "RW 1x SPARSE \"e.vmdk\"\n";
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  f.close();
  uint32_t rc = 0;
  EXPECT_EQ(Open("e.vmdk", VIM_OPEN_READ_ONLY, &rc), nullptr);
  EXPECT_EQ(rc, VIM_E_INVALID_IMAGE);
}

}  // namespace
