// SPDX-License-Identifier: GPL-2.0-or-later
// An archive's reference completed from its index block: a reference that
// names only its index file gets the archive file beside it (or, without
// a backup index, the index file itself in the old style), the GUID comes
// from the block, and a block that does not fit the archive kind is let
// go. Then the model's index-file host writes and reads an index file on
// a host path through the engine's own file block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/backupindex/backupindexblock.h"
#include "engine/stub1/arc/arcrefindex.h"
#include "engine/stub1/arc/backupindexhost_stub.h"
#include "engine/stub1/model/comp.h"
#include "polder/archguid.h"
#include "testsupport/tempdir.h"

using StubBackupInfoIndex::CBackupIndexBlock;

namespace {

constexpr uint8_t kMatchByName = 0x80;

// A reference as the archive builds one: the fixed part, an empty label,
// the two names, spare room and the GUID query at the end.
polder::imgref_* MakeRef(const char* archive, const char* index, uint8_t role, uint64_t guid,
                         bool withQuery = true) {
  const size_t size = 165 + std::strlen(archive) + 1 + std::strlen(index) + 1 + 64;
  auto* raw = static_cast<uint8_t*>(std::calloc(1, size));
  auto* ref = reinterpret_cast<polder::imgref_*>(raw);
  ref->size = static_cast<uint16_t>(size);
  ref->role = role;
  ref->kind = 0;
  std::strcpy(reinterpret_cast<char*>(raw + 165), archive);
  std::strcpy(reinterpret_cast<char*>(raw + 165 + std::strlen(archive) + 1), index);
  if (withQuery) {
    polder::ARCHIV_GUID g{};
    g.low = static_cast<uint32_t>(guid);
    g.high = static_cast<uint32_t>(guid >> 32);
    imgRef_SetGUID(ref, reinterpret_cast<const uint8_t*>(&g), 1);
  }
  return ref;
}

polder::imgref_* Remake(const polder::imgref_* old, const char* index, const char* archive,
                        bool oldStyle) {
  polder::imgref_* ref = MakeRef(archive, index, 0, imgRef_GetGUID(old));
  ref->role = static_cast<uint8_t>(old->role | (oldStyle ? kMatchByName : 0));
  ref->kind = old->kind;
  std::memcpy(ref->location, old->location, sizeof ref->location);
  return ref;
}
void Release(polder::imgref_* ref) { std::free(ref); }
constexpr ArcRefMaker kMaker{Remake, Release};

std::unique_ptr<CBackupIndexBlock> Block(uint32_t type, const char* archivePath) {
  auto b = std::make_unique<CBackupIndexBlock>(nullptr);
  EXPECT_EQ(b->Init(), JRV_OK);
  b->SetArchiveType(type);
  b->SetArchiveGuid(0x1234, 0x5678);
  if (archivePath) b->SetArchivePath(archivePath);
  return b;
}

struct RefHolder {
  polder::imgref_* ref;
  ~RefHolder() { std::free(ref); }
};

}  // namespace

TEST(ArcRefFromIndex, ANamelessReferenceGetsTheArchiveBesideItsIndex) {
  RefHolder r{MakeRef("", "/mnt/b/set/a.qfi", 3 | kMatchByName, 0)};
  auto index = Block(1, "/old/place/a.qbf");
  ASSERT_EQ(UpdateArcRefFromIndexFile(&r.ref, index, 5, kMaker), JRV_OK);
  EXPECT_STREQ(imgRef_GetFileName(r.ref), "/mnt/b/set/a.qbf");
  EXPECT_STREQ(imgRef_GetIdxFName(r.ref), "/mnt/b/set/a.qfi");
  EXPECT_EQ(r.ref->role, 3);  // the match-by-name bit goes
  EXPECT_EQ(imgRef_GetGUID(r.ref), 0x0000567800001234ull);
  EXPECT_NE(index, nullptr);
}

TEST(ArcRefFromIndex, WithoutABackupIndexTheIndexFileIsTheArchive) {
  RefHolder r{MakeRef("", "/mnt/b/old.qfi", 2, 0)};
  std::unique_ptr<CBackupIndexBlock> none;
  ASSERT_EQ(UpdateArcRefFromIndexFile(&r.ref, none, 5, kMaker), JRV_OK);
  EXPECT_STREQ(imgRef_GetFileName(r.ref), "/mnt/b/old.qfi");
  EXPECT_EQ(r.ref->role, 2 | kMatchByName);
  EXPECT_EQ(imgRef_GetGUID(r.ref), 0u);
}

TEST(ArcRefFromIndex, ABlockThatDoesNotServeIsLetGo) {
  struct Case {
    const char* name;
    uint32_t type;
    const char* path;
    JRV_STATUS rc;
  } cases[] = {
      {"another archive kind", 2, "/a.qbf", JRV_E_INVALID_ARCHIVE},
      {"no archive path", 1, nullptr, JRV_E_INTERNAL},
      {"an empty archive path", 1, "", JRV_E_INVALID_ARCHIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefHolder r{MakeRef("", "/i.qfi", 0, 0)};
    const polder::imgref_* before = r.ref;
    auto index = Block(c.type, c.path);
    EXPECT_EQ(UpdateArcRefFromIndexFile(&r.ref, index, 5, kMaker), c.rc);
    EXPECT_EQ(index, nullptr);
    EXPECT_EQ(r.ref, before);
  }
  // A named reference without a GUID query cannot take the GUID.
  RefHolder named{MakeRef("/a.qbf", "/a.qfi", 0, 0, false)};
  auto index = Block(1, "/a.qbf");
  EXPECT_EQ(UpdateArcRefFromIndexFile(&named.ref, index, 5, kMaker), JRV_E_REF_GUID);
  EXPECT_EQ(index, nullptr);
  // One that has a GUID keeps it.
  RefHolder known{MakeRef("/a.qbf", "/a.qfi", 0, 0x99)};
  index = Block(1, "/a.qbf");
  EXPECT_EQ(UpdateArcRefFromIndexFile(&known.ref, index, 5, kMaker), JRV_OK);
  EXPECT_EQ(imgRef_GetGUID(known.ref), 0x99u);
}

TEST(ArcRefFromIndex, TheModelsHostOpensIndexFilesOnHostPaths) {
  vxtest::TempDir dir;
  _STUB_FILE_INFO file{};
  std::strncpy(file.path, dir.file("a.qfi").c_str(), sizeof file.path - 1);
  StubBackupInfoIndex::IndexFileHost* host = IndexFileHostOf(nullptr);
  EXPECT_EQ(host, IndexFileHostOf(nullptr));
  {
    CBackupIndexBlock w(host, file);
    ASSERT_EQ(w.Open(StubBackupInfoIndex::OPEN_UPDATE), JRV_OK);
    ASSERT_EQ(w.WriteBackupUUID(), JRV_OK);
    ASSERT_EQ(w.CreateMergeBlock(1), JRV_OK);
    polder::ARCHIV_GUID g{}, none{};
    g.low = 42;
    ASSERT_EQ(w.AddMergedArchiveEx("/arc/a.qbf", g, none, 1), JRV_OK);
    ASSERT_EQ(w.WriteMergeBlock(), JRV_OK);
    ASSERT_EQ(w.Init(), JRV_OK);
    w.SetArchiveGuid(42, 0);
    w.SetArchivePath("/arc/a.qbf");
    ASSERT_EQ(w.Save(), JRV_OK);
  }
  CBackupIndexBlock r(host, file);
  ASSERT_EQ(r.Load(), JRV_OK);
  EXPECT_STREQ(r.GetArchivePath(), "/arc/a.qbf");
  EXPECT_EQ(r.GetIndexFile(), nullptr);
  _STUB_FILE_INFO missing = file;
  std::strncpy(missing.path, dir.file("none.qfi").c_str(), sizeof missing.path - 1);
  CBackupIndexBlock m(host, missing);
  EXPECT_NE(m.Open(StubBackupInfoIndex::OPEN_READ), JRV_OK);

  // A computer's host outlives the computer: it then opens host paths
  // without its manager.
  auto* computer = new CComputer;
  StubBackupInfoIndex::IndexFileHost* ofComputer = IndexFileHostOf(computer);
  EXPECT_NE(ofComputer, host);
  EXPECT_EQ(IndexFileHostOf(computer), ofComputer);
  delete computer;
  CBackupIndexBlock late(ofComputer, file);
  ASSERT_EQ(late.Load(), JRV_OK);
  EXPECT_STREQ(late.GetArchivePath(), "/arc/a.qbf");
}
