// SPDX-License-Identifier: GPL-2.0-or-later
// LVM2 volume groups made by the lvm2 tools, read by our reader: the same
// groups, physical volumes, logical volumes and segments as lvm2 reports;
// data written through a logical volume lands where lvm2 placed its
// extents; damaged labels and metadata are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/fdisk/src/lvm/lvmrw.h"
#include "lvm_test_support.h"

namespace {

using namespace lvmtest;

// Two disks: disk 0 a whole-disk physical volume, disk 1 an MBR disk with
// the physical volume in its partition. Volumes: linear on disk 0,
// striped over both, and one spanned over both in two segments.
class LvmGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    disks = std::make_unique<LvmDisks>(2, 64, std::vector<bool>{false, true});
    // The constructor of LvmDisks may return early and leave loops empty, so this check has to
    // come before loops[0] and loops[1] are used.
    FDISK_NEED_ORACLE(disks->ready, "needs root, lvm2 and free loop devices");
    const std::string d0 = disks->loops[0], d1 = disks->loops[1];
    ASSERT_TRUE(disks->Run("pvcreate -q " + d0 + " " + d1));
    // Extents of 4 MiB are 8192 sectors, the value the data test uses to turn extents into
    // sectors.
    ASSERT_TRUE(disks->Run("vgcreate -q -s 4m vgt " + d0 + " " + d1));
    // The volumes are neither activated nor zeroed, because lvm2 could only zero them through an
    // active device.
    ASSERT_TRUE(disks->Run("lvcreate -q -an -Zn -L 8m -n lin vgt " + d0));
    // 16 MiB are four extents, two on each disk, with stripes of 64 KiB or 128 sectors.
    ASSERT_TRUE(disks->Run("lvcreate -q -an -Zn -i 2 -I 64k -L 16m -n str vgt"));
    ASSERT_TRUE(disks->Run("lvcreate -q -an -Zn -L 4m -n span vgt " + d0));
    // "span" has one extent on disk 0 and gets two more on disk 1. They can't continue the first
    // extent there, so a second segment is made.
    ASSERT_TRUE(disks->Run("lvextend -q -L +8m vgt/span " + d1));
  }

  // lvm2's view, one sorted line per object.
  std::vector<std::string> OracleLines() {
    // lvm2 reports extent ranges by device name, which the reader does not know. The map turns
    // each name into the identifier of its physical volume, which both sides have.
    std::map<std::string, std::string> uuidOfDevice;
    for (const auto& r : disks->Report("pvs -o pv_name,pv_uuid"))
      if (r.size() >= 2) uuidOfDevice[r[0]] = r[1];
    std::vector<std::string> lines;
    // The order of the columns has to match the fields that ReaderLines prints, as the lines are
    // compared as plain text. Report asks for sizes in sectors without a suffix, the unit the
    // reader keeps.
    for (const auto& r : disks->Report("vgs -o "
                                       "vg_name,vg_uuid,vg_extent_size,vg_extent_count,vg_free_"
                                       "count,pv_count,lv_count,vg_seqno"))
      lines.push_back("vg " + Join(r));
    for (const auto& r : disks->Report("pvs -o pv_uuid,pe_start,pv_pe_count,pv_pe_alloc_count"))
      lines.push_back("pv " + Join(r));
    for (const auto& r : disks->Report("lvs -a -o lv_name,lv_uuid,lv_size"))
      lines.push_back("lv " + Join(r));
    // The row is taken by copy because its last field is rewritten below.
    for (auto r : disks->Report(
             "lvs -a --segments -o "
             "lv_name,seg_start_pe,seg_size_pe,segtype,stripes,stripe_size,seg_pe_ranges")) {
      if (r.size() < 7) continue;
      std::string ranges;
      for (const auto& range : Split(r[6], ' ')) {
        if (range.empty()) continue;
        const size_t colon = range.find(':');
        // Only the device name before the colon is replaced, so "device:5-6" becomes
        // "identifier:5-6". A striped segment has one such range for each stripe, in stripe order.
        ranges += (ranges.empty() ? "" : " ") + uuidOfDevice[range.substr(0, colon)] +
                  range.substr(colon);
      }
      r[6] = ranges;
      lines.push_back("seg " + Join(r));
    }
    // lvm2 and the reader may list objects in different orders; sorting both sides leaves only
    // real differences.
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  static std::string Join(const std::vector<std::string>& fields) {
    std::string out;
    for (const auto& f : fields) out += (out.empty() ? "" : " ") + f;
    return out;
  }

  // Our view in the same lines.
  static std::vector<std::string> ReaderLines(CLvmVgs* set) {
    std::vector<std::string> lines;
    char line[512];
    for (CLvmVg* vg = set->m_groups.First(); vg; vg = set->m_groups.Next(vg->m_setLink)) {
      snprintf(line, sizeof line, "vg %s %s %u %u %u %u %u %u", vg->m_name,
               IdText(vg->m_id).c_str(), vg->m_extentSize, vg->m_totalExtents, vg->m_freeExtents,
               vg->m_pvCount, vg->m_lvCount, vg->m_seqno);
      lines.push_back(line);
      for (CLvmPv* pv = vg->m_pvs.First(); pv; pv = vg->m_pvs.Next(pv->m_link)) {
        snprintf(line, sizeof line, "pv %s %llu %u %u", IdText(pv->m_id).c_str(),
                 static_cast<unsigned long long>(pv->m_peStart), pv->m_peCount, pv->m_allocated);
        lines.push_back(line);
      }
      for (CLvmLv* lv = vg->m_lvs.First(); lv; lv = vg->m_lvs.Next(lv->m_link)) {
        snprintf(line, sizeof line, "lv %s %s %llu", lv->m_name, IdText(lv->m_id.lv).c_str(),
                 static_cast<unsigned long long>(lv->m_size));
        lines.push_back(line);
        for (CLvmLe* seg = lv->m_segments.First(); seg; seg = lv->m_segments.Next(seg->m_link)) {
          std::string ranges;
          for (uint32_t i = 0; i < seg->m_areaCount; ++i) {
            // This expects each area to lie on a run of a physical volume, which holds for the
            // linear and striped volumes made in SetUp. The printed last extent is inclusive: a
            // run from 5 with two extents gives 5-6.
            const CLvmPe* run = seg->m_areas[i].run;
            ranges += (i ? " " : "") + IdText(run->m_pv->m_id) + ":" +
                      std::to_string(run->m_first) + "-" +
                      std::to_string(run->m_first + run->m_count - 1);
          }
          // The reader stores a linear volume as a striped one with a single area, while lvm2
          // reports it as "linear" with stripe size 0. The printed line follows lvm2.
          const bool linear = seg->m_areaCount == 1;
          snprintf(line, sizeof line, "seg %s %u %u %s %u %u %s", lv->m_name, seg->m_start,
                   seg->m_count, linear ? "linear" : SegTypeName(seg->m_type), seg->m_areaCount,
                   linear ? 0 : seg->m_stripeSize, ranges.c_str());
          lines.push_back(line);
        }
      }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // One string with a line per object lets a failed comparison show which lines differ.
  static std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }

  CLvmLv* Lv(CLvmVgs* set, const char* name) {
    CLvmVg* vg = set->m_groups.First();
    return vg ? vg->FindLv(name, static_cast<uint32_t>(strlen(name))) : nullptr;
  }

  // Created in SetUp and destroyed with the fixture, which also gives the loop devices back when a
  // test stops early.
  std::unique_ptr<LvmDisks> disks;
};

TEST_F(LvmGroup, GroupsVolumesAndSegmentsAreLvm2s) {
  CLvmVgs* set = nullptr;
  ASSERT_EQ(0u, disks->Read(&set));
  ASSERT_NE(nullptr, set);
  EXPECT_EQ(2u, set->m_devices.Count());
  EXPECT_EQ(Joined(OracleLines()), Joined(ReaderLines(set)));
  // What vgcfgbackup wrote names the same identifiers and sequence number.
  ASSERT_TRUE(disks->Run("vgcfgbackup -q -f " + disks->dir.File("vgt.txt") + " vgt"));
  const RunResult text = Shell("cat '" + disks->dir.File("vgt.txt") + "'");
  CLvmVg* vg = set->m_groups.First();
  EXPECT_NE(std::string::npos, text.out.find("id = \"" + IdText(vg->m_id) + "\""));
  EXPECT_NE(std::string::npos, text.out.find("seqno = " + std::to_string(vg->m_seqno)));
  for (CLvmLv* lv = vg->m_lvs.First(); lv; lv = vg->m_lvs.Next(lv->m_link)) {
    EXPECT_NE(std::string::npos, text.out.find("id = \"" + IdText(lv->m_id.lv) + "\""));
    EXPECT_NE(std::string::npos,
              text.out.find("segment_count = " + std::to_string(lv->m_segments.Count())));
  }
  // The set from Read belongs to the caller. Free gives back only the drive layouts, so both calls
  // are needed.
  delete set;
  disks->Free();
}

TEST_F(LvmGroup, DataLandsWhereLvm2PlacedTheExtents) {
  CLvmVgs* set = nullptr;
  ASSERT_EQ(0u, disks->Read(&set));
  std::map<std::string, std::pair<size_t, uint64_t>> pvPlace;  // device → disk, data start
  for (const auto& r : disks->Report("pvs -o pv_name,pe_start")) {
    const size_t disk = r[0] == disks->loops[0] ? 0 : 1;
    // pe_start counts sectors from the start of the physical volume, which on disk 1 is the
    // partition at 1 MiB. With a pe_start of 2048 the data of disk 1 would begin at 1048576 + 2048
    // * 512 = 2097152 bytes in the image.
    pvPlace[r[0]] = {disk, disks->partStart[disk] + std::stoull(r[1]) * 512};
  }
  const uint64_t extent = 8192;  // 4 MiB in sectors
  for (const char* name : {"lin", "str", "span"}) {
    SCOPED_TRACE(name);
    CLvmLv* lv = Lv(set, name);
    ASSERT_NE(nullptr, lv);
    CVolumeRWBlock* block = nullptr;
    ASSERT_EQ(0u, CreateLvmVolumeRWBlock(lv, &block, false));
    const uint64_t sectors = block->GetNumberOfBlocks();
    std::vector<uint8_t> data(sectors * 512);
    for (uint64_t s = 0; s < sectors; ++s) {
      // Each sector carries its own number within the volume, so a sector that lands in the wrong
      // place does not match.
      le::put<uint64_t>(&data[s * 512], s);
      data[s * 512 + 8] = static_cast<uint8_t>(name[0]);
    }
    // The whole volume goes out in one call, so the write has to be split at each stripe and
    // segment border on the way.
    ASSERT_EQ(0u, block->WriteBlocks(0, data.data(), static_cast<uint32_t>(sectors)));
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(0u, block->ReadBlocks(0, back.data(), static_cast<uint32_t>(sectors)));
    // This alone would also pass if writing and reading shared the same mistake, so the sectors
    // are looked up in the image files below.
    EXPECT_EQ(data, back);
    block->Destroy();
    // Where lvm2's segments put each sector.
    for (const auto& r : disks->Report(
             std::string("lvs --segments -o "
                         "seg_start_pe,seg_size_pe,stripes,stripe_size,seg_pe_ranges vgt/") +
             name)) {
      const uint64_t segStart = std::stoull(r[0]) * extent;
      const uint64_t segSize = std::stoull(r[1]) * extent;
      const uint64_t stripes = std::stoull(r[2]);
      const uint64_t stripe = std::stoull(r[3]);
      const auto ranges = Split(r[4], ' ');
      // 997 has no factor in common with the stripe size of 128, so the samples fall on changing
      // offsets within the stripes without reading every sector.
      for (uint64_t v = 0; v < segSize; v += 997) {
        uint64_t area = 0, inArea = v;
        // A linear segment is reported with stripe size 0, so the division must be left out for
        // it.
        if (stripes > 1) {
          const uint64_t chunk = v / stripe;
          area = chunk % stripes;
          // With two stripes of 128 sectors, v = 300 is in chunk 2, which goes to area 0. One
          // chunk lies before it there, so inArea = 1 * 128 + 44 = 172.
          inArea = (chunk / stripes) * stripe + v % stripe;
        }
        const std::string& range = ranges.at(area);
        const size_t colon = range.find(':');
        // The number ends at the hyphen, so "5-6" gives the first extent, 5.
        const uint64_t firstPe = std::stoull(range.substr(colon + 1));
        const auto& [disk, dataStart] = pvPlace.at(range.substr(0, colon));
        const uint64_t at = dataStart + (firstPe * extent + inArea) * 512;
        // Read straight from the image file, past the reader and its mapping.
        const auto raw = ReadBytes(disks->images[disk], at, 512);
        ASSERT_EQ(0, std::memcmp(raw.data(), &data[(segStart + v) * 512], 512)) << v;
      }
    }
  }
  // Translation gives the same places.
  CVolumeRWBlock* block = nullptr;
  ASSERT_EQ(0u, CreateLvmVolumeRWBlock(Lv(set, "str"), &block, true));
  const uint64_t first = 100;
  LVM_VOLUME2DISK_MAP* map = nullptr;
  ASSERT_EQ(0u, TranslateLvmVolumeSectors(block, &first, 200, &disks->mm, &map));
  // Sector 100 is 28 sectors before the end of the first stripe on disk 0. Then comes a full
  // stripe of 128 on disk 1, and 200 - 28 - 128 = 44 are left for disk 0 again.
  const uint32_t pieces[] = {28, 128, 44};
  int i = 0;
  for (LVM_VOLUME2DISK_MAP* m = map; m; ++i) {
    // Stops before a longer list would index past the three expected pieces.
    ASSERT_LT(i, 3);
    EXPECT_EQ(pieces[i], m->Sectors);
    EXPECT_EQ(static_cast<uint32_t>(i == 1 ? 1 : 0), m->DiskIndex);
    // The link is read before its piece is freed. The pieces come from the allocator passed to the
    // translation, and the caller releases them one by one.
    LVM_VOLUME2DISK_MAP* next = m->Next;
    disks->mm.Free(m);
    m = next;
  }
  EXPECT_EQ(3, i);
  block->Destroy();
  delete set;
  disks->Free();
}

TEST_F(LvmGroup, MetadataThatWrapsIsJoinedAndDamageIsRefused) {
  // The metadata area of disk 0: header at 4096, circular text after it.
  const std::string img = disks->images[0];
  auto header = ReadBytes(img, 4096, 512);
  // The header keeps the size of the area at byte 32, and the offset, length and checksum of the
  // text at 40, 48 and 56. Offsets count from the start of the area, not of the disk.
  const uint64_t size = le::u64(&header[32]);
  const uint64_t offset = le::u64(&header[40]);
  const uint64_t length = le::u64(&header[48]);
  const auto text = ReadBytes(img, 4096 + offset, length);
  // Shows that the text was found at the right place before anything is moved.
  ASSERT_EQ(le::u32(&header[56]), LvmCrc(text.data(), static_cast<uint32_t>(length)));
  // Puts the first split bytes of the text at newOffset and the rest right behind the header
  // sector. The text itself is unchanged, so its checksum at byte 56 stays valid and just the
  // header has to be sealed again.
  auto rewrite = [&](uint64_t newOffset, uint64_t split) {
    ASSERT_TRUE(WriteBytes(img, 4096 + newOffset, text.data(), split));
    ASSERT_TRUE(WriteBytes(img, 4096 + 512, text.data() + split, length - split));
    le::put<uint64_t>(&header[40], newOffset);
    // The header checksum covers bytes 4 to 511, so it must be computed after the new offset is in
    // place.
    le::put<uint32_t>(&header[0], LvmCrc(&header[4], 508));
    ASSERT_TRUE(WriteBytes(img, 4096, header.data(), 512));
  };
  std::vector<std::string> before;
  {
    CLvmVgs* set = nullptr;
    ASSERT_EQ(0u, disks->Read(&set));
    before = ReaderLines(set);
    delete set;
  }
  // The text starts 512 bytes before the end of the area and goes on after
  // the header sector.
  rewrite(size - 512, 512);
  // lvm2 reads the wrapped text too: the same checksum at the new place,
  // and the group as before.
  {
    char expect[96];
    snprintf(expect, sizeof expect, "metadata text at %llu crc 0x%x",
             static_cast<unsigned long long>(4096 + size - 512), le::u32(&header[56]));
    const RunResult dump = disks->Lvm("pvck --dump metadata " + disks->loops[0]);
    EXPECT_NE(std::string::npos, dump.out.find(expect)) << dump.out;
    EXPECT_NE(std::string::npos, dump.out.find("seqno = ")) << dump.out;
    const auto groups = disks->Report("vgs -o vg_name,lv_count");
    ASSERT_EQ(1u, groups.size());
    EXPECT_EQ((std::vector<std::string>{"vgt", "3"}), groups[0]);
  }
  {
    CLvmVgs* set = nullptr;
    ASSERT_EQ(0u, disks->Read(&set));
    EXPECT_EQ(Joined(before), Joined(ReaderLines(set)));
    delete set;
  }
  struct Damage {
    const char* what;
    uint64_t at;
    std::vector<uint8_t> bytes;
  };
  // The first case changes a byte in the wrapped part of the text, behind the header sector. The
  // second overwrites the low three bytes of the little-endian text length, giving 0x100000, or 1
  // MiB.
  const std::vector<Damage> damages = {
      {"text checksum", 4096 + 512 + 10, {'#'}},
      {"text size beyond the area", 4096 + 48, {0, 0, 0x10}},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    const auto saved = ReadBytes(img, d.at, d.bytes.size());
    ASSERT_TRUE(WriteBytes(img, d.at, d.bytes.data(), d.bytes.size()));
    // Damage within the header sector gets a new header checksum. Otherwise the reader would stop
    // at the checksum and the bad length would never be tested.
    if (d.at < 4096 + 512) {
      auto h = ReadBytes(img, 4096, 512);
      le::put<uint32_t>(&h[0], LvmCrc(&h[4], 508));
      ASSERT_TRUE(WriteBytes(img, 4096, h.data(), 512));
    }
    CLvmVgs* set = nullptr;
    EXPECT_EQ(LVM_E_REFUSED, disks->Read(&set));
    EXPECT_EQ(nullptr, set);
    ASSERT_TRUE(WriteBytes(img, d.at, saved.data(), saved.size()));
    // header is the copy that rewrite left, so this returns to the wrapped layout with a valid
    // checksum, ready for the next case.
    ASSERT_TRUE(WriteBytes(img, 4096, header.data(), 512));
  }
  // A label with a bad checksum, or claiming another sector, is no label:
  // only disk 1's physical volume is found.
  auto label = ReadBytes(img, 512, 512);
  for (int what = 0; what < 2; ++what) {
    auto bad = label;
    // One flipped bit without a new checksum.
    if (what == 0) bad[100] ^= 1;
    if (what == 1) {
      // The label stands in sector 1 but now claims sector 0. Its checksum over bytes 20 to 511 is
      // renewed, so the sector number is the only thing wrong.
      le::put<uint64_t>(&bad[8], 0);
      le::put<uint32_t>(&bad[16], LvmCrc(&bad[20], 492));
    }
    ASSERT_TRUE(WriteBytes(img, 512, bad.data(), 512));
    CLvmVgs* set = nullptr;
    // Losing one label is no error for the read as a whole: the metadata copy on disk 1 still
    // describes the group.
    ASSERT_EQ(0u, disks->Read(&set));
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(1u, set->m_devices.Count());
    EXPECT_EQ(1u, set->m_devices.First()->m_diskIndex);
    // The group is read from disk 1 and misses disk 0's physical volume.
    EXPECT_NE(0u, set->m_groups.First()->m_status & VG_PARTIAL);
    delete set;
  }
  ASSERT_TRUE(WriteBytes(img, 512, label.data(), 512));
  disks->Free();
}

TEST_F(LvmGroup, VolumesOnAMissingDiskAreNotWritten) {
  CLvmVgs* set = nullptr;
  // Read makes one disk for each image in the list, so shortening the list hides disk 1 while its
  // file and loop device stay.
  disks->images.resize(1);  // only disk 0 is there
  ASSERT_EQ(0u, disks->Read(&set));
  ASSERT_NE(nullptr, set);
  CVolumeRWBlock* block = nullptr;
  // Creating the block succeeds with a disk missing; the error comes when sectors are translated
  // or written.
  ASSERT_EQ(0u, CreateLvmVolumeRWBlock(Lv(set, "str"), &block, false));
  // 256 sectors are two stripes of 128, so the request needs both disks, and the part on disk 0
  // does not make it succeed.
  std::vector<uint8_t> data(512 * 256);
  uint64_t first = 0;
  LVM_VOLUME2DISK_MAP* map = nullptr;
  EXPECT_EQ(0x8004041Eu, TranslateLvmVolumeSectors(block, &first, 256, &disks->mm, &map));
  EXPECT_EQ(nullptr, map);
  EXPECT_EQ(0x8004041Eu, block->WriteBlocks(0, data.data(), 256));
  block->Destroy();
  // A read-only block answers 19 without touching anything.
  ASSERT_EQ(0u, CreateLvmVolumeRWBlock(Lv(set, "lin"), &block, true));
  EXPECT_EQ(0x13u, block->WriteBlocks(0, data.data(), 1));
  block->SetBlockSize(4096);
  // Sizes are kept in 512-byte sectors, eight to a block of 4096: the 16384 sectors of "lin"
  // become 2048 blocks.
  EXPECT_EQ(Lv(set, "lin")->m_size / 8, block->GetNumberOfBlocks());
  block->Destroy();
  delete set;
  disks->Free();
}

}  // namespace
