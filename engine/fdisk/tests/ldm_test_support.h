// SPDX-License-Identifier: GPL-2.0-or-later
// Dynamic-disk groups for the tests: made by tools/fixtures/make_ldm.py on
// image files, read by our reader, and described the way
// tools/fixtures/ldm_show.py describes what ldmtool reads.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/ldm/ldmapi.h"
#include "engine/fdisk/src/ldm/ldmobj.h"
#include "fdisk_test_support.h"
#include "testsupport/treepaths.h"

namespace ldmtest {

using namespace fdisktest;
using namespace FDISK;

inline std::string SourceDir() { return vxtest::SourceDir(); }

// The system's interpreter: a user's shim in front of it can take seconds
// to start.
inline std::string Python() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

inline bool HaveLdmtool() { return HaveTool("ldmtool"); }

// The volume of that name in the first group.
inline CLdmVolume* FindVolume(CDynGroups* groups, const char* name) {
  // A null groups pointer gives null and does not crash, so this can be asked before any disks are
  // read. Volumes of a second or later group are not searched.
  CLdmDataBase* db = groups ? groups->m_databases.First() : nullptr;
  if (!db || !db->m_group) return nullptr;
  // The lists are intrusive: the next volume is reached through the link stored in the present
  // one.
  for (CLdmVolume* v = db->m_group->m_volumes.First(); v;
       v = db->m_group->m_volumes.Next(v->m_groupLink)) {
    char text[33];
    v->NameText(text, sizeof text);
    if (std::strcmp(text, name) == 0) return v;
  }
  return nullptr;
}

// A disk over an image whose reads or writes can be made to fail from a
// given sector on (a member disk that goes bad).
class FaultDisk final : public CDiskRWBlock {
 public:
  explicit FaultDisk(const std::string& path) : image(path) {}
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    // The test comes before the counter and the image, so a refused request transfers nothing and
    // is not counted in reads. Code 0xA000010C here and 0xA000010D for writes tell a test which
    // direction failed.
    if (Hits(first, count, failReadsFrom)) return 0xA000010C;
    ++reads;
    return image.ReadBlocks(first, buffer, count);
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    // A request that only touches the failing range with its last block is refused whole; no
    // leading part of it reaches the image.
    if (Hits(first, count, failWritesFrom)) return 0xA000010D;
    ++writes;
    return image.WriteBlocks(first, buffer, count);
  }
  uint32_t GetBlockSize() override { return image.GetBlockSize(); }
  void SetBlockSize(uint32_t size) override { image.SetBlockSize(size); }
  uint64_t GetNumberOfBlocks() override { return image.GetNumberOfBlocks(); }
  bool IsReadOnly() const override { return image.IsReadOnly(); }
  uint32_t GetSectorSize() const override { return image.GetSectorSize(); }
  // Nothing is released here, because LdmSet::disks owns these objects through unique_ptr.
  void Destroy() override {}
  void SetReadWriteMode(bool readOnly) override { image.SetReadWriteMode(readOnly); }
  uint32_t IoCtl(DISKRW_IOCONTROL code, const void* in, uint32_t inLength, void* out,
                 uint32_t outLength, uint32_t* returned) override {
    return image.IoCtl(code, in, inLength, out, outLength, returned);
  }
  DISK_INFORMATION& Info() { return image.Info(); }

  ImageDisk image;
  // The default means no failure, and 0 fails every request for at least one block. SetBlockSize
  // does not convert the value: 80 is byte 40960 with 512-byte blocks but byte 327680 with
  // 4096-byte ones.
  uint64_t failReadsFrom = ~0ull;  // in blocks of the present block size
  uint64_t failWritesFrom = ~0ull;
  int reads = 0;
  int writes = 0;

 private:
  static bool Hits(uint64_t first, uint32_t count, uint64_t from) {
    // first + count is one past the last block. With from at 100, eight blocks from 92 end at 100
    // and pass, while eight from 93 end at 101 and fail.
    return from != ~0ull && first + count > from;
  }
};

// One generated group: its images, the disk blocks over them and what our
// reader made of them.
class LdmSet {
 public:
  // layout and options as make_ldm.py takes them.
  LdmSet(const std::string& layout, const std::string& options = "") {
    // layout and options are unquoted so that options can carry several switches, as in "--v4
    // --gpt".
    const RunResult r = Shell(Python() + " '" + SourceDir() + "/tools/fixtures/make_ldm.py' " +
                              layout + " '" + dir.File("set") + "' " + options);
    made = r.status == 0;
    // A constructor cannot use the fatal ASSERT macros, so the failure is only recorded. paths
    // then stays empty.
    if (!made) ADD_FAILURE() << r.out;
    // Counting stops at the first number without an image, so images must be numbered from 0
    // without gaps. This keeps paths[i] equal to disk i.
    for (int i = 0; made; ++i) {
      const std::string path = dir.File("set/disk" + std::to_string(i) + ".img");
      if (access(path.c_str(), F_OK) != 0) break;
      paths.push_back(path);
    }
  }
  // The body runs before any member is destroyed, so mm still exists when the layouts go back to
  // it.
  ~LdmSet() { Close(); }

  // Reads the groups of the disks whose index is in use (all by default),
  // giving disk i the disk number i.
  uint32_t Open(std::vector<bool> use = {}) {
    // The old groups were built over the disk blocks that are destroyed below, so they are closed
    // first. Each Open makes new FaultDisk objects: counters and failure points start afresh, and
    // references to the earlier ones dangle.
    Close();
    // A list that is not empty needs an entry for every image, since use[i] is read for each
    // index.
    if (use.empty()) use.assign(paths.size(), true);
    const size_t n = paths.size();
    disks.clear();
    for (size_t i = 0; i < n; ++i) {
      disks.push_back(std::make_unique<FaultDisk>(paths[i]));
      disks.back()->Info().DiskNumber = static_cast<uint32_t>(i);
    }
    // A disk left out keeps its slot, with a null block, a null layout and zeroed information.
    // Open({true, true, false}) still passes three entries, so the index and the disk number
    // agree.
    blocks.assign(n, nullptr);
    layouts.assign(n, nullptr);
    infos.assign(n, DISK_INFORMATION{});
    for (size_t i = 0; i < n; ++i) {
      if (!use[i]) continue;
      blocks[i] = disks[i].get();
      infos[i] = disks[i]->Info();
      uint32_t size = 0;
      // EXPECT is used because ASSERT returns without a value and cannot stand in a function
      // returning uint32_t.
      EXPECT_EQ(0u, GetDriveLayoutExInt(blocks[i], &mm, &infos[i], &layouts[i], &size));
    }
    return InitLdmEx(blocks.data(), layouts.data(), infos.data(), static_cast<uint32_t>(n), &mm,
                     &groups);
  }
  void Close() {
    // The groups go before the layouts they were read from.
    CloseLdm(groups);
    groups = nullptr;
    // The reference writes the null back into the vector, so a second Close, from Open or the
    // destructor, does not free a layout twice.
    for (auto*& l : layouts) {
      if (l) mm.Free(l);
      l = nullptr;
    }
  }

  std::vector<std::string> DiskArgs(std::vector<bool> use = {}) const {
    std::vector<std::string> out;
    for (size_t i = 0; i < paths.size(); ++i)
      if (use.empty() || use[i]) out.push_back(paths[i]);
    return out;
  }

  // What ldmtool reads from the disks in use.
  std::vector<std::string> OracleLines(const std::vector<bool>& use = {}) const {
    std::string cmd = Python() + " '" + SourceDir() + "/tools/fixtures/ldm_show.py'";
    for (const auto& p : DiskArgs(use)) cmd += " '" + p + "'";
    // The exit status is not looked at; a failing script shows up as missing lines.
    const RunResult r = Shell(cmd + " 2>/dev/null");
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(line);
    return lines;
  }

  CLdmDataBase* Group() const { return groups ? groups->m_databases.First() : nullptr; }

  CLdmVolume* Volume(const char* name) const { return FindVolume(groups, name); }

  TempDir dir;
  bool made = false;
  std::vector<std::string> paths;
  TestMemory mm;
  std::vector<std::unique_ptr<FaultDisk>> disks;
  std::vector<CDiskRWBlock*> blocks;
  std::vector<DRIVE_LAYOUT_INFORMATION_EX*> layouts;
  std::vector<DISK_INFORMATION> infos;
  CDynGroups* groups = nullptr;
};

inline std::string Name(const CLdmObject* o) {
  char text[33];
  o->NameText(text, sizeof text);
  return text;
}

// A null cursor starts at the first volume. Calling again after the end would therefore start
// over, so a loop must stop as soon as the cursor is null.
inline void GetNextOrFirst(CLdmDataBase* db, CLdmVolume** v) {
  if (!*v)
    GetFirstLdmVolume(db, v);
  else
    GetNextLdmVolume(db, v);
}

// Our reader's view in ldm_show.py's lines.
inline std::vector<std::string> ReaderLines(CDynGroups* groups) {
  std::vector<std::string> lines;
  char line[512];
  for (CLdmDataBase* db = groups ? groups->m_databases.First() : nullptr; db;
       db = groups->m_databases.Next(db->m_groupsLink)) {
    LDM_GROUP_INFO g;
    EXPECT_EQ(0u, GetLdmGroupInfo(db, &g));
    snprintf(line, sizeof line, "group %s %s", g.Name, g.Guid);
    lines.push_back(line);
    for (CLdmVolume* v = nullptr; GetNextOrFirst(db, &v), v;) {
      LDM_VOLUME_INFO info;
      EXPECT_EQ(0u, GetLdmVolumeInfo(v, &info));
      // The plex count is tested first, so a volume with two simple plexes is "mirrored" and not
      // "simple".
      const char* type = info.PlexCount > 1                   ? "mirrored"
                         : info.PlexTypes == LDM_PLEX_SIMPLE  ? "simple"
                         : info.PlexTypes == LDM_PLEX_SPANNED ? "spanned"
                         : info.PlexTypes == LDM_PLEX_STRIPED ? "striped"
                         : info.PlexTypes == LDM_PLEX_RAID5   ? "RAID5"
                                                              : "?";
      CLdmPlex* plex = v->m_plexes.First();
      // The stripe size counts only when bit 0x10 of the first plex's flags is set; otherwise 0 is
      // printed.
      const int64_t stripe = plex && (plex->m_header.Flags & 0x10) ? plex->m_rec.StripeSize : 0;
      // Shifting by 9 turns bytes into 512-byte sectors: 8912896 becomes 17408. The "-" keeps the
      // field count constant when there is no drive hint.
      snprintf(line, sizeof line, "volume %s %s %s %llu %lld %s %s", g.Name, info.Name, type,
               static_cast<unsigned long long>(info.Size >> 9), static_cast<long long>(stripe),
               info.Guid, info.DriveHint[0] ? info.DriveHint : "-");
      lines.push_back(line);
      for (CLdmPlex* p = v->m_plexes.First(); p; p = v->m_plexes.Next(p->m_volumeLink)) {
        for (CLdmPartition* part = p->m_partitions.First(); part;
             part = p->m_partitions.Next(part->m_plexLink)) {
          LDM_PART_INFO pi;
          EXPECT_EQ(0u, GetLdmPartitionInfo(part, &pi));
          CLdmDisk* disk = nullptr;
          GetLdmDisk(part, &disk);
          // The temporary string from Name lives until the whole snprintf call ends, so its c_str
          // is valid here.
          snprintf(line, sizeof line, "part %s %s %s %llu %llu", info.Name, pi.Name,
                   disk ? Name(disk).c_str() : "?", static_cast<unsigned long long>(pi.Start >> 9),
                   static_cast<unsigned long long>(pi.Size >> 9));
          lines.push_back(line);
        }
      }
    }
    for (auto* d = CLdmDataBase::First<CLdmDisk>(db->m_ldmDisks); d;
         d = CLdmDataBase::Next(db->m_ldmDisks, d)) {
      LDM_DISK_INFO di;
      std::memset(&di, 0, sizeof di);
      EXPECT_EQ(0u, GetLdmDiskInfo(d, &di));
      // Start and size are printed unshifted, unlike those of volumes and partitions.
      snprintf(line, sizeof line, "disk %s %s %u %llu %llu", Name(d).c_str(), di.Guid,
               static_cast<uint32_t>(di.Flags) & 1,
               static_cast<unsigned long long>(di.LogicalDiskStart),
               static_cast<unsigned long long>(di.LogicalDiskSize));
      lines.push_back(line);
    }
  }
  // Tests compare the joined lines as one text, so the order must not depend on how the reader
  // links its objects.
  std::sort(lines.begin(), lines.end());
  return lines;
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// A pattern that differs in every sector: sector s of a volume holds s in
// its first eight bytes, then a byte pattern of the seed.
inline void FillPattern(uint8_t* buffer, uint64_t firstSector, uint32_t sectors, uint8_t seed) {
  for (uint32_t s = 0; s < sectors; ++s) {
    uint8_t* p = buffer + 512ull * s;
    // The sum wraps at 256: seed 1, sector 2, byte 10 gives 1 + 70 + 2 = 73. Here s counts from
    // the buffer's start, not from firstSector.
    for (int i = 0; i < 512; ++i) p[i] = static_cast<uint8_t>(seed + i * 7 + s);
    // This must follow the loop, which would overwrite it. The byte pattern alone repeats every
    // 256 sectors; the number tells those apart.
    le::put<uint64_t>(p, firstSector + s);
  }
}

}  // namespace ldmtest
