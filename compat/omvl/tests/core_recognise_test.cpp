// SPDX-License-Identifier: GPL-2.0-or-later
// Recognition and volume information of volumes made by the file systems'
// own tools; blkid, dumpe2fs, dump.exfat, ntfsinfo and fsck.fat tell what
// the answers must be.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/fsdriver.h"
#include "compat/omvl/tests/testutil.h"
#include "prim/byteorder.h"
#include "testsupport/needs.h"
#include "testsupport/textpattern.h"

namespace core_recognise_test {

namespace {

using namespace omvltest;

// Makes images with outside tools, opens them as block devices and compares what the volume layer
// answers with values cut out of other tools' text output. Field takes a capture from that text
// and Num turns it into a number, with a missing line becoming a value that cannot pass for a real
// count. Most checks go through COMVL, from Init to the volume queries, while the
// CoreSignatureDriver tests call the driver named "signature" directly to reach its mount and its
// position writing.
struct Kind {
  const char* name;  // test name and the file system's own name
  const char* tool;  // needed on the machine
  // Run as a command line after the quoted path has replaced %F. The options must agree with the
  // other fields of the row, such as the label.
  const char* make;  // %F is the image file
  uint64_t bytes;
  omvl::FsKind kind;
  // The three ext kinds share 0x40, so only kind and name tell them apart.
  uint32_t typeBits;
  // Plain ASCII, since the test widens it to UTF-16 one char at a time.
  const char* label;
};

// Other tests pick rows by index: 3 is exFAT, 4 is NTFS and 7 is ext4. Add new rows at the end, or
// change those indexes too.
const Kind kKinds[] = {
    {"fat12", "mkfs.fat", "mkfs.fat -F 12 -n FATTWELVE -i 12AB34CD %F", 4 << 20,
     omvl::FsKind::Fat12, 0x200, "FATTWELVE"},
    {"fat16", "mkfs.fat", "mkfs.fat -F 16 -n FATSIXTEEN -i 1234ABCD %F", 32 << 20,
     omvl::FsKind::Fat16, 0x4, "FATSIXTEEN"},
    {"fat32", "mkfs.fat", "mkfs.fat -F 32 -s 1 -n FATTHIRTY2 -i 0BADF00D %F", 64 << 20,
     omvl::FsKind::Fat32, 0x8, "FATTHIRTY2"},
    {"exfat", "mkfs.exfat", "mkfs.exfat -L ExLabel -c 32K %F", 64 << 20, omvl::FsKind::ExFat, 0x10,
     "ExLabel"},
    {"ntfs", "mkntfs", "mkntfs -F -Q -L NtLabel -c 4096 -p 2048 -H 255 -S 63 %F", 64 << 20,
     omvl::FsKind::Ntfs, 0x2, "NtLabel"},
    {"ext2", "mke2fs", "mke2fs -q -F -t ext2 -L ExtTwo -b 1024 %F", 16 << 20, omvl::FsKind::Ext2,
     0x40, "ExtTwo"},
    {"ext3", "mke2fs", "mke2fs -q -F -t ext3 -L ExtThree -b 4096 %F", 32 << 20, omvl::FsKind::Ext3,
     0x40, "ExtThree"},
    {"ext4", "mke2fs", "mke2fs -q -F -t ext4 -L ExtFour -b 4096 %F", 32 << 20, omvl::FsKind::Ext4,
     0x40, "ExtFour"},
};

// The pattern needs a capture group, as group 1 is the result. Patterns that begin with a newline
// match only at the start of a line, so UUID= is not found inside a longer key, but they cannot
// match the very first line.
std::string Field(const std::string& text, const std::string& pattern) {
  vxtest::PatternGroups m;
  if (vxtest::TextPattern(pattern).Finds(text, &m)) return m[1];
  return "";
}

uint64_t Num(const std::string& s, int base = 10) {
  // Empty text is what Field returns for no match; the largest value then makes the comparison
  // fail, where 0 could agree with a real answer. Text that does not begin with a number makes
  // stoull throw.
  return s.empty() ? UINT64_MAX : std::stoull(s, nullptr, base);
}

// The serial as blkid prints it, as the bytes GetVolumeInfo must give.
std::vector<uint8_t> SerialBytes(const std::string& uuid, omvl::FsKind kind) {
  std::string hex;
  for (char c : uuid)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  // All sixteen bytes are compared, so the eight that are not filled below must come back as zero.
  std::vector<uint8_t> out(16, 0);
  if (kind == omvl::FsKind::Ext2 || kind == omvl::FsKind::Ext3 || kind == omvl::FsKind::Ext4) {
    // The first eight bytes of the UUID, in order.
    for (int i = 0; i < 8; ++i)
      out[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  } else {
    // Numeric serials are stored low byte first: 12AB-34CD loses its dash and becomes CD 34 AB 12,
    // followed by zeros.
    le::put<uint64_t>(out.data(), std::stoull(hex, nullptr, 16));
  }
  return out;
}

std::string Make(const Kind& k, const TempDir& dir) {
  // The file gets its full size before the tool runs, because the tool takes the volume's size
  // from it. Failures are recorded with EXPECT, as ASSERT cannot be used in a function that
  // returns a value; the path is returned even then.
  std::string img = dir.file(std::string(k.name) + ".img");
  EXPECT_TRUE(MakeSparseFile(img, k.bytes));
  std::string cmd = vxtest::TextPattern("%F").Replace(k.make, Quote(img));
  std::string out;
  EXPECT_EQ(omvltest::Run(cmd, &out), 0) << cmd << "\n" << out;
  return img;
}

class CoreRecognise : public ::testing::TestWithParam<Kind> {};

TEST_P(CoreRecognise, KindAndVolumeInfoAgreeWithTheTools) {
  const Kind& k = GetParam();
  if (!HaveTool(k.tool)) VX_MISSING() << "needs " << k.tool;
  TempDir dir;
  std::string img = Make(k, dir);
  FileBlock block(img, 0, 0, 512, true);
  ASSERT_TRUE(block.ok());

  // The driver lookup is checked by itself first, so a wrong kind shows up apart from any trouble
  // in Init.
  omvl::BlockDev dev(&block);
  omvl::FsKind found;
  ASSERT_NE(omvl::FindDriver(dev, &found), nullptr);
  EXPECT_EQ(found, k.kind);

  OMVL::COMVL vol(Mm());
  uint32_t bits = 0;
  ASSERT_EQ(vol.Init(Strings(), &block, 0xFFFFFFFF, Time(), &bits, OMVL::MOUNT_DEFAULT, nullptr),
            0u);
  EXPECT_EQ(bits, k.typeBits);
  uint8_t typeOut[4] = {};
  uint32_t returned = 0;
  ASSERT_EQ(vol.FsIoControl(OMVL::FSCTL_GET_FS_TYPE, nullptr, 0, typeOut, 4, &returned), 0u);
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(le::u32(typeOut), k.typeBits);
  ASSERT_NE(vol.GetFileSystem(), nullptr);
  EXPECT_STREQ(vol.GetFileSystem()->GetName(), k.name);

  uint64_t freeClusters = 0, total = 0;
  uint32_t clusterSize = 0;
  uint8_t serial[16];
  char16_t label[40] = {};
  // The label's room is given in bytes: 40 UTF-16 units make 80.
  ASSERT_EQ(vol.GetVolumeInfo(&freeClusters, &total, &clusterSize, serial, OMVL::STR_TYPE_UTF16,
                              label, sizeof label),
            0u);
  std::u16string want16(k.label, k.label + std::strlen(k.label));
  EXPECT_EQ(std::u16string(label), want16);

  std::string blk;
  // With -p blkid probes the image itself and not its cache, and the export format prints one
  // KEY=value per line, which the patterns below rely on.
  ASSERT_EQ(omvltest::Run("blkid -p -o export " + Quote(img), &blk), 0) << blk;
  EXPECT_EQ(Field(blk, "\nLABEL=([^\n]*)"), k.label);
  std::string uuid = Field(blk, "\nUUID=([^\n]*)");
  ASSERT_FALSE(uuid.empty()) << blk;
  EXPECT_EQ(std::vector<uint8_t>(serial, serial + 16), SerialBytes(uuid, k.kind)) << uuid;

  std::string out;
  // Each tool reports different facts, so the free count is compared only for FAT and ext, and the
  // total for all but FAT.
  switch (k.kind) {
    case omvl::FsKind::Fat12:
    case omvl::FsKind::Fat16:
    case omvl::FsKind::Fat32: {
      omvltest::Run("fsck.fat -n -v " + Quote(img), &out);
      vxtest::PatternGroups m;
      // The tool prints used clusters before all clusters: 3/100 means 97 are free.
      ASSERT_TRUE(vxtest::TextPattern("(\\d+)/(\\d+) clusters").Finds(out, &m)) << out;
      uint64_t used = Num(m[1]), all = Num(m[2]);
      EXPECT_EQ(freeClusters, all - used);
      EXPECT_EQ(clusterSize, Num(Field(out, "(\\d+) bytes per cluster")));
      break;
    }
    case omvl::FsKind::ExFat:
      omvltest::Run("dump.exfat " + Quote(img), &out);
      EXPECT_EQ(total, Num(Field(out, "Cluster Count:\\s+(\\d+)")));
      EXPECT_EQ(clusterSize, Num(Field(out, "Cluster size:\\s+(\\d+)")));
      break;
    case omvl::FsKind::Ntfs:
      omvltest::Run("ntfsinfo -m " + Quote(img), &out);
      EXPECT_EQ(total, Num(Field(out, "Volume Size in Clusters: (\\d+)")));
      EXPECT_EQ(clusterSize, Num(Field(out, "Cluster Size: (\\d+)")));
      break;
    // Takes ext2, ext3 and ext4, where a block stands for a cluster: 16 MiB in blocks of 1024
    // bytes makes 16384.
    default:
      omvltest::Run("dumpe2fs -h " + Quote(img), &out);
      EXPECT_EQ(total, Num(Field(out, "Block count:\\s+(\\d+)")));
      EXPECT_EQ(freeClusters, Num(Field(out, "Free blocks:\\s+(\\d+)")));
      EXPECT_EQ(clusterSize, Num(Field(out, "Block size:\\s+(\\d+)")));
      break;
  }
}

// The row's name becomes the end of the test's name, so it may hold only letters, digits and
// underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(Tools, CoreRecognise, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& i) { return i.param.name; });

// The HFS+ volume inside the Apple partition map of a hybrid image made by
// xorriso: block size 2048, the volume reaching past its partition entry.
TEST(CoreRecogniseHfs, XorrisoHybridImage) {
  if (!HaveTool("xorriso")) VX_MISSING() << "needs xorriso";
  TempDir dir;
  omvltest::Run("mkdir -p " + Quote(dir.file("tree")) + " && echo hello > " +
                Quote(dir.file("tree/a.txt")));
  std::string img = dir.file("h.iso");
  std::string out;
  ASSERT_EQ(omvltest::Run("xorriso -as mkisofs -hfsplus -V HfsLabel -o " + Quote(img) + " " +
                              Quote(dir.file("tree")),
                          &out),
            0)
      << out;
  // Find the Apple_HFS entry: 512-byte map blocks from block 1.
  std::vector<uint8_t> map;
  ASSERT_TRUE(ReadFileRange(img, 0, 64 * 512, &map));
  uint64_t start = 0;
  // Ends at the first match or at the first block without the PM signature, which closes the map.
  for (int b = 1; b < 64 && !start; ++b) {
    // The entry's start is a big-endian block number in bytes 8 to 11: 00 00 01 00 is block 256,
    // or byte 131072.
    const uint8_t* e = &map[b * 512];
    if (e[0] != 'P' || e[1] != 'M') break;
    // The type field is 32 bytes wide and the comparison includes the terminator, so a longer type
    // that merely begins with Apple_HFS does not match.
    if (std::strncmp(reinterpret_cast<const char*>(e + 48), "Apple_HFS", 32) == 0)
      start = (uint64_t(e[8]) << 24 | e[9] << 16 | e[10] << 8 | e[11]) * 512;
  }
  // Zero means no entry was found; block 0 cannot be a valid start, as the map lies behind it.
  ASSERT_NE(start, 0u);
  FileBlock block(img, start, 0, 512, true);
  OMVL::COMVL vol(Mm());
  uint32_t bits = 0;
  ASSERT_EQ(vol.Init(Strings(), &block, 0xFFFFFFFF, Time(), &bits, OMVL::MOUNT_DEFAULT, nullptr),
            0u);
  EXPECT_EQ(bits, 0x20u);
  EXPECT_STREQ(vol.GetFileSystem()->GetName(), "hfsplus");
  uint64_t freeClusters = 0, total = 0;
  uint32_t clusterSize = 0;
  char label[64] = {};
  ASSERT_EQ(vol.GetVolumeInfo(&freeClusters, &total, &clusterSize, nullptr, OMVL::STR_TYPE_8BIT,
                              label, sizeof label),
            0u);
  EXPECT_EQ(clusterSize, 2048u);
  EXPECT_STREQ(label, "HfsLabel");
  ASSERT_EQ(omvltest::Run("fsstat -o " + std::to_string(start / 512) + " " + Quote(img), &out), 0)
      << out;
  // fsstat gives the number of the last block, counted from 0, so the total is one more.
  EXPECT_EQ(total, Num(Field(out, "Block Range: 0 - (\\d+)")) + 1) << out;
}

TEST(CoreRecogniseUnknown, NoiseAndZerosAreNoFileSystem) {
  TempDir dir;
  std::string img = dir.file("noise.img");
  ASSERT_TRUE(MakeSparseFile(img, 8 << 20));
  std::vector<uint8_t> noise(1 << 20);
  // The fixed seed gives the same noise on every run.
  std::mt19937 rng(7);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  // A boot signature alone is not enough.
  noise[510] = 0x55;
  noise[511] = 0xAA;
  ASSERT_TRUE(WriteFileRange(img, 0, noise.data(), noise.size()));
  // The order matters: the second pass overwrites the noise with zeros, and the rest of the file
  // was never written.
  for (const char* which : {"noise", "zeros"}) {
    if (std::string(which) == "zeros") {
      ASSERT_TRUE(WriteFileRange(img, 0, std::vector<uint8_t>(1 << 20).data(), 1 << 20));
    }
    FileBlock block(img, 0, 0, 512, true);
    OMVL::COMVL vol(Mm());
    // Starts at a value no answer uses, so the check for 0 below proves that a failed Init writes
    // it.
    uint32_t bits = 77;
    EXPECT_EQ(vol.Init(Strings(), &block, 0xFFFFFFFF, Time(), &bits, 0, nullptr),
              OMVL::OMVL_E_UNKNOWN_FS)
        << which;
    EXPECT_EQ(bits, 0u);
    EXPECT_EQ(vol.GetFileSystem(), nullptr);
    EXPECT_EQ(vol.FsIoControl(OMVL::FSCTL_GET_FS_TYPE, nullptr, 0, nullptr, 0, nullptr),
              OMVL::OMVL_E_NO_VOLUME);
  }
}

// A signature-only volume answers what it knows and nothing it does not.
TEST(CoreRecogniseSignature, OnlyFactsAreAnsweredForVolumesWithoutADriver) {
  if (!HaveTool("mke2fs")) VX_MISSING() << "needs mke2fs";
  TempDir dir;
  // The ext4 row: Init succeeds on it, yet file access, the minimum size and label changes are all
  // refused.
  std::string img = Make(kKinds[7], dir);
  FileBlock block(img);
  OMVL::COMVL vol(Mm());
  ASSERT_EQ(vol.Init(Strings(), &block, 0xFFFFFFFF, Time(), nullptr, 0, nullptr), 0u);
  void* h = nullptr;
  EXPECT_EQ(vol.Open(&h, OMVL::STR_TYPE_8BIT, "/lost+found", 0), OMVL::OMVL_E_NOT_SUPPORTED);
  OMVL::FileInfo info;
  void* find = nullptr;
  EXPECT_EQ(vol.FindFirst(OMVL::STR_TYPE_8BIT, "*", &info, &find, 0), OMVL::OMVL_E_NOT_SUPPORTED);
  EXPECT_EQ(find, nullptr);
  uint8_t v[8];
  EXPECT_EQ(vol.FsIoControl(OMVL::FSCTL_MIN_SIZE, nullptr, 0, v, 8, nullptr),
            OMVL::OMVL_E_NOT_SUPPORTED);
  // The size counts the terminator: one letter and its zero byte.
  EXPECT_EQ(vol.SetVolumeInfo(nullptr, OMVL::STR_TYPE_8BIT, "X", 2), OMVL::OMVL_E_NOT_SUPPORTED);
  // Taken after Init, so the comparison covers the label change's aftermath and the teardown. The
  // length is the ext4 row's whole 32 MiB.
  uint64_t before = HashFileRange(img, 0, 32 << 20);
  // Called by hand so that anything written at teardown is on the image before the second hash.
  vol.Dtor();
  EXPECT_EQ(HashFileRange(img, 0, 32 << 20), before);
}

// The recogniser on its own, whatever drivers probe before it.
const omvl::FsDriver* Recogniser() {
  // Searches by name, so the driver's place in the list does not matter. The result is null if no
  // driver has that name.
  for (const omvl::FsDriver* d : omvl::Drivers())
    if (std::string(d->name) == "signature") return d;
  return nullptr;
}

TEST(CoreSignatureDriver, NtfsFactsFromTheBootSectorAndTheVolumeRecord) {
  if (!HaveTool("mkntfs") || !HaveTool("ntfsinfo")) VX_MISSING() << "needs ntfs-3g";
  TempDir dir;
  std::string img = Make(kKinds[4], dir);
  FileBlock block(img, 0, 0, 512, true);
  omvl::BlockDev dev(&block);
  const omvl::FsDriver* sig = Recogniser();
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(sig->Probe(dev), omvl::FsKind::Ntfs);
  std::unique_ptr<omvl::FsVolume> vol;
  ASSERT_EQ(sig->Mount(dev, false, &vol), 0u);
  omvl::FsInfo info;
  ASSERT_EQ(vol->GetInfo(&info), 0u);
  EXPECT_EQ(info.label, "NtLabel");
  EXPECT_FALSE(info.dirty);
  std::string out;
  omvltest::Run("ntfsinfo -m " + Quote(img), &out);
  EXPECT_EQ(info.totalClusters, Num(Field(out, "Volume Size in Clusters: (\\d+)")));
  // Follows from -c 4096 in the NTFS row; change both together.
  EXPECT_EQ(info.clusterSize, 4096u);
  out.clear();
  omvltest::Run("blkid -p -o export " + Quote(img), &out);
  // An NTFS serial is printed as plain hex digits without dashes, so it can be read whole in base
  // 16.
  EXPECT_EQ(info.serial, Num(Field(out, "\nUUID=([^\n]*)"), 16));
}

TEST(CoreSignatureDriver, NtfsPositionInBothBootSectors) {
  if (!HaveTool("mkntfs") || !HaveTool("ntfsfix")) VX_MISSING() << "needs ntfs-3g";
  TempDir dir;
  std::string img = Make(kKinds[4], dir);
  FileBlock block(img);
  omvl::BlockDev dev(&block);
  // Differs from the 2048 that the NTFS row's -p option records, so a field left unwritten is
  // noticed.
  ASSERT_EQ(Recogniser()->SetPosition(dev, 777777), 0u);
  std::vector<uint8_t> boot, backup;
  ASSERT_TRUE(ReadFileRange(img, 0, 512, &boot));
  EXPECT_EQ(le::u32(&boot[0x1C]), 777777u);
  // The count at 0x28 leaves out the sector holding the copy, so the count itself is that sector's
  // number. The whole sector must match, not just the position.
  ASSERT_TRUE(ReadFileRange(img, le::u64(&boot[0x28]) * 512, 512, &backup));
  EXPECT_EQ(backup, boot);
  std::string out;
  EXPECT_EQ(omvltest::Run("ntfsfix -n " + Quote(img), &out), 0) << out;
}

TEST(CoreSignatureDriver, ExfatPositionKeepsTheBootChecksums) {
  if (!HaveTool("mkfs.exfat") || !HaveTool("fsck.exfat")) VX_MISSING() << "needs exfatprogs";
  TempDir dir;
  std::string img = Make(kKinds[3], dir);
  FileBlock block(img);
  omvl::BlockDev dev(&block);
  ASSERT_EQ(Recogniser()->SetPosition(dev, 123456789), 0u);
  // The main boot region starts at sector 0 and its backup at sector 12, each with a 64-bit
  // position at byte 64.
  for (uint64_t region : {0u, 12u}) {
    std::vector<uint8_t> s;
    ASSERT_TRUE(ReadFileRange(img, region * 512, 512, &s));
    EXPECT_EQ(le::u64(&s[64]), 123456789u) << region;
  }
  std::string out;
  // The tool checks the boot region's checksum, which covers the position, so a new position
  // without a new checksum fails here.
  EXPECT_EQ(omvltest::Run("fsck.exfat -n " + Quote(img), &out), 0) << out;
}

}  // namespace

}  // namespace core_recognise_test
