// SPDX-License-Identifier: GPL-2.0-or-later
// The file copy of a FAT volume into a zip archive made on a file, judged
// by outside readers: unzip -t and 7zz t test every entry, Python's
// zipfile reads names, sizes, methods, flags and the comment, and the tree
// it extracts equals the tree mtools copies out of the source volume.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/omvl.h"
#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/zip/zip_volume.h"
#include "compat/omvl/tests/fat_testutil.h"
#include "compat/omvl/tests/testutil.h"
#include "testsupport/masklist.h"
#include "testsupport/needs.h"

namespace core_zipcopy_test {

namespace {

using omvltest::Quote;

// A host file that grows as it is written, as the archive's file does.
class GrowingFile final : public OMVL::CRWBlock {
 public:
  // Each construction truncates, so a second archive at the same path starts from an empty file. A
  // failed open leaves fd_ at -1, and every later read or write then returns its error status.
  explicit GrowingFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
  ~GrowingFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The object owns fd_; a copy would close the same descriptor twice.
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;
  // Positions count in blocks of the current size: first 3 at 512 bytes is offset 1536. A short
  // read counts as a failure, so reading past the end of the file gives the error status.
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    const size_t bytes = size_t(count) * size_;
    return ::pread(fd_, buffer, bytes, off_t(first * size_)) == ssize_t(bytes) ? 0 : 0xA0000108;
  }
  // pwrite past the end extends the file, which is how the archive grows without a size set
  // beforehand.
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    const size_t bytes = size_t(count) * size_;
    return ::pwrite(fd_, buffer, bytes, off_t(first * size_)) == ssize_t(bytes) ? 0 : 0xA000010D;
  }
  uint32_t GetBlockSize() override { return size_; }
  void SetBlockSize(uint32_t size) override { size_ = size; }
  // Taken from the file's present end and rounded down: 1300 bytes at 512 are 2 blocks. Moving the
  // descriptor's offset here does no harm, since reads and writes pass their own.
  uint64_t GetNumberOfBlocks() override {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    return end > 0 ? uint64_t(end) / size_ : 0;
  }

 private:
  int fd_;
  uint32_t size_ = 512;
};

// The system's Python: a version manager's shim in front of it costs a
// second a call.
std::string Python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Widens byte by byte without decoding UTF-8, so it suits ASCII folder names only; "Ü" would
// become two units.
std::u16string U16(const std::string& s) {
  std::u16string out;
  for (unsigned char c : s) out.push_back(char16_t(c));
  return out;
}

// What Python's zipfile reads: "name size method utf8flag" a line,
// sorted, then the comment and the result of testzip.
constexpr char kReader[] = R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in sorted(z.infolist(), key=lambda i: i.filename):
    print(i.filename, i.file_size, i.compress_type, (i.flag_bits >> 11) & 1)
print("comment=" + z.comment.decode("utf-8"))
print("bad=" + str(z.testzip()))
z.extractall(sys.argv[2])
)PY";

class ZipCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_NEED_TOOLS("mkfs.fat", "mcopy", "mmd", "unzip", "7zz", "python3");
    // 16 MiB, with FAT16 forced rather than left to mkfs.fat's choice.
    ASSERT_TRUE(fat_.Mkfs(16u << 20, "-F 16 -n SOURCE"));
    const std::string files = fat_.dir().file("src");
    // The tree covers the cases the listings tell apart: data that deflates well and data that
    // does not, nested folders, an empty folder, a name beyond ASCII and a file for the masks to
    // drop. The && chain makes any failed step fail the whole command.
    ASSERT_EQ(
        omvltest::Run("mkdir -p " + Quote(files + "/Docs/Sub") + " " + Quote(files + "/Empty") +
                      " && printf 'hello\\n' > " + Quote(files + "/a.txt") +
                      " && head -c 3000000 /dev/zero > " + Quote(files + "/zeros.bin") +
                      " && head -c 200000 /dev/urandom > " + Quote(files + "/Docs/random.bin") +
                      " && printf 'note' > " + Quote(files + "/Docs/note.txt") +
                      " && printf 'deep' > " + Quote(files + "/Docs/Sub/deep.txt") +
                      " && printf 'x' > " + Quote(files + "/skip.tmp") + " && printf 'u' > " +
                      Quote(files + "/Ünïcødé.txt")),
        0);
    std::string out;
    ASSERT_EQ(fat_.Mtool("mcopy", "-s -Q " + Quote(files) + "/* ::/", &out), 0) << out;
    ASSERT_TRUE(fat_.Attach());
  }

  // An empty string or list, or a null folder, means the option is not given; MakeArchive then
  // passes a null pointer or skips the call.
  struct Request {
    uint32_t level = 6;
    std::string comment;
    const char* sourceFolder = nullptr;
    const char* targetFolder = nullptr;
    std::vector<std::string> excludes, files;
  };

  // The archive made from the FAT volume; the status of the copy.
  uint32_t MakeArchive(const Request& r) {
    GrowingFile file(zip_);
    OMVL::COMVL archive(omvltest::Mm());
    // The compression level travels in the low bits of the mount flags, beside MOUNT_DEFAULT.
    uint32_t rc = archive.Init(omvltest::Strings(), &file, OMVL::VOLUME_TYPE_ZIP_ARCHIVE,
                               omvltest::Time(), nullptr, OMVL::MOUNT_DEFAULT | r.level, nullptr);
    if (rc) return rc;
    // The size counts UTF-8 bytes without the terminating zero: "Sicherung – vom Volume" is 22
    // characters but 24 bytes.
    if (!r.comment.empty() &&
        (rc = archive.FsIoControl(OMVL::FSCTL_ARCHIVE_COMMENT, r.comment.c_str(),
                                  uint32_t(r.comment.size()), nullptr, 0, nullptr)))
      return rc;
    // Named locals, because the copy below gets pointers into these strings and they must live
    // until it returns.
    const std::u16string from = r.sourceFolder ? U16(r.sourceFolder) : u"";
    const std::u16string to = r.targetFolder ? U16(r.targetFolder) : u"";
    const std::u16string excludes = vxtest::MaskList(r.excludes), files = vxtest::MaskList(r.files);
    rc = OMVL::ITE_CopyFilesFs(
        &fat_.block(), omvltest::Mm(), omvltest::Strings(), omvltest::Time(),
        archive.GetFileSystem(), nullptr, 0, nullptr, nullptr, 2,
        r.excludes.empty() ? nullptr : excludes.c_str(), r.sourceFolder ? from.c_str() : nullptr,
        r.targetFolder ? to.c_str() : nullptr, r.files.empty() ? nullptr : files.c_str());
    // Flushed only after a good copy, so a failed copy's own status is what the caller sees. Dtor
    // follows in both cases, while the file it was given is still open.
    if (!rc) rc = archive.FlushAll();
    archive.Dtor();
    return rc;
  }

  // Python's reading of the archive; the tree extracted into `into`.
  std::string Read(const std::string& into) {
    // The quoted 'EOF' keeps the shell from expanding anything in the script. The checks are
    // EXPECT because gtest's ASSERT cannot be used in a function that returns a value.
    const std::string script = fat_.dir().file("reader.py");
    EXPECT_EQ(
        omvltest::Run("cat > " + Quote(script) + " <<'EOF'\n" + std::string(kReader) + "EOF\n"), 0);
    std::string out;
    EXPECT_EQ(
        omvltest::Run(Python() + " " + Quote(script) + " " + Quote(zip_) + " " + Quote(into), &out),
        0)
        << out;
    return out;
  }

  // Reads the closed file that MakeArchive left at zip_, so it belongs after a successful call.
  void ExpectToolsAccept() {
    std::string out;
    EXPECT_EQ(omvltest::Run("unzip -tq " + Quote(zip_), &out), 0) << out;
    EXPECT_EQ(omvltest::Run("7zz t " + Quote(zip_), &out), 0) << out;
  }

  // Must stay declared before zip_, whose initialiser calls fat_.dir().
  fattest::Image fat_;
  std::string zip_ = fat_.dir().file("out.zip");
};

TEST_F(ZipCopy, TheWholeVolumeExtractsToTheSameTree) {
  Request r;
  r.comment = "Sicherung – vom Volume";
  ASSERT_EQ(MakeArchive(r), 0u);
  ExpectToolsAccept();
  const std::string extracted = fat_.dir().file("x");
  const std::string listing = Read(extracted);
  // Method 0 is stored and 8 is deflated; the last column is the flag for UTF-8 names. Random data
  // still shows 8, so deflate is kept even where it gains nothing. Python sorts by code point,
  // hence capitals first and "Ü" last.
  EXPECT_EQ(listing,
            "Docs/ 0 0 1\nDocs/Sub/ 0 0 1\nDocs/Sub/deep.txt 4 8 1\nDocs/note.txt 4 8 1\n"
            "Docs/random.bin 200000 8 1\nEmpty/ 0 0 1\na.txt 6 8 1\nskip.tmp 1 8 1\n"
            "zeros.bin 3000000 8 1\nÜnïcødé.txt 1 8 1\ncomment=Sicherung – vom Volume\n"
            "bad=None\n");
  // The tree mtools copies out of the volume, byte for byte.
  const std::string copied = fat_.dir().file("m");
  std::string out;
  ASSERT_EQ(omvltest::Run("mkdir " + Quote(copied) + " && " + fattest::Mtools("mcopy") +
                              "-s -n -i " + Quote(fat_.path()) + " '::/*' " + Quote(copied),
                          &out),
            0)
      << out;
  // diff -r also fails on a folder found on one side only, so the empty folder is checked too.
  EXPECT_EQ(omvltest::Run("diff -r " + Quote(copied) + " " + Quote(extracted), &out), 0) << out;
}

// Levels, folders and masks: the names and methods each gives.
TEST_F(ZipCopy, LevelsFoldersAndMasksChooseTheEntries) {
  struct Case {
    const char* what;
    uint32_t level;
    const char* from;
    const char* to;
    std::vector<std::string> excludes, files;
    const char* listing;
  };
  const std::vector<Case> cases = {
      {"level 0 stores", 0, "/Docs/Sub", nullptr, {}, {}, "deep.txt 4 0 1\n"},
      {"level 15 deflates", 15, "Docs/Sub/", nullptr, {}, {}, "deep.txt 4 8 1\n"},
      {"'/' is the root both sides",
       6,
       "/",
       "/",
       {},
       {"deep.txt"},
       "Docs/ 0 0 1\nDocs/Sub/ 0 0 1\nDocs/Sub/deep.txt 4 8 1\n"},
      {"a folder into a folder of the archive",
       6,
       "/Docs",
       "backup/2026",
       {"*.bin"},
       {},
       "backup/ 0 0 1\nbackup/2026/ 0 0 1\nbackup/2026/Sub/ 0 0 1\n"
       "backup/2026/Sub/deep.txt 4 8 1\nbackup/2026/note.txt 4 8 1\n"},
      {"excluded names and a folder path",
       6,
       nullptr,
       nullptr,
       {"*.tmp", "/Docs/Sub", "zeros.bin", "/Empty", "*.bin"},
       {},
       "Docs/ 0 0 1\nDocs/note.txt 4 8 1\na.txt 6 8 1\nÜnïcødé.txt 1 8 1\n"},
      {"a recursive path mask",
       6,
       nullptr,
       nullptr,
       {"/Docs/*.txt\r:r", "/*.bin", "/Empty", "/*.t*"},
       {},
       "Docs/ 0 0 1\nDocs/Sub/ 0 0 1\nDocs/random.bin 200000 8 1\n"},
      {"file masks keep only what they name, exclusions win",
       6,
       nullptr,
       nullptr,
       {"note.txt"},
       {"*.TXT"},
       "Docs/ 0 0 1\nDocs/Sub/ 0 0 1\nDocs/Sub/deep.txt 4 8 1\na.txt 6 8 1\n"
       "Ünïcødé.txt 1 8 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Request r;
    r.level = c.level;
    r.sourceFolder = c.from;
    r.targetFolder = c.to;
    r.excludes = c.excludes;
    r.files = c.files;
    ASSERT_EQ(MakeArchive(r), 0u);
    ExpectToolsAccept();
    // Each case extracts into a fresh folder, free of the previous case's files.
    omvltest::Run("rm -rf " + Quote(fat_.dir().file("x")));
    EXPECT_EQ(Read(fat_.dir().file("x")), std::string(c.listing) + "comment=\nbad=None\n");
  }
}

TEST_F(ZipCopy, FoldersThatClimbOrAreMissingAreRefused) {
  struct Case {
    const char* from;
    const char* to;
    uint32_t status;
  };
  // "a/../../b" starts inside the archive but ends above its root. "/a.txt" exists but is a file,
  // so it is an invalid path rather than a missing one.
  for (const Case& c : {Case{"../Docs", nullptr, OMVL::OMVL_E_INVALID_PATH},
                        Case{nullptr, "a/../../b", OMVL::OMVL_E_INVALID_PATH},
                        Case{"/Nowhere", nullptr, OMVL::OMVL_E_NOT_FOUND},
                        Case{"/a.txt", nullptr, OMVL::OMVL_E_INVALID_PATH}}) {
    Request r;
    r.sourceFolder = c.from;
    r.targetFolder = c.to;
    EXPECT_EQ(MakeArchive(r), c.status) << (c.from ? c.from : "") << " " << (c.to ? c.to : "");
  }
}

// Entry names come from the volume's paths; none may lead an extractor
// out of its folder, and the archive only ever grows.
TEST(ZipVolume, RefusesNamesThatClimbAndChangesToEntries) {
  omvltest::TempDir dir;
  GrowingFile file(dir.file("t.zip"));
  omvl::zip::ZipVolume zip(&file, 6);
  // Backslashes count as separators here, and an empty part or a missing leading slash is refused
  // as well.
  for (const char* bad : {"/..", "/a/../b", "/./a", "/a\\..\\b", "//a", "relative"})
    EXPECT_EQ(zip.MkDir(bad), OMVL::OMVL_E_INVALID_PATH) << bad;
  // Parents are not made on the way; they must exist first.
  EXPECT_EQ(zip.MkDir("/missing/child"), OMVL::OMVL_E_NOT_FOUND);
  ASSERT_EQ(zip.MkDir("/d"), 0u);
  EXPECT_EQ(zip.MkDir("/d"), OMVL::OMVL_E_EXISTS);
  std::unique_ptr<omvl::FsFile> f;
  ASSERT_EQ(zip.Create("/d/f", &f), 0u);
  // One entry at a time, written front to back.
  std::unique_ptr<omvl::FsFile> g;
  EXPECT_EQ(zip.Create("/d/g", &g), OMVL::OMVL_E_BAD_STATE);
  uint32_t done = 0;
  // The file is still empty, so only offset 0 continues it. The refused write does not spoil the
  // entry, and the next one succeeds.
  EXPECT_EQ(f->Write(5, "x", 1, &done), OMVL::OMVL_E_NOT_SUPPORTED);
  ASSERT_EQ(f->Write(0, "abc", 3, &done), 0u);
  ASSERT_EQ(f->Flush(), 0u);
  // Offset 3 would be next in order, but Flush has finished the entry.
  EXPECT_EQ(f->Write(3, "d", 1, &done), OMVL::OMVL_E_NOT_SUPPORTED);
  f.reset();
  EXPECT_EQ(zip.Open("/d/f", true, &g), OMVL::OMVL_E_ACCESS_DENIED);
  EXPECT_EQ(zip.Unlink("/d/f"), OMVL::OMVL_E_NOT_SUPPORTED);
  // The volume is still open when unzip reads the file, so the archive has to be completed here.
  ASSERT_EQ(zip.Flush(), 0u);
  std::string out;
  EXPECT_EQ(omvltest::Run("unzip -Z1 " + Quote(dir.file("t.zip")), &out), 0) << out;
  // Archive order, and proof that none of the refused calls left an entry.
  EXPECT_EQ(out, "d/\nd/f\n");
}

// Past 65,535 entries the archive needs its 64-bit end records.
TEST(ZipVolume, ManyEntriesGetTheWideEndRecords) {
  VX_NEED_TOOLS("python3", "unzip");
  omvltest::TempDir dir;
  const std::string path = dir.file("many.zip");
  {
    // The inner scope closes volume and file before the outside readers open the archive.
    GrowingFile file(path);
    omvl::zip::ZipVolume zip(&file, 0);
    // The classic end record counts entries in 16 bits, so 65,536 is the first count that does not
    // fit.
    for (int i = 0; i < 65536; ++i) {
      std::unique_ptr<omvl::FsFile> f;
      ASSERT_EQ(zip.Create("/f" + std::to_string(i), &f), 0u) << i;
      // Finishes an empty entry; without it the next Create would meet one still open.
      ASSERT_EQ(f->Flush(), 0u);
    }
    ASSERT_EQ(zip.Flush(), 0u);
  }
  std::string out;
  ASSERT_EQ(omvltest::Run(Python() +
                              " -c 'import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                              "print(len(z.namelist()), z.testzip())' " +
                              Quote(path),
                          &out),
            0)
      << out;
  EXPECT_EQ(out, "65536 None\n");
  EXPECT_EQ(omvltest::Run("unzip -tq " + Quote(path), &out), 0) << out;
}

}  // namespace

}  // namespace core_zipcopy_test
