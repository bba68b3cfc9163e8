// SPDX-License-Identifier: GPL-2.0-or-later
// The write-back window of archive files inside a volume: against a
// recording file kind for what reaches the volume and when, then inside
// real FAT and NTFS volumes judged by mtools, ntfscat, fsck.fat and
// ntfsfix, also when the machine stops after any write.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/platform/files/volarchfile.h"
#include "engine/platform/files/volarchfile_rwbuf.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/tests/filekinds_testblock.h"
#include "polder/nahandlefile.h"
#include "testsupport/cutpoints.h"
#include "testsupport/fatfindings.h"
#include "testsupport/needs.h"
#include "testsupport/ntfsfindings.h"
#include "testsupport/tempdir.h"

namespace volarchbuf_test {
namespace {

// A file in memory that records every transfer the window makes.
class MemFile : public CNAHandleFile {
 public:
  // One entry for each ReadFileEx or WriteFileEx call, in call order. Calls that fail through
  // failReads or failWrites are entered too, so io shows attempts and not just bytes moved.
  struct Io {
    char kind;  // 'r' or 'w'
    uint64_t at;
    uint32_t length;
    bool reachesEnd;  // reaches the file's end as it was then
  };

  uint32_t OpenCreateFile(const char*, uint32_t disposition, uint32_t, uint32_t) override {
    // Only the bytes are dropped here; io keeps its entries across opens, so a test that counts
    // transfers counts from the making of the object.
    if (disposition == NAFILE_CREATE_ALWAYS) data.clear();
    return 0;
  }
  // The qualified call turns virtual dispatch off. Buffered derives from this class, so a plain
  // OpenCreateFile call could land in the override of the derived class instead of here.
  uint32_t open_nobuf(const char* name, uint32_t disposition, uint32_t access, uint32_t share) {
    return MemFile::OpenCreateFile(name, disposition, access, share);
  }
  uint32_t get_ssize(const char*) { return sectorSize; }
  uint32_t CloseFile() override { return 0; }
  // The sequential transfers fail on purpose: the window has to name an offset for each transfer,
  // and one that relied on the file's own pointer would show up as an error.
  uint32_t ReadFile(void*, uint32_t) override { return NAFILE_FAIL; }
  uint32_t WriteFile(const void*, uint32_t) override { return NAFILE_FAIL; }
  using CNAHandleFile::ReadFileEx;
  // Reading over the end is a success with a smaller count, so the caller has to look at count.
  // With 3000 bytes, a read of 64 at 2990 returns 0 and sets count to 10.
  uint32_t ReadFileEx(void* buffer, uint32_t length, uint64_t offset, uint32_t* count) override {
    *count = 0;
    io.push_back({'r', offset, length, offset + length >= data.size()});
    if (failReads) return 0xA000010C;
    // Must come before the subtraction below, which is unsigned and would wrap to a huge length
    // for an offset past the end.
    if (offset >= data.size()) return 0;
    *count = static_cast<uint32_t>(std::min<uint64_t>(length, data.size() - offset));
    std::memcpy(buffer, data.data() + offset, *count);
    return 0;
  }
  uint32_t WriteFileEx(const void* buffer, uint32_t length, uint64_t offset) override {
    // Entered before the resize, so reachesEnd compares with the old size: a write that makes the
    // file longer counts as reaching the end.
    io.push_back({'w', offset, length, offset + length >= data.size()});
    if (failWrites) return 0xA000010D;
    // A write that starts past the end leaves zeros in the gap, as resize fills everything up to
    // the new end before the copy.
    if (offset + length > data.size()) data.resize(offset + length, '\0');
    std::memcpy(data.data() + offset, buffer, length);
    return 0;
  }
  uint64_t GetFilePointer() override { return 0; }
  uint32_t SetFilePointer(uint64_t) override { return 0; }
  // Gives only what has reached the file. A Buffered object can report a larger size while its
  // window still holds data.
  uint64_t GetFileSize() override { return data.size(); }
  uint32_t SetFileSize(uint64_t size) override {
    data.resize(size, '\0');
    return 0;
  }

  std::string data;
  std::vector<Io> io;
  uint32_t sectorSize = 512;
  bool failReads = false;
  bool failWrites = false;

 protected:
  // The same code that failReads produces, so a test expecting 0xA000010C has to know from its own
  // set-up whether the file was short or the read failed.
  uint32_t ShortReadStatus() const override { return 0xA000010C; }
};

using Buffered = rwbuf<MemFile>;

// The same seed gives the same bytes on every run. They lie between 'A' and 'r', so they can't be
// mistaken for zero fill, for the dots of a prepared file or for digits written over them.
std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  std::mt19937 gen(seed);
  for (char& c : s) c = static_cast<char>('A' + gen() % 50);
  return s;
}

// Where two byte strings first differ, for a readable failure.
std::string Diff(const std::string& got, const std::string& want) {
  // An empty result means equal, which is why the callers compare with "". If one string is a
  // prefix of the other, the reported place is the shorter length: "abc" against "abcd" gives
  // sizes 3/4 and a first difference at 3.
  if (got == want) return "";
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return "sizes " + std::to_string(got.size()) + "/" + std::to_string(want.size()) +
         ", first difference at " + std::to_string(i);
}

// Sets the process-wide chunk size for one test.
class ChunkKiB {
 public:
  // Has to exist before the file is opened, as each test here does it, because the window's
  // capacity is looked at right after the open.
  explicit ChunkKiB(int kib) { naSetImageWriteChunkSize(kib); }
  // Goes back to 0, the default setting, and not to the value before, so two of these must not be
  // nested.
  ~ChunkKiB() { naSetImageWriteChunkSize(0); }
};

constexpr uint32_t kRw = NAFILE_READ | NAFILE_WRITE;

// Bytes 1000 to 1009 lie in the sector from 512 to 1023. The window has to fetch that whole
// sector, lay the ten bytes over it and write it back whole, which makes exactly one read and one
// write.
TEST(VolArchBuf, SmallWriteInsideASectorKeepsTheBytesAroundIt) {
  Buffered f;
  const std::string old = Pattern(4096, 1);
  f.data = old;
  ASSERT_EQ(f.OpenCreateFile("a", NAFILE_OPEN_EXISTING, kRw, 0), 0u);
  ASSERT_EQ(f.WriteFileEx("0123456789", 10, 1000), 0u);
  EXPECT_EQ(f.data, old) << "nothing reaches the file before the window goes out";
  ASSERT_EQ(f.CloseFile(), 0u);
  std::string want = old;
  want.replace(1000, 10, "0123456789");
  EXPECT_EQ(Diff(f.data, want), "");
  ASSERT_EQ(f.io.size(), 2u);
  EXPECT_EQ(f.io[0].kind, 'r');
  EXPECT_EQ(f.io[0].at, 512u);
  EXPECT_EQ(f.io[1].kind, 'w');
  EXPECT_EQ(f.io[1].at, 512u);
  EXPECT_EQ(f.io[1].length, 512u);
}

// Fifty writes of 100 bytes join into one transfer. Its length is 5000 and no multiple of 512,
// which is allowed because it ends at the file's end, and a new file has nothing to read first.
TEST(VolArchBuf, ContinuingWritesReachTheFileOnceAtClose) {
  Buffered f;
  ASSERT_EQ(f.OpenCreateFile("a", NAFILE_CREATE_ALWAYS, kRw, 0), 0u);
  const std::string data = Pattern(5000, 2);
  for (size_t at = 0; at < data.size(); at += 100) ASSERT_EQ(f.WriteFile(&data[at], 100), 0u);
  EXPECT_TRUE(f.io.empty());
  // Size and pointer already count the bytes in the window, though the file underneath is still
  // empty at this point.
  EXPECT_EQ(f.GetFileSize(), 5000u);
  EXPECT_EQ(f.GetFilePointer(), 5000u);
  ASSERT_EQ(f.CloseFile(), 0u);
  ASSERT_EQ(f.io.size(), 1u);
  EXPECT_EQ(f.io[0].kind, 'w');
  EXPECT_EQ(f.io[0].at, 0u);
  EXPECT_EQ(f.io[0].length, 5000u);
  EXPECT_EQ(Diff(f.data, data), "");
}

// Bytes 100 to 999 were never written and lie past the end of the file, so they are known to be
// zero and need no read. The size is 1000 + 4 = 1004 before anything is flushed.
TEST(VolArchBuf, WritingPastTheEndZeroFillsWithoutReading) {
  Buffered f;
  ASSERT_EQ(f.OpenCreateFile("a", NAFILE_CREATE_ALWAYS, kRw, 0), 0u);
  ASSERT_EQ(f.WriteFileEx(Pattern(100, 3).data(), 100, 0), 0u);
  ASSERT_EQ(f.WriteFileEx("tail", 4, 1000), 0u);
  EXPECT_EQ(f.GetFileSize(), 1004u);
  ASSERT_EQ(f.CloseFile(), 0u);
  for (const auto& io : f.io) EXPECT_EQ(io.kind, 'w');
  EXPECT_EQ(f.data, Pattern(100, 3) + std::string(900, '\0') + "tail");
}

// 1000 bytes need two sectors of 512, so 1024 bytes reach the file and the last 24 are zeros.
// Without NAFILE_NO_BUFFERING the file would end at its true length.
TEST(VolArchBuf, AlignedModePadsTheLastSectorWithZeros) {
  Buffered f;
  ASSERT_EQ(f.OpenCreateFile("a", NAFILE_CREATE_ALWAYS, kRw | NAFILE_NO_BUFFERING, 0), 0u);
  const std::string data = Pattern(1000, 4);
  ASSERT_EQ(f.WriteFile(data.data(), 1000), 0u);
  ASSERT_EQ(f.CloseFile(), 0u);
  EXPECT_EQ(f.data, data + std::string(24, '\0'));
}

// A file open for writing gets the full chunk, 2048 KiB when the setting is 0. For reading only,
// the file's size rounded up to whole sectors is enough: 1000 bytes give 1024, an empty file gives
// no window, and 100000 bytes are capped at 64 KiB.
TEST(VolArchBuf, WindowFollowsTheWriteChunkSize) {
  struct Case {
    int chunkKiB;
    uint32_t disposition, access;
    size_t existing;
    uint32_t capacity;  // 0: unbuffered
  } cases[] = {
      {0, NAFILE_CREATE_ALWAYS, kRw, 0, 2048 * 1024},
      {64, NAFILE_CREATE_ALWAYS, kRw, 0, 64 * 1024},
      {64, NAFILE_OPEN_EXISTING, kRw, 1000, 64 * 1024},
      // Reading an existing file only: no window beyond the file itself.
      {64, NAFILE_OPEN_EXISTING, NAFILE_READ, 1000, 1024},
      {64, NAFILE_OPEN_EXISTING, NAFILE_READ, 0, 0},
      {64, NAFILE_OPEN_EXISTING, NAFILE_READ, 100000, 64 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.chunkKiB << " KiB, existing " << c.existing);
    ChunkKiB chunk(c.chunkKiB);
    Buffered f;
    f.data = Pattern(c.existing, 5);
    ASSERT_EQ(f.OpenCreateFile("a", c.disposition, c.access, 0), 0u);
    EXPECT_EQ(f.Capacity(), c.capacity);
    // Reading everything in one call also covers the file of 100000 bytes, which is larger than
    // its window of 65536.
    if (c.existing) {
      std::string got(c.existing, '\0');
      ASSERT_EQ(f.ReadFile(got.data(), static_cast<uint32_t>(got.size())), 0u);
      EXPECT_EQ(got, f.data);
    }
  }
}

TEST(VolArchBuf, OffsetsAndLengthsAreCheckedBeforeUse) {
  Buffered f;
  f.data = Pattern(3000, 6);
  ASSERT_EQ(f.OpenCreateFile("a", NAFILE_OPEN_EXISTING, kRw, 0), 0u);
  char buf[64];
  // Adding 64 to this offset wraps round to 53, so a check that compared only the sum with the
  // file size would let the transfer through.
  const uint64_t near = UINT64_MAX - 10;
  EXPECT_EQ(f.ReadFileEx(buf, 64, near), NAFILE_FAIL);              // the end overflows
  EXPECT_EQ(f.WriteFileEx(buf, 64, near), NAFILE_FAIL);             // the end overflows
  // Here offset plus length still fits in 64 bits, but rounding that end up to a whole sector of
  // 512 would give 2^64, which does not.
  EXPECT_EQ(f.WriteFileEx(buf, 4, UINT64_MAX - 300), NAFILE_FAIL);  // not alignable
  EXPECT_EQ(f.WriteFileEx(nullptr, 4, 0), NAFILE_FAIL);
  // Past the end only what the file holds comes back, and never more.
  uint32_t count = 99;
  EXPECT_EQ(f.ReadFileEx(buf, 64, 2990, &count), 0u);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(std::string(buf, 10), f.data.substr(2990));
  // Without a count the caller can't learn that fewer bytes came, so the same short read that
  // succeeded above is now an error.
  EXPECT_EQ(f.ReadFileEx(buf, 64, 2990), 0xA000010Cu);
  EXPECT_EQ(f.ReadFileEx(buf, 64, 5000, &count), 0u);
  EXPECT_EQ(count, 0u);
  // A read of no bytes succeeds even at this offset, as it has no end that could overflow.
  EXPECT_EQ(f.ReadFileEx(buf, 0, near), 0u);
}

// The write at 100000 doesn't fit the 4 KiB window that holds bytes 0 to 699, so those must go out
// first. That flush fails and its code comes back from the call; "far" is not taken in, while the
// 700 bytes stay and are written by the close.
TEST(VolArchBuf, AFailedWindowWriteKeepsTheDataForTheNextFlush) {
  ChunkKiB chunk(4);
  Buffered f;
  ASSERT_EQ(f.OpenCreateFile("a", NAFILE_CREATE_ALWAYS, kRw, 0), 0u);
  const std::string a = Pattern(700, 7);
  ASSERT_EQ(f.WriteFile(a.data(), 700), 0u);
  f.failWrites = true;
  EXPECT_EQ(f.WriteFileEx("far", 3, 100000), 0xA000010Du);
  f.failWrites = false;
  ASSERT_EQ(f.CloseFile(), 0u);
  EXPECT_EQ(Diff(f.data, a), "");
}

// Offset 3000 lies in the sector that starts at 2560, which has to be read before six bytes of it
// can change. When that read fails the window must stay as it was: the close writes "first", and
// nothing of "second" shows up.
TEST(VolArchBuf, AFailedTailReadKeepsWhatWasWrittenBefore) {
  Buffered f;
  f.data = std::string(8192, '.');
  ASSERT_EQ(f.OpenCreateFile("a", NAFILE_OPEN_EXISTING, kRw, 0), 0u);
  ASSERT_EQ(f.WriteFileEx("first", 5, 0), 0u);  // reads sector 0 (its tail)
  f.failReads = true;
  // Joins the unwritten data and ends inside a sector that must be read.
  EXPECT_EQ(f.WriteFileEx("second", 6, 3000), 0xA000010Cu);
  f.failReads = false;
  ASSERT_EQ(f.CloseFile(), 0u);
  std::string want(8192, '.');
  want.replace(0, 5, "first");
  EXPECT_EQ(Diff(f.data, want), "");
}

// Random transfers against a plain string: every byte read matches, the
// file ends equal, and every transfer to the file starts on a sector and
// covers whole sectors unless it ends at the file's end.
TEST(VolArchBuf, RandomTransfersMatchAPlainFile) {
  for (const uint32_t sector : {512u, 4096u}) {
    for (const bool aligned : {false, true}) {
      for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(testing::Message()
                     << "sector " << sector << " aligned " << aligned << " seed " << seed);
        // Windows of eight small or four large sectors, so that the longer transfers below, up to
        // 40000 bytes, don't fit into one window.
        ChunkKiB chunk(sector == 512 ? 4 : 16);
        Buffered f;
        f.sectorSize = sector;
        // Every third seed starts with an empty file; the others start with an odd size such as
        // 10037 bytes for seed 1, so that the end seldom falls on a sector.
        f.data = Pattern(seed % 3 ? 10000 + seed * 37 : 0, seed);
        std::string shadow = f.data;
        std::mt19937 gen(seed);
        const uint32_t access = kRw | (aligned ? NAFILE_NO_BUFFERING : 0);
        ASSERT_EQ(f.OpenCreateFile("a", NAFILE_OPEN_EXISTING, access, 0), 0u);
        for (int step = 0; step < 60; ++step) {
          // Reaches up to 2999 bytes past the end, which exercises the zero fill; the added 3000
          // also keeps the divisor from being zero for an empty file.
          const uint64_t at = gen() % (shadow.size() + 3000);
          const uint32_t len = 1 + gen() % (gen() % 4 ? 700 : 40000);
          switch (gen() % 6) {
            case 0:
            case 1:
            case 2: {
              const std::string data = Pattern(len, gen());
              ASSERT_EQ(f.WriteFileEx(data.data(), len, at), 0u);
              // std::string::replace throws when the position is past the end, so the gap has to
              // be filled first, with the zeros that the file must show too.
              if (at > shadow.size()) shadow.resize(at, '\0');
              if (at + len > shadow.size()) shadow.resize(at + len, '\0');
              shadow.replace(at, len, data);
              break;
            }
            case 3:
            case 4: {
              std::string got(len, '\0');
              uint32_t count = 0;
              ASSERT_EQ(f.ReadFileEx(got.data(), len, at, &count), 0u);
              // substr stops at the end of the string, so comparing with the first count bytes
              // checks the count as well as the data.
              const std::string want = at < shadow.size() ? shadow.substr(at, len) : "";
              ASSERT_EQ(Diff(got.substr(0, count), want), "") << "read at " << at;
              break;
            }
            default: {
              const uint64_t size = gen() % (shadow.size() + 5000);
              ASSERT_EQ(f.SetFileSize(size), 0u);
              shadow.resize(size, '\0');
            }
          }
          // In aligned mode the size may have grown to whole sectors.
          if (aligned && f.GetFileSize() > shadow.size()) shadow.resize(f.GetFileSize(), '\0');
          // After the step above, this can fail in aligned mode only if the file is smaller than
          // expected; without aligned mode the sizes must match exactly.
          ASSERT_EQ(f.GetFileSize(), shadow.size());
        }
        ASSERT_EQ(f.CloseFile(), 0u);
        // Aligned mode pads a file whose written data reaches its end; a
        // size set by SetFileSize stays as set.
        if (aligned && f.data.size() > shadow.size() && f.data.size() - shadow.size() < sector)
          shadow.resize(f.data.size(), '\0');
        ASSERT_EQ(Diff(f.data, shadow), "");
        for (const auto& io : f.io) {
          ASSERT_EQ(io.at % sector, 0u) << io.kind << " at " << io.at;
          // Reads are checked only for where they start. In aligned mode no write is excused, not
          // even the one at the file's end.
          if (io.kind == 'w' && (aligned || !io.reachesEnd)) {
            ASSERT_EQ(io.length % sector, 0u) << "write at " << io.at;
          }
        }
      }
    }
  }
}

// ---- Inside real volumes ----

using fktest::CutImageBlock;

enum class Fs { Fat, Ntfs };

// Wraps a path for the shell commands below; the path itself must not contain a single quote.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string MakeImage(const std::string& dir, Fs fs) {
  return fs == Fs::Fat ? fktest::MakeFatImage(dir, 16) : fktest::MakeNtfsImage(dir, 16);
}

// The file's bytes as the outside tool reads them; `found` false when it
// is not there.
std::string OutsideRead(const std::string& img, Fs fs, const std::string& name, bool* found) {
  // The exit status tells a missing file from an empty one, as both give empty text. Error output
  // is thrown away so that messages can't mix with the file's bytes.
  int st = 0;
  std::string text =
      fs == Fs::Fat
          ? vxtest::RunShell(
                "MTOOLS_SKIP_CHECK=1 mtype -i " + Quote(img) + " ::/" + name + " 2>/dev/null", &st)
          : vxtest::RunShell("ntfscat " + Quote(img) + " " + name + " 2>/dev/null", &st);
  if (found) *found = st == 0;
  return text;
}

// What the volume checker says beyond what a sound volume may show. After
// a cut that also allows the one finding two writes can never avoid: an
// $MFT record whose copy in $MFTMirr is a write behind.
std::string CheckerComplaint(const std::string& img, Fs fs, bool afterCut = false) {
  // An empty result means nothing to complain about. For FAT the decision rests on the checker's
  // text, not its exit status, and leaked clusters are accepted with or without a cut; afterCut
  // matters for NTFS alone.
  int st = 0;
  if (fs == Fs::Fat) {
    const std::string text = vxtest::RunShell("fsck.fat -n " + Quote(img) + " 2>&1", &st);
    std::string unexpected;
    return vxtest::OnlyLeakedClusters(text, &unexpected) ? "" : unexpected + "\n" + text;
  }
  std::string text;
  const unsigned found = vxtest::NtfsFindings(img, &text);
  const unsigned allowed = afterCut ? vxtest::kMirrorDiffers : 0u;
  // Masks out the tolerated finding. After a cut, kMirrorDiffers alone gives an empty result, but
  // together with any other finding the whole text is returned.
  return (found & ~allowed) == 0 ? "" : text;
}

// Write goes to the running position and ignores the field at. WriteAt and Read take at as their
// offset, and Size takes it as the new file size.
struct Op {
  enum Kind { Write, WriteAt, Read, Size } kind;
  uint64_t at;
  uint32_t length;
};

struct WritePattern {
  const char* name;
  size_t existing;  // bytes of the file before it is opened again; 0: a new file
  bool aligned;
  std::vector<Op> ops;
};

// Runs the pattern through the bridge, checking every read against the
// expected bytes; returns the expected file.
std::string RunPattern(CNAFile& file, const WritePattern& p, uint32_t seed) {
  std::string shadow;
  // The old content is written and closed before the real open, so the sectors around later writes
  // have to come back from the volume and not from a window that still holds them.
  if (p.existing) {
    shadow = Pattern(p.existing, seed);
    EXPECT_EQ(file.OpenCreateFile("f.bin", NAFILE_CREATE_ALWAYS, kRw, 0), 0u);
    EXPECT_EQ(file.WriteFile(shadow.data(), static_cast<uint32_t>(shadow.size())), 0u);
    EXPECT_EQ(file.CloseFile(), 0u);
  }
  const uint32_t access = kRw | (p.aligned ? NAFILE_NO_BUFFERING : 0);
  EXPECT_EQ(file.OpenCreateFile("f.bin", p.existing ? NAFILE_OPEN_EXISTING : NAFILE_CREATE_ALWAYS,
                                access, 0),
            0u);
  // Follows Write steps only. In the table below no Write comes after a step of another kind; one
  // placed after a Read would need this updated, because ReadFileEx also moves the pointer of the
  // bridge's file.
  uint64_t pos = 0;
  for (const Op& op : p.ops) {
    const std::string data = Pattern(op.length, seed += 7);
    switch (op.kind) {
      case Op::Write:
      case Op::WriteAt: {
        const uint64_t at = op.kind == Op::Write ? pos : op.at;
        if (op.kind == Op::Write) {
          EXPECT_EQ(file.WriteFile(data.data(), op.length), 0u);
          pos += op.length;
        } else {
          EXPECT_EQ(file.WriteFileEx(data.data(), op.length, at), 0u);
        }
        if (at + op.length > shadow.size()) shadow.resize(at + op.length, '\0');
        shadow.replace(at, op.length, data);
        break;
      }
      case Op::Read: {
        std::string got(op.length, '\0');
        // This form of the call has no count and fails on a short read, so a Read step in the
        // table has to lie wholly inside the file.
        EXPECT_EQ(file.ReadFileEx(got.data(), op.length, op.at), 0u);
        EXPECT_EQ(Diff(got, shadow.substr(op.at, op.length)), "") << "read at " << op.at;
        break;
      }
      case Op::Size:
        EXPECT_EQ(file.SetFileSize(op.at), 0u);
        shadow.resize(op.at, '\0');
        break;
    }
    // In aligned mode the reported size may already be rounded up to whole sectors, so it is
    // compared only after the close, through the file's content.
    if (!p.aligned) {
      EXPECT_EQ(file.GetFileSize(), shadow.size());
    }
  }
  EXPECT_EQ(file.CloseFile(), 0u);
  // Adds the zero padding to the expected bytes: 1000 becomes 1 * 512 + 512 = 1024, and 20333
  // becomes 20480.
  if (p.aligned && shadow.size() % 512) shadow.resize(shadow.size() / 512 * 512 + 512, '\0');
  return shadow;
}

const std::vector<WritePattern>& Patterns() {
  // The offsets are chosen around a window of 8192 bytes: 400 writes of 37 make 14800 and run past
  // one window. In "shrink and grow" the file is cut to 3333 and grown to 9000, so the read of 100
  // at 3300 must give 33 written bytes and then 67 zeros, not the old data.
  static const std::vector<WritePattern> patterns = {
      {"small unaligned writes", 0, false, std::vector<Op>(400, Op{Op::Write, 0, 37})},
      {"one write across windows", 0, false, {{Op::WriteAt, 700, 30000}}},
      {"head and tail sectors of an existing file",
       12000,
       false,
       {{Op::WriteAt, 1000, 10},
        {Op::WriteAt, 5003, 3000},
        {Op::WriteAt, 11990, 7},
        {Op::Read, 990, 40},
        {Op::Read, 4990, 3100}}},
      {"reads after writes, inside and outside the window",
       40000,
       false,
       {{Op::WriteAt, 100, 50},
        {Op::Read, 0, 300},
        {Op::Read, 30000, 5000},
        {Op::WriteAt, 20001, 9000},
        {Op::Read, 19000, 12000},
        {Op::Read, 120, 10}}},
      {"shrink and grow",
       0,
       false,
       {{Op::Write, 0, 10000},
        {Op::Size, 3333, 0},
        {Op::Read, 3000, 333},
        {Op::Size, 9000, 0},
        {Op::Read, 3300, 100},
        {Op::WriteAt, 8000, 5},
        {Op::Size, 20000, 0}}},
      {"grow while the last write reaches the end",
       0,
       false,
       {{Op::Write, 0, 777}, {Op::Size, 2000, 0}, {Op::WriteAt, 2500, 11}}},
      {"aligned mode pads the last sector", 0, true, {{Op::Write, 0, 1000}}},
      {"aligned mode over windows", 0, true, {{Op::Write, 0, 20000}, {Op::Write, 0, 333}}},
  };
  return patterns;
}

class VolArchBufVolume : public ::testing::TestWithParam<Fs> {
 protected:
  void SetUp() override {
    if (GetParam() == Fs::Fat)
      VX_NEED_TOOLS("mkfs.fat", "fsck.fat", "mtype");
    else
      VX_NEED_TOOLS("mkntfs", "ntfsfix", "ntfscat");
  }
  vxtest::TempDir tmp_;
};

TEST_P(VolArchBufVolume, PatternsReadBackThroughTheOutsideTools) {
  const Fs fs = GetParam();
  ChunkKiB chunk(8);  // small windows, so that the patterns cross them
  uint32_t seed = 100;
  for (const WritePattern& p : Patterns()) {
    SCOPED_TRACE(p.name);
    // Each pattern gets a new image, because all of them write the same name, f.bin.
    const std::string img = MakeImage(tmp_.path(), fs);
    ASSERT_FALSE(img.empty());
    std::string want;
    {
      fktest::ImageBlock block(img);
      {
        std::unique_ptr<CNAFile> file(OMVLCreateArcFileObject(&block));
        ASSERT_NE(file, nullptr);
        want = RunPattern(*file, p, seed += 1000);
      }
      // The order matters: first the file object goes, then the bridge is told that the block
      // goes, and only then the block itself. The outside tools read the image after all three,
      // when nothing is left to be written.
      OMVLInformRWBlockDestroy(&block);
    }
    bool found = false;
    EXPECT_EQ(Diff(OutsideRead(img, fs, "f.bin", &found), want), "");
    EXPECT_TRUE(found);
    EXPECT_EQ(CheckerComplaint(img, fs), "");
  }
}

// The machine stops after any write of a file written through the window:
// the volume stays sound, and the file is absent or holds a prefix of
// what was written, never bytes that were not.
TEST_P(VolArchBufVolume, CutAfterAnyWriteLeavesASoundVolume) {
  const Fs fs = GetParam();
  ChunkKiB chunk(8);
  const std::string base = MakeImage(tmp_.path(), fs);
  ASSERT_FALSE(base.empty());
  const std::string data = Pattern(30000, 9);
  const std::string img = tmp_.path() + "/cut.img";
  // Copies the untouched image, writes the file with the given number of writes allowed, and
  // returns how many writes the block counted. A budget of -1 sets no limit.
  auto run = [&](int64_t budget) {
    EXPECT_EQ(vxtest::RunShell("cp " + Quote(base) + " " + Quote(img) + " && echo ok"), "ok\n");
    CutImageBlock block(img);
    block.writesLeft = budget;
    {
      std::unique_ptr<CNAFile> file(OMVLCreateArcFileObject(&block));
      EXPECT_NE(file, nullptr);
      if (!file) return int64_t{0};
      EXPECT_EQ(file->OpenCreateFile("f.bin", NAFILE_CREATE_ALWAYS, kRw, 0), 0u);
      // The results of the writes and of the close are not looked at, since a cut run is judged by
      // what is left in the image.
      for (size_t at = 0; at < data.size(); at += 1000) file->WriteFile(&data[at], 1000);
      file->CloseFile();
    }
    OMVLInformRWBlockDestroy(&block);
    return block.writes;
  };
  // The full run gives the number of writes to cut at. The later runs start from the same image
  // and write the same data, so a cut point means the same place in each.
  const int64_t total = run(-1);
  ASSERT_GT(total, 3);
  bool found = false;
  ASSERT_EQ(Diff(OutsideRead(img, fs, "f.bin", &found), data), "");
  for (const int64_t cut : vxtest::CutPoints(static_cast<size_t>(total), total <= 80)) {
    SCOPED_TRACE(testing::Message() << "cut after " << cut << " of " << total << " writes");
    run(cut);
    EXPECT_EQ(CheckerComplaint(img, fs, true), "");
    const std::string got = OutsideRead(img, fs, "f.bin", &found);
    // A file that isn't there is fine after a cut. One that is there must match the start of the
    // data; if it were longer than 30000 bytes, substr would stop at the end and the sizes would
    // differ.
    if (found) {
      EXPECT_EQ(Diff(got, data.substr(0, got.size())), "");
    }
  }
}

// The lambda names the variants, so a failing test ends in /Fat or /Ntfs instead of a number.
INSTANTIATE_TEST_SUITE_P(Fs, VolArchBufVolume, ::testing::Values(Fs::Fat, Fs::Ntfs),
                         [](const auto& info) { return info.param == Fs::Fat ? "Fat" : "Ntfs"; });

}  // namespace
}  // namespace volarchbuf_test
