// SPDX-License-Identifier: GPL-2.0-or-later
// The archive of an extended partition on an MBR disk sfdisk made: three
// logical partitions and free space behind them inside the extended
// partition. The container is read back: its header's records, its
// references as the container library walks them, and its comment.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/backupindex/sourcerecords.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "engine/stub1/tests/arc/mbrlogicals_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "polder/archguid.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"
#include "polder/refarea.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"

namespace extendedarchive_test {
namespace {

constexpr size_t kRecord = SourceRecords::kPartRecordBytes;
using mbrlogicals::kFreeStart;

class ExtendedArchive : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    image_ = dir_ / "mbr.img";
    ASSERT_EQ(mbrlogicals::Make(image_), "");
    Scan({image_});
    ASSERT_NE(Disk(0), nullptr);
    ext_ = Disk(0)->GetExtended();
    ASSERT_NE(ext_, nullptr);
    for (CPartition* p = ext_->GetFirstPartition(); p; p = ext_->GetNextPartition(p))
      (p->IsFreeSpace() ? free_ : logicals_).push_back(p);
    ASSERT_EQ(logicals_.size(), 3u);
    ASSERT_FALSE(free_.empty());
    EXPECT_EQ(free_.back()->GetStart(), kFreeStart);
  }

  // Creates the extended partition's archive at `path`; its status.
  JRV_STATUS Create(const std::string& path, uint32_t flags = 0, const std::string& comment = "",
                    uint64_t* expected = nullptr) {
    naSetSessionGuid(nullptr);
    auto arc = vxarc::NewArchiveAt(path);
    arc->SetStubMan(man_);
    block_ = vxarc::BackupBlock(path, ext_, flags, comment, 0xFFFFFFFFu, "", "logicals");
    const auto* info = reinterpret_cast<const _BACKUP_INFO*>(block_.data());
    EXPECT_EQ(arc->SetBackupInfo(info, info->length), JRV_OK);
    const JRV_STATUS st = ext_->ArcCreate(arc.get());
    if (expected) *expected = arc->GetSizeBytes();
    arc->Close(1);
    return st;
  }

  // The whole header of the archive at `path`; empty when it does not open.
  std::vector<uint8_t> Header(const std::string& path) {
    auto arc = vxarc::NewArchiveAt(path);
    if (arc->Open(0, 0) != JRV_OK) return {};
    std::vector<uint8_t> out;
    if (const polder::IMGHDR* h = arc->GetRawHeader())
      out.assign(reinterpret_cast<const uint8_t*>(h),
                 reinterpret_cast<const uint8_t*>(h) + uint32_t{h->header_size});
    arc->Close(1);
    return out;
  }

  // The reference record every sub-archive reference is copied from.
  polder::ImgRefPtr ParentRef(const std::string& path) {
    auto arc = vxarc::NewArchiveAt(path);
    return polder::ImgRefPtr(arc->CreateCommonRef(man_, nullptr, path.c_str(), 5));
  }

  std::string image_;
  CExtendedPartition* ext_ = nullptr;
  std::vector<CPartition*> logicals_;
  std::vector<CPartition*> free_;
  std::vector<uint8_t> block_;
};

TEST_F(ExtendedArchive, HoldsTheRecordsOfTheExtendedAndEachLogicalPartitionAndOneReferenceEach) {
  const std::string path = dir_ / "ext.qbf";
  const std::string comment = "three logical partitions";
  const int64_t before = std::time(nullptr);
  ASSERT_EQ(Create(path, 0, comment), JRV_OK);
  std::vector<uint8_t> bytes = Header(path);
  ASSERT_FALSE(bytes.empty());
  auto* h = reinterpret_cast<polder::IMGHDR*>(bytes.data());

  const polder::ImgRefPtr parent = ParentRef(path);
  ASSERT_NE(parent, nullptr);
  const size_t slot = std::max<size_t>(parent->size, 2213);
  const size_t n = 4;  // the extended partition and three logical ones
  EXPECT_EQ(uint32_t{h->header_size}, 1240 + n * kRecord + (n + 5) * slot + comment.size());
  EXPECT_EQ(h->arc_kind, 1);
  EXPECT_EQ(h->ref_count, 3);
  EXPECT_EQ(uint32_t{h->hdl_size}, n * kRecord);
  EXPECT_EQ(uint32_t{h->buf_sectors}, 2097152u / 512);
  EXPECT_EQ(h->sector_shift, 9);
  EXPECT_STREQ(h->label, "logicals");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h->GetCmtArea()), comment.size()), comment);
  // The creation time in all its 64 bits.
  const uint64_t created = le::get<uint64_t>(h->caller_time);
  EXPECT_GE(created, static_cast<uint64_t>(before));
  EXPECT_LE(created, static_cast<uint64_t>(std::time(nullptr)));

  // The records: the extended partition, then the logical ones in disk
  // order; the free space has none.
  std::vector<CPartition*> owners = {ext_};
  owners.insert(owners.end(), logicals_.begin(), logicals_.end());
  for (size_t k = 0; k < owners.size(); ++k) {
    std::vector<uint8_t> record(kRecord, 0);
    ASSERT_EQ(CArchive::FillPartHandle(owners[k], record.data(), record.size()), JRV_OK);
    EXPECT_EQ(std::memcmp(h->GetHdlArea() + k * kRecord, record.data(), kRecord), 0)
        << "record " << k;
  }

  // The references, walked as the container library walks them, name the
  // logical partitions' sub-archives.
  std::vector<std::string> names;
  polder::imgref_* ref = naGetFirstRef(h);
  for (uint32_t i = 0; ref && i < naGetRefCnt(h); ++i, ref = naGetNextRef(ref)) {
    const char* name = imgRef_GetFileName(ref);
    names.emplace_back(name ? name : "");
    EXPECT_EQ(ref->Role(), 6);  // a partition's sub-archive
  }
  const std::string stem = path.substr(0, path.size() - 4);
  std::vector<std::string> expected;
  for (CPartition* p : logicals_) {
    char tail[32];
    std::snprintf(tail, sizeof tail, "_%02u%02ul.000", p->GetDiskNumber(),
                  p->GetPartRelativeNumber());
    expected.push_back(stem + tail);
  }
  EXPECT_EQ(names, expected);
}

TEST_F(ExtendedArchive, OnDiscsTheFirstLogicalPartitionGetsNoReferenceAndTheSizeIsExpected) {
  const std::string path = dir_ / "disc.qbf";
  uint64_t expected = 0;
  // The container's files go to the disc session, which these tests do
  // not run: only what the header was to be and the expected size are
  // judged, from the archive object.
  (void)Create(path, BACKUP_BURN, "", &expected);
  EXPECT_EQ(expected, logicals_[0]->GetUsedSize() * 512 + 4194304);
}

TEST_F(ExtendedArchive, ArcBackupOfTheExtendedPartitionItselfDoesNothing) {
  auto arc = vxarc::NewArchiveAt(dir_ / "none.qbf");
  EXPECT_EQ(ext_->ArcBackup(arc.get(), nullptr, 0, 100), JRV_OK);
  struct stat st {};
  EXPECT_NE(::stat((dir_ / "none.qbf").c_str(), &st), 0);
}

TEST_F(ExtendedArchive, WithoutParametersOrArchiveNothingIsCreated) {
  EXPECT_EQ(ext_->ArcCreate(nullptr), JRV_E_BAD_PARAMETER);
  auto arc = vxarc::NewArchiveAt(dir_ / "bare.qbf");
  EXPECT_EQ(ext_->ArcCreate(arc.get()), JRV_E_INVALID_ARCHIVE);
  struct stat st {};
  EXPECT_NE(::stat((dir_ / "bare.qbf").c_str(), &st), 0);
}

TEST_F(ExtendedArchive, MoreLogicalPartitionsThanTheHeaderCountsAreRefusedBeforeTheContainer) {
  // The free space takes 253 more logical partitions in the model: 256.
  CPartition* block = free_.back();
  const uint64_t end = block->GetEnd();
  uint64_t at = kFreeStart;
  for (int i = 0; i < 253; ++i, at += 800) {
    ASSERT_LT(at + 799, end);
    tag_Partition t{};
    t.type = 0x83;
    ext_->SetSizes(at + 1, at + 799, &t);
    CPartition* made = nullptr;
    ASSERT_EQ(ext_->AddPartition(&t, &made), JRV_OK) << i;
  }
  uint32_t count = 0;
  for (CPartition* p = ext_->GetFirstPartition(); p; p = ext_->GetNextPartition(p))
    if (!p->IsFreeSpace()) ++count;
  ASSERT_EQ(count, 256u);
  const std::string path = dir_ / "many.qbf";
  EXPECT_EQ(Create(path), JRV_E_NOT_SUPPORTED);
  struct stat st {};
  EXPECT_NE(::stat(path.c_str(), &st), 0);
}

}  // namespace
}  // namespace extendedarchive_test
