// SPDX-License-Identifier: GPL-2.0-or-later
// Layout editing in the model: where a new partition lands in its free
// block and why one is refused, undelete, deleting (the questions of a
// simulated step, the hybrid disk that stops being hybrid), the extended
// partition, the primary slots and their boot.ini numbers, the partition
// locks, the correction flags and the placement of boot records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/primaryslots.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/stub1/tests/model_fixture.h"
#include "prim/ptrslist.h"

namespace diskedit_test {

namespace {

using vxtest::kNoSlotBits;
using vxtest::ModelTest;

// Questions put to the host, and the answer it gives.
std::vector<std::pair<uint32_t, uint32_t>> g_asked;
int32_t g_answer = 1;

// The second half of each record depends on the code. For 1, data points straight at a 32-bit
// word; for 273 the word lies behind a leading pointer, at offset 8 in a 64-bit build. For other
// codes data is not read and the word stays 0.
int32_t RecordQuestion(uint32_t code, void* data) {
  uint32_t word = 0;
  if (code == 1) word = *static_cast<uint32_t*>(data);
  if (code == 273) word = *reinterpret_cast<uint32_t*>(static_cast<char*>(data) + sizeof(char*));
  g_asked.emplace_back(code, word);
  return g_answer;
}

// Saves the write switch and the question callback, which are globals, and puts them back
// afterwards, so a test may set m_writeEnable freely without restoring it.
class EditTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    savedWrite_ = CBaseObj::m_writeEnable;
    savedCrit_ = CritAns;
    CritAns = RecordQuestion;
    // The record is a global too and would otherwise still hold the questions of the test before.
    g_asked.clear();
    g_answer = 1;
  }
  void TearDown() override {
    CritAns = savedCrit_;
    CBaseObj::m_writeEnable = savedWrite_;
    ModelTest::TearDown();
  }

  // An MBR disk of 2^21 sectors (255 heads, 63 sectors) with its free
  // blocks built.
  CDisk* MbrDisk(uint32_t number = 0) {
    CDisk* d = AddDisk(number);
    // Sector 0 holds the MBR itself, so the usable range begins at 1.
    d->SetUsableSectors(1, d->GetEnd());
    return d;
  }

  int savedWrite_ = 0;
  CRITANS_PROC savedCrit_ = nullptr;
};

struct Placement {
  const char* name;
  uint64_t start, size;
  PartitionPlacement placement;
  uint64_t wantStart, wantEnd;  // 0, 0: refused
  JRV_STATUS wantRc;
};

// The free block is [16065, 2*16065-1+16065*9] (cylinders 1 to 10 of a
// 255 x 63 geometry) between two partitions.
TEST_F(EditTest, ANewPartitionIsFittedIntoItsFreeBlock) {
  constexpr uint64_t cyl = 16065;
  // With cyl = 16065 the block is 16065 to 176714. Start 0 with two cylinders is fitted at the
  // end, from 9 * cyl. The overshoot case would end at 11 * cyl + 4, and the 5 sectors past the
  // block are cut.
  const Placement cases[] = {
      {"at the block's end when start is 0", 0, 2 * cyl, {}, 9 * cyl, 11 * cyl - 1, JRV_OK},
      {"at the block's start when asked",
       0,
       2 * cyl,
       {.atBlockStart = true},
       cyl,
       3 * cyl - 1,
       JRV_OK},
      {"an overshoot under one cylinder is cut", cyl, 10 * cyl + 5, {}, cyl, 11 * cyl - 1, JRV_OK},
      {"larger than the block from its start takes it all",
       cyl,
       50 * cyl,
       {},
       cyl,
       11 * cyl - 1,
       JRV_OK},
  };
  for (const Placement& c : cases) {
    // Each case begins with a new disk 0, so the partition made by the case before is not in the
    // way.
    comp_->DeleteDisksList();
    CDisk* d = MbrDisk();
    AddPrimary(d, 0x07, 63, cyl - 1);
    AddPrimary(d, 0x07, 11 * cyl, 20 * cyl - 1);
    // Run after both neighbours are added, so that the gap between them is an entry of its own,
    // which GetPartByAddress can return as free space.
    ASSERT_EQ(d->CorrectPartitionsList(), 0u);
    CPartition* block = d->GetPartByAddress(cyl);
    ASSERT_TRUE(block && block->IsFreeSpace()) << c.name;
    CPartition* made = nullptr;
    EXPECT_EQ(d->CreatePartition(0x07, c.start, c.size, block, &made, c.placement), c.wantRc)
        << c.name;
    if (c.wantRc != JRV_OK) continue;
    ASSERT_NE(made, nullptr) << c.name;
    EXPECT_EQ(made->GetStart(), c.wantStart) << c.name;
    EXPECT_EQ(made->GetEnd(), c.wantEnd) << c.name;
    EXPECT_TRUE(made->IsPrimary()) << c.name;
    // The two neighbours and the new partition.
    EXPECT_EQ(d->GetNotFreePartitionsNumber(), 3u) << c.name;
  }
}

TEST_F(EditTest, RefusalsLeaveTheModelUnchanged) {
  CDisk* d = MbrDisk();
  ASSERT_EQ(d->CorrectPartitionsList(), 0u);
  // Inside the first track of an MBR disk (without the alignment that
  // would move it out).
  d->SetBoundariesCorrectionEnabled(0);
  EXPECT_EQ(
      d->CreatePartition(0x07, 1, 1000, nullptr, nullptr, PartitionPlacement{.atBlockStart = true}),
      JRV_E_NO_FREE_SPACE);
  // Type 0 marks an unused entry in an MBR, so a partition of that type could not be told from an
  // empty slot.
  EXPECT_EQ(d->CreatePartition(0x00, 2048, 1000, nullptr, nullptr,
                               PartitionPlacement{.atBlockStart = true}),
            JRV_E_INCOMPATIBLE_DATA);
  EXPECT_EQ(d->GetNotFreePartitionsNumber(), 0u);
  d->SetBoundariesCorrectionEnabled(1);
  // A second extended partition.
  ASSERT_EQ(d->CreatePartition(0x0F, 63, 100000, nullptr, nullptr,
                               PartitionPlacement{.atBlockStart = true}),
            0u);
  // 0x05 and 0x0F both count as extended. The first one ends near sector 100062, so sector 500000
  // is free and the refusal is about the kind of partition, not the room.
  EXPECT_EQ(d->CreatePartition(0x05, 500000, 1000, nullptr, nullptr,
                               PartitionPlacement{.atBlockStart = true}),
            JRV_E_EXTENDED_EXISTS);
  // Four used slots.
  comp_->DeleteDisksList();
  // The disk d pointed at was on the list just deleted, so the pointer has to be taken anew.
  d = MbrDisk();
  ASSERT_EQ(d->CorrectPartitionsList(), 0u);
  // The starts are 100000 sectors apart and the sizes 50000, which leaves free space between the
  // partitions: the slots run out before the room does.
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(d->CreatePartition(0x07, 2048 + i * 100000ull, 50000, nullptr, nullptr,
                                 PartitionPlacement{.atBlockStart = true}),
              0u);
  EXPECT_EQ(d->GetUsedSlots(), 4u);
  EXPECT_EQ(d->CreatePartition(0x07, 900000, 1000, nullptr, nullptr,
                               PartitionPlacement{.atBlockStart = true}),
            JRV_E_NO_FREE_ENTRY);
  EXPECT_EQ(d->UndeletePartition(0x07, 900000, 1000, nullptr, nullptr), JRV_E_NO_FREE_ENTRY);
  // The disk has 2097152 sectors, so this start lies beyond its end. All four slots are still in
  // use, yet the answer is the bad position: that is found before the slots are looked at.
  EXPECT_EQ(d->UndeletePartition(0x07, 3000000, 1000, nullptr, nullptr), JRV_E_BAD_PARTITION_ID);
  EXPECT_EQ(d->GetNotFreePartitionsNumber(), 4u);
}

TEST_F(EditTest, AnExtendedPartitionBeginsAtCylinderOne) {
  CDisk* d = MbrDisk();
  ASSERT_EQ(d->CorrectPartitionsList(), 0u);
  CPartition* ext = nullptr;
  ASSERT_EQ(
      d->CreatePartition(0x0F, 63, 100000, nullptr, &ext, PartitionPlacement{.atBlockStart = true}),
      0u);
  ASSERT_NE(ext, nullptr);
  EXPECT_TRUE(ext->IsExtended());
  EXPECT_EQ(ext->GetStart(), 16065u);
  // The start moves from 63 to 16065 and the size gives up those 16002 sectors, leaving 83998. The
  // end stays where it was asked for, at sector 100062.
  EXPECT_EQ(ext->GetSize(), 100000u - (16065 - 63));
  EXPECT_EQ(d->GetExtended(), ext);
}

TEST_F(EditTest, UndeletePutsBackExactlyTheSectorsGiven) {
  CDisk* d = MbrDisk();
  ASSERT_EQ(d->CorrectPartitionsList(), 0u);
  CPartition* back = nullptr;
  // Not inside the first track of an MBR disk.
  EXPECT_EQ(d->UndeletePartition(0x0B, 10, 100, d->GetFirstPartition(), nullptr),
            JRV_E_NO_FREE_SPACE);
  // Neither 1234 nor 5678 is a multiple of the 63-sector track, so rounding to a track or cylinder
  // would show in the values checked below. CreatePartition does align; undelete has to find the
  // old data where it was.
  ASSERT_EQ(d->UndeletePartition(0x0B, 1234, 5678, nullptr, &back), 0u);
  EXPECT_EQ(back->GetStart(), 1234u);
  EXPECT_EQ(back->GetSize(), 5678u);
  EXPECT_TRUE(back->IsPrimary());
  // Before the first entry, which is now allocated.
  EXPECT_EQ(d->UndeletePartition(0x0B, 10, 100, nullptr, nullptr), JRV_E_BAD_PARTITION_ID);
}

// On a step's copy (writing off) the user confirms; a bootable partition
// gets the warning with value 4, another with 0; a refusal changes nothing.
TEST_F(EditTest, DeletingAsksInSimulationAndARefusalKeepsThePartition) {
  CBaseObj::m_writeEnable = 0;
  CDisk* d = MbrDisk();
  CPartition* boot = AddPrimary(d, 0x07, 2048, 99999);
  CPartition* data = AddPrimary(d, 0x07, 100000, 199999);
  // Makes the difference between the two partitions that the question's value reports below.
  boot->MakeBootable(0);
  ASSERT_EQ(d->CorrectPartitionsList(), 0u);

  g_answer = 0;
  EXPECT_EQ(d->DeletePartition(boot, DeleteOptions{.ask = true}), JRV_E_BROKEN_BY_USER);
  ASSERT_EQ(g_asked.size(), 1u);
  // Question code 1 with the word 4, as RecordQuestion stored them.
  EXPECT_EQ(g_asked[0], std::make_pair(1u, 4u));
  EXPECT_EQ(d->GetNotFreePartitionsNumber(), 2u);

  g_asked.clear();
  g_answer = 1;
  EXPECT_EQ(d->DeletePartition(data, DeleteOptions{.ask = true}), 0u);
  ASSERT_EQ(g_asked.size(), 1u);
  EXPECT_EQ(g_asked[0], std::make_pair(1u, 0u));
  EXPECT_EQ(d->GetNotFreePartitionsNumber(), 1u);
  // DeletePartition also takes an index, as the calls with 0u below show; the cast selects the
  // form that takes a partition.
  EXPECT_EQ(d->DeletePartition(static_cast<CPartition*>(nullptr), DeleteOptions{.ask = true}),
            JRV_E_BAD_PARTITION_ID);

  // Replayed with writing on, nothing is asked.
  g_asked.clear();
  CBaseObj::m_writeEnable = 1;
  // This removes the boot partition, the last one left, so the same index is refused when it is
  // used again.
  EXPECT_EQ(d->DeletePartition(0u), 0u);
  EXPECT_TRUE(g_asked.empty());
  EXPECT_TRUE(d->IsEmpty());
  EXPECT_EQ(d->DeletePartition(0u), JRV_E_INCOMPATIBLE_DATA);
}

TEST_F(EditTest, DeletingTheLastHybridEntryMakesAPlainGptDisk) {
  CDisk* d = AddDisk(0, DISK_STYLE_GPT);
  // A GPT keeps its header in sector 1 and its entries in sectors 2 to 33, with a copy of both in
  // the last 33 sectors of the disk.
  d->SetUsableSectors(34, d->GetEnd() - 33);
  // Must come before the slots are added: a GPT disk that is not retained accepts AddPartitionSlot
  // but gives no slot number.
  d->SetRetained(1);
  CPartition* prot = AddPrimary(d, 0xEE, 1, 2047);
  CPartition* efi = AddPrimary(d, 0x01, 2048, 99999);
  CPartition* mac = AddPrimary(d, 0x01, 100000, 199999);
  for (CPartition* p : {prot, efi, mac}) ASSERT_EQ(d->AddPartitionSlot(p), 0u);
  ASSERT_EQ(d->CorrectPartitionsList(), 0u);
  ASSERT_TRUE(prot->IsGptProtective());
  EXPECT_EQ(d->GetUsedSlots(), 3u);

  CBaseObj::m_writeEnable = 1;
  ASSERT_EQ(d->DeletePartition(mac, DeleteOptions{}), 0u);
  EXPECT_TRUE(d->IsRetained()) << "the protective entry and the EFI entry remain";
  ASSERT_EQ(d->DeletePartition(efi, DeleteOptions{}), 0u);
  // With the EFI entry gone only the protective one is left, which does not make a hybrid. The
  // disk drops the mark and empties all four slots, that of the protective entry included,
  // although nobody deleted it.
  EXPECT_FALSE(d->IsRetained());
  EXPECT_EQ(d->GetUsedSlots(), 0u);
  for (uint8_t s = 0; s < 4; ++s) EXPECT_EQ(d->GetPartitionSlot(s), nullptr);
  EXPECT_EQ(prot->GetSlotNumber(), PART_NO_SLOT);
}

TEST_F(EditTest, DeleteExtendedRemovesItsLogicalsAndItself) {
  CBaseObj::m_writeEnable = 1;
  CDisk* d = MbrDisk();
  AddPrimary(d, 0x07, 63, 16064);
  CExtendedPartition* ext = AddExtended(d, 16065, 200000);
  // The first logical begins 63 sectors into the extended partition and the second leaves 62 free
  // sectors after the first, which is room for the boot record in front of each.
  AddLogical(ext, d, 0x07, 16128, 50000);
  AddLogical(ext, d, 0x83, 50063, 100000);
  // The extended partition has a list of its own for its logicals; it is put in order before the
  // disk's list.
  ASSERT_EQ(ext->CorrectPartitionsList(), 0u);
  ASSERT_EQ(d->CorrectPartitionsList(), 0u);
  ASSERT_EQ(d->GetLogicalNumber(), 2u);
  ASSERT_EQ(d->DeleteExtended(), 0u);
  EXPECT_EQ(d->GetExtended(), nullptr);
  // What remains is the primary partition at sector 63.
  EXPECT_EQ(d->GetNotFreePartitionsNumber(), 1u);
  EXPECT_EQ(d->DeleteExtended(), JRV_E_INCOMPATIBLE_DATA);
}

TEST_F(EditTest, CreateExtendedTakesTheTypeBySizeAndFillsTheBlock) {
  CDisk* d = MbrDisk();
  ASSERT_EQ(d->CorrectPartitionsList(), 0u);
  ASSERT_EQ(d->CreateExtended(0, 300000), 0u);
  CExtendedPartition* ext = d->GetExtended();
  ASSERT_NE(ext, nullptr);
  // The expected type is asked of the disk for the final place and size, so the test does not fix
  // one of the extended types itself.
  EXPECT_EQ(ext->GetType(), d->GetExtendedType(ext->GetStart(), ext->GetSize()));
  EXPECT_EQ(ext->GetStart(), 16065u);
}

// Slots: a hybrid GPT disk uses them, a plain one does not; the record
// can reorder and drop, never add.
TEST_F(EditTest, PrimarySlotsAreReorderedOrDroppedButNeverAdded) {
  CBaseObj::m_writeEnable = 0;  // the slot change commits; nothing is written here
  CDisk* d = MbrDisk();
  CPartition* a = AddPrimary(d, 0x07, 2048, 99999);
  CPartition* b = AddPrimary(d, 0x07, 100000, 199999);
  // Never given a slot, so that it can serve as the foreign partition below.
  CPartition* c = AddPrimary(d, 0x07, 200000, 299999);
  ASSERT_EQ(d->AddPartitionSlot(a), 0u);
  ASSERT_EQ(d->AddPartitionSlot(b), 0u);
  EXPECT_EQ(d->GetPartitionSlot(a), 0u);
  EXPECT_EQ(d->GetPartitionSlot(b), 1u);
  EXPECT_EQ(d->GetPartitionSlot(c), PART_NO_SLOT);

  _PRIMARY_SLOTS slots{};
  EXPECT_EQ(d->GetPrimarySlots(nullptr), JRV_E_BAD_PARAMETER);
  ASSERT_EQ(d->GetPrimarySlots(&slots), 0u);
  EXPECT_EQ(static_cast<uint64_t>(slots.partHandle[0]), HandleOf(a));
  EXPECT_EQ(static_cast<uint64_t>(slots.partHandle[2]), 0u);

  // Slots 1 and 3 stay zero, which means empty: the record may leave a hole between two used
  // slots.
  _PRIMARY_SLOTS swap{};
  swap.partHandle[0] = HandleOf(b);
  swap.partHandle[2] = HandleOf(a);
  d->SetPrimarySlots(&swap);
  EXPECT_EQ(d->GetPartitionSlot(b), 0u);
  EXPECT_EQ(d->GetPartitionSlot(a), 2u) << "slot 2 is found while slot 1 is empty";
  EXPECT_EQ(a->GetSlotNumber(), 2u);

  _PRIMARY_SLOTS foreign{};
  foreign.partHandle[1] = HandleOf(c);
  // A partition that holds no slot cannot be brought in through the record. The whole record is
  // refused, and b keeps slot 0 even though the record leaves that slot empty.
  EXPECT_EQ(d->SetPrimarySlots(&foreign), JRV_E_BAD_PARTITION_ID);
  EXPECT_EQ(d->GetPartitionSlot(b), 0u);

  CDisk* gpt = AddDisk(1, DISK_STYLE_GPT);
  CPartition* g = AddPrimary(gpt, 0x01, 2048, 99999);
  // The call succeeds even though no slot is given, so a caller cannot tell from its result
  // whether the partition got one.
  ASSERT_EQ(gpt->AddPartitionSlot(g), 0u);
  EXPECT_EQ(g->GetSlotNumber(), PART_NO_SLOT);
  EXPECT_FALSE(gpt->AreMbrSlotsUsed());
  gpt->SetRetained(1);
  EXPECT_TRUE(gpt->AreMbrSlotsUsed());
}

TEST_F(EditTest, APartitionBeyondThirtyTwoBitsNeverGetsASlot) {
  CDisk* d = AddDisk(0, DISK_STYLE_MBR, -1, 1ull << 33);
  // An MBR entry holds its start in 32 bits, at most 4294967295. This start is one more than that,
  // and the call again returns 0 without giving a slot.
  CPartition* far = AddPrimary(d, 0x07, 1ull << 32, (1ull << 32) + 1000);
  ASSERT_EQ(d->AddPartitionSlot(far), 0u);
  EXPECT_EQ(d->GetPartitionSlot(far), PART_NO_SLOT);
}

TEST_F(EditTest, BootIniNumbersCountPrimariesThenLogicals) {
  CDisk* d = MbrDisk();
  CPartition* p1 = AddPrimary(d, 0x07, 63, 16064);
  CPartition* p2 = AddPrimary(d, 0x07, 16065, 32129);
  CExtendedPartition* ext = AddExtended(d, 32130, 200000);
  CPartition* l1 = AddLogical(ext, d, 0x07, 32193, 50000);
  CPartition* l2 = AddLogical(ext, d, 0x07, 50063, 100000);
  // The braces need one common type for the loop to deduce, hence the cast.
  for (CPartition* p : {p1, p2, static_cast<CPartition*>(ext)})
    ASSERT_EQ(d->AddPartitionSlot(p), 0u);
  EXPECT_EQ(d->GetBootIniPartitionNumber(p1), 1u);
  EXPECT_EQ(d->GetBootIniPartitionNumber(p2), 2u);
  EXPECT_EQ(d->GetBootIniPartitionNumber(l1), 3u);
  EXPECT_EQ(d->GetBootIniPartitionNumber(l2), 4u);
  // The extended partition has a slot but is passed over in the count, so the first logical
  // follows p2 as number 3. Asked for the extended partition itself, or for none, the answer falls
  // back to 1.
  EXPECT_EQ(d->GetBootIniPartitionNumber(ext), 1u);
  EXPECT_EQ(d->GetBootIniPartitionNumber(nullptr), 1u);
}

// A partition whose locks are recorded, and whose n-th real lock fails.
class LockProbe : public CPartition {
 public:
  // The probes of one test share a log, so it shows the order of calls across partitions. With
  // fail set, every real lock of the probe fails, for reading and for writing, while unlocking and
  // emulation still succeed.
  LockProbe(std::vector<std::string>* log, std::string name, bool fail, bool backup = false)
      : CPartition(OBJ_TYPE_BASIC_VOLUME),
        log_(log),
        name_(std::move(name)),
        fail_(fail),
        backup_(backup) {}
  bool IsBackupKist() override { return backup_; }
  // In the log a capital letter takes a lock and a small one releases it: W and u for the Ex pair,
  // R and r for reading, E and e for emulation. The probe's name follows.
  JRV_STATUS LockToWriteEx() override { return Note("W", fail_ ? JRV_E_INTERNAL : JRV_OK); }
  JRV_STATUS LockToRead() override { return Note("R", fail_ ? JRV_E_INTERNAL : JRV_OK); }
  JRV_STATUS UnLockEx() override { return Note("u", JRV_OK); }
  JRV_STATUS UnLock() override { return Note("r", JRV_OK); }
  JRV_STATUS EmulateLock() override { return Note("E", JRV_OK); }
  JRV_STATUS EmulateUnLock() override { return Note("e", JRV_OK); }
  JRV_STATUS CheckLock(uint32_t) override { return fail_ ? 1 : 0; }

 private:
  JRV_STATUS Note(const char* what, JRV_STATUS rc) {
    // Logged before the result is known to the caller, so a failed attempt appears in the log as
    // well.
    log_->push_back(std::string(what) + name_);
    return rc;
  }
  std::vector<std::string>* log_;
  std::string name_;
  bool fail_;
  bool backup_;
};

TEST_F(EditTest, AFailedLockReleasesTheWholeSetInReverse) {
  CDisk* d = MbrDisk();
  std::vector<std::string> log;
  auto* a = new LockProbe(&log, "a", false);
  auto* sys = new LockProbe(&log, "s", false);
  auto* b = new LockProbe(&log, "b", false);
  auto* c = new LockProbe(&log, "c", true);
  auto* k = new LockProbe(&log, "k", false, true);
  uint64_t at = 2048;
  for (CPartition* p :
       {static_cast<CPartition*>(a), static_cast<CPartition*>(sys), static_cast<CPartition*>(b),
        static_cast<CPartition*>(c), static_cast<CPartition*>(k)}) {
    Make(p, d, 0x07, at, at + 999, PART_FLAG_PRIMARY | kNoSlotBits);
    ASSERT_EQ(d->AppendPartition(p), 0u);
    at += 1000;
  }
  // The mount path "/" is what makes this probe the system volume, which the order of locking
  // depends on.
  sys->SetMountPath("/");
  ASSERT_TRUE(sys->IsSystem());

  PtrsList<CPartition> list;
  // The partitions were appended to the disk, and this list merely borrows them; clear() below
  // must not delete them.
  list.setNoDelete(true);
  for (CPartition* p : {static_cast<CPartition*>(k), static_cast<CPartition*>(a),
                        static_cast<CPartition*>(sys), static_cast<CPartition*>(b)})
    list.addToTail(p);
  // With flag 4 the backup partition is only emulated; the system volume
  // goes last; unlocking puts it first.
  EXPECT_EQ(CDisk::Lock(DISKLOCK_WRITE | DISKLOCK_EMULATE_BACKUP, &list), 0u);
  // The list was k, a, s, b. The system volume s moves behind b, and the others keep their order.
  EXPECT_EQ(log, (std::vector<std::string>{"Ek", "Wa", "Wb", "Ws"}));
  log.clear();
  EXPECT_EQ(CDisk::UnLock(&list), 0u);
  // After s the rest follow in list order, not reversed. The backup partition gets the real
  // UnLockEx, although its lock was only emulated.
  EXPECT_EQ(log, (std::vector<std::string>{"us", "uk", "ua", "ub"}));
  EXPECT_EQ(CDisk::CheckLock(DISKLOCK_EMULATE_BACKUP, &list), 0);

  // The third lock of the working order fails: all are released, last first.
  list.clear();
  for (CPartition* p : {static_cast<CPartition*>(a), static_cast<CPartition*>(b),
                        static_cast<CPartition*>(c), static_cast<CPartition*>(sys)})
    list.addToTail(p);
  log.clear();
  EXPECT_EQ(CDisk::Lock(0, &list), JRV_E_INTERNAL);
  // The working order is a, b, c, s. When c fails, s has not been tried yet but is released all
  // the same, and so is c: a partition must put up with an unlock for a lock it does not hold.
  EXPECT_EQ(log, (std::vector<std::string>{"Ra", "Rb", "Rc", "rs", "rc", "rb", "ra"}));
  EXPECT_EQ(CDisk::CheckLock(0, &list), 1);
}

TEST_F(EditTest, NestedWholeDiskLocksReleaseOnTheFirstUnlock) {
  CDisk* d = MbrDisk();
  std::vector<std::string> log;
  auto* a = new LockProbe(&log, "a", false);
  Make(a, d, 0x07, 2048, 4095, PART_FLAG_PRIMARY | kNoSlotBits);
  ASSERT_EQ(d->AppendPartition(a), 0u);
  // The fixture does not save this switch, so the test restores it at its end.
  const int savedEnable = CBaseObj::m_lockEnable;
  CBaseObj::m_lockEnable = 1;
  EXPECT_EQ(d->Lock(DISKLOCK_WRITE), 0u);
  EXPECT_EQ(d->Lock(DISKLOCK_WRITE), 0u);
  // The second Lock finds the disk locked already and does not reach the partition again.
  EXPECT_EQ(log, (std::vector<std::string>{"Wa"}));
  EXPECT_TRUE(d->IsLocked());
  EXPECT_EQ(d->UnLock(), 0u);
  // The first UnLock already frees the partition, while the disk still reports itself locked.
  // IsLocked on the disk therefore does not prove that its partitions are held.
  EXPECT_EQ(log, (std::vector<std::string>{"Wa", "ua"}));
  EXPECT_TRUE(d->IsLocked());
  EXPECT_EQ(d->UnLock(), 0u);
  EXPECT_FALSE(d->IsLocked());
  EXPECT_EQ(d->UnLock(), 0u);
  // The two further unlocks together add a single entry to the log, and the surplus one still
  // returns 0.
  EXPECT_EQ(log.size(), 3u);
  CBaseObj::m_lockEnable = 0;
  EXPECT_EQ(d->Lock(DISKLOCK_WRITE), 0u);
  // With locking switched off Lock reports success but takes nothing.
  EXPECT_FALSE(d->IsLocked());
  CBaseObj::m_lockEnable = savedEnable;
}

TEST_F(EditTest, CorrectionFlagsAreSetOnlyInRealModeAndTakenOnce) {
  CDisk* d = MbrDisk(5);
  CDisk* far = MbrDisk(127);
  CBaseObj::m_writeEnable = 0;
  EXPECT_EQ(d->BootIni_SetCorrect(1), 0u);
  EXPECT_FALSE(d->IsBootIniCorrectSet());
  EXPECT_EQ(d->LinuxBoot_CorrectErrors(), 0);

  CBaseObj::m_writeEnable = 1;
  // With writing on, the result is the number of the disk whose flag was set, here 5. In
  // simulation it was 0 and no flag was set.
  EXPECT_EQ(d->BootIni_SetCorrect(1), 5u);
  EXPECT_TRUE(d->IsBootIniCorrectSet());
  // Setting the boot.ini flag has set the Linux one along with it.
  EXPECT_EQ(CDisk::m_Disks_LinuxBootCorrectFlag[5], 1u);
  // The Linux reminder only for a disk holding a Linux file system.
  EXPECT_EQ(d->LinuxBoot_CorrectErrors(), 0);
  // Asking takes the flag even when the answer is 0, so a Linux partition that turns up later
  // needs the flag set again, as is done below.
  EXPECT_EQ(CDisk::m_Disks_LinuxBootCorrectFlag[5], 0u);
  CPartition* linux = AddPrimary(d, 0x83, 2048, 4095);
  PartFsFacts facts;
  facts.fsType = FS_EXT4;
  facts.formatted = true;
  linux->SetFsFacts(facts);
  d->LinuxBoot_SetCorrect(1);
  EXPECT_EQ(d->LinuxBoot_CorrectErrors(), 1);
  EXPECT_EQ(d->LinuxBoot_CorrectErrors(), 0);

  EXPECT_EQ(d->LdmImport_SetCorrect(1), 5u);
  EXPECT_EQ(d->LdmImport_CorrectErrors(), 1);
  EXPECT_EQ(d->LdmImport_CorrectErrors(), 0);
  EXPECT_EQ(d->BootIni_SetCorrect(0), 5u);
  EXPECT_FALSE(d->IsBootIniCorrectSet());

  // Writing is still on, so it is the number 127 that keeps this disk from having flags. The
  // result 0 tells the caller so.
  EXPECT_EQ(far->BootIni_SetCorrect(1), 0u);
  EXPECT_FALSE(far->IsBootIniCorrectSet());
  EXPECT_EQ(far->LdmImport_SetCorrect(1), 0u);
  EXPECT_EQ(far->LdmImport_CorrectErrors(), 0);
}

// A partition that records its file-system checks.
class CheckProbe : public CPartition {
 public:
  CheckProbe(std::vector<uint64_t>* log, JRV_STATUS rc)
      : CPartition(OBJ_TYPE_BASIC_VOLUME), log_(log), rc_(rc) {}
  JRV_STATUS CheckFS() override {
    // The start sector identifies the partition in the log, which is therefore the list of checks
    // in the order they ran.
    log_->push_back(GetStart());
    return rc_;
  }

 private:
  std::vector<uint64_t>* log_;
  JRV_STATUS rc_;
};

TEST_F(EditTest, CheckFsStartsAtTheIndexAndStopsAtTheFirstError) {
  CDisk* d = MbrDisk();
  std::vector<uint64_t> checked;
  for (uint64_t i = 0; i < 5; ++i) {
    // The partitions start at 2048, 3048, 4048, 5048 and 6048, and the fourth one fails.
    auto* p = new CheckProbe(&checked, i == 3 ? JRV_E_INCOMPATIBLE_DATA : JRV_OK);
    Make(p, d, 0x07, 2048 + i * 1000, 2048 + i * 1000 + 999, PART_FLAG_PRIMARY | kNoSlotBits);
    ASSERT_EQ(d->AppendPartition(p), 0u);
  }
  ASSERT_EQ(d->CorrectPartitionsList(), 0u);
  EXPECT_EQ(d->CheckFS(2), JRV_E_INCOMPATIBLE_DATA);
  // Index 2 is the third partition, at 4048. The failure at 5048 ends the walk, so 6048 is not
  // checked; started at index 4, the walk is past the failing one and succeeds.
  EXPECT_EQ(checked, (std::vector<uint64_t>{4048, 5048}));
  checked.clear();
  EXPECT_EQ(d->CheckFS(4), 0u);
  EXPECT_EQ(checked, (std::vector<uint64_t>{6048}));
}

struct EprCase {
  uint64_t start, end;
  uint32_t mode;
  int cylinderAlign;
  uint32_t offset;
  uint64_t want;
};

TEST_F(EditTest, BootRecordPlacementInsideARange) {
  // Without cylinder alignment mode 0 adds the offset, 2048 + 63 = 2111, but where the range ends
  // at 2100 that does not fit and the start itself is taken. Mode 2 works from the end: with
  // alignment, 20000 to 100000 gives 6 * 16065 = 96390, the last cylinder start inside the range.
  // A range of one sector, 500 to 500, gives 0.
  const EprCase cases[] = {
      {2048, 100000, 0, 0, 63, 2111},  {2048, 2100, 0, 0, 63, 2048},
      {9990, 10000, 2, 0, 63, 9999},   {0, 0, 0, 0, 63, 0},
      {500, 500, 2, 0, 63, 0},         {2048, 100000, 0, 1, 0, 16065},
      {16065, 100000, 0, 1, 0, 16065}, {20000, 100000, 2, 1, 0, 96390},
  };
  for (const EprCase& c : cases) {
    const int savedAlign = g_EPRToCylinderStart;
    const uint32_t savedOffset = g_EPROffset;
    g_EPRToCylinderStart = c.cylinderAlign;
    g_EPROffset = c.offset;
    comp_->DeleteDisksList();
    CDisk* d = MbrDisk();
    // Both globals are put back before the position is asked for, yet the results follow the
    // case's values: the disk takes the settings when it is made. Setting them after MbrDisk would
    // have no effect on it.
    g_EPRToCylinderStart = savedAlign;
    g_EPROffset = savedOffset;
    EXPECT_EQ(d->SetEPRPosition(c.start, c.end, c.mode), c.want)
        << c.start << " " << c.end << " mode " << c.mode << " align " << c.cylinderAlign;
  }
}

TEST_F(EditTest, ThrottleChangesOnlyTheThrottleBit) {
  CDisk* d = MbrDisk();
  dprms_ before{};
  d->GetDiskParams(&before);
  EXPECT_FALSE(d->IsThrottle());
  EXPECT_EQ(d->Throttle(1, 0, 0, 0, 0, 0), 0u);
  EXPECT_TRUE(d->IsThrottle());
  // Other arguments on a disk that is throttled already must not switch the throttle off.
  EXPECT_EQ(d->Throttle(1, 9, 9, 9, 9, 9), 0u);
  EXPECT_TRUE(d->IsThrottle());
  EXPECT_EQ(d->Throttle(0, 0, 0, 0, 0, 0), 0u);
  dprms_ after{};
  d->GetDiskParams(&after);
  // Throttling on and off again has to give back the very flags read at the start, so no other bit
  // may have changed on the way.
  EXPECT_EQ(static_cast<uint32_t>(after.flags), static_cast<uint32_t>(before.flags));
}

}  // namespace

}  // namespace diskedit_test
