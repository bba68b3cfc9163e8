// SPDX-License-Identifier: GPL-2.0-or-later
// Split image files over the engine's file layer: growth into numbered
// parts (sizes seen with stat), shrinking, transfers across part
// boundaries, discovery of existing parts, and the accounting rule that a
// write past the end is written but fails.
#include "engine/imagemgm/src/base/imfile.h"

#include <cstdio>

#include "engine/imagemgm/tests/vim_test_support.h"

namespace imfile_test {

namespace {

using namespace VIM;
using vimtest::FileExists;
using vimtest::FileSize;

// The tests drive one ImFile at a time and compare two views of it: what the object reports about
// its size and parts, and what the part files on disk really hold. A file starts as a single part;
// SetMaxPartSize and SetHelper have to precede the SetSize that is to split it, while OpenParts
// takes up parts that already exist. The write-back test replaces the file service with one in
// memory, which notes the requested ranges instead of acting on them.
constexpr uint64_t MiB = 1 << 20;

// Parts named base + ".NNN".
uint32_t Namer(const char* base, uint32_t index, char* out) {
  char text[4096];
  const int n = std::snprintf(text, sizeof text, "%s.%03u", base, index);
  // A null `out` asks for the length alone. The bytes are copied without a terminator, and the
  // returned length does not count one.
  if (out) std::memcpy(out, text, static_cast<size_t>(n));
  return static_cast<uint32_t>(n);
}

class SplitFile : public vimtest::VimTest {
 protected:
  // ASSERT macros cannot be used in a function that returns a value, so a failure is only recorded
  // here and the result may be null. That is why the tests check the pointer before using it.
  ImFile* Create(const std::string& name) {
    ImFile* f = nullptr;
    EXPECT_EQ(CreateVimFileEx(param.memoryManager, &log, param.fileIo, Path(name).c_str(), 0, &f),
              0u);
    return f;
  }
  ImFile* Open(const std::string& name, uint32_t access = 3) {
    ImFile* f = nullptr;
    EXPECT_EQ(
        OpenVimFileEx(param.memoryManager, &log, param.fileIo, Path(name).c_str(), access, &f), 0u);
    return f;
  }
  uint64_t Size(ImFile* f) {
    uint64_t s = 0;
    EXPECT_EQ(f->GetSize(&s), 0u);
    return s;
  }
};

TEST_F(SplitFile, AFreshFileGrowsAsOnePartWithoutAMaximum) {
  ImFile* f = Create("one.img");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetNumberOfParts(), 1u);
  EXPECT_EQ(Size(f), 0u);
  EXPECT_EQ(f->GetMaxPartSize(0), 0u);
  // The ull suffix matters: 10 << 30 does not fit in a 32-bit int.
  EXPECT_EQ(f->SetSize(10ull << 30), 0u);
  EXPECT_EQ(f->GetNumberOfParts(), 1u);
  EXPECT_EQ(FileSize(Path("one.img")), 10ull << 30);
  EXPECT_EQ(f->Close(), 0u);
}

TEST_F(SplitFile, GrowsIntoPartsOfTheMaximumAndShrinksByDeletingThem) {
  ImFile* f = Create("s.img");
  ASSERT_NE(f, nullptr);
  f->SetMaxPartSize(MiB);
  f->SetHelper(Namer);
  uint64_t largest = 0;
  // The question is asked while the file is still empty, so it tells what a size would need before
  // SetSize makes the parts. 2.5 MiB at 1 MiB each gives 3 parts, the largest being 1 MiB.
  EXPECT_EQ(f->CalcNumberOfParts(5 * MiB / 2, &largest), 3u);
  EXPECT_EQ(largest, MiB);
  ASSERT_EQ(f->SetSize(5 * MiB / 2), 0u);
  ASSERT_EQ(f->GetNumberOfParts(), 3u);
  EXPECT_EQ(FileSize(Path("s.img")), MiB);
  EXPECT_EQ(FileSize(Path("s.img.001")), MiB);
  EXPECT_EQ(FileSize(Path("s.img.002")), MiB / 2);
  EXPECT_STREQ(f->GetPartPath(2), Path("s.img.002").c_str());
  EXPECT_EQ(f->GetPartPath(3), nullptr);
  EXPECT_EQ(f->GetMaxPartSize(3), 0u);
  // The maximum is a limit and not the current length: part 2 holds only half a MiB. An index past
  // the last part gives 0, as it does for a file without a maximum.
  EXPECT_EQ(f->GetMaxPartSize(2), MiB);

  // From 2.5 to 1.5 MiB, part 2 is deleted and part 1 is cut to half a MiB.
  ASSERT_EQ(f->SetSize(3 * MiB / 2), 0u);
  EXPECT_EQ(f->GetNumberOfParts(), 2u);
  EXPECT_FALSE(FileExists(Path("s.img.002")));
  EXPECT_EQ(FileSize(Path("s.img.001")), MiB / 2);
  // A size exactly on the boundary removes part 1 altogether instead of keeping it as an empty
  // file.
  ASSERT_EQ(f->SetSize(MiB), 0u);
  EXPECT_EQ(f->GetNumberOfParts(), 1u);
  EXPECT_FALSE(FileExists(Path("s.img.001")));
  EXPECT_EQ(Size(f), MiB);
  EXPECT_EQ(f->Close(), 0u);
}

TEST_F(SplitFile, TransfersCrossPartBoundaries) {
  ImFile* f = Create("t.img");
  ASSERT_NE(f, nullptr);
  f->SetMaxPartSize(MiB);
  f->SetHelper(Namer);
  ASSERT_EQ(f->SetSize(2 * MiB), 0u);
  std::vector<uint8_t> data(16);
  for (int i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
  // The 16 bytes start 8 before the boundary: 0xA0 to 0xA7 end the first part file and 0xA8 to
  // 0xAF begin the second.
  ASSERT_EQ(f->WriteBytes(MiB - 8, data.data(), 16), 0u);
  std::vector<uint8_t> back(16);
  ASSERT_EQ(f->ReadBytes(MiB - 8, back.data(), 16), 0u);
  EXPECT_EQ(back, data);
  // Eight bytes landed at the end of each part file.
  EXPECT_EQ(vxtest::ReadFileBytes(Path("t.img"))[MiB - 1], 0xA7);
  EXPECT_EQ(vxtest::ReadFileBytes(Path("t.img.001"))[0], 0xA8);

  // Past the end: a read fails; a write is written but fails and the size stays.
  log.Clear();
  EXPECT_EQ(f->ReadBytes(2 * MiB - 4, back.data(), 8), VIM_E_BAD_ARGUMENT);
  // A read of zero bytes exactly at the end is allowed, since it goes past nothing.
  EXPECT_EQ(f->ReadBytes(2 * MiB, back.data(), 0), 0u);
  // Four of the eight bytes lie past the end. They still reach the last part's file, which grows
  // to MiB + 4, while the size the object reports stays at 2 MiB.
  EXPECT_EQ(f->WriteBytes(2 * MiB - 4, data.data(), 8), VIM_E_BAD_ARGUMENT);
  EXPECT_TRUE(log.Reported(VIM_E_BAD_ARGUMENT));
  EXPECT_EQ(Size(f), 2 * MiB);
  EXPECT_EQ(FileSize(Path("t.img.001")), MiB + 4);
  EXPECT_EQ(f->Close(), 0u);
}

TEST_F(SplitFile, OpenPartsFindsTheNumberedPartsUpToTheFirstGap) {
  ASSERT_TRUE(vxtest::WriteFileBytes(Path("o.img"), std::string(3000, 'a')));
  ImFile* f = Open("o.img");
  ASSERT_NE(f, nullptr);
  // The start value 99 shows that OpenParts sets the count even when it finds no further part,
  // which is not an error.
  uint32_t added = 99;
  EXPECT_EQ(f->OpenParts(Namer, &added), 0u);
  EXPECT_EQ(added, 0u);
  EXPECT_EQ(f->GetNumberOfParts(), 1u);
  EXPECT_EQ(f->Close(), 0u);

  ASSERT_TRUE(vxtest::WriteFileBytes(Path("o.img.001"), std::string(2000, 'b')));
  ASSERT_TRUE(vxtest::WriteFileBytes(Path("o.img.002"), std::string(500, 'c')));
  ASSERT_TRUE(vxtest::WriteFileBytes(Path("o.img.004"), std::string(10, 'd')));  // after a gap
  f = Open("o.img");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->OpenParts(Namer, &added), 0u);
  EXPECT_EQ(added, 2u);
  // Each opened part that has another one after it takes its present length as its maximum, so
  // parts may differ in size.
  EXPECT_EQ(f->GetMaxPartSize(1), 3000u);
  EXPECT_EQ(f->GetMaxPartSize(2), 2000u);
  // 3000 + 2000 + 500; the 10 bytes of part 004 stay out because the search stopped at the missing
  // 003.
  EXPECT_EQ(Size(f), 5500u);
  char c = 0;
  // Offset 5000 is 3000 + 2000, the very first byte of the third part.
  ASSERT_EQ(f->ReadBytes(5000, &c, 1), 0u);
  EXPECT_EQ(c, 'c');

  log.Clear();
  f->TraceInfo();
  ASSERT_EQ(log.messages.size(), 3u);
  // rfind with position 0 matches only at the start of the message, which makes it a prefix test.
  EXPECT_EQ(log.messages[1].rfind("Path 001:", 0), 0u);

  // The first part goes; the other two stay in order.
  f->DestroyParts(1);
  EXPECT_EQ(f->GetNumberOfParts(), 2u);
  EXPECT_STREQ(f->GetPartPath(0), Path("o.img.001").c_str());
  EXPECT_EQ(f->Close(), 0u);
  // DestroyParts only took the part out of the object; its file is still on disk.
  EXPECT_TRUE(FileExists(Path("o.img")));
}

TEST_F(SplitFile, ALastPartBeyondItsMaximumGrowsWithoutBeingCut) {
  ASSERT_TRUE(vxtest::WriteFileBytes(Path("g.img"), std::string(MiB, 'a')));
  ASSERT_TRUE(vxtest::WriteFileBytes(Path("g.img.001"), std::string(3 * MiB / 2, 'b')));
  ImFile* f = Open("g.img");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->OpenParts(Namer, nullptr), 0u);
  uint64_t largest = 0;
  // The first part holds 1 MiB, so 2 MiB remain for a last part that already has 1.5 MiB. It takes
  // the extra half itself and no third part is made.
  EXPECT_EQ(f->CalcNumberOfParts(3 * MiB, &largest), 2u);
  EXPECT_EQ(largest, 2 * MiB);
  ASSERT_EQ(f->SetSize(3 * MiB), 0u);
  EXPECT_EQ(f->GetNumberOfParts(), 2u);
  EXPECT_EQ(FileSize(Path("g.img.001")), 2 * MiB);
  EXPECT_FALSE(FileExists(Path("g.img.002")));
  EXPECT_EQ(f->Close(), 0u);
}

TEST_F(SplitFile, DeleteOnExitRemovesEveryPartAndTimesAndInfoAreReported) {
  ImFile* f = Create("d.img");
  ASSERT_NE(f, nullptr);
  f->SetMaxPartSize(4096);
  f->SetHelper(Namer);
  ASSERT_EQ(f->SetSize(10000), 0u);
  ASSERT_EQ(f->GetNumberOfParts(), 3u);
  uint64_t created = 0, written = 0, accessed = 0;
  EXPECT_EQ(f->GetTimes(&created, &written, &accessed), 0u);
  EXPECT_NE(written, 0u);
  VimFileInfo info{};
  EXPECT_EQ(f->GetPartInfo(2, &info), 0u);
  // With 4096 bytes to a part, 10000 bytes leave 1808 for the third.
  EXPECT_EQ(info.size, 10000u - 8192u);
  EXPECT_EQ(info.mode, 3u);
  // Asking for a part past the last one succeeds and reports size 0; the 1808 left from the call
  // before shows that the value was really overwritten.
  EXPECT_EQ(f->GetPartInfo(3, &info), 0u);
  EXPECT_EQ(info.size, 0u);
  // This only sets a mark. The files go at Close, the numbered parts along with the first.
  f->SetDeleteOnExit(true);
  EXPECT_EQ(f->Close(), 0u);
  EXPECT_FALSE(FileExists(Path("d.img")));
  EXPECT_FALSE(FileExists(Path("d.img.001")));
  EXPECT_FALSE(FileExists(Path("d.img.002")));
}

TEST_F(SplitFile, OpeningAMissingFileFails) {
  // The non-null start value shows that a failed open sets the result to null.
  ImFile* f = reinterpret_cast<ImFile*>(1);
  EXPECT_EQ(OpenVimFileEx(param.memoryManager, &log, param.fileIo, Path("none").c_str(), 1, &f),
            VIM_E_PART_OPEN);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(OpenVimFileEx(param.memoryManager, &log, nullptr, "x", 1, &f), VIM_E_BAD_ARGUMENT);
  EXPECT_EQ(OpenVimFileEx(param.memoryManager, &log, param.fileIo, nullptr, 1, &f),
            VIM_E_BAD_ARGUMENT);
}

// A host file in memory that records the ranges whose write-back it is
// asked to start, and the file service handing it out.
class WriteBackFile final : public vimtest::MemFile {
 public:
  WriteBackFile() : MemFile(size_t{0}) {}
  // The call is only noted, one entry each, so the test can check both how many requests came and
  // which range each covered.
  void StartWriteBack(uint64_t offset, uint64_t length) override {
    started.emplace_back(offset, length);
  }
  std::vector<std::pair<uint64_t, uint64_t>> started;
};

class WriteBackIo final : public OMVL::IFileIo {
 public:
  // Every path yields the same member file, which belongs to this object. The service therefore
  // has to outlive any ImFile opened through it.
  uint32_t OpenCreate(const char*, uint32_t, uint32_t, OMVL::IFile** file) override {
    *file = &this->file;
    return 0;
  }
  uint32_t Delete(const char*) override { return 0; }
  uint32_t Exists(const char*, int* exists) override {
    *exists = 1;
    return 0;
  }
  uint32_t MkDir(const char*) override { return 0; }
  WriteBackFile file;
};

// A writer's table entries and its data runs: write-back starts once 4 MiB
// wait, over the whole range they lie in, and a flush leaves none waiting.
TEST_F(SplitFile, WriteBackStartsOnceFourMiBWaitAndAFlushLeavesNoneWaiting) {
  using Range = std::pair<uint64_t, uint64_t>;
  WriteBackIo io;
  ImFile* f = nullptr;
  ASSERT_EQ(CreateVimFileEx(param.memoryManager, &log, &io, "w.img", 0, &f), 0u);
  // The size is set first, because a write past the end would fail.
  ASSERT_EQ(f->SetSize(16 * MiB), 0u);
  const std::vector<uint8_t> entry(512, 0x11), run(MiB, 0x22);
  // This entry and the three runs after it make 3 MiB + 512 bytes, just short of the limit.
  ASSERT_EQ(f->WriteBytes(512, entry.data(), 512), 0u);
  for (uint64_t at = MiB; at < 4 * MiB; at += MiB)
    ASSERT_EQ(f->WriteBytes(at, run.data(), MiB), 0u);
  EXPECT_TRUE(io.file.started.empty()) << "started before 4 MiB waited";
  ASSERT_EQ(f->WriteBytes(4 * MiB, run.data(), MiB), 0u);
  // The one range goes from the lowest to the highest byte waiting, 512 to 5 MiB, and so takes in
  // the unwritten gap between the entry and the first run.
  EXPECT_EQ(io.file.started, (std::vector<Range>{{512, 5 * MiB - 512}}));

  for (uint64_t at = 5 * MiB; at < 8 * MiB; at += MiB)
    ASSERT_EQ(f->WriteBytes(at, run.data(), MiB), 0u);
  // Three MiB wait at this point. If the flush did not reset the count, the next run would reach 4
  // MiB and start a second write-back.
  ASSERT_EQ(f->Flush(), 0u);
  ASSERT_EQ(f->WriteBytes(8 * MiB, run.data(), MiB), 0u);
  EXPECT_EQ(io.file.started.size(), 1u) << "bytes the flush wrote counted as waiting";
  for (uint64_t at = 9 * MiB; at < 12 * MiB; at += MiB)
    ASSERT_EQ(f->WriteBytes(at, run.data(), MiB), 0u);
  // The second range starts at 8 MiB, so the flush also reset where the waiting range begins; the
  // four runs since then add up to 4 MiB.
  EXPECT_EQ(io.file.started, (std::vector<Range>{{512, 5 * MiB - 512}, {8 * MiB, 4 * MiB}}));
  EXPECT_EQ(io.file.data[12 * MiB - 1], 0x22);
  EXPECT_EQ(f->Close(), 0u);
}

}  // namespace

}  // namespace imfile_test
