// SPDX-License-Identifier: GPL-2.0-or-later
// The children of disk and compound archives over real containers in a
// temporary folder: a disk archive whose handle area holds the disk's and
// its partitions' records, a compound archive whose header references its
// members, each member a small partition container of its own. The
// archives are found through the list of open archives as callers find
// them; the children's rows are read back from the archive database.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_arcquery.h"
#include "engine/api/actcodes.h"
#include "engine/api/pathparams.h"
#include "engine/api/questioncodes.h"
#include "engine/archtable/archtable.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/backupindex/sourcerecords.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/base/progressrwstat.h"
#include "engine/stub1/arc/arclist.h"
#include "engine/stub1/arc/backupindexhost_stub.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "engine/stub1/tests/arc/arclookup_blocks.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "polder/imgref.h"
#include "polder/tests/archive_support.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace archchildren_test {
namespace {

using archtest::Bytes;
using SourceRecords::kDiskRecordBytes;
using SourceRecords::kPartRecordBytes;

// Where a partition record keeps its flag words and its start sector.
constexpr size_t kRecordFlags = 1088, kRecordStart = 37;
constexpr uint64_t kPrimary = 0x1, kExtended = 0x2, kLogical = 0;

struct Record {
  uint64_t flags;
  uint64_t start;
};

std::vector<uint8_t> PartRecord(const Record& r) {
  std::vector<uint8_t> record(kPartRecordBytes, 0);
  le::put<uint64_t>(record.data() + kRecordFlags, r.flags);
  le::put<uint64_t>(record.data() + kRecordStart, r.start);
  return record;
}

// A reference naming a file, of a reference type.
Bytes RefTo(const std::string& file, uint8_t kind = ARCREF_HOST_FILE) {
  vxarc::OwnedRefPtr ref = vxarc::OwnedRef(file.c_str());
  ref->kind = kind;
  const auto* p = reinterpret_cast<const uint8_t*>(ref.get());
  return Bytes(p, p + ref->size);
}

struct Shape {
  uint8_t type = IMGHDR_KIND_PARTITION;
  Bytes handleArea;
  std::vector<Bytes> refs;
};

// The header bytes of a shape: its handle area, then its references.
Bytes HeaderOf(const Shape& s, uint32_t version = 0, size_t slack = 0) {
  size_t refBytes = slack;
  for (const Bytes& r : s.refs) refBytes += r.size();
  Bytes header(polder::kHeaderFixedBytes + s.handleArea.size() + refBytes, 0);
  auto* h = reinterpret_cast<polder::IMGHDR*>(header.data());
  std::memcpy(h->magic, "QImg", 4);
  h->version = version;
  h->header_size = static_cast<uint32_t>(header.size());
  h->buf_sectors = 8;
  h->arc_kind = s.type;
  h->hdl_size = static_cast<uint32_t>(s.handleArea.size());
  h->ref_count = static_cast<uint8_t>(s.refs.size());
  std::strcpy(h->label, "children");
  std::copy(s.handleArea.begin(), s.handleArea.end(), header.begin() + polder::kHeaderFixedBytes);
  size_t at = polder::kHeaderFixedBytes + s.handleArea.size();
  for (const Bytes& r : s.refs) {
    std::copy(r.begin(), r.end(), header.begin() + static_cast<std::ptrdiff_t>(at));
    at += r.size();
  }
  return header;
}

// Writes a small container at `path` as a backup leaves it (closed) and
// answers its archive GUID.
uint64_t MakeContainer(const std::string& path, const Shape& s) {
  Bytes header = HeaderOf(s, 0, 64);
  auto* h = reinterpret_cast<polder::IMGHDR*>(header.data());
  auto arc = vxarc::NewArchiveAt(path);
  polder::archprms_ p{};
  arc->FillContainerParams(&p);
  p.PartSectors = polder::kNoPartLimit;
  EXPECT_EQ(arc->CreateArchive(&p, h, nullptr, nullptr, nullptr), JRV_OK);
  _PROGRESS_RW_STATISTIC stat{};
  for (archtest::SourceBlock& b : archtest::SourceBlocks(1))
    EXPECT_EQ(arc->SequenceWriteBlock(&b.h, b.bitmap.empty() ? nullptr : b.bitmap.data(),
                                      b.data.data(), &stat, nullptr),
              JRV_OK);
  const uint64_t guid = arc->GetHeader() ? arc->GetHeader()->Guid() : 0;
  EXPECT_EQ(arc->Close(1), 0u);
  return guid;
}

std::vector<CArchive*> Archives(const uint64_t* table, uint32_t count) {
  std::vector<CArchive*> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(CArchive::FromHandle(table[i]));
  return out;
}

struct Children {
  JRV_STATUS status = JRV_OK;
  std::vector<uint64_t> handles;
  std::vector<CArchive*> archives;
};

Children ChildrenOf(CArchive* arc, uint32_t keep) {
  Children c;
  uint64_t* table = nullptr;
  uint32_t count = 0;
  c.status = arc->GetChildren(&table, &count, keep);
  std::unique_ptr<uint64_t[]> owned(table);
  c.handles.assign(table, table + (table ? count : 0));
  c.archives = Archives(table, table ? count : 0);
  return c;
}

// An archive held in memory: its header is the test's, its opens are
// counted, and it reads no information on opening; its children are real containers found
// beside it through the list.
class HeldArchive : public CArchive {
 public:
  HeldArchive() : CArchive(OBJ_TYPE_NEW_ARCHIVE, CStubMan::m_pMan) {}
  JRV_STATUS Open(uint32_t, uint32_t) override {
    ++opens;
    return JRV_OK;
  }
  JRV_STATUS Close(uint32_t) override { return JRV_OK; }
  int opens = 0;
};

class ArcChildren : public vxarclist::OpenArchivesTest {
 protected:
  // The archive a path names, through the list as a caller finds it.
  CArchive* Find(const std::string& path, int check = 0) {
    vxarc::OwnedRefPtr ref = vxarc::OwnedRef(path.c_str());
    CArchive* arc = List().GetArcHandle(nullptr, ref.get(), nullptr, nullptr, check, 0);
    EXPECT_NE(arc, nullptr) << path;
    return arc;
  }

  // A partition archive per name; answers their paths.
  std::vector<std::string> Members(const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const std::string& n : names) {
      paths.push_back(dir_.file(n));
      guids_.push_back(MakeContainer(paths.back(), {}));
    }
    return paths;
  }

  // A disk archive over these partition records, its references naming
  // the members in order.
  std::string DiskArchive(const std::vector<Record>& records,
                          const std::vector<std::string>& members, size_t spareRecords = 0,
                          uint8_t refKind = ARCREF_HOST_FILE) {
    std::string path = dir_.file("disk.qbf");
    parentGuid_ = MakeContainer(path, DiskShape(records, members, spareRecords, refKind));
    return path;
  }
  static Shape DiskShape(const std::vector<Record>& records,
                         const std::vector<std::string>& members, size_t spareRecords = 0,
                         uint8_t refKind = ARCREF_HOST_FILE) {
    Shape s;
    s.type = IMGHDR_KIND_DISK_IMAGE;
    s.handleArea.assign(kDiskRecordBytes, 0);
    for (const Record& r : records) {
      const std::vector<uint8_t> rec = PartRecord(r);
      s.handleArea.insert(s.handleArea.end(), rec.begin(), rec.end());
    }
    s.handleArea.resize(s.handleArea.size() + spareRecords * kPartRecordBytes, 0xFF);
    for (const std::string& m : members) s.refs.push_back(RefTo(m, refKind));
    return s;
  }

  // A compound archive at `path` whose references name these files;
  // answers its GUID.
  static uint64_t MakeCompound(const std::string& path, const std::vector<std::string>& members) {
    Shape s;
    s.type = IMGHDR_KIND_SET;
    for (const std::string& p : members) s.refs.push_back(RefTo(p));
    return MakeContainer(path, s);
  }
  // The same, found through the list as "set.qbf" in the test's folder.
  CArchive* Compound(const std::vector<std::string>& members) {
    const std::string path = dir_.file("set.qbf");
    MakeCompound(path, members);
    return Find(path);
  }

  vxtest::TempDir dir_;
  std::vector<uint64_t> guids_;
  uint64_t parentGuid_ = 0;
};

// Records primary, extended, logical, logical: the primary partition and
// one extended-partition archive made from its record, which holds the
// two logical partitions; every child carries its own record.
TEST_F(ArcChildren, ADiskGroupsItsLogicalPartitionsUnderTheExtendedOne) {
  const std::vector<std::string> m = Members({"p1.qbf", "l1.qbf", "l2.qbf"});
  CArchive* disk = Find(DiskArchive(
      {{kPrimary, 63}, {kExtended, 0x10000}, {kLogical, 0x10800}, {kLogical, 0x20000}}, m));
  ASSERT_NE(disk, nullptr);
  const Children c = ChildrenOf(disk, 1);
  ASSERT_EQ(c.status, JRV_OK);
  ASSERT_EQ(c.archives.size(), 2u);
  CArchive* primary = c.archives[0];
  CArchive* extended = c.archives[1];
  ASSERT_NE(primary, nullptr);
  ASSERT_NE(extended, nullptr);
  EXPECT_STREQ(primary->GetArchiveName(), m[0].c_str());
  EXPECT_EQ(primary->GetParentArchive(), disk);
  EXPECT_EQ(primary->GetArchType(), ARC_KIND_PARTITION);
  ASSERT_EQ(primary->GetObjHandleLength(), kPartRecordBytes);
  EXPECT_EQ(le::u64(primary->GetObjHandle(0) + kRecordStart), 63u);

  EXPECT_TRUE(extended->IsArcVirtualExtended());
  EXPECT_EQ(extended->GetArchType(), ARC_KIND_EXTENDED);
  EXPECT_EQ(extended->GetParentArchive(), disk);
  EXPECT_EQ(List().Present(extended), 0) << "the disk archive owns it";
  auto info = std::make_unique<_GET_ARCHIVE_INFO>();
  ASSERT_EQ(extended->GetInfo2(info.get()), JRV_OK);
  EXPECT_EQ(info->kind, uint32_t{ARC_KIND_EXTENDED});
  EXPECT_EQ(uint64_t{info->source.part.NewStart}, 0x10000u);
  auto diskInfo = std::make_unique<_GET_ARCHIVE_INFO>();
  ASSERT_EQ(disk->GetInfo2(diskInfo.get()), JRV_OK);
  EXPECT_EQ(info->version, diskInfo->version);
  EXPECT_EQ(info->creationTime, diskInfo->creationTime);

  const Children logical = ChildrenOf(extended, 1);
  ASSERT_EQ(logical.status, JRV_OK);
  ASSERT_EQ(logical.archives.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_NE(logical.archives[i], nullptr);
    EXPECT_STREQ(logical.archives[i]->GetArchiveName(), m[i + 1].c_str());
    EXPECT_EQ(logical.archives[i]->GetParentArchive(), extended);
  }
  EXPECT_EQ(le::u64(logical.archives[1]->GetObjHandle(0) + kRecordStart), 0x20000u);
}

// The records' order decides the tree: logical partitions before any
// extended record hang below the disk itself; eight bytes of 0xFF end the
// records however much room the area has left.
TEST_F(ArcChildren, RecordsBeforeTheExtendedOneAndTheEndMark) {
  struct Case {
    const char* name;
    std::vector<Record> records;
    size_t spare;
    size_t direct;
    bool extended;
  } cases[] = {
      {"logicals first", {{kLogical, 1}, {kLogical, 2}, {kPrimary, 3}}, 0, 3, false},
      {"end mark", {{kPrimary, 1}}, 2, 1, false},
      {"extended last", {{kPrimary, 1}, {kExtended, 2}}, 0, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List().FreeArcsList();
    const std::vector<std::string> m = Members({"a.qbf", "b.qbf", "c.qbf"});
    CArchive* disk = Find(DiskArchive(c.records, m, c.spare));
    ASSERT_NE(disk, nullptr);
    const Children got = ChildrenOf(disk, 0);
    ASSERT_EQ(got.status, JRV_OK);
    ASSERT_EQ(got.archives.size(), c.direct);
    for (size_t i = 0; i < c.direct; ++i) {
      ASSERT_NE(got.archives[i], nullptr);
      EXPECT_EQ(got.archives[i]->GetParentArchive(), disk);
      EXPECT_EQ(got.archives[i]->IsArcVirtualExtended() != 0, c.extended && i + 1 == c.direct);
    }
  }
}

// A second call with keep 1 serves the kept table; keep 0 keeps nothing,
// so every such call finds the children again (a new extended-partition
// archive each time, the former one gone).
//
// A container archive reads its information on its first open, and with
// it its size over its children, which keeps them; the archive here holds
// the disk archive's header without reading anything on opening.
TEST_F(ArcChildren, KeptChildrenAreServedAndUnkeptOnesFoundAgain) {
  const std::vector<std::string> m = Members({"p1.qbf", "l1.qbf"});
  const std::vector<Record> records{{kPrimary, 1}, {kExtended, 2}, {kLogical, 3}};
  const Bytes header = HeaderOf(DiskShape(records, m), polder::kArchiveVersion);
  HeldArchive held;
  ASSERT_EQ(
      held.Create(nullptr, vxarc::OwnedRef(dir_.file("disk.qbf").c_str()).get(), nullptr, nullptr),
      JRV_OK);
  ASSERT_EQ(held.SetHeader(header.data(), header.size()), JRV_OK);
  CArchive* disk = &held;
  const Children first = ChildrenOf(disk, 0);
  ASSERT_EQ(first.handles.size(), 2u);
  const Children second = ChildrenOf(disk, 0);
  ASSERT_EQ(second.handles.size(), 2u);
  EXPECT_EQ(second.handles[0], first.handles[0]) << "the listed member is found again";
  EXPECT_NE(second.handles[1], first.handles[1]);
  EXPECT_EQ(CArchive::FromHandle(first.handles[1]), nullptr);

  const Children kept = ChildrenOf(disk, 1);
  ASSERT_EQ(kept.handles.size(), 2u);
  // The members' files are gone now: nothing is looked for again.
  for (const std::string& p : m) ASSERT_EQ(::unlink(p.c_str()), 0);
  const int opens = held.opens;
  const Children cached = ChildrenOf(disk, 1);
  EXPECT_EQ(cached.status, JRV_OK);
  EXPECT_EQ(cached.handles, kept.handles);
  EXPECT_EQ(held.opens, opens);
  uint32_t count = 0;
  EXPECT_EQ(disk->GetChildrenNum(&count), JRV_OK);
  EXPECT_EQ(count, 2u);
}

polder::ARCHIV_GUID Halves(uint64_t guid) {
  polder::ARCHIV_GUID g{};
  g.low = static_cast<uint32_t>(guid);
  g.high = static_cast<uint32_t>(guid >> 32);
  return g;
}

// An index file as a backup writes one: the merge list names the members'
// parts under the key `key`, then the archive itself; every archive has
// its info block.
void WriteIndex(const std::string& index, const std::vector<std::string>& members,
                const std::vector<uint64_t>& guids, uint64_t key, const std::string& path,
                uint64_t guid, uint32_t type) {
  using StubBackupInfoIndex::CBackupIndexBlock;
  _STUB_FILE_INFO file{};
  std::strncpy(file.path, index.c_str(), sizeof file.path - 1);
  CBackupIndexBlock w(IndexFileHostOf(CStubMan::m_pMan->GetComputer()), file);
  ASSERT_EQ(w.Open(StubBackupInfoIndex::OPEN_UPDATE), JRV_OK);
  ASSERT_EQ(w.WriteBackupUUID(), JRV_OK);
  ASSERT_EQ(w.CreateMergeBlock(static_cast<uint32_t>(members.size() + 1)), JRV_OK);
  for (size_t i = 0; i < members.size(); ++i)
    ASSERT_EQ(w.AddMergedArchiveEx(members[i].c_str(), Halves(guids[i]), Halves(key), 1), JRV_OK);
  ASSERT_EQ(w.AddMergedArchiveEx(path.c_str(), Halves(guid), polder::ARCHIV_GUID{}, 1), JRV_OK);
  ASSERT_EQ(w.WriteMergeBlock(), JRV_OK);
  for (size_t i = 0; i <= members.size(); ++i) {
    const bool own = i == members.size();
    ASSERT_EQ(w.Init(), JRV_OK);
    const polder::ARCHIV_GUID g = Halves(own ? guid : guids[i]);
    w.SetArchiveGuid(g.low, g.high);
    w.SetArchivePath(own ? path.c_str() : members[i].c_str());
    w.SetArchiveType(own ? type : StubBackupInfoIndex::ARCTYPE_PARTITION);
    ASSERT_EQ(w.Save(), JRV_OK);
  }
}

// A disk backup's index file: the merge list names the partitions' parts
// under the disk archive's GUID, and each archive has its info block.
TEST_F(ArcChildren, WithAnIndexFileTheMergeListNamesTheChildren) {
  const std::vector<std::string> m = Members({"p1.qbf", "l1.qbf"});
  // The header's references name nothing that exists: the merge list is
  // what counts.
  const std::string path =
      DiskArchive({{kPrimary, 1}, {kExtended, 2}, {kLogical, 3}}, {"gone1.qbf", "gone2.qbf"});
  const std::string index = dir_.file("disk.qfi");
  WriteIndex(index, m, guids_, parentGuid_, path, parentGuid_, StubBackupInfoIndex::ARCTYPE_DISK);
  vxarc::OwnedRefPtr ref(
      CArchive::CreateEmptyRef3(index.c_str(), path.c_str(), parentGuid_, false, nullptr));
  CArchive* disk = List().GetArcHandle(nullptr, ref.get(), nullptr, nullptr, 1, 0);
  ASSERT_NE(disk, nullptr);
  ASSERT_NE(disk->GetIndexBlock(), nullptr);
  const Children c = ChildrenOf(disk, 1);
  ASSERT_EQ(c.status, JRV_OK);
  ASSERT_EQ(c.archives.size(), 2u);
  ASSERT_NE(c.archives[0], nullptr);
  ASSERT_NE(c.archives[0]->GetHeader(), nullptr);
  EXPECT_EQ(c.archives[0]->GetHeader()->Guid(), guids_[0]);
  const Children logical = ChildrenOf(c.archives[1], 1);
  ASSERT_EQ(logical.archives.size(), 1u);
  ASSERT_NE(logical.archives[0], nullptr);
  ASSERT_NE(logical.archives[0]->GetHeader(), nullptr);
  EXPECT_EQ(logical.archives[0]->GetHeader()->Guid(), guids_[1]);
}

// A compound archive with an index file takes its members from the merge
// list, last first, whatever its header references; the end of the list
// ends the walk without error.
TEST_F(ArcChildren, ACompoundArchiveWithAnIndexFileWalksItsMergeListBackwards) {
  const std::vector<std::string> m = Members({"a.qbf", "b.qbf", "c.qbf"});
  const std::string path = dir_.file("set.qbf");
  const uint64_t guid = MakeCompound(path, {dir_.file("gone.qbf")});
  const std::string index = dir_.file("set.qfi");
  WriteIndex(index, m, guids_, 0, path, guid, StubBackupInfoIndex::ARCTYPE_DISK);
  vxarc::OwnedRefPtr ref(
      CArchive::CreateEmptyRef3(index.c_str(), path.c_str(), guid, false, nullptr));
  CArchive* set = List().GetArcHandle(nullptr, ref.get(), nullptr, nullptr, 1, 0);
  ASSERT_NE(set, nullptr);
  ASSERT_NE(set->GetIndexBlock(), nullptr);
  const Children c = ChildrenOf(set, 1);
  ASSERT_EQ(c.status, JRV_OK);
  ASSERT_EQ(c.archives.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_NE(c.archives[i], nullptr);
    ASSERT_NE(c.archives[i]->GetHeader(), nullptr);
    // Last first, and then the compound archive's own reversal.
    EXPECT_EQ(c.archives[i]->GetHeader()->Guid(), guids_[i]);
  }
}

// A compound archive lists its members last first.
TEST_F(ArcChildren, ACompoundArchiveListsItsMembersInReverse) {
  const std::vector<std::string> m = Members({"a.qbf", "b.qbf", "c.qbf"});
  CArchive* set = Compound(m);
  ASSERT_NE(set, nullptr);
  const Children c = ChildrenOf(set, 1);
  ASSERT_EQ(c.status, JRV_OK);
  ASSERT_EQ(c.archives.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_NE(c.archives[i], nullptr);
    EXPECT_STREQ(c.archives[i]->GetArchiveName(), m[2 - i].c_str());
    EXPECT_EQ(c.archives[i]->GetParentArchive(), set);
  }
}

// A header's names lead nowhere but into the archive's own folder: a
// member named in another folder is the file of that name beside the
// archive, and a name that is no file name there is refused.
TEST_F(ArcChildren, MembersAreLookedForBesideTheArchiveOnly) {
  vxtest::TempDir elsewhere;
  const std::string outside = elsewhere.file("a.qbf");
  MakeContainer(outside, {});
  const std::vector<std::string> m = Members({"a.qbf"});
  CArchive* set = Compound({outside});
  ASSERT_NE(set, nullptr);
  const Children c = ChildrenOf(set, 0);
  ASSERT_EQ(c.status, JRV_OK);
  ASSERT_EQ(c.archives.size(), 1u);
  ASSERT_NE(c.archives[0], nullptr);
  EXPECT_STREQ(c.archives[0]->GetArchiveName(), m[0].c_str());

  for (const char* name : {"..", "/backups/..", "/backups/"}) {
    SCOPED_TRACE(name);
    vxarc::OwnedRefPtr ref = vxarc::OwnedRef(name);
    CArchive* out = set;
    EXPECT_EQ(set->GetChildArchHandle(ref.get(), &out, 0), JRV_E_INVALID_PATH);
    EXPECT_EQ(out, nullptr);
  }
}

// A member reference of another type that finds nothing is tried once
// more as this archive is reached, beside it.
TEST_F(ArcChildren, ALookUpThatFailsIsRetriedAsTheParentIsReached) {
  const std::vector<std::string> m = Members({"c.qbf"});
  CArchive* set = Compound({});
  ASSERT_NE(set, nullptr);
  const Bytes onVolume = RefTo("/volume/c.qbf", ARCREF_VOLUME_FILE);
  CArchive* out = nullptr;
  ASSERT_EQ(
      set->GetChildArchHandle(reinterpret_cast<const polder::imgref_*>(onVolume.data()), &out, 1),
      JRV_OK);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out->GetArchiveName(), m[0].c_str());
  EXPECT_EQ(out->GetArchiveRef()->kind, ARCREF_HOST_FILE);
}

// A child that no longer opens is looked up again through its parent.
TEST_F(ArcChildren, AChildThatDoesNotOpenIsFoundAgainThroughItsParent) {
  const std::vector<std::string> m = Members({"c.qbf"});
  CArchive* set = Compound({});
  ASSERT_NE(set, nullptr);
  vxarc::TestArchive stale;
  stale.openStatus = JRV_E_FILE_IO;
  ASSERT_EQ(stale.Create(nullptr, vxarc::OwnedRef("/moved/away/c.qbf").get(), nullptr, nullptr),
            JRV_OK);
  CArchive* out = nullptr;
  ASSERT_EQ(set->ReloadChildren(&stale, &out, 1), JRV_OK);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(out, &stale);
  EXPECT_STREQ(out->GetArchiveName(), m[0].c_str());
  EXPECT_EQ(stale.opens, 1);
}

// The user's answers to "choose the archive file", one per question.
std::vector<std::string> g_answers;
size_t g_asked = 0;
int32_t ChooseFromAnswers(uint32_t code, void* data) {
  if (code != CRITANS_CHOOSE_ARCHIVE || g_asked >= g_answers.size()) return 0;
  _PATH_PARAMS* p = *static_cast<_PATH_PARAMS**>(data);
  std::snprintf(p->path, sizeof p->path, "%s", g_answers[g_asked++].c_str());
  return 1;
}

// A chosen file that is no archive leads to the question again.
TEST_F(ArcChildren, AFileThatIsNoArchiveIsAskedForAgain) {
  const std::vector<std::string> m = Members({"c.qbf"});
  const std::string junk = dir_.file("junk.qbf");
  vxtest::WriteFileBytes(junk, std::string(4096, 'x'));
  const CRITANS_PROC saved = CritAns;
  CritAns = ChooseFromAnswers;
  g_answers = {junk, m[0]};
  g_asked = 0;
  vxarc::OwnedRefPtr ref = vxarc::OwnedRef(dir_.file("missing.qbf").c_str());
  CArchive* out = nullptr;
  const JRV_STATUS rc = CArchive::GetArcFileToRead(CStubMan::m_pMan, ref.get(), ARCREF_HOST_FILE,
                                                   &out, nullptr, nullptr, nullptr);
  CritAns = saved;
  EXPECT_EQ(rc, JRV_OK);
  EXPECT_EQ(g_asked, 2u);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out->GetArchiveName(), m[0].c_str());
}

// An archive that names itself among its members is no tree: the walk
// ends instead of recursing, and no children are kept.
TEST_F(ArcChildren, AnArchiveThatContainsItselfIsRefused) {
  const std::string path = dir_.file("self.qbf");
  MakeCompound(path, {path});
  CArchive* set = Find(path);
  ASSERT_NE(set, nullptr);
  for (uint32_t keep : {0u, 1u}) {
    const Children c = ChildrenOf(set, keep);
    EXPECT_EQ(c.status, JRV_E_INVALID_ARCHIVE);
    EXPECT_TRUE(c.handles.empty());
  }

  // Two archives that name each other: the one below finds its ancestor.
  const std::string a = dir_.file("a.qbf"), b = dir_.file("b.qbf");
  MakeCompound(a, {b});
  MakeCompound(b, {a});
  CArchive* top = Find(a);
  ASSERT_NE(top, nullptr);
  const Children below = ChildrenOf(top, 1);
  ASSERT_EQ(below.status, JRV_OK);
  ASSERT_EQ(below.archives.size(), 1u);
  ASSERT_NE(below.archives[0], nullptr);
  EXPECT_EQ(ChildrenOf(below.archives[0], 0).status, JRV_E_INVALID_ARCHIVE);
}

// A disk archive whose first reference is on removable media keeps no
// children (the next disc may be another one) whatever the keep flag.
TEST_F(ArcChildren, ChildrenOnRemovableMediaAreNotKept) {
  const std::vector<std::string> m = Members({"p1.qbf", "l1.qbf"});
  CArchive* disk =
      Find(DiskArchive({{kPrimary, 1}, {kExtended, 2}, {kLogical, 3}}, m, 0, ARCREF_REMOVABLE));
  ASSERT_NE(disk, nullptr);
  const Children first = ChildrenOf(disk, 1);
  ASSERT_EQ(first.status, JRV_OK);
  ASSERT_EQ(first.handles.size(), 2u);
  const Children second = ChildrenOf(disk, 1);
  ASSERT_EQ(second.handles.size(), 2u);
  EXPECT_NE(second.handles[1], first.handles[1]) << "found again, not served";
}

std::vector<uint8_t> LegacyRecord(uint32_t flags) {
  std::vector<uint8_t> record(SourceRecords::kPartRecordLegacyBytes, 0);
  record[0] = 0x80;
  le::put<uint32_t>(record.data() + 2, flags);
  return record;
}

// Disk archives of formats up to 0x2000F list their children by their
// references alone, in order; later ones by their records, which before
// 0x30000 have the legacy form. A second call opens nothing.
TEST_F(ArcChildren, EarlierFormatsOfDiskArchives) {
  constexpr uint32_t kPrimaryBit = 1u << 2, kExtendedBit = 1u << 8;
  struct Case {
    uint32_t version;
    size_t direct;
    size_t logical;
  } cases[] = {{0x2000F, 3, 0}, {0x20010, 2, 1}, {0x2FFFF, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    List().FreeArcsList();
    const std::vector<std::string> m = Members({"p1.qbf", "l1.qbf", "x.qbf"});
    std::vector<uint8_t> area(SourceRecords::kDiskRecordLegacyBytes, 0);
    for (uint32_t flags : {kPrimaryBit, kExtendedBit, 0u}) {
      const std::vector<uint8_t> r = LegacyRecord(flags);
      area.insert(area.end(), r.begin(), r.end());
    }
    Shape s;
    s.type = IMGHDR_KIND_DISK_IMAGE;
    s.handleArea = area;
    for (const std::string& p : m) s.refs.push_back(RefTo(p));
    Bytes header = HeaderOf(s, c.version);
    reinterpret_cast<polder::IMGHDR*>(header.data())->guid_low = 0x1234;
    HeldArchive disk;
    ASSERT_EQ(
        disk.Create(nullptr, vxarc::OwnedRef(dir_.file("old.qbf").c_str()).get(), nullptr, nullptr),
        JRV_OK);
    ASSERT_EQ(disk.SetHeader(header.data(), header.size()), JRV_OK);
    const Children got = ChildrenOf(&disk, 1);
    ASSERT_EQ(got.status, JRV_OK);
    ASSERT_EQ(got.archives.size(), c.direct);
    ASSERT_NE(got.archives[0], nullptr);
    EXPECT_STREQ(got.archives[0]->GetArchiveName(), m[0].c_str());
    if (c.logical) {
      ASSERT_NE(got.archives[1], nullptr);
      EXPECT_TRUE(got.archives[1]->IsArcVirtualExtended());
      const Children logical = ChildrenOf(got.archives[1], 1);
      ASSERT_EQ(logical.archives.size(), c.logical);
      ASSERT_NE(logical.archives[0], nullptr);
      EXPECT_STREQ(logical.archives[0]->GetArchiveName(), m[1].c_str());
      EXPECT_EQ(logical.archives[0]->GetObjHandleLength(), SourceRecords::kPartRecordLegacyBytes);
    } else {
      for (size_t i = 0; i < c.direct; ++i) {
        ASSERT_NE(got.archives[i], nullptr);
        EXPECT_STREQ(got.archives[i]->GetArchiveName(), m[i].c_str());
      }
    }
    const int opens = disk.opens;
    const Children again = ChildrenOf(&disk, 1);
    EXPECT_EQ(again.handles, got.handles);
    EXPECT_EQ(disk.opens, opens) << "served from what was kept";
  }
}

// ---- The archive database ------------------------------------------------

class ArcChildrenRows : public ArcChildren {
 protected:
  // The row of an archive GUID, or null.
  static const ArchiveDirectory::CTableRow* RowOf(uint64_t guid) {
    using namespace ArchiveDirectory;
    auto* table = static_cast<CArchiveTable*>(getArchiveTable());
    const ARC_GUID wanted{static_cast<uint32_t>(guid), static_cast<uint32_t>(guid >> 32)};
    for (const CTableRow& r : table->Rows()) {
      ARC_GUID id{0, 0};
      if (r.fieldAsGUID(ArchiveID, id) && id == wanted) return &r;
    }
    return nullptr;
  }
  static std::string GuidText(uint64_t guid) {
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(guid));
    return text;
  }
  // Action 278 with the check, as a caller opens an archive by its names.
  uint64_t OpenThroughAction(const std::string& path) {
    const size_t at = offsetof(_GET_ARCHIVE_HANDLE, names);
    std::vector<uint8_t> block(at + 1 + path.size() + 1, 0);
    blockfield::Put<uint32_t>(block.data(), 0, static_cast<uint32_t>(block.size()));
    std::memcpy(block.data() + at + 1, path.c_str(), path.size() + 1);
    EXPECT_EQ(stubAct(0, static_cast<int32_t>(ActCode::getArchiveHandle), block.data(),
                      static_cast<uint32_t>(block.size())),
              0u);
    return blockfield::Get<uint64_t>(block.data(), 4);
  }
};

// A validated disk archive gets its row, and every partition below it
// (also those below its extended partition, which has no row of its own)
// names the disk archive as its parent, of parent type 1.
TEST_F(ArcChildrenRows, AValidatedDiskArchiveRecordsItsChildren) {
  const std::vector<std::string> m = Members({"p1.qbf", "l1.qbf", "l2.qbf"});
  const std::string path =
      DiskArchive({{kPrimary, 1}, {kExtended, 2}, {kLogical, 3}, {kLogical, 4}}, m);
  ASSERT_NE(OpenThroughAction(path), 0u);
  const ArchiveDirectory::CTableRow* disk = RowOf(parentGuid_);
  ASSERT_NE(disk, nullptr);
  EXPECT_TRUE(disk->fieldIsEmpty(ArchiveDirectory::ParentID));
  for (uint64_t guid : guids_) {
    SCOPED_TRACE(GuidText(guid));
    const ArchiveDirectory::CTableRow* row = RowOf(guid);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->fieldAsString(ArchiveDirectory::ParentID), GuidText(parentGuid_));
    EXPECT_STREQ(row->fieldAsString(ArchiveDirectory::ParentType), "1");
  }
}

TEST_F(ArcChildrenRows, ACompoundArchiveRecordsItsMembersOfParentType5) {
  const std::vector<std::string> m = Members({"a.qbf", "b.qbf"});
  const std::string path = dir_.file("set.qbf");
  const uint64_t setGuid = MakeCompound(path, m);
  ASSERT_NE(OpenThroughAction(path), 0u);
  for (uint64_t guid : guids_) {
    const ArchiveDirectory::CTableRow* row = RowOf(guid);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->fieldAsString(ArchiveDirectory::ParentID), GuidText(setGuid));
    EXPECT_STREQ(row->fieldAsString(ArchiveDirectory::ParentType), "5");
  }
}

// Children on removable media are not recorded as anyone's children.
TEST_F(ArcChildrenRows, ChildrenOnRemovableMediaGetNoParent) {
  const std::vector<std::string> m = Members({"p1.qbf"});
  const std::string path = DiskArchive({{kPrimary, 1}}, m, 0, ARCREF_REMOVABLE);
  ASSERT_NE(OpenThroughAction(path), 0u);
  ASSERT_NE(RowOf(parentGuid_), nullptr);
  // The member is not even validated (it would record its own row then).
  const ArchiveDirectory::CTableRow* row = RowOf(guids_[0]);
  EXPECT_TRUE(!row || row->fieldIsEmpty(ArchiveDirectory::ParentID));
}

}  // namespace
}  // namespace archchildren_test
