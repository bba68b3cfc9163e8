// SPDX-License-Identifier: GPL-2.0-or-later
// The container archive over real containers in a temporary folder:
// written through the archive object, closed, opened again by a new object
// as a user would and read back to the end. The container's layout is
// judged by the tree's independent reader (polder/tests/qimg_reader.py),
// and a container cut after any write opens as what was whole or is
// refused, never read as good with wrong data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/enginestate.h"
#include "engine/base/progressrwstat.h"
#include "engine/base/timehelpers.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/arc/arcevents.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/arc/timestat.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "mirel/errorcodes.h"
#include "polder/hdrstate.h"
#include "polder/refarea.h"
#include "polder/tests/archive_support.h"
#include "prim/crc32.h"
#include "testsupport/command.h"
#include "testsupport/cutpoints.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace {

using archtest::Bytes;
using archtest::SourceBlock;

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

constexpr uint32_t kSmallParts = 24;  // sectors: a part holds a few blocks
constexpr size_t kBlocks = 10;

using vxarc::NewArchiveAt;

// Creates the container of `arc` as a backup does and writes the blocks,
// every other one through the backup writer.
JRV_STATUS WriteAll(CNewArchive* arc, std::vector<SourceBlock> blocks, uint32_t partSectors,
                    uint8_t method, const archtest::HeaderShape& shape = {},
                    archtest::World* world = nullptr) {
  polder::archprms_ p{};
  arc->FillContainerParams(&p);
  p.PartSectors = partSectors;
  p.Method = method;
  if (world) {
    p.pfnCallback = archtest::WorldEvents;
    p.pCallbackCtx = world;
  }
  const Bytes header = archtest::MakeHeader(shape);
  JRV_STATUS st = arc->CreateArchive(&p, reinterpret_cast<const polder::IMGHDR*>(header.data()),
                                     nullptr, nullptr, nullptr);
  explicit_bzero(p.Password, sizeof p.Password);
  if (st != JRV_OK) return st;
  _PROGRESS_RW_STATISTIC stat{};
  for (size_t i = 0; i < blocks.size() && st == JRV_OK; ++i) {
    SourceBlock& b = blocks[i];
    const void* bitmap = b.bitmap.empty() ? nullptr : b.bitmap.data();
    st = i % 2 ? CNewArchive::ArcStatWriteBlock(arc, 512, &b.h, bitmap, b.data.data(), &stat,
                                                nullptr, 0, 100, 1)
               : arc->SequenceWriteBlock(&b.h, bitmap, b.data.data(), &stat, nullptr);
  }
  return st;
}

struct ReadBack {
  JRV_STATUS open = JRV_OK;
  JRV_STATUS end = JRV_OK;
  std::vector<Bytes> data;
  std::vector<uint64_t> starts;
  _PROGRESS_RW_STATISTIC stat{};
};

ReadBack ReadAll(const std::string& path, const char* password = nullptr) {
  ReadBack r;
  auto arc = NewArchiveAt(path, password);
  r.open = arc->Open(0, 0);
  if (r.open != JRV_OK) return r;
  for (;;) {
    polder::imgblk_ h{};
    Bytes data(8 * 512, 0xCC);
    void* bitmap = nullptr;
    uint32_t count = 0;
    r.end = arc->SequenceReadBlock(&h, &bitmap, data.data(), &r.stat, &count);
    if (r.end != JRV_OK) break;
    r.data.push_back(data);
    r.starts.push_back(h.GetStartSct());
  }
  EXPECT_EQ(arc->Close(0), 0u);
  return r;
}

std::string ReaderLines(const std::vector<SourceBlock>& src) {
  std::string want;
  for (const SourceBlock& b : src) {
    char line[96];
    const Bytes plain = archtest::Expected(b);
    std::snprintf(line, sizeof line, "block %llu %u %08x\n",
                  static_cast<unsigned long long>(b.h.start_sct), uint32_t{b.h.clusters},
                  static_cast<unsigned>(crc32::Compute(plain.data(), plain.size())));
    want += line;
  }
  return want + "end\n";
}

struct RoundTrip {
  const char* name;
  uint32_t partSectors;
  uint8_t method;
  const char* password;
};

class NewArchiveRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(NewArchiveRoundTrip, ReadsBackWhatWasWrittenAcrossParts) {
  const RoundTrip& c = GetParam();
  archtest::FewKdfIterations fast;
  vxtest::TempDir dir;
  const std::string path = dir.file("disk.qbf");
  const std::vector<SourceBlock> src = archtest::SourceBlocks(kBlocks);
  {
    auto arc = NewArchiveAt(path, c.password);
    ASSERT_EQ(WriteAll(arc.get(), src, c.partSectors, c.method), JRV_OK);
    EXPECT_EQ(arc->GetOpenCount(), 1u);
    EXPECT_EQ(arc->Close(0), 0u);
    EXPECT_EQ(arc->GetArchiveHandle(), nullptr);
  }
  const ReadBack r = ReadAll(path, c.password);
  ASSERT_EQ(r.open, JRV_OK);
  EXPECT_EQ(r.end, JRV_E_END_OF_ARCHIVE) << "the end is success for a reader";
  ASSERT_EQ(r.data.size(), src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    EXPECT_EQ(r.data[i], archtest::Expected(src[i])) << "block " << i;
    EXPECT_EQ(r.starts[i], src[i].h.start_sct) << "block " << i;
  }
  EXPECT_EQ(uint64_t(r.stat.bytesRead), kBlocks * 8 * 512);

  // Split parts sit beside the first one under the engine's part names.
  const bool split = c.partSectors != polder::kNoPartLimit;
  EXPECT_EQ(Exists(dir.file("disk.001")), split);
  if (*c.password == 0 && c.method != polder::kMethodLzrw3) {
    VX_NEED_TOOLS("python3");
    std::string said;
    ASSERT_EQ(vxtest::RunCommand(
                  "python3 " + vxtest::SourceDir() + "/polder/tests/qimg_reader.py " + path, &said),
              0)
        << said;
    EXPECT_EQ(said, ReaderLines(src));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, NewArchiveRoundTrip,
    testing::Values(RoundTrip{"Plain", polder::kNoPartLimit, polder::kMethodNone, ""},
                    RoundTrip{"Split", kSmallParts, polder::kMethodNone, ""},
                    RoundTrip{"SplitZlib", kSmallParts, 6, ""},
                    RoundTrip{"SplitEnciphered", kSmallParts, polder::kMethodLzrw3, "secret"}),
    [](const testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

TEST(NewArchive, APasswordReachesTheContainerCutTo13AndAWrongOneIsRefused) {
  archtest::FewKdfIterations fast;
  vxtest::TempDir dir;
  const std::string path = dir.file("p.qbf");
  {
    auto arc = NewArchiveAt(path, "0123456789ABCdefgh");
    ASSERT_EQ(WriteAll(arc.get(), archtest::SourceBlocks(2), polder::kNoPartLimit, 0), JRV_OK);
  }
  EXPECT_EQ(ReadAll(path, "0123456789ABC").data.size(), 2u) << "the first 13 characters";
  EXPECT_EQ(ReadAll(path, "0123456789ABCxyz").data.size(), 2u);
  for (const char* wrong : {"0123456789ABD", "secret", ""}) {
    const ReadBack r = ReadAll(path, wrong);
    EXPECT_EQ(r.open, JRV_E_WRONG_PASSWORD) << wrong;
  }
  // A refused open leaves the archive closed.
  auto arc = NewArchiveAt(path, "nope");
  EXPECT_NE(arc->Open(0, 0), JRV_OK);
  EXPECT_EQ(arc->GetOpenCount(), 0u);
  EXPECT_EQ(arc->GetArchiveHandle(), nullptr);
}

// The header as the file holds it: the engine's tag, and for a signed
// archive the option that has the container sign every block, whose check
// value then catches a flipped byte.
TEST(NewArchive, TheHeaderCarriesTheEngineTagAndBlocksAreSigned) {
  vxtest::TempDir dir;
  const std::string path = dir.file("h.qbf");
  archtest::HeaderShape shape;
  shape.options = 0;
  {
    auto arc = NewArchiveAt(path);
    ASSERT_EQ(WriteAll(arc.get(), archtest::SourceBlocks(2), polder::kNoPartLimit,
                       polder::kMethodNone, shape),
              JRV_OK);
    ASSERT_NE(arc->GetHeader(), nullptr);
    EXPECT_EQ(uint32_t(arc->GetHeader()->engine_version), ARCHDR_ENGINE_TAG);
  }
  Bytes file = vxtest::ReadFileBytes(path);
  ASSERT_GT(file.size(), 240u);
  EXPECT_EQ(le::u32(file.data() + 8), ARCHDR_ENGINE_TAG);
  EXPECT_EQ(le::u32(file.data() + 232) & ARCHDR_OPTION_BLOCK_CRC, ARCHDR_OPTION_BLOCK_CRC);
  EXPECT_EQ(ReadAll(path).data.size(), 2u);

  // One byte of the first block's clusters flipped: with no host to say
  // otherwise (whatever host an earlier test left behind), the reader stops.
  const CRITANS_PROC savedHost = CritAns;
  CritAns = nullptr;
  const uint32_t first = le::u32(file.data() + 12);
  file[first + polder::kBlockHeaderBytes + 8 + 100] ^= 0x40;
  ASSERT_TRUE(vxtest::WriteFileBytes(path, file));
  const ReadBack r = ReadAll(path);
  ASSERT_EQ(r.open, JRV_OK);
  EXPECT_TRUE(r.data.empty());
  EXPECT_NE(r.end, JRV_OK);
  EXPECT_NE(r.end, JRV_E_END_OF_ARCHIVE);
  CritAns = savedHost;
}

// Header fields come from a file: sizes that point outside it are refused
// at the open, and nothing of them is kept.
TEST(NewArchive, AHeaderWithImpossibleSizesIsRefused) {
  struct Case {
    const char* name;
    size_t offset;
    uint32_t value;
    size_t width;
  } cases[] = {
      {"header size past any limit", 12, 0xFFFFFFF0u, 4},
      {"header size below its fixed part", 12, 100, 4},
      {"handle area larger than the header", 48, 0x7FFFFFFFu, 4},
      {"comment larger than the header", 236, 0x7FFFFFFFu, 4},
      {"sector size of 2^40", 240, 40, 1},
  };
  vxtest::TempDir dir;
  const std::string path = dir.file("u.qbf");
  {
    auto arc = NewArchiveAt(path);
    ASSERT_EQ(WriteAll(arc.get(), archtest::SourceBlocks(2), polder::kNoPartLimit, 0), JRV_OK);
  }
  const Bytes good = vxtest::ReadFileBytes(path);
  for (const Case& c : cases) {
    Bytes bad = good;
    if (c.width == 4)
      le::put<uint32_t>(bad.data() + c.offset, c.value);
    else
      bad[c.offset] = static_cast<uint8_t>(c.value);
    ASSERT_TRUE(vxtest::WriteFileBytes(path, bad));
    auto arc = NewArchiveAt(path);
    EXPECT_NE(arc->Open(0, 0), JRV_OK) << c.name;
    EXPECT_EQ(arc->GetOpenCount(), 0u) << c.name;
    EXPECT_EQ(arc->GetHeader(), nullptr) << c.name;
  }

  // An archive of the old format opens but is not read block by block.
  Bytes old = good;
  old[offsetof(polder::IMGHDR, flags)] |= ARCHDR_FLAG_OLD_FORMAT;
  ASSERT_TRUE(vxtest::WriteFileBytes(path, old));
  auto arc = NewArchiveAt(path);
  ASSERT_EQ(arc->Open(0, 0), JRV_OK);
  EXPECT_TRUE(arc->IsOldFormat());
  polder::imgblk_ h{};
  Bytes data(8 * 512);
  void* bitmap = nullptr;
  EXPECT_EQ(arc->SequenceReadBlock(&h, &bitmap, data.data(), nullptr, nullptr),
            JRV_E_INVALID_ARCHIVE);
  uint32_t children = 9;
  EXPECT_EQ(arc->GetChildren(nullptr, &children, 0), JRV_OK);
  EXPECT_EQ(children, 0u);
  EXPECT_EQ(arc->Close(0), 0u);
}

TEST(NewArchive, UpdateHeaderAndAddReferenceAreReadBackAfterReopening) {
  // A reference record with both names and the identity query is larger
  // than a small reference area: it is left out, and the answer is still 0.
  for (const uint32_t refBytes : {4096u, 1024u}) {
    SCOPED_TRACE(refBytes);
    vxtest::TempDir dir;
    const std::string path = dir.file("r.qbf");
    archtest::HeaderShape shape;
    shape.refBytes = refBytes;
    size_t refSize = 0;
    {
      auto arc = NewArchiveAt(path);
      ASSERT_EQ(WriteAll(arc.get(), {}, polder::kNoPartLimit, 0, shape), JRV_OK);
      ASSERT_EQ(arc->ReadHeader(), JRV_OK);
      Bytes header(reinterpret_cast<const uint8_t*>(arc->GetHeader()),
                   reinterpret_cast<const uint8_t*>(arc->GetHeader()) + arc->GetHeaderBytes());
      std::strcpy(reinterpret_cast<polder::IMGHDR*>(header.data())->label, "renamed");
      ASSERT_EQ(arc->UpdateHeader(reinterpret_cast<polder::IMGHDR*>(header.data())), JRV_OK);

      polder::imgref_* other = CArchive::CreateEmptyRef3("", "/x/other.qbf", 0, false, nullptr);
      ASSERT_NE(other, nullptr);
      refSize = other->size;
      other->role = 5;  // not one of the part records the container keeps itself
      EXPECT_EQ(arc->AddReference(other), JRV_OK);
      std::free(other);
      EXPECT_EQ(arc->AddReference(nullptr), JRV_E_BAD_PARAMETER);
    }
    const bool fits = refSize <= refBytes;
    auto arc = NewArchiveAt(path);
    ASSERT_EQ(arc->Open(0, 0), JRV_OK);
    auto* h = const_cast<polder::IMGHDR*>(arc->GetHeader());
    EXPECT_STREQ(h->label, "renamed");
    // The reference walk finds the added record first.
    ASSERT_EQ(h->ref_count, fits ? 1 : 0);
    if (fits) {
      const polder::imgref_* first = naGetFirstRef(h);
      ASSERT_NE(imgRef_GetFileName(first), nullptr);
      EXPECT_STREQ(imgRef_GetFileName(first), "/x/other.qbf");
      EXPECT_EQ(first->role, 5);
    }
    EXPECT_EQ(arc->Close(0), 0u);
    // Without a container there is nothing to change.
    EXPECT_EQ(arc->UpdateHeader(h), JRV_E_BAD_PARAMETER);
    EXPECT_EQ(arc->ReadHeader(), JRV_E_BAD_PARAMETER);
  }
}

TEST(NewArchive, OpensNestAndOnlyTheLastCloseReleasesTheContainer) {
  vxtest::TempDir dir;
  const std::string path = dir.file("n.qbf");
  {
    auto arc = NewArchiveAt(path);
    ASSERT_EQ(WriteAll(arc.get(), archtest::SourceBlocks(1), polder::kNoPartLimit, 0), JRV_OK);
    // A second creation over a held container is refused, not leaked.
    polder::archprms_ p{};
    arc->FillContainerParams(&p);
    polder::CHDArchive* handle = arc->GetArchiveHandle();
    EXPECT_EQ(arc->CreateArchive(&p, nullptr, nullptr, nullptr, &handle), JRV_E_BAD_PARAMETER);
    EXPECT_EQ(handle, nullptr);
    EXPECT_NE(arc->GetArchiveHandle(), nullptr);
  }
  auto arc = NewArchiveAt(path);
  EXPECT_EQ(arc->Close(0), 0u) << "closing a closed archive does nothing";
  ASSERT_EQ(arc->Open(0, 0), JRV_OK);
  polder::CHDArchive* container = arc->GetArchiveHandle();
  ASSERT_NE(container, nullptr);
  ASSERT_EQ(arc->Open(0, 0), JRV_OK);
  EXPECT_EQ(arc->GetArchiveHandle(), container) << "a nested open reuses the container";
  EXPECT_EQ(arc->Close(0), 1u);
  EXPECT_EQ(arc->GetArchiveHandle(), container);
  EXPECT_NE(arc->GetFile(), nullptr);
  ASSERT_EQ(arc->Open(0, 0), JRV_OK);
  EXPECT_EQ(arc->Close(1), 0u) << "closing every open";
  EXPECT_EQ(arc->GetArchiveHandle(), nullptr);
  EXPECT_EQ(arc->GetFile(), nullptr);

  // Children: the open of its own is closed again, another's stays.
  uint32_t children = 7;
  EXPECT_EQ(arc->GetChildren(nullptr, &children, 0), JRV_OK);
  EXPECT_EQ(children, 0u);
  EXPECT_EQ(arc->GetOpenCount(), 0u);
  ASSERT_EQ(arc->Open(0, 0), JRV_OK);
  EXPECT_EQ(arc->GetChildren(nullptr, &children, 0), JRV_OK);
  EXPECT_EQ(arc->GetOpenCount(), 1u);
  EXPECT_EQ(arc->Close(0), 0u);
  auto missing = NewArchiveAt(dir.file("none.qbf"));
  EXPECT_NE(missing->GetChildren(nullptr, &children, 0), JRV_OK);
  EXPECT_EQ(missing->GetOpenCount(), 0u);
}

TEST(NewArchive, AFailedCreationReleasesTheContainer) {
  vxtest::TempDir dir;
  ASSERT_TRUE(vxtest::WriteFileBytes(dir.file("file"), std::string_view("x")));
  // A folder that cannot be made: its parent is a file.
  auto arc = NewArchiveAt(dir.file("file/sub/a.qbf"));
  polder::archprms_ p{};
  arc->FillContainerParams(&p);
  const Bytes header = archtest::MakeHeader({});
  polder::CHDArchive* handle = reinterpret_cast<polder::CHDArchive*>(&p);
  EXPECT_NE(arc->CreateArchive(&p, reinterpret_cast<const polder::IMGHDR*>(header.data()), nullptr,
                               nullptr, &handle),
            JRV_OK);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(arc->GetArchiveHandle(), nullptr);
  EXPECT_EQ(arc->GetOpenCount(), 0u);
  EXPECT_EQ(arc->CreateArchive(nullptr, nullptr, nullptr, nullptr, nullptr), JRV_E_BAD_PARAMETER);
}

TEST(NewArchive, ALaterSplitPartIsRefusedAsTheArchive) {
  vxtest::TempDir dir;
  const std::string path = dir.file("s.qbf");
  {
    auto arc = NewArchiveAt(path);
    ASSERT_EQ(WriteAll(arc.get(), archtest::SourceBlocks(kBlocks), kSmallParts, 0), JRV_OK);
  }
  ASSERT_TRUE(Exists(dir.file("s.001")));
  auto later = NewArchiveAt(dir.file("s.001"));
  EXPECT_EQ(later->Open(0, 0), JRV_E_SELECT_MAIN_ARCHIVE);
  EXPECT_EQ(later->GetOpenCount(), 0u);
  EXPECT_EQ(later->GetArchiveHandle(), nullptr);
}

TEST(NewArchive, SequentialCallsKeepTheTransferStatistic) {
  vxtest::TempDir dir;
  auto arc = NewArchiveAt(dir.file("t.qbf"));
  ASSERT_EQ(WriteAll(arc.get(), {}, polder::kNoPartLimit, 0), JRV_OK);
  std::vector<SourceBlock> src = archtest::SourceBlocks(3);
  _PROGRESS_RW_STATISTIC stat{};
  arc->SetSizeBytes(10000);
  uint32_t clusters = 0;
  ASSERT_EQ(arc->SequenceWriteBlock(&src[0].h, nullptr, src[0].data.data(), &stat, &clusters),
            JRV_OK);
  EXPECT_EQ(clusters, 8u);
  EXPECT_EQ(uint64_t(stat.bytesWritten), 8u * 512);
  // A write within the same second counts as one second.
  EXPECT_GE(uint64_t(stat.writeTime), 1u);
  EXPECT_EQ(uint64_t(stat.writeRate), uint64_t(stat.bytesWritten) / uint64_t(stat.writeTime));
  EXPECT_EQ(arc->GetSizeBytes(), 10000u - 4096);
  ASSERT_EQ(arc->SequenceWriteBlock(&src[2].h, nullptr, src[2].data.data(), &stat, nullptr),
            JRV_OK);
  EXPECT_EQ(uint64_t(stat.bytesWritten), 2u * 8 * 512);
  EXPECT_EQ(arc->GetSizeBytes(), 10000u - 8192);
  ASSERT_EQ(arc->SequenceWriteBlock(&src[1].h, src[1].bitmap.data(), src[1].data.data(), nullptr,
                                    nullptr),
            JRV_OK);
  EXPECT_EQ(arc->GetSizeBytes(), 0u) << "what is left never wraps below nothing";
  EXPECT_EQ(uint64_t(stat.readTime), 0u);

  // Without a container nothing is written.
  auto closed = NewArchiveAt(dir.file("u.qbf"));
  EXPECT_EQ(closed->SequenceWriteBlock(&src[0].h, nullptr, src[0].data.data(), &stat, nullptr),
            JRV_E_BAD_PARAMETER);
  void* bitmap = nullptr;
  EXPECT_EQ(closed->SequenceReadBlock(&src[0].h, &bitmap, src[0].data.data(), &stat, nullptr),
            JRV_E_BAD_PARAMETER);
}

// Records the break state the archive's writes ran under.
class BreakWatch : public CNewArchive {
 public:
  JRV_STATUS SequenceWriteBlock(polder::imgblk_* block, const void* bitmap, const void* data,
                                _PROGRESS_RW_STATISTIC* statistic, uint32_t* clusters) override {
    seen.push_back(IsBrkEnabled());
    return CNewArchive::SequenceWriteBlock(block, bitmap, data, statistic, clusters);
  }
  std::vector<int> seen;
};

TEST(NewArchive, TheBackupWriterHoldsTheBreakOffAndCountsWhatItProcessed) {
  vxtest::TempDir dir;
  BreakWatch arc;
  polder::imgref_* ref =
      CArchive::CreateEmptyRef3("", dir.file("w.qbf").c_str(), 0, false, nullptr);
  ASSERT_EQ(arc.Create(nullptr, ref, nullptr, nullptr), JRV_OK);
  std::free(ref);
  ASSERT_EQ(WriteAll(&arc, {}, polder::kNoPartLimit, 0), JRV_OK);
  std::vector<SourceBlock> src = archtest::SourceBlocks(4);
  const uint8_t before = BrkEnbl.load();
  _PROGRESS_RW_STATISTIC stat{};
  stat.totalBytes = 4u * 4096;
  // A break that was on is off while the block is written, and on again;
  // one that was off stays off.
  for (uint8_t state : {uint8_t{1}, uint8_t{0}}) {
    SetBrkEnableValue(state);
    arc.seen.clear();
    SourceBlock& b = src[state * 2u];
    ASSERT_EQ(CNewArchive::ArcStatWriteBlock(&arc, 512, &b.h, nullptr, b.data.data(), &stat,
                                             nullptr, 0, 50, 1),
              JRV_OK);
    EXPECT_EQ(arc.seen, std::vector<int>{0});
    EXPECT_EQ(BrkEnbl.load(), state);
  }
  SetBrkEnableValue(before);
  EXPECT_EQ(uint64_t(stat.bytesProcessed), 2u * 4096);
  EXPECT_EQ(uint64_t(stat.overallRate), 0u) << "no timer, no rate";

  // Without the update flag nothing counts as processed; with a running
  // timer the overall rate follows the processed bytes.
  CTimeStat timer(static_cast<uint64_t>(GetTime()) - 100);
  ASSERT_EQ(CNewArchive::ArcStatWriteBlock(&arc, 512, &src[3].h, nullptr, src[3].data.data(), &stat,
                                           &timer, 0, 50, 0),
            JRV_OK);
  EXPECT_EQ(uint64_t(stat.bytesProcessed), 2u * 4096);
  const uint64_t rate = uint64_t(stat.overallRate);
  EXPECT_GE(rate, 2u * 4096 / 102);
  EXPECT_LE(rate, 2u * 4096 / 100);
  EXPECT_EQ(uint64_t(stat.bytesWritten), 3u * 4096);
}

// An increment opened again finds its base through the reference the
// container keeps, and the archive holds that base while it is open.
TEST(NewArchive, AnIncrementOpensWithItsBase) {
  vxtest::TempDir dir;
  const std::string basePath = dir.file("base.qbf");
  const std::string incPath = dir.file("inc.qbf");
  {
    auto base = NewArchiveAt(basePath);
    ASSERT_EQ(WriteAll(base.get(), archtest::SourceBlocks(2), polder::kNoPartLimit, 0), JRV_OK);
  }
  {
    auto base = NewArchiveAt(basePath);
    ASSERT_EQ(base->Open(0, 0), JRV_OK);
    auto inc = NewArchiveAt(incPath);
    polder::archprms_ p{};
    inc->FillContainerParams(&p);
    p.PartSectors = polder::kNoPartLimit;
    // Room for the base's reference record among the increment's.
    archtest::HeaderShape shape;
    shape.refBytes = 8192;
    const Bytes header = archtest::MakeHeader(shape);
    ASSERT_EQ(inc->CreateArchive(&p, reinterpret_cast<const polder::IMGHDR*>(header.data()),
                                 nullptr, base->GetArchiveHandle(), nullptr),
              JRV_OK);
    EXPECT_EQ(inc->Close(0), 0u);
    EXPECT_EQ(base->Close(0), 0u);
  }
  auto inc = NewArchiveAt(incPath);
  EXPECT_FALSE(inc->IsIncrement());
  ASSERT_EQ(inc->Open(0, 0), JRV_OK);
  EXPECT_TRUE(inc->GetHeader()->IsIncrement());
  EXPECT_TRUE(inc->IsIncrement());
  ASSERT_NE(inc->GetBaseArchiveHandle(), nullptr);
  // A base on a local disk allows random access: the block is not refused.
  FDISK::CVolumeRWBlock* block = nullptr;
  ASSERT_EQ(inc->CreateRWBlock(&block), JRV_OK);
  ASSERT_NE(block, nullptr);
  // The block holds an open of its own, and gives it back at its end.
  EXPECT_EQ(inc->GetOpenCount(), 2u);
  block->Destroy();
  EXPECT_EQ(inc->Close(0), 0u);
  EXPECT_EQ(inc->GetBaseArchiveHandle(), nullptr);
}

TEST(NewArchive, ARandomAccessBlockIsRefusedWhereTheArchiveOnlyStreams) {
  struct Case {
    const char* path;
    JRV_STATUS want;
  } cases[] = {
      {"ftp://host/a.qbf", JRV_E_NO_RANDOM_ACCESS},
      {"sftp://user@host/a.qbf", JRV_E_NO_RANDOM_ACCESS},
      {"pipe://backup", JRV_E_NO_RANDOM_ACCESS},
      // Not refused: it only fails to open, as nothing is there.
      {"/tmp/vx-no-such-dir/local.qbf", JRV_E_FILE_IO},
  };
  for (const Case& c : cases) {
    auto arc = NewArchiveAt(c.path);
    FDISK::CVolumeRWBlock* block = reinterpret_cast<FDISK::CVolumeRWBlock*>(arc.get());
    EXPECT_EQ(arc->CreateRWBlock(&block), c.want) << c.path;
    EXPECT_EQ(block, nullptr) << c.path;
    EXPECT_EQ(arc->CreateRWBlock(nullptr), JRV_E_BAD_PARAMETER);
  }
}

// A container cut after each of its writes, as a power loss would leave
// it, then opened again by a new archive object: it is refused with a
// code, or it reads back a prefix of the blocks exactly, never a block
// with other data.
TEST(NewArchiveCut, ACutContainerOpensAsItsWholePartOrIsRefused) {
  const std::vector<SourceBlock> src = archtest::SourceBlocks(kBlocks);
  int64_t total = 0;
  std::vector<size_t> partStarts;
  {
    vxtest::TempDir dir;
    archtest::World world;
    world.dir = dir.path();
    auto arc = NewArchiveAt(world.PartName(1));
    ASSERT_EQ(WriteAll(arc.get(), src, kSmallParts, 6, {}, &world), JRV_OK);
    EXPECT_EQ(arc->Close(0), 0u);
    total = world.writes;
    // Where a new part begins the headers of two parts change together.
    for (const auto& made : world.partsMade)
      for (int64_t k : {made.first - 1, made.first, made.first + 1})
        if (k >= 0) partStarts.push_back(static_cast<size_t>(k));
    const ReadBack whole = ReadAll(world.PartName(1));
    ASSERT_EQ(whole.end, JRV_E_END_OF_ARCHIVE);
    ASSERT_EQ(whole.data.size(), kBlocks);
  }
  ASSERT_GT(total, 0);
  size_t opened = 0;
  std::vector<int64_t> cuts = vxtest::CutPoints(static_cast<size_t>(total), false);
  cuts.insert(cuts.end(), partStarts.begin(), partStarts.end());
  for (int64_t cut : cuts) {
    if (cut >= total) continue;
    vxtest::TempDir dir;
    archtest::World world;
    world.dir = dir.path();
    world.cutAfter = cut;
    {
      auto arc = NewArchiveAt(world.PartName(1));
      (void)WriteAll(arc.get(), src, kSmallParts, 6, {}, &world);
    }
    const ReadBack r = ReadAll(world.PartName(1));
    if (r.open != JRV_OK) continue;
    ++opened;
    ASSERT_LE(r.data.size(), src.size()) << "cut " << cut;
    for (size_t i = 0; i < r.data.size(); ++i) {
      EXPECT_EQ(r.starts[i], src[i].h.start_sct) << "cut " << cut << " block " << i;
      EXPECT_EQ(r.data[i], archtest::Expected(src[i])) << "cut " << cut << " block " << i;
    }
    if (r.end == JRV_E_END_OF_ARCHIVE && r.data.size() < src.size())
      ADD_FAILURE() << "cut " << cut << ": a cut container ended as if whole after "
                    << r.data.size() << " blocks";
  }
  EXPECT_GT(opened, 0u) << "some cut leaves a first part that opens";
}

}  // namespace
