// SPDX-License-Identifier: GPL-2.0-or-later
// Archive parts and archive sets: archives written through the backup
// container library, laid out as the engine's disk backups are, opened
// again as parts, read back by absolute sector and judged by cmp against
// the disk they were made from; the set's order, its passwords, and what a
// damaged or hostile set is refused with.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/qbfrwb/src/qbfarcrefs.h"
#include "engine/qbfrwb/src/qbfpart.h"
#include "engine/qbfrwb/tests/qbfarcmaker.h"
#include "engine/qbfrwb/tests/qbftesthost.h"
#include "mirel/errorcodes.h"
#include "polder/imghdr.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace qbfarc_test {

using qbfarctest::ArcRef;
using qbfarctest::ArcSpec;
using qbfarctest::Bytes;
using qbfarctest::kRoleDisk;
using qbfarctest::kRolePartition;
using qbfarctest::kSector;

constexpr uint64_t kDiskSectors = 12288;  // 6 MiB
// Start and size are in sectors, the start counted from the beginning of the disk.
struct Slice {
  const char* name;
  uint64_t start, size;
};
// The partitions of the source disk, in the order the disk archive names
// them: not the order they lie on the disk.
constexpr Slice kSlices[] = {{"disk_0103p.000", 10240, 1024},
                             {"disk_0101p.000", 2048, 4096},
                             {"disk_0102p.000", 6144, 2048}};
constexpr const char* kDiskName = "disk.000";

// A xorshift generator with a fixed seed fills the disk, so each run makes the same bytes. The
// first four bytes of a sector hold its number instead: sector 2048 begins with 2048.
Bytes SourceDisk() {
  Bytes b(kDiskSectors * kSector);
  uint32_t seed = 2463534242u;
  for (size_t i = 0; i < b.size(); i += 4) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    // Every sector tells where it lies, so that a misplaced read shows.
    le::put<uint32_t>(b.data() + i, (i % kSector == 0) ? static_cast<uint32_t>(i / kSector) : seed);
  }
  return b;
}

// Gives 0 for an empty file and also when the file can't be examined.
uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

class QbfArcTest : public ::testing::Test {
 protected:
  // The same disk is kept twice: in memory for writing the archives, and as a file for dd to cut
  // the expected sectors from.
  void SetUp() override {
    source = SourceDisk();
    vxtest::WriteFileBytes(dir.file("source.img"), source);
  }
  // A test that destroys `part` itself must set it to null, or it would be destroyed a second time
  // here. Everything has to be released before the allocator's count is checked.
  void TearDown() override {
    if (part) part->Destroy();
    DestroyArray();
    EXPECT_EQ(mm.live, 0);
  }
  // The array comes from the fixture's allocator, so it goes back through it once its parts are
  // destroyed. Clearing both members lets a test open another set and lets TearDown call this
  // again.
  void DestroyArray() {
    for (uint32_t i = 0; i < count; ++i)
      if (parts[i]) parts[i]->Destroy();
    if (parts) mm.Free(parts);
    parts = nullptr;
    count = 0;
  }

  // The slice's start is used twice: as `first` it picks the sectors on the source disk, as
  // `startOnDisk` it is stored in the archive. Inside the archive sectors count from 0, so disk
  // sector 6144 is sector 0 of disk_0102p.000.
  ArcSpec PartitionSpec(const Slice& s, uint32_t partSectors = polder::kNoPartLimit) {
    ArcSpec spec;
    spec.path = dir.file(s.name);
    spec.kind = 0;
    spec.startOnDisk = s.start;
    spec.source = &source;
    spec.first = s.start;
    spec.sectors = s.size;
    spec.partSectors = partSectors;
    spec.refs = {{kRoleDisk, dir.file(kDiskName)}};
    spec.password = password;
    return spec;
  }
  // The disk archive keeps the boot area; its partitions lie beside it.
  void WriteSet(const std::vector<ArcRef>& extraRefs = {}) {
    ArcSpec disk;
    disk.path = dir.file(kDiskName);
    disk.kind = 3;
    disk.source = &source;
    disk.first = 0;
    disk.sectors = 2048;
    disk.password = password;
    // The references follow the order of kSlices, which is not the order on the disk, so a set
    // that comes out sorted was sorted by the code under test.
    for (const Slice& s : kSlices) disk.refs.push_back({kRolePartition, dir.file(s.name)});
    for (const ArcRef& r : extraRefs) disk.refs.push_back(r);
    ASSERT_EQ(qbfarctest::WriteArc(disk), JRV_OK);
    for (const Slice& s : kSlices) ASSERT_EQ(qbfarctest::WriteArc(PartitionSpec(s)), JRV_OK);
  }

  // The result lands in `part`, so a test that opens again after a success must destroy the first
  // part beforehand.
  uint32_t Open(const std::string& path, const uint8_t* pw = nullptr,
                QBF::PasswordCallback cb = nullptr, void* ctx = nullptr, uint8_t* pwOut = nullptr) {
    return QBF::OpenQbfArc(&mm, &log, &files, path.c_str(), QBF::kQbfOpenReadOnly, pw, cb, ctx,
                           &part, pwOut);
  }
  uint32_t OpenSet(const std::string& path, const uint8_t* pw = nullptr,
                   QBF::PasswordCallback cb = nullptr, void* ctx = nullptr) {
    return QBF::OpenQbfArcArray(&mm, &log, &files, path.c_str(), QBF::kQbfOpenReadOnly, pw, cb, ctx,
                                &count, &parts);
  }

  // Reads the part's `sectors` sectors in pieces of `step` into a file and
  // compares it with the source's sectors from `first` by cmp.
  void ExpectReadsAs(QBF::QbfPart* p, uint64_t first, uint64_t sectors, uint32_t step) {
    // `at` counts from the start of the part and `first` from the start of the disk. The filling
    // of 0xEE makes sectors that a read left out differ from the source.
    Bytes got(sectors * kSector, 0xEE);
    for (uint64_t at = 0; at < sectors; at += step) {
      // The last piece is cut to what is left: 4096 sectors in steps of 100 make forty full pieces
      // and one of 96.
      const auto n = static_cast<uint32_t>(std::min<uint64_t>(step, sectors - at));
      ASSERT_EQ(p->ReadSectors(at, got.data() + at * kSector, n), 0u) << "at sector " << at;
    }
    const std::string out = dir.file("read.img");
    vxtest::WriteFileBytes(out, got);
    int rc = -1;
    const std::string want = dir.file("want.img");
    // Errors go to the captured output, so a failure tells its cause. cmp runs only when dd has
    // succeeded, and the exit code covers both.
    const std::string said = vxtest::RunShell(
        "exec 2>&1; dd if=" + vxtest::ShellQuote(dir.file("source.img")) +
            " of=" + vxtest::ShellQuote(want) + " bs=512 skip=" + std::to_string(first) +
            " count=" + std::to_string(sectors) + " status=none && cmp " + vxtest::ShellQuote(out) +
            " " + vxtest::ShellQuote(want),
        &rc);
    EXPECT_EQ(rc, 0) << said;
  }

  vxtest::TempDir dir;
  Bytes source;
  // WriteSet and PartitionSpec put this into the archives they make, so a test sets it before
  // calling them; empty means no password.
  std::string password;
  qbftest::TestMemory mm;
  qbftest::RecordingLog log;
  qbftest::HostFiles files;
  QBF::QbfPart* part = nullptr;
  QBF::QbfPart** parts = nullptr;
  uint32_t count = 0;
};

TEST_F(QbfArcTest, OneArchiveReadsItsSectorsAndNamesItsFile) {
  VX_NEED_TOOLS("cmp", "dd");
  const Slice& s = kSlices[1];
  ASSERT_EQ(qbfarctest::WriteArc(PartitionSpec(s)), JRV_OK);
  ASSERT_EQ(Open(dir.file(s.name)), 0u);
  ASSERT_NE(part->GetHdr(), nullptr);
  EXPECT_EQ(part->GetHdr()->arc_kind, 0);
  EXPECT_STREQ(part->GetName(), s.name);
  ASSERT_EQ(part->GetNumberOfFiles(), 1u);
  EXPECT_EQ(std::string(part->GetFileName(0)), dir.file(s.name));
  // Past the last file the name is null, while GetFileInfo below succeeds and clears the record.
  EXPECT_EQ(part->GetFileName(1), nullptr);
  QBF::QbfFileInfo info{};
  ASSERT_EQ(part->GetFileInfo(0, &info), 0u);
  EXPECT_EQ(info.Size, FileSize(dir.file(s.name)));
  // A value that no clearing would leave, so the zero below proves the record was written.
  info.Size = 77;
  EXPECT_EQ(part->GetFileInfo(1, &info), 0u);
  EXPECT_EQ(info.Size, 0u) << "a record past the last reads cleared";
  ExpectReadsAs(part, s.start, s.size, 100);
}

TEST_F(QbfArcTest, SplitArchiveReadsAcrossItsVolumeFiles) {
  VX_NEED_TOOLS("cmp", "dd");
  const Slice& s = kSlices[1];
  int volumes = 0;
  ASSERT_EQ(qbfarctest::WriteArc(PartitionSpec(s, 640), &volumes), JRV_OK);
  // Three volumes at the least, so that one of them is neither the first nor the last.
  ASSERT_GE(volumes, 3);
  for (int v = 0; v < volumes; ++v)
    ASSERT_EQ(::access(qbfarctest::VolumeName(dir.file(s.name), v).c_str(), F_OK), 0) << v;
  ASSERT_EQ(Open(dir.file(s.name)), 0u);
  EXPECT_EQ(part->GetNumberOfFiles(), static_cast<uint32_t>(volumes));
  for (int v = 0; v < volumes; ++v)
    EXPECT_EQ(std::string(part->GetFileName(static_cast<uint32_t>(v))),
              qbfarctest::VolumeName(dir.file(s.name), v));
  // Odd pieces cross every volume boundary somewhere inside a read.
  ExpectReadsAs(part, s.start, s.size, 37);
  // The step equals the partition's size, so a single read runs through all the volumes.
  ExpectReadsAs(part, s.start, s.size, 4096);
}

// Each volume names the next by its full path where it was written; a
// moved archive's volumes are found beside its first, and nothing is
// opened where they once lay.
TEST_F(QbfArcTest, AMovedSplitArchiveFindsItsVolumesBesideItsFirst) {
  VX_NEED_TOOLS("cmp", "dd");
  const Slice& s = kSlices[1];
  int volumes = 0;
  ASSERT_EQ(qbfarctest::WriteArc(PartitionSpec(s, 640), &volumes), JRV_OK);
  const std::string moved = dir.file("moved");
  ASSERT_EQ(::mkdir(moved.c_str(), 0755), 0);
  // Every volume is moved, the first included, and keeps its file name; only the folder differs
  // from the one written in the archive.
  for (int v = 0; v < volumes; ++v) {
    const std::string name = qbfarctest::VolumeName(s.name, v);
    std::string to = moved;
    to += "/";
    to += name;
    ASSERT_EQ(::rename(dir.file(name).c_str(), to.c_str()), 0);
  }
  // Copies at the old place that must not be read.
  for (int v = 1; v < volumes; ++v)
    vxtest::WriteFileBytes(dir.file(qbfarctest::VolumeName(s.name, v)), Bytes(4096, 0));
  ASSERT_EQ(Open(moved + "/" + s.name), 0u);
  EXPECT_EQ(part->GetNumberOfFiles(), static_cast<uint32_t>(volumes));
  ExpectReadsAs(part, s.start, s.size, 500);
  // The host file object keeps the paths it was asked to open, so this also catches a file at the
  // old place that was opened but not used.
  for (const std::string& opened : files.opened)
    EXPECT_EQ(opened.rfind(moved + "/", 0), 0u) << opened;
}

TEST_F(QbfArcTest, ASetOpensInTheOrderOfTheDisk) {
  VX_NEED_TOOLS("cmp", "dd");
  // A reference to the disk archive itself and a second one to a
  // partition: each file is opened once.
  WriteSet({{kRolePartition, dir.file(kSlices[1].name)}, {kRoleDisk, dir.file(kDiskName)}});
  ASSERT_EQ(OpenSet(dir.file(kDiskName)), 0u);
  // Five references and the archive opened itself make six mentions of four files. The partitions
  // then follow by start, 2048, 6144, 10240, although the references name 10240 first.
  ASSERT_EQ(count, 4u);
  EXPECT_STREQ(parts[0]->GetName(), kDiskName);
  EXPECT_STREQ(parts[1]->GetName(), "disk_0101p.000");
  EXPECT_STREQ(parts[2]->GetName(), "disk_0102p.000");
  EXPECT_STREQ(parts[3]->GetName(), "disk_0103p.000");
  ExpectReadsAs(parts[0], 0, 2048, 512);
  ExpectReadsAs(parts[1], 2048, 4096, 333);
  ExpectReadsAs(parts[3], 10240, 1024, 1024);
}

TEST_F(QbfArcTest, APartitionArchiveIsASetOfItsOwn) {
  WriteSet();
  // This archive refers back to the disk archive, but a set opened from a partition does not
  // follow that reference and holds one part.
  ASSERT_EQ(OpenSet(dir.file(kSlices[0].name)), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(parts[0]->GetName(), kSlices[0].name);
}

TEST_F(QbfArcTest, PartitionsSortByStartAndOtherKindsKeepTheirPlace) {
  // Starts 30, 10, 20 around a second disk-level archive.
  const Slice slices[] = {{"c.000", 30, 8}, {"a.000", 10, 8}, {"b.000", 20, 8}};
  ArcSpec disk;
  disk.path = dir.file(kDiskName);
  disk.kind = 3;
  disk.source = &source;
  disk.sectors = 8;
  // Opened in this order the set would be disk, c, other, a, b. The partitions are sorted among
  // the places they hold, 1, 3 and 4, giving a, b, c; the disk archive stays at 0 and other.000 at
  // 2. The reference to other.000 has the partition role like the rest, so what sets it apart is
  // kind 3 in its own header.
  disk.refs = {{kRolePartition, dir.file("c.000")},
               {kRolePartition, dir.file("other.000")},
               {kRolePartition, dir.file("a.000")},
               {kRolePartition, dir.file("b.000")}};
  ASSERT_EQ(qbfarctest::WriteArc(disk), JRV_OK);
  ArcSpec other = disk;
  other.path = dir.file("other.000");
  other.refs = {};
  ASSERT_EQ(qbfarctest::WriteArc(other), JRV_OK);
  for (const Slice& s : slices) ASSERT_EQ(qbfarctest::WriteArc(PartitionSpec(s)), JRV_OK);
  ASSERT_EQ(OpenSet(disk.path), 0u);
  ASSERT_EQ(count, 5u);
  const char* want[] = {kDiskName, "a.000", "other.000", "b.000", "c.000"};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_STREQ(parts[i]->GetName(), want[i]) << i;
}

// Passed as the callback's context: counts how often the user is asked and holds the answer to
// give.
struct PasswordAsked {
  int calls = 0;
  std::string give;
};
int GivePassword(unsigned char* buffer, unsigned char, void* context) {
  auto* asked = static_cast<PasswordAsked*>(context);
  ++asked->calls;
  // The whole 14-byte buffer is cleared first, so a shorter password is followed by zeros. `give`
  // must not be longer than the buffer.
  std::memset(buffer, 0, 14);
  std::memcpy(buffer, asked->give.data(), asked->give.size());
  return 1;
}

TEST_F(QbfArcTest, ThePasswordTheUserGaveOpensTheWholeSet) {
  // Must be alive while the archives are written. The round count is kept in each archive, so
  // opening them is quick as well.
  qbfarctest::QuickKeys quick;
  password = "s3cret";
  WriteSet();
  PasswordAsked asked{0, "s3cret"};
  ASSERT_EQ(OpenSet(dir.file(kDiskName), nullptr, GivePassword, &asked), 0u);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(asked.calls, 1) << "the referenced archives open with the password that was given";
  DestroyArray();

  // Starts zeroed and is longer than the password, so it can be read as a terminated string after
  // the open has filled it.
  uint8_t used[14] = {};
  asked.calls = 0;
  ASSERT_EQ(Open(dir.file(kDiskName), nullptr, GivePassword, &asked, used), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(used)), "s3cret");
  // The part is destroyed and cleared here because the next Open stores into the same member.
  part->Destroy();
  part = nullptr;

  // A password given is used as it is: the user is not asked.
  uint8_t given[14] = {};
  std::memcpy(given, "s3cret", 6);
  asked.calls = 0;
  ASSERT_EQ(Open(dir.file(kDiskName), given, GivePassword, &asked), 0u);
  EXPECT_EQ(asked.calls, 0);
}

TEST_F(QbfArcTest, AWrongPasswordIsRefused) {
  qbfarctest::QuickKeys quick;
  password = "s3cret";
  WriteSet();
  uint8_t wrong[14] = {};
  std::memcpy(wrong, "guess", 5);
  // A wrong password fails the whole set and leaves neither a count nor an array behind, so there
  // is nothing for the caller to free.
  EXPECT_EQ(OpenSet(dir.file(kDiskName), wrong), JRV_E_WRONG_PASSWORD);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(parts, nullptr);
  PasswordAsked asked{0, "guess"};
  // A wrong answer from the callback ends like a wrong password passed in, and so does having
  // neither a password nor a callback.
  EXPECT_EQ(Open(dir.file(kDiskName), nullptr, GivePassword, &asked), JRV_E_WRONG_PASSWORD);
  EXPECT_EQ(part, nullptr);
  EXPECT_EQ(Open(dir.file(kDiskName)), JRV_E_WRONG_PASSWORD) << "no password and none to ask";
}

TEST_F(QbfArcTest, AMissingVolumeFileIsRefused) {
  int volumes = 0;
  ASSERT_EQ(qbfarctest::WriteArc(PartitionSpec(kSlices[1], 640), &volumes), JRV_OK);
  ASSERT_GE(volumes, 3);
  // Takes away the second volume while the first and the later ones remain. The open itself must
  // fail, not some later read that reaches the gap.
  ASSERT_EQ(::unlink(qbfarctest::VolumeName(dir.file(kSlices[1].name), 1).c_str()), 0);
  EXPECT_EQ(Open(dir.file(kSlices[1].name)), JRV_E_FILE_IO);
  EXPECT_EQ(part, nullptr);
}

TEST_F(QbfArcTest, AMissingPartitionArchiveFailsTheSet) {
  WriteSet();
  // The disk archive and two partitions are still whole, yet the set is all or nothing: no parts
  // are handed out.
  ASSERT_EQ(::unlink(dir.file(kSlices[2].name).c_str()), 0);
  EXPECT_EQ(OpenSet(dir.file(kDiskName)), JRV_E_FILE_IO);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(parts, nullptr);
}

// References name files by their full path where the backup was made; the
// set looks for each by its name in the folder of the archive opened, and
// never anywhere else.
TEST_F(QbfArcTest, ReferencesNeverLeadOutOfTheFolder) {
  vxtest::TempDir elsewhere;
  // A valid archive is placed both in the other folder and one step above `sub`. Following a
  // reference to either would succeed, so the errors expected below show that the path was not
  // followed.
  ArcSpec foreign = PartitionSpec(kSlices[0]);
  foreign.refs = {};
  foreign.path = elsewhere.file("foreign.000");
  ASSERT_EQ(qbfarctest::WriteArc(foreign), JRV_OK);
  const std::string sub = dir.file("sub");
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  foreign.path = dir.file("up.000");
  ASSERT_EQ(qbfarctest::WriteArc(foreign), JRV_OK);

  struct Case {
    std::string ref;
    uint32_t want;
  };
  // What counts is the name after the last slash. "../up.000" becomes up.000 and is looked for in
  // `sub`, where there is none, hence a file error. "sub/" leaves an empty name and ".." is no
  // file name, so these are invalid paths.
  const Case cases[] = {
      {elsewhere.file("foreign.000"), JRV_E_FILE_IO},  // absolute, another folder
      {"../up.000", JRV_E_FILE_IO},                    // a step up from where it lay
      {sub + "/..", JRV_E_INVALID_PATH},               // no file name at all
      {"..", JRV_E_INVALID_PATH},
      {"sub/", JRV_E_INVALID_PATH},
  };
  for (const Case& c : cases) {
    // A fresh host for each case, so the paths checked at the end belong to this reference alone.
    qbftest::HostFiles seen;
    ArcSpec disk;
    disk.path = sub + "/" + kDiskName;
    disk.kind = 3;
    disk.source = &source;
    disk.sectors = 8;
    disk.refs = {{kRolePartition, c.ref}};
    ASSERT_EQ(qbfarctest::WriteArc(disk), JRV_OK);
    EXPECT_EQ(QBF::OpenQbfArcArray(&mm, &log, &seen, disk.path.c_str(), QBF::kQbfOpenReadOnly,
                                   nullptr, nullptr, nullptr, &count, &parts),
              c.want)
        << c.ref;
    EXPECT_EQ(count, 0u);
    for (const std::string& opened : seen.opened)
      EXPECT_EQ(opened.rfind(sub + "/", 0), 0u) << c.ref << " opened " << opened;
  }
}

TEST_F(QbfArcTest, WhatIsNoWholeArchiveIsRefused) {
  ArcSpec spec = PartitionSpec(kSlices[1]);
  ASSERT_EQ(qbfarctest::WriteArc(spec), JRV_OK);
  // The cut cases are made from a valid archive, so their beginning is right and only the missing
  // rest can give them away.
  const Bytes whole = vxtest::ReadFileBytes(spec.path);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Case cases[] = {
      {"a header cut short", Bytes(whole.begin(), whole.begin() + 600)},
      {"a header longer than its file",
       Bytes(whole.begin(), whole.begin() + polder::kHeaderFixedBytes + 16)},
      {"no archive at all", Bytes(4096, 'x')},
      {"an empty file", Bytes()},
  };
  for (const Case& c : cases) {
    vxtest::WriteFileBytes(dir.file("cut.000"), c.bytes);
    // Cleared for each case, since the check below wants this open alone to have logged nothing.
    log.codes.clear();
    EXPECT_EQ(Open(dir.file("cut.000")), JRV_E_INVALID_ARCHIVE) << c.what;
    EXPECT_EQ(part, nullptr);
    EXPECT_TRUE(log.codes.empty()) << c.what << ": a file that is no archive is an answer";
  }
  // A file that is not there is a file error, which keeps it apart from a file that is there but
  // is no archive.
  EXPECT_EQ(Open(dir.file("none.000")), JRV_E_FILE_IO);
  EXPECT_EQ(
      QBF::OpenQbfArc(&mm, &log, &files, nullptr, 0, nullptr, nullptr, nullptr, &part, nullptr),
      JRV_E_ARCHIVE_BAD_PARAM);
}

TEST_F(QbfArcTest, ReadsOfNothingAndFailedReads) {
  ASSERT_EQ(qbfarctest::WriteArc(PartitionSpec(kSlices[2])), JRV_OK);
  ASSERT_EQ(Open(dir.file(kSlices[2].name)), 0u);
  Bytes buffer(4 * kSector, 0xAB);
  EXPECT_EQ(part->ReadSectors(5, buffer.data(), 0), 0u);
  EXPECT_EQ(buffer, Bytes(4 * kSector, 0xAB)) << "a read of nothing leaves the buffer";
  // The archive holds 2048 sectors, so a read from 2148 lies wholly outside it. The buffer still
  // holds 0xAB from before, and the failed read must replace that with zeros.
  EXPECT_NE(part->ReadSectors(kSlices[2].size + 100, buffer.data(), 4), 0u);
  EXPECT_EQ(buffer, Bytes(4 * kSector, 0)) << "a failed read leaves zeros, never stale bytes";
}

// The container library rewrites sectors in place only in archives kept
// sector for sector; a write into stored blocks is refused and leaves the
// archive as it was.
TEST_F(QbfArcTest, AWriteIntoStoredBlocksIsRefusedAndChangesNothing) {
  VX_NEED_TOOLS("cmp", "dd");
  const Slice& s = kSlices[2];
  ASSERT_EQ(qbfarctest::WriteArc(PartitionSpec(s)), JRV_OK);
  const Bytes before = vxtest::ReadFileBytes(dir.file(s.name));
  const Bytes mine(3 * kSector, 0x5A);
  // Opened with flags 0 and not read-only, so the refusal below is about the stored blocks and not
  // about how the archive was opened.
  ASSERT_EQ(QBF::OpenQbfArc(&mm, &log, &files, dir.file(s.name).c_str(), 0, nullptr, nullptr,
                            nullptr, &part, nullptr),
            0u);
  EXPECT_EQ(part->WriteSectors(100, mine.data(), 0), 0u);
  // Blocks hold 64 sectors, so sectors 62 to 64 touch the end of the first block and the start of
  // the second. The write of no sectors just before it succeeds, as it has nothing to change.
  EXPECT_EQ(part->WriteSectors(62, mine.data(), 3), JRV_E_DENIED);
  // The part is closed before the file is compared, so that anything written on closing would show
  // too.
  part->Destroy();
  part = nullptr;
  EXPECT_EQ(vxtest::ReadFileBytes(dir.file(s.name)), before);
  ASSERT_EQ(Open(dir.file(s.name)), 0u);
  ExpectReadsAs(part, s.start, s.size, 256);
}

TEST_F(QbfArcTest, ABlockWhoseCheckFailsIsNoData) {
  ArcSpec spec = PartitionSpec(kSlices[2]);
  // Blocks carry a check value only when this is set; the damage made below is found through it.
  spec.blockCrc = true;
  ASSERT_EQ(qbfarctest::WriteArc(spec), JRV_OK);
  Bytes bytes = vxtest::ReadFileBytes(spec.path);
  // A byte inside the last block's data, far from every header.
  const size_t at = bytes.size() - 2 * kSector;
  bytes[at] ^= 0x5A;
  vxtest::WriteFileBytes(spec.path, bytes);
  // The open succeeds, since the damage lies in a block's data and is noticed only when that block
  // is read.
  ASSERT_EQ(Open(spec.path), 0u);
  Bytes buffer(qbfarctest::kBlockSectors * kSector, 0xAB);
  EXPECT_EQ(part->ReadSectors(0, buffer.data(), qbfarctest::kBlockSectors), 0u)
      << "the first block is whole";
  // The last block covers sectors 1984 to 2047 of the partition's 2048. The buffer holds the first
  // block's data from the read before, so the zeros expected afterwards show that the failed read
  // cleared it.
  EXPECT_EQ(part->ReadSectors(kSlices[2].size - qbfarctest::kBlockSectors, buffer.data(),
                              qbfarctest::kBlockSectors),
            JRV_E_INVALID_ARCHIVE);
  EXPECT_EQ(buffer, Bytes(buffer.size(), 0));
}

}  // namespace qbfarc_test
