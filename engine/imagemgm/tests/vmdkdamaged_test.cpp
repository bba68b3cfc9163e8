// SPDX-License-Identifier: GPL-2.0-or-later
// Damaged and hostile VMDK images, each made from a sound one by qemu-img
// or the library and then spoiled: refused with the library's codes, and
// never read past what the file holds. The fuzz target's seed corpus holds
// the same damage (engine/imagemgm/fuzz/make_seeds.sh).
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "engine/imagemgm/tests/vmdk_test_support.h"
#include "testsupport/command.h"

namespace {

using namespace VIM;
using namespace vimtest;

class VmdkDamaged : public VmdkTest {
 protected:
  // The ASSERT leaves only this helper. The test is marked as failed but runs on, so a broken
  // setup can also bring later failures.
  void Qemu(const std::string& args) {
    int rc = -1;
    const std::string out = QemuImg(args, &rc);
    ASSERT_EQ(rc, 0) << out;
  }
  // qemu's monolithicSparse with data in its first grains; made once.
  void SparseImage(const std::string& name) {
    if (!FileExists(Path("sound-sparse.vmdk"))) {
      Qemu("create -q -f vmdk " + Quote(Path("sound-sparse.vmdk")) + " 8M");
      // 128k covers the first two grains of 64 KiB, so grain 0 is allocated and its table entry
      // points at real data, as the grain cases below need.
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
  // Overwriting matters because the cases reuse one file name: every copy wipes out the damage of
  // the case before.
  void Copy(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(Path(from), Path(to),
                               std::filesystem::copy_options::overwrite_existing);
  }
  // Replaces text in a file (same length or not).
  void Replace(const std::string& name, const std::string& from, const std::string& to) {
    std::string text = Text(name);
    const size_t at = text.find(from);
    // Stops a case from continuing with an image that was never changed. Only the first match is
    // replaced.
    ASSERT_NE(at, std::string::npos) << from;
    // Inside a sparse image the new text must be as long as the old, or all directories and grains
    // behind it shift. "parentCID=" and "parentXID=" both have ten characters.
    text.replace(at, from.size(), to);
    ASSERT_TRUE(vxtest::WriteFileBytes(Path(name), text));
  }
  uint64_t Gd(const std::string& name) { return Header(name).gdOffset; }
  uint64_t Rgd(const std::string& name) { return Header(name).rgdOffset; }
  // Byte offset of grain 0's entry in the primary grain table.
  uint64_t Grain0Entry(const std::string& name) {
    // Follows two steps: the first directory entry gives the sector of the first grain table,
    // whose first entry belongs to grain 0. The sector is widened before the multiplication, as a
    // 32-bit product would wrap from 4 GiB on.
    return uint64_t{U32At(name, Gd(name) * 512)} * 512;
  }
};

TEST_F(VmdkDamaged, RefusedWithTheLibrarysCodes) {
  REQUIRE_QEMU_IMG();
  const std::string d = "d.vmdk";
  // Opens d.vmdk read-only: the code of the open, then of reading sector 0.
  auto expect = [&](const char* what, uint32_t open, uint32_t read) {
    SCOPED_TRACE(what);
    uint32_t rc = 0;
    VimDisk* disk = Open(d, VIM_OPEN_READ_ONLY, &rc);
    EXPECT_EQ(rc, open);
    // A refused open ends the case here, so the read code in those rows is never used and is
    // simply 0.
    if (!disk) return;
    std::vector<uint8_t> buffer(512);
    // Damage that opening does not notice must show when the first grain is looked up.
    EXPECT_EQ(disk->Read(0, 1, buffer.data()), read);
    EXPECT_EQ(disk->Close(), 0u);
  };

  // Header fields of a sound monolithicSparse image.
  struct Field {
    const char* what;
    // The width must match the field. Writing four bytes into an eight-byte field would leave its
    // upper half as it was.
    uint32_t offset, width;
    uint64_t value;
  } fields[] = {
      {"grain size 0", 20, 8, 0},
      {"grain size too large", 20, 8, 1ull << 40},
      {"grain tables of a billion entries", 44, 4, 1u << 30},
      {"capacity of 2^60 sectors", 12, 8, 1ull << 60},
      {"directory past the end", 56, 8, 1ull << 50},
      {"descriptor area past the end", 28, 8, 1u << 20},
      {"no descriptor area", 36, 8, 0},
      {"overhead past the end", 64, 8, 1u << 30},
  };
  for (const Field& f : fields) {
    // Every row gets a sound copy, so the one patched field is the sole reason for the refusal.
    SparseImage(d);
    if (f.width == 8)
      PatchU64(d, f.offset, f.value);
    else
      PatchU32(d, f.offset, static_cast<uint32_t>(f.value));
    expect(f.what, VIM_E_INVALID_IMAGE, 0);
  }

  // Its descriptor text.
  struct Text {
    const char* what;
    const char* from;
    const char* to;
  } texts[] = {
      {"descriptor without parentCID", "parentCID=", "parentXID="},
      {"descriptor of version 4", "version=1", "version=4"},
  };
  for (const Text& t : texts) {
    SparseImage(d);
    Replace(d, t.from, t.to);
    expect(t.what, VIM_E_INVALID_IMAGE, 0);
  }

  // Its directories and tables.
  const uint32_t sectors = static_cast<uint32_t>(FileSize(Path("sound-sparse.vmdk")) / 512);
  struct Table {
    // Directory damage has to stop the open. A bad entry for a single grain is met only when that
    // grain is read, so those rows open with 0 and fail in the read.
    const char* what;
    // Position and value are functions because they are read from the image itself. They must run
    // after the fresh copy is made, not while the table is built, when d.vmdk still holds the
    // previous damage.
    std::function<uint64_t()> at;  // byte offset of the entry
    std::function<uint32_t()> value;
    uint32_t open, read;
  } tables[] = {
      {"grain table past the end of the file", [&] { return Gd(d) * 512; },
       [&] { return sectors + 10; }, VIM_E_INVALID_IMAGE, 0},
      {"grain table over the descriptor", [&] { return Gd(d) * 512; }, [] { return 1u; },
       VIM_E_INVALID_IMAGE, 0},
      {"grain table over its own directory", [&] { return Gd(d) * 512; },
       [&] { return static_cast<uint32_t>(Gd(d)); }, VIM_E_INVALID_IMAGE, 0},
      {"redundant directory out of step", [&] { return Rgd(d) * 512; },
       [&] { return U32At(d, Rgd(d) * 512) + 4; }, VIM_E_INVALID_IMAGE, 0},
      {"grain past the end of the file", [&] { return Grain0Entry(d); },
       [&] { return sectors + 100; }, 0, VIM_E_BAD_ARGUMENT},
      {"grain over metadata", [&] { return Grain0Entry(d); }, [] { return 2u; }, 0,
       VIM_E_INVALID_IMAGE},
  };
  for (const Table& t : tables) {
    SparseImage(d);
    // Both functions finish reading before PatchU32 writes, since arguments are evaluated before
    // the call. The redundant directory case relies on this, as it reads the entry it is about to
    // replace.
    PatchU32(d, t.at(), t.value());
    expect(t.what, t.open, t.read);
  }

  // A compressed image qemu-img made.
  StreamImage(d);
  // Byte 77 is the low byte of the header's compression method, where 1 stands for deflate. The
  // temporary stream closes at the end of the statement, so the change is in the file before it is
  // opened again.
  std::fstream(Path(d), std::ios::binary | std::ios::in | std::ios::out).seekp(77).put(2);
  expect("unknown compression", VIM_E_NO_COMPRESSION, 0);
  StreamImage(d);
  // A compressed grain is stored behind its own starting sector, 64 bits wide. Claiming 128, the
  // start of grain 1, must not let the data pass as grain 0.
  PatchU64(d, uint64_t{U32At(d, Grain0Entry(d))} * 512, 128);  // the record's grain
  expect("compressed grain of another sector", 0, VIM_E_INVALID_IMAGE);
  StreamImage(d);
  PatchU32(d, uint64_t{U32At(d, Grain0Entry(d))} * 512 + 8, 100000);  // the record's size
  expect("compressed grain larger than the file", 0, VIM_E_INVALID_IMAGE);
}

TEST_F(VmdkDamaged, ExtentNamesStayInTheImagesFolder) {
  REQUIRE_QEMU_IMG();
  Qemu("create -q -f vmdk -o subformat=monolithicFlat " + Quote(Path("t.vmdk")) + " 1M");
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0700), 0);
  // The hard link gives the accepted names a real file of the right size in the subfolder, so the
  // last two rows can open.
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
    // The 13 characters are the eleven of the name and its two quotes. Each round edits the sound
    // text, as the name searched for is gone after the first change. "sub/../t-flat.vmdk" leads to
    // an existing file and is refused all the same, so the rule is about the name, not about where
    // it ends up.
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
  // 4096 bytes are left of the 1 MiB that the descriptor line promises; this must fail at the
  // open, not at a later read.
  EXPECT_EQ(Open("t.vmdk", VIM_OPEN_READ_ONLY, &rc), nullptr);
  EXPECT_EQ(rc, VIM_E_INVALID_IMAGE);
  // A link in the folder to a device.
  ASSERT_EQ(::unlink(Path("t-flat.vmdk").c_str()), 0);
  // The old file has to be unlinked first, because symlink does not replace an existing name.
  ASSERT_EQ(::symlink("/dev/zero", Path("t-flat.vmdk").c_str()), 0);
  EXPECT_EQ(Open("t.vmdk", VIM_OPEN_READ_ONLY, &rc), nullptr);
  EXPECT_EQ(rc, VIM_E_INVALID_IMAGE);
  // The code is the same as for the short file, so the log line proves which check refused it.
  EXPECT_TRUE(log.Said("not a regular file"));
  // A ZERO extent is not supported.
  Qemu("create -q -f vmdk -o subformat=monolithicFlat " + Quote(Path("z.vmdk")) + " 1M");
  std::string text = Text("z.vmdk");
  // Replacing zero characters inserts: the extra extent line goes in right before the disk data
  // base, and the existing extent stays.
  text.replace(text.find("# The Disk"), 0, "RW 16 ZERO\n\n");
  ASSERT_TRUE(vxtest::WriteFileBytes(Path("z.vmdk"), text));
  EXPECT_EQ(Open("z.vmdk", VIM_OPEN_READ_ONLY, &rc), nullptr);
  EXPECT_EQ(rc, VIM_E_NOT_SUPPORTED);
  // A sparse extent line larger than what its tables address.
  Qemu("create -q -f vmdk -o subformat=twoGbMaxExtentSparse " + Quote(Path("s.vmdk")) + " 1M");
  text = Text("s.vmdk");
  // The 14 characters are the old line's start. One grain table covers 512 * 128 = 65536 sectors,
  // enough for the real 2048 but not for 100000.
  text.replace(text.find("RW 2048 SPARSE"), 14, "RW 100000 SPARSE");
  ASSERT_TRUE(vxtest::WriteFileBytes(Path("s.vmdk"), text));
  EXPECT_EQ(Open("s.vmdk", VIM_OPEN_READ_ONLY, &rc), nullptr);
  EXPECT_EQ(rc, VIM_E_INVALID_IMAGE);
}

// Counts this process's descriptors through Linux's /proc. The directory being listed has one
// itself, which adds the same to every call, so results should be compared with each other and not
// with a fixed number.
size_t OpenFiles() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(VmdkDamaged, AnOpenThatFailsAfterTheExtentsOpenedClosesThem) {
  REQUIRE_QEMU_IMG();
  // An extent file of its own, and a parent that does not exist.
  Qemu("create -q -f vmdk -o subformat=twoGbMaxExtentFlat " + Quote(Path("t.vmdk")) + " 1M");
  // The descriptor of a flat image is a separate text file, so the longer text shifts no data. The
  // extent stays sound and only the parent is missing.
  Replace("t.vmdk", "createType=", "parentFileNameHint=\"gone.vmdk\"\ncreateType=");
  // Counted after all preparation, so that only a descriptor left by the failed open can change
  // the number.
  const size_t before = OpenFiles();
  uint32_t rc = 0;
  EXPECT_EQ(Open("t.vmdk", VIM_OPEN_READ_ONLY, &rc), nullptr);
  EXPECT_EQ(rc, VIM_E_NO_PARENT);
  EXPECT_EQ(OpenFiles(), before);
}

TEST_F(VmdkDamaged, StreamsWithoutASoundFooter) {
  for (const char* what : {"truncated", "flags differ"}) {
    SCOPED_TRACE(what);
    VimDisk* disk = Create("f.vmdk", 131072, VMDK_CT_STREAM_OPTIMIZED);
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(disk->Close(), 0u);
    // The last two sectors are the footer and the end-of-stream marker. Cutting 512 bytes removes
    // the marker; size - 1024 + 8 is the flags field in the footer, which then differs from the
    // first header's 0x30001.
    const uint64_t size = FileSize(Path("f.vmdk"));
    if (std::string(what) == "truncated")
      ASSERT_EQ(::truncate(Path("f.vmdk").c_str(), size - 512), 0);
    else
      PatchU32("f.vmdk", size - 1024 + 8, 0x30003);
    uint32_t rc = 0;
    EXPECT_EQ(Open("f.vmdk", VIM_OPEN_READ_ONLY, &rc), nullptr);
    EXPECT_EQ(rc, VIM_E_INVALID_IMAGE);
  }
}

TEST_F(VmdkDamaged, TextThatIsNoDescriptorIsNotAVmdk) {
  // Three bytes are fewer than the four of the magic number, and 2000 bytes are plain text with
  // nothing of a descriptor in them. Both must count as some other format, not as a damaged VMDK.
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
  // The embedded descriptor starts at byte 512. The header before it is left intact, so the file
  // is still known as a VMDK, while "1x" is no valid sector count.
  f.seekp(512);
  const std::string junk = "RW 1x SPARSE \"e.vmdk\"\n";
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  // Closing writes out the buffered bytes; without it the open below could still see the sound
  // descriptor.
  f.close();
  uint32_t rc = 0;
  EXPECT_EQ(Open("e.vmdk", VIM_OPEN_READ_ONLY, &rc), nullptr);
  EXPECT_EQ(rc, VIM_E_INVALID_IMAGE);
}

}  // namespace
