// SPDX-License-Identifier: GPL-2.0-or-later
// The local image drive over a real archive set: a backup of a small MBR
// disk written through the backup container library opens as a drive that
// reads as the disk it was made from; a difference drive over it writes
// only the VHD child that its Commit makes beside the link and template
// files, and the child opened again reads through the link to the set.
// qemu-img, sfdisk, cmp and independent python readers of the VHD and the
// link files judge the files. The commit is cut after its writes (and its
// writes failed) as a crash or a full disk would: the folder then holds
// the old state or the whole new trio, and a failed commit leaves nothing
// it made.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/stubfileinfo.h"
#include "engine/api/vdbasicinfo.h"
#include "engine/base/omvllogfile.h"
#include "engine/platform/omvl/fileservices.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/qbfrwb/src/qbflink.h"
#include "engine/qbfrwb/tests/qbfdiskbackup.h"
#include "engine/qbfrwb/tests/qbfreader.h"
#include "engine/stub1/tests/model_fixture.h"
#include "engine/stub1/tests/vdrive/vmdkchain.h"
#include "engine/stub1/vdrive/localvimrwblock.h"
#include "polder/imghdr.h"
#include "testsupport/command.h"
#include "testsupport/crashshim.h"
#include "testsupport/cutpoints.h"
#include "testsupport/files.h"
#include "testsupport/fixturecache.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace localdrivearchive_test {

using qbfarctest::PartRecord;
using vxtest::ShellQuote;
using vxtest::ShOk;

constexpr uint32_t kSector = 512;
// 16 cylinders of 16 heads and 63 sectors.
constexpr uint64_t kDiskSectors = 16 * 1008;
// Primary partitions where the template builder places them again: the
// first a track in, the others on cylinder boundaries.
const std::vector<PartRecord> kParts = {
    {63, 1953, FS_NTFS, true}, {2016, 4032, FS_FAT32, true}, {6048, 3024, FS_FAT16, true}};
constexpr const char* kTable =
    "label: dos\nstart=63, size=1953, type=7\nstart=2016, size=4032, type=b\n"
    "start=6048, size=3024, type=4\n";

_STUB_FILE_INFO HostFile(const std::string& path) {
  _STUB_FILE_INFO file{};
  file.kind = SFI_HOST_PATH;
  std::strncpy(file.path, path.c_str(), sizeof file.path - 1);
  return file;
}

// The source disk: boot code and table in sector 0, patterned partitions,
// zeros between them (what a backup keeps of a disk), and its backup.
void MakeSourceAndSet(const std::string& folder) {
  const qbfarctest::Bytes pattern = vxtest::PatternBytes(kDiskSectors * kSector, 87);
  qbfarctest::Bytes disk(pattern.size(), 0);
  std::memcpy(disk.data(), pattern.data(), 440);
  for (const PartRecord& p : kParts)
    std::memcpy(disk.data() + p.start * kSector, pattern.data() + p.start * kSector,
                p.size * kSector);
  const std::string source = folder + "/source.img";
  ASSERT_TRUE(vxtest::WriteFileBytes(source, disk));
  ShOk("printf " + ShellQuote(kTable) + " | sfdisk -q " + ShellQuote(source));
  disk = vxtest::ReadFileBytes(source);
  qbfarctest::DiskRecord record;
  record.cylinders = 16;
  record.heads = 16;
  record.sectors = 63;
  record.total = kDiskSectors;
  ASSERT_EQ(qbfarctest::WriteMbrBackup(folder, disk, record, kParts, nullptr), JRV_OK);
}

// The source disk and its set, made once for the build (the archives'
// writes are flushed one by one, which takes seconds on a busy disk) and
// copied into `folder`. The disk archive names its partitions' archives
// in the maker's folder; the set finds them beside it.
void CopySourceAndSet(const std::string& folder) {
  static std::string made;
  if (made.empty()) {
    const vxtest::CachedFolder& cached =
        vxtest::CachedFixture({"localdrivearchive", kTable, {}}, [](const std::string& into) {
          MakeSourceAndSet(into);
          return ::testing::Test::HasFailure() ? std::string("the set was not made")
                                               : std::string();
        });
    ASSERT_EQ(cached.error, "");
    made = cached.path;
  }
  ShOk("cp -a --sparse=always " + ShellQuote(made) + "/. " + ShellQuote(folder));
}

// Every sector of a drive into a file.
void ReadOut(LocalVIMRWBlock* drive, const std::string& path) {
  const uint64_t blocks = drive->GetNumberOfBlocks();
  ASSERT_EQ(blocks, kDiskSectors);
  std::vector<uint8_t> all(blocks * kSector, 0xEE);
  ASSERT_EQ(drive->ReadBlocks(0, all.data(), static_cast<uint32_t>(blocks)), 0u);
  ASSERT_TRUE(vxtest::WriteFileBytes(path, all));
}

std::string TableOf(const std::string& image) {
  return ShOk("sfdisk -d " + ShellQuote(image) + " | grep -o 'start=.*'");
}

// A disk read out of a drive against the raw disk it must equal: every
// sector behind the first byte for byte, the first one's boot code, and
// its table as sfdisk reads it (the set writes the table anew, with the
// cylinder fields of the source's geometry).
void ExpectDiskAs(const std::string& got, const std::string& want) {
  ShOk("cmp -i 512 " + ShellQuote(got) + " " + ShellQuote(want));
  ShOk("cmp -n 446 " + ShellQuote(got) + " " + ShellQuote(want));
  ShOk("sfdisk -V " + ShellQuote(got));
  EXPECT_EQ(TableOf(got), TableOf(want));
}

// What an independent reader of the VHD format finds in the child: the
// footer's creator, disk type and identifier (as the engine's GUID bytes),
// the parent's name in the dynamic header, and the absolute parent locator
// with "/" for "\\".
constexpr const char* kVhdReader = R"PY(
import struct, sys, uuid
b = open(sys.argv[1], "rb").read()
f = b[-512:]
assert f[:8] == b"conectix", "footer"
kind, = struct.unpack_from(">I", f, 60)
at, = struct.unpack_from(">Q", f, 16)
h = b[at:at + 1024]
assert h[:8] == b"cxsparse", "dynamic header"
name = h[64:576].decode("utf-16-be").split("\0")[0]
absolute = ""
for i in range(8):
    code, space, length, _, offset = struct.unpack_from(">4sIIIQ", h, 576 + 24 * i)
    if code == b"W2ku":
        absolute = b[offset:offset + length].decode("utf-16-le").replace("\\", "/")
print(f[28:32].decode(), kind, uuid.UUID(bytes=f[68:84]).bytes_le.hex(), name, absolute)
)PY";

struct VhdFacts {
  std::string creator, kind, guid, parentName, parentPath;
};

VhdFacts ReadVhd(const vxtest::TempDir& dir, const std::string& image) {
  const std::string script = dir.file("vhd_reader.py");
  EXPECT_TRUE(vxtest::WriteFileBytes(script, std::string_view(kVhdReader)));
  const std::string out = ShOk("python3 -S -E " + ShellQuote(script) + " " + ShellQuote(image));
  VhdFacts facts;
  char creator[8] = {}, kind[16] = {}, guid[64] = {}, name[512] = {}, path[4096] = {};
  if (std::sscanf(out.c_str(), "%4c %15s %63s %511s %4095s", creator, kind, guid, name, path) == 5)
    facts = {creator, kind, guid, name, path};
  return facts;
}

// A code of the engine's own or one of the archive codes it answers with.
bool IsEngineAnswer(JRV_STATUS rc) {
  return IsEngineCode(rc) || (rc & ~(JRV_E_FAMILY - 1)) == JRV_E_ARCHIVE_FAMILY;
}

// Runs written through the difference drive, each with its own byte.
struct WrittenRun {
  uint64_t sector;
  uint32_t count;
  uint8_t fill;
  const char* where;
};
const WrittenRun kRuns[] = {
    {100, 8, 0xE1, "inside the first partition"},
    {2016, 16, 0xE2, "the second partition's first sectors"},
    {9064, 16, 0xE3, "across the third partition's end"},
    {kDiskSectors - 8, 8, 0xE4, "the disk's last sectors, outside every partition"},
};

class LocalDriveArchive : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    vxtest::ModelTest::SetUp();
    VX_NEED_TOOLS("sfdisk", "cmp", "qemu-img", "python3", "sha256sum");
    CopySourceAndSet(m_dir.path());
  }
  void TearDown() override {
    for (LocalVIMRWBlock* drive : m_drives) drive->Destroy();
    vxtest::ModelTest::TearDown();
  }
  std::string F(const std::string& name) const { return m_dir.file(name); }
  std::string SetDigest() const {
    return ShOk("cd " + ShellQuote(m_dir.path()) + " && sha256sum disk.qbf part*.qbf");
  }
  LocalVIMRWBlock* Keep(LocalVIMRWBlock* drive) {
    if (drive) m_drives.push_back(drive);
    return drive;
  }
  LocalVIMRWBlock* Open(const std::string& name, uint32_t flags, uint32_t limit = 0) {
    const _STUB_FILE_INFO file = HostFile(F(name));
    LocalVIMRWBlock* drive = nullptr;
    EXPECT_EQ(OpenLocalRWBlock(&file, flags, limit, nullptr, 0, &drive), JRV_OK) << name;
    return Keep(drive);
  }
  LocalVIMRWBlock* CreateChild(const std::string& name = "child.vhd") {
    const _STUB_FILE_INFO child = HostFile(F(name));
    const _STUB_FILE_INFO set = HostFile(F("disk.qbf"));
    LocalVIMRWBlock* drive = nullptr;
    EXPECT_EQ(CreateDiffLocalRWBlock(&child, &set, 0, nullptr, 0, &drive), JRV_OK);
    return Keep(drive);
  }
  void Forget(LocalVIMRWBlock* drive) {
    std::erase(m_drives, drive);
    EXPECT_EQ(drive->Close(), 0u);
    drive->Destroy();
  }
  void WriteRuns(LocalVIMRWBlock* drive) {
    for (const WrittenRun& r : kRuns) {
      const std::vector<uint8_t> data(size_t{r.count} * kSector, r.fill);
      EXPECT_EQ(drive->WriteBlocks(r.sector, data.data(), r.count), 0u) << r.where;
    }
  }
  // The source disk with the runs written into it, by dd.
  std::string ExpectedDisk() {
    std::string path = F("expect.img");
    ShOk("cp " + ShellQuote(F("source.img")) + " " + ShellQuote(path));
    for (const WrittenRun& r : kRuns) {
      char fill[8];
      std::snprintf(fill, sizeof fill, "\\%03o", r.fill);
      ShOk("head -c " + std::to_string(uint64_t{r.count} * kSector) + " /dev/zero | tr '\\0' '" +
           fill + "' | dd of=" + ShellQuote(path) + " bs=512 seek=" + std::to_string(r.sector) +
           " conv=notrunc status=none");
    }
    return path;
  }
  bool Exists(const std::string& name) const { return ::access(F(name).c_str(), F_OK) == 0; }

  vxtest::TempDir m_dir;
  std::vector<LocalVIMRWBlock*> m_drives;
};

// Opened as a drive, the set is the disk it was made from, read-only; the
// header of each partition's archive is found by where the partition
// starts.
TEST_F(LocalDriveArchive, ASetReadsAsTheDiskItWasMadeFrom) {
  const std::string before = SetDigest();
  LocalVIMRWBlock* drive = Open("disk.qbf", kLocalRWBlockReadOnly);
  ASSERT_NE(drive, nullptr);
  ReadOut(drive, F("out.img"));
  ExpectDiskAs(F("out.img"), F("source.img"));
  EXPECT_EQ(TableOf(F("out.img")).find("start=          63, size=        1953, type=7"), 0u);

  _VIRTUAL_DRIVE_BASIC_INFO info{};
  drive->GetInfo(&info);
  EXPECT_EQ(uint32_t{info.containerType}, uint32_t{VD_CONTAINER_QBF});
  EXPECT_NE(uint32_t{info.flags} & VD_FLAG_READ_ONLY, 0u);
  EXPECT_TRUE(drive->IsReadOnly());
  const std::vector<uint8_t> data(kSector, 0x5A);
  EXPECT_NE(drive->WriteBlocks(100, data.data(), 1), 0u);
  // No image: no files of the drive's own.
  EXPECT_EQ(drive->GetNumberOfFiles(), 0u);
  EXPECT_EQ(drive->GetTotalFileSize(), 0u);

  for (const PartRecord& p : kParts) {
    SCOPED_TRACE(p.start);
    const void* header = reinterpret_cast<const void*>(1);
    ASSERT_EQ(drive->GetRawQbfHeader(p.start, &header), JRV_OK);
    ASSERT_NE(header, nullptr);
    const auto* h = static_cast<const polder::IMGHDR*>(header);
    EXPECT_EQ(std::string(h->magic, 4), "QImg");
    EXPECT_EQ(uint32_t{h->arc_kind}, uint32_t{QBF::kArcPartition});
    // Its handle area is the one this partition's archive was written with.
    const std::vector<uint8_t> handle = qbfarctest::PartHandle(p);
    ASSERT_EQ(uint32_t{h->hdl_size}, handle.size());
    EXPECT_EQ(0, std::memcmp(static_cast<const uint8_t*>(header) + polder::kHeaderFixedBytes,
                             handle.data(), handle.size()));
  }
  // Where no part starts, or the disk archive's first sector: no header.
  for (const uint64_t start : {uint64_t{0}, uint64_t{64}, kDiskSectors}) {
    const void* header = reinterpret_cast<const void*>(1);
    EXPECT_EQ(drive->GetRawQbfHeader(start, &header), JRV_OK) << start;
    EXPECT_EQ(header, nullptr) << start;
  }
  EXPECT_EQ(drive->GetRawQbfHeader(63, nullptr), JRV_E_BAD_PARAMETER);
  Forget(drive);
  EXPECT_EQ(SetDigest(), before);
}

// A difference drive over the set: pending it shows the set and drops
// writes; its Commit writes the VHD child with the link and template
// files beside it, later writes land in the child only, and the child
// opened again reads through the link to the set.
TEST_F(LocalDriveArchive, ADifferenceOverTheSetWritesOnlyItsChild) {
  const std::string before = SetDigest();
  LocalVIMRWBlock* drive = CreateChild();
  ASSERT_NE(drive, nullptr);
  _VIRTUAL_DRIVE_BASIC_INFO info{};
  drive->GetInfo(&info);
  EXPECT_EQ(uint32_t{info.containerType}, uint32_t{VD_CONTAINER_VHD});
  WriteRuns(drive);
  ReadOut(drive, F("pending.img"));
  ExpectDiskAs(F("pending.img"), F("source.img"));
  for (const char* name : {"child.vhd", "child.vhd.ref", "child.vhd.meta"})
    EXPECT_FALSE(Exists(name)) << name;
  EXPECT_EQ(drive->GetNumberOfFiles(), 0u);

  ASSERT_EQ(drive->Commit(), JRV_OK);
  // The image and the link pair beside it.
  EXPECT_EQ(drive->GetNumberOfFiles(), 3u);
  uint64_t bytes = 0;
  for (const char* name : {"child.vhd", "child.vhd.ref", "child.vhd.meta"})
    bytes += std::filesystem::file_size(F(name));
  EXPECT_EQ(drive->GetTotalFileSize(), bytes);
  const void* header = nullptr;
  EXPECT_EQ(drive->GetRawQbfHeader(2016, &header), JRV_OK);
  EXPECT_NE(header, nullptr);
  // The description is the new image's own, its identifier that of the
  // VHD's footer.
  drive->GetInfo(&info);
  EXPECT_EQ(uint32_t{info.containerType}, uint32_t{VD_CONTAINER_VHD});
  const VhdFacts facts = ReadVhd(m_dir, F("child.vhd"));
  EXPECT_EQ(vxtest::HexOf(info.guid, sizeof info.guid), facts.guid);
  WriteRuns(drive);
  Forget(drive);
  EXPECT_EQ(SetDigest(), before);
  bytes = 0;
  for (const char* name : {"child.vhd", "child.vhd.ref", "child.vhd.meta"})
    bytes += std::filesystem::file_size(F(name));

  // The child as qemu-img and the format's own reader see it: a VHD
  // difference of this application's creator, naming the link file.
  const std::string qemu = ShOk("qemu-img info --output=json " + ShellQuote(F("child.vhd")));
  EXPECT_NE(qemu.find("\"format\": \"vpc\""), std::string::npos) << qemu;
  EXPECT_NE(qemu.find("\"virtual-size\": " + std::to_string(kDiskSectors * kSector)),
            std::string::npos)
      << qemu;
  EXPECT_EQ(facts.creator, "twl ");
  EXPECT_EQ(facts.kind, "4");
  EXPECT_EQ(facts.parentName, "child.vhd.ref");
  EXPECT_EQ(facts.parentPath, F("child.vhd.ref"));
  // The link names the set and the template beside it; the template lays
  // out the set's three parts.
  const auto lines = qbftest::ReadWithPython(
      m_dir, {{"link", F("child.vhd.ref")}, {"template", F("child.vhd.meta")}});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"abs_location\": \"" + F("disk.qbf") + "\""), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"abs_meta\": \"" + F("child.vhd.meta") + "\""), std::string::npos)
      << lines[0];
  for (const PartRecord& p : kParts)
    EXPECT_NE(lines[1].find("\"name\": \"part" + std::to_string(p.start) + ".qbf\", \"size\": " +
                            std::to_string(p.size) + ", \"start\": " + std::to_string(p.start)),
              std::string::npos)
        << lines[1].substr(lines[1].find("\"parts\""), 300);
  COmvlLogFile log("VIMError");
  QBF::QbfLink* link = nullptr;
  ASSERT_EQ(QBF::OpenQbfLink(OMVL_GetMemoryManager(), &log, OMVL_GetFileIo(),
                             F("child.vhd.ref").c_str(), &link),
            0u);
  EXPECT_EQ(std::string(link->GetArcPath()), F("disk.qbf"));
  EXPECT_EQ(std::string(link->GetExportPath()), F("child.vhd.meta"));
  link->Destroy();

  // Opened again, the child reads through its link to the set and shows
  // what was written; with one image only it holds no set.
  LocalVIMRWBlock* again = Open("child.vhd", kLocalRWBlockReadOnly);
  ASSERT_NE(again, nullptr);
  ReadOut(again, F("again.img"));
  ExpectDiskAs(F("again.img"), ExpectedDisk());
  EXPECT_EQ(again->GetNumberOfFiles(), 3u);
  EXPECT_EQ(again->GetTotalFileSize(), bytes);
  ASSERT_EQ(again->GetNumberOfParentPaths(), 1u);
  std::vector<char> parent(again->GetParentPath(0, nullptr, 0) + 1, '\0');
  again->GetParentPath(0, parent.data(), static_cast<uint32_t>(parent.size()));
  EXPECT_EQ(std::string(parent.data()), F("child.vhd.ref"));
  LocalVIMRWBlock* alone = Open("child.vhd", kLocalRWBlockReadOnly, 1);
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(alone->GetNumberOfFiles(), 1u);
  EXPECT_EQ(alone->GetRawQbfHeader(2016, &header), JRV_E_NOT_IMPLEMENTED);
  // Told never to read archives, the drive hands the link file to the
  // image library, which knows no format for it.
  const _STUB_FILE_INFO file = HostFile(F("child.vhd"));
  LocalVIMRWBlock* refused = nullptr;
  EXPECT_EQ(OpenLocalRWBlock(&file, kLocalRWBlockReadOnly | kLocalRWBlockNoArchive, 0, nullptr, 0,
                             &refused),
            JRV_E_UNKNOWN_IMAGE_TYPE);
  EXPECT_EQ(Keep(refused), nullptr);
}

// Deleting the drive of a child over a set deletes the child and its link
// pair; the set stays as it was.
TEST_F(LocalDriveArchive, DeletingTheChildLeavesTheSet) {
  const std::string before = SetDigest();
  LocalVIMRWBlock* drive = CreateChild();
  ASSERT_NE(drive, nullptr);
  ASSERT_EQ(drive->Commit(), JRV_OK);
  Forget(drive);
  drive = Open("child.vhd", 0);
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->SetDelete(), JRV_OK);
  Forget(drive);
  for (const char* name : {"child.vhd", "child.vhd.ref", "child.vhd.meta"})
    EXPECT_FALSE(Exists(name)) << name;
  EXPECT_EQ(SetDigest(), before);
  drive = Open("disk.qbf", kLocalRWBlockReadOnly);
  ASSERT_NE(drive, nullptr);
  ReadOut(drive, F("out.img"));
  ExpectDiskAs(F("out.img"), F("source.img"));
}

// A commit that cannot finish leaves none of its files and the drive as it
// was, pending over the set; once the way is clear it commits.
TEST_F(LocalDriveArchive, AFailedCommitLeavesNothingItMade) {
  // Each of the commit's files in turn cannot be made: a folder has its
  // name.
  for (const char* taken : {"child.vhd.meta", "child.vhd.ref", "child.vhd"}) {
    SCOPED_TRACE(taken);
    std::filesystem::create_directory(F(taken));
    LocalVIMRWBlock* drive = CreateChild();
    ASSERT_NE(drive, nullptr);
    const JRV_STATUS rc = drive->Commit();
    EXPECT_NE(rc, JRV_OK);
    EXPECT_TRUE(IsEngineAnswer(rc)) << std::hex << rc;
    EXPECT_EQ(ShOk("cd " + ShellQuote(m_dir.path()) + " && ls -A | grep '^child' || true"),
              std::string(taken) + "\n");
    EXPECT_EQ(drive->GetNumberOfFiles(), 0u);
    ReadOut(drive, F("pending.img"));
    ExpectDiskAs(F("pending.img"), F("source.img"));
    // Once the way is clear the same drive commits.
    std::filesystem::remove(F(taken));
    EXPECT_EQ(drive->Commit(), JRV_OK);
    EXPECT_EQ(drive->GetNumberOfFiles(), 3u);
    Forget(drive);
    ShOk("rm -f " + ShellQuote(F("child.vhd")) + "*");
  }
}

// --- cut and failed writes of the commit ------------------------------------

enum class CommitWork { overTheSet, baseImage };

// A raw base image, the image library's smallest: its creation writes
// little, so that the write of its first sector is among the last.
constexpr uint64_t kRawSectors = 0xA000;

// The file every write of the work goes to, or begins the name of.
const char* WrittenName(CommitWork work) {
  return work == CommitWork::overTheSet ? "child.vhd" : "base.raw";
}

// A drive of `work` made in `dir` and committed; the commit's result.
JRV_STATUS CommitIn(CommitWork work, const std::string& dir) {
  const _STUB_FILE_INFO target = HostFile(dir + "/" + WrittenName(work));
  LocalVIMRWBlock* drive = nullptr;
  JRV_STATUS rc = JRV_OK;
  if (work == CommitWork::overTheSet) {
    const _STUB_FILE_INFO set = HostFile(dir + "/disk.qbf");
    rc = CreateDiffLocalRWBlock(&target, &set, 0, nullptr, 0, &drive);
  } else {
    _VIRTUAL_DRIVE_BASIC_INFO info{};
    info.containerType = VD_CONTAINER_FLAT;
    rc = CreateLocalRWBlock(&target, kRawSectors, kSector, &info, nullptr, 0, &drive);
  }
  if (rc == JRV_OK) rc = drive->Commit();
  if (drive) {
    drive->Close();
    drive->Destroy();
  }
  return rc;
}

// The engine's file service finds its files through the manager.
class LocalDriveArchiveChild : public vxtest::ModelTest {};

// The child run of the cut tests: the commit, its result kept in the file
// "result" for the parent to read (unless the crash shim ends it first).
TEST_F(LocalDriveArchiveChild, RunOfTheCommit) {
  const char* dir = std::getenv("VX_LDARC_DIR");
  const char* work = std::getenv("VX_LDARC_WORK");
  if (!dir || !work) GTEST_SKIP() << "only the cut tests run it";
  const JRV_STATUS rc = CommitIn(static_cast<CommitWork>(std::atoi(work)), dir);
  ASSERT_TRUE(vxtest::WriteFileBytes(std::string(dir) + "/result", std::to_string(rc)));
}

class LocalDriveArchiveCut : public LocalDriveArchive {
 protected:
  void SetUp() override {
    LocalDriveArchive::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_CRASH_SHIM();
    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    m_self = exe;
    m_setDigest = SetDigest();
  }
  int RunChild(CommitWork work, const std::string& mode, uint64_t at) {
    ShOk("rm -f " + ShellQuote(F("result")));
    const std::string command =
        "VX_LDARC_DIR=" + ShellQuote(m_dir.path()) +
        " VX_LDARC_WORK=" + std::to_string(static_cast<int>(work)) +
        " LD_PRELOAD=" + ShellQuote(vxtest::CrashShimPath()) +
        " VX_CRASH_FILE=" + ShellQuote(F(WrittenName(work))) + " VX_CRASH_BY_NAME=prefix" +
        " VX_CRASH_MODE=" + mode + " VX_CRASH_AT=" + std::to_string(at) +
        " VX_CRASH_REPORT=" + ShellQuote(F("writes")) + " " + ShellQuote(m_self) +
        " --gtest_filter=LocalDriveArchiveChild.RunOfTheCommit >/dev/null 2>&1";
    return std::system(command.c_str());
  }
  // The writes of the whole work, counted by the shim.
  uint64_t CountWrites(CommitWork work) {
    EXPECT_EQ(RunChild(work, "count", 0), 0);
    EXPECT_EQ(ChildResult(), std::to_string(JRV_OK));
    ShOk("rm -f " + ShellQuote(F(WrittenName(work))) + "*");
    return std::stoull("0" + ShOk("cat " + ShellQuote(F("writes"))));
  }
  std::string ChildResult() const {
    const auto bytes = vxtest::ReadFileBytes(F("result"));
    return {bytes.begin(), bytes.end()};
  }
  // The files whose names begin with the work's.
  std::string FilesOf(CommitWork work) {
    return ShOk("cd " + ShellQuote(m_dir.path()) + " && ls -A | grep '^" + WrittenName(work) +
                "' || true");
  }
  // A cut commit left the old state (no child; the link pair may have
  // been written) or the whole trio, which reads as the set.
  void JudgeCut() {
    EXPECT_EQ(SetDigest(), m_setDigest);
    if (!Exists("child.vhd")) return;
    const VhdFacts facts = ReadVhd(m_dir, F("child.vhd"));
    EXPECT_EQ(facts.creator, "twl ");
    EXPECT_EQ(facts.parentName, "child.vhd.ref");
    EXPECT_EQ(facts.parentPath, F("child.vhd.ref"));
    const std::string qemu = ShOk("qemu-img info --output=json " + ShellQuote(F("child.vhd")));
    EXPECT_NE(qemu.find("\"format\": \"vpc\""), std::string::npos) << qemu;
    const auto lines = qbftest::ReadWithPython(
        m_dir, {{"link", F("child.vhd.ref")}, {"template", F("child.vhd.meta")}});
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines)
      EXPECT_EQ(line.find("refused"), std::string::npos) << line;
    LocalVIMRWBlock* drive = Open("child.vhd", kLocalRWBlockReadOnly);
    ASSERT_NE(drive, nullptr);
    ReadOut(drive, F("cut.img"));
    ExpectDiskAs(F("cut.img"), F("source.img"));
    Forget(drive);
  }
  // The user makes the child again over whatever the cut left, writes it
  // and finds the writes over the set.
  void CommitAgain() {
    LocalVIMRWBlock* drive = CreateChild();
    ASSERT_NE(drive, nullptr);
    ASSERT_EQ(drive->Commit(), JRV_OK);
    WriteRuns(drive);
    Forget(drive);
    EXPECT_EQ(FilesOf(CommitWork::overTheSet), "child.vhd\nchild.vhd.meta\nchild.vhd.ref\n");
    drive = Open("child.vhd", kLocalRWBlockReadOnly);
    ASSERT_NE(drive, nullptr);
    ReadOut(drive, F("again.img"));
    ExpectDiskAs(F("again.img"), ExpectedDisk());
    Forget(drive);
  }
  void CutAfterEachWrite(bool every);
  void FailEachWrite(CommitWork work, bool every);

  std::string m_self, m_setDigest;
};

void LocalDriveArchiveCut::CutAfterEachWrite(bool every) {
  const uint64_t total = CountWrites(CommitWork::overTheSet);
  ASSERT_GT(total, 0u);
  for (const int64_t cut : vxtest::CutPoints(total, every)) {
    SCOPED_TRACE("cut after " + std::to_string(cut + 1) + " of " + std::to_string(total));
    ShOk("rm -f " + ShellQuote(F("child.vhd")) + "*");
    const int status = RunChild(CommitWork::overTheSet, "kill", static_cast<uint64_t>(cut) + 1);
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 137) << status;
    JudgeCut();
    CommitAgain();
  }
}

// A write of the commit that fails (the disk full, the medium bad) fails
// the commit with an engine code and leaves none of the files it made.
void LocalDriveArchiveCut::FailEachWrite(CommitWork work, bool every) {
  const uint64_t total = CountWrites(work);
  ASSERT_GT(total, 0u);
  for (const int64_t fail : vxtest::CutPoints(total, every)) {
    SCOPED_TRACE("write " + std::to_string(fail + 1) + " of " + std::to_string(total) + " fails");
    EXPECT_EQ(RunChild(work, "eio-forever", static_cast<uint64_t>(fail) + 1), 0);
    const std::string result = ChildResult();
    ASSERT_FALSE(result.empty());
    const auto rc = static_cast<JRV_STATUS>(std::stoul(result));
    EXPECT_NE(rc, JRV_OK);
    EXPECT_TRUE(IsEngineAnswer(rc)) << std::hex << rc;
    EXPECT_EQ(FilesOf(work), "");
    EXPECT_EQ(SetDigest(), m_setDigest);
  }
}

TEST_F(LocalDriveArchiveCut, ACutAtSampledWritesOfACommitLeavesTheOldStateOrTheTrio) {
  CutAfterEachWrite(false);
}
TEST_F(LocalDriveArchiveCut, ACutAtEveryWriteOfACommitLeavesTheOldStateOrTheTrio) {
  CutAfterEachWrite(true);
}
TEST_F(LocalDriveArchiveCut, AFailedWriteOfACommitOverTheSetLeavesNoFile) {
  FailEachWrite(CommitWork::overTheSet, false);
}
TEST_F(LocalDriveArchiveCut, AFailedWriteOfACommitOfABaseLeavesNoFile) {
  FailEachWrite(CommitWork::baseImage, false);
}
TEST_F(LocalDriveArchiveCut, EveryFailedWriteOfACommitLeavesNoFile) {
  FailEachWrite(CommitWork::overTheSet, true);
  FailEachWrite(CommitWork::baseImage, true);
}

}  // namespace localdrivearchive_test
