// SPDX-License-Identifier: GPL-2.0-or-later
// What callers ask of an archive's tree and of the manager around it: the
// children block (280) and the partition archives below a compound archive
// by disk and start, the dependence block (337), the list's sort by start,
// the own-location check of a backup over disks made with sfdisk, the
// largest file a file system holds, and the disc count of a backup across
// several discs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/actblocks_arcquery.h"
#include "engine/api/actblocks_backup.h"
#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arclist.h"
#include "engine/stub1/arc/autorwblock.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/settings/layout.h"
#include "testsupport/filerange.h"

namespace arcsupport_test {
namespace {

using blockfield::Get;
using blockfield::Put;

// An archive of a tree the test builds: its kind, source disk and start
// are what its information record says; its children are those added.
class TreeArchive : public CArchive {
 public:
  TreeArchive(int32_t kind, uint32_t disk = 0, uint64_t start = 0)
      : CArchive(OBJ_TYPE_NEW_ARCHIVE), kind_(kind), disk_(disk), start_(start) {}
  using CArchive::AddChild;

  JRV_STATUS GetInfo(_GET_ARCHIVE_INFO* info, int) override {
    ++infoReads;
    return Fill(info);
  }
  JRV_STATUS GetInfo2(_GET_ARCHIVE_INFO* info) override {
    ++infoReads;
    return Fill(info);
  }
  JRV_STATUS Open(uint32_t, uint32_t) override {
    ++opens;
    return openStatus;
  }
  JRV_STATUS Close(uint32_t) override { return JRV_OK; }
  void* GetArcPartDependences() override {
    if (dependences.empty()) return nullptr;
    auto* list = static_cast<_ARCHIVE_PART_DEPENDENCES_ITEM*>(
        std::calloc(dependences.size() + 1, sizeof(_ARCHIVE_PART_DEPENDENCES_ITEM)));
    for (size_t i = 0; i < dependences.size(); ++i) list[i] = dependences[i];
    return list;
  }
  const polder::imgref_* GetArchiveRef() override { return ref_.get(); }
  // As a container archive: a partition has no children to look for.
  JRV_STATUS GetChildren(uint64_t** table, uint32_t* count, uint32_t keep) override {
    if (kind_ != ARC_KIND_PARTITION) return CArchive::GetChildren(table, count, keep);
    if (table) *table = nullptr;
    if (count) *count = 0;
    return JRV_OK;
  }
  void SetRef(const char* name) {
    ref_.reset(CArchive::CreateEmptyRef3("", name, 0, false, nullptr));
  }

  int infoReads = 0;
  int opens = 0;
  JRV_STATUS openStatus = JRV_OK;
  JRV_STATUS infoStatus = JRV_OK;
  std::vector<_ARCHIVE_PART_DEPENDENCES_ITEM> dependences;

 private:
  JRV_STATUS Fill(_GET_ARCHIVE_INFO* info) {
    if (infoStatus != JRV_OK) return infoStatus;
    SetArchType(kind_);
    // Null: only the kind is read.
    if (!info) return JRV_OK;
    std::memset(info, 0, sizeof *info);
    info->kind = static_cast<uint32_t>(kind_);
    if (kind_ == ARC_KIND_PARTITION || kind_ == ARC_KIND_EXTENDED) {
      info->source.part.diskNumber = disk_;
      info->source.part.NewStart = start_;
    }
    SetArchType(kind_);
    return JRV_OK;
  }
  struct Free {
    void operator()(polder::imgref_* r) const { std::free(r); }
  };
  int32_t kind_;
  uint32_t disk_;
  uint64_t start_;
  std::unique_ptr<polder::imgref_, Free> ref_;
};

_ARCHIVE_PART_DEPENDENCES_ITEM Dependence(uint8_t kind, uint64_t handle) {
  _ARCHIVE_PART_DEPENDENCES_ITEM item{};
  item.kind = kind;
  item.handle = handle;
  return item;
}

class ArcSupport : public vxstub::EngineTest {
 protected:
  uint32_t StartBare() { return Start("", STUBINIT_NO_DISKS); }
  // An archive listed in the list of open archives, which owns it.
  TreeArchive* Listed(int32_t kind, uint32_t disk = 0, uint64_t start = 0) {
    auto* a = new TreeArchive(kind, disk, start);
    EXPECT_EQ(CStubMan::m_pArcList->AddArcToList(a), 0u);
    return a;
  }
  TreeArchive* Child(TreeArchive* parent, int32_t kind, uint32_t disk = 0, uint64_t start = 0) {
    TreeArchive* c = Listed(kind, disk, start);
    EXPECT_EQ(parent->AddChild(c), 0u);
    return c;
  }
  // The Part's tree: compound -> disk 0 -> partitions at 4096 and 2048, an
  // extended partition at 8192 with a logical at 10240; and disk 1 ->
  // one partition at 63.
  struct Tree {
    TreeArchive *top, *disk, *first, *second, *extended, *logical, *disk1, *other;
  };
  Tree MakeTree() {
    Tree t{};
    t.top = Listed(ARC_KIND_COMPOUND);
    t.disk = Child(t.top, ARC_KIND_DISK);
    t.first = Child(t.disk, ARC_KIND_PARTITION, 0, 4096);
    t.second = Child(t.disk, ARC_KIND_PARTITION, 0, 2048);
    t.extended = Child(t.disk, ARC_KIND_EXTENDED, 0, 8192);
    t.logical = Child(t.extended, ARC_KIND_PARTITION, 0, 10240);
    t.disk1 = Child(t.top, ARC_KIND_DISK);
    t.other = Child(t.disk1, ARC_KIND_PARTITION, 1, 63);
    return t;
  }
  static std::vector<uint8_t> ChildrenBlock(uint32_t length, CArchive* a, uint8_t all) {
    std::vector<uint8_t> b(length, 0xEE);
    Put<uint32_t>(b.data(), 0, length);
    b[4] = all;
    Put<uint64_t>(b.data(), 5, HandleOf(a));
    return b;
  }
  static uint32_t Act(ActCode code, std::vector<uint8_t>& b) {
    return stubAct(0, static_cast<int32_t>(code), b.data(), static_cast<uint32_t>(b.size()));
  }
  static std::vector<CArchive*> Handles(const std::vector<uint8_t>& b) {
    std::vector<CArchive*> out;
    for (uint32_t i = 0; i < Get<uint32_t>(b.data(), 13); ++i)
      out.push_back(CArchive::FromHandle(Get<uint64_t>(b.data(), 17 + 8 * i)));
    return out;
  }
};

// A block too short for the children says how long it must be and gets
// nothing past its end; one long enough gets the handles.
TEST_F(ArcSupport, ChildrenBlockTooShortSaysTheLengthNeeded) {
  ASSERT_EQ(StartBare(), 0u);
  TreeArchive* top = Listed(ARC_KIND_DISK);
  TreeArchive* child = Child(top, ARC_KIND_PARTITION);
  std::vector<uint8_t> b = ChildrenBlock(25, top, 0);
  b.resize(25 + 8, 0xEE);  // room the caller did not give
  EXPECT_EQ(stubAct(0, Code(ActCode::getArchiveChildren), b.data(), 25), JRV_E_NO_MEMORY);
  EXPECT_EQ(Get<uint32_t>(b.data(), 0), 33u);
  EXPECT_EQ(Get<uint32_t>(b.data(), 13), 1u);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 17, b.end()), std::vector<uint8_t>(16, 0xEE));

  b = ChildrenBlock(33, top, 0);
  EXPECT_EQ(Act(ActCode::getArchiveChildren, b), 0u);
  EXPECT_EQ(Handles(b), std::vector<CArchive*>{child});
  EXPECT_EQ(Get<uint32_t>(b.data(), 0), 33u);

  // An archive without children, and handles that name no archive.
  TreeArchive* leaf = Listed(ARC_KIND_PARTITION);
  b = ChildrenBlock(25, leaf, 0);
  EXPECT_EQ(Act(ActCode::getArchiveChildren, b), 0u);
  EXPECT_EQ(Get<uint32_t>(b.data(), 13), 0u);
  auto* gone = new TreeArchive(ARC_KIND_DISK);
  const uint64_t dead = HandleOf(gone);
  delete gone;
  for (uint64_t h : {dead, HandleOf(CStubMan::m_pMan), uint64_t{0}}) {
    for (uint8_t all : {0, 1}) {
      b = ChildrenBlock(25, nullptr, all);
      Put<uint64_t>(b.data(), 5, h);
      EXPECT_EQ(Act(ActCode::getArchiveChildren, b), JRV_E_BAD_PARAMETER) << h;
      EXPECT_EQ(Get<uint32_t>(b.data(), 13), 0u);
    }
  }
  // The archive's open fails: its reason, nothing counted.
  top->openStatus = 0x7005;
  b = ChildrenBlock(33, top, 0);
  EXPECT_EQ(Act(ActCode::getArchiveChildren, b), 0x7005u);
  EXPECT_EQ(Get<uint32_t>(b.data(), 13), 0u);
}

// With the flag every partition and extended-partition archive below the
// archive comes back: disk by disk, each disk's by start sector.
TEST_F(ArcSupport, AllPartitionArchivesComeByDiskAndStart) {
  ASSERT_EQ(StartBare(), 0u);
  const Tree t = MakeTree();
  std::vector<uint8_t> b = ChildrenBlock(25 + 8 * 5, t.top, 1);
  EXPECT_EQ(Act(ActCode::getArchiveChildren, b), 0u);
  const std::vector<CArchive*> want{t.second, t.first, t.extended, t.logical, t.other};
  EXPECT_EQ(Handles(b), want);

  // One handle short: the length needed, no handle written.
  b = ChildrenBlock(25 + 8 * 4, t.top, 1);
  EXPECT_EQ(Act(ActCode::getArchiveChildren, b), JRV_E_NO_MEMORY);
  EXPECT_EQ(Get<uint32_t>(b.data(), 0), 65u);
  EXPECT_EQ(Get<uint32_t>(b.data(), 13), 5u);
  EXPECT_EQ(b[17], 0xEE);

  // The same through the manager: the caller's array.
  uint64_t* table = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(CStubMan::m_pMan->ArcGetChildrenEx(t.disk, &table, &count), 0u);
  std::unique_ptr<uint64_t[]> owned(table);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(CArchive::FromHandle(table[0]), t.second);
  EXPECT_EQ(CArchive::FromHandle(table[3]), t.logical);
  // The archives stay listed.
  for (CArchive* a : want) EXPECT_EQ(CStubMan::m_pArcList->Present(a), 1);
  EXPECT_EQ(CStubMan::m_pMan->ArcGetChildrenEx(nullptr, &table, &count), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(CStubMan::m_pMan->ArcGetChildrenEx(t.top, nullptr, &count), JRV_E_BAD_PARAMETER);
}

// A pipe can be read once only: while a step is recorded its archive is
// not opened and has no children; once writing it is opened.
TEST_F(ArcSupport, APipeArchiveIsNotOpenedWhileRecording) {
  ASSERT_EQ(StartBare(), 0u);
  TreeArchive* top = Listed(ARC_KIND_DISK);
  Child(top, ARC_KIND_PARTITION);
  top->SetRef("pipe://backup");
  ASSERT_TRUE(top->UseNoAccessFile());
  std::vector<uint8_t> b = ChildrenBlock(33, top, 0);
  EXPECT_EQ(Act(ActCode::getArchiveChildren, b), 0u);
  EXPECT_EQ(Get<uint32_t>(b.data(), 13), 0u);
  EXPECT_EQ(top->opens, 0);
  CBaseObj::m_writeEnable = 1;
  b = ChildrenBlock(33, top, 0);
  EXPECT_EQ(Act(ActCode::getArchiveChildren, b), 0u);
  CBaseObj::m_writeEnable = 0;
  EXPECT_EQ(Get<uint32_t>(b.data(), 13), 1u);
  EXPECT_EQ(top->opens, 1);
  // A file archive is opened while recording too.
  top->SetRef("/backups/disk.tib");
  b = ChildrenBlock(33, top, 0);
  EXPECT_EQ(Act(ActCode::getArchiveChildren, b), 0u);
  EXPECT_EQ(top->opens, 2);
}

TEST_F(ArcSupport, DependencesAreCopiedOnlyWhenTheyAllFit) {
  ASSERT_EQ(StartBare(), 0u);
  TreeArchive* a = Listed(ARC_KIND_PARTITION);
  TreeArchive* boot = Listed(ARC_KIND_PARTITION);
  TreeArchive* recovery = Listed(ARC_KIND_PARTITION);
  auto block = [&](uint32_t length, uint64_t handle) {
    std::vector<uint8_t> b(length, 0xEE);
    Put<uint64_t>(b.data(), 0, handle);
    return b;
  };
  // None: nothing written.
  std::vector<uint8_t> b = block(21, HandleOf(a));
  EXPECT_EQ(Act(ActCode::queryArchivePartitionDependences, b), 0u);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 8, b.end()), std::vector<uint8_t>(13, 0xEE));

  // One needs 21 bytes.
  a->dependences.push_back(Dependence(ARC_DEP_BOOT_CONFIG, HandleOf(boot)));
  b = block(21, HandleOf(a));
  EXPECT_EQ(Act(ActCode::queryArchivePartitionDependences, b), 0u);
  EXPECT_EQ(Get<uint32_t>(b.data(), 8), 1u);
  EXPECT_EQ(b[12], ARC_DEP_BOOT_CONFIG);
  EXPECT_EQ(Get<uint64_t>(b.data(), 13), HandleOf(boot));

  // Two in 21 or 29 bytes do not fit: the count says how many there are.
  a->dependences.push_back(Dependence(ARC_DEP_RECOVERY, HandleOf(recovery)));
  for (uint32_t length : {21u, 29u}) {
    b = block(length, HandleOf(a));
    EXPECT_EQ(Act(ActCode::queryArchivePartitionDependences, b), JRV_E_PARAM_TOO_SMALL);
    EXPECT_EQ(Get<uint32_t>(b.data(), 8), 2u);
    EXPECT_EQ(b[12], 0xEE);
  }
  b = block(30, HandleOf(a));
  EXPECT_EQ(Act(ActCode::queryArchivePartitionDependences, b), 0u);
  EXPECT_EQ(b[21], ARC_DEP_RECOVERY);
  EXPECT_EQ(Get<uint64_t>(b.data(), 22), HandleOf(recovery));

  // The handler's own refusals.
  auto* gone = new TreeArchive(ARC_KIND_PARTITION);
  const uint64_t dead = HandleOf(gone);
  delete gone;
  CStubMan* man = CStubMan::m_pMan;
  b = block(21, HandleOf(a));
  EXPECT_EQ(man->ArcQueryPartDependences(nullptr, 21), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(man->ArcQueryPartDependences(b.data(), 20), JRV_E_PARAM_TOO_SMALL);
  b = block(21, 0);
  EXPECT_EQ(man->ArcQueryPartDependences(b.data(), 21), JRV_E_BAD_PARAMETER);
  b = block(21, dead);
  EXPECT_EQ(man->ArcQueryPartDependences(b.data(), 21), JRV_E_INVALID_ARCHIVE);
  b = block(21, HandleOf(man));
  EXPECT_EQ(man->ArcQueryPartDependences(b.data(), 21), JRV_E_INVALID_ARCHIVE);
}

// The sort reads nothing for fewer than two items, keeps the order of
// equal starts and stops at the first failed read.
TEST_F(ArcSupport, SortByStartIsStableAndStopsAtAFailedRead) {
  ASSERT_EQ(StartBare(), 0u);
  CArcList list(CStubMan::m_pMan);
  EXPECT_EQ(list.SortPartitionsByStart(), 0u);
  TreeArchive* only = Listed(ARC_KIND_PARTITION, 0, 500);
  ASSERT_EQ(list.AddArcToList(only), 0u);
  EXPECT_EQ(list.SortPartitionsByStart(), 0u);
  EXPECT_EQ(only->infoReads, 0);

  // Listed at the head: the walk meets them as d, c, b, a.
  TreeArchive* a = Listed(ARC_KIND_PARTITION, 0, 300);
  TreeArchive* b = Listed(ARC_KIND_PARTITION, 0, 100);
  TreeArchive* c = Listed(ARC_KIND_PARTITION, 0, 300);
  TreeArchive* d = Listed(ARC_KIND_PARTITION, 0, 100);
  CArcList four(CStubMan::m_pMan);
  for (TreeArchive* x : {a, b, c, d}) ASSERT_EQ(four.AddArcToList(x), 0u);
  EXPECT_EQ(four.SortPartitionsByStart(), 0u);
  std::vector<CArchive*> order;
  for (auto it = four.GetFirstItem(); it.isValid(); it++) order.push_back(it->archive);
  EXPECT_EQ(order, (std::vector<CArchive*>{d, b, c, a}));

  b->infoStatus = 0x7009;
  CArcList failing(CStubMan::m_pMan);
  for (TreeArchive* x : {b, a}) ASSERT_EQ(failing.AddArcToList(x), 0u);
  EXPECT_EQ(failing.SortPartitionsByStart(), 0x7009u);
}

// The walk files each disk's partition archives (an extended partition's
// logical ones too) and a second walk with the same visited list adds
// nothing; a disk number beyond the lists is refused.
TEST_F(ArcSupport, CollectedPartitionsAreFiledByDiskOnce) {
  ASSERT_EQ(StartBare(), 0u);
  const Tree t = MakeTree();
  CStubMan* man = CStubMan::m_pMan;
  CArcList* slots[CStubMan::kArcDiskSlots] = {};
  CArcList visited(man);
  auto listed = [](CArcList* list) {
    std::vector<CArchive*> out;
    for (auto it = list->GetFirstItem(); it.isValid(); it++) out.push_back(it->archive);
    return out;
  };
  ASSERT_EQ(man->ArcCollectPartitions(t.top, slots, &visited), 0u);
  ASSERT_NE(slots[0], nullptr);
  ASSERT_NE(slots[1], nullptr);
  // Listed at the head: the newest first.
  EXPECT_EQ(listed(slots[0]), (std::vector<CArchive*>{t.logical, t.extended, t.second, t.first}));
  EXPECT_EQ(listed(slots[1]), std::vector<CArchive*>{t.other});
  for (uint32_t i = 2; i < CStubMan::kArcDiskSlots; ++i) EXPECT_EQ(slots[i], nullptr) << i;
  ASSERT_EQ(man->ArcCollectPartitions(t.top, slots, &visited), 0u);
  EXPECT_EQ(slots[0]->GetEntries(), 4u);
  EXPECT_EQ(slots[1]->GetEntries(), 1u);
  for (CArcList*& list : slots) delete std::exchange(list, nullptr);

  EXPECT_EQ(man->ArcCollectPartitions(nullptr, slots, nullptr), JRV_E_INVALID_ARCHIVE);
  TreeArchive* disk = Listed(ARC_KIND_DISK);
  Child(disk, ARC_KIND_PARTITION, 126, 63);
  TreeArchive* beyond = Child(disk, ARC_KIND_PARTITION, 127, 63);
  EXPECT_EQ(man->ArcCollectPartitions(disk, slots, nullptr), JRV_E_BAD_PARAMETER);
  ASSERT_NE(slots[126], nullptr);
  EXPECT_EQ(slots[126]->GetEntries(), 1u);
  for (CArcList* list : slots) EXPECT_TRUE(!list || !list->Present(beyond));
  for (CArcList*& list : slots) delete std::exchange(list, nullptr);

  // A member whose record cannot be read ends the walk with its reason.
  TreeArchive* top = Listed(ARC_KIND_COMPOUND);
  TreeArchive* broken = Child(top, ARC_KIND_DISK);
  Child(broken, ARC_KIND_PARTITION, 0, 63);
  broken->infoStatus = 0x700B;
  EXPECT_EQ(man->ArcCollectPartitions(top, slots, nullptr), 0x700Bu);
  EXPECT_EQ(slots[0], nullptr);
}

TEST_F(ArcSupport, ClearingTheSeveralDiscsFlagStartsTheDiscCountAfresh) {
  CStubMan::SetArcBackupQbfComplex(0);
  OBR_CountFinishedDisc();
  OBR_CountFinishedDisc();
  CStubMan::SetArcBackupQbfComplex(1);
  EXPECT_EQ(CStubMan::IsArcBackupQbfComplex(), 1);
  EXPECT_EQ(OBR_GetCurrentDiskNum(), 2u);
  CStubMan::SetArcBackupQbfComplex(0);
  EXPECT_EQ(CStubMan::IsArcBackupQbfComplex(), 0);
  EXPECT_EQ(OBR_GetCurrentDiskNum(), 0u);
  // The engine starts with the flag clear.
  CStubMan::SetArcBackupQbfComplex(1);
  ASSERT_EQ(StartBare(), 0u);
  EXPECT_EQ(CStubMan::IsArcBackupQbfComplex(), 0);
}

// Two disks: an MBR disk with a FAT16 partition, the hidden backup
// partition (type bc) and a Linux one; and the demo disk (FAT32, HFS+,
// NTFS).
class ArcSupportDisks : public ArcSupport {
 protected:
  static constexpr uint64_t kFat16 = 2048, kKist = 34816, kLinux = 55296;
  void SetUp() override {
    ArcSupport::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string mbr = work_.file("mbr.img"), fat = work_.file("fat16.part");
    int st = 0;
    const std::string out =
        vxscan::Sh("truncate -s 64M '" + mbr +
                       "' && printf 'label: dos\\nstart=2048, size=32768, type=6\\nstart=34816, "
                       "size=20480, type=bc\\nstart=55296, size=20480, type=83\\n' | sfdisk -q "
                       "--no-reread --no-tell-kernel '" +
                       mbr + "' && truncate -s 16M '" + fat + "' && mkfs.fat -F 16 -h 2048 '" +
                       fat + "' >/dev/null",
                   &st);
    ASSERT_EQ(st, 0) << out;
    ASSERT_TRUE(vxtest::PutFileAt(fat, mbr, kFat16 * 512));
    const std::string demo = work_.file("demo.img");
    ASSERT_EQ(vxstub::CopyDemoDisk(demo), "");
    ASSERT_EQ(Start(mbr + ":" + demo), 0u);
    saved_ = EngineSettings::m_Layout.flag(LF_BK_AS_USUAL_VOLUME);
  }
  void TearDown() override {
    EngineSettings::m_Layout.setFlag(LF_BK_AS_USUAL_VOLUME, saved_);
    ArcSupport::TearDown();
  }
  static CPartition* Part(uint64_t handle) {
    return CPartition::FromObject(ObjectFromHandle(handle));
  }
  // A backup block of the object into the partition; the identifiers are
  // those of the objects.
  std::vector<uint8_t> Backup(uint64_t source, uint64_t holder, uint32_t flags) {
    std::vector<uint8_t> b(sizeof(_BACKUP_INFO) + 1, 0);
    auto* info = reinterpret_cast<_BACKUP_INFO*>(b.data());
    info->length = static_cast<uint32_t>(b.size());
    info->sourceHandle = source;
    info->targetPartHandle = holder;
    info->flags = flags;
    return b;
  }
  uint32_t Check(std::vector<uint8_t>& b) {
    return CStubMan::m_pMan->ArcCheckBackupToItself(reinterpret_cast<_BACKUP_INFO*>(b.data()), 0);
  }
  bool saved_ = false;
};

TEST_F(ArcSupportDisks, ABackupOntoWhatItBacksUpIsRefused) {
  const uint64_t disk0 = Disk(0), disk1 = Disk(1);
  const uint64_t fat = PartAt(disk0, kFat16), kist = PartAt(disk0, kKist),
                 linux = PartAt(disk0, kLinux), ntfs = PartAt(disk1, vxscan::kDemoWin);
  ASSERT_TRUE(Part(kist) && Part(kist)->IsBackupKist());
  ASSERT_FALSE(Part(linux)->IsBackupKist());
  struct Case {
    const char* what;
    uint64_t source, holder;
    uint32_t flags;
    bool kistIsUsual;
    uint32_t want;
  };
  constexpr uint32_t kSelf = JRV_E_BACKUP_TO_ITSELF;
  const Case cases[] = {
      {"disk to its hidden backup partition", disk0, kist, 0, false, 0},
      {"the same, the partition taken as any", disk0, kist, 0, true, kSelf},
      {"disk to one of its partitions", disk0, linux, 0, false, kSelf},
      {"its first track only", disk0, linux, BACKUP_FIRST_TRACK, false, 0},
      {"its boot record only", disk0, linux, BACKUP_MBR, true, 0},
      {"its layout only", disk0, fat, BACKUP_LAYOUT, false, 0},
      {"disk to another disk", disk0, ntfs, 0, true, 0},
      {"partition to itself", fat, fat, 0, false, kSelf},
      {"partition to its neighbour", fat, linux, 0, false, 0},
      {"partition to another disk", ntfs, fat, 0, false, 0},
      {"no holder", disk0, 0, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineSettings::m_Layout.setFlag(LF_BK_AS_USUAL_VOLUME, c.kistIsUsual);
    std::vector<uint8_t> b = Backup(c.source, c.holder, c.flags);
    EXPECT_EQ(Check(b), c.want);
  }

  // Objects named by identifier when their handles name nothing.
  auto* gone = new TreeArchive(ARC_KIND_DISK);
  const uint64_t dead = HandleOf(gone);
  delete gone;
  std::vector<uint8_t> b = Backup(dead, 0, 0);
  auto* info = reinterpret_cast<_BACKUP_INFO*>(b.data());
  const ObjID_tag fatId = IdOf(fat);
  std::memcpy(&info->sourceId, &fatId, sizeof fatId);
  std::memcpy(&info->targetPartId, &fatId, sizeof fatId);
  EXPECT_EQ(Check(b), kSelf);
  const ObjID_tag linuxId = IdOf(linux);
  std::memcpy(&info->targetPartId, &linuxId, sizeof linuxId);
  EXPECT_EQ(Check(b), 0u);
  // No source at all.
  b = Backup(dead, fat, 0);
  const uint32_t none = Check(b);
  EXPECT_NE(none, 0u);
  EXPECT_NE(none, kSelf);
}

TEST_F(ArcSupportDisks, TheLargestFileFollowsTheFileSystem) {
  const uint64_t disk0 = Disk(0), disk1 = Disk(1);
  struct Case {
    uint64_t part;
    uint64_t want;
  };
  constexpr uint64_t kAll = ~uint64_t{0};
  const Case cases[] = {
      {PartAt(disk0, kFat16), 0x7FFFFE00},
      {PartAt(disk1, vxscan::kDemoEfi), 0xFFFFFE00},
      {PartAt(disk1, vxscan::kDemoWin), kAll},
      {PartAt(disk1, vxscan::kDemoMac), kAll},
      {PartAt(disk0, kLinux), kAll},
      {disk0, kAll},  // a disk is no partition
      {0, kAll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    EXPECT_EQ(stub1GetMaxFileSizeBytes(c.part, nullptr), c.want);
    EXPECT_EQ(CStubMan::m_pMan->GetMaxFileSizeBytes(Part(c.part), "x"), c.want);
  }
  const uint64_t fat = PartAt(disk0, kFat16);
  stubDone();
  EXPECT_EQ(stub1GetMaxFileSizeBytes(fat, nullptr), kAll);
}

// The loan of a partition's RW block lasts as long as its owner.
TEST_F(ArcSupportDisks, AnOwnedRWBlockGoesBackWithItsOwner) {
  CPartition* fat = Part(PartAt(Disk(0), kFat16));
  ASSERT_NE(fat, nullptr);
  {
    AutoRWBlock none;
    EXPECT_EQ(none.GetRWBlockFromPartition(nullptr), JRV_E_BAD_PARAMETER);
    EXPECT_EQ(static_cast<OMVL::CRWBlock*>(none), nullptr);
    AutoRWBlock owner;
    ASSERT_EQ(owner.GetRWBlockFromPartition(fat), 0u);
    EXPECT_NE(static_cast<OMVL::CRWBlock*>(owner), nullptr);
    EXPECT_EQ(fat->GetVolumeRWBlockRefsNumber(), 1u);
    // Taken again: the first loan goes back first.
    ASSERT_EQ(owner.GetRWBlockFromPartition(fat), 0u);
    EXPECT_EQ(fat->GetVolumeRWBlockRefsNumber(), 1u);
  }
  EXPECT_EQ(fat->GetVolumeRWBlockRefsNumber(), 0u);
}

}  // namespace
}  // namespace arcsupport_test
