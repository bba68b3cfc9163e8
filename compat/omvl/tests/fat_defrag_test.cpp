// SPDX-License-Identifier: GPL-2.0-or-later
// Defragmentation of FAT volumes through the library's DefragFs, on
// volumes that mtools fragmented as years of use do (files written,
// every other one deleted, larger ones written into the holes). The
// outside tools judge: mshowfat counts each file's runs, fsck.fat -n the
// volume, mcopy the files' bytes. The handler's requests are checked
// against the volume: the moves it hears, replayed over the used-cluster
// bitmap from before, give the bitmap after. Cuts at a sample of the
// writes (every write in the exhaustive variant) leave every file whole
// and a volume that the next run finishes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/tests/fat_testutil.h"
#include "compat/omvl/tests/testutil.h"
#include "testsupport/textpattern.h"

namespace fat_defrag_test {

namespace {

using fattest::Image;
using omvltest::Quote;

constexpr uint32_t kReport = 0x52505254, kNotice = 0x42414442, kMove = 0x4D4F5645;

// The handler as the engine's: it records every request and answers the
// report with `reportAnswer`.
class Handler : public omvltest::TestMessage {
 public:
  uint32_t SyncRequest(uint32_t code, void* data) override {
    if (code == kReport) {
      reports.push_back(*static_cast<const OMVL::OMVL_DEFRAG_REPORT*>(data));
      return reportAnswer;
    }
    if (code == kMove) {
      const auto* m = static_cast<const OMVL::OMVL_DEFRAG_MOVE*>(data);
      moves.push_back(*m);
      lastBitmap = m->bitmap;
      return 1;
    }
    if (code == kNotice) ++notices;
    return 1;
  }
  uint32_t reportAnswer = 1;
  std::vector<OMVL::OMVL_DEFRAG_REPORT> reports;
  std::vector<OMVL::OMVL_DEFRAG_MOVE> moves;
  const uint8_t* lastBitmap = nullptr;
  int notices = 0;
};

OMVL::OMVL_FS_DEFRAG Options(uint32_t sort = 0) {
  OMVL::OMVL_FS_DEFRAG o{};
  o.size = sizeof o;
  o.sort = sort;
  o.reportCapacity = 50;
  o.reportRequest = kReport;
  o.badClustersRequest = kNotice;
  o.moveRequest = kMove;
  return o;
}

struct Outcome {
  uint32_t rc = 0;
  uint32_t count = 0;
  std::vector<OMVL::OMVL_DEFRAG_REPORT> buffer = std::vector<OMVL::OMVL_DEFRAG_REPORT>(50);
};

Outcome Defrag(Image& img, Handler* handler, const OMVL::OMVL_FS_DEFRAG& options) {
  Outcome r;
  r.rc = OMVL::DefragFs(0, omvltest::Mm(), &img.block(), omvltest::Strings(), omvltest::Time(),
                        handler, &options, r.buffer.data(),
                        uint32_t(r.buffer.size() * sizeof(OMVL::OMVL_DEFRAG_REPORT)), &r.count,
                        nullptr);
  return r;
}

// Runs of each path as mshowfat lists them ("::/A.BIN <8-13> <20>").
std::map<std::string, int> Runs(const Image& img, const std::vector<std::string>& paths) {
  std::string args;
  for (const std::string& p : paths) args += " " + Quote("::" + p);
  std::string out;
  EXPECT_EQ(img.Mtool("mshowfat", args, &out), 0) << out;
  std::map<std::string, int> runs;
  for (size_t i = 0, j; i < out.size(); i = j + 1) {
    j = out.find('\n', i);
    if (j == std::string::npos) j = out.size();
    const std::string line = out.substr(i, j - i);
    const size_t groups = line.find(" <");
    if (line.rfind("::", 0) != 0 || groups == std::string::npos) continue;
    runs[line.substr(2, groups - 2)] = int(std::count(line.begin() + groups, line.end(), '<'));
  }
  return runs;
}

// The first and last cluster of a path as mshowfat lists them.
std::pair<uint32_t, uint32_t> Span(const Image& img, const std::string& path) {
  std::string out;
  img.Mtool("mshowfat", Quote("::" + path), &out);
  uint32_t lo = UINT32_MAX, hi = 0;
  const vxtest::TextPattern group("<([0-9]+)(?:-([0-9]+))?>");
  for (const vxtest::PatternGroups& run : group.FindAll(out)) {
    const uint32_t a = uint32_t(std::stoul(run[1]));
    const uint32_t b = run[2].empty() ? a : uint32_t(std::stoul(run[2]));
    lo = std::min(lo, a);
    hi = std::max(hi, b);
  }
  return {lo, hi};
}

struct Kind {
  const char* name;
  const char* mkfs;
  uint64_t bytes;
};

// A volume fragmented by mtools: small files, every other one deleted,
// larger files written into the holes, in the root and in two folders.
// `files` gets every file's bytes by path, `folders` the folders.
void Fragment(Image& img, const Kind& kind, std::map<std::string, std::string>* files,
              std::vector<std::string>* folders) {
  ASSERT_TRUE(img.Mkfs(kind.bytes, kind.mkfs));
  omvltest::TempDir src;
  auto put = [&](const std::string& path, size_t size, uint32_t seed) {
    const std::string data = fattest::Pattern(size, seed);
    const std::string host = src.file("f" + std::to_string(seed));
    ASSERT_TRUE(vxtest::WriteFileBytes(host, data));
    std::string out;
    ASSERT_EQ(img.Mtool("mcopy", Quote(host) + " " + Quote("::" + path), &out), 0) << out;
    (*files)[path] = data;
  };
  std::string out;
  ASSERT_EQ(img.Mtool("mmd", "::/DOCS ::/DOCS/OLD", &out), 0) << out;
  *folders = {"/DOCS", "/DOCS/OLD"};
  // The FAT32 root is a chain like any folder's.
  if (std::string(kind.mkfs).find("-F 32") != std::string::npos) folders->push_back("/");
  for (uint32_t i = 0; i < 24; ++i) put("/A" + std::to_string(i) + ".BIN", 2500 + 300 * i, i + 1);
  for (uint32_t i = 1; i < 24; i += 2) {
    ASSERT_EQ(img.Mtool("mdel", Quote("::/A" + std::to_string(i) + ".BIN"), &out), 0) << out;
    files->erase("/A" + std::to_string(i) + ".BIN");
  }
  if (std::string(kind.mkfs).find("-F 32") != std::string::npos) {
    // mtools allocates from FSInfo's next-free hint: pointed back at the
    // start, as another system leaves it, the new files fill the holes.
    const uint16_t fsInfo = fattest::PeekU16(img.path(), 48);
    ASSERT_TRUE(fattest::PokeU32(img.path(), uint64_t(fsInfo) * 512 + 492, 2));
  }
  put("/DOCS/BIG.BIN", 40000, 100);
  put("/DOCS/OLD/LONGER NAME.TXT", 12000, 101);
  put("/MID.BIN", 9000, 102);
  // The folders grow after the files around them: fragmented too.
  for (uint32_t i = 0; i < 40; ++i) put("/DOCS/OLD/N" + std::to_string(i) + ".TXT", 100, 200 + i);
  ASSERT_TRUE(img.Attach());
}

std::vector<std::string> Paths(const std::map<std::string, std::string>& files,
                               const std::vector<std::string>& folders) {
  std::vector<std::string> paths = folders;
  for (const auto& [path, data] : files) paths.push_back(path);
  return paths;
}

const Kind kKinds[] = {
    {"Fat12", "-F 12 -s 1", 3u << 19},
    {"Fat16", "-F 16 -s 1", 8u << 20},
    {"Fat32", "-F 32 -s 1", 40u << 20},
};

std::vector<uint8_t> UsedBitmap(Image& img) {
  auto vol = img.MountOk(false);
  std::vector<uint8_t> bits;
  if (vol) {
    EXPECT_EQ(vol->GetUsedBitmap(&bits), 0u);
  }
  return bits;
}

bool Marked(const std::string& path) {
  std::vector<uint8_t> oem;
  return omvltest::ReadFileRange(path, 3, 8, &oem) && oem.size() == 8 &&
         std::memcmp(oem.data(), "RESIZING", 8) == 0;
}

}  // namespace

class FatDefrag : public ::testing::TestWithParam<Kind> {};

// Every fragmented file and folder becomes one run; the handler hears the
// analysis first and the moves as they finish; nothing else changes.
TEST_P(FatDefrag, EveryFileBecomesOneRunAndTheHandlerHearsEachMove) {
  FAT_NEED_TOOLS();
  VX_NEED_TOOLS("mshowfat");
  Image img;
  std::map<std::string, std::string> files;
  std::vector<std::string> folders;
  ASSERT_NO_FATAL_FAILURE(Fragment(img, GetParam(), &files, &folders));
  const std::vector<std::string> paths = Paths(files, folders);
  const auto before = Runs(img, paths);
  int fragmented = 0;
  for (const auto& [path, runs] : before) fragmented += runs > 1;
  ASSERT_GE(fragmented, 3) << "the fixture is not fragmented";
  const std::string listing = img.MList();
  std::vector<uint8_t> bits = UsedBitmap(img);

  Handler handler;
  const Outcome r = Defrag(img, &handler, Options());
  ASSERT_EQ(r.rc, 0u) << std::hex << r.rc;
  ASSERT_TRUE(img.Attach());

  EXPECT_TRUE(img.Clean());
  EXPECT_FALSE(Marked(img.path()));
  EXPECT_EQ(img.MList(), listing);
  const fattest::MtoolsTree tree = img.MReadAll();
  for (const auto& [path, data] : files) EXPECT_TRUE(tree.Holds(path, data)) << path;
  for (const auto& [path, runs] : Runs(img, paths)) EXPECT_EQ(runs, 1) << path;

  // The analysis came first, as the volume was.
  ASSERT_EQ(handler.reports.size(), 1u);
  const OMVL::OMVL_DEFRAG_REPORT& a = handler.reports[0];
  EXPECT_EQ(uint32_t(a.fragmentedFiles), uint32_t(fragmented));
  EXPECT_EQ(uint64_t(a.volumeBytes) / uint32_t(a.clusterSize), uint64_t(a.totalClusters));
  EXPECT_EQ((uint64_t(a.totalClusters) + 7) / 8, bits.size());
  EXPECT_EQ(uint32_t(a.stage), OMVL::DEFRAG_STAGE_ANALYSIS);
  // The buffer keeps it and the result.
  ASSERT_EQ(r.count, 2u);
  EXPECT_EQ(uint32_t(r.buffer[1].stage), OMVL::DEFRAG_STAGE_RESULT);
  EXPECT_GE(uint32_t(r.buffer[1].moved), uint32_t(fragmented));
  EXPECT_EQ(uint32_t(r.buffer[1].leftFragmented), 0u);

  // The moves, replayed over the bitmap from before, give the one after;
  // each carries the bitmap as it is after it.
  ASSERT_FALSE(handler.moves.empty());
  for (const OMVL::OMVL_DEFRAG_MOVE& m : handler.moves) {
    EXPECT_EQ(m.kind, OMVL::DEFRAG_MOVE_DONE);
    for (uint32_t k = 0; k < m.count; ++k) {
      const uint32_t from = m.source + k, to = m.destination + k;
      ASSERT_TRUE(bits[from / 8] & (1u << (from % 8))) << from;
      ASSERT_FALSE(bits[to / 8] & (1u << (to % 8))) << to;
      bits[from / 8] &= uint8_t(~(1u << (from % 8)));
      bits[to / 8] |= uint8_t(1u << (to % 8));
    }
  }
  EXPECT_EQ(bits, UsedBitmap(img));

  // A second run finds nothing to do and writes nothing.
  const uint64_t hash = omvltest::HashFileRange(img.path(), 0, GetParam().bytes);
  Handler again;
  EXPECT_EQ(Defrag(img, &again, Options()).rc, 0u);
  ASSERT_EQ(again.reports.size(), 1u);
  EXPECT_EQ(uint32_t(again.reports[0].fragmentedFiles), 0u);
  EXPECT_TRUE(again.moves.empty());
  EXPECT_EQ(omvltest::HashFileRange(img.path(), 0, GetParam().bytes), hash);
}

// Folders asked to come last take the last free runs, behind every file.
TEST_P(FatDefrag, FoldersAskedLastLieBehindEveryFile) {
  FAT_NEED_TOOLS();
  VX_NEED_TOOLS("mshowfat");
  Image img;
  std::map<std::string, std::string> files;
  std::vector<std::string> folders;
  ASSERT_NO_FATAL_FAILURE(Fragment(img, GetParam(), &files, &folders));
  Handler handler;
  ASSERT_EQ(Defrag(img, &handler, Options(omvl::kDefragFoldersLast)).rc, 0u);
  ASSERT_TRUE(img.Attach());
  EXPECT_TRUE(img.Clean());
  uint32_t lastOfFiles = 0;
  for (const auto& [path, data] : files)
    lastOfFiles = std::max(lastOfFiles, Span(img, path).second);
  for (const std::string& folder : folders)
    EXPECT_GT(Span(img, folder).first, lastOfFiles) << folder;
  const fattest::MtoolsTree tree = img.MReadAll();
  for (const auto& [path, data] : files) EXPECT_TRUE(tree.Holds(path, data)) << path;
}

// A host that answers the analysis with 0 stops the run before its first
// write, and a volume opened read-only is analysed only.
TEST_P(FatDefrag, AStoppedOrReadOnlyRunWritesNothing) {
  FAT_NEED_TOOLS();
  Image img;
  std::map<std::string, std::string> files;
  std::vector<std::string> folders;
  ASSERT_NO_FATAL_FAILURE(Fragment(img, GetParam(), &files, &folders));
  const uint64_t hash = omvltest::HashFileRange(img.path(), 0, GetParam().bytes);
  Handler stop;
  stop.reportAnswer = 0;
  EXPECT_EQ(Defrag(img, &stop, Options()).rc, OMVL::OMVL_E_BROKEN_BY_USER);
  EXPECT_EQ(stop.reports.size(), 1u);
  EXPECT_TRUE(stop.moves.empty());
  EXPECT_EQ(omvltest::HashFileRange(img.path(), 0, GetParam().bytes), hash);

  omvltest::FileBlock readOnly(img.path(), 0, 0, 512, true);
  const OMVL::OMVL_FS_DEFRAG o = Options();
  uint32_t count = 0;
  Handler go;
  EXPECT_EQ(OMVL::DefragFs(0, omvltest::Mm(), &readOnly, omvltest::Strings(), omvltest::Time(), &go,
                           &o, nullptr, 0, &count, nullptr),
            OMVL::OMVL_E_ACCESS_DENIED);
  EXPECT_EQ(go.reports.size(), 1u);
  EXPECT_EQ(omvltest::HashFileRange(img.path(), 0, GetParam().bytes), hash);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatDefrag, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// More data than one batch of moves holds: the later batches find the
// holes the earlier ones left, and every file still ends in one run.
TEST(FatDefragLarge, MovesInSeveralBatchesEndInOneRunPerFile) {
  FAT_NEED_TOOLS();
  VX_NEED_TOOLS("mshowfat");
  constexpr uint64_t kBytes = 96ull << 20;
  Image img;
  ASSERT_TRUE(img.Mkfs(kBytes, "-F 32 -s 1"));
  omvltest::TempDir src;
  std::map<std::string, std::string> files;
  auto put = [&](const std::string& path, size_t size, uint32_t seed) {
    const std::string data = fattest::Pattern(size, seed);
    const std::string host = src.file("f" + std::to_string(seed));
    ASSERT_TRUE(vxtest::WriteFileBytes(host, data));
    std::string out;
    ASSERT_EQ(img.Mtool("mcopy", Quote(host) + " " + Quote("::" + path), &out), 0) << out;
    files[path] = data;
  };
  for (uint32_t i = 0; i < 40; ++i) put("/P" + std::to_string(i) + ".BIN", 1u << 20, i + 1);
  std::string out;
  for (uint32_t i = 0; i < 40; i += 2) {
    ASSERT_EQ(img.Mtool("mdel", Quote("::/P" + std::to_string(i) + ".BIN"), &out), 0) << out;
    files.erase("/P" + std::to_string(i) + ".BIN");
  }
  const uint16_t fsInfo = fattest::PeekU16(img.path(), 48);
  ASSERT_TRUE(fattest::PokeU32(img.path(), uint64_t(fsInfo) * 512 + 492, 2));
  for (uint32_t i = 0; i < 6; ++i) put("/Q" + std::to_string(i) + ".BIN", 3u << 20, 100 + i);
  ASSERT_TRUE(img.Attach());
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& [path, data] : files) paths.push_back(path);
  int fragmented = 0;
  for (const auto& [path, runs] : Runs(img, paths)) fragmented += runs > 1;
  ASSERT_GE(fragmented, 5) << "the fixture is not fragmented";

  Handler handler;
  const Outcome r = Defrag(img, &handler, Options());
  ASSERT_EQ(r.rc, 0u) << std::hex << r.rc;
  ASSERT_TRUE(img.Attach());
  EXPECT_TRUE(img.Clean());
  EXPECT_GT(uint64_t(r.buffer[1].movedClusters) * uint32_t(r.buffer[1].clusterSize), 16ull << 20);
  const fattest::MtoolsTree tree = img.MReadAll();
  for (const auto& [path, data] : files) EXPECT_TRUE(tree.Holds(path, data)) << path;
  for (const auto& [path, runs] : Runs(img, paths)) EXPECT_EQ(runs, 1) << path;
}

namespace {

// What fsck.fat may find on a volume cut in the middle of a move: clusters
// nothing owns, the FAT copies apart, the free count off, and the
// primary boot sector's name (the mark) apart from its backup's.
::testing::AssertionResult OnlyWhatACutLeaves(const std::string& text) {
  static const vxtest::TextPattern allowed(
      "fsck\\.fat .*|.*: \\d+ files, \\d+/\\d+ clusters|"
      "Reclaimed \\d+ unused clusters? \\(\\d+ bytes\\)( in \\d+ chains?)?\\.?|"
      "FATs differ but appear to be intact\\.|\\s*Using first FAT\\.|"
      "Free cluster summary (wrong|uninitialized).*|\\s*Auto-correcting\\.|"
      "There are differences between boot sector and its backup\\.|"
      "This is mostly harmless\\. Differences: \\(offset:original/backup\\)|"
      "\\s*,?\\s*[0-9]+:[0-9a-f]{2}/[0-9a-f]{2}.*|\\s*Not automatically fixing this\\.|"
      "Leaving filesystem unchanged\\.|\\s*|"
      "Checking file .*|.*Contains a free cluster.*|"
      "Orphaned long file name part .*");
  std::string line;
  for (size_t i = 0, j; i < text.size(); i = j + 1) {
    j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    line = text.substr(i, j - i);
    if (!allowed.Matches(line))
      return ::testing::AssertionFailure() << "unexpected: \"" << line << "\" in\n" << text;
  }
  return ::testing::AssertionSuccess();
}

std::vector<uint64_t> DefragCutPoints(uint64_t writes) {
  return fattest::SampledCuts(writes, 2, 1, 9);
}

}  // namespace

class FatDefragCut : public ::testing::TestWithParam<Kind> {};

// Cut after a write (the disk keeping all, none or every other write it
// was not told to make durable), every file reads whole, fsck.fat finds at
// most what a cut leaves, and the user's next run mends it and finishes.
TEST_P(FatDefragCut, ACutLeavesEveryFileWholeAndTheNextRunFinishes) {
  FAT_NEED_TOOLS();
  VX_NEED_TOOLS("mshowfat");
  Image built("built.img");
  std::map<std::string, std::string> files;
  std::vector<std::string> folders;
  ASSERT_NO_FATAL_FAILURE(Fragment(built, GetParam(), &files, &folders));
  const std::vector<std::string> paths = Paths(files, folders);
  const std::string listing = built.MList();
  const fattest::CutDisk disk(built, GetParam().bytes);
  ASSERT_TRUE(disk.ok());

  Image img;
  const uint64_t writes =
      disk.CountWrites(img, [&] { ASSERT_EQ(Defrag(img, nullptr, Options()).rc, 0u); });
  ASSERT_GT(writes, 10u);

  for (uint64_t cut : DefragCutPoints(writes)) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(writes) + " writes");
    omvltest::FaultPlan plan;
    ASSERT_NO_FATAL_FAILURE(
        disk.Cut(img, cut, &plan, [&] { EXPECT_NE(Defrag(img, nullptr, Options()).rc, 0u); }));
    std::string text;
    img.Fsck(&text);
    EXPECT_TRUE(OnlyWhatACutLeaves(text));
    const fattest::MtoolsTree cutTree = img.MReadAll();
    for (const auto& [path, data] : files) EXPECT_TRUE(cutTree.Holds(path, data)) << path;

    // Started again, it mends the cut and finishes.
    Handler handler;
    ASSERT_EQ(Defrag(img, &handler, Options()).rc, 0u);
    ASSERT_TRUE(img.Attach());
    EXPECT_FALSE(Marked(img.path()));
    EXPECT_TRUE(img.Clean());
    EXPECT_EQ(img.MList(), listing);
    const fattest::MtoolsTree tree = img.MReadAll();
    for (const auto& [path, data] : files) EXPECT_TRUE(tree.Holds(path, data)) << path;
    for (const auto& [path, runs] : Runs(img, paths)) EXPECT_EQ(runs, 1) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatDefragCut, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace fat_defrag_test
