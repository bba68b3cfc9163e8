// SPDX-License-Identifier: GPL-2.0-or-later
// Basic disks made by sfdisk and sgdisk, with FAT volumes (mkfs.fat,
// mtools) and partitions of plain data, backed up into an empty disk of
// the same size and restored from it onto another, through the planning
// run and the real run of the copy between real and container disks.
// Judged from outside: the tables (sfdisk -d, sgdisk -v), the volumes
// (fsck.fat -n, the file's digest read by mtype) and the raw partitions
// (cmp). The refusals (a container one sector short, a volume the system
// holds) write nothing at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "compat/volumes/volumetesthooks.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/capturelog.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/vdarc/vdarccore_copydisks.h"
#include "mirel/settings/layout.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"

namespace copydisks_image_test {
namespace {

using namespace VD_ArcCore;
using vxscan::Sh;

constexpr uint64_t kDiskBytes = 32ull << 20;

// The commands that put a FAT volume with one file (/data.bin) at sector S
// of image I, K KiB long.
std::string FatWithFile(const std::string& image, uint64_t start, uint64_t sectors) {
  const std::string at = std::to_string(start * 512);
  return "mkfs.fat -F 16 -s 2 --offset " + std::to_string(start) + " '" + image + "' " +
         std::to_string(sectors / 2) + " >/dev/null 2>&1 && head -c 300000 /dev/urandom > '" +
         image + ".f' && mcopy -i '" + image + "@@" + at + "' '" + image +
         ".f' ::/data.bin && rm '" + image + ".f'";
}

std::string RandomAt(const std::string& image, uint64_t start, uint64_t sectors) {
  return "head -c " + std::to_string(sectors * 512) + " /dev/urandom | dd of='" + image +
         "' bs=512 seek=" + std::to_string(start) + " conv=notrunc status=none";
}

// MBR: a FAT primary, a primary of plain data, an extended partition with
// a FAT logical.
std::string MakeMbrSource(const std::string& image) {
  int st = -1;
  std::string out = Sh("truncate -s 32M '" + image +
                           "' && printf 'label: dos\\nunit: sectors\\n"
                           "start=2048, size=16384, type=4\\n"
                           "start=18432, size=4096, type=83\\n"
                           "start=22528, size=40960, type=5\\n"
                           "start=24576, size=16384, type=4\\n' | sfdisk -q '" +
                           image + "' && " + FatWithFile(image, 2048, 16384) + " && " +
                           RandomAt(image, 18432, 4096) + " && " + FatWithFile(image, 24576, 16384),
                       &st);
  return st == 0 ? "" : out;
}

// GPT: a FAT partition and two of plain data.
std::string MakeGptSource(const std::string& image) {
  int st = -1;
  std::string out = Sh("truncate -s 32M '" + image +
                           "' && printf 'label: gpt\\nunit: sectors\\n"
                           "start=2048, size=20480, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n"
                           "start=22528, size=4096, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\\n"
                           "start=26624, size=4096, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\\n'"
                           " | sfdisk -q '" +
                           image + "' && " + FatWithFile(image, 2048, 20480) + " && " +
                           RandomAt(image, 22528, 4096) + " && " + RandomAt(image, 26624, 4096),
                       &st);
  return st == 0 ? "" : out;
}

struct Style {
  const char* name;
  std::string (*make)(const std::string&);
  bool gpt;
};
const Style kStyles[] = {{"mbr", &MakeMbrSource, false}, {"gpt", &MakeGptSource, true}};

// The raw-copy question's answers.
int32_t g_answer = 0;
int g_asked = 0;
int32_t Answer(uint32_t code, void*) {
  if (code != CRITANS_MESSAGE_BOX) return 0;
  ++g_asked;
  return g_answer;
}

class CopyDisksOnImages : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mtype", "cmp"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
    savedCritAns_ = CritAns;
    CritAns = &Answer;
    g_asked = 0;
    g_answer = 0;
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    CBaseObj::m_lockEnable = 0;
    compat::volumes::testhooks::SetMountedImagePartition({});
    CritAns = savedCritAns_;
    ScanTest::TearDown();
  }

  // A descriptor for every partition of the source that is not free
  // space, the extended one too.
  void BackupDescriptors(CDisk* source) {
    disks_.clear();
    parts_.clear();
    auto* d = new _VDDiskBDesc;
    d->source.diskNumber = source->GetDiskNumber();
    disks_.addToTail(d);
    const auto add = [this](CPartition* p) {
      auto* pd = new _VDPartBDesc;
      pd->source.diskNumber = p->GetDiskNumber();
      pd->source.firstSector = p->GetStart();
      parts_.addToTail(pd);
    };
    for (CPartition* p = source->GetFirstNotFreePartitionEx(); p;
         p = source->GetNextNotFreePartitionEx(p))
      add(p);
    if (CPartition* ext = source->GetExtended()) add(ext);
  }
  void RestoreDescriptors(CDisk* container) {
    restores_.clear();
    for (CPartition* p = container->GetFirstNotFreePartitionEx(); p;
         p = container->GetNextNotFreePartitionEx(p)) {
      auto* d = new _VDPartRDesc;
      d->disk_number = p->GetDiskNumber();
      d->start = p->GetStart();
      restores_.addToTail(d);
    }
  }

  JRV_STATUS Run(bool backup, RawPolicy policy, bool write) {
    real_[0] = Disk(backup ? 0 : 1);
    container_[0] = Disk(backup ? 1 : 0);
    CopyDisksOptions o;
    o.computer = comp_;
    o.log = &log_;
    o.count = 1;
    o.real_disks = real_;
    o.container_disks = container_;
    o.backup = backup;
    o.raw_policy = policy;
    o.disk_descs = &disks_;
    o.part_descs = &parts_;
    o.restore_descs = &restores_;
    o.targets = &targets_;
    o.hb_options = 5;
    log_.text_.clear();
    CBaseObj::m_writeEnable = write ? 1 : 0;
    const JRV_STATUS rc = VD_ArcCore_CopyDisks(o);
    CBaseObj::m_writeEnable = 0;
    return rc;
  }

  // The volumes the image's table names, in disk order: start, size and
  // type. An extended partition only shows that there is one: the copier
  // fits it to the logical partitions it holds.
  static std::string Table(const std::string& image) {
    std::vector<std::string> lines;
    bool extended = false;
    for (const vxscan::SfPart& p : vxscan::SfdiskDump(image)) {
      if (p.type == "5" || p.type == "f") {
        extended = true;
        continue;
      }
      char line[64];
      std::snprintf(line, sizeof line, "%012llu+%llu %s\n",
                    static_cast<unsigned long long>(p.start),
                    static_cast<unsigned long long>(p.size), p.type.c_str());
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string out = extended ? "extended\n" : "";
    for (const std::string& l : lines) out += l;
    return out;
  }
  // fsck.fat's answer on the volume at that sector, and its file's digest;
  // a source's volumes are read once.
  std::string Fat(const std::string& image, uint64_t start, uint64_t sectors) {
    const std::string key = image + "@" + std::to_string(start);
    if (const auto known = read_.find(key); known != read_.end()) return known->second;
    const std::string part = dir_ / "vol.img";
    EXPECT_TRUE(vxtest::ExtractRange(image, start * 512, sectors * 512, part));
    int st = -1;
    const std::string check = Sh("fsck.fat -n '" + part + "'", &st);
    EXPECT_EQ(st, 0) << check;
    return read_[key] = Sh("mtype -i '" + part + "' ::/data.bin | b2sum");
  }
  static bool SameBytes(const std::string& a, const std::string& b, uint64_t start,
                        uint64_t sectors) {
    int st = -1;
    Sh("cmp -n " + std::to_string(sectors * 512) + " -i " + std::to_string(start * 512) + ":" +
           std::to_string(start * 512) + " '" + a + "' '" + b + "'",
       &st);
    return st == 0;
  }
  // Every volume of the source read back the same from the copy.
  void SameVolumes(const Style& s, const std::string& from, const std::string& to) {
    if (s.gpt) {
      EXPECT_NE(Sh("sgdisk -v '" + to + "'").find("No problems found"), std::string::npos)
          << Sh("sgdisk -v '" + to + "'");
      EXPECT_EQ(Fat(to, 2048, 20480), Fat(from, 2048, 20480));
      EXPECT_TRUE(SameBytes(from, to, 22528, 4096));
      EXPECT_TRUE(SameBytes(from, to, 26624, 4096));
      return;
    }
    EXPECT_EQ(Fat(to, 2048, 16384), Fat(from, 2048, 16384));
    EXPECT_TRUE(SameBytes(from, to, 18432, 4096));
    EXPECT_EQ(Fat(to, 24576, 16384), Fat(from, 24576, 16384));
  }

  std::string OkLines(CDisk* source, CDisk* target) {
    std::string out = "Prepare to copy basic " + std::string(source->IsGPT() ? "gpt" : "mbr") +
                      " disk " + std::to_string(source->GetDiskNumber()) + " (0 GB) to disk " +
                      std::to_string(target->GetDiskNumber()) + " (0 GB) (1 of 1) ... Ok\n";
    for (CPartition* p = source->GetFirstNotFreePartitionEx(); p;
         p = source->GetNextNotFreePartitionEx(p))
      out += "Copy basic partition " + std::to_string(p->GetPartNumber()) + " of disk " +
             std::to_string(source->GetDiskNumber()) + " ... Ok\n";
    return out + "Copy basic disk " + std::to_string(source->GetDiskNumber()) + " to disk " +
           std::to_string(target->GetDiskNumber()) + " (1 of 1) ... Ok\n";
  }

  vxtest::CaptureLog log_;
  PtrsList<_VDDiskBDesc> disks_;
  PtrsList<_VDPartBDesc> parts_;
  PtrsList<_VDPartRDesc> restores_;
  PtrsList<_VDTargetRDesc> targets_;
  CDisk* real_[1] = {};
  CDisk* container_[1] = {};
  CRITANS_PROC savedCritAns_ = nullptr;
  std::map<std::string, std::string> read_;
};

// A backup into an empty disk: planned without a write, then copied; the
// copy restored onto another empty disk. Both copies hold the source's
// table and volumes.
TEST_F(CopyDisksOnImages, ABasicDiskIsBackedUpAndRestoredWithItsTableAndVolumes) {
  for (const Style& s : kStyles) {
    SCOPED_TRACE(s.name);
    const std::string source = MadeDiskCopy(s.make, std::string(s.name) + "-source.img");
    const std::string container = Image(std::string(s.name) + "-container.img", kDiskBytes);
    const std::string restored = Image(std::string(s.name) + "-restored.img", kDiskBytes);
    const std::string sourceSum = vxtest::FileDigest(source);

    // The planning run changes the model alone.
    Scan({source, container}, true);
    BackupDescriptors(Disk(0));
    ASSERT_EQ(Run(true, RawPolicy::Ask, false), JRV_OK) << log_.Text();
    EXPECT_EQ(g_asked, 0);
    for (CPartition* p = Disk(0)->GetFirstNotFreePartitionEx(); p;
         p = Disk(0)->GetNextNotFreePartitionEx(p)) {
      CPartition* planned = static_cast<CPartition*>(Disk(1)->GetPartByStart(p->GetStart()));
      ASSERT_NE(planned, nullptr) << p->GetStart();
      EXPECT_EQ(planned->GetSize(), p->GetSize());
    }
    EXPECT_EQ(Writes(), 0u);

    // The real run, as the applied step replays it on a fresh model.
    Scan({source, container}, false);
    BackupDescriptors(Disk(0));
    const std::string lines = OkLines(Disk(0), Disk(1));
    ASSERT_EQ(Run(true, RawPolicy::Process, true), JRV_OK) << log_.Text();
    EXPECT_EQ(log_.Text(), lines);
    EXPECT_EQ(uint32_t{disks_.getAt(0)->target.diskNumber}, 1u);
    for (auto it = parts_.begin(); it.isValid(); it++) {
      SCOPED_TRACE(uint64_t{it->source.firstSector});
      EXPECT_EQ(it->flags & (VDPB_PROCESSED | VDPB_NOT_COPIED), VDPB_PROCESSED);
      EXPECT_EQ(uint64_t{it->target.firstSector}, uint64_t{it->source.firstSector});
    }
    Close();
    EXPECT_EQ(vxtest::FileDigest(source), sourceSum);
    EXPECT_EQ(Table(container), Table(source));
    SameVolumes(s, source, container);

    // Back onto an empty disk.
    Scan({container, restored}, false);
    RestoreDescriptors(Disk(0));
    ASSERT_EQ(Run(false, RawPolicy::Process, true), JRV_OK) << log_.Text();
    for (auto it = restores_.begin(); it.isValid(); it++)
      EXPECT_EQ(it->flags, VDPR_PROCESSED) << it->start;
    Close();
    EXPECT_EQ(Table(restored), Table(source));
    SameVolumes(s, source, restored);
  }
}

// What sfdisk says of a table, every field but the image's own name: the
// disk signature or GUID, and each partition's place, type, flags, unique
// GUID and name. An extended partition only shows that there is one (the
// copier fits it to the logical partitions it holds, and sfdisk's note on
// the empty boot record the copier leaves at its start), and the GPT's
// first usable sector is the table's own layout, not the disk's identity.
std::string Identity(const std::string& image) {
  return Sh("sfdisk -d '" + image +
            "' 2>&1 | grep -v -e '^device:' -e '^first-lba:' -e '^omitting empty' -e 'type=5$' "
            "-e 'type=5,' | sed -e 's|^[^ ]* :|:|'");
}

// The disk's identity through a backup into an empty container and a
// restore onto an empty disk while the original is gone: EFI boot entries
// and Windows' boot records name the disk and its partitions by their
// signature and GUIDs, so both copies keep them, and every flag.
TEST_F(CopyDisksOnImages, TheBackupAndTheRestoreOntoAnEmptyDiskKeepTheDisksIdentity) {
  for (const Style& s : kStyles) {
    SCOPED_TRACE(s.name);
    const std::string source = dir_ / (std::string(s.name) + "-named.img");
    Sh("cp --sparse=always '" + MadeDiskCopy(s.make, std::string(s.name) + "-source.img") + "' '" +
       source + "'");
    int st = -1;
    // The active flag on the first partition; GPT names as a Mac and Boot
    // Camp give them.
    const std::string out =
        s.gpt ? Sh("sgdisk -c 1:'EFI System Partition' -c 2:'Macintosh HD' -c 3:BOOTCAMP '" +
                       source + "'",
                   &st)
              : Sh("sfdisk -q -A '" + source + "' 1", &st);
    ASSERT_EQ(st, 0) << out;
    const std::string container = Image(std::string(s.name) + "-container.img", kDiskBytes);
    const std::string restored = Image(std::string(s.name) + "-restored.img", kDiskBytes);
    Scan({source, container}, false);
    BackupDescriptors(Disk(0));
    ASSERT_EQ(Run(true, RawPolicy::Process, true), JRV_OK) << log_.Text();
    Close();
    EXPECT_EQ(Identity(container), Identity(source));
    Scan({container, restored}, false);
    RestoreDescriptors(Disk(0));
    ASSERT_EQ(Run(false, RawPolicy::Process, true), JRV_OK) << log_.Text();
    Close();
    EXPECT_EQ(Identity(restored), Identity(source));
    SameVolumes(s, source, restored);
  }
}

// The raw partitions of the GPT disk under each policy and answer: the
// question comes once per partition until an answer "to all"; what is
// refused is left off the container, what is taken is copied byte for
// byte.
TEST_F(CopyDisksOnImages, RawPartitionsAreCopiedOrLeftOutAsThePolicyAndTheHostSay) {
  struct Case {
    const char* name;
    RawPolicy policy;
    int32_t answer;
    int asked;
    bool copied;
  } cases[] = {
      {"ask, no to all", RawPolicy::Ask, 3, 1, false},
      {"ask, yes", RawPolicy::Ask, 1, 2, true},
      {"skip", RawPolicy::Skip, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = MadeDiskCopy(&MakeGptSource, "raw-source.img");
    const std::string container = Image(std::string("raw-") + c.name + ".img", kDiskBytes);
    Scan({source, container}, false);
    BackupDescriptors(Disk(0));
    g_asked = 0;
    g_answer = c.answer;
    std::string skipped;
    for (uint64_t start : {22528u, 26624u})
      skipped += "Copy basic partition " +
                 std::to_string(Disk(0)->GetPartByStart(start)->GetPartNumber()) +
                 " of disk 0 ... Skipped (Raw process is required)\n";
    ASSERT_EQ(Run(true, c.policy, true), JRV_OK) << log_.Text();
    EXPECT_EQ(g_asked, c.asked);
    EXPECT_EQ(log_.Text().find(skipped) != std::string::npos, !c.copied) << log_.Text();
    for (auto it = parts_.begin(); it.isValid(); it++) {
      if (uint64_t{it->source.firstSector} == 2048) continue;
      EXPECT_EQ(it->flags, VDPB_PROCESSED | VDPB_RAW | (c.copied ? 0 : VDPB_NOT_COPIED));
    }
    Close();
    const std::string table = Table(container);
    EXPECT_EQ(table.find("22528+4096 ") != std::string::npos, c.copied) << table;
    EXPECT_EQ(table.find("26624+4096 ") != std::string::npos, c.copied) << table;
    EXPECT_NE(table.find("2048+20480 "), std::string::npos) << table;
    if (c.copied) {
      EXPECT_TRUE(SameBytes(source, container, 22528, 4096));
      EXPECT_TRUE(SameBytes(source, container, 26624, 4096));
    }
  }
}

// Refusals before any write: a container one sector short of its source,
// a source volume the system holds (backup), a target volume the system
// holds (restore).
TEST_F(CopyDisksOnImages, RefusedPairsWriteNothing) {
  struct Case {
    const char* name;
    bool backup;
    uint64_t targetBytes;
    bool mounted;
    JRV_STATUS want;
    const char* line;
  } cases[] = {
      {"a container one sector short", true, kDiskBytes - 512, false, JRV_E_DISK_TOO_SMALL,
       "\n!!!Size of the target disk 1 (0 GB) is less than source disk 0 (0 GB) ... Failed "
       "(Result = 0x11133)\n"},
      {"a source volume held", true, kDiskBytes, true, JRV_E_RESTART_NEEDED,
       "\n!!!Error: Check lock source disk 0 ... Failed (Result = 0x1100b)\n"},
      {"a restore target volume held", false, kDiskBytes, true, JRV_E_RESTART_NEEDED,
       "\n!!!Error: Check lock target disk 1 ... Failed (Result = 0x1100b)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first = MadeDiskCopy(&MakeMbrSource, "first.img");
    // The restore's target is a disk with volumes of its own.
    const std::string second = c.backup ? Image(std::string(c.name) + ".img", c.targetBytes)
                                        : MadeDiskCopy(&MakeMbrSource, "second.img");
    if (c.mounted) {
      const std::string device = dir_ / "held.dev";
      Sh("touch '" + device + "'");
      compat::volumes::testhooks::SetMountedImagePartition({.image = c.backup ? first : second,
                                                            .number = 1,
                                                            .device = device,
                                                            .mountPoint = dir_ / "mnt"});
      CBaseObj::m_lockEnable = 1;
      // No frozen file system stands in for the lock.
      EngineSettings::m_Layout.setFlag(LF_HFS_FREEZE, false);
    }
    const std::string firstSum = vxtest::FileDigest(first), secondSum = vxtest::FileDigest(second);
    Scan({first, second}, true);  // any write fails the test
    BackupDescriptors(Disk(0));
    RestoreDescriptors(Disk(c.backup ? 1 : 0));
    EXPECT_EQ(Run(c.backup, RawPolicy::Process, true), c.want);
    EXPECT_EQ(
        log_.Text(),
        std::string("Prepare to copy basic mbr disk 0 (0 GB) to disk 1 (0 GB) (1 of 1) ... Ok\n") +
            c.line);
    EXPECT_EQ(Writes(), 0u);
    Close();
    EXPECT_EQ(vxtest::FileDigest(first), firstSum);
    EXPECT_EQ(vxtest::FileDigest(second), secondSum);
    compat::volumes::testhooks::SetMountedImagePartition({});
    CBaseObj::m_lockEnable = 0;
  }
}

}  // namespace
}  // namespace copydisks_image_test
