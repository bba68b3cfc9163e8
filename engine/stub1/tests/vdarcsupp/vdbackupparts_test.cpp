// SPDX-License-Identifier: GPL-2.0-or-later
// The pieces of a new container backup: the creation record of each
// container, read at the byte offsets its readers use, and the index file,
// read back by the outside reader, which exists only once it is whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_vdrive.h"
#include "engine/stub1/tests/vdarc/vdindex_fixture.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_backupdrives.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_backupindex.h"
#include "prim/byteorder.h"

namespace vdbackupparts_test {
namespace {

using namespace vdindextest;

constexpr uint64_t kMiB = 1024 * 1024;

// The request as raw little-endian bytes, zeroed so that a field a test does not set reads as 0.
// Tests write it by offset and get() views the same bytes as the struct, so a struct member that
// moved would show up as a wrong result instead of moving along with the test.
struct Request {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(sizeof(_BACKUP_TO_VIRTUAL_DRIVES_INFO), 0);
  _BACKUP_TO_VIRTUAL_DRIVES_INFO* get() {
    return reinterpret_cast<_BACKUP_TO_VIRTUAL_DRIVES_INFO*>(bytes.data());
  }
  void U32(size_t at, uint32_t v) { le::put<uint32_t>(bytes.data() + at, v); }
  void U64(size_t at, uint64_t v) { le::put<uint64_t>(bytes.data() + at, v); }
  uint32_t U32(size_t at) const { return le::get<uint32_t>(bytes.data() + at); }
};

// The record to be filled starts as 0xEE in every byte: an expected 0 then proves that the field
// was written, since an untouched 32-bit field would read 0xEEEEEEEE. Text() reads up to the first
// NUL, so it also depends on the filler ending its strings.
struct Fill {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(sizeof(_VIRTUAL_DRIVE_INFO), 0xEE);
  uint32_t U32(size_t at) const { return le::get<uint32_t>(bytes.data() + at); }
  uint64_t U64(size_t at) const { return le::get<uint64_t>(bytes.data() + at); }
  std::string Text(size_t at) const { return reinterpret_cast<const char*>(bytes.data() + at); }
};

// The request's fields at their block offsets, as a caller lays them out.
struct Case {
  const char* what;
  uint32_t type;
  uint64_t partSize;
  uint32_t compression;
  uint32_t cipher;
  const char* password;
  // expected
  const char* file;
  uint64_t containerPart;
  uint32_t containerCompression;
  // The method expected in the record; with a password set, it is also expected back in the
  // request.
  uint32_t settledCipher;
};

// The rows with type 7 pin the conversions. A part size of 1 MiB is raised to 64 MiB, while 128
// MiB and the all-ones "no split" value pass unchanged. Compression 1 becomes 3, 3 becomes 1, 2
// stays, and the unknown 9 falls to 0. With a password, cipher 0 or 5 settles on 1 and 3 is kept;
// without one the cipher stays 0.
const Case kCases[] = {
    {"vmdk", 3, 0, 0, 0, "", "hdd-1.vmdk", 0, 0, 0},
    {"vhd", 4, 0, 0, 0, "", "hdd-1.vhd", 0, 0, 0},
    {"vhdx", 8, 0, 0, 0, "", "hdd-1.vhdx", 0, 0, 0},
    {"qvhd 1 MiB part raised", 7, 1 * kMiB, 3, 0, "", "hdd-1.qvhd", 64 * kMiB, 1, 0},
    {"qvhd no split kept", 7, ~0ull, 2, 0, "", "hdd-1.qvhd", ~0ull, 2, 0},
    {"qvhd large part kept", 7, 128 * kMiB, 1, 0, "", "hdd-1.qvhd", 128 * kMiB, 3, 0},
    {"qvhd unknown level", 7, 64 * kMiB, 9, 0, "", "hdd-1.qvhd", 64 * kMiB, 0, 0},
    {"qvhd password, no method", 7, 64 * kMiB, 0, 0, "secret", "hdd-1.qvhd", 64 * kMiB, 0, 1},
    {"qvhd password, AES-192", 7, 64 * kMiB, 0, 3, "secret", "hdd-1.qvhd", 64 * kMiB, 0, 3},
    {"qvhd password, unknown method", 7, 64 * kMiB, 0, 5, "pw", "hdd-1.qvhd", 64 * kMiB, 0, 1},
};

TEST(BackupDriveInfo, EachContainerTypeGetsItsFieldsAtTheirOffsets) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Request r;
    r.U32(2440, c.type);
    r.U32(2444, 0x200);
    r.U32(2472, 8);
    r.U32(2476, 2);
    r.U64(2544, c.partSize);
    r.U32(2564, c.compression);
    r.U32(2572, c.cipher);
    // The buffer is zeroed and both strings are short, so each copy stays inside its field and
    // ends in a NUL.
    std::strcpy(reinterpret_cast<char*>(r.bytes.data() + 2576), c.password);
    std::strcpy(reinterpret_cast<char*>(r.bytes.data() + 1848), "Monday");
    VD_ArcSupp::BackupPlace place;
    place.folder = "/backups";
    place.name = "Monday";
    Fill f;
    // Disk index 1 is what gives the expected "hdd-1" file names; the size is 3 GiB and 4096 is
    // expected back in type 7 records only.
    ASSERT_EQ(VD_ArcSupp::VD_ArcSupp_FillBackupDriveInfo(
                  r.get(), place, 1, 3 * 1024 * kMiB, 4096,
                  reinterpret_cast<_VIRTUAL_DRIVE_INFO*>(f.bytes.data())),
              JRV_OK);
    EXPECT_EQ(f.U32(0), 2u);
    EXPECT_EQ(f.U32(3069), 1u);
    EXPECT_EQ(f.bytes[3073], 0u) << "a host path names no partition";
    EXPECT_EQ(f.Text(3238), std::string("/backups/Monday/") + c.file);
    EXPECT_EQ(f.U64(658), 3 * 1024 * kMiB);
    EXPECT_EQ(f.U32(265), c.type);
    EXPECT_EQ(f.U32(269), 0x200u);
    // The request carries 8 and 2 in every row, but they may reach the record for type 3 alone;
    // other types must get explicit zeros over the 0xEE filling.
    EXPECT_EQ(f.U32(297), c.type == 3 ? 8u : 0u);
    EXPECT_EQ(f.U32(301), c.type == 3 ? 2u : 0u);
    EXPECT_EQ(f.U32(305), c.type == 8 ? 1u : 0u);
    const bool qvhd = c.type == 7;
    EXPECT_EQ(f.U64(369), c.containerPart);
    EXPECT_EQ(f.U32(377), qvhd ? 4096u : 0u);
    EXPECT_EQ(f.U32(385), qvhd ? 1u : 0u);
    EXPECT_EQ(f.U32(389), c.containerCompression);
    EXPECT_EQ(f.U32(397), c.settledCipher);
    // Text() returns a std::string, so this compares characters, not pointers. Other types must
    // hold an empty string here.
    EXPECT_EQ(f.Text(401), qvhd ? c.password : "");
    // The request learns the method that was used; the asked part size stays.
    EXPECT_EQ(r.U32(2572), *c.password ? c.settledCipher : c.cipher);
    // In the 1 MiB row the record says 64 MiB while the request must still say 1 MiB.
    EXPECT_EQ(le::get<uint64_t>(r.bytes.data() + 2544), c.partSize);
  }
}

// The name becomes a folder between the backup folder and the container file, so "a/b" would add a
// level and ".." would leave the backup folder. The type is a valid 3, which leaves the name as
// the reason for the refusal.
TEST(BackupDriveInfo, ANameThatIsNoSinglePathComponentIsRefused) {
  for (const char* name : {"a/b", "..", "x:y"}) {
    Request r;
    r.U32(2440, 3);
    VD_ArcSupp::BackupPlace place;
    place.folder = "/backups";
    place.name = name;
    Fill f;
    EXPECT_EQ(
        VD_ArcSupp::VD_ArcSupp_FillBackupDriveInfo(
            r.get(), place, 0, kMiB, 512, reinterpret_cast<_VIRTUAL_DRIVE_INFO*>(f.bytes.data())),
        JRV_E_BAD_PARAMETER)
        << name;
  }
}

class NewIndex : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string Index() const { return dir_.file("arc.qfi"); }
  // Any failure of stat counts as absent.
  static bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }
};

// The leftover pending file holds one record. Two records are expected in the finished index, the
// archive and then its reference; a leftover that was appended to would make three.
TEST_F(NewIndex, TheIndexHoldsTheArchiveAndItsReferenceAndNoPendingFileStays) {
  // A pending file of a cut run is replaced, not appended to.
  AppendRaw(Index() + VD_ArcSupp::kVDArcIndexPending,
            {RawRecord("VDa:", 6046, 36, VD_Arc::kVDArcVersion)});
  ArcSpec spec;
  spec.name = "Monday";
  HeldArc arc = MakeArc(spec);
  VD_ArcSupp::NewIndexOptions options;
  options.pinned = true;
  ASSERT_EQ(VD_ArcSupp::VD_ArcSupp_WriteNewArcIndex(nullptr, arc.get(), nullptr, Index().c_str(),
                                                    nullptr, options, nullptr),
            JRV_OK);
  EXPECT_FALSE(Exists(Index() + VD_ArcSupp::kVDArcIndexPending));
  // The reader's answer is keyed by record number and field, with values as text, hence the string
  // comparisons and the stoi below.
  auto f = Oracle(Index());
  EXPECT_EQ(f["count"], "2");
  EXPECT_EQ(f["torn"], "0");
  EXPECT_EQ(f["0.tag"], "VDa:");
  EXPECT_EQ(f["0.name"], "Monday");
  EXPECT_EQ(f["1.tag"], "VDr:");
  EXPECT_EQ(f["1.name"], "Monday");
  EXPECT_EQ(std::stoi(f["1.flags"]) & 0x8, 0x8) << "pinned";
}

// Taking the folder's length off the padding keeps the path equally long wherever the temporary
// folder lies: folder and padding make 1020 characters, and ".qfi" brings them to 1024 before any
// separator or the pending suffix.
TEST_F(NewIndex, AFailedWriteLeavesNeitherIndexNorPendingFile) {
  ArcSpec spec;
  HeldArc arc = MakeArc(spec);
  // A path whose pending name would not fit the path field is refused
  // before any file is made.
  const std::string index = dir_.file(std::string(1020 - dir_.path().size(), 'x') + ".qfi");
  EXPECT_NE(VD_ArcSupp::VD_ArcSupp_WriteNewArcIndex(nullptr, arc.get(), nullptr, index.c_str(),
                                                    nullptr, {}, nullptr),
            JRV_OK);
  EXPECT_FALSE(Exists(index));
  EXPECT_FALSE(Exists(index + VD_ArcSupp::kVDArcIndexPending));
}

}  // namespace
}  // namespace vdbackupparts_test
