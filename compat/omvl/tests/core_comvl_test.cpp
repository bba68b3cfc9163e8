// SPDX-License-Identifier: GPL-2.0-or-later
// The volume object over a FAT volume made and read by mtools: handles,
// names in both encodings, listings with masks, volume information and the
// file-system controls.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/core/fsctl_records.h"
#include "compat/omvl/tests/testutil.h"
#include "prim/byteorder.h"
#include "testsupport/needs.h"
#include "testsupport/textpattern.h"

namespace core_comvl_test {

namespace {

using namespace omvltest;
using OMVL::COMVL;
using OMVL::FileInfo;

// A 64-bit constant, so sizes such as 16 * MiB and the rounding in the shrink test are worked out
// in 64 bits.
constexpr uint64_t MiB = 1 << 20;
constexpr uint32_t U8 = OMVL::STR_TYPE_8BIT, U16 = OMVL::STR_TYPE_UTF16;

// mmd, mattrib, mdir and mshowfat come with mtools as well, so finding mcopy and mtype stands for
// them.
bool HaveFatTools() {
  return HaveTool("mkfs.fat") && HaveTool("fsck.fat") && HaveTool("mcopy") && HaveTool("mtype");
}

// The variable keeps mtools from refusing an image over its own geometry checks. Only the image
// path is quoted here: args go to the shell as they are, so a caller quotes host paths and volume
// names with spaces itself.
std::string Mt(const std::string& tool, const std::string& img, const std::string& args) {
  return "MTOOLS_SKIP_CHECK=1 " + tool + " -i " + Quote(img) + " " + args;
}

// Standard output of a command (its errors go elsewhere).
std::string Out(const std::string& command, int* status = nullptr) {
  // Error output is dropped because callers compare the result byte for byte with a file's
  // content. Without a status pointer the exit code is lost too, and a failed command shows only
  // as a text that does not match.
  std::string out;
  int rc = omvltest::Run(command + " 2>/dev/null", &out);
  if (status) *status = rc;
  return out;
}

// The generator's sequence is fixed by the C++ standard, so a size and a seed give the same bytes
// on each run. The low 8 bits of each number are kept, so zero bytes and line ends occur in the
// content.
std::string Bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Gives a found name as UTF-8 whichever encoding the record uses, so tests can compare it with
// plain literals. Each UTF-16 unit is encoded by itself, which holds for names without surrogate
// pairs, as all names here are.
std::string NameOf(const FileInfo& fi) {
  if (fi.nameType == U8) return std::string(reinterpret_cast<const char*>(fi.name), fi.nameLength);
  std::u16string u;
  // nameLength counts characters, not bytes: in UTF-16 character i starts at byte 2 * i.
  for (uint16_t i = 0; i < fi.nameLength; ++i) u += static_cast<char16_t>(le::u16(fi.name + 2 * i));
  std::string out;
  for (char16_t c : u) {
    if (c < 0x80)
      out += static_cast<char>(c);
    else if (c < 0x800) {
      // For 'ö' (0xF6): 0xC0 | 3 gives 0xC3, and 0x80 | 0x36 gives 0xB6.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A 16 MiB FAT16 volume with a file, a folder and a file with a
// non-ASCII name, all put there by mtools.
class CoreComvl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFatTools()) VX_MISSING() << "needs dosfstools and mtools";
    img = dir.file("v.img");
    // mkfs.fat takes the volume's size from the file, so the file must have its full length first.
    ASSERT_TRUE(MakeSparseFile(img, 16 * MiB));
    std::string out;
    // Two sectors of 512 bytes make a cluster of 1024, which gives about 16,000 clusters, within
    // FAT16's range. The volume information test reads cluster size, label and serial number back.
    ASSERT_EQ(omvltest::Run("mkfs.fat -F 16 -s 2 -n VOLUME -i 2468ACE0 " + Quote(img), &out), 0)
        << out;
    // 70,000 bytes fill 68 clusters and part of a 69th, so reads cross cluster borders and the
    // file ends inside a cluster.
    data = Bytes(70000, 1);
    ASSERT_TRUE(MakeSparseFile(dir.file("data.bin"), 0));
    ASSERT_TRUE(WriteFileRange(dir.file("data.bin"), 0, data.data(), data.size()));
    ASSERT_TRUE(MakeSparseFile(dir.file("note.txt"), 0));
    ASSERT_TRUE(WriteFileRange(dir.file("note.txt"), 0, "note", 4));
    ASSERT_EQ(omvltest::Run(Mt("mcopy", img, Quote(dir.file("data.bin")) + " ::/DATA.BIN"), &out),
              0)
        << out;
    ASSERT_EQ(omvltest::Run(Mt("mmd", img, "::/Folder"), &out), 0) << out;
    ASSERT_EQ(
        omvltest::Run(Mt("mcopy", img, Quote(dir.file("note.txt")) + " ::/Folder/note.txt"), &out),
        0)
        << out;
    ASSERT_EQ(
        omvltest::Run(Mt("mcopy", img, Quote(dir.file("note.txt")) + " ::/Folder/Größe.txt"), &out),
        0)
        << out;
  }

  // A failed ASSERT in this helper leaves the helper only; the test that called it runs on.
  void Mount(bool readOnly = false) {
    // The volume gets a bare pointer to the block, so the block is made first and has to outlive
    // the volume.
    block = std::make_unique<FileBlock>(img, 0, 0, 512, readOnly);
    vol.reset(new (Mm()) COMVL(Mm()));
    ASSERT_NE(vol, nullptr);
    uint32_t bits = 0;
    ASSERT_EQ(
        vol->Init(Strings(), block.get(), 0xFFFFFFFF, Time(), &bits, OMVL::MOUNT_DEFAULT, nullptr),
        0u);
    ASSERT_EQ(bits, 0x4u);
  }

  // The volume goes before the block, since its unmount may still have data to write through it.
  // Tests call this before outside tools check the image for what was written.
  void Unmount() {
    vol.reset();
    block.reset();
  }

  // The mask travels as void*, so nothing checks it against the type: U8 needs a char string, U16
  // a char16_t string, both terminated.
  std::vector<std::string> List(uint32_t type, const void* mask) {
    std::vector<std::string> names;
    FileInfo fi;
    void* find = nullptr;
    uint32_t rc = vol->FindFirst(type, mask, &fi, &find, 0);
    while (rc == 0) {
      names.push_back(NameOf(fi));
      rc = vol->FindNext(find, &fi);
    }
    // The loop stops on any error; only this code means that the listing ran to its end.
    EXPECT_EQ(rc, OMVL::OMVL_E_NO_MORE_ENTRIES);
    if (find) {
      EXPECT_EQ(vol->FindClose(find), 0u);
    }
    // The order in the folder is no part of what is tested. Sorting is by byte, capitals before
    // small letters, so "Größe.txt" comes before "note.txt" in the expected lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are destroyed from the last to the first: the volume, its block, then the directory
  // with the image. A test may therefore end without Unmount.
  TempDir dir;
  std::string img, data;
  std::unique_ptr<FileBlock> block;
  std::unique_ptr<COMVL> vol;
};

TEST_F(CoreComvl, ReadSeekTellThroughHandles) {
  Mount(true);
  void* h = nullptr;
  ASSERT_EQ(vol->Open(&h, U8, "/DATA.BIN", 0), 0u);
  // The record behind the handle carries the file object for the engine.
  ASSERT_NE(static_cast<OMVL::FileHandleRecord*>(h)->file, nullptr);
  // Asks for 100 bytes more than the file holds: a read across the end succeeds and reports the
  // shorter count.
  std::string back(data.size() + 100, '\0');
  uint32_t done = 0;
  ASSERT_EQ(vol->Read(&done, back.data(), static_cast<uint32_t>(back.size()), h), 0u);
  EXPECT_EQ(done, data.size());
  back.resize(done);
  EXPECT_EQ(back, data);
  uint64_t pos = 0;
  ASSERT_EQ(vol->Seek(h, 0, OMVL::OMVL_SEEK_END), 0u);
  ASSERT_EQ(vol->Tell(h, &pos), 0u);
  EXPECT_EQ(pos, data.size());
  ASSERT_EQ(vol->Seek(h, 1000, OMVL::OMVL_SEEK_START), 0u);
  // A step back is passed as a wrapped unsigned number: 1000 - 10 leaves the position at 990.
  ASSERT_EQ(vol->Seek(h, static_cast<uint64_t>(-10), OMVL::OMVL_SEEK_CURRENT), 0u);
  char part[20];
  ASSERT_EQ(vol->Read(&done, part, 20, h), 0u);
  EXPECT_EQ(std::string(part, 20), data.substr(990, 20));
  EXPECT_EQ(vol->Seek(h, static_cast<uint64_t>(-1), OMVL::OMVL_SEEK_START + 5),
            OMVL::OMVL_E_BAD_PARAMETER);
  // Writing on a read-only mount is refused.
  EXPECT_EQ(vol->Write(&done, "x", 1, h), OMVL::OMVL_E_ACCESS_DENIED);
  int bogus;
  // A pointer that Open never gave out must be told from a handle, and so must a handle already
  // closed, below.
  EXPECT_EQ(vol->Read(&done, part, 1, &bogus), OMVL::OMVL_E_BAD_HANDLE);
  EXPECT_EQ(vol->Close(h), 0u);
  EXPECT_EQ(vol->Close(h), OMVL::OMVL_E_BAD_HANDLE);
  EXPECT_EQ(vol->Open(&h, U8, "/NOPE.BIN", 0), OMVL::OMVL_E_NOT_FOUND);
}

TEST_F(CoreComvl, NamesInBothEncodingsAndRelativeToTheCurrentFolder) {
  Mount(true);
  // Backslashes separate folders here as slashes do in the other tests.
  const char16_t* name16 = u"\\Folder\\Größe.txt";
  void* h = nullptr;
  ASSERT_EQ(vol->Open(&h, U16, name16, 0), 0u);
  char buf[8];
  uint32_t done = 0;
  ASSERT_EQ(vol->Read(&done, buf, 8, h), 0u);
  EXPECT_EQ(std::string(buf, done), "note");
  vol->Close(h);
  ASSERT_EQ(vol->ChDir(U8, "Folder"), 0u);
  ASSERT_EQ(vol->Open(&h, U8, "note.txt", 0), 0u);
  vol->Close(h);
  ASSERT_EQ(vol->Open(&h, U8, "../DATA.BIN", 0), 0u);
  vol->Close(h);
  // The entry exists but is a file, hence an invalid path and not "not found".
  EXPECT_EQ(vol->ChDir(U8, "../DATA.BIN"), OMVL::OMVL_E_INVALID_PATH);
  ASSERT_EQ(vol->ChDir(U8, ".."), 0u);
  // A lone surrogate is no name.
  const char16_t broken[] = {u'a', 0xD800, 0};
  EXPECT_EQ(vol->Open(&h, U16, broken, 0), OMVL::OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(vol->Open(&h, 7, "DATA.BIN", 0), OMVL::OMVL_E_BAD_PARAMETER);
}

TEST_F(CoreComvl, ListingsWithMasks) {
  Mount(true);
  EXPECT_EQ(List(U8, "*"), (std::vector<std::string>{"DATA.BIN", "Folder"}));
  // The mask is in capitals and the names are not: case is ignored.
  EXPECT_EQ(List(U8, "/Folder/*.TXT"), (std::vector<std::string>{"Größe.txt", "note.txt"}));
  EXPECT_EQ(List(U16, u"Folder\\gr*"), (std::vector<std::string>{"Größe.txt"}));
  EXPECT_EQ(List(U8, "Folder/n?te.*"), (std::vector<std::string>{"note.txt"}));
  FileInfo fi;
  void* find = nullptr;
  EXPECT_EQ(vol->FindFirst(U8, "*.none", &fi, &find, 0), OMVL::OMVL_E_NO_MORE_ENTRIES);
  // A search without a match leaves no handle behind, so there is nothing to close; List relies on
  // this.
  EXPECT_EQ(find, nullptr);
  EXPECT_EQ(vol->FindClose(nullptr), OMVL::OMVL_E_BAD_HANDLE);
  // The record of a folder and of a file.
  ASSERT_EQ(vol->FindFirst(U8, "DATA.BIN", &fi, &find, 0), 0u);
  EXPECT_EQ(fi.size, data.size());
  EXPECT_EQ(fi.attributes & OMVL::FILE_ATTRIBUTE_FOLDER, 0u);
  // Names come back in UTF-16 even when the mask was given in 8 bits.
  EXPECT_EQ(fi.nameType, U16);
  EXPECT_EQ(vol->FindClose(find), 0u);
  ASSERT_EQ(vol->GetFSObjInfo(U8, "/Folder", &fi), 0u);
  EXPECT_NE(fi.attributes & OMVL::FILE_ATTRIBUTE_FOLDER, 0u);
  // a2 starts at 9 so that the zero expected below proves the call wrote it.
  uint32_t a = 0, a2 = 9;
  ASSERT_EQ(vol->GetAttr(U8, "/Folder", &a, &a2), 0u);
  EXPECT_NE(a & OMVL::FILE_ATTRIBUTE_FOLDER, 0u);
  EXPECT_EQ(a2, 0u);
}

TEST_F(CoreComvl, WritesReachTheVolumeAsMtoolsSeesThem) {
  Mount();
  void* h = nullptr;
  std::string fresh = Bytes(123457, 9);
  // Mode 3 makes the file when it is missing; further down it empties note.txt, which exists.
  ASSERT_EQ(vol->Open(&h, U8, "/Folder/New File.bin", 3), 0u);
  uint32_t done = 0;
  ASSERT_EQ(vol->Write(&done, fresh.data(), static_cast<uint32_t>(fresh.size()), h), 0u);
  EXPECT_EQ(done, fresh.size());
  ASSERT_EQ(vol->Close(h), 0u);
  // Append mode writes at the end; truncate mode empties.
  ASSERT_EQ(vol->Open(&h, U8, "/DATA.BIN", 1), 0u);
  // Mode 1 keeps the content but does not itself move to the end, so the test seeks there before
  // it writes.
  ASSERT_EQ(vol->Seek(h, 0, OMVL::OMVL_SEEK_END), 0u);
  ASSERT_EQ(vol->Write(&done, "tail", 4, h), 0u);
  ASSERT_EQ(vol->Close(h), 0u);
  ASSERT_EQ(vol->Open(&h, U8, "/Folder/note.txt", 3), 0u);
  ASSERT_EQ(vol->Write(&done, "NEW", 3, h), 0u);
  ASSERT_EQ(vol->Seek(h, 1, OMVL::OMVL_SEEK_START), 0u);
  // The file is cut at the current position: "NEW" with the position at 1 leaves "N".
  ASSERT_EQ(vol->SetEOF(h), 0u);
  // Left open: the unmount must flush it.
  ASSERT_EQ(vol->MkDir(U8, "/Made", nullptr), 0u);
  // The new name lies in another folder, so this moves the entry; /Made has to exist by then.
  ASSERT_EQ(vol->Rename(U16, u"/Folder/Größe.txt", u"/Made/Moved.txt"), 0u);
  ASSERT_EQ(vol->MkDir(U8, "/Gone", nullptr), 0u);
  ASSERT_EQ(vol->RmDir(U8, "/Gone"), 0u);
  EXPECT_EQ(vol->RmDir(U8, "/"), OMVL::OMVL_E_ACCESS_DENIED);
  ASSERT_EQ(vol->SetAttr(U8, "/DATA.BIN", 0x01), 0u);  // read-only
  ASSERT_EQ(vol->FlushAll(), 0u);
  Unmount();

  std::string out;
  // With -n the check changes nothing on the image, and exit code 0 means it found no errors.
  ASSERT_EQ(omvltest::Run("fsck.fat -n " + Quote(img), &out), 0) << out;
  // The inner quotes keep the name with its space one argument of the shell.
  EXPECT_EQ(Out(Mt("mtype", img, "'::/Folder/New File.bin'")), fresh);
  EXPECT_EQ(Out(Mt("mtype", img, "::/DATA.BIN")), data + "tail");
  EXPECT_EQ(Out(Mt("mtype", img, "::/Folder/note.txt")), "N");
  EXPECT_EQ(Out(Mt("mtype", img, "::/Made/Moved.txt")), "note");
  out = Out(Mt("mattrib", img, "::/DATA.BIN"));
  // DATA.BIN has no R of its own, so the letter stands for the read-only flag.
  EXPECT_NE(out.find('R'), std::string::npos) << out;
  EXPECT_NE(omvltest::Run(Mt("mdir", img, "::/Gone"), &out), 0);
}

TEST_F(CoreComvl, FolderObjectsOfTheFileCopy) {
  Mount();
  // This object follows the current folder: after the ChDir below, the same pointer creates A.BIN
  // inside /Copied. Unlike sub and file, it is not released here.
  OMVL::CFsObject* cwd = vol->GetFileSystem()->GetCurrentDir();
  ASSERT_NE(cwd, nullptr);
  OMVL::CFsObject* sub = nullptr;
  // The length counts characters, not bytes: 6 for this UTF-16 name as for the 8-bit one below.
  ASSERT_EQ(cwd->CreateDir(U16, u"Copied", 6, &sub), 0u);
  sub->Release();
  // An existing entry says so and is handed out all the same.
  ASSERT_EQ(cwd->CreateDir(U8, "Copied", 6, &sub), OMVL::OMVL_E_EXISTS);
  ASSERT_NE(sub, nullptr);
  sub->Release();
  ASSERT_EQ(vol->ChDir(U8, "/Copied"), 0u);
  OMVL::CFsObject* file = nullptr;
  ASSERT_EQ(cwd->CreateFile(U8, "A.BIN", 5, &file), 0u);
  file->Release();
  ASSERT_EQ(cwd->Open(U8, "A.BIN", 5, &file), 0u);
  char name[300];
  ASSERT_EQ(OMVL::GetFullName(file, name, sizeof name), 0u);
  EXPECT_STREQ(name, "/Copied/A.BIN");
  // The path takes 13 characters and a terminator, so 5 bytes cannot hold it.
  EXPECT_EQ(OMVL::GetFullName(file, name, 5), OMVL::OMVL_E_BUFFER_TOO_SMALL);
  std::string content = Bytes(10000, 4);
  ASSERT_EQ(file->SetSize(content.size()), 0u);
  uint64_t at = 0;
  uint32_t done = 0;
  ASSERT_EQ(file->WriteAt(&at, &done, content.data(), static_cast<uint32_t>(content.size())), 0u);
  FileInfo fi{};
  fi.attributes = 0x20 | 0x02;  // archive, hidden
  ASSERT_EQ(file->SetInfo(&fi, 1), 0u);
  EXPECT_EQ(file->SetInfo(&fi, 4), OMVL::OMVL_E_NOT_SUPPORTED);
  ASSERT_EQ(file->Close(), 0u);
  uint64_t size = 0;
  // Close does not end the object: size and information can still be asked for until Release.
  ASSERT_EQ(file->GetSize(&size), 0u);
  EXPECT_EQ(size, content.size());
  ASSERT_EQ(file->GetInfo(&fi), 0u);
  EXPECT_EQ(NameOf(fi), "A.BIN");
  EXPECT_NE(fi.attributes & 0x02, 0u);
  file->Release();
  ASSERT_EQ(vol->ChDir(U8, "/"), 0u);
  Unmount();
  std::string out;
  ASSERT_EQ(omvltest::Run("fsck.fat -n " + Quote(img), &out), 0) << out;
  EXPECT_EQ(Out(Mt("mtype", img, "::/Copied/A.BIN")), content);
}

TEST_F(CoreComvl, VolumeInformationAndItsChanges) {
  Mount();
  uint64_t freeC = 0, total = 0;
  uint32_t cs = 0;
  uint8_t serial[16];
  char16_t label16[4];
  // The label's room is given in bytes: 8 bytes hold three UTF-16 characters and the terminator.
  ASSERT_EQ(vol->GetVolumeInfo(&freeC, &total, &cs, serial, U16, label16, sizeof label16), 0u);
  // Cut to the buffer, terminated.
  EXPECT_EQ(std::u16string(label16), u"VOL");
  EXPECT_EQ(le::u32(serial), 0x2468ACE0u);
  EXPECT_EQ(cs, 1024u);
  // Little-endian, these bytes read 0x12345678, which blkid shows as 1234-5678. The label
  // "Renamed" comes back in capitals, as FAT keeps labels.
  uint8_t newSerial[16] = {0x78, 0x56, 0x34, 0x12};
  ASSERT_EQ(vol->SetVolumeInfo(newSerial, U16, u"Renamed", OMVL::VOLUME_CLEAN), 0u);
  Unmount();
  std::string out;
  omvltest::Run("blkid -p -o export " + Quote(img), &out);
  EXPECT_NE(out.find("UUID=1234-5678"), std::string::npos) << out;
  EXPECT_NE(out.find("LABEL=RENAMED"), std::string::npos) << out;
  ASSERT_EQ(omvltest::Run("fsck.fat -n " + Quote(img), &out), 0) << out;
}

TEST_F(CoreComvl, ControlCodes) {
  Mount();
  // 13: cluster to byte offset, against the cluster mtools gives the file.
  // The library counts clusters from the first of the data area, FAT's
  // cluster 2.
  std::string out = Out(Mt("mshowfat", img, "::/DATA.BIN"));
  vxtest::PatternGroups m;
  // mshowfat prints a file's clusters as ranges; the pattern takes the start of the first one.
  // From "<2-70>" it takes 2, which becomes the library's cluster 0.
  ASSERT_TRUE(vxtest::TextPattern("<(\\d+)-").Finds(out, &m)) << out;
  uint32_t cluster = static_cast<uint32_t>(std::stoul(m[1])) - 2;
  uint8_t in[4], off[8];
  le::put<uint32_t>(in, cluster);
  uint32_t got = 0;
  ASSERT_EQ(vol->FsIoControl(OMVL::FSCTL_CLUSTER_TO_OFFSET, in, 4, off, 8, &got), 0u);
  EXPECT_EQ(got, 8u);
  std::vector<uint8_t> at, want;
  // Reads the image file directly, past the mounted volume, so the offset is checked against the
  // bytes really stored there.
  ASSERT_TRUE(ReadFileRange(img, le::u64(off), 64, &at));
  EXPECT_EQ(std::string(at.begin(), at.end()), data.substr(0, 64));
  // 51 wants the internal handle of an open file; others are not ours.
  uint8_t req[24] = {}, ans[16];
  EXPECT_EQ(vol->FsIoControl(OMVL::FSCTL_FIRST_EXTENT, req, 24, ans, 16, &got),
            OMVL::OMVL_E_BAD_HANDLE);
  EXPECT_EQ(vol->FsIoControl(12345, nullptr, 0, nullptr, 0, &got), OMVL::OMVL_E_NOT_SUPPORTED);
  EXPECT_EQ(vol->FsIoControl(OMVL::FSCTL_GET_FS_TYPE, nullptr, 0, ans, 2, &got),
            OMVL::OMVL_E_BUFFER_TOO_SMALL);
  // 33 then 34 to that size, then 30 back.
  uint8_t minOut[8];
  uint8_t zero[4] = {};
  ASSERT_EQ(vol->FsIoControl(OMVL::FSCTL_MIN_SIZE, zero, 4, minOut, 8, &got), 0u);
  uint64_t minSize = le::u64(minOut);
  EXPECT_GT(minSize, data.size());
  EXPECT_LT(minSize, 16 * MiB);
  TestMessage msg;
  omvl::FsctlShrink shrink{};
  // The pointer travels as an integer, so it is cast to IMessage first: the integer must hold the
  // address of that base, which can differ from the address of msg.
  shrink.handler = reinterpret_cast<uintptr_t>(static_cast<OMVL::IMessage*>(&msg));
  shrink.flags = 8;
  // Rounded up to a whole MiB: a minimum of 100,000 bytes would give 1 MiB.
  shrink.newSize = (minSize + MiB - 1) / MiB * MiB;
  uint64_t shrunk = shrink.newSize;
  // A length shorter than the record is refused before anything shrinks; the full length works on
  // the next call.
  EXPECT_EQ(vol->FsIoControl(OMVL::FSCTL_SHRINK, &shrink, 20, nullptr, 0, &got),
            OMVL::OMVL_E_BAD_PARAMETER);
  ASSERT_EQ(vol->FsIoControl(OMVL::FSCTL_SHRINK, &shrink, sizeof shrink, nullptr, 0, &got), 0u);
  Unmount();
  std::string small = dir.file("small.img");
  std::vector<uint8_t> head;
  // The image file keeps its 16 MiB, so the check runs on a copy of just the first part: a volume
  // that still used space beyond its new end would fail there.
  ASSERT_TRUE(ReadFileRange(img, 0, shrunk, &head));
  ASSERT_TRUE(MakeSparseFile(small, 0));
  ASSERT_TRUE(WriteFileRange(small, 0, head.data(), head.size()));
  ASSERT_EQ(omvltest::Run("fsck.fat -n " + Quote(small), &out), 0) << out;
  Mount();
  omvl::FsctlGrow grow{};
  // Back to the full length of the image file, which the shrink left in place; 17 MiB, tried next,
  // goes beyond it.
  grow.newSize = 16 * MiB;
  grow.flags = omvl::FSCTL_GROW_TEST_SURFACE;
  EXPECT_EQ(vol->FsIoControl(OMVL::FSCTL_GROW, &grow, sizeof grow, nullptr, 0, &got), 0u);
  grow.newSize = 17 * MiB;
  EXPECT_EQ(vol->FsIoControl(OMVL::FSCTL_GROW, &grow, sizeof grow, nullptr, 0, &got),
            OMVL::OMVL_E_NO_SPACE);
  Unmount();
  ASSERT_EQ(omvltest::Run("fsck.fat -n " + Quote(img), &out), 0) << out;
  // The file's content must have survived both the shrink and the growth.
  EXPECT_EQ(Out(Mt("mtype", img, "::/DATA.BIN")), data);
}

// Needs no image and no tools, so it stands outside the fixture and runs where those are missing.
TEST(CoreComvlArgs, CallsWithoutAVolume) {
  COMVL vol(Mm());
  void* h = nullptr;
  FileInfo fi;
  EXPECT_EQ(vol.Open(&h, U8, "/x", 0), OMVL::OMVL_E_NO_VOLUME);
  EXPECT_EQ(vol.FindFirst(U8, "*", &fi, &h, 0), OMVL::OMVL_E_NO_VOLUME);
  EXPECT_EQ(vol.FlushAll(), OMVL::OMVL_E_NO_VOLUME);
  EXPECT_EQ(vol.Init(Strings(), nullptr, 0, Time(), nullptr, 0, nullptr),
            OMVL::OMVL_E_BAD_PARAMETER);
  // Dtor must bear being called twice, and the object's own destructor still runs after both when
  // the test ends.
  vol.Dtor();
  vol.Dtor();
}

}  // namespace

}  // namespace core_comvl_test
