// SPDX-License-Identifier: GPL-2.0-or-later
// A change of a hive cut short at every write: the file (or the disk)
// takes the first k writes and then nothing, as when the machine stops.
// Started again as a user would (the hive opened for writing once more),
// the hive that hivex reads is the old one or the new one, never a
// mixture.
//
// Two cuts: the host file's own operations (every write and resize of the
// hive file), at every point; and the sectors a volume of a disk image
// takes through the file-system bridge, cut where each file operation
// ends, at sampled points (VX_REG_EVERY_CUT=1: at every one; see README).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/reg/src/regfile.h"
#include "engine/reg/tests/hivetest.h"
#include "engine/reg/tests/volumetest.h"
#include "polder/cnafile.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace regcrash_test {

using namespace hivetest;
using namespace voltest;

namespace {

const char kSystem[] =
    "[\\MountedDevices]\n"
    "\"\\\\DosDevices\\\\C:\"=hex:78,56,34,12,00,00,10,00,00,00,00,00\n"
    "\n[\\Select]\n\"Current\"=dword:00000001\n";

// The change every cut interrupts: a value rewritten, a key added with
// a value larger than a record holds, enough for a second bin. A cut may
// fail any step (a new bin is written at once); only a whole run must
// take every one.
bool Change(HREG hive) {
  HREGKEY mounted = nullptr;
  if (OpenRegKey(hive, nullptr, "MountedDevices", false, 14, &mounted) != 0) return false;
  const uint8_t moved[12] = {0x78, 0x56, 0x34, 0x12, 0, 0, 0x20, 0, 0, 0, 0, 0};
  bool all = SetValue(hive, mounted, "\\DosDevices\\C:", false, 14, REG_BINARY, moved, 12) == 0;
  HREGKEY added = nullptr;
  all &= AddRegKey(hive, nullptr, "Added", false, 5, &added) == 0;
  const std::vector<uint8_t> filler(6000, 0x5A);
  all &= added && SetValue(hive, added, "filler", false, 6, REG_BINARY, filler.data(), 6000) == 0;
  return all;
}

// A file that stops taking writes when its shared budget is spent; after
// each operation that changes the file, `after` (when set) is called.
class CutFile final : public CNAFile {
 public:
  CutFile(CNAFile* inner, int64_t* left, std::function<void()> after = {})
      : inner_(inner), left_(left), after_(std::move(after)) {}
  ~CutFile() override { delete inner_; }
  uint32_t OpenCreateFile(const char* path, uint32_t disposition, uint32_t access,
                          uint32_t reserved) override {
    if (disposition == NAFILE_CREATE_ALWAYS && !Take()) return NAFILE_FAIL;
    return inner_->OpenCreateFile(path, disposition, access, reserved);
  }
  uint32_t CloseFile() override { return inner_->CloseFile(); }
  uint32_t ReadFile(void* b, uint32_t n) override { return inner_->ReadFile(b, n); }
  uint32_t ReadFileEx(void* b, uint32_t n, uint64_t at) override {
    return inner_->ReadFileEx(b, n, at);
  }
  uint32_t WriteFile(const void* b, uint32_t n) override {
    return Take() ? Done(inner_->WriteFile(b, n)) : NAFILE_FAIL;
  }
  uint32_t WriteFileEx(const void* b, uint32_t n, uint64_t at) override {
    return Take() ? Done(inner_->WriteFileEx(b, n, at)) : NAFILE_FAIL;
  }
  uint64_t GetFilePointer() override { return inner_->GetFilePointer(); }
  uint32_t SetFilePointer(uint64_t at) override { return inner_->SetFilePointer(at); }
  uint64_t GetFileSize() override { return inner_->GetFileSize(); }
  uint32_t SetFileSize(uint64_t n) override {
    return Take() ? Done(inner_->SetFileSize(n)) : NAFILE_FAIL;
  }
  uint32_t Flush() override { return Done(inner_->Flush()); }

 private:
  bool Take() {
    if (*left_ <= 0) return false;
    --*left_;
    return true;
  }
  uint32_t Done(uint32_t rc) {
    if (after_) after_();
    return rc;
  }
  CNAFile* inner_;
  int64_t* left_;
  std::function<void()> after_;
};

// RegFile over cut files, on the host or on the volume of a block.
class CutRegFile final : public RegFile {
 public:
  CutRegFile(int64_t* left, OMVL::CRWBlock* block = nullptr, std::function<void()> after = {})
      : left_(left), block_(block), after_(std::move(after)) {}

 protected:
  CNAFile* NewFile() override {
    return new CutFile(block_ ? CreateOMVLFile(block_) : CreateArcFile(), left_, after_);
  }

 private:
  int64_t* left_;
  OMVL::CRWBlock* block_;
  std::function<void()> after_;
};

// A file whose copy of a base block over the start of the hive fails once
// when armed, as a disk may refuse one write and take the next.
class FailOnceFile final : public CNAFile {
 public:
  FailOnceFile(CNAFile* inner, bool* armed) : inner_(inner), armed_(armed) {}
  ~FailOnceFile() override { delete inner_; }
  uint32_t OpenCreateFile(const char* path, uint32_t disposition, uint32_t access,
                          uint32_t reserved) override {
    return inner_->OpenCreateFile(path, disposition, access, reserved);
  }
  uint32_t CloseFile() override { return inner_->CloseFile(); }
  uint32_t ReadFile(void* b, uint32_t n) override { return inner_->ReadFile(b, n); }
  uint32_t ReadFileEx(void* b, uint32_t n, uint64_t at) override {
    return inner_->ReadFileEx(b, n, at);
  }
  uint32_t WriteFile(const void* b, uint32_t n) override { return inner_->WriteFile(b, n); }
  uint32_t WriteFileEx(const void* b, uint32_t n, uint64_t at) override {
    if (at == 0 && *armed_) {
      *armed_ = false;
      return NAFILE_FAIL;
    }
    return inner_->WriteFileEx(b, n, at);
  }
  uint64_t GetFilePointer() override { return inner_->GetFilePointer(); }
  uint32_t SetFilePointer(uint64_t at) override { return inner_->SetFilePointer(at); }
  uint64_t GetFileSize() override { return inner_->GetFileSize(); }
  uint32_t SetFileSize(uint64_t n) override { return inner_->SetFileSize(n); }
  uint32_t Flush() override { return inner_->Flush(); }

 private:
  CNAFile* inner_;
  bool* armed_;
};

class FailOnceRegFile final : public RegFile {
 public:
  FailOnceRegFile(int64_t* left, bool* armed) : left_(left), armed_(armed) {}

 protected:
  CNAFile* NewFile() override {
    return new FailOnceFile(new CutFile(CreateArcFile(), left_), armed_);
  }

 private:
  int64_t* left_;
  bool* armed_;
};

// Starts again as a user would: the hive opened for writing and closed.
void Restart(const std::string& path, OMVL::CRWBlock* block) {
  RegFile* file = nullptr;
  HREG hive = nullptr;
  EXPECT_EQ(Reg_RegInit(&file, &hive, block, path.c_str(), false), 0u);
  Reg_RegClose(&file, &hive);
}

bool EveryCut() {
  const char* all = std::getenv("VX_REG_EVERY_CUT");
  return all && std::string(all) == "1";
}

}  // namespace

// The change on a hive file of the host, cut after any number of the
// file's operations.
class RegCrashHost : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_NEED_TOOLS("hivexregedit");
    original_ = HivexHive(tmp_.path(), kSystem);
    ASSERT_FALSE(original_.empty());
    oldText_ = HivexExport(tmp_.path() + "/made-by-hivex");
    ASSERT_FALSE(oldText_.empty());
  }
  // Runs the change on a fresh copy of the hive with a budget of
  // operations; the operations it took.
  int64_t Run(int64_t budget) {
    vxtest::WriteFileBytes(path_, original_);
    int64_t left = budget;
    CutRegFile file(&left);
    EXPECT_EQ(file.Init(path_.c_str(), nullptr, false), 0u);
    HREG hive = nullptr;
    EXPECT_EQ(RegInit(&file, &hive, false), 0u);
    if (hive) {
      const bool whole = Change(hive);
      const uint32_t closed = RegClose(hive);
      if (budget >= kUncut) {
        EXPECT_TRUE(whole && closed == 0);
      }
    }
    return budget - left;
  }

  static constexpr int64_t kUncut = 1000000;
  vxtest::TempDir tmp_;
  const std::string path_ = tmp_.path() + "/SYSTEM";
  std::vector<uint8_t> original_;
  std::string oldText_;
};

TEST_F(RegCrashHost, CutAtEveryOperationLeavesTheOldOrTheNewHive) {
  const int64_t total = Run(kUncut);
  const std::string newText = HivexExport(path_);
  ASSERT_NE(newText, oldText_);
  EXPECT_GE(total, 6) << "the new hive written to the tail, its trailer, the copy, the cut";

  const std::vector<uint8_t> newBytes = vxtest::ReadFileBytes(path_);
  // After the restart the file holds the new hive exactly, or the old one
  // (followed, when the cut fell before the new hive was whole, by bytes
  // no reader looks at); hivex reads a few of them too.
  for (int64_t k = 0; k <= total; ++k) {
    Run(k);
    Restart(path_, nullptr);
    const std::vector<uint8_t> now = vxtest::ReadFileBytes(path_);
    const bool isNew = now == newBytes;
    const bool isOld = now.size() >= original_.size() &&
                       std::equal(original_.begin(), original_.end(), now.begin());
    EXPECT_TRUE(isNew || isOld) << "restart after a cut at " << k << " of " << total;
    if (k == total) {
      EXPECT_TRUE(isNew);
    }
    if (k == 0 || k == total / 2 || k == total - 1) {
      const std::string text = HivexExport(path_);
      EXPECT_EQ(text, isNew ? newText : oldText_) << k;
    }
  }
}

// What Windows, or any reader that knows nothing of the engine's tail,
// finds after a cut, before the engine opens the hive again: hivex reads
// the old hive or the new one at every cut of the file's operations.
TEST_F(RegCrashHost, HivexReadsTheOldOrTheNewHiveAtEveryCutBeforeAnyRestart) {
  const int64_t total = Run(kUncut);
  const std::string newText = HivexExport(path_);
  ASSERT_NE(newText, oldText_);
  for (int64_t k = 0; k <= total; ++k) {
    Run(k);
    const std::string text = HivexExport(path_);
    EXPECT_TRUE(text == oldText_ || text == newText)
        << "hivex after a cut at " << k << " of " << total << " reads:\n"
        << text;
  }
}

// A flush whose copy over the old hive fails after its trailer leaves the
// new hive whole only in the file's tail. The program goes on: a key with
// a new bin is added and the hive flushed again, and the machine stops
// after any write of that. The hive found is the first flush's or the
// last one's: the new bin must not land on the tail, nor the next flush's
// growth leave the trailer short of the file's end, while the copy waits.
TEST(RegCrash, CutAfterACopyThatFailedLeavesTheCommittedOrTheNewHive) {
  VX_NEED_TOOLS("hivexregedit");
  vxtest::TempDir tmp;
  const std::vector<uint8_t> original = HivexHive(tmp.path(), kSystem);
  ASSERT_FALSE(original.empty());
  const std::string path = tmp.path() + "/SYSTEM";
  auto second = [](HREG hive) {
    HREGKEY key = nullptr;
    const std::vector<uint8_t> filler(6000, 0xA5);
    return AddRegKey(hive, nullptr, "Second", false, 6, &key) == 0 && key &&
           SetValue(hive, key, "filler", false, 6, REG_BINARY, filler.data(), 6000) == 0;
  };

  // The first change flushed whole, and both changes: the two hives a
  // restart may find.
  vxtest::WriteFileBytes(path, original);
  {
    RegFile* file = nullptr;
    HREG hive = nullptr;
    ASSERT_EQ(Reg_RegInit(&file, &hive, nullptr, path.c_str(), false), 0u);
    EXPECT_TRUE(Change(hive));
    EXPECT_EQ(Reg_RegClose(&file, &hive), 0u);
  }
  const std::string firstText = HivexExport(path);
  {
    RegFile* file = nullptr;
    HREG hive = nullptr;
    ASSERT_EQ(Reg_RegInit(&file, &hive, nullptr, path.c_str(), false), 0u);
    EXPECT_TRUE(second(hive));
    EXPECT_EQ(Reg_RegClose(&file, &hive), 0u);
  }
  const std::string bothText = HivexExport(path);
  ASSERT_NE(firstText, bothText);

  // The first flush fails at its copy; then the second change and its
  // flush get `budget` operations of the file.
  auto run = [&](int64_t budget) -> int64_t {
    vxtest::WriteFileBytes(path, original);
    int64_t left = 1 << 30;
    bool armed = false;
    FailOnceRegFile file(&left, &armed);
    EXPECT_EQ(file.Init(path.c_str(), nullptr, false), 0u);
    HREG hive = nullptr;
    EXPECT_EQ(RegInit(&file, &hive, false), 0u);
    if (!hive) return 0;
    EXPECT_TRUE(Change(hive));
    armed = true;
    EXPECT_NE(FlushReg(hive), 0u) << "the copy of the base block fails";
    EXPECT_FALSE(armed);
    left = budget;
    const bool whole = second(hive) && FlushReg(hive) == 0;
    if (budget >= (1 << 30)) {
      EXPECT_TRUE(whole);
    }
    RegClose(hive);
    return budget - left;
  };
  const int64_t total = run(1 << 30);
  EXPECT_GE(total, 4);
  for (int64_t k = 0; k <= total; ++k) {
    run(k);
    Restart(path, nullptr);
    const std::string text = HivexExport(path);
    EXPECT_TRUE(text == firstText || text == bothText)
        << "restart after a cut at " << k << " of " << total;
    if (k == total) {
      EXPECT_EQ(text, bothText);
    }
  }
}

class RegCrashVolume : public ::testing::TestWithParam<const char*> {};

TEST_P(RegCrashVolume, DiskCutAtEveryWriteLeavesTheOldOrTheNewHive) {
  VX_NEED_TOOLS("hivexregedit", "sgdisk", "mkntfs", "ntfscp", "ntfscat", "ntfsfix", "mkfs.fat",
                "mcopy", "mtype", "fsck.fat");
  const std::string kind = GetParam();
  vxtest::TempDir tmp;
  const std::vector<uint8_t> original = HivexHive(tmp.path(), kSystem);
  ASSERT_FALSE(original.empty());
  const std::string oldText = HivexExport(tmp.path() + "/made-by-hivex");
  std::string why;
  const std::string pristine = MakeDisk(tmp.path(), kind, original, &why);
  ASSERT_FALSE(pristine.empty()) << why;
  const std::string disk = tmp.path() + "/work.img";

  // Runs the change on a fresh copy of the disk, the first `budget` sector
  // writes reaching it; notes the writes made when each file operation
  // returned; the writes made in all.
  auto run = [&](int64_t budget, std::set<uint64_t>* boundaries) -> uint64_t {
    vxtest::RunCommand("cp " + ShellQuote(pristine) + " " + ShellQuote(disk));
    PartitionBlock block(disk, kPartitionStart, kPartitionMiB * 2048);
    block.writesLeft = budget;
    int64_t unlimited = 1 << 30;
    {
      CutRegFile file(&unlimited, &block, [&] {
        if (boundaries) boundaries->insert(block.writes);
      });
      HREG hive = nullptr;
      if (file.Init(kHivePath, &block, false) == 0 && RegInit(&file, &hive, false) == 0) {
        const bool whole = Change(hive);
        const uint32_t closed = RegClose(hive);
        if (budget < 0) {
          EXPECT_TRUE(whole && closed == 0);
        }
      }
    }
    Forget(&block);
    return block.writes;
  };
  auto judge = [&](const std::string& what, bool checkVolume) -> std::string {
    const std::string part = Partition(disk);
    std::string said;
    if (checkVolume) {
      EXPECT_EQ(CheckVolume(kind, part, &said), 0) << what << ": " << said;
    }
    const std::string out = CatFile(kind, part, kHivePath, tmp.path() + "/hive.out");
    EXPECT_FALSE(out.empty()) << what << ": the hive is missing";
    return out.empty() ? std::string() : HivexExport(out);
  };

  std::set<uint64_t> boundaries{0};
  const uint64_t total = run(-1, &boundaries);
  boundaries.insert(total);
  const std::string newText = judge("whole", true);
  ASSERT_NE(newText, oldText);
  ASSERT_GE(total, 8u);
  std::vector<uint64_t> cuts;
  // Every cut, or (in the suite) five spread over the change and the end.
  for (uint64_t k = 0; k <= total; ++k)
    if (EveryCut() || k % ((total + 4) / 5) == 0 || k == total) cuts.push_back(k);
  for (uint64_t k : cuts) {
    run(static_cast<int64_t>(k), nullptr);
    {
      PartitionBlock block(disk, kPartitionStart, kPartitionMiB * 2048);
      Restart(kHivePath, &block);
      Forget(&block);
    }
    const std::string what =
        "cut after " + std::to_string(k) + " of " + std::to_string(total) + " writes";
    const std::string text = judge(what, kind == "ntfs" || boundaries.count(k) != 0);
    EXPECT_TRUE(text == oldText || text == newText) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RegCrashVolume, ::testing::Values("ntfs", "fat"));

}  // namespace regcrash_test
