// SPDX-License-Identifier: GPL-2.0-or-later
// Action 835 end to end, from a real archive of two disks made by action
// 833: whole disks onto blank images, a partition as it is onto the disk
// it came from, one partition onto another and its files into a folder.
// The outside tools judge the targets: sfdisk reads their tables, cmp
// compares the partition ranges with the sources, fsck.fat and ntfsfix
// check the volumes, mtools and diff compare the files. A target too small
// is refused before a byte of it is written; 850 and 851 count what a
// restore touches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdarc.h"
#include "engine/api/actblocks_vdarcinfo.h"
#include "engine/api/actcodes.h"
#include "engine/api/questioncodes.h"
#include "engine/stub1/tests/vdarcsupp/vdrestore_fixture.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_restore.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/treepaths.h"

namespace vdrestore_e2e_test {
namespace {

using namespace vdrestoretest;

class VdRestoreE2e : public RestoreTest {};

// The archive disk onto a blank image: it gets its source's layout and
// its partitions' bytes.
TEST_F(VdRestoreE2e, ADiskRestoredOntoABlankImageGetsTheSourcesLayoutAndVolumes) {
  const Archive& a = Archived();
  ASSERT_EQ(a.error, "");
  const std::string target = Blank("target.img", 32u << 20);
  ASSERT_EQ(Start(target), 0u);
  auto request = RestoreRequest(a.index, VD_RESTORE_DISKS, {{kMbrDisk}}, {{Disk(0)}});
  uint32_t planned = 1;
  ASSERT_EQ(PlanAndApply(request, &planned), 0u);
  EXPECT_EQ(planned, 0u);
  stubDone();
  EXPECT_EQ(Places(target), Places(a.mbr));
  EXPECT_EQ(FsckFat(target, kMbrFat, kMbrFatSize), 0);
  EXPECT_EQ(vxtest::RunCommand("diff -r " + ShellQuote(FatFiles(a.mbr, kMbrFat, "source")) + " " +
                               ShellQuote(FatFiles(target, kMbrFat, "restored"))),
            0);
  EXPECT_EQ(NtfsFix(target, kMbrNtfs, kMbrNtfsSize), 0);
  // The NTFS files read back as they were put in.
  const std::string ntfs = Extract(target, kMbrNtfs, kMbrNtfsSize, "restored.ntfs");
  for (const char* f : kNtfsFiles)
    EXPECT_EQ(Shell("ntfscat " + ShellQuote(ntfs) + " " + f + " | sha256sum"),
              Shell("sha256sum < " + ShellQuote(a.files + "/" + f)))
        << f;
}

// A partition of the source wiped with zeros comes back as it was, at its
// place, and the rest of the disk is untouched.
TEST_F(VdRestoreE2e, AsIsAfterZeroingAPartitionGivesItsBytesBack) {
  const Archive& a = Archived();
  ASSERT_EQ(a.error, "");
  const std::string mbr = CopyOf(a.mbr, "mbr.img");
  Shell("dd if=/dev/zero of=" + ShellQuote(mbr) + " bs=512 seek=" + std::to_string(kMbrFat) +
        " count=" + std::to_string(kMbrFatSize) + " conv=notrunc status=none");
  ASSERT_FALSE(SameRange(mbr, a.mbr, kMbrFat, kMbrFatSize));
  ASSERT_EQ(Start(mbr), 0u);
  auto request = RestoreRequest(a.index, VD_RESTORE_AS_IS, {{kMbrDisk, kMbrFatIndex}}, {});
  ASSERT_EQ(PlanAndApply(request), 0u);
  stubDone();
  EXPECT_EQ(Places(mbr), Places(a.mbr));
  EXPECT_EQ(vxtest::RunCommand("diff -r " + ShellQuote(FatFiles(a.mbr, kMbrFat, "source")) + " " +
                               ShellQuote(FatFiles(mbr, kMbrFat, "restored"))),
            0);
  EXPECT_TRUE(SameRange(mbr, a.mbr, kMbrNtfs, kMbrNtfsSize));
  EXPECT_EQ(FsckFat(mbr, kMbrFat, kMbrFatSize), 0);
}

// The files of an archive partition into a folder: no disk is named, the
// folder receives what the source's volume holds.
TEST_F(VdRestoreE2e, AFileLevelRestoreIntoAFolderGivesTheSourcesFiles) {
  const Archive& a = Archived();
  ASSERT_EQ(a.error, "");
  const std::string other = Blank("other.img", 8u << 20);
  const std::string folder = F("into");
  Shell("mkdir -p " + ShellQuote(folder));
  ASSERT_EQ(Start(other), 0u);
  auto request = RestoreRequest(a.index, VD_RESTORE_PARTITION,
                                {{kMbrDisk, kMbrFatIndex, VD_ITEM_FILE_LEVEL}}, {{0, folder}});
  ASSERT_EQ(PlanAndApply(request), 0u);
  stubDone();
  const std::string source = FatFiles(a.mbr, kMbrFat, "source");
  EXPECT_EQ(vxtest::RunCommand("diff -r " + ShellQuote(source) + " " + ShellQuote(folder)), 0)
      << Shell("ls -lR " + ShellQuote(folder));
  EXPECT_EQ(Shell("cmp " + ShellQuote(other) + " /dev/zero -n " + std::to_string(8u << 20) +
                  " && echo zero"),
            "zero\n");
}

// A target disk one sector smaller than the archived disk is refused while
// the step is planned, with a code and a log line that say so: not a byte
// of it is written.
TEST_F(VdRestoreE2e, ATargetOneSectorShortIsRefusedBeforeAnythingIsWritten) {
  const Archive& a = Archived();
  ASSERT_EQ(a.error, "");
  const uint64_t bytes = (32u << 20) - 512;
  const std::string target = Blank("short.img", bytes);
  ASSERT_EQ(Start(target), 0u);
  auto request = RestoreRequest(a.index, VD_RESTORE_DISKS, {{kMbrDisk}}, {{Disk(0)}});
  uint32_t planned = 0;
  vxtest::RunShell("rm -f " + ShellQuote(work_.path()) + "/zid*");
  EXPECT_NE(PlanAndApply(request, &planned), 0u);
  EXPECT_EQ(planned, JRV_E_TARGET_DISK_SMALLER);
  EXPECT_NE(vxtest::RunShell("cat " + ShellQuote(work_.path()) + "/zid*")
                .find(" is 1 sectors smaller than the backup's disk 0\n"),
            std::string::npos);
  stubDone();
  EXPECT_EQ(Shell("cmp " + ShellQuote(target) + " /dev/zero -n " + std::to_string(bytes) +
                  " && echo zero"),
            "zero\n");
}

// A copy of the archive in the test's folder, to be damaged.
class VdRestoreDamaged : public RestoreTest {
 protected:
  std::string CopyArchive() {
    const Archive& a = Archived();
    EXPECT_EQ(a.error, "");
    Shell("cp -a " + ShellQuote(a.dir + "/arcs") + " " + ShellQuote(F("arcs")));
    return F("arcs/Full/Full.qfi");
  }
  std::string TaskLog() { return Shell("cat " + ShellQuote(work_.path()) + "/zid*"); }
  // The archive of the same disk into containers of `type`, in the test's
  // folder.
  std::string CopyArchiveOf(uint32_t type) {
    const std::string kind = type == VD_CONTAINER_QVHD ? "qvhd" : "vhdx";
    const vxtest::CachedFolder& made =
        CachedBackups("vdrestore-" + kind, {"mbr.img"}, {{"Full", type, 1}});
    EXPECT_EQ(made.error, "");
    Shell("cp -a " + ShellQuote(made.path + "/arcs") + " " + ShellQuote(F(kind + "arcs")));
    return F(kind + "arcs/Full/Full.qfi");
  }
  std::string CopyQvhdArchive() { return CopyArchiveOf(VD_CONTAINER_QVHD); }
  // The check (863) of the damaged archive fails with `code` and the task
  // log says `named`; a restore onto a blank image is refused the same way
  // while it is planned, and the image stays all zeros.
  void ExpectFoundBeforeAWrite(const std::string& index, uint32_t code, const std::string& named) {
    const uint64_t bytes = 32u << 20;
    const std::string target = Blank("target.img", bytes);
    ASSERT_EQ(Start(target), 0u);
    std::vector<uint8_t> selector(sizeof(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR), 0);
    auto* s = reinterpret_cast<_VIRTUAL_DRIVES_ARCHIVE_SELECTOR*>(selector.data());
    s->file.kind = SFI_HOST_PATH;
    std::strncpy(s->file.path, index.c_str(), sizeof s->file.path - 1);
    Shell("rm -f " + ShellQuote(work_.path()) + "/zid*");
    EXPECT_EQ(stubAct(0, Code(ActCode::checkVirtualDrivesArchiveIntegrity), selector.data(),
                      static_cast<uint32_t>(selector.size())),
              code);
    EXPECT_NE(TaskLog().find(named), std::string::npos) << TaskLog();
    Shell("rm -f " + ShellQuote(work_.path()) + "/zid*");
    auto request = RestoreRequest(index, VD_RESTORE_DISKS, {{kMbrDisk}}, {{Disk(0)}});
    uint32_t planned = 0;
    EXPECT_EQ(PlanAndApply(request, &planned), code);
    EXPECT_EQ(planned, code);
    stubDone();
    EXPECT_NE(TaskLog().find(named), std::string::npos) << TaskLog();
    EXPECT_EQ(Shell("cmp " + ShellQuote(target) + " /dev/zero -n " + std::to_string(bytes) +
                    " && echo zero"),
              "zero\n");
  }
};

// One byte of the index's reference record damaged: found, with the index
// named and the damaged record's place. Before, the lookup by tag passed
// over the damaged record, so the check answered 0 and the restore ran.
TEST_F(VdRestoreDamaged, ADamagedIndexRecordIsFoundBeforeAWrite) {
  const std::string index = CopyArchive();
  const std::string at =
      Shell("python3 -c " +
            ShellQuote("import sys\nd=open(sys.argv[1],'rb').read(); i=d.find(b'VDr:')\n"
                       "assert i > 0\nprint(i - 16)") +
            " " + ShellQuote(index));
  ASSERT_FALSE(at.empty());
  const uint64_t frame = std::stoull(at);
  Shell("printf '\\377' | dd of=" + ShellQuote(index) +
        " bs=1 seek=" + std::to_string(frame + 16 + 40) + " conv=notrunc status=none");
  ExpectFoundBeforeAWrite(index, JRV_E_INDEX_DAMAGED,
                          "The archive index file '" + index + "' is damaged at offset " +
                              std::to_string(frame) + "\n");
}

// The archive's container file removed: found and named (before, the
// open's failure code, which names no file).
TEST_F(VdRestoreDamaged, AMissingContainerFileIsNamedBeforeAWrite) {
  const std::string index = CopyArchive();
  const std::string container = F("arcs/Full/hdd-0.vmdk");
  ASSERT_EQ(Shell("rm " + ShellQuote(container) + " && echo gone"), "gone\n");
  ExpectFoundBeforeAWrite(index, JRV_E_CONTAINER_MISSING,
                          "The container file '" + container + "' is missing\n");
}

// One byte of a QVHD block's data damaged (the format's walker finds the
// block's checksum wrong): the restore tests every container before it
// writes, so its target, a GPT disk of its own, keeps every byte and its
// table, and the task log names the damaged container. Before, the copy
// met the block half-way, with the target's table already replaced.
TEST_F(VdRestoreDamaged, ADamagedQvhdBlockStopsTheRestoreBeforeAWrite) {
  const std::string index = CopyQvhdArchive();
  const std::string main = F("qvhdarcs/Full/hdd-0.qvhd"), data = F("qvhdarcs/Full/hdd-0_e00.qbe");
  const std::string walk = "python3 " +
                           ShellQuote(vxtest::SourceDir() + "/engine/imagemgm/tests/qvhd_walk.py") +
                           " " + ShellQuote(main) + " --image";
  ASSERT_NE(Shell(walk).find("image: "), std::string::npos) << Shell(walk);
  // The middle byte of the last block record's data.
  Shell("python3 -c " +
        ShellQuote("import struct,sys\nf=open(sys.argv[1],'r+b'); d=f.read()\n"
                   "i=d.rfind(b'Qbd:'); assert i >= 0\n"
                   "n=struct.unpack_from('<I',d,i+16)[0]; at=i+32+n//2\n"
                   "f.seek(at); f.write(bytes([d[at]^0xFF]))") +
        " " + ShellQuote(data));
  EXPECT_NE(vxtest::RunShell(walk + " 2>&1").find("data checksum"), std::string::npos);

  const std::string target = F("target.img");
  MakePartTarget(target, 32768, true);
  const std::string before = Shell("sha256sum < " + ShellQuote(target));
  const std::string table = Shell("sfdisk -d " + ShellQuote(target));
  ASSERT_NE(Shell("sgdisk -v " + ShellQuote(target)).find("No problems found"), std::string::npos);
  ASSERT_EQ(Start(target), 0u);
  auto request = RestoreRequest(index, VD_RESTORE_DISKS, {{kMbrDisk}}, {{Disk(0)}});
  Shell("rm -f " + ShellQuote(work_.path()) + "/zid*");
  uint32_t planned = 1;
  EXPECT_EQ(PlanAndApply(request, &planned), JRV_E_CONTAINER_DAMAGED);
  EXPECT_EQ(planned, 0u);
  stubDone();
  EXPECT_NE(TaskLog().find("Checking archive file '" + main + "' ... Failed\n"), std::string::npos)
      << TaskLog();
  EXPECT_NE(TaskLog().find("The container file '" + main + "' is damaged: "), std::string::npos);
  EXPECT_EQ(Shell("sha256sum < " + ShellQuote(target)), before);
  EXPECT_EQ(Shell("sfdisk -d " + ShellQuote(target)), table);
  EXPECT_NE(Shell("sgdisk -v " + ShellQuote(target)).find("No problems found"), std::string::npos);
}

// Container files damaged as a disk or a copy damages them, each judged
// by an outside reader (qemu-img for VMDK, the format's own walker for
// QVHD): the check (863) and the restore say which file and what is wrong
// with it, with a code of its own, and the restore writes nothing to its
// target. A header the library cannot read is found while the restore is
// planned, as is a QVHD data file cut short, whose connection fails;
// damage that opens is found by the test of every container before the
// first write. Before, 0x10022 "Internal error", 0x1201c or 0x1100a, with
// no word of which file.
TEST_F(VdRestoreDamaged, ADamagedContainerIsNamedWithWhatIsWrong) {
  struct Case {
    const char* name;
    uint32_t type;
    const char* damage;  // a shell command in the archive's folder
    uint32_t code, planned;
    const char* what;
  };
  const char* damaged = "is damaged: one of its blocks or table entries fails its check";
  const char* cut = "is cut short: blocks its index names lie past the end of its data";
  const char* header = "has a damaged header: it cannot be opened as a container";
  const Case cases[] = {
      {"vmdk cut short", VD_CONTAINER_VMDK, "truncate -s 1M hdd-0.vmdk", JRV_E_CONTAINER_DAMAGED, 0,
       damaged},
      {"qvhd data cut short", VD_CONTAINER_QVHD, "truncate -s 64K hdd-0_e00.qbe",
       JRV_E_CONTAINER_CUT_SHORT, JRV_E_CONTAINER_CUT_SHORT, cut},
      {"vmdk header", VD_CONTAINER_VMDK, "printf XXXX | dd of=hdd-0.vmdk conv=notrunc status=none",
       JRV_E_CONTAINER_HEADER_DAMAGED, JRV_E_CONTAINER_HEADER_DAMAGED, header},
      {"qvhd header", VD_CONTAINER_QVHD, "printf XXXX | dd of=hdd-0.qvhd conv=notrunc status=none",
       JRV_E_CONTAINER_HEADER_DAMAGED, JRV_E_CONTAINER_HEADER_DAMAGED, header},
      // Both copies of the header.
      {"vhdx headers", VD_CONTAINER_VHDX,
       "for at in 65536 131072; do printf XXXX | dd of=hdd-0.vhdx bs=1 seek=$at conv=notrunc "
       "status=none; done",
       JRV_E_CONTAINER_HEADER_DAMAGED, JRV_E_CONTAINER_HEADER_DAMAGED, header},
  };
  const std::string walker =
      "python3 " + ShellQuote(vxtest::SourceDir() + "/engine/imagemgm/tests/qvhd_walk.py");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shell("rm -rf " + ShellQuote(F("arcs")) + " " + ShellQuote(F("qvhdarcs")) + " " +
          ShellQuote(F("vhdxarcs")));
    const bool qvhd = c.type == VD_CONTAINER_QVHD;
    const std::string index = c.type == VD_CONTAINER_VMDK ? CopyArchive() : CopyArchiveOf(c.type);
    const std::string dir = index.substr(0, index.rfind('/'));
    const std::string container =
        dir + "/hdd-0" + VD_ArcSupp::VD_ArcSupp_ContainerExtension(c.type);
    const std::string judge = qvhd ? walker + " " + ShellQuote(container) + " --image"
                                   : "qemu-img check -q " + ShellQuote(container);
    int judged = 0;
    vxtest::RunShell(judge + " >/dev/null 2>&1", &judged);
    ASSERT_EQ(judged, 0);
    Shell("cd " + ShellQuote(dir) + " && " + c.damage);
    vxtest::RunShell(judge + " >/dev/null 2>&1", &judged);
    EXPECT_NE(judged, 0);
    const std::string named = "The container file '" + container + "' " + c.what + "\n";

    const std::string target = F("target.img");
    MakePartTarget(target, 32768, true);
    const std::string before = Shell("sha256sum < " + ShellQuote(target));
    const std::string table = Shell("sfdisk -d " + ShellQuote(target));
    ASSERT_EQ(Start(target), 0u);
    std::vector<uint8_t> selector(sizeof(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR), 0);
    auto* s = reinterpret_cast<_VIRTUAL_DRIVES_ARCHIVE_SELECTOR*>(selector.data());
    s->file.kind = SFI_HOST_PATH;
    std::strncpy(s->file.path, index.c_str(), sizeof s->file.path - 1);
    Shell("rm -f " + ShellQuote(work_.path()) + "/zid*");
    EXPECT_EQ(stubAct(0, Code(ActCode::checkVirtualDrivesArchiveIntegrity), selector.data(),
                      static_cast<uint32_t>(selector.size())),
              c.code);
    EXPECT_NE(TaskLog().find(named), std::string::npos) << TaskLog();
    Shell("rm -f " + ShellQuote(work_.path()) + "/zid*");
    auto request = RestoreRequest(index, VD_RESTORE_DISKS, {{kMbrDisk}}, {{Disk(0)}});
    uint32_t planned = 1;
    EXPECT_EQ(PlanAndApply(request, &planned), c.code);
    EXPECT_EQ(planned, c.planned);
    stubDone();
    EXPECT_NE(TaskLog().find(named), std::string::npos) << TaskLog();
    EXPECT_EQ(Shell("sha256sum < " + ShellQuote(target)), before);
    EXPECT_EQ(Shell("sfdisk -d " + ShellQuote(target)), table);
  }
}

struct RebuildHost {
  static inline int32_t answer = 1;
  static inline std::vector<std::string> asked;
  static int32_t Answer(uint32_t code, void* data) {
    if (code != CRITANS_MESSAGE_BOX) return 1;
    const auto* box = static_cast<const MESSAGE_BOX_QUESTION*>(data);
    asked.emplace_back(box->text ? box->text : "");
    return answer;
  }
};

// 852 on the file `named`, with the rebuild offered, answered `answer`:
// its code, the questions asked and the index path it gives back.
struct RebuildAsked {
  uint32_t rc = 0;
  std::vector<std::string> asked;
  std::string index;
};
RebuildAsked AskInfo(const std::string& named, int32_t answer) {
  RebuildHost::answer = answer;
  RebuildHost::asked.clear();
  ExternCritAns = RebuildHost::Answer;
  std::vector<uint8_t> b(kVDArcInfoFixed, 0);
  auto* info = reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_INFO*>(b.data());
  info->selector.file.kind = SFI_HOST_PATH;
  std::strncpy(info->selector.file.path, named.c_str(), sizeof info->selector.file.path - 1);
  info->noRebuild = 0;
  RebuildAsked got;
  got.rc = stubAct(0, Code(ActCode::getVirtualDrivesArchiveInfo), b.data(), kVDArcInfoFixed);
  ExternCritAns = nullptr;
  got.asked = RebuildHost::asked;
  got.index = info->selector.file.path;
  return got;
}

// The archive's index lost: its container named in its place, the user is
// asked once, the index is built beside it, and the archive restores onto
// a blank disk with the source's layout and every file (fsck.fat, ntfsfix,
// mtools and ntfs-3g read the volumes).
TEST_F(VdRestoreDamaged, ARebuiltIndexRestoresEveryFile) {
  const Archive& a = Archived();
  const std::string index = CopyArchive();
  Shell("rm " + ShellQuote(index));
  const std::string target = Blank("target.img", 32u << 20);
  ASSERT_EQ(Start(target), 0u);
  const RebuildAsked got = AskInfo(F("arcs/Full/hdd-0.vmdk"), 1);
  ASSERT_EQ(got.rc, 0u);
  EXPECT_EQ(got.asked, std::vector<std::string>{
                           "Archive does not have a valid index.\nDo you want to rebuild it?"});
  EXPECT_EQ(got.index, F("arcs/Full/hdd-0.qfi"));
  auto request = RestoreRequest(got.index, VD_RESTORE_DISKS, {{kMbrDisk}}, {{Disk(0)}});
  ASSERT_EQ(PlanAndApply(request), 0u);
  stubDone();
  EXPECT_EQ(Places(target), Places(a.mbr));
  EXPECT_EQ(FsckFat(target, kMbrFat, kMbrFatSize), 0);
  EXPECT_EQ(vxtest::RunCommand("diff -r " + ShellQuote(FatFiles(a.mbr, kMbrFat, "source")) + " " +
                               ShellQuote(FatFiles(target, kMbrFat, "restored"))),
            0);
  EXPECT_EQ(NtfsFix(target, kMbrNtfs, kMbrNtfsSize), 0);
  const std::string ntfs = Extract(target, kMbrNtfs, kMbrNtfsSize, "restored.ntfs");
  for (const char* f : kNtfsFiles)
    EXPECT_EQ(Shell("ntfscat " + ShellQuote(ntfs) + " " + f + " | sha256sum"),
              Shell("sha256sum < " + ShellQuote(a.files + "/" + f)))
        << f;
}

// The index itself named, its archive record damaged: nothing can be
// built from an index file, so the rebuild is not offered and no file is
// made. Before, the user was asked, and a "yes" failed all the same.
TEST_F(VdRestoreDamaged, ADamagedIndexNamedItselfIsNotOfferedARebuild) {
  const std::string index = CopyArchive();
  Shell("python3 -c " +
        ShellQuote("import sys\nf=open(sys.argv[1],'r+b'); d=f.read(); i=d.find(b'VDa:')\n"
                   "assert i > 0\nf.seek(i+100); f.write(bytes([d[i+100]^255]))") +
        " " + ShellQuote(index));
  const std::string before = Shell("ls " + ShellQuote(F("arcs/Full")));
  ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  const RebuildAsked got = AskInfo(index, 1);
  stubDone();
  EXPECT_NE(got.rc, 0u);
  EXPECT_TRUE(got.asked.empty());
  EXPECT_EQ(Shell("ls " + ShellQuote(F("arcs/Full"))), before);
}

// 850 counts the archive disks the items touch.
TEST_F(VdRestoreE2e, TheDiskCountIsTheNumberOfArchiveDisksTheItemsTouch) {
  const Archive& a = Archived();
  ASSERT_EQ(a.error, "");
  ASSERT_EQ(Start(Blank("any.img", 8u << 20)), 0u);
  struct Case {
    const char* name;
    std::vector<Item> items;
    uint32_t disks;
  } cases[] = {
      {"no items: the whole archive", {}, 1},
      {"one whole disk", {{kMbrDisk}}, 1},
      {"two partitions of one disk", {{kMbrDisk, kMbrFatIndex}, {kMbrDisk, kMbrNtfsIndex}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = RestoreRequest(a.index, VD_RESTORE_AS_IS, c.items, {});
    ASSERT_EQ(stubAct(0, kChangedDisks, request.data(), static_cast<uint32_t>(request.size())), 0u);
    EXPECT_EQ(le::get<uint32_t>(request.data() + 2118), c.disks);
  }
}

// A disk restore changes every partition of its target: 851 counts them,
// and the planned run returns them when the request has room for all, and
// refuses otherwise without writing past the array.
TEST_F(VdRestoreE2e, TheChangedPartitionsAreCountedAndReturnedOnlyWhenThereIsRoom) {
  const Archive& a = Archived();
  ASSERT_EQ(a.error, "");
  const std::string target = Blank("three.img", 32u << 20);
  Shell(
      "printf 'label: dos\\nstart=2048, size=20480, type=83\\nstart=22528, size=20480, "
      "type=83\\nstart=43008, size=22528, type=83\\n' | sfdisk -q --no-reread "
      "--no-tell-kernel " +
      ShellQuote(target));
  ASSERT_EQ(Start(target), 0u);
  const uint64_t disk = Disk(0);
  auto count = RestoreRequest(a.index, VD_RESTORE_DISKS, {{kMbrDisk}}, {{disk}});
  ASSERT_EQ(stubAct(0, kChangedParts, count.data(), static_cast<uint32_t>(count.size())), 0u);
  EXPECT_EQ(le::get<uint32_t>(count.data() + 2122), 3u);

  auto small = RestoreRequest(a.index, VD_RESTORE_DISKS, {{kMbrDisk}}, {{disk}}, 1);
  const uint64_t step = OpenStep();
  EXPECT_EQ(stubAct(step, kRestore, small.data(), static_cast<uint32_t>(small.size())),
            JRV_E_PARAM_TOO_SMALL);
  EXPECT_EQ(le::get<uint64_t>(small.data() + small.size() - 8), 0u);
  EXPECT_NE(Shell("cat " + ShellQuote(work_.path()) + "/zid*")
                .find("Number of changed partitions to return is 3 but only 1 are allocated"),
            std::string::npos);

  auto room = RestoreRequest(a.index, VD_RESTORE_DISKS, {{kMbrDisk}}, {{disk}}, 3);
  const uint64_t step2 = OpenStep();
  ASSERT_EQ(stubAct(step2, kRestore, room.data(), static_cast<uint32_t>(room.size())), 0u);
  EXPECT_EQ(le::get<uint32_t>(room.data() + 2122), 3u);
  std::vector<uint64_t> handles;
  for (size_t i = 0; i < 3; ++i)
    handles.push_back(le::get<uint64_t>(room.data() + room.size() - 24 + 8 * i));
  for (const uint64_t h : handles) EXPECT_NE(h, 0u);
  EXPECT_NE(handles[0], handles[1]);
  EXPECT_NE(handles[1], handles[2]);
  stubDone();
}

// Through the action: a block that names more targets than it holds is
// refused before the archive is opened, and no task log is written.
TEST_F(VdRestoreE2e, ARequestNamingMoreTargetsThanItHoldsIsRefusedWithoutALog) {
  ASSERT_EQ(Start(Blank("any.img", 8u << 20)), 0u);
  auto request = RestoreRequest(F("none/none.qfi"), VD_RESTORE_DISKS, {{kMbrDisk}}, {{Disk(0)}});
  le::put<uint32_t>(request.data() + 2114, 2);
  for (const uint32_t code : {kRestore, kChangedDisks, kChangedParts}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(stubAct(0, code, request.data(), static_cast<uint32_t>(request.size())),
              JRV_E_PARAM_TOO_SMALL);
  }
  stubDone();
  EXPECT_EQ(Shell("ls " + ShellQuote(work_.path()) + " | grep -c ^zid || true"), "0\n");
}

}  // namespace
}  // namespace vdrestore_e2e_test
