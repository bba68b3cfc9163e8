// SPDX-License-Identifier: GPL-2.0-or-later
// Archived volumes reached without a restore (865, 866), the partitions a
// Windows partition depends on (856), the members of an archived volume
// (855) and the objects archived items were backed up from (869), asked
// through stubAct about one real backup (833, made once per program) of a
// disk laid out as Windows lays out a GPT disk: an EFI system partition
// whose FAT holds "/EFI/Microsoft/Boot/BCD", a reserved partition, an NTFS
// partition with a Windows kernel and a recovery partition. sgdisk and
// sfdisk lay out and describe the disk; a sector read through a lent
// volume is held against dd's copy of the same sector; /proc/self/fd tells
// whether the containers are still open.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/actblocks_vdarcdeps.h"
#include "engine/api/actblocks_vdarcinfo.h"
#include "engine/api/actblocks_vdarcvolume.h"
#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/stub1/tests/model/xpimage_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackup_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackupmaker_fixture.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_volumeloan.h"
#include "mirel/errorcodes.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace vdarcvolume_test {
namespace {

using namespace vdbackuptest;

// The engine is asked by number through stubAct. kInfo opens the archive and yields the identifier
// that the other requests carry. kLend and kGiveBack share one block type, so a single helper,
// Volume, serves both.
constexpr uint32_t kInfo = Code(ActCode::getVirtualDrivesArchiveInfo),
                   kPartInfo = Code(ActCode::getVirtualDrivesArchivePartInfo),
                   kVolumeParts = Code(ActCode::queryVirtualDrivesVolumePartitions),
                   kDeps = Code(ActCode::queryVirtualDrivesPartitionDependences),
                   kLend = Code(ActCode::getVirtualDrivesArchiveVolumeRwBlock),
                   kGiveBack = Code(ActCode::releaseVirtualDrivesArchiveVolumeRwBlock),
                   kSource = Code(ActCode::getVirtualDrivesArchiveItemSource);

// Spelled as sfdisk prints them, in capitals: IndexOf and StartOf compare these strings exactly
// with the type field of sfdisk's dump, so a lower-case spelling would find no partition.
constexpr char kEspType[] = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B",
               kMsrType[] = "E3C9E316-0B5C-4DB8-817D-F92DF00215AE",
               kDataType[] = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7",
               kRecoveryType[] = "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC";

// The Windows disk: sgdisk's own placement of the four partitions Windows
// makes, shrunk as far as their file systems allow. The recovery partition
// stops short of the disk's end, as Windows leaves it, and the reserved
// partition keeps 4 MiB: a backup of a disk whose last partition reaches
// the last usable sector, or that holds a partition of 1 MiB, fails its
// copy.
std::string MakeWindowsGptDisk(const std::string& dir) {
  // The path is quoted once for the shell in q; the plain image is for the C++ helpers and is what
  // the caller gets back.
  std::string image = dir + "/win.img", q = ShellQuote(image);
  // A start of 0 lets sgdisk take the next aligned free sector. The sizes add up to 1 MiB before
  // the first partition plus 8 + 4 + 16 + 8, so 37 of the 40 MiB are used and the rest stays free
  // behind the recovery partition.
  Shell("truncate -s 40M " + q + " && sgdisk -n1:2048:+8M -t1:EF00 -n2:0:+4M -t2:0C01 " +
        "-n3:0:+16M -t3:0700 -n4:0:+8M -t4:2700 " + q + " >/dev/null");
  const auto parts = vxscan::SfdiskDump(image);
  EXPECT_EQ(parts.size(), 4u);
  // EXPECT_EQ does not leave the function, and the steps below index parts[0] to parts[3]. The
  // recorded failure is what tells UseFixture that the returned path is no finished disk.
  if (parts.size() != 4) return image;
  // The EFI system partition with the boot configuration store.
  const std::string esp = q + "@@" + std::to_string(parts[0].start * 512);
  // Three units meet here: mkfs.fat takes its offset in sectors and its size in 1 KiB blocks,
  // hence size / 2, while the mtools address after "@@" is in bytes. For the first partition that
  // is offset 2048, 8192 blocks and byte 1048576. The folders are made parent first, as mmd does
  // not create missing parents.
  Shell("mkfs.fat -n SYSTEM --offset " + std::to_string(parts[0].start) + " " + q + " " +
        std::to_string(parts[0].size / 2) + " >/dev/null 2>&1 && printf 'bcd store' > " +
        ShellQuote(dir + "/BCD") + " && MTOOLS_SKIP_CHECK=1 mmd -i " + esp +
        " ::EFI ::EFI/Microsoft ::EFI/Microsoft/Boot && MTOOLS_SKIP_CHECK=1 mcopy -i " + esp + " " +
        ShellQuote(dir + "/BCD") + " ::EFI/Microsoft/Boot/BCD");
  // Windows: its kernel is what the installation search looks for.
  const std::string tree = dir + "/wintree", scratch = dir + "/scratch";
  Shell("mkdir -p " + ShellQuote(tree + "/Windows/System32") + " " + ShellQuote(scratch));
  // MakeKernel reports trouble as a text, so an empty string is success. The file is built in the
  // tree first and put into the NTFS volume afterwards.
  EXPECT_EQ(
      vxxp::MakeKernel(scratch, "6.3.9600.16384", true, tree + "/Windows/System32/ntoskrnl.exe"),
      "");
  const std::string vol = ShellQuote(dir + "/ntfs.vol");
  const std::string tool = ShellQuote(vxtest::BinaryDir() + "/tools/fixtures/vantryx-mkfixture");
  // The NTFS volume is built in a file of its own, exactly as long as the partition, then written
  // over the partition's sectors. Since mkntfs sees no partition there, -p tells it the start
  // sector to record. conv=notrunc matters: without it dd would cut the image off behind the
  // Windows partition, losing the recovery partition's space and the backup GPT.
  Shell("truncate -s " + std::to_string(parts[2].size * 512) + " " + vol +
        " && mkntfs -F -Q -q -s 512 -p " + std::to_string(parts[2].start) + " -L Windows " + vol +
        " >/dev/null 2>&1 && " + tool + " ntfs-mkdir " + vol + " Windows Windows/System32 && " +
        tool + " ntfs-put " + vol + " " + ShellQuote(tree) +
        " Windows/System32/ntoskrnl.exe && dd if=" + vol + " of=" + q +
        " bs=512 seek=" + std::to_string(parts[2].start) + " conv=notrunc status=none");
  // PutFat only builds the command line; Shell runs it. The recovery partition is known by its GPT
  // type, so an empty FAT is enough.
  Shell(PutFat(image, dir, parts[3].start, parts[3].size, "WINRE", false));
  return image;
}

// How many descriptors of this process have `path` open.
int OpenCount(const std::string& path) {
  int n = 0;
  // The links in /proc/self/fd name resolved paths, so the wanted path is resolved too; a symbolic
  // link in the temporary folder's path would otherwise make the count 0.
  const std::string want = std::filesystem::weakly_canonical(path).string();
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    char target[PATH_MAX] = {};
    // readlink writes no terminating zero, so the text is compared by the returned length. A
    // failed read gives -1 and is passed over, and pipes or sockets read as names that match no
    // file path.
    const ssize_t len = ::readlink(e.path().c_str(), target, sizeof target - 1);
    if (len > 0 && want == std::string(target, static_cast<size_t>(len))) ++n;
  }
  return n;
}

// Each test gets a freshly started engine on its own copy of the Windows disk, with the shared
// backup already open under guid_ and its partitions mapped by start sector. Tests name partitions
// by GPT type and go through IndexOf, since the archive's numbering is asked for and not assumed
// to follow sfdisk's.
class VDArcVolume : public BackupMakingTest {
 protected:
  void SetUp() override {
    // EngineTest's SetUp is called directly, so one that BackupMakingTest may have is bypassed.
    vxstub::EngineTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that call; without the check the
    // rest would run against an engine that was not prepared.
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mmd", "mcopy", "cmp", "dd", "x86_64-w64-mingw32-windres");
    // The static dir_ is filled by the first test that gets here and reused by later ones in the
    // process. It stays empty when UseFixture fails, so the next test tries again. The wrapper is
    // needed because an ASSERT inside UseFixture leaves just that function.
    if (dir_.empty()) {
      ASSERT_NO_FATAL_FAILURE(UseFixture());
    }
    ASSERT_EQ(layout_.size(), 4u);
    const std::string image = work_.path() + "/win.img";
    // The engine works on a copy, so nothing it does to its disk can change source_, which
    // ExpectFirstSector later compares against.
    Shell("cp --sparse=always " + ShellQuote(source_) + " " + ShellQuote(image));
    ASSERT_EQ(Start(image), 0u);
    guid_ = Open();
    ASSERT_NE(guid_, 0u);
    // Must follow Open: the requests in MapIndexes carry guid_.
    MapIndexes();
  }

  // Folder and file are both named after the "Win" given to BackUpInto. The paths build on dir_,
  // so they hold only once UseFixture has succeeded.
  static std::string Index() { return dir_ + "/arcs/Win/Win.qfi"; }
  static std::string Container() { return dir_ + "/arcs/Win/hdd-0.vmdk"; }

  // The Windows disk (win.img) and its backup (arcs/Win), made once for
  // the build.
  void UseFixture() {
    // The lambda fills the folder and returns an error text, empty on success. What it leaves
    // behind is win.img and arcs; the building material is removed on the way.
    const vxtest::CachedFolder& made = vxtest::CachedFixture(
        {"vdarcvolume-win", "", {vxtest::BinaryDir() + "/tools/fixtures/vantryx-mkfixture"}},
        [this](const std::string& dir) {
          const std::string image = MakeWindowsGptDisk(dir);
          // MakeWindowsGptDisk returns a path even after a failed check, so the failures recorded
          // by gtest are turned into an error here, before a bad disk is backed up and kept.
          if (HasFailure()) return std::string("the disk was not made");
          // The backup is taken from src.img, a copy, so win.img keeps the content from before the
          // engine ran. Every later step runs only while error is empty, so the first error is the
          // one reported.
          std::string error = Made("cd " + ShellQuote(dir) +
                                   " && rm -rf BCD wintree scratch ntfs.vol && cp --sparse=always "
                                   "win.img src.img && mkdir arcs");
          if (error.empty())
            error = BackUpInto(dir + "/src.img", dir + "/arcs", {{"Win", VD_CONTAINER_VMDK, 1}});
          if (error.empty()) error = Made("rm " + ShellQuote(dir + "/src.img"));
          return error;
        });
    ASSERT_EQ(made.error, "");
    // Set after the check above, because a filled dir_ tells SetUp that the fixture is ready.
    dir_ = made.path;
    source_ = dir_ + "/win.img";
    layout_ = vxscan::SfdiskDump(source_);
  }
  // The archive opened by 852, its identifier.
  uint64_t Open() {
    // The buffer is zeroed and strncpy copies at most one byte less than the field holds, so the
    // path stays terminated at any length.
    std::vector<uint8_t> b(kVDArcInfoFixed, 0);
    auto* info = reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_INFO*>(b.data());
    std::strncpy(info->selector.file.path, Index().c_str(), sizeof info->selector.file.path - 1);
    info->noRebuild = 1;
    // ASSERT cannot be used in a function that returns a value; an identifier still 0 after a
    // refusal is caught by SetUp.
    EXPECT_EQ(stubAct(0, kInfo, b.data(), kVDArcInfoFixed), 0u);
    return info->arcGuid;
  }
  // Archived partition index by start sector, as 854 describes them.
  void MapIndexes() {
    // Indexes are tried upwards until the engine refuses one, so four partitions mean four answers
    // and a refusal at index 4. The disk index stays 0 from the zeroed block, the archive's single
    // disk. Keying by start sector gives a value that sfdisk's listing has as well.
    for (uint32_t i = 0;; ++i) {
      std::vector<uint8_t> b(kVDArcPartInfoFixed, 0);
      auto* q = reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_PART_INFO*>(b.data());
      q->arcGuid = guid_;
      q->item.partIndex = i;
      if (stubAct(0, kPartInfo, b.data(), kVDArcPartInfoFixed) != 0) break;
      index_[q->part.NewStart] = i;
    }
  }
  // The archived index of the partition sfdisk lists with `type`.
  uint32_t IndexOf(const char* type) {
    for (const auto& p : layout_)
      if (p.type == type) {
        // Checked before the lookup, because operator[] would quietly add a missing start with
        // index 0, which is a valid partition index.
        EXPECT_EQ(index_.count(p.start), 1u) << type;
        return index_[p.start];
      }
    ADD_FAILURE() << type << " is not on the disk";
    return 0xFFFFFFFFu;
  }
  uint64_t StartOf(const char* type) {
    for (const auto& p : layout_)
      if (p.type == type) return p.start;
    // No partition can start at sector 0, where the partition table lies, so 0 stands for a type
    // that is not on the disk.
    return 0;
  }

  struct VolumeBlock {
    _VD_ARCHIVE_VOLUME_RWBLOCK b{};
    uint32_t rc = 0;
  };
  // Lending leaves handle at 0 and reads the new handle from b.volume in the result; giving back
  // passes that handle in. The block is returned with the result code, so a test can check both.
  VolumeBlock Volume(uint32_t code, uint32_t part, uint64_t handle = 0, uint32_t disk = 0,
                     uint32_t length = kVDArcVolumeBlock) {
    VolumeBlock v;
    v.b.arcGuid = guid_;
    v.b.item.diskIndex = disk;
    v.b.item.partIndex = part;
    v.b.volume = handle;
    v.rc = stubAct(0, code, &v.b, length);
    return v;
  }
  VD_Arc::VDArcListItem* Item() {
    // Looks into the engine's own archive list, where the block's 64-bit identifier has to be
    // turned into the list's form first. Tests read computer (the connected containers) and
    // useCount (loans outstanding) from the item, and ask for it afresh each time.
    const VD_Arc::_VDGuid guid = VD_Arc::VD_Arc_GuidFromImage(guid_);
    return VD_Arc::VD_Arc_VDArcList_GetItem(&guid, nullptr, nullptr);
  }
  // Sector 0 of a lent volume against dd's copy of the source's sector.
  void ExpectFirstSector(uint64_t handle, uint64_t start, const std::string& name) {
    OMVL::CRWBlock* block = VD_ArcSupp::VD_ArcSupp_GetLentVolumeRWBlock(handle);
    ASSERT_NE(block, nullptr) << name;
    // An ASSERT, as the buffer below holds 512 bytes and one larger block would be written past
    // its end.
    ASSERT_EQ(block->GetBlockSize(), 512u);
    std::vector<uint8_t> sector(512, 0);
    // Block 0 counts from the volume's own start, so the partition's start sector is needed only
    // on dd's side, as skip.
    ASSERT_EQ(block->ReadBlocks(0, sector.data(), 1), 0u) << name;
    const std::string read = work_.path() + "/" + name + ".read";
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // cmp opens it. The name keeps the files of several calls in one test apart.
    std::ofstream(read, std::ios::binary).write(reinterpret_cast<const char*>(sector.data()), 512);
    Shell("dd if=" + ShellQuote(source_) + " bs=512 skip=" + std::to_string(start) +
          " count=1 status=none | cmp - " + ShellQuote(read));
  }

  static std::string dir_;  // this process's copy of the fixture
  static std::string source_;
  static std::vector<vxscan::SfPart> layout_;
  uint64_t guid_ = 0;
  std::map<uint64_t, uint32_t> index_;  // start sector -> archived index
};
std::string VDArcVolume::dir_;
std::string VDArcVolume::source_;
std::vector<vxscan::SfPart> VDArcVolume::layout_;

TEST_F(VDArcVolume, TheWindowsPartitionNeedsTheEspTheRecoveryAndTheReservedPartition) {
  ASSERT_EQ(index_.size(), 4u);
  // Room for four items where three are expected, filled with 0xEE, so that a write past the third
  // shows in the last byte.
  std::vector<uint8_t> b(kVDArcPartDepsHead + 4 * kVDArcPartDepItemSize, 0xEE);
  auto* q = reinterpret_cast<_QUERY_VIRTUAL_DRIVES_PART_DEPENDENCES*>(b.data());
  q->arcGuid = guid_;
  q->item.diskIndex = 0;
  q->item.partIndex = IndexOf(kDataType);
  ASSERT_EQ(stubAct(0, kDeps, b.data(), static_cast<uint32_t>(b.size())), 0u);
  ASSERT_EQ(uint32_t{q->count}, 3u);
  // The ESP starts before the recovery partition: it leads.
  ASSERT_LT(StartOf(kEspType), StartOf(kRecoveryType));
  const auto* items = reinterpret_cast<const _VIRTUAL_DRIVES_PART_DEPENDENCES_ITEM*>(q + 1);
  // The reserved partition lies between the other two on the disk yet comes last, so the list is
  // not simply in order of start sector.
  const std::pair<uint8_t, const char*> expected[] = {
      {VDDEP_ESP, kEspType}, {VDDEP_RECOVERY, kRecoveryType}, {VDDEP_MSR, kMsrType}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].kind, expected[i].first);
    EXPECT_EQ(uint32_t{items[i].diskIndex}, 0u);
    EXPECT_EQ(uint32_t{items[i].partIndex}, IndexOf(expected[i].second));
  }
  // Bytes past the items are the caller's.
  EXPECT_EQ(b.back(), 0xEE);

  // A block with room for one item: the count, then the refusal.
  std::vector<uint8_t> small(kVDArcPartDepsHead + kVDArcPartDepItemSize, 0xEE);
  // The head is taken from the answered request, so archive and item are the same. The count goes
  // back to 0 so that the 3 read below can only come from the refused call.
  std::memcpy(small.data(), b.data(), kVDArcPartDepsHead);
  reinterpret_cast<_QUERY_VIRTUAL_DRIVES_PART_DEPENDENCES*>(small.data())->count = 0;
  EXPECT_EQ(stubAct(0, kDeps, small.data(), static_cast<uint32_t>(small.size())),
            JRV_E_PARAM_TOO_SMALL);
  // The count sits at byte 16, after the identifier (8 bytes) and the two item indexes (4 each).
  // Reading it by offset also holds the block's layout in place.
  EXPECT_EQ(le::u32(&small[16]), 3u);
  EXPECT_EQ(small[kVDArcPartDepsHead], 0xEE) << "no item is written that does not fit";
}

TEST_F(VDArcVolume, PartitionsWithoutWindowsDependOnNothingAndTheCountStaysTheCallers) {
  for (const char* type : {kEspType, kMsrType, kRecoveryType}) {
    SCOPED_TRACE(type);
    std::vector<uint8_t> b(kVDArcPartDepsHead + kVDArcPartDepItemSize, 0xEE);
    auto* q = reinterpret_cast<_QUERY_VIRTUAL_DRIVES_PART_DEPENDENCES*>(b.data());
    q->arcGuid = guid_;
    q->item.diskIndex = 0;
    q->item.partIndex = IndexOf(type);
    // Success with nothing to list does not write the count: 77 goes in and 77 comes out. A caller
    // has to set it to 0 beforehand to tell "none" from an old value.
    q->count = 77;
    EXPECT_EQ(stubAct(0, kDeps, b.data(), static_cast<uint32_t>(b.size())), 0u);
    EXPECT_EQ(uint32_t{q->count}, 77u);
    EXPECT_EQ(b.back(), 0xEE);
  }
}

TEST_F(VDArcVolume, DependenceRequestsThatNameNothingAreRefused) {
  struct Case {
    uint64_t guid;
    uint32_t disk, part, length;
    uint32_t expected;
  };
  const uint32_t full = kVDArcPartDepsHead + kVDArcPartDepItemSize;
  // Each case spoils one thing in an otherwise good request. The archive has one disk and
  // partitions 0 to 3, so disk 1 and partition 4 are the first indexes past the end, and full - 1
  // is one byte short of room for a single item.
  for (const Case& c :
       {Case{guid_, 0, 0, full - 1, JRV_E_PARAM_TOO_SMALL},
        Case{0, 0, 0, full, JRV_E_BAD_PARAMETER}, Case{guid_ + 1, 0, 0, full, JRV_E_BAD_PARAMETER},
        Case{guid_, 1, 0, full, JRV_E_NO_SUCH_DISK},
        Case{guid_, 0, 4, full, JRV_E_INCOMPATIBLE_DATA}}) {
    SCOPED_TRACE(::testing::Message() << c.disk << "/" << c.part << " len " << c.length);
    std::vector<uint8_t> b(full, 0);
    auto* q = reinterpret_cast<_QUERY_VIRTUAL_DRIVES_PART_DEPENDENCES*>(b.data());
    q->arcGuid = c.guid;
    q->item.diskIndex = c.disk;
    q->item.partIndex = c.part;
    EXPECT_EQ(stubAct(0, kDeps, b.data(), c.length), c.expected);
  }
  // A missing block is a bad parameter even when the stated length would do.
  EXPECT_EQ(stubAct(0, kDeps, nullptr, full), JRV_E_BAD_PARAMETER);
}

TEST_F(VDArcVolume, TwoLentVolumesReadAsTheSourceAndTheLastGiveBackDisconnects) {
  // Opening the archive in SetUp left no descriptor on the container, so those counted later come
  // from the loans.
  ASSERT_EQ(OpenCount(Container()), 0);
  const uint32_t esp = IndexOf(kEspType), windows = IndexOf(kDataType);
  VolumeBlock a = Volume(kLend, esp);
  ASSERT_EQ(a.rc, 0u);
  // The first loan connects the containers and hangs their computer on the list item. The pointer
  // is kept to show that the second loan raises the use count to 2 and connects nothing new.
  CComputer* computer = Item() ? Item()->computer : nullptr;
  ASSERT_NE(computer, nullptr);
  VolumeBlock b = Volume(kLend, windows);
  ASSERT_EQ(b.rc, 0u);
  ASSERT_NE(uint64_t{a.b.volume}, uint64_t{b.b.volume});
  EXPECT_EQ(Item()->computer, computer) << "the second loan uses the same computer";
  EXPECT_EQ(Item()->useCount, 2u);
  // Greater than 0 and not an exact number: how many descriptors the engine holds on the container
  // is its own affair.
  EXPECT_GT(OpenCount(Container()), 0);
  ExpectFirstSector(a.b.volume, StartOf(kEspType), "esp");
  ExpectFirstSector(b.b.volume, StartOf(kDataType), "windows");

  // The first give-back ends just its own handle. One loan is still out, so computer and
  // descriptors must stay, and a sector is read through the remaining volume to prove it still
  // works.
  ASSERT_EQ(Volume(kGiveBack, esp, a.b.volume).rc, 0u);
  EXPECT_EQ(ObjectFromHandle(a.b.volume), nullptr);
  EXPECT_EQ(Item()->computer, computer);
  EXPECT_GT(OpenCount(Container()), 0);
  ExpectFirstSector(b.b.volume, StartOf(kDataType), "still");
  // A volume is given back once.
  EXPECT_EQ(Volume(kGiveBack, esp, a.b.volume).rc, JRV_E_BAD_PARAMETER);

  // With the use count down from 1 to 0 the computer goes and the container is closed; a later
  // loan would have to connect again.
  ASSERT_EQ(Volume(kGiveBack, windows, b.b.volume).rc, 0u);
  EXPECT_EQ(Item()->computer, nullptr);
  EXPECT_EQ(Item()->useCount, 0u);
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_GetLentVolumeRWBlock(b.b.volume), nullptr);
  EXPECT_EQ(OpenCount(Container()), 0);
  // Nothing is lent any more.
  EXPECT_EQ(Volume(kGiveBack, windows, b.b.volume).rc, JRV_E_BAD_PARAMETER);
}

TEST_F(VDArcVolume, OnlyTheLoanOfThatPartitionGivesItBack) {
  const uint32_t esp = IndexOf(kEspType), windows = IndexOf(kDataType);
  VolumeBlock a = Volume(kLend, esp);
  VolumeBlock b = Volume(kLend, windows);
  ASSERT_EQ(a.rc, 0u);
  ASSERT_EQ(b.rc, 0u);
  // Another partition's loan, no loan, the disk, something else's handle.
  const uint64_t diskHandle = Disk(0);
  // A give-back must match handle and partition together, so even a valid loan is refused when it
  // belongs to the other partition.
  for (uint64_t wrong : {uint64_t{b.b.volume}, uint64_t{0}, diskHandle, uint64_t{0xFFFF0001}}) {
    SCOPED_TRACE(wrong);
    EXPECT_EQ(Volume(kGiveBack, esp, wrong).rc, JRV_E_BAD_PARAMETER);
  }
  // The refused attempts took nothing from the count, and both loans can still be given back
  // properly below.
  EXPECT_EQ(Item()->useCount, 2u);
  EXPECT_NE(VD_ArcSupp::VD_ArcSupp_GetLentVolumeRWBlock(a.b.volume), nullptr);
  EXPECT_EQ(Volume(kGiveBack, esp, a.b.volume).rc, 0u);
  EXPECT_EQ(Volume(kGiveBack, windows, b.b.volume).rc, 0u);
}

TEST_F(VDArcVolume, ALoanLeftOutEndsWithTheEngine) {
  VolumeBlock a = Volume(kLend, IndexOf(kDataType));
  ASSERT_EQ(a.rc, 0u);
  // Makes the 0 after stubDone mean something: the container was open while the loan was out.
  ASSERT_GT(OpenCount(Container()), 0);
  ASSERT_NE(ObjectFromHandle(a.b.volume), nullptr);
  EXPECT_EQ(stubDone(), 0u);
  EXPECT_EQ(ObjectFromHandle(a.b.volume), nullptr);
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_GetLentVolumeRWBlock(a.b.volume), nullptr);
  EXPECT_EQ(OpenCount(Container()), 0);
}

TEST_F(VDArcVolume, LoanRequestsThatNameNothingAreRefusedBeforeAnythingIsConnected) {
  struct Case {
    const char* what;
    uint32_t code;
    uint64_t guid;
    uint32_t disk, part, length;
    uint32_t expected;
  };
  const uint32_t windows = IndexOf(kDataType);
  // The blocks start zeroed, so a volume still 0 after the call shows that no handle was handed
  // out. Partition 0xFFFFFFFF names the whole disk, which 869 accepts but a loan does not.
  const Case cases[] = {
      {"a block of the old 20 bytes", kLend, guid_, 0, windows, 20, JRV_E_PARAM_TOO_SMALL},
      {"no archive", kLend, 0, 0, windows, kVDArcVolumeBlock, JRV_E_BAD_PARAMETER},
      {"an archive not open", kLend, guid_ ^ 1, 0, windows, kVDArcVolumeBlock, JRV_E_BAD_PARAMETER},
      {"a disk the archive lacks", kLend, guid_, 1, 0, kVDArcVolumeBlock, JRV_E_NO_SUCH_DISK},
      {"a partition the disk lacks", kLend, guid_, 0, 4, kVDArcVolumeBlock,
       JRV_E_INCOMPATIBLE_DATA},
      {"a whole disk", kLend, guid_, 0, 0xFFFFFFFFu, kVDArcVolumeBlock, JRV_E_INCOMPATIBLE_DATA},
      {"a give-back with nothing lent", kGiveBack, guid_, 0, windows, kVDArcVolumeBlock,
       JRV_E_BAD_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VolumeBlock v;
    v.b.arcGuid = c.guid;
    v.b.item.diskIndex = c.disk;
    v.b.item.partIndex = c.part;
    EXPECT_EQ(stubAct(0, c.code, &v.b, c.length), c.expected);
    EXPECT_EQ(uint64_t{v.b.volume}, 0u);
    // Looked up by guid_ and not by the case's identifier, so the real archive's item is checked
    // even where the request named another.
    ASSERT_NE(Item(), nullptr);
    EXPECT_EQ(Item()->computer, nullptr);
    EXPECT_EQ(OpenCount(Container()), 0);
  }
  EXPECT_EQ(stubAct(0, kLend, nullptr, kVDArcVolumeBlock), JRV_E_BAD_PARAMETER);
}

TEST_F(VDArcVolume, APartitionOfNoSpreadVolumeIsItsOwnOnlyMember) {
  const uint32_t windows = IndexOf(kDataType);
  // Room for exactly one member of 8 bytes, a disk index and a partition index. It starts at byte
  // 20, after identifier (8), item (8) and count (4), which is where the two reads below look.
  std::vector<uint8_t> b(kVDArcVolumePartsHead + 8, 0xEE);
  auto* q = reinterpret_cast<_QUERY_VIRTUAL_DRIVES_VOLUME_PARTS*>(b.data());
  q->arcGuid = guid_;
  q->item.diskIndex = 0;
  q->item.partIndex = windows;
  ASSERT_EQ(stubAct(0, kVolumeParts, b.data(), static_cast<uint32_t>(b.size())), 0u);
  EXPECT_EQ(uint32_t{q->count}, 1u);
  EXPECT_EQ(le::u32(&b[20]), 0u);
  EXPECT_EQ(le::u32(&b[24]), windows);
  q->item.partIndex = 4;
  EXPECT_EQ(stubAct(0, kVolumeParts, b.data(), static_cast<uint32_t>(b.size())),
            JRV_E_INCOMPATIBLE_DATA);
}

TEST_F(VDArcVolume, AnArchivedItemNamesTheDiskOrPartitionItWasBackedUpFrom) {
  // The expected answers are handles of the running engine's disk, a copy under another path than
  // the src.img that was backed up and then deleted. The match therefore cannot rest on the
  // image's file name.
  const uint64_t disk = Disk(0);
  ASSERT_NE(disk, 0u);
  struct Case {
    const char* what;
    uint32_t part;
    uint64_t expected;
  };
  const Case cases[] = {
      {"the whole disk", 0xFFFFFFFFu, disk},
      {"the Windows partition", IndexOf(kDataType), PartAt(disk, StartOf(kDataType))},
      {"the EFI system partition", IndexOf(kEspType), PartAt(disk, StartOf(kEspType))},
  };
  for (const Case& c : cases) {
    // The source is present and unchanged, so the strict search has to give the same object as the
    // loose one.
    for (uint8_t strict : {uint8_t{0}, uint8_t{VDSRC_STRICT}}) {
      SCOPED_TRACE(::testing::Message() << c.what << (strict ? ", strict" : ""));
      _VD_ARCHIVE_ITEM_SOURCE b{};
      b.arcGuid = guid_;
      b.item.partIndex = c.part;
      b.flags = strict;
      ASSERT_EQ(stubAct(0, kSource, &b, sizeof b), 0u);
      // Guards the comparison below: if the partition were not found on the live disk, 0 could
      // equal an unanswered 0.
      EXPECT_NE(c.expected, 0u);
      EXPECT_EQ(uint64_t{b.object}, c.expected);
    }
  }
}

TEST_F(VDArcVolume, SourceRequestsThatNameNothingLeaveTheAnswerAlone) {
  struct Case {
    uint64_t guid;
    uint32_t disk, part, length;
    uint32_t expected;
  };
  for (const Case& c : {Case{guid_, 0, 0, kVDArcItemSourceBlock - 1, JRV_E_PARAM_TOO_SMALL},
                        Case{0, 0, 0, kVDArcItemSourceBlock, JRV_E_BAD_PARAMETER},
                        Case{guid_ ^ 1, 0, 0, kVDArcItemSourceBlock, JRV_E_BAD_PARAMETER},
                        Case{guid_, 1, 0, kVDArcItemSourceBlock, JRV_E_NO_SUCH_DISK},
                        Case{guid_, 0, 4, kVDArcItemSourceBlock, JRV_E_INCOMPATIBLE_DATA}}) {
    SCOPED_TRACE(::testing::Message() << c.disk << "/" << c.part << " len " << c.length);
    _VD_ARCHIVE_ITEM_SOURCE b{};
    b.arcGuid = c.guid;
    b.item.diskIndex = c.disk;
    b.item.partIndex = c.part;
    // A recognisable value in the answer field shows that a refused request writes nothing there,
    // not even 0.
    b.object = 0x5EED;
    EXPECT_EQ(stubAct(0, kSource, &b, c.length), c.expected);
    EXPECT_EQ(uint64_t{b.object}, 0x5EEDu);
  }
}

// An MBR disk with two active partitions that both hold a boot store, and
// Windows between them: the later active partition is the boot partition.
class VDArcDepsMbr : public vxstub::EngineTest {
 protected:
  // In sectors, and without gaps: 2048 + 16384 = 18432, 18432 + 32768 = 51200, and 51200 + 16384 =
  // 67584, which fits the 81920 sectors of a 40 MiB image. A changed size moves the starts after
  // it.
  static constexpr uint64_t kFirst = 2048, kWindows = 18432, kLast = 51200, kSize = 16384,
                            kWindowsSize = 32768;
  static void SetUpTestSuite() {
    // Held by pointer so that TearDownTestSuite can let the folder go when the suite ends, not at
    // program exit.
    fixture_ = std::make_unique<vxtest::TempDir>();
    const std::string dir = fixture_->path(), image = dir + "/mbr.img", q = ShellQuote(image);
    Shell("truncate -s 40M " + q + " && printf 'label: dos\\nstart=" + std::to_string(kFirst) +
          ", size=" + std::to_string(kSize) + ", type=6, bootable\\nstart=" +
          std::to_string(kWindows) + ", size=" + std::to_string(kWindowsSize) +
          ", type=7\\nstart=" + std::to_string(kLast) + ", size=" + std::to_string(kSize) +
          ", type=6, bootable\\n' | sfdisk -q --no-reread --no-tell-kernel " + q);
    Shell("printf 'bcd store' > " + ShellQuote(dir + "/BCD"));
    // Both active partitions get the same label and the same store, so their content cannot decide
    // between them and only their place on the disk differs.
    for (uint64_t start : {kFirst, kLast}) {
      const std::string at = q + "@@" + std::to_string(start * 512);
      std::string command = PutFat(image, dir, start, kSize, "BOOT", false);
      command.append(" && MTOOLS_SKIP_CHECK=1 mmd -i ").append(at);
      command.append(" ::Boot && MTOOLS_SKIP_CHECK=1 mcopy -i ").append(at).append(" ");
      command.append(ShellQuote(dir + "/BCD")).append(" ::Boot/BCD");
      Shell(command);
    }
    const std::string tree = dir + "/wintree", scratch = dir + "/scratch";
    Shell("mkdir -p " + ShellQuote(tree + "/Windows/System32") + " " + ShellQuote(scratch));
    EXPECT_EQ(
        vxxp::MakeKernel(scratch, "6.1.7601.17514", true, tree + "/Windows/System32/ntoskrnl.exe"),
        "");
    const std::string vol = ShellQuote(dir + "/ntfs.vol");
    const std::string tool = ShellQuote(vxtest::BinaryDir() + "/tools/fixtures/vantryx-mkfixture");
    // Built apart and copied in as on the GPT disk; notrunc keeps the last boot partition, which
    // follows the Windows one.
    Shell("truncate -s " + std::to_string(kWindowsSize * 512) + " " + vol +
          " && mkntfs -F -Q -q -s 512 -p " + std::to_string(kWindows) + " -L Windows " + vol +
          " >/dev/null 2>&1 && " + tool + " ntfs-mkdir " + vol + " Windows Windows/System32 && " +
          tool + " ntfs-put " + vol + " " + ShellQuote(tree) +
          " Windows/System32/ntoskrnl.exe && dd if=" + vol + " of=" + q +
          " bs=512 seek=" + std::to_string(kWindows) + " conv=notrunc status=none");
    source_ = image;
  }
  static void TearDownTestSuite() { fixture_.reset(); }
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mmd", "mcopy", "x86_64-w64-mingw32-windres");
  }

  static std::unique_ptr<vxtest::TempDir> fixture_;
  static std::string source_;
};
std::unique_ptr<vxtest::TempDir> VDArcDepsMbr::fixture_;
std::string VDArcDepsMbr::source_;

TEST_F(VDArcDepsMbr, TheLaterActivePartitionIsTheBootPartition) {
  const std::string image = work_.path() + "/mbr.img";
  Shell("cp --sparse=always " + ShellQuote(source_) + " " + ShellQuote(image));
  const auto layout = vxscan::SfdiskDump(image);
  ASSERT_EQ(layout.size(), 3u);
  // The expected answer hangs on these flags, so they are checked on the disk before the engine is
  // asked.
  ASSERT_TRUE(layout[0].bootable && !layout[1].bootable && layout[2].bootable);
  ASSERT_EQ(Start(image), 0u);
  const std::string folder = work_.path() + "/arcs";
  Shell("mkdir -p " + ShellQuote(folder));
  auto request = Request(folder, "Mbr", VD_CONTAINER_VHD, {Disk(0)});
  // The backup request is put into a step and kApply then carries the step out, so the index file
  // opened below can be expected only after both calls.
  const uint64_t step = OpenStep();
  ASSERT_EQ(stubAct(step, kBackup, request.data(), static_cast<uint32_t>(request.size())), 0u);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);

  std::vector<uint8_t> info(kVDArcInfoFixed, 0);
  auto* i = reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_INFO*>(info.data());
  const std::string index = folder + "/Mbr/Mbr.qfi";
  std::strncpy(i->selector.file.path, index.c_str(), sizeof i->selector.file.path - 1);
  i->noRebuild = 1;
  ASSERT_EQ(stubAct(0, kInfo, info.data(), kVDArcInfoFixed), 0u);
  // The archived indexes of the three partitions by their starts.
  std::map<uint64_t, uint32_t> at;
  // Eight is merely an upper bound; the loop ends at the first refused index, here 3.
  for (uint32_t n = 0; n < 8; ++n) {
    std::vector<uint8_t> b(kVDArcPartInfoFixed, 0);
    auto* q = reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_PART_INFO*>(b.data());
    q->arcGuid = i->arcGuid;
    q->item.partIndex = n;
    if (stubAct(0, kPartInfo, b.data(), kVDArcPartInfoFixed) != 0) break;
    at[q->part.NewStart] = n;
  }
  // Both starts must be present before at[] is used below, since a missing key would be added as
  // index 0 and taken for a real partition.
  ASSERT_EQ(at.count(kWindows), 1u);
  ASSERT_EQ(at.count(kLast), 1u);

  // Room for two items, so an answer naming both active partitions would fit and show as a count
  // of 2 instead of a size refusal.
  std::vector<uint8_t> b(kVDArcPartDepsHead + 2 * kVDArcPartDepItemSize, 0);
  auto* q = reinterpret_cast<_QUERY_VIRTUAL_DRIVES_PART_DEPENDENCES*>(b.data());
  q->arcGuid = i->arcGuid;
  q->item.partIndex = at[kWindows];
  ASSERT_EQ(stubAct(0, kDeps, b.data(), static_cast<uint32_t>(b.size())), 0u);
  ASSERT_EQ(uint32_t{q->count}, 1u);
  const auto* item = reinterpret_cast<const _VIRTUAL_DRIVES_PART_DEPENDENCES_ITEM*>(q + 1);
  EXPECT_EQ(item->kind, VDDEP_BOOT);
  // The partition at 51200 is named and not the one at 2048, although both are active and hold a
  // boot store.
  EXPECT_EQ(uint32_t{item->partIndex}, at[kLast]);
}

}  // namespace
}  // namespace vdarcvolume_test
