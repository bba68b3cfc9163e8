// SPDX-License-Identifier: GPL-2.0-or-later
// Host files of the container library over real temporary folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "polder/cnafile.h"
#include "polder/utf8iofile.h"
#include "testsupport/tempdir.h"

namespace {

constexpr uint64_t kStandInFreeSpace = 0x123456789ull;
std::vector<std::string> g_freeSpacePaths;

}  // namespace

// The engine's free-space service as the library finds it by name at run
// time; the test program exports this stand-in in its place (the real
// one is checked with libjrv in engine/tests).
extern "C" uint64_t GetFreeSpc(const char* path) {
  g_freeSpacePaths.push_back(path);
  return kStandInFreeSpace;
}

namespace {

class HostFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_.reset(static_cast<CUtf8IOFile*>(CreateArcFile()));
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override { file_.reset(); }
  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }
  static bool IsDir(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  static bool Exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }
  static std::string Slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static int OpenFlags(CUtf8IOFile* f) {
    // The protected descriptor through a pointer to member: casting the
    // object to a class it is not would be undefined behaviour.
    struct Peek : CUtf8IOFile {
      static int Fd(CUtf8IOFile* f) { return f->*(&Peek::m_fd); }
    };
    return fcntl(Peek::Fd(f), F_GETFL) & O_ACCMODE;
  }

  vxtest::TempDir tmp_;
  const std::string& dir_ = tmp_.path();
  std::unique_ptr<CUtf8IOFile> file_;
};

TEST_F(HostFileTest, CreateWriteReadSizeDeleteByUtf8Path) {
  const std::string path = P("Ärchiv-日本-😀.bin");
  ASSERT_EQ(file_->OpenCreateFile(path.c_str(), 2, 0xC0000000u, 0), 0u);
  const std::string data = "hello, world of parts";
  ASSERT_EQ(file_->WriteFile(data.data(), data.size()), 0u);
  EXPECT_EQ(file_->GetFileSize(), data.size());
  EXPECT_EQ(file_->GetFilePointer(), data.size());
  ASSERT_EQ(file_->WriteFileEx("XY", 2, 7), 0u);
  char buf[8] = {};
  ASSERT_EQ(file_->ReadFileEx(buf, 5, 7), 0u);
  EXPECT_EQ(std::string(buf, 5), "XYrld");
  ASSERT_EQ(file_->SetFileSize(4), 0u);
  EXPECT_EQ(file_->GetFileSize(), 4u);
  ASSERT_EQ(file_->CloseFile(), 0u);
  EXPECT_EQ(Slurp(path), "hell");

  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(file_->DeleteFile(path.c_str()), 0u);
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(file_->DeleteFile(path.c_str()), 2u);  // ENOENT, as archive deletion expects
}

TEST_F(HostFileTest, BadDispositionClosesAndRefuses) {
  const std::string path = P("a.bin");
  ASSERT_EQ(file_->OpenCreateFile(path.c_str(), 2, 0xC0000000u, 0), 0u);
  EXPECT_EQ(file_->OpenCreateFile(path.c_str(), 3, 0xC0000000u, 0), NAFILE_FAIL);
  EXPECT_EQ(file_->GetFileSize(), NAFILE_NO_LIMIT);  // nothing open any more
  EXPECT_EQ(file_->WriteFile("x", 1), NAFILE_FAIL);
  EXPECT_EQ(file_->OpenCreateFile(P("missing").c_str(), 1, 0x80000000u, 0), NAFILE_FAIL);
}

TEST_F(HostFileTest, AccessBitsSelectTheDescriptorMode) {
  const std::string path = P("m.bin");
  ASSERT_EQ(file_->OpenCreateFile(path.c_str(), 2, 0xC0000000u, 0), 0u);
  struct Case {
    uint32_t access;
    int mode;
  } cases[] = {
      {0x40000000u, O_WRONLY}, {0xC0001000u, O_RDWR}, {0x80000000u, O_RDONLY}, {0, O_RDONLY}};
  for (const Case& c : cases) {
    ASSERT_EQ(file_->OpenCreateFile(path.c_str(), 1, c.access, 0), 0u) << std::hex << c.access;
    EXPECT_EQ(OpenFlags(file_.get()), c.mode) << std::hex << c.access;
  }
}

TEST_F(HostFileTest, CreateDoesNotFollowALinkAtTheName) {
  const std::string target = P("victim"), link = P("link");
  { std::ofstream(target) << "keep"; }
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(file_->OpenCreateFile(link.c_str(), 2, 0xC0000000u, 0), NAFILE_FAIL);
  EXPECT_EQ(Slurp(target), "keep");
}

TEST_F(HostFileTest, ShortReadsFailButTheCountingReadReportsThem) {
  const std::string path = P("r.bin");
  { std::ofstream(path, std::ios::binary) << "0123456789"; }
  ASSERT_EQ(file_->OpenCreateFile(path.c_str(), 1, 0x80000000u, 0), 0u);
  char buf[10];
  ASSERT_EQ(file_->SetFilePointer(6), 0u);
  EXPECT_EQ(file_->ReadFile(buf, 10), NAFILE_FAIL);
  EXPECT_EQ(file_->ReadFileEx(buf, 10, 6), NAFILE_FAIL);
  uint32_t count = 99;
  EXPECT_EQ(file_->ReadFileEx(buf, 10, 6, &count), 0u);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::string(buf, 4), "6789");
}

TEST_F(HostFileTest, RaisedAbortFlagStopsReadsNotWrites) {
  const std::string path = P("ab.bin");
  ASSERT_EQ(file_->OpenCreateFile(path.c_str(), 2, 0xC0000000u, 0), 0u);
  ASSERT_EQ(file_->WriteFile("abcd", 4), 0u);
  ASSERT_EQ(file_->SetFilePointer(0), 0u);
  int flag = 1;
  operationAbortFlag = &flag;
  char buf[4];
  EXPECT_EQ(file_->ReadFile(buf, 4), NAFILE_ABORTED);
  EXPECT_EQ(file_->GetFilePointer(), 0u);
  EXPECT_EQ(file_->WriteFileEx("z", 1, 4), 0u);
  ASSERT_EQ(file_->SetFilePointer(0), 0u);
  flag = 0;
  EXPECT_EQ(file_->ReadFile(buf, 4), 0u);
  operationAbortFlag = nullptr;
}

TEST_F(HostFileTest, FolderOperations) {
  EXPECT_EQ(file_->MakeDir("C:"), 0u);
  EXPECT_FALSE(Exists("C:"));
  EXPECT_EQ(file_->MakeDir(P("d").c_str()), 0u);
  EXPECT_TRUE(IsDir(P("d")));
  EXPECT_EQ(file_->MakeDir(P("d").c_str()), 0u);  // existing
  EXPECT_EQ(file_->GetFileAttributes(P("d").c_str()), NAFILE_ATTR_DIRECTORY);
  { std::ofstream(P("f")) << "x"; }
  EXPECT_EQ(file_->GetFileAttributes(P("f").c_str()), 0u);
  EXPECT_EQ(file_->GetFileAttributes(P("none").c_str()), NAFILE_FAIL);
  EXPECT_EQ(file_->MakeDir(P("no/such/parent").c_str()), 2u);

  EXPECT_EQ(file_->Rename(P("none").c_str(), P("x").c_str()), 0u);
  EXPECT_FALSE(Exists(P("x")));
  EXPECT_EQ(file_->Rename(P("f").c_str(), P("g").c_str()), 0u);
  EXPECT_TRUE(Exists(P("g")));
  EXPECT_EQ(file_->DeleteDir(P("none").c_str()), 0u);
  EXPECT_EQ(file_->DeleteDir(P("d").c_str()), 0u);
  EXPECT_FALSE(Exists(P("d")));
  EXPECT_EQ(file_->SetFileAttributes(P("g").c_str(), 2), NAFILE_FAIL);

  void* h = reinterpret_cast<void*>(1);
  EXPECT_EQ(file_->OpenDir(P("none").c_str(), &h), 0u);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(file_->ReadDir(nullptr), nullptr);
  EXPECT_EQ(file_->CloseDir(nullptr), 0u);
  ASSERT_EQ(file_->OpenDir(dir_.c_str(), &h), 0u);
  ASSERT_NE(h, nullptr);
  int entries = 0;
  while (file_->ReadDir(h)) ++entries;
  EXPECT_EQ(entries, 3);  // ".", ".." and g
  EXPECT_EQ(file_->CloseDir(h), 0u);
}

TEST_F(HostFileTest, MakeDirForFileCreatesMissingFoldersInOrder) {
  ASSERT_EQ(mkdir(P("a").c_str(), 0700), 0);
  EXPECT_EQ(file_->MakeDirForFile(P("a/b/c/file.bin").c_str()), 0u);
  EXPECT_TRUE(IsDir(P("a/b/c")));
  EXPECT_FALSE(Exists(P("a/b/c/file.bin")));
  // The new folders are usable by their owner.
  struct stat st {};
  ASSERT_EQ(stat(P("a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0700, 0700u);
  // Calling again over existing folders is fine.
  EXPECT_EQ(file_->MakeDirForFile(P("a/b/c/file.bin").c_str()), 0u);
}

TEST_F(HostFileTest, MakeDirForFileRefusesAFileInThePath) {
  ASSERT_EQ(mkdir(P("a").c_str(), 0700), 0);
  { std::ofstream(P("a/b")) << "x"; }
  EXPECT_EQ(file_->MakeDirForFile(P("a/b/c/file.bin").c_str()), NAFILE_FAIL);
  EXPECT_EQ(file_->MakeDirForFile("file-without-folder"), 0u);
}

TEST_F(HostFileTest, MakeDirExWithTrailingSeparatorCreatesOnce) {
  // Counts MakeDir calls to see that the trailing separator adds none.
  struct Spy : CUtf8IOFile {
    std::vector<std::string> made;
    uint32_t MakeDir(const char* p) override {
      made.emplace_back(p);
      return CUtf8IOFile::MakeDir(p);
    }
  } spy;
  ASSERT_EQ(mkdir(P("a").c_str(), 0700), 0);
  EXPECT_EQ(spy.MakeDirEx(P("a/b/").c_str()), 0u);
  EXPECT_TRUE(IsDir(P("a/b")));
  ASSERT_EQ(spy.made.size(), 1u);
  EXPECT_EQ(spy.made[0], P("a/b"));
}

TEST_F(HostFileTest, BackslashesBecomeSlashesButNetworkPrefixStays) {
  struct Spy : CUtf8IOFile {
    std::vector<std::string> asked, made;
    uint32_t GetFileAttributes(const char* p) override {
      asked.emplace_back(p);
      return CUtf8IOFile::GetFileAttributes(p);
    }
    uint32_t MakeDir(const char* p) override {
      made.emplace_back(p);
      return 0;
    }
  } spy;
  ASSERT_EQ(mkdir(P("a").c_str(), 0700), 0);
  EXPECT_EQ(spy.MakeDirForFile((dir_ + "\\a\\b/f").c_str()), 0u);
  ASSERT_EQ(spy.made.size(), 1u);
  EXPECT_EQ(spy.made[0], P("a/b"));

  Spy net;
  EXPECT_EQ(net.MakeDirForFile("\\\\server\\share\\dir\\f.bin"), 0u);
  ASSERT_FALSE(net.asked.empty());
  EXPECT_EQ(net.asked[0], "\\\\server");
  ASSERT_EQ(net.made.size(), 2u);
  EXPECT_EQ(net.made[0], "\\\\server/share");
  EXPECT_EQ(net.made[1], "\\\\server/share/dir");
}

TEST_F(HostFileTest, MediaFreeSpaceComesFromTheEngine) {
  EXPECT_EQ(file_->GetMediaFreeSpace("/dev/null"), NAFILE_NO_LIMIT);
  g_freeSpacePaths.clear();
  EXPECT_EQ(file_->GetMediaFreeSpace(P("part.bin").c_str()), kStandInFreeSpace);
  EXPECT_EQ(g_freeSpacePaths, std::vector<std::string>{P("part.bin")});
  // The engine's contract stops below 1024 bytes: a longer path never
  // reaches it.
  EXPECT_EQ(file_->GetMediaFreeSpace(("/" + std::string(1023, 'a')).c_str()), 0u);
  EXPECT_EQ(g_freeSpacePaths.size(), 1u);
}

TEST_F(HostFileTest, FileTimesComeFromTheOpenFile) {
  uint64_t c = 0, a = 0, w = 0;
  EXPECT_EQ(file_->GetFileTimes(&c, &a, &w), NAFILE_FAIL);
  const std::string path = P("t.bin");
  ASSERT_EQ(file_->OpenCreateFile(path.c_str(), 2, 0xC0000000u, 0), 0u);
  struct timespec ts[2] = {{1000000000, 0}, {1200000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
  ASSERT_EQ(file_->GetFileTimes(&c, nullptr, &w), 0u);
  EXPECT_EQ(w, 1200000000u);
  EXPECT_GT(c, 1200000000u);
  ASSERT_EQ(file_->GetFileTimes(nullptr, &a, nullptr), 0u);
  EXPECT_EQ(a, 1000000000u);
  EXPECT_EQ(file_->SetFileTimes(&c, &a, &w), 0u);
}

}  // namespace
