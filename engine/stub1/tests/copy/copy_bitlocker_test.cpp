// SPDX-License-Identifier: GPL-2.0-or-later
// A copy of a BitLocker-protected partition: the host is told what becomes
// of the encryption once the copy is planned, and a copy that would keep
// the encryption by duplicating it is refused, since duplicating it is not
// available.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/stub1/copy/copyprep.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"
#include "testsupport/filedigest.h"
#include "testsupport/files.h"

namespace copy_bitlocker_test {

namespace {

using vxscan::Sh;

constexpr uint32_t kQuestionText = 273, kInformationFlags = 0x80000000;
constexpr uint32_t kCopyNotEncrypted = 1071, kCopySameKeys = 1072;
constexpr uint64_t kSource = 2048, kSourceEnd = 18431;

struct Asked {
  std::string text;
  uint32_t flags;
};
std::vector<Asked> g_asked;

int32_t Record(uint32_t code, void* data) {
  if (code == kQuestionText && data) {
    struct Question {
      const char* text;
      uint32_t flags;
    };
    const auto* q = static_cast<const Question*>(data);
    g_asked.push_back({q->text ? q->text : "", q->flags});
  }
  return 1;
}

// A partition whose place among the mounted volumes the test decides.
class Probe : public CPartition {
 public:
  explicit Probe(bool system) : CPartition(OBJ_TYPE_BASIC_VOLUME), system_(system) {}
  bool IsSystem() override { return system_; }

 private:
  bool system_;
};

class BitlockerCopy : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    saved_ = CritAns;
    CritAns = Record;
    g_asked.clear();
  }
  void TearDown() override {
    CritAns = saved_;
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  // A source disk with one NTFS-typed partition whose boot sector carries
  // BitLocker's signature, and an empty target disk.
  void MakeDisks() {
    source_ = Image("source.img", 16u << 20);
    target_ = Image("target.img", 32u << 20);
    int st = -1;
    Sh("sgdisk -n 1:" + std::to_string(kSource) + ":" + std::to_string(kSourceEnd) +
           " -t 1:0700 '" + source_ + "' && sgdisk -o '" + target_ + "'",
       &st);
    ASSERT_EQ(st, 0);
    uint8_t boot[512] = {0xEB, 0x58, 0x90, '-', 'F', 'V', 'E', '-', 'F', 'S', '-'};
    boot[510] = 0x55;
    boot[511] = 0xAA;
    ASSERT_TRUE(vxtest::WriteFileBytesAt(source_, kSource * 512, boot, sizeof boot));
  }

  CPartition* FreeBlockOfTarget() {
    CDisk* disk = Disk(1);
    for (CPartition* p = disk ? disk->GetFirstPartition() : nullptr; p;
         p = disk->GetNextPartition(p))
      if (p->IsFreeSpace() && p->GetSize() > kSourceEnd) return p;
    return nullptr;
  }

  JRV_STATUS Copy(uint32_t flags) {
    CPartition* source = Disk(0) ? Disk(0)->GetPartByStart(kSource) : nullptr;
    CPartition* block = FreeBlockOfTarget();
    if (!source || !block) return JRV_E_INTERNAL;
    std::vector<uint8_t> request(sizeof(_COPY_INFO) + 1, 0);
    auto* r = reinterpret_cast<_COPY_INFO*>(request.data());
    r->sourceHandle = HandleOf(source);
    r->targetHandle = HandleOf(block);
    r->flags = flags;
    return man_->ActCodes(152, request.data(), static_cast<uint32_t>(request.size()));
  }

  CRITANS_PROC saved_ = nullptr;
  std::string source_, target_;
};

// Planned (nothing written), the copy of an encrypted source tells the host
// once that the copy will not be encrypted.
TEST_F(BitlockerCopy, APlannedCopyOfAnEncryptedSourceTellsTheHost) {
  MakeDisks();
  const std::string sums = vxtest::FileDigest(source_) + vxtest::FileDigest(target_);
  Scan({source_, target_}, true);
  CPartition* source = Disk(0)->GetPartByStart(kSource);
  ASSERT_NE(source, nullptr);
  ASSERT_TRUE(source->IsProtectedByBitlocker());
  EXPECT_EQ(Copy(0), JRV_OK);
  ASSERT_EQ(g_asked.size(), 1u);
  EXPECT_EQ(g_asked[0].text, getMessage(kCopyNotEncrypted));
  EXPECT_EQ(g_asked[0].flags, kInformationFlags);
  Close();
  EXPECT_EQ(vxtest::FileDigest(source_) + vxtest::FileDigest(target_), sums);
}

// Keeping the encryption of a volume that is not unlocked is refused
// before anything is planned, and the host hears nothing.
TEST_F(BitlockerCopy, KeepingTheEncryptionOfALockedVolumeIsRefused) {
  MakeDisks();
  Scan({source_, target_}, true);
  EXPECT_EQ(Copy(COPY_KEEP_ENCRYPTED), JRV_E_BAD_PARAMETER);
  EXPECT_TRUE(g_asked.empty());
}

TEST_F(BitlockerCopy, TheWarningFollowsTheKeepMarkAndTheSystemVolume) {
  struct Case {
    bool keep, system;
    int message;  // 0: nothing is asked
  } cases[] = {
      {false, false, kCopyNotEncrypted},
      {false, true, kCopyNotEncrypted},
      {true, false, 0},
      {true, true, kCopySameKeys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.keep) + std::to_string(c.system));
    g_asked.clear();
    Probe source(c.system);
    WarnUserAboutBitlockerPartCopy(&source, c.keep);
    if (c.message == 0) {
      EXPECT_TRUE(g_asked.empty());
      continue;
    }
    ASSERT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(g_asked[0].text, getMessage(static_cast<uint32_t>(c.message)));
    EXPECT_EQ(g_asked[0].flags, kInformationFlags);
  }
  Probe source(false), destination(false);
  EXPECT_EQ(DuplicateBitlockerEncryption(&source, &destination), JRV_E_NOT_IMPLEMENTED);
}

}  // namespace

}  // namespace copy_bitlocker_test
