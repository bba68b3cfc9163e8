// SPDX-License-Identifier: GPL-2.0-or-later
// The chain's references in the base archive's index file: made from the
// archive record bit by bit, written beside the archive record, read back
// in increment order, found by increment number past deleted and other
// records, and rewritten in place.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/stub1/tests/vdarc/vdindex_fixture.h"
#include "mirel/errorcodes.h"

namespace vdarcref_test {

using namespace vdindextest;
using VD_Arc::VDArcRef;

class VDArcRefs : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string Index() const { return dir_.file("base.qfi"); }
  const char* Path() const {
    path_ = Index();
    return path_.c_str();
  }
  // Writes the reference of an archive of that number and name.
  void WriteRef(uint32_t incr, const std::string& name, bool deleted = false) {
    ArcSpec s;
    s.incr = incr;
    s.name = name;
    HeldArc arc = MakeArc(s);
    VDArcRef* made = nullptr;
    ASSERT_EQ(VD_ArcCoreBackup::VD_ArcCoreBackup_CreateVDArcRef(arc.get(), &made, false), JRV_OK);
    std::unique_ptr<VDArcRef> ref(made);
    if (deleted) ref->flags |= VD_Arc::VDREF_DELETED;
    ASSERT_EQ(VD_Arc::VD_Arc_WriteVDArcRef(nullptr, ref.get(), nullptr, Path(), nullptr, nullptr),
              JRV_OK);
  }
  JRV_STATUS ReadAll(PtrsList<VDArcRef>* list, CLogFile* log = nullptr) {
    return VD_Arc::VD_Arc_ReadVDArcRefs(nullptr, list, nullptr, Path(), nullptr, log);
  }
  JRV_STATUS ReadOne(uint32_t incr, std::unique_ptr<VDArcRef>* out) {
    VDArcRef* ref = nullptr;
    const JRV_STATUS rc = VD_Arc::VD_Arc_ReadUpdateVDArcRef(nullptr, &ref, incr, nullptr, Path(),
                                                            nullptr, false, nullptr);
    out->reset(ref);
    return rc;
  }
  static std::vector<std::string> Names(const PtrsList<VDArcRef>& list) {
    std::vector<std::string> names;
    for (auto it = list.begin(); it.isValid(); it++) names.emplace_back(it->name);
    return names;
  }
  mutable std::string path_;
};

TEST(VDArcRefMake, EveryFieldComesFromTheArchiveRecordOrThePinArgument) {
  struct Case {
    const char* what;
    uint16_t flags;
    bool pinned;
    uint8_t want;
    bool parent;  // the parent's identity and number are copied
  };
  const std::vector<Case> cases = {
      {"a base", 0, false, 0, false},
      {"a pinned base", 0, true, VD_Arc::VDREF_PINNED, false},
      {"an increment", VD_Arc::VDARC_INCREMENT, false, VD_Arc::VDREF_INCREMENT, true},
      {"file-level", VD_Arc::VDARC_FILE_LEVEL, false, VD_Arc::VDREF_FILE_LEVEL, false},
      {"deduplicated", VD_Arc::VDARC_DEDUP, false, VD_Arc::VDREF_DEDUP, false},
      {"metadata only", VD_Arc::VDARC_META_ONLY, false, VD_Arc::VDREF_META_ONLY, false},
      {"flags without a reference bit", VD_Arc::VDARC_HYPERV | VD_Arc::VDARC_SNAPSHOT | 0x030E,
       false, 0, false},
      {"all", 0x1FFF, true,
       VD_Arc::VDREF_INCREMENT | VD_Arc::VDREF_FILE_LEVEL | VD_Arc::VDREF_PINNED |
           VD_Arc::VDREF_DEDUP | VD_Arc::VDREF_META_ONLY,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArcSpec s;
    s.flags = c.flags;
    s.incr = 3;
    s.parentIncr = 2;
    s.parentGuid = 0x5555666677778888ull;
    s.parentPath = "/arcs/base/inc_2/inc_2.qfi";
    s.name = "label";
    s.comment = "why";
    s.created = -5;
    HeldArc arc = MakeArc(s);
    VDArcRef* made = nullptr;
    ASSERT_EQ(VD_ArcCoreBackup::VD_ArcCoreBackup_CreateVDArcRef(arc.get(), &made, c.pinned),
              JRV_OK);
    std::unique_ptr<VDArcRef> ref(made);
    EXPECT_EQ(ref->flags, c.want);
    EXPECT_EQ(ref->incrNumber, 3u);
    EXPECT_EQ(ref->ownId.guid.Value(), s.guid);
    EXPECT_STREQ(ref->ownId.path, s.path.c_str());
    EXPECT_EQ(ref->parentIncrNumber, c.parent ? 2u : 0u);
    EXPECT_EQ(ref->parentId.guid.Value(), c.parent ? s.parentGuid : 0u);
    EXPECT_STREQ(ref->parentId.path, c.parent ? s.parentPath.c_str() : "");
    EXPECT_STREQ(ref->name, "label");
    EXPECT_STREQ(ref->comment, "why");
    EXPECT_EQ(ref->createTime, -5);
    // The head and the versions are the writer's.
    EXPECT_EQ(BytesOf(ref->head, 40), std::vector<uint8_t>(40, 0));
  }
  VDArcRef* out = nullptr;
  HeldArc arc = MakeArc(ArcSpec{});
  EXPECT_EQ(VD_ArcCoreBackup::VD_ArcCoreBackup_CreateVDArcRef(nullptr, &out, false),
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(VD_ArcCoreBackup::VD_ArcCoreBackup_CreateVDArcRef(arc.get(), nullptr, false),
            JRV_E_BAD_PARAMETER);
}

TEST_F(VDArcRefs, AnArchiveAndItsReferenceWrittenToANewIndexAreOneRecordEach) {
  ArcSpec s;
  s.flags = VD_Arc::VDARC_INCREMENT | VD_Arc::VDARC_DEDUP;
  s.incr = 4;
  s.parentIncr = 3;
  s.parentGuid = 0xABCDEF0012345678ull;
  s.parentPath = "/arcs/base/inc_3/inc_3.qfi";
  s.name = "fourth";
  s.comment = "after the update";
  s.created = 1712345678;
  HeldArc arc = MakeArc(s);
  CaptureLog log;
  ASSERT_EQ(VD_Arc::VD_Arc_WriteVDArc(nullptr, arc.get(), nullptr, Path(), nullptr, &log), JRV_OK);
  ASSERT_EQ(
      VD_Arc::VD_Arc_CreateWriteVDArcRef(nullptr, arc.get(), true, nullptr, Path(), nullptr, &log),
      JRV_OK);
  EXPECT_EQ(log.text_, "Write archive data to index file '" + Index() + "' ... Ok\n" +
                           "Write archive ref data to index file '" + Index() + "' ... Ok\n");
  auto f = Oracle(Index());
  EXPECT_EQ(f["count"], "2");
  EXPECT_EQ(f["torn"], "0");
  EXPECT_EQ(f["0.tag"], "VDa:");
  EXPECT_EQ(f["1.tag"], "VDr:");
  EXPECT_EQ(f["1.length"], "3168");
  EXPECT_EQ(f["1.headVersion"], "1");
  EXPECT_EQ(f["1.payload"], "3136");
  EXPECT_EQ(f["1.headReservedZero"], "1");
  EXPECT_EQ(f["1.version"], std::to_string(0x65));
  EXPECT_EQ(f["1.engine"], std::to_string(0xA1004244u));
  EXPECT_EQ(f["1.flags"],
            std::to_string(VD_Arc::VDREF_INCREMENT | VD_Arc::VDREF_PINNED | VD_Arc::VDREF_DEDUP));
  EXPECT_EQ(f["1.own.guid"], "1111222233334444");
  EXPECT_EQ(f["1.own.path"], "/arcs/base/base.qfi");
  EXPECT_EQ(f["1.parent.guid"], "abcdef0012345678");
  EXPECT_EQ(f["1.parent.path"], "/arcs/base/inc_3/inc_3.qfi");
  EXPECT_EQ(f["1.incr"], "4");
  EXPECT_EQ(f["1.parentIncr"], "3");
  EXPECT_EQ(f["1.name"], "fourth");
  EXPECT_EQ(f["1.comment"], "after the update");
  EXPECT_EQ(f["1.created"], "1712345678");
  EXPECT_EQ(f["1.reservedZero"], "1");
}

TEST_F(VDArcRefs, ReferencesComeOutByIncrementNumberTheLastReadOfEqualOnesFirst) {
  WriteRef(2, "two");
  WriteRef(0, "zero");
  WriteRef(1, "one");
  WriteRef(1, "one again");
  WriteRef(5, "five, deleted", true);
  PtrsList<VDArcRef> list;
  ASSERT_EQ(ReadAll(&list), JRV_OK);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"zero", "one again", "one", "two"}));
  std::unique_ptr<VDArcRef> ref;
  ASSERT_EQ(ReadOne(1, &ref), JRV_OK);
  EXPECT_STREQ(ref->name, "one");
  EXPECT_EQ(ReadOne(5, &ref), JRV_E_INDEX_NO_BLOCK);
  EXPECT_EQ(ReadOne(7, &ref), JRV_E_INDEX_NO_BLOCK);
}

TEST_F(VDArcRefs, WhatTheReadersAnswerDependsOnTheVersionsAndTheDeletedBits) {
  std::vector<uint8_t> deleted6 = RawRecord("VDr:", 3168, 32, 0x65);
  deleted6[40] = VD_Arc::VDREF_DELETED;
  std::vector<uint8_t> live6 = RawRecord("VDr:", 3168, 32, 0x60);
  std::memcpy(live6.data() + 2440, "six", 3);
  std::vector<uint8_t> live7 = RawRecord("VDr:", 3168, 32, 0x70);
  std::vector<uint8_t> longer6 = RawRecord("VDr:", 4000, 32, 0x65);
  std::memcpy(longer6.data() + 2440, "longer", 6);
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> records;
    JRV_STATUS wantAll;
    size_t listed;
    JRV_STATUS wantZero;  // the reference of increment 0
  };
  const std::vector<Case> cases = {
      {"only deleted references", {deleted6, deleted6}, JRV_OK, 0, JRV_E_INDEX_NO_BLOCK},
      {"a deleted and a live one", {deleted6, live6}, JRV_OK, 1, JRV_OK},
      {"only another version", {live7}, JRV_E_INDEX_TOO_OLD, 0, JRV_E_INDEX_TOO_OLD},
      {"another version, then a live one", {live7, live6}, JRV_OK, 1, JRV_OK},
      {"no references",
       {RawRecord("VDa:", 6046, 36, 0x56)},
       JRV_E_INDEX_NO_BLOCK,
       0,
       JRV_E_INDEX_NO_BLOCK},
      {"longer than a reference", {longer6}, JRV_OK, 1, JRV_OK},
      {"of the format but shorter than a reference",
       {RawRecord("VDr:", 3167, 32, 0x65)},
       JRV_E_INVALID_ARCHIVE,
       0,
       JRV_E_INVALID_ARCHIVE},
      {"too short to give a version",
       {RawRecord("VDr:", 35, 32, 0), live6},
       JRV_E_INVALID_ARCHIVE,
       0,
       JRV_E_INVALID_ARCHIVE},
      {"a short record of another version, then a live one",
       {RawRecord("VDr:", 36, 32, 0x50), live6},
       JRV_OK,
       1,
       JRV_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Index());
    VD_Arc::VDIndexFile make;
    ASSERT_EQ(make.Open(nullptr, nullptr, Path(), nullptr, IF_Stub::IF_WRITE), JRV_OK);
    make.Close();
    AppendRaw(Index(), c.records);
    PtrsList<VDArcRef> list;
    EXPECT_EQ(ReadAll(&list), c.wantAll);
    EXPECT_EQ(list.getCount(), c.listed);
    std::unique_ptr<VDArcRef> ref;
    EXPECT_EQ(ReadOne(0, &ref), c.wantZero);
    EXPECT_EQ(ref != nullptr, c.wantZero == JRV_OK);
  }
}

TEST_F(VDArcRefs, NullArgumentsAndAMissingFile) {
  CaptureLog log;
  PtrsList<VDArcRef> list;
  EXPECT_NE(ReadAll(&list, &log), JRV_OK);
  EXPECT_EQ(
      log.text_.rfind("\n!!!Error: Open index file '" + Index() + "' ... Failed (Result = 0x", 0),
      0u)
      << log.text_;
  EXPECT_EQ(VD_Arc::VD_Arc_ReadVDArcRefs(nullptr, nullptr, nullptr, Path(), nullptr, nullptr),
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(VD_Arc::VD_Arc_WriteVDArcRef(nullptr, nullptr, nullptr, Path(), nullptr, nullptr),
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(VD_Arc::VD_Arc_CreateWriteVDArcRef(nullptr, nullptr, false, nullptr, Path(), nullptr,
                                               nullptr),
            JRV_E_BAD_PARAMETER);
  EXPECT_FALSE(std::filesystem::exists(Index()));
  WriteRef(0, "base");
  // A null reference only opens the file.
  EXPECT_EQ(VD_Arc::VD_Arc_ReadUpdateVDArcRef(nullptr, nullptr, 9, nullptr, Path(), nullptr, false,
                                              nullptr),
            JRV_OK);
}

TEST_F(VDArcRefs, AnUpdateRewritesTheMatchingReferenceInPlace) {
  WriteRef(0, "base");
  WriteRef(1, "first, deleted", true);
  WriteRef(1, "first");
  WriteRef(2, "second");
  const auto size = std::filesystem::file_size(Index());
  std::unique_ptr<VDArcRef> ref;
  ASSERT_EQ(ReadOne(1, &ref), JRV_OK);
  ref->flags |= VD_Arc::VDREF_PINNED;
  std::strcpy(ref->name, "first, pinned");
  // A copy made in memory: no head, no versions. The stored ones stay.
  std::memset(ref->head, 0, sizeof ref->head);
  ref->version = 0;
  ref->engineVersion = 0;
  VDArcRef* in = ref.get();
  ASSERT_EQ(
      VD_Arc::VD_Arc_ReadUpdateVDArcRef(nullptr, &in, 1, nullptr, Path(), nullptr, true, nullptr),
      JRV_OK);
  EXPECT_EQ(std::filesystem::file_size(Index()), size);
  auto f = Oracle(Index());
  EXPECT_EQ(f["count"], "4");
  EXPECT_EQ(f["1.name"], "first, deleted");
  EXPECT_EQ(f["2.name"], "first, pinned");
  EXPECT_EQ(f["2.tag"], "VDr:");
  EXPECT_EQ(f["2.payload"], "3136");
  EXPECT_EQ(f["2.flags"], std::to_string(VD_Arc::VDREF_PINNED));
  EXPECT_EQ(f["2.version"], std::to_string(0x65));
  EXPECT_EQ(f["2.engine"], std::to_string(0xA1004244u));
  EXPECT_EQ(f["3.name"], "second");
  // Deleting through an update: the readers then pass it over.
  ref->flags |= VD_Arc::VDREF_DELETED;
  ASSERT_EQ(
      VD_Arc::VD_Arc_ReadUpdateVDArcRef(nullptr, &in, 1, nullptr, Path(), nullptr, true, nullptr),
      JRV_OK);
  PtrsList<VDArcRef> list;
  ASSERT_EQ(ReadAll(&list), JRV_OK);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"base", "second"}));
  EXPECT_EQ(ReadOne(1, &ref), JRV_E_INDEX_NO_BLOCK);
}

}  // namespace vdarcref_test
