// SPDX-License-Identifier: GPL-2.0-or-later
// The surface test of a disk over a block that fails chosen sectors: the
// progress lines name exactly those sectors, joined into ranges, and a
// clean disk says so. The disk is an image file of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "engine/base/tests/progress_recorder.h"
#include "engine/fdisk/items.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/rwblocks/jrvrwblock.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "testsupport/tempdir.h"

using namespace progress_testing;

namespace {

// The engine's whole-disk block, with reads of chosen sectors failing.
class FailingReads final : public FDISK::CDiskRWBlock {
 public:
  FailingReads(FDISK::CDiskRWBlock* inner, std::set<uint64_t> bad)
      : inner_(inner), bad_(std::move(bad)) {}
  // One bad sector fails the whole request before the inner block is asked, and the buffer stays
  // untouched. A read of 8 sectors from 4996 fails because of 5000, so the caller must narrow its
  // reads to name the exact sector.
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    ++reads;
    for (uint64_t s = first; s < first + count; ++s)
      if (bad_.count(s)) return 0xA000010C;
    return inner_->ReadBlocks(first, buffer, count);
  }
  // Writes are refused and counted, so a test can show that none was attempted.
  uint32_t WriteBlocks(const uint64_t&, const void*, uint32_t) override {
    ++writes;
    return 0xA0000100;
  }
  uint32_t GetBlockSize() override { return inner_->GetBlockSize(); }
  void SetBlockSize(uint32_t size) override { inner_->SetBlockSize(size); }
  uint64_t GetNumberOfBlocks() override { return inner_->GetNumberOfBlocks(); }
  uint32_t Flush() override { return inner_->Flush(); }
  bool IsReadOnly() const override { return inner_->IsReadOnly(); }
  uint32_t GetSectorSize() const override { return inner_->GetSectorSize(); }
  // Verify does not consult the bad set; the planted failures show through ReadBlocks only.
  uint32_t Verify(const uint64_t& first, uint32_t count) override {
    return inner_->Verify(first, count);
  }
  // This object owns the inner block and releases it first. It then deletes itself, so the pointer
  // must not be used afterwards; the private destructor keeps other code from deleting it
  // directly.
  void Destroy() override {
    inner_->Destroy();
    delete this;
  }
  void SetReadWriteMode(bool readOnly) override { inner_->SetReadWriteMode(readOnly); }
  uint32_t IoCtl(FDISK::DISKRW_IOCONTROL code, const void* in, uint32_t inLength, void* out,
                 uint32_t outLength, uint32_t* returned) override {
    return inner_->IoCtl(code, in, inLength, out, outLength, returned);
  }

  // Both counters count calls, not sectors.
  uint32_t reads = 0;
  uint32_t writes = 0;

 private:
  ~FailingReads() = default;
  FDISK::CDiskRWBlock* inner_;
  std::set<uint64_t> bad_;
};

class SurfaceMan : public CStubMan {
 public:
  SurfaceMan() : CStubMan(nullptr) {}
};

class SurfaceTest : public ProgressTest {
 protected:
  void SetUp() override {
    ProgressTest::SetUp();
    savedMan_ = CStubMan::m_pMan;
    savedWrite_ = CBaseObj::m_writeEnable;
    image_ = dir_.file("disk.img");
    std::FILE* f = std::fopen(image_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // Extending the empty file gives a 4 MiB image (8192 sectors of 512 bytes) that reads as
    // zeros.
    ASSERT_EQ(truncate(image_.c_str(), kSectors * 512), 0);
    // The variable is set before the disk table is closed and opened again, so that disk 0 is the
    // image.
    setenv("VANTRYX_DISKS", image_.c_str(), 1);
    I86Close();
    ASSERT_EQ(I86Init(127, 8192), 0);
  }

  // The order runs from user to used: computer, its manager, the disk manager, then the block they
  // read through. The null checks cover a test that stopped before Build had made them all.
  void TearDown() override {
    if (comp_) man_->DeleteEntry(comp_);
    delete man_;
    CStubMan::m_pMan = savedMan_;
    if (manager_) manager_->Release();
    if (block_) block_->Destroy();
    I86Close();
    unsetenv("VANTRYX_DISKS");
    CBaseObj::m_writeEnable = savedWrite_;
    ProgressTest::TearDown();
  }

  // Stacks the layers from the bottom up: the real block for disk 0, the failing wrapper, the disk
  // manager over it, then the computer model. The returned disk may be null, so callers assert on
  // it first.
  CDisk* Build(std::set<uint64_t> bad) {
    auto* inner = new CJrvRWBlock(false);
    EXPECT_EQ(inner->Create(0), 0u);
    block_ = new FailingReads(inner, std::move(bad));
    FDISK::CDiskRWBlock* blocks[] = {block_};
    EXPECT_EQ(CreateFDisk(blocks, 1, OMVL_GetMemoryManager(), &manager_), 0u);
    man_ = new SurfaceMan;
    CStubMan::m_pMan = man_;
    comp_ = new CComputer;
    comp_->SetStubMan(man_);
    EXPECT_EQ(man_->AddTail(comp_), 0u);
    CDisk* disk = nullptr;
    EXPECT_EQ(comp_->AddDisk(manager_->GetRootItem()->GetChild(), &disk, manager_), 0u);
    return disk;
  }

  // Reads the shared call record, which is why the tests clear g_calls after OpenRun and before
  // each run they judge.
  static std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const Call& c : Of(kTeletype)) out.push_back(c.text);
    return out;
  }

  static constexpr uint64_t kSectors = 8192;
  vxtest::TempDir dir_;
  std::string image_;
  FailingReads* block_ = nullptr;
  FDISK::IFDiskManager* manager_ = nullptr;
  SurfaceMan* man_ = nullptr;
  CComputer* comp_ = nullptr;
  CStubMan* savedMan_ = nullptr;
  int savedWrite_ = 0;
};

TEST_F(SurfaceTest, TheBadSectorsOfTheWholeDiskAreListedExactly) {
  // Eight neighbours must join into one line whose end is exclusive, 0x100 to 0x108. Sector 5000
  // is 0x1388, and 0x1FFF is the last sector of the disk, which catches a scan that stops early.
  CDisk* disk = Build({0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107, 0x1FFF, 5000});
  ASSERT_NE(disk, nullptr);
  CBaseObj::m_writeEnable = 1;
  auto stat = OpenRun({1});
  g_calls.clear();
  int found = 0;
  // A start and count of zero stand for the whole disk. The result is a yes or no, 1 here for ten
  // bad sectors in three ranges.
  EXPECT_EQ(disk->TestSurface(0, 0, &found), 0u);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "Verifying sectors",
                         "Total bad blocks list:",
                         "Bad block 0x8 sectors: [0x100 - 0x108)",
                         "Bad block 0x1 sectors: [0x1388 - 0x1389)",
                         "Bad block 0x1 sectors: [0x1fff - 0x2000)",
                     }));
  EXPECT_EQ(block_->writes, 0u);
}

TEST_F(SurfaceTest, ARangeAndACleanDisk) {
  CDisk* disk = Build({10, 7000});
  ASSERT_NE(disk, nullptr);
  CBaseObj::m_writeEnable = 1;
  auto stat = OpenRun({1});
  g_calls.clear();
  int found = 0;
  // The range covers sectors 100 to 6099, so bad sectors 10 and 7000 lie on either side of it and
  // must not be reported.
  EXPECT_EQ(disk->TestSurface(100, 6000, &found), 0u);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Verifying sectors", "No bad blocks found."}));

  g_calls.clear();
  // Sectors 6990 to 7009 include 7000, which is 0x1b58. The null pointer shows that the result
  // argument is optional.
  EXPECT_EQ(disk->TestSurface(6990, 20, nullptr), 0u);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Verifying sectors", "Total bad blocks list:",
                                               "Bad block 0x1 sectors: [0x1b58 - 0x1b59)"}));
  // Beyond the disk: the test cannot run and says nothing was found.
  g_calls.clear();
  found = 0;
  // 8000 plus 500 passes the 8192 sectors of the disk. The call fails before the verifying line,
  // yet still prints the closing one.
  EXPECT_NE(disk->TestSurface(8000, 500, &found), 0u);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"No bad blocks found."}));
}

TEST_F(SurfaceTest, NothingIsReadWhileAStepIsSimulated) {
  CDisk* disk = Build({10});
  ASSERT_NE(disk, nullptr);
  // Zero marks a simulated step. Sector 10 is bad, yet the call succeeds and finds nothing because
  // it reads nothing.
  CBaseObj::m_writeEnable = 0;
  // Building the model may already have read the disk, so the count is compared with this value
  // and not with zero.
  const uint32_t before = block_->reads;
  int found = 0;
  EXPECT_EQ(disk->TestSurface(0, 0, &found), 0u);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(block_->reads, before);
}

}  // namespace
