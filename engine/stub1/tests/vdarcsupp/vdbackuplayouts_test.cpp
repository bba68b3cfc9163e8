// SPDX-License-Identifier: GPL-2.0-or-later
// Action 833 over disks laid out as their systems lay them out, then
// action 835 of each archive disk onto a blank image of the same size.
// Windows puts a GPT disk's ESP at sector 2048, an MSR after it and its
// system volume up to the last usable sector; an MBR disk's last
// partition may end at the disk's last sector. The containers must hold
// every sector of their disks and the copies must take partitions smaller
// than a cylinder and partitions in the last, partial cylinder. Outside tools judge: qemu-img
// checks the containers, sfdisk and sgdisk read the restored tables, ntfsfix and fsck.fat the
// volumes, cmp the raw partitions, the tools of each file system the files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdrestore_fixture.h"
#include "mirel/errorcodes.h"

namespace vdbackuplayouts_test {
namespace {

using namespace vdrestoretest;

enum class Fill { Fat, Ntfs, Random };

struct Part {
  uint64_t start, end;  // sectors, both inside
  const char* type;     // sgdisk type code, or the MBR type byte in hex
  Fill fill;
};

struct DiskLayout {
  const char* name;
  bool gpt;
  uint64_t mib;
  std::vector<Part> parts;
};

// 160 MiB: 327,680 sectors, the last usable one of a GPT 327,646.
constexpr uint64_t kLastUsable = 327646, kLastSector = 131071;

const DiskLayout kLayouts[] = {
    {"Windows GPT: ESP at 2048, MSR, NTFS to the last usable sector",
     true,
     160,
     {{2048, 206847, "EF00", Fill::Fat},
      {206848, 239615, "0C01", Fill::Random},
      {239616, kLastUsable, "0700", Fill::Ntfs}}},
    {"GPT with a 1 MiB partition between two others, free space at the end",
     true,
     160,
     {{2048, 206847, "EF00", Fill::Fat},
      {206848, 208895, "8300", Fill::Random},
      {208896, 323583, "0700", Fill::Ntfs}}},
    {"MBR whose last partition ends at the disk's last sector",
     false,
     64,
     {{2048, 22527, "c", Fill::Fat}, {22528, kLastSector, "7", Fill::Ntfs}}},
    // Windows' recovery partition: the last one, 1 MiB, up to the last
    // usable sector, with the backup table right after it.
    {"GPT whose last partition, 1 MiB, ends at the last usable sector",
     true,
     160,
     {{2048, 206847, "EF00", Fill::Fat},
      {206848, kLastUsable - 2048, "0700", Fill::Ntfs},
      {kLastUsable - 2047, kLastUsable, "2700", Fill::Random}}},
};

uint64_t Sectors(const Part& p) { return p.end - p.start + 1; }

std::string MakeDisk(const DiskLayout& l, const std::string& image, const std::string& files) {
  Shell("rm -f " + ShellQuote(image) + " && truncate -s " + std::to_string(l.mib) + "M " +
        ShellQuote(image));
  if (l.gpt) {
    // Sector alignment: the table must name the rows' sectors as they
    // stand (sgdisk would move a start to the next MiB).
    std::string c = "sgdisk -a 1";
    for (size_t i = 0; i < l.parts.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      c.append(" -n ").append(n).append(":").append(std::to_string(l.parts[i].start));
      c.append(":").append(std::to_string(l.parts[i].end));
      c.append(" -t ").append(n).append(":").append(l.parts[i].type);
    }
    Shell(c + " " + ShellQuote(image) + " >/dev/null");
  } else {
    std::string table = "label: dos\\n";
    for (const Part& p : l.parts)
      table += "start=" + std::to_string(p.start) + ", size=" + std::to_string(Sectors(p)) +
               ", type=" + p.type + "\\n";
    Shell("printf '" + table + "' | sfdisk -q --no-reread --no-tell-kernel " + ShellQuote(image));
  }
  for (const Part& p : l.parts) {
    switch (p.fill) {
      case Fill::Fat:
        Shell(PutFat(image, files, p.start, Sectors(p), "DATA", true));
        break;
      case Fill::Ntfs:
        Shell(PutNtfs(image, files, p.start, Sectors(p)));
        break;
      case Fill::Random:
        Shell("dd if=/dev/urandom of=" + ShellQuote(image) +
              " bs=512 seek=" + std::to_string(p.start) + " count=" + std::to_string(Sectors(p)) +
              " conv=notrunc status=none");
        break;
    }
  }
  return image;
}

class VdBackupLayouts : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("sgdisk", "sfdisk", "mtype", "sha256sum");
  }
  // The planned backup step, then its apply.
  uint32_t Backup(std::vector<uint8_t>& request) {
    const uint64_t step = OpenStep();
    const uint32_t rc =
        stubAct(step, kBackup, request.data(), static_cast<uint32_t>(request.size()));
    if (rc != 0) return rc;
    return stubAct(step, kApply, nullptr, 0);
  }
  std::string Files() {
    std::string files = F("files");
    Shell("rm -rf " + ShellQuote(files));
    Shell(MakeFiles(files));
    return files;
  }
  // Every partition of the restored image against its source: the same
  // bytes for the raw ones, a sound volume with the same files for the
  // others.
  void ExpectSameVolumes(const DiskLayout& l, const std::string& source,
                         const std::string& restored, const std::string& files) {
    for (const Part& p : l.parts) {
      SCOPED_TRACE(p.start);
      switch (p.fill) {
        case Fill::Random:
          EXPECT_TRUE(SameRange(source, restored, p.start, Sectors(p)))
              << vxtest::RunShell("cmp -l -n " + std::to_string(Sectors(p) * 512) +
                                  " --ignore-initial=" + std::to_string(p.start * 512) + ":" +
                                  std::to_string(p.start * 512) + " " + ShellQuote(source) + " " +
                                  ShellQuote(restored) + " | awk 'NR==1{print} END{print $0, NR}'");
          break;
        case Fill::Fat:
          EXPECT_EQ(FsckFat(restored, p.start, Sectors(p)), 0);
          for (const char* f : kFatFiles)
            EXPECT_EQ(Shell("mtype -i " + ShellQuote(restored) + "@@" +
                            std::to_string(p.start * 512) + " ::" + f + " | sha256sum"),
                      Shell("sha256sum < " + ShellQuote(files + "/" + f)))
                << f;
          break;
        case Fill::Ntfs: {
          EXPECT_EQ(NtfsFix(restored, p.start, Sectors(p)), 0);
          const std::string ntfs = Extract(restored, p.start, Sectors(p), "restored.ntfs");
          for (const char* f : kNtfsFiles)
            EXPECT_EQ(Shell("ntfscat " + ShellQuote(ntfs) + " " + f + " | sha256sum"),
                      Shell("sha256sum < " + ShellQuote(files + "/" + f)))
                << f;
          break;
        }
      }
    }
  }
};

TEST_F(VdBackupLayouts, EachLayoutIsBackedUpWholeAndRestoresOntoADiskOfTheSameSize) {
  const std::string files = Files();
  for (const DiskLayout& l : kLayouts) {
    SCOPED_TRACE(l.name);
    const std::string source = MakeDisk(l, F("source.img"), files);
    const std::string folder = F("arcs");
    Shell("rm -rf " + ShellQuote(folder) + " && mkdir -p " + ShellQuote(folder));

    ASSERT_EQ(Start(source), 0u);
    auto request = Request(folder, "Layout", VD_CONTAINER_VMDK, {Disk(0)});
    const uint32_t backup = Backup(request);
    stubDone();
    ASSERT_EQ(backup, 0u) << Shell("cat " + ShellQuote(work_.path()) + "/zid*");

    // The container holds every sector of its disk.
    const std::string container = folder + "/Layout/hdd-0.vmdk";
    EXPECT_EQ(vxtest::RunCommand("qemu-img check -q -f vmdk " + ShellQuote(container)), 0);
    EXPECT_EQ(
        Shell("qemu-img info -f vmdk --output=json " + ShellQuote(container) +
              " | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"virtual-size\"])'"),
        std::to_string(l.mib << 20) + "\n");

    Shell("qemu-img convert -f vmdk -O raw " + ShellQuote(container) + " " +
          ShellQuote(F("c.raw")));
    ExpectSameVolumes(l, source, F("c.raw"), files);
    if (l.gpt) {
      // The container's own table names the source's places, with its
      // backup table after them, and a GPT disk's volumes reach it sector
      // for sector (an MBR disk's FAT boot record gets its place written
      // into it).
      EXPECT_EQ(Layout(F("c.raw")), Layout(source));
      const std::string verified = Shell("sgdisk -v " + ShellQuote(F("c.raw")));
      EXPECT_NE(verified.find("No problems found"), std::string::npos) << verified;
      for (const Part& p : l.parts)
        EXPECT_TRUE(SameRange(source, F("c.raw"), p.start, Sectors(p))) << p.start;
    }
    const std::string target = Blank("target.img", l.mib << 20);
    ASSERT_EQ(Start(target), 0u);
    auto restore =
        RestoreRequest(folder + "/Layout/Layout.qfi", VD_RESTORE_DISKS, {{kMbrDisk}}, {{Disk(0)}});
    const uint32_t restored = PlanAndApply(restore);
    stubDone();
    ASSERT_EQ(restored, 0u) << Shell("cat " + ShellQuote(work_.path()) + "/zid*");

    EXPECT_EQ(l.gpt ? Layout(target) : Places(target), l.gpt ? Layout(source) : Places(source));
    if (l.gpt) {
      const std::string verified = Shell("sgdisk -v " + ShellQuote(target));
      EXPECT_NE(verified.find("No problems found"), std::string::npos) << verified;
    }
    ExpectSameVolumes(l, source, target, files);
    Shell("rm -f " + ShellQuote(work_.path()) + "/zid*");
  }
}

// Three disks in one archive: each gets its container, as large as its
// disk; 850 counts the archive disks that items name (0 and 2: two), and
// those two come back onto blank images of their sizes in one restore.
TEST_F(VdBackupLayouts, AThreeDiskArchiveKeepsEachDiskAndRestoresTwoOfThem) {
  const std::string files = Files();
  const DiskLayout& windows = kLayouts[0];
  const DiskLayout& mbr = kLayouts[2];
  const DiskLayout& small = kLayouts[1];
  const std::vector<std::string> sources = {MakeDisk(windows, F("windows.img"), files),
                                            MakeDisk(mbr, F("mbr.img"), files),
                                            MakeDisk(small, F("small.img"), files)};
  const std::string folder = F("arcs");
  Shell("mkdir -p " + ShellQuote(folder));
  ASSERT_EQ(Start(sources[0] + ":" + sources[1] + ":" + sources[2]), 0u);
  auto request = Request(folder, "Three", VD_CONTAINER_VMDK, {Disk(0), Disk(1), Disk(2)});
  const uint32_t backup = Backup(request);
  stubDone();
  ASSERT_EQ(backup, 0u) << Shell("cat " + ShellQuote(work_.path()) + "/zid*");
  const uint64_t mib[] = {windows.mib, mbr.mib, small.mib};
  for (uint32_t k = 0; k < 3; ++k) {
    const std::string container = folder + "/Three/hdd-" + std::to_string(k) + ".vmdk";
    EXPECT_EQ(vxtest::RunCommand("qemu-img check -q -f vmdk " + ShellQuote(container)), 0) << k;
    EXPECT_EQ(
        Shell("qemu-img info -f vmdk --output=json " + ShellQuote(container) +
              " | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"virtual-size\"])'"),
        std::to_string(mib[k] << 20) + "\n")
        << k;
  }

  const std::string index = folder + "/Three/Three.qfi";
  const std::string first = Blank("first.img", windows.mib << 20);
  const std::string third = Blank("third.img", small.mib << 20);
  ASSERT_EQ(Start(first + ":" + third), 0u);
  struct Count {
    const char* name;
    std::vector<Item> items;
    uint32_t disks;
  } counts[] = {
      {"archive disks 0 and 2", {{0}, {2, 0}}, 2},
      {"no items: the whole archive", {}, 3},
      {"archive disk 1", {{1}}, 1},
  };
  for (const Count& c : counts) {
    SCOPED_TRACE(c.name);
    auto r = RestoreRequest(index, VD_RESTORE_AS_IS, c.items, {});
    ASSERT_EQ(stubAct(0, kChangedDisks, r.data(), static_cast<uint32_t>(r.size())), 0u);
    EXPECT_EQ(le::get<uint32_t>(r.data() + 2118), c.disks);
  }
  auto restore = RestoreRequest(index, VD_RESTORE_DISKS, {{0}, {2}}, {{Disk(0)}, {Disk(1)}});
  const uint32_t restored = PlanAndApply(restore);
  stubDone();
  ASSERT_EQ(restored, 0u) << Shell("cat " + ShellQuote(work_.path()) + "/zid*");
  EXPECT_EQ(Layout(first), Layout(sources[0]));
  EXPECT_EQ(Layout(third), Layout(sources[2]));
  ExpectSameVolumes(windows, sources[0], first, files);
  ExpectSameVolumes(small, sources[2], third, files);
}

}  // namespace
}  // namespace vdbackuplayouts_test
