// SPDX-License-Identifier: GPL-2.0-or-later
// The disk's identity through backups into virtual disk containers (833)
// and restores from them (835): EFI boot entries and Windows' boot
// records name a disk and its partitions by the MBR signature or the GPT
// disk GUID and by the partitions' GUIDs, and a Mac's disk utility shows
// the GPT names. A Mac-laid GPT disk made by sgdisk (EFI at 40, named,
// with attribute flags) and an MBR disk made by sfdisk (a signature, a
// FAT32 partition typed 0x0C and active, a logical NTFS partition) are
// backed up into each container kind; qemu-img converts the containers
// to raw, and sgdisk -i and sfdisk -d judge them, and the disks restored
// from them, against the source.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdrive.h"
#include "engine/api/questioncodes.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdrestore_fixture.h"
#include "engine/stub1/tests/windemo.h"
#include "testsupport/command.h"
#include "testsupport/treepaths.h"

namespace vdidentity_e2e_test {
namespace {

using namespace vdrestoretest;

constexpr uint64_t kDiskBytes = 64u << 20;

// The Mac disk: the EFI system partition at 40 (FAT), "Macintosh HD"
// (HFS+) and "BOOTCAMP" (NTFS); the EFI partition required by the
// platform, the Mac partition legacy-bootable.
constexpr uint64_t kEfi = 40, kEfiEnd = 32807, kMac = 32808, kMacEnd = 73767, kCamp = 73768,
                   kCampEnd = 131038;

std::string MakeMacDisk(const std::string& image) {
  const std::string q = ShellQuote(image);
  Shell("rm -f " + q + " && truncate -s " + std::to_string(kDiskBytes) + " " + q +
        " && sgdisk -a 8 -n 1:" + std::to_string(kEfi) + ":" + std::to_string(kEfiEnd) +
        " -t 1:EF00 -c '1:EFI System Partition' -A 1:set:0 -n 2:" + std::to_string(kMac) + ":" +
        std::to_string(kMacEnd) + " -t 2:AF00 -c '2:Macintosh HD' -A 2:set:2 -n 3:" +
        std::to_string(kCamp) + ":" + std::to_string(kCampEnd) + " -t 3:0700 -c 3:BOOTCAMP " + q +
        " >/dev/null && " + PutFat(image, "", kEfi, kEfiEnd + 1 - kEfi, "EFI", false) + " && " +
        PutNtfs(image, SourceDisks().files, kCamp, kCampEnd + 1 - kCamp));
  EXPECT_EQ(vxscan::FormatHfs(image, kMac, kMacEnd + 1 - kMac, u"Macintosh HD"), 0u);
  return image;
}

// The MBR disk: FAT32 typed 0x0C and active, an extended partition with a
// logical NTFS partition, free room after it.
constexpr uint64_t kFat = 2048, kFatSize = 81920, kExt = 83968, kExtSize = 45056, kLogical = 86016,
                   kLogicalSize = 40960;

std::string MakeMbrDisk(const std::string& image) {
  const std::string q = ShellQuote(image);
  Shell(
      "rm -f " + q + " && truncate -s " + std::to_string(kDiskBytes) + " " + q +
      " && printf 'label: dos\\nlabel-id: 0x1d2c3b4a\\nstart=" + std::to_string(kFat) +
      ", size=" + std::to_string(kFatSize) + ", type=c, bootable\\nstart=" + std::to_string(kExt) +
      ", size=" + std::to_string(kExtSize) + ", type=5\\nstart=" + std::to_string(kLogical) +
      ", size=" + std::to_string(kLogicalSize) +
      ", type=7\\n' | sfdisk -q --no-reread --no-tell-kernel " + q + " && mkfs.fat -F 32 -s 1 " +
      "-n WINDATA --offset " + std::to_string(kFat) + " " + q + " " + std::to_string(kFatSize / 2) +
      " >/dev/null 2>&1 && " + PutNtfs(image, SourceDisks().files, kLogical, kLogicalSize));
  return image;
}

// What identifies a GPT disk and its partitions to sgdisk: the disk GUID
// and each partition's `sgdisk -i` (type and unique GUIDs, place, flags,
// name).
std::string GptIdentity(const std::string& image) {
  std::string out = Shell("sgdisk -p " + ShellQuote(image) + " | grep '^Disk identifier'");
  for (int i = 1; i <= 3; ++i)
    out += Shell("sgdisk -i " + std::to_string(i) + " " + ShellQuote(image));
  return out;
}

// What sfdisk says of an MBR table, but the image's own name: the
// signature and each partition's place, type and active flag. The
// extended partition only shows that there is one (the copier fits it to
// the logical partitions it holds).
std::string MbrIdentity(const std::string& image) {
  return Shell(
      "sfdisk -d " + ShellQuote(image) +
      " 2>&1 | grep -v -e '^device:' -e '^omitting empty' -e 'type=5' | sed -e 's|^[^ ]* :|:|'");
}

struct Style {
  const char* name;
  std::string (*make)(const std::string&);
  std::string (*identity)(const std::string&);
  std::vector<uint64_t> volumes;  // where each volume starts
};
const Style kStyles[] = {{"mac", &MakeMacDisk, &GptIdentity, {kEfi, kMac, kCamp}},
                         {"mbr", &MakeMbrDisk, &MbrIdentity, {kFat, kLogical}}};

class VdIdentity : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("sgdisk", "sfdisk", "qemu-img");
    ASSERT_EQ(SourceDisks().error, "");
  }
  // The disk at `image` backed up whole into folder/name by 833, the
  // engine started on it alone; the archive's index file.
  std::string BackUp(const std::string& image, const Format& f, const std::string& name) {
    const std::string folder = F(std::string("arcs-") + f.ext);
    Shell("mkdir -p " + ShellQuote(folder));
    EXPECT_EQ(Start(image), 0u);
    auto request = Request(folder, name, f.type, {Disk(0)});
    const uint64_t step = OpenStep();
    EXPECT_EQ(stubAct(step, kBackup, request.data(), static_cast<uint32_t>(request.size())), 0u);
    EXPECT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
    stubDone();
    return folder + "/" + name + "/" + name + ".qfi";
  }
  // The container of a one-disk archive as a raw image, by qemu-img.
  std::string Raw(const Format& f, const std::string& index) {
    const std::string container = index.substr(0, index.rfind('/')) + "/hdd-0." + f.ext;
    std::string raw = container + ".raw";
    Shell("qemu-img convert -f " + std::string(f.qemu) + " -O raw " + ShellQuote(container) + " " +
          ShellQuote(raw));
    return raw;
  }
  // The archive's disk restored whole onto the engine's disk `target` of
  // the disks `disks` (joined by ':'); the host agrees to overwrite a
  // target that holds an active partition.
  void Restore(const std::string& index, const std::string& disks, uint32_t target) {
    ExternCritAns = [](uint32_t code, void*) -> int32_t { return code == CRITANS_WARNING ? 1 : 0; };
    ASSERT_EQ(Start(disks), 0u);
    auto request = RestoreRequest(index, VD_RESTORE_DISKS, {{kMbrDisk}}, {{Disk(target)}});
    uint32_t planned = 1;
    EXPECT_EQ(PlanAndApply(request, &planned), 0u);
    EXPECT_EQ(planned, 0u);
    stubDone();
  }
};

// The backup into each container kind holds the source's disk GUID or
// signature and every partition's GUIDs, type, name and flags.
TEST_F(VdIdentity, AContainerBackupHoldsTheDisksIdentity) {
  for (const Style& s : kStyles)
    for (const Format& f : kFormats) {
      if (!f.qemu) continue;
      SCOPED_TRACE(std::string(s.name) + " into " + f.name);
      const std::string source = s.make(F(std::string(s.name) + "-" + f.ext + ".img"));
      const std::string identity = s.identity(source);
      const std::string index = BackUp(source, f, s.name);
      EXPECT_EQ(s.identity(Raw(f, index)), identity);
      EXPECT_EQ(s.identity(source), identity) << "the source is only read";
    }
}

// A restore while the original disk is gone, onto a blank disk and onto a
// disk of the same layout, writes the source's identity; every container
// kind is read back by the restore (QVHD has no outside reader).
TEST_F(VdIdentity, ARestoreWithTheOriginalGoneWritesTheSourcesIdentity) {
  for (const Style& s : kStyles)
    for (const Format& f : kFormats) {
      SCOPED_TRACE(std::string(s.name) + " from " + f.name);
      const std::string source = s.make(F(std::string(s.name) + "-" + f.ext + ".img"));
      const std::string identity = s.identity(source);
      const std::string index = BackUp(source, f, s.name);
      const std::string blank = Blank(std::string(s.name) + "-" + f.ext + "-blank.img", kDiskBytes);
      Restore(index, blank, 0);
      EXPECT_EQ(s.identity(blank), identity);
      // The source itself, the first MiB of each volume zeroed, stands for
      // a disk of the same layout.
      for (const uint64_t start : s.volumes)
        Shell("dd if=/dev/zero of=" + ShellQuote(source) +
              " bs=512 count=2048 seek=" + std::to_string(start) + " conv=notrunc status=none");
      Restore(index, source, 0);
      EXPECT_EQ(s.identity(source), identity);
    }
}

// The identifiers of a GPT disk's `sgdisk -i` text or an MBR disk's
// `sfdisk -d` text, one a line: the disk GUID and the partitions' unique
// GUIDs, or the signature.
std::vector<std::string> Identifiers(const std::string& identity) {
  std::vector<std::string> ids;
  std::istringstream in(identity);
  for (std::string line; std::getline(in, line);)
    for (const char* key : {"Disk identifier (GUID): ", "Partition unique GUID: ", "label-id: "})
      if (line.rfind(key, 0) == 0) ids.push_back(line.substr(std::strlen(key)));
  return ids;
}

// The identity text without its identifiers.
std::string WithoutIdentifiers(const std::string& identity) {
  std::string out;
  std::istringstream in(identity);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Disk identifier", 0) != 0 && line.rfind("Partition unique GUID", 0) != 0 &&
        line.rfind("label-id", 0) != 0)
      out += line + "\n";
  return out;
}

// A GUID as sgdisk writes it is a random one of RFC 4122: version 4, the
// variant 10.
bool IsVersion4(const std::string& guid) {
  return guid.size() == 36 && guid[14] == '4' && std::strchr("89AB", guid[19]) != nullptr;
}

// A restore beside the original disk: two disks of one machine may not
// share identifiers, so the restored disk gets new ones (random GUIDs of
// RFC 4122, a signature of its own), and keeps its partitions' places,
// types, names and flags.
TEST_F(VdIdentity, ARestoreBesideTheOriginalGetsNewIdentifiersAndKeepsTheRest) {
  for (const Style& s : kStyles) {
    SCOPED_TRACE(s.name);
    const std::string source = s.make(F(std::string(s.name) + ".img"));
    const std::string identity = s.identity(source);
    const std::string index = BackUp(source, kFormats[0], s.name);
    const std::string blank = Blank(std::string(s.name) + "-beside.img", kDiskBytes);
    Restore(index, std::string(source).append(":").append(blank), 1);
    const std::string restored = s.identity(blank);
    EXPECT_EQ(WithoutIdentifiers(restored), WithoutIdentifiers(identity));
    const std::vector<std::string> before = Identifiers(identity), after = Identifiers(restored);
    ASSERT_EQ(after.size(), before.size()) << restored;
    for (size_t i = 0; i < after.size(); ++i) {
      EXPECT_NE(after[i], before[i]);
      if (s.make == &MakeMacDisk) {
        EXPECT_TRUE(IsVersion4(after[i])) << after[i];
      }
    }
    EXPECT_NE(after.front(), "0x00000000");
    EXPECT_EQ(s.identity(source), identity) << "the original is only read";
  }
}

// The Windows records of the demo disk's installation on a restore beside
// the original: the restored disk has new identifiers, so its registry's
// mount entries and its boot store are corrected to name them, as after a
// redistribution; check_windows_records.py reads them with hivexget (the
// disk signature and offset of a disk started through its hybrid MBR, the
// disk's and the partition's GUIDs of a GPT disk alone).
TEST_F(VdIdentity, ARestoreBesideTheOriginalNamesItsNewIdentifiersInTheWindowsRecords) {
  VX_NEED_TOOLS("hivexget", "hivexregedit", "ntfscat", "ntfsfix", "mcopy", "fsck.fat", "python3",
                "flock");
  struct Case {
    const char* name;
    const char* options;  // of make_fixture.sh
    const char* judge;    // of check_windows_records.py
  };
  const Case cases[] = {{"bios", "", ""}, {"uefi", "--hybrid none", " --gpt"}};
  const std::string check = vxtest::SourceDir() + "/tools/fixtures/check_windows_records.py";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = F(std::string(c.name) + "-windows.img");
    ASSERT_EQ(vxscan::MakeWindowsDemo(c.options, source), "");
    const std::string index = BackUp(source, kFormats[0], c.name);
    const std::string restored = Blank(std::string(c.name) + "-restored.img", 192u << 20);
    Restore(index, std::string(source).append(":").append(restored), 1);
    // New identifiers: the partition's GUID and the disk signature of the
    // (hybrid or protective) MBR.
    const vxscan::WindowsPlace was = vxscan::ReadWindowsPlace(source),
                               now = vxscan::ReadWindowsPlace(restored);
    ASSERT_EQ(now.first, was.first);
    ASSERT_NE(now.guid, was.guid);
    if (!*c.judge) {
      ASSERT_NE(now.signature, was.signature);
    }
    std::string said;
    EXPECT_EQ(vxtest::RunCommand(ShellQuote(check) + " " + ShellQuote(restored) + c.judge, &said),
              0)
        << said;
    EXPECT_EQ(vxtest::RunCommand(ShellQuote(check) + " " + ShellQuote(source) + c.judge +
                                     (*c.judge ? "" : " --untouched"),
                                 &said),
              0)
        << "the original is only read\n"
        << said;
  }
}

}  // namespace
}  // namespace vdidentity_e2e_test
