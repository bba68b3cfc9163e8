// SPDX-License-Identifier: GPL-2.0-or-later
// The restore area of a volume restored from archive files it holds: after
// the preparation the volume is untouched for the outside tools, and once
// everything the restore may write has been overwritten the files still
// read, byte for byte, through the area on the disk. A preparation cut at
// its writes leaves the volume whole for the outside checker and the files
// as they were, and run again it makes an area that reads right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compat/omvl/omvl.h"
#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_fsctl.h"
#include "compat/omvl/tests/fat_testutil.h"
#include "compat/omvl/tests/testutil.h"
#include "testsupport/needs.h"

namespace core_restorearea_test {

using namespace omvltest;

namespace {

constexpr uint64_t kLead = 1 << 20;  // the volume's place on the disk
constexpr uint64_t kVolumeBytes = 40 << 20;
constexpr uint64_t kLeadSectors = kLead / 512;

// A volume made, filled and read back by the outside tools.
struct Kind {
  const char* name;
  const char* tools[3];
  const char* make;   // %I the volume image
  const char* put;    // %I, %S the host file, %N its name on the volume
  const char* get;    // %I, %N, %S the host file to write
  const char* check;  // %I; exit 0 when clean
};

std::string Fill(std::string text, const std::string& image, const std::string& host,
                 const std::string& name) {
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"%I", Quote(image)}, {"%S", Quote(host)}, {"%N", name}})
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, 2, value);
  return text;
}

// The archive files: an archive large enough to span runs the restore
// writes and runs it leaves, a small file beside it, and one small enough
// for NTFS to keep inside its record.
struct Kept {
  const char* name;
  uint64_t bytes;
  uint32_t seed;
};
constexpr Kept kKept[] = {
    {"/arc.pbf", (3 << 20) + 777, 11}, {"/arc.qfi", 10000, 12}, {"/arc.qfm", 300, 13}};
constexpr uint32_t kKeptCount = sizeof kKept / sizeof kKept[0];

class RestoreArea : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    for (const char* tool : GetParam().tools)
      if (tool && !HaveTool(tool)) VX_MISSING() << "needs " << tool;
  }

  std::string Host(const std::string& name) { return dir_.file("host" + name.substr(1)); }

  // The disk: a lead, then the volume with a filler file and the kept
  // files; `restored` gets what the restore will write: the clusters the
  // volume uses besides the kept files, the first half of the archive's,
  // and the free clusters behind the last used one.
  void Build(std::vector<uint8_t>* restored, uint64_t* clusters) {
    const Kind& k = GetParam();
    const std::string vol = dir_.file("vol.img");
    ASSERT_TRUE(MakeSparseFile(vol, kVolumeBytes));
    ASSERT_EQ(omvltest::Run(Fill(k.make, vol, "", "") + " >/dev/null 2>&1"), 0);
    const std::string filler = dir_.file("filler");
    ASSERT_TRUE(MakeSparseFile(filler, 0));
    ASSERT_TRUE(FillPattern(filler, 0, 2 << 20, 7));
    std::string said;
    ASSERT_EQ(omvltest::Run(Fill(k.put, vol, filler, "filler.bin") + " 2>&1", &said), 0) << said;
    std::vector<uint8_t> before;
    ASSERT_NO_FATAL_FAILURE(UsedBitmap(vol, 0, &before, clusters));
    for (const Kept& f : kKept) {
      ASSERT_TRUE(MakeSparseFile(Host(f.name), 0));
      ASSERT_TRUE(FillPattern(Host(f.name), 0, f.bytes, f.seed));
      ASSERT_EQ(omvltest::Run(Fill(k.put, vol, Host(f.name), f.name + 1) + " 2>&1", &said), 0)
          << said;
    }
    std::vector<uint8_t> after;
    ASSERT_NO_FATAL_FAILURE(UsedBitmap(vol, 0, &after, clusters));
    disk_ = dir_.file("disk.img");
    ASSERT_TRUE(MakeSparseFile(disk_, kLead + kVolumeBytes + kLead));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadFileRange(vol, 0, kVolumeBytes, &bytes));
    ASSERT_TRUE(WriteFileRange(disk_, kLead, bytes.data(), bytes.size()));

    *restored = before;
    uint64_t kept = 0, last = 0;
    for (uint64_t c = 0; c < *clusters; ++c)
      if (Has(after, c) && !Has(before, c)) ++kept;
    for (uint64_t c = 0, seen = 0; c < *clusters; ++c) {
      if (Has(after, c)) last = c;
      if (Has(after, c) && !Has(before, c) && seen++ < kept / 2) Set(restored, c);
    }
    for (uint64_t c = last + 1; c < std::min(*clusters, last + 1 + *clusters / 8); ++c)
      Set(restored, c);
  }

  static bool Has(const std::vector<uint8_t>& b, uint64_t c) { return (b[c / 8] >> (c % 8)) & 1; }
  static void Set(std::vector<uint8_t>* b, uint64_t c) { (*b)[c / 8] |= uint8_t(1u << (c % 8)); }

  // The library's used-cluster bitmap of the volume at `at` in `image`.
  void UsedBitmap(const std::string& image, uint64_t at, std::vector<uint8_t>* bits,
                  uint64_t* clusters) {
    FileBlock block(image, at, kVolumeBytes);
    OMVL::COMVL volume(Mm());
    ASSERT_EQ(volume.Init(Strings(), &block, 0xFFFFFFFF, Time(), nullptr, 0, nullptr), 0u);
    uint64_t freeClusters = 0;
    uint32_t clusterSize = 0;
    ASSERT_EQ(volume.GetVolumeInfo(&freeClusters, clusters, &clusterSize, nullptr, 0, nullptr, 0),
              0u);
    std::vector<uint8_t> out(8 + (*clusters + 7) / 8);
    const uint32_t zero = 0;
    ASSERT_EQ(volume.FsIoControl(OMVL::FSCTL_USED_BITMAP, &zero, sizeof zero, out.data(),
                                 static_cast<uint32_t>(out.size()), nullptr),
              0u);
    bits->assign(out.begin() + 8, out.end());
    volume.Dtor();
  }

  uint32_t Prepare(FileBlock* volumeBlock, const std::vector<uint8_t>& restored, uint64_t clusters,
                   uint64_t* offset) {
    OMVL::COMVL volume(Mm());
    uint32_t rc = volume.Init(Strings(), volumeBlock, 0xFFFFFFFF, Time(), nullptr, 0, nullptr);
    if (rc) return rc;
    std::vector<std::u16string> names;
    for (const Kept& f : kKept) names.emplace_back(f.name, f.name + std::strlen(f.name));
    std::vector<const char16_t*> keep;
    keep.reserve(names.size());
    for (const std::u16string& n : names) keep.push_back(n.c_str());
    rc = OMVL::PrepareRestore(&volume, nullptr, restored.data(), clusters, keep.data(), kKeptCount,
                              offset);
    volume.Dtor();
    return rc;
  }

  // The volume as it stands, for the outside tools: clean, and every kept
  // file as it was put there.
  void ExpectVolumeAsBefore() {
    const Kind& k = GetParam();
    const std::string vol = dir_.file("now.img");
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadFileRange(disk_, kLead, kVolumeBytes, &bytes));
    ASSERT_TRUE(MakeSparseFile(vol, 0));
    ASSERT_TRUE(WriteFileRange(vol, 0, bytes.data(), bytes.size()));
    std::string said;
    EXPECT_EQ(omvltest::Run(Fill(k.check, vol, "", "") + " 2>&1", &said), 0) << said;
    for (const Kept& f : kKept) {
      const std::string out = dir_.file("out");
      ::unlink(out.c_str());
      ASSERT_EQ(omvltest::Run(Fill(k.get, vol, out, f.name + 1) + " 2>&1", &said), 0) << said;
      EXPECT_EQ(HashFileRange(out, 0, f.bytes), HashFileRange(Host(f.name), 0, f.bytes)) << f.name;
    }
  }

  // What the restore may write: every byte of the volume but the clusters
  // the restored file system leaves free.
  void OverwriteRestored(const std::vector<uint8_t>& restored, uint64_t clusters) {
    FileBlock block(disk_, kLead, kVolumeBytes);
    OMVL::COMVL volume(Mm());
    ASSERT_EQ(volume.Init(Strings(), &block, 0xFFFFFFFF, Time(), nullptr, 0, nullptr), 0u);
    uint64_t freeClusters = 0, total = 0;
    uint32_t cs = 0;
    ASSERT_EQ(volume.GetVolumeInfo(&freeClusters, &total, &cs, nullptr, 0, nullptr, 0), 0u);
    uint64_t first = 0;
    const uint32_t zero = 0;
    std::vector<uint8_t> out(8 + (clusters + 7) / 8);
    ASSERT_EQ(volume.FsIoControl(OMVL::FSCTL_USED_BITMAP, &zero, sizeof zero, out.data(),
                                 static_cast<uint32_t>(out.size()), nullptr),
              0u);
    std::memcpy(&first, out.data(), 8);
    volume.Dtor();
    const std::vector<uint8_t> junk(cs, 0xE5);
    auto wipe = [&](uint64_t from, uint64_t to) {
      for (uint64_t at = from; at < to; at += cs) {
        const uint64_t n = std::min<uint64_t>(cs, to - at);
        ASSERT_TRUE(WriteFileRange(disk_, kLead + at, junk.data(), n));
      }
    };
    wipe(0, first);
    for (uint64_t c = 0; c < clusters; ++c)
      if (Has(restored, c)) wipe(first + c * cs, first + (c + 1) * cs);
    wipe(first + clusters * cs, kVolumeBytes);
  }

  // Every kept file read through the area on the disk.
  void ExpectAreaReads(uint64_t offset) {
    FileBlock disk(disk_);
    OMVL::ARCH_HDR* header = nullptr;
    ASSERT_EQ(OMVL::QueryRestore(&disk, Mm(), kLeadSectors + offset, &header), 0u);
    ASSERT_NE(header, nullptr);
    uint32_t count = 0;
    std::memcpy(&count, reinterpret_cast<uint8_t*>(header) + 24, 4);
    ASSERT_EQ(count, kKeptCount);
    for (uint32_t i = 0; i < count; ++i) {
      const Kept& f = kKept[i];
      SCOPED_TRACE(f.name);
      const auto* slot = reinterpret_cast<const uint8_t*>(header) + 64 + 36 * i;
      std::string name;
      for (size_t u = 0; slot[2 * u] || slot[2 * u + 1]; ++u) name.push_back(char(slot[2 * u]));
      EXPECT_EQ(name, f.name);
      OMVL::CRWBlock* file = nullptr;
      ASSERT_EQ(OMVL::CreateArcRwBlock(&disk, Mm(), kLeadSectors + offset, i, header, &file), 0u);
      ASSERT_NE(file, nullptr);
      EXPECT_TRUE(file->IsReadOnly());
      const uint32_t bs = file->GetBlockSize();
      ASSERT_EQ(file->GetNumberOfBlocks(), (f.bytes + bs - 1) / bs);
      std::vector<uint8_t> got(file->GetNumberOfBlocks() * bs);
      ASSERT_EQ(file->ReadBlocks(0, got.data(), static_cast<uint32_t>(file->GetNumberOfBlocks())),
                0u);
      std::vector<uint8_t> want;
      ASSERT_TRUE(ReadFileRange(Host(f.name), 0, f.bytes, &want));
      want.resize(got.size(), 0);  // the last sector's tail reads as zero
      EXPECT_TRUE(got == want);
      // A read that starts inside: sector 3 alone (the last of a shorter
      // file).
      const uint64_t inside = std::min<uint64_t>(3, file->GetNumberOfBlocks() - 1);
      std::vector<uint8_t> one(bs);
      ASSERT_EQ(file->ReadBlocks(inside, one.data(), 1), 0u);
      EXPECT_EQ(0, std::memcmp(one.data(), want.data() + inside * bs, bs));
      EXPECT_NE(file->ReadBlocks(file->GetNumberOfBlocks(), one.data(), 1), 0u);
      EXPECT_EQ(file->WriteBlocks(0, one.data(), 1), OMVL::OMVL_E_ACCESS_DENIED);
      EXPECT_EQ(OMVL::DestroyArcRwBlock(file), 0u);
    }
  }

  TempDir dir_;
  std::string disk_;
};

TEST_P(RestoreArea, TheArchiveReadsThroughTheAreaAfterTheRestoreWroteEverythingElse) {
  std::vector<uint8_t> restored;
  uint64_t clusters = 0;
  ASSERT_NO_FATAL_FAILURE(Build(&restored, &clusters));
  FileBlock block(disk_, kLead, kVolumeBytes);
  uint64_t offset = 0;
  ASSERT_EQ(Prepare(&block, restored, clusters, &offset), 0u);
  EXPECT_GT(offset, 0u);
  ASSERT_NO_FATAL_FAILURE(ExpectVolumeAsBefore());
  ASSERT_NO_FATAL_FAILURE(OverwriteRestored(restored, clusters));
  ASSERT_NO_FATAL_FAILURE(ExpectAreaReads(offset));
  // A place that holds no area, and a header whose bytes were changed.
  FileBlock disk(disk_);
  OMVL::ARCH_HDR* header = nullptr;
  EXPECT_EQ(OMVL::QueryRestore(&disk, Mm(), kLeadSectors + offset + 1, &header),
            OMVL::OMVL_E_NOT_FOUND);
  uint8_t b = 0;
  ASSERT_TRUE(WriteFileRange(disk_, (kLeadSectors + offset) * 512 + 70, &b, 1));
  EXPECT_EQ(OMVL::QueryRestore(&disk, Mm(), kLeadSectors + offset, &header),
            OMVL::OMVL_E_DAMAGED_FS);
  EXPECT_EQ(header, nullptr);
}

TEST_P(RestoreArea, APreparationWithoutRoomOrForAnotherVolumeWritesNothing) {
  std::vector<uint8_t> restored;
  uint64_t clusters = 0;
  ASSERT_NO_FATAL_FAILURE(Build(&restored, &clusters));
  const uint64_t before = HashFileRange(disk_, 0, kLead + kVolumeBytes);
  FileBlock block(disk_, kLead, kVolumeBytes);
  uint64_t offset = 5;
  // A bitmap of another number of clusters is another file system's.
  EXPECT_EQ(Prepare(&block, restored, clusters - 1, &offset), OMVL::OMVL_E_VOLUMES_MISMATCH);
  EXPECT_EQ(offset, 0u);
  // A restore that writes every cluster leaves no room to keep the archive.
  std::vector<uint8_t> all(restored.size(), 0xFF);
  EXPECT_EQ(Prepare(&block, all, clusters, &offset), OMVL::OMVL_E_NO_SPACE);
  EXPECT_EQ(HashFileRange(disk_, 0, kLead + kVolumeBytes), before);
}

TEST_P(RestoreArea, APreparationCutAtItsWritesLeavesTheVolumeAndRunsAgain) {
  std::vector<uint8_t> restored;
  uint64_t clusters = 0;
  ASSERT_NO_FATAL_FAILURE(Build(&restored, &clusters));
  std::vector<uint8_t> pristine;
  ASSERT_TRUE(ReadFileRange(disk_, 0, kLead + kVolumeBytes + kLead, &pristine));
  auto fresh = [&] { ASSERT_TRUE(WriteFileRange(disk_, 0, pristine.data(), pristine.size())); };
  uint64_t writes = 0;
  {
    FileBlock block(disk_, kLead, kVolumeBytes);
    FaultPlan count;
    block.setFaults(&count);
    uint64_t offset = 0;
    ASSERT_EQ(Prepare(&block, restored, clusters, &offset), 0u);
    writes = count.writes;
  }
  ASSERT_GT(writes, 1u);
  for (uint64_t cut : fattest::SampledCuts(writes, 2, 2, 6)) {
    SCOPED_TRACE("cut after write " + std::to_string(cut));
    ASSERT_NO_FATAL_FAILURE(fresh());
    {
      FileBlock block(disk_, kLead, kVolumeBytes);
      FaultPlan plan;
      plan.writesAllowed = int64_t(cut);
      plan.keepUnflushed = true;
      block.setFaults(&plan);
      uint64_t offset = 0;
      EXPECT_NE(Prepare(&block, restored, clusters, &offset), 0u);
      block.setFaults(nullptr);
      // The disk keeps all, none or every other write it was not told to
      // make durable.
      plan.LoseUnflushed([&](size_t i) { return cut % 3 == 1 || (cut % 3 == 2 && i % 2 == 1); });
    }
    ASSERT_NO_FATAL_FAILURE(ExpectVolumeAsBefore());
    FileBlock block(disk_, kLead, kVolumeBytes);
    uint64_t offset = 0;
    ASSERT_EQ(Prepare(&block, restored, clusters, &offset), 0u);
    ASSERT_NO_FATAL_FAILURE(OverwriteRestored(restored, clusters));
    ASSERT_NO_FATAL_FAILURE(ExpectAreaReads(offset));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RestoreArea,
                         ::testing::Values(Kind{"ntfs",
                                                {"mkntfs", "ntfscp", "ntfsfix"},
                                                "mkntfs -F -Q -c 4096 %I",
                                                "ntfscp -f %I %S %N",
                                                "ntfscat %I %N > %S",
                                                "ntfsfix -n %I"},
                                           Kind{"fat32",
                                                {"mkfs.fat", "mcopy", "fsck.fat"},
                                                "mkfs.fat -F 32 -s 1 %I",
                                                "MTOOLS_SKIP_CHECK=1 mcopy -i %I %S ::/%N",
                                                "MTOOLS_SKIP_CHECK=1 mcopy -i %I ::/%N %S",
                                                "fsck.fat -n %I"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace core_restorearea_test
