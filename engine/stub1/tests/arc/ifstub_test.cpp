// SPDX-License-Identifier: GPL-2.0-or-later
// A backup's index records on the demo disk: the partition record of a
// partition describes it (and its source) as the backups find it again,
// records are found by the archive GUID or by the start, older record
// generations change the answer, and signatures are stamped and checked.
// Then the boot correction of a restored Windows partition takes the old
// identity from such a record and moves the registry's references to the
// partition's place (hivexget judges the hive).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "compat/omvl/omvl_indexfile.h"
#include "engine/api/stubfileinfo.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/copy/bootcorrection.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/windemo.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"

namespace {

using vxscan::kDemoEnd;
using vxscan::kDemoWin;
using vxscan::Sh;

// An index file on a host path, open for the length of a scope.
struct Index {
  CFileRWBlock* block = nullptr;
  OMVL::CIndexFile* file = nullptr;
  JRV_STATUS status = JRV_OK;
  Index(const std::string& path, IF_Stub::IF_FMODE mode) {
    _STUB_FILE_INFO info;
    std::memset(&info, 0, sizeof info);
    std::strncpy(info.path, path.c_str(), sizeof info.path - 1);
    status = IF_Stub::IF_GetFile(nullptr, nullptr, &info, mode, &block, &file);
  }
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;
  ~Index() {
    if (file) file->Release();
    delete block;
  }
};

// A partition record as an older program wrote it.
void AppendOlderPartRecord(OMVL::CIndexFile* index, uint64_t start) {
  auto r = std::make_unique<IF_Stub::IB_Part>();
  std::memcpy(r->head.tag, "Prt:", 4);
  r->date = IF_Stub::kPartRecordDate - 1;
  r->own.start = start;
  ASSERT_EQ(index->Append(r.get(), sizeof *r, OMVL::INDEX_APPEND_FLUSH, nullptr), 0u);
}

class IndexRecords : public vxscan::ScanTest {};

TEST_F(IndexRecords, APartitionRecordDescribesThePartitionAndIsFoundByGuidOrStart) {
  Scan({DemoImage()});
  CPartition* windows = Disk(0)->GetPartByStart(kDemoWin);
  ASSERT_NE(windows, nullptr);
  const std::string path = dir_ / "backup.qfi";
  {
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
  EXPECT_EQ(uint32_t{found->head.payload}, 5238u);
  EXPECT_EQ(uint32_t{found->date}, IF_Stub::kPartRecordDate);
  EXPECT_EQ(uint64_t{found->own.start}, kDemoWin);
  EXPECT_EQ(uint64_t{found->own.size}, kDemoEnd + 1 - kDemoWin);
  EXPECT_EQ(uint32_t{found->own.sectorSize}, 512u);
  EXPECT_EQ(uint64_t{found->own.id.partStart}, kDemoWin);
  EXPECT_EQ(uint32_t{found->guidLow} | uint32_t{found->guidHigh}, 0u);
  // Without a source block the record names the partition itself.
  EXPECT_EQ(std::memcmp(&found->source, &found->own, sizeof found->own), 0);

  IF_Stub::PartRecordMatch byGuid;
  byGuid.guidLow = 0x1234;
  byGuid.guidHigh = 0x5678;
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
    EXPECT_EQ(IF_Stub::IF_FindPart(index.file, match, found.get()), JRV_E_INDEX_NO_BLOCK);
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
  EXPECT_EQ(IF_Stub::IF_SaveLoadIndexSign(false, index.file, 98), JRV_E_INDEX_TOO_OLD);
  uint32_t length = 0, signatures = 0;
  index.file->Rewind();
  while (index.file->FindNext("Sig:", &length) == 0) ++signatures;
  EXPECT_EQ(signatures, 2u);
}

TEST_F(IndexRecords, FilesThatCannotBeIndexesAreRefused) {
  const std::string other = dir_ / "notes.txt";
  Sh("printf 'not an index' > '" + other + "'");
  for (IF_Stub::IF_FMODE mode : {IF_Stub::IF_READ, IF_Stub::IF_UPDATE}) {
    Index index(other, mode);
    EXPECT_EQ(index.status, JRV_E_NOT_AN_ARCHIVE);
    EXPECT_EQ(index.file, nullptr);
  }
  EXPECT_EQ(Sh("cat '" + other + "'"), "not an index");
  Index missing(dir_ / "missing.qfi", IF_Stub::IF_READ);
  EXPECT_NE(missing.status, JRV_OK);
  CFileRWBlock* block = nullptr;
  EXPECT_EQ(IF_Stub::IF_GetRWBlock(nullptr, "", nullptr, nullptr, &block, {}), JRV_E_FILE_IO);
  EXPECT_EQ(IF_Stub::IF_GetRWBlock(nullptr, nullptr, nullptr, nullptr, &block, {}),
            JRV_E_BAD_PARAMETER);
}

// The boot correction of a restored Windows partition: its registry names
// the volume where the backup's source lay; the correction names its new
// place.
class BootCorrectFromIndex : public vxscan::ScanTest {
 protected:
  static constexpr uint64_t kOldStart = 0x1F00000 / 512;  // where the backup was made

  void SetUp() override {
    ScanTest::SetUp();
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
    EXPECT_TRUE(vxtest::ExtractRange(image_, first_ * 512, (last_ - first_ + 1) * 512, part));
    Sh("ntfscat '" + part + "' Windows/system32/config/system > '" + part + ".system'");
    std::string data;
    vxtest::RunCommand("hivexget '" + part + ".system' '\\MountedDevices' '\\DosDevices\\C:'",
                       &data);
    const auto form = [&](uint64_t offset) {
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
      Index made(index, IF_Stub::IF_WRITE);
      ASSERT_EQ(made.status, JRV_OK);
    }
    const std::string before = vxtest::FileDigest(image_);
    EXPECT_EQ(Correct(index), c.expected);
    EXPECT_EQ(vxtest::FileDigest(image_), before);
    EXPECT_EQ(Named(), "old");
  }
}

}  // namespace
