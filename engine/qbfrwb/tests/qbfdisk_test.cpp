// SPDX-License-Identifier: GPL-2.0-or-later
// An archive set opened as a read-only disk: a small FAT disk made by
// sfdisk and mkfs.fat is split the way a backup keeps it (one file per
// partition, the rest in a template), opened again, and read back equal
// to the disk it came from, judged by cmp, sfdisk and fsck.fat.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/fdisk/fdiskstatus.h"
#include "engine/qbfrwb/src/qbfrwb.h"
#include "engine/qbfrwb/tests/qbftesthost.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace {

// A shell script builds the source image once per suite and cuts its two partitions out into
// files; before each test, SetUp saves the rest of the image as a template in `templ`. A test
// first calls OpenSaved, which loads that template, attaches a FilePart per partition and sets
// `disk`, the pointer that Read works through. Sectors inside a slice are then answered by its
// FilePart, the others by the template's store. TearDown destroys the disk and expects no memory
// of `mm` to be left, so each test checks for leaks too.
constexpr uint32_t kSector = 512;
constexpr uint64_t kDiskSectors = 16384;  // 8 MiB
// Both numbers count sectors: p1 covers 2048 to 10239, the gap 10240 to 12287, p2 12288 to 14335
// and the tail 14336 to 16383. The script in SetUpTestSuite spells out the same numbers, so the
// two must change together.
struct Slice {
  const char* name;
  uint64_t start, size;
};
// p1 FAT, then a gap, p2 raw bytes, then an unpartitioned tail.
constexpr Slice kSlices[] = {{"disk_p1.qbf", 2048, 8192}, {"disk_p2.qbf", 12288, 2048}};

// A partition archive as the disk sees it: the partition's sectors, kept in
// a file of their own.
class FilePart : public QBF::QbfPart {
 public:
  FilePart(std::string name, std::string path) : m_name(std::move(name)), m_path(std::move(path)) {}
  const polder::IMGHDR* GetHdr() override { return nullptr; }
  const char* GetName() override { return m_name.c_str(); }
  uint32_t GetNumberOfFiles() override { return 1; }
  const char* GetFileName(uint32_t index) override { return index ? nullptr : m_path.c_str(); }
  uint32_t GetFileInfo(uint32_t, QBF::QbfFileInfo* info) override {
    *info = QBF::QbfFileInfo{};
    return 0;
  }
  void Destroy() override { delete this; }
  uint32_t WriteSectors(uint64_t, const void*, uint32_t) override {
    return qbftest::kServiceFailure;
  }
  // `first` counts from the start of the partition, not of the disk: disk sector 12290 is sector 2
  // of disk_p2.qbf.
  uint32_t ReadSectors(uint64_t first, void* buffer, uint32_t count) override {
    ++reads;
    if (failReads) return qbftest::kServiceFailure;
    const auto bytes = vxtest::ReadFileBytes(m_path);
    // The cast keeps the product 64 bits wide; 8388608 sectors of 512 bytes would come to 0 in 32
    // bits and pass the check below.
    const uint64_t off = first * kSector, len = uint64_t(count) * kSector;
    if (off + len > bytes.size()) return qbftest::kServiceFailure;
    std::memcpy(buffer, bytes.data() + off, len);
    return 0;
  }
  // Static, so one switch reaches the parts the disk holds; it outlives a test, which is why SetUp
  // clears it.
  static inline bool failReads = false;
  static inline int reads = 0;

 private:
  ~FilePart() = default;
  std::string m_name, m_path;
};

class QbfDiskTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new vxtest::TempDir;
    image = dir->file("source.img");
    const std::string d = vxtest::ShellQuote(dir->path()), img = vxtest::ShellQuote(image);
    int rc = 0;
    // `exec 2>&1` brings error texts into `out`, and `set -e` stops at the first failing command.
    // Without conv=notrunc a dd into the image would cut off what lies behind the place it writes.
    // The partition files are cut from the finished image last, so they match it.
    const std::string out = vxtest::RunShell(
        "exec 2>&1; set -e; cd " + d +
            "; truncate -s 8M source.img;"
            " printf 'label: dos\\nstart=2048, size=8192, type=6\\nstart=12288, size=2048, "
            "type=83\\n'"
            " | sfdisk -q source.img;"
            " dd if=/dev/zero of=p1 bs=512 count=8192 status=none; mkfs.fat -F 12 -n QBFDISK p1 "
            ">/dev/null;"
            " printf 'hello\\n' > a.txt; seq 1 20000 > b.txt; mcopy -i p1 a.txt b.txt ::/;"
            " head -c 1048576 /dev/urandom > p2;"
            " dd if=p1 of=source.img bs=512 seek=2048 conv=notrunc status=none;"
            " dd if=p2 of=source.img bs=512 seek=12288 conv=notrunc status=none;"
            // bytes in the gap and the tail that only the template holds
            " printf 'GAPDATA' | dd of=source.img bs=1 seek=$((10240*512+100)) conv=notrunc "
            "status=none;"
            " printf 'TAIL' | dd of=source.img bs=1 seek=$((16000*512)) conv=notrunc status=none;"
            " for p in 1 2; do dd if=source.img of=disk_p$p.qbf bs=512 skip=$([ $p = 1 ] && echo "
            "2048 || echo 12288)"
            " count=$([ $p = 1 ] && echo 8192 || echo 2048) status=none; done 2>&1",
        &rc);
    made = rc == 0 ? "" : "the source disk was not made: " + out;
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    VX_NEED_TOOLS("sfdisk", "mkfs.fat", "mcopy", "fsck.fat", "cmp");
    ASSERT_EQ(made, "") << made;
    FilePart::failReads = false;
    ASSERT_EQ(SaveSourceTemplate(), 0u);
  }
  // The disk must go before the count, since OpenSaved places it in memory of `mm`. `disk` is
  // still null if SetUp stopped early.
  void TearDown() override {
    if (disk) disk->Destroy();
    EXPECT_EQ(mm.live, 0);
  }

  // The template a backup of the source disk keeps: every byte outside the
  // partitions, and where each partition's archive sits.
  uint32_t SaveSourceTemplate() {
    const auto bytes = vxtest::ReadFileBytes(image);
    QBF::QbfRW* store = nullptr;
    if (const uint32_t rc = QBF::CreateRW(&mm, &log, &store)) return rc;
    QBF::QbfLayout* l = QBF::AllocLayout(&mm, 2);
    l->SectorSize = kSector;
    l->TotalSectors = kDiskSectors;
    // 1 * 255 * 63 is 16065, less than the 16384 sectors in TotalSectors, so a disk sized by its
    // geometry would fail the block count test.
    l->Cylinders = 1;
    l->Heads = 255;
    l->Sectors = 63;
    std::strcpy(l->Model, "Backup disk");
    l->PartCount = 2;
    // `at` is the first sector not yet dealt with. The loop stores 0 to 2047, moves `at` to 10240,
    // stores 10240 to 12287 and moves it to 14336, where the write after the loop takes up the
    // tail. The slices must be sorted and apart, or the unsigned difference would wrap.
    uint64_t at = 0;
    for (uint32_t i = 0; i < 2; ++i) {
      l->Parts[i] = {new FilePart(kSlices[i].name, dir->file(kSlices[i].name)), kSlices[i].size,
                     kSlices[i].start};
      store->WriteBytes(at * kSector, bytes.data() + at * kSector,
                        uint32_t((kSlices[i].start - at) * kSector));
      at = kSlices[i].start + kSlices[i].size;
    }
    store->WriteBytes(at * kSector, bytes.data() + at * kSector,
                      uint32_t((kDiskSectors - at) * kSector));
    const uint32_t rc = QBF::SaveTemplate(&mm, &log, &templ, store, l);
    // The parts come from plain new, not from `mm`, and are reached through the layout, so they
    // end before it is freed.
    for (uint32_t i = 0; i < 2; ++i) l->Parts[i].part->Destroy();
    mm.Free(l);
    store->Destroy();
    return rc;
  }
  // Opens the template the way OpenQbf does, with the parts found beside it.
  QBF::QbfRWBlockImpl* OpenSaved() {
    QBF::QbfRW* store = nullptr;
    QBF::QbfLayout* layout = nullptr;
    char** names = nullptr;
    EXPECT_EQ(QBF::LoadTemplate(&mm, &log, &templ, &store, &layout, &names), 0u);
    for (uint32_t i = 0; i < layout->PartCount; ++i)
      layout->Parts[i].part = new FilePart(names[i], dir->file(names[i]));
    QBF::FreeNames(&mm, names);
    auto* impl =
        new (mm.Malloc(sizeof(QBF::QbfRWBlockImpl))) QBF::QbfRWBlockImpl(&mm, &log, &files);
    // After success nothing here frees the store, the layout or the parts: they go with the disk.
    // After a refusal they stay with the caller, as FailedOpensLeaveNothingBehind shows.
    EXPECT_EQ(impl->Keep(store, layout), 0u);
    disk = impl;
    return impl;
  }
  // `first` and `count` are in blocks of the disk's current block size. The 0xEE fill makes bytes
  // that a read left out differ from the zeros that fill much of the image.
  std::vector<uint8_t> Read(uint64_t first, uint32_t count, uint32_t* rc) {
    std::vector<uint8_t> buf(uint64_t(count) * disk->GetBlockSize(), 0xEE);
    *rc = disk->ReadBlocks(first, buf.data(), count);
    return buf;
  }
  std::vector<uint8_t> Source(uint64_t offset, uint64_t length) {
    const auto bytes = vxtest::ReadFileBytes(image);
    return {bytes.begin() + long(offset), bytes.begin() + long(offset + length)};
  }

  static inline vxtest::TempDir* dir = nullptr;
  static inline std::string image, made;
  qbftest::TestMemory mm;
  qbftest::RecordingLog log;
  qbftest::HostFiles files;
  qbftest::MemFile templ;
  QBF::QbfRWBlock* disk = nullptr;
};

TEST_F(QbfDiskTest, ReadsBackTheDiskItWasMadeFrom) {
  OpenSaved();
  EXPECT_EQ(disk->GetNumberOfBlocks(), kDiskSectors);
  uint32_t rc = 1;
  // One call crosses all five stretches: template, p1, gap, p2 and tail.
  const auto all = Read(0, uint32_t(kDiskSectors), &rc);
  ASSERT_EQ(rc, 0u);
  const std::string back = dir->file("back.img");
  ASSERT_TRUE(vxtest::WriteFileBytes(back, all));
  const std::string q = vxtest::ShellQuote(back), src = vxtest::ShellQuote(image);
  EXPECT_EQ(vxtest::RunCommand("cmp " + q + " " + src), 0);
  // Each partition on its own, and the file system and table as tools see them.
  for (const Slice& s : kSlices) {
    // -i skips the same number of bytes in both files, 1048576 for p1, and -n limits the
    // comparison to the partition, so a failure names the slice.
    std::string cmp = "cmp -i " + std::to_string(s.start * kSector);
    cmp += " -n " + std::to_string(s.size * kSector);
    cmp += " " + q;
    cmp += " " + src;
    EXPECT_EQ(vxtest::RunCommand(cmp), 0) << s.name;
  }
  // sfdisk finds on the read-back disk the table the source was given.
  std::string table;
  // The output starts at `start=` because sfdisk puts the device path before it, and that changes
  // with the temporary directory.
  EXPECT_EQ(vxtest::RunCommand("sfdisk -d " + q + " | grep -o 'start=.*'", &table), 0);
  EXPECT_EQ(table,
            "start=        2048, size=        8192, type=6\n"
            "start=       12288, size=        2048, type=83\n");
  EXPECT_EQ(vxtest::RunCommand("dd if=" + q + " of=" + vxtest::ShellQuote(dir->file("fat")) +
                               " bs=512 skip=2048 count=8192 status=none && fsck.fat -n " +
                               vxtest::ShellQuote(dir->file("fat")) + " >/dev/null"),
            0);
}

// Reads across the places a sector can come from, in whole sectors and
// through the one-sector bounce buffer.
TEST_F(QbfDiskTest, ReadsAcrossPartsGapsAndTail) {
  OpenSaved();
  struct Case {
    const char* what;
    uint32_t blockSize;
    uint64_t offset, length;  // bytes
  };
  // The first case takes 3 sectors of p1, the 2048 of the gap and 3 of p2. The third starts 777
  // bytes before p1's end, in the middle of a sector, and takes 723 bytes from the gap, GAPDATA
  // among them. The fourth reads GAPDATA with one byte on either side.
  const Case cases[] = {
      {"end of p1, the gap, start of p2", 512, (10240 - 3) * 512ull, (2048 + 6) * 512ull},
      {"behind the last part", 512, 14336 * 512ull, 2048 * 512ull},
      {"odd offset in bytes over p1's end", 1, 10240 * 512ull - 777, 1500},
      {"inside one sector", 1, 10240 * 512ull + 99, 9},
      {"the table's sector", 512, 0, 512},
  };
  for (const Case& c : cases) {
    // The block size is set before the read, since it scales the block number, the count and
    // Read's buffer.
    disk->SetBlockSize(c.blockSize);
    uint32_t rc = 1;
    const auto got = Read(c.offset / c.blockSize, uint32_t(c.length / c.blockSize), &rc);
    EXPECT_EQ(rc, 0u) << c.what;
    EXPECT_TRUE(got == Source(c.offset, c.length)) << c.what;
  }
}

TEST_F(QbfDiskTest, RefusesWhatItCannotAnswer) {
  OpenSaved();
  uint32_t rc = 0;
  Read(kDiskSectors, 1, &rc);
  EXPECT_EQ(rc, OMVL::OMVL_E_BAD_PARAMETER) << "behind the end";
  Read(kDiskSectors - 1, 2, &rc);
  EXPECT_EQ(rc, OMVL::OMVL_E_BAD_PARAMETER) << "across the end";
  // (2^63 - 1) * 512 wraps to 2^64 - 512, and adding the 512 bytes of the block gives 0. A check
  // of the wrapped end against the disk's size would let this pass.
  Read(UINT64_MAX / 2, 1, &rc);
  EXPECT_EQ(rc, OMVL::OMVL_E_BAD_PARAMETER) << "an offset that overflows";
  Read(kDiskSectors - 1, 1, &rc);
  EXPECT_EQ(rc, 0u) << "the last sector";

  uint8_t sector[512] = {};
  disk->SetReadWriteMode(true);
  EXPECT_TRUE(disk->IsReadOnly());
  EXPECT_EQ(disk->WriteBlocks(0, sector, 1), OMVL::OMVL_E_ACCESS_DENIED);
  EXPECT_EQ(disk->ReadBlocks(0, nullptr, 1), OMVL::OMVL_E_BAD_PARAMETER);

  disk->SetBlockSize(0);  // refused: the disk divides by it
  EXPECT_EQ(disk->GetBlockSize(), 512u);

  // Sector 2048 is the first of p1, so the read reaches FilePart; sector 0 comes from the template
  // and would not see the flag. The part's own failure code comes out as the disk's read error.
  FilePart::failReads = true;
  EXPECT_EQ(disk->ReadBlocks(2048, sector, 1), OMVL::OMVL_E_READ_DATA);
}

TEST_F(QbfDiskTest, TellsLayoutAndDiskInformation) {
  OpenSaved();
  ASSERT_EQ(disk->GetNumberOfParts(), 2u);
  QBF::QbfArcLayout e{};
  disk->GetPartLayout(1, &e);
  EXPECT_EQ(e.StartSect, 12288u);
  EXPECT_EQ(e.Size, 2048u);
  EXPECT_STREQ(e.part->GetName(), "disk_p2.qbf");
  // Indexes start at 0, so 2 is past the last part. `e` still holds p2 from the call before, so
  // the zeros show that the entry is cleared.
  disk->GetPartLayout(2, &e);
  EXPECT_TRUE(e.part == nullptr && e.Size == 0 && e.StartSect == 0);

  FDISK::DISK_INFORMATION info{};
  uint32_t returned = 0;
  ASSERT_EQ(
      disk->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &info, sizeof info, &returned),
      0u);
  EXPECT_EQ(returned, sizeof info);
  EXPECT_EQ(uint64_t(info.TotalSectors), kDiskSectors);
  EXPECT_EQ(uint32_t(info.MediaType), uint32_t(FDISK::DISK_MEDIA_FIXED));
  EXPECT_EQ(uint32_t(info.TracksPerCylinder), 255u);
  EXPECT_STREQ(info.Model, "Backup disk");
  EXPECT_EQ(disk->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &info, 100, nullptr),
            uint32_t(FDISK::FDISK_E_INVALID_PARAMETER));
  EXPECT_EQ(disk->IoCtl(FDISK::DISKRW_IOCTL_GET_LAYOUT, nullptr, 0, &info, sizeof info, nullptr),
            OMVL::OMVL_E_NOT_SUPPORTED);

  // What the disk exports is the template it was opened from.
  qbftest::MemFile exported;
  // The comparison is byte by byte, so the order of the records counts as well as their content.
  ASSERT_EQ(disk->Export(&exported), 0u);
  EXPECT_TRUE(exported.bytes == templ.bytes);
  EXPECT_EQ(disk->Export(nullptr), uint32_t(JRV_E_ARCHIVE_BAD_PARAM));
}

// A failed open keeps what the disk held; a template whose parts cannot be
// opened opens no disk.
TEST_F(QbfDiskTest, FailedOpensLeaveNothingBehind) {
  auto* impl = OpenSaved();
  QBF::QbfRW* store = nullptr;
  ASSERT_EQ(QBF::CreateRW(&mm, &log, &store), 0u);
  QBF::QbfLayout* bad = QBF::AllocLayout(&mm, 0);  // sector size 0
  EXPECT_EQ(impl->Keep(store, bad), uint32_t(JRV_E_ARCHIVE_BAD_PARAM));
  // The refused store and layout are still the test's to free; if Keep had taken them, they would
  // be freed twice.
  store->Destroy();
  mm.Free(bad);
  uint32_t rc = 1;
  EXPECT_TRUE(Read(0, 1, &rc) == Source(0, 512));

  // The pointer starts as a value other than null, so the null below proves that the failed open
  // wrote it.
  QBF::QbfRWBlock* opened = reinterpret_cast<QBF::QbfRWBlock*>(1);
  const std::string path = dir->file("disk.qbf");
  EXPECT_NE(QBF::OpenQbf(&mm, &log, &files, path.c_str(), &templ, {}, &opened), 0u);
  EXPECT_EQ(opened, nullptr);
  EXPECT_EQ(QBF::OpenQbf(&mm, &log, nullptr, path.c_str(), &templ, {}, &opened),
            uint32_t(JRV_E_ARCHIVE_BAD_PARAM));
  EXPECT_EQ(QBF::OpenQbf(&mm, &log, &files, nullptr, &templ, {}, &opened),
            uint32_t(JRV_E_ARCHIVE_BAD_PARAM));
}

}  // namespace
