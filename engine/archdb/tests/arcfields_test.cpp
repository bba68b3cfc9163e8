// SPDX-License-Identifier: GPL-2.0-or-later
// The archive-database field lists built from records and engine objects,
// and an archive's row recorded in the database file over a real
// container: read back by loading the file into a fresh table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archdb_fixture.h"
#include "engine/api/actblocks_backup.h"
#include "engine/api/diskinfo.h"
#include "engine/api/objid.h"
#include "engine/archtable/srcdesc.h"
#include "engine/base/enginestate.h"
#include "engine/stub1/arc/arcfields.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "polder/tests/archive_support.h"
#include "prim/byteorder.h"
#include "testsupport/files.h"

namespace arcfields_test {

using namespace ArchiveDirectory;
using archtest::ArchDbTest;

namespace {

// The value of the last field of a column (the one that stands), or null.
const char* Last(const FieldList& fields, int column) {
  const char* found = nullptr;
  for (const CTableField& f : fields)
    if (f.idx() == column) found = f.asString();
  return found;
}
size_t CountOf(const FieldList& fields, int column) {
  size_t n = 0;
  for (const CTableField& f : fields) n += f.idx() == column;
  return n;
}

_DISK_INFO SampleDisk() {
  _DISK_INFO d{};
  d.diskNumber = 3;
  d.deviceSectors = 0x1000000;
  d.heads = 255;
  d.sectorsPerTrack = 63;
  std::memcpy(d.serialNumber, "SN123", 5);
  std::memcpy(d.model, "Test Disk Model", 15);
  return d;
}

_PARTITION_INFO SamplePart(uint32_t serial, size_t labelLength = 4) {
  _PARTITION_INFO p{};
  le::put<uint32_t>(p.SerialNumber, serial);
  p.Size = 2000000;
  p.FSType = 4;
  std::memset(p.VolumeLabel, 'L', std::min(labelLength, sizeof p.VolumeLabel - 1));
  return p;
}

// An archive whose information record is what the test sets.
class InfoArchive : public CArchive {
 public:
  explicit InfoArchive(const char* name = "/backups/a.qbf", const char* index = "")
      : CArchive(OBJ_TYPE_NEW_ARCHIVE) {
    vxarc::OwnedRefPtr ref = vxarc::OwnedRef(name, index);
    EXPECT_EQ(Create(nullptr, ref.get(), nullptr, nullptr), JRV_OK);
    record.kind = ARCKIND_PARTITION;
    record.files = 1;
  }
  using CArchive::SetArchType;
  JRV_STATUS GetInfo2(_GET_ARCHIVE_INFO* info) override {
    if (fail) return JRV_E_INVALID_ARCHIVE;
    std::memcpy(info, &record, sizeof record);
    return JRV_OK;
  }
  // The reference turned into one of a file in a volume.
  void PutInVolume(CPartition* part) {
    std::vector<uint8_t> copy(GetArchiveRef()->size);
    std::memcpy(copy.data(), GetArchiveRef(), copy.size());
    auto* ref = reinterpret_cast<polder::imgref_*>(copy.data());
    ref->kind = ARCREF_VOLUME_FILE;
    ObjID_tag id{};
    ASSERT_EQ(CStubManBase::GetObjID(part, &id), JRV_OK);
    std::memcpy(ref->location, &id, sizeof id);
    ASSERT_NE(SetArchiveRef(ref), nullptr);
  }
  void SetBackup(uint32_t flags, uint8_t options, uint32_t burner = 0, uint32_t burnerId = 0) {
    auto block = std::make_unique<_BACKUP_INFO>();
    std::memset(block.get(), 0, sizeof *block);
    block->length = sizeof *block;
    block->flags = flags;
    block->options = options;
    block->burner = burner;
    block->burnerId = burnerId;
    ASSERT_EQ(SetBackupInfo(block.get(), sizeof *block), JRV_OK);
  }

  _GET_ARCHIVE_INFO record{};
  bool fail = false;
};

// An archive that is open: its raw header carries the GUID the test gives.
class OpenArchive : public InfoArchive {
 public:
  OpenArchive(const char* name, uint32_t guidLow, int32_t kind)
      : InfoArchive(name), raw(polder::kHeaderFixedBytes, 0) {
    le::put<uint32_t>(raw.data() + 216, guidLow);
    record.guidLow = guidLow;
    SetArchType(kind);
  }
  const polder::IMGHDR* GetRawHeader() override {
    return reinterpret_cast<const polder::IMGHDR*>(raw.data());
  }
  std::vector<uint8_t> raw;
};

}  // namespace

// ---- Records ---------------------------------------------------------------------------

TEST(ArcFieldRecords, APartitionGivesItsSerialAsASignedIntegerAndItsRecord) {
  struct Case {
    uint32_t serial;
    const char* sourceId;
  } cases[] = {{0x12345678, "305419896"}, {0x80000000, "-2147483648"}, {0xFFFFFFFF, "-1"}};
  for (const Case& c : cases) {
    _PARTITION_INFO p = SamplePart(c.serial);
    FieldList fields;
    fields << &p;
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_STREQ(Last(fields, SourceID), c.sourceId);
    EXPECT_EQ(std::string(Last(fields, SourceDescription)).rfind("part{", 0), 0u)
        << "no disk record in front";
  }
}

TEST(ArcFieldRecords, ALongLabelIsCutToTheFieldWithTheDiskRecordInFront) {
  _DISK_INFO d = SampleDisk();
  _PARTITION_INFO p = SamplePart(1, 258);
  CPartInfoHelper withDisk(&p, &d);
  FieldList fields;
  fields << withDisk;
  const std::string text = Last(fields, SourceDescription);
  EXPECT_EQ(text.size(), size_t{CTableField::kMaxValue});
  EXPECT_EQ(text.rfind("disk{", 0), 0u);
  EXPECT_NE(text.find("}part{"), std::string::npos);
  EXPECT_EQ(text.back(), 'L') << "the cut falls inside the label";

  // Without a disk record the whole label fits.
  _PARTITION_INFO alone = SamplePart(1, 258);
  FieldList short_;
  short_ << &alone;
  const std::string whole = Last(short_, SourceDescription);
  EXPECT_LT(whole.size(), size_t{CTableField::kMaxValue});
  EXPECT_EQ(whole.substr(whole.size() - 3), "LL}");
}

TEST(ArcFieldRecords, ADiskGivesItsSerialTextAndItsRecord) {
  _DISK_INFO d = SampleDisk();
  FieldList fields;
  fields << &d;
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_STREQ(Last(fields, SourceID), "SN123");
  char record[240] = {};
  CDiskInfoHelper(&d).Describe3(record, sizeof record);
  EXPECT_STREQ(Last(fields, SourceDescription), record);
  EXPECT_EQ(std::string(record).rfind("disk{00000003,", 0), 0u);
}

TEST(ArcFieldRecords, TheGuidComesOutOfTheFirstArchiveIdField) {
  struct Case {
    const char* name;
    std::vector<CTableField> fields;
    bool found;
    ARC_GUID want;
  } cases[] = {
      {"zero", {CTableField(ArchiveID, "0000000000000000")}, false, {0, 0}},
      {"none", {CTableField(Location, "/a.qbf")}, false, {5, 6}},
      {"after another column",
       {CTableField(SourceID, "7"), CTableField(ArchiveID, ARC_GUID{1, 2})},
       true,
       {1, 2}},
      {"first of two",
       {CTableField(ArchiveID, ARC_GUID{3, 4}), CTableField(ArchiveID, ARC_GUID{8, 9})},
       true,
       {3, 4}},
  };
  for (const Case& c : cases) {
    FieldList list;
    for (const CTableField& f : c.fields) list << f;
    ARC_GUID guid{5, 6};
    EXPECT_EQ(list >> guid, c.found) << c.name;
    EXPECT_EQ(guid, c.want) << c.name;
  }
}

TEST(ArcFieldRecords, TheHeaderGuidIsReadFromTheHeaderOrTheArchive) {
  ARC_GUID guid{7, 7};
  EXPECT_FALSE(getArcHdrGuid(static_cast<const polder::IMGHDR*>(nullptr), guid));
  EXPECT_EQ(guid, (ARC_GUID{0, 0}));
  std::vector<uint8_t> bytes(polder::kHeaderFixedBytes, 0);
  auto* header = reinterpret_cast<polder::IMGHDR*>(bytes.data());
  guid = ARC_GUID{7, 7};
  EXPECT_FALSE(getArcHdrGuid(header, guid));
  EXPECT_EQ(guid, (ARC_GUID{0, 0}));
  le::put<uint32_t>(bytes.data() + 216, 0x11);
  le::put<uint32_t>(bytes.data() + 220, 0x22);
  EXPECT_TRUE(getArcHdrGuid(header, guid));
  EXPECT_EQ(guid, (ARC_GUID{0x11, 0x22}));

  InfoArchive arc;
  guid = ARC_GUID{7, 7};
  EXPECT_FALSE(getArcHdrGuid(static_cast<const CBaseObj*>(&arc), guid)) << "no header yet";
  EXPECT_EQ(guid, (ARC_GUID{0, 0}));
  ASSERT_EQ(arc.SetImageGUID(0x33, 0x44), JRV_OK);
  EXPECT_TRUE(getArcHdrGuid(static_cast<const CBaseObj*>(&arc), guid));
  EXPECT_EQ(guid, (ARC_GUID{0x33, 0x44}));
  EXPECT_FALSE(getArcHdrGuid(static_cast<const CBaseObj*>(nullptr), guid));
}

// ---- Archives --------------------------------------------------------------------------

class ArcFields : public ArchDbTest {
 protected:
  void SetUp() override {
    ArchDbTest::SetUp();
    saved_ = g_currentDirectory;
    state_ = vol_.file("state");
    std::filesystem::create_directories(state_ + "/QfmLibr");
    g_currentDirectory = state_.data();
    std::filesystem::create_directories(vol_.file("host"));
  }
  void TearDown() override {
    g_currentDirectory = saved_;
    ArchDbTest::TearDown();
  }
  std::string OmvPathOf(CPartition* part) {
    char path[500] = {};
    EXPECT_EQ(part->GetOmvPath(path, sizeof path), JRV_OK);
    return path;
  }

  char* saved_ = nullptr;
  std::string state_;
};

TEST_F(ArcFields, AnArchiveGivesItsFieldsByKind) {
  struct Case {
    const char* name;
    uint32_t kind;
    uint32_t files;
    uint32_t flags;
    const char* type;
    const char* description;  // SourceDescription, or its start
    bool base;
    const char* archiveFlags;
  } cases[] = {
      {"compound of 4", ARCKIND_MERGED, 4, 0, "5", "TotalArchives=3", false,
       "arc{0004,00,00000000}!"},
      {"compound of none", ARCKIND_MERGED, 0, 0, "5", "TotalArchives=4294967295", false,
       "arc{0000,00,00000000}!"},
      {"increment", ARCKIND_MERGED, 2, ARCFLAG_INCREMENT, "5", "TotalArchives=1", true,
       "arc{0002,00,00000001}!"},
      {"partition", ARCKIND_PARTITION, 2, 0, "2", "disk{", false, "arc{0002,00,00000000}!"},
      {"disk", ARCKIND_DISK, 1, 0, "1", "disk{00000003,", false, "arc{0001,00,00000000}!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InfoArchive arc;
    arc.record.kind = c.kind;
    arc.record.files = c.files;
    arc.record.flags = c.flags;
    arc.record.guidLow = 0xA1;
    arc.record.guidHigh = 0xB2;
    arc.record.baseGuidLow = 1;
    arc.record.baseGuidHigh = 2;
    arc.record.size = 0xFFFFFFFFFFFFFFFFull;
    arc.record.creationTime = 1700000000;
    std::strcpy(arc.record.label, "weekly");
    if (c.kind == ARCKIND_DISK) arc.record.source.disk = SampleDisk();
    if (c.kind == ARCKIND_PARTITION) arc.record.source.part = SamplePart(0x80000001);
    // A source the information record holds (its first and fourth words set).
    le::put<uint32_t>(reinterpret_cast<uint8_t*>(&arc.record.source), 1);
    le::put<uint32_t>(reinterpret_cast<uint8_t*>(&arc.record.source) + 12, 1);
    FieldList fields;
    fields << arc;
    EXPECT_STREQ(Last(fields, ArchiveID), "000000b2000000a1");
    EXPECT_STREQ(Last(fields, ArchiveType), c.type);
    EXPECT_EQ(CountOf(fields, BaseArchiveID), c.base ? 1u : 0u);
    if (c.base) {
      EXPECT_STREQ(Last(fields, BaseArchiveID), "0000000200000001");
    }
    ASSERT_NE(Last(fields, SourceDescription), nullptr);
    EXPECT_EQ(std::string(Last(fields, SourceDescription)).rfind(c.description, 0), 0u)
        << Last(fields, SourceDescription);
    if (c.kind == ARCKIND_PARTITION) {
      EXPECT_STREQ(Last(fields, SourceID), "-2147483647");
      EXPECT_NE(std::string(Last(fields, SourceDescription)).find("}part{80000001,"),
                std::string::npos);
    }
    if (c.kind == ARCKIND_DISK) {
      EXPECT_STREQ(Last(fields, SourceID), "SN123");
    }
    EXPECT_STREQ(Last(fields, Size), "18446744073709551615");
    EXPECT_STREQ(Last(fields, Location), "/backups/a.qbf");
    EXPECT_STREQ(Last(fields, Created), "1700000000");
    EXPECT_STREQ(Last(fields, Description), "weekly");
    EXPECT_STREQ(Last(fields, ArchiveFlags), c.archiveFlags);
    EXPECT_EQ(CountOf(fields, HostAddress), 0u) << "a host file names no volume";
  }

  // An archive that cannot be read leaves the list as it was.
  InfoArchive broken;
  broken.fail = true;
  FieldList fields;
  fields << CTableField(UserData, "kept");
  fields << broken;
  EXPECT_EQ(fields.size(), 1u);
}

TEST_F(ArcFields, TheHostAddressNamesTheVolumeOrTheBurnerAndCredentialsStayOut) {
  // In a volume: the volume's locator.
  InfoArchive inVolume("/backups/a.qbf");
  inVolume.PutInVolume(part_);
  FieldList a;
  a << inVolume;
  const std::string omv = OmvPathOf(part_);
  ASSERT_FALSE(omv.empty());
  EXPECT_STREQ(Last(a, HostAddress), omv.c_str());

  // A drive-letter name gets none, even in a volume.
  InfoArchive lettered("C:/backups/a.qbf");
  lettered.PutInVolume(part_);
  FieldList b;
  b << lettered;
  EXPECT_EQ(CountOf(b, HostAddress), 0u);

  // Onto optical discs: the burner, and the name stays the Location.
  InfoArchive burnt("/backups/disc.qbf");
  burnt.SetBackup(BACKUP_BURN, 0, 1, 2);
  FieldList c;
  c << burnt;
  EXPECT_STREQ(Last(c, HostAddress), "obr://drive1.burner2");
  EXPECT_STREQ(Last(c, Location), "/backups/disc.qbf");

  // An ftp location keeps its user and password out of every column.
  InfoArchive ftp("ftp://user:secret@host/dir/a.qbf", "ftp://user:secret@host/dir/a.qfi");
  FieldList d;
  d << ftp;
  PutQfmLocation(d, ftp, ARC_GUID{1, 0});
  PutIndexLocation(d, ftp, ARC_GUID{1, 0});
  for (const CTableField& f : d) EXPECT_EQ(std::strstr(f.asString(), "secret"), nullptr) << f.idx();
  EXPECT_NE(std::strstr(Last(d, Location), "host/dir/a.qbf"), nullptr);
}

TEST_F(ArcFields, TheFileMapIsNamedWhereItIs) {
  const std::string host = vol_.file("host");
  const ARC_GUID guid{0x1234, 0};
  char library[2048] = {};
  ASSERT_EQ(CNewArchive::FormatQFMLibrFilePath((state_ + "/QfmLibr").c_str(), guid.low, guid.high,
                                               library, sizeof library),
            1);
  struct Case {
    const char* name;
    bool inVolume;
    bool beside;
    bool inLibrary;
    std::string want;
  } cases[] = {
      {"in a volume, no file at all", true, false, false, "/backups/a.qfm"},
      {"beside the archive", false, true, true, host + "/a.qfm"},
      {"only in the library", false, false, true, library},
      {"nowhere", false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(host + "/a.qfm");
    std::filesystem::remove(library);
    if (c.beside) vxtest::WriteFileBytes(host + "/a.qfm", "map");
    if (c.inLibrary) vxtest::WriteFileBytes(library, "map");
    InfoArchive arc(c.inVolume ? "/backups/a.qbf" : (host + "/a.qbf").c_str());
    if (c.inVolume) arc.PutInVolume(part_);
    FieldList fields;
    PutQfmLocation(fields, arc, guid);
    if (c.want.empty()) {
      EXPECT_TRUE(fields.empty());
    } else {
      ASSERT_EQ(fields.size(), 1u);
      EXPECT_STREQ(Last(fields, MapLocation), c.want.c_str());
    }
  }
}

TEST_F(ArcFields, TheIndexFileIsNamedOnlyWhenItIsThere) {
  const std::string host = vol_.file("host");
  const std::string index = host + "/a.qfi";
  const ARC_GUID guid{1, 0};
  struct Case {
    const char* name;
    bool fileThere;
    int backupOptions;  // -1: no backup block
    bool inVolume;
    bool want;
  } cases[] = {
      {"there", true, -1, false, true},
      {"backed up with an index", true, BACKUP_OPT_INDEX_FILE, false, true},
      {"backed up without an index", true, 0, false, false},
      {"in a volume, not looked at", false, -1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(index);
    if (c.fileThere) vxtest::WriteFileBytes(index, "index");
    InfoArchive arc((host + "/a.qbf").c_str(), index.c_str());
    if (c.backupOptions >= 0) arc.SetBackup(0, static_cast<uint8_t>(c.backupOptions));
    if (c.inVolume) arc.PutInVolume(part_);
    FieldList fields;
    PutIndexLocation(fields, arc, guid);
    EXPECT_EQ(fields.size(), c.want ? 1u : 0u);
    if (c.want) {
      EXPECT_STREQ(Last(fields, IndexLocation), index.c_str());
    }
  }

  // A missing index file is remembered: once there later, it is not
  // looked for again by the same archive.
  std::filesystem::remove(index);
  InfoArchive arc((host + "/a.qbf").c_str(), index.c_str());
  FieldList first;
  PutIndexLocation(first, arc, guid);
  EXPECT_TRUE(first.empty());
  vxtest::WriteFileBytes(index, "index");
  FieldList second;
  PutIndexLocation(second, arc, guid);
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(arc.GetArchiveRef()->role & ARCREF_NO_INDEX, ARCREF_NO_INDEX);
  InfoArchive fresh((host + "/a.qbf").c_str(), index.c_str());
  FieldList third;
  PutIndexLocation(third, fresh, guid);
  EXPECT_EQ(third.size(), 1u) << "another archive object looks again";
}

// A partition of the model with the record the partition object makes.
class ModelPart : public CPartition {
 public:
  ModelPart() : CPartition(OBJ_TYPE_BASIC_VOLUME) {}
  JRV_STATUS GetInfo(_PARTITION_INFO* info, const InfoOptions& options = {}) override {
    return fail ? JRV_E_BAD_PARAMETER : CPartition::GetInfo(info, options);
  }
  bool fail = false;
};

TEST_F(ArcFields, ALivePartitionPutsItsDiskInFrontAndALiveDiskItsOwnRecord) {
  auto* part = new ModelPart;
  tag_Partition t{};
  t.type = 0x07;
  t.firstSector = 8192;
  t.lastSector = 16383;
  t.flags = PART_FLAG_PRIMARY | (PART_NO_SLOT << PART_SLOT_SHIFT);
  ASSERT_EQ(part->Create(disk_, &t), 0u);
  ASSERT_EQ(disk_->AppendPartition(part), 0u);

  FieldList fromPart;
  fromPart << *part;
  ASSERT_EQ(fromPart.size(), 2u);
  const std::string description = Last(fromPart, SourceDescription);
  EXPECT_EQ(description.rfind("disk{00000000,", 0), 0u) << description;
  EXPECT_NE(description.find("}part{"), std::string::npos) << description;

  FieldList fromDisk;
  fromDisk << *disk_;
  ASSERT_EQ(fromDisk.size(), 2u);
  EXPECT_EQ(std::string(Last(fromDisk, SourceDescription)).rfind("disk{00000000,", 0), 0u);
  EXPECT_EQ(description.rfind(Last(fromDisk, SourceDescription), 0), 0u)
      << "the same disk record in front of the partition's";

  part->fail = true;
  FieldList unread;
  unread << *part;
  EXPECT_TRUE(unread.empty());
}

// ---- The archive's row in the database file --------------------------------------------

class ArcRecord : public ArcFields {
 protected:
  void SetUp() override {
    ArcFields::SetUp();
    std::filesystem::create_directories(vol_.file("db"));
    Fresh();
    EXPECT_EQ(T().load(), ADB_OPEN_FAILED) << "no database file yet";
    path_ = vol_.file("host/part.qbf");
    guid_ = WriteContainer();
  }
  // A small partition container written as a backup writes it.
  ARC_GUID WriteContainer() {
    auto arc = vxarc::NewArchiveAt(path_);
    polder::archprms_ p{};
    arc->FillContainerParams(&p);
    archtest::HeaderShape shape;
    shape.hdlSize = 0;
    shape.cmtSize = 0;
    const archtest::Bytes header = archtest::MakeHeader(shape);
    EXPECT_EQ(arc->CreateArchive(&p, reinterpret_cast<const polder::IMGHDR*>(header.data()),
                                 nullptr, nullptr, nullptr),
              JRV_OK);
    ARC_GUID guid{0, 0};
    getArcHdrGuid(arc->GetHeader(), guid);
    EXPECT_EQ(arc->Close(1), 0u);
    return guid;
  }
  // Opened and read as validation does, then recorded.
  void Record() {
    auto arc = vxarc::NewArchiveAt(path_);
    ASSERT_EQ(arc->Open(1, 1), JRV_OK);
    auto info = std::make_unique<_GET_ARCHIVE_INFO>();
    ASSERT_EQ(arc->GetInfo2(info.get()), JRV_OK);
    EXPECT_EQ(arc->RecordInArchiveTable(), JRV_OK);
    EXPECT_EQ(arc->Close(0), 0u);
  }
  // The rows of the file as a fresh table loads them.
  std::vector<CTableRow> Reloaded() {
    EXPECT_EQ(Fresh().load(), 0);
    std::vector<CTableRow> rows;
    for (const CTableRow& r : T().Rows()) rows.push_back(r);
    return rows;
  }

  std::string path_;
  ARC_GUID guid_{0, 0};
};

TEST_F(ArcRecord, TheRowReachesTheFileAndASecondRecordUpdatesIt) {
  ASSERT_NE(guid_, (ARC_GUID{0, 0}));
  Record();
  std::vector<CTableRow> rows = Reloaded();
  ASSERT_EQ(rows.size(), 1u);
  ARC_GUID id{0, 0};
  ASSERT_TRUE(rows[0].fieldAsGUID(ArchiveID, id));
  EXPECT_EQ(id, guid_);
  EXPECT_STREQ(rows[0].fieldAsString(Location), path_.c_str());
  EXPECT_STREQ(rows[0].fieldAsString(ArchiveType), "2");
  EXPECT_STREQ(rows[0].fieldAsString(Description), "test archive");
  EXPECT_EQ(std::string(rows[0].fieldAsString(ArchiveFlags)).back(), '!');
  EXPECT_TRUE(rows[0].fieldIsEmpty(MapLocation)) << "no map was written";

  // Recorded again with a stale description in the file: updated in place.
  ASSERT_EQ(T().update_field(guid_, Description, "stale"), 0);
  ASSERT_EQ(T().save(), 0);
  vxtest::WriteFileBytes(vol_.file("host/part.qfm"), "map");
  Record();
  rows = Reloaded();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_STREQ(rows[0].fieldAsString(Description), "test archive");
  EXPECT_STREQ(rows[0].fieldAsString(MapLocation), vol_.file("host/part.qfm").c_str());
}

TEST_F(ArcRecord, AChildNamesItsParentAndItsKind) {
  struct Case {
    int32_t parentKind;
    const char* parentType;
  } cases[] = {{ARC_KIND_DISK, "1"}, {ARC_KIND_COMPOUND, "5"}};
  uint32_t id = 0x100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parentType);
    OpenArchive parent("/backups/set.qbf", 0x51, c.parentKind);
    OpenArchive child(("/backups/child" + std::to_string(id) + ".qbf").c_str(), id,
                      ARC_KIND_PARTITION);
    child.SetParentArchive(&parent);
    EXPECT_EQ(child.RecordInArchiveTable(), JRV_OK);
    bool seen = false;
    for (const CTableRow& r : T().Rows()) {
      ARC_GUID rowId{0, 0};
      if (!r.fieldAsGUID(ArchiveID, rowId) || rowId != ARC_GUID{id, 0}) continue;
      seen = true;
      EXPECT_STREQ(r.fieldAsString(ParentID), "0000000000000051");
      EXPECT_STREQ(r.fieldAsString(ParentType), c.parentType);
    }
    EXPECT_TRUE(seen);
    ++id;
  }

  // Without a GUID in its header nothing is recorded.
  OpenArchive anonymous("/backups/none.qbf", 0, ARC_KIND_PARTITION);
  const size_t before = T().Rows().size();
  EXPECT_EQ(anonymous.RecordInArchiveTable(), JRV_OK);
  EXPECT_EQ(T().Rows().size(), before);
}

}  // namespace arcfields_test
