// SPDX-License-Identifier: GPL-2.0-or-later
// The base defaults of the file interface, its fragmented write and the
// process-wide file settings.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "polder/cnafile.h"

namespace {

// A kind that overrides only the pure slots and records its writes.
class Recorder : public CNAFile {
 public:
  std::vector<uint32_t> writes;
  uint32_t failAt = ~0u;

  uint32_t OpenCreateFile(const char*, uint32_t, uint32_t, uint32_t) override { return 0; }
  uint32_t CloseFile() override { return 0; }
  uint32_t ReadFile(void*, uint32_t) override { return 0; }
  uint32_t ReadFileEx(void*, uint32_t, uint64_t) override { return 0; }
  uint32_t WriteFile(const void*, uint32_t length) override {
    writes.push_back(length);
    return writes.size() - 1 == failAt ? 7u : 0u;
  }
  uint32_t WriteFileEx(const void*, uint32_t, uint64_t) override { return 0; }
  uint64_t GetFilePointer() override { return 0; }
  uint32_t SetFilePointer(uint64_t) override { return 0; }
  uint64_t GetFileSize() override { return 0; }
  uint32_t SetFileSize(uint64_t) override { return 0; }
  void SetFragment(uint32_t size) { m_fragmentSize = size; }
};

TEST(CNAFileBase, DefaultsOfTheUnsupportedSlots) {
  Recorder f;
  EXPECT_FALSE(f.IsReadOnly());
  EXPECT_EQ(f.GetMaxFileSize(), NAFILE_NO_LIMIT);
  EXPECT_EQ(f.GetMediaSize(), 0u);
  EXPECT_EQ(f.PathSeparator(), '/');
  EXPECT_EQ(f.MakeDirForFile("/a/b"), 0u);
  for (uint32_t st :
       {f.DeleteFile("x"), f.Flush(), f.MakeDir("x"), f.DeleteDir("x"), f.Rename("x", "y"),
        f.GetFileAttributes("x"), f.SetFileAttributes("x", 2),
        f.GetFileTimes(nullptr, nullptr, nullptr), f.SetFileTimes(nullptr, nullptr, nullptr),
        f.OpenDir("x", nullptr), f.CloseDir(nullptr)})
    EXPECT_EQ(st, NAFILE_FAIL);
  EXPECT_EQ(f.ReadDir(nullptr), nullptr);
  EXPECT_EQ(f.GetFileVolumeOffset(), 0u);
  EXPECT_EQ(f.GetFileObjInfo(nullptr), 0u);
  EXPECT_EQ(f.GetMediaFreeSpace("/"), NAFILE_NO_LIMIT);
}

TEST(CNAFileBase, FragmentedWriteSplitsAndStopsAtTheFirstFailure) {
  struct Case {
    uint32_t fragment, length, failAt;
    std::vector<uint32_t> writes;
    uint32_t status;
  } cases[] = {
      {0, 5000, ~0u, {5000}, 0},
      {2048, 5000, ~0u, {2048, 2048, 904}, 0},
      {2048, 4096, ~0u, {2048, 2048}, 0},
      {2048, 5000, 1, {2048, 2048}, 7},
      {2048, 0, ~0u, {}, 0},
  };
  for (const Case& c : cases) {
    Recorder f;
    f.SetFragment(c.fragment);
    f.failAt = c.failAt;
    std::vector<uint8_t> data(c.length);
    EXPECT_EQ(f.FragmentedWriteFile(data.data(), c.length), c.status);
    EXPECT_EQ(f.writes, c.writes) << c.fragment << "/" << c.length;
  }
}

TEST(FileSettings, NoBufferingAndWriteChunk) {
  naSetNoBufferingMode(5);
  EXPECT_EQ(naGetNoBufferingMode(), 1);
  EXPECT_EQ(HDarcAccessFlags, 0x1000u);
  naSetNoBufferingMode(0);
  EXPECT_EQ(naGetNoBufferingMode(), 0);
  EXPECT_EQ(HDarcAccessFlags, 0u);

  EXPECT_EQ(CNAFile::m_WriteChunkSize, 2048);
  naSetImageWriteChunkSize(64);
  EXPECT_EQ(CNAFile::m_WriteChunkSize, 64);
  naSetImageWriteChunkSize(0);
  EXPECT_EQ(CNAFile::m_WriteChunkSize, 2048);
}

}  // namespace
