// SPDX-License-Identifier: GPL-2.0-or-later
// The layout check (VIM_IOCTL_CHECK_LAYOUT) against images that qemu-img
// makes: each sound one passes, as qemu-img finds it sound, and each one
// spoiled in one way fails, either at its open or at the check, where
// qemu-img (when it looks at that structure at all) fails it too.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/imagemgm/src/qvhd/qvhddiskinfo.h"
#include "engine/imagemgm/tests/vim_test_support.h"

namespace layoutcheck_test {

namespace {

using namespace vimtest;
using namespace VIM;

// How qemu-img judges a format: `check` where it has one; for VHD, which
// it cannot check, whether `info` opens the image.
enum class Oracle { Check, Info };

struct Format {
  const char* name;
  const char* convert;  // qemu-img convert options
  Oracle oracle;
};

const Format kSparse{"sparse.vmdk", "-O vmdk -o subformat=monolithicSparse", Oracle::Check};
const Format kStream{"stream.vmdk", "-O vmdk -o subformat=streamOptimized", Oracle::Check};
const Format kDynamic{"dynamic.vhd", "-O vpc -o subformat=dynamic", Oracle::Info};
const Format kFixed{"fixed.vhd", "-O vpc -o subformat=fixed", Oracle::Info};
const Format kVhdx{"image.vhdx", "-O vhdx", Oracle::Check};

// The damages below are Python over `p`, the image's path, and `f`, the
// image open for update.

// VMDK: the first entry of the first grain table (of the redundant one too
// when `both`) pointed far past the file's end.
constexpr char kGrainPastEnd[] =
    "h = f.read(512)\n"
    "if struct.unpack_from('<Q', h, 56)[0] == 0xFFFFFFFFFFFFFFFF:\n"
    "    f.seek(os.path.getsize(p) - 1024); h = f.read(512)\n"
    "gd, rgd = struct.unpack_from('<Q', h, 56)[0], struct.unpack_from('<Q', h, 48)[0]\n"
    "redundant = struct.unpack_from('<I', h, 8)[0] & 2 and rgd != 0\n"
    "for d in [gd, rgd] if redundant else [gd]:\n"
    "    f.seek(d * 512); gt, = struct.unpack('<I', f.read(4))\n"
    "    f.seek(gt * 512); f.write(struct.pack('<I', 0x7FFFFFFF))\n";
// VMDK: only the redundant table's first entry changed.
constexpr char kRedundantDiffers[] =
    "h = f.read(512)\n"
    "rgd, = struct.unpack_from('<Q', h, 48)\n"
    "f.seek(rgd * 512); gt, = struct.unpack('<I', f.read(4))\n"
    "f.seek(gt * 512); e, = struct.unpack('<I', f.read(4))\n"
    "f.seek(gt * 512); f.write(struct.pack('<I', e + 128))\n";
// Stream-optimized VMDK: grain 0's compressed record names another grain.
constexpr char kRecordOfAnotherGrain[] =
    "h = f.read(512)\n"
    "if struct.unpack_from('<Q', h, 56)[0] == 0xFFFFFFFFFFFFFFFF:\n"
    "    f.seek(os.path.getsize(p) - 1024); h = f.read(512)\n"
    "gd, = struct.unpack_from('<Q', h, 56)\n"
    "f.seek(gd * 512); gt, = struct.unpack('<I', f.read(4))\n"
    "f.seek(gt * 512); e, = struct.unpack('<I', f.read(4))\n"
    "f.seek(e * 512); f.write(struct.pack('<Q', 4096))\n";
// VHD: the footer at the end with a wrong checksum.
constexpr char kFooterChecksum[] =
    "f.seek(os.path.getsize(p) - 512 + 64); b = f.read(1)\n"
    "f.seek(os.path.getsize(p) - 512 + 64); f.write(bytes([b[0] ^ 0x5A]))\n";
// VHD: the dynamic header with a wrong checksum.
constexpr char kHeaderChecksum[] =
    "f.seek(os.path.getsize(p) - 512 + 16); h, = struct.unpack('>Q', f.read(8))\n"
    "f.seek(h + 36); b = f.read(1)\n"
    "f.seek(h + 36); f.write(bytes([b[0] ^ 0x5A]))\n";
// VHD: the table entry of block 0 far past the file's end.
constexpr char kBatPastEnd[] =
    "f.seek(os.path.getsize(p) - 512 + 16); h, = struct.unpack('>Q', f.read(8))\n"
    "f.seek(h + 16); t, = struct.unpack('>Q', f.read(8))\n"
    "f.seek(t); f.write(struct.pack('>I', 0x7FFFFFFF))\n";
// VHD: the last used block entered over the first one too.
constexpr char kBatOverlap[] =
    "f.seek(os.path.getsize(p) - 512 + 16); h, = struct.unpack('>Q', f.read(8))\n"
    "f.seek(h + 16); t, = struct.unpack('>Q', f.read(8)); f.seek(h + 28)\n"
    "n, = struct.unpack('>I', f.read(4)); f.seek(t)\n"
    "e = struct.unpack('>%dI' % n, f.read(4 * n))\n"
    "used = [i for i in range(n) if e[i] != 0xFFFFFFFF]\n"
    "f.seek(t + 4 * used[-1]); f.write(struct.pack('>I', e[used[0]]))\n";
// VHDX: the first header's checksum.
constexpr char kHeaderCrc[] =
    "f.seek(65536 + 4); b = f.read(1)\n"
    "f.seek(65536 + 4); f.write(bytes([b[0] ^ 0x5A]))\n";
// VHDX: a byte of the second region table copy's entries.
constexpr char kRegionCrc[] =
    "f.seek(262144 + 20); b = f.read(1)\n"
    "f.seek(262144 + 20); f.write(bytes([b[0] ^ 0x5A]))\n";
// VHDX: the block table's first entry, fully present, far past the end.
constexpr char kVhdxBatPastEnd[] =
    "import uuid\n"
    "f.seek(196608); r = f.read(65536); n, = struct.unpack_from('<I', r, 8)\n"
    "bat = uuid.UUID('2dc27766-f623-4200-9d64-115e9bfd4a08')\n"
    "e = [struct.unpack_from('<16sQI', r, 16 + 32 * i) for i in range(n)]\n"
    "o = [x[1] for x in e if uuid.UUID(bytes_le=x[0]) == bat][0]\n"
    "f.seek(o); f.write(struct.pack('<Q', (0x7FFFF << 20) | 6))\n";
// Any image: cut to half its length.
constexpr char kTruncated[] = "f.truncate(os.path.getsize(p) // 2)\n";

struct Damage {
  const char* what;
  const Format* format;
  const char* script;
  bool qemuSees;  // qemu-img fails the image for this damage
};

class LayoutCheck : public VimTest {
 protected:
  void SetUp() override {
    VimTest::SetUp();
    REQUIRE_QEMU_IMG();
    VX_NEED_TOOLS("python3");
  }
  std::string Run(const std::string& command, int* rc) {
    std::string out;
    *rc = vxtest::RunCommand(command, &out);
    return out;
  }
  // A 24 MiB source with data at its start, in its middle and at its end,
  // converted into the format as `name` (the format's own name when empty).
  void Make(const Format& f, const std::string& name = "") {
    if (!FileExists(Path("src.raw"))) {
      int rc = 0;
      const std::string out =
          Run("qemu-img create -q -f raw " + Quote(Path("src.raw")) + " 24M && qemu-io -f raw " +
                  "-c 'write -P 0xab 0 64k' -c 'write -P 0x3c 9M 100k' " +
                  "-c 'write -P 0x77 24512k 64k' " + Quote(Path("src.raw")),
              &rc);
      ASSERT_EQ(rc, 0) << out;
    }
    if (!FileExists(Path(f.name))) {
      int rc = 0;
      const std::string out = QemuImg("convert -q -f raw " + std::string(f.convert) + " " +
                                          Quote(Path("src.raw")) + " " + Quote(Path(f.name)),
                                      &rc);
      ASSERT_EQ(rc, 0) << out;
    }
    if (!name.empty())
      std::filesystem::copy_file(Path(f.name), Path(name),
                                 std::filesystem::copy_options::overwrite_existing);
  }
  // Each damage applied to its file, all in one run of Python.
  void Spoil(const std::vector<std::pair<std::string, const char*>>& damages) {
    std::string program = "import struct, sys, os\n";
    std::string files;
    for (size_t i = 0; i < damages.size(); ++i) {
      program += "def spoil" + std::to_string(i) + "(p):\n    f = open(p, 'r+b')\n";
      const std::string script = damages[i].second;
      for (size_t at = 0; at < script.size();) {
        const size_t end = script.find('\n', at);
        program += "    " + script.substr(at, end - at) + "\n";
        at = end == std::string::npos ? script.size() : end + 1;
      }
      program += "    f.close()\nspoil" + std::to_string(i) + "(sys.argv[" + std::to_string(i + 1) +
                 "])\n";
      files += " " + Quote(Path(damages[i].first));
    }
    int rc = 0;
    const std::string out = Run("python3 -c " + Quote(program) + files, &rc);
    ASSERT_EQ(rc, 0) << out;
  }
  bool QemuSound(const Format& f, const std::string& name) {
    int rc = 0;
    const std::string verb = f.oracle == Oracle::Check ? "check -q " : "info ";
    QemuImg(verb + Quote(Path(name)), &rc);
    return rc == 0;
  }
  // The check's code, *opened when the image opened; else the open's code.
  // *found: what the check reported.
  uint32_t Check(const std::string& name, VimLayoutCheck* found, bool* opened = nullptr) {
    VimDisk* disk = nullptr;
    const uint32_t open = OpenVimDisk(&param, VIM_FORMAT_ALL, Path(name).c_str(),
                                      VIM_OPEN_READ_ONLY, nullptr, 0, &disk);
    if (opened) *opened = open == 0;
    if (open != 0) return open;
    uint32_t returned = 0;
    const uint32_t rc =
        disk->IoControl(VIM_IOCTL_CHECK_LAYOUT, nullptr, 0, found, sizeof *found, &returned);
    EXPECT_EQ(returned, sizeof *found);
    EXPECT_EQ(disk->Close(), 0u);
    return rc;
  }
};

TEST_F(LayoutCheck, SoundImagesPassAsQemuFindsThem) {
  for (const Format* f : {&kSparse, &kStream, &kDynamic, &kFixed, &kVhdx}) {
    SCOPED_TRACE(f->name);
    Make(*f);
    VimLayoutCheck found{VimLayoutPart::Table, 77};
    EXPECT_EQ(Check(f->name, &found), 0u);
    EXPECT_EQ(found.part, VimLayoutPart::None);
    EXPECT_TRUE(QemuSound(*f, f->name));
  }
}

TEST_F(LayoutCheck, EachDamageFailsWhereQemuSeesIt) {
  const Damage cases[] = {
      {"a grain table entry past the end", &kSparse, kGrainPastEnd, true},
      {"a redundant grain table that differs", &kSparse, kRedundantDiffers, false},
      {"a truncated sparse extent", &kSparse, kTruncated, true},
      {"a stream's grain table entry past the end", &kStream, kGrainPastEnd, true},
      {"a compressed grain that names another grain", &kStream, kRecordOfAnotherGrain, false},
      {"a truncated stream", &kStream, kTruncated, true},
      {"a bad footer checksum", &kDynamic, kFooterChecksum, false},
      {"a bad dynamic header checksum", &kDynamic, kHeaderChecksum, false},
      {"a table entry past the end", &kDynamic, kBatPastEnd, true},
      {"two table entries over one block", &kDynamic, kBatOverlap, false},
      {"a truncated dynamic image", &kDynamic, kTruncated, true},
      {"a fixed image's bad footer checksum", &kFixed, kFooterChecksum, false},
      {"a bad header checksum", &kVhdx, kHeaderCrc, false},
      {"a bad region table copy", &kVhdx, kRegionCrc, false},
      {"a block table entry past the end", &kVhdx, kVhdxBatPastEnd, true},
      {"a truncated VHDX", &kVhdx, kTruncated, true},
  };
  std::vector<std::pair<std::string, const char*>> damages;
  for (const Damage& d : cases) {
    const std::string name = std::to_string(damages.size()) + "-" + d.format->name;
    Make(*d.format, name);
    damages.emplace_back(name, d.script);
  }
  Spoil(damages);
  for (size_t i = 0; i < damages.size(); ++i) {
    const Damage& d = cases[i];
    SCOPED_TRACE(d.what);
    VimLayoutCheck found{};
    bool opened = false;
    const uint32_t rc = Check(damages[i].first, &found, &opened);
    EXPECT_NE(rc, 0u);
    // What opens is failed by the check itself, naming what it found.
    if (opened) {
      EXPECT_EQ(rc, VIM_E_INVALID_IMAGE);
      EXPECT_NE(found.part, VimLayoutPart::None);
    }
    if (d.qemuSees) {
      EXPECT_FALSE(QemuSound(*d.format, damages[i].first));
    }
  }
}

// What the check names: the grain whose entry points past the end, the
// table whose redundant copy differs, the end footer, the block entered
// twice.
TEST_F(LayoutCheck, TheCheckNamesWhatItFound) {
  struct Case {
    const char* what;
    const Format* format;
    const char* script;
    VimLayoutPart part;
    uint64_t entry;
  };
  const Case cases[] = {
      {"grain 0 past the end", &kSparse, kGrainPastEnd, VimLayoutPart::Entry, 0},
      {"the redundant table of grain 0", &kSparse, kRedundantDiffers, VimLayoutPart::Table, 0},
      {"grain 0's record", &kStream, kRecordOfAnotherGrain, VimLayoutPart::Entry, 0},
      {"the end footer", &kDynamic, kFooterChecksum, VimLayoutPart::Head, 0},
      {"block 0 past the end", &kDynamic, kBatPastEnd, VimLayoutPart::Entry, 0},
      // Blocks 0, 4 and 11 hold data; the last one entered over the first.
      {"block 11 over block 0", &kDynamic, kBatOverlap, VimLayoutPart::Entry, 11},
  };
  std::vector<std::pair<std::string, const char*>> damages;
  for (const Case& c : cases) {
    const std::string name = std::to_string(damages.size()) + "-" + c.format->name;
    Make(*c.format, name);
    damages.emplace_back(name, c.script);
  }
  Spoil(damages);
  for (size_t i = 0; i < damages.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    VimLayoutCheck found{};
    EXPECT_EQ(Check(damages[i].first, &found), VIM_E_INVALID_IMAGE);
    EXPECT_EQ(found.part, c.part);
    EXPECT_EQ(found.entry, c.entry);
  }
}

// A format without a walk of its own says so; a short output is refused.
TEST_F(LayoutCheck, OtherFormatsAndShortOutputs) {
  const Format vdi{"image.vdi", "-O vdi", Oracle::Check};
  Make(vdi);
  VimLayoutCheck found{};
  EXPECT_EQ(Check(vdi.name, &found), VIM_E_NOT_SUPPORTED);
  Make(kSparse);
  VimDisk* disk = nullptr;
  ASSERT_EQ(OpenVimDisk(&param, VIM_FORMAT_ALL, Path(kSparse.name).c_str(), VIM_OPEN_READ_ONLY,
                        nullptr, 0, &disk),
            0u);
  uint8_t small[4] = {};
  EXPECT_EQ(disk->IoControl(VIM_IOCTL_CHECK_LAYOUT, nullptr, 0, small, sizeof small, nullptr),
            VIM_E_BAD_ARGUMENT);
  EXPECT_EQ(disk->Close(), 0u);
}

}  // namespace

}  // namespace layoutcheck_test
