// SPDX-License-Identifier: GPL-2.0-or-later
// The file objects an archive's parts are read and written through, by
// reference type: a host file, the null target, a file in a partition's
// volume (judged by mtools and fsck.fat on the demo disk's FAT volume) and
// a file of a disk's hidden area, which opens only for a reference the
// engine made for the archive itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/objid.h"
#include "engine/platform/files/hiddenfile.h"
#include "engine/platform/files/jrvarcomvlfile.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "polder/cnafile.h"
#include "testsupport/tempdir.h"

namespace {

using vxarc::OwnedRef;
using vxarc::OwnedRefPtr;
using vxarc::TestArchive;
using vxscan::Sh;

// Takes ownership of the raw pointer CreateArcFileInternal returns, so a file lives exactly as
// long as the test keeps the result. A refusal arrives as an empty pointer, which the tests
// compare with nullptr.
std::unique_ptr<CNAFile> FileFor(const polder::imgref_* ref, CArchive* arc, uint32_t readOnly = 0,
                                 uint32_t* error = nullptr) {
  return std::unique_ptr<CNAFile>(CArchive::CreateArcFileInternal(ref, arc, readOnly, error));
}

TEST(ArchiveFiles, HostFileWritesTheNamedFile) {
  vxtest::TempDir dir;
  const std::string path = dir.file("a.qbf");
  OwnedRefPtr ref = OwnedRef(path.c_str());
  // The files made here are dropped unopened at the end of each pass, so the loop leaves nothing
  // at the path. The kind is cast to int in the message because a uint8_t would print as a
  // character.
  for (uint8_t kind :
       {ARCREF_HOST_FILE, ARCREF_REMOVABLE, ARCREF_REMOVABLE2, ARCREF_OPTICAL_PART}) {
    ref->kind = kind;
    auto f = FileFor(ref.get(), nullptr);
    ASSERT_NE(f, nullptr) << int(kind);
  }
  // The loop leaves the kind at ARCREF_OPTICAL_PART, so it is set back before the file that is
  // really written gets made.
  ref->kind = ARCREF_HOST_FILE;
  auto f = FileFor(ref.get(), nullptr);
  ASSERT_EQ(f->OpenCreateFile(imgRef_GetFileName(ref.get()), NAFILE_CREATE_ALWAYS, NAFILE_WRITE, 0),
            0u);
  ASSERT_EQ(f->WriteFile("archive", 7), 0u);
  // Closed before another process reads the path, so the comparison does not depend on anything
  // the object still holds.
  ASSERT_EQ(f->CloseFile(), 0u);
  EXPECT_EQ(Sh("cat '" + path + "'"), "archive");
  // Unknown types and short records give no file.
  ref->kind = 7;
  EXPECT_EQ(FileFor(ref.get(), nullptr), nullptr);
  EXPECT_EQ(FileFor(nullptr, nullptr), nullptr);
}

TEST(ArchiveFiles, NullTargetCountsWritesAndStoresNothing) {
  vxtest::TempDir dir;
  const std::string path = dir.file("null.qbf");
  OwnedRefPtr ref = OwnedRef(path.c_str());
  ref->kind = ARCREF_NULL_TARGET;
  auto f = FileFor(ref.get(), nullptr);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->OpenCreateFile(path.c_str(), NAFILE_CREATE_ALWAYS, NAFILE_WRITE, 0), 0u);
  std::vector<uint8_t> block(4096, 0x5A);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(f->WriteFile(block.data(), 4096), 0u);
  // The size follows the writes, 3 * 4096 = 12288, although no byte can be read back anywhere.
  EXPECT_EQ(f->GetFileSize(), 3u * 4096);
  ASSERT_EQ(f->CloseFile(), 0u);
  struct stat st;
  // stat has to fail: even NAFILE_CREATE_ALWAYS leaves no file at the path.
  EXPECT_NE(::stat(path.c_str(), &st), 0);
}

class ArchiveFilesOnDemo : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    vxscan::ScanTest::SetUp();
    for (const char* tool : {"mtype", "fsck.fat"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
  }
  // Finds the partition by its start sector on the first scanned disk. The answer is null when the
  // disk or the partition is absent, so each test asserts it before use.
  CPartition* Efi() { return Disk(0) ? Disk(0)->GetPartByStart(vxscan::kDemoEfi) : nullptr; }
};

TEST_F(ArchiveFilesOnDemo, VolumeFileIsWrittenIntoThePartitionsFileSystem) {
  const std::string image = DemoImage();
  Scan({image}, false);
  // A static switch shared by all CBaseObj objects, hence set back to 0 once the writing is done.
  CBaseObj::m_writeEnable = 1;
  CPartition* efi = Efi();
  ASSERT_NE(efi, nullptr);
  std::string payload;
  // Every line carries its own number, so a lost, repeated or swapped piece changes the text. The
  // total is 60 + 630 + 7200 + 36000 = 43890 bytes, which is no multiple of 512, so the end of the
  // file falls inside a sector.
  for (int i = 0; i < 5000; ++i) payload += "part" + std::to_string(i) + "\n";
  {
    // The block ends the file before the archive, as locals go in reverse order, and both before
    // Close() and the outside tools look at the image.
    TestArchive arc(OBJ_TYPE_NEW_ARCHIVE, man_);
    ASSERT_EQ(arc.Create(efi, OwnedRef("E:/backup.qbf").get(), nullptr, nullptr), JRV_OK);
    // Starts at 1 so that the 0 expected below can only have been written by the call.
    uint32_t error = 1;
    auto f = FileFor(arc.GetArchiveRef(), &arc, 0, &error);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(error, 0u);
    ASSERT_EQ(f->OpenCreateFile(arc.GetArchiveName(), NAFILE_CREATE_ALWAYS, NAFILE_WRITE, 0), 0u);
    ASSERT_EQ(f->WriteFile(payload.data(), static_cast<uint32_t>(payload.size())), 0u);
    ASSERT_EQ(f->CloseFile(), 0u);
  }
  CBaseObj::m_writeEnable = 0;
  Close();
  // mtools reads what follows "@@" as a byte offset into the image, so the start sector is
  // multiplied by 512.
  const std::string at = image + "@@" + std::to_string(vxscan::kDemoEfi * 512);
  EXPECT_EQ(Sh("mtype -i '" + at + "' ::/backup.qbf"), payload);
  const std::string part = dir_ / "efi.img";
  // fsck.fat expects the file system at the start of its file, so the partition is copied out
  // first. The iflag values make skip and count byte numbers despite bs=1M: 81920 * 512 = 41943040
  // bytes, or 40 MiB.
  Sh("dd if='" + image + "' of='" + part +
     "' bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(vxscan::kDemoEfi * 512) +
     " count=" + std::to_string(81920 * 512) + " status=none");
  int status = 1;
  // With -n the check changes nothing, so its exit status speaks of the volume as the engine left
  // it.
  const std::string fsck = Sh("fsck.fat -n '" + part + "'", &status);
  EXPECT_EQ(status, 0) << fsck;
}

// The file keeps its partition locked for as long as it lives, and gives
// the lock back when it goes.
TEST_F(ArchiveFilesOnDemo, VolumeFileHoldsThePartitionLockedForItsLife) {
  Scan({DemoImage()}, false);
  CBaseObj::m_writeEnable = 1;
  CPartition* efi = Efi();
  ASSERT_NE(efi, nullptr);
  CPartition* physical = efi->GetPhysicalPartition();
  ASSERT_NE(physical, nullptr);
  // The state before is recorded and compared later, so the test does not rely on the partition
  // starting out unlocked.
  const bool enabledBefore = physical->IsLockEnable();
  const uint32_t locksBefore = physical->GetLockCount();
  {
    TestArchive arc(OBJ_TYPE_NEW_ARCHIVE, man_);
    ASSERT_EQ(arc.Create(efi, OwnedRef("E:/locked.qbf").get(), nullptr, nullptr), JRV_OK);
    auto f = FileFor(arc.GetArchiveRef(), &arc);
    ASSERT_NE(f, nullptr);
    // The lock is already there before OpenCreateFile: making the object takes it, not opening the
    // file.
    EXPECT_TRUE(physical->IsLockEnable());
    EXPECT_EQ(physical->GetLockCount(), locksBefore + 1);
    ASSERT_EQ(f->OpenCreateFile(arc.GetArchiveName(), NAFILE_CREATE_ALWAYS, NAFILE_WRITE, 0), 0u);
    // There is no CloseFile on purpose of the check that follows: the end of the block alone has
    // to give the lock back.
    ASSERT_EQ(f->WriteFile("held", 4), 0u);
  }
  EXPECT_EQ(physical->IsLockEnable(), enabledBefore);
  EXPECT_EQ(physical->GetLockCount(), locksBefore);
  CBaseObj::m_writeEnable = 0;
}

TEST(ArchiveFiles, VolumeFileWithoutAPartitionIsABadArgument) {
  JRVCArcOMVLFile file;
  EXPECT_EQ(file.Create(static_cast<CPartitionBase*>(nullptr), 0), 0xA0000101u);
}

TEST_F(ArchiveFilesOnDemo, VolumeFileNeedsTheArchivesManagerAndALivePartition) {
  Scan({DemoImage()});
  CPartition* efi = Efi();
  ASSERT_NE(efi, nullptr);
  TestArchive withMan(OBJ_TYPE_NEW_ARCHIVE, man_);
  ASSERT_EQ(withMan.Create(efi, OwnedRef("/a.qbf").get(), nullptr, nullptr), JRV_OK);
  // This call and the one with noMan use the same reference, so only the archive argument differs
  // between them.
  EXPECT_EQ(FileFor(withMan.GetArchiveRef(), nullptr), nullptr);
  TestArchive noMan;
  EXPECT_EQ(FileFor(withMan.GetArchiveRef(), &noMan), nullptr);
  // A location naming no partition of the model.
  OwnedRefPtr nowhere = OwnedRef("/a.qbf");
  nowhere->kind = ARCREF_VOLUME_FILE;
  ObjID_tag id{};
  id.objType = OBJ_TYPE_BASIC_VOLUME;
  // The rest of the identifier stays zero. withMan is passed with it, so the refusal comes from
  // the location and not from a lacking manager.
  id.diskNumber = 9;
  std::memcpy(nowhere->location, &id, sizeof id);
  EXPECT_EQ(FileFor(nowhere.get(), &withMan), nullptr);
}

// The hidden-area calls of the file-system library, answered here: an
// area of one file whose start is recorded.
struct Area {
  // Static, as the calls are installed as plain function pointers and get no object to keep state
  // in. The values outlast a test, so the counter is reset before use.
  static inline uint64_t seenStart = 0;
  static inline int queries = 0;
  static inline std::vector<uint8_t> header;
  static uint32_t Query(OMVL::CRWBlock*, OMVL::CMemoryManager*, uint64_t start,
                        OMVL::ARCH_HDR** h) {
    ++queries;
    seenStart = start;
    // The buffer is a static member so that the pointer handed out stays valid after the return;
    // the next query overwrites it.
    header.assign(64 + 36, 0);
    const uint32_t count = 1;
    std::memcpy(&header[24], &count, 4);
    *h = reinterpret_cast<OMVL::ARCH_HDR*>(header.data());
    return 0;
  }
  static uint32_t Create(OMVL::CRWBlock*, OMVL::CMemoryManager*, uint64_t, uint32_t,
                         OMVL::ARCH_HDR*, OMVL::CRWBlock**) {
    // Answers nonzero where Query answers 0; the test below gets its file object all the same.
    return 1;
  }
  static uint32_t Destroy(OMVL::CRWBlock*) { return 0; }
};

TEST_F(ArchiveFilesOnDemo, HiddenAreaOpensOnlyForTheArchivesOwnReference) {
  Scan({DemoImage()});
  // Api() gives access to one shared table, so the real calls are kept here and put back at the
  // end.
  const CHiddenFile::AreaApi saved = CHiddenFile::Api();
  CHiddenFile::Api() = {&Area::Query, &Area::Create, &Area::Destroy};
  Area::queries = 0;
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  ObjID_tag id{};
  ASSERT_EQ(disk->GetID(&id), JRV_OK);
  // The sector number is 389120, and Query must receive it unchanged.
  id.partStart = 391168 - 2048;
  id.partFlags = id.partFlags | OBJID_START64_VALID;
  OwnedRefPtr own = OwnedRef("restore.dat");
  own->kind = ARCREF_HIDDEN_AREA;
  std::memcpy(own->location, &id, sizeof id);

  TestArchive arc(OBJ_TYPE_NEW_ARCHIVE, man_);
  ASSERT_NE(arc.SetArchiveRef(own.get()), nullptr);
  // Not marked by the engine's own flow: refused before the disk is read.
  EXPECT_EQ(FileFor(own.get(), &arc), nullptr);
  EXPECT_EQ(Area::queries, 0);

  arc.TrustHiddenAreaRef(true);
  // The same reference and archive as in the refused call; only the mark has changed, and the area
  // is now queried once.
  auto f = FileFor(own.get(), &arc);
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(Area::queries, 1);
  EXPECT_EQ(Area::seenStart, 391168u - 2048);

  // A reference from a header that names another place on the same disk.
  OwnedRefPtr other = OwnedRef("restore.dat");
  other->kind = ARCREF_HIDDEN_AREA;
  // Only the start differs from the archive's own reference, and the mark is still set, so the
  // mark does not extend to other places on the disk.
  id.partStart = 2048;
  std::memcpy(other->location, &id, sizeof id);
  EXPECT_EQ(FileFor(other.get(), &arc), nullptr);
  // Start 0 is no area.
  ObjID_tag zero = id;
  zero.partStart = 0;
  // Both start fields are cleared, so neither can supply a start.
  zero.partStart32 = 0;
  std::memcpy(own->location, &zero, sizeof zero);
  // Made the archive's own reference again, so the refusal does not come from a mismatch as it did
  // above.
  ASSERT_NE(arc.SetArchiveRef(own.get()), nullptr);
  EXPECT_EQ(FileFor(own.get(), &arc), nullptr);
  // Still the one query from the accepted open: neither of the last two references got as far as
  // Query.
  EXPECT_EQ(Area::queries, 1);
  CHiddenFile::Api() = saved;
}

}  // namespace
