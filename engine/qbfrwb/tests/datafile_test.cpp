// SPDX-License-Identifier: GPL-2.0-or-later
// The "FBQD" data file: what it writes is read back by an independent
// python reader, and damaged files are refused at the damage.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/qbfrwb/src/qbfdatafile.h"
#include "engine/qbfrwb/tests/qbfreader.h"
#include "engine/qbfrwb/tests/qbftesthost.h"
#include "mirel/errorcodes.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace {

using qbftest::MemFile;

// One tagged item as the tests hold it. The vector owns the bytes, so a record read back outlives
// the reader it came from.
struct Record {
  uint32_t tag;
  std::vector<uint8_t> data;
};

class QbfDataFileTest : public ::testing::Test {
 protected:
  // Writes a complete file into the shared MemFile: records in order, then Finalize, which adds
  // the end record and the footer. The ASSERT macros need a void return, so a failure here ends
  // only this helper and not the calling test.
  void Write(const std::vector<Record>& records) {
    QBF::QbfDataFile* df = nullptr;
    ASSERT_EQ(QBF::CreateDataFile(&mm, &log, &file, &df), 0u);
    for (const Record& r : records) {
      const QBF::QbfTagData rec{r.tag, r.data.data(), static_cast<uint32_t>(r.data.size())};
      ASSERT_EQ(df->AddData(&rec), 0u);
    }
    ASSERT_EQ(df->Finalize(), 0u);
    df->Destroy();
  }
  // Every record up to the end record; the status of the open or of the
  // read that failed.
  uint32_t ReadAll(std::vector<Record>* out) {
    QBF::QbfDataFile* df = nullptr;
    uint32_t rc = QBF::OpenDataFile(&mm, &log, &file, &df);
    while (rc == 0 && !df->IsEOF()) {
      // Opening has already loaded the first record, so the loop takes the current one before it
      // calls LoadNext; the other order would lose the first record.
      QBF::QbfTagData d{};
      df->GetData(&d);
      const auto* p = static_cast<const uint8_t*>(d.data);
      // The bytes are copied before LoadNext moves on. An empty record gives an empty range, which
      // is valid even for a null pointer.
      out->push_back({d.tag, std::vector<uint8_t>(p, p + d.length)});
      rc = df->LoadNext();
    }
    // A refused open may leave no reader to destroy.
    if (df) df->Destroy();
    return rc;
  }

 public:
  // Recomputes the sum in byte 8 of the 512-byte footer, so that a damaged field is judged by
  // itself and not caught by the checksum. It is public because the lambdas in the damage table
  // call it through a reference to this base fixture, which protected access would forbid.
  void FixFooterSum() {
    uint8_t* f = file.bytes.data() + file.bytes.size() - 512;
    f[8] = QBF::ByteSum(f, 512, 8);
  }

 protected:
  // Runs after each test body, so every reader and writer must be destroyed by then, also on the
  // paths where opening or reading fails.
  void TearDown() override { EXPECT_EQ(mm.live, 0); }

  qbftest::TestMemory mm;
  qbftest::RecordingLog log;
  MemFile file;
};

TEST_F(QbfDataFileTest, RecordsReadBackHereAndInPython) {
  VX_NEED_TOOLS("python3");
  // 70000 bytes do not fit a 16-bit length, and the tag 0xFFFFFFFF used below shows up as a
  // negative number if a reader takes tags as signed.
  std::vector<uint8_t> big(70000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  const std::vector<Record> written = {{7, {1, 2}}, {3, {}}, {0xFFFFFFFF, big}};
  Write(written);
  std::vector<Record> read;
  ASSERT_EQ(ReadAll(&read), 0u);
  ASSERT_EQ(read.size(), written.size());
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].tag, written[i].tag);
    EXPECT_EQ(read[i].data, written[i].data);
  }

  vxtest::TempDir dir;
  const std::string path = dir.file("t.dat");
  // The temporary stream closes at the end of the statement, so the bytes are on disk before
  // python opens the file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.bytes.data()),
             static_cast<std::streamsize>(file.bytes.size()));
  // Reuses the same MemFile, so it has to come after the first file was saved.
  Write({});
  const std::string empty = dir.file("empty.dat");
  std::ofstream(empty, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.bytes.data()),
             static_cast<std::streamsize>(file.bytes.size()));
  // A 9-byte end record (tag, length, sum) and the 512-byte footer: 9 + 512 = 521. It also shows
  // that nothing of the longer file written before is left behind.
  EXPECT_EQ(file.bytes.size(), 521u);
  const auto lines = qbftest::ReadWithPython(dir, {{"data", path}, {"data", empty}});
  ASSERT_EQ(lines.size(), 2u);
  std::string hex;
  char b[3];
  for (uint8_t c : big) {
    std::snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  EXPECT_EQ(lines[0], "{\"records\": [[7, \"0102\"], [3, \"\"], [4294967295, \"" + hex +
                          "\"]], \"version\": 1}");
  EXPECT_EQ(lines[1], "{\"records\": [], \"version\": 1}");
}

TEST_F(QbfDataFileTest, EmptyFileIsAtItsEndAtOnce) {
  Write({});
  QBF::QbfDataFile* df = nullptr;
  ASSERT_EQ(QBF::OpenDataFile(&mm, &log, &file, &df), 0u);
  // True without any LoadNext, since opening has already met the end record.
  EXPECT_TRUE(df->IsEOF());
  df->Destroy();
}

TEST_F(QbfDataFileTest, DamagedFilesAreRefused) {
  struct Case {
    const char* what;
    // A plain function pointer: the lambdas capture nothing and get the file and the fixture as
    // arguments.
    void (*damage)(MemFile&, QbfDataFileTest&);
    uint32_t status;
  } cases[] = {
      {"version changed, sum fixed",
       [](MemFile& f, QbfDataFileTest& t) {
         // Byte 4 of the footer belongs to the version. The expected status is 0: with a matching
         // sum, another version is still read.
         f.bytes[f.bytes.size() - 512 + 4] = 9;
         t.FixFooterSum();
       },
       0},
      {"reserved byte changed",
       [](MemFile& f, QbfDataFileTest&) { f.bytes[f.bytes.size() - 500] = 1; }, JRV_E_INTERNAL},
      {"magic changed, sum fixed",
       [](MemFile& f, QbfDataFileTest& t) {
         f.bytes[f.bytes.size() - 512] = 'X';
         t.FixFooterSum();
       },
       JRV_E_INTERNAL},
      {"511 bytes", [](MemFile& f, QbfDataFileTest&) { f.bytes.resize(511); },
       JRV_E_ARCHIVE_UNSUPPORTED},
      {"footer alone",
       [](MemFile& f, QbfDataFileTest&) { f.bytes.erase(f.bytes.begin(), f.bytes.end() - 512); },
       JRV_E_INTERNAL},
      {"head checksum", [](MemFile& f, QbfDataFileTest&) { f.bytes[0] ^= 1; }, JRV_E_INTERNAL},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh file of 12 + 9 + 512 = 533 bytes, so damage does not add up
    // from case to case.
    Write({{5, {9, 9, 9}}});
    c.damage(file, *this);
    std::vector<Record> read;
    // Cleared so that the codes checked below come from this case's read alone.
    log.codes.clear();
    EXPECT_EQ(ReadAll(&read), c.status) << c.what;
    if (c.status) {
      EXPECT_FALSE(log.codes.empty()) << c.what;
    }
  }
}

// A record whose length runs past the footer fails without allocating its
// length, and the record before stays current.
TEST_F(QbfDataFileTest, RecordPastTheFooterKeepsThePreviousOne) {
  Write({{5, {1}}, {6, {2, 3}}});
  // The first record takes 9 bytes of head and 1 of data, so the second starts at offset 10.
  uint8_t* second = file.bytes.data() + 10;
  // Bytes 4 to 7 hold the length, low byte first: it becomes 0x7FFFFFFF.
  second[4] = 0xFF;
  second[5] = 0xFF;
  second[6] = 0xFF;
  second[7] = 0x7F;
  // The head's sum is made to match again, so the refusal comes from the length and not from the
  // checksum.
  second[8] = QBF::ByteSum(second, 8, 8);
  QBF::QbfDataFile* df = nullptr;
  ASSERT_EQ(QBF::OpenDataFile(&mm, &log, &file, &df), 0u);
  EXPECT_EQ(df->LoadNext(), JRV_E_INTERNAL);
  QBF::QbfTagData d{};
  df->GetData(&d);
  EXPECT_EQ(d.tag, 5u);
  EXPECT_EQ(d.length, 1u);
  df->Destroy();
}

TEST_F(QbfDataFileTest, BadArgumentsAreRefused) {
  QBF::QbfDataFile* df = nullptr;
  EXPECT_EQ(QBF::OpenDataFile(nullptr, &log, &file, &df), JRV_E_ARCHIVE_BAD_PARAM);
  EXPECT_EQ(QBF::CreateDataFile(&mm, &log, nullptr, &df), JRV_E_ARCHIVE_BAD_PARAM);
  // The log is optional, unlike the memory manager and the file.
  ASSERT_EQ(QBF::CreateDataFile(&mm, nullptr, &file, &df), 0u);
  EXPECT_EQ(df->AddData(nullptr), JRV_E_ARCHIVE_BAD_PARAM);
  // Null data is refused here because the length is 4.
  const QBF::QbfTagData noData{1, nullptr, 4};
  EXPECT_EQ(df->AddData(&noData), JRV_E_ARCHIVE_BAD_PARAM);
  // Neither creating the writer nor the refused records have put a byte into the file.
  EXPECT_TRUE(file.bytes.empty());
  df->Destroy();
}

}  // namespace
