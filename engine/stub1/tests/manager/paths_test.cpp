// SPDX-License-Identifier: GPL-2.0-or-later
// The manager's path and text helpers, and file records over a hand-built
// model whose partitions carry mount paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/api/objid.h"
#include "engine/api/stubfileinfo.h"
#include "engine/base/handles.h"
#include "engine/stub1/services/enginepaths.h"
#include "engine/stub1/services/enginetexts.h"
#include "engine/stub1/services/pathparts.h"
#include "engine/stub1/tests/model_fixture.h"
#include "engine/stub1/tests/tempdir.h"

namespace {

using vxtest::ModelTest;

TEST(Paths, Classification) {
  struct Case {
    const char* path;
    bool win32Local, unixLocal, unixUnc;
  } cases[] = {
      {"c:", true, false, false},         {"C:\\x", true, false, false},
      {"z:/", true, false, false},        {"A:\\x", false, false, false},
      {"b:", false, false, false},        {"c", false, false, false},
      {"1:", false, false, false},        {"/", false, true, false},
      {"//srv/share", false, true, true}, {"///x", false, true, false},
      {"//", false, true, false},         {"", false, false, false},
      {nullptr, false, false, false},
  };
  for (const Case& c : cases) {
    const char* name = c.path ? c.path : "(null)";
    EXPECT_EQ(EnginePaths::IsWin32PathLocal(c.path), c.win32Local) << name;
    EXPECT_EQ(EnginePaths::IsUnixPathLocal(c.path), c.unixLocal) << name;
    EXPECT_EQ(EnginePaths::IsUnixPathUnc(c.path), c.unixUnc) << name;
    EXPECT_FALSE(EnginePaths::IsWin32PathSymLink(c.path)) << name;
  }
}

TEST(Paths, ValidWindowsNames) {
  struct Case {
    const char* path;
    bool withSeparators, without;
  } cases[] = {
      {"name.txt", true, true}, {"dir/name", true, false}, {"dir\\name", true, false},
      {"a\"b", false, false},   {"a*b", false, false},     {"c:x", false, false},
      {"a<b", false, false},    {"a>b", false, false},     {"a?b", false, false},
      {"a|b", false, false},    {"", true, true},          {nullptr, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EnginePaths::IsWin32PathValid(c.path, true), c.withSeparators)
        << (c.path ? c.path : "-");
    EXPECT_EQ(EnginePaths::IsWin32PathValid(c.path, false), c.without) << (c.path ? c.path : "-");
  }
}

TEST(Paths, ConvertSlashes) {
  struct Case {
    const char* in;
    bool toSlash;
    const char* out;
    int changed;
  } cases[] = {
      {"\\\\server\\share\\f", true, "\\\\server/share/f", 1},  // the network prefix stays
      {"a\\b\\c", true, "a/b/c", 1},
      {"a/b", true, "a/b", 0},
      {"a/b/c", false, "a\\b\\c", 1},
      {"//server/x", false, "\\\\server\\x", 1},
      {"\\\\srv/x", false, "\\\\srv\\x", 1},
      {"plain", false, "plain", 0},
      {"", true, "", 0},
  };
  for (const Case& c : cases) {
    char buf[64];
    std::strcpy(buf, c.in);
    EXPECT_EQ(EnginePaths::ConvertSlashes(buf, c.toSlash), c.changed) << c.in;
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  EXPECT_EQ(EnginePaths::ConvertSlashes(nullptr, true), 0);
}

TEST(Paths, FileNameParts) {
  EXPECT_STREQ(EnginePaths::GetFileNameFromPath("/a/b\\c.txt"), "c.txt");
  EXPECT_STREQ(EnginePaths::GetFileNameFromPath("a\\b/c"), "c");
  EXPECT_STREQ(EnginePaths::GetFileNameFromPath("name"), "name");
  EXPECT_STREQ(EnginePaths::GetFileNameFromPath("dir/"), "");
  EXPECT_EQ(EnginePaths::GetSlashBeforeFileName("name"), nullptr);
  EXPECT_EQ(EnginePaths::GetSlashBeforeFileName(nullptr), nullptr);
  const char* p = "x\\y/z";
  EXPECT_EQ(EnginePaths::GetSlashBeforeFileName(p), p + 3);
}

TEST(Paths, NewExtension) {
  struct Case {
    const char* path;
    const char* ext;
    const char* out;  // null: refused
  } cases[] = {
      {"/a/b/file.tib", ".log", "/a/b/file.log"},
      {"/a.d/file", ".log", "/a.d/file.log"},  // the folder's dot does not count
      {"c:\\x.y\\f.a.b", "z", "c:\\x.y\\f.az"},
      {"file.", ".txt", "file.txt"},
      {"f.old", "", "f"},
      {"/a/f.tib", "/../../etc/x", nullptr},  // would leave the folder
      {"/a/f.tib", "..", nullptr},
      {"/a/f.tib", "\\x", nullptr},
  };
  for (const Case& c : cases) {
    char out[64] = "unchanged";
    EXPECT_EQ(EnginePaths::FormatPathWithNewExtention(c.path, c.ext, out, sizeof out),
              c.out ? 1 : 0)
        << c.path << " + " << c.ext;
    if (c.out) {
      EXPECT_STREQ(out, c.out);
    }
  }
  char small[8];
  EXPECT_EQ(EnginePaths::FormatPathWithNewExtention("/abc/file.x", ".txt", small, sizeof small), 0);
  char exact[12];
  EXPECT_EQ(EnginePaths::FormatPathWithNewExtention("/ab/file.x", ".tx", exact, sizeof exact), 1);
  EXPECT_STREQ(exact, "/ab/file.tx");
  EXPECT_EQ(EnginePaths::FormatPathWithNewExtention(nullptr, ".x", exact, sizeof exact), 0);
  EXPECT_EQ(EnginePaths::FormatPathWithNewExtention("/a", nullptr, exact, sizeof exact), 0);
  EXPECT_EQ(EnginePaths::FormatPathWithNewExtention("/a", ".x", nullptr, 4), 0);
}

TEST(Paths, TextHelpers) {
  char text[] = "label \t\r\n";
  EXPECT_EQ(EngineTexts::CutStrEndSpaces(text), 1);
  EXPECT_STREQ(text, "label");
  EXPECT_EQ(EngineTexts::CutStrEndSpaces(text), 0);
  char blanks[] = " \t";
  EXPECT_EQ(EngineTexts::CutStrEndSpaces(blanks), 1);
  EXPECT_STREQ(blanks, "");
  EXPECT_EQ(EngineTexts::CutStrEndSpaces(nullptr), 0);
  char mixed[] = "abC1-z";
  EXPECT_EQ(EngineTexts::UpCaseStr(mixed), 6u);
  EXPECT_STREQ(mixed, "ABC1-Z");
  EXPECT_EQ(EngineTexts::UpCaseStr(nullptr), 0u);
}

// A list as stored: zero-separated texts and a final empty text.
std::string List(std::initializer_list<const char*> items) {
  std::string s;
  for (const char* i : items) s.append(i).push_back('\0');
  s.push_back('\0');
  return s;
}

TEST(Paths, MaskLists) {
  const std::string first = List({"*.tib", "*.TXT"});
  EXPECT_TRUE(EngineTexts::IsMaskInLists(first.data(), "*.TIB"));
  EXPECT_TRUE(EngineTexts::IsMaskInLists(first.data(), "*.txt"));
  EXPECT_FALSE(EngineTexts::IsMaskInLists(first.data(), "*.tx"));
  EXPECT_FALSE(EngineTexts::IsMaskInLists(nullptr, "*.tib"));
  EXPECT_FALSE(EngineTexts::IsMaskInLists(first.data(), nullptr));

  const std::string second = List({"*.txt", "*.log", "*.bak"});
  struct Case {
    const char* first;
    bool onlyFirst;
    std::string expected;
  } cases[] = {
      {first.data(), false, List({"*.tib", "*.TXT", "*.log", "*.bak"})},
      {first.data(), true, List({"*.tib", "*.TXT"})},  // second's first text is already there
      {nullptr, false, List({"*.txt", "*.log", "*.bak"})},
      {nullptr, true, List({"*.txt"})},
  };
  for (const Case& c : cases) {
    uint32_t size = 0;
    char* out = EngineTexts::ConcatMaskLists(&size, c.first, second.data(), c.onlyFirst);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(size, c.expected.size());
    EXPECT_EQ(std::string(out, size), c.expected);
    std::free(out);
  }
  uint32_t untouched = 77;
  EXPECT_EQ(EngineTexts::ConcatMaskLists(&untouched, first.data(), nullptr, false), first.data());
  EXPECT_EQ(untouched, 77u);
}

TEST(Paths, Uuids) {
  char a[40] = {}, b[40] = {};
  EXPECT_TRUE(EngineTexts::IsEmptyUUID(a));
  EXPECT_TRUE(EngineTexts::AreUUIDsEqual(a, b));
  b[39] = 'x';
  EXPECT_FALSE(EngineTexts::IsEmptyUUID(b));
  EXPECT_FALSE(EngineTexts::AreUUIDsEqual(a, b));
  EXPECT_FALSE(EngineTexts::IsEmptyUUID(nullptr));
  EXPECT_FALSE(EngineTexts::AreUUIDsEqual(a, nullptr));
}

TEST(Paths, ParentComponents) {
  for (const char* p : {"..", "../x", "a/..", "a/../b", "a\\..\\b", "/..", "x/..\\"})
    EXPECT_TRUE(HasParentComponent(p)) << p;
  for (const char* p : {"", "a", "...", "..a", "a..", "a/.../b", "./a"})
    EXPECT_FALSE(HasParentComponent(p)) << p;
  EXPECT_FALSE(HasParentComponent(nullptr));
}

TEST(Paths, NetCredentials) {
  _NetCredentials c{};
  EXPECT_TRUE(CStubMan::IsNetCredentialsEmpty(nullptr));
  EXPECT_TRUE(CStubMan::IsNetCredentialsEmpty(&c));  // kind 0
  c.kind = 3;
  std::strcpy(c.share.userName, "user");
  EXPECT_TRUE(CStubMan::IsNetCredentialsEmpty(&c));  // kind 3 carries nothing
  c.kind = NETCRED_SHARE;
  EXPECT_FALSE(CStubMan::IsNetCredentialsEmpty(&c));
  c = {};
  c.kind = NETCRED_SHARE;
  EXPECT_TRUE(CStubMan::IsNetCredentialsEmpty(&c));
  std::strcpy(c.share.password, "pw");
  EXPECT_FALSE(CStubMan::IsNetCredentialsEmpty(&c));
  // Each FTP text alone makes the record non-empty.
  for (size_t at : {1u, 66u, 99u, 360u, 621u}) {
    _NetCredentials f{};
    f.kind = NETCRED_FTP;
    EXPECT_TRUE(CStubMan::IsNetCredentialsEmpty(&f));
    reinterpret_cast<char*>(&f)[at] = 'x';
    EXPECT_FALSE(CStubMan::IsNetCredentialsEmpty(&f)) << at;
  }
}

// File records over a model: /Volumes/Win is the host's mount of a
// partition, "data" is unmounted.
class FileRecords : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    disk_ = AddDisk(0, DISK_STYLE_GPT);
    win_ = AddPrimary(disk_, 1, 2048, 10239);
    data_ = AddPrimary(disk_, 1, 10240, 20479);
    win_->SetMountPath("/Volumes/Win");
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ModelTest::TearDown();
  }
  CDisk* disk_ = nullptr;
  CPartition* win_ = nullptr;
  CPartition* data_ = nullptr;
};

TEST_F(FileRecords, CreateAndFindThePartition) {
  _STUB_FILE_INFO info;
  CStubMan::SFI_Create(data_, "/dir/file", nullptr, &info);
  EXPECT_EQ(info.kind, SFI_VOLUME_PATH);
  EXPECT_EQ(static_cast<uint64_t>(info.partHandle), HandleOf(data_));
  EXPECT_STREQ(info.path, "/dir/file");
  EXPECT_EQ(man_->SFI_GetOmvlPart(&info, nullptr), data_);
  EXPECT_EQ(man_->SFI_GetPart(&info), data_);

  // By identifier alone.
  info.partHandle = 0;
  ASSERT_EQ(CStubMan::GetObjID(data_, &info.partId), JRV_OK);
  EXPECT_EQ(man_->SFI_GetOmvlPart(&info, nullptr), data_);

  // A host path: the partition that holds it, none for the library.
  _NetCredentials cred{};
  cred.kind = NETCRED_SHARE;
  std::strcpy(cred.share.userName, "u");
  CStubMan::SFI_Create(nullptr, "/volumes/win/x", &cred, &info);
  EXPECT_EQ(info.kind, SFI_HOST_PATH);
  EXPECT_EQ(info.credentials.kind, NETCRED_SHARE);
  EXPECT_EQ(man_->SFI_GetOmvlPart(&info, nullptr), nullptr);
  EXPECT_EQ(man_->SFI_GetPart(&info), win_);
}

TEST_F(FileRecords, LongPathIsCutToTheField) {
  std::string longPath(3000, 'a');
  _STUB_FILE_INFO info;
  CStubMan::SFI_Create(nullptr, longPath.c_str(), nullptr, &info);
  EXPECT_EQ(std::strlen(info.path), sizeof info.path - 1);
}

TEST_F(FileRecords, StaleHandleOrUnknownIdIsAnError) {
  _STUB_FILE_INFO info;
  CStubMan::SFI_Create(data_, "/f", nullptr, &info);
  info.partHandle = HandleOf(disk_);  // names a live object that is no partition
  uint32_t error = 0;
  EXPECT_EQ(man_->SFI_GetOmvlPart(&info, &error), nullptr);
  EXPECT_NE(error, 0u);

  info.partHandle = 0;
  info.partId = {};
  info.partId.objType = 6;
  info.partId.diskNumber = 9;  // no such disk
  error = 0;
  EXPECT_EQ(man_->SFI_GetOmvlPart(&info, &error), nullptr);
  EXPECT_NE(error, 0u);
}

TEST_F(FileRecords, CheckPathTurnsAMountedVolumePathIntoAHostPath) {
  _STUB_FILE_INFO info;
  CStubMan::SFI_Create(win_, "/dir/file", nullptr, &info);
  EXPECT_EQ(man_->SFI_CheckPath(&info), 0);  // writing is off: nothing changes
  EXPECT_EQ(info.kind, SFI_VOLUME_PATH);

  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(man_->SFI_CheckPath(&info), 1);
  EXPECT_EQ(info.kind, SFI_HOST_PATH);
  EXPECT_EQ(static_cast<uint64_t>(info.partHandle), 0u);
  EXPECT_STREQ(info.path, "/Volumes/Win/dir/file");
  EXPECT_EQ(man_->SFI_CheckPath(&info), 0);  // already in its form

  // An unmounted partition keeps its volume path.
  CStubMan::SFI_Create(data_, "/f", nullptr, &info);
  EXPECT_EQ(man_->SFI_CheckPath(&info), 0);
  EXPECT_EQ(info.kind, SFI_VOLUME_PATH);
}

TEST_F(FileRecords, CheckPathNeverLeavesTheMountPoint) {
  CBaseObj::m_writeEnable = 1;
  for (const char* path : {"/../../etc/passwd", "/a/..\\..\\x", ".."}) {
    _STUB_FILE_INFO info;
    CStubMan::SFI_Create(win_, path, nullptr, &info);
    EXPECT_EQ(man_->SFI_CheckPath(&info), 0) << path;
    EXPECT_EQ(info.kind, SFI_VOLUME_PATH);
    EXPECT_STREQ(info.path, path);
  }
  // A path that fills the field leaves no room for the mount path.
  _STUB_FILE_INFO info;
  std::string full(1020, 'x');
  CStubMan::SFI_Create(win_, ("/" + full).c_str(), nullptr, &info);
  EXPECT_EQ(man_->SFI_CheckPath(&info), 0);
  EXPECT_EQ(info.kind, SFI_VOLUME_PATH);
}

TEST_F(FileRecords, NonOmvlPrefixesTheMountPathWhenItFits) {
  ObjID_tag id{};
  ASSERT_EQ(CStubMan::GetObjID(win_, &id), JRV_OK);
  char path[64] = "/a/b";
  EXPECT_EQ(man_->Change_ObjID_To_NonOMVL(&id, path, sizeof path), 1);
  EXPECT_STREQ(path, "/Volumes/Win/a/b");
  char tight[17] = "/a/b";  // needs 12 + 4 + 1 bytes
  EXPECT_EQ(man_->Change_ObjID_To_NonOMVL(&id, tight, 16), 0);
  EXPECT_STREQ(tight, "/a/b");
  char climb[64] = "/../x";
  EXPECT_EQ(man_->Change_ObjID_To_NonOMVL(&id, climb, sizeof climb), 0);
  ObjID_tag unmounted{};
  ASSERT_EQ(CStubMan::GetObjID(data_, &unmounted), JRV_OK);
  char p2[64] = "/a";
  EXPECT_EQ(man_->Change_ObjID_To_NonOMVL(&unmounted, p2, sizeof p2), 0);
  EXPECT_EQ(man_->Change_ObjID_To_NonOMVL(nullptr, p2, sizeof p2), 0);
}

TEST_F(FileRecords, OmvlTurnsDriveLetterPathsIntoVolumePaths) {
  char one[64] = "c:\\dir\\file";
  EXPECT_EQ(man_->Change_ObjID_To_OMVL(nullptr, one, 0), 1);
  EXPECT_STREQ(one, "/dir/file");
  char bare[64] = "d:file";
  EXPECT_EQ(man_->Change_ObjID_To_OMVL(nullptr, bare, 0), 1);
  EXPECT_STREQ(bare, "/file");
  char host[64] = "/Volumes/Win/x";
  EXPECT_EQ(man_->Change_ObjID_To_OMVL(nullptr, host, 0), 0);  // no drive letter
  char climb[64] = "c:\\a\\..\\..\\x";
  EXPECT_EQ(man_->Change_ObjID_To_OMVL(nullptr, climb, 0), 0);

  // A list: each entry shrinks in place, the entries are packed and the
  // freed bytes zeroed; the list still ends with a short entry.
  char list[64] = {};
  const std::string in = std::string("c:\\a") + '\0' + "e:/bb/c" + '\0' + '\0';
  std::memcpy(list, in.data(), in.size());
  EXPECT_EQ(man_->Change_ObjID_To_OMVL(nullptr, list, 1), 1);
  const std::string out(list, 10);
  EXPECT_EQ(out, std::string("/a") + '\0' + "/bb/c" + '\0' + '\0');
}

TEST_F(FileRecords, FileExistsOnTheHost) {
  vxtest::TempDir dir;
  const std::string file = dir.path() + "/present";
  std::ofstream(file) << "x";
  _STUB_FILE_INFO info;
  CStubMan::SFI_Create(nullptr, file.c_str(), nullptr, &info);
  EXPECT_TRUE(man_->SFI_FileExists(&info));
  CStubMan::SFI_Create(nullptr, (dir.path() + "/absent").c_str(), nullptr, &info);
  EXPECT_FALSE(man_->SFI_FileExists(&info));
  // A network location is not reachable from here.
  _NetCredentials cred{};
  cred.kind = NETCRED_SHARE;
  std::strcpy(cred.share.userName, "u");
  CStubMan::SFI_Create(nullptr, file.c_str(), &cred, &info);
  EXPECT_FALSE(man_->SFI_FileExists(&info));
  EXPECT_FALSE(man_->SFI_FileExists(nullptr));
}

TEST_F(FileRecords, PathLookUpRespectsComponentBoundaries) {
  data_->SetMountPath("/Volumes/Win2");
  char path[64] = "/Volumes/Win2/x";
  EXPECT_EQ(man_->GetPartByPath(path, 0), data_);
  char exact[64] = "/Volumes/Win";
  EXPECT_EQ(man_->GetPartByPath(exact, 0), win_);
  char other[64] = "/Volumes/Winter/x";
  EXPECT_EQ(man_->GetPartByPath(other, 1), nullptr);
  EXPECT_STREQ(other, "/Volumes/Winter/x");
}

}  // namespace
