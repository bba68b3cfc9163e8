// SPDX-License-Identifier: GPL-2.0-or-later
// Reference records as the engine builds and rewrites them, the names of
// split parts, the location block handed to the host, and the path
// functions of the archive files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/api/actblocks_backup.h"
#include "engine/api/objid.h"
#include "engine/api/pathparams.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/pathrelocator.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layoutini.h"

namespace {

using vxarc::OwnedRef;
using vxarc::OwnedRefPtr;
using vxarc::TestArchive;

const char* Label(const polder::imgref_* ref) {
  return reinterpret_cast<const char*>(ref) + polder::kRefFixedBytes;
}

TEST(ReferenceBuilders, EmptyRefIsSizedForAtLeast1024Characters) {
  const std::string longName(2000, 'n');
  struct Case {
    const char* name;
    size_t size;
  } cases[] = {
      {nullptr, 165 + 1024},
      {"a.qbf", 165 + 1024},
      {longName.c_str(), 165 + 2002},  // its zero and the empty index name's
  };
  for (const Case& c : cases) {
    OwnedRefPtr ref(CArchive::CreateEmptyRef(c.name));
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->size, c.size);
    EXPECT_STREQ(Label(ref.get()), "");
    EXPECT_STREQ(imgRef_GetFileName(ref.get()), c.name ? c.name : "");
    EXPECT_STREQ(imgRef_GetIdxFName(ref.get()), "");
    EXPECT_EQ(imgRef_GetGUID(ref.get()), 0u);
    EXPECT_FALSE(polder::HasRefGuid(ref.get()));
  }
  // A name that no 16-bit length can hold gives no record.
  const std::string huge(70000, 'h');
  EXPECT_EQ(CArchive::CreateEmptyRef(huge.c_str()), nullptr);
}

TEST(ReferenceBuilders, EmptyRef3WithNothingIs2250BytesWithAReadableQuery) {
  OwnedRefPtr ref(
      CArchive::CreateEmptyRef3(nullptr, nullptr, 0x1122334455667788ull, false, nullptr));
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->size, 1 + 164 + 1024 + 1 + 1024 + 34 + 2);
  EXPECT_STREQ(imgRef_GetFileName(ref.get()), "");
  EXPECT_STREQ(imgRef_GetIdxFName(ref.get()), "");
  EXPECT_EQ(imgRef_GetGUID(ref.get()), 0x1122334455667788ull);
  // The query's zero is the second-last byte.
  const auto* bytes = reinterpret_cast<const char*>(ref.get());
  EXPECT_EQ(std::string(bytes + ref->size - 36), "?LGUID=0x55667788&HGUID=0x11223344");
  EXPECT_EQ(bytes[ref->size - 2], 0);
  EXPECT_EQ(ref->role & ARCREF_MATCH_BY_NAME, 0);
}

TEST(ReferenceBuilders, EmptyRef3WithLongNamesKeepsNamesAndQueryApart) {
  const std::string file(1500, 'f');
  const std::string index(1024, 'i');  // exactly the least room: its zero must fit too
  OwnedRefPtr ref(CArchive::CreateEmptyRef3(index.c_str(), file.c_str(), 5, true, "LBL"));
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(std::string(Label(ref.get())), "LBL");
  EXPECT_EQ(std::string(imgRef_GetFileName(ref.get())), file);
  EXPECT_EQ(std::string(imgRef_GetIdxFName(ref.get())), index);
  EXPECT_EQ(imgRef_GetGUID(ref.get()), 5u);
  EXPECT_NE(ref->role & ARCREF_MATCH_BY_NAME, 0);
}

TEST(ReferenceBuilders, ReCreateKeepsGuidFlagsTypeAndLocation) {
  OwnedRefPtr old(CArchive::CreateEmptyRef3("/x/a.qfi", "", 0xABCDEF0012345678ull, false, "L"));
  ASSERT_NE(old, nullptr);
  old->role = 0x05;
  old->kind = ARCREF_VOLUME_FILE;
  for (size_t i = 0; i < sizeof old->location; ++i) old->location[i] = static_cast<uint8_t>(i);
  OwnedRefPtr fresh(CArchive::ReCreateEmptyRef3(old.get(), "/x/a.qfi", "/x/a.qbf", true));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(imgRef_GetGUID(fresh.get()), 0xABCDEF0012345678ull);
  EXPECT_EQ(fresh->role, 0x85);
  EXPECT_EQ(fresh->kind, ARCREF_VOLUME_FILE);
  EXPECT_EQ(std::memcmp(fresh->location, old->location, sizeof old->location), 0);
  EXPECT_STREQ(Label(fresh.get()), "");  // no label
  EXPECT_STREQ(imgRef_GetFileName(fresh.get()), "/x/a.qbf");
  EXPECT_STREQ(imgRef_GetIdxFName(fresh.get()), "/x/a.qfi");
  EXPECT_EQ(CArchive::ReCreateEmptyRef3(nullptr, "a", "b", false), nullptr);
}

TEST(ReferenceBuilders, CommonRefTypeFollowsWhereTheArchiveGoes) {
  const uint32_t fixed = sizeof(_BACKUP_INFO);
  struct Case {
    const char* what;
    uint32_t flags;
    uint8_t kind;
  } cases[] = {
      {"a host file", 0, ARCREF_HOST_FILE},
      {"optical discs", BACKUP_BURN, ARCREF_REMOVABLE},
      {"the null target", BACKUP_NULL_TARGET, ARCREF_NULL_TARGET},
  };
  for (const Case& c : cases) {
    TestArchive a;
    std::vector<uint8_t> b(fixed, 0);
    le::put<uint32_t>(b.data(), fixed);
    reinterpret_cast<_BACKUP_INFO*>(b.data())->flags = c.flags;
    ASSERT_EQ(a.SetBackupInfo(reinterpret_cast<_BACKUP_INFO*>(b.data()), fixed), JRV_OK);
    OwnedRefPtr one(a.CreateCommonRef(nullptr, "disc", "/b/a.qbf", 6));
    ASSERT_NE(one, nullptr) << c.what;
    EXPECT_EQ(one->kind, c.kind) << c.what;
    EXPECT_EQ(one->role, 6) << c.what;
    EXPECT_EQ(one->size, 5 + 1024 + 165) << c.what;
    EXPECT_STREQ(Label(one.get()), "disc");
    EXPECT_STREQ(imgRef_GetFileName(one.get()), "/b/a.qbf");
    OwnedRefPtr two(a.CreateCommonRef2(nullptr, nullptr, "/b/a.qfi", "/b/a.qbf", 1));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->kind, c.kind);
    EXPECT_EQ(two->size, 1 + 1024 + 1024 + 166);
    EXPECT_STREQ(imgRef_GetIdxFName(two.get()), "/b/a.qfi");
  }
}

// ---- Split names -------------------------------------------------------------------

class SplitNames : public ::testing::Test {
 protected:
  void ShortNames(bool on) { EngineSettings::m_Layout.create83Names = on ? 1 : 0; }
  vxarc::DefaultSettings settings_;
};

TEST_F(SplitNames, CounterBecomesTheExtension) {
  ShortNames(false);
  TestArchive a;
  OwnedRefPtr ref = OwnedRef("/backups/v1.2/disk.qbf", "/backups/v1.2/disk.qfi");
  EXPECT_STREQ(a.GetNextSplitName(ref.get(), nullptr, 0), "/backups/v1.2/disk.001");
  EXPECT_STREQ(a.GetPartCounter(), "001");
  // Without advance the counter stays once it is past 0.
  EXPECT_STREQ(a.GetNextSplitName(ref.get(), nullptr, 0), "/backups/v1.2/disk.001");
  EXPECT_STREQ(a.GetNextSplitName(ref.get(), nullptr, 1), "/backups/v1.2/disk.002");
  // The index name and the query behind the file name survive the rewrite.
  EXPECT_STREQ(imgRef_GetIdxFName(ref.get()), "/backups/v1.2/disk.qfi");
  OwnedRefPtr bare = OwnedRef("/backups/v1.2/disk");
  EXPECT_STREQ(a.GetNextSplitName(bare.get(), nullptr, 1), "/backups/v1.2/disk.003");
}

TEST_F(SplitNames, ShortNamesKeepEightCharactersOrTheExtensionLetter) {
  ShortNames(true);
  struct Case {
    const char* name;
    const char* next;
  } cases[] = {
      {"C:\\arc\\abcdefghijkl.qbf", "C:\\arc\\abcdefgh.001"},
      {"C:\\arc\\abcdef.qbf", "C:\\arc\\abcdef.q01"},
      {"/arc/abcdefgh.qbf", "/arc/abcdefgh.q01"},
      {"/arc/abc.1bf", "/arc/abc.001"},  // an extension without a letter
      {"/arc/abc", "/arc/abc.001"},
      {"/arc/\xc3\xa9t\xc3\xa9t\xc3\xa9t\xc3\xa9xyz.qbf",
       "/arc/\xc3\xa9t\xc3\xa9t\xc3\xa9t\xc3\xa9x.001"},
  };
  for (const Case& c : cases) {
    TestArchive a;
    OwnedRefPtr ref = OwnedRef(c.name, "/arc/x.qfi");
    const char* next = a.GetNextSplitName(ref.get(), nullptr, 0);
    ASSERT_NE(next, nullptr) << c.name;
    EXPECT_STREQ(next, c.next) << c.name;
    EXPECT_STREQ(imgRef_GetIdxFName(ref.get()), "/arc/x.qfi") << c.name;
  }
}

TEST_F(SplitNames, AsksOnlyWhenTheBackupDoesNotNameItsParts) {
  ShortNames(false);
  const uint32_t fixed = sizeof(_BACKUP_INFO);
  for (uint32_t flags : {0u, uint32_t{BACKUP_AUTO_NAMES}}) {
    TestArchive a;
    std::vector<uint8_t> b(fixed, 0);
    le::put<uint32_t>(b.data(), fixed);
    reinterpret_cast<_BACKUP_INFO*>(b.data())->flags = flags;
    ASSERT_EQ(a.SetBackupInfo(reinterpret_cast<_BACKUP_INFO*>(b.data()), fixed), JRV_OK);
    OwnedRefPtr ref = OwnedRef("/a.qbf");
    uint32_t ask = 0;
    ASSERT_NE(a.GetNextSplitName(ref.get(), &ask, 1), nullptr);
    EXPECT_EQ(ask, flags ? 0u : 1u);
  }
}

TEST_F(SplitNames, TheCounterStopsAtThreeDigits) {
  ShortNames(false);
  TestArchive a;
  OwnedRefPtr ref = OwnedRef("/a.qbf");
  const char* last = nullptr;
  for (int i = 0; i < 0xFFF; ++i) last = a.GetNextSplitName(ref.get(), nullptr, 1);
  EXPECT_STREQ(last, "/a.fff");
  EXPECT_EQ(a.GetNextSplitName(ref.get(), nullptr, 1), nullptr);
  EXPECT_STREQ(a.GetPartCounter(), "fff");
}

// ---- Paths ---------------------------------------------------------------------------

TEST(ArchivePaths, ReHostAndNewExtension) {
  char out[64];
  ASSERT_TRUE(CArchive::ReHostFilePath(out, sizeof out, "x/y/a.qbf", "c:\\arc\\a.qfi"));
  EXPECT_STREQ(out, "c:\\arc\\a.qbf");
  struct Case {
    const char* path;
    const char* ext;
    int result;
    const char* out;
  } cases[] = {
      {"c:\\arc\\a.qbf", ".qfi", 1, "c:\\arc\\a.qfi"},
      {"/v1.2/disk", ".qfm", 1, "/v1.2/disk.qfm"},
      {"/a.b.c", ".x", 1, "/a.b.x"},
      {"", ".x", 0, ""},
      {nullptr, ".x", 0, ""},
      {"/a.qbf", nullptr, 0, ""},
      {"/a-very-long-name-that-does-not-fit-the-buffer-given.qbf", ".qfi", 0, ""},
  };
  for (const Case& c : cases) {
    char buf[32] = "junk";
    EXPECT_EQ(CArchive::FormatFilePathWithNewExtention(c.path, c.ext, buf, sizeof buf), c.result)
        << (c.path ? c.path : "null");
    EXPECT_STREQ(buf, c.out);
  }
}

TEST(ArchivePaths, CredentialsLeaveFtpLocationsForDisplay) {
  struct Case {
    const char* path;
    const char* shown;
  } cases[] = {
      {"ftp://user:secret@host/dir/a.qbf", "ftp://host/dir/a.qbf"},
      {"SFTP://user@host:22/a.qbf", "sftp://host:22/a.qbf"},
      {"ftp://host/dir/a.qbf", "ftp://host/dir/a.qbf"},
      // An at sign in the password does not leave half of it behind.
      {"ftp://user:p@ss@host/a.qbf", "ftp://host/a.qbf"},
      // An at sign in the file name is no user part.
      {"ftp://host/dir/a@b.qbf", "ftp://host/dir/a@b.qbf"},
      {"\\\\user@server\\share\\a.qbf", "\\\\user@server\\share\\a.qbf"},
      {"/mnt/user@host/a.qbf", "/mnt/user@host/a.qbf"},
  };
  for (const Case& c : cases) EXPECT_EQ(CArchive::arcFilterCredentials(c.path), c.shown) << c.path;
  EXPECT_EQ(CArchive::arcFilterCredentials(nullptr), "");
  // No length limit cuts a long location into a wrong one.
  const std::string longPath = "ftp://u:p@host/" + std::string(3000, 'd');
  EXPECT_EQ(CArchive::arcFilterCredentials(longPath.c_str()),
            "ftp://host/" + std::string(3000, 'd'));
}

// ---- The host's location block -----------------------------------------------------------

TEST(PathParams, FilledFromAVolumeReference) {
  OwnedRefPtr ref(CArchive::CreateEmptyRef3("", "\\arc\\a.qbf", 1, false,
                                            "a label longer than thirty-one characters"));
  ASSERT_NE(ref, nullptr);
  ref->kind = ARCREF_VOLUME_FILE;
  ObjID_tag id{};
  id.objType = OBJ_TYPE_BASIC_VOLUME;
  id.diskNumber = 2;
  id.partNumber = 3;
  id.partFlags = OBJID_PRIMARY;
  std::memcpy(ref->location, &id, sizeof id);
  std::unique_ptr<_PATH_PARAMS, decltype(&std::free)> p(CArchive::getPathParams(ref.get(), nullptr),
                                                        &std::free);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->size, 2048u);
  EXPECT_EQ(p->kind, 3u);
  EXPECT_EQ(p->diskNumber, 2u);
  EXPECT_EQ(p->partNumber, 3u);
  EXPECT_EQ(p->primary, 1);
  EXPECT_EQ(p->volumeNumber, 0u);  // no manager: no partition object
  EXPECT_EQ(std::string(p->label), std::string("a label longer than thirty-one characters", 31));
  EXPECT_STREQ(p->path, "\\arc\\a.qbf");
  EXPECT_EQ(p->allocator, 0u);
  EXPECT_EQ(p->credentials.kind, 0);

  ref->kind = ARCREF_OPTICAL_PART;
  std::unique_ptr<_PATH_PARAMS, decltype(&std::free)> q(CArchive::getPathParams(ref.get(), nullptr),
                                                        &std::free);
  EXPECT_EQ(q->kind, 0u);
  EXPECT_EQ(q->diskNumber, 0u);
  EXPECT_EQ(CArchive::getPathParams(nullptr, nullptr), nullptr);
}

TEST(PathParams, ChangeRefWritesTheHostsAnswerBack) {
  OwnedRefPtr ref = OwnedRef("/old/a.qbf", "/old/a.qfi");
  _PATH_PARAMS p{};
  p.size = kPathParamsBytes;
  EXPECT_EQ(CArchive::changeRef(nullptr, &p, nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(CArchive::changeRef(ref.get(), nullptr, nullptr), JRV_E_BAD_PARAMETER);

  // A path longer than the record's room changes nothing.
  std::vector<uint8_t> tight(polder::kRefFixedBytes + 40, 0);
  auto* small = reinterpret_cast<polder::imgref_*>(tight.data());
  small->size = static_cast<uint16_t>(tight.size());
  ASSERT_TRUE(polder::PutRefStrings(small, "", "/a.qbf", "/i.qfi"));
  const std::vector<uint8_t> tightBefore = tight;
  std::memset(p.path, 'p', 32);  // with the index name and both zeros: 40 bytes, one too many
  p.kind = ARCREF_REMOVABLE;
  EXPECT_EQ(CArchive::changeRef(small, &p, nullptr), JRV_E_NO_MEMORY);
  EXPECT_EQ(tight, tightBefore);
  std::memset(p.path, 0, sizeof p.path);
  std::memset(p.path, 'p', 31);  // exactly the room
  ASSERT_EQ(CArchive::changeRef(small, &p, nullptr), JRV_OK);
  EXPECT_EQ(std::string(imgRef_GetFileName(small)), std::string(31, 'p'));
  EXPECT_STREQ(imgRef_GetIdxFName(small), "/i.qfi");
  std::memset(p.path, 0, sizeof p.path);

  // A host path: the name and the type change, the index name and the query stay.
  std::strcpy(p.path, "/new/place/a.qbf");
  p.kind = ARCREF_HOST_FILE;
  OwnedRefPtr host(CArchive::CreateEmptyRef3("/i.qfi", "/a.qbf", 9, false, nullptr));
  host->kind = ARCREF_REMOVABLE;
  ASSERT_EQ(CArchive::changeRef(host.get(), &p, nullptr), JRV_OK);
  EXPECT_STREQ(imgRef_GetFileName(host.get()), "/new/place/a.qbf");
  EXPECT_STREQ(imgRef_GetIdxFName(host.get()), "/i.qfi");
  EXPECT_EQ(imgRef_GetGUID(host.get()), 9u);
  EXPECT_EQ(host->kind, ARCREF_HOST_FILE);

  // A partition the engine cannot find: the location names it by numbers.
  p.kind = ARCREF_VOLUME_FILE;
  p.diskNumber = 4;
  p.partNumber = 2;
  p.primary = 0;
  ASSERT_EQ(CArchive::changeRef(host.get(), &p, nullptr), JRV_OK);
  EXPECT_EQ(host->kind, ARCREF_VOLUME_FILE);
  ObjID_tag id;
  std::memcpy(&id, host->location, sizeof id);
  EXPECT_EQ(id.objType, uint32_t{OBJ_TYPE_BASIC_VOLUME});
  EXPECT_EQ(id.diskNumber, 4u);
  EXPECT_EQ(id.partNumber, 2u);
  EXPECT_EQ(id.partFlags, 0u);

  // Kinds beyond the host's four leave the type as it was.
  p.kind = ARCREF_HIDDEN_AREA;
  ASSERT_EQ(CArchive::changeRef(host.get(), &p, nullptr), JRV_OK);
  EXPECT_EQ(host->kind, ARCREF_VOLUME_FILE);
}

// ---- Path relocator ------------------------------------------------------------------------

TEST(PathRelocator, PlacesASourcePathUnderTheTarget) {
  CPathRelocator r;
  EXPECT_EQ(r.ParsePair("", "/a/"), 0);
  EXPECT_EQ(r.ParsePair("/a/", nullptr), 0);
  EXPECT_EQ(r.ParsePair(std::string(1024, 'a').c_str(), "/a/"), 0);
  ASSERT_EQ(r.ParsePair("/mnt/src/arc/", "/media/usb/arc/"), 1);
  EXPECT_STREQ(r.MakePath("/mnt/src/arc/x.qbf", "/media/usb/arc/"), "/media/usb/arc/x.qbf");
  ASSERT_EQ(r.ParsePair("C:\\data\\backups\\", "/media/backups/"), 1);
  EXPECT_STREQ(r.MakePath("C:\\data\\backups\\sub\\x.qbf", "/media/backups/"),
               "/media/backups/sub/x.qbf");
  ASSERT_EQ(r.ParsePair("/one/two/", "/three/four/"), 1);
  EXPECT_STREQ(r.MakePath("/one/two/x", "/three/four/"), "/");
  EXPECT_STREQ(r.MakePath("/one/two/x", ""), "");
}

}  // namespace
