// SPDX-License-Identifier: GPL-2.0-or-later
// The file adapters and the buffered streams over a byte range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/VM/src/base/vmfiles.h"
#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmstream.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"
#include "vmtesthost.h"

namespace {

using namespace VM;

class Streams : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(files.OpenCreate(dir.file("f").c_str(), 3, 1, &file), 0u); }
  void TearDown() override {
    if (file) file->Close();
    EXPECT_EQ(mem.live, 0);
  }
  vmtest::RecordingLog log;
  vmtest::TestMemory mem;
  vmtest::HostFiles files;
  vxtest::TempDir dir;
  OMVL::IFile* file = nullptr;
};

TEST_F(Streams, ThousandBytesGoOutAs256256256And232) {
  const auto data = vxtest::PatternBytes(1000, 7);
  std::vector<vmtest::HostFiles::Write> writes;
  {
    OFStream out(&log, &mem);
    ASSERT_EQ(out.Init(file, 0, 1000, 256), VM_OK);
    // Pieces of odd sizes, as a serializer writes them.
    size_t at = 0;
    for (uint32_t piece = 1; at < data.size(); piece = piece % 37 + 1) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, data.size() - at));
      ASSERT_EQ(out.Write(data.data() + at, n), VM_OK);
      at += n;
    }
    ASSERT_EQ(out.Flush(), VM_OK);
    writes = files.writes;
    EXPECT_EQ(out.WriteByte(1), VM_E_STREAM_FULL);
    EXPECT_EQ(out.Write("x", 1), VM_E_END_OF_RANGE);
  }
  const std::vector<std::pair<uint64_t, uint32_t>> expected = {
      {0, 256}, {256, 256}, {512, 256}, {768, 232}};
  ASSERT_EQ(writes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(writes[i].offset, expected[i].first);
    EXPECT_EQ(writes[i].length, expected[i].second);
  }
  EXPECT_EQ(files.flushes, 1);
  EXPECT_EQ(vxtest::ReadFileBytes(dir.file("f")), data);
}

TEST_F(Streams, OutputEdges) {
  OFStream out(&log, &mem);
  EXPECT_EQ(out.Write("a", 1), VM_E_INVALID) << "not initialised";
  EXPECT_EQ(out.WriteByte('a'), VM_E_INVALID);
  EXPECT_EQ(out.Flush(), VM_E_INVALID);
  EXPECT_EQ(out.Init(nullptr, 0, 10, 16), VM_E_INVALID);
  EXPECT_EQ(out.Init(file, 0, 10, 0), VM_E_INVALID);
  ASSERT_EQ(out.Init(file, 10, 5, 16), VM_OK) << "end below start: an empty range";
  EXPECT_EQ(out.Write("a", 1), VM_E_END_OF_RANGE);
  EXPECT_EQ(out.Flush(), VM_OK);
  EXPECT_TRUE(files.writes.empty()) << "an empty window writes nothing";
  mem.failAt = mem.calls + 1;
  EXPECT_EQ(out.Init(file, 0, 4, 16), VM_E_NO_MEMORY);
  ASSERT_EQ(out.Init(file, 0, 4, 2), VM_OK);
  for (char c : std::string("abcd")) EXPECT_EQ(out.WriteByte(static_cast<uint8_t>(c)), VM_OK);
  EXPECT_EQ(out.WriteByte('e'), VM_E_STREAM_FULL);
  EXPECT_EQ(out.Flush(), VM_OK);
  EXPECT_EQ(out.Write(nullptr, 1), VM_E_INVALID);
}

// A stream that is full refuses a further Write with the end-of-range
// code, whether the bytes that filled it are still buffered or a single
// Write runs past the end; the bytes up to the end reach the file and
// nothing beyond it does.
TEST_F(Streams, AWriteIntoAFullStreamIsRefusedAtTheEnd) {
  struct FullCase {
    const char* what;
    uint32_t end, window;
    std::vector<uint32_t> pieces;  // the last one does not fit
    const char* file;              // after Flush: the range, then the bytes beyond untouched
  };
  const FullCase cases[] = {
      {"filled in windows, then one more byte", 4, 2, {2, 2, 1}, "abcd####"},
      {"filled in one window still buffered", 4, 4, {4, 1}, "abcd####"},
      {"one write past the end", 4, 16, {5}, "abcd####"},
      {"a write that straddles the end", 5, 2, {3, 3}, "abcde###"},
  };
  const std::string text = "abcdefghij";
  for (const FullCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(file->WriteBytes(0, "########", 8), 0u);
    OFStream out(&log, &mem);
    ASSERT_EQ(out.Init(file, 0, c.end, c.window), VM_OK);
    uint32_t at = 0;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      const uint32_t rc = out.Write(text.data() + at, c.pieces[i]);
      EXPECT_EQ(rc, i + 1 < c.pieces.size() ? VM_OK : VM_E_END_OF_RANGE) << i;
      at += c.pieces[i];
    }
    EXPECT_EQ(out.Write("z", 1), VM_E_END_OF_RANGE) << "and stays full";
    ASSERT_EQ(out.Flush(), VM_OK);
    const auto bytes = vxtest::ReadFileBytes(dir.file("f"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.file);
  }
}

TEST_F(Streams, InputReadsTheRangeAndStopsAtItsEnd) {
  const auto data = vxtest::PatternBytes(600, 3);
  ASSERT_EQ(file->WriteBytes(0, data.data(), 600), 0u);
  IFStream in(&log, &mem);
  std::vector<uint8_t> got(500);
  ASSERT_EQ(in.Init(file, 50, 550, 64), VM_OK);
  ASSERT_EQ(in.Read(got.data(), 499), VM_OK);
  uint8_t last = 0;
  ASSERT_EQ(in.ReadByte(last), VM_OK);
  got[499] = last;
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 50));
  EXPECT_EQ(in.ReadByte(last), VM_E_END_OF_RANGE);
  ASSERT_EQ(in.Init(file, 590, 600, 64), VM_OK);
  EXPECT_EQ(in.Read(got.data(), 11), VM_E_END_OF_RANGE) << "more than the range holds";
  ASSERT_EQ(in.Init(file, 5, 5, 64), VM_OK);
  EXPECT_EQ(in.Read(got.data(), 1), VM_E_END_OF_RANGE) << "an empty range at once";
  EXPECT_EQ(in.Read(nullptr, 1), VM_E_INVALID);
}

TEST(StubFiles, AdaptersAnswerTheLibrarysCodes) {
  vmtest::RecordingLog log;
  vmtest::TestMemory mem;
  vmtest::HostFiles host;
  vxtest::TempDir dir;
  StubFileManager manager(&log, &mem);
  OMVL::IFile* file = nullptr;
  int exists = 0;
  // Without a target nothing is called.
  EXPECT_EQ(manager.OpenCreate("x", 3, 1, &file), VM_E_INVALID);
  EXPECT_EQ(manager.Delete("x"), VM_E_INVALID);
  EXPECT_EQ(manager.Exists("x", &exists), VM_E_INVALID);
  EXPECT_EQ(manager.MkDir("x"), VM_E_INVALID);
  EXPECT_EQ(manager.Rename("x", "y"), VM_E_INVALID);
  EXPECT_TRUE(host.opened.empty());
  manager.SetFileManager(&host);
  EXPECT_EQ(manager.OpenCreate("x", 3, 1, nullptr), VM_E_INVALID);
  host.failOp = vmtest::FileOp::open;
  log.codes.clear();
  EXPECT_EQ(manager.OpenCreate(dir.file("a").c_str(), 3, 1, &file), VM_E_FILE_OPEN);
  EXPECT_EQ(log.codes, (std::vector<uint32_t>{vmtest::kServiceFailure, VM_E_FILE_OPEN}))
      << "the service's own code is reported, the library's returned";
  EXPECT_EQ(mem.live, 0) << "no wrapper is left";
  mem.failAt = mem.calls + 1;
  EXPECT_EQ(manager.OpenCreate(dir.file("a").c_str(), 3, 1, &file), VM_E_NO_MEMORY);
  host.failOp = vmtest::FileOp::none;
  ASSERT_EQ(manager.OpenCreate(dir.file("a").c_str(), 3, 1, &file), VM_OK);
  EXPECT_EQ(manager.Exists(dir.file("a").c_str(), &exists), VM_OK);
  EXPECT_EQ(exists, 1);
  EXPECT_EQ(manager.MkDir(dir.file("a").c_str()), VM_E_FILE_FOLDER);
  EXPECT_EQ(manager.Delete(dir.file("none").c_str()), VM_E_FILE_DELETE);
  struct Op {
    vmtest::FileOp op;
    uint32_t code;
  };
  uint64_t size = 0;
  EXPECT_EQ(file->GetSize(&size), VM_OK);
  for (const Op& o :
       {Op{vmtest::FileOp::setSize, VM_E_FILE_SET_SIZE}, Op{vmtest::FileOp::write, VM_E_FILE_WRITE},
        Op{vmtest::FileOp::flush, VM_E_FILE_FLUSH}}) {
    host = vmtest::HostFiles{};
    host.failOp = o.op;
    const uint32_t rc = o.op == vmtest::FileOp::setSize ? file->SetSize(10)
                        : o.op == vmtest::FileOp::write ? file->WriteBytes(0, "ab", 2)
                                                        : file->Flush();
    EXPECT_EQ(rc, o.code);
  }
  char buffer[4];
  EXPECT_EQ(file->ReadBytes(100, buffer, 4), VM_E_FILE_READ);
  host = vmtest::HostFiles{};
  host.failOp = vmtest::FileOp::close;
  EXPECT_EQ(file->Close(), VM_E_CLOSE_FAILED);
  EXPECT_EQ(mem.live, 0) << "the wrapper is gone after a failed close too";

  auto* bare = new (&mem) StubFile(&log, &mem);  // a wrapper without a file
  uint64_t times = 0;
  EXPECT_EQ(bare->Flush(), VM_E_INVALID);
  EXPECT_EQ(bare->GetSize(&size), VM_E_INVALID);
  EXPECT_EQ(bare->SetSize(1), VM_E_INVALID);
  EXPECT_EQ(bare->ReadBytes(0, buffer, 1), VM_E_INVALID);
  EXPECT_EQ(bare->WriteBytes(0, buffer, 1), VM_E_INVALID);
  EXPECT_EQ(bare->GetTimes(&times, &times, &times), VM_E_INVALID);
  EXPECT_EQ(bare->Close(), VM_OK);
  EXPECT_EQ(mem.live, 0);
}

}  // namespace
