// SPDX-License-Identifier: GPL-2.0-or-later
// The stream and security controls (121, 125, 63, 65) over NTFS volumes
// whose streams and descriptors ntfs-3g itself wrote, with ntfs-3g (its
// FUSE driver's system.ntfs_acl attribute, ntfsfix) judging what we wrote.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compat/omvl/omvl.h"
#include "compat/omvl/tests/ntfs_testutil.h"
#include "compat/omvl/tests/testutil.h"
#include "prim/byteorder.h"
#include "testsupport/needs.h"

namespace ntfs_ctl_test {

using namespace omvltest;

namespace {

// These 22 bytes are what SetUp writes through ntfs-3g as the stream alt of /f.txt. Tests compare
// sizes and contents with them, and the stream write test appends at offset kAlt.size().
const std::string kAlt = "small alternate stream";

// Finding the tools and the device does not prove that a mount is permitted here, so SetUp also
// tries a real one and looks at ok().
bool FuseUsable() {
  struct stat st;
  return HaveTool("ntfs-3g") && HaveTool("fusermount") && HaveTool("python3") &&
         stat("/dev/fuse", &st) == 0;
}

// An ntfs-3g FUSE mount of an image, undone when it goes.
class FuseMount {
 public:
  FuseMount(const std::string& image, const std::string& dir, const std::string& options)
      : m_dir(dir) {
    // The result is ignored because the directory may already be there: tests mount on the same
    // path more than once.
    mkdir(dir.c_str(), 0700);
    m_ok = Run("ntfs-3g -o " + options + " " + Quote(image) + " " + Quote(dir) + " 2>&1") == 0;
  }
  // An ASSERT that fails returns early from the test, and this still takes the mount down. After
  // an explicit unmount() it does nothing.
  ~FuseMount() { unmount(); }
  bool ok() const { return m_ok; }
  bool unmount() {
    if (!m_ok) return true;
    // Cleared before fusermount runs, so a failed unmount is reported once and not tried again by
    // the destructor.
    m_ok = false;
    return Run("fusermount -u " + Quote(m_dir) + " 2>&1") == 0;
  }

 private:
  std::string m_dir;
  bool m_ok = false;
};

// With streams_interface=windows on the mount, a path such as "f.txt:alt" reaches a stream of
// f.txt through this same call.
bool WriteHost(const std::string& path, const std::string& data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose comes first in the expression so that the file is closed even after a short write. Its
  // result counts too, since buffered bytes may reach the file only then.
  return fclose(f) == 0 && ok;
}

// The descriptor ntfs-3g reads for a path of the image (its own $Secure
// and attribute reader), as bytes.
bool OracleDescriptor(const std::string& image, const std::string& mnt, const std::string& path,
                      std::vector<uint8_t>* sd) {
  // Mounted read-only so that asking for the descriptor leaves the image as it was, and unmounted
  // on every return by the destructor. Callers have our own driver closed at this point, so the
  // image has one user at a time.
  FuseMount m(image, mnt, "ro,show_sys_files");
  if (!m.ok()) return false;
  std::string hex;
  const int rc = Run(
      "python3 -c 'import os,sys; print(os.getxattr(sys.argv[1], \"system.ntfs_acl\").hex())' " +
          Quote(mnt + path),
      &hex);
  if (rc != 0) return false;
  sd->clear();
  // Two hex digits make one byte, "0100" giving 01 00. The newline that print adds ends the loop.
  for (size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2)
    sd->push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  // An empty attribute counts as a failure, so a comparison can't pass merely because both sides
  // are empty.
  return !sd->empty();
}

// The input buffer of a control, built as raw bytes so that a test can also cut it short.
struct Request {
  std::vector<uint8_t> bytes;
  // The request is only the object's address in 8 bytes; the object itself is not copied.
  static Request For(OMVL::CFsObject* file) {
    Request r;
    r.bytes.resize(8);
    std::memcpy(r.bytes.data(), &file, sizeof file);
    return r;
  }
  // The name follows the fixed record as UTF-16LE without a terminator, so the request's length
  // alone tells where it ends: u"alt" adds 6 bytes.
  static Request Stream(OMVL::CFsObject* file, const std::u16string& name, uint64_t offset) {
    Request r;
    OMVL::OMVL_STREAM_IO io{};
    io.file = file;
    io.flags = 128;
    io.offset = offset;
    r.bytes.resize(sizeof io + 2 * name.size());
    std::memcpy(r.bytes.data(), &io, sizeof io);
    for (size_t i = 0; i < name.size(); ++i)
      le::put<uint16_t>(&r.bytes[sizeof io + 2 * i], name[i]);
    return r;
  }
};

struct Stream {
  std::u16string name;
  uint64_t size, allocated;
};

// Each record has a 24-byte header (offset to the next record, name length in bytes, size,
// allocated size) and then the name in UTF-16LE. The offset counts from the record's own start,
// and 0 marks the last one.
std::vector<Stream> ParseStreams(const uint8_t* p, uint32_t length) {
  std::vector<Stream> out;
  uint32_t at = 0;
  // The whole header must lie within the returned length before a field is read; an empty answer
  // gives an empty list.
  while (at + 24 <= length) {
    const uint32_t next = le::u32(p + at), nameBytes = le::u32(p + at + 4);
    Stream s{{}, le::u64(p + at + 8), le::u64(p + at + 16)};
    // Stops at the name's length or the end of the buffer, whichever comes first, and takes whole
    // 16-bit units only.
    for (uint32_t i = 0; i + 1 < nameBytes && at + 24 + i + 1 < length; i += 2)
      s.name.push_back(le::u16(p + at + 24 + i));
    out.push_back(s);
    if (!next) break;
    // Records start on 8-byte boundaries. "::$DATA" takes 14 bytes, so its record ends at 38 and
    // the next can start at 40 at the earliest.
    EXPECT_EQ(next % 8, 0u);
    at += next;
  }
  return out;
}

// The image is filled by ntfs-3g in SetUp and then driven through COMVL. A test calls Mount, then
// OpenFile, then the controls, and must call CloseAll before it mounts again or lets an outside
// tool at the image.
class NtfsCtl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ntfstest::HaveNtfsTools() || !FuseUsable()) VX_MISSING() << "needs ntfs-3g with FUSE";
    img = dir.file("ntfs.img");
    ASSERT_TRUE(ntfstest::MakeVolume(img, 24 << 20));
    // 100,000 bytes can't fit inside a file record, so this stream lives in clusters of its own,
    // unlike the short alt stream.
    big = ntfstest::Pattern(100000, 7);
    // This option makes a colon in a path separate the file from its stream; the writes below
    // depend on it.
    FuseMount m(img, dir.file("mnt"), "streams_interface=windows");
    if (!m.ok()) VX_MISSING() << "ntfs-3g cannot mount here";
    const std::string root = dir.file("mnt");
    ASSERT_TRUE(WriteHost(root + "/f.txt", "main data"));
    ASSERT_TRUE(WriteHost(root + "/f.txt:alt", kAlt));
    ASSERT_TRUE(WriteHost(root + "/f.txt:Big", big));
    ASSERT_EQ(mkdir((root + "/d").c_str(), 0755), 0);
    ASSERT_TRUE(WriteHost(root + "/d:ds", "x"));
    // Unmounted explicitly, so that a failure stops the test here. The destructor would drop the
    // result, and our driver would then open an image still in use.
    ASSERT_TRUE(m.unmount());
  }
  void TearDown() override { CloseAll(); }

  // The volume gets a bare pointer to the block device, which must therefore outlive it. Calling
  // this while a volume is still open would destroy that device under it. A failed ASSERT leaves
  // only this function, not the test, so callers check what OpenFile returns.
  void Mount(bool readOnly = false) {
    block = std::make_unique<FileBlock>(img, 0, 0, 512, readOnly);
    volume.emplace(Mm());
    uint32_t bits = 0;
    ASSERT_EQ(volume->Init(Strings(), block.get(), 0xFFFFFFFF, Time(), &bits, 0x10, nullptr), 0u);
  }
  // Open gives back a handle record, while the controls take the file object inside it. The handle
  // is kept for CloseAll, and the returned pointer must not be used after that; tests open the
  // file again after each Mount.
  OMVL::CFsObject* OpenFile(const char* name) {
    void* handle = nullptr;
    EXPECT_EQ(volume->Open(&handle, OMVL::STR_TYPE_8BIT, name, 0), 0u) << name;
    if (!handle) return nullptr;
    handles.push_back(handle);
    return static_cast<OMVL::FileHandleRecord*>(handle)->file;
  }
  // The order matters: handles are closed while their volume exists, and the volume goes before
  // the block device it was given. A second call finds nothing left to do, so TearDown can follow
  // a test that has already closed everything.
  void CloseAll() {
    for (void* h : handles) volume->Close(h);
    handles.clear();
    if (volume) volume->Dtor();
    volume.reset();
    block.reset();
  }
  uint32_t Ctl(uint32_t code, const Request& r, void* out, uint32_t outLen, uint32_t* returned) {
    return volume->FsIoControl(code, r.bytes.data(), uint32_t(r.bytes.size()), out, outLen,
                               returned);
  }
  // Reads into a 4096-byte buffer and trims it to the length returned. On an error sd comes back
  // empty, so stale bytes can't be compared by mistake.
  uint32_t GetSd(OMVL::CFsObject* file, std::vector<uint8_t>* sd) {
    sd->assign(4096, 0);
    uint32_t got = 0;
    const uint32_t rc = Ctl(OMVL::FSCTL_GET_SECURITY, Request::For(file), sd->data(), 4096, &got);
    sd->resize(rc ? 0 : got);
    return rc;
  }
  // The record carries the address of sd's bytes, not a copy. A length of 0 stands for the whole
  // vector; another value would be sent as the claimed length.
  uint32_t SetSd(OMVL::CFsObject* file, const std::vector<uint8_t>& sd, uint32_t length = 0) {
    OMVL::OMVL_SET_SECURITY_DESCRIPTOR r{file, length ? length : uint32_t(sd.size()), sd.data()};
    uint32_t got = 0;
    return volume->FsIoControl(OMVL::FSCTL_SET_SECURITY, &r, sizeof r, nullptr, 0, &got);
  }

  TempDir dir;
  std::string img, big;
  std::unique_ptr<FileBlock> block;
  std::optional<OMVL::COMVL> volume;
  std::vector<void*> handles;
};

TEST_F(NtfsCtl, StreamInformationListsWhatNtfs3gWrote) {
  Mount();
  OMVL::CFsObject* file = OpenFile("/f.txt");
  ASSERT_NE(file, nullptr);
  std::vector<uint8_t> out(4096);
  uint32_t got = 0;
  ASSERT_EQ(Ctl(OMVL::FSCTL_STREAM_INFO, Request::For(file), out.data(), 4096, &got), 0u);
  std::vector<Stream> streams = ParseStreams(out.data(), got);
  ASSERT_EQ(streams.size(), 3u);
  // Looked up by name, so the test does not depend on the order in which the streams are listed.
  std::map<std::u16string, Stream> byName;
  for (const Stream& s : streams) byName[s.name] = s;
  // Presence is asserted first because operator[] below would quietly insert an empty entry for a
  // missing name.
  ASSERT_EQ(byName.count(u"::$DATA"), 1u);
  ASSERT_EQ(byName.count(u":alt:$DATA"), 1u);
  ASSERT_EQ(byName.count(u":Big:$DATA"), 1u);
  EXPECT_EQ(byName[u"::$DATA"].size, 9u);
  EXPECT_EQ(byName[u":alt:$DATA"].size, kAlt.size());
  EXPECT_EQ(byName[u":Big:$DATA"].size, big.size());
  // Clusters are allocated whole: with 4096-byte ones, 100,000 bytes need 25 clusters, or 102,400
  // bytes.
  EXPECT_GE(byName[u":Big:$DATA"].allocated, big.size());

  // Too small a buffer: nothing written, the needed length told.
  uint32_t need = 0;
  // One byte too few is the tightest case, and the 0xEE fill reveals even a partial write.
  std::vector<uint8_t> small(got - 1, 0xEE);
  EXPECT_EQ(Ctl(OMVL::FSCTL_STREAM_INFO, Request::For(file), small.data(), got - 1, &need),
            OMVL::OMVL_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(need, got);
  EXPECT_EQ(small, std::vector<uint8_t>(got - 1, 0xEE));

  // A folder has no unnamed stream, only its named ones.
  OMVL::CFsObject* folder = OpenFile("/d");
  ASSERT_NE(folder, nullptr);
  ASSERT_EQ(Ctl(OMVL::FSCTL_STREAM_INFO, Request::For(folder), out.data(), 4096, &got), 0u);
  streams = ParseStreams(out.data(), got);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].name, u":ds:$DATA");
  EXPECT_EQ(streams[0].size, 1u);
}

TEST_F(NtfsCtl, ReadAltStreamReadsTheBytesNtfs3gWrote) {
  Mount();
  OMVL::CFsObject* file = OpenFile("/f.txt");
  ASSERT_NE(file, nullptr);
  std::vector<uint8_t> buf(200000);
  uint32_t got = 0;
  ASSERT_EQ(Ctl(OMVL::FSCTL_READ_STREAM, Request::Stream(file, u"alt", 0), buf.data(), 4096, &got),
            0u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + got), kAlt);

  // Every spelling the stream list uses, any letter case, and pieces at offsets.
  for (const char16_t* name : {u"Big", u":big", u":BIG:$DATA", u":Big:$data"}) {
    std::string all;
    // The offset advances by what was really returned, and a successful read of 0 bytes ends the
    // loop. Here that means three pieces of 30,000, one of 10,000, then nothing at offset 100,000.
    for (uint64_t at = 0;; at += got) {
      ASSERT_EQ(
          Ctl(OMVL::FSCTL_READ_STREAM, Request::Stream(file, name, at), buf.data(), 30000, &got),
          0u);
      if (!got) break;
      all.append(buf.begin(), buf.begin() + got);
    }
    EXPECT_EQ(all, big);
  }
  ASSERT_EQ(
      Ctl(OMVL::FSCTL_READ_STREAM, Request::Stream(file, u"::$DATA", 0), buf.data(), 100, &got),
      0u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + got), "main data");
  // Offset 1000 is far past the 22 bytes of the stream: that is a success with no data, not an
  // error.
  ASSERT_EQ(
      Ctl(OMVL::FSCTL_READ_STREAM, Request::Stream(file, u"alt", 1000), buf.data(), 100, &got), 0u);
  EXPECT_EQ(got, 0u);

  // An empty name or a lone colon does not fall back to the unnamed stream, which has to be
  // spelled "::$DATA". A type other than $DATA is a bad parameter even though the stream alt
  // exists.
  struct Bad {
    std::u16string name;
    uint32_t rc;
  } bad[] = {
      {u"nosuch", OMVL::OMVL_E_NOT_FOUND},
      {u"", OMVL::OMVL_E_BAD_PARAMETER},
      {u":", OMVL::OMVL_E_BAD_PARAMETER},
      {u":alt:$INDEX_ALLOCATION", OMVL::OMVL_E_BAD_PARAMETER},
      {u"a:b:c", OMVL::OMVL_E_BAD_PARAMETER},
  };
  for (const Bad& b : bad) {
    // Set to a value that is not 0, to show that the control itself resets the count when it
    // fails.
    got = 77;
    EXPECT_EQ(Ctl(OMVL::FSCTL_READ_STREAM, Request::Stream(file, b.name, 0), buf.data(), 100, &got),
              b.rc);
    EXPECT_EQ(got, 0u);
  }
  // A request shorter than its record is refused before anything is read.
  Request shortReq = Request::Stream(file, u"alt", 0);
  shortReq.bytes.resize(sizeof(OMVL::OMVL_STREAM_IO) - 1);
  EXPECT_EQ(Ctl(OMVL::FSCTL_READ_STREAM, shortReq, buf.data(), 100, &got),
            OMVL::OMVL_E_BAD_PARAMETER);
}

// The request of a stream write: the record, then the stream's name.
std::vector<uint8_t> WriteRequest(OMVL::CFsObject* file, const std::u16string& name,
                                  uint64_t offset, const std::string& data) {
  // The record takes the address and length of data; only the name is copied in behind it.
  OMVL::OMVL_WRITE_STREAM w{};
  w.file = file;
  w.data = data.data();
  w.length = static_cast<uint32_t>(data.size());
  w.offset = offset;
  std::vector<uint8_t> bytes(sizeof w + 2 * name.size());
  std::memcpy(bytes.data(), &w, sizeof w);
  for (size_t i = 0; i < name.size(); ++i) le::put<uint16_t>(&bytes[sizeof w + 2 * i], name[i]);
  return bytes;
}

// A written stream is made when the file lacks it and extended where it
// has it (found whatever the letter case); ntfs-3g reads both and
// ntfsfix finds the volume clean. The unnamed stream and a read-only
// volume are refused.
TEST_F(NtfsCtl, WriteStreamMakesAndExtendsStreamsThatNtfs3gReads) {
  Mount();
  OMVL::CFsObject* file = OpenFile("/f.txt");
  ASSERT_NE(file, nullptr);
  const std::string zone = "[ZoneTransfer]\r\nZoneId=3\r\n", longer(70000, 'z');
  struct Case {
    std::u16string name;
    uint64_t offset;
    std::string data;
    uint32_t rc;
  };
  // "ALT" at offset 22 must find the existing alt and make it 28 bytes long, not create a second
  // stream. The empty case must still create a stream, and the last two must be refused without
  // spoiling the rest.
  const Case cases[] = {
      {u":Zone.Identifier:$DATA", 0, zone, 0},
      {u"ALT", kAlt.size(), " grown", 0},
      {u"empty", 0, "", 0},
      {u"wide", 0, longer, 0},
      {u"::$DATA", 0, "main", OMVL::OMVL_E_BAD_PARAMETER},
      {u"x:$INDEX_ALLOCATION", 0, "no", OMVL::OMVL_E_BAD_PARAMETER},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> r = WriteRequest(file, c.name, c.offset, c.data);
    uint32_t got = 0;
    EXPECT_EQ(volume->FsIoControl(OMVL::FSCTL_WRITE_STREAM, r.data(), uint32_t(r.size()), nullptr,
                                  0, &got),
              c.rc)
        << std::string(c.name.begin(), c.name.end());
  }
  // The volume must be closed before ntfsfix and ntfs-3g look at the image, or they might judge an
  // unfinished state.
  CloseAll();
  EXPECT_TRUE(ntfstest::FixClean(img));
  {
    FuseMount m(img, dir.file("ro"), "ro,streams_interface=windows");
    ASSERT_TRUE(m.ok());
    const std::string root = dir.file("ro") + "/f.txt";
    // A failed command comes back marked, so its output can't pass for the expected contents.
    const auto read = [](const std::string& command) {
      std::string out;
      return omvltest::Run(command, &out) == 0 ? out : "(failed) " + out;
    };
    EXPECT_EQ(read("cat " + Quote(root + ":Zone.Identifier")), zone);
    EXPECT_EQ(read("cat " + Quote(root + ":alt")), kAlt + " grown");
    // Compared inside EXPECT_TRUE so that a mismatch does not print 70,000 bytes.
    EXPECT_TRUE(read("cat " + Quote(root + ":wide")) == longer) << "the 70,000-byte stream";
    EXPECT_EQ(read("stat -c %s " + Quote(root + ":empty")), "0\n");
    // Also shows that the refused write to "::$DATA" left the main data alone.
    EXPECT_EQ(read("cat " + Quote(root)), "main data");
  }

  Mount(true);
  file = OpenFile("/f.txt");
  ASSERT_NE(file, nullptr);
  const std::vector<uint8_t> r = WriteRequest(file, u"alt", 0, "no");
  uint32_t got = 0;
  EXPECT_EQ(
      volume->FsIoControl(OMVL::FSCTL_WRITE_STREAM, r.data(), uint32_t(r.size()), nullptr, 0, &got),
      OMVL::OMVL_E_ACCESS_DENIED);
}

TEST_F(NtfsCtl, UnknownHandlesAreRefusedForEveryControl) {
  Mount();
  // A real file is open, so the refusals below can't come merely from there being no open file at
  // all.
  ASSERT_NE(OpenFile("/f.txt"), nullptr);
  uint8_t stranger[64] = {};
  // A readable address that Open never returned, so the controls have to notice that it is no open
  // file.
  auto* bogus = reinterpret_cast<OMVL::CFsObject*>(stranger);
  std::vector<uint8_t> out(4096);
  uint32_t got = 0;
  EXPECT_EQ(Ctl(OMVL::FSCTL_STREAM_INFO, Request::For(bogus), out.data(), 4096, &got),
            OMVL::OMVL_E_BAD_HANDLE);
  EXPECT_EQ(Ctl(OMVL::FSCTL_READ_STREAM, Request::Stream(bogus, u"alt", 0), out.data(), 4096, &got),
            OMVL::OMVL_E_BAD_HANDLE);
  EXPECT_EQ(Ctl(OMVL::FSCTL_GET_SECURITY, Request::For(bogus), out.data(), 4096, &got),
            OMVL::OMVL_E_BAD_HANDLE);
  // Zeros are no valid descriptor either (the revision is 0), so the expected code shows that the
  // handle is judged before the descriptor.
  std::vector<uint8_t> sd(64, 0);
  EXPECT_EQ(SetSd(bogus, sd), OMVL::OMVL_E_BAD_HANDLE);
  // With no request there is no handle to judge, hence a bad parameter and not a bad handle.
  EXPECT_EQ(volume->FsIoControl(OMVL::FSCTL_GET_SECURITY, nullptr, 0, out.data(), 4096, &got),
            OMVL::OMVL_E_BAD_PARAMETER);
}

TEST_F(NtfsCtl, SecurityDescriptorsMatchNtfs3gsOwnReading) {
  // ntfs-3g's FUSE driver keeps the descriptors of what it creates in the
  // file's own record; a shared one in $Secure is read after a set below.
  for (const char* path : {"/f.txt", "/d"}) {
    std::vector<uint8_t> oracle;
    // Read before our driver mounts; CloseAll at the end of each round frees the image for the
    // next one.
    ASSERT_TRUE(OracleDescriptor(img, dir.file("ro"), path, &oracle)) << path;
    Mount();
    OMVL::CFsObject* file = OpenFile(path);
    ASSERT_NE(file, nullptr) << path;
    std::vector<uint8_t> sd;
    ASSERT_EQ(GetSd(file, &sd), 0u) << path;
    EXPECT_EQ(sd, oracle) << path;

    uint32_t need = 0;
    std::vector<uint8_t> small(sd.size() - 1);
    EXPECT_EQ(Ctl(OMVL::FSCTL_GET_SECURITY, Request::For(file), small.data(),
                  uint32_t(small.size()), &need),
              OMVL::OMVL_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(need, sd.size());
    CloseAll();
  }
}

// The descriptor ntfs-3g gave f.txt: owner and group S-1-5-32-544, one ACE
// granting everyone full access. We make the owner SYSTEM and the access
// read-and-execute.
std::vector<uint8_t> Modified(std::vector<uint8_t> sd) {
  // In the self-relative header the owner's offset is at byte 4 and the DACL's at byte 16. The
  // owner must be a SID with two sub-authorities, 16 bytes long: the 12 bytes written and the 4
  // cleared below then fill exactly its place, and the other offsets stay valid.
  const uint32_t owner = le::u32(&sd[4]), dacl = le::u32(&sd[16]);
  // S-1-5-18: revision 1, one sub-authority, authority 5 in six big-endian bytes, then 18 as a
  // little-endian word.
  const uint8_t system[12] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  std::vector<uint8_t> out(sd.begin(), sd.end());
  // Put the shorter SID in place and keep the layout: the tail stays.
  EXPECT_GE(out[owner + 1], 1);
  out[owner + 1] = 1;
  std::memcpy(&out[owner], system, sizeof system);
  // Owner S-1-5-32-544 had two sub-authorities; the freed bytes are slack,
  // so move nothing and leave them zero.
  std::memset(&out[owner + 12], 0, 4);
  // The access mask of the first ACE, behind the 8-byte ACL header and the ACE's own 4-byte
  // header.
  le::put<uint32_t>(&out[dacl + 8 + 4], 0x1200A9);
  return out;
}

TEST_F(NtfsCtl, SetSecurityIsReadBackByNtfs3gAndLeavesTheVolumeClean) {
  Mount();
  OMVL::CFsObject* file = OpenFile("/f.txt");
  ASSERT_NE(file, nullptr);
  std::vector<uint8_t> before;
  ASSERT_EQ(GetSd(file, &before), 0u);
  // The fixed header is 20 bytes, and Modified reads offsets up to its last byte.
  ASSERT_GE(before.size(), 20u);
  EXPECT_EQ(before[0], 1);
  // An offset of 0 means no owner, and Modified would then write the new SID over the header.
  ASSERT_NE(le::u32(&before[4]), 0u) << "an owner is present";
  const std::vector<uint8_t> wanted = Modified(before);
  ASSERT_EQ(SetSd(file, wanted), 0u);
  std::vector<uint8_t> after;
  ASSERT_EQ(GetSd(file, &after), 0u);
  // Equal byte for byte, including the four slack bytes after the shorter owner.
  EXPECT_EQ(after, wanted);
  CloseAll();

  std::vector<uint8_t> oracle;
  ASSERT_TRUE(OracleDescriptor(img, dir.file("ro"), "/f.txt", &oracle));
  EXPECT_EQ(oracle, after);
  // The same mask that Modified set, found through the oracle's own DACL offset: 8 + 4 = 12 bytes
  // in.
  EXPECT_EQ(le::u32(&oracle[le::u32(&oracle[16]) + 12]), 0x1200A9u);
  EXPECT_TRUE(ntfstest::FixClean(img));
  // A version 3 volume keeps the new descriptor in $Secure: the file's own
  // attribute is gone, so the reads above came from there.
  std::string info;
  ASSERT_EQ(omvltest::Run("ntfsinfo -F /f.txt " + Quote(img), &info), 0);
  EXPECT_EQ(info.find("$SECURITY_DESCRIPTOR"), std::string::npos) << info;

  // A fresh mount reads the same; the file's data and streams are intact.
  Mount();
  file = OpenFile("/f.txt");
  ASSERT_NE(file, nullptr);
  std::vector<uint8_t> again;
  ASSERT_EQ(GetSd(file, &again), 0u);
  EXPECT_EQ(again, after);
  std::vector<uint8_t> buf(64);
  uint32_t got = 0;
  ASSERT_EQ(Ctl(OMVL::FSCTL_READ_STREAM, Request::Stream(file, u"alt", 0), buf.data(), 64, &got),
            0u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + got), kAlt);
}

TEST_F(NtfsCtl, MalformedDescriptorsAndReadOnlyMountsChangeNothing) {
  Mount();
  OMVL::CFsObject* file = OpenFile("/f.txt");
  ASSERT_NE(file, nullptr);
  std::vector<uint8_t> good;
  ASSERT_EQ(GetSd(file, &good), 0u);
  const uint32_t owner = le::u32(&good[4]), dacl = le::u32(&good[16]);
  struct Case {
    const char* what;
    std::vector<uint8_t> sd;
  };
  // Each case starts from the good descriptor and changes one thing, so a refusal can be traced to
  // that change.
  auto with = [&](auto change) {
    std::vector<uint8_t> sd = good;
    change(sd);
    return sd;
  };
  // Bytes 2 and 3 are the control word: 0x80 in byte 3 is the self-relative bit, 0x04 in byte 2
  // says a DACL is present. Sizes sit 2 bytes into an ACL or ACE. A SID with 15 sub-authorities
  // would need 8 + 4 * 15 = 68 bytes, and 19 bytes are one fewer than the header.
  const std::vector<Case> cases = {
      {"revision 2", with([](auto& s) { s[0] = 2; })},
      {"not self-relative", with([](auto& s) { s[3] &= 0x7F; })},
      {"owner beyond the end",
       with([&](auto& s) { le::put<uint32_t>(&s[4], uint32_t(s.size())); })},
      {"owner misaligned", with([&](auto& s) { le::put<uint32_t>(&s[4], owner + 1); })},
      {"no owner", with([](auto& s) { le::put<uint32_t>(&s[4], 0); })},
      {"SID claims 15 sub-authorities", with([&](auto& s) { s[owner + 1] = 15; })},
      {"ACL larger than the descriptor",
       with([&](auto& s) { le::put<uint16_t>(&s[dacl + 2], 0x4000); })},
      {"ACE larger than its ACL",
       with([&](auto& s) { le::put<uint16_t>(&s[dacl + 8 + 2], 0x400); })},
      {"DACL without its present bit", with([](auto& s) { s[2] &= ~0x04; })},
      {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 4)},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 19)},
  };
  for (const Case& c : cases) EXPECT_EQ(SetSd(file, c.sd), OMVL::OMVL_E_BAD_PARAMETER) << c.what;
  // A plausible length with no bytes behind it must be refused as well.
  OMVL::OMVL_SET_SECURITY_DESCRIPTOR nullSd{file, 64, nullptr};
  uint32_t got = 0;
  EXPECT_EQ(volume->FsIoControl(OMVL::FSCTL_SET_SECURITY, &nullSd, sizeof nullSd, nullptr, 0, &got),
            OMVL::OMVL_E_BAD_PARAMETER);
  std::vector<uint8_t> now;
  // None of the refused calls may have altered the stored descriptor, not even in part.
  ASSERT_EQ(GetSd(file, &now), 0u);
  EXPECT_EQ(now, good);
  CloseAll();

  Mount(true);
  file = OpenFile("/f.txt");
  ASSERT_NE(file, nullptr);
  // This descriptor is well formed, so it is the read-only mount that refuses it.
  EXPECT_EQ(SetSd(file, Modified(good)), OMVL::OMVL_E_ACCESS_DENIED);
  ASSERT_EQ(GetSd(file, &now), 0u);
  EXPECT_EQ(now, good);
  CloseAll();
  EXPECT_TRUE(ntfstest::FixClean(img));
}

// Stands outside the fixture because it needs a FAT image and none of the ntfs-3g tools.
TEST(NtfsCtlOtherKinds, FatAnswersNotSupported) {
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) VX_MISSING() << "needs dosfstools and mtools";
  TempDir dir;
  const std::string img = dir.file("fat.img"), host = dir.file("a.txt");
  ASSERT_TRUE(MakeSparseFile(img, 8 << 20));
  ASSERT_EQ(omvltest::Run("mkfs.fat " + Quote(img) + " >/dev/null 2>&1"), 0);
  ASSERT_TRUE(WriteHost(host, "abc"));
  ASSERT_EQ(omvltest::Run("mcopy -i " + Quote(img) + " " + Quote(host) + " ::/A.TXT 2>&1"), 0);
  FileBlock block(img);
  OMVL::COMVL volume(Mm());
  uint32_t bits = 0;
  ASSERT_EQ(volume.Init(Strings(), &block, 0xFFFFFFFF, Time(), &bits, 0x10, nullptr), 0u);
  void* handle = nullptr;
  ASSERT_EQ(volume.Open(&handle, OMVL::STR_TYPE_8BIT, "/A.TXT", 0), 0u);
  OMVL::CFsObject* file = static_cast<OMVL::FileHandleRecord*>(handle)->file;
  uint8_t req[8];
  std::memcpy(req, &file, sizeof file);
  uint8_t out[256];
  uint32_t got = 0;
  // The handle is a real one, so the answer is about the kind of volume and not about the handle.
  EXPECT_EQ(volume.FsIoControl(OMVL::FSCTL_STREAM_INFO, req, 8, out, sizeof out, &got),
            OMVL::OMVL_E_NOT_SUPPORTED);
  EXPECT_EQ(volume.FsIoControl(OMVL::FSCTL_GET_SECURITY, req, 8, out, sizeof out, &got),
            OMVL::OMVL_E_NOT_SUPPORTED);
  // No fixture cleans up here: the handle is closed before its volume, and the block device,
  // declared earlier, outlives both.
  volume.Close(handle);
  volume.Dtor();
}

}  // namespace

}  // namespace ntfs_ctl_test
