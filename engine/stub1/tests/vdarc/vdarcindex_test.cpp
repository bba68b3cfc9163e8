// SPDX-License-Identifier: GPL-2.0-or-later
// The archive record in an archive's index file: written with its head and
// versions stamped (the outside reader judges the bytes), found among
// records of other versions and kinds, refused when its lengths do not
// hold together, and rewritten in place at its own length.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/backupindex/backupinfoblock.h"
#include "engine/stub1/tests/vdarc/vdindex_fixture.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "mirel/errorcodes.h"

namespace vdarcindex_test {

using namespace vdindextest;
using VD_Arc::VDArc;

class VDArcIndex : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string Index() const { return dir_.file("arc.qfi"); }
  JRV_STATUS Read(HeldArc* out, CLogFile* log = nullptr) {
    VDArc* arc = nullptr;
    const JRV_STATUS rc = VD_Arc::VD_Arc_ReadUpdateVDArc(nullptr, &arc, nullptr, Index().c_str(),
                                                         nullptr, false, log);
    out->reset(arc);
    return rc;
  }
  JRV_STATUS Update(VDArc* arc, CLogFile* log = nullptr) {
    return VD_Arc::VD_Arc_ReadUpdateVDArc(nullptr, &arc, nullptr, Index().c_str(), nullptr, true,
                                          log);
  }
};

// The engine that wrote the records a test puts in place.
constexpr uint32_t kOlderEngine = 0x91020003;

// An archive record of the format as written by the writer, and others.
std::vector<uint8_t> WrittenArc(const ArcSpec& spec, uint32_t version) {
  HeldArc arc = MakeArc(spec);
  VD_Arc::FillIndexHead(arc.get(), VD_Arc::kVDArcTag, arc->length);
  arc->version = version;
  arc->engineVersion = kOlderEngine;
  return BytesOf(arc.get(), arc->length);
}

ArcSpec Named(const std::string& name) {
  ArcSpec s;
  s.name = name;
  return s;
}

TEST_F(VDArcIndex, TheWrittenRecordCarriesItsHeadAndVersionsAsTheOutsideReaderSeesThem) {
  ArcSpec spec;
  spec.maskList1 = std::string("*.tmp\0*.bak\0\0", 13);
  spec.partsPerDisk = {1, 3};
  HeldArc arc = MakeArc(spec);
  CaptureLog log;
  ASSERT_EQ(VD_Arc::VD_Arc_WriteVDArc(nullptr, arc.get(), nullptr, Index().c_str(), nullptr, &log),
            JRV_OK);
  EXPECT_EQ(log.text_, "Write archive data to index file '" + Index() + "' ... Ok\n");
  const uint32_t total = 6046 + 13 + 2 * 6340 + 4 * 6420;
  auto f = Oracle(Index());
  EXPECT_EQ(f["count"], "1");
  EXPECT_EQ(f["torn"], "0");
  EXPECT_EQ(f["0.tag"], "VDa:");
  EXPECT_EQ(f["0.length"], std::to_string(total));
  EXPECT_EQ(f["0.total"], std::to_string(total));
  EXPECT_EQ(f["0.headVersion"], "1");
  EXPECT_EQ(f["0.payload"], std::to_string(total - 32));
  EXPECT_EQ(f["0.headReservedZero"], "1");
  EXPECT_EQ(f["0.version"], std::to_string(0x56));
  EXPECT_EQ(f["0.engine"], std::to_string(0xA1004244u));
  EXPECT_EQ(f["0.name"], "base");
  EXPECT_EQ(f["0.own.guid"], "1111222233334444");
  EXPECT_EQ(f["0.own.path"], "/arcs/base/base.qfi");
  EXPECT_EQ(f["0.L1"], "13");
  EXPECT_EQ(f["0.disks"], "2");
  EXPECT_EQ(f["0.parentIncr"], std::to_string(0xFFFFFFFFu));

  HeldArc back;
  ASSERT_EQ(Read(&back), JRV_OK);
  EXPECT_EQ(BytesOf(back.get(), total), BytesOf(arc.get(), total));
}

TEST_F(VDArcIndex, WhatIsFoundDependsOnTheVersionsAndKindsOfTheRecords) {
  const std::vector<uint8_t> bkp = RawRecord(StubBackupInfoIndex::kInfoBlockTag, 512, 36, 0x10);
  const std::vector<uint8_t> ref = RawRecord("VDr:", 3168, 32, 0x65);
  ArcSpec longLists = Named("long lists");
  std::vector<uint8_t> listsPastEnd = WrittenArc(longLists, 0x56);
  le::put<uint32_t>(listsPastEnd.data() + offsetof(VDArc, maskListLength1), 100000);
  std::vector<uint8_t> disksPastEnd = WrittenArc(Named("disks"), 0x56);
  le::put<uint32_t>(disksPastEnd.data() + offsetof(VDArc, diskCount), 2);
  std::vector<uint8_t> partsPastEnd = WrittenArc(Named("parts"), 0x56);
  le::put<uint32_t>(partsPastEnd.data() + 6046 + offsetof(VD_Arc::_VDArcDisk, partCount), 3);
  std::vector<uint8_t> totalPastEnd = WrittenArc(Named("total"), 0x56);
  le::put<uint32_t>(totalPastEnd.data() + offsetof(VDArc, length),
                    static_cast<uint32_t>(totalPastEnd.size() + 1));
  std::vector<uint8_t> diskTooShort = WrittenArc(Named("disk"), 0x56);
  le::put<uint32_t>(diskTooShort.data() + 6046, 100);
  std::vector<uint8_t> partListsPastEnd = WrittenArc(Named("part lists"), 0x56);
  le::put<uint32_t>(
      partListsPastEnd.data() + 6046 + 6340 + offsetof(VD_Arc::_VDArcPart, maskListLength3), 1);

  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> records;
    JRV_STATUS want;
    const char* name;  // of the record found
  };
  const std::vector<Case> cases = {
      {"4.x then 5.x",
       {WrittenArc(Named("old"), 0x45), WrittenArc(Named("new"), 0x56)},
       JRV_OK,
       "new"},
      {"a short 4.x record then 5.x",
       {RawRecord("VDa:", 40, 36, 0x41), WrittenArc(Named("b"), 0x56)},
       JRV_OK,
       "b"},
      {"two of 5.x: the first wins",
       {WrittenArc(Named("one"), 0x5F), WrittenArc(Named("two"), 0x56)},
       JRV_OK,
       "one"},
      {"only 6.0", {WrittenArc(Named("six"), 0x60)}, JRV_E_INDEX_TOO_OLD, nullptr},
      {"6.0 beside an ordinary backup's record",
       {bkp, WrittenArc(Named("six"), 0x60)},
       JRV_E_INDEX_TOO_OLD,
       nullptr},
      {"only an ordinary backup's records", {bkp, bkp}, JRV_E_NOT_VD_ARCHIVE, nullptr},
      {"no records", {}, JRV_E_NOT_AN_ARCHIVE, nullptr},
      {"only references", {ref}, JRV_E_NOT_AN_ARCHIVE, nullptr},
      {"5.x shorter than its fixed part",
       {RawRecord("VDa:", 6045, 36, 0x56)},
       JRV_E_INVALID_ARCHIVE,
       nullptr},
      {"too short to give a version",
       {RawRecord("VDa:", 39, 36, 0)},
       JRV_E_INVALID_ARCHIVE,
       nullptr},
      {"mask lists past its end", {listsPastEnd}, JRV_E_INVALID_ARCHIVE, nullptr},
      {"more disks than it holds", {disksPastEnd}, JRV_E_INVALID_ARCHIVE, nullptr},
      {"more partitions than its disk holds", {partsPastEnd}, JRV_E_INVALID_ARCHIVE, nullptr},
      {"a total past the record", {totalPastEnd}, JRV_E_INVALID_ARCHIVE, nullptr},
      {"a disk shorter than a disk record", {diskTooShort}, JRV_E_INVALID_ARCHIVE, nullptr},
      {"partition lists past the partition", {partListsPastEnd}, JRV_E_INVALID_ARCHIVE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Index());
    VD_Arc::VDIndexFile make;
    ASSERT_EQ(make.Open(nullptr, nullptr, Index().c_str(), nullptr, IF_Stub::IF_WRITE), JRV_OK);
    make.Close();
    AppendRaw(Index(), c.records);
    HeldArc arc;
    EXPECT_EQ(Read(&arc), c.want);
    if (c.name) {
      ASSERT_TRUE(arc);
      EXPECT_STREQ(arc->name, c.name);
    } else {
      EXPECT_FALSE(arc);
    }
  }
}

TEST_F(VDArcIndex, AMissingFileIsLoggedAndANullArchiveOnlyOpens) {
  CaptureLog log;
  HeldArc arc;
  const JRV_STATUS missing = Read(&arc, &log);
  EXPECT_NE(missing, JRV_OK);
  EXPECT_EQ(
      log.text_, "\n!!!Error: Open index file '" + Index() + "' ... Failed (Result = 0x" + [&] {
        char h[16];
        std::snprintf(h, sizeof h, "%x", missing);
        return std::string(h);
      }() + ")\n");
  AppendRaw(Index(), {WrittenArc(Named("x"), 0x45)});
  EXPECT_EQ(VD_Arc::VD_Arc_ReadUpdateVDArc(nullptr, nullptr, nullptr, Index().c_str(), nullptr,
                                           false, nullptr),
            JRV_OK);
}

TEST_F(VDArcIndex, AWriterRefusesARecordWhoseLengthsDoNotHoldTogether) {
  struct Case {
    const char* what;
    void (*spoil)(VDArc*);
  };
  const std::vector<Case> cases = {
      {"null", nullptr},
      {"shorter than the fixed part", [](VDArc* a) { a->length = 6045; }},
      {"mask lists past the end", [](VDArc* a) { a->maskListLength2 = 1; }},
      {"one disk more than it holds", [](VDArc* a) { a->diskCount = 2; }},
  };
  CaptureLog log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldArc arc = MakeArc(ArcSpec{});
    if (c.spoil) c.spoil(arc.get());
    EXPECT_EQ(VD_Arc::VD_Arc_WriteVDArc(nullptr, c.spoil ? arc.get() : nullptr, nullptr,
                                        Index().c_str(), nullptr, &log),
              JRV_E_BAD_PARAMETER);
  }
  EXPECT_FALSE(std::filesystem::exists(Index()));
  EXPECT_EQ(log.text_, "");
}

TEST_F(VDArcIndex, AnUpdateRewritesTheFoundRecordInPlaceAtItsOwnLength) {
  AppendRaw(Index(), {WrittenArc(Named("old"), 0x45), WrittenArc(Named("first"), 0x56),
                      RawRecord("VDr:", 3168, 32, 0x65), WrittenArc(Named("second"), 0x56)});
  const auto size = std::filesystem::file_size(Index());
  // The archive is open: the list holds a copy read before the update.
  HeldArc listed;
  ASSERT_EQ(Read(&listed), JRV_OK);
  const VD_Arc::_VDGuid guid = listed->ownId.guid;
  ASSERT_NE(VD_Arc::VD_Arc_VDArcList_AddItem(nullptr, listed.release(), nullptr, nullptr, 0),
            nullptr);
  HeldArc arc;
  ASSERT_EQ(Read(&arc), JRV_OK);
  std::strcpy(arc->name, "renamed");
  arc->flags = VD_Arc::VDARC_HYPERV;
  // A caller's copy made in memory has no head and no versions: the
  // stored ones stay.
  std::memset(arc.get(), 0, 32);
  arc->version = 0;
  arc->engineVersion = 0;
  CaptureLog log;
  ASSERT_EQ(Update(arc.get(), &log), JRV_OK);
  EXPECT_EQ(log.text_, "");
  EXPECT_EQ(std::filesystem::file_size(Index()), size);
  // The next look-up of the archive reads the new copy.
  EXPECT_EQ(VD_Arc::VD_Arc_VDArcList_GetItem(&guid, nullptr, nullptr), nullptr);
  auto f = Oracle(Index());
  EXPECT_EQ(f["count"], "4");
  EXPECT_EQ(f["0.name"], "old");
  EXPECT_EQ(f["1.name"], "renamed");
  EXPECT_EQ(f["1.flags"], std::to_string(VD_Arc::VDARC_HYPERV));
  EXPECT_EQ(f["1.tag"], "VDa:");
  EXPECT_EQ(f["1.version"], std::to_string(0x56));
  EXPECT_EQ(f["1.engine"], std::to_string(kOlderEngine));
  EXPECT_EQ(f["1.payload"],
            f["1.total"].empty() ? "" : std::to_string(std::stoul(f["1.total"]) - 32));
  EXPECT_EQ(f["3.name"], "second");
  HeldArc back;
  ASSERT_EQ(Read(&back), JRV_OK);
  EXPECT_STREQ(back->name, "renamed");
}

TEST_F(VDArcIndex, AnUpdateFromACallerRecordThatDoesNotFitChangesNothing) {
  ArcSpec stored = Named("stored");
  stored.partsPerDisk = {2};
  AppendRaw(Index(), {WrittenArc(stored, 0x56)});
  const std::string before = TempDir::Read(Index());
  struct Case {
    const char* what;
    std::vector<uint32_t> parts;
    void (*spoil)(VDArc*);
  };
  const std::vector<Case> cases = {
      // Shorter than the stored record: it would be read past its end.
      {"one partition fewer", {1}, nullptr},
      // Longer, cut at the stored length: its own lengths would run past.
      {"one partition more", {3}, nullptr},
      {"mask lists past the stored length", {2}, [](VDArc* a) { a->maskListLength1 = 7000; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArcSpec s = Named("caller");
    s.partsPerDisk = c.parts;
    HeldArc arc = MakeArc(s);
    if (c.spoil) c.spoil(arc.get());
    CaptureLog log;
    EXPECT_EQ(Update(arc.get(), &log), JRV_E_BAD_PARAMETER);
    EXPECT_EQ(log.text_,
              "!!!Error: Update index file '" + Index() + "' ... Failed (Result = 0x1100a)\n");
    EXPECT_EQ(TempDir::Read(Index()), before);
  }
  VDArc* none = nullptr;
  EXPECT_EQ(VD_Arc::VD_Arc_ReadUpdateVDArc(nullptr, &none, nullptr, Index().c_str(), nullptr, true,
                                           nullptr),
            JRV_E_BAD_PARAMETER);
}

}  // namespace vdarcindex_test
