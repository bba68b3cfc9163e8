// SPDX-License-Identifier: GPL-2.0-or-later
// A badly damaged FAT volume: hundreds of lost chains. The repair saves
// each as a file of its own under a free FSCKnnnn.REC name, fsck.fat is
// clean afterwards, and the time it takes grows with the damage, not with
// its square.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "compat/omvl/src/fat/fat_geometry.h"
#include "compat/omvl/tests/fat_testutil.h"

namespace fat_lostchains_test {

using namespace omvl;
using namespace omvl::fat;
using fattest::Image;

namespace {

// Names in the root before the damage: FSCK0000.REC and FSCK0002.REC, and
// a lower-case name that holds the short name FSCK0003REC. The repair must
// pass over all three.
const std::map<std::string, std::string> kPresent = {
    {"FSCK0000.REC", "an earlier repair's file"},
    {"FSCK0002.REC", "another earlier file"},
    {"fsck0003.rec", "taken in another case"},
};

// The data of lost chain k: 1 to 3 clusters of a pattern of its own.
std::string ChainData(uint32_t k, uint32_t clusterSize) {
  return fattest::Pattern(size_t(1 + k % 3) * clusterSize, 1000 + k);
}

// A FAT32 volume with `count` lost chains, each written into free
// clusters and chained in both FAT copies, with no entry naming it.
void MakeDamaged(Image& img, uint32_t count) {
  ASSERT_TRUE(img.Mkfs(40 << 20, "-F 32 -s 1"));
  {
    auto vol = img.MountOk(true);
    ASSERT_TRUE(vol);
    for (const auto& [name, data] : kPresent)
      ASSERT_EQ(fattest::PutFile(*vol, "/" + name, data), 0u);
    ASSERT_EQ(fattest::PutFile(*vol, "/kept.bin", fattest::Pattern(3000, 7)), 0u);
  }
  std::vector<uint8_t> boot;
  ASSERT_TRUE(omvltest::ReadFileRange(img.path(), 0, 512, &boot));
  Geometry g;
  ASSERT_EQ(ParseBootSector(boot.data(), boot.size(), &g), 0u);
  std::vector<uint8_t> fat;
  ASSERT_TRUE(omvltest::ReadFileRange(img.path(), g.fatOffset(0), g.fatBytes(), &fat));
  auto set = [&](uint32_t c, uint32_t v) {
    for (int i = 0; i < 4; ++i) fat[size_t(c) * 4 + i] = uint8_t(v >> (8 * i));
  };
  // Chains a gap apart, well past what the files above use.
  uint32_t c = 200;
  for (uint32_t k = 0; k < count; ++k) {
    std::string data = ChainData(k, g.clusterSize);
    uint32_t n = uint32_t(data.size() / g.clusterSize);
    ASSERT_LE(c + n, g.maxCluster());
    for (uint32_t i = 0; i < n; ++i) {
      set(c + i, i + 1 < n ? c + i + 1 : 0x0FFFFFFF);
      ASSERT_TRUE(omvltest::WriteFileRange(img.path(), g.clusterOffset(c + i),
                                           data.data() + size_t(i) * g.clusterSize, g.clusterSize));
    }
    c += n + 1;
  }
  for (uint32_t copy = 0; copy < g.numFats; ++copy)
    ASSERT_TRUE(omvltest::WriteFileRange(img.path(), g.fatOffset(copy), fat.data(), fat.size()));
}

// Repairs the volume; answers the seconds the check took.
double Repair(Image& img, CheckReport* report) {
  auto vol = img.MountOk(true);
  if (!vol) return 1e9;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(vol->Check(true, report, nullptr), 0u);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

// The fastest of a few repairs of the same damage (each from a copy of
// the damaged image): the machine's other work shows less in the least.
double BestRepairTime(uint32_t chains) {
  Image img;
  MakeDamaged(img, chains);
  const std::string damaged = img.dir().file("damaged.img");
  std::filesystem::copy_file(img.path(), damaged);
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    std::filesystem::copy_file(damaged, img.path(),
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_TRUE(img.Attach());
    CheckReport report;
    best = std::min(best, Repair(img, &report));
    EXPECT_EQ(report.repaired, report.errors);
  }
  return best;
}

std::string ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(FatLostChains, EachChainIsSavedUnderAFreeName) {
  FAT_NEED_TOOLS();
  const uint32_t kChains = 1600;
  Image img;
  MakeDamaged(img, kChains);
  CheckReport report;
  Repair(img, &report);
  // The chains, and the free count in the FSInfo sector they made stale.
  EXPECT_GE(report.errors, kChains);
  EXPECT_LE(report.errors, kChains + 1);
  EXPECT_EQ(report.repaired, report.errors);
  EXPECT_TRUE(img.Clean());

  // Every file of the root, as mtools reads it.
  const std::string out = img.dir().file("root");
  std::filesystem::create_directory(out);
  std::string text;
  ASSERT_EQ(img.Mtool("mcopy", "-n -s \"::/*\" " + omvltest::Quote(out), &text), 0) << text;
  std::map<std::string, uint32_t> chainOf;  // data -> chain
  const uint32_t clusterSize = 512;
  for (uint32_t k = 0; k < kChains; ++k) chainOf[ChainData(k, clusterSize)] = k;
  std::set<uint32_t> saved, numbers;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    const std::string data = ReadHostFile(entry.path());
    if (kPresent.count(name)) {
      EXPECT_EQ(data, kPresent.at(name)) << name << " was changed";
      continue;
    }
    if (name == "kept.bin") {
      EXPECT_TRUE(data == fattest::Pattern(3000, 7));
      continue;
    }
    unsigned number = 0;
    char tail = 0;
    ASSERT_EQ(std::sscanf(name.c_str(), "FSCK%4u.RE%c", &number, &tail), 2) << name;
    ASSERT_EQ(name.size(), 12u) << name;
    EXPECT_TRUE(numbers.insert(number).second);
    auto it = chainOf.find(data);
    ASSERT_NE(it, chainOf.end()) << name << " holds no lost chain's data";
    EXPECT_TRUE(saved.insert(it->second).second) << "chain " << it->second << " saved twice";
  }
  EXPECT_EQ(saved.size(), size_t(kChains));
  // The numbers taken before are passed over; none is skipped otherwise.
  ASSERT_EQ(numbers.size(), size_t(kChains));
  EXPECT_EQ(*numbers.begin(), 1u);
  EXPECT_EQ(numbers.count(0) + numbers.count(2) + numbers.count(3), 0u);
  EXPECT_EQ(*numbers.rbegin(), kChains + 2);

  // A second check finds nothing left to do.
  CheckReport again;
  Repair(img, &again);
  EXPECT_EQ(again.errors, 0u) << (again.lines.empty() ? "" : again.lines.front());
}

TEST(FatLostChains, RepairTimeGrowsWithTheDamage) {
  FAT_NEED_TOOLS();
  const double small = BestRepairTime(400);
  const double large = BestRepairTime(1600);
  RecordProperty("seconds_400", std::to_string(small));
  RecordProperty("seconds_1600", std::to_string(large));
  // Four times the chains: about four times the time when the work per
  // chain stays the same (sixteen when each chain looks at all the others).
  // The small allowance keeps timer noise on tiny times from failing it.
  EXPECT_LE(large, 5 * small + 0.02) << "400 chains: " << small << " s, 1600: " << large << " s";
  EXPECT_LT(large, 1.0);
}

}  // namespace fat_lostchains_test
