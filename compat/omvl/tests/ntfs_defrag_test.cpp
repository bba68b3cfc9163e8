// SPDX-License-Identifier: GPL-2.0-or-later
// The NTFS driver's defragmentation of files and of the master file table,
// judged by the ntfs-3g tools: ntfsinfo counts the pieces of a file's data
// and of $MFT, ntfsfix -n checks the volume, sleuthkit and ntfscat read
// every file back. Cut after its writes, a run leaves every file readable
// and the next run finishes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compat/omvl/omvl.h"
#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/fsdriver.h"
#include "compat/omvl/tests/ntfs_testutil.h"
#include "compat/omvl/tests/testutil.h"
#include "prim/byteorder.h"
#include "testsupport/command.h"
#include "testsupport/cutpoints.h"
#include "testsupport/needs.h"

namespace ntfs_defrag_test {

namespace {

using namespace ntfstest;
using omvltest::FaultPlan;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kBytes = 32 * kMiB;

bool EveryCut() {
  const char* e = std::getenv("VX_EXHAUSTIVE");
  return e && *e && std::string(e) != "0";
}

// The runlist of the unnamed data of `which` ("-F /path" or "-i 0") as
// ntfsinfo lists it: a line per run.
std::string Runlist(const std::string& image, const std::string& which) {
  const std::string out =
      vxtest::RunShell("ntfsinfo -v " + which + " " + vxtest::ShellQuote(image) + " 2>&1");
  const size_t at = out.find("Dumping attribute $DATA");
  if (at == std::string::npos) return "";
  const size_t runs = out.find("Runlist:", at);
  const size_t end = out.find("Dumping attribute", at + 1);
  if (runs == std::string::npos || runs > end) return "";
  const size_t from = out.find('\n', runs);
  return from == std::string::npos || from > end ? "" : out.substr(from + 1, end - from - 1);
}

// The pieces of that data that lie apart on the volume; holes between
// pieces do not part them.
uint64_t Pieces(const std::string& image, const std::string& which) {
  std::istringstream lines(Runlist(image, which));
  std::string line;
  uint64_t pieces = 0;
  long long next = -1;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string vcn, lcn, length;
    if (!(fields >> vcn >> lcn >> length) || lcn.rfind("0x", 0) != 0) continue;
    const long long l = std::stoll(lcn, nullptr, 16), n = std::stoll(length, nullptr, 16);
    if (l != next) ++pieces;
    next = l + n;
  }
  return pieces;
}

// Marks the unnamed data of `path` encrypted, as Windows' file encryption
// leaves it: the flag in the attribute's header, in the file's record
// found through $MFT's runlist (clusters of 4 KiB, records of 1 KiB). The
// flags word lies in the record's first sector, clear of the update
// sequence.
bool MarkEncrypted(const std::string& image, const std::string& path) {
  const std::string head = vxtest::RunShell("ntfsinfo -v -F " + vxtest::ShellQuote(path) + " " +
                                            vxtest::ShellQuote(image) + " 2>&1 | head -1");
  unsigned long long record = 0;
  if (std::sscanf(head.c_str(), "Dumping Inode %llu", &record) != 1) return false;
  const uint64_t cluster = record * 1024 / 4096;
  uint64_t at = 0;
  std::istringstream runs(Runlist(image, "-i 0"));
  std::string line;
  while (std::getline(runs, line)) {
    std::istringstream fields(line);
    std::string vcn, lcn, length;
    if (!(fields >> vcn >> lcn >> length) || lcn.rfind("0x", 0) != 0) continue;
    const uint64_t v = std::stoull(vcn, nullptr, 16), n = std::stoull(length, nullptr, 16);
    if (cluster >= v && cluster < v + n)
      at = (std::stoull(lcn, nullptr, 16) + cluster - v) * 4096 + record * 1024 % 4096;
  }
  std::vector<uint8_t> rec;
  if (!at || !omvltest::ReadFileRange(image, at, 1024, &rec)) return false;
  for (uint32_t off = le::get<uint16_t>(&rec[0x14]); off + 16 <= 510;) {
    const uint32_t type = le::get<uint32_t>(&rec[off]), length = le::get<uint32_t>(&rec[off + 4]);
    if (type == 0xFFFFFFFF || length == 0) return false;
    if (type == 0x80 && rec[off + 9] == 0) {
      le::put<uint16_t>(&rec[off + 0x0C], le::get<uint16_t>(&rec[off + 0x0C]) | 0x4000);
      return omvltest::WriteFileRange(image, at + off + 0x0C, &rec[off + 0x0C], 2);
    }
    off += length;
  }
  return false;
}

uint64_t FilePieces(const std::string& image, const std::string& path) {
  return Pieces(image, "-F " + vxtest::ShellQuote(path));
}

// A host that records what it hears and may stop the run at the analysis.
class Host final : public omvl::DefragHost {
 public:
  bool Analysed(const omvl::DefragSummary& summary) override {
    seen = summary;
    ++analyses;
    return !stop;
  }
  void Notice(const std::string& text) override { notices.push_back(text); }
  void Moved(uint64_t, uint64_t, uint64_t count, const std::vector<uint8_t>&) override {
    movedClusters += count;
  }

  bool stop = false;
  int analyses = 0;
  omvl::DefragSummary seen;
  uint64_t movedClusters = 0;
  std::vector<std::string> notices;
};

class NtfsDefrag : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveNtfsTools()) VX_MISSING() << "ntfs-3g tools or sleuthkit missing";
    image = dir.file("vol.img");
  }

  // Three files written in turns, a cluster or three at a time, lie in
  // many pieces each; one of them is the swap file. A folder of many
  // names has an index of its own clusters.
  void BuildFragmentedFiles() {
    ASSERT_TRUE(MakeVolume(image, kBytes, 4096, "Frag"));
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    Add(m, "/tiny.txt", "resident in its record");
    ASSERT_EQ(0u, m.vol->MkDir("/Many"));
    for (int i = 0; i < 120; ++i)
      Add(m, "/Many/name " + std::to_string(i) + ".txt", Pattern(100 + i * 37, 100 + i));
    const std::vector<std::pair<std::string, size_t>> turns = {
        {"/frag-a", 12288}, {"/Deep/frag-b", 8192}, {"/pagefile.sys", 4096}};
    ASSERT_EQ(0u, m.vol->MkDir("/Deep"));
    std::vector<std::unique_ptr<omvl::FsFile>> open(turns.size());
    for (size_t k = 0; k < turns.size(); ++k)
      ASSERT_EQ(0u, m.vol->Create(turns[k].first, &open[k]));
    for (int i = 0; i < 48; ++i)
      for (size_t k = 0; k < turns.size(); ++k) {
        const std::string piece = Pattern(turns[k].second, uint32_t(200 + 64 * k + i));
        std::string& all = files[turns[k].first];
        uint32_t done = 0;
        ASSERT_EQ(0u, open[k]->Write(all.size(), piece.data(), uint32_t(piece.size()), &done));
        all += piece;
      }
    open.clear();
    Add(m, "/Deep/whole.bin", Pattern(300000, 13));
    m.reset();
    ASSERT_TRUE(OraclesClean(image));
    for (const auto& [path, data] : turns) ASSERT_GT(FilePieces(image, path), 4u) << path;
  }

  // $MFT grown into a hole that a deleted file left, while the rest of
  // the volume was full: its data lies in two pieces or more.
  void BuildFragmentedTable() {
    ASSERT_TRUE(MakeVolume(image, kBytes, 4096, "Table"));
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    Add(m, "/early", Pattern(kMiB, 1));
    omvl::FsInfo info;
    ASSERT_EQ(0u, m.vol->GetInfo(&info));
    ASSERT_EQ(0u, WriteFile(m.vol.get(), "/fill",
                            std::string(info.freeClusters * info.clusterSize, 'f')));
    ASSERT_EQ(0u, m.vol->Unlink("/early"));
    files.erase("/early");
    ASSERT_EQ(0u, m.vol->MkDir("/Lots"));
    for (int i = 0; i < 300; ++i)
      Add(m, "/Lots/f" + std::to_string(i), Pattern(100 + i % 50, 1000 + i));
    ASSERT_EQ(0u, m.vol->Unlink("/fill"));
    m.reset();
    ASSERT_TRUE(OraclesClean(image));
    ASSERT_GT(Pieces(image, "-i 0"), 1u);
  }

  void Add(Mounted& m, const std::string& path, const std::string& data) {
    ASSERT_EQ(0u, WriteFile(m.vol.get(), path, data)) << path;
    files[path] = data;
  }

  // By the outside readers: sleuthkit reads every file, ntfscat those
  // outside the folders of many small files.
  ::testing::AssertionResult FilesReadBack(const std::string& img) {
    return ReadBackByOthers(img, files, [](const std::string& path) {
      return path.rfind("/Many/", 0) != 0 && path.rfind("/Lots/", 0) != 0;
    });
  }

  omvltest::TempDir dir;
  std::string image;
  std::map<std::string, std::string> files;
};

struct FilesCase {
  const char* name;
  bool skipSwap;
  uint32_t sort;
};

class NtfsDefragFiles : public NtfsDefrag, public ::testing::WithParamInterface<FilesCase> {};

// Every fragmented file ends in one piece (the swap file stays as it is
// when asked to), the volume checks clean, every file reads back equal,
// and a second run finds only what the first had to leave.
TEST_P(NtfsDefragFiles, EveryFileEndsInOnePiece) {
  BuildFragmentedFiles();
  omvl::DefragOptions options;
  options.skipSwap = GetParam().skipSwap;
  options.sort = GetParam().sort;
  omvl::DefragSummary first;
  {
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    Host host;
    ASSERT_EQ(0u, m.vol->Defragment(options, &host, &first, nullptr));
    EXPECT_EQ(host.analyses, 1);
    EXPECT_GE(host.seen.fragmentedFiles, 3u);
    EXPECT_EQ(host.seen.mostFragments, first.mostFragments);
    EXPECT_GE(first.moved, options.skipSwap ? 2u : 3u);
    EXPECT_EQ(host.movedClusters, first.movedClusters);
    if (options.skipSwap) {
      EXPECT_GE(first.leftFragmented, 1u);
    }
  }
  std::string fix;
  EXPECT_TRUE(FixClean(image, &fix)) << fix;
  EXPECT_TRUE(FilesReadBack(image));
  EXPECT_EQ(FilePieces(image, "/frag-a"), 1u);
  EXPECT_EQ(FilePieces(image, "/Deep/frag-b"), 1u);
  EXPECT_EQ(FilePieces(image, "/pagefile.sys") > 1, options.skipSwap);

  Mounted m;
  ASSERT_EQ(0u, Mount(image, true, &m));
  Host host;
  omvl::DefragSummary second;
  ASSERT_EQ(0u, m.vol->Defragment(options, &host, &second, nullptr));
  EXPECT_EQ(second.fragmentedFiles, first.leftFragmented);
  EXPECT_EQ(second.leftFragmented, first.leftFragmented);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NtfsDefragFiles,
    ::testing::Values(FilesCase{"Plain", false, 0}, FilesCase{"SkipSwap", true, 0},
                      FilesCase{"LargestFirstFoldersLast", false,
                                omvl::kDefragLargestFirst | omvl::kDefragFoldersLast}),
    [](const ::testing::TestParamInfo<FilesCase>& info) { return info.param.name; });

// Encrypted data is left where it lies and counted as left fragmented;
// the other files are defragmented around it.
TEST_F(NtfsDefrag, EncryptedDataStaysWhereItLies) {
  BuildFragmentedFiles();
  ASSERT_TRUE(MarkEncrypted(image, "/frag-a"));
  const std::string before = Runlist(image, "-F /frag-a");
  ASSERT_GT(Pieces(image, "-F /frag-a"), 4u);
  {
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    omvl::DefragSummary summary;
    ASSERT_EQ(0u, m.vol->Defragment({}, nullptr, &summary, nullptr));
    EXPECT_GE(summary.leftFragmented, 1u);
  }
  EXPECT_EQ(Runlist(image, "-F /frag-a"), before);
  EXPECT_EQ(FilePieces(image, "/Deep/frag-b"), 1u);
  EXPECT_EQ(FilePieces(image, "/pagefile.sys"), 1u);
  std::string fix;
  EXPECT_TRUE(FixClean(image, &fix)) << fix;
}

// Opened read-only, the volume is analysed and left byte for byte: the
// library's entry answers access denied with the analysis in its report,
// and a host that stops at the analysis gets its break.
TEST_F(NtfsDefrag, AReadOnlyVolumeIsOnlyAnalysed) {
  BuildFragmentedFiles();
  const uint64_t before = omvltest::HashFileRange(image, 0, kBytes);
  omvltest::FileBlock block(image, 0, 0, 512, true);
  OMVL::OMVL_FS_DEFRAG options{};
  options.size = sizeof options;
  options.reportCapacity = 50;
  std::vector<OMVL::OMVL_DEFRAG_REPORT> report(50);
  uint32_t count = 0;
  omvltest::TestMessage msg;
  EXPECT_EQ(
      OMVL::DefragFs(0x2, omvltest::Mm(), &block, omvltest::Strings(), omvltest::Time(), &msg,
                     &options, report.data(),
                     uint32_t(report.size() * sizeof(OMVL::OMVL_DEFRAG_REPORT)), &count, nullptr),
      OMVL::OMVL_E_ACCESS_DENIED);
  EXPECT_EQ(count, 1u);
  EXPECT_GE(report[0].fragmentedFiles, 3u);

  Mounted m;
  ASSERT_EQ(0u, Mount(image, false, &m));
  Host host;
  host.stop = true;
  EXPECT_EQ(m.vol->Defragment({}, &host, nullptr, nullptr), OMVL::OMVL_E_BROKEN_BY_USER);
  m.reset();
  EXPECT_EQ(omvltest::HashFileRange(image, 0, kBytes), before);
}

// Through the library's entry on a writable volume: the analysis and the
// result in the report.
TEST_F(NtfsDefrag, TheLibraryEntryReportsAnalysisAndResult) {
  BuildFragmentedFiles();
  omvltest::FileBlock block(image);
  OMVL::OMVL_FS_DEFRAG options{};
  options.size = sizeof options;
  options.reportCapacity = 50;
  std::vector<OMVL::OMVL_DEFRAG_REPORT> report(50);
  uint32_t count = 0;
  omvltest::TestMessage msg;
  ASSERT_EQ(
      OMVL::DefragFs(0x2, omvltest::Mm(), &block, omvltest::Strings(), omvltest::Time(), &msg,
                     &options, report.data(),
                     uint32_t(report.size() * sizeof(OMVL::OMVL_DEFRAG_REPORT)), &count, nullptr),
      0u);
  ASSERT_EQ(count, 2u);
  EXPECT_GE(report[0].fragmentedFiles, 3u);
  EXPECT_GE(report[1].moved, 3u);
  std::string fix;
  EXPECT_TRUE(FixClean(image, &fix)) << fix;
  EXPECT_EQ(FilePieces(image, "/frag-a"), 1u);
}

// Control 158 makes $MFT one run: $MFTMirr and the boot sector follow, the
// volume checks clean, every file reads back, and a second call has
// nothing to do.
TEST_F(NtfsDefrag, TheTableControlMakesTheMasterFileTableOneRun) {
  BuildFragmentedTable();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    omvltest::FileBlock block(image);
    OMVL::COMVL volume(omvltest::Mm());
    uint32_t bits = 0;
    ASSERT_EQ(volume.Init(omvltest::Strings(), &block, 0xFFFFFFFF, omvltest::Time(), &bits, 0x10,
                          nullptr),
              0u);
    omvltest::TestMessage msg;
    struct {
      OMVL::IMessage* handler;
      uint32_t reserved;
    } __attribute__((packed)) request{&msg, 0};
    EXPECT_EQ(volume.FsIoControl(OMVL::FSCTL_DEFRAG_FILE_TABLE, &request, sizeof request, nullptr,
                                 0, nullptr),
              0u);
    volume.Dtor();
    std::string fix;
    EXPECT_TRUE(FixClean(image, &fix)) << fix;
    EXPECT_EQ(Pieces(image, "-i 0"), 1u);
  }
  EXPECT_TRUE(FilesReadBack(image));
}

// A run cut after one of its writes (the disk keeping all, none or every
// other write it was not told to make durable): ntfsfix -n finds nothing
// but what the next mount mends ($MFT's mirror or the boot sector's copy
// one write behind, for the table), every file reads back whole, and the
// user's next run finishes the work.
struct CutCase {
  const char* name;
  bool table;
};

class NtfsDefragCut : public NtfsDefrag, public ::testing::WithParamInterface<CutCase> {
 protected:
  uint32_t Run(omvl::FsVolume* vol) {
    if (GetParam().table) return vol->DefragmentFileTable(nullptr);
    return vol->Defragment({}, nullptr, nullptr, nullptr);
  }
};

TEST_P(NtfsDefragCut, ACutLeavesEveryFileReadableAndTheNextRunFinishes) {
  if (GetParam().table)
    BuildFragmentedTable();
  else
    BuildFragmentedFiles();
  const std::string original = dir.file("original.img");
  std::filesystem::copy_file(image, original);
  uint64_t writes = 0;
  {
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    FaultPlan count;
    m.block->setFaults(&count);
    ASSERT_EQ(0u, Run(m.vol.get()));
    m.reset();
    writes = count.writes;
  }
  ASSERT_GT(writes, 4u);
  // A sample spread over the copies, and every write of the end, where
  // the records and the bitmap change.
  std::vector<int64_t> cuts = vxtest::CutPoints(writes, EveryCut(), {1, 2});
  if (!EveryCut())
    for (uint64_t n = 3; n < writes; ++n)
      if (n % (writes / 6) == writes / 12 || n + 12 >= writes) cuts.push_back(int64_t(n));
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (int64_t cut : cuts) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(writes) + " writes");
    std::filesystem::copy_file(original, image, std::filesystem::copy_options::overwrite_existing);
    FaultPlan plan;
    plan.writesAllowed = cut;
    plan.keepUnflushed = true;
    {
      Mounted m;
      ASSERT_EQ(0u, Mount(image, true, &m));
      m.block->setFaults(&plan);
      Run(m.vol.get());
      m.vol.reset();
      m.block->setFaults(nullptr);
    }
    plan.LoseUnflushed([&](size_t i) { return cut % 3 == 1 || (cut % 3 == 2 && i % 2 == 1); });
    std::string fix;
    const unsigned found = FixFindings(image, &fix);
    EXPECT_EQ(0u, found & kOtherFinding) << fix;
    if (!GetParam().table) {
      EXPECT_EQ(0u, found) << fix;
    } else if (found) {
      // The table's mirror or the boot sector one write behind: our next
      // mount mends it before anything else.
      Mounted m;
      ASSERT_EQ(0u, Mount(image, true, &m));
      m.reset();
      EXPECT_TRUE(FixClean(image, &fix)) << "found " << found << " mended into\n" << fix;
    }
    EXPECT_TRUE(FilesReadBack(image));
    {
      Mounted m;
      ASSERT_EQ(0u, Mount(image, true, &m));
      // Clusters marked in use that no file owns are all a cut may leave
      // in the bitmap (never clusters a file owns marked free).
      omvl::CheckReport report;
      ASSERT_EQ(0u, m.vol->Check(false, &report, nullptr));
      for (const std::string& line : report.lines)
        EXPECT_TRUE(line.find("(repaired)") != std::string::npos ||
                    line.find("belong to no file") != std::string::npos)
            << line;
      ASSERT_EQ(0u, Run(m.vol.get()));
    }
    EXPECT_TRUE(FixClean(image, &fix)) << fix;
    EXPECT_EQ(GetParam().table ? Pieces(image, "-i 0") : FilePieces(image, "/frag-a"), 1u);
  }
  EXPECT_TRUE(FilesReadBack(image));
}

INSTANTIATE_TEST_SUITE_P(Runs, NtfsDefragCut,
                         ::testing::Values(CutCase{"Files", false}, CutCase{"Table", true}),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                           return info.param.name;
                         });

}  // namespace

}  // namespace ntfs_defrag_test
