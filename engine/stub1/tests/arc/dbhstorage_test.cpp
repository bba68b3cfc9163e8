// SPDX-License-Identifier: GPL-2.0-or-later
// The registration of a snapshot storage (546) on a FAT volume: the
// marker file with the caller's 38 bytes, read back by mtype. A recorded
// step reads an existing marker into the block and writes nothing; the
// applied step creates a marker and leaves an existing one as it is; a
// folder that would lead out of the volume is refused.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_snapshot.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace dbhstorage_test {
namespace {

using vxscan::Sh;

constexpr uint32_t kRegister = Code(ActCode::registerSnapshotStorage),
                   kApply = Code(ActCode::applyStep);
constexpr uint64_t kFat = 2048, kFatSectors = 32768;
constexpr char kMarker[] = "{64DA3D05-17A6-474b-8E36-2570A2FA7B7B}";
constexpr char kContent[] = "{0A1B2C3D-0000-4000-8000-00000000C0DE}";
constexpr char kOther[] = "{FFFFFFFF-1111-4111-8111-111111111111}";
static_assert(sizeof kContent == 39 && sizeof kOther == 39);

std::string Q(const std::string& s) { return vxtest::ShellQuote(s); }

std::vector<uint8_t> Block(uint64_t part, const std::string& folder, const char* content) {
  std::vector<uint8_t> b(offsetof(_SNAPSHOT_STORAGE_INFO, folder) + folder.size() + 1, 0);
  auto* info = reinterpret_cast<_SNAPSHOT_STORAGE_INFO*>(b.data());
  info->length = static_cast<uint32_t>(b.size());
  info->partHandle = part;
  std::memcpy(info->content, content, sizeof info->content);
  std::memcpy(b.data() + offsetof(_SNAPSHOT_STORAGE_INFO, folder), folder.c_str(),
              folder.size() + 1);
  return b;
}

std::string ContentOf(const std::vector<uint8_t>& b) {
  return std::string(reinterpret_cast<const _SNAPSHOT_STORAGE_INFO*>(b.data())->content, 38);
}

class DbhStorage : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkfs.fat", "mtype", "mmd", "mcopy", "fsck.fat", "sha256sum");
    image_ = work_.file("disk.img");
    int st = 0;
    const std::string out = Sh(
        "truncate -s 24M " + Q(image_) + " && printf 'label: gpt\\nstart=" + std::to_string(kFat) +
            ", size=" + std::to_string(kFatSectors) +
            ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n' | sfdisk -q --no-reread "
            "--no-tell-kernel " +
            Q(image_) + " && (mkfs.fat -F 16 -s 4 --offset " + std::to_string(kFat) + " " +
            Q(image_) + " " + std::to_string(kFatSectors / 2) + ") >/dev/null 2>&1",
        &st);
    ASSERT_EQ(st, 0) << out;
    ::setenv("XDG_STATE_HOME", work_.file("state").c_str(), 1);
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    EngineTest::TearDown();
  }
  std::string Fat() const { return Q(image_ + "@@" + std::to_string(kFat * 512)); }
  // The marker's bytes as mtype reads them; empty when there is none.
  std::string MarkerOnVolume(const std::string& folder) {
    int st = 0;
    const std::string text = Sh(
        "MTOOLS_SKIP_CHECK=1 mtype -i " + Fat() + " '::" + folder + kMarker + "' 2>/dev/null", &st);
    return st == 0 ? text : "";
  }
  void PutMarker(const std::string& folder, const char* content) {
    const std::string file = work_.file("marker");
    int st = 0;
    const std::string out = Sh(
        "printf '%s' " + Q(content) + " > " + Q(file) + " && MTOOLS_SKIP_CHECK=1 mmd -i " + Fat() +
            " '::" + folder.substr(0, folder.size() - 1) + "' && MTOOLS_SKIP_CHECK=1 mcopy -i " +
            Fat() + " " + Q(file) + " '::" + folder + kMarker + "'",
        &st);
    ASSERT_EQ(st, 0) << out;
  }
  std::string Digest() { return vxscan::Trim(Sh("sha256sum < " + Q(image_))); }
  uint32_t Register(uint64_t man, std::vector<uint8_t>& b) {
    return stubAct(man, kRegister, b.data(), static_cast<uint32_t>(b.size()));
  }

  std::string image_;
};

// The applied step creates the marker (and its folders) with the block's
// 38 bytes; the volume stays clean.
TEST_F(DbhStorage, TheAppliedStepCreatesTheMarkerWithTheCallersBytes) {
  ASSERT_EQ(Start(image_), 0u);
  const uint64_t step = OpenStep();
  ASSERT_NE(step, 0u);
  std::vector<uint8_t> b = Block(PartAt(Disk(0, step), kFat, step), "/snap/dbh/", kContent);
  const std::string before = Digest();
  ASSERT_EQ(Register(step, b), 0u);
  EXPECT_EQ(Digest(), before) << "a recorded step wrote";
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  ASSERT_EQ(stubDone(), 0u);
  EXPECT_EQ(MarkerOnVolume("/snap/dbh/"), std::string(kContent, 38));
  int st = 0;
  const std::string out =
      Sh("dd if=" + Q(image_) + " of=" + Q(work_.file("v")) +
             " bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(kFat * 512) +
             " count=" + std::to_string(kFatSectors * 512) + " status=none && fsck.fat -n " +
             Q(work_.file("v")),
         &st);
  EXPECT_EQ(st, 0) << out;
}

// An existing marker: a recorded step reads it into the block and writes
// nothing; applied with other bytes, the marker keeps its own.
TEST_F(DbhStorage, AnExistingMarkerIsReadBackAndNeverChanged) {
  PutMarker("/snap/", kContent);
  ASSERT_EQ(Start(image_), 0u);
  const uint64_t step = OpenStep();
  ASSERT_NE(step, 0u);
  std::vector<uint8_t> b = Block(PartAt(Disk(0, step), kFat, step), "/snap/", kOther);
  const std::string before = Digest();
  ASSERT_EQ(Register(step, b), 0u);
  EXPECT_EQ(ContentOf(b), std::string(kContent, 38));
  EXPECT_EQ(Digest(), before);
  std::vector<uint8_t> applied = Block(PartAt(Disk(0), kFat), "/snap/", kOther);
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(Register(0, applied), 0u);
  CBaseObj::m_writeEnable = 0;
  EXPECT_EQ(ContentOf(applied), std::string(kOther, 38)) << "the applied block is not rewritten";
  ASSERT_EQ(stubDone(), 0u);
  EXPECT_EQ(MarkerOnVolume("/snap/"), std::string(kContent, 38));
}

// Without a marker the recorded step leaves the block as it was; an empty
// folder names the volume's root.
TEST_F(DbhStorage, WithoutAMarkerTheStepLeavesTheBlockAndTheRootTakesAnEmptyFolder) {
  ASSERT_EQ(Start(image_), 0u);
  const uint64_t step = OpenStep();
  std::vector<uint8_t> b = Block(PartAt(Disk(0, step), kFat, step), "", kContent);
  ASSERT_EQ(Register(step, b), 0u);
  EXPECT_EQ(ContentOf(b), std::string(kContent, 38));
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  ASSERT_EQ(stubDone(), 0u);
  EXPECT_EQ(MarkerOnVolume("/"), std::string(kContent, 38));
}

// Blocks the action refuses, with writing on: nothing reaches the disk.
TEST_F(DbhStorage, ABlockThatCannotNameAMarkerInsideTheVolumeIsRefused) {
  ASSERT_EQ(Start(image_), 0u);
  const uint64_t part = PartAt(Disk(0), kFat);
  const std::string before = Digest();
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    uint32_t length;  // 0: the block's own
    uint32_t want;
  };
  std::vector<uint8_t> unterminated = Block(part, "/snap/", kContent);
  unterminated.pop_back();
  std::vector<uint8_t> byId = Block(0, "/snap/", kContent);
  std::memset(byId.data() + offsetof(_SNAPSHOT_STORAGE_INFO, partId), 0xAB, sizeof(ObjID_tag));
  const Case cases[] = {
      {"out of the volume", Block(part, "/snap/../../", kContent), 0, JRV_E_BAD_PARAMETER},
      {"a parent name alone", Block(part, "..\\", kContent), 0, JRV_E_BAD_PARAMETER},
      {"no end to the folder", unterminated, 0, JRV_E_BAD_PARAMETER},
      {"shorter than the fixed part", Block(part, "", kContent), 207, JRV_E_PARAM_TOO_SMALL},
      {"a handle of no partition", Block(Disk(0), "/", kContent), 0, JRV_E_BAD_PARTITION_ID},
  };
  CBaseObj::m_writeEnable = 1;
  for (const Case& c : cases) {
    std::vector<uint8_t> b = c.block;
    const uint32_t length = c.length ? c.length : static_cast<uint32_t>(b.size());
    EXPECT_EQ(stubAct(0, kRegister, b.data(), length), c.want) << c.what;
  }
  EXPECT_NE(Register(0, byId), 0u) << "an identifier that names nothing";
  EXPECT_EQ(stubAct(0, kRegister, nullptr, 300), uint32_t{JRV_E_BAD_PARAMETER});
  CBaseObj::m_writeEnable = 0;
  ASSERT_EQ(stubDone(), 0u);
  EXPECT_EQ(Digest(), before);
}

}  // namespace
}  // namespace dbhstorage_test
