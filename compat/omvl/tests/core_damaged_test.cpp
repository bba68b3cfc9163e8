// SPDX-License-Identifier: GPL-2.0-or-later
// Volumes that are not whole: cut short by a partition smaller than the
// file system, or with a damaged boot sector or volume header. The check
// reports them as damaged volumes of their kind (never as "no file
// system"), mounting names their kind, and move, copy and resize refuse a
// volume cut short, changing nothing.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/fsctl_records.h"
#include "compat/omvl/src/fsdriver.h"
#include "compat/omvl/tests/testutil.h"
#include "prim/byteorder.h"
#include "testsupport/needs.h"

namespace core_damaged_test {

namespace {

using namespace omvltest;

constexpr uint64_t MiB = 1 << 20;
constexpr uint64_t kStart = MiB;  // the partition's place on the disk

const omvl::FsDriver* Driver(const char* name) {
  for (const omvl::FsDriver* d : omvl::Drivers())
    if (std::strcmp(d->name, name) == 0) return d;
  return nullptr;
}

bool HaveToolsFor(const std::string& fs) {
  if (fs == "ntfs") return HaveTool("mkntfs") && HaveTool("ntfscp") && HaveTool("ntfsfix");
  if (fs == "fat32") return HaveTool("mkfs.fat") && HaveTool("mcopy") && HaveTool("fsck.fat");
  return true;  // HFS+: our own formatter
}

// A volume of `bytes` with a file on it, made by the file system's own
// tools where there are any. Empty on success, else what failed.
std::string MakeVolume(const std::string& fs, const std::string& path, uint64_t bytes,
                       TempDir& dir) {
  if (!MakeSparseFile(path, bytes)) return "no file";
  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 511);
  const std::string local = dir.file("file.bin");
  MakeSparseFile(local, 0);
  WriteFileRange(local, 0, data.data(), data.size());
  std::string out, cmd;
  if (fs == "fat32") {
    cmd = "mkfs.fat -F 32 -s 1 -n CUT " + Quote(path) + " && MTOOLS_SKIP_CHECK=1 mcopy -i " +
          Quote(path) + " " + Quote(local) + " ::/FILE.BIN";
  } else if (fs == "ntfs") {
    cmd = "mkntfs -F -Q -L Cut " + Quote(path) + " && ntfscp -q " + Quote(path) + " " +
          Quote(local) + " file.bin";
  } else {
    FileBlock block(path);
    omvl::BlockDev dev(&block);
    omvl::FormatOptions o;
    o.kind = omvl::FsKind::HfsPlus;
    o.label = "Cut";
    if (Driver("HFS+")->Format(dev, o)) return "HFS+ format failed";
    std::unique_ptr<omvl::FsVolume> vol;
    if (Driver("HFS+")->Mount(dev, true, &vol)) return "HFS+ mount failed";
    std::unique_ptr<omvl::FsFile> f;
    uint32_t done = 0;
    if (vol->Create("/file.bin", &f) || f->Write(0, data.data(), uint32_t(data.size()), &done))
      return "HFS+ write failed";
    return "";
  }
  if (Run(cmd, &out) != 0) return cmd + ": " + out;
  return "";
}

// The volume's first `window` bytes at kStart of a disk with a pattern
// around them: a partition that holds only that much of it.
std::string PlaceOnDisk(const std::string& volume, uint64_t window, const std::string& disk) {
  std::vector<uint8_t> v;
  if (!ReadFileRange(volume, 0, window, &v)) return "volume unreadable";
  const uint64_t total = kStart + window + 4 * MiB;
  if (!MakeSparseFile(disk, total) || !FillPattern(disk, 0, total, 7)) return "no disk";
  if (!WriteFileRange(disk, kStart, v.data(), v.size())) return "disk unwritable";
  return "";
}

bool Mentions(const TestMessage& msg, const std::string& a, const std::string& b) {
  for (const std::string& t : msg.texts)
    if (t.find(a) != std::string::npos && t.find(b) != std::string::npos) return true;
  return false;
}

std::vector<std::string> g_trace;
void Collect(void*, int, const char* format, va_list args) {
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, format, args);
  g_trace.push_back(buf);
}
bool Traced(const std::string& a, const std::string& b) {
  for (const std::string& t : g_trace)
    if (t.find(a) != std::string::npos && t.find(b) != std::string::npos) return true;
  return false;
}

// --- volumes cut short -------------------------------------------------------

struct CutCase {
  const char* name;
  const char* fs;
  uint64_t bytes;
  uint32_t bits;        // the library's type bits of the kind
  const char* display;  // how the library names it
  const char* oracle;   // the outside check that must call the cut volume damaged
};

const CutCase kCut[] = {
    {"Fat32", "fat32", 40 * MiB, 0x8, "FAT32", "fsck.fat -n "},
    {"Ntfs", "ntfs", 32 * MiB, 0x2, "NTFS", "ntfsfix -n "},
    {"Hfsplus", "hfsplus", 24 * MiB, 0x20, "HFS+", nullptr},
};

class CoreCutShort : public ::testing::TestWithParam<CutCase> {};

TEST_P(CoreCutShort, CheckCallsItAnErrorAndMoveCopyResizeRefuseIt) {
  const CutCase& c = GetParam();
  if (!HaveToolsFor(c.fs)) VX_MISSING() << "needs the tools of " << c.fs;
  TempDir dir;
  const std::string volume = dir.file("volume.img"), disk = dir.file("disk.img");
  ASSERT_EQ(MakeVolume(c.fs, volume, c.bytes, dir), "");
  const uint64_t window = c.bytes * 6 / 10 / 512 * 512;  // cut to 60%
  ASSERT_EQ(PlaceOnDisk(volume, window, disk), "");
  const uint64_t diskBytes = kStart + window + 4 * MiB;
  if (c.oracle && HaveTool(std::string(c.oracle).substr(0, std::string(c.oracle).find(' ')))) {
    // The outside tool agrees that what is left is not a sound volume.
    const std::string part = dir.file("part.img");
    std::vector<uint8_t> v;
    ASSERT_TRUE(ReadFileRange(disk, kStart, window, &v));
    ASSERT_TRUE(MakeSparseFile(part, 0));
    ASSERT_TRUE(WriteFileRange(part, 0, v.data(), v.size()));
    std::string out;
    EXPECT_NE(omvltest::Run(c.oracle + Quote(part), &out), 0) << out;
  }
  const uint64_t before = HashFileRange(disk, 0, diskBytes);

  // The check: an error of the volume, named, with nothing repaired.
  for (bool repair : {false, true}) {
    FileBlock block(disk, kStart, window, 512, !repair);
    TestMessage msg;
    OMVL::OptCheck opt{};
    opt.fixErrors = repair;
    uint32_t report[4] = {};
    EXPECT_EQ(OMVL::CheckFs(c.bits, Mm(), Strings(), &block, Time(), &msg, &opt, "", report),
              OMVL::OMVL_E_VOLUME_TRUNCATED);
    EXPECT_EQ(report[0], 1u);
    EXPECT_TRUE(Mentions(msg, c.display, "larger than the space under it"))
        << ::testing::PrintToString(msg.texts);
    // What is there reads well; only its end is missing.
    EXPECT_FALSE(Mentions(msg, c.display, "cannot be read")) << ::testing::PrintToString(msg.texts);
  }

  // The move, over the window and a target 1 MiB before it.
  {
    FileBlock block(disk, kStart, window);
    block.setBounded(false);
    MemSaver saver;
    TestMessage msg;
    EXPECT_EQ(OMVL::ITE_MoveFs(&block, Mm(), Strings(), Time(), -2048, 0, &msg, &saver, nullptr),
              OMVL::OMVL_E_VOLUME_TRUNCATED);
    EXPECT_TRUE(Mentions(msg, c.display, "not moved")) << ::testing::PrintToString(msg.texts);
    EXPECT_EQ(block.writeCalls, 0u);
    EXPECT_EQ(saver.running, 0);
  }

  // The copy, onto a block large enough for the whole volume.
  {
    const std::string target = dir.file("target.img");
    ASSERT_TRUE(MakeSparseFile(target, c.bytes));
    FileBlock source(disk, kStart, window, 512, true);
    FileBlock dest(target);
    TestMessage msg;
    EXPECT_EQ(OMVL::ITE_CopyFs(&source, Mm(), Strings(), Time(), &dest, 0, 0, &msg, nullptr, 2,
                               nullptr, nullptr),
              OMVL::OMVL_E_VOLUME_TRUNCATED);
    EXPECT_TRUE(Mentions(msg, c.display, "not copied")) << ::testing::PrintToString(msg.texts);
    EXPECT_EQ(dest.writeCalls, 0u);
  }

  // The resize: through the mounted volume where it mounts (read-only, for
  // reading what is left), else already the mount says why.
  {
    FileBlock block(disk, kStart, window);
    OMVL::COMVL vol(Mm());
    uint32_t bits = 0;
    const uint32_t rc = vol.Init(Strings(), &block, 0xFFFFFFFF, Time(), &bits, 0x10, nullptr);
    EXPECT_EQ(bits, c.bits);
    if (rc == 0) {
      TestMessage msg;
      omvl::FsctlShrink shrink{};
      shrink.newSize = window / 2;
      shrink.handler = reinterpret_cast<uintptr_t>(static_cast<OMVL::IMessage*>(&msg));
      uint32_t returned = 0;
      EXPECT_EQ(vol.FsIoControl(OMVL::FSCTL_SHRINK, &shrink, sizeof shrink, nullptr, 0, &returned),
                OMVL::OMVL_E_VOLUME_TRUNCATED);
      EXPECT_TRUE(Mentions(msg, c.display, "not resized")) << ::testing::PrintToString(msg.texts);
      omvl::FsctlGrow grow{};
      grow.newSize = window;
      EXPECT_EQ(vol.FsIoControl(OMVL::FSCTL_GROW, &grow, sizeof grow, nullptr, 0, &returned),
                OMVL::OMVL_E_VOLUME_TRUNCATED);
      uint64_t minSize = 0;
      uint32_t zero = 0;
      EXPECT_EQ(vol.FsIoControl(OMVL::FSCTL_MIN_SIZE, &zero, sizeof zero, &minSize, sizeof minSize,
                                &returned),
                OMVL::OMVL_E_VOLUME_TRUNCATED);
      vol.Dtor();
    } else {
      EXPECT_EQ(rc, OMVL::OMVL_E_VOLUME_TRUNCATED);
    }
  }
  EXPECT_EQ(HashFileRange(disk, 0, diskBytes), before) << "a refused operation changed the disk";
}

INSTANTIATE_TEST_SUITE_P(Kinds, CoreCutShort, ::testing::ValuesIn(kCut),
                         [](const auto& i) { return std::string(i.param.name); });

// The FAT driver mounts a volume cut short for reading only, and its own
// check (which other callers run directly) reports the cut.
TEST(CoreCutShortFat, DriverCheckReportsTheCutAndWritesAreRefused) {
  if (!HaveToolsFor("fat32")) VX_MISSING() << "needs dosfstools and mtools";
  TempDir dir;
  const std::string volume = dir.file("volume.img");
  ASSERT_EQ(MakeVolume("fat32", volume, 40 * MiB, dir), "");
  FileBlock block(volume, 0, 24 * MiB);
  omvl::BlockDev dev(&block);
  std::unique_ptr<omvl::FsVolume> vol;
  EXPECT_EQ(Driver("fat")->Mount(dev, true, &vol), OMVL::OMVL_E_VOLUME_TRUNCATED);
  ASSERT_EQ(Driver("fat")->Mount(dev, false, &vol), 0u);
  omvl::CheckReport report;
  ASSERT_EQ(vol->Check(false, &report, nullptr), 0u);
  EXPECT_EQ(report.errors, 1u);
  ASSERT_EQ(report.lines.size(), 1u);
  EXPECT_NE(report.lines[0].find("larger than the space under it"), std::string::npos);
}

// --- damaged volumes ---------------------------------------------------------

struct DamageCase {
  const char* name;
  const char* fs;
  uint64_t bytes;
  uint64_t window;  // how much of it the partition holds
  std::function<void(const std::string& volume)> damage;
  uint32_t status;
  uint32_t bits;
  const char* display;
  const char* what;  // words of the damage the answer must carry
};

void ZeroBytes(const std::string& path, uint64_t at, size_t n) {
  std::vector<uint8_t> zero(n, 0);
  WriteFileRange(path, at, zero.data(), zero.size());
}

const DamageCase kDamage[] = {
    {"NtfsCutShort", "ntfs", 32 * MiB, 20 * MiB, [](const std::string&) {},
     OMVL::OMVL_E_VOLUME_TRUNCATED, 0x2, "NTFS", "larger than the space under it"},
    {"HfsPrimaryHeaderZeroed", "hfsplus", 16 * MiB, 16 * MiB,
     [](const std::string& v) { ZeroBytes(v, 1024, 512); }, OMVL::OMVL_E_DAMAGED_FS, 0x20, "HFS+",
     "alternate volume header at the end is intact"},
    {"FatSectorSizeZeroed", "fat32", 40 * MiB, 40 * MiB,
     [](const std::string& v) { ZeroBytes(v, 11, 2); }, OMVL::OMVL_E_DAMAGED_FS, 0x8, "FAT32",
     "bytes per sector 0"},
};

class CoreDamaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(CoreDamaged, TheAnswerNamesTheFileSystemAndTheDamage) {
  const DamageCase& c = GetParam();
  if (!HaveToolsFor(c.fs)) VX_MISSING() << "needs the tools of " << c.fs;
  TempDir dir;
  const std::string volume = dir.file("volume.img"), disk = dir.file("disk.img");
  ASSERT_EQ(MakeVolume(c.fs, volume, c.bytes, dir), "");
  c.damage(volume);
  ASSERT_EQ(PlaceOnDisk(volume, c.window, disk), "");
  const uint64_t diskBytes = kStart + c.window + 4 * MiB;
  const uint64_t before = HashFileRange(disk, 0, diskBytes);

  // Recognition, as the engine mounts: the kind's bits and the damage's
  // status, and the damage in the library's trace.
  for (bool readOnly : {true, false}) {
    FileBlock block(disk, kStart, c.window, 512, readOnly);
    OMVL::COMVL vol(Mm());
    uint32_t bits = 0;
    g_trace.clear();
    OMVL::InitOmvlTrace(Collect, 0);
    EXPECT_EQ(vol.Init(Strings(), &block, 0xFFFFFFFF, Time(), &bits, 0x10, nullptr), c.status);
    OMVL::InitOmvlTrace(nullptr, 0);
    EXPECT_EQ(bits, c.bits);
    EXPECT_TRUE(Traced(c.display, c.what)) << ::testing::PrintToString(g_trace);
  }

  // The check, read-only and repairing alike: a damaged volume of its kind.
  for (bool repair : {false, true}) {
    FileBlock block(disk, kStart, c.window, 512, !repair);
    TestMessage msg;
    OMVL::OptCheck opt{};
    opt.fixErrors = repair;
    uint32_t report[4] = {};
    EXPECT_EQ(OMVL::CheckFs(0xFFFFFFFF, Mm(), Strings(), &block, Time(), &msg, &opt, "", report),
              c.status);
    EXPECT_EQ(report[0], 1u);
    EXPECT_TRUE(Mentions(msg, std::string("Damaged ") + c.display, c.what))
        << ::testing::PrintToString(msg.texts);
  }
  EXPECT_EQ(HashFileRange(disk, 0, diskBytes), before) << "looking at a damaged volume changed it";
}

INSTANTIATE_TEST_SUITE_P(Kinds, CoreDamaged, ::testing::ValuesIn(kDamage),
                         [](const auto& i) { return std::string(i.param.name); });

// Blocks that hold no file system at all still answer "unknown", with no
// kind named.
TEST(CoreDamagedNone, PatternIsStillNoFileSystem) {
  TempDir dir;
  const std::string img = dir.file("none.img");
  ASSERT_TRUE(MakeSparseFile(img, 8 * MiB));
  ASSERT_TRUE(FillPattern(img, 0, 8 * MiB, 3));
  FileBlock block(img, 0, 0, 512, true);
  OMVL::COMVL vol(Mm());
  uint32_t bits = 7;
  EXPECT_EQ(vol.Init(Strings(), &block, 0xFFFFFFFF, Time(), &bits, 0x10, nullptr),
            OMVL::OMVL_E_UNKNOWN_FS);
  EXPECT_EQ(bits, 0u);
  OMVL::OptCheck opt{};
  uint32_t report[4] = {};
  EXPECT_EQ(OMVL::CheckFs(0xFFFFFFFF, Mm(), Strings(), &block, Time(), nullptr, &opt, "", report),
            OMVL::OMVL_E_UNKNOWN_FS);
}

}  // namespace

}  // namespace core_damaged_test
