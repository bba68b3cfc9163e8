// SPDX-License-Identifier: GPL-2.0-or-later
// Active, hidden and bootable partitions: the hide/unhide table, the
// active flag and the questions that guard it; the entries the model
// forms then carry them, as sfdisk -d reads them back.
#include <gtest/gtest.h>

#include "engine/stub1/tests/model_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"

namespace boot_test {

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

TEST(HideTable, HiddenAndVisibleFormsOfTypeBytes) {
  const struct {
    uint8_t type, hidden, visible;
    bool hideable;
  } cases[] = {
      {0x07, 0x17, 0x07, true},
      {0x0C, 0x1C, 0x0C, true},
      {0x83, 0x93, 0x83, true},
      {0x17, 0x17, 0x07, true},
      {0x05, 0x05, 0x05, false},
      {0x0F, 0x0F, 0x0F, false},
      {0x00, 0x00, 0x00, false},
      {0x15, 0x15, 0x15, false},
      {0x44, 0x44, 0x44, false},
      {0xA7, 0xA7, 0xA7, false},
      {0xA8, 0xA8, 0xA8, false},
      {0xED, 0xED, 0xED, false},
      // The inverted kinds: the visible form has bit 4 set.
      {0x03, 0x03, 0x13, true},
      {0x13, 0x03, 0x13, true},
      {0xEE, 0xEE, 0xFE, true},
      {0xFE, 0xEE, 0xFE, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CPartition::GetTypeHidden(c.type), c.hidden) << std::hex << int(c.type);
    EXPECT_EQ(CPartition::GetTypeUnHidden(c.type), c.visible) << std::hex << int(c.type);
    EXPECT_EQ(CPartition::IsHidden(c.type), c.type != c.visible) << std::hex << int(c.type);
  }
  CPartition part(OBJ_TYPE_BASIC_VOLUME);
  for (const auto& c : cases) {
    part.SetType(c.type);
    EXPECT_EQ(part.IsHideEnable(), c.hideable) << std::hex << int(c.type);
  }
}

int32_t g_answer = 0;
std::vector<uint32_t> g_codes;
std::vector<uint32_t> g_words;
int32_t Record(uint32_t code, void* data) {
  g_codes.push_back(code);
  const auto* w = static_cast<const uint32_t*>(data);
  g_words.push_back(code == 1 ? w[0]
                              : *reinterpret_cast<const uint32_t*>(
                                    static_cast<const uint8_t*>(data) + sizeof(void*)));
  return g_answer;
}

class BootScan : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    image_ = Image("boot.img", 64ull << 20);
    int st = 0;
    Sh("printf 'label: dos\\nstart=2048, size=8192, type=7, bootable\\nstart=10240, size=8192, "
       "type=c\\n"
       "start=24576, size=86016, type=5\\nstart=26624, size=8192, type=83\\n"
       "start=45056, size=8192, type=7\\n' | sfdisk --no-reread --no-tell-kernel '" +
           image_ + "'",
       &st);
    ASSERT_EQ(st, 0);
    saved_ = CritAns;
    CritAns = Record;
    g_codes.clear();
    g_words.clear();
    Scan({image_});
    disk_ = Disk(0);
    ASSERT_NE(disk_, nullptr);
  }
  void TearDown() override {
    CritAns = saved_;
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  // Writes the primary entries the model forms into sector 0 and the
  // chain of the extended partition, as the disk's commit does.
  void WriteEntries() {
    for (auto* g : guards_) g->failWrites = false;
    CBaseObj::m_writeEnable = 1;
    auto sector = vxscan::ReadAt(image_, 0, 512);
    ASSERT_EQ(sector.size(), 512u);
    std::memset(sector.data() + 446, 0, 64);
    int slot = 0;
    for (CPartition* p = disk_->GetFirstNotFreePartition(); p;
         p = disk_->GetNextNotFreePartition(p), ++slot) {
      auto* e = reinterpret_cast<t_PartitionInfo*>(sector.data() + 446 + 16 * slot);
      p->FormPartitionEntry(e, p->GetType(), p->IsBootable() ? 1 : 0, p->GetStart(),
                            static_cast<uint32_t>(p->GetStart()), p->GetSize());
    }
    ASSERT_EQ(disk_->DiskWrite(0, 1, sector.data(), nullptr), JRV_OK);
    ASSERT_EQ(disk_->GetExtended()->CommitNew(nullptr), JRV_OK);
    CBaseObj::m_writeEnable = 0;
    Close();
  }

  std::string image_;
  CDisk* disk_ = nullptr;
  CRITANS_PROC saved_ = nullptr;
};

TEST_F(BootScan, HideActivateAndTheEntriesShowIt) {
  CPartition* p1 = disk_->GetPartByStart(2048);
  CPartition* p2 = disk_->GetPartByStart(10240);
  CPartition* ext = disk_->GetExtended();
  CPartition* l1 = disk_->GetPartByStart(26624);
  CPartition* l2 = disk_->GetPartByStart(45056);
  ASSERT_TRUE(p1 && p2 && ext && l1 && l2);
  EXPECT_TRUE(p1->IsBootable());

  EXPECT_EQ(p2->HidePartition(), JRV_OK);
  EXPECT_EQ(l2->HidePartition(), JRV_OK);
  EXPECT_EQ(ext->HidePartition(), JRV_OK);  // no hidden form
  EXPECT_TRUE(p2->IsHidden());
  EXPECT_FALSE(l1->IsHidden());
  EXPECT_EQ(l1->HidePartition(), JRV_OK);
  EXPECT_EQ(l1->UnHidePartition(), JRV_OK);
  // The active flag moves; SetActivePartition touches no other partition.
  EXPECT_EQ(p2->SetActivePartition(1), JRV_OK);
  EXPECT_TRUE(p1->IsBootable());
  EXPECT_EQ(p1->SetActivePartition(0), JRV_OK);
  EXPECT_EQ(l1->SetActivePartition(1), JRV_OK);
  // An entry in error takes no flag.
  l2->MarkError(1);
  EXPECT_EQ(l2->SetActivePartition(1), JRV_E_BAD_PARTITION_ID);
  EXPECT_EQ(l2->UnHidePartition(), JRV_OK);  // left as it was
  l2->MarkError(0);
  EXPECT_TRUE(g_codes.empty());

  WriteEntries();
  const auto table = vxscan::SfdiskDump(image_);
  ASSERT_EQ(table.size(), 5u);
  const struct {
    const char* type;
    bool bootable;
  } want[] = {{"7", false}, {"1c", true}, {"5", false}, {"83", true}, {"17", false}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(table[i].type, want[i].type) << i;
    EXPECT_EQ(table[i].bootable, want[i].bootable) << i;
  }
  std::string text = Sh("sfdisk -V '" + image_ + "'");
  EXPECT_NE(text.find("No errors detected"), std::string::npos) << text;
}

TEST_F(BootScan, BootableChangesAskOnlyWhatThePartSays) {
  CPartition* p1 = disk_->GetPartByStart(2048);
  CPartition* p2 = disk_->GetPartByStart(10240);
  ASSERT_TRUE(p1 && p2);
  // Recording (writing off): a second active partition asks once; "no"
  // leaves everything as it was.
  g_answer = 0;
  EXPECT_EQ(p2->MakeBootable(1), JRV_E_BROKEN_BY_USER);
  EXPECT_FALSE(p2->IsBootable());
  EXPECT_EQ(g_codes, std::vector<uint32_t>{1});
  EXPECT_EQ(g_words, std::vector<uint32_t>{64});
  g_answer = 1;
  EXPECT_EQ(p2->MakeBootable(1), JRV_OK);
  EXPECT_TRUE(p2->IsBootable());
  // Making one inactive while the other stays active asks nothing.
  g_codes.clear();
  g_words.clear();
  EXPECT_EQ(p1->MakeNotBootable(1), JRV_OK);
  EXPECT_TRUE(g_codes.empty());
  // The last active one: asked once; "no" puts the flag back.
  g_answer = 0;
  EXPECT_EQ(p2->MakeNotBootable(1), JRV_E_BROKEN_BY_USER);
  EXPECT_TRUE(p2->IsBootable());
  EXPECT_EQ(g_codes, std::vector<uint32_t>{273});
  EXPECT_EQ(g_words, std::vector<uint32_t>{0xC5000000u});
  // Without asking, or while writing (a step being applied), no question.
  g_codes.clear();
  EXPECT_EQ(p2->MakeNotBootable(0), JRV_OK);
  EXPECT_FALSE(p2->IsBootable());
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(p1->MakeBootable(1), JRV_OK);
  EXPECT_EQ(p1->MakeNotBootable(1), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  EXPECT_TRUE(g_codes.empty());
  EXPECT_EQ(p1->SetGPTAttributes(1), JRV_E_INVALID_FOR_OBJECT);
  Close();
  EXPECT_EQ(Writes(), 0u);
}

TEST_F(ScanTest, OnPureGptOnlyBasicDataHidesByAttribute) {
  const std::string image = Image("hide.gpt", 64ull << 20);
  int st = 0;
  Sh("sgdisk -n 1:2048:+4M -t 1:0700 -A 1:set:62 -n 2:0:+4M -t 2:8300 -A 2:set:62 "
     "-n 3:0:+4M -t 3:0700 '" +
         image + "'",
     &st);
  ASSERT_EQ(st, 0);
  Scan({image});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  CPartition* data = disk->GetPartByStart(2048);
  CPartition* linuxPart = disk->GetNextNotFreePartition(data);
  CPartition* plain = disk->GetNextNotFreePartition(linuxPart);
  ASSERT_TRUE(data && linuxPart && plain);
  EXPECT_TRUE(data->IsHidden());
  EXPECT_FALSE(linuxPart->IsHidden());
  EXPECT_FALSE(plain->IsHidden());
  const uint64_t attributes = plain->GetGPTAttributes() | (1ull << 62);
  EXPECT_EQ(plain->SetGPTAttributes(attributes), JRV_OK);
  EXPECT_TRUE(plain->IsHidden());
  EXPECT_EQ(plain->SetGPTAttributes(attributes), JRV_OK);
  Close();
  EXPECT_EQ(Writes(), 0u);
}

}  // namespace

}  // namespace boot_test
