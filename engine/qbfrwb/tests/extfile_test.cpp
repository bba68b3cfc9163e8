// SPDX-License-Identifier: GPL-2.0-or-later
// The volume file object the archive parts hand the container library:
// how it opens, reads past a file's end, records each file in the part's
// list and gives the times, over files held in memory.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/qbfrwb/src/qbfextfile.h"
#include "engine/qbfrwb/src/qbffilelist.h"
#include "engine/qbfrwb/testing/qbfmemhost.h"
#include "mirel/errorcodes.h"

namespace extfile_test {

using Bytes = std::vector<uint8_t>;

// Files by name; each open hands out an object over the same bytes, whose
// times are (creation, last write, last access) = (stamp, stamp + 1,
// stamp + 2).
class MemFiles : public OMVL::IFileIo {
 public:
  // The destructor is private and Close deletes the object, so an object that is never closed
  // stays counted in the counter it shares with MemFiles.
  class File : public OMVL::IFile {
   public:
    File(Bytes* bytes, uint64_t stamp, int* open) : m_bytes(bytes), m_stamp(stamp), m_open(open) {
      ++*m_open;
    }
    uint32_t Close() override {
      --*m_open;
      delete this;
      return 0;
    }
    uint32_t Flush() override { return 0; }
    uint32_t GetSize(uint64_t* size) override {
      *size = m_bytes->size();
      return 0;
    }
    uint32_t SetSize(uint64_t size) override {
      m_bytes->resize(size);
      return 0;
    }
    // A read that would pass the end fails whole instead of coming back short: of 1000 bytes, 200
    // from offset 900 reach 1100 and nothing is copied. A caller has to cut the length to the
    // file's size first.
    uint32_t ReadBytes(uint64_t offset, void* buffer, uint32_t length) override {
      if (offset + length > m_bytes->size()) return qbftest::kServiceFailure;
      std::memcpy(buffer, m_bytes->data() + offset, length);
      return 0;
    }
    // A write past the end grows the file, and a gap it leaves is filled with zeros by resize.
    uint32_t WriteBytes(uint64_t offset, const void* buffer, uint32_t length) override {
      if (offset + length > m_bytes->size()) m_bytes->resize(offset + length);
      std::memcpy(m_bytes->data() + offset, buffer, length);
      return 0;
    }
    uint32_t GetTimes(uint64_t* first, uint64_t* second, uint64_t* third) override {
      *first = m_stamp;
      *second = m_stamp + 1;
      *third = m_stamp + 2;
      return 0;
    }

   private:
    virtual ~File() = default;
    // Points at the vector held in MemFiles::files, so a resize made through the map shows in a
    // file that is open. A std::map leaves its elements where they are when others are added,
    // which keeps the pointer good.
    Bytes* m_bytes;
    uint64_t m_stamp;
    int* m_open;
  };

  // A missing name is made only for FILEIO_CREATE and fails for any other disposition. A file that
  // exists keeps its bytes whatever the disposition.
  uint32_t OpenCreate(const char* path, uint32_t flags, uint32_t disposition,
                      OMVL::IFile** file) override {
    // Noted before the lookup, so a failed open leaves its flags here too.
    lastFlags = flags;
    auto it = files.find(path);
    if (it == files.end()) {
      if (disposition != OMVL::FILEIO_CREATE) return qbftest::kServiceFailure;
      it = files.emplace(path, Bytes()).first;
    }
    *file = new File(&it->second, stamp, &open);
    return 0;
  }
  uint32_t Delete(const char*) override { return qbftest::kServiceFailure; }
  uint32_t Exists(const char*, int*) override { return qbftest::kServiceFailure; }
  uint32_t MkDir(const char*) override { return qbftest::kServiceFailure; }
  virtual ~MemFiles() = default;

  std::map<std::string, Bytes> files;
  // Read at each open; a test changes it between opens to tell which open a record's times came
  // from.
  uint64_t stamp = 100;
  uint32_t lastFlags = 0;
  // Objects handed out and not yet closed.
  int open = 0;
};

class ExtFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Bytes bytes(1000);
    // The factor 7 is odd, so the bytes run through all 256 values before they repeat and a
    // slightly misplaced read shows: byte 3 is 22, byte 5 is 36.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    files.files["/b/vol.000"] = bytes;
    files.files["/b/vol.001"] = Bytes(10, 0x11);
    // The object gets the address of the list's head, so the records it adds appear in the
    // fixture's own pointer.
    file = QBF::ExtFile::Create(&mm, &log, &files, &list, 0, "/b/");
    ASSERT_NE(file, nullptr);
  }
  // The order counts: deleting the object must close its file, the records outlive it and are
  // freed apart, and only then can the allocator's count of live blocks be zero.
  void TearDown() override {
    // The container library deletes the objects it was given.
    delete static_cast<CNAFile*>(file);
    EXPECT_EQ(files.open, 0);
    QBF::FreeVolumeFiles(&mm, &list);
    EXPECT_EQ(mm.live, 0);
  }

  qbftest::TestMemory mm;
  qbftest::RecordingLog log;
  MemFiles files;
  QBF::FileList* list = nullptr;
  QBF::ExtFile* file = nullptr;
};

TEST(ExtFileFlags, AnOpenRequestBecomesTheServicesFlags) {
  struct Case {
    uint32_t access, sharing, want;
  };
  // Access sets the low bits of the result, 1 for reading and 2 for writing; sharing decides the
  // bits 4 and 8. No sharing value gives both, 0x0C. 0x10 alone leaves 4 and 0x20 alone leaves 8,
  // while 0x40 takes 4 away and 0x80 takes 8 away, so reading with 0x10 | 0x40 ends as 0x01.
  const Case cases[] = {
      {NAFILE_READ, 0, 0x0D},
      {NAFILE_READ | NAFILE_WRITE, 0, 0x0F},
      {0, 0, 0x0C},
      {NAFILE_READ, 0x10, 0x05},
      {NAFILE_READ, 0x20, 0x09},
      {NAFILE_READ, 0x30, 0x0D},
      {NAFILE_READ, 0x40, 0x09},
      {NAFILE_READ, 0x80, 0x05},
      {NAFILE_WRITE, 0xC0, 0x02},
      {NAFILE_READ, 0x10 | 0x40, 0x01},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QBF::ExtFileOpenFlags(c.access, c.sharing), c.want)
        << std::hex << c.access << " " << c.sharing;
}

TEST(ExtFileFolder, OnlyFilesDirectlyInThePartsFolderAreOpened) {
  struct Case {
    const char* path;
    const char* folder;
    bool in;
  };
  // A path passes when it is the folder's text followed by one plain name. A further slash, a
  // backslash, the name "..", an empty name and a null path fail. With an empty folder only a bare
  // name passes.
  const Case cases[] = {
      {"/b/vol.000", "/b/", true},     {"/c/vol.000", "/b/", false},
      {"/b/../vol.000", "/b/", false}, {"/b/sub/vol.000", "/b/", false},
      {"/b/..", "/b/", false},         {"/b/", "/b/", false},
      {"/b\\x", "/b/", false},         {"vol.000", "", true},
      {"/b/vol.000", "", false},       {"..", "", false},
      {nullptr, "/b/", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QBF::InVolumeFolder(c.path, c.folder), c.in) << (c.path ? c.path : "null");
}

TEST_F(ExtFileTest, ANameOutsideThePartsFolderIsNotOpened) {
  // The file exists, so the refusal below comes from its folder and not from a missing name.
  files.files["/c/vol.000"] = Bytes(10, 1);
  EXPECT_EQ(file->OpenCreateFile("/c/vol.000", NAFILE_OPEN_EXISTING, NAFILE_READ, 0),
            JRV_E_FILE_IO);
  EXPECT_EQ(file->OpenCreateFile("/b/../c/vol.000", NAFILE_OPEN_EXISTING, NAFILE_READ, 0),
            JRV_E_FILE_IO);
  EXPECT_EQ(files.open, 0);
  EXPECT_EQ(list, nullptr);
}

TEST_F(ExtFileTest, AReadRunningPastTheEndZeroFillsAndStopsThere) {
  ASSERT_EQ(file->OpenCreateFile("/b/vol.000", NAFILE_OPEN_EXISTING, NAFILE_READ, 0), 0u);
  // Position 900 plus 200 would reach 1100 in a file of 1000: the first 100 bytes come from the
  // file, the other 100 are zeroed, the call succeeds and the position stops at 1000. The 0xEE
  // filling shows any byte left untouched.
  ASSERT_EQ(file->SetFilePointer(900), 0u);
  Bytes got(200, 0xEE);
  ASSERT_EQ(file->ReadFile(got.data(), 200), 0u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 100),
            Bytes(files.files["/b/vol.000"].begin() + 900, files.files["/b/vol.000"].end()));
  EXPECT_EQ(Bytes(got.begin() + 100, got.end()), Bytes(100, 0));
  EXPECT_EQ(file->GetFilePointer(), 1000u);
}

TEST_F(ExtFileTest, AReadAtAnOffsetKeepsThePosition) {
  ASSERT_EQ(file->OpenCreateFile("/b/vol.000", NAFILE_OPEN_EXISTING, NAFILE_READ, 0), 0u);
  ASSERT_EQ(file->SetFilePointer(10), 0u);
  Bytes got(16, 0xEE);
  // The size itself is still a valid offset and yields zeros; one byte further is a bad parameter.
  EXPECT_EQ(file->ReadFileEx(got.data(), 16, 1000), 0u);
  EXPECT_EQ(got, Bytes(16, 0)) << "at the size: nothing read, all zeros";
  EXPECT_EQ(file->ReadFileEx(got.data(), 16, 1001), JRV_E_ARCHIVE_BAD_PARAM);
  EXPECT_EQ(file->ReadFileEx(got.data(), 4, 3), 0u);
  EXPECT_EQ(got[0], files.files["/b/vol.000"][3]);
  EXPECT_EQ(file->GetFilePointer(), 10u);
  // Moving the position past the end succeeds; it is the read from there that is refused.
  ASSERT_EQ(file->SetFilePointer(1001), 0u);
  EXPECT_EQ(file->ReadFile(got.data(), 1), JRV_E_ARCHIVE_BAD_PARAM);
  EXPECT_EQ(file->ReadFile(nullptr, 1), JRV_E_ARCHIVE_BAD_PARAM);
}

TEST_F(ExtFileTest, TheSizeIsTheOneTakenAtOpen) {
  ASSERT_EQ(file->OpenCreateFile("/b/vol.001", NAFILE_OPEN_EXISTING, NAFILE_READ | NAFILE_WRITE, 0),
            0u);
  const Bytes more(50, 0x22);
  // Offset 10 equals the size at open, so this write is let through and the file grows to 60
  // bytes. The object still counts 10, which is why offset 11 is refused afterwards although the
  // file now reaches beyond it.
  ASSERT_EQ(file->WriteFileEx(more.data(), 50, 10), 0u);
  EXPECT_EQ(files.files["/b/vol.001"].size(), 60u);
  EXPECT_EQ(file->GetFileSize(), 10u);
  EXPECT_EQ(file->WriteFileEx(more.data(), 1, 11), JRV_E_ARCHIVE_BAD_PARAM);
}

TEST_F(ExtFileTest, EachNameHasOneRecordThatOutlivesItsFile) {
  ASSERT_EQ(file->OpenCreateFile("/b/vol.000", NAFILE_OPEN_EXISTING, NAFILE_READ, 0), 0u);
  // The three opens carry the stamps 100, 200 and 300, so the times in a record tell which open
  // filled it last.
  files.stamp = 200;
  ASSERT_EQ(file->OpenCreateFile("/b/vol.001", NAFILE_OPEN_EXISTING, NAFILE_READ, 0), 0u);
  EXPECT_EQ(files.open, 1) << "the first file was closed when the second opened";
  // This file is closed by now; the 1500 expected below can only come from its second open, which
  // refreshes the record in place.
  files.files["/b/vol.000"].resize(1500);
  files.stamp = 300;
  ASSERT_EQ(file->OpenCreateFile("/b/vol.000", NAFILE_OPEN_EXISTING, NAFILE_READ, 0), 0u);

  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->next, nullptr);
  EXPECT_EQ(list->next->next, nullptr) << "a name opened again keeps its record";
  EXPECT_STREQ(list->name, "/b/vol.000");
  EXPECT_EQ(list->info.Size, 1500u);
  EXPECT_EQ(list->info.CreationTime, 300u);
  EXPECT_EQ(list->info.LastWriteTime, 301u);
  EXPECT_EQ(list->info.LastAccessTime, 302u);
  // A record points at a file only while that file is open; name, size and times stay after it
  // closes.
  EXPECT_NE(list->file, nullptr);
  EXPECT_EQ(list->next->file, nullptr);
  EXPECT_EQ(list->next->info.CreationTime, 200u);

  ASSERT_EQ(file->CloseFile(), 0u);
  EXPECT_EQ(list->file, nullptr);
  EXPECT_EQ(list->info.Size, 1500u);
  EXPECT_EQ(files.open, 0);
}

TEST_F(ExtFileTest, AFileThatDoesNotOpenLeavesTheObjectAsItWas) {
  ASSERT_EQ(file->OpenCreateFile("/b/vol.000", NAFILE_OPEN_EXISTING, NAFILE_READ, 0), 0u);
  EXPECT_EQ(file->OpenCreateFile("/b/vol.009", NAFILE_OPEN_EXISTING, NAFILE_READ, 0),
            JRV_E_FILE_IO);
  // The failed open is logged exactly once, and the successful one before it logged nothing.
  EXPECT_EQ(log.codes, std::vector<uint32_t>{JRV_E_FILE_IO});
  // The earlier file must still be open and readable, so it may not be given up until the new one
  // has opened. The name that failed gets no record either.
  EXPECT_EQ(file->GetFileSize(), 1000u);
  uint8_t b = 0;
  EXPECT_EQ(file->ReadFileEx(&b, 1, 5), 0u);
  EXPECT_EQ(b, files.files["/b/vol.000"][5]);
  EXPECT_EQ(list->next, nullptr);
}

// The file service gives creation, write, access, but GetFileTimes takes creation, access, write.
// The stamps 100, 101 and 102 differ, so a swapped pair shows. Before any file is open the call is
// a bad parameter.
TEST_F(ExtFileTest, TheTimesComeInTheLibrarysOrder) {
  uint64_t created = 0, accessed = 0, written = 0;
  EXPECT_EQ(file->GetFileTimes(&created, &accessed, &written), JRV_E_ARCHIVE_BAD_PARAM);
  ASSERT_EQ(file->OpenCreateFile("/b/vol.000", NAFILE_OPEN_EXISTING, NAFILE_READ, 0), 0u);
  ASSERT_EQ(file->GetFileTimes(&created, &accessed, &written), 0u);
  EXPECT_EQ(created, 100u);
  EXPECT_EQ(written, 101u);
  EXPECT_EQ(accessed, 102u);
}

TEST_F(ExtFileTest, APartOpenedReadOnlyNeverOpensForWriting) {
  // The fixture's object was made with flags 0, so it is replaced by a read-only one; TearDown
  // deletes the new object.
  delete static_cast<CNAFile*>(file);
  file = QBF::ExtFile::Create(&mm, &log, &files, &list, QBF::kQbfOpenReadOnly, "/b/");
  ASSERT_NE(file, nullptr);
  // The request for writing does not fail; the open succeeds with the write flag left out.
  ASSERT_EQ(file->OpenCreateFile("/b/vol.000", NAFILE_OPEN_EXISTING, NAFILE_READ | NAFILE_WRITE, 0),
            0u);
  EXPECT_EQ(files.lastFlags & OMVL::FILEIO_WRITE, 0u);
}

}  // namespace extfile_test
