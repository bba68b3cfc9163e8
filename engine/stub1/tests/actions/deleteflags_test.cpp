// SPDX-License-Identifier: GPL-2.0-or-later
// Deleting one partition and setting its flags, as a host asks: recorded in
// a step by the partition's handle, written at apply. sfdisk and sgdisk
// read the tables afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_part.h"
#include "engine/api/actcodes.h"
#include "engine/api/objid.h"
#include "engine/stub1/manager/callbacks.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/filedigest.h"

namespace deleteflags_test {

namespace {

using blockfield::Put;
using vxscan::Sh;

constexpr uint32_t kApply = Code(ActCode::applyStep);
constexpr uint32_t kDelete = Code(ActCode::deletePartition),
                   kFlags = Code(ActCode::setPartitionFlags);
constexpr uint32_t kInfoLength = sizeof(_PARTITION_INFO);
constexpr uint32_t kFlagsAt = 1126, kGptAttributesAt = 1501;
constexpr uint32_t kHidden = 1u << 2, kBootable = 1u << 3;

// Primary 83 at 2048; extended at 22528 holding NTFS (7) at 24576 and 83 at 57344.
constexpr uint64_t kPrimary = 2048, kLogicalNtfs = 24576, kLogicalLinux = 57344;

int32_t AnswerYes(uint32_t, void*) { return 1; }

class DeleteAndFlags : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    mbr_ = work_ / "mbr.img";
    gpt_ = work_ / "gpt.img";
    ASSERT_EQ(vxstub::MakeLogicalsDisk(mbr_), "");
    int st = 0;
    const std::string out =
        Sh("truncate -s 32M '" + gpt_ +
               "' && sgdisk -n 1:2048:+8M -t 1:0700 -n 2:0:+8M -t 2:8300 '" + gpt_ + "'",
           &st);
    ASSERT_EQ(st, 0) << out;
    ASSERT_EQ(Start(mbr_ + ":" + gpt_), 0u);
    ExternCritAns = AnswerYes;
  }

  // The description naming the partition at `start` of disk `index` in the step.
  std::vector<uint8_t> Info(uint64_t step, uint32_t index, uint64_t start) {
    std::vector<uint8_t> b(kInfoLength, 0);
    Put<uint64_t>(b.data(), offsetof(_PARTITION_INFO, partHandle),
                  PartAt(Disk(index, step), start, step));
    return b;
  }
  uint32_t Act(uint64_t step, uint32_t code, std::vector<uint8_t>& b) {
    return stubAct(step, code, b.data(), static_cast<uint32_t>(b.size()));
  }
  void Apply(uint64_t step) {
    ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
    stubDone();
  }

  std::string mbr_, gpt_;
};

const vxscan::SfPart* At(const std::vector<vxscan::SfPart>& parts, uint64_t start) {
  for (const vxscan::SfPart& p : parts)
    if (p.start == start) return &p;
  return nullptr;
}

// A null block, a block one byte short, and one naming nothing: refused
// before anything is looked at, and the disks stay as they were.
TEST_F(DeleteAndFlags, BlocksAreCheckedFirst) {
  const std::string before = vxtest::FileDigest(mbr_) + vxtest::FileDigest(gpt_);
  const uint64_t step = OpenStep();
  for (uint32_t code : {kDelete, kFlags}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(stubAct(step, code, nullptr, kInfoLength), JRV_E_BAD_PARAMETER);
    std::vector<uint8_t> shortBlock = Info(step, 0, kPrimary);
    shortBlock.pop_back();
    const std::vector<uint8_t> copy = shortBlock;
    EXPECT_EQ(Act(step, code, shortBlock), JRV_E_PARAM_TOO_SMALL);
    EXPECT_EQ(shortBlock, copy);
    std::vector<uint8_t> nothing(kInfoLength, 0);
    EXPECT_NE(Act(step, code, nothing), JRV_OK);
  }
  Apply(step);
  EXPECT_EQ(vxtest::FileDigest(mbr_) + vxtest::FileDigest(gpt_), before);
}

// The flags of an MBR disk's entries: the bootable mark of a primary, the
// hidden type of a logical, and clearing both again; GPT attributes are
// not an MBR entry's and stay out of it.
TEST_F(DeleteAndFlags, FlagsReachTheMbrEntries) {
  struct Case {
    uint64_t start;
    uint32_t flags;
    bool bootable;
    const char* type;
  } cases[] = {
      {kPrimary, kBootable, true, "83"},
      {kLogicalNtfs, kHidden, false, "17"},
      {kLogicalNtfs, 0, false, "7"},
      {kPrimary, 0, false, "83"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " flags " + std::to_string(c.flags));
    const uint64_t step = OpenStep();
    std::vector<uint8_t> b = Info(step, 0, c.start);
    Put<uint32_t>(b.data(), kFlagsAt, c.flags);
    Put<uint64_t>(b.data(), kGptAttributesAt, 0x8000000000000001ull);
    ASSERT_EQ(Act(step, kFlags, b), 0u);
    Apply(step);
    const std::vector<vxscan::SfPart> parts = vxscan::SfdiskDump(mbr_);
    ASSERT_EQ(parts.size(), 4u);
    const vxscan::SfPart* p = At(parts, c.start);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->bootable, c.bootable);
    EXPECT_EQ(p->type, c.type);
    int st = 0;
    const std::string verdict = Sh("sfdisk -V '" + mbr_ + "'", &st);
    EXPECT_EQ(st, 0) << verdict;
    ASSERT_EQ(Start(mbr_ + ":" + gpt_), 0u);
    ExternCritAns = AnswerYes;
  }
}

// On a GPT disk the attribute bits are the block's, written as they are.
TEST_F(DeleteAndFlags, GptAttributesAreWritten) {
  for (uint64_t attributes : {0x8000000000000001ull, 0ull}) {
    SCOPED_TRACE(attributes);
    const uint64_t step = OpenStep();
    std::vector<uint8_t> b = Info(step, 1, 2048);
    Put<uint64_t>(b.data(), kGptAttributesAt, attributes);
    ASSERT_EQ(Act(step, kFlags, b), 0u);
    Apply(step);
    char want[17];
    std::snprintf(want, sizeof want, "%016llX", static_cast<unsigned long long>(attributes));
    EXPECT_EQ(vxscan::SgdiskInfo(gpt_, 1, "Attribute flags"), want);
    EXPECT_EQ(vxscan::SgdiskInfo(gpt_, 2, "Attribute flags"), "0000000000000000");
    const std::string verdict = Sh("sgdisk -v '" + gpt_ + "'");
    EXPECT_NE(verdict.find("No problems found"), std::string::npos) << verdict;
    ASSERT_EQ(Start(mbr_ + ":" + gpt_), 0u);
    ExternCritAns = AnswerYes;
  }
}

// A delete is recorded in the step and written at apply: the other
// entries stay as they were, on both table styles.
TEST_F(DeleteAndFlags, ADeleteLeavesTheOtherEntries) {
  const std::vector<vxscan::SfPart> mbrBefore = vxscan::SfdiskDump(mbr_);
  const std::string gptBefore = vxscan::SgdiskInfo(gpt_, 2, "Partition unique GUID");
  const uint64_t step = OpenStep();
  std::vector<uint8_t> logical = Info(step, 0, kLogicalLinux);
  ASSERT_EQ(Act(step, kDelete, logical), 0u);
  std::vector<uint8_t> first = Info(step, 1, 2048);
  ASSERT_EQ(Act(step, kDelete, first), 0u);
  EXPECT_EQ(vxscan::SfdiskDump(mbr_).size(), mbrBefore.size()) << "the step wrote";
  Apply(step);

  const std::vector<vxscan::SfPart> mbrAfter = vxscan::SfdiskDump(mbr_);
  ASSERT_EQ(mbrAfter.size(), mbrBefore.size() - 1);
  EXPECT_EQ(At(mbrAfter, kLogicalLinux), nullptr);
  for (uint64_t start : {kPrimary, kLogicalNtfs}) {
    const vxscan::SfPart* was = At(mbrBefore, start);
    const vxscan::SfPart* is = At(mbrAfter, start);
    ASSERT_NE(is, nullptr) << start;
    EXPECT_EQ(is->size, was->size);
    EXPECT_EQ(is->type, was->type);
  }
  int st = 0;
  const std::string check = Sh("sfdisk -V '" + mbr_ + "'", &st);
  EXPECT_EQ(st, 0) << check;

  const std::string listing = Sh("sgdisk -p '" + gpt_ + "'");
  EXPECT_EQ(listing.find("\n   1 "), std::string::npos) << listing;
  EXPECT_NE(listing.find("\n   2 "), std::string::npos) << listing;
  EXPECT_EQ(vxscan::SgdiskInfo(gpt_, 2, "Partition unique GUID"), gptBefore);
  const std::string verdict = Sh("sgdisk -v '" + gpt_ + "'");
  EXPECT_NE(verdict.find("No problems found"), std::string::npos) << verdict;
}

}  // namespace

}  // namespace deleteflags_test
