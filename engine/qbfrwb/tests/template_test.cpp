// SPDX-License-Identifier: GPL-2.0-or-later
// Layout templates and their sparse store: a saved template is read by an
// independent python reader and loads back equal; damaged or unsafe
// templates are refused and hand nothing out.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/qbfrwb/src/qbfdatafile.h"
#include "engine/qbfrwb/src/qbflayout.h"
#include "engine/qbfrwb/tests/qbfreader.h"
#include "engine/qbfrwb/tests/qbftesthost.h"
#include "mirel/errorcodes.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace {

// Runs the sparse byte store and the template save, load and trace functions against an in-memory
// file, a recording log and a counting allocator. A test fills the fixture's store and layout for
// SaveTemplate or TraceTemplate, or builds tagged records by hand with WriteRecords; the results
// come back through LoadTemplate, the raw record reader or python. Records carry tag 1 for a store
// chunk, 2 for the disk and 4 for a part. What a load hands out belongs to the test, which must
// release it before TearDown checks that no allocation is left.
class NamedPart : public QBF::QbfPart {
 public:
  // Keeps the two pointers without copying, so the strings must outlive the part; the tests pass
  // literals.
  NamedPart(const char* name, const char* file) : m_name(name), m_file(file) {}
  const polder::IMGHDR* GetHdr() override { return nullptr; }
  const char* GetName() override { return m_name; }
  uint32_t GetNumberOfFiles() override { return 1; }
  const char* GetFileName(uint32_t) override { return m_file; }
  uint32_t GetFileInfo(uint32_t, QBF::QbfFileInfo* info) override {
    *info = QBF::QbfFileInfo{};
    return 0;
  }
  // Does nothing because the parts live on a test's stack and must not be deleted.
  void Destroy() override {}
  // Reports success and leaves the buffer untouched, so this part cannot serve a test that looks
  // at sector contents.
  uint32_t ReadSectors(uint64_t, void*, uint32_t) override { return 0; }
  uint32_t WriteSectors(uint64_t, const void*, uint32_t) override { return 0; }

 private:
  const char* m_name;
  const char* m_file;
};

struct PartRecord {
  uint64_t size, start;
  std::string name;
};

class QbfTemplateTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QBF::CreateRW(&mm, &log, &store), 0u); }
  // Releases only what the fixture's members hold. The final count also catches memory that a
  // refused load failed to give back.
  void TearDown() override {
    if (store) store->Destroy();
    if (layout) mm.Free(layout);
    EXPECT_EQ(mm.live, 0);
  }
  // The entries are copied with their part pointers, which stay borrowed: a NamedPart must live as
  // long as the layout is used. A test stores the result in the layout member so that TearDown
  // frees it.
  QBF::QbfLayout* MakeLayout(std::vector<QBF::QbfArcLayout> entries) {
    QBF::QbfLayout* l = QBF::AllocLayout(&mm, static_cast<uint32_t>(entries.size()));
    l->Flags = 0x11;
    l->SectorSize = 512;
    l->TotalSectors = 20480;
    l->Cylinders = 1;
    l->Heads = 255;
    l->Sectors = 63;
    std::strcpy(l->Model, "Backup disk");
    l->PartCount = static_cast<uint32_t>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) l->Parts[i] = entries[i];
    return l;
  }
  // A template built record by record, for what SaveTemplate never writes.
  void WriteRecords(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& records) {
    // A failed ASSERT here leaves only this helper; the calling test carries on with whatever the
    // file then holds.
    QBF::QbfDataFile* df = nullptr;
    ASSERT_EQ(QBF::CreateDataFile(&mm, &log, &file, &df), 0u);
    for (const auto& [tag, data] : records) {
      // The record only points at the bytes of the vector, which stays alive through the AddData
      // call.
      const QBF::QbfTagData rec{tag, data.data(), static_cast<uint32_t>(data.size())};
      ASSERT_EQ(df->AddData(&rec), 0u);
    }
    ASSERT_EQ(df->Finalize(), 0u);
    df->Destroy();
  }
  // The total fills bytes 8 to 15, so size must be at least 16. Callers pass 511 and 513 to miss
  // the accepted 512 by one byte on either side.
  static std::vector<uint8_t> DiskRecord(uint64_t total, size_t size = 512) {
    std::vector<uint8_t> d(size);
    d[4] = 0x02;  // 512-byte sectors
    std::memcpy(d.data() + 8, &total, 8);
    return d;
  }
  static std::vector<uint8_t> PartRecordBytes(uint64_t size, uint64_t start,
                                              const std::string& name) {
    // A head of 512 bytes, the name, and one more byte that stays zero to end it. For "a" that
    // makes 514 bytes, with the name at 512 and its zero at 513. The name is copied by length, so
    // a zero inside it reaches the record.
    std::vector<uint8_t> d(513 + name.size());
    std::memcpy(d.data(), &size, 8);
    std::memcpy(d.data() + 8, &start, 8);
    std::memcpy(d.data() + 512, name.data(), name.size());
    return d;
  }
  uint32_t LoadAll(QBF::QbfRW** s, QBF::QbfLayout** l, char*** names) {
    return QBF::LoadTemplate(&mm, &log, &file, s, l, names);
  }

  qbftest::TestMemory mm;
  qbftest::RecordingLog log;
  qbftest::MemFile file;
  QBF::QbfRW* store = nullptr;
  QBF::QbfLayout* layout = nullptr;
};

TEST_F(QbfTemplateTest, StoreReadsChunksGapsAndTail) {
  ASSERT_EQ(store->WriteBytes(100, "abcd", 4), 0u);
  ASSERT_EQ(store->WriteBytes(110, "XY", 2), 0u);
  char out[16];
  // Bytes 102 and 103 come from the first chunk, 104 to 109 are the gap, 110 and 111 are the
  // second chunk, and 112 and 113 lie behind everything written. Unwritten bytes read as zero and
  // are no error.
  ASSERT_EQ(store->ReadBytes(102, out, 12), 0u);
  EXPECT_EQ(std::string(out, 12), std::string("cd\0\0\0\0\0\0XY\0\0", 12));
  // One write over both chunks and the gap between them: both are written
  // in place and the gap becomes a chunk of its own.
  ASSERT_EQ(store->WriteBytes(101, "0123456789", 10), 0u);
  // The write covered 101 to 110: "012" went into the first chunk, "345678" into the gap and "9"
  // over the X, so the a at 100 and the Y at 111 survive.
  ASSERT_EQ(store->ReadBytes(98, out, 16), 0u);
  EXPECT_EQ(std::string(out, 16), std::string("\0\0a0123456789Y\0\0", 16));
  // Chunks are never merged: the two written and the one in the gap.
  ASSERT_EQ(QBF::SaveTemplate(&mm, &log, &file, store, nullptr), 0u);
  QBF::QbfDataFile* df = nullptr;
  ASSERT_EQ(QBF::OpenDataFile(&mm, &log, &file, &df), 0u);
  std::vector<uint64_t> offsets;
  // With no layout saved, every record must be a chunk. Its first eight bytes are its offset,
  // copied out before LoadNext moves on.
  while (!df->IsEOF()) {
    QBF::QbfTagData d{};
    df->GetData(&d);
    EXPECT_EQ(d.tag, 1u);
    uint64_t offset = 0;
    std::memcpy(&offset, d.data, 8);
    offsets.push_back(offset);
    ASSERT_EQ(df->LoadNext(), 0u);
  }
  df->Destroy();
  // The chunks are stored by offset, not in the order they were made: the one at 104 came last.
  EXPECT_EQ(offsets, (std::vector<uint64_t>{100, 104, 110}));
  // A null buffer and a length of zero are both refused; an empty read is not treated as a success
  // with nothing to do.
  EXPECT_EQ(store->WriteBytes(0, nullptr, 1), JRV_E_ARCHIVE_BAD_PARAM);
  EXPECT_EQ(store->ReadBytes(0, out, 0), JRV_E_ARCHIVE_BAD_PARAM);
  // The end, UINT64_MAX - 1 + 2, wraps around to 0, so a plain comparison of the end would not
  // notice it.
  EXPECT_EQ(store->WriteBytes(UINT64_MAX - 1, "ab", 2), JRV_E_ARCHIVE_BAD_PARAM);
}

TEST_F(QbfTemplateTest, SavedTemplateLoadsBackAndPythonAgrees) {
  VX_NEED_TOOLS("python3");
  ASSERT_EQ(store->WriteBytes(0, "MBR!", 4), 0u);
  ASSERT_EQ(store->WriteBytes(510, "\x55\xaa", 2), 0u);
  ASSERT_EQ(store->WriteBytes(2, "--", 2), 0u);  // in place: still two chunks
  // Name and file name differ so that the saved record shows which one was taken: the template
  // holds GetName, without the folder.
  NamedPart part("disk_p1.qbf", "/b/disk_p1.qbf");
  // The second entry has no archive; it is saved with an empty name and still keeps its size and
  // start.
  layout = MakeLayout({{&part, 2048, 63}, {nullptr, 4096, 4096}});
  ASSERT_EQ(QBF::SaveTemplate(&mm, &log, &file, store, layout), 0u);

  vxtest::TempDir dir;
  const std::string path = dir.file("disk.meta");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // python opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.bytes.data()),
             static_cast<std::streamsize>(file.bytes.size()));
  const auto lines = qbftest::ReadWithPython(dir, {{"template", path}});
  ASSERT_EQ(lines.size(), 1u);
  // The chunk "MBR!" became "MB--", 4d422d2d, through the write in place, and the flags 0x11 show
  // as 17.
  EXPECT_EQ(lines[0],
            "{\"chunks\": [{\"data\": \"4d422d2d\", \"offset\": 0}, {\"data\": \"55aa\", "
            "\"offset\": 510}], \"disk\": {\"cylinders\": 1, \"flags\": 17, \"heads\": 255, "
            "\"model\": \"Backup disk\", \"sector_size\": 512, \"sectors\": 63, \"total\": 20480}, "
            "\"other\": 0, \"parts\": [{\"name\": \"disk_p1.qbf\", \"size\": 2048, \"start\": 63}, "
            "{\"name\": \"\", \"size\": 4096, \"start\": 4096}], \"version\": 1}");

  QBF::QbfRW* loadedStore = nullptr;
  QBF::QbfLayout* loaded = nullptr;
  char** names = nullptr;
  ASSERT_EQ(LoadAll(&loadedStore, &loaded, &names), 0u);
  // Compares all bytes in front of PartCount, including those of Model behind the text, so both
  // layouts must agree there too.
  EXPECT_EQ(0, std::memcmp(loaded, layout, offsetof(QBF::QbfLayout, PartCount)));
  ASSERT_EQ(loaded->PartCount, 2u);
  // Loading opens no archive: the part pointer stays null and the name at the same index tells
  // which file belongs there.
  EXPECT_EQ(loaded->Parts[0].part, nullptr);
  EXPECT_EQ(loaded->Parts[0].StartSect, 63u);
  EXPECT_EQ(loaded->Parts[1].Size, 4096u);
  EXPECT_STREQ(names[0], "disk_p1.qbf");
  EXPECT_STREQ(names[1], "");
  // The list ends with a null pointer behind its PartCount names; an empty name is a real entry
  // and not the end.
  EXPECT_EQ(names[2], nullptr);
  char a[512], b[512];
  ASSERT_EQ(store->ReadBytes(0, a, 512), 0u);
  ASSERT_EQ(loadedStore->ReadBytes(0, b, 512), 0u);
  EXPECT_EQ(0, std::memcmp(a, b, 512));
  loadedStore->Destroy();
  mm.Free(loaded);
  QBF::FreeNames(&mm, names);
}

TEST_F(QbfTemplateTest, EdgesOfLoading) {
  // The 1000 sectors set the limits for the cases below. A part of 10 at 991 ends at 1001 and is
  // refused, while 10 at 0 and 990 at 10 touch and end exactly at 1000. Parts of 100 at 0 and at
  // 99 share sector 99. UINT64_MAX sectors from 2 would end at 1 after wrapping.
  const auto disk = DiskRecord(1000);
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> records;
    uint32_t status;
    // Looked at only when the status is 0.
    uint32_t parts;
  } cases[] = {
      {"no part records", {{2, disk}}, 0, 0},
      {"other tags skipped", {{9, {1, 2, 3}}, {2, disk}, {4, PartRecordBytes(10, 0, "a")}}, 0, 1},
      {"disk record of 511", {{2, DiskRecord(1000, 511)}}, JRV_E_ARCHIVE_BAD_PARAM, 0},
      {"disk record of 513", {{2, DiskRecord(1000, 513)}}, JRV_E_ARCHIVE_BAD_PARAM, 0},
      {"no disk record", {{4, PartRecordBytes(10, 0, "a")}}, JRV_E_ARCHIVE_BAD_PARAM, 0},
      {"part record of 512",
       {{2, disk}, {4, std::vector<uint8_t>(512)}},
       JRV_E_ARCHIVE_BAD_PARAM,
       0},
      {"chunk shorter than its head",
       {{1, std::vector<uint8_t>(11)}, {2, disk}},
       JRV_E_ARCHIVE_BAD_PARAM,
       0},
      {"chunk of length 0", {{1, std::vector<uint8_t>(12)}, {2, disk}}, JRV_E_ARCHIVE_BAD_PARAM, 0},
      // What the disk's sector routing relies on.
      {"overlapping parts",
       {{2, disk}, {4, PartRecordBytes(100, 0, "a")}, {4, PartRecordBytes(100, 99, "b")}},
       JRV_E_ARCHIVE_BAD_PARAM,
       0},
      {"parts out of order",
       {{2, disk}, {4, PartRecordBytes(10, 500, "a")}, {4, PartRecordBytes(10, 0, "b")}},
       JRV_E_ARCHIVE_BAD_PARAM,
       0},
      {"part past the disk",
       {{2, disk}, {4, PartRecordBytes(10, 991, "a")}},
       JRV_E_ARCHIVE_BAD_PARAM,
       0},
      {"part wrapping around",
       {{2, disk}, {4, PartRecordBytes(UINT64_MAX, 2, "a")}},
       JRV_E_ARCHIVE_BAD_PARAM,
       0},
      {"parts touching",
       {{2, disk}, {4, PartRecordBytes(10, 0, "a")}, {4, PartRecordBytes(990, 10, "b")}},
       0,
       2},
      // Names are joined to the template's folder to open the parts.
      {"name climbing", {{2, disk}, {4, PartRecordBytes(10, 0, "..")}}, JRV_E_ARCHIVE_BAD_PARAM, 0},
      {"name with a folder",
       {{2, disk}, {4, PartRecordBytes(10, 0, "../x.qbf")}},
       JRV_E_ARCHIVE_BAD_PARAM,
       0},
      {"name with a backslash",
       {{2, disk}, {4, PartRecordBytes(10, 0, "a\\b")}},
       JRV_E_ARCHIVE_BAD_PARAM,
       0},
      {"name with a zero byte",
       {{2, disk}, {4, PartRecordBytes(10, 0, std::string("a\0b", 3))}},
       JRV_E_ARCHIVE_BAD_PARAM,
       0},
  };
  for (const Case& c : cases) {
    // All cases share one file, so each relies on CreateDataFile starting it afresh.
    WriteRecords(c.records);
    QBF::QbfRW* s = reinterpret_cast<QBF::QbfRW*>(&file);  // must be cleared
    QBF::QbfLayout* l = nullptr;
    char** names = reinterpret_cast<char**>(&file);
    EXPECT_EQ(LoadAll(&s, &l, &names), c.status) << c.what;
    // A refusal must hand out nothing, even when the fault lies in a late record and earlier ones
    // were already read.
    if (c.status) {
      EXPECT_EQ(s, nullptr) << c.what;
      EXPECT_EQ(l, nullptr) << c.what;
      EXPECT_EQ(names, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->PartCount, c.parts) << c.what;
    // Without parts the names are a null pointer, not a list holding only its end.
    EXPECT_EQ(names == nullptr, c.parts == 0) << c.what;
    s->Destroy();
    mm.Free(l);
    // Also runs with null names, in the case without part records.
    QBF::FreeNames(&mm, names);
  }
}

// The writer ends a part record with the name's zero; a record whose last
// byte is not zero still gives a name that ends.
TEST_F(QbfTemplateTest, NameWithoutItsZeroStillEnds) {
  auto record = PartRecordBytes(10, 0, "p.qbf");
  // Overwrites the zero behind the name. The last byte of the record is taken as the end whatever
  // it holds, so the X does not appear in the name.
  record.back() = 'X';
  WriteRecords({{4, record}});
  char** names = nullptr;
  ASSERT_EQ(LoadAll(nullptr, nullptr, &names), 0u);
  EXPECT_STREQ(names[0], "p.qbf");
  QBF::FreeNames(&mm, names);
}

// Asking only for the names reads the part records and nothing else.
TEST_F(QbfTemplateTest, NamesAloneIgnoreChunksAndDisk) {
  // A full load would refuse this file twice over, for a chunk of length 0 and for the lack of a
  // disk record.
  WriteRecords({{1, std::vector<uint8_t>(12)}, {4, PartRecordBytes(10, 0, "p.qbf")}});
  char** names = nullptr;
  ASSERT_EQ(LoadAll(nullptr, nullptr, &names), 0u);
  EXPECT_STREQ(names[0], "p.qbf");
  QBF::FreeNames(&mm, names);
}

TEST_F(QbfTemplateTest, TraceNamesPresentParts) {
  NamedPart part("p1.qbf", "/b/p1.qbf");
  layout = MakeLayout({{&part, 2048, 63}, {nullptr, 16, 4096}});
  // The trace takes the name from GetFileName, with its folder, and leaves out the Name line for
  // the entry without a part.
  QBF::TraceTemplate(&log, layout, nullptr);
  const std::vector<std::string> expected = {"QBF layout\n",
                                             "Flags:        0x00000011\n",
                                             "SectorSize:   0x00000200\n",
                                             "TotalSectors: 0x0000000000005000\n",
                                             "Cylinders:    0x0000000000000001\n",
                                             "Heads:        0x000000ff\n",
                                             "Sectors:      0x0000003f\n",
                                             "Model:        Backup disk\n",
                                             "\n",
                                             "2 parts:\n",
                                             "---------------------------------",
                                             "  Name:       /b/p1.qbf\n",
                                             "  StartSect:  0x000000000000003f\n",
                                             "  Size:       0x0000000000000800\n",
                                             "---------------------------------",
                                             "  StartSect:  0x0000000000001000\n",
                                             "  Size:       0x0000000000000010\n"};
  // Compares the whole log, so a line added by SetUp or a change in order fails as well.
  EXPECT_EQ(log.lines, expected);
}

}  // namespace
