// SPDX-License-Identifier: GPL-2.0-or-later
// The file service lent to the file-system driver library: host paths and
// "omvl://" paths inside a partition of the model, and the thin file
// object over one open CNAFile.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "engine/api/objid.h"
#include "engine/base/locator.h"
#include "engine/platform/omvl/fileservices.h"
#include "engine/stub1/tests/bridge_disk_fixture.h"
#include "mirel/errorcodes.h"
#include "polder/cnafile.h"

namespace {

using namespace bridgedisk;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Host files need only the engine's manager.
class FileServicesHost : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    MakeDir();
  }
  OMVL::IFileIo* io = OMVL_GetFileIo();
};

// A file written beside under another name takes the old one's place whole.
TEST_F(FileServicesHost, RenameReplacesTheTargetFile) {
  const std::string from = dir_ + "/m.vmx.tmp", to = dir_ + "/m.vmx";
  std::ofstream(from, std::ios::binary) << "new";
  std::ofstream(to, std::ios::binary) << "old content";
  EXPECT_EQ(io->Rename(from.c_str(), to.c_str()), 0u);
  EXPECT_EQ(Slurp(to), "new");
  EXPECT_FALSE(Exists(from));
  EXPECT_EQ(io->Rename(nullptr, to.c_str()), OMVL::OMVL_E_BAD_PARAMETER);
}

TEST_F(FileServicesHost, CreateMakesFoldersAndReplacesAnExistingFile) {
  const std::string path = dir_ + "/a/b/file.bin";
  OMVL::IFile* file = nullptr;
  ASSERT_EQ(io->OpenCreate(path.c_str(), 3, 1, &file), 0u);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->WriteBytes(4, "data", 4), 0u);  // beyond the end: the file grows first
  uint64_t size = 0;
  ASSERT_EQ(file->GetSize(&size), 0u);
  EXPECT_EQ(size, 8u);
  char back[8] = {};
  ASSERT_EQ(file->ReadBytes(0, back, 8), 0u);
  EXPECT_EQ(std::string(back, 8), std::string("\0\0\0\0data", 8));
  EXPECT_EQ(file->GetSize(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(file->Close(), 0u);
  EXPECT_EQ(Slurp(path), std::string("\0\0\0\0data", 8));

  ASSERT_EQ(io->OpenCreate(path.c_str(), 3, 1, &file), 0u);
  ASSERT_EQ(file->GetSize(&size), 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(file->Close(), 0u);
  EXPECT_EQ(Slurp(path), "");

  int there = -1;
  ASSERT_EQ(io->Exists(path.c_str(), &there), 0u);
  EXPECT_EQ(there, 1);
  ASSERT_EQ(io->Delete(path.c_str()), 0u);
  ASSERT_EQ(io->Exists(path.c_str(), &there), 0u);
  EXPECT_EQ(there, 0);
}

// A file the user is meant to open gets the process's umask; the
// service's own files stay private whatever the umask.
TEST_F(FileServicesHost, AUsersFileTakesTheUmaskAndAPrivateOneStaysTheOwners) {
  struct Case {
    mode_t umask;
    OMVL::FileAudience audience;
    mode_t mode;
  } const cases[] = {
      {022, OMVL::FileAudience::kUser, 0644},    {077, OMVL::FileAudience::kUser, 0600},
      {002, OMVL::FileAudience::kUser, 0664},    {022, OMVL::FileAudience::kPrivate, 0600},
      {000, OMVL::FileAudience::kPrivate, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.umask) + " " + std::to_string(static_cast<int>(c.audience)));
    const std::string path = dir_ + "/made.cfg";
    ::unlink(path.c_str());
    const mode_t saved = ::umask(c.umask);
    OMVL::IFile* file = nullptr;
    const uint32_t rc = io->OpenCreateFor(path.c_str(), 3, 1, c.audience, &file);
    ::umask(saved);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(file->Close(), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
  }
  // The plain open is the private one.
  const std::string path = dir_ + "/plain.bin";
  const mode_t saved = ::umask(0);
  OMVL::IFile* file = nullptr;
  const uint32_t rc = io->OpenCreate(path.c_str(), 3, 1, &file);
  ::umask(saved);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(file->Close(), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileServicesHost, OpeningAMissingFileFailsAndLeavesNothing) {
  const std::string path = dir_ + "/none/missing.bin";
  OMVL::IFile* file = nullptr;
  EXPECT_NE(io->OpenCreate(path.c_str(), 1, 2, &file), 0u);
  EXPECT_EQ(file, nullptr);
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(Exists(dir_ + "/none"));
}

TEST_F(FileServicesHost, BackslashesOfAHostPathBecomeSlashes) {
  const std::string path = dir_ + "\\sub\\f.bin";
  OMVL::IFile* file = nullptr;
  ASSERT_EQ(io->OpenCreate(path.c_str(), 3, 1, &file), 0u);
  ASSERT_EQ(file->WriteBytes(0, "x", 1), 0u);
  EXPECT_EQ(file->Close(), 0u);
  EXPECT_EQ(Slurp(dir_ + "/sub/f.bin"), "x");
  EXPECT_FALSE(Exists(path));
  ASSERT_EQ(io->MkDir((dir_ + "\\m1\\m2").c_str()), 0u);
  EXPECT_TRUE(Exists(dir_ + "/m1/m2"));
}

TEST_F(FileServicesHost, ArgumentAndModelErrors) {
  OMVL::IFile* file = nullptr;
  int there = 42;
  EXPECT_EQ(io->OpenCreate(nullptr, 1, 2, &file), 0xA0000101u);
  EXPECT_EQ(io->OpenCreate("/x", 1, 2, nullptr), 0xA0000101u);
  EXPECT_EQ(io->Exists(nullptr, &there), 0xA0000101u);
  EXPECT_EQ(io->Delete(nullptr), 0xA0000101u);
  EXPECT_EQ(io->MkDir(nullptr), 0xA0000101u);
  // A partition of a disk that is not in the model: the parser's error,
  // and the out value untouched.
  EXPECT_NE(io->Exists("omvl://hard7/partstart2048/x.txt", &there), 0u);
  EXPECT_EQ(there, 42);
  EXPECT_EQ(OMVL_GetThreadService(), nullptr);

  // Without an engine manager nothing is parsed.
  CStubMan* saved = CStubMan::m_pMan;
  CStubMan::m_pMan = nullptr;
  EXPECT_EQ(io->Exists((dir_ + "/x").c_str(), &there), JRV_E_BAD_PARAMETER);
  CStubMan::m_pMan = saved;
}

// A CNAFile that records what the thin file object passes it.
class ProbeFile : public CNAFile {
 public:
  explicit ProbeFile(bool* destroyed) : m_destroyed(destroyed) {}
  ~ProbeFile() override { *m_destroyed = true; }
  uint32_t OpenCreateFile(const char*, uint32_t, uint32_t, uint32_t) override { return 0; }
  uint32_t CloseFile() override { return 0x4321; }
  uint32_t ReadFile(void*, uint32_t) override { return NAFILE_FAIL; }
  uint32_t ReadFileEx(void*, uint32_t, uint64_t) override { return NAFILE_FAIL; }
  uint32_t WriteFile(const void*, uint32_t) override { return NAFILE_FAIL; }
  uint32_t WriteFileEx(const void*, uint32_t, uint64_t) override { return NAFILE_FAIL; }
  uint64_t GetFilePointer() override { return 0; }
  uint32_t SetFilePointer(uint64_t) override { return 0; }
  uint64_t GetFileSize() override { return 0; }
  uint32_t SetFileSize(uint64_t) override { return 0; }
  uint32_t GetFileTimes(uint64_t* a, uint64_t* b, uint64_t* c) override {
    *a = 1;
    *b = 2;
    *c = 3;
    return 0;
  }

 private:
  bool* m_destroyed;
};

TEST(FileServicesFile, GetTimesSwapsSecondAndThirdAndCloseReturnsTheCloseResult) {
  bool destroyed = false;
  auto* file = new OMVL_File(new ProbeFile(&destroyed));
  uint64_t first = 0, second = 0, third = 0;
  ASSERT_EQ(file->GetTimes(&first, &second, &third), 0u);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 3u);
  EXPECT_EQ(third, 2u);
  EXPECT_EQ(file->Close(), 0x4321u);
  EXPECT_TRUE(destroyed);
}

// An "omvl://" path reaches the file inside the FAT partition of the disk.
using FileServicesVolume = BridgeDisk;

TEST_F(FileServicesVolume, OmvlPathWritesIntoThePartition) {
  ObjID_tag id{};
  ASSERT_EQ(parts[KIND_FAT]->GetID(&id), 0u);
  char text[512] = {};
  int len = 0;
  ASSERT_EQ(BuildCustomFilePathString(&id, "/Deep/Dir/Ünï.bin", text, &len, nullptr), 0u);
  text[len] = '\0';
  OMVL::IFileIo* io = OMVL_GetFileIo();
  OMVL::IFile* file = nullptr;
  ASSERT_EQ(io->OpenCreate(text, 3, 1, &file), 0u);
  ASSERT_EQ(file->WriteBytes(0, "inside", 6), 0u);
  EXPECT_EQ(file->Close(), 0u);
  EXPECT_EQ(parts[KIND_FAT]->GetVolumeRWBlockRefsNumber(), 0u);
  EXPECT_EQ(Read(KIND_FAT, "/Deep/Dir/Ünï.bin"), "inside");
  int there = 0;
  ASSERT_EQ(io->Exists(text, &there), 0u);
  EXPECT_EQ(there, 1);
  ASSERT_EQ(io->Delete(text), 0u);
  EXPECT_EQ(Read(KIND_FAT, "/Deep/Dir/Ünï.bin"), "<missing>");
}

}  // namespace
