// SPDX-License-Identifier: GPL-2.0-or-later
// The archive object end to end: containers written with small parts by
// every compression method, plain and enciphered, read back block by
// block, judged by the independent Python reader and by the part files'
// sizes; passwords, check values, renamed parts, damaged headers and
// containers cut at any write.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "polder/tests/archive_support.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace archive_test {

namespace {

using namespace archtest;  // NOLINT(google-build-using-namespace)

// 24 sectors: a part holds one or two blocks of 4 KiB.
constexpr uint32_t kSmallParts = 24;
// Ten blocks run through all the patterns of SourceBlocks: noise at 0, 3, 6 and 9, bitmaps at 1, 5
// and 9, not-compared ones at 2 and 7. Block 9 is noise and bitmap at once.
constexpr size_t kBlocks = 10;

class Archive : public testing::Test {
 protected:
  // PartName builds every path from w.dir, so it has to be set before a test writes or reads
  // anything.
  void SetUp() override { w.dir = tmp.path(); }
  FewKdfIterations kdf;
  vxtest::TempDir tmp;
  World w;
};

// An empty password writes a plain container; any other one an enciphered container.
struct MethodCase {
  uint8_t method;
  const char* password;
};

class ArchiveMethods : public Archive, public testing::WithParamInterface<MethodCase> {};

TEST_P(ArchiveMethods, SmallPartsReadBackIdenticalAndEveryPartButTheLastHasOneSize) {
  const MethodCase c = GetParam();
  const std::vector<SourceBlock> src = SourceBlocks(kBlocks);
  Written made;
  ASSERT_EQ(WriteArchive(&w, src, c.method, kSmallParts, c.password, &made), JRV_OK);
  // With three parts there is at least one in the middle, which has both a predecessor and a
  // successor.
  ASSERT_GE(made.parts, 3);
  std::string names;
  for (int i = 1; i <= made.parts; ++i) names += " " + w.PartName(i);
  // stat prints one size per line in the order of the names, so each[i] belongs to part i + 1.
  const std::string sizes = vxtest::RunShell("stat -c %s" + names);
  std::vector<long> each;
  for (const char* at = sizes.c_str(); *at != 0;) {
    char* end = nullptr;
    each.push_back(std::strtol(at, &end, 10));
    // strtol leaves `end` at `at` when it finds no number; without this the loop would stay on the
    // same text for good.
    if (end == at) break;
    at = end;
    while (*at == '\n') ++at;
  }
  // The loop below indexes `each` by part number, so a missing size must end the test here.
  ASSERT_EQ(static_cast<int>(each.size()), made.parts) << sizes;
  for (int i = 0; i + 1 < made.parts; ++i)
    EXPECT_EQ(each[i], long{kSmallParts} * 512) << "part " << i + 1 << " padded to the limit";
  // The last part is only held to the limit of 24 * 512 = 12288 bytes and may be shorter.
  EXPECT_LE(each.back(), long{kSmallParts} * 512);

  ReadBack r = ReadArchive(&w, c.password);
  ASSERT_EQ(r.open, JRV_OK);
  // ReadArchive stops at any status but JRV_OK, so this tells a complete read from one that broke
  // off.
  EXPECT_EQ(r.end, JRV_E_END_OF_ARCHIVE);
  ASSERT_EQ(r.data.size(), src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    // Block 1 has the bitmap 0xA5 ^ 1 = 0xA4, so clusters 2, 5 and 7 keep their data and the other
    // five must read as zeros. ReadArchive fills its buffer with 0xCC first, so a cluster the
    // library leaves untouched shows up as a difference.
    EXPECT_EQ(r.data[i], Expected(src[i])) << "block " << i;
    EXPECT_EQ(r.headers[i].GetStartSct(), src[i].h.start_sct);
    EXPECT_EQ(r.headers[i].flags2 & kBlkNotCompared, src[i].h.flags2 & kBlkNotCompared);
  }
  EXPECT_TRUE(w.badCrcCalls == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, ArchiveMethods,
    testing::Values(MethodCase{kMethodNone, ""}, MethodCase{kMethodByteRun, ""},
                    MethodCase{kMethodLzrw3, ""}, MethodCase{6, ""},
                    MethodCase{kMethodNone, "secret"}, MethodCase{kMethodByteRun, "secret"},
                    MethodCase{kMethodLzrw3, "secret"}, MethodCase{6, "secret"}),
    [](const testing::TestParamInfo<MethodCase>& info) {
      // Test names must be unique and free of punctuation; method 6 with a password becomes
      // "method6Enciphered".
      return "method" + std::to_string(info.param.method) +
             (*info.param.password != 0 ? "Enciphered" : "Plain");
    });

// The independent reader walks the parts as a second opinion: it knows
// the layout, zlib and byte-run coding, and nothing of this library.
TEST_F(Archive, ThePythonReaderAgreesBlockByBlock) {
  VX_NEED_TOOLS("python3");
  std::string firsts;
  std::string want;
  // The folders must outlive the loop, because the reader opens the parts listed in `firsts` only
  // after it.
  std::vector<std::unique_ptr<vxtest::TempDir>> dirs;
  // LZRW3 chunks are left to the library's own reader and its table tests.
  for (uint8_t method : {uint8_t{kMethodNone}, uint8_t{kMethodByteRun}, uint8_t{6}}) {
    dirs.push_back(std::make_unique<vxtest::TempDir>());
    // A fresh World per method starts nextPart at 2 again, so each folder has its own arc.qi,
    // arc.q2 and so on.
    World world;
    world.dir = dirs.back()->path();
    const std::vector<SourceBlock> src = SourceBlocks(kBlocks);
    ASSERT_EQ(WriteArchive(&world, src, method, kSmallParts, ""), JRV_OK);
    firsts += " " + world.PartName(1);
    for (const SourceBlock& b : src) {
      char line[96];
      // The line for the second block starts "block 8 8": start sector 8, then 8 clusters. The
      // check value covers the data with the clear clusters already zeroed, which is what the
      // reader has to arrive at too.
      std::snprintf(line, sizeof line, "block %llu %u %08x\n",
                    static_cast<unsigned long long>(b.h.start_sct), uint32_t{b.h.clusters},
                    static_cast<unsigned>(crc32::Compute(Expected(b).data(), b.data.size())));
      want += line;
    }
    // Each container ends with its own line, so the output for the three is one text in the order
    // of the loop.
    want += "end\n";
  }
  // One run of the interpreter for the three: it is slow to start.
  std::string said;
  ASSERT_EQ(vxtest::RunCommand(
                "python3 " + vxtest::SourceDir() + "/polder/tests/qimg_reader.py" + firsts, &said),
            0)
      << said;
  EXPECT_EQ(said, want);
}

TEST_F(Archive, AWrongOrMissingPasswordIsRefused) {
  ASSERT_EQ(WriteArchive(&w, SourceBlocks(2), kMethodLzrw3, kNoPartLimit, "secret"), JRV_OK);
  // The passwords differ only in the case of one letter.
  EXPECT_EQ(ReadArchive(&w, "Secret").open, JRV_E_WRONG_PASSWORD);
  EXPECT_EQ(ReadArchive(&w, "").open, JRV_E_WRONG_PASSWORD) << "and no one to ask";
  EXPECT_EQ(ReadArchive(&w, "secret").data.size(), 2u);
  // The password callback is asked when none was given.
  Bytes ref = MakeRef(w.PartName(1));
  archprms_ p = Params(&w, &ref, 0, kNoPartLimit, "");
  // Params leaves pfnPassword null, which is why the empty password was refused above. A lambda
  // without captures converts to the plain function pointer needed here.
  p.pfnPassword = [](char* password, int32_t, void*) -> int32_t {
    std::strcpy(password, "secret");
    return 1;
  };
  CHDArchive arc;
  IMGHDR* header = nullptr;
  ASSERT_EQ(arc.OpenArchive(&p, &header, nullptr, nullptr, 0), JRV_OK);
  // The copy handed out is plain; the archive keeps its handle area
  // enciphered as stored.
  EXPECT_EQ(header->GetHdlArea()[0], 1);
  // MakeHeader fills the handle area with 1, 2, 3 and so on, so byte 63 of the 64 holds 64.
  EXPECT_EQ(header->GetHdlArea()[63], 64);
  EXPECT_NE(std::memcmp(header->GetHdlArea(), arc.GetRawHeader()->GetHdlArea(), 64), 0);
  CHDArchive::FreeBuffer(reinterpret_cast<void**>(&header));
}

TEST_F(Archive, ABadCheckValueIsAskedAbout) {
  ASSERT_EQ(WriteArchive(&w, SourceBlocks(3), kMethodNone, kNoPartLimit, ""), JRV_OK);
  // Damage one payload byte of each block: blocks are stored as they are.
  Bytes file = vxtest::ReadFileBytes(w.PartName(1));
  // The blocks start right behind the header, whose size is stored at offset 12.
  const uint32_t first = le::u32(file.data() + 12);
  uint64_t at = first;
  for (int i = 0; i < 3; ++i) {
    const uint32_t dataSize = le::u32(file.data() + at + 11);
    // Eight clusters need one bitmap byte. Only the middle one of these three blocks has a bitmap.
    const uint32_t bitmap = (file[at + 2] & kBlkBitmap) ? 1 : 0;
    // A bitmap adds an 8-byte chunk header and its one byte before the data chunk. The damaged
    // byte is thus 8 + 100 = 108 bytes past the block header without a bitmap and 9 + 8 + 100 =
    // 117 with one.
    file[at + kBlockHeaderBytes + bitmap * 9 + 8 + 100] ^= 0x40;  // past the chunk headers
    // The step to the next block must count the same pieces: block header, bitmap byte, one or two
    // chunk headers, payload. A wrong step would damage a header instead of a payload.
    at += kBlockHeaderBytes + bitmap + 8 * (bitmap ? 2 : 1) + dataSize;
  }
  vxtest::WriteFileBytes(w.PartName(1), file);
  // Every damaged block is counted, also those read on without asking
  // after "ignore all"; the count names the first one's sectors.
  struct Case {
    int32_t answer;
    JRV_STATUS end;
    size_t read;
    int asked;
    uint64_t damaged;
  };
  // Answer 0 accepts one block, so all three are asked about. Ignore-all is asked once, yet all
  // three are counted. Abort ends the reading at the first block, which is counted but not handed
  // over.
  for (const Case c : {Case{0, JRV_E_END_OF_ARCHIVE, 3, 3, 3},
                       Case{kBadCrcIgnoreAll, JRV_E_END_OF_ARCHIVE, 3, 1, 3},
                       Case{kBadCrcAbort, JRV_E_BROKEN_BY_USER, 0, 1, 1}}) {
    w.badCrcAnswer = c.answer;
    // The same World serves all the cases, so its counter starts again for each; the archive
    // object is new in every ReadArchive.
    w.badCrcCalls = 0;
    const ReadBack r = ReadArchive(&w, "");
    EXPECT_EQ(r.end, c.end) << c.answer;
    EXPECT_EQ(r.data.size(), c.read) << c.answer;
    EXPECT_EQ(w.badCrcCalls, c.asked) << c.answer;
    EXPECT_EQ(r.damage.blocks, c.damaged) << c.answer;
    const std::vector<SourceBlock> source = SourceBlocks(3);
    EXPECT_EQ(r.damage.firstStart, source[0].h.GetStartSct()) << c.answer;
    // The end is exclusive: 0 + 8 * 1 = 8, the sector where the second block starts.
    EXPECT_EQ(r.damage.firstEnd, source[0].h.GetStartSct() +
                                     uint64_t{source[0].h.clusters} * source[0].h.GetClusterSize())
        << c.answer;
  }
}

TEST_F(Archive, APartRenamedToUpperCaseStillOpens) {
  Written made;
  ASSERT_EQ(WriteArchive(&w, SourceBlocks(4), kMethodLzrw3, kSmallParts, "", &made), JRV_OK);
  ASSERT_GE(made.parts, 2);
  // Part 1 still names its successor in lower case. The engine's side answers a missing part with
  // 1, which gives up, so the library has to find the renamed file without its help.
  ASSERT_EQ(std::rename(w.PartName(2).c_str(), (w.dir + "/ARC.Q2").c_str()), 0);
  const ReadBack r = ReadArchive(&w, "");
  EXPECT_EQ(r.end, JRV_E_END_OF_ARCHIVE);
  EXPECT_EQ(r.data.size(), 4u);
}

TEST_F(Archive, APartOfAnotherArchiveIsNotAccepted) {
  ASSERT_EQ(WriteArchive(&w, SourceBlocks(4), kMethodNone, kSmallParts, ""), JRV_OK);
  vxtest::TempDir other;
  World w2;
  w2.dir = other.path();
  ASSERT_EQ(WriteArchive(&w2, SourceBlocks(4), kMethodNone, kSmallParts, ""), JRV_OK);
  // The foreign part has the expected file name and holds the same blocks, so neither gives it
  // away.
  ASSERT_EQ(std::rename(w2.PartName(2).c_str(), w.PartName(2).c_str()), 0);
  const ReadBack r = ReadArchive(&w, "");
  EXPECT_EQ(r.end, JRV_E_BROKEN_BY_USER) << "the engine, asked for the part, gave up";
  EXPECT_NE(std::find(w.codes.begin(), w.codes.end(), uint8_t{2}), w.codes.end());
}

// Parts that name each other in a circle would be read without end.
TEST_F(Archive, APartNamingAnEarlierPartAsItsSuccessorIsRefused) {
  Written made;
  ASSERT_EQ(WriteArchive(&w, SourceBlocks(6), kMethodNone, kSmallParts, "", &made), JRV_OK);
  ASSERT_GE(made.parts, 3);
  Bytes second = vxtest::ReadFileBytes(w.PartName(2));
  // Both names are seven characters long, so one can overwrite the other in place without moving
  // any byte after it.
  const std::string next = "/arc.q3", first = "/arc.qi";
  int replaced = 0;
  for (size_t i = 0; i + next.size() <= second.size(); ++i)
    if (std::equal(next.begin(), next.end(), second.begin() + i)) {
      std::copy(first.begin(), first.end(), second.begin() + i);
      ++replaced;
    }
  // Without a replacement the archive would still be intact and the checks below would prove
  // nothing about circles.
  ASSERT_GE(replaced, 1);
  vxtest::WriteFileBytes(w.PartName(2), second);
  const ReadBack r = ReadArchive(&w, "");
  EXPECT_EQ(r.end, JRV_E_INVALID_ARCHIVE);
  EXPECT_LT(r.data.size(), 6u);
}

TEST_F(Archive, DamagedHeadersAreRefused) {
  ASSERT_EQ(WriteArchive(&w, SourceBlocks(1), kMethodNone, kNoPartLimit, ""), JRV_OK);
  const Bytes good = vxtest::ReadFileBytes(w.PartName(1));
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    // The number of bytes left of the file; 0 keeps it whole.
    size_t keep;
    JRV_STATUS want;
  };
  // The two version rows show that the upper 16 bits decide: 0x3FFFF >> 16 is 3 and opens, 0x40000
  // >> 16 is 4 and does not.
  const Case cases[] = {
      {"wrong magic", 0, 0x676D4951, 0, JRV_E_INVALID_ARCHIVE},
      {"version 4", 4, 0x40000, 0, JRV_E_ARCHIVE_VERSION},
      {"version 3.ffff", 4, 0x3FFFF, 0, JRV_OK},
      {"header past the file", 12, 0x10000000, 0, JRV_E_INVALID_ARCHIVE},
      {"areas overlap", 48, 0x100000, 0, JRV_E_INVALID_ARCHIVE},
      {"shorter than the fixed part", 0, 0x676D4951, 1000, JRV_E_INVALID_ARCHIVE},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    le::put<uint32_t>(bad.data() + c.offset, c.value);
    // For the wrong magic these letters replace the value just put, so the number in that row has
    // no effect.
    if (c.offset == 0 && c.keep == 0) std::memcpy(bad.data(), "QIMG", 4);
    if (c.keep != 0) {
      // The truncated row goes back to the good bytes, which leaves the missing tail as its only
      // damage.
      bad = good;
      bad.resize(c.keep);
    }
    vxtest::WriteFileBytes(w.PartName(1), bad);
    EXPECT_EQ(ReadArchive(&w, "").open, c.want) << c.what;
  }
}

// A block read from a file is bounded before its bytes reach the caller's
// buffer, which holds one buffer of the archive.
TEST_F(Archive, ADamagedBlockIsRefusedBeforeItReachesTheCallersBuffer) {
  ASSERT_EQ(WriteArchive(&w, SourceBlocks(1), kMethodNone, kNoPartLimit, ""), JRV_OK);
  const Bytes good = vxtest::ReadFileBytes(w.PartName(1));
  const uint32_t at = le::u32(good.data() + 12);
  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t value;
  };
  // The archive's buffer is 8 sectors: 9 clusters of one sector exceed it, and so do 8 clusters of
  // two. Block 0 has no bitmap, so its data chunk starts right after the block header; 100 is far
  // below its 4096 bytes of payload.
  const Case cases[] = {
      {"more clusters than a buffer", at + 7, 9},
      {"larger clusters than a buffer", at + 42, 2},
      {"a chunk past the file", at + kBlockHeaderBytes, 0x7FFFFFFF},
      {"a chunk shorter than its payload", at + kBlockHeaderBytes, 100},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    le::put<uint32_t>(bad.data() + c.offset, c.value);
    vxtest::WriteFileBytes(w.PartName(1), bad);
    const ReadBack r = ReadArchive(&w, "");
    EXPECT_EQ(r.open, JRV_OK) << c.what;
    EXPECT_TRUE(r.data.empty()) << c.what;
    EXPECT_TRUE(r.end == JRV_E_INVALID_ARCHIVE || r.end == JRV_E_SYSTEM) << c.what << " " << r.end;
  }
}

TEST_F(Archive, ABlockLargerThanAPartGoesIntoAPartOfItsOwn) {
  // 8 sectors cannot hold a header and a 4 KiB block: each part takes one
  // block rather than asking for new parts without end.
  Written made;
  // The limit of 8 * 512 = 4096 bytes is already used up by the data of one block.
  ASSERT_EQ(WriteArchive(&w, SourceBlocks(3), kMethodNone, 8, "", &made), JRV_OK);
  EXPECT_EQ(made.parts, 3);
  EXPECT_EQ(ReadArchive(&w, "").data.size(), 3u);
}

TEST_F(Archive, TheEngineRefusingANextPartStopsTheWriteWithItsAnswer) {
  // WorldEvents returns any nonzero answer before it names a part. The value is arbitrary and must
  // come out of the write unchanged.
  w.nextPartAnswer = 0x12345;
  EXPECT_EQ(WriteArchive(&w, SourceBlocks(6), kMethodNone, kSmallParts, ""), 0x12345);
  w.nextPartAnswer = 0;
  const ReadBack r = ReadArchive(&w, "");
  EXPECT_EQ(r.open, JRV_OK);
  // The blocks written before the refusal stay readable.
  EXPECT_FALSE(r.data.empty());
}

TEST_F(Archive, AFailedBackupEndsInAFailedEndBlock) {
  Bytes ref = MakeRef(w.PartName(1));
  const archprms_ p = Params(&w, &ref, kMethodNone, kNoPartLimit);
  const Bytes header = MakeHeader({});
  {
    CHDArchive arc;
    ASSERT_EQ(
        arc.CreateArchive(&p, reinterpret_cast<const IMGHDR*>(header.data()), nullptr, nullptr),
        JRV_OK);
    std::vector<SourceBlock> src = SourceBlocks(1);
    uint32_t count = 0;
    ASSERT_EQ(arc.SequenceWriteBlock(&src[0].h, nullptr, src[0].data.data(), &count), JRV_OK);
    EXPECT_EQ(count, 8u);
    // The flag takes effect when `arc` is destroyed at the end of this scope, so the archive may
    // only be read after it.
    arc.SetErrorFlag();
  }
  const ReadBack r = ReadArchive(&w, "");
  EXPECT_EQ(r.data.size(), 1u);
  EXPECT_EQ(r.end, JRV_E_ARCHIVE_ABORTED);
}

TEST_F(Archive, AHeaderGrowsOnlyWhileNoBlockFollowsIt) {
  Bytes ref = MakeRef(w.PartName(1));
  const archprms_ p = Params(&w, &ref, kMethodNone, kNoPartLimit, "secret");
  const Bytes header = MakeHeader({});
  CHDArchive arc;
  ASSERT_EQ(arc.CreateArchive(&p, reinterpret_cast<const IMGHDR*>(header.data()), nullptr, nullptr),
            JRV_OK);
  HeaderShape bigger;
  bigger.refBytes = 2048;
  Bytes grown = MakeHeader(bigger);
  std::strcpy(reinterpret_cast<IMGHDR*>(grown.data())->label, "renamed");
  // No block has been written yet, so the header can grow by 1024 bytes. After the first block
  // that room is taken, and the same request is denied below.
  ASSERT_EQ(arc.UpdateHeader(reinterpret_cast<const IMGHDR*>(grown.data())), JRV_OK);
  EXPECT_EQ(arc.GetRawHeader()->header_size, grown.size());
  std::vector<SourceBlock> src = SourceBlocks(1);
  uint32_t count = 0;
  ASSERT_EQ(arc.SequenceWriteBlock(&src[0].h, nullptr, src[0].data.data(), &count), JRV_OK);
  bigger.refBytes = 4096;
  const Bytes larger = MakeHeader(bigger);
  EXPECT_EQ(arc.UpdateHeader(reinterpret_cast<const IMGHDR*>(larger.data())), JRV_E_DENIED);
  EXPECT_EQ(arc.GetRawHeader()->header_size, grown.size());
  // The refused header carried the label "test archive"; the old label shows that nothing of it
  // was copied.
  EXPECT_STREQ(arc.GetRawHeader()->label, "renamed");
  // A smaller header is copied over the start of the current one, which
  // keeps its size; only the caller's bytes are read.
  auto smaller = MakeHeader({});
  std::strcpy(reinterpret_cast<IMGHDR*>(smaller.data())->label, "smaller");
  Bytes exact(smaller.begin(), smaller.end());
  ASSERT_EQ(arc.UpdateHeader(reinterpret_cast<const IMGHDR*>(exact.data())), JRV_OK);
  EXPECT_EQ(arc.GetRawHeader()->header_size, grown.size());
  EXPECT_STREQ(arc.GetRawHeader()->label, "smaller");
}

TEST(ArchivePaths, FileNamesAndFoldersOfReferences) {
  struct NameCase {
    const char* path;
    const char* name;
  };
  // Both kinds of slash separate. An empty path gives null, while a path that ends in a separator
  // gives an empty name.
  for (const NameCase& c : {NameCase{"a\\b/c", "c"}, NameCase{"", nullptr}, NameCase{"a/b/", ""},
                            NameCase{"/", ""}, NameCase{"plain", "plain"}}) {
    const char* got = CHDArchive::getFileNameFromPath(c.path);
    if (c.name == nullptr)
      EXPECT_EQ(got, nullptr) << c.path;
    else
      EXPECT_STREQ(got, c.name) << c.path;
  }
  EXPECT_EQ(CHDArchive::getFileNameFromPath(nullptr), nullptr);
  struct UpCase {
    const char* path;
    JRV_STATUS st;
    const char* after;
  };
  // The folder just before the name is dropped. With no folder left to drop, the call fails and
  // the reference keeps its text.
  for (const UpCase& c :
       {UpCase{"a/b/c/name", JRV_OK, "a/b/name"}, UpCase{"a/name", JRV_OK, "name"},
        UpCase{"/a/name", JRV_OK, "/name"}, UpCase{"/name", JRV_E_ARCHIVE_BAD_PARAM, "/name"},
        UpCase{"name", JRV_E_ARCHIVE_BAD_PARAM, "name"}}) {
    Bytes ref = MakeRef(c.path, 300);
    auto* r = reinterpret_cast<imgref_*>(ref.data());
    EXPECT_EQ(CHDArchive::UpDirRef(r), c.st) << c.path;
    EXPECT_STREQ(imgRef_GetFileName(r), c.after) << c.path;
  }
}

// ---------------------------------------------------------------- cut at a write

// Writes the archive cut after `cut` writes and reads what the medium
// holds: every block read is the source's, in order, and every part closed
// before the cut is read whole.
void CheckCutAt(int64_t cut, const World& whole, size_t blocks) {
  vxtest::TempDir dir;
  World w;
  w.dir = dir.path();
  w.cutAfter = cut;
  const std::vector<SourceBlock> src = SourceBlocks(blocks);
  // The status is not checked: after the cut, WorldFile goes on reporting success, as the process
  // would not notice the loss.
  WriteArchive(&w, src, kMethodLzrw3, kSmallParts, "secret");
  // The reader needs a World of its own, as `w` still carries the cut.
  World reader;
  reader.dir = dir.path();
  const ReadBack r = ReadArchive(&reader, "secret");
  // With a cut at 0 even the first file is not created, so there is nothing to open.
  if (cut == 0) {
    EXPECT_NE(r.open, JRV_OK) << "nothing was written";
    return;
  }
  ASSERT_EQ(r.open, JRV_OK) << "cut after " << cut;
  size_t closed = 0;
  // An entry of (20, 2) means that two blocks lay in finished parts once 20 writes were done. A
  // cut at 20 or later must give back both; a cut at 19 gains nothing from this entry. Entries are
  // in time order, so the last match counts. This relies on `whole` coming from the same blocks,
  // method, part size and password.
  for (const auto& made : whole.partsMade)
    if (made.first <= cut) closed = made.second;
  EXPECT_GE(r.data.size(), closed) << "cut after " << cut;
  // More blocks than the source has would make the loop below index past its end.
  ASSERT_LE(r.data.size(), src.size());
  for (size_t i = 0; i < r.data.size(); ++i)
    EXPECT_EQ(r.data[i], Expected(src[i])) << "cut after " << cut << ", block " << i;
}

class ArchiveCut : public testing::Test {
 protected:
  // The writes of the whole run and where its parts began.
  static World Whole(size_t blocks) {
    vxtest::TempDir dir;
    World w;
    w.dir = dir.path();
    // ASSERT_EQ cannot be used in a function that returns a value.
    EXPECT_EQ(WriteArchive(&w, SourceBlocks(blocks), kMethodLzrw3, kSmallParts, "secret"), JRV_OK);
    // Only the counters and partsMade are of use to the caller; the folder object ends here.
    return w;
  }
  FewKdfIterations kdf;
};

TEST_F(ArchiveCut, SampledWritePointsLeaveEveryClosedPartReadable) {
  const World whole = Whole(6);
  // At least 21 writes give at least four sampled cuts: 0, 7, 14 and 21.
  ASSERT_GT(whole.writes, 20);
  for (int64_t cut = 0; cut <= whole.writes; cut += 7) CheckCutAt(cut, whole, 6);
  // The step of 7 can miss the cut that loses just the last write, so it is added.
  CheckCutAt(whole.writes - 1, whole, 6);
}

// A fixture name of its own lets a test filter select or leave out the long run.
class ArchiveCutEvery : public ArchiveCut {};

TEST_F(ArchiveCutEvery, EveryWritePoint) {
  const World whole = Whole(6);
  // The last round, at whole.writes, loses nothing and must read like an uncut archive.
  for (int64_t cut = 0; cut <= whole.writes; ++cut) CheckCutAt(cut, whole, 6);
}

}  // namespace

}  // namespace archive_test
