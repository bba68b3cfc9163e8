// SPDX-License-Identifier: GPL-2.0-or-later
// Archives and the volumes that hold them, on a GPT disk the outside tools
// made: an NTFS volume (mkntfs, ntfscp) that is backed up, and a FAT32
// volume (mkfs.fat, mmd, mcopy) that keeps archive files and folders.
// Judged by the tools: the archived volume's bitmap against NTFS's own
// $Bitmap (ntfscat), the folders against mdir and fsck.fat -n.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/stubfileinfo.h"
#include "engine/archtable/archtable.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/arcfilesets.h"
#include "engine/stub1/arc/archivebitmap.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "engine/stub1/tests/arc/partbackup_helpers.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "engine/stub1/tests/merge_fixture.h"
#include "polder/archguid.h"
#include "polder/imghdr.h"
#include "testsupport/command.h"
#include "testsupport/cutpoints.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"

namespace arcvolumes_test {
namespace {

using vxscan::Sh;

// All four numbers are 512-byte sectors. The NTFS partition starts at 1 MiB and takes 16 MiB, the
// FAT32 one starts at 18 MiB and takes 34 MiB. The sfdisk script and the dd seek in MakeDisk spell
// the same values out as literals, so a change here has to be made there too.
constexpr uint64_t kNtfs = 2048, kNtfsSectors = 32768;
constexpr uint64_t kFat = 36864, kFatSectors = 69632;

std::string Q(const std::string& s) { return vxtest::ShellQuote(s); }
// The mtools take a volume inside a disk image as image@@offset with the offset in bytes, here
// 36864 * 512 = 18874368. Path and offset are quoted as one shell word.
std::string FatAt(const std::string& image) { return Q(image + "@@" + std::to_string(kFat * 512)); }

// The disk (64 MiB, GPT): NTFS with a few files, an empty FAT32.
std::string MakeDisk(const std::string& image) {
  // Each stage returns a non-empty text naming the stage that failed; an empty string means the
  // disk is ready.
  int st = 0;
  // The doubled backslash leaves \n for the shell's printf, which turns it into the line end that
  // sfdisk needs after each partition.
  const std::string type = ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n";
  std::string out =
      Sh("rm -f " + Q(image) + " && truncate -s 64M " + Q(image) +
             " && printf 'label: gpt\\nstart=2048, size=32768" + type + "start=36864, size=69632" +
             type + "' | sfdisk -q --no-reread --no-tell-kernel " + Q(image),
         &st);
  if (st) return "sfdisk: " + out;
  // The NTFS volume is built in a file of its own and then copied to 1048576 = 2048 * 512. The -p,
  // -H and -S options give it the start sector and geometry it will have on the disk. Without
  // conv=notrunc dd would cut the image off behind the volume and lose the rest of the disk.
  const std::string dir = image + ".d", part = dir + "/ntfs.img";
  out = Sh("mkdir -p " + Q(dir) + " && cd " + Q(dir) +
               " && head -c 300000 /dev/urandom > data.bin && truncate -s " +
               std::to_string(kNtfsSectors * 512) + " " + Q(part) +
               " && (mkntfs -F -Q -q -s 512 -c 4096 -p 2048 -H 255 -S 63 " + Q(part) +
               ") >/dev/null 2>&1 && ntfscp -q " + Q(part) +
               " data.bin /data.bin && dd if=" + Q(part) + " of=" + Q(image) +
               " bs=1M oflag=seek_bytes seek=1048576 conv=notrunc status=none",
           &st);
  if (st) return "ntfs: " + out;
  // mkfs.fat wants the offset in sectors but the size in 1 KiB blocks, hence the halving to 34816.
  // One sector per cluster keeps the count above the 65525 clusters FAT32 needs; with two there
  // would be only about 34000.
  out = Sh("(mkfs.fat -F 32 -s 1 --offset " + std::to_string(kFat) + " " + Q(image) + " " +
               std::to_string(kFatSectors / 2) + ") >/dev/null 2>&1",
           &st);
  return st ? "fat: " + out : "";
}

// Bits count from the lowest of each byte, as in NTFS's $Bitmap: cluster 10 is bit 2 of byte 1.
bool Bit(const uint8_t* bits, uint64_t i) { return (bits[i / 8] >> (i % 8)) & 1; }

// The request of action 345 for a folder inside the partition's volume.
std::vector<uint8_t> DeleteFolderBlock(CPartition* part, const std::string& path) {
  // The buffer starts zeroed and strncpy leaves the last byte of the path field alone, so the path
  // stays terminated even when it is cut to fit. The handle belongs to the scan that produced the
  // partition, so a block has to be built anew after each scan.
  std::vector<uint8_t> bytes(sizeof(_STUB_FILE_INFO) + 4, 0);
  auto* info = reinterpret_cast<_STUB_FILE_INFO*>(bytes.data());
  info->kind = SFI_VOLUME_PATH;
  info->partHandle = HandleOf(part);
  std::strncpy(info->path, path.c_str(), sizeof info->path - 1);
  return bytes;
}

// Works on a disk image of the test's own. The tests scan it, act on the partitions found, and
// call Finish before an outside tool reads or changes the image again.
class ArcVolumes : public vxcommit::CommitTest {
 protected:
  // A skip or fatal failure in the base only returns from the base's SetUp, so it is asked for
  // here before going on. At the end XDG_STATE_HOME is pointed into the test's folder, which keeps
  // state stored under it apart from the user's own.
  void SetUp() override {
    CommitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkfs.fat", "mmd", "mcopy", "mdir", "fsck.fat", "mkntfs", "ntfscp", "ntfscat");
    image_ = MadeDiskCopy(MakeDisk);
    if (HasFailure()) return;
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  }

  // Backs the partition up into `path` (an increment of `base` when given).
  JRV_STATUS Backup(CPartition* part, const std::string& path, CNewArchive* base = nullptr) {
    return vxarc::BackupInto(man_, part, vxarc::BackupBlock(path, part), path, base);
  }

  // Runs a shell line of the mtools over the FAT volume ("%" stands for it).
  std::string Fat(const std::string& line, int* status = nullptr) {
    std::string cmd = line;
    // "mmd % ::/set" becomes "mmd -i 'image@@18874368' ::/set". The search starts from the front
    // after each replacement, so the image path must not contain a percent sign itself, or the
    // loop would not end.
    for (size_t at; (at = cmd.find('%')) != std::string::npos;)
      cmd.replace(at, 1, "-i " + FatAt(image_));
    // The variable set in front applies to the first command of the line only, which is enough
    // because each caller runs a single tool.
    return Sh("MTOOLS_SKIP_CHECK=1 " + cmd, status);
  }

  // Makes every folder of the absolute `path` inside the FAT volume.
  void FatFolders(const std::string& path) {
    // mmd makes no missing parents, so the path is built up one name at a time: /tmp/x needs
    // ::/tmp first and then ::/tmp/x.
    std::string at;
    for (const auto& name : std::filesystem::path(path).relative_path()) {
      at += "/" + name.string();
      // A folder that exists already makes mmd fail, so its result is ignored; a folder really
      // missing shows later when mcopy into it fails.
      Fat("mmd % " + Q("::" + at) + " 2>/dev/null");
    }
  }

  // A tree in the FAT volume: /set with files and nested folders, one of
  // them empty, and /setx, a sibling whose name begins the same.
  void MakeTree() {
    // Parents stand before their children because mmd makes them in the order given. A removal
    // that compared paths by bare prefix would take /setx along with /set.
    Fat("mmd % ::/set ::/set/a ::/set/a/b ::/set/a/b/c ::/set/empty ::/setx");
    vxtest::WriteFileBytes(dir_ / "f.qbf", "archive", 7);
    for (const char* to :
         {"::/set/top.qbf", "::/set/a/b/deep.qfi", "::/set/a/b/c/deeper.qfm", "::/setx/keep.qbf"})
      Fat("mcopy % " + Q(dir_ / "f.qbf") + " " + to);
  }

  // Any failure of mdir reads as "not there", even an unreadable volume. The tests therefore pair
  // each expected absence with a file that must still be found.
  bool FatHas(const std::string& path) {
    int st = 0;
    Fat("mdir -b % " + Q("::" + path) + " >/dev/null 2>&1", &st);
    return st == 0;
  }

  std::string image_;
};

// The bitmap rebuilt from the archive may mark more clusters than NTFS uses but never fewer, since
// data is stored by whole buffers: one used cluster marks its entire group.
TEST_F(ArcVolumes, TheBitmapOfAnArchivedNtfsVolumeCoversEveryUsedClusterInWholeBuffers) {
  ScanForWriting({image_});
  CPartition* part = PartAt(kNtfs);
  ASSERT_NE(part, nullptr);
  const std::string path = dir_ / "ntfs.qbf";
  ASSERT_EQ(Backup(part, path), JRV_OK);
  Finish();

  // ntfscat expects a bare volume, so the partition is cut out of the disk image first. The single
  // quotes below keep the shell from expanding $Bitmap as a variable.
  ASSERT_TRUE(vxtest::ExtractRange(image_, kNtfs * 512, kNtfsSectors * 512, dir_ / "ntfs.img"));
  Sh("ntfscat " + Q(dir_ / "ntfs.img") + " '$Bitmap' > " + Q(dir_ / "bitmap.bin"));
  const std::vector<uint8_t> ntfsBits = vxtest::ReadFileBytes(dir_ / "bitmap.bin");
  // The volume's last sector holds the spare boot sector and belongs to no cluster: 32767 / 8 =
  // 4095 clusters of 4 KiB.
  const uint64_t ntfsClusters = (kNtfsSectors - 1) / 8;
  // At least, not equal: $Bitmap is padded beyond the last cluster, so 4095 clusters still take
  // 512 bytes or 4096 bits.
  ASSERT_GE(ntfsBits.size() * 8, ntfsClusters);

  ScanForWriting({image_});
  auto arc = vxarc::NewArchiveAt(path);
  arc->SetStubMan(man_);
  uint64_t clusters = 0;
  uint8_t* bits = nullptr;
  ASSERT_EQ(CreateArchiveBitmap(arc.get(), &clusters, &bits), JRV_OK);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(clusters, ntfsClusters);
  // 2 MiB archive buffers over 4 KiB clusters: groups of 512.
  constexpr uint64_t kGroup = 512;
  uint64_t used = 0;
  for (uint64_t c = 0; c < clusters; ++c) {
    // Checked in one direction only. A cluster marked in the archive but free in NTFS is expected
    // wherever it shares a buffer with a used one.
    if (Bit(ntfsBits.data(), c)) {
      EXPECT_TRUE(Bit(bits, c)) << c;
    }
    used += Bit(bits, c);
    // Each cluster is compared with the first of its group: cluster 1000 is 488 into its group and
    // must match cluster 512. The last group has 511 clusters, which the loop handles without a
    // special case.
    if (c % kGroup) {
      EXPECT_EQ(Bit(bits, c), Bit(bits, c - c % kGroup)) << c;
    }
  }
  // Free buffers stay free: the volume is mostly empty.
  EXPECT_LT(used, clusters);
  DestroyArchiveBitmap(bits);
  arc->Close(1);
}

// An archive whose information and header the test gives.
class MappedArchive : public vxarc::TestArchive {
 public:
  // The base fills the structure first, so that the flags set by the test are the ones that stand.
  JRV_STATUS GetInfo(_GET_ARCHIVE_INFO* info, int mode) override {
    TestArchive::GetInfo(info, mode);
    if (info) info->source.part.stateFlags = stateFlags;
    return JRV_OK;
  }
  // The pointer leads into the header vector and holds only as long as that vector is not resized.
  const polder::IMGHDR* GetHeader() override {
    return reinterpret_cast<const polder::IMGHDR*>(header.data());
  }
  uint64_t stateFlags = PINFO_FORMATTED;
  std::vector<uint8_t> header = std::vector<uint8_t>(polder::kHeaderFixedBytes, 0);
};

TEST(CreateArchiveBitmap, RefusesWhatCarriesNoClusterMapBeforeTheVolumeOpens) {
  struct Case {
    const char* name;
    int32_t kind;
    uint64_t state;
    uint32_t options;
    JRV_STATUS want;
  };
  // Each row spoils one condition. The free space row keeps the formatted flag, so that only the
  // free flag can explain its refusal.
  const std::vector<Case> cases = {
      {"not formatted", ARC_KIND_PARTITION, 0, 0, JRV_E_BAD_PARAMETER},
      {"free space", ARC_KIND_PARTITION, PINFO_FORMATTED | PINFO_FREE, 0, JRV_E_BAD_PARAMETER},
      {"not a partition archive", 3, PINFO_FORMATTED, 0, JRV_E_BAD_PARAMETER},
      {"counts only stored clusters", ARC_KIND_PARTITION, PINFO_FORMATTED,
       polder::kOptionCountStoredOnly, JRV_E_INVALID_FOR_OBJECT},
  };
  for (const Case& c : cases) {
    MappedArchive arc;
    arc.kindOnRead = c.kind;
    arc.stateFlags = c.state;
    reinterpret_cast<polder::IMGHDR*>(arc.header.data())->options = c.options;
    uint64_t clusters = 7;
    // Any non-null pointer will do as a start value; it is there so that the null expected below
    // proves the call cleared it.
    uint8_t* bits = reinterpret_cast<uint8_t*>(&clusters);
    EXPECT_EQ(CreateArchiveBitmap(&arc, &clusters, &bits), c.want) << c.name;
    EXPECT_EQ(arc.blocksMade, 0) << c.name;
    EXPECT_EQ(bits, nullptr) << c.name;
  }
  MappedArchive arc;
  uint64_t clusters = 0;
  uint8_t* bits = nullptr;
  EXPECT_EQ(CreateArchiveBitmap(nullptr, &clusters, &bits), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(CreateArchiveBitmap(&arc, nullptr, &bits), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(CreateArchiveBitmap(&arc, &clusters, nullptr), JRV_E_BAD_PARAMETER);
}

// Every UTF-16 unit is narrowed to one byte, which is right for ASCII paths only. A null entry
// becomes an empty string. The result owns its text, so the caller can free the array at once.
std::vector<std::string> Utf8List(char16_t** paths, uint32_t count) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < count; ++i) {
    std::string text;
    for (const char16_t* p = paths[i]; p && *p; ++p) text.push_back(static_cast<char>(*p));
    out.push_back(text);
  }
  return out;
}

TEST_F(ArcVolumes, ArchivesOnAVolumeAreTheIncrementItsBaseTheirSideFilesAndTheDatabasesOthers) {
  ScanForWriting({image_});
  CPartition* ntfs = PartAt(kNtfs);
  ASSERT_NE(ntfs, nullptr);
  const std::string arcs = dir_ / "arcs";
  std::filesystem::create_directories(arcs);
  const std::string full = arcs + "/full.qbf", inc = arcs + "/inc.qbf";
  ASSERT_EQ(Backup(ntfs, full), JRV_OK);
  {
    // The base archive must live through the backup that refers to it, and the block ends its life
    // before Finish closes the scan whose manager it was given.
    auto base = vxarc::NewArchiveAt(full);
    base->SetStubMan(man_);
    ASSERT_EQ(Backup(ntfs, inc, base.get()), JRV_OK);
  }
  Finish();
  // The archives and their side files go into the FAT volume at the same
  // paths, with an old excludes file of the increment and a plain file
  // that is no archive.
  vxtest::WriteFileBytes(arcs + "/inc.qem", "excludes", 8);
  vxtest::WriteFileBytes(arcs + "/full.txt", "no archive", 10);
  FatFolders(arcs);
  std::vector<std::string> host;
  for (const auto& e : std::filesystem::directory_iterator(arcs)) host.push_back(e.path());
  // Directory order is unspecified. Sorting here also leaves the filtered list of expected files
  // sorted, as the comparisons below require.
  std::sort(host.begin(), host.end());
  for (const std::string& file : host) {
    int st = 0;
    Fat("mcopy % " + Q(file) + " " + Q("::" + file), &st);
    ASSERT_EQ(st, 0) << file;
  }
  // A database row of an archive that lies elsewhere.
  const std::string other = dir_ / "other/far.qbf";
  {
    using namespace ArchiveDirectory;
    // This archive is never copied to the FAT volume, so the row must not bring its path into the
    // result.
    FieldList row;
    row << CTableField(ArchiveID, ARC_GUID{0x71, 7}) << CTableField(Location, other.c_str())
        << CTableField(ArchiveType, 1) << CTableField(DBVersion, kDBVersion);
    ASSERT_EQ(getArchiveTable()->insert_(row, nullptr, false), 0);
  }

  ScanForWriting({image_});
  CPartition* fat = PartAt(kFat);
  ASSERT_NE(fat, nullptr);
  auto arc = vxarc::NewArchiveAt(inc);
  uint32_t count = 0;
  char16_t** paths = ArcGetArchivesOnVolume(fat, arc.get(), &count);
  ASSERT_NE(paths, nullptr);
  const std::vector<std::string> found = Utf8List(paths, count);
  // Freed with the count it came with, and before the ASSERTs below, which could leave the test
  // early.
  FreeArchivesOnVolume(paths, count);
  // The increment first, its side files, then its base and the base's.
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0], inc);
  std::vector<std::string> want;
  for (const std::string& file : host)
    if (file.find("full.txt") == std::string::npos) want.push_back(file);
  std::vector<std::string> sorted = found;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, want);
  EXPECT_NE(std::find(found.begin(), found.end(), arcs + "/inc.qem"), found.end());
  // A missing name yields end(), which lies behind every position, so the order check alone would
  // pass without the full archive. The comparison with the expected list rules that out.
  const auto at = [&](const std::string& p) { return std::find(found.begin(), found.end(), p); };
  EXPECT_LT(at(arcs + "/inc.qem"), at(full));

  // The backup's exclusions list the same files.
  char* list = nullptr;
  ASSERT_EQ(fat->GetArchiveLibraryFileList(&list), JRV_OK);
  ASSERT_NE(list, nullptr);
  std::vector<std::string> listed;
  // The list is a run of terminated strings closed by an empty one: "a", "b", "" gives two
  // entries.
  for (const char* p = list; *p; p += std::strlen(p) + 1) listed.emplace_back(p);
  std::free(list);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, want);

  // Nothing of them lies on the NTFS volume.
  paths = ArcGetArchivesOnVolume(PartAt(kNtfs), arc.get(), &count);
  // The variable still holds the count of the first call, so zero shows that this call set it.
  EXPECT_EQ(count, 0u);
  FreeArchivesOnVolume(paths, count);
}

TEST_F(ArcVolumes, Action345RemovesAFolderTreeInsideAVolumeAndNothingBeside) {
  MakeTree();
  ScanForWriting({image_});
  CPartition* fat = PartAt(kFat);
  ASSERT_NE(fat, nullptr);
  // Resolved, this path would name /set, a folder that may be removed; it is the dot-dot step
  // itself that gets it refused.
  std::vector<uint8_t> refused = DeleteFolderBlock(fat, "/setx/../set");
  EXPECT_EQ(man_->ArcDeleteFolder(refused.data(), static_cast<uint32_t>(refused.size()), nullptr),
            JRV_E_BAD_PARAMETER);
  std::vector<uint8_t> block = DeleteFolderBlock(fat, "/set");
  EXPECT_EQ(man_->ArcDeleteFolder(block.data(), static_cast<uint32_t>(block.size()), nullptr),
            JRV_OK);
  Finish();
  EXPECT_FALSE(FatHas("/set"));
  EXPECT_TRUE(FatHas("/setx/keep.qbf"));
  std::string text;
  EXPECT_EQ(vxmerge::FsckFat(image_, kFat, kFatSectors, &text), 0) << text;
}

TEST_F(ArcVolumes, OnAMountedPartitionOnlyAFolderInsideTheMountPointIsRemoved) {
  namespace fs = std::filesystem;
  const std::string mount = dir_ / "mnt", outside = dir_ / "outside";
  fs::create_directories(mount + "/set/a");
  fs::create_directories(outside);
  vxtest::WriteFileBytes(mount + "/set/a/x.qbf", "archive", 7);
  vxtest::WriteFileBytes(outside + "/keep.qbf", "archive", 7);
  ScanForWriting({image_});
  CPartition* fat = PartAt(kFat);
  ASSERT_NE(fat, nullptr);
  // A plain host folder stands in for the mount point, so the removal works on host files and the
  // empty write log at the end shows that the disk image got no writes.
  fat->SetMountPath(mount.c_str());
  const auto remove = [&](const std::string& path) {
    const std::vector<uint8_t> block = DeleteFolderBlock(fat, path);
    return fat->ArcDeleteFolder(reinterpret_cast<const _STUB_FILE_INFO*>(block.data()));
  };
  EXPECT_EQ(remove(outside), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(remove(mount), JRV_E_BAD_PARAMETER);
  // The path begins with the mount point but resolves to the outside folder, so comparing the
  // beginning of the text would not be enough.
  EXPECT_EQ(remove(mount + "/set/../../outside"), JRV_E_BAD_PARAMETER);
  EXPECT_TRUE(fs::exists(outside + "/keep.qbf"));
  EXPECT_EQ(remove(mount + "/set"), JRV_OK);
  EXPECT_FALSE(fs::exists(mount + "/set"));
  EXPECT_TRUE(fs::exists(mount));
  fat->SetMountPath(nullptr);
  EXPECT_TRUE(writeLog_.empty());
  Finish();
}

// What fsck.fat -n may find after a cut removal: a cluster freed in one
// FAT copy or the free count only (a file's clusters are freed after its
// entry is gone, so a cut leaks space and never cross-links), all of
// which fsck.fat -a mends. Anything else fails.
::testing::AssertionResult OnlyWhatACutLeaves(const std::string& text) {
  static const std::vector<std::string> allowed = {"fsck.fat ",       "files, ",
                                                   "Reclaimed ",      "FATs differ",
                                                   "Using first FAT", "Free cluster summary",
                                                   "Auto-correcting", "Leaving filesystem"};
  // Splits the text at line ends and also takes a last line without one: there j becomes the size
  // and i moves past it, ending the loop.
  for (size_t i = 0, j; i < text.size(); i = j + 1) {
    j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    const std::string line = text.substr(i, j - i);
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const bool known = std::any_of(allowed.begin(), allowed.end(), [&](const std::string& a) {
      // The phrase may stand anywhere in the line, because fsck.fat puts names and counts in front
      // of some of them.
      return line.find(a) != std::string::npos;
    });
    if (!known) return ::testing::AssertionFailure() << "unexpected: " << line << " in\n" << text;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(ArcVolumes, AFolderRemovalCutAtAnyWriteLeavesOnlyLeakedSpaceAndFinishesWhenRunAgain) {
  MakeTree();
  // Taken after the tree is made, so that every cut starts from the same full disk.
  const std::string fresh = dir_ / "fresh.img";
  Sh("cp --sparse=always " + Q(image_) + " " + Q(fresh));
  // Runs one removal in which at most `left` writes reach the disk, -1 meaning no limit, and
  // returns the number of writes logged. The removal's own status is dropped, since a cut run may
  // well fail; the disk is judged instead.
  const auto run = [&](int64_t left) {
    writeLog_.clear();
    ScanForWriting({image_}, left);
    CPartition* fat = PartAt(kFat);
    EXPECT_NE(fat, nullptr);
    if (fat) {
      const std::vector<uint8_t> block = DeleteFolderBlock(fat, "/set");
      fat->ArcDeleteFolder(reinterpret_cast<const _STUB_FILE_INFO*>(block.data()));
    }
    const size_t writes = writeLog_.size();
    Finish();
    return writes;
  };
  const size_t total = run(-1);
  // Without any write there would be no cut to try and the loop would prove nothing.
  ASSERT_GT(total, 0u);
  for (int64_t k : vxtest::CutPoints(total, true)) {
    SCOPED_TRACE("writes that reached the disk: " + std::to_string(k));
    Sh("cp --sparse=always " + Q(fresh) + " " + Q(image_));
    run(k);
    std::string text;
    // The exit status is ignored because leaked clusters alone make it non-zero; the text decides.
    vxmerge::FsckFat(image_, kFat, kFatSectors, &text);
    EXPECT_TRUE(OnlyWhatACutLeaves(text));
    EXPECT_TRUE(FatHas("/setx/keep.qbf"));
    // Runs on the disk as the cut left it, not on a fresh copy. Clusters whose entry was already
    // gone are out of its reach, so the same leftovers are allowed afterwards.
    run(-1);
    vxmerge::FsckFat(image_, kFat, kFatSectors, &text);
    EXPECT_TRUE(OnlyWhatACutLeaves(text));
    EXPECT_TRUE(vxmerge::SoundOrMended(image_, kFat, kFatSectors));
    EXPECT_FALSE(FatHas("/set"));
    EXPECT_TRUE(FatHas("/setx/keep.qbf"));
  }
}

}  // namespace
}  // namespace arcvolumes_test
