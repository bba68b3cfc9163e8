// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/archtable/tablefield.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/api/actblocks_part.h"
#include "engine/api/diskinfo.h"
#include "engine/archtable/tablerow.h"

using namespace ArchiveDirectory;

// Pins down how one column value is stored and read back, and how a row puts its columns together.
// The field tests give a column index and a text, number or id, then compare the stored text with
// what asInt and asGUID make of it. The row tests build a row column by column and check the
// answers drawn from several columns at once, such as the image kind. Assigned text is checked
// against the column's type, while an assigned integer is not, and several expectations rest on
// that difference.
TEST(ArchField, NamesAndIndexesOfTheColumns) {
  struct Case {
    const char* name;
    int index;
  } cases[] = {{"location", Location}, {"LOCATION", Location}, {"ArchiveID", ArchiveID},
               {"userdata", UserData}, {"Unknown", Unknown},   {"Foo", Unknown},
               {"", Unknown},          {nullptr, Unknown}};
  for (const Case& c : cases)
    EXPECT_EQ(getFieldIndex(c.name), c.index) << (c.name ? c.name : "null");
  // An index outside the columns, on either side, still gets a printable name and the text type,
  // so callers may pass one without checking it first.
  EXPECT_STREQ(getFieldName(18), "Unknown");
  EXPECT_STREQ(getFieldName(-1), "Unknown");
  EXPECT_STREQ(getFieldName(99), "Unknown");
  EXPECT_EQ(getFieldType(ArchiveID), FIELD_GUID);
  EXPECT_EQ(getFieldType(Size), FIELD_INTEGER);
  EXPECT_EQ(getFieldType(99), FIELD_TEXT);
}

TEST(ArchField, GuidTextRoundTrips) {
  // The first member is the low half, but the text puts the high half first, eight hex digits
  // each: 1 gives 00000001 and 255 gives 000000ff.
  CTableField f(ArchiveID, ARC_GUID{255, 1});
  EXPECT_STREQ(f.asString(), "00000001000000ff");
  ARC_GUID back{};
  EXPECT_TRUE(f.asGUID(back));
  EXPECT_EQ(back.high, 1u);
  EXPECT_EQ(back.low, 255u);

  CTableField zero(ArchiveID, ARC_GUID{0, 0});
  EXPECT_STREQ(zero.asString(), "0000000000000000");
  // A zero id is stored as text, so the field is not empty, yet asGUID refuses it: zero counts as
  // no id.
  EXPECT_FALSE(zero.isEmpty());
  EXPECT_FALSE(zero.asGUID(back));
}

TEST(ArchField, TextAssignmentChecksTheColumnType) {
  struct Case {
    int index;
    const char* text;
    const char* stored;  // null: the field stays empty
    int asInt;
  } cases[] = {
      {ArchiveID, "12345678", nullptr, 0},                           // one half only
      {ArchiveID, "00000001000000ff", "00000001000000ff", 1000000},  // its leading digits
      {ArchiveType, "abc", nullptr, 0},
      {ArchiveType, "12abc", "12abc", 12},  // kept as written
      {ArchiveType, " -7", " -7", -7},
      {ArchiveType, "99999999999", "99999999999", 2147483647},  // saturates
      {ArchiveType, "-99999999999", "-99999999999", -2147483647 - 1},
      {Location, "x", "x", 0},
      {Location, "", nullptr, 0},
      {Location, nullptr, nullptr, 0},
      {Description, "a\r\nb", "a__b", 0},
      {LongComment, "x\ny", "x_y", 0},
      {Location, "a\r\nb", "a\r\nb", 0},
  };
  for (const Case& c : cases) {
    CTableField f(c.index);
    f = c.text;
    SCOPED_TRACE(std::string(getFieldName(c.index)) + " <- " + (c.text ? c.text : "null"));
    if (c.stored) {
      EXPECT_STREQ(f.asString(), c.stored);
    } else {
      EXPECT_TRUE(f.isEmpty());
      // This compares addresses, not characters: an empty field must hand out the shared
      // emptyString itself.
      EXPECT_EQ(f.asString(), emptyString);
    }
    // Reading stops at the first character that is no decimal digit, so 00000001000000ff yields
    // 1000000 and x yields 0.
    EXPECT_EQ(f.asInt(), c.asInt);
  }
}

TEST(ArchField, LongTextsKeepTheirFirst499Bytes) {
  const std::string longText(700, 'q');
  CTableField f(Location, longText.c_str());
  EXPECT_EQ(std::string(f.asString()), longText.substr(0, 499));
}

TEST(ArchField, IntegerAssignmentWritesDigitsAnywhere) {
  CTableField guid(ArchiveID);
  guid = 42;
  EXPECT_STREQ(guid.asString(), "42");
  CTableRow row;
  row.field(ArchiveID) = 42;
  // The row copy passes the text through the check, which refuses it.
  CTableRow copy(row);
  EXPECT_TRUE(copy.fieldIsEmpty(ArchiveID));
  // Assignment copies as it is.
  CTableRow assigned;
  assigned = row;
  EXPECT_STREQ(assigned.fieldAsString(ArchiveID), "42");
}

TEST(ArchField, EqualityIgnoresCaseWithinOneColumn) {
  EXPECT_TRUE(CTableField(Location, "Disk") == CTableField(Location, "disk"));
  EXPECT_FALSE(CTableField(Location, "Disk") == CTableField(HostAddress, "Disk"));
  // Two empty fields of one column are equal, but an empty field never equals one with text.
  EXPECT_TRUE(CTableField(Location) == CTableField(Location));
  EXPECT_FALSE(CTableField(Location, "a") == CTableField(Location));
}

TEST(ArchRow, NewRowHasEveryFieldEmptyAtItsIndex) {
  CTableRow row;
  for (int i = 0; i < kFieldCount; ++i) {
    EXPECT_TRUE(row.fieldIsEmpty(i));
    EXPECT_EQ(row.field(i).idx(), i);
  }
  // Out of range reaches no memory outside the row.
  EXPECT_EQ(row.field(-5).idx(), UserData);
  EXPECT_EQ(row.field(40).idx(), UserData);
}

TEST(ArchRow, ImageKinds) {
  struct Case {
    const char* type;
    const char* flags;
    bool sector, fb, isVirtual;
  } cases[] = {
      {"7", "arc{0002,00,00000000}!", false, true, false},
      {"2", "arc{0002,00,00000020}!", false, false, true},  // virtual-image flag
      {"2", "arc{0002,00,00000041}!", true, false, false},
      {"1", "", true, false, false},
  };
  for (const Case& c : cases) {
    CTableRow row;
    row.field(ArchiveType) = c.type;
    row.field(ArchiveFlags) = c.flags;
    // The version decides how the flag record is read. In the current form the last item is a hex
    // word: 00000020 sets only bit 5, the virtual image flag, while 00000041 sets bits 0 and 6.
    row.field(DBVersion) = kDBVersion;
    EXPECT_EQ(row.IsSectorImage(), c.sector) << c.type << " " << c.flags;
    EXPECT_EQ(row.IsFBImage(), c.fb);
    EXPECT_EQ(row.IsVirtualImage(), c.isVirtual);
  }
}

TEST(ArchRow, ValidImageFieldsNeedIdLocationTypeAndVersion) {
  CTableRow row;
  row.field(ArchiveID) = ARC_GUID{1, 0};
  row.field(Location) = "/a";
  row.field(ArchiveType) = 2;
  // Everything but the version is present here, so this shows that the version alone can make the
  // row invalid.
  EXPECT_FALSE(row.IsValidImageFields());
  row.field(DBVersion) = 8;
  EXPECT_TRUE(row.IsValidImageFields());
}

TEST(ArchRow, SourceReadersAnswerByKindAndVersion) {
  struct Case {
    const char* type;
    int version;
    int part, disk;
  } cases[] = {
      {"1", 8, 11, 12},  // a disk archive has no part record; this one has no text
      {"2", 9, 12, 12},  // a version above 8 is not read
      {"5", 8, 11, 11}, {"9", 8, 12, 11}, {"8", 8, 11, 12},
  };
  for (const Case& c : cases) {
    CTableRow row;
    row.field(ArchiveType) = c.type;
    row.field(DBVersion) = c.version;
    _PARTITION_INFO part{};
    _DISK_INFO disk{};
    // No row here has a source description, so 12 means the kind should carry one that cannot be
    // read, and 11 means the kind carries none. Type 9 thus gives 12 for the partition and 11 for
    // the disk.
    EXPECT_EQ(row.GetSourcePartInfo(&part), c.part) << c.type << "/" << c.version;
    EXPECT_EQ(row.GetSourceDiskInfo(&disk), c.disk) << c.type << "/" << c.version;
  }
}
