// SPDX-License-Identifier: GPL-2.0-or-later
// A whole-disk backup (274) of a disk the outside tools laid out, opened
// again as a disk (OpenLocalRWBlock): an MBR disk and a Mac-laid-out GPT
// disk, their NTFS and FAT32 volumes with free clusters the backup did not
// store. Every sector of the set reads, the free ones as zeros, and each
// partition where the set's own table puts it (sfdisk reads it) holds the
// source's volume byte for byte: ntfsfix and fsck.fat find it clean,
// ntfscat and mtype read the fixture's files out of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actcodes.h"
#include "engine/api/stubfileinfo.h"
#include "engine/stub1/tests/arc/diskarc_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/vdrive/localvimrwblock.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace archivesetdisk_e2e_test {
namespace {

using namespace diskarc;
using vxscan::Sh;

constexpr uint32_t kBackup = Code(ActCode::backup);
constexpr uint32_t kChunk = 2048;

// One partition as `sfdisk -d` prints it.
struct Entry {
  uint64_t start = 0, size = 0;
};

std::vector<Entry> SfdiskEntries(const std::string& image) {
  std::vector<Entry> entries;
  std::istringstream in(Sh("sfdisk -d " + Q(image)));
  for (std::string line; std::getline(in, line);) {
    const size_t s = line.find("start=");
    const size_t z = line.find("size=");
    if (s == std::string::npos || z == std::string::npos) continue;
    // An extended partition holds no volume of its own.
    if (std::regex_search(line, std::regex("type=(5|f|85)(,|$)"))) continue;
    entries.push_back({std::stoull(line.substr(s + 6)), std::stoull(line.substr(z + 5))});
  }
  return entries;
}

class ArchiveSetDisk : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkntfs", "ntfscp", "ntfscat", "ntfsfix", "mcopy", "mtype", "fsck.fat", "cmp",
                  "sfdisk", "sgdisk");
    ASSERT_EQ(MadeDisks(&cache_), "");
    for (const char* name : {"mbr.img", "mac.img"})
      Sh("cp --sparse=always " + Q(cache_ + "/" + name) + " " + Q(work_.file(name)));
    ::setenv("XDG_STATE_HOME", work_.file("state").c_str(), 1);
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    EngineTest::TearDown();
  }
  std::string File(const std::string& name) { return work_.file(name); }

  // 274 of the only disk of `image` into `archive`, the engine stopped
  // after it.
  void BackUp(const std::string& image, const std::string& archive) {
    ASSERT_EQ(Start(File(image)), 0u);
    std::vector<uint8_t> b = ActionBackupBlock(File(archive), Disk(0));
    CBaseObj::m_writeEnable = 1;
    ASSERT_EQ(stubAct(0, kBackup, b.data(), static_cast<uint32_t>(b.size())), 0u) << archive;
    CBaseObj::m_writeEnable = 0;
    ASSERT_EQ(stubDone(), 0u);
  }

  // The set opened as a disk and read whole into `out`, in chunks; the
  // chunks whose read failed in `failed`.
  void ReadSet(const std::string& archive, const std::string& out, std::vector<uint64_t>* failed) {
    _STUB_FILE_INFO file{};
    file.kind = SFI_HOST_PATH;
    std::strncpy(file.path, File(archive).c_str(), sizeof file.path - 1);
    // The drive reads through the engine's services, as the host's
    // opening of a set does.
    ASSERT_EQ(Start(""), 0u);
    LocalVIMRWBlock* drive = nullptr;
    ASSERT_EQ(OpenLocalRWBlock(&file, kLocalRWBlockReadOnly, 0, nullptr, 0, &drive), JRV_OK)
        << Sh("ls -l " + Q(work_.path()));
    ASSERT_NE(drive, nullptr) << Sh("ls -l " + Q(work_.path()));
    const uint64_t blocks = drive->GetNumberOfBlocks();
    std::vector<uint8_t> all(blocks * 512, 0);
    for (uint64_t at = 0; at < blocks; at += kChunk) {
      const auto n = static_cast<uint32_t>(std::min<uint64_t>(kChunk, blocks - at));
      if (drive->ReadBlocks(at, all.data() + at * 512, n) != 0) failed->push_back(at);
    }
    drive->Close();
    drive->Destroy();
    ASSERT_EQ(stubDone(), 0u);
    ASSERT_TRUE(vxtest::WriteFileBytes(out, all));
  }

  std::string Window(const std::string& image, uint64_t start, uint64_t sectors,
                     const std::string& name) {
    Sh("dd if=" + Q(image) + " of=" + Q(File(name)) + " bs=1M iflag=skip_bytes,count_bytes skip=" +
       std::to_string(start * 512) + " count=" + std::to_string(sectors * 512) + " status=none");
    return File(name);
  }

  std::string cache_;
};

struct SetCase {
  const char* image;
  // What each partition of the source holds, in table order.
  std::vector<const char*> volumes;
};

const SetCase kSets[] = {
    {"mbr.img", {"ntfs", "fat", "raw", "raw"}},
    {"mac.img", {"fat", "ntfs"}},
};

// Every sector of the set reads, and every partition the set shows is the
// source's volume: the free clusters read as the zeros the source holds
// there, the NTFS backup boot sector at the volume's end included.
TEST_F(ArchiveSetDisk, EveryPartitionOfTheSetReadsAsTheSourcesVolume) {
  for (const SetCase& c : kSets) {
    SCOPED_TRACE(c.image);
    const std::string name(c.image, std::strlen(c.image) - 4);
    const std::string archive = name + ".qbf";
    BackUp(c.image, archive);
    std::vector<uint64_t> failed;
    const std::string out = File(name + ".out");
    ReadSet(archive, out, &failed);
    EXPECT_TRUE(failed.empty()) << failed.size() << " chunks failed, the first at sector "
                                << failed.front();
    const std::vector<Entry> source = SfdiskEntries(File(c.image));
    const std::vector<Entry> shown = SfdiskEntries(out);
    ASSERT_EQ(source.size(), c.volumes.size());
    // Each source partition against the next one the set shows that can
    // hold it (the set's own placement is not judged here).
    size_t next = 0;
    for (size_t i = 0; i < source.size(); ++i) {
      SCOPED_TRACE(i);
      while (next < shown.size() && shown[next].size < source[i].size) ++next;
      ASSERT_LT(next, shown.size()) << Sh("sfdisk -d " + Q(out));
      const Entry at = shown[next++];
      const std::string want = Window(File(c.image), source[i].start, source[i].size, "want.vol");
      const std::string got = Window(out, at.start, source[i].size, "got.vol");
      int st = 0;
      std::string said = Sh("cmp " + Q(want) + " " + Q(got), &st);
      EXPECT_EQ(st, 0) << said;
      const std::string kind = c.volumes[i];
      if (kind == "ntfs") {
        said = Sh("ntfsfix -n " + Q(got), &st);
        EXPECT_EQ(st, 0) << said;
        // The backup boot sector, the volume's last sector, is the first's.
        said = Sh("cmp -n 512 " + Q(got) + " " + Q(got) + " 0 " +
                      std::to_string((source[i].size - 1) * 512),
                  &st);
        EXPECT_EQ(st, 0) << said;
        said = Sh("ntfscat " + Q(got) + " /n.bin | cmp - " + Q(cache_ + "/" + c.image + ".d/n.bin"),
                  &st);
        EXPECT_EQ(st, 0) << said;
      } else if (kind == "fat") {
        said = Sh("fsck.fat -n " + Q(got), &st);
        EXPECT_EQ(st, 0) << said;
        said =
            Sh("mtype -i " + Q(got) + " ::/f.bin | cmp - " + Q(cache_ + "/" + c.image + ".d/f.bin"),
               &st);
        EXPECT_EQ(st, 0) << said;
      }
    }
  }
}

// What sfdisk says of a disk's table, the image's own name left out.
std::string TableDump(const std::string& image) {
  return Sh("sfdisk -d " + Q(image) + " | grep -v '^device:' | sed 's|^[^ ]* :|:|'");
}
// What sgdisk says of the table and of each of its partitions.
std::string GptDump(const std::string& image, size_t partitions) {
  std::string all = Sh("sgdisk -p " + Q(image) + " | grep -v '^Disk " + image + "'");
  for (size_t i = 1; i <= partitions; ++i)
    all += Sh("sgdisk -i " + std::to_string(i) + " " + Q(image));
  return all;
}

// Opened as a disk, the set shows the source's layout, the same at every
// open: every start, size, type, flag, name and identifier as sfdisk and
// sgdisk read them on the source, and sector 0 (boot code, disk
// signature, the MBR's entries) byte for byte.
TEST_F(ArchiveSetDisk, TheSetShowsTheSourcesLayoutAtEveryOpen) {
  // The Mac disk once more as Windows leaves it beside macOS: a hybrid MBR
  // (sgdisk's) with boot code and a disk signature in front of it.
  Sh("cp --sparse=always " + Q(File("mac.img")) + " " + Q(File("hyb.img")));
  int made = 0;
  const std::string out = Sh("sgdisk -h 2 " + Q(File("hyb.img")) +
                                 " && head -c 444 /dev/urandom | dd of=" + Q(File("hyb.img")) +
                                 " conv=notrunc status=none",
                             &made);
  ASSERT_EQ(made, 0) << out;
  std::vector<SetCase> cases(std::begin(kSets), std::end(kSets));
  cases.push_back({"hyb.img", {"fat", "ntfs"}});
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string name(c.image, std::strlen(c.image) - 4);
    BackUp(c.image, name + ".qbf");
    std::vector<uint64_t> failed;
    const std::string first = File(name + ".1"), second = File(name + ".2");
    ReadSet(name + ".qbf", first, &failed);
    ReadSet(name + ".qbf", second, &failed);
    const std::string source = File(c.image);
    EXPECT_EQ(TableDump(first), TableDump(source));
    EXPECT_EQ(TableDump(second), TableDump(source));
    int st = 0;
    std::string said = Sh("cmp -n 512 " + Q(first) + " " + Q(source), &st);
    EXPECT_EQ(st, 0) << said;
    if (name != "mbr") {
      EXPECT_EQ(GptDump(first, c.volumes.size()), GptDump(source, c.volumes.size()));
      said = Sh("sgdisk -v " + Q(first));
      EXPECT_NE(said.find("No problems found"), std::string::npos) << said;
    }
  }
}

}  // namespace
}  // namespace archivesetdisk_e2e_test
