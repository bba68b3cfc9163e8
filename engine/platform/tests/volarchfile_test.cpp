// SPDX-License-Identifier: GPL-2.0-or-later
// Archive files inside a FAT volume through the bridge, read back with
// mtools.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/platform/files/volarchfile.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/omvl/volmgr.h"
#include "engine/platform/tests/filekinds_testblock.h"
#include "testsupport/tempdir.h"

namespace {

// Gives each test a new FAT image, a block over it and one file object that is not yet open. The
// file uses the block and the bridge knows the block by its address, so block_ has to outlive
// file_.
class VolArchFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    img_ = fktest::MakeFatImage(dir_, 16);
    ASSERT_FALSE(img_.empty());
    block_ = std::make_unique<fktest::ImageBlock>(img_);
    ASSERT_TRUE(block_->ok());
    file_.reset(OMVLCreateArcFileObject(block_.get()));
    ASSERT_NE(file_, nullptr);
    EXPECT_EQ(OMVLGetLastError(), 0u);
  }
  void TearDown() override {
    // The file object goes first, since it may still have an open file on the volume. The bridge
    // is told next, while the block can still take writes, and the block goes last.
    file_.reset();
    OMVLInformRWBlockDestroy(block_.get());
    block_.reset();
  }
  // Flushes everything to the image so the outside reader sees it.
  void Release() {
    // Both objects stay alive after this, so TearDown runs as usual and tells the bridge about the
    // same block a second time.
    file_->CloseFile();
    OMVLInformRWBlockDestroy(block_.get());
  }
  // The name has to start with a slash, as it is put right behind "::". Error output is dropped,
  // so a missing file gives an empty string and fails the comparison with the expected text.
  std::string MType(const std::string& name) {
    return vxtest::RunShell("MTOOLS_SKIP_CHECK=1 mtype -i '" + img_ + "' '::" + name +
                            "' 2>/dev/null");
  }

  vxtest::TempDir tmp_;
  // Set from tmp_ when the fixture is made, so tmp_ has to stay declared above it.
  const std::string& dir_ = tmp_.path();
  std::string img_;
  std::unique_ptr<fktest::ImageBlock> block_;
  std::unique_ptr<CNAFile> file_;
};

TEST(VolArchFileCreate, NullBlockGivesNoObject) {
  EXPECT_EQ(OMVLCreateArcFileObject(nullptr), nullptr);
  EXPECT_EQ(OMVLGetLastError(), 0xA0000101u);
}

TEST_F(VolArchFileTest, WrittenFileReadsBackThroughMtools) {
  // Makes the folder arch only; the last part of the path is taken as the file's name and left for
  // the open below.
  ASSERT_EQ(file_->MakeDirForFile("arch/part1.bin"), 0u);
  ASSERT_EQ(file_->OpenCreateFile("arch/part1.bin", 2, 0xC0000000u, 0), 0u);
  std::string data;
  for (int i = 0; i < 3000; ++i) data += char('a' + i % 26);
  ASSERT_EQ(file_->WriteFile(data.data(), data.size()), 0u);
  EXPECT_EQ(file_->GetFileSize(), data.size());
  ASSERT_EQ(file_->WriteFileEx("XYZ", 3, 100), 0u);
  // Writing at an offset puts the pointer back, while the read at an offset below leaves it behind
  // the data, at 99 + 5 = 104. Code that mixes these calls with sequential ones depends on the
  // difference.
  EXPECT_EQ(file_->GetFilePointer(), data.size());  // back where it was
  char buf[5];
  ASSERT_EQ(file_->ReadFileEx(buf, 5, 99), 0u);
  // The letters repeat every 26 bytes: 99 % 26 is 21, a 'v', and 103 % 26 is 25, a 'z'. They show
  // that the three bytes at 100 changed and their neighbours didn't.
  EXPECT_EQ(std::string(buf, 5), "vXYZz");
  EXPECT_EQ(file_->GetFilePointer(), 104u);  // just after the data read
  data.replace(100, 3, "XYZ");
  Release();
  EXPECT_EQ(MType("/arch/part1.bin"), data);
}

TEST_F(VolArchFileTest, ShortReadsAndZeroLengths) {
  ASSERT_EQ(file_->OpenCreateFile("s.bin", 2, 0xC0000000u, 0), 0u);
  // A null buffer or a length of zero counts as nothing to do and returns success, not an error.
  EXPECT_EQ(file_->ReadFile(nullptr, 10), 0u);
  EXPECT_EQ(file_->WriteFile("abc", 0), 0u);
  ASSERT_EQ(file_->WriteFile("abcdef", 6), 0u);
  char buf[10];
  // The file has six bytes, so only four follow offset 2. Without a count that is an error; with
  // one, the same read succeeds and reports 4.
  EXPECT_EQ(file_->ReadFileEx(buf, 10, 2), 0xA000010Cu);
  // The cast relies on OMVLCreateArcFileObject handing out a CArcOMVLFile, through which the form
  // of ReadFileEx with a count is called.
  auto* arc = static_cast<CArcOMVLFile*>(file_.get());
  uint32_t count = 0;
  EXPECT_EQ(arc->ReadFileEx(buf, 10, 2, &count), 0u);
  EXPECT_EQ(count, 4u);
  ASSERT_EQ(file_->SetFileSize(2), 0u);
  EXPECT_EQ(file_->GetFileSize(), 2u);
  // Cutting the file to two bytes leaves the pointer at the new end, not behind it.
  EXPECT_EQ(file_->GetFilePointer(), 2u);
}

TEST_F(VolArchFileTest, RefusedOpensTouchNothing) {
  EXPECT_EQ(file_->OpenCreateFile("x.bin", 3, 0xC0000000u, 0), NAFILE_FAIL);
  EXPECT_EQ(file_->OpenCreateFile("x.bin", 1, 0x20000000u, 0), NAFILE_FAIL);
  // A missing file is reported by some error code, of which the test asks only that it isn't zero;
  // the two calls above are refused with NAFILE_FAIL itself.
  EXPECT_NE(file_->OpenCreateFile("missing.bin", 1, 0x80000000u, 0), 0u);
  uint64_t t = 0;
  // None of the opens above succeeded, so there is no open file whose times could be given.
  EXPECT_EQ(file_->GetFileTimes(&t, nullptr, nullptr), NAFILE_FAIL);
}

TEST_F(VolArchFileTest, NoBufferingBitIsStripped) {
  ASSERT_EQ(file_->OpenCreateFile("n.bin", 2, 0xC0001000u, 0), 0u);
  // Eight bytes are no whole sector. They are written and read back as they are, so the extra bit
  // in the access value puts no alignment rule on the caller.
  ASSERT_EQ(file_->WriteFile("12345678", 8), 0u);
  ASSERT_EQ(file_->OpenCreateFile("n.bin", 1, 0x80001000u, 0), 0u);
  char buf[8];
  ASSERT_EQ(file_->ReadFile(buf, 8), 0u);
  EXPECT_EQ(std::string(buf, 8), "12345678");
}

TEST_F(VolArchFileTest, MaxFileSizeIsAskedOnceAndCached) {
  // Before any open the bridge answers "no limit", and that stays.
  EXPECT_EQ(file_->GetMaxFileSize(), NAFILE_NO_LIMIT);
  ASSERT_EQ(file_->OpenCreateFile("m.bin", 2, 0xC0000000u, 0), 0u);
  EXPECT_EQ(file_->GetMaxFileSize(), NAFILE_NO_LIMIT);
}

// An image whose writes fail once told to, as a disk that went away.
class FailingWrites final : public OMVL::CRWBlock {
 public:
  // Opens the image a second time, next to the fixture's own block. All calls go through to it,
  // and only writes are turned away once fail is set, so reads keep working as the error is met.
  explicit FailingWrites(const std::string& path) : image_(path) {}
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    return image_.ReadBlocks(first, buffer, count);
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    return fail ? 0xA000010D : image_.WriteBlocks(first, buffer, count);
  }
  uint32_t GetBlockSize() override { return image_.GetBlockSize(); }
  void SetBlockSize(uint32_t size) override { image_.SetBlockSize(size); }
  uint64_t GetNumberOfBlocks() override { return image_.GetNumberOfBlocks(); }
  // Says writable even while writes fail, so the failure is met at the write and not as a refusal
  // at the open.
  bool IsReadOnly() const override { return false; }
  bool fail = false;

 private:
  fktest::ImageBlock image_;
};

// A file whose close fails keeps its volume for a retry; once the object
// goes, nothing can retry, and the volume must not stay mounted for good.
TEST_F(VolArchFileTest, AFileWhoseCloseFailsLetsItsVolumeGoWithIt) {
  // The object goes, or first opens another file in place of the one held.
  for (const bool reopen : {false, true}) {
    SCOPED_TRACE(reopen ? "opened again" : "destroyed");
    // Declared outside the inner scope, so the block is still there when the file object is
    // destroyed and when the bridge is asked about it.
    FailingWrites block(img_);
    {
      std::unique_ptr<CNAFile> file(OMVLCreateArcFileObject(&block));
      ASSERT_NE(file, nullptr);
      ASSERT_EQ(file->OpenCreateFile("c.bin", 2, 0xC0000000u, 0), 0u);
      const std::string data(5000, 'c');
      ASSERT_EQ(file->WriteFile(data.data(), static_cast<uint32_t>(data.size())), 0u);
      // Shows that the open file has its volume mounted. Without this, the check for 0 after the
      // scope would prove nothing.
      ASSERT_NE(OMVLGetManager()->FindOMVL(&block), 0);
      block.fail = true;
      EXPECT_NE(file->CloseFile(), 0u) << "the close writes the file's clusters and entry";
      // The result doesn't matter here; the call only has to make the object let go of c.bin,
      // whose close has just failed.
      if (reopen) file->OpenCreateFile("d.bin", 2, 0xC0000000u, 0);
    }
    // Asked before OMVLInformRWBlockDestroy, so the volume must have gone through the file object
    // alone and not because the block was given up.
    EXPECT_EQ(OMVLGetManager()->FindOMVL(&block), 0) << "the failed file still holds its volume";
    OMVLInformRWBlockDestroy(&block);
    block.fail = false;
  }
}

TEST_F(VolArchFileTest, FolderRenameDeleteAndAttributes) {
  EXPECT_EQ(file_->MakeDir("d"), 0u);
  EXPECT_EQ(file_->MakeDir("d"), 0u);  // existing counts as made
  EXPECT_EQ(file_->GetFileAttributes("d") & NAFILE_ATTR_DIRECTORY, NAFILE_ATTR_DIRECTORY);
  EXPECT_EQ(file_->GetFileAttributes("nothing"), NAFILE_FAIL);
  ASSERT_EQ(file_->OpenCreateFile("d/a.bin", 2, 0xC0000000u, 0), 0u);
  ASSERT_EQ(file_->WriteFile("A", 1), 0u);
  ASSERT_EQ(file_->OpenCreateFile("d/b.bin", 2, 0xC0000000u, 0), 0u);
  ASSERT_EQ(file_->WriteFile("B", 1), 0u);
  // Renaming closes the open file first; onto an existing name it renames
  // nothing and says so.
  EXPECT_EQ(file_->Rename("d/a.bin", "d/b.bin"), OMVL::OMVL_E_EXISTS);
  // Position 0 shows that b.bin, open with one byte written, was closed even though the rename
  // itself was refused.
  EXPECT_EQ(file_->GetFilePointer(), 0u);
  EXPECT_NE(file_->GetFileAttributes("d/a.bin"), NAFILE_FAIL);
  EXPECT_EQ(file_->Rename("d/a.bin", "d/c.bin"), 0u);
  EXPECT_EQ(file_->SetFileAttributes("d/c.bin", NAFILE_ATTR_HIDDEN), 0u);
  EXPECT_EQ(file_->GetFileAttributes("d/c.bin") & NAFILE_ATTR_HIDDEN, NAFILE_ATTR_HIDDEN);
  EXPECT_EQ(file_->DeleteFile("d/b.bin"), 0u);
  EXPECT_EQ(file_->GetFileAttributes("d/b.bin"), NAFILE_FAIL);
  Release();
  const std::string listing =
      vxtest::RunShell("MTOOLS_SKIP_CHECK=1 mdir -a -b -i '" + img_ + "' ::/d");
  EXPECT_NE(listing.find("c.bin"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("b.bin"), std::string::npos) << listing;
  // The content shows which file bears the name now: "A" came from a.bin, while b.bin held "B".
  EXPECT_EQ(MType("/d/c.bin"), "A");
}

TEST_F(VolArchFileTest, InternalMakeDirMixedSeparators) {
  EXPECT_EQ(file_->MakeDirForFile("one\\two/three"), 0u);
  EXPECT_EQ(file_->GetFileAttributes("one") & NAFILE_ATTR_DIRECTORY, NAFILE_ATTR_DIRECTORY);
  EXPECT_EQ(file_->GetFileAttributes("one/two") & NAFILE_ATTR_DIRECTORY, NAFILE_ATTR_DIRECTORY);
  // The last part is never made as a folder, whichever of the two separators stands before it.
  EXPECT_EQ(file_->GetFileAttributes("one/two/three"), NAFILE_FAIL);
  EXPECT_EQ(file_->MakeDirForFile("one\\two/three"), 0u);  // all there already

  ASSERT_EQ(file_->OpenCreateFile("plain", 2, 0xC0000000u, 0), 0u);
  ASSERT_EQ(file_->CloseFile(), 0u);
  // A plain file stands where a folder is needed. Its name exists, but that must not count as a
  // folder already made.
  EXPECT_EQ(file_->MakeDirForFile("plain\\two/three"), NAFILE_FAIL);
}

TEST_F(VolArchFileTest, TimesNeedTheNameOfAnOpenFile) {
  ASSERT_EQ(file_->OpenCreateFile("t.bin", 2, 0xC0000000u, 0), 0u);
  uint64_t c = 0, a = 0, w = 0;
  ASSERT_EQ(file_->GetFileTimes(&c, &a, &w), 0u);
  EXPECT_NE(w, 0u);
  // All three times have to be given; with one of them null the call is refused, though the file
  // is open.
  EXPECT_EQ(file_->SetFileTimes(&c, &a, nullptr), NAFILE_FAIL);
  EXPECT_EQ(file_->SetFileTimes(&c, &a, &w), 0u);
  ASSERT_EQ(file_->CloseFile(), 0u);
  // After the close the object no longer has a file to ask about, so both calls fail even with all
  // three pointers given.
  EXPECT_EQ(file_->GetFileTimes(&c, &a, &w), NAFILE_FAIL);
  EXPECT_EQ(file_->SetFileTimes(&c, &a, &w), NAFILE_FAIL);
}

TEST_F(VolArchFileTest, NonAsciiNameSurvives) {
  const std::string name = "Überblick-данные.bin";
  ASSERT_EQ(file_->OpenCreateFile(name.c_str(), 2, 0xC0000000u, 0), 0u);
  const std::string text = "grüß";
  // The size counts bytes, not letters: in UTF-8 this text has four letters and six bytes.
  ASSERT_EQ(file_->WriteFile(text.data(), text.size()), 0u);
  Release();
  EXPECT_EQ(MType("/" + name), "grüß");
}

}  // namespace
