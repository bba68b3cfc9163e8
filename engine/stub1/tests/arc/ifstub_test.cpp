// SPDX-License-Identifier: GPL-2.0-or-later
// A backup's index records on the demo disk: the partition record of a
// partition describes it (and its source) as the backups find it again,
// records are found by the archive GUID or by the start, older record
// generations change the answer, and signatures are stamped and checked.
// Then the boot correction of a restored Windows partition takes the old
// identity from such a record and moves the registry's references to the
// partition's place (hivexget judges the hive).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compat/omvl/omvl_indexfile.h"
#include "engine/api/actblocks_increment.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/diskinfo.h"
#include "engine/api/stubfileinfo.h"
#include "engine/api/vdlocator.h"
#include "engine/platform/disks/dprms.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/copy/bootcorrection.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/tests/model_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/windemo.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace ifstub_test {

using vxscan::kDemoEnd;
using vxscan::kDemoWin;
using vxscan::Sh;

// An index file on a host path, open for the length of a scope.
struct Index {
  CFileRWBlock* block = nullptr;
  OMVL::CIndexFile* file = nullptr;
  JRV_STATUS status = JRV_OK;
  // A constructor cannot use the fatal gtest checks, so the open's answer is kept in `status`;
  // block and file may be used once that has been found to be JRV_OK. The file record is zeroed
  // before the path is copied short of its last byte, which keeps the path terminated.
  Index(const std::string& path, IF_Stub::IF_FMODE mode) {
    _STUB_FILE_INFO info;
    std::memset(&info, 0, sizeof info);
    std::strncpy(info.path, path.c_str(), sizeof info.path - 1);
    status = IF_Stub::IF_GetFile(nullptr, nullptr, &info, mode, &block, &file);
  }
  // Two copies would release the same file and delete the same block twice.
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;
  // The index file goes before the block it was opened with. After a refused open `file` is null
  // and the release is passed over.
  ~Index() {
    if (file) file->Release();
    delete block;
  }
};

// A partition record as an older program wrote it.
void AppendOlderPartRecord(OMVL::CIndexFile* index, uint64_t start) {
  // make_unique clears the record, so apart from the tag, date and start it holds zeros. A date
  // one below kPartRecordDate is what makes it an older generation. The fatal check at the end
  // leaves this helper, not the test that called it.
  auto r = std::make_unique<IF_Stub::IB_Part>();
  std::memcpy(r->head.tag, "Prt:", 4);
  r->date = IF_Stub::kPartRecordDate - 1;
  r->own.start = start;
  ASSERT_EQ(index->Append(r.get(), sizeof *r, OMVL::INDEX_APPEND_FLUSH, nullptr), 0u);
}

class IndexRecords : public vxscan::ScanTest {};

// The records are written, the file closed and opened again for reading, so the checks see what
// reached the file. Both stored records lie at kDemoWin; they differ in source block and GUID.
TEST_F(IndexRecords, APartitionRecordDescribesThePartitionAndIsFoundByGuidOrStart) {
  Scan({DemoImage()});
  CPartition* windows = Disk(0)->GetPartByStart(kDemoWin);
  ASSERT_NE(windows, nullptr);
  const std::string path = dir_ / "backup.qfi";
  {
    // The path does not exist yet, so update mode has to create the file.
    Index index(path, IF_Stub::IF_UPDATE);
    ASSERT_EQ(index.status, JRV_OK);
    IF_Stub::_IB_Reg elsewhere{};
    elsewhere.start = 4096;
    elsewhere.size = 1000;
    elsewhere.sectorSize = 512;
    // Only one GUID half: neither is stored.
    ASSERT_EQ(IF_Stub::IF_WritePart(index.file, windows, nullptr, 7, 0), JRV_OK);
    ASSERT_EQ(IF_Stub::IF_WritePart(index.file, windows, &elsewhere, 0x1234, 0x5678), JRV_OK);
    EXPECT_EQ(IF_Stub::IF_WritePart(nullptr, windows, nullptr, 0, 0), JRV_E_BAD_PARAMETER);
  }
  Index index(path, IF_Stub::IF_READ);
  ASSERT_EQ(index.status, JRV_OK);
  auto found = std::make_unique<IF_Stub::IB_Part>();

  IF_Stub::PartRecordMatch byStart;
  byStart.start = kDemoWin;
  ASSERT_EQ(IF_Stub::IF_FindPart(index.file, byStart, found.get()), JRV_OK);
  EXPECT_EQ(std::string(found->head.tag, 4), "Prt:");
  EXPECT_EQ(uint32_t{found->head.version}, 1u);
  // 5238 bytes follow the 32-byte head, 5270 in all.
  EXPECT_EQ(uint32_t{found->head.payload}, 5238u);
  EXPECT_EQ(uint32_t{found->date}, IF_Stub::kPartRecordDate);
  EXPECT_EQ(uint64_t{found->own.start}, kDemoWin);
  EXPECT_EQ(uint64_t{found->own.size}, kDemoEnd + 1 - kDemoWin);
  EXPECT_EQ(uint32_t{found->own.sectorSize}, 512u);
  EXPECT_EQ(uint64_t{found->own.id.partStart}, kDemoWin);
  // Two records share this start; the zero GUID shows that the first one written is returned and
  // that its lone half 7 was dropped.
  EXPECT_EQ(uint32_t{found->guidLow} | uint32_t{found->guidHigh}, 0u);
  // Without a source block the record names the partition itself.
  EXPECT_EQ(std::memcmp(&found->source, &found->own, sizeof found->own), 0);

  IF_Stub::PartRecordMatch byGuid;
  byGuid.guidLow = 0x1234;
  byGuid.guidHigh = 0x5678;
  // With both halves known the GUID decides, and the start left unset in byGuid plays no part; the
  // second record is told by its source at 4096.
  ASSERT_EQ(IF_Stub::IF_FindPart(index.file, byGuid, found.get()), JRV_OK);
  EXPECT_EQ(uint64_t{found->source.start}, 4096u);
  EXPECT_EQ(uint64_t{found->source.size}, 1000u);

  IF_Stub::PartRecordMatch nowhere;
  nowhere.start = 12345;
  EXPECT_EQ(IF_Stub::IF_FindPart(index.file, nowhere, found.get()), JRV_E_INDEX_NO_BLOCK);
  nowhere.guidLow = 1;  // one half known: by start
  EXPECT_EQ(IF_Stub::IF_FindPart(index.file, nowhere, found.get()), JRV_E_INDEX_NO_BLOCK);
}

TEST_F(IndexRecords, OlderRecordsAndSignaturesChangeTheAnswer) {
  const std::string path = dir_ / "backup.qfi";
  auto found = std::make_unique<IF_Stub::IB_Part>();
  IF_Stub::PartRecordMatch match;
  match.start = 2048;
  {
    Index index(path, IF_Stub::IF_WRITE);
    ASSERT_EQ(index.status, JRV_OK);
    // The same search gives JRV_E_INDEX_NO_BLOCK on the empty index and JRV_E_INDEX_TOO_OLD once
    // an older record for that start is there, so callers can tell a missing record from one of an
    // earlier generation.
    EXPECT_EQ(IF_Stub::IF_FindPart(index.file, match, found.get()), JRV_E_INDEX_NO_BLOCK);
    // The first argument chooses: true stamps the signature, false checks it.
    EXPECT_EQ(IF_Stub::IF_SaveLoadIndexSign(false, index.file, 99), JRV_E_INDEX_NO_BLOCK);
    AppendOlderPartRecord(index.file, 2048);
    EXPECT_EQ(IF_Stub::IF_FindPart(index.file, match, found.get()), JRV_E_INDEX_TOO_OLD);

    // A signature dated one below the generation that reads it never
    // matches, even with the right value.
    IF_Stub::IB_Sign older{};
    std::memcpy(older.head.tag, "Sig:", 4);
    older.date = IF_Stub::kSignRecordDate - 1;
    older.signature = 99;
    ASSERT_EQ(index.file->Append(&older, sizeof older, OMVL::INDEX_APPEND_FLUSH, nullptr), 0u);
    EXPECT_EQ(IF_Stub::IF_SaveLoadIndexSign(false, index.file, 99), JRV_E_INDEX_TOO_OLD);
    EXPECT_EQ(IF_Stub::IF_SaveLoadIndexSign(true, index.file, 99), JRV_OK);
    // A signature of 0 is neither written nor checked.
    EXPECT_EQ(IF_Stub::IF_SaveLoadIndexSign(true, index.file, 0), JRV_OK);
    EXPECT_EQ(IF_Stub::IF_SaveLoadIndexSign(false, index.file, 0), JRV_OK);
    EXPECT_EQ(IF_Stub::IF_SaveLoadIndexSign(false, nullptr, 1), JRV_E_BAD_PARAMETER);
  }
  Index index(path, IF_Stub::IF_READ);
  ASSERT_EQ(index.status, JRV_OK);
  EXPECT_EQ(IF_Stub::IF_SaveLoadIndexSign(false, index.file, 99), JRV_OK);
  // The current signature is 99, so 98 finds no match; the answer is JRV_E_INDEX_TOO_OLD rather
  // than JRV_E_INDEX_NO_BLOCK because the older hand-made record is still in the file.
  EXPECT_EQ(IF_Stub::IF_SaveLoadIndexSign(false, index.file, 98), JRV_E_INDEX_TOO_OLD);
  uint32_t length = 0, signatures = 0;
  // The checks above have already searched this file, so the count begins from the front again.
  // Two are expected: the older one and the stamped 99; the call with 0 added none.
  index.file->Rewind();
  while (index.file->FindNext("Sig:", &length) == 0) ++signatures;
  EXPECT_EQ(signatures, 2u);
}

TEST_F(IndexRecords, FilesThatCannotBeIndexesAreRefused) {
  const std::string other = dir_ / "notes.txt";
  Sh("printf 'not an index' > '" + other + "'");
  // Update mode may create a file, but one that exists and is no index has to be refused and, as
  // the cat below shows, left as it was.
  for (IF_Stub::IF_FMODE mode : {IF_Stub::IF_READ, IF_Stub::IF_UPDATE}) {
    Index index(other, mode);
    EXPECT_EQ(index.status, JRV_E_NOT_AN_ARCHIVE);
    EXPECT_EQ(index.file, nullptr);
  }
  EXPECT_EQ(Sh("cat '" + other + "'"), "not an index");
  Index missing(dir_ / "missing.qfi", IF_Stub::IF_READ);
  EXPECT_NE(missing.status, JRV_OK);
  CFileRWBlock* block = nullptr;
  // No partition is given here, so an empty path has no container to name the index after and the
  // open fails; a null path is refused as a bad parameter.
  EXPECT_EQ(IF_Stub::IF_GetRWBlock(nullptr, "", nullptr, nullptr, &block, {}), JRV_E_FILE_IO);
  EXPECT_EQ(IF_Stub::IF_GetRWBlock(nullptr, nullptr, nullptr, nullptr, &block, {}),
            JRV_E_BAD_PARAMETER);
}

// Records as another program may have stored them: a tag, a date and
// recognisable fields at the places readers look (the start in the backup
// at 330, the GUID halves at 606 and 610, a patterned source block at
// 742 to 918; a signature at 164), cut to `length` or filled with 0xEE
// behind the fields.
constexpr uint64_t kHandStart = 2048;
// Both halves are nonzero because a search goes by the GUID just when both are known.
constexpr uint32_t kHandLow = 0x1234, kHandHigh = 0x5678;
// Its last byte 0: a record cut before it still matches a reader that
// takes a missing byte for 0.
constexpr uint64_t kHandSignature = 0x0011223344556677;
// 0xEE differs from the 0 that fills in for bytes a short record lacks and from the 0xCC the
// length test puts in the result beforehand, so the origin of a byte can be read from its value.
constexpr uint8_t kHandFill = 0xEE;

bool IsPartTag(const char* tag) { return std::memcmp(tag, "Prt:", 4) == 0; }

// The record is built at 5270 bytes or more and cut to `length` at the end, so the writes to fixed
// places stay inside the vector even for a record of 4 bytes.
std::vector<uint8_t> HandRecord(const char* tag, uint32_t length, uint32_t date, uint64_t value) {
  std::vector<uint8_t> r(std::max<size_t>(length, 5270), 0);
  std::memcpy(r.data(), tag, 4);
  le::put<uint32_t>(&r[8], 1);
  // The head stores the number of bytes behind its own 32; the guard keeps a length below 32 from
  // wrapping to a huge unsigned number. A record of 917 says 885, one of 4 says 0.
  le::put<uint32_t>(&r[16], length > 32 ? length - 32 : 0);
  le::put<uint32_t>(&r[32], date);
  if (IsPartTag(tag)) {
    le::put<uint64_t>(&r[330], value);
    le::put<uint32_t>(&r[606], kHandLow);
    le::put<uint32_t>(&r[610], kHandHigh);
    // Within these 176 bytes no value occurs twice, since 7 is odd and the span is shorter than
    // 256, so a source block read from a shifted place does not compare equal.
    for (size_t i = 742; i < 918; ++i) r[i] = static_cast<uint8_t>(i * 7 + 1);
    std::fill(r.begin() + 918, r.end(), kHandFill);
  } else {
    le::put<uint64_t>(&r[164], value);
    std::fill(r.begin() + 172, r.end(), kHandFill);
  }
  r.resize(length);
  return r;
}

void Append(OMVL::CIndexFile* index, const std::vector<uint8_t>& record) {
  ASSERT_EQ(index->Append(record.data(), static_cast<uint32_t>(record.size()),
                          OMVL::INDEX_APPEND_FLUSH, nullptr),
            0u);
}

// The partition record found at the hand-made start, or why none was.
JRV_STATUS FindByStart(OMVL::CIndexFile* index, uint64_t start, IF_Stub::IB_Part* found) {
  IF_Stub::PartRecordMatch match;
  match.start = start;
  return IF_Stub::IF_FindPart(index, match, found);
}

// What the outside reader of the partition and signature records says of
// an index file.
std::string ReadRecords(const std::string& index) {
  std::string said;
  // The command's result is not looked at; the tests judge by the text, whose last line they
  // expect to be `ok`.
  vxtest::RunCommand(
      "python3 " +
          vxtest::ShellQuote(vxtest::SourceDir() + "/engine/stub1/tests/arc/ifrecords_reader.py") +
          " " + vxtest::ShellQuote(index),
      &said);
  return said;
}

// Index files of hand-made records on the host; no disk is needed.
class IndexRecordLengths : public ::testing::Test {
 protected:
  vxtest::TempDir dir_;
};

TEST_F(IndexRecordLengths, ARecordTooShortForTheFieldsReadIsPassedOverUnread) {
  const uint32_t part = IF_Stub::kPartRecordDate, sign = IF_Stub::kSignRecordDate;
  struct Case {
    const char* what;
    const char* tag;
    uint32_t length, date;
    JRV_STATUS expected;
  };
  // The limits follow from the places in HandRecord: the date ends at 36, a signature's value at
  // 172, the source block at 918. An older record has to reach 36 to be reported as too old; a
  // current one must hold the last field that is read, else it counts as absent.
  const Case cases[] = {
      {"a partition record of its tag alone", "Prt:", 4, part, JRV_E_INDEX_NO_BLOCK},
      {"an older partition record one byte short of its date", "Prt:", 35, part - 1,
       JRV_E_INDEX_NO_BLOCK},
      {"an older partition record ending with its date", "Prt:", 36, part - 1, JRV_E_INDEX_TOO_OLD},
      {"a partition record of its head and date", "Prt:", 36, part, JRV_E_INDEX_NO_BLOCK},
      {"a partition record one byte short of its source block", "Prt:", 917, part,
       JRV_E_INDEX_NO_BLOCK},
      {"a partition record ending with its source block", "Prt:", 918, part, JRV_OK},
      {"an older partition record as long", "Prt:", 918, part - 1, JRV_E_INDEX_TOO_OLD},
      {"a partition record of the length written", "Prt:", 5270, part, JRV_OK},
      {"a partition record longer than any written", "Prt:", 20000, part, JRV_OK},
      {"an older signature record one byte short of its date", "Sig:", 35, sign - 1,
       JRV_E_INDEX_NO_BLOCK},
      {"an older signature record ending with its date", "Sig:", 36, sign - 1, JRV_E_INDEX_TOO_OLD},
      {"a signature record one byte short of its value", "Sig:", 171, sign, JRV_E_INDEX_NO_BLOCK},
      {"a signature record ending with its value", "Sig:", 172, sign, JRV_OK},
      {"a signature record of the length written", "Sig:", 300, sign, JRV_OK},
      {"a signature record longer than any written", "Sig:", 4000, sign, JRV_OK},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> record =
        HandRecord(c.tag, c.length, c.date, IsPartTag(c.tag) ? kHandStart : kHandSignature);
    // One file per row, so that an older record of one row cannot change the answer of the next.
    Index index(dir_ / ("lengths" + std::to_string(n++) + ".qfi"), IF_Stub::IF_WRITE);
    ASSERT_EQ(index.status, JRV_OK);
    Append(index.file, record);
    if (!IsPartTag(c.tag)) {
      EXPECT_EQ(IF_Stub::IF_SaveLoadIndexSign(false, index.file, kHandSignature), c.expected);
      // A value one too high turns a match into JRV_E_INDEX_NO_BLOCK, there being no older record
      // in the file. The rows that fail do so whatever the value and give the same answer again.
      EXPECT_EQ(IF_Stub::IF_SaveLoadIndexSign(false, index.file, kHandSignature + 1),
                c.expected == JRV_OK ? JRV_E_INDEX_NO_BLOCK : c.expected);
      continue;
    }
    auto found = std::make_unique<IF_Stub::IB_Part>();
    // Marks the whole result, so that even a single byte written by a failing search shows in the
    // count below. One buffer serves both searches, and the count comes after both.
    std::memset(found.get(), 0xCC, sizeof *found);
    IF_Stub::PartRecordMatch byGuid;
    byGuid.guidLow = kHandLow;
    byGuid.guidHigh = kHandHigh;
    EXPECT_EQ(IF_Stub::IF_FindPart(index.file, byGuid, found.get()), c.expected);
    const JRV_STATUS byStart = FindByStart(index.file, kHandStart, found.get());
    EXPECT_EQ(byStart, c.expected);
    const auto* got = reinterpret_cast<const uint8_t*>(found.get());
    if (c.expected != JRV_OK) {
      // Nothing of a passed-over record reaches the caller.
      EXPECT_EQ(std::count(got, got + sizeof *found, 0xCC), static_cast<long>(sizeof *found));
      continue;
    }
    if (byStart != JRV_OK) continue;
    // For the record of 918 bytes, 918 come from the file and the rest of the struct must be 0,
    // with none of the 0xCC left; for the one of 20000 the surplus is dropped.
    const size_t taken = std::min<size_t>(c.length, sizeof *found);
    EXPECT_EQ(std::memcmp(got, record.data(), taken), 0);
    EXPECT_EQ(std::count(got + taken, got + sizeof *found, 0),
              static_cast<long>(sizeof *found - taken));
    EXPECT_EQ(uint64_t{found->own.start}, kHandStart);
    EXPECT_EQ(std::memcmp(&found->source, &record[742], 176), 0);
  }
}

TEST_F(IndexRecordLengths, RecordsBehindShortAndLongOnesAreStillFound) {
  const uint32_t part = IF_Stub::kPartRecordDate, sign = IF_Stub::kSignRecordDate;
  Index index(dir_ / "mixed.qfi", IF_Stub::IF_WRITE);
  ASSERT_EQ(index.status, JRV_OK);
  // The order matters: the record of 917 bytes with start 4096 comes before the complete one with
  // the same start, so the search has to go past it, and past the record of 20000 bytes, to reach
  // the right one.
  Append(index.file, HandRecord("Prt:", 4, part, 0));
  Append(index.file, HandRecord("Prt:", 917, part, 4096));
  Append(index.file, HandRecord("Prt:", 20000, part, 9999));
  Append(index.file, HandRecord("Prt:", 918, part, 4096));
  Append(index.file, HandRecord("Sig:", 171, sign, 1));
  Append(index.file, HandRecord("Sig:", 4000, sign, 2));
  Append(index.file, HandRecord("Sig:", 172, sign, 3));
  auto found = std::make_unique<IF_Stub::IB_Part>();
  ASSERT_EQ(FindByStart(index.file, 4096, found.get()), JRV_OK);
  EXPECT_EQ(std::memcmp(&found->source, &HandRecord("Prt:", 918, part, 4096)[742], 176), 0);
  // 9999 lies in front of the record found just before, so a search has to begin at the front of
  // the index and not where the last one stopped.
  EXPECT_EQ(FindByStart(index.file, 9999, found.get()), JRV_OK);
  EXPECT_EQ(IF_Stub::IF_SaveLoadIndexSign(false, index.file, 1), JRV_E_INDEX_NO_BLOCK);
  EXPECT_EQ(IF_Stub::IF_SaveLoadIndexSign(false, index.file, 2), JRV_OK);
  EXPECT_EQ(IF_Stub::IF_SaveLoadIndexSign(false, index.file, 3), JRV_OK);
}

TEST_F(IndexRecordLengths, AnIndexFileCutShortKeepsTheRecordsBeforeTheCut) {
  const std::string whole = dir_ / "whole.qfi";
  std::vector<uintmax_t> ends;  // the file's length after each record
  {
    Index index(whole, IF_Stub::IF_WRITE);
    ASSERT_EQ(index.status, JRV_OK);
    // ends[0] is the length of the index without records, so record k lies between ends[k] and
    // ends[k + 1]. Reading the size while the file is open relies on each Append flushing.
    ends.push_back(std::filesystem::file_size(whole));
    for (const auto& r : {HandRecord("Prt:", 5270, IF_Stub::kPartRecordDate, 2048),
                          HandRecord("Sig:", 300, IF_Stub::kSignRecordDate, kHandSignature),
                          HandRecord("Prt:", 5270, IF_Stub::kPartRecordDate, 4096)}) {
      Append(index.file, r);
      ends.push_back(std::filesystem::file_size(whole));
    }
  }
  struct Case {
    const char* what;
    size_t record;  // the record the cut falls in
    JRV_STATUS signature, last;
  };
  const Case cases[] = {
      {"inside the last partition record", 2, JRV_OK, JRV_E_INDEX_NO_BLOCK},
      {"inside the signature record", 1, JRV_E_INDEX_NO_BLOCK, JRV_E_INDEX_NO_BLOCK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string cut = dir_ / "cut.qfi";
    std::filesystem::copy_file(whole, cut, std::filesystem::copy_options::overwrite_existing);
    // The cut falls in the middle of the record: for the signature, record 1, halfway between
    // ends[1] and ends[2]. What follows the cut is gone too, which is why that row also loses the
    // record at 4096.
    std::filesystem::resize_file(cut, (ends[c.record] + ends[c.record + 1]) / 2);
    Index index(cut, IF_Stub::IF_READ);
    ASSERT_EQ(index.status, JRV_OK);
    auto found = std::make_unique<IF_Stub::IB_Part>();
    EXPECT_EQ(FindByStart(index.file, 2048, found.get()), JRV_OK);
    EXPECT_EQ(IF_Stub::IF_SaveLoadIndexSign(false, index.file, kHandSignature), c.signature);
    EXPECT_EQ(FindByStart(index.file, 4096, found.get()), c.last);
  }
}

// Records of partitions of a hand-built model.
class IndexRecordsOfModel : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    MakeDir();
  }

  // The partition's block as the copy engine builds a source block.
  static IF_Stub::_IB_Reg RegOf(CPartition* p) {
    auto info = std::make_unique<_PARTITION_INFO>();
    EXPECT_EQ(p->GetInfo(info.get()), JRV_OK);
    IF_Stub::_IB_Reg reg{};
    reg.id = info->partId;
    reg.start = info->NewStart;
    reg.size = info->Size;
    reg.sectorSize = info->sectorSize;
    return reg;
  }

  // What the outside reader prints of the partition record of p.
  static std::string PartLine(CPartition* p, uint64_t size, const std::string& guid,
                              const std::string& source) {
    auto info = std::make_unique<_PARTITION_INFO>();
    EXPECT_EQ(p->GetInfo(info.get()), JRV_OK);
    char line[256];
    // The size is the caller's because a dynamic volume's record carries the volume's size, not
    // the piece's: 10000 sectors against the 2048 from 4096 to 6143. The sector size is fixed at
    // 512, so the helper suits partitions on such disks alone.
    std::snprintf(line, sizeof line, "Prt: fs %u type %u flags %llx windows 0 own %llu %llu 512",
                  unsigned{info->FSType}, unsigned{info->PartMbrType},
                  static_cast<unsigned long long>(uint64_t{info->stateFlags}),
                  static_cast<unsigned long long>(p->GetStart()),
                  static_cast<unsigned long long>(size));
    return std::string(line) + " guid " + guid + " source " + source + "\n";
  }
};

TEST_F(IndexRecordsOfModel, TheRecordsWrittenReadBackWithAnOutsideReader) {
  VX_NEED_TOOLS("python3");
  CPartition* basic = AddPrimary(AddDisk(0), 0x07, 2048, 10239);
  CDisk* dynamicDisk = AddDisk(1);
  dynamicDisk->SetDynamic(1);
  auto* dynamic = new CDynamicVolume(7);
  Make(dynamic, dynamicDisk, 0x42, 4096, 6143, PART_FLAG_PRIMARY | vxtest::kNoSlotBits);
  ASSERT_EQ(dynamicDisk->AppendPartition(dynamic), 0u);
  dynamic->SetVolumeSize(10000);  // the volume reaches past this piece

  IF_Stub::_IB_Reg elsewhere{};
  elsewhere.start = 63;
  elsewhere.size = 1000;
  elsewhere.sectorSize = 4096;
  const std::string path = dir_ + "/backup.qfi";
  {
    Index index(path, IF_Stub::IF_WRITE);
    ASSERT_EQ(index.status, JRV_OK);
    ASSERT_EQ(IF_Stub::IF_WritePart(index.file, basic, nullptr, 0x1234, 0x5678), JRV_OK);
    ASSERT_EQ(IF_Stub::IF_WritePart(index.file, dynamic, &elsewhere, 7, 0), JRV_OK);
    ASSERT_EQ(IF_Stub::IF_SaveLoadIndexSign(true, index.file, 0x0123456789ABCDEF), JRV_OK);
    ASSERT_EQ(IF_Stub::IF_SaveLoadIndexSign(true, index.file, 0), JRV_OK);
  }
  // The reader prints the GUID's high half first, so 0x1234 and 0x5678 appear as 0000567800001234;
  // the lone half 7 of the second record comes out as zeros. One Sig line is expected, since the
  // signature 0 stores nothing.
  EXPECT_EQ(ReadRecords(path),
            PartLine(basic, 8192, "0000567800001234", "2048 8192 512 same") +
                PartLine(dynamic, 10000, "0000000000000000", "63 1000 4096 other") +
                "Sig: 0123456789abcdef\nok\n");
}

TEST_F(IndexRecordsOfModel, AnEmptyPathNamesTheIndexBesideTheContainer) {
  VX_NEED_TOOLS("python3");
  const std::string container = dir_ + "/disk.vhd";
  Sh("printf container > " + vxtest::ShellQuote(container));
  struct Case {
    const char* what;
    bool onContainer;
    uint32_t kind;
    JRV_STATUS expected;
  };
  // The row that succeeds comes last: it creates disk.qfi, and the rows before it check that no
  // such file exists.
  const Case cases[] = {
      {"a partition on no container", false, VDL_FILE, JRV_E_INDEX_NO_CONTAINER},
      {"a container on an ESX host", true, VDL_ESX, JRV_E_NOT_IMPLEMENTED},
      {"a container of the remote agent", true, VDL_REMOTE_AGENT, JRV_E_NOT_IMPLEMENTED},
      {"a container file", true, VDL_FILE, JRV_OK},
  };
  uint32_t number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDisk* disk = AddDisk(number++);
    CPartition* p = AddPrimary(disk, 0x07, 2048, 10239);
    if (c.onContainer) {
      dprms_ params{};
      disk->GetDiskParams(&params);
      params.flags = static_cast<uint32_t>(params.flags) | DPRM_FLAG_VIRTUAL;
      disk->SetDiskParams(params);
      // The locator a connected container's disk keeps.
      _VIRTUAL_DRIVE_LOCATOR& where = const_cast<_DISK_INFO&>(disk->CachedInfo()).locator;
      where.kind = c.kind;
      std::strncpy(where.file.path, container.c_str(), sizeof where.file.path - 1);
    }
    CFileRWBlock* block = nullptr;
    // The path is empty, so the name has to come from the container: disk.vhd gives disk.qfi, with
    // the extension replaced and not added to. Opening it writable creates the file.
    EXPECT_EQ(IF_Stub::IF_GetRWBlock(p, "", nullptr, nullptr, &block, {.writable = true}),
              c.expected);
    EXPECT_EQ(block != nullptr, c.expected == JRV_OK);
    // Closed before the same file is opened again through IF_GetFile; in a refused row the block
    // is null and the delete does nothing.
    delete block;
    EXPECT_EQ(std::filesystem::exists(dir_ + "/disk.qfi"), c.expected == JRV_OK);
    if (c.expected != JRV_OK) continue;

    // The file record of an empty path opens that index as an index file.
    _STUB_FILE_INFO beside;
    std::memset(&beside, 0, sizeof beside);
    CFileRWBlock* indexBlock = nullptr;
    OMVL::CIndexFile* index = nullptr;
    ASSERT_EQ(IF_Stub::IF_GetFile(man_, p, &beside, IF_Stub::IF_WRITE, &indexBlock, &index),
              JRV_OK);
    EXPECT_EQ(IF_Stub::IF_WritePart(index, p, nullptr, 0, 0), JRV_OK);
    index->Release();
    delete indexBlock;
    EXPECT_EQ(ReadRecords(dir_ + "/disk.qfi"),
              PartLine(p, 8192, "0000000000000000", "2048 8192 512 same") + "ok\n");
  }
  EXPECT_EQ(Sh("cat " + vxtest::ShellQuote(container)), "container");
  EXPECT_FALSE(std::filesystem::exists(container + ".qfi"));
}

TEST_F(IndexRecordsOfModel, TheSourceOfABackupPartitionIsFoundThroughItsRecord) {
  CPartition* target = AddPrimary(AddDisk(0), 0x07, 2048, 10239);   // inside the backup
  CPartition* source = AddPrimary(AddDisk(1), 0x07, 20480, 28671);  // on the computer
  IF_Stub::_IB_Reg stranger = RegOf(source);
  // Apart from the disk number this is the same block as the real source, so the number alone
  // makes the lookup fail.
  stranger.id.diskNumber = 9;  // no disk of this computer
  // With neither a source nor `older` the index is created and left without records. Fatal checks
  // in a lambda end the lambda, not the test.
  const auto write = [&](const std::string& name, const IF_Stub::_IB_Reg* from, bool older) {
    Index index(dir_ + "/" + name, IF_Stub::IF_WRITE);
    ASSERT_EQ(index.status, JRV_OK);
    if (older) AppendOlderPartRecord(index.file, 2048);
    if (from) {
      ASSERT_EQ(IF_Stub::IF_WritePart(index.file, target, from, 0, 0), JRV_OK);
    }
  };
  const IF_Stub::_IB_Reg fromSource = RegOf(source);
  write("base.qfi", &fromSource, false);
  write("empty.qfi", nullptr, false);
  write("older.qfi", nullptr, true);
  write("stranger.qfi", &stranger, false);

  struct Case {
    const char* what;
    const char* index;
    uint16_t options;
    bool withManager, withOut;
    JRV_STATUS expected;
    CPartition* found;
  };
  const Case cases[] = {
      {"the target's record", "base.qfi", INC_BASE_INDEX, true, true, JRV_OK, source},
      {"only the record looked for", "base.qfi", INC_BASE_INDEX, true, false, JRV_OK, nullptr},
      {"no source index named", "base.qfi", 0, true, true, JRV_E_BAD_PARAMETER, nullptr},
      {"an empty index", "empty.qfi", INC_BASE_INDEX, true, true, JRV_E_INDEX_NO_BLOCK, nullptr},
      {"only older records", "older.qfi", INC_BASE_INDEX, true, true, JRV_E_INDEX_TOO_OLD, nullptr},
      {"no manager to look the source up", "base.qfi", INC_BASE_INDEX, false, true,
       JRV_E_NO_STUB_MANAGER, nullptr},
      // The manager's own answer for an identifier that names no disk.
      {"a source the computer lacks", "stranger.qfi", INC_BASE_INDEX, true, true,
       JRV_E_DISK_NOT_INITED, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto request = std::make_unique<_MAKE_INCREMENT_INFO>();
    std::memset(request.get(), 0, sizeof *request);
    // The path is filled in for the row with options 0 as well, so it is the absent INC_BASE_INDEX
    // that gets that row refused.
    request->options = c.options;
    std::strncpy(request->baseIndex.path, (dir_ + "/" + c.index).c_str(),
                 sizeof request->baseIndex.path - 1);
    CPartition* found = target;  // cleared by every call
    EXPECT_EQ(IF_Stub::IF_GetSrcPart(c.withManager ? man_ : nullptr, c.withOut ? &found : nullptr,
                                     target, request.get()),
              c.expected);
    // Starting from target makes both outcomes visible: a failing call has to put null there, and
    // a call given no out pointer cannot touch it.
    EXPECT_EQ(found, c.withOut ? c.found : target);
  }
}

// The boot correction of a restored Windows partition: its registry names
// the volume where the backup's source lay; the correction names its new
// place.
class BootCorrectFromIndex : public vxscan::ScanTest {
 protected:
  // 0x1F00000 bytes are 31 MiB, which makes this sector 63488.
  static constexpr uint64_t kOldStart = 0x1F00000 / 512;  // where the backup was made

  void SetUp() override {
    ScanTest::SetUp();
    // The base's set-up may have skipped or failed; carrying on would work on a fixture that is
    // not ready.
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("hivexget", "ntfscat", "mkntfs", "flock");
    image_ = dir_ / "disk.img";
    ASSERT_EQ(vxscan::MakeWindowsDemo("", image_), "");
    const vxscan::WindowsPlace place = vxscan::ReadWindowsPlace(image_);
    first_ = place.first;
    last_ = place.last;
    signature_ = place.signature;
    ASSERT_GT(last_, first_);
  }
  void TearDown() override {
    // A fatal check between switching writing on and off leaves the helper early; as the switch is
    // static, it is reset here before the next test.
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  // The registry names the volume at the backup's old place, as a restore
  // leaves it.
  void NameTheOldPlace() {
    Scan({image_}, false);
    CBaseObj::m_writeEnable = 1;
    NTSearcher searcher(0);
    ASSERT_EQ(searcher.SearchForNTs(Disk(0), NtSearchOptions{.skipAccessCheck = true}), 1u);
    __ChangeRefItem r;
    std::memset(&r, 0, sizeof r);
    // Disk signature and length are equal on both sides, so the start is the one thing that
    // changes: first_ becomes kOldStart, both counted in bytes. This is the reverse of what the
    // boot correction has to do later.
    r.Src.diskMbrID = r.Dst.diskMbrID = signature_;
    r.Src.partStartBytes = first_ * 512;
    r.Dst.partStartBytes = kOldStart * 512;
    r.Src.partLengthBytes = r.Dst.partLengthBytes = (last_ - first_ + 1) * 512;
    CPartition* windows = Disk(0)->GetPartByStart(first_);
    ASSERT_NE(windows, nullptr);
    ASSERT_TRUE(searcher.Reg_CorrectForPart(windows, &r, RegFixTarget{}));
    CBaseObj::m_writeEnable = 0;
    Close();
  }

  // The backup's index: its partition lay at first_ in the backup and came
  // from kOldStart on the computer.
  void WriteIndex(const std::string& path, bool older) {
    Scan({image_}, false);
    CPartition* windows = Disk(0)->GetPartByStart(first_);
    ASSERT_NE(windows, nullptr);
    Index index(path, IF_Stub::IF_WRITE);
    ASSERT_EQ(index.status, JRV_OK);
    // The older record carries the right start, so its generation is the one reason for passing it
    // over.
    if (older) {
      AppendOlderPartRecord(index.file, first_);
    } else {
      IF_Stub::_IB_Reg source{};
      source.id.mbrId = signature_;
      source.start = kOldStart;
      source.size = last_ - first_ + 1;
      source.sectorSize = 512;
      ASSERT_EQ(IF_Stub::IF_WritePart(index.file, windows, &source, 0, 0), JRV_OK);
    }
    Close();
  }

  // What the hive's C: value names: "old", "new" or something else.
  std::string Named() {
    const std::string part = dir_ / "windows.part";
    // The hive is read with outside tools: the partition is cut out of the image, ntfscat takes
    // the system hive from it and hivexget prints the value, so the engine does not judge its own
    // work.
    EXPECT_TRUE(vxtest::ExtractRange(image_, first_ * 512, (last_ - first_ + 1) * 512, part));
    Sh("ntfscat '" + part + "' Windows/system32/config/system > '" + part + ".system'");
    std::string data;
    vxtest::RunCommand("hivexget '" + part + ".system' '\\MountedDevices' '\\DosDevices\\C:'",
                       &data);
    const auto form = [&](uint64_t offset) {
      // For an MBR disk the value is 12 bytes, little-endian: 4 of disk signature, then the
      // partition's start in bytes as 8. For the old place those 8 hold 0x1F00000.
      std::string f(12, '\0');
      le::put<uint32_t>(reinterpret_cast<uint8_t*>(f.data()), signature_);
      le::put<uint64_t>(reinterpret_cast<uint8_t*>(f.data()) + 4, offset);
      return f;
    };
    return data == form(kOldStart * 512) ? "old" : data == form(first_ * 512) ? "new" : "other";
  }

  JRV_STATUS Correct(const std::string& indexPath) {
    Scan({image_}, false);
    CPartition* windows = Disk(0)->GetPartByStart(first_);
    EXPECT_NE(windows, nullptr);
    _STUB_FILE_INFO index;
    std::memset(&index, 0, sizeof index);
    std::strncpy(index.path, indexPath.c_str(), sizeof index.path - 1);
    // Writing is on for the run alone, and the disk is closed before the answer is returned, so
    // the image can be read afterwards.
    CBaseObj::m_writeEnable = 1;
    const JRV_STATUS rc = CBootCorrection(windows).Run(windows, &index, 1);
    CBaseObj::m_writeEnable = 0;
    Close();
    return rc;
  }

  std::string image_;
  uint64_t first_ = 0, last_ = 0;
  uint32_t signature_ = 0;
};

TEST_F(BootCorrectFromIndex, TheRegistryMovesFromTheRecordsSourceToThePartition) {
  NameTheOldPlace();
  // Fatal, since a registry that already named the new place would let the last check pass without
  // a correction.
  ASSERT_EQ(Named(), "old");
  const std::string index = dir_ / "backup.qfi";
  WriteIndex(index, false);
  EXPECT_EQ(Correct(index), JRV_OK);
  EXPECT_EQ(Named(), "new");
}

TEST_F(BootCorrectFromIndex, AnIndexWithoutTheRecordLeavesTheRegistry) {
  NameTheOldPlace();
  struct Case {
    const char* what;
    bool write, older;
    JRV_STATUS expected;
  };
  // Both rows use the image prepared once above: a refused correction changes nothing, so the
  // second finds it as the first did.
  const Case cases[] = {
      {"only an older record", true, true, JRV_E_INDEX_TOO_OLD},
      {"no record", false, false, JRV_E_INDEX_NO_BLOCK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string index = dir_ / (std::string(c.what) + ".qfi");
    if (c.write) {
      WriteIndex(index, c.older);
    } else {
      // Opens an index without adding a record; the end of the scope closes it before the
      // correction reads it.
      Index made(index, IF_Stub::IF_WRITE);
      ASSERT_EQ(made.status, JRV_OK);
    }
    // Taken after the index is made, so that the comparison covers the correction alone.
    const std::string before = vxtest::FileDigest(image_);
    EXPECT_EQ(Correct(index), c.expected);
    EXPECT_EQ(vxtest::FileDigest(image_), before);
    EXPECT_EQ(Named(), "old");
  }
}

}  // namespace ifstub_test
