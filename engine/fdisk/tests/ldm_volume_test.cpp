// SPDX-License-Identifier: GPL-2.0-or-later
// Dynamic volumes as block devices: data written through a volume block
// lands on the disks where ldmtool places the volume's partitions, reads
// come back, RAID-5 is rebuilt with a member missing, mirrors never read a
// copy a failed write left behind.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "engine/fdisk/src/ldm/ldmrw.h"
#include "ldm_test_support.h"

namespace {

using namespace ldmtest;

struct OraclePart {
  std::string disk;
  uint64_t start = 0;
  uint64_t size = 0;
  uint32_t column = 0;
  uint64_t offset = 0;
  int plex = 0;
};

struct OracleVolume {
  std::string type;
  uint64_t size = 0;
  uint64_t chunk = 0;
  std::vector<OraclePart> parts;
};

// Volumes as ldmtool places them (disk, start, size), with the column and
// volume offset each partition was written with (layout.json).
class Oracle {
 public:
  explicit Oracle(const LdmSet& set) {
    std::map<std::string, OraclePart> byName;
    for (const std::string& line : set.OracleLines()) {
      std::istringstream in(line);
      std::string kind;
      in >> kind;
      if (kind == "disk") {
        std::string name, guid;
        int present = 0;
        uint64_t start = 0;
        in >> name >> guid >> present >> start;
        dataStart[name] = start;
      } else if (kind == "volume") {
        std::string group, name;
        OracleVolume v;
        in >> group >> name >> v.type >> v.size >> v.chunk;
        volumes[name] = v;
      } else if (kind == "part") {
        std::string volume, name;
        OraclePart p;
        in >> volume >> name >> p.disk >> p.start >> p.size;
        byName[name] = p;
        partVolume[name] = volume;
      }
    }
    const RunResult r =
        Shell(Python() +
              " -c 'import json,sys\n"
              "d=json.load(open(sys.argv[1]))\n"
              "for v in d[\"volumes\"]:\n"
              "  for n,plex in enumerate(v[\"plexes\"]):\n"
              "    for p in plex: print(p[\"name\"],p[\"column\"],p[\"offset\"],n)' '" +
              set.dir.File("set/layout.json") + "'");
    std::istringstream in(r.out);
    std::string name;
    uint32_t column;
    uint64_t offset;
    int plex;
    while (in >> name >> column >> offset >> plex) {
      OraclePart p = byName.at(name);
      p.column = column;
      p.offset = offset;
      p.plex = plex;
      volumes[partVolume.at(name)].parts.push_back(p);
    }
  }

  // Absolute disk sectors that hold volume sector v (one per copy), and for
  // RAID-5 the parity sector of its row.
  std::vector<std::pair<std::string, uint64_t>> Places(
      const std::string& volume, uint64_t v,
      std::pair<std::string, uint64_t>* parity = nullptr) const {
    const OracleVolume& vol = volumes.at(volume);
    std::vector<std::pair<std::string, uint64_t>> out;
    auto at = [&](const OraclePart& p, uint64_t sector) {
      return std::make_pair(p.disk, dataStart.at(p.disk) + p.start + sector);
    };
    const uint64_t n = vol.parts.size();
    if (vol.type == "striped" || vol.type == "RAID5") {
      const uint64_t s = vol.chunk, q = v / s;
      const bool raid = vol.type == "RAID5";
      const uint64_t row = raid ? q / (n - 1) : q / n;
      const uint64_t column = q % n;
      const uint64_t cs = row * s + v % s;
      for (const OraclePart& p : vol.parts) {
        if (p.column == column) out.push_back(at(p, cs));
        if (raid && parity && p.column == (n - 1) - row % n) *parity = at(p, cs);
      }
      return out;
    }
    for (const OraclePart& p : vol.parts)
      if (p.offset <= v && v < p.offset + p.size) out.push_back(at(p, v - p.offset));
    return out;
  }

  std::map<std::string, uint64_t> dataStart;
  std::map<std::string, OracleVolume> volumes;
  std::map<std::string, std::string> partVolume;
};

class LdmVolume : public ::testing::Test {
 protected:
  void SetUp() override { FDISK_NEED_ORACLE(HaveLdmtool(), "ldmtool is not installed"); }

  static CVolumeRWBlock* Open(LdmSet& set, const char* name, bool readOnly = false,
                              uint32_t* status = nullptr) {
    CVolumeRWBlock* block = nullptr;
    const uint32_t s = CreateLdmVolumeRWBlock(set.Volume(name), &block, readOnly);
    if (status) *status = s;
    return block;
  }

  static std::vector<uint8_t> Pattern(uint64_t sectors, uint8_t seed) {
    std::vector<uint8_t> data(sectors * 512);
    FillPattern(data.data(), 0, static_cast<uint32_t>(sectors), seed);
    return data;
  }

  std::string DiskPath(const LdmSet& set, const std::string& diskName) {
    return set.paths.at(std::stoi(diskName.substr(4)) - 1);
  }
};

TEST_F(LdmVolume, WrittenDataLandsWhereLdmtoolPlacesIt) {
  LdmSet set("all");
  ASSERT_EQ(0u, set.Open());
  Oracle oracle(set);
  ASSERT_EQ(5u, oracle.volumes.size());
  uint8_t seed = 1;
  for (const char* name : {"Volume1", "Volume2", "Volume3", "Volume4", "Volume5"}) {
    SCOPED_TRACE(name);
    CVolumeRWBlock* block = Open(set, name);
    ASSERT_NE(nullptr, block);
    const uint64_t sectors = oracle.volumes.at(name).size;
    ASSERT_EQ(sectors, block->GetNumberOfBlocks());
    const auto data = Pattern(sectors, seed++);
    ASSERT_EQ(0u, block->WriteBlocks(0, data.data(), static_cast<uint32_t>(sectors)));
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(0u, block->ReadBlocks(0, back.data(), static_cast<uint32_t>(sectors)));
    EXPECT_EQ(data, back);
    block->Destroy();
    // Every sector is where the oracle puts it, on every copy; RAID-5
    // parity is the exclusive-or of its row.
    for (uint64_t v = 0; v < sectors; v += 37) {
      std::pair<std::string, uint64_t> parity;
      const auto places = oracle.Places(name, v, &parity);
      ASSERT_FALSE(places.empty());
      for (const auto& [disk, sector] : places) {
        const auto raw = ReadBytes(DiskPath(set, disk), sector * 512, 512);
        ASSERT_EQ(0, std::memcmp(raw.data(), &data[v * 512], 512)) << disk << " " << sector;
      }
      if (std::string(name) == "Volume5") {
        // The row's two data units are v's and its partner's.
        const uint64_t s = oracle.volumes.at(name).chunk;
        const uint64_t q = v / s;
        const uint64_t partner = (q % 2 ? q - 1 : q + 1) * s + v % s;
        const auto raw = ReadBytes(DiskPath(set, parity.first), parity.second * 512, 512);
        for (int i = 0; i < 512; ++i)
          ASSERT_EQ(raw[i], data[v * 512 + i] ^ data[partner * 512 + i]) << v;
      }
    }
  }
}

TEST_F(LdmVolume, Raid5ReadsWithAMemberMissingEqualTheFullRead) {
  LdmSet set("raid5");
  ASSERT_EQ(0u, set.Open());
  CVolumeRWBlock* block = Open(set, "Volume1");
  ASSERT_NE(nullptr, block);
  const uint64_t sectors = block->GetNumberOfBlocks();
  const auto data = Pattern(sectors, 9);
  ASSERT_EQ(0u, block->WriteBlocks(0, data.data(), static_cast<uint32_t>(sectors)));
  block->Destroy();
  for (int missing = 0; missing < 3; ++missing) {
    SCOPED_TRACE(missing);
    std::vector<bool> use(3, true);
    use[missing] = false;
    ASSERT_EQ(0u, set.Open(use));
    uint32_t status = 0;
    block = Open(set, "Volume1", false, &status);
    ASSERT_EQ(0u, status);
    std::vector<uint8_t> back(data.size());
    // In pieces that cross stripe units, and whole.
    for (uint64_t at = 0; at < sectors; at += 100) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(100, sectors - at));
      ASSERT_EQ(0u, block->ReadBlocks(at, &back[at * 512], n));
    }
    EXPECT_EQ(data, back);
    // A write could not keep the parity: refused, nothing written.
    for (auto& d : set.disks) d->writes = 0;
    EXPECT_EQ(LDM_E_DISK_NOT_CONNECTED, block->WriteBlocks(0, data.data(), 8));
    for (auto& d : set.disks) EXPECT_EQ(0, d->writes);
    block->Destroy();
  }
  // Two members missing: the volume cannot be opened.
  ASSERT_EQ(0u, set.Open({true, false, false}));
  uint32_t status = 0;
  EXPECT_EQ(nullptr, Open(set, "Volume1", true, &status));
  EXPECT_EQ(LDM_E_RAID_COLUMNS_MISSING, status);
}

TEST_F(LdmVolume, Raid5RebuildsAUnitWhoseDiskFailsToRead) {
  LdmSet set("raid5");
  ASSERT_EQ(0u, set.Open());
  CVolumeRWBlock* block = Open(set, "Volume1");
  ASSERT_NE(nullptr, block);
  const uint64_t sectors = block->GetNumberOfBlocks();
  const auto data = Pattern(sectors, 3);
  ASSERT_EQ(0u, block->WriteBlocks(0, data.data(), static_cast<uint32_t>(sectors)));
  set.disks[1]->failReadsFrom = 0;
  std::vector<uint8_t> back(data.size());
  ASSERT_EQ(0u, block->ReadBlocks(0, back.data(), static_cast<uint32_t>(sectors)));
  EXPECT_EQ(data, back);
  // With a second disk failing the row cannot be rebuilt.
  set.disks[2]->failReadsFrom = 0;
  EXPECT_EQ(0xA000010Cu, block->ReadBlocks(0, back.data(), static_cast<uint32_t>(sectors)));
  block->Destroy();
}

TEST_F(LdmVolume, MirrorsReadTheLastPlexFirstAndNeverAStaleOne) {
  // The volume lists plex 2 (disk 2) before plex 1 (disk 0); the block
  // asks them in the reverse order: plex 1 first.
  LdmSet set("mirror");
  ASSERT_EQ(0u, set.Open());
  EXPECT_EQ("Volume1-02", Name(set.Volume("Volume1")->m_plexes.First()));
  FaultDisk& one = *set.disks[0];
  FaultDisk& two = *set.disks[2];
  CVolumeRWBlock* block = Open(set, "Volume1");
  ASSERT_NE(nullptr, block);
  const uint32_t sectors = static_cast<uint32_t>(block->GetNumberOfBlocks());
  const auto first = Pattern(sectors, 1);
  ASSERT_EQ(0u, block->WriteBlocks(0, first.data(), sectors));
  one.reads = two.reads = 0;
  std::vector<uint8_t> back(first.size());
  ASSERT_EQ(0u, block->ReadBlocks(0, back.data(), sectors));
  EXPECT_LT(0, one.reads);
  EXPECT_EQ(0, two.reads);
  // When plex 1's disk fails to read, plex 2 serves.
  one.failReadsFrom = 0;
  ASSERT_EQ(0u, block->ReadBlocks(0, back.data(), sectors));
  EXPECT_EQ(first, back);
  one.failReadsFrom = ~0ull;
  // A write that plex 1 takes and plex 2 fails leaves plex 2 out of date:
  // it is never read again, even when plex 1 then fails to read.
  const auto second = Pattern(sectors, 2);
  two.failWritesFrom = 0;
  EXPECT_NE(0u, block->WriteBlocks(0, second.data(), sectors));
  two.failWritesFrom = ~0ull;
  EXPECT_TRUE(set.Volume("Volume1")->m_plexes.First()->m_stale);
  ASSERT_EQ(0u, block->ReadBlocks(0, back.data(), sectors));
  EXPECT_EQ(second, back);
  one.failReadsFrom = 0;
  two.reads = 0;
  EXPECT_NE(0u, block->ReadBlocks(0, back.data(), sectors));
  EXPECT_EQ(0, two.reads);
  block->Destroy();
  // The same holds for a block opened afterwards on the same groups.
  block = Open(set, "Volume1");
  EXPECT_NE(0u, block->ReadBlocks(0, back.data(), sectors));
  EXPECT_EQ(0, two.reads);
  block->Destroy();
  // With plex 1's disk missing, a write fails there and plex 2 is not
  // touched.
  ASSERT_EQ(0u, set.Open({false, true, true}));
  block = Open(set, "Volume1");
  ASSERT_NE(nullptr, block);
  set.disks[2]->writes = 0;
  EXPECT_EQ(LDM_E_DISK_NOT_CONNECTED, block->WriteBlocks(0, second.data(), 8));
  EXPECT_EQ(0, set.disks[2]->writes);
  ASSERT_EQ(0u, block->ReadBlocks(0, back.data(), sectors));
  EXPECT_EQ(first, back) << "plex 2 keeps the data of the last write it took";
  block->Destroy();
}

TEST_F(LdmVolume, BoundsModesAndBlockSizes) {
  LdmSet set("all");
  ASSERT_EQ(0u, set.Open());
  CVolumeRWBlock* block = Open(set, "Volume2", true);
  ASSERT_NE(nullptr, block);
  const uint64_t sectors = block->GetNumberOfBlocks();
  std::vector<uint8_t> buffer(8 * 512);
  EXPECT_EQ(0u, block->ReadBlocks(sectors - 8, buffer.data(), 8));
  for (auto& d : set.disks) d->reads = 0;
  EXPECT_EQ(87u, block->ReadBlocks(sectors - 7, buffer.data(), 8));
  for (auto& d : set.disks) EXPECT_EQ(0, d->reads);
  EXPECT_EQ(19u, block->WriteBlocks(0, buffer.data(), 1));
  block->SetReadWriteMode(false);
  EXPECT_EQ(0u, block->WriteBlocks(0, buffer.data(), 1));
  block->SetBlockSize(4096);
  EXPECT_EQ(4096u, block->GetBlockSize());
  EXPECT_EQ(sectors / 8, block->GetNumberOfBlocks());
  block->SetBlockSize(3000);
  EXPECT_EQ(512u, block->GetBlockSize());
  EXPECT_EQ(0u, block->Verify(0, static_cast<uint32_t>(sectors)));
  block->Destroy();
  // A striped volume with a member missing cannot be opened.
  ASSERT_EQ(0u, set.Open({true, true, false}));
  uint32_t status = 0;
  EXPECT_EQ(nullptr, Open(set, "Volume3", true, &status));
  EXPECT_EQ(LDM_E_NOT_CONNECTED, status);
}

TEST_F(LdmVolume, TranslationsFollowTheLayout) {
  LdmSet set("all");
  ASSERT_EQ(0u, set.Open());
  Oracle oracle(set);
  auto translate = [&](const char* name, uint64_t first, uint64_t bytes) {
    CVolumeRWBlock* block = Open(set, name, true);
    LDM_VOLUME2DISK_MAP* map = nullptr;
    EXPECT_EQ(0u, TranslateLdmVolumeBytes(block, &first, &bytes, &set.mm, &map));
    std::vector<LDM_VOLUME2DISK_MAP> out;
    while (map) {
      out.push_back(*map);
      LDM_VOLUME2DISK_MAP* next = map->Next;
      set.mm.Free(map);
      map = next;
    }
    block->Destroy();
    return out;
  };
  // A simple volume: one entry at the data start plus the extent's start.
  auto simple = translate("Volume1", 0, 16384ull * 512);
  ASSERT_EQ(1u, simple.size());
  EXPECT_EQ(oracle.Places("Volume1", 0)[0].second, simple[0].DiskSector);
  EXPECT_EQ(16384u, simple[0].Sectors);
  EXPECT_EQ(0u, simple[0].DiskIndex);
  // A striped volume: one entry per stripe piece, in volume order.
  auto striped = translate("Volume3", 100 * 512, 200 * 512);
  ASSERT_EQ(3u, striped.size());
  const uint32_t counts[] = {28, 128, 44};
  uint64_t v = 100;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(counts[i], striped[i].Sectors);
    EXPECT_EQ(oracle.Places("Volume3", v)[0].second, striped[i].DiskSector);
    v += counts[i];
  }
  // RAID-5: every column of the row, parity included.
  auto raid = translate("Volume5", 0, 8 * 512);
  ASSERT_EQ(3u, raid.size());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(8u, raid[i].Sectors);
  // A mirror: both copies.
  auto mirror = translate("Volume4", 0, 4096ull * 512);
  ASSERT_EQ(2u, mirror.size());
}

}  // namespace
