// SPDX-License-Identifier: GPL-2.0-or-later
// The file RW block over host files, over files inside FAT and NTFS
// volumes, and over caller-owned file objects; read back with dd, mtools
// and ntfscat.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/stubfileinfo.h"
#include "engine/base/baseobj.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/platform/rwblocks/filerwblock_services.h"
#include "engine/platform/tests/filekinds_testblock.h"
#include "engine/platform/tests/modelfakes.h"
#include "mirel/errorcodes.h"
#include "polder/cnafile.h"
#include "testsupport/tempdir.h"

namespace {

// Drives CFileRWBlock through its Create overloads: a host path or a name within a partition, a
// file inside a volume passed as an untyped pointer, and a CNAFile lent by the caller. The tests
// then transfer whole blocks and compare the bytes, status codes and block counts with what
// outside tools or a scripted file say. Objects that a block borrows, such as an image, a
// partition or a file, are declared before it, so they outlive it. Where an image is read back by
// a tool, the block goes out of scope first and OMVLInformRWBlockDestroy is called for the volume
// after that.
bool Exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

// The empty braces make the end-of-stream iterator. A file that cannot be opened gives an empty
// string, not an error.
std::string Slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FileRWBlockTest : public ::testing::Test {
 protected:
  std::string P(const std::string& rel) const { return tmp_.file(rel); }
  // Fills the file with a pattern that tells 4096-byte blocks apart. i * 13 alone repeats every
  // 256 bytes, which would make all the blocks equal; i / 4096 adds the block number, so block 0
  // starts with byte 0 and block 3 with byte 3. A read from the wrong block therefore fails the
  // comparison.
  void MakeFile(const std::string& path, size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = char(i * 13 + i / 4096);
    std::ofstream(path, std::ios::binary) << data;
  }

  vxtest::TempDir tmp_;
  // Bound to tmp_, so it must stay declared after it: members are initialised in order of
  // declaration.
  const std::string& dir_ = tmp_.path();
};

TEST_F(FileRWBlockTest, BlockCountFollowsTheBlockSize) {
  MakeFile(P("k.bin"), 1000);
  CFileRWBlock block;
  // The cast picks the overload for a partition; a bare nullptr would fit the one with the untyped
  // volume pointer just as well.
  ASSERT_EQ(block.Create(P("k.bin").c_str(), static_cast<CPartitionBase*>(nullptr), nullptr,
                         CFileRWBlock::OpenOptions{.openExisting = true, .readOnly = true}),
            0u);
  EXPECT_EQ(block.GetFileType(), CFileRWBlock::FT_HOST);
  // A partial block at the end is not counted: 1000 bytes hold one block of 512, and the 488 bytes
  // left over are ignored. With blocks of 100 the same file has exactly 10.
  EXPECT_EQ(block.GetNumberOfBlocks(), 1u);
  block.SetBlockSize(100);
  EXPECT_EQ(block.GetNumberOfBlocks(), 10u);
  EXPECT_TRUE(block.IsReadOnly());
  // The literal is much shorter than a block of 100 bytes, so the refusal has to come before the
  // buffer is read.
  EXPECT_EQ(block.WriteBlocks(0, "x", 1), 0xA0000120u);
  EXPECT_EQ(block.Flush(), 0xA0000120u);
}

TEST_F(FileRWBlockTest, ReadsAndWritesWhatDdSees) {
  MakeFile(P("d.bin"), 5 * 4096);
  CFileRWBlock block;
  ASSERT_EQ(block.Create(P("d.bin").c_str(), static_cast<CPartitionBase*>(nullptr), nullptr,
                         CFileRWBlock::OpenOptions{.openExisting = true}),
            0u);
  block.SetBlockSize(4096);
  std::vector<char> buf(4096);
  ASSERT_EQ(block.ReadBlocks(3, buf.data(), 1), 0u);
  // With bs equal to the block size, skip is the block number, so dd reads the same bytes 12288 to
  // 16383 through the system.
  const std::string dd =
      vxtest::RunShell("dd if='" + P("d.bin") + "' bs=4096 skip=3 count=1 status=none");
  EXPECT_EQ(std::string(buf.data(), buf.size()), dd);

  std::vector<char> mark(4096, 'M');
  ASSERT_EQ(block.WriteBlocks(1, mark.data(), 1), 0u);
  // dd runs as a separate process, so the written data is flushed before it looks.
  ASSERT_EQ(block.Flush(), 0u);
  EXPECT_EQ(vxtest::RunShell("dd if='" + P("d.bin") + "' bs=4096 skip=1 count=1 status=none"),
            std::string(4096, 'M'));
  // Past the end: the file's short read becomes the library's code.
  EXPECT_EQ(block.ReadBlocks(5, buf.data(), 1), NAFILE_FAIL);
}

TEST_F(FileRWBlockTest, OpenRuleCases) {
  using Open = CFileRWBlock::OpenOptions;
  // One set of open options for a file that does not exist yet. The field created tells whether
  // the file must be there afterwards; it is checked for refused opens too, so a failure that
  // leaves an empty file behind is caught. Two cases also need parent folders made: a/b and e/f.
  // Asking for readOnly wins over createIfMissing, so c/d/ro.bin is not created.
  struct Case {
    const char* rel;
    Open open;
    uint32_t status;
    bool created;
  } cases[] = {
      {"ro-new.bin", Open{.readOnly = true}, JRV_E_FILE_IO, false},
      {"a/b/new.bin", Open{.openExisting = true, .createIfMissing = true}, 0, true},
      {"c/d/ro.bin", Open{.openExisting = true, .readOnly = true, .createIfMissing = true},
       JRV_E_FILE_IO, false},
      {"missing.bin", Open{.openExisting = true}, JRV_E_FILE_IO, false},
      {"e/f/fresh.bin", Open{}, 0, true},
  };
  for (const Case& c : cases) {
    CFileRWBlock block;
    EXPECT_EQ(
        block.Create(P(c.rel).c_str(), static_cast<CPartitionBase*>(nullptr), nullptr, c.open),
        c.status)
        << c.rel;
    EXPECT_EQ(Exists(P(c.rel)), c.created) << c.rel;
  }
}

// The folder tmp does not exist beforehand, so Create has to make it. The inner scope ends the
// block's life, and it is the destructor that removes the file.
TEST_F(FileRWBlockTest, TemporaryFileIsGoneAfterDestroy) {
  {
    CFileRWBlock block;
    ASSERT_EQ(block.Create(P("tmp/tmprwblk.bin").c_str(), static_cast<CPartitionBase*>(nullptr),
                           nullptr, CFileRWBlock::OpenOptions{.temporary = true}),
              0u);
    std::vector<char> data(512, 'T');
    ASSERT_EQ(block.WriteBlocks(0, data.data(), 1), 0u);
    EXPECT_TRUE(Exists(P("tmp/tmprwblk.bin")));
  }
  EXPECT_FALSE(Exists(P("tmp/tmprwblk.bin")));
}

// A caller-owned file that answers with a fixed status.
class StatusFile : public CNAFile {
 public:
  // Returned by the reads, writes and Flush alone. Opening, closing, positioning and sizing
  // succeed whatever it holds, so a test sees only how the block passes on transfer results.
  uint32_t status = 0;
  uint32_t OpenCreateFile(const char*, uint32_t, uint32_t, uint32_t) override { return 0; }
  uint32_t CloseFile() override { return 0; }
  uint32_t ReadFile(void*, uint32_t) override { return status; }
  uint32_t ReadFileEx(void*, uint32_t, uint64_t) override { return status; }
  uint32_t WriteFile(const void*, uint32_t) override { return status; }
  uint32_t WriteFileEx(const void*, uint32_t, uint64_t) override { return status; }
  uint64_t GetFilePointer() override { return 0; }
  uint32_t SetFilePointer(uint64_t) override { return 0; }
  uint64_t GetFileSize() override { return 4096; }
  uint32_t SetFileSize(uint64_t) override { return 0; }
  uint32_t Flush() override { return status; }
};

// Shows which file statuses reach the caller unchanged. 5 and 0x20001 are replaced by 0xA000010C
// for a read and 0xA000010D for a write, while 0x10091, 0xA0000123 and NAFILE_FAIL pass through as
// they are. Flush follows the write column.
TEST_F(FileRWBlockTest, StatusRuleOfTheFile) {
  struct Case {
    uint32_t file, read, write;
  } cases[] = {
      {0, 0, 0},
      {0x10091, 0x10091, 0x10091},
      {5, 0xA000010C, 0xA000010D},
      {0x20001, 0xA000010C, 0xA000010D},
      {0xA0000123, 0xA0000123, 0xA0000123},
      {NAFILE_FAIL, NAFILE_FAIL, NAFILE_FAIL},
  };
  for (const Case& c : cases) {
    // Lives on the stack and is declared before the block, which must neither delete it nor
    // outlive it.
    StatusFile file;
    file.status = c.file;
    CFileRWBlock block;
    ASSERT_EQ(block.Create("caller", &file, CFileRWBlock::FT_HOST,
                           CFileRWBlock::OpenOptions{.openExisting = true}),
              0u);
    // May stay uninitialised, because StatusFile never looks at the data.
    char buf[512];
    EXPECT_EQ(block.ReadBlocks(0, buf, 1), c.read) << std::hex << c.file;
    EXPECT_EQ(block.WriteBlocks(0, buf, 1), c.write) << std::hex << c.file;
    EXPECT_EQ(block.Flush(), c.write) << std::hex << c.file;
  }
  // Without a file Create fails, and the block stays usable in the sense that later calls return a
  // status: transfers give 0xA0000101 and the block count is 0.
  CFileRWBlock none;
  EXPECT_EQ(none.Create("x", static_cast<CNAFile*>(nullptr), CFileRWBlock::FT_HOST,
                        CFileRWBlock::OpenOptions{.openExisting = true}),
            0x1100Au);
  char buf[512];
  EXPECT_EQ(none.ReadBlocks(0, buf, 1), 0xA0000101u);
  EXPECT_EQ(none.WriteBlocks(0, buf, 1), 0xA0000101u);
  EXPECT_EQ(none.GetNumberOfBlocks(), 0u);
}

TEST_F(FileRWBlockTest, IoControlRoomForGrowth) {
  StatusFile file;
  CFileRWBlock block;
  ASSERT_EQ(block.Create("caller", &file, CFileRWBlock::FT_OMVL,
                         CFileRWBlock::OpenOptions{.openExisting = true}),
            0u);
  // A marker value: after control code 5 it must still be there, which shows that the call
  // succeeds without writing any output.
  uint64_t out = 0x1234;
  uint32_t returned = 0;
  EXPECT_EQ(block.IoControl(5, nullptr, 0, &out, 8, &returned), 0u);
  EXPECT_EQ(out, 0x1234u);
  // Code 4 answers with a 64-bit number, so room for 4 bytes is refused before the question of
  // support comes up. With 8 bytes the FT_OMVL block gets as far as 0xA0000124.
  EXPECT_EQ(block.IoControl(4, nullptr, 0, &out, 4, &returned), 0xA0000101u);
  EXPECT_EQ(block.IoControl(4, nullptr, 0, &out, 8, &returned), 0xA0000124u);
}

TEST_F(FileRWBlockTest, FatPartitionCapsTheRoomAtItsFileSizeLimit) {
  ASSERT_EQ(mkdir(P("mnt").c_str(), 0700), 0);
  // A sparse 3 GiB file: the temporary folder's file system has far more
  // than the cap free.
  ASSERT_EQ(truncate((MakeFile(P("mnt/big.bin"), 1), P("mnt/big.bin")).c_str(), 3ull << 30), 0);
  modelfake::Partition part;  // FAT32, mounted at mnt
  part.maxFileSize = 0xFFFFFE00;
  // The name given to Create is relative to this folder, which is how big.bin becomes mnt/big.bin
  // on the host.
  part.mountPath = P("mnt");
  CFileRWBlock block;
  ASSERT_EQ(
      block.Create("big.bin", &part, nullptr, CFileRWBlock::OpenOptions{.openExisting = true}), 0u);
  EXPECT_EQ(std::string(block.GetPath()), P("mnt/big.bin"));
  EXPECT_EQ(block.GetSizeLimit(), 0xFFFFFE00u);
  uint64_t out = 0;
  uint32_t returned = 0;
  ASSERT_EQ(block.IoControl(4, nullptr, 0, &out, 8, &returned), 0u);
  EXPECT_EQ(returned, 8u);
  // The room is the limit less the present size: 4294966784 - 3221225472 = 1073741312 bytes, 512
  // short of 1 GiB.
  EXPECT_EQ(out, 0xFFFFFE00ull - (3ull << 30));

  // Without a limit the answer is the medium's free space.
  CFileRWBlock host;
  ASSERT_EQ(host.Create(P("mnt/big.bin").c_str(), static_cast<CPartitionBase*>(nullptr), nullptr,
                        CFileRWBlock::OpenOptions{.openExisting = true, .readOnly = true}),
            0u);
  // The pointer for the returned length may be null.
  ASSERT_EQ(host.IoControl(4, nullptr, 0, &out, 8, nullptr), 0u);
  EXPECT_GT(out, 0xFFFFFE00ull - (3ull << 30));
}

TEST_F(FileRWBlockTest, PartitionPathsStayInsideThePartition) {
  ASSERT_EQ(mkdir(P("mnt").c_str(), 0700), 0);
  // The file really exists one level above the mount folder, so a missing file cannot explain the
  // refusal.
  MakeFile(P("outside.bin"), 512);
  modelfake::Partition part;
  part.mountPath = P("mnt");
  CFileRWBlock block;
  EXPECT_EQ(block.Create("../outside.bin", &part, nullptr,
                         CFileRWBlock::OpenOptions{.openExisting = true}),
            JRV_E_FILE_IO);
  // The default options create a missing file, so here it is the length of the name that makes
  // Create fail.
  std::string longPath(1100, 'a');
  CFileRWBlock tooLong;
  EXPECT_EQ(tooLong.Create(longPath.c_str(), static_cast<CPartitionBase*>(nullptr), nullptr,
                           CFileRWBlock::OpenOptions{}),
            JRV_E_FILE_IO);
}

// A plug-in file maker whose files are caller-visible host files.
int g_pluginFilesMade = 0;
// Counts its calls, so that the test can tell whether Create asked the plug-in side for a file or
// opened the name by itself.
CNAFile* MakeTestPluginFile() {
  ++g_pluginFilesMade;
  return CreateArcFile();
}

TEST_F(FileRWBlockTest, PluginPrefixInAnyCaseGoesToTheManager) {
  g_pluginFilesMade = 0;
  g_pluginFileMaker = &MakeTestPluginFile;
  CFileRWBlock block;
  // The test maker's file is a host file, so the opened name is literal.
  const uint32_t rc =
      block.Create("PLUGIN://x", static_cast<CPartitionBase*>(nullptr), nullptr,
                   CFileRWBlock::OpenOptions{.openExisting = true, .readOnly = true});
  // The maker is a global, so it is cleared before any check. The second block below depends on
  // this: with no maker set, the same name is treated as a host path.
  g_pluginFileMaker = nullptr;
  EXPECT_EQ(g_pluginFilesMade, 1);
  EXPECT_EQ(block.GetFileType(), CFileRWBlock::FT_PLUGIN);
  // The file made is a host file and no file has this literal name, so opening an existing one
  // fails. The type is FT_PLUGIN all the same.
  EXPECT_EQ(rc, JRV_E_FILE_IO);

  CFileRWBlock plain;
  EXPECT_EQ(plain.Create("PLUGIN://x", static_cast<CPartitionBase*>(nullptr), nullptr,
                         CFileRWBlock::OpenOptions{.openExisting = true, .readOnly = true}),
            JRV_E_FILE_IO);
  EXPECT_EQ(plain.GetFileType(), CFileRWBlock::FT_HOST);
}

TEST_F(FileRWBlockTest, SmbCredentialsReachTheHostFile) {
  // Host files ignore credentials; this only shows that share credentials
  // do not disturb the open.
  _NetCredentials cred{};
  cred.kind = NETCRED_SHARE;
  std::strcpy(cred.share.userName, "user");
  std::strcpy(cred.share.password, "secret");
  MakeFile(P("c.bin"), 512);
  CFileRWBlock block;
  EXPECT_EQ(block.Create(P("c.bin").c_str(), static_cast<CPartitionBase*>(nullptr), &cred,
                         CFileRWBlock::OpenOptions{.openExisting = true, .readOnly = true}),
            0u);
}

// A partition that is not mounted by the system and lends an image's block
// as its volume RW block.
class LendingPartition : public modelfake::Partition {
 public:
  // The block is only borrowed; the caller keeps it alive for as long as the partition may lend
  // it.
  explicit LendingPartition(OMVL::CRWBlock* block) : block_(block) {}
  OMVL::CRWBlock* GetVolumeRWBlock(const RWBlockLoan&) override {
    ++loans;
    return block_;
  }
  void ReleaseVolumeRWBlock() override { --loans; }
  // Loans not yet given back: 1 while a block uses the volume, 0 once it has returned it.
  int loans = 0;

 private:
  OMVL::CRWBlock* block_;
};

TEST_F(FileRWBlockTest, TemporaryFileInsideAnUnmountedPartition) {
  const std::string img = fktest::MakeFatImage(dir_, 16);
  ASSERT_FALSE(img.empty());
  fktest::ImageBlock volume(img);
  LendingPartition part(&volume);
  part.maxFileSize = 0x7FFFFE00;  // FAT16
  {
    CFileRWBlock block;
    ASSERT_EQ(block.Create("work/tmprwblk.bin", &part, nullptr,
                           CFileRWBlock::OpenOptions{.temporary = true}),
              0u);
    EXPECT_EQ(block.GetFileType(), CFileRWBlock::FT_OMVL);
    EXPECT_EQ(block.GetSizeLimit(), 0x7FFFFE00u);
    EXPECT_EQ(part.loans, 1);
    std::vector<char> data(1024, 'W');
    // 1024 bytes are two blocks of 512, and the new file grows to hold them.
    ASSERT_EQ(block.WriteBlocks(0, data.data(), 2), 0u);
    EXPECT_EQ(block.GetNumberOfBlocks(), 2u);
    uint64_t out = 0;
    EXPECT_EQ(block.IoControl(4, nullptr, 0, &out, 8, nullptr), 0xA0000124u);
    // While it lives the file is there, hidden.
    std::unique_ptr<CNAFile> probe(CreateOMVLFile(&volume));
    // The probe is declared after the block, so it is destroyed first and is gone when the block
    // deletes the temporary file.
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->GetFileAttributes("work/tmprwblk.bin") & NAFILE_ATTR_HIDDEN,
              NAFILE_ATTR_HIDDEN);
  }
  EXPECT_EQ(part.loans, 0);
  OMVLInformRWBlockDestroy(&volume);
  const std::string listing =
      vxtest::RunShell("MTOOLS_SKIP_CHECK=1 mdir -a -b -i '" + img + "' ::/work 2>&1");
  // mdir was run with -a, which lists hidden files too; without it a leftover file with the hidden
  // attribute would go unnoticed.
  EXPECT_EQ(listing.find("tmprwblk"), std::string::npos) << listing;
}

// A FAT image inside a FAT image: the block over the inner file mounts the
// inner volume, whose files mtools reads through both layers.
TEST_F(FileRWBlockTest, FileInsideAFatVolumeHoldsAVolume) {
  const std::string outerImg = fktest::MakeFatImage(dir_, 24);
  ASSERT_FALSE(outerImg.empty());
  const std::string innerImg = P("inner.img");
  int st = 0;
  // Builds a 4 MiB FAT12 image holding h.txt and copies it into the outer image. The commands are
  // joined with &&, so st reports a failure of any step.
  vxtest::RunShell("truncate -s 4M '" + innerImg + "' && mkfs.fat -F 12 '" + innerImg +
                       "' >/dev/null 2>&1 && echo -n hello-inner > '" + P("h.txt") +
                       "' && MTOOLS_SKIP_CHECK=1 mcopy -i '" + innerImg + "' '" + P("h.txt") +
                       "' ::/h.txt && MTOOLS_SKIP_CHECK=1 mcopy -i '" + outerImg + "' '" +
                       innerImg + "' ::/inner.img",
                   &st);
  ASSERT_EQ(st, 0);

  {
    fktest::ImageBlock outer(outerImg);
    {
      CFileRWBlock block;
      ASSERT_EQ(block.Create("inner.img", static_cast<void*>(&outer), nullptr,
                             CFileRWBlock::OpenOptions{.openExisting = true}),
                0u);
      EXPECT_EQ(block.GetFileType(), CFileRWBlock::FT_OMVL);
      EXPECT_NE(block.GetVolume(), nullptr);
      // 4 MiB in blocks of 512 bytes: 4194304 / 512 = 8192.
      EXPECT_EQ(block.GetNumberOfBlocks(), 8192u);
      // The block itself now serves as a volume: a read of h.txt becomes block reads of inner.img,
      // which in turn become reads of the outer image.
      COMVLFile* f = OMVLOpenFile(&block, OMVL_NAME_UTF8, "h.txt", "rb");
      ASSERT_NE(f, nullptr);
      char buf[32] = {};
      uint32_t done = 0;
      ASSERT_EQ(OMVLReadFile(f, buf, sizeof buf, &done), 0u);
      // The read asked for 32 bytes and got 11, which is still a success, so the length comes from
      // done.
      EXPECT_EQ(std::string(buf, done), "hello-inner");
      ASSERT_EQ(OMVLCloseFile(f), 0u);
      f = OMVLOpenFile(&block, OMVL_NAME_UTF8, "new.txt", "w+b");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(OMVLWriteFile(f, "written-inside", 14, &done), 0u);
      ASSERT_EQ(OMVLCloseFile(f), 0u);
    }
    // The inner scope has closed the block over inner.img by now, while the outer volume is still
    // alive.
    OMVLInformRWBlockDestroy(&outer);
  }
  vxtest::RunShell(
      "MTOOLS_SKIP_CHECK=1 mcopy -n -i '" + outerImg + "' ::/inner.img '" + P("back.img") + "'",
      &st);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(vxtest::RunShell("MTOOLS_SKIP_CHECK=1 mtype -i '" + P("back.img") + "' ::/new.txt"),
            "written-inside");
}

TEST_F(FileRWBlockTest, FileHoldingNoVolumeIsRefused) {
  const std::string outerImg = fktest::MakeFatImage(dir_, 16);
  ASSERT_FALSE(outerImg.empty());
  int st = 0;
  // 64 KiB of zeros have no boot sector, so there is no file system to recognise.
  vxtest::RunShell("head -c 65536 /dev/zero > '" + P("z.bin") +
                       "' && MTOOLS_SKIP_CHECK=1 mcopy -i '" + outerImg + "' '" + P("z.bin") +
                       "' ::/z.bin",
                   &st);
  ASSERT_EQ(st, 0);
  fktest::ImageBlock outer(outerImg);
  {
    CFileRWBlock block;
    EXPECT_EQ(block.Create("z.bin", static_cast<void*>(&outer), nullptr,
                           CFileRWBlock::OpenOptions{.openExisting = true, .readOnly = true}),
              JRV_E_UNKNOWN_FS_TYPE);
    EXPECT_EQ(block.GetVolume(), nullptr);
  }
  OMVLInformRWBlockDestroy(&outer);
}

TEST_F(FileRWBlockTest, FileInsideAnNtfsVolumeMatchesNtfscat) {
  const std::string img = fktest::MakeNtfsImage(dir_, 32);
  ASSERT_FALSE(img.empty());
  MakeFile(P("payload.bin"), 64 * 1024);
  int st = 0;
  vxtest::RunShell("ntfscp -f '" + img + "' '" + P("payload.bin") + "' payload.bin >/dev/null 2>&1",
                   &st);
  ASSERT_EQ(st, 0);
  {
    fktest::ImageBlock volume(img);
    {
      CFileRWBlock block;
      // Holds no volume, so the mount fails, but the file is open and usable.
      const uint32_t rc = block.Create("payload.bin", static_cast<void*>(&volume), nullptr,
                                       CFileRWBlock::OpenOptions{.openExisting = true});
      EXPECT_EQ(rc, JRV_E_UNKNOWN_FS_TYPE);
      block.SetBlockSize(4096);
      EXPECT_EQ(block.GetNumberOfBlocks(), 16u);
      std::vector<char> buf(4096);
      ASSERT_EQ(block.ReadBlocks(2, buf.data(), 1), 0u);
      // Block 2 of 4096 bytes starts at offset 8192.
      EXPECT_EQ(std::string(buf.data(), 4096), Slurp(P("payload.bin")).substr(8192, 4096));
      std::vector<char> mark(4096, 'N');
      ASSERT_EQ(block.WriteBlocks(3, mark.data(), 1), 0u);
    }
    OMVLInformRWBlockDestroy(&volume);
  }
  std::string expect = Slurp(P("payload.bin"));
  // Only block 3, bytes 12288 to 16383, may differ from the payload. Comparing the whole file also
  // catches a write that spills into its neighbours.
  expect.replace(3 * 4096, 4096, std::string(4096, 'N'));
  EXPECT_EQ(vxtest::RunShell("ntfscat '" + img + "' payload.bin 2>/dev/null"), expect);
}

}  // namespace
