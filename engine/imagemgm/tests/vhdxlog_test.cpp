// SPDX-License-Identifier: GPL-2.0-or-later
// VHDX log entries: the entries qemu leaves in an image's log region read
// back as the sectors the file holds; an entry we write is replayed by
// qemu-img; an entry running past the region's end is read on from its
// start; a damaged entry, resealed or not, is not taken; entries that do not
// fit before the region's end go to its start, and one longer than the
// region is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "engine/imagemgm/src/vhdx/vhdxformat.h"
#include "engine/imagemgm/src/vhdx/vhdxlogentry.h"
#include "engine/imagemgm/src/vhdx/vhdxlogiterator.h"
#include "prim/crc32.h"
#include "vhd_test_support.h"
#include "vhdx_test_support.h"

namespace {

using namespace vimtest;
using namespace VIM;
using namespace VIM::VHDX;
using Pos = LogEntryIterator::Position;

constexpr uint64_t kSector = 4096;
constexpr uint64_t kLogAt = kMiB;  // the log region of the plain files below
constexpr uint64_t kLogLength = kMiB;

std::vector<uint8_t> Filled(uint8_t seed) {
  std::vector<uint8_t> s(kSector);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(seed + i * 7);
  return s;
}

DescriptorInfoInternal Zero(uint64_t at, uint64_t length) {
  DescriptorInfoInternal d{};
  d.type = LogDescriptorType::Zero;
  d.fileOffset = at;
  d.zeroLength = length;
  return d;
}

class VhdxLog : public VhdTest {
 public:
  void TearDown() override {
    if (file) {
      EXPECT_EQ(file->Close(), 0u);
    }
  }
  void OpenFile(const std::string& name, uint32_t access = 3) {
    ASSERT_EQ(
        OpenVimFileEx(param.memoryManager, &log, param.fileIo, Path(name).c_str(), access, &file),
        0u);
  }
  // A plain 3 MiB file whose second MiB serves as the log region.
  void PlainLogFile(const std::string& name) {
    std::vector<uint8_t> zeros(3 * kMiB);
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(zeros.data()), static_cast<long>(zeros.size()));
    OpenFile(name);
  }
  Header ActiveHeader(const std::string& name) { return ActiveVhdxHeader(Bytes(name)); }
  // Both headers name guid as their log's, resealed.
  void SetLogGuid(const std::string& name, const _GUID& guid) {
    for (uint64_t slot : kHeaderOffset) {
      const std::vector<uint8_t> all = Bytes(name);
      std::vector<uint8_t> h(all.begin() + static_cast<long>(slot),
                             all.begin() + static_cast<long>(slot + kSector));
      std::memcpy(h.data() + 48, &guid, sizeof guid);
      le::put<uint32_t>(h.data() + 4, 0);
      le::put<uint32_t>(h.data() + 4, crc32::ComputeC(h.data(), h.size()));
      PatchBytes(name, slot, h.data(), h.size());
    }
  }
  // An entry of descriptors zero, data, zero, data for the 5 sectors at
  // target, written at the iterator's place, for a file of fileSize bytes.
  uint32_t WriteMixed(LogEntryIterator& it, uint64_t target, uint64_t sequence,
                      uint64_t fileSize = 3 * kMiB) {
    LogEntryInternal entry(param.memoryManager, &log);
    entry.sequenceNumber = sequence;
    entry.flushedFileOffset = entry.lastFileOffset = fileSize;
    std::memset(&entry.logGuid, 0x42, sizeof entry.logGuid);
    EXPECT_TRUE(entry.descriptors.AppendDescriptor(Zero(target, 2 * kSector), true));
    EXPECT_TRUE(
        entry.descriptors.AppendDataDescriptor(target + 2 * kSector, Filled(1).data(), true));
    EXPECT_TRUE(entry.descriptors.AppendDescriptor(Zero(target + 3 * kSector, kSector), true));
    EXPECT_TRUE(
        entry.descriptors.AppendDataDescriptor(target + 4 * kSector, Filled(2).data(), true));
    return it.WriteLogEntry(entry);
  }

  // q.vhdx, dynamic with 1 MiB blocks, written by qemu-io's commands.
  void QemuImage(const std::string& size, const std::string& commands) {
    int rc = -1;
    std::string out = QemuImg("create -q -f vhdx -o subformat=dynamic,block_size=1M " +
                                  Quote(Path("q.vhdx")) + " " + size,
                              &rc);
    ASSERT_EQ(rc, 0) << out;
    out = vxtest::RunShell("qemu-io -f vhdx " + commands + " " + Quote(Path("q.vhdx")) + " 2>&1",
                           &rc);
    ASSERT_EQ(rc, 0) << out;
  }

  ImFile* file = nullptr;
};

// qemu updates an image's block table through the log and leaves the
// entries in the region after replaying them: walked round the region,
// every entry is sound, their numbers run on, and for every logged sector
// the newest entry holds what the file holds there.
TEST_F(VhdxLog, QemuEntriesReadAsTheFileHoldsThem) {
  REQUIRE_QEMU_IMG();
  VX_NEED_TOOLS("qemu-io");
  QemuImage("64M", "-c 'write -P 0x5a 0 3M' -c 'write -P 0x33 40M 1M'");
  const Header header = ActiveHeader("q.vhdx");
  const std::vector<uint8_t> all = Bytes("q.vhdx");
  OpenFile("q.vhdx", 1);
  LogEntryIterator it(param.memoryManager, &log);
  ASSERT_EQ(it.Init(file, header.LogOffset, header.LogLength), 0u);
  bool valid = false;
  ASSERT_EQ(it.SetPos(Pos(0), valid), 0u);
  std::map<uint64_t, std::pair<uint64_t, std::vector<uint8_t>>> newest;
  uint64_t entries = 0, lastSequence = 0;
  for (uint64_t step = 0; step <= header.LogLength / kSector; ++step) {
    if (valid) {
      LogEntryInternal entry(param.memoryManager, &log);
      ASSERT_EQ(it.GetCachedLogEntry(entry), 0u);
      if (entries != 0) {
        EXPECT_EQ(entry.sequenceNumber, lastSequence + 1);
      }
      lastSequence = entry.sequenceNumber;
      ++entries;
      for (uint32_t i = 0; i < entry.descriptors.GetDescriptorsCount(); ++i) {
        const DescriptorInfoInternal* d = entry.descriptors.GetDescriptorsListEntry(i);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->type, LogDescriptorType::Data);
        auto& slot = newest[d->fileOffset];
        if (slot.second.empty() || slot.first < entry.sequenceNumber)
          slot = {entry.sequenceNumber, std::vector<uint8_t>(d->data, d->data + kSector)};
      }
    }
    bool wasValid = false;
    ASSERT_EQ(it.Increment(wasValid, valid), 0u);
    if (it.GetPos().value == 0) break;
  }
  EXPECT_EQ(it.GetPos().value, 0u) << "the walk did not come round";
  ASSERT_GE(entries, 2u) << "qemu logged no block-table change";
  ASSERT_FALSE(newest.empty());
  for (const auto& [at, logged] : newest) {
    ASSERT_LE(at + kSector, all.size());
    EXPECT_TRUE(
        std::equal(logged.second.begin(), logged.second.end(), all.begin() + static_cast<long>(at)))
        << "sector at " << at;
  }
}

// An entry we write, named by the headers, is replayed by qemu-img: the
// zero ranges read as zeros and the data sectors as logged.
TEST_F(VhdxLog, OurEntryIsReplayedByQemu) {
  REQUIRE_QEMU_IMG();
  VX_NEED_TOOLS("qemu-io");
  QemuImage("16M", "-c 'write -P 0x11 0 1M'");
  // The guest's first block: the first whole 1 MiB of 0x11 in the file.
  std::vector<uint8_t> all = Bytes("q.vhdx");
  uint64_t block = 0;
  for (uint64_t at = kMiB; at + kMiB <= all.size() && block == 0; at += kMiB)
    if (std::all_of(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + kMiB),
                    [](uint8_t b) { return b == 0x11; }))
      block = at;
  ASSERT_NE(block, 0u);
  const Header header = ActiveHeader("q.vhdx");
  {
    OpenFile("q.vhdx");
    LogEntryIterator it(param.memoryManager, &log);
    ASSERT_EQ(it.Init(file, header.LogOffset, header.LogLength), 0u);
    uint64_t size = 0;
    ASSERT_EQ(file->GetSize(&size), 0u);
    ASSERT_EQ(WriteMixed(it, block, 0x1234567800000009, size), 0u);
    EXPECT_EQ(it.GetPos().value, 0u);
    EXPECT_TRUE(it.IsCurrentEntryValid());
    EXPECT_EQ(it.GetCachedHeader()->EntryLength, 3 * kSector);
    ASSERT_EQ(file->Close(), 0u);
    file = nullptr;
  }
  _GUID guid;
  std::memset(&guid, 0x42, sizeof guid);
  SetLogGuid("q.vhdx", guid);
  int rc = -1;
  const std::string out = QemuImg("check -r all -f vhdx " + Quote(Path("q.vhdx")), &rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(static_cast<uint32_t>(ActiveHeader("q.vhdx").LogGuid.Data1), 0u) << "not replayed";
  all = Bytes("q.vhdx");
  std::vector<uint8_t> expect(5 * kSector, 0);
  const std::vector<uint8_t> one = Filled(1), two = Filled(2);
  std::copy(one.begin(), one.end(), expect.begin() + 2 * kSector);
  std::copy(two.begin(), two.end(), expect.begin() + 4 * kSector);
  EXPECT_TRUE(std::equal(expect.begin(), expect.end(), all.begin() + static_cast<long>(block)));
  EXPECT_EQ(all[block + 5 * kSector], 0x11) << "replay went past the logged sectors";
}

// The stored form: data sectors follow the descriptors in data order, and
// an entry that runs past the region's end is read on from its start.
TEST_F(VhdxLog, EntriesAreReadWhereverTheyLie) {
  PlainLogFile("p.img");
  LogEntryIterator it(param.memoryManager, &log);
  ASSERT_EQ(it.Init(file, kLogAt, kLogLength), 0u);
  ASSERT_EQ(WriteMixed(it, 4 * kMiB, 7), 0u);
  std::vector<uint8_t> stored = Bytes("p.img");
  stored.erase(stored.begin(), stored.begin() + static_cast<long>(kLogAt));
  stored.resize(3 * kSector);
  // Data sectors 0 and 1 are descriptors 1 and 3, split round the
  // sequence halves.
  const std::vector<uint8_t> one = Filled(1), two = Filled(2);
  for (const auto& [index, data] : {std::pair{0u, &one}, std::pair{1u, &two}}) {
    const uint8_t* sector = stored.data() + (1 + index) * kSector;
    const uint8_t* desc = stored.data() + 64 + 32 * (1 + 2 * index);
    EXPECT_EQ(le::u32(sector), kDataSectorSignature);
    EXPECT_EQ(le::u32(sector + 4), 0u);
    EXPECT_EQ(le::u32(sector + 4092), 7u);
    EXPECT_TRUE(std::equal(sector + 8, sector + 4092, data->begin() + 8));
    EXPECT_TRUE(std::equal(desc + 8, desc + 16, data->begin()));
    EXPECT_TRUE(std::equal(desc + 4, desc + 8, data->begin() + 4092));
  }
  // The same entry split over the region's last sector and its start.
  const uint64_t last = kLogLength - kSector;
  PatchBytes("p.img", kLogAt + last, stored.data(), kSector);
  PatchBytes("p.img", kLogAt, stored.data() + kSector, 2 * kSector);
  bool valid = false;
  ASSERT_EQ(it.SetPos(Pos(last), valid), 0u);
  ASSERT_TRUE(valid);
  LogEntryInternal entry(param.memoryManager, &log);
  ASSERT_EQ(it.GetCachedLogEntry(entry), 0u);
  ASSERT_EQ(entry.descriptors.GetDescriptorsCount(), 4u);
  EXPECT_EQ(entry.descriptors.GetDataDescriptorsCount(), 2u);
  EXPECT_EQ(entry.sequenceNumber, 7u);
  const DescriptorInfoInternal* d = entry.descriptors.GetDescriptorsListEntry(3);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->fileOffset, 4 * kMiB + 4 * kSector);
  EXPECT_TRUE(std::equal(two.begin(), two.end(), d->data));
  EXPECT_EQ(entry.descriptors.GetDescriptorsListEntry(2)->zeroLength, kSector);
  bool wasValid = false;
  ASSERT_EQ(it.Increment(wasValid, valid), 0u);
  EXPECT_TRUE(wasValid);
  EXPECT_EQ(it.GetPos().value, 2 * kSector);
  // From a place without an entry in the region's last sector: round to 0.
  std::vector<uint8_t> zeros(kSector);
  PatchBytes("p.img", kLogAt + last, zeros.data(), kSector);
  ASSERT_EQ(it.SetPos(Pos(last), valid), 0u);
  EXPECT_FALSE(valid);
  ASSERT_EQ(it.Increment(wasValid, valid), 0u);
  EXPECT_EQ(it.GetPos().value, 0u);
}

// A damaged entry is not taken, whether its checksum still covers it or it
// was resealed after the change.
TEST_F(VhdxLog, DamagedEntriesAreNotTaken) {
  struct Damage {
    const char* what;
    uint32_t at;  // inside the entry
    uint32_t value;
    bool reseal;
  };
  const Damage damages[] = {
      {"a checksum byte", 4, 0x01, false},
      {"a data byte", 2 * kSector + 100, 0x01, false},
      {"the header's signature", 0, 0x01, true},
      {"a tail off the sector grid", 12, 0x200, true},
      {"a descriptor count past the descriptors", 24, 5, true},
      {"an unknown descriptor signature", 64 + 32, 0x01, true},
      {"a descriptor's own sequence number", 64 + 32 + 24, 0x01, true},
      {"a data descriptor's offset off the grid", 64 + 32 + 16, 0x200, true},
      {"a zero length off the grid", 64 + 8, 0x100, true},
      {"a data sector's signature", kSector, 0x01, true},
      {"a data sector's high sequence half", kSector + 4, 0x01, true},
      {"a data sector's low sequence half", 2 * kSector - 4, 0x01, true},
  };
  PlainLogFile("p.img");
  LogEntryIterator it(param.memoryManager, &log);
  ASSERT_EQ(it.Init(file, kLogAt, kLogLength), 0u);
  ASSERT_EQ(WriteMixed(it, 4 * kMiB, 7), 0u);
  const std::vector<uint8_t> written = Bytes("p.img");
  const std::vector<uint8_t> good(written.begin() + static_cast<long>(kLogAt),
                                  written.begin() + static_cast<long>(kLogAt + 3 * kSector));
  auto seal = [](std::vector<uint8_t>& e) {
    le::put<uint32_t>(e.data() + 4, 0);
    le::put<uint32_t>(e.data() + 4, crc32::ComputeC(e.data(), e.size()));
  };
  bool valid = false;
  {
    std::vector<uint8_t> resealed = good;
    seal(resealed);
    ASSERT_TRUE(resealed == good) << "our checksum is not the format's";
    ASSERT_EQ(it.SetPos(Pos(0), valid), 0u);
    ASSERT_TRUE(valid);
  }
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> bad = good;
    le::put<uint32_t>(bad.data() + d.at, le::u32(bad.data() + d.at) + d.value);
    if (d.reseal) seal(bad);
    PatchBytes("p.img", kLogAt, bad.data(), bad.size());
    ASSERT_EQ(it.SetPos(Pos(0), valid), 0u);
    EXPECT_FALSE(valid);
    EXPECT_FALSE(it.IsCurrentEntryValid());
    LogEntryInternal entry(param.memoryManager, &log);
    EXPECT_EQ(it.GetCachedLogEntry(entry), static_cast<uint32_t>(VIM_E_BAD_ARGUMENT));
  }
}

// Where entries go: one that does not fit before the region's end goes to
// its start; one longer than the region writes nothing.
TEST_F(VhdxLog, EntriesThatDoNotFitGoToTheStartOrNowhere) {
  struct Case {
    uint32_t zeros, data;
    uint32_t length;  // 0: refused
  };
  const Case cases[] = {{0, 0, 4096},   {126, 0, 4096}, {127, 0, 8192},
                        {0, 254, kMiB}, {0, 255, 0},    {2, 2, 3 * 4096}};
  PlainLogFile("p.img");
  LogEntryIterator it(param.memoryManager, &log);
  ASSERT_EQ(it.Init(file, kLogAt, kLogLength), 0u);
  const std::vector<uint8_t> sector = Filled(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.zeros) + " zero and " + std::to_string(c.data) + " data");
    EXPECT_EQ(LogEntryIterator::CalculateNativeEntryLength(c.zeros + c.data, c.data),
              c.length ? c.length : 1056768u);
    LogEntryInternal entry(param.memoryManager, &log);
    entry.sequenceNumber = 3;
    for (uint32_t i = 0; i < c.zeros; ++i)
      ASSERT_TRUE(entry.descriptors.AppendDescriptor(Zero(8 * kMiB, kSector), true));
    for (uint32_t i = 0; i < c.data; ++i)
      ASSERT_TRUE(
          entry.descriptors.AppendDataDescriptor(8 * kMiB + i * kSector, sector.data(), true));
    // From a place the entry does not fit before the end.
    bool valid = false;
    const uint64_t from = kLogLength - kSector;
    ASSERT_EQ(it.SetPos(Pos(from), valid), 0u);
    const std::vector<uint8_t> before = Bytes("p.img");
    const uint32_t rc = it.WriteLogEntry(entry);
    if (c.length == 0) {
      EXPECT_EQ(rc, static_cast<uint32_t>(VIM_E_BAD_ARGUMENT));
      EXPECT_TRUE(Bytes("p.img") == before) << "a refused entry wrote";
      continue;
    }
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(it.GetPos().value, c.length <= kSector ? from : 0u);
    ASSERT_EQ(it.SetPos(it.GetPos(), valid), 0u);
    EXPECT_TRUE(valid);
    EXPECT_EQ(it.GetCachedHeader()->EntryLength, c.length);
    LogEntryInternal back(param.memoryManager, &log);
    ASSERT_EQ(it.GetCachedLogEntry(back), 0u);
    EXPECT_EQ(back.descriptors.GetDescriptorsCount(), c.zeros + c.data);
    EXPECT_EQ(back.descriptors.GetDataDescriptorsCount(), c.data);
  }
}

// The descriptor list: records in the order asked, refused records left
// out, every index past the end answered with none.
TEST_F(VhdxLog, DescriptorListKeepsOrderAndRefusesUnstorableRecords) {
  LogDescriptorsListInternal list(param.memoryManager, &log);
  const std::vector<uint8_t> sector = Filled(4);
  ASSERT_TRUE(list.AppendDescriptor(Zero(2 * kSector, kSector), true));
  ASSERT_TRUE(list.AppendDataDescriptor(kSector, sector.data(), false));
  ASSERT_TRUE(list.AppendDescriptor(Zero(3 * kSector, 0), true));
  DescriptorInfoInternal noData{};
  noData.type = LogDescriptorType::Data;
  noData.fileOffset = 0;
  for (const DescriptorInfoInternal& refused : {Zero(100, kSector), Zero(kSector, 100), noData}) {
    EXPECT_FALSE(list.AppendDescriptor(refused, true));
  }
  ASSERT_EQ(list.GetDescriptorsCount(), 3u);
  EXPECT_EQ(list.GetDataDescriptorsCount(), 1u);
  EXPECT_EQ(list.GetDescriptorsListEntry(0)->fileOffset, kSector);
  EXPECT_NE(list.GetDescriptorsListEntry(0)->data, sector.data()) << "the list keeps its own copy";
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), list.GetDescriptorsListEntry(0)->data));
  EXPECT_EQ(list.GetDescriptorsListEntry(3), nullptr);
  EXPECT_FALSE(list.RemoveDescriptor(3));
  EXPECT_TRUE(list.RemoveDescriptor(0));
  EXPECT_EQ(list.GetDescriptorsListEntry(0)->fileOffset, 2 * kSector);
  EXPECT_EQ(list.GetDataDescriptorsCount(), 0u);
  list.Empty();
  EXPECT_TRUE(list.IsEmpty());
}

}  // namespace
