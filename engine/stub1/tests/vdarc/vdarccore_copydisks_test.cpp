// SPDX-License-Identifier: GPL-2.0-or-later
// The copy between real and container disks over models made by hand: the
// checks of its arguments and pairs, the raw-copy decision with the host's
// answers, the structure compare of dynamic pairs, and the request the
// basic disks' copy hands the disk copier (caught before it runs), with
// the descriptors and the exact task-log lines it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/copylink.h"
#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/capturelog.h"
#include "engine/stub1/tests/model_fixture.h"
#include "engine/stub1/vdarc/vdarccore_copydisks.h"
#include "engine/stub1/vdarc/vdarchandles.h"
#include "mirel/settings/layout.h"
#include "prim/byteorder.h"

namespace copydisks_test {
namespace {

using namespace VD_ArcCore;

constexpr uint64_t kGiB = 1ull << 21;  // sectors

// The disk copier as the tests stand it in: it keeps every request it is
// handed and names, for each entry, the partition `made` gives.
struct FakeCopier {
  std::vector<std::vector<uint8_t>> requests;
  JRV_STATUS answer = JRV_OK;
  std::function<CPartition*(CPartition* source)> made;
};
FakeCopier* g_copier = nullptr;

JRV_STATUS FakeCopyDisk(CComputer*, ACT_COPY_DISK_IOSTRUCT* r, uint32_t length) {
  auto* entries = reinterpret_cast<COPY_PARTITION_INFO*>(r + 1);
  for (uint32_t i = 0; i < r->partitionsNumber && g_copier->made; ++i) {
    auto* source = static_cast<CPartition*>(ObjectFromHandle(entries[i].sourceHandle));
    CPartition* target = g_copier->made(source);
    entries[i].createdHandle = target ? HandleOf(target) : 0;
  }
  const auto* b = reinterpret_cast<const uint8_t*>(r);
  g_copier->requests.emplace_back(b, b + length);
  return g_copier->answer;
}

// The host's answers to the raw-copy question, and what it was asked.
struct RawHost {
  int32_t answer = 0;
  int asked = 0;
  std::string text;
  uint32_t style = 0;
};
RawHost* g_host = nullptr;

int32_t AnswerRaw(uint32_t code, void* data) {
  if (code != CRITANS_MESSAGE_BOX || !g_host) return 0;
  const auto* q = static_cast<const MESSAGE_BOX_QUESTION*>(data);
  ++g_host->asked;
  g_host->text = q->text;
  g_host->style = q->style;
  return g_host->answer;
}

const ACT_COPY_DISK_IOSTRUCT& RequestOf(const std::vector<uint8_t>& block) {
  return *reinterpret_cast<const ACT_COPY_DISK_IOSTRUCT*>(block.data());
}
const COPY_PARTITION_INFO& EntryOf(const std::vector<uint8_t>& block, uint32_t i) {
  return reinterpret_cast<const COPY_PARTITION_INFO*>(block.data() +
                                                      sizeof(ACT_COPY_DISK_IOSTRUCT))[i];
}

class CopyDisks : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    savedLink_ = g_copyLink;
    g_copyLink.copyDiskEx = &FakeCopyDisk;
    g_copier = &copier_;
    savedCritAns_ = CritAns;
    CritAns = &AnswerRaw;
    g_host = &host_;
    savedLayout_ = std::make_unique<t_Layout>(EngineSettings::m_Layout);
    savedWrite_ = CBaseObj::m_writeEnable;
    CBaseObj::m_writeEnable = 0;
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = savedWrite_;
    EngineSettings::m_Layout = *savedLayout_;
    CritAns = savedCritAns_;
    g_host = nullptr;
    g_copier = nullptr;
    g_copyLink = savedLink_;
    ModelTest::TearDown();
  }

  static _VDPartBDesc* PartDesc(PtrsList<_VDPartBDesc>& list, CPartition* p, uint8_t flags = 0) {
    auto* d = new _VDPartBDesc;
    d->source.diskNumber = p->GetDiskNumber();
    d->source.firstSector = p->GetStart();
    d->flags = flags;
    list.addToTail(d);
    return d;
  }
  static _VDPartRDesc* RestoreDesc(PtrsList<_VDPartRDesc>& list, CPartition* p, uint8_t flags = 0) {
    auto* d = new _VDPartRDesc;
    d->disk_number = p->GetDiskNumber();
    d->start = p->GetStart();
    d->flags = flags;
    list.addToTail(d);
    return d;
  }
  static _VDDiskBDesc* DiskDesc(PtrsList<_VDDiskBDesc>& list, uint32_t number) {
    auto* d = new _VDDiskBDesc;
    d->source.diskNumber = number;
    list.addToTail(d);
    return d;
  }

  // A backup of one pair with the fixture's lists.
  CopyDisksOptions Backup(CDisk** real, CDisk** container) {
    CopyDisksOptions o;
    o.computer = comp_;
    o.log = &log_;
    o.count = 1;
    o.real_disks = real;
    o.container_disks = container;
    o.backup = true;
    o.disk_descs = &disks_;
    o.part_descs = &parts_;
    o.hb_options = 5;
    return o;
  }
  CopyDisksOptions Restore(CDisk** real, CDisk** container) {
    CopyDisksOptions o;
    o.computer = comp_;
    o.log = &log_;
    o.count = 1;
    o.real_disks = real;
    o.container_disks = container;
    o.restore_descs = &restores_;
    o.targets = &targets_;
    o.hb_options = 5;
    return o;
  }

  CDynamicVolume* Piece(CDisk* disk, uint64_t first, const _GUID& volume, uint32_t type = 0) {
    auto* p = new CDynamicVolume(7);
    Make(p, disk, 0x42, first, first + 2047, PART_FLAG_PRIMARY | vxtest::kNoSlotBits);
    EXPECT_EQ(p->SetVolumeGUID(&volume), JRV_OK);
    p->SetDynType(type);
    EXPECT_EQ(disk->AppendPartition(p), 0u);
    return p;
  }
  CDisk* DynamicDisk(uint32_t number) {
    CDisk* disk = AddDisk(number);
    disk->SetDynamic(1);
    return disk;
  }

  FakeCopier copier_;
  RawHost host_;
  vxtest::CaptureLog log_;
  PtrsList<_VDDiskBDesc> disks_;
  PtrsList<_VDPartBDesc> parts_;
  PtrsList<_VDPartRDesc> restores_;
  PtrsList<_VDTargetRDesc> targets_;
  CopyLink savedLink_;
  CRITANS_PROC savedCritAns_ = nullptr;
  std::unique_ptr<t_Layout> savedLayout_;
  int savedWrite_ = 0;
};

TEST_F(CopyDisks, ArgumentsThatCannotCarryTheCopyAreRefusedBeforeAnyDiskIsRead) {
  CDisk* d0 = AddDisk(0);
  CDisk* d1 = AddDisk(1);
  CDisk* real[] = {d0};
  CDisk* container[] = {d1};
  CDisk* none[] = {nullptr};
  auto* bare = new CComputer;  // no operation manager
  std::unique_ptr<CComputer> owned(bare);
  struct Case {
    const char* name;
    void (*change)(CopyDisksOptions&, CDisk**, CComputer*);
    JRV_STATUS want;
  } cases[] = {
      {"no computer", [](CopyDisksOptions& o, CDisk**, CComputer*) { o.computer = nullptr; },
       JRV_E_BAD_COMPUTER},
      {"an increment that is no backup",
       [](CopyDisksOptions& o, CDisk**, CComputer*) {
         o.backup = false;
         o.increment = true;
       },
       JRV_E_BAD_PARAMETER},
      {"a backup without disk descriptors",
       [](CopyDisksOptions& o, CDisk**, CComputer*) { o.disk_descs = nullptr; },
       JRV_E_BAD_PARAMETER},
      {"a backup without partition descriptors",
       [](CopyDisksOptions& o, CDisk**, CComputer*) { o.part_descs = nullptr; },
       JRV_E_BAD_PARAMETER},
      {"a restore without restore descriptors",
       [](CopyDisksOptions& o, CDisk**, CComputer*) { o.backup = false; }, JRV_E_BAD_PARAMETER},
      {"pairs without their arrays",
       [](CopyDisksOptions& o, CDisk**, CComputer*) { o.real_disks = nullptr; },
       JRV_E_BAD_PARAMETER},
      {"a computer without manager",
       [](CopyDisksOptions& o, CDisk**, CComputer* c) { o.computer = c; }, JRV_E_NO_STUB_MANAGER},
      {"a backup pair without its real disk",
       [](CopyDisksOptions& o, CDisk** n, CComputer*) { o.real_disks = n; }, JRV_E_BAD_PARAMETER},
      {"a backup pair without its container",
       [](CopyDisksOptions& o, CDisk** n, CComputer*) { o.container_disks = n; },
       JRV_E_BAD_PARAMETER},
      {"an increment passes over a pair without its real disk",
       [](CopyDisksOptions& o, CDisk** n, CComputer*) {
         o.increment = true;
         o.real_disks = n;
       },
       JRV_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyDisksOptions o = Backup(real, container);
    c.change(o, none, bare);
    EXPECT_EQ(VD_ArcCore_CopyDisks(o), c.want);
    EXPECT_TRUE(copier_.requests.empty());
  }
}

// The size check: a container one sector short is refused with its line,
// the copier never runs; an increment does not check sizes.
TEST_F(CopyDisks, ABackupOntoASmallerContainerIsRefusedBeforeTheCopy) {
  CDisk* d0 = AddDisk(0, DISK_STYLE_MBR, -1, 2 * kGiB);
  AddPrimary(d0, 0x07, 2048, 4095);
  CDisk* d1 = AddDisk(1, DISK_STYLE_MBR, -1, 2 * kGiB - 1);
  CDisk* real[] = {d0};
  CDisk* container[] = {d1};
  DiskDesc(disks_, 0);
  EXPECT_EQ(VD_ArcCore_CopyDisks(Backup(real, container)), JRV_E_DISK_TOO_SMALL);
  EXPECT_EQ(log_.Text(),
            "Prepare to copy basic mbr disk 0 (2 GB) to disk 1 (1 GB) (1 of 1) ... Ok\n"
            "\n!!!Size of the target disk 1 (1 GB) is less than source disk 0 (2 GB) ... Failed "
            "(Result = 0x11133)\n");
  EXPECT_TRUE(copier_.requests.empty());
  EXPECT_EQ(uint32_t{disks_.getAt(0)->target.diskNumber}, 0u);
}

// The answers of the host to the raw question, and the policies that do
// without it.
TEST_F(CopyDisks, TheRawDecisionFollowsThePolicyAndRemembersTheAnswersForAll) {
  CDisk* d0 = AddDisk(7);
  CPartition* raw = AddPrimary(d0, 0x83, 2048, 4095);  // no file system: a sector copy
  const RawCopyQuestion q{3, 7, 0x83};
  struct Case {
    const char* name;
    RawPolicy policy;
    bool increment, planning, passed;
    int32_t answer;
    bool refused;
    int asked;
    RawPolicy after;
  } cases[] = {
      {"ask, no", RawPolicy::Ask, false, false, true, 0, true, 1, RawPolicy::Ask},
      {"ask, yes", RawPolicy::Ask, false, false, true, 1, false, 1, RawPolicy::Ask},
      {"ask, yes to all", RawPolicy::Ask, false, false, true, 2, false, 1, RawPolicy::Process},
      {"ask, no to all", RawPolicy::Ask, false, false, true, 3, true, 1, RawPolicy::Skip},
      {"ask, another answer is no consent", RawPolicy::Ask, false, false, true, 7, true, 1,
       RawPolicy::Ask},
      {"ask, a host's error is no consent", RawPolicy::Ask, false, false, true, -1, true, 1,
       RawPolicy::Ask},
      {"process", RawPolicy::Process, false, false, true, 0, false, 0, RawPolicy::Process},
      {"skip", RawPolicy::Skip, false, false, true, 1, true, 0, RawPolicy::Skip},
      {"an increment never copies raw", RawPolicy::Process, true, false, true, 1, true, 0,
       RawPolicy::Process},
      {"the planning run never refuses", RawPolicy::Skip, false, true, true, 0, false, 0,
       RawPolicy::Skip},
      {"a partition not passed is never asked about", RawPolicy::Ask, false, false, false, 0, false,
       0, RawPolicy::Ask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_ = RawHost{};
    host_.answer = c.answer;
    CopyDisksOptions o;
    o.backup = true;
    o.increment = c.increment;
    o.raw_policy = c.policy;
    CopyDisksContext ctx(o);
    ctx.write_enabled = !c.planning;
    const RawCopyDecision d = VD_ArcCore_DecideRawCopy(ctx, raw, c.passed, q);
    EXPECT_TRUE(d.raw);
    EXPECT_EQ(d.refused, c.refused);
    EXPECT_EQ(host_.asked, c.asked);
    EXPECT_EQ(ctx.raw_policy, c.after);
    if (c.asked) {
      EXPECT_EQ(host_.text,
                "Raw processing is needed for Volume 3 on Disk 7 (Partition ID - 0x83).\nDo you "
                "want to process this volume?");
      EXPECT_EQ(host_.style, 0xD8000000u);
    }
    // After a "to all" answer the next partition is not asked about.
    if (c.answer == 2 || c.answer == 3) {
      host_.asked = 0;
      EXPECT_EQ(VD_ArcCore_DecideRawCopy(ctx, raw, true, q).refused, c.refused);
      EXPECT_EQ(host_.asked, 0);
    }
  }
}

// The planning run of a backup of an MBR disk: the disk's own options, the
// two partitions chosen (one of them logical, by files), the one not
// passed and the one without descriptor skipped, the descriptors and the
// log as the copier leaves them.
TEST_F(CopyDisks, ABasicBackupHandsTheCopierTheChosenPartitionsAndRecordsTheOutcome) {
  CDisk* s = AddDisk(0);
  CPartition* p1 = AddPrimary(s, 0x07, 2048, 4095);
  CPartition* p2 = AddPrimary(s, 0x83, 4096, 8191);
  CPartition* p3 = AddPrimary(s, 0x07, 8192, 10239);
  CExtendedPartition* ext = AddExtended(s, 10240, 20479);
  CPartition* l1 = AddLogical(ext, s, 0x07, 12288, 14335);
  CDisk* t = AddDisk(1);
  CPartition* tp1 = AddPrimary(t, 0x07, 2048, 4095);
  CExtendedPartition* text = AddExtended(t, 10240, 20479);
  CPartition* tl1 = AddLogical(text, t, 0x07, 12288, 14335);
  copier_.made = [&](CPartition* from) -> CPartition* {
    return from == p1 ? tp1 : from == l1 ? tl1 : nullptr;
  };
  _VDDiskBDesc* disk = DiskDesc(disks_, 0);
  _VDPartBDesc* d1 = PartDesc(parts_, p1);
  d1->exclude_list = 11;
  d1->exclude_writer_list = 12;
  _VDPartBDesc* d2 = PartDesc(parts_, p2, VDPB_NOT_COPIED);
  _VDPartBDesc* dl = PartDesc(parts_, l1, VDPB_FILES);
  dl->file_mask_list = 13;
  _VDPartBDesc* dext = PartDesc(parts_, ext);

  CDisk* real[] = {s};
  CDisk* container[] = {t};
  CopyDisksOptions o = Backup(real, container);
  o.exclude_list = 21;
  o.exclude_writer_list = 22;
  o.extra_masks = "/archives/*";
  ASSERT_EQ(VD_ArcCore_CopyDisks(o), JRV_OK);

  ASSERT_EQ(copier_.requests.size(), 1u);
  const std::vector<uint8_t>& block = copier_.requests[0];
  const ACT_COPY_DISK_IOSTRUCT& r = RequestOf(block);
  // Room for the four partitions that are not free space.
  ASSERT_EQ(block.size(), 6155u + 3 * 232u);
  EXPECT_EQ(le::get<uint32_t>(block.data()), block.size());
  EXPECT_EQ(uint64_t{r.sourceHandle}, HandleOf(s));
  EXPECT_EQ(uint64_t{r.targetHandle}, HandleOf(t));
  EXPECT_EQ(uint16_t{r.flags}, 0x0020 | 0x1000 | 0x2000 | 0x4000 | 0x0040);
  EXPECT_EQ(uint32_t{r.HBOptions}, 5u);
  EXPECT_EQ(r.destinationAlignment, 2);
  EXPECT_EQ(uint64_t{r.diskExcludeMasks}, 21u);
  EXPECT_EQ(uint64_t{r.diskExcludeWriters}, 22u);
  const auto* extra =
      static_cast<const char*>(CustomListStore::GetCustomList(r.furtherExcludeMasks));
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(std::string(extra, 13), std::string("/archives/*\0\0", 13));
  ASSERT_EQ(uint32_t{r.partitionsNumber}, 2u);
  EXPECT_EQ(uint64_t{EntryOf(block, 0).sourceHandle}, HandleOf(p1));
  EXPECT_EQ(uint16_t{EntryOf(block, 0).flags}, COPYPART_USE_VSS);
  EXPECT_EQ(uint64_t{EntryOf(block, 0).excludeMasks}, 11u);
  EXPECT_EQ(uint64_t{EntryOf(block, 0).excludeWriters}, 12u);
  EXPECT_EQ(uint64_t{EntryOf(block, 1).sourceHandle}, HandleOf(l1));
  EXPECT_EQ(uint16_t{EntryOf(block, 1).flags}, COPYPART_USE_VSS | COPYPART_FILES);
  EXPECT_EQ(uint64_t{EntryOf(block, 1).fileMasks}, 13u);

  // The model's partitions carry no file system: copied sector by sector.
  EXPECT_EQ(d1->flags, VDPB_PROCESSED | VDPB_RAW);
  EXPECT_EQ(uint64_t{d1->target.firstSector}, 2048u);
  EXPECT_EQ(uint32_t{d1->target.diskNumber}, 1u);
  EXPECT_EQ(d2->flags, VDPB_PROCESSED | VDPB_NOT_COPIED | VDPB_RAW);
  EXPECT_EQ(uint64_t{d2->target.firstSector}, 0u);
  EXPECT_EQ(dl->flags, VDPB_PROCESSED | VDPB_RAW | VDPB_FILES);
  EXPECT_EQ(uint64_t{dl->target.firstSector}, 12288u);
  // A logical partition was copied: the extended one is, with its target.
  EXPECT_EQ(dext->flags, VDPB_PROCESSED);
  EXPECT_EQ(uint64_t{dext->target.firstSector}, 10240u);
  EXPECT_EQ(uint32_t{disk->target.diskNumber}, 1u);

  const auto n = [](CPartition* p) { return std::to_string(p->GetPartNumber()); };
  EXPECT_EQ(log_.Text(),
            "Prepare to copy basic mbr disk 0 (1 GB) to disk 1 (1 GB) (1 of 1) ... Ok\n"
            "Copy basic partition " +
                n(p1) +
                " of disk 0 ... Ok\n"
                "Copy basic partition " +
                n(p2) +
                " of disk 0 ... Skipped (Not passed to process)\n"
                "!!!Error: Try to internal find descriptor of partition (disk 0, start 0x8192) "
                "... Failed (Result = 0x10010)\n"
                "Copy basic partition " +
                n(p3) +
                " of disk 0 ... Skipped (Not passed to process)\n"
                "Copy basic partition " +
                n(l1) +
                " of disk 0 ... Ok\n"
                "Copy basic disk 0 to disk 1 (1 of 1) ... Ok\n");
}

// What the copier's answer leaves: its failure passes through with the
// descriptors already marked but no target; a chosen partition it made no
// copy of is an internal error; an extended partition whose logical copy
// has nowhere to go is one too.
TEST_F(CopyDisks, TheCopiersOutcomeDecidesTheTargetHandlesAndTheExtendedPartition) {
  struct Case {
    const char* name;
    JRV_STATUS copier;
    bool makes, targetExtended, chooseLogical;
    JRV_STATUS want;
    const char* lastLine;
    uint8_t extFlags;
    uint64_t extTarget;
  } cases[] = {
      {"the copier fails", 0x1001B, true, true, true, 0x1001B,
       "\n!!!Error: Copy basic disk 0 to disk 1 (1 of 1) ... Failed (Result = 0x1001b)\n", 0, 0},
      {"no copy made", JRV_OK, false, true, true, JRV_E_INTERNAL,
       "!!!Error: Internal try to get target partition for source partition {p1} of disk 0 ... "
       "Failed (Result = 0x10022)\n",
       0, 0},
      {"a logical copy without extended target", JRV_OK, true, false, true,
       JRV_E_EXTENDED_NOT_FOUND,
       "\n!!!Error: Internal try to get target extended partition of disk 1 ... Failed (Result = "
       "0x10007)\n",
       0, 0},
      {"no logical chosen, no extended target", JRV_OK, true, false, false, JRV_OK,
       "Copy basic disk 0 to disk 1 (1 of 1) ... Ok\n", VDPB_PROCESSED | VDPB_NOT_COPIED, 0},
      {"no logical chosen, an extended target", JRV_OK, true, true, false, JRV_OK,
       "Copy basic disk 0 to disk 1 (1 of 1) ... Ok\n", VDPB_PROCESSED | VDPB_NOT_COPIED, 10240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDisk* s = AddDisk(0);
    CPartition* p1 = AddPrimary(s, 0x07, 2048, 4095);
    CExtendedPartition* ext = AddExtended(s, 10240, 20479);
    CPartition* l1 = AddLogical(ext, s, 0x07, 12288, 14335);
    CDisk* t = AddDisk(1);
    CPartition* tp1 = AddPrimary(t, 0x07, 2048, 4095);
    CPartition* tl1 = nullptr;
    if (c.targetExtended) tl1 = AddLogical(AddExtended(t, 10240, 20479), t, 0x07, 12288, 14335);
    copier_ = FakeCopier{};
    copier_.answer = c.copier;
    if (c.makes)
      copier_.made = [&](CPartition* from) { return from == p1 ? tp1 : tl1 ? tl1 : tp1; };
    disks_.clear();
    parts_.clear();
    log_.text_.clear();
    DiskDesc(disks_, 0);
    _VDPartBDesc* d1 = PartDesc(parts_, p1);
    PartDesc(parts_, l1, c.chooseLogical ? 0 : VDPB_NOT_COPIED);
    _VDPartBDesc* dext = PartDesc(parts_, ext);
    CDisk* real[] = {s};
    CDisk* container[] = {t};
    EXPECT_EQ(VD_ArcCore_CopyDisks(Backup(real, container)), c.want);
    ASSERT_EQ(copier_.requests.size(), 1u);
    std::string last = c.lastLine;
    if (const size_t at = last.find("{p1}"); at != std::string::npos)
      last.replace(at, 4, std::to_string(p1->GetPartNumber()));
    const std::string& text = log_.Text();
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), last.size())), last) << text;
    // Chosen before the copier ran, whatever it did.
    EXPECT_EQ(d1->flags & (VDPB_PROCESSED | VDPB_NOT_COPIED), VDPB_PROCESSED);
    EXPECT_EQ(uint64_t{d1->target.firstSector},
              c.want == JRV_OK || c.want == JRV_E_EXTENDED_NOT_FOUND ? 2048u : 0u);
    EXPECT_EQ(dext->flags, c.extFlags);
    EXPECT_EQ(uint64_t{dext->target.firstSector}, c.extTarget);
    comp_->DeleteDisksList();
  }
}

// A disk whose partitions are all left out, and one with none: the copier
// is not called, the disk descriptor still names its container.
TEST_F(CopyDisks, ADiskWithNothingToCopyIsSkippedButItsDescriptorNamesTheContainer) {
  CDisk* s = AddDisk(0);
  CPartition* p1 = AddPrimary(s, 0x07, 2048, 4095);
  CDisk* empty = AddDisk(2);
  CDisk* t = AddDisk(1);
  CDisk* t3 = AddDisk(3);
  _VDDiskBDesc* d0 = DiskDesc(disks_, 0);
  _VDDiskBDesc* d2 = DiskDesc(disks_, 2);
  PartDesc(parts_, p1, VDPB_NOT_COPIED);
  CDisk* real[] = {s, empty};
  CDisk* container[] = {t, t3};
  CopyDisksOptions o = Backup(real, container);
  o.count = 2;
  ASSERT_EQ(VD_ArcCore_CopyDisks(o), JRV_OK);
  EXPECT_TRUE(copier_.requests.empty());
  EXPECT_EQ(uint32_t{d0->target.diskNumber}, 1u);
  EXPECT_EQ(uint32_t{d2->target.diskNumber}, 3u);
  const std::string n = std::to_string(p1->GetPartNumber());
  EXPECT_EQ(log_.Text(),
            "Prepare to copy basic mbr disk 0 (1 GB) to disk 1 (1 GB) (1 of 2) ... Ok\n"
            "Prepare to copy basic mbr disk 2 (1 GB) to disk 3 (1 GB) (2 of 2) ... Ok\n"
            "Copy basic partition " +
                n +
                " of disk 0 ... Skipped (Not passed to process)\n"
                "Copy basic disk 0 to disk 1 (1 of 2) ... Skipped (cause no one partition is "
                "selected)\n"
                "Copy basic disk 2 to disk 3 (2 of 2) ... Skipped (cause no one partition is "
                "present)\n");
}

// The restore's request: where the copy lands by the target descriptor,
// and the partitions' own sizes and dedup options.
TEST_F(CopyDisks, ARestoreRequestFollowsItsTargetDescriptor) {
  constexpr uint16_t kKeep = COPYDISK_KEEP_LAYOUT;
  const _GUID diskGuid = vxtest::GuidOfWords(1, 2, 3, 4);
  const _GUID otherGuid = vxtest::GuidOfWords(5, 6, 7, 8);
  struct Case {
    const char* name;
    uint8_t targetFlags;  // VDTR_*; 0xFF: no target descriptor
    uint64_t newStart, newSize;
    bool sameGuid, metadata;
    uint16_t flags;
    uint8_t alignment;
    uint64_t start, size;
    uint16_t firstEntry;
    // The disk the archive was made of is still in the computer.
    bool original = true;
  } cases[] = {
      {"no target descriptor: the layout is kept", 0xFF, 0, 0, false, false, kKeep, 2, 0, 0, 0},
      {"a descriptor asking nothing keeps the layout", 0, 0, 0, false, false, kKeep, 2, 0, 0, 0},
      {"a new start", 0, 4096, 0, false, false, 0, 1, 4096, 0, 0},
      {"a proportional resize", VDTR_RESIZE, 0, 100000, false, false, COPYDISK_RESIZE_PROPORTIONALY,
       1, 0, 100000, COPYPART_RESIZE},
      {"a new layout", VDTR_RELAYOUT, 0, 0, false, false, 0, 1, 0, 0, 0},
      {"the same GPT disk keeps its volume identities", 0xFF, 0, 0, true, false,
       kKeep | COPYDISK_VOLUME_IDENTITY, 2, 0, 0, 0},
      {"metadata only", 0xFF, 0, 0, false, true, kKeep | COPYDISK_PLAIN | COPYDISK_NO_BOOT_FIXUPS,
       2, 0, 0, 0},
      {"the original gone: the restored disk takes the archived identifiers", 0xFF, 0, 0, false,
       false, kKeep | COPYDISK_DISK_IDENTITY | COPYDISK_VOLUME_IDENTITY, 2, 0, 0, 0, false},
  };
  _STUB_FILE_INFO index{};
  std::strcpy(index.path, "/backups/b1/b1.qfi");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineSettings::m_Layout.setFlagBits(LF_ALIGNMENT_MODE, 3, 1);
    CDisk* container = AddDisk(0, DISK_STYLE_GPT);
    container->SetDiskGUID(&diskGuid);
    CPartition* a = AddPrimary(container, 0x07, 2048, 4095);
    CPartition* b = AddPrimary(container, 0x07, 8192, 12287);
    CDisk* real = AddDisk(1, DISK_STYLE_GPT);
    real->SetDiskGUID(c.sameGuid ? &diskGuid : &otherGuid);
    if (c.original) AddDisk(2, DISK_STYLE_GPT)->SetDiskGUID(&diskGuid);
    copier_ = FakeCopier{};
    restores_.clear();
    targets_.clear();
    RestoreDesc(restores_, a, VDPR_BITLOCKER);
    _VDPartRDesc* rb = RestoreDesc(restores_, b, VDPR_DEDUP);
    rb->size = 5000;
    rb->guid.Set(0x1122334455667788ull);
    if (c.targetFlags != 0xFF) {
      ASSERT_EQ(VD_ArcCoreRestore_AddTarget(man_, &targets_, real, c.targetFlags & VDTR_RESIZE,
                                            c.targetFlags & VDTR_RELAYOUT, c.newStart, c.newSize,
                                            nullptr, nullptr),
                JRV_OK);
    }
    CDisk* reals[] = {real};
    CDisk* containers[] = {container};
    CopyDisksOptions o = Restore(reals, containers);
    o.metadata_only = c.metadata;
    o.index_file = &index;
    bool lost = false;
    o.bitlocker_lost = &lost;
    ASSERT_EQ(VD_ArcCore_CopyDisks(o), JRV_OK);
    ASSERT_EQ(copier_.requests.size(), 1u);
    const std::vector<uint8_t>& block = copier_.requests[0];
    const ACT_COPY_DISK_IOSTRUCT& r = RequestOf(block);
    // The dedup partition asks for the archive's index to be read.
    EXPECT_EQ(uint16_t{r.flags}, c.flags | COPYDISK_SOURCE_INDEX);
    EXPECT_EQ(r.destinationAlignment, c.alignment);
    EXPECT_EQ(uint64_t{r.NewStart}, c.start);
    EXPECT_EQ(uint64_t{r.NewSize}, c.size);
    EXPECT_EQ(uint32_t{r.HBOptions}, 0u);  // a restore reads no live volume
    EXPECT_STREQ(r.sourceIndex.path, index.path);
    ASSERT_EQ(uint32_t{r.partitionsNumber}, 2u);
    EXPECT_EQ(uint16_t{EntryOf(block, 0).flags}, c.firstEntry);
    EXPECT_EQ(uint64_t{EntryOf(block, 0).newSize}, 0u);
    // A partition's own size resizes it whatever the disk asks.
    EXPECT_EQ(uint16_t{EntryOf(block, 1).flags},
              COPYPART_RESIZE | COPYPART_DEDUP | COPYPART_DEDUP_RESTORE);
    EXPECT_EQ(uint64_t{EntryOf(block, 1).newSize}, 5000u);
    EXPECT_EQ(uint64_t{EntryOf(block, 1).sourceIndexSignature}, 0x1122334455667788ull);
    // The BitLocker partition is restored where nothing protects it.
    EXPECT_TRUE(lost);
    EXPECT_EQ(restores_.getAt(0)->flags, VDPR_BITLOCKER | VDPR_PROCESSED);
    comp_->DeleteDisksList();
  }
}

// "Hot processing" set to never: the copier is told to read cold.
TEST_F(CopyDisks, HotProcessingOffHandsTheCopierNoHotMode) {
  CDisk* s = AddDisk(0);
  CPartition* p = AddPrimary(s, 0x07, 2048, 4095);
  CDisk* t = AddDisk(1);
  CPartition* copy = AddPrimary(t, 0x07, 2048, 4095);
  copier_.made = [copy](CPartition*) { return copy; };
  DiskDesc(disks_, 0);
  PartDesc(parts_, p);
  CDisk* real[] = {s};
  CDisk* container[] = {t};
  for (const uint32_t hot : {0u, 5u}) {
    SCOPED_TRACE(hot);
    EngineSettings::m_Layout.setFlagBits(LF_HOT_PROCESSING, 3, hot);
    copier_.requests.clear();
    ASSERT_EQ(VD_ArcCore_CopyDisks(Backup(real, container)), JRV_OK);
    ASSERT_EQ(copier_.requests.size(), 1u);
    EXPECT_EQ(uint32_t{RequestOf(copier_.requests[0]).HBOptions}, hot ? 5u : 0u);
  }
}

// The structure compare over dynamic pairs: the volumes of each pair in
// step, by kind and identity; only first pieces are collected.
TEST_F(CopyDisks, TheDynamicStructureCompareAcceptsOnlyTheSameVolumes) {
  const _GUID a = vxtest::GuidOfWords(1, 2, 3, 4), b = vxtest::GuidOfWords(5, 6, 7, 8), zero{};
  enum Target { kSameVolume, kOtherGuid, kOtherType, kNoGuid, kBasicPartition, kExtraPiece };
  struct Case {
    const char* name;
    Target target;
    bool backup, planning;
    uint8_t notCopied;
    JRV_STATUS want;
    uint32_t volumes, toCopy;
  } cases[] = {
      {"the same volume", kSameVolume, true, false, 0, JRV_OK, 1, 1},
      {"the same volume, not copied", kSameVolume, true, false, VDPB_NOT_COPIED, JRV_OK, 1, 0},
      {"another volume GUID", kOtherGuid, true, false, 0, JRV_E_INTERNAL, 0, 0},
      {"another dynamic type", kOtherType, true, false, 0, JRV_E_INTERNAL, 0, 0},
      {"no volume GUID on either", kNoGuid, true, false, 0, JRV_E_INTERNAL, 0, 0},
      {"a basic partition against a volume", kBasicPartition, true, false, 0, JRV_E_INTERNAL, 0, 0},
      {"the target holds one more", kExtraPiece, true, false, 0, JRV_E_INTERNAL, 1, 1},
      {"a restore plans without the volumes it leaves", kOtherGuid, false, true, VDPR_NOT_COPIED,
       JRV_OK, 0, 0},
      {"a restore's real run compares them all", kOtherGuid, false, false, VDPR_NOT_COPIED,
       JRV_E_INTERNAL, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDisk* s = DynamicDisk(0);
    CDisk* t = DynamicDisk(1);
    CDynamicVolume* piece = Piece(s, 2048, c.target == kNoGuid ? zero : a, 1);
    switch (c.target) {
      case kSameVolume:
        Piece(t, 2048, a, 1);
        break;
      case kOtherGuid:
        Piece(t, 2048, b, 1);
        break;
      case kOtherType:
        Piece(t, 2048, a, 2);
        break;
      case kNoGuid:
        Piece(t, 2048, zero, 1);
        break;
      case kBasicPartition:
        AddPrimary(t, 0x07, 2048, 4095);
        break;
      case kExtraPiece:
        Piece(t, 2048, a, 1);
        Piece(t, 8192, b, 1);
        break;
    }
    parts_.clear();
    restores_.clear();
    log_.text_.clear();
    if (c.backup)
      PartDesc(parts_, piece, c.notCopied);
    else
      RestoreDesc(restores_, piece, c.notCopied);
    CDisk* real[] = {c.backup ? s : t};
    CDisk* container[] = {c.backup ? t : s};
    const CopyDisksOptions o = c.backup ? Backup(real, container) : Restore(real, container);
    CopyDisksContext ctx(o);
    ctx.man = man_;
    VD_ArcCore_SortPairs(ctx);
    ASSERT_EQ(ctx.dynamic_sources.getCount(), 1u);
    ctx.write_enabled = !c.planning;
    VD_ArcCore_CompareDynamicStructure(ctx);
    EXPECT_EQ(ctx.error, c.want);
    EXPECT_EQ(ctx.volumes, c.volumes);
    EXPECT_EQ(ctx.to_copy, c.toCopy);
    EXPECT_EQ(log_.Text(),
              c.want ? "\n!!!Error: Dynamic disks structure compare ... Failed (disk 0 and disk 1) "
                       "(Result = 0x10022)\n"
                     : "Dynamic disks structure compare ... Ok (" + std::to_string(c.volumes) +
                           " volumes to copy)\n\n");
    comp_->DeleteDisksList();
  }
}

// An LVM2 logical volume as the scan makes it: identified by its volume
// UUID (lvm2's text, in 40 bytes), never by a volume GUID.
class LvmPiece : public CDynamicVolume {
 public:
  explicit LvmPiece(const char* uuid) : CDynamicVolume(7) {
    std::strncpy(uuid_, uuid, sizeof uuid_ - 1);
  }
  bool IsLvm() override { return true; }
  const char* GetLvmVolumeUUID() const override { return uuid_; }

 private:
  char uuid_[40] = {};
};

// The structure compare of LVM volumes: the same volume on both sides has
// the same volume UUID and segment type; an LVM volume never pairs with
// an LDM volume, whatever their GUIDs, nor two LVM volumes without UUIDs.
TEST_F(CopyDisks, TheDynamicStructureCompareIdentifiesLvmVolumesByTheirUuid) {
  const char* const kVolume = "Hx2cTq-0a1B-c2D3-e4F5-g6H7-i8J9-k0L1mN";
  const char* const kOther = "Zz9yXw-8v7U-t6S5-r4Q3-p2O1-n0M9-l8K7jI";
  const _GUID guid = vxtest::GuidOfWords(1, 2, 3, 4);
  enum Kind { kLvm, kLdm };
  struct Side {
    Kind kind;
    const char* uuid;  // LVM only
    uint32_t type;
  };
  struct Case {
    const char* name;
    Side source, target;
    JRV_STATUS want;
  } cases[] = {
      {"the same volume", {kLvm, kVolume, 1}, {kLvm, kVolume, 1}, JRV_OK},
      {"another volume UUID", {kLvm, kVolume, 1}, {kLvm, kOther, 1}, JRV_E_INTERNAL},
      {"no UUID on either", {kLvm, "", 1}, {kLvm, "", 1}, JRV_E_INTERNAL},
      {"another segment type", {kLvm, kVolume, 1}, {kLvm, kVolume, 2}, JRV_E_INTERNAL},
      {"an LVM volume against an LDM one", {kLvm, kVolume, 1}, {kLdm, nullptr, 1}, JRV_E_INTERNAL},
      {"an LDM volume against an LVM one", {kLdm, nullptr, 1}, {kLvm, kVolume, 1}, JRV_E_INTERNAL},
  };
  auto piece = [&](CDisk* disk, const Side& side) -> CDynamicVolume* {
    if (side.kind == kLdm) return Piece(disk, 2048, guid, side.type);
    auto* p = new LvmPiece(side.uuid);
    Make(p, disk, 0x8E, 2048, 4095, PART_FLAG_PRIMARY | vxtest::kNoSlotBits);
    // The LDM identity is the same on both sides: only the UUID may count.
    EXPECT_EQ(p->SetVolumeGUID(&guid), JRV_OK);
    p->SetDynType(side.type);
    EXPECT_EQ(disk->AppendPartition(p), 0u);
    return p;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDisk* s = DynamicDisk(0);
    CDisk* t = DynamicDisk(1);
    CDynamicVolume* p = piece(s, c.source);
    CDynamicVolume* q = piece(t, c.target);
    parts_.clear();
    log_.text_.clear();
    PartDesc(parts_, p);
    CDisk* real[] = {s};
    CDisk* container[] = {t};
    const CopyDisksOptions o = Backup(real, container);
    CopyDisksContext ctx(o);
    ctx.man = man_;
    VD_ArcCore_SortPairs(ctx);
    ASSERT_EQ(ctx.dynamic_sources.getCount(), 1u);
    VD_ArcCore_CompareDynamicStructure(ctx);
    EXPECT_EQ(ctx.error, c.want);
    EXPECT_EQ(ctx.volumes, c.want ? 0u : 1u);
    if (!c.want) {
      EXPECT_EQ(ctx.source_volumes.getAt(0).get(), p);
      EXPECT_EQ(ctx.target_volumes.getAt(0).get(), q);
    }
    EXPECT_EQ(log_.Text(),
              c.want ? "\n!!!Error: Dynamic disks structure compare ... Failed (disk 0 and disk 1) "
                       "(Result = 0x10022)\n"
                     : "Dynamic disks structure compare ... Ok (1 volumes to copy)\n\n");
    comp_->DeleteDisksList();
  }
}

// A volume spanning two disks is one volume pair, taken at its first
// pieces, whichever disk pair the walk is at.
TEST_F(CopyDisks, ASpannedVolumeIsComparedOnceAtItsFirstPieces) {
  const _GUID spanned = vxtest::GuidOfWords(1, 2, 3, 4);
  CDisk* s0 = DynamicDisk(0);
  CDisk* s1 = DynamicDisk(1);
  CDisk* t2 = DynamicDisk(2);
  CDisk* t3 = DynamicDisk(3);
  CDynamicVolume* first = Piece(s0, 2048, spanned, 1);
  CDynamicVolume* second = Piece(s1, 2048, spanned, 1);
  CDynamicVolume* target = Piece(t2, 2048, spanned, 1);
  Piece(t3, 2048, spanned, 1);
  PartDesc(parts_, first);
  PartDesc(parts_, second);
  CDisk* real[] = {s0, s1};
  CDisk* container[] = {t2, t3};
  CopyDisksOptions o = Backup(real, container);
  o.count = 2;
  CopyDisksContext ctx(o);
  ctx.man = man_;
  VD_ArcCore_SortPairs(ctx);
  VD_ArcCore_CompareDynamicStructure(ctx);
  EXPECT_EQ(ctx.error, JRV_OK);
  EXPECT_EQ(ctx.volumes, 1u);
  ASSERT_EQ(ctx.source_volumes.getCount(), 1u);
  EXPECT_EQ(ctx.source_volumes.getAt(0).get(), first);
  EXPECT_EQ(ctx.target_volumes.getAt(0).get(), target);
}

}  // namespace
}  // namespace copydisks_test

namespace copydisks_test {
namespace {

// An increment finds each archived partition again on its differencing
// container by the first sector the archive recorded; a partition left
// out is only marked as reached, and a record that names nothing usable
// there makes the archive invalid.
TEST_F(CopyDisks, AnIncrementPairsEachPartitionWithItsArchivedPlace) {
  enum Record { kAtSameStart, kNoPartitionThere, kExtended, kNoRecord };
  struct Case {
    const char* name;
    Record record;
    JRV_STATUS want;
    uint32_t volumes;
  } cases[] = {
      {"the archived partition is there", kAtSameStart, JRV_OK, 1},
      {"nothing starts there", kNoPartitionThere, JRV_E_INVALID_ARCHIVE, 0},
      {"the record is of an extended partition", kExtended, JRV_E_INVALID_ARCHIVE, 0},
      {"no archive record", kNoRecord, JRV_E_INVALID_ARCHIVE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDisk* s = AddDisk(0);
    CPartition* p1 = AddPrimary(s, 0x07, 2048, 4095);
    CPartition* p2 = AddPrimary(s, 0x07, 8192, 10239);
    CDisk* t = AddDisk(1);
    CPartition* q1 = AddPrimary(t, 0x07, 2048, 4095);
    CExtendedPartition* ext = AddExtended(t, 20480, 40959);
    auto record = std::make_unique<VD_Arc::_VDArcPart>();
    std::memset(record.get(), 0, sizeof *record);
    CPartition* archived = c.record == kExtended ? ext : q1;
    VD_Arc::VD_Arc_FillVDPartHandle(&record->arcHandle, archived);
    if (c.record == kNoPartitionThere) record->arcHandle.firstSector = 12288;
    parts_.clear();
    log_.text_.clear();
    _VDPartBDesc* d1 = PartDesc(parts_, p1);
    d1->arc_part = c.record == kNoRecord ? nullptr : record.get();
    _VDPartBDesc* d2 = PartDesc(parts_, p2, VDPB_NOT_COPIED);
    CDisk* real[] = {s};
    CDisk* container[] = {t};
    CopyDisksOptions o = Backup(real, container);
    o.increment = true;
    CopyDisksContext ctx(o);
    ctx.man = man_;
    VD_ArcCore_SortPairs(ctx);
    // Every pair of an increment takes the volume path.
    ASSERT_EQ(ctx.dynamic_sources.getCount(), 1u);
    EXPECT_TRUE(ctx.basic_sources.isEmpty());
    VD_ArcCore_CompareDynamicStructure(ctx);
    EXPECT_EQ(ctx.error, c.want);
    EXPECT_EQ(ctx.volumes, c.volumes);
    EXPECT_EQ(ctx.to_copy, c.volumes);
    if (c.volumes) {
      EXPECT_EQ(ctx.source_volumes.getAt(0).get(), p1);
      EXPECT_EQ(ctx.target_volumes.getAt(0).get(), q1);
    }
    // The partition left out is reached, whatever came after.
    EXPECT_EQ(d2->flags,
              c.record == kAtSameStart ? VDPB_NOT_COPIED | VDPB_PROCESSED : VDPB_NOT_COPIED);
    // An increment writes no compare line.
    EXPECT_EQ(log_.Text(), "");
    comp_->DeleteDisksList();
  }
}

}  // namespace
}  // namespace copydisks_test
