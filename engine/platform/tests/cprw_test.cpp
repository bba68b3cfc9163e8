// SPDX-License-Identifier: GPL-2.0-or-later
// The file-by-file volume copy: FAT and NTFS trees rebuilt on volumes of
// another size and read back by mtools, fsck.fat, ntfsls, ntfscat and
// ntfsfix; the type and cluster-size fitting of FAT targets; progress,
// break, the listing's growth and entries that already exist.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <sstream>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "cprw_fixture.h"
#include "engine/platform/omvl/cprw.h"
#include "engine/platform/omvl/cprwcopy.h"
#include "testsupport/needs.h"

namespace cprwtest {
namespace {

constexpr uint64_t MiB = 1024 * 1024;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A listing line that names something inside a recycle bin at the root.
bool InRootRecycleBin(const std::string& line) {
  const std::string l = Lower(line);
  for (const char* bin : {"/$recycle.bin", "/recycler"}) {
    const size_t at = l.find(bin);
    if (at == std::string::npos) continue;
    const size_t end = at + std::strlen(bin);
    // Root only: the name follows the root marker directly.
    const bool atRoot = at == l.find('/');
    if (atRoot && (end == l.size() || l[end] == '/' || l[end] == ':')) return true;
  }
  return false;
}

std::vector<std::string> WithoutRootRecycleBins(std::vector<std::string> lines) {
  lines.erase(std::remove_if(lines.begin(), lines.end(), InRootRecycleBin), lines.end());
  std::sort(lines.begin(), lines.end());
  return lines;
}

struct TreeFile {
  const char* path;  // inside the volume, '/'-separated, no leading '/'
  uint64_t bytes;
};

// The shared tree of both file systems: long and non-ASCII names, an empty
// file, one of 10 MiB, the paging file at the root and below it, and
// recycle bins at the root (left out) and below it (copied).
const TreeFile kTree[] = {
    {"big.bin", 10 * MiB},        {"empty.txt", 0},
    {"Long File Name.txt", 3000}, {"pagefile.sys", 1 * MiB},
    {"Docs/Grüße.txt", 5000},     {"Docs/pagefile.sys", 70000},
    {"Docs/Sub/deep.bin", 70000}, {"Docs/$RECYCLE.BIN/keep.txt", 100},
    {"RECYCLER2/y.txt", 100},     {"$recycle.bin/junk.txt", 100},
    {"Recycler/x.txt", 100},
};
const char* const kFolders[] = {"Docs",      "Docs/Sub",     "Docs/$RECYCLE.BIN",
                                "RECYCLER2", "$recycle.bin", "Recycler"};

bool LeftOut(const std::string& path) { return InRootRecycleBin("/" + path); }

// Progress of one file in source clusters: whole clusters per piece read,
// then the rest up to the cluster boundary, which is less than one cluster
// and so adds nothing; a file whose contents are left out counts whole.
uint64_t StepsOf(const TreeFile& f, uint32_t cluster) {
  if (std::string(f.path) == "pagefile.sys") return (f.bytes + cluster - 1) / cluster;
  return f.bytes / cluster;
}

class CprwFat : public CprwTest {
 protected:
  void SetUp() override {
    CprwTest::SetUp();
    if (!vxtest::HaveTool("mkfs.fat") || !vxtest::HaveTool("mcopy") ||
        !vxtest::HaveTool("fsck.fat"))
      VX_MISSING() << "dosfstools/mtools missing";
  }

  // A FAT image of the given bits, size and sectors per cluster.
  std::string MakeFat(const std::string& name, int bits, uint64_t mib, int spc,
                      const std::string& extra = "") {
    const std::string img = Sparse(name, mib);
    EXPECT_EQ(Sh("mkfs.fat -F " + std::to_string(bits) + " -s " + std::to_string(spc) + " " +
                 extra + " '" + img + "'"),
              0);
    return img;
  }

  void FillTree(const std::string& img) {
    for (const char* f : kFolders) ASSERT_EQ(Sh("mmd -i '" + img + "' '::" + f + "'"), 0) << f;
    for (const TreeFile& f : kTree) {
      const std::string host = HostFile(f.path, f.bytes);
      ASSERT_EQ(Sh("mcopy -i '" + img + "' '" + host + "' '::" + f.path + "'"), 0) << f.path;
    }
    ASSERT_EQ(Sh("mattrib -i '" + img + "' +h '::Long File Name.txt'"), 0);
    ASSERT_EQ(Sh("mattrib -i '" + img + "' +r '::Docs/Sub/deep.bin'"), 0);
    ASSERT_EQ(Sh("mattrib -i '" + img + "' +s '::Docs'"), 0);
  }

  // The boot sector's file-system type text and cluster size in bytes.
  static std::pair<std::string, uint32_t> FatKind(const std::string& img) {
    std::ifstream in(img, std::ios::binary);
    uint8_t b[512] = {};
    in.read(reinterpret_cast<char*>(b), sizeof b);
    const uint32_t cluster = (b[11] | b[12] << 8) * b[13];
    const bool fat32 = std::string(reinterpret_cast<char*>(b + 82), 5) == "FAT32";
    return {fat32 ? "FAT32" : std::string(reinterpret_cast<char*>(b + 54), 5), cluster};
  }

  uint32_t Copy(const std::string& src, const std::string& dst, OMVL::IMessage* msg,
                uint8_t flags = CPRW_SKIP_SWAP_CONTENTS, uint32_t hiddenSectors = 0) {
    MountedImage source(src, true);
    EXPECT_EQ(source.rc, 0u);
    if (source.rc) return source.rc;
    ImageBlock target(dst, false);
    cp_rw_options options{};
    options.flags = flags;
    return cprw(source.volume, &target, msg, &options, 63, 255, hiddenSectors);
  }
};

TEST_F(CprwFat, RebuildsTheTreeOnALargerVolume) {
  const std::string src = MakeFat("src.img", 16, 32, 4, "-n SRCVOL -i 1234ABCD");
  FillTree(src);
  const std::string dst = Sparse("dst.img", 48);
  RecordingMessages msg;
  ASSERT_EQ(Copy(src, dst, &msg, CPRW_SKIP_SWAP_CONTENTS, 2048), 0u);

  // The volume records where it starts on its disk.
  EXPECT_EQ(Out("od -An -tu4 -j28 -N4 '" + dst + "' | tr -d ' '"), "2048\n");
  std::string fsck;
  EXPECT_EQ(Sh("fsck.fat -n '" + dst + "'", &fsck), 0) << fsck;
  // Same names and attributes, less the root's recycle bins.
  const auto want = WithoutRootRecycleBins(Lines(Out("mattrib -/ -i '" + src + "' ::")));
  const auto got = Lines(Out("mattrib -/ -i '" + dst + "' ::"));
  EXPECT_EQ(WithoutRootRecycleBins(got), want);
  EXPECT_EQ(std::count_if(got.begin(), got.end(), InRootRecycleBin), 0);
  // Label and serial number.
  const auto head = [](const std::string& img) {
    auto l = Lines(Out("mdir -i '" + img + "' ::"));
    l.resize(2);
    return l;
  };
  EXPECT_EQ(head(dst), head(src));

  // Contents, read back by mcopy.
  ASSERT_EQ(
      Sh("mkdir '" + Path("out") + "' && mcopy -s -n -i '" + dst + "' '::*' '" + Path("out") + "'"),
      0);
  for (const TreeFile& f : kTree) {
    const std::string got = Path("out/") + f.path;
    if (LeftOut(f.path)) {
      EXPECT_NE(Sh("test -e '" + got + "'"), 0) << f.path;
      continue;
    }
    EXPECT_EQ(Out("stat -c %s '" + got + "'"), std::to_string(f.bytes) + "\n") << f.path;
    if (std::string(f.path) == "pagefile.sys")
      EXPECT_EQ(Sh("cmp -s -n " + std::to_string(f.bytes) + " '" + got + "' /dev/zero"), 0)
          << "the paging file's data was copied";
    else
      EXPECT_EQ(Sh("cmp '" + got + "' '" + Path("host/") + f.path + "'"), 0) << f.path;
  }

  // Progress in source clusters (2048 bytes): the 10 MiB file in pieces of
  // 4, 4 and 2 MiB; the paging file at once; nothing for the empty file.
  const uint32_t cluster = 2048;
  uint64_t expected = 0;
  for (const TreeFile& f : kTree)
    if (!LeftOut(f.path)) expected += StepsOf(f, cluster);
  EXPECT_EQ(std::accumulate(msg.steps.begin(), msg.steps.end(), uint64_t{0}), expected);
  const std::vector<uint64_t> big = {2048, 2048, 1024};
  EXPECT_NE(std::search(msg.steps.begin(), msg.steps.end(), big.begin(), big.end()),
            msg.steps.end());
  EXPECT_NE(std::find(msg.steps.begin(), msg.steps.end(), uint64_t{512}), msg.steps.end());
  ASSERT_EQ(msg.progressFlags.size(), 1u);
  EXPECT_EQ(msg.progressFlags[0], OMVL::PROGRESS_MAIN);

  // The announcement, then one detail line per copied file.
  ASSERT_FALSE(msg.messages.empty());
  const auto announce = std::find(msg.messages.begin(), msg.messages.end(),
                                  std::make_pair(uint32_t{0}, std::string("Copying files...")));
  EXPECT_NE(announce, msg.messages.end());
  std::vector<std::string> details;
  for (const auto& [type, text] : msg.messages)
    if (type == OMVL::MSG_DETAIL) details.push_back(text);
  for (const TreeFile& f : kTree) {
    const bool shown =
        std::find(details.begin(), details.end(), "/" + std::string(f.path)) != details.end();
    EXPECT_EQ(shown, !LeftOut(f.path)) << f.path;
  }
}

TEST_F(CprwFat, PagingFileIsCopiedWithoutTheOption) {
  const std::string src = MakeFat("src.img", 16, 16, 1);
  const std::string host = HostFile("pagefile.sys", 20000);
  ASSERT_EQ(Sh("mcopy -i '" + src + "' '" + host + "' ::PAGEFILE.SYS"), 0);
  const std::string dst = Sparse("dst.img", 20);
  ASSERT_EQ(Copy(src, dst, nullptr, 0), 0u);
  ASSERT_EQ(Sh("mcopy -n -i '" + dst + "' ::PAGEFILE.SYS '" + Path("back") + "'"), 0);
  EXPECT_EQ(Sh("cmp '" + host + "' '" + Path("back") + "'"), 0);
}

struct FitCase {
  const char* name;
  int srcBits;
  uint64_t srcMiB;
  int srcSpc;
  uint64_t dstMiB;
  const char* wantKind;
  bool wantMinimum;  // the cluster size becomes the library's minimum
};

class CprwFatFit : public CprwFat, public ::testing::WithParamInterface<FitCase> {};

TEST_P(CprwFatFit, FitsTypeAndClusterSizeToTheTarget) {
  const FitCase& c = GetParam();
  const std::string src = MakeFat("src.img", c.srcBits, c.srcMiB, c.srcSpc);
  const std::string host = HostFile("data.bin", 300000);
  ASSERT_EQ(
      Sh("mmd -i '" + src + "' ::Dir && mcopy -i '" + src + "' '" + host + "' ::Dir/data.bin"), 0);
  const std::string dst = Sparse("dst.img", c.dstMiB);
  ASSERT_EQ(Copy(src, dst, nullptr), 0u);

  const auto [kind, cluster] = FatKind(dst);
  EXPECT_EQ(kind, c.wantKind);
  const uint32_t source = FatKind(src).second;
  if (c.wantMinimum) {
    OMVL::t_FormatParams p{};
    ASSERT_TRUE(OMVL::GetFsFormatParameters(kind == "FAT32" ? 8 : 4, c.dstMiB * 2048, 512, nullptr,
                                            nullptr, &p));
    EXPECT_GT(static_cast<uint32_t>(p.minClusterSize), source);
    EXPECT_EQ(cluster, static_cast<uint32_t>(p.minClusterSize));
  } else {
    EXPECT_EQ(cluster, source);
  }
  std::string fsck;
  EXPECT_EQ(Sh("fsck.fat -n '" + dst + "'", &fsck), 0) << fsck;
  ASSERT_EQ(Sh("mcopy -n -i '" + dst + "' ::Dir/data.bin '" + Path("back") + "'"), 0);
  EXPECT_EQ(Sh("cmp '" + host + "' '" + Path("back") + "'"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CprwFatFit,
    ::testing::Values(FitCase{"Fat16Kept", 16, 16, 4, 24, "FAT16", false},
                      FitCase{"ClusterRaisedToMinimum", 16, 16, 1, 1024, "FAT16", true},
                      FitCase{"Fat16TooLargeBecomesFat32", 16, 16, 8, 8192, "FAT32", false},
                      FitCase{"Fat32TooSmallBecomesFat16", 32, 40, 1, 16, "FAT16", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CprwFat, EmptyTargetIsRefused) {
  const std::string src = MakeFat("src.img", 16, 16, 1);
  const std::string dst = Path("dst.img");
  Sh("touch '" + dst + "'");
  EXPECT_EQ(Copy(src, dst, nullptr), OMVL::OMVL_E_BAD_PARAMETER);
}

TEST_F(CprwFat, UserBreakStopsTheCopy) {
  const std::string src = MakeFat("src.img", 16, 16, 1);
  for (const char* n : {"a.txt", "b.txt", "c.txt"})
    ASSERT_EQ(Sh("mcopy -i '" + src + "' '" + HostFile(n, 100) + "' ::" + n), 0);
  const std::string dst = Sparse("dst.img", 16);
  RecordingMessages msg;
  msg.breakFrom = 2;
  EXPECT_EQ(Copy(src, dst, &msg), OMVL::OMVL_E_BROKEN_BY_USER);
  // The first file was copied before the break was seen.
  EXPECT_EQ(msg.breakChecks, 2);
  std::string fsck;
  EXPECT_EQ(Sh("fsck.fat -n '" + dst + "'", &fsck), 0) << fsck;
}

// Counts the listing arrays the copy allocates (pointer arrays are the
// only allocations of 4096 bytes or more besides the copy buffer).
class CountingMemory : public OMVL::CMemoryManager {
 public:
  virtual ~CountingMemory() = default;
  void* Malloc(size_t len) override {
    if (len >= 4096 && len != CRWCopy::kBufferSize) arrays.push_back(len / sizeof(void*));
    return std::malloc(len);
  }
  void Free(void* p) override { std::free(p); }
  std::vector<size_t> arrays;
};

TEST_F(CprwFat, ListingGrowsAsSpecifiedAndCopiesEveryEntry) {
  const std::string src = MakeFat("src.img", 32, 64, 1);
  ASSERT_EQ(Sh("mkdir -p '" + Path("many/Many") + "' && cd '" + Path("many/Many") +
               "' && for i in $(seq 1 2100); do : > f$i.txt; done"),
            0);
  ASSERT_EQ(Sh("mcopy -s -i '" + src + "' '" + Path("many/Many") + "' ::"), 0);
  const std::string dst = MakeFat("dst.img", 32, 64, 1);

  MountedImage source(src, true), target(dst, false);
  ASSERT_EQ(source.rc, 0u);
  ASSERT_EQ(target.rc, 0u);
  CountingMemory mm;
  {
    CRWCopy copy(&mm, nullptr, source.volume, target.volume, nullptr, false, true);
    ASSERT_EQ(copy.CopyDir(OMVL::STR_TYPE_8BIT, "/", 0, 0), 0u);
  }
  // Root: one array; the folder: 512, 1026, 2054, then one more each time.
  std::vector<size_t> want = {512, 512, 1026, 2054};
  for (size_t n = 2055; n <= 2100; ++n) want.push_back(n);
  EXPECT_EQ(mm.arrays, want);
  target.volume->FlushAll();
  const auto names = Lines(Out("mdir -b -i '" + dst + "' ::Many"));
  EXPECT_EQ(names.size(), 2100u);
}

TEST_F(CprwFat, EntriesThatExistAreReused) {
  const std::string src = MakeFat("src.img", 16, 16, 1);
  const std::string host = HostFile("Dir/same.txt", 5000);
  ASSERT_EQ(
      Sh("mmd -i '" + src + "' ::Dir && mcopy -i '" + src + "' '" + host + "' ::Dir/same.txt"), 0);
  const std::string dst = MakeFat("dst.img", 16, 16, 1);
  const std::string old = HostFile("old.txt", 90000, false);
  ASSERT_EQ(Sh("mmd -i '" + dst + "' ::Dir && mcopy -i '" + dst + "' '" + old + "' ::Dir/same.txt"),
            0);

  {
    MountedImage source(src, true), target(dst, false);
    ASSERT_EQ(source.rc, 0u);
    ASSERT_EQ(target.rc, 0u);
    CRWCopy copy(OMVL_GetMemoryManager(), nullptr, source.volume, target.volume, nullptr, false,
                 true);
    ASSERT_EQ(copy.CopyDir(OMVL::STR_TYPE_8BIT, "/", 0, 0), 0u);
  }
  ASSERT_EQ(Sh("mcopy -n -i '" + dst + "' ::Dir/same.txt '" + Path("back") + "'"), 0);
  EXPECT_EQ(Sh("cmp '" + host + "' '" + Path("back") + "'"), 0);
  std::string fsck;
  EXPECT_EQ(Sh("fsck.fat -n '" + dst + "'", &fsck), 0) << fsck;
}

class CprwNtfs : public CprwTest {
 protected:
  void SetUp() override {
    CprwTest::SetUp();
    for (const char* t : {"mkntfs", "ntfscp", "ntfsls", "ntfscat", "ntfsfix"})
      if (!vxtest::HaveTool(t)) VX_MISSING() << t << " missing";
  }
};

TEST_F(CprwNtfs, RebuildsTheTreeOnASmallerVolume) {
  const std::string src = Sparse("src.img", 48);
  ASSERT_EQ(Sh("mkntfs -F -Q -L SRCNTFS '" + src + "'"), 0);
  {
    // ntfscp makes no folders: our own driver does.
    MountedImage mounted(src, false);
    ASSERT_EQ(mounted.rc, 0u);
    for (const char* f : kFolders)
      ASSERT_EQ(mounted.volume->MkDir(OMVL::STR_TYPE_8BIT, (std::string("/") + f).c_str(), nullptr),
                0u)
          << f;
  }
  for (const TreeFile& f : kTree)
    ASSERT_EQ(Sh("ntfscp '" + src + "' '" + HostFile(f.path, f.bytes) + "' '/" + f.path + "'"), 0)
        << f.path;

  const std::string dst = Sparse("dst.img", 32);
  RecordingMessages msg;
  {
    MountedImage source(src, true);
    ASSERT_EQ(source.rc, 0u);
    ImageBlock target(dst, false);
    cp_rw_options options{};
    options.flags = CPRW_SKIP_SWAP_CONTENTS;
    ASSERT_EQ(cprw(source.volume, &target, &msg, &options, 63, 255, 2048), 0u);
  }
  EXPECT_EQ(Out("od -An -tu4 -j28 -N4 '" + dst + "' | tr -d ' '"), "2048\n");

  std::string fix;
  EXPECT_EQ(Sh("ntfsfix -n '" + dst + "'", &fix), 0) << fix;
  EXPECT_EQ(fix.find("rror"), std::string::npos) << fix;
  const auto listing = [](const std::string& img) {
    // ntfsls -R names each folder on a line ending in ':' then its entries.
    std::vector<std::string> out;
    std::string folder;
    for (const auto& l : Lines(Out("ntfsls -R -a '" + img + "'"))) {
      if (l.back() == ':')
        folder = l.substr(0, l.size() - 1);
      else
        out.push_back((folder == "/" ? "" : folder) + "/" + l);
    }
    return out;
  };
  const auto got = listing(dst);
  EXPECT_EQ(WithoutRootRecycleBins(got), WithoutRootRecycleBins(listing(src)));
  EXPECT_EQ(std::count_if(got.begin(), got.end(), InRootRecycleBin), 0);
  EXPECT_EQ(Out("ntfsinfo -m '" + dst + "' | grep 'Volume Name'"),
            Out("ntfsinfo -m '" + src + "' | grep 'Volume Name'"));
  // The serial number, bytes 0x48..0x4f of the boot sector.
  EXPECT_EQ(Out("od -An -tx1 -j72 -N8 '" + dst + "'"), Out("od -An -tx1 -j72 -N8 '" + src + "'"));

  for (const TreeFile& f : kTree) {
    if (LeftOut(f.path)) continue;
    const std::string back = Path("back.bin");
    ASSERT_EQ(Sh("ntfscat '" + dst + "' '/" + f.path + "' > '" + back + "'"), 0) << f.path;
    EXPECT_EQ(Out("stat -c %s '" + back + "'"), std::to_string(f.bytes) + "\n") << f.path;
    if (std::string(f.path) == "pagefile.sys")
      EXPECT_EQ(Sh("cmp -s -n " + std::to_string(f.bytes) + " '" + back + "' /dev/zero"), 0);
    else
      EXPECT_EQ(Sh("cmp '" + back + "' '" + Path("host/") + f.path + "'"), 0) << f.path;
  }
  // Progress in the source's 4096-byte clusters.
  uint64_t expected = 0;
  for (const TreeFile& f : kTree)
    if (!LeftOut(f.path)) expected += StepsOf(f, 4096);
  EXPECT_EQ(std::accumulate(msg.steps.begin(), msg.steps.end(), uint64_t{0}), expected);
}

// Listing entries are built only from what the record's name fields hold.
TEST(CprwNames, EntriesKeepTheirNamesOrAreRefused) {
  struct Case {
    uint8_t kind;
    uint16_t length;
    uint8_t altKind;
    uint16_t altLength;
    uint32_t rc;
    uint8_t keptAlt;
  };
  const Case cases[] = {
      {2, 12, 1, 11, 0, 11},                          // long name with its 8.3 name
      {2, 255, 2, 12, 0, 12},                         // longest name, UTF-16 short name
      {1, 7, 0, 3, 0, 0},                             // short name of no kind: dropped
      {1, 7, 1, 40, 0, 0},                            // short name beyond its field: dropped
      {2, 256, 1, 0, OMVL::OMVL_E_BAD_PARAMETER, 0},  // longer than an entry holds
      {3, 5, 1, 0, OMVL::OMVL_E_BAD_PARAMETER, 0},    // unknown kind
  };
  OMVL::CMemoryManager* mm = OMVL_GetMemoryManager();
  for (const Case& c : cases) {
    OMVL::FileInfo info{};
    info.attributes = 0x21;
    info.nameType = c.kind;
    info.nameLength = c.length;
    info.shortNameType = c.altKind;
    info.shortNameLength = c.altLength;
    const uint32_t size = c.kind == 2 ? 2 : 1;
    for (uint32_t i = 0; i < c.length && (i + 1) * size <= sizeof info.name; ++i)
      info.name[i * size] = static_cast<uint8_t>('a' + i % 26);
    for (uint32_t i = 0; i < sizeof info.shortName; ++i) info.shortName[i] = 'S';
    uint32_t rc = 1;
    CRWCopy::t_name* e = CRWCopy::t_name::Make(mm, info, &rc);
    EXPECT_EQ(rc, c.rc) << c.length;
    if (c.rc) {
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->attributes, 0x21u);
    EXPECT_FALSE(e->IsFolder());
    EXPECT_EQ(e->GetNameType(), c.kind);
    EXPECT_EQ(e->nameLength, c.length);
    EXPECT_EQ(std::memcmp(e->GetName(), info.name, c.length * size), 0);
    const auto* name = static_cast<const uint8_t*>(e->GetName());
    EXPECT_EQ(name[c.length * size], 0) << "terminator";
    EXPECT_EQ(e->altNameLength, c.keptAlt);
    const auto* alt = static_cast<const uint8_t*>(e->GetAltName());
    const uint32_t altSize = e->GetAltNameType() == 2 ? 2 : 1;
    EXPECT_EQ(alt[c.keptAlt * altSize], 0) << "terminator";
    if (c.keptAlt) {
      EXPECT_EQ(std::memcmp(alt, info.shortName, c.keptAlt * altSize), 0);
    }
    mm->Free(e);
  }
}

// The NTFS variant control answers NTFS volumes only.
TEST_F(CprwTest, NtfsFlagControlAnswersNtfsOnly) {
  if (!vxtest::HaveTool("mkntfs") || !vxtest::HaveTool("mkfs.fat"))
    VX_MISSING() << "mkntfs/mkfs.fat missing";
  const std::string ntfs = Sparse("n.img", 8), fat = Sparse("f.img", 8);
  ASSERT_EQ(Sh("mkntfs -F -Q '" + ntfs + "' && mkfs.fat '" + fat + "'"), 0);
  MountedImage n(ntfs, true), f(fat, true);
  ASSERT_EQ(n.rc, 0u);
  ASSERT_EQ(f.rc, 0u);
  uint8_t in[8] = {}, out[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  uint32_t returned = 9;
  EXPECT_EQ(n.volume->FsIoControl(OMVL::FSCTL_NTFS_FLAG, in, 8, out, 4, &returned), 0u);
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(le::u32(out), 0u);
  EXPECT_EQ(f.volume->FsIoControl(OMVL::FSCTL_NTFS_FLAG, in, 8, out, 4, &returned),
            OMVL::OMVL_E_NOT_SUPPORTED);
}

}  // namespace
}  // namespace cprwtest
