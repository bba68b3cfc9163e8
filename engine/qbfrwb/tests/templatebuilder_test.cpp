// SPDX-License-Identifier: GPL-2.0-or-later
// Building the layout of a disk from the archives of its backup: stand-ins
// for a disk archive and its partition archives (headers as a backup
// writes them, partition contents as pattern bytes) go through the
// builder; the disk it describes is written out as a raw image and judged
// by sfdisk and sgdisk, and every partition read back through the virtual
// disk is compared with what its archive holds.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_part.h"
#include "engine/api/diskinfo.h"
#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/fdisk/fdiskstatus.h"
#include "engine/qbfrwb/src/qbfarcinfo.h"
#include "engine/qbfrwb/src/qbflayout.h"
#include "engine/qbfrwb/src/qbfrwb.h"
#include "engine/qbfrwb/src/qbfscratchdisk.h"
#include "engine/qbfrwb/tests/qbfarcmaker.h"
#include "engine/qbfrwb/tests/qbfdiskbackup.h"
#include "engine/qbfrwb/tests/qbftesthost.h"
#include "mirel/errorcodes.h"
#include "polder/imghdr.h"
#include "prim/byteorder.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

// Named: the test program is built as one unit with its neighbours.
namespace tplbuilder {

constexpr uint32_t kSector = 512;
constexpr uint32_t kCurrentVersion = 0x30002;
constexpr uint32_t kOldVersion = 0x20000;

// --- archive headers as a backup writes them -------------------------------

std::vector<uint8_t> Header(uint32_t version, uint8_t kind, const std::vector<uint8_t>& handle) {
  std::vector<uint8_t> h(polder::kHeaderFixedBytes + handle.size());
  std::memcpy(h.data(), "QImg", 4);
  le::put<uint32_t>(h.data() + 4, version);
  le::put<uint32_t>(h.data() + 12, static_cast<uint32_t>(h.size()));
  h[28] = kind;
  le::put<uint32_t>(h.data() + 48, static_cast<uint32_t>(handle.size()));
  std::memcpy(h.data() + polder::kHeaderFixedBytes, handle.data(), handle.size());
  return h;
}

using qbfarctest::DiskHandle;
using qbfarctest::DiskRecord;
using qbfarctest::PartHandle;
using qbfarctest::PartRecord;

// The record form of archives before the 64-bit format.
std::vector<uint8_t> OldPartHandle(const PartRecord& p) {
  std::vector<uint8_t> r(457);
  le::put<uint32_t>(r.data() + 2, p.primary ? 1u << 2 : 0);
  le::put<uint32_t>(r.data() + 16, static_cast<uint32_t>(p.start));
  le::put<uint32_t>(r.data() + 20, static_cast<uint32_t>(p.size));
  r[53] = p.fs;
  return r;
}

// An archive as the builder sees it: its header and its sectors (a
// partition archive's from the partition's first, a disk archive's from
// the disk's).
class FakeArchive : public QBF::QbfPart {
 public:
  FakeArchive(std::string name, std::vector<uint8_t> header, std::vector<uint8_t> sectors)
      : m_name(std::move(name)), m_header(std::move(header)), m_sectors(std::move(sectors)) {
    // The builder reads the header through its record type: keep it
    // aligned as the container library's buffers are.
    m_words.resize((m_header.size() + 7) / 8);
    std::memcpy(m_words.data(), m_header.data(), m_header.size());
  }
  const polder::IMGHDR* GetHdr() override {
    return noHeader ? nullptr : reinterpret_cast<const polder::IMGHDR*>(m_words.data());
  }
  const char* GetName() override { return m_name.c_str(); }
  uint32_t GetNumberOfFiles() override { return 1; }
  const char* GetFileName(uint32_t index) override { return index ? nullptr : m_name.c_str(); }
  uint32_t GetFileInfo(uint32_t, QBF::QbfFileInfo* info) override {
    *info = QBF::QbfFileInfo{};
    return 0;
  }
  void Destroy() override { destroyed = true; }
  uint32_t WriteSectors(uint64_t, const void*, uint32_t) override {
    return qbftest::kServiceFailure;
  }
  uint32_t ReadSectors(uint64_t first, void* buffer, uint32_t count) override {
    const uint64_t off = first * kSector, len = uint64_t{count} * kSector;
    if (off + len > m_sectors.size()) return qbftest::kServiceFailure;
    std::memcpy(buffer, m_sectors.data() + off, len);
    return 0;
  }
  const std::vector<uint8_t>& Sectors() const { return m_sectors; }

  bool noHeader = false;
  bool destroyed = false;

 private:
  std::string m_name;
  std::vector<uint8_t> m_header;
  std::vector<uint64_t> m_words;
  std::vector<uint8_t> m_sectors;
};

// --- a set of archives and one build over it -------------------------------

class ArchiveSet {
 public:
  FakeArchive* AddDisk(uint8_t kind, const DiskRecord& d, std::vector<uint8_t> sectors = {}) {
    return Add("disk.qbf", Header(kCurrentVersion, kind, DiskHandle(d)), std::move(sectors));
  }
  FakeArchive* AddPart(const PartRecord& p) {
    const auto n = "p" + std::to_string(m_archives.size()) + ".qbf";
    return Add(n, Header(kCurrentVersion, QBF::kArcPartition, PartHandle(p)),
               vxtest::PatternBytes(p.size * p.sectorSize, static_cast<uint32_t>(p.start + 7)));
  }
  FakeArchive* Add(const std::string& name, std::vector<uint8_t> header,
                   std::vector<uint8_t> sectors) {
    m_archives.push_back(
        std::make_unique<FakeArchive>(name, std::move(header), std::move(sectors)));
    array.push_back(m_archives.back().get());
    return m_archives.back().get();
  }
  FakeArchive* At(size_t i) { return m_archives[i].get(); }
  size_t Size() const { return m_archives.size(); }
  // Every archive is in the array again, in its place.
  bool AllBack() const {
    for (size_t i = 0; i < m_archives.size(); ++i)
      if (array[i] != m_archives[i].get()) return false;
    return true;
  }

  std::vector<QBF::QbfPart*> array;

 private:
  std::vector<std::unique_ptr<FakeArchive>> m_archives;
};

class TemplateBuilderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (disk) {
      disk->Destroy();
    } else {
      if (store) store->Destroy();
      if (layout) mm.Free(layout);
    }
    EXPECT_EQ(mm.live, 0);
  }

  uint32_t Build(ArchiveSet& set) {
    return QBF::BuildTemplate(&mm, &log, static_cast<uint32_t>(set.array.size()), set.array.data(),
                              &store, &layout);
  }

  // A sparse raw image of the built disk, `read` filling each piece of it
  // (offset, buffer, length); pieces of zeros are not written.
  template <typename Read>
  std::string WriteImage(const std::string& name, Read read) {
    std::string path = dir.file(name);
    const uint64_t bytes = layout->TotalSectors * layout->SectorSize;
    EXPECT_EQ(
        vxtest::RunCommand("truncate -s " + std::to_string(bytes) + " " + vxtest::ShellQuote(path)),
        0);
    std::vector<uint8_t> piece(1 << 20);
    for (uint64_t off = 0; off < bytes; off += piece.size()) {
      const auto n = static_cast<uint32_t>(std::min<uint64_t>(piece.size(), bytes - off));
      EXPECT_EQ(read(off, piece.data(), n), 0u);
      bool zero = true;
      for (uint32_t i = 0; i < n && zero; ++i) zero = piece[i] == 0;
      if (!zero) {
        EXPECT_TRUE(vxtest::WriteFileBytesAt(path, off, piece.data(), n));
      }
    }
    return path;
  }

  // The built disk's metadata alone: what the store holds, zeros elsewhere.
  std::string WriteStoreImage(const std::string& name) {
    return WriteImage(name, [this](uint64_t off, uint8_t* buffer, uint32_t n) {
      return store->ReadBytes(off, buffer, n);
    });
  }

  // The whole disk read through the virtual disk that takes the build over.
  std::string WriteDiskImage(const std::string& name) {
    disk = new (mm.Malloc(sizeof(QBF::QbfRWBlockImpl))) QBF::QbfRWBlockImpl(&mm, &log, &files);
    EXPECT_EQ(disk->Keep(store, layout), 0u);
    return WriteImage(name, [this](uint64_t off, uint8_t* buffer, uint32_t n) {
      return disk->ReadBlocks(off / kSector, buffer, n / kSector);
    });
  }

  // The table as sfdisk dumps it: one "start=..., size=..., type=..." line
  // per partition.
  static std::string SfdiskTable(const std::string& image) {
    std::string out;
    EXPECT_EQ(vxtest::RunCommand(
                  "sfdisk -d " + vxtest::ShellQuote(image) +
                      " | grep -o 'start=.*' | sed 's/, uuid=.*//; s/, name=.*//; s/  */ /g'",
                  &out),
              0)
        << out;
    return out;
  }

  // The bytes of sectors [start, start + count) of a raw image.
  static std::vector<uint8_t> ImageSectors(const std::string& image, uint64_t start,
                                           uint64_t count) {
    std::vector<uint8_t> out(count * kSector);
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(start * kSector));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!in) return {};
    return out;
  }

  qbftest::TestMemory mm;
  qbftest::RecordingLog log;
  qbftest::HostFiles files;
  // Outlives the disk, which destroys the archives it took.
  ArchiveSet set;
  vxtest::TempDir dir;
  QBF::QbfRW* store = nullptr;
  QBF::QbfLayout* layout = nullptr;
  QBF::QbfRWBlockImpl* disk = nullptr;
};

// --- MBR -------------------------------------------------------------------

// A disk of 16 heads and 63 sectors (cylinders of 1008 sectors): an NTFS
// primary partition where the source disk had it, then an extended one
// with a FAT32 and a FAT16 logical partition, placed as the partition
// library places logical partitions (the first a cylinder into the
// extended partition, the next a track behind the cylinder boundary that
// ends the one before), with a spare cylinder behind the last.
TEST_F(TemplateBuilderTest, MbrDiskGetsPrimaryExtendedAndTwoLogicals) {
  VX_NEED_TOOLS("sfdisk");
  DiskRecord d;
  d.cylinders = 16;
  d.heads = 16;
  d.sectors = 63;
  d.total = 16 * 1008;
  set.AddDisk(QBF::kArcDisk, d);
  set.AddPart({63, 1953, FS_NTFS, true});
  set.AddPart({2079, 945, FS_FAT32, false});
  set.AddPart({3087, 945, FS_FAT16, false});
  ASSERT_EQ(Build(set), 0u) << ::testing::PrintToString(log.codes);

  EXPECT_EQ(layout->TotalSectors, 16u * 1008);
  EXPECT_EQ(layout->Heads, 16u);
  EXPECT_EQ(layout->Sectors, 63u);
  EXPECT_STREQ(layout->Model, "Source disk");
  ASSERT_EQ(layout->PartCount, 3u);
  const uint64_t starts[] = {63, 3024, 4095};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(layout->Parts[i].StartSect, starts[i]) << i;
    EXPECT_EQ(layout->Parts[i].part, set.At(i + 1)) << i;
    EXPECT_EQ(set.array[i + 1], nullptr) << i;
  }
  EXPECT_EQ(set.array[0], set.At(0));  // the disk archive stays the caller's

  const std::string image = WriteStoreImage("mbr.img");
  EXPECT_EQ(SfdiskTable(image),
            "start= 63, size= 1953, type=7\n"
            "start= 2016, size= 4032, type=5\n"
            "start= 3024, size= 1008, type=b\n"
            "start= 4095, size= 945, type=4\n");
  EXPECT_EQ(vxtest::RunCommand("sfdisk -V " + vxtest::ShellQuote(image) + " >/dev/null 2>&1"), 0);

  const std::string whole = WriteDiskImage("mbr-disk.img");
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(ImageSectors(whole, starts[i], set.At(i + 1)->Sectors().size() / kSector),
              set.At(i + 1)->Sectors())
        << i;
}

// Without a disk archive the partitions are placed anew: the first a
// track in, the others on cylinder boundaries of the geometry made up for
// the size they need, even where a partition does not end on one; the
// disk ends a spare cylinder behind the last boundary.
TEST_F(TemplateBuilderTest, MbrWithoutDiskArchiveIsMadeUp) {
  VX_NEED_TOOLS("sfdisk");
  set.AddPart({9999, 1000, FS_FAT12, true});
  set.AddPart({3, 2500, FS_NTFS, true});
  set.AddPart({77, 700, FS_FAT16, true});
  ASSERT_EQ(Build(set), 0u) << ::testing::PrintToString(log.codes);

  EXPECT_STREQ(layout->Model, "QBF archive");
  EXPECT_EQ(layout->SectorSize, kSector);
  EXPECT_EQ(layout->Heads, 16u);
  EXPECT_EQ(layout->Sectors, 63u);
  const uint64_t starts[] = {63, 2016, 5040};
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(layout->Parts[i].StartSect, starts[i]) << i;
  EXPECT_EQ(layout->TotalSectors, 7u * 1008);
  EXPECT_TRUE(QBF::LayoutEntriesSound(*layout));

  const std::string image = WriteStoreImage("made-up.img");
  EXPECT_EQ(SfdiskTable(image),
            "start= 63, size= 1953, type=1\n"
            "start= 2016, size= 3024, type=7\n"
            "start= 5040, size= 1008, type=4\n");

  const std::string whole = WriteDiskImage("made-up-disk.img");
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(ImageSectors(whole, starts[i], set.At(i)->Sectors().size() / kSector),
              set.At(i)->Sectors())
        << i;
}

// Logical partitions first, then a primary one, without a disk archive:
// the extended partition starts on the first cylinder boundary and the
// primary partition goes behind it, each archive whole in its place.
TEST_F(TemplateBuilderTest, LogicalPartitionsFirstThenAPrimaryOne) {
  VX_NEED_TOOLS("sfdisk");
  set.AddPart({0, 1500, FS_FAT32, false});
  set.AddPart({0, 500, FS_NTFS, false});
  set.AddPart({0, 800, FS_FAT16, true});
  ASSERT_EQ(Build(set), 0u) << ::testing::PrintToString(log.codes);
  const uint64_t starts[] = {2016, 4095, 6048};
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(layout->Parts[i].StartSect, starts[i]) << i;

  const std::string image = WriteStoreImage("logical-first.img");
  EXPECT_EQ(SfdiskTable(image),
            "start= 1008, size= 5040, type=5\n"
            "start= 6048, size= 1008, type=4\n"
            "start= 2016, size= 2016, type=b\n"
            "start= 4095, size= 945, type=7\n");
  EXPECT_EQ(vxtest::RunCommand("sfdisk -V " + vxtest::ShellQuote(image) + " >/dev/null 2>&1"), 0);
  const std::string whole = WriteDiskImage("logical-first-disk.img");
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(ImageSectors(whole, starts[i], set.At(i)->Sectors().size() / kSector),
              set.At(i)->Sectors())
        << i;
}

// A disk archive with the disk's first sector: the built disk keeps the
// archived boot code and signature around its new partition table.
TEST_F(TemplateBuilderTest, FirstSectorArchiveKeepsItsBootCode) {
  VX_NEED_TOOLS("sfdisk");
  DiskRecord d;
  d.cylinders = 8;
  d.heads = 16;
  d.sectors = 63;
  d.total = 8 * 1008;
  std::vector<uint8_t> boot = vxtest::PatternBytes(kSector, 99);
  boot[510] = 0x55;
  boot[511] = 0xAA;
  set.AddDisk(QBF::kArcDiskWithFirstSector, d, boot);
  set.AddPart({63, 2016 - 63, FS_FAT32, true});
  ASSERT_EQ(Build(set), 0u) << ::testing::PrintToString(log.codes);

  const std::string image = WriteStoreImage("boot.img");
  const auto sector0 = ImageSectors(image, 0, 1);
  ASSERT_EQ(sector0.size(), kSector);
  EXPECT_TRUE(std::equal(boot.begin(), boot.begin() + 446, sector0.begin()));
  EXPECT_EQ(sector0[510], 0x55);
  EXPECT_EQ(sector0[511], 0xAA);
  EXPECT_EQ(SfdiskTable(image), "start= 63, size= 1953, type=b\n");
}

// The record form of archives before the 64-bit format is read as well.
TEST_F(TemplateBuilderTest, OldArchivesArePlacedToo) {
  set.Add("old.qbf", Header(kOldVersion, QBF::kArcPartition, OldPartHandle({63, 4000, 2, true})),
          std::vector<uint8_t>(4000 * kSector));
  ASSERT_EQ(Build(set), 0u) << ::testing::PrintToString(log.codes);
  ASSERT_EQ(layout->PartCount, 1u);
  EXPECT_EQ(layout->Parts[0].StartSect, 63u);
  EXPECT_EQ(layout->Parts[0].Size, 4000u);
  uint8_t sector0[kSector];
  ASSERT_EQ(store->ReadBytes(0, sector0, kSector), 0u);
  EXPECT_EQ(sector0[446 + 4], 0x0B);  // FAT32
}

// --- GPT -------------------------------------------------------------------

// A GPT disk of 64 MiB: the EFI system partition at sector 40, a Mac
// partition, and Windows to the last usable sector. The library puts its
// reserved partition first; the archived partitions follow it, keeping the
// source's offsets, on a disk grown by the room that takes.
TEST_F(TemplateBuilderTest, GptDiskGetsItsPartitionsBehindTheReservedOne) {
  VX_NEED_TOOLS("sgdisk");
  DiskRecord d;
  d.flags = DINFO_GPT;
  d.total = 131072;
  d.heads = 255;
  d.sectors = 63;
  d.cylinders = 8;
  const uint8_t id[16] = {0x78, 0x56, 0x34, 0x12, 0xbc, 0x9a, 0xf0, 0x4e,
                          0x81, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  std::memcpy(d.id, id, sizeof id);
  set.AddDisk(QBF::kArcDisk, d);
  set.AddPart({40, 20440, FS_FAT32, true});
  set.AddPart({20480, 40960, 0x10, true});
  set.AddPart({61440, 131072 - 34 - 61440, FS_NTFS, true});
  ASSERT_EQ(Build(set), 0u) << ::testing::PrintToString(log.codes);

  // Sum of the partitions and the room of the tables and the reserved
  // partition, past the last partition's source end.
  EXPECT_EQ(layout->TotalSectors, 131038u + 0x40800);
  const std::string image = WriteStoreImage("gpt.img");
  std::string out;
  EXPECT_EQ(vxtest::RunCommand("sgdisk -v " + vxtest::ShellQuote(image), &out), 0) << out;
  EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
  EXPECT_EQ(vxtest::RunCommand("sgdisk -p " + vxtest::ShellQuote(image), &out), 0) << out;
  EXPECT_NE(out.find("Disk identifier (GUID): 12345678-9ABC-4EF0-8123-456789ABCDEF"),
            std::string::npos)
      << out;
  // The reserved partition (32 MiB on a disk this small) from the first
  // usable sector, then the archives.
  const uint64_t msrEnd = 34 + 65536;
  const uint64_t starts[] = {msrEnd + 40, msrEnd + 40 + 20440, msrEnd + 40 + 20440 + 40960};
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(layout->Parts[i].StartSect, starts[i]) << i;
  std::string table;
  EXPECT_EQ(vxtest::RunCommand("sgdisk -p " + vxtest::ShellQuote(image) +
                                   " | awk '/^ +[0-9]/ {print $1, $2, $3, $6}'",
                               &table),
            0);
  EXPECT_EQ(table,
            "1 34 65569 0C01\n"
            "2 " +
                std::to_string(starts[0]) + " " + std::to_string(starts[0] + 20440 - 1) +
                " 0700\n"
                "3 " +
                std::to_string(starts[1]) + " " + std::to_string(starts[1] + 40960 - 1) +
                " 0700\n"
                "4 " +
                std::to_string(starts[2]) + " " + std::to_string(starts[2] + 69598 - 1) +
                " 0700\n");
  // Every partition has an identity of its own.
  std::string guids;
  EXPECT_EQ(vxtest::RunCommand("for i in 1 2 3 4; do sgdisk -i $i " + vxtest::ShellQuote(image) +
                                   " | grep 'unique GUID'; done | sort -u | wc -l",
                               &guids),
            0);
  EXPECT_EQ(guids, "4\n");

  const std::string whole = WriteDiskImage("gpt-disk.img");
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(ImageSectors(whole, starts[i], set.At(i + 1)->Sectors().size() / kSector),
              set.At(i + 1)->Sectors())
        << i;
}

// --- sets that are not built -----------------------------------------------

struct Refusal {
  const char* what;
  uint32_t code;
  void (*make)(ArchiveSet&);
};

DiskRecord MbrDisk() {
  DiskRecord d;
  d.cylinders = 16;
  d.heads = 16;
  d.sectors = 63;
  d.total = 16 * 1008;
  return d;
}

const Refusal kRefusals[] = {
    {"mixed sector sizes", JRV_E_ARCHIVE_UNSUPPORTED,
     [](ArchiveSet& s) {
       s.AddPart({63, 1000, FS_NTFS, true, 512});
       s.AddPart({2016, 1000, FS_NTFS, true, 4096});
     }},
    {"unknown archive kind", JRV_E_ARCHIVE_UNSUPPORTED,
     [](ArchiveSet& s) {
       s.AddPart({63, 1000, FS_NTFS, true});
       s.Add("odd.qbf", Header(kCurrentVersion, 2, {}), {});
     }},
    {"dynamic disk", JRV_E_ARCHIVE_UNSUPPORTED,
     [](ArchiveSet& s) {
       DiskRecord d = MbrDisk();
       d.flags = DINFO_DYNAMIC;
       s.AddDisk(QBF::kArcDisk, d);
       s.AddPart({63, 1000, FS_NTFS, true});
     }},
    {"overlapping partitions", JRV_E_ARCHIVE_BAD_PARAM,
     [](ArchiveSet& s) {
       s.AddDisk(QBF::kArcDisk, MbrDisk());
       s.AddPart({63, 3000, FS_NTFS, true});
       s.AddPart({2016, 1000, FS_NTFS, true});
     }},
    {"partition beyond the disk", JRV_E_ARCHIVE_BAD_PARAM,
     [](ArchiveSet& s) {
       s.AddDisk(QBF::kArcDisk, MbrDisk());
       s.AddPart({63, 16 * 1008, FS_NTFS, true});
     }},
    {"geometry no disk has", JRV_E_INVALID_ARCHIVE,
     [](ArchiveSet& s) {
       DiskRecord d = MbrDisk();
       d.sectors = 1u << 20;
       s.AddDisk(QBF::kArcDiskWithFirstTrack, d);
       s.AddPart({63, 1000, FS_NTFS, true});
     }},
    {"empty partition", JRV_E_ARCHIVE_BAD_PARAM,
     [](ArchiveSet& s) {
       s.AddPart({63, 0, FS_NTFS, true});
     }},
    {"size past the addressable disk", JRV_E_ARCHIVE_BAD_PARAM,
     [](ArchiveSet& s) {
       s.Add("huge.qbf", Header(kCurrentVersion, 0, PartHandle({63, 1ull << 62, FS_NTFS, true})),
             {});
     }},
    {"short handle area", JRV_E_INVALID_ARCHIVE,
     [](ArchiveSet& s) {
       auto handle = PartHandle({63, 1000, FS_NTFS, true});
       handle.resize(1000);  // no flags
       s.Add("short.qbf", Header(kCurrentVersion, 0, handle), {});
     }},
    {"handle area past the header", JRV_E_INVALID_ARCHIVE,
     [](ArchiveSet& s) {
       auto header = Header(kCurrentVersion, 0, PartHandle({63, 1000, FS_NTFS, true}));
       le::put<uint32_t>(header.data() + 48, 1u << 30);
       s.Add("lying.qbf", header, {});
     }},
    {"missing header", JRV_E_ARCHIVE_BAD_PARAM,
     [](ArchiveSet& s) {
       s.AddPart({63, 1000, FS_NTFS, true});
       s.AddPart({2016, 1000, FS_NTFS, true})->noHeader = true;
     }},
    // Found only once the layout holds the partition archives.
    {"unreadable first sector", qbftest::kServiceFailure,
     [](ArchiveSet& s) {
       s.AddDisk(QBF::kArcDiskWithFirstSector, MbrDisk());
       s.AddPart({63, 1953, FS_NTFS, true});
     }},
    {"more parts than any disk holds", JRV_E_ARCHIVE_UNSUPPORTED,
     [](ArchiveSet& s) {
       for (uint64_t i = 0; i < 1025; ++i)
         s.Add("many.qbf", Header(kCurrentVersion, 0, PartHandle({63 + 2016 * i, 1000})), {});
     }},
};

class TemplateBuilderRefusal : public TemplateBuilderTest,
                               public ::testing::WithParamInterface<Refusal> {};

// Refused: no store, no layout, every archive back in its place and none
// destroyed, the failure logged.
TEST_P(TemplateBuilderRefusal, LeavesTheArchivesToTheCaller) {
  GetParam().make(set);
  EXPECT_EQ(Build(set), GetParam().code);
  EXPECT_EQ(store, nullptr);
  EXPECT_EQ(layout, nullptr);
  EXPECT_TRUE(set.AllBack());
  for (size_t i = 0; i < set.Size(); ++i) EXPECT_FALSE(set.At(i)->destroyed) << i;
  EXPECT_FALSE(log.codes.empty());
}

INSTANTIATE_TEST_SUITE_P(Sets, TemplateBuilderRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) {
                           std::string n = info.param.what;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST_F(TemplateBuilderTest, MissingArgumentsAreRefused) {
  set.AddPart({63, 1000, FS_NTFS, true});
  QBF::QbfPart** parts = set.array.data();
  EXPECT_EQ(QBF::BuildTemplate(nullptr, &log, 1, parts, &store, &layout), JRV_E_ARCHIVE_BAD_PARAM);
  EXPECT_EQ(QBF::BuildTemplate(&mm, &log, 0, parts, &store, &layout), JRV_E_ARCHIVE_BAD_PARAM);
  EXPECT_EQ(QBF::BuildTemplate(&mm, &log, 1, nullptr, &store, &layout), JRV_E_ARCHIVE_BAD_PARAM);
  EXPECT_EQ(QBF::BuildTemplate(&mm, &log, 1, parts, nullptr, &layout), JRV_E_ARCHIVE_BAD_PARAM);
  EXPECT_EQ(QBF::BuildTemplate(&mm, nullptr, 1, parts, &store, nullptr), JRV_E_ARCHIVE_BAD_PARAM);
  EXPECT_TRUE(set.AllBack());
}

// A set of only a disk archive: one entry covering the disk, no table.
TEST_F(TemplateBuilderTest, DiskArchiveAloneCoversTheDisk) {
  set.AddDisk(QBF::kArcDisk, MbrDisk());
  ASSERT_EQ(Build(set), 0u);
  ASSERT_EQ(layout->PartCount, 1u);
  EXPECT_EQ(layout->Parts[0].Size, 16u * 1008);
  EXPECT_EQ(layout->Parts[0].StartSect, 0u);
  EXPECT_EQ(layout->Parts[0].part, set.At(0));
  EXPECT_EQ(set.array[0], nullptr);
  uint8_t sector0[kSector];
  ASSERT_EQ(store->ReadBytes(0, sector0, kSector), 0u);
  EXPECT_EQ(sector0[510], 0);
}

// --- an archive set opened as a disk ---------------------------------------

// A backup of an MBR disk written through the container library (a disk
// archive with the disk's first sector, referencing one archive per
// partition) opens as a read-only disk: its tables pass sfdisk, its first
// sector keeps the source's boot code, and every partition reads back
// equal to the disk it was made from.
TEST(ArchiveSetDisk, ReadsBackEqualToTheDiskItWasMadeFrom) {
  VX_NEED_TOOLS("sfdisk", "cmp", "dd");
  vxtest::TempDir dir;
  qbftest::TestMemory mm;
  qbftest::RecordingLog log;
  qbftest::HostFiles files;
  const std::string source = dir.file("source.img");
  qbfarctest::Bytes bytes = vxtest::PatternBytes(16 * 1008 * kSector, 2026);
  ASSERT_TRUE(vxtest::WriteFileBytes(source, bytes));
  std::string said;
  ASSERT_EQ(vxtest::RunCommand("printf 'label: dos\\nstart=63, size=1953, type=7\\n"
                               "start=2016, size=2016, type=5\\nstart=2079, size=945, type=b\\n"
                               "start=3087, size=945, type=4\\n' | sfdisk -q " +
                                   vxtest::ShellQuote(source) + " 2>&1",
                               &said),
            0)
      << said;
  bytes = vxtest::ReadFileBytes(source);

  const PartRecord partitions[] = {
      {63, 1953, FS_NTFS, true}, {2079, 945, FS_FAT32, false}, {3087, 945, FS_FAT16, false}};
  std::string diskPath;
  ASSERT_EQ(qbfarctest::WriteMbrBackup(dir.path(), bytes, MbrDisk(),
                                       {std::begin(partitions), std::end(partitions)}, &diskPath),
            JRV_OK);

  QBF::QbfRWBlock* opened = nullptr;
  QBF::QbfOpenOptions options;
  options.flags = QBF::kQbfOpenReadOnly;
  ASSERT_EQ(QBF::OpenQbf(&mm, &log, &files, diskPath.c_str(), nullptr, options, &opened), 0u)
      << ::testing::PrintToString(log.codes);
  const uint64_t blocks = opened->GetNumberOfBlocks();
  ASSERT_EQ(blocks, 16u * 1008);
  qbfarctest::Bytes whole(blocks * kSector);
  ASSERT_EQ(opened->ReadBlocks(0, whole.data(), static_cast<uint32_t>(blocks)), 0u);
  const std::string image = dir.file("opened.img");
  ASSERT_TRUE(vxtest::WriteFileBytes(image, whole));

  std::string table;
  EXPECT_EQ(vxtest::RunCommand("sfdisk -V " + vxtest::ShellQuote(image) + " 2>&1", &table), 0)
      << table;
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 446, whole.begin()));
  ASSERT_EQ(opened->GetNumberOfParts(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    QBF::QbfArcLayout entry{};
    opened->GetPartLayout(i, &entry);
    EXPECT_EQ(entry.Size, partitions[i].size) << i;
    const std::string cmd =
        "exec 2>&1; set -e; cd " + vxtest::ShellQuote(dir.path()) +
        "; dd if=source.img of=want bs=512 skip=" + std::to_string(partitions[i].start) +
        " count=" + std::to_string(partitions[i].size) +
        " status=none; dd if=opened.img of=got bs=512 skip=" + std::to_string(entry.StartSect) +
        " count=" + std::to_string(entry.Size) + " status=none; cmp want got";
    EXPECT_EQ(vxtest::RunCommand(cmd, &said), 0) << i << ": " << said;
  }
  opened->Destroy();
  EXPECT_EQ(mm.live, 0);
}

// --- the scratch disk ------------------------------------------------------

class ScratchDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QBF::CreateRW(&mm, &log, &store), 0u);
    layout = QBF::AllocLayout(&mm, 1);
    layout->SectorSize = kSector;
    layout->TotalSectors = 1001;
    layout->Cylinders = 1;
    layout->Heads = 16;
    layout->Sectors = 63;
    std::memcpy(layout->Model, "A model of forty characters, not ending.", QBF::kModelSize);
    std::memcpy(&id, "0123456789abcdef", sizeof id);
    disk = new (&mm) QBF::VirtualRWBlock(&mm, &log, store, layout, &id);
  }
  void TearDown() override {
    disk->Destroy();
    store->Destroy();
    mm.Free(layout);
    EXPECT_EQ(mm.live, 0);
  }

  qbftest::TestMemory mm;
  qbftest::RecordingLog log;
  QBF::QbfRW* store = nullptr;
  QBF::QbfLayout* layout = nullptr;
  _GUID id{};
  QBF::VirtualRWBlock* disk = nullptr;
};

TEST_F(ScratchDiskTest, CountsBlocksOfItsBlockSize) {
  EXPECT_EQ(disk->GetNumberOfBlocks(), 1001u);
  disk->SetBlockSize(4096);
  EXPECT_EQ(disk->GetNumberOfBlocks(), 125u);
  disk->SetBlockSize(0);
  EXPECT_EQ(disk->GetBlockSize(), 4096u);
  EXPECT_EQ(disk->GetSectorSize(), kSector);
}

TEST_F(ScratchDiskTest, DescribesTheLayoutOnlyIntoAWholeRecord) {
  uint8_t out[sizeof(FDISK::DISK_INFORMATION)];
  std::memset(out, 0xEE, sizeof out);
  uint32_t returned = 7;
  EXPECT_EQ(disk->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, out, 147, &returned),
            FDISK::FDISK_E_INVALID_PARAMETER);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(out[0], 0xEE);
  ASSERT_EQ(disk->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, out, 148, &returned), 0u);
  EXPECT_EQ(returned, 148u);
  FDISK::DISK_INFORMATION info;
  std::memcpy(&info, out, sizeof info);
  EXPECT_EQ(info.TotalSectors, 1001u);
  EXPECT_EQ(info.TracksPerCylinder, 16u);
  EXPECT_EQ(info.SectorsPerTrack, 63u);
  EXPECT_EQ(info.MediaType, FDISK::DISK_MEDIA_FIXED);
  EXPECT_EQ(std::string(info.Model), "A model of forty characters, not ending.");
  EXPECT_EQ(disk->IoCtl(FDISK::DISKRW_IOCTL_GET_LAYOUT, nullptr, 0, out, 148, nullptr),
            0xA0000124u);
}

// The first identifier asked for is the disk's; later ones are fresh, so
// that partitions do not share the disk's identity.
TEST_F(ScratchDiskTest, GivesTheDiskIdentifierOnceThenFreshOnes) {
  uint8_t first[16], second[16], third[16];
  uint32_t returned = 0;
  EXPECT_EQ(disk->IoCtl(FDISK::DISKRW_IOCTL_NEW_DISK_ID, nullptr, 0, first, 15, &returned),
            FDISK::FDISK_E_INVALID_PARAMETER);
  ASSERT_EQ(disk->IoCtl(FDISK::DISKRW_IOCTL_NEW_DISK_ID, nullptr, 0, first, 16, &returned), 0u);
  EXPECT_EQ(returned, 16u);
  EXPECT_EQ(std::memcmp(first, "0123456789abcdef", 16), 0);
  ASSERT_EQ(disk->IoCtl(FDISK::DISKRW_IOCTL_NEW_DISK_ID, nullptr, 0, second, 16, nullptr), 0u);
  ASSERT_EQ(disk->IoCtl(FDISK::DISKRW_IOCTL_NEW_DISK_ID, nullptr, 0, third, 16, nullptr), 0u);
  EXPECT_NE(std::memcmp(first, second, 16), 0);
  EXPECT_NE(std::memcmp(second, third, 16), 0);
}

// Blocks land in the store; nothing past the disk's end is read or kept.
TEST_F(ScratchDiskTest, KeepsBlocksInTheStoreInsideTheDisk) {
  const auto block = vxtest::PatternBytes(kSector, 5);
  ASSERT_EQ(disk->WriteBlocks(1000, block.data(), 1), 0u);
  std::vector<uint8_t> back(kSector);
  ASSERT_EQ(store->ReadBytes(1000ull * kSector, back.data(), kSector), 0u);
  EXPECT_EQ(back, block);
  EXPECT_EQ(disk->WriteBlocks(1001, block.data(), 1), QBF::kScratchIoFailed);
  EXPECT_EQ(disk->ReadBlocks(1000, back.data(), 2), QBF::kScratchIoFailed);
  EXPECT_EQ(disk->ReadBlocks(0, nullptr, 1), QBF::kScratchIoFailed);
  EXPECT_FALSE(disk->IsReadOnly());
  disk->SetReadWriteMode(true);
  EXPECT_TRUE(disk->IsReadOnly());
}

// Creating through the library's tree finds the new partition again: at a
// non-zero offset it lies behind the free region left in front of it, and
// a logical partition is found inside its container.
TEST_F(ScratchDiskTest, CreatedPartitionsAreFoundAgain) {
  layout->TotalSectors = 20 * 1008;
  FDISK::CDiskRWBlock* disks[1] = {disk};
  FDISK::IFDiskManager* manager = nullptr;
  ASSERT_EQ(CreateFDisk(disks, 1, &mm, &manager), 0u);
  FDISK::IFDiskItem* first = nullptr;
  ASSERT_EQ(QBF::GetFirstDiskItem(&log, manager, &first), 0u);

  auto create = [&](FDISK::IFDiskItem* region, uint64_t offset, uint64_t sectors, uint32_t kind) {
    FDISK::FDISK_CREATE_VOLUME_BASIC request{};
    request.Offset = offset * kSector;
    request.Size = sectors * kSector;
    request.VolumeType = kind;
    FDISK::IFDiskItem* made = nullptr;
    FDISK::FDISK_ITEM info{};
    EXPECT_EQ(QBF::CreateBasicVolume(&log, &request, region, &made, &info), 0u);
    return std::make_pair(made, info);
  };
  auto [primary, pInfo] = create(first, 4 * 1008, 2 * 1008, FDISK::BASIC_VOLUME_PRIMARY);
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(pInfo.MbrPartition.Partition.StartingOffset, 4ull * 1008 * kSector);
  ASSERT_NE(primary->GetPrev(), nullptr);  // the free region in front

  auto [extended, eInfo] = create(primary->GetNext(), 0, 8 * 1008, FDISK::BASIC_VOLUME_EXTENDED);
  ASSERT_NE(extended, nullptr);
  EXPECT_EQ(eInfo.Type, FDISK::FDISK_ITEM_MBR_EXTENDED);
  auto [logical1, l1] = create(extended->GetChild(), 0, 1008 - 63, FDISK::BASIC_VOLUME_LOGICAL);
  ASSERT_NE(logical1, nullptr);
  ASSERT_NE(logical1->GetNext(), nullptr);
  auto [logical2, l2] =
      create(logical1->GetNext(), 2 * 1008, 1008 - 63, FDISK::BASIC_VOLUME_LOGICAL);
  ASSERT_NE(logical2, nullptr);
  EXPECT_EQ(l2.Type, FDISK::FDISK_ITEM_MBR_LOGICAL);
  EXPECT_NE(logical2->GetParent()->GetParent()->GetParent(), nullptr);  // inside the container
  EXPECT_GT(uint64_t{l2.MbrPartition.Partition.StartingOffset},
            uint64_t{l1.MbrPartition.Partition.StartingOffset});
  manager->Release();
}

TEST_F(ScratchDiskTest, FirstDiskItemNeedsAManager) {
  FDISK::IFDiskItem* item = reinterpret_cast<FDISK::IFDiskItem*>(1);
  EXPECT_EQ(QBF::GetFirstDiskItem(&log, nullptr, &item), JRV_E_ARCHIVE_BAD_PARAM);
  EXPECT_EQ(item, nullptr);
  FDISK::FDISK_CREATE_VOLUME_BASIC request{};
  FDISK::IFDiskItem* made = nullptr;
  EXPECT_EQ(QBF::CreateBasicVolume(&log, &request, nullptr, &made, nullptr),
            JRV_E_ARCHIVE_BAD_PARAM);
}

}  // namespace tplbuilder
