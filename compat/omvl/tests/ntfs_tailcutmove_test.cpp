// SPDX-License-Identifier: GPL-2.0-or-later
// An NTFS volume moved up its disk while it loses its tail (its end
// stays), as the Windows partition moves when the Mac side grows. The
// volume is filled in two ways. Spread, as a used one is: its tail holds
// data over free clusters one shift lower (renamed in place), data that
// finds free room whose moved place is free too (written once, before the
// move) and data whose room is only free once part of the volume has
// moved (written once, between the move's phases). Crowded: its free
// space all lies under data in use, so that its tail's data finds no
// place and moves out first, the shrink's way. Judged by ntfs-3g's
// checks, ntfsresize's, sleuthkit and ntfscat over the volume at its new
// place; the bytes written are weighed against a shrink followed by a
// move of the same disk. Cut at its writes (a sample; every write under
// the label exhaustive), losing what was not flushed, and started again
// as after a restart: the volume must come out whole at its old place
// with its old size (cut before the move began) or at its new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/core/tailcut.h"
#include "compat/omvl/tests/ntfs_testutil.h"
#include "compat/omvl/tests/testutil.h"
#include "prim/byteorder.h"
#include "testsupport/needs.h"

namespace ntfs_tailcutmove_test {
namespace {

using namespace ntfstest;
using omvltest::FaultPlan;
using omvltest::FileBlock;
using omvltest::MemSaver;
using omvltest::TempDir;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kVolume = 40 * kMiB;
constexpr uint64_t kShift = 8 * kMiB;
constexpr uint64_t kStart = 2 * kMiB;  // where the volume lies on its disk
constexpr uint64_t kDisk = kStart + kVolume + 2 * kMiB;
constexpr uint32_t kCluster = 4096;

bool Exhaustive() {
  const char* e = std::getenv("VX_EXHAUSTIVE");
  return e && *e && std::string(e) != "0";
}

// What the fixture's tail holds, by the plan a move would make of it:
// data that stays, data written before the move's first phase and before
// a later one, and data that finds no place.
struct TailMix {
  uint64_t stays = 0, written = 0, later = 0, unplaced = 0;
  uint32_t phases = 0;
};

// How the volume is filled. Spread: data all over it with free holes
// between, so that the tail's data finds its places in a few phases.
// Crowded: full to the end, its free space only where the cluster one
// shift higher is in use and not in the tail: no band of the tail can
// begin, and its data moves out first, the shrink's way.
enum class Fill { Spread, Crowded };

// The disk and its volume, made once per fill for the whole program.
class TailDisk {
 public:
  static TailDisk& Get(Fill fill) {
    static TailDisk spread(Fill::Spread), crowded(Fill::Crowded);
    return fill == Fill::Spread ? spread : crowded;
  }
  std::string error;
  std::string disk;  // the pristine disk
  std::map<std::string, std::string> files;
  TailMix mix;

 private:
  explicit TailDisk(Fill fill) : fill_(fill) { error = Build(); }
  std::string Build();
  Fill fill_;
  TempDir dir_;
};

// Two files written in turns fill holes in many pieces each.
std::string WriteFragmented(omvl::FsVolume* vol, std::map<std::string, std::string>* files) {
  std::unique_ptr<omvl::FsFile> a, b;
  if (vol->Create("/frag-a", &a) || vol->Create("/frag-b", &b)) return "create";
  std::string da, db;
  for (int i = 0; i < 48; ++i) {
    const std::string pa = Pattern(20480, 200 + i), pb = Pattern(12288, 300 + i);
    uint32_t done = 0;
    if (a->Write(da.size(), pa.data(), static_cast<uint32_t>(pa.size()), &done) ||
        b->Write(db.size(), pb.data(), static_cast<uint32_t>(pb.size()), &done))
      return "fragmented write";
    da += pa;
    db += pb;
  }
  a.reset();
  b.reset();
  (*files)["/frag-a"] = da;
  (*files)["/frag-b"] = db;
  return "";
}

std::string TailDisk::Build() {
  const std::string volume = dir_.file("volume.img");
  if (!MakeVolume(volume, kVolume, kCluster, "Windows")) return "mkntfs failed";
  {
    Mounted m;
    if (Mount(volume, true, &m)) return "mount failed";
    auto put = [&](const std::string& path, const std::string& data) {
      files[path] = data;
      return WriteFile(m.vol.get(), path, data) == 0;
    };
    // Fillers hold the front while the rest is written, and half of them go.
    for (int i = 0; i < 8; ++i)
      if (!put("/filler" + std::to_string(i), Pattern(1536 * 1024, 10 + i))) return "filler";
    if (m.vol->MkDir("/Data") || m.vol->MkDir("/Many")) return "mkdir";
    // Enough names for the folder's index to need clusters of its own.
    auto many = [&]() {
      for (int i = 0; i < 120; ++i)
        if (!put("/Many/entry " + std::to_string(i) + ".txt", Pattern(50 + i * 13, 5000 + i)))
          return false;
      return true;
    };
    // Crowded fills the volume to its last cluster, so the names come first.
    if (fill_ == Fill::Crowded && !many()) return "many";
    std::mt19937 rng(7);
    omvl::FsInfo info;
    for (int i = 0;; ++i) {
      if (m.vol->GetInfo(&info)) return "info";
      const uint64_t left = info.freeClusters * info.clusterSize;
      if (left < (fill_ == Fill::Spread ? 3 * kMiB : 64 * 1024)) break;
      size_t bytes = 64 * 1024 + rng() % (900 * 1024);
      if (fill_ == Fill::Crowded) bytes = std::min<size_t>(bytes, left - 32 * 1024);
      if (!put("/Data/f" + std::to_string(i) + ".bin", Pattern(bytes, 100 + i))) return "data";
    }
    if (fill_ == Fill::Spread && !many()) return "many";
    // Spread, holes all over: every other filler, every fourth data file.
    // Crowded: the files that lie wholly in the lowest shift's worth of
    // clusters or in the third, each under a shift's worth still in use.
    std::vector<std::string> gone;
    const uint64_t level = kShift / kCluster;
    for (const auto& [path, data] : files) {
      bool go = false;
      if (fill_ == Fill::Spread) {
        const bool odd = path.rfind("/filler", 0) == 0 && (path.back() - '0') % 2 == 1;
        go = odd || (path.rfind("/Data/f", 0) == 0 && std::stoi(path.substr(7)) % 4 == 3);
      } else {
        std::vector<omvl::FileExtent> runs;
        if (m.vol->Extents(path, &runs)) return "extents " + path;
        go = !runs.empty();
        for (const omvl::FileExtent& r : runs)
          go = go && r.cluster != omvl::kSparseRun &&
               (r.cluster + r.count <= level ||
                (r.cluster >= 2 * level && r.cluster + r.count <= 3 * level));
      }
      if (go) gone.push_back(path);
    }
    for (const std::string& path : gone) {
      if (m.vol->Unlink(path)) return "unlink " + path;
      files.erase(path);
    }
    if (fill_ == Fill::Spread)
      if (std::string e = WriteFragmented(m.vol.get(), &files); !e.empty()) return e;
  }
  if (!OraclesClean(volume)) return "the filled volume is not clean";
  {
    // The volume records where it lies on its disk, as a partition's does:
    // the boot sector and its copy in the volume's last sector.
    std::vector<uint8_t> boot;
    if (!omvltest::ReadFileRange(volume, 0, 512, &boot)) return "boot sector";
    uint8_t field[4];
    le::put<uint32_t>(field, kStart / 512);
    const uint64_t copy = le::u64(&boot[0x28]) * 512;
    if (!omvltest::WriteFileRange(volume, 0x1C, field, 4) ||
        !omvltest::WriteFileRange(volume, copy + 0x1C, field, 4))
      return "hidden sectors";
  }
  // The plan the move will begin with.
  {
    Mounted m;
    if (Mount(volume, false, &m)) return "mount";
    omvl::FsInfo info;
    std::vector<uint8_t> bits;
    if (m.vol->GetInfo(&info) || m.vol->GetUsedBitmap(&bits)) return "bitmap";
    const uint64_t kept = ((kVolume - kShift) / 512 - 1) / (kCluster / 512);
    const omvl::TailPlan plan = omvl::PlanTail(bits, info.totalClusters, kept, kShift / kCluster);
    for (const auto& p : plan.placements)
      (plan.Stays(p) ? mix.stays : p.phase ? mix.later : mix.written) += p.count;
    for (const auto& r : plan.unplaced) mix.unplaced += r.count;
    mix.phases = plan.phases;
  }
  // The disk: a pattern around the volume.
  disk = dir_.file("disk.img");
  if (!omvltest::MakeSparseFile(disk, kDisk) || !omvltest::FillPattern(disk, 0, kDisk, 99))
    return "disk";
  std::vector<uint8_t> v;
  if (!omvltest::ReadFileRange(volume, 0, kVolume, &v) ||
      !omvltest::WriteFileRange(disk, kStart, v.data(), v.size()))
    return "copy";
  return "";
}

// A working copy of the disk, and the volume cut out of it at either place.
class TailCutMove : public ::testing::TestWithParam<Fill> {
 protected:
  void SetUp() override {
    if (!HaveNtfsTools()) VX_MISSING() << "needs the ntfs-3g tools and sleuthkit";
    const TailDisk& d = TailDisk::Get(fill);
    ASSERT_EQ(d.error, "");
    disk = dir.file("disk.img");
    std::filesystem::copy_file(d.disk, disk);
    ASSERT_TRUE(omvltest::ReadFileRange(disk, 0, kDisk, &pristine));
  }

  void Restore() { ASSERT_TRUE(omvltest::WriteChangedRange(disk, 0, pristine.data(), kDisk)); }

  // The engine clears the record's data before every move (a record of an
  // earlier step must not pass for this one), so a move cut before its
  // record finds none.
  static void Fresh(MemSaver* saver) {
    std::fill(saver->area.begin(), saver->area.end(), 0);
    saver->Start();
  }

  uint32_t MoveCut(FaultPlan* plan, MemSaver* saver) {
    FileBlock block(disk, kStart, kVolume);
    block.setBounded(false);
    block.setFaults(plan);
    saver->setFaults(plan);
    const uint32_t rc =
        OMVL::ITE_MoveCutFs(&block, omvltest::Mm(), omvltest::Strings(), omvltest::Time(),
                            kShift / 512, (kVolume - kShift) / 512, nullptr, saver, nullptr);
    lastWritten = block.bytesWritten;
    return rc;
  }
  uint32_t Resume(FaultPlan* plan, MemSaver* saver) {
    FileBlock block(disk, kStart, kVolume);
    block.setBounded(false);
    block.setFaults(plan);
    saver->setFaults(plan);
    return OMVL::ITE_RestartMoveFs(&block, omvltest::Mm(), omvltest::Strings(), omvltest::Time(),
                                   nullptr, saver, nullptr);
  }

  // The volume at its place on the disk, as a partition of its own.
  std::string Cut(uint64_t at, uint64_t bytes) {
    std::string out = dir.file("part.img");
    std::vector<uint8_t> v;
    omvltest::ReadFileRange(disk, at, bytes, &v);
    omvltest::MakeSparseFile(out, 0);
    omvltest::MakeSparseFile(out, bytes);
    omvltest::WriteChangedRange(out, 0, v.data(), v.size());
    return out;
  }

  // Sound and holding every file, with the start the disk gives it; the
  // outside tools judge each distinct volume once. A relocation cut short
  // may leave clusters marked in use that no file owns, which the next
  // resize or move of the volume gives back: with `leaks` allowed only
  // ntfsresize's accounting may find those.
  enum class Leaks { Refused, Allowed };
  ::testing::AssertionResult Sound(uint64_t at, uint64_t bytes, Leaks leaks = Leaks::Refused) {
    const std::string part = Cut(at, bytes);
    std::vector<uint8_t> boot;
    omvltest::ReadFileRange(part, 0, 512, &boot);
    if (le::u32(&boot[0x1C]) != at / 512)
      return ::testing::AssertionFailure() << "hidden sectors " << le::u32(&boot[0x1C]);
    if ((le::u64(&boot[0x28]) + 1) * 512 != bytes)
      return ::testing::AssertionFailure()
             << "the volume gives itself " << le::u64(&boot[0x28]) << " sectors";
    const uint64_t hash = omvltest::HashFileRange(part, 0, bytes);
    if (judged.count(hash)) return ::testing::AssertionSuccess();
    if (leaks == Leaks::Refused) {
      if (auto r = OraclesClean(part); !r) return r;
    } else {
      std::string fix, info;
      if (!FixClean(part, &fix)) return ::testing::AssertionFailure() << "ntfsfix -n:\n" << fix;
      if (!ResizeInfo(part, nullptr, &info) &&
          (info.find("extra cluster in $Bitmap") == std::string::npos ||
           info.find("missing cluster") != std::string::npos))
        return ::testing::AssertionFailure() << "ntfsresize --info:\n" << info;
    }
    const auto& files = TailDisk::Get(fill).files;
    std::set<std::string> viaNtfscat = {"/frag-a", "/Many/entry 7.txt", "/filler0"};
    if (auto r = ReadBackByOthers(part, files,
                                  [&](const std::string& p) { return viaNtfscat.count(p) > 0; });
        !r)
      return r;
    judged.insert(hash);
    return ::testing::AssertionSuccess();
  }

  // Nothing outside the old extent changed.
  bool OutsideKept() {
    std::vector<uint8_t> now;
    omvltest::ReadFileRange(disk, 0, kDisk, &now);
    return std::equal(now.begin(), now.begin() + kStart, pristine.begin()) &&
           std::equal(now.begin() + kStart + kVolume, now.end(),
                      pristine.begin() + kStart + kVolume);
  }

  const Fill fill = GetParam();
  TempDir dir;
  std::string disk;
  std::vector<uint8_t> pristine;
  std::set<uint64_t> judged;
  uint64_t lastWritten = 0;
};

TEST(TailCutFixture, HoldsEveryKindOfTail) {
  // Without each kind the other tests would not show its path.
  if (!HaveNtfsTools()) VX_MISSING() << "needs the ntfs-3g tools and sleuthkit";
  const TailDisk& spread = TailDisk::Get(Fill::Spread);
  ASSERT_EQ(spread.error, "");
  EXPECT_GT(spread.mix.stays, 0u);
  EXPECT_GT(spread.mix.written, 0u);
  EXPECT_GT(spread.mix.later, 0u);
  EXPECT_GT(spread.mix.phases, 1u);
  EXPECT_EQ(spread.mix.unplaced, 0u);
  const TailDisk& crowded = TailDisk::Get(Fill::Crowded);
  ASSERT_EQ(crowded.error, "");
  EXPECT_GT(crowded.mix.unplaced, 0u);
}

TEST_P(TailCutMove, EveryFileArrivesAndTheTailIsWrittenOnce) {
  MemSaver saver;
  Fresh(&saver);
  ASSERT_EQ(MoveCut(nullptr, &saver), 0u);
  EXPECT_TRUE(Sound(kStart + kShift, kVolume - kShift));
  EXPECT_TRUE(OutsideKept());
  const uint64_t cut = lastWritten;

  // The same disk shrunk, then moved: the tail is written at its new
  // place and again by the move, where the cut move wrote what stays not
  // at all and what it places once. Both ways move what could not be
  // placed twice.
  Restore();
  {
    Mounted m;
    ASSERT_EQ(Mount(disk, true, &m, kStart, kVolume), 0u);
    ASSERT_EQ(m.vol->Resize(kVolume - kShift, nullptr, nullptr), 0u);
    const uint64_t shrunk = m.block->bytesWritten;
    m.reset();
    MemSaver plain;
    plain.Start();
    FileBlock moved(disk, kStart, kVolume - kShift);
    moved.setBounded(false);
    ASSERT_EQ(OMVL::ITE_MoveFs(&moved, omvltest::Mm(), omvltest::Strings(), omvltest::Time(),
                               kShift / 512, 0, nullptr, &plain, nullptr),
              0u);
    const uint64_t twoSteps = shrunk + moved.bytesWritten;
    const TailMix& mix = TailDisk::Get(fill).mix;
    const uint64_t spared = (2 * mix.stays + mix.written + mix.later) * kCluster;
    // Metadata (records, bitmaps, the journal) differs a little between them.
    EXPECT_GE(twoSteps + kMiB, cut + spared)
        << "cut move " << cut << " bytes, shrink and move " << twoSteps;
  }
}

TEST_P(TailCutMove, RefusedWhereItCannotCutNothingWritten) {
  struct Refusal {
    const char* what;
    uint64_t shiftSectors, newSectors;
    bool saver;
    uint32_t rc;
  };
  const Refusal kRefusals[] = {
      {"no record to keep", kShift / 512, (kVolume - kShift) / 512, false,
       OMVL::OMVL_E_NOT_SUPPORTED},
      {"a shift of part of a cluster", kShift / 512 + 1, (kVolume - kShift) / 512 - 1, true,
       OMVL::OMVL_E_NOT_SUPPORTED},
      {"a shift too small to copy without staging", 256, (kVolume / 512) - 256, true,
       OMVL::OMVL_E_NOT_SUPPORTED},
      {"a new size that reaches past the old end", kShift / 512, (kVolume - kShift) / 512 + 8, true,
       OMVL::OMVL_E_BAD_PARAMETER},
      {"no shift", 0, kVolume / 512, true, OMVL::OMVL_E_BAD_PARAMETER},
  };
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.what);
    FileBlock block(disk, kStart, kVolume);
    block.setBounded(false);
    MemSaver saver;
    saver.Start();
    EXPECT_EQ(OMVL::ITE_MoveCutFs(&block, omvltest::Mm(), omvltest::Strings(), omvltest::Time(),
                                  static_cast<int64_t>(r.shiftSectors), r.newSectors, nullptr,
                                  r.saver ? &saver : nullptr, nullptr),
              r.rc);
    EXPECT_EQ(block.bytesWritten, 0u);
  }
  std::vector<uint8_t> now;
  omvltest::ReadFileRange(disk, 0, kDisk, &now);
  EXPECT_TRUE(now == pristine);
}

// Where to cut a move of `writes` writes: with VX_EXHAUSTIVE every write,
// else the first ones, each record write with the writes beside it, the
// last ones and a spread between.
std::vector<uint64_t> CutPoints(uint64_t writes, const std::vector<uint64_t>& recordWrites) {
  std::set<uint64_t> cuts;
  if (Exhaustive()) {
    for (uint64_t cut = 0; cut < writes; ++cut) cuts.insert(cut);
    return {cuts.begin(), cuts.end()};
  }
  for (uint64_t cut = 0; cut < std::min<uint64_t>(writes, 4); ++cut) cuts.insert(cut);
  for (uint64_t at : recordWrites)
    for (uint64_t cut = at > 0 ? at - 1 : 0; cut <= at + 1 && cut < writes; ++cut) cuts.insert(cut);
  for (uint64_t back = 1; back <= std::min<uint64_t>(writes, 3); ++back) cuts.insert(writes - back);
  uint64_t step = std::max<uint64_t>(1, writes / 10);
  while (step % 3 == 0) ++step;
  for (uint64_t cut = 0; cut < writes; cut += step) cuts.insert(cut);
  return {cuts.begin(), cuts.end()};
}

TEST_P(TailCutMove, ACutAnywhereIsFinishedByTheRestartOrWasNeverBegun) {
  FaultPlan count;
  count.keepUnflushed = true;
  MemSaver first;
  Fresh(&first);
  ASSERT_EQ(MoveCut(&count, &first), 0u);
  const uint64_t writes = count.writes;
  ASSERT_GT(writes, 10u);
  int finished = 0, neverBegun = 0;
  for (uint64_t cut : CutPoints(writes, first.writeAt)) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(writes) + " writes");
    Restore();
    MemSaver saver;
    Fresh(&saver);
    FaultPlan plan;
    plan.writesAllowed = static_cast<int64_t>(cut);
    plan.keepUnflushed = true;
    ASSERT_NE(MoveCut(&plan, &saver), 0u);
    // A disk that lost power keeps all, none or some of what it had not
    // flushed.
    plan.LoseUnflushed([cut](size_t i) { return cut % 3 == 0 ? false : cut % 3 == 1 || i % 2; });
    saver.SimulateReboot();
    FaultPlan again;
    if (cut % 4 == 1) {
      // The restart itself is cut off once, losing what it did not flush.
      again.writesAllowed = static_cast<int64_t>(1 + cut % 7);
      again.keepUnflushed = true;
      Resume(&again, &saver);
      again.LoseUnflushed([](size_t) { return true; });
      saver.SimulateReboot();
      again.Reset();
    }
    const uint32_t rc = Resume(&again, &saver);
    if (rc == OMVL::OMVL_E_NOT_FOUND) {
      // Cut before the move's record: the volume is whole where it was,
      // with its old size (what moved out of the tail, the shrink's way,
      // moved whole), and the move can be asked again.
      ++neverBegun;
      ASSERT_TRUE(Sound(kStart, kVolume, Leaks::Allowed));
      MemSaver fresh;
      Fresh(&fresh);
      ASSERT_EQ(MoveCut(nullptr, &fresh), 0u);
    } else {
      ASSERT_EQ(rc, 0u);
      ++finished;
    }
    ASSERT_TRUE(Sound(kStart + kShift, kVolume - kShift));
    EXPECT_TRUE(OutsideKept());
    // Finished, a further restart has nothing to do and writes nothing.
    saver.SimulateReboot();
    FaultPlan none;
    none.writesAllowed = 0;
    const uint32_t more = Resume(&none, &saver);
    EXPECT_TRUE(more == 0 || more == OMVL::OMVL_E_NOT_FOUND) << more;
  }
  EXPECT_GT(finished, 0);
  EXPECT_GT(neverBegun, 0);
}

INSTANTIATE_TEST_SUITE_P(Fills, TailCutMove, ::testing::Values(Fill::Spread, Fill::Crowded),
                         [](const ::testing::TestParamInfo<Fill>& i) {
                           return i.param == Fill::Spread ? "Spread" : "Crowded";
                         });

}  // namespace
}  // namespace ntfs_tailcutmove_test
