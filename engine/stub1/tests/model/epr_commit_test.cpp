// SPDX-License-Identifier: GPL-2.0-or-later
// The chain of extended boot records that the extended partition writes:
// after the chain on disk is wiped, CommitNew writes one that sfdisk and
// mmls read back as the table sfdisk made, in every variant of the two
// settings; after logicals are added, removed and resized the chain stays
// one that sfdisk -V accepts. Each record goes back where the table had
// it, or where a partition was told it lies, as long as that place fits.
#include <gtest/gtest.h>

#include "engine/stub1/tests/arc/mbrlogicals_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"

namespace epr_commit_test {

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

constexpr char kLayout[] =
    "label: dos\\nlabel-id: 0x0badcafe\\n"
    "start=2048, size=8192, type=7\\n"
    "start=24576, size=86016, type=5\\n"
    "start=26624, size=8192, type=7, bootable\\n"
    "start=45056, size=8192, type=83\\n"
    "start=69632, size=8192, type=c\\n";

struct Row {
  uint64_t start, end;
  std::string description;
  bool operator==(const Row& o) const {
    return start == o.start && end == o.end && description == o.description;
  }
};
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << r.start << "-" << r.end << " " << r.description;
}

std::vector<Row> MmlsData(const std::string& image) {
  std::vector<Row> out;
  for (const auto& r : vxscan::MmlsPartitions(image))
    out.push_back({r.start, r.end, r.description});
  return out;
}

std::string Dump(const std::string& image) {
  std::string text;
  for (const auto& p : vxscan::SfdiskDump(image))
    text += std::to_string(p.number) + ":" + std::to_string(p.start) + "+" +
            std::to_string(p.size) + ":" + p.type + (p.bootable ? "*" : "") + "\n";
  return text;
}

bool SfdiskClean(const std::string& image, std::string* text) {
  *text = Sh("sfdisk -V '" + image + "'");
  return text->find("No errors detected") != std::string::npos;
}

class EprCommit : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    image_ = Image("ebr.img", 64ull << 20);
    int st = 0;
    const std::string out = Sh("printf '" + std::string(kLayout) +
                                   "' | sfdisk --no-reread --no-tell-kernel '" + image_ + "'",
                               &st);
    ASSERT_EQ(st, 0) << out;
    Sh("cp --sparse=always '" + image_ + "' '" + image_ + ".orig'");
    dump_ = Dump(image_);
    mmls_ = MmlsData(image_);
    ASSERT_EQ(mmls_.size(), 4u);
  }

  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  // Scans the disk (writing nothing), then allows the writes that follow.
  CExtendedPartition* ScanForWriting() {
    Scan({image_});
    EXPECT_EQ(Writes(), 0u);
    for (auto* g : guards_) g->failWrites = false;
    CDisk* disk = Disk(0);
    return disk ? disk->GetExtended() : nullptr;
  }

  // Zeroes every boot record of the chain on the disk behind the model's
  // back, so that only CommitNew can make sfdisk see the logicals again.
  void WipeChain() {
    for (const uint64_t sector : {24576, 43008, 67584})
      Sh("dd if=/dev/zero of='" + image_ + "' bs=512 seek=" + std::to_string(sector) +
         " count=1 conv=notrunc status=none");
    ASSERT_EQ(vxscan::SfdiskDump(image_).size(), 2u);
  }

  std::string image_, dump_;
  std::vector<Row> mmls_;
};

TEST_F(EprCommit, RewritesAChainThatReadsBackAsTheOriginalInEveryVariant) {
  const struct { uint32_t fakedFirst, linkToEnd; } variants[] = {{1, 0}, {0, 0}, {1, 1}, {0, 1}};
  for (const auto& v : variants) {
    SCOPED_TRACE("faked first " + std::to_string(v.fakedFirst) + ", link to end " +
                 std::to_string(v.linkToEnd));
    Sh("cp --sparse=always '" + image_ + ".orig' '" + image_ + "'");
    CExtendedPartition* ext = ScanForWriting();
    ASSERT_NE(ext, nullptr);
    ext->SetFakedFirstEPR(v.fakedFirst);
    ext->SetLinkToExtendedEnd(v.linkToEnd);
    WipeChain();

    // While writing is off (a step is only simulated) nothing is written.
    EXPECT_EQ(ext->CommitNew(nullptr), JRV_OK);
    EXPECT_EQ(Writes(), 0u);

    CBaseObj::m_writeEnable = 1;
    EXPECT_EQ(ext->CommitNew(nullptr), JRV_OK);
    CBaseObj::m_writeEnable = 0;
    Close();
    EXPECT_EQ(Dump(image_), dump_);
    EXPECT_EQ(MmlsData(image_), mmls_);
    std::string text;
    EXPECT_TRUE(SfdiskClean(image_, &text)) << text;
    // The first sector of the extended partition is a boot record either
    // way: a link only (faked first) or the first logical's own.
    const auto sector = vxscan::ReadAt(image_, 24576ull * 512, 512);
    ASSERT_EQ(sector.size(), 512u);
    const uint8_t* head = sector.data();
    EXPECT_EQ(head[510], 0x55);
    EXPECT_EQ(head[511], 0xAA);
    EXPECT_EQ(head[0x1BE + 4], v.fakedFirst ? 0x00 : 0x07);
    EXPECT_EQ(head[0x1CE + 4], 0x05);
  }
}

TEST_F(EprCommit, LinkEntriesCoverTheNextLogicalOrRunToTheExtendedEnd) {
  for (const uint32_t linkToEnd : {0u, 1u}) {
    Sh("cp --sparse=always '" + image_ + ".orig' '" + image_ + "'");
    CExtendedPartition* ext = ScanForWriting();
    ASSERT_NE(ext, nullptr);
    ext->SetFakedFirstEPR(0);
    ext->SetLinkToExtendedEnd(linkToEnd);
    CBaseObj::m_writeEnable = 1;
    EXPECT_EQ(ext->CommitNew(nullptr), JRV_OK);
    CBaseObj::m_writeEnable = 0;
    Close();
    // The link of the first boot record: to the second logical's record.
    const auto bytes = vxscan::ReadAt(image_, 24576ull * 512, 512);
    ASSERT_EQ(bytes.size(), 512u);
    const uint8_t* link = bytes.data() + 0x1CE;
    const uint32_t relative = le::u32(link + 8), count = le::u32(link + 12);
    const uint64_t next = 24576 + relative;
    EXPECT_LT(next, 45056u);
    EXPECT_GT(next, 34815u);
    EXPECT_EQ(next + count - 1, linkToEnd ? 110591u : 53247u);
  }
}

// sfdisk put each record one MiB in front of its logical; the disk's own
// rule would put the later ones elsewhere. Written again, they come back
// to sfdisk's places, and the distance to each record is the logical's
// relative sector.
TEST_F(EprCommit, EachRecordGoesBackWhereTheTableHadIt) {
  CExtendedPartition* ext = ScanForWriting();
  ASSERT_NE(ext, nullptr);
  ext->SetFakedFirstEPR(0);
  CDisk* disk = Disk(0);
  for (const uint64_t start : {26624, 45056, 69632}) {
    CPartition* p = disk->GetPartByStart(start);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetEPRSector(), start - 2048) << start;
    EXPECT_EQ(p->GetRelativeSector(), 2048u) << start;
  }
  WipeChain();
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(ext->CommitNew(nullptr), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(mbrlogicals::EbrChain(image_), (std::vector<uint64_t>{24576, 43008, 67584}));
  EXPECT_EQ(Dump(image_), dump_);
  std::string text;
  EXPECT_TRUE(SfdiskClean(image_, &text)) << text;
}

// A place given to the second logical (34816 to 45055 lie between the first
// logical and it) is taken only inside that gap; anywhere else the disk's
// rule places the record, and the sector given stays as it was.
TEST_F(EprCommit, AGivenPlaceIsTakenOnlyBetweenThePreviousLogicalAndItsOwn) {
  const struct {
    const char* name;
    uint64_t place;
    bool taken;
  } cases[] = {
      {"inside the gap", 40000, true},
      {"right behind the previous logical", 34816, true},
      {"right in front of its logical", 45055, true},
      {"on the previous logical's last sector", 34815, false},
      {"inside the previous logical", 30000, false},
      {"its own first sector", 45056, false},
      {"inside itself", 50000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sh("cp --sparse=always '" + image_ + ".orig' '" + image_ + "'");
    Sh("head -c 512 /dev/urandom | dd of='" + image_ + "' bs=512 seek=" + std::to_string(c.place) +
       " conv=notrunc status=none");
    const auto before = vxscan::ReadAt(image_, c.place * 512, 512);
    CExtendedPartition* ext = ScanForWriting();
    ASSERT_NE(ext, nullptr);
    ext->SetFakedFirstEPR(0);
    CPartition* second = Disk(0)->GetPartByStart(45056);
    ASSERT_NE(second, nullptr);
    second->SetEPRSector(c.place);
    CBaseObj::m_writeEnable = 1;
    EXPECT_EQ(ext->CommitNew(nullptr), JRV_OK);
    CBaseObj::m_writeEnable = 0;
    const uint64_t relative = second->GetRelativeSector();
    Close();
    const std::vector<uint64_t> chain = mbrlogicals::EbrChain(image_);
    ASSERT_EQ(chain.size(), 3u);
    if (c.taken) {
      EXPECT_EQ(chain[1], c.place);
    } else {
      EXPECT_GT(chain[1], 34815u);
      EXPECT_LT(chain[1], 45056u);
      EXPECT_EQ(vxscan::ReadAt(image_, c.place * 512, 512), before);
    }
    EXPECT_EQ(relative, 45056 - chain[1]);
    EXPECT_EQ(Dump(image_), dump_);
    std::string text;
    EXPECT_TRUE(SfdiskClean(image_, &text)) << text;
  }
}

TEST_F(EprCommit, AChainWithALogicalAddedRemovedAndResizedStaysValid) {
  CExtendedPartition* ext = ScanForWriting();
  ASSERT_NE(ext, nullptr);
  CDisk* disk = Disk(0);
  // Remove the middle logical.
  ASSERT_EQ(ext->DeletePartition(disk->GetPartByStart(45056)), JRV_OK);
  // Shrink the first one.
  CPartition* first = disk->GetPartByStart(26624);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->SetStartEnd(26624, 30719, 0), JRV_OK);
  // Add one at the start of the free block behind the last.
  CPartition* tail = ext->GetLastPartition();
  ASSERT_TRUE(tail && tail->IsFreeSpace());
  CPartition* added = nullptr;
  ASSERT_EQ(
      ext->CreatePartition(0x83, 0, 8192, tail, &added, PartitionPlacement{.atBlockStart = true}),
      JRV_OK);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->GetStart(), 79872u);
  EXPECT_EQ(added->GetEnd(), 79872u + 8191);
  for (CPartition* p = ext->GetFirstPartition(); p; p = ext->GetNextPartition(p))
    EXPECT_FALSE(p->IsError()) << p->GetStart();

  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(ext->CommitNew(nullptr), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  std::string text;
  EXPECT_TRUE(SfdiskClean(image_, &text)) << text;
  EXPECT_EQ(Dump(image_),
            "1:2048+8192:7\n2:24576+86016:5\n5:26624+4096:7*\n6:69632+8192:c\n"
            "7:79872+8192:83\n");
}

// A logical that starts right behind the one before it leaves no sector
// for its boot record: writing the chain would put that record on the
// last sector of the other logical. The model marks it, and the disk then
// refuses to commit.
TEST_F(ScanTest, ALogicalWithoutRoomForItsBootRecordIsAnError) {
  const std::string image = Image("tight.img", 64ull << 20);
  int st = 0;
  Sh("printf 'label: dos\\nstart=24576, size=86016, type=5\\nstart=26624, size=8192, type=7\\n"
     "start=45056, size=8192, type=83\\n' | sfdisk --no-reread --no-tell-kernel '" +
         image + "'",
     &st);
  ASSERT_EQ(st, 0);
  Scan({image});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  CExtendedPartition* ext = disk->GetExtended();
  ASSERT_NE(ext, nullptr);
  CPartition* second = disk->GetPartByStart(45056);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->IsError());
  EXPECT_TRUE(disk->IsCommitEnabled());
  // Grow the first logical up to the sector before the second.
  CPartition* first = disk->GetPartByStart(26624);
  ASSERT_EQ(first->SetStartEnd(26624, 45055, 0), JRV_OK);
  EXPECT_TRUE(second->IsError());
  EXPECT_FALSE(disk->IsCommitEnabled());
  Close();
  EXPECT_EQ(Writes(), 0u);
}

}  // namespace

}  // namespace epr_commit_test
