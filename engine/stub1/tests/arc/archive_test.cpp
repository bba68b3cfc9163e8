// SPDX-License-Identifier: GPL-2.0-or-later
// The archive object: where it lies, what it copies from the caller, and
// the questions it answers before a backup or restore chooses its path.
// The container behind it is a test double; the file-system answers come
// from the demo disk's own volumes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/objid.h"
#include "engine/api/pathparams.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "polder/hdrstate.h"

namespace {

using vxarc::FreeRef;
using vxarc::RefWith;
using vxarc::TestArchive;

// The archive is asked before any Create, SetHeader or SetBackupInfo, so what it answers comes
// from construction alone. The predicted size does not start at zero but at 0x200000, and
// increments add to that: 0x200000 + 0x100 = 0x200100.
TEST(ArchiveObject, StartsUnreadWithItsDefaults) {
  TestArchive a;
  EXPECT_EQ(a.GetArchType(), ARC_KIND_UNREAD);
  EXPECT_EQ(a.GetPredictBlocksCount(), 0xFFFFFFFFu);
  EXPECT_EQ(a.GetPredictSize(), 0x200000u);
  a.IncrementPredictSize(0x100);
  EXPECT_EQ(a.GetPredictSize(), 0x200100u);
  EXPECT_STREQ(a.GetPartCounter(), "000");
  EXPECT_EQ(a.GetArcPassword(), nullptr);
  EXPECT_EQ(a.GetArchiveRef(), nullptr);
  EXPECT_EQ(a.GetArchiveName(), nullptr);
  EXPECT_EQ(a.GetLastError(), JRV_OK);
  // IsSplit answers a number, not yes or no: 0, 1 and 2 all occur in SplitStateByFormatVersion.
  // Code that tests it as a boolean would take an archive without a header for a split one.
  EXPECT_EQ(a.IsSplit(), 2u);  // no header
}

TEST(ArchiveObject, IsValidOnlyForTheArchiveTypes) {
  for (uint32_t type :
       {OBJ_TYPE_ARCHIVE, OBJ_TYPE_VHD_ARCHIVE, OBJ_TYPE_NEW_ARCHIVE, OBJ_TYPE_VHDX_ARCHIVE}) {
    TestArchive a(type);
    EXPECT_TRUE(CArchive::Valid(&a)) << type;
    EXPECT_TRUE(a.Valid()) << type;
  }
  // Valid is handed plain CBaseObj objects here, so its answer cannot rest on members that only a
  // CArchive has.
  CBaseObj disk(OBJ_TYPE_DISK);
  CBaseObj list(OBJ_TYPE_ARC_LIST);
  EXPECT_FALSE(CArchive::Valid(&disk));
  EXPECT_FALSE(CArchive::Valid(&list));
  // A null pointer is an ordinary "no" for the static form, so callers may pass a failed lookup
  // straight in.
  EXPECT_FALSE(CArchive::Valid(nullptr));
}

TEST(ArchiveObject, GetIdNamesOnlyTypeAndOriginalId) {
  TestArchive a;
  ObjID_tag id;
  // The filler shows which fields GetID really writes: a field it skipped would read 0xAB in each
  // byte, so the zero disk number and partition start below must have been put there.
  std::memset(&id, 0xAB, sizeof id);
  ASSERT_EQ(a.GetID(&id), JRV_OK);
  EXPECT_EQ(id.objType, uint32_t{OBJ_TYPE_NEW_ARCHIVE});
  EXPECT_EQ(id.originId, a.GetOriginalID());
  EXPECT_EQ(id.diskNumber, 0u);
  EXPECT_EQ(id.partStart, 0u);
  EXPECT_EQ(a.GetID(nullptr), JRV_OK) << "without a record there is nothing to fill";
}

TEST(ArchiveCreate, CopiesTheReferenceAndKeepsPasswordsWhole) {
  TestArchive a;
  // The reference is the one argument Create insists on; parent, password and the last argument
  // may be null, as the later calls show.
  EXPECT_EQ(a.Create(nullptr, nullptr, nullptr, nullptr), JRV_E_BAD_PARAMETER);
  polder::imgref_* ref = RefWith("c:\\arc\\a.qbf", "c:\\arc\\a.qfi");
  // Exactly the longest password kept, so an off-by-one in the copy or its terminating zero would
  // show as a lost or extra character.
  const std::string exact(CArchive::kPasswordChars, 'p');
  ASSERT_EQ(a.Create(nullptr, ref, exact.c_str(), nullptr), JRV_OK);
  // The object holds its own copy.
  std::memset(reinterpret_cast<uint8_t*>(ref) + polder::kRefFixedBytes, 'x', 4);
  EXPECT_STREQ(a.GetArchiveName(), "c:\\arc\\a.qbf");
  EXPECT_STREQ(a.GetIndexName(), "c:\\arc\\a.qfi");
  EXPECT_EQ(a.GetArchiveRef()->kind, ARCREF_HOST_FILE);  // no partition: the type stays
  EXPECT_EQ(std::string(a.GetArcPassword()), exact);
  const std::string longer = exact + "tail";
  // The object's own reference is passed back to it. Create has to finish copying the new record
  // before it lets go of the old one, or it would read freed memory.
  ASSERT_EQ(a.Create(nullptr, a.GetArchiveRef(), longer.c_str(), nullptr), JRV_OK);
  // The four characters of "tail" are cut off and Create still answers JRV_OK, so a caller gets no
  // sign that the password was shortened.
  EXPECT_EQ(std::string(a.GetArcPassword()), exact);
  // No password given keeps the old one; the source record is fresh.
  ASSERT_EQ(a.Create(nullptr, a.GetArchiveRef(), nullptr, nullptr), JRV_OK);
  EXPECT_NE(a.GetArcPassword(), nullptr);
  ASSERT_NE(a.GetSourcePartRecord(), nullptr);
  // The assertion stops at the first byte that is not zero and names its index, instead of
  // reporting the rest of the record as well.
  for (size_t i = 0; i < CArchive::kSourcePartBytes; ++i)
    ASSERT_EQ(a.GetSourcePartRecord()[i], 0) << i;
  FreeRef(ref);
}

TEST(ArchiveCreate, RefusesARecordShorterThanItsFixedPart) {
  TestArchive a;
  // The buffer holds the whole fixed part, so reading it is within bounds; what gets the record
  // refused is the length of 20 declared in its first two bytes.
  uint8_t bytes[polder::kRefFixedBytes] = {};
  le::put<uint16_t>(bytes, 20);
  EXPECT_EQ(a.Create(nullptr, reinterpret_cast<polder::imgref_*>(bytes), nullptr, nullptr),
            JRV_E_BAD_PARAMETER);
  // A refused Create leaves the archive without a reference, not with a partly filled one.
  EXPECT_EQ(a.GetArchiveRef(), nullptr);
}

// A block of a given declared length inside a bigger buffer.
std::vector<uint8_t> BackupBlock(uint32_t declared, size_t buffer) {
  // Declared length and real buffer size are separate arguments so that a test can make them
  // disagree. The declared one goes, little-endian, into the first four bytes.
  std::vector<uint8_t> b(buffer, 0);
  le::put<uint32_t>(b.data(), declared);
  return b;
}
// The result points into the vector's own bytes, so it is good only while the vector lives and is
// not resized.
_BACKUP_INFO& AsBackup(std::vector<uint8_t>& b) {
  return *reinterpret_cast<_BACKUP_INFO*>(b.data());
}

TEST(ArchiveParameters, BackupCopyIsBoundedByTheBuffer) {
  TestArchive a;
  const uint32_t fixed = sizeof(_BACKUP_INFO);
  // Declares 50 bytes more than the buffer holds. Trusting the declared length would read past the
  // end of the vector.
  auto big = BackupBlock(fixed + 100, fixed + 50);
  EXPECT_EQ(a.SetBackupInfo(&AsBackup(big), static_cast<uint32_t>(big.size())),
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(a.GetBackupInfo(), nullptr);
  // Here the buffer is large enough and the declared length is one byte short of the fixed part.
  // That has an error code of its own, apart from the one for a length beyond the buffer.
  auto small = BackupBlock(fixed - 1, fixed);
  EXPECT_EQ(a.SetBackupInfo(&AsBackup(small), fixed), JRV_E_PARAM_TOO_SMALL);
  EXPECT_EQ(a.SetBackupInfo(nullptr, fixed), JRV_E_BAD_PARAMETER);
  // After the three refusals there is still no copy at all, so GetBackupInfo being null is a sound
  // test for "no block accepted".
  EXPECT_EQ(a.GetBackupInfo(), nullptr);
}

TEST(ArchiveParameters, BackupCopyCarriesPasswordCredentialsAndTexts) {
  TestArchive a;
  // The reference is a temporary, freed at the end of this statement; the archive can use its name
  // later only because Create copied it.
  ASSERT_EQ(a.Create(nullptr, vxarc::OwnedRef("a.qbf").get(), "old", nullptr), JRV_OK);
  const uint32_t fixed = sizeof(_BACKUP_INFO);
  auto b = BackupBlock(fixed + 32, fixed + 32);
  _BACKUP_INFO& info = AsBackup(b);
  info.compression = 6;
  info.priority = 3;
  // Only the low byte is the drive: 0x1234565A is read back by GetOBRDrive as 0x5A.
  info.burner = 0x1234565A;
  info.burnSpeed = BURN_SPEED_SAFE;
  info.credentials.kind = NETCRED_SHARE;
  std::strcpy(info.credentials.share.userName, "user");
  // Text offsets count from the start of the block, not from the end of the fixed part, so the
  // first byte behind the fixed part is at `fixed`.
  info.excludeOffset = fixed;
  std::strcpy(reinterpret_cast<char*>(b.data()) + fixed, "*.tmp");
  // The last of the fixed + 32 bytes, which is zero. The offset is in range but the text is empty,
  // and the getter answers null for it, so callers see no difference between an empty list and
  // none.
  info.writersOffset = fixed + 31;  // an empty text
  ASSERT_EQ(a.SetBackupInfo(&info, fixed + 32), JRV_OK);
  // An empty password in the block keeps the archive's.
  EXPECT_STREQ(a.GetArcPassword(), "old");
  EXPECT_EQ(a.GetNetCredentials()->kind, NETCRED_SHARE);
  EXPECT_STREQ(a.GetNetCredentials()->share.userName, "user");
  EXPECT_EQ(a.GetCompressLevel(), 6u);
  EXPECT_EQ(a.GetProcessPriority(), 3);
  EXPECT_EQ(a.GetOBRDrive(), 0x5A);
  EXPECT_EQ(a.GetOBRSpeed(), uint32_t{BURN_SPEED_SAFE});
  ASSERT_NE(a.GetExcludeFileList(), nullptr);
  EXPECT_STREQ(a.GetExcludeFileList(), "*.tmp");
  EXPECT_EQ(a.GetExcludeWritersList(), nullptr);
  // The copy is the object's own.
  std::strcpy(reinterpret_cast<char*>(b.data()) + fixed, "x");
  EXPECT_STREQ(a.GetExcludeFileList(), "*.tmp");

  // A new block with a password replaces it; its credentials always replace.
  std::strcpy(info.password, "new");
  // A zeroed record wipes the share credentials set before. This is unlike the password, where an
  // empty field means "keep what you have".
  info.credentials = _NetCredentials{};
  // The copy is fixed + 32 bytes long, so fixed + 40 points 8 bytes beyond its end. The block is
  // still accepted and the getter answers null instead of following the offset.
  info.excludeOffset = fixed + 40;  // past the copy
  ASSERT_EQ(a.SetBackupInfo(&info, fixed + 32), JRV_OK);
  EXPECT_STREQ(a.GetArcPassword(), "new");
  EXPECT_EQ(a.GetNetCredentials()->kind, 0);
  EXPECT_EQ(a.GetExcludeFileList(), nullptr);
}

TEST(ArchiveParameters, ExcludeTextWithoutItsZeroInsideTheCopyIsRefused) {
  TestArchive a;
  const uint32_t fixed = sizeof(_BACKUP_INFO);
  auto b = BackupBlock(fixed + 4, fixed + 4);
  AsBackup(b).excludeOffset = fixed;
  // The four letters fill the block to its last byte, so a string read from here would run on
  // beyond the copy looking for its zero.
  std::memcpy(b.data() + fixed, "abcd", 4);
  // The block as a whole is accepted; it is only the text that is withheld, so a caller must check
  // the getter and not just this status.
  ASSERT_EQ(a.SetBackupInfo(&AsBackup(b), fixed + 4), JRV_OK);
  EXPECT_EQ(a.GetExcludeFileList(), nullptr);
}

TEST(ArchiveParameters, RestoreCopyIsBoundedByTheBuffer) {
  TestArchive a;
  const uint32_t fixed = sizeof(_RESTORE_INFO);
  std::vector<uint8_t> b(fixed + 10, 0);
  // One byte more than the buffer holds, the smallest excess; a few lines down the exact fit of
  // fixed + 10 is accepted, which pins the limit from both sides.
  le::put<uint32_t>(b.data(), fixed + 11);
  auto* r = reinterpret_cast<_RESTORE_INFO*>(b.data());
  EXPECT_EQ(a.SetRestoreInfo(r, fixed + 10), JRV_E_BAD_PARAMETER);
  le::put<uint32_t>(b.data(), fixed + 10);
  r->flags = 7;
  ASSERT_EQ(a.SetRestoreInfo(r, fixed + 10), JRV_OK);
  // Changing the caller's block after the call shows that the archive answers from its own copy.
  r->flags = 0;
  EXPECT_EQ(a.GetRestoreInfo()->flags, 7u);
}

TEST(ArchiveKinds, PredicatesReadTheInformationOnce) {
  TestArchive a;
  a.kindOnRead = ARC_KIND_DISK;
  // The first question makes the archive read its information, and the double sets the kind during
  // that read. The later predicates find the kind already known, so the read counter stays at 1.
  EXPECT_FALSE(a.IsArcPart(1));
  EXPECT_EQ(a.infoReads, 1);
  EXPECT_TRUE(a.IsArcDisk(1));
  EXPECT_FALSE(a.IsArcMbr(1));
  EXPECT_EQ(a.infoReads, 1);
  EXPECT_EQ(a.GetArchType(), ARC_KIND_DISK);
}

TEST(ArchiveKinds, CheckTypeByTargetObject) {
  struct Case {
    int32_t kind;
    uint32_t target;
    bool fits;
  } cases[] = {
      {ARC_KIND_COMPOUND, OBJ_TYPE_COMPUTER, true},
      {ARC_KIND_DISK, OBJ_TYPE_COMPUTER, false},
      {ARC_KIND_DISK, OBJ_TYPE_DISK, true},
      {ARC_KIND_MBR, OBJ_TYPE_DISK, true},
      {ARC_KIND_FIRST_TRACK, OBJ_TYPE_DISK, true},
      {ARC_KIND_PARTITION, OBJ_TYPE_DISK, false},
      {ARC_KIND_PARTITION, OBJ_TYPE_BASIC_VOLUME, true},
      {ARC_KIND_PARTITION, OBJ_TYPE_DYNAMIC_VOLUME, true},
      {ARC_KIND_EXTENDED, OBJ_TYPE_EXTENDED_PARTITION, true},
      {ARC_KIND_EXTENDED, OBJ_TYPE_BASIC_VOLUME, true},
      {ARC_KIND_DISK, OBJ_TYPE_BASIC_VOLUME, false},
      {ARC_KIND_COMPOUND, OBJ_TYPE_DISK, false},
      {ARC_KIND_PARTITION, OBJ_TYPE_FILE_SYSTEM, false},
      {ARC_KIND_UNREAD, OBJ_TYPE_BASIC_VOLUME, false},
  };
  // Each case needs a fresh archive because the kind is kept after the first read; a shared one
  // would go on answering with the kind of the first case. The table gives a compound archive only
  // the computer, disk, MBR and first-track archives the disk, and partition and extended ones the
  // volumes. A kind still unread after reading fits nothing.
  for (const Case& c : cases) {
    TestArchive a;
    a.kindOnRead = c.kind;
    EXPECT_EQ(a.CheckType(c.target), c.fits ? JRV_OK : JRV_E_ARCHIVE_NOT_FIT)
        << "kind " << c.kind << " onto type " << c.target;
  }
}

// Fields not set here stay zero, among them the reference count and arc_kind. The declared size is
// just the fixed part, so there is no reference area; HeaderWithRef adds one.
polder::IMGHDR Header(uint32_t version, uint8_t flags, uint8_t state) {
  polder::IMGHDR h{};
  std::memcpy(h.magic, "QImg", 4);
  h.version = version;
  h.header_size = polder::kHeaderFixedBytes;
  h.flags = flags;
  h.state = state;
  return h;
}

// The same state byte means different things by version, so the version has to be looked at first.
// A state of 0 gives 1 at 0x30001 but 0 at 0x20010, and kStateHasFirstPartRef gives 1 at 0x30000
// but 2 at 0x20010 on an optical disc.
TEST(ArchiveHeader, SplitStateByFormatVersion) {
  struct Case {
    uint32_t version;
    uint8_t flags, state;
    uint32_t split;
  } cases[] = {
      {0x30001, 0, 0, 1},  // no first-part bit: a later part
      {0x30001, 0, polder::kStateCreating, 0},
      {0x30002, polder::kHdrOnOpticalDisc, polder::kStateCreating, 0},
      {0x30000, 0, polder::kStateCreating, 0},  // the old rules from here down
      {0x30000, 0, polder::kStateHasFirstPartRef, 1},
      {0x20010, polder::kHdrOnOpticalDisc, polder::kStateHasFirstPartRef, 2},
      {0x20010, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TestArchive a;
    const polder::IMGHDR h = Header(c.version, c.flags, c.state);
    ASSERT_EQ(a.SetHeader(&h, sizeof h), JRV_OK);
    EXPECT_EQ(a.IsSplit(), c.split)
        << std::hex << c.version << " " << int(c.flags) << " " << int(c.state);
  }
}

TEST(ArchiveHeader, FlagPredicatesFromHeaderAndBackupBlock) {
  // With neither header nor backup block most answers are no. Signature and library files are yes,
  // because the block's flags for them are worded as NO_ and switch them off.
  TestArchive bare;
  EXPECT_FALSE(bare.IsBurnToCD());
  EXPECT_TRUE(bare.IsSignature());
  EXPECT_FALSE(bare.IsOneToOne());
  EXPECT_FALSE(bare.IsCompressed());
  EXPECT_FALSE(bare.IsNULL());
  EXPECT_TRUE(bare.IsBackupArchiveLibraryFiles());
  EXPECT_FALSE(bare.IsArcHdrTypeVHD());
  EXPECT_FALSE(bare.IsArcMedia());

  TestArchive fromHeader;
  polder::IMGHDR h =
      Header(0x30002, polder::kHdrOnOpticalDisc | polder::kHdrOneToOne | polder::kHdrCompressed, 0);
  // 11 and 13 are the ends of the VHD range and 14 lies just above it, while 3 is the single HDD
  // kind. Each SetHeader replaces the header of the round before.
  for (uint8_t kind : {uint8_t{3}, uint8_t{11}, uint8_t{12}, uint8_t{13}, uint8_t{14}}) {
    h.arc_kind = kind;
    ASSERT_EQ(fromHeader.SetHeader(&h, sizeof h), JRV_OK);
    EXPECT_EQ(fromHeader.IsArcHdrTypeVHD(), kind >= 11 && kind <= 13) << int(kind);
    EXPECT_EQ(fromHeader.IsArcHdrTypeHDD(), kind == 3) << int(kind);
  }
  EXPECT_TRUE(fromHeader.IsBurnToCD());
  EXPECT_TRUE(fromHeader.IsOneToOne());
  EXPECT_TRUE(fromHeader.IsCompressed());

  // With a backup block its flags decide the one-to-one question.
  const uint32_t fixed = sizeof(_BACKUP_INFO);
  // The block does not carry the one-to-one flag while the header still does, so IsOneToOne
  // turning false shows that the block wins. SetOneToOne then changes the answer both ways with
  // the block in place.
  auto b = BackupBlock(fixed, fixed);
  AsBackup(b).flags = BACKUP_NULL_TARGET | BACKUP_NO_SIGNATURE | BACKUP_NO_LIBRARY_FILES;
  ASSERT_EQ(fromHeader.SetBackupInfo(&AsBackup(b), fixed), JRV_OK);
  EXPECT_FALSE(fromHeader.IsOneToOne());
  fromHeader.SetOneToOne(true);
  EXPECT_TRUE(fromHeader.IsOneToOne());
  fromHeader.SetOneToOne(false);
  EXPECT_FALSE(fromHeader.IsOneToOne());
  EXPECT_TRUE(fromHeader.IsNULL());
  EXPECT_FALSE(fromHeader.IsSignature());
  EXPECT_FALSE(fromHeader.IsBackupArchiveLibraryFiles());
}

// A header whose reference area holds one record of the kind given.
std::vector<uint8_t> HeaderWithRef(uint8_t kind, uint32_t declaredSize, size_t held) {
  // `held` is how many bytes really exist and `declaredSize` what the header claims. `held` must
  // be at least the size of IMGHDR, since the header is copied in without a check.
  std::vector<uint8_t> bytes(held, 0);
  polder::IMGHDR h = Header(0x30002, 0, polder::kStateCreating);
  h.ref_count = 1;
  h.header_size = declaredSize;
  std::memcpy(bytes.data(), &h, sizeof h);
  uint8_t* ref = bytes.data() + polder::kHeaderFixedBytes;
  // The record is written only when it fits whole into the bytes held; otherwise the area is left
  // as zeros and nothing is written beyond the vector.
  if (held >= polder::kHeaderFixedBytes + polder::kRefFixedBytes + 3) {
    le::put<uint16_t>(ref, polder::kRefFixedBytes + 3);
    ref[3] = kind;
  }
  return bytes;
}

TEST(ArchiveHeader, MediaTestReadsTheFirstReferenceInsideTheHeader) {
  const uint32_t whole = polder::kHeaderFixedBytes + polder::kRefFixedBytes + 3;
  struct Case {
    const char* what;
    uint8_t kind;
    uint32_t declared;
    size_t held;
    bool media;
  } cases[] = {
      {"removable media", ARCREF_REMOVABLE, whole, whole, true},
      {"a host file", ARCREF_HOST_FILE, whole, whole, false},
      {"declared past the bytes held", ARCREF_REMOVABLE, whole + 4096, whole, false},
      {"record past the declared area", ARCREF_REMOVABLE, whole - 2, whole, false},
  };
  // Two limits apply to the first reference. With whole + 4096 declared, the header claims bytes
  // that are not there; with whole - 2, the record ends two bytes outside the declared area though
  // its bytes exist. SetHeader accepts both, and IsArcMedia answers no even though the record says
  // removable.
  for (const Case& c : cases) {
    TestArchive a;
    const std::vector<uint8_t> bytes = HeaderWithRef(c.kind, c.declared, c.held);
    ASSERT_EQ(a.SetHeader(bytes.data(), bytes.size()), JRV_OK);
    EXPECT_EQ(a.IsArcMedia(), c.media) << c.what;
  }
}

TEST(ArchiveAccess, PrefixesOfTheFileOrIndexName) {
  struct Case {
    const char* file;
    const char* index;
    bool smb, ftp, sftp, pipe;
  } cases[] = {
      {"\\\\server\\share\\a.qbf", "", true, false, false, false},
      {"FTP://host/a.qbf", "", false, true, false, false},
      {"ftp:/host/a.qbf", "", false, true, false, false},
      {"SFTP://host/a.qbf", "", false, false, true, false},
      {"Pipe://name", "", false, false, false, true},
      {"", "sftp://host/a.qfi", false, false, true, false},
      {"/mnt/a.qbf", "ftp://host/a.qfi", false, false, false, false},
      {"ftp:host", "", false, false, false, false},
      {"\\single", "", false, false, false, false},
  };
  // Prefixes match in either letter case and need at least one slash after the colon: "ftp:/host"
  // counts, "ftp:host" does not. The index name is looked at only when the file name is empty, so
  // "/mnt/a.qbf" with an ftp index is a local archive.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " | " + c.index);
    auto owned = vxarc::OwnedRef(c.file, c.index);
    const polder::imgref_* ref = owned.get();
    EXPECT_EQ(CArchive::UseSmbRef(ref), c.smb);
    EXPECT_EQ(CArchive::UseFtpRef(ref), c.ftp);
    EXPECT_EQ(CArchive::UseSFtpRef(ref), c.sftp);
    EXPECT_EQ(CArchive::UsePipeRef(ref), c.pipe);
    EXPECT_EQ(CArchive::UseNetStoredRef(ref), c.smb || c.ftp || c.sftp || c.pipe);
    // A pipe is stored over the net but takes no credentials; it is the one of the four left out
    // here.
    EXPECT_EQ(CArchive::UseNetCredentialsRef(ref), c.smb || c.ftp || c.sftp);
    // An SMB share is missing from this group and the next two, as it is reached like an ordinary
    // file.
    EXPECT_EQ(CArchive::UseNoRWBlockAllowRef(ref), c.ftp || c.sftp || c.pipe);
    EXPECT_EQ(CArchive::UseNoDirectAccessRef(ref), c.ftp || c.sftp || c.pipe);
    EXPECT_EQ(CArchive::UseNetSlowAccessRef(ref), c.ftp || c.sftp || c.pipe);
    // SFTP is slow and has no direct access, yet it can seek; only FTP and pipes have to be read
    // straight through.
    EXPECT_EQ(CArchive::UseNoSeekRef(ref), c.ftp || c.pipe);
    TestArchive a;
    ASSERT_EQ(a.Create(nullptr, ref, nullptr, nullptr), JRV_OK);
    EXPECT_EQ(a.UseNoSeekFile(), c.ftp || c.pipe);
    EXPECT_EQ(a.UseNoAccessFile(), c.pipe);
    // Create got no partition here, so the file is not placed in a volume, whatever its name looks
    // like.
    EXPECT_FALSE(a.UseOmvlFile());
  }
}

TEST(ArchiveFamily, ChildWithoutReferenceReportsItsParentsNames) {
  // On the heap because the test deletes it half-way, while the child on the stack lives on.
  auto* parent = new TestArchive;
  ASSERT_EQ(parent->Create(nullptr, vxarc::OwnedRef("/a/disk.qbf", "/a/disk.qfi").get(), nullptr,
                           nullptr),
            JRV_OK);
  TestArchive child;
  ASSERT_EQ(parent->AddChild(&child), JRV_OK);
  EXPECT_EQ(child.GetParentArchive(), parent);
  EXPECT_STREQ(child.GetArchiveName(), "/a/disk.qbf");
  EXPECT_STREQ(child.GetIndexName(), "/a/disk.qfi");
  // The pointers are compared, not the texts: the child hands out its parent's own record, which
  // therefore lasts no longer than the parent.
  EXPECT_EQ(child.GetParentRef(), parent->GetArchiveRef());
  uint32_t count = 0;
  ASSERT_EQ(parent->GetChildrenNum(&count), JRV_OK);
  EXPECT_EQ(count, 1u);
  // The children table holds handle-table ids, not addresses.
  uint64_t* table = nullptr;
  // GetChildren allocates the table and the caller frees it with delete[].
  ASSERT_EQ(parent->GetChildren(&table, &count, 1), JRV_OK);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[0], HandleOf(&child));
  delete[] table;
  // A dying parent leaves its child without a parent, not with a dangling one.
  delete parent;
  EXPECT_EQ(child.GetParentArchive(), nullptr);
  // The name came from the parent, so it goes with it; the child has no reference of its own to
  // fall back on.
  EXPECT_EQ(child.GetArchiveName(), nullptr);
}

TEST(ArchiveFamily, CloseFilesClosesGrandchildrenChildrenThenItself) {
  std::vector<std::string> log;
  TestArchive disk, extended, logical, primary;
  for (auto* p : {&disk, &extended, &logical, &primary}) p->closeLog = &log;
  disk.name = "disk";
  extended.name = "extended";
  logical.name = "logical";
  primary.name = "primary";
  extended.kindOnRead = ARC_KIND_EXTENDED;
  primary.kindOnRead = ARC_KIND_PARTITION;
  ASSERT_EQ(disk.AddChild(&primary), JRV_OK);
  ASSERT_EQ(disk.AddChild(&extended), JRV_OK);
  ASSERT_EQ(extended.AddChild(&logical), JRV_OK);
  ASSERT_EQ(disk.CloseFiles(), JRV_OK);
  // The order goes by level and is not a plain walk down the tree. The primary was added first,
  // yet the logical one closes before it, since grandchildren are dealt with ahead of the direct
  // children. The 1 is the argument each Close received.
  EXPECT_EQ(log, (std::vector<std::string>{"logical 1", "primary 1", "extended 1", "disk 1"}));
}

TEST(ArchiveObjHandle, ReadOnceThroughOpenInformationClose) {
  TestArchive a;
  const uint8_t record[] = {1, 2, 3, 4};
  a.objHandleOnInfo.assign(record, record + 4);
  // The archive has no record yet, so it opens itself and reads its information; the double stores
  // the record through SetObjHandle during that read, and the answer is what was stored.
  const uint8_t* got = a.GetObjHandle(1);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::memcmp(got, record, 4), 0);
  EXPECT_EQ(a.GetObjHandleLength(), 4u);
  EXPECT_EQ(a.opens, 1);
  EXPECT_EQ(a.GetObjHandle(1), got);
  EXPECT_EQ(a.opens, 1);
  // A null pointer or a zero length is ignored and does not clear the record; even its address
  // stays the same, so pointers handed out earlier remain good.
  a.SetObjHandle(nullptr, 4);
  a.SetObjHandle(record, 0);
  EXPECT_EQ(a.GetObjHandle(1), got);

  // When opening fails, the information is not read at all. The caller gets null, and the reason
  // is kept for GetLastError.
  TestArchive failing;
  failing.openStatus = JRV_E_INVALID_ARCHIVE;
  EXPECT_EQ(failing.GetObjHandle(1), nullptr);
  EXPECT_EQ(failing.GetLastError(), JRV_E_INVALID_ARCHIVE);
  EXPECT_EQ(failing.infoReads, 0);
}

// ---- Over the demo disk ----------------------------------------------------------

class ArchiveOnDemo : public vxscan::ScanTest {
 protected:
  // Null when there is no first disk or no partition starts there, so tests must scan before
  // calling this and check the result.
  CPartition* Part(uint64_t start) { return Disk(0) ? Disk(0)->GetPartByStart(start) : nullptr; }
};

TEST_F(ArchiveOnDemo, CreateOnAPartitionPlacesTheFileInItsVolume) {
  Scan({DemoImage()});
  CPartition* part = Part(vxscan::kDemoEfi);
  ASSERT_NE(part, nullptr);
  TestArchive a(OBJ_TYPE_NEW_ARCHIVE, man_);
  auto owned = vxarc::OwnedRef("E:\\backups\\a.qbf", "E:\\backups\\a.qfi");
  ASSERT_EQ(a.Create(part, owned.get(), nullptr, nullptr), JRV_OK);
  const polder::imgref_* ref = a.GetArchiveRef();
  EXPECT_EQ(ref->kind, ARCREF_VOLUME_FILE);
  EXPECT_STREQ(a.GetArchiveName(), "\\backups\\a.qbf");
  EXPECT_STREQ(a.GetIndexName(), "E:\\backups\\a.qfi");  // only the file name loses it
  EXPECT_EQ(a.GetOMVLPart(), part);
  EXPECT_TRUE(a.UseOmvlFile());
  ObjID_tag id;
  // The location bytes of the record hold the volume's ID. They are copied out because a packed
  // record gives no promise of alignment for a cast.
  std::memcpy(&id, ref->location, sizeof id);
  EXPECT_EQ(id.partStart, vxscan::kDemoEfi);
  EXPECT_TRUE(id.partFlags & OBJID_START64_VALID);
  EXPECT_TRUE(CBaseObj::IsPartObj(id.objType));
  // The full round trip: the stored ID leads back to the very partition object that was passed to
  // Create.
  EXPECT_EQ(man_->GetObjByID(&id, 0, nullptr), part);

  // A record made for this archive names the same volume.
  vxarc::OwnedRefPtr common(a.CreateCommonRef(man_, "", "\\backups\\a.001", 1));
  ASSERT_NE(common, nullptr);
  EXPECT_EQ(common->kind, ARCREF_VOLUME_FILE);
  ObjID_tag commonId;
  std::memcpy(&commonId, common->location, sizeof commonId);
  EXPECT_EQ(man_->GetObjByID(&commonId, 0, nullptr), part);
}

TEST_F(ArchiveOnDemo, HostsLocationBlockNamesThePartitionAndFindsItAgain) {
  Scan({DemoImage()});
  CPartition* win = Part(vxscan::kDemoWin);
  ASSERT_NE(win, nullptr);
  TestArchive a(OBJ_TYPE_NEW_ARCHIVE, man_);
  ASSERT_EQ(a.Create(win, vxarc::OwnedRef("/a.qbf").get(), nullptr, nullptr), JRV_OK);
  // The block is released with free, not delete, hence the deleter.
  std::unique_ptr<_PATH_PARAMS, decltype(&std::free)> p(
      CArchive::getPathParams(a.GetArchiveRef(), man_), &std::free);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, 3u);
  EXPECT_EQ(p->diskNumber, win->GetDiskNumber());
  EXPECT_EQ(p->volumeNumber, win->GetVolumeNumber());
  EXPECT_EQ(p->linuxNumber, 3u);  // the third GPT entry, as Linux numbers it
  EXPECT_EQ(p->linuxNumber, win->GetLinuxNumber());

  // The host moves the file to the first partition of the same disk.
  CPartition* efi = Part(vxscan::kDemoEfi);
  ASSERT_NE(efi, nullptr);
  // A fresh host-file reference with no tie to a partition, so the volume kind and ID found in it
  // afterwards are the work of changeRef.
  vxarc::OwnedRefPtr ref = vxarc::OwnedRef("/a.qbf");
  // Only the volume number and the path change. The block still carries the Linux number 3 of the
  // old partition, and the result is the first one nevertheless, so it is the volume number that
  // decides.
  p->volumeNumber = efi->GetVolumeNumber();
  std::strcpy(p->path, "/moved/a.qbf");
  ASSERT_EQ(CArchive::changeRef(ref.get(), p.get(), man_), JRV_OK);
  EXPECT_EQ(ref->kind, ARCREF_VOLUME_FILE);
  EXPECT_STREQ(imgRef_GetFileName(ref.get()), "/moved/a.qbf");
  ObjID_tag id;
  std::memcpy(&id, ref->location, sizeof id);
  EXPECT_EQ(man_->GetObjByID(&id, 0, nullptr), efi);
}

// A read-only block over a partition's volume, as a container archive's
// block over its archived volume would be.
class PartitionBlock final : public FDISK::CVolumeRWBlock {
 public:
  // The inner block is on loan from the partition, not owned. It is null if the partition gives
  // none, and Destroy gives it back.
  explicit PartitionBlock(CPartition* part)
      : part_(part), inner_(part->GetVolumeRWBlock(RWBlockLoan{.readOnly = true})) {}
  bool ok() const { return inner_ != nullptr; }
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    return inner_->ReadBlocks(first, buffer, count);
  }
  // A non-zero result is a failure, so a write that slips through is reported and does not reach
  // the disk.
  uint32_t WriteBlocks(const uint64_t&, const void*, uint32_t) override { return 0xA0000100; }
  uint32_t GetBlockSize() override { return inner_->GetBlockSize(); }
  void SetBlockSize(uint32_t size) override { inner_->SetBlockSize(size); }
  uint64_t GetNumberOfBlocks() override { return inner_->GetNumberOfBlocks(); }
  bool IsReadOnly() const override { return true; }
  uint32_t GetSectorSize() const override { return inner_->GetSectorSize(); }
  // The object deletes itself, so it must be made with new and not be touched after this call. The
  // loan is returned only if there was one, and the counter is raised first, while the members
  // still exist.
  void Destroy() override {
    if (inner_) part_->ReleaseVolumeRWBlock();
    if (destroyed) ++*destroyed;
    delete this;
  }
  void SetReadWriteMode(bool) override {}
  int* destroyed = nullptr;

 private:
  CPartition* part_;
  OMVL::CRWBlock* inner_;
};

// The archive's block over its archived volume is one over the partition's.
void BlockOver(TestArchive& a, CPartition* part, int* destroyed) {
  // The pointers are captured by value, so the partition and the counter must outlive the
  // archive's use of the block. Each call makes a new block, which lets blocksMade count the
  // openings.
  a.makeBlock = [part, destroyed]() -> FDISK::CVolumeRWBlock* {
    auto* b = new PartitionBlock(part);
    b->destroyed = destroyed;
    return b;
  };
}

// What the partition's own volume says its smallest size is, in sectors.
uint64_t OwnMinimum(CPartition* part) {
  // Zero stands for failure, either no volume or a refused control call, so callers must rule it
  // out before comparing. Once obtained, the volume is released on both outcomes.
  OMVL::COMVL* volume = part->GetVolumeOMVL(VOLACC_READ_ONLY);
  if (!volume) return 0;
  uint32_t selector = 0;
  uint8_t out[8] = {};
  const uint32_t rc =
      volume->FsIoControl(OMVL::FSCTL_MIN_SIZE, &selector, sizeof selector, out, 8, nullptr);
  part->ReleaseVolumeOMVL();
  // The volume answers in bytes as a little-endian 64-bit number; dividing by 512 gives sectors,
  // so 1048576 bytes become 2048.
  return rc ? 0 : le::u64(out) / 512;
}

TEST_F(ArchiveOnDemo, PartMinSizeMeasuresTheArchivedVolumeOnceWhileRecording) {
  Scan({DemoImage()});
  for (uint64_t start : {vxscan::kDemoEfi, vxscan::kDemoWin}) {
    SCOPED_TRACE(start);
    CPartition* part = Part(start);
    ASSERT_NE(part, nullptr);
    const uint64_t expected = OwnMinimum(part);
    ASSERT_NE(expected, 0u);
    // A minimum below the partition's size makes the comparison mean something: an archive that
    // just returned the full size would fail it.
    ASSERT_LT(expected, part->GetSize());
    TestArchive a(OBJ_TYPE_NEW_ARCHIVE, man_);
    a.kindOnRead = ARC_KIND_PARTITION;
    const polder::IMGHDR h = Header(0x30002, 0, polder::kStateCreating);
    ASSERT_EQ(a.SetHeader(&h, sizeof h), JRV_OK);
    int destroyed = 0;
    BlockOver(a, part, &destroyed);
    uint64_t minimum = 0, second = 0;
    ASSERT_EQ(a.GetPartMinSize(&minimum, &second), 1);
    EXPECT_EQ(minimum, expected);
    // GetPartMinSize has already given back the block it had made by the time it returns, so
    // nothing stays open on the partition.
    EXPECT_EQ(destroyed, 1);
    // From the cache: nothing is opened again.
    uint64_t again = 0;
    // The second output may be null. blocksMade staying at 1 below shows that the value was kept
    // from the first call.
    ASSERT_EQ(a.GetPartMinSize(&again, nullptr), 1);
    EXPECT_EQ(again, expected);
    EXPECT_EQ(a.blocksMade, 1);
  }
}

TEST_F(ArchiveOnDemo, PartMinSizeIsNotMeasuredWhereItMustNotBe) {
  Scan({DemoImage()});
  CPartition* part = Part(vxscan::kDemoEfi);
  ASSERT_NE(part, nullptr);
  struct Case {
    const char* what;
    int32_t kind;
    bool header;
    bool writing;
  } cases[] = {
      {"a disk archive", ARC_KIND_DISK, true, false},
      {"no header", ARC_KIND_PARTITION, false, false},
      {"writing enabled", ARC_KIND_PARTITION, true, true},
  };
  // Each case breaks a single condition and meets the others, so a measurement in any of them
  // points to the check that is gone.
  for (const Case& c : cases) {
    TestArchive a(OBJ_TYPE_NEW_ARCHIVE, man_);
    a.kindOnRead = c.kind;
    if (c.header) {
      const polder::IMGHDR h = Header(0x30002, 0, polder::kStateCreating);
      ASSERT_EQ(a.SetHeader(&h, sizeof h), JRV_OK);
    }
    // A block would be available, so blocksMade at 0 means that the archive declined before
    // opening anything. No counter is needed, and PartitionBlock accepts null for it.
    BlockOver(a, part, nullptr);
    CBaseObj::m_writeEnable = c.writing ? 1 : 0;
    uint64_t minimum = 0;
    EXPECT_EQ(a.GetPartMinSize(&minimum, nullptr), 0) << c.what;
    EXPECT_EQ(a.blocksMade, 0) << c.what;
    // The switch is static and shared by the objects of the process, so it is put back before the
    // next case and the next test. The checks in between are EXPECTs, which do not leave the
    // function early and skip this line.
    CBaseObj::m_writeEnable = 0;
  }
}

}  // namespace
