// SPDX-License-Identifier: GPL-2.0-or-later
// The real run of a basic disk's backup into an empty container disk, cut
// after a sample of its writes as a power cut would cut it: from the cut
// on no write reaches the container. Whatever the cut, sfdisk still reads
// the container's table and every partition it names is whole (fsck.fat
// and the file's digest for the FAT volumes, cmp for the raw one); the
// source is never written. The backup run again over the cut container
// leaves the source's table and volumes there.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "compat/disks/disktesthooks.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/tests/capturelog.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/vdarc/vdarccore_copydisks.h"
#include "testsupport/cutpoints.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"

namespace copydisks_crash_test {
namespace {

using namespace VD_ArcCore;
using vxscan::Sh;
namespace hooks = compat::disks::testhooks;

constexpr uint64_t kDiskBytes = 32ull << 20;

// MBR: two FAT primaries with a file each, and one of plain data.
std::string MakeSource(const std::string& image) {
  std::string command = "truncate -s 32M '" + image +
                        "' && printf 'label: dos\\nunit: sectors\\n"
                        "start=2048, size=16384, type=6\\n"
                        "start=18432, size=4096, type=83\\n"
                        "start=22528, size=16384, type=6\\n' | sfdisk -q '" +
                        image + "' && head -c 2097152 /dev/urandom | dd of='" + image +
                        "' bs=512 seek=18432 conv=notrunc status=none";
  for (const char* start : {"2048", "22528"})
    command.append(" && mkfs.fat -F 16 -s 2 --offset ")
        .append(start)
        .append(" '")
        .append(image)
        .append("' 8192 >/dev/null 2>&1 && head -c 300000 /dev/urandom > '")
        .append(image)
        .append(".f' && mcopy -i '")
        .append(image)
        .append("@@")
        .append(std::to_string(std::stoull(start) * 512))
        .append("' '")
        .append(image)
        .append(".f' ::/data.bin && rm '")
        .append(image)
        .append(".f'");
  int st = -1;
  const std::string out = Sh(command, &st);
  return st == 0 ? "" : out;
}

// GPT: the same partitions, the raw one typed as Linux data, named and
// flagged; the container's table gets the source's disk GUID after its
// conversion, and the entries' names and flags.
std::string MakeGptSource(const std::string& image) {
  std::string out = MakeSource(image);
  if (!out.empty()) return out;
  int st = -1;
  out = Sh("sgdisk -g '" + image + "' >/dev/null && sgdisk -t 1:0700 -t 2:8300 -t 3:0700 " +
               "-c 1:'Macintosh HD' -c 2:Raw -A 2:set:0 -c 3:BOOTCAMP -A 3:set:63 '" + image +
               "' >/dev/null",
           &st);
  return st == 0 ? "" : out;
}

constexpr const char* kLinuxDataGuid = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";

class CopyDisksCut : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mtype", "cmp"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
  }
  void TearDown() override {
    hooks::ClearAll();
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  // The backup's real run; `cut`: how many writes reach the container
  // (negative: all). The writes that reached it go to *writes.
  JRV_STATUS Backup(const std::string& source, const std::string& container, int64_t cut,
                    uint64_t* writes = nullptr) {
    uint64_t seen = 0;
    hooks::ObserveTransfers(container, [&seen](bool write, uint64_t, uint64_t) { seen += write; });
    if (cut >= 0)
      hooks::AddFault(container, hooks::FaultKind::WriteError, 0, kDiskBytes,
                      static_cast<uint32_t>(cut));
    Scan({source, container}, false);
    PtrsList<_VDDiskBDesc> disks;
    PtrsList<_VDPartBDesc> parts;
    auto* d = new _VDDiskBDesc;
    d->source.diskNumber = Disk(0)->GetDiskNumber();
    disks.addToTail(d);
    for (CPartition* p = Disk(0)->GetFirstNotFreePartitionEx(); p;
         p = Disk(0)->GetNextNotFreePartitionEx(p)) {
      auto* pd = new _VDPartBDesc;
      pd->source.diskNumber = p->GetDiskNumber();
      pd->source.firstSector = p->GetStart();
      parts.addToTail(pd);
    }
    CDisk* real[] = {Disk(0)};
    CDisk* containers[] = {Disk(1)};
    vxtest::CaptureLog log;
    CopyDisksOptions o;
    o.computer = comp_;
    o.log = &log;
    o.count = 1;
    o.real_disks = real;
    o.container_disks = containers;
    o.backup = true;
    o.raw_policy = RawPolicy::Process;
    o.disk_descs = &disks;
    o.part_descs = &parts;
    o.hb_options = 5;
    CBaseObj::m_writeEnable = 1;
    const JRV_STATUS rc = VD_ArcCore_CopyDisks(o);
    CBaseObj::m_writeEnable = 0;
    Close();
    hooks::ClearAll();
    if (writes) *writes = seen;
    return rc;
  }

  // The table's entries without the image's own name.
  static std::string Entries(const std::string& image) {
    return Sh("sfdisk -d '" + image + "' | awk -F ' : ' '/start=/ {print $2}'");
  }

  // What is wrong with the partitions the container's table names: empty
  // when each is whole.
  std::string Findings(const std::string& source, const std::string& container) {
    int st = -1;
    const std::string dump = Sh("sfdisk -d '" + container + "' 2>&1", &st);
    // A container whose table was never written holds no label at all.
    if (st != 0)
      return dump.find("does not contain a recognized partition table") != std::string::npos
                 ? ""
                 : "sfdisk cannot read the table: " + dump;
    std::string findings;
    for (const vxscan::SfPart& p : vxscan::SfdiskDump(container)) {
      const std::string at = std::to_string(p.start);
      if (p.type == "83" || p.type == kLinuxDataGuid) {
        std::string cmp = "cmp -n " + std::to_string(p.size * 512);
        cmp.append(" -i ").append(std::to_string(p.start * 512)).append(":");
        cmp.append(std::to_string(p.start * 512)).append(" '").append(source);
        cmp.append("' '").append(container).append("'");
        Sh(cmp, &st);
        if (st != 0) findings += "the raw partition at " + at + " differs\n";
        continue;
      }
      const std::string part = dir_ / ("part" + at + ".img");
      if (!vxtest::ExtractRange(container, p.start * 512, p.size * 512, part)) {
        findings += "cannot read the partition at " + at + "\n";
        continue;
      }
      const std::string check = Sh("fsck.fat -n '" + part + "'", &st);
      if (st != 0)
        findings.append("fsck.fat on the partition at ").append(at).append(": ").append(check);
      const std::string copied = Sh("mtype -i '" + part + "' ::/data.bin | b2sum");
      std::string& original = originals_[p.start];
      if (original.empty())
        original = Sh("mtype -i '" + source + "@@" + std::to_string(p.start * 512) +
                      "' ::/data.bin | b2sum");
      if (copied != original) findings += "the file of the partition at " + at + " differs\n";
    }
    return findings;
  }

  std::map<uint64_t, std::string> originals_;  // the source's files, by volume
};

TEST_F(CopyDisksCut, ACutBackupLeavesOnlyWholePartitionsAndARunAgainFinishesIt) {
  const std::string source = MadeDiskCopy(&MakeSource, "source.img");
  const std::string sourceSum = vxtest::FileDigest(source);
  const std::string whole = Image("whole.img", kDiskBytes);
  uint64_t total = 0;
  ASSERT_EQ(Backup(source, whole, -1, &total), JRV_OK);
  ASSERT_GT(total, 0u);
  const std::string wholeTable = Entries(whole);
  ASSERT_EQ(Findings(source, whole), "");
  for (const int64_t cut : vxtest::CutPoints(total, false)) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(total) + " writes");
    const std::string container = Image("cut" + std::to_string(cut) + ".img", kDiskBytes);
    EXPECT_NE(Backup(source, container, cut), JRV_OK);
    EXPECT_EQ(Findings(source, container), "");
    EXPECT_EQ(Backup(source, container, -1), JRV_OK);
    EXPECT_EQ(Entries(container), wholeTable);
    EXPECT_EQ(Findings(source, container), "");
  }
  EXPECT_EQ(vxtest::FileDigest(source), sourceSum);
}

// The GPT disk's backup, whose blank container is converted to GPT and
// then given the source's disk GUID: cut after each sampled write, the
// container holds whole partitions, and the backup run again leaves the
// source's table with its disk GUID (sgdisk finds it sound).
TEST_F(CopyDisksCut, ACutGptBackupLeavesOnlyWholePartitionsAndARunAgainKeepsTheDiskGuid) {
  const std::string source = MadeDiskCopy(&MakeGptSource, "gpt-source.img");
  const std::string sourceSum = vxtest::FileDigest(source);
  const std::string label = Sh("sfdisk -d '" + source + "' | grep '^label-id:'");
  const std::string whole = Image("gpt-whole.img", kDiskBytes);
  uint64_t total = 0;
  ASSERT_EQ(Backup(source, whole, -1, &total), JRV_OK);
  ASSERT_GT(total, 0u);
  const std::string wholeTable = Entries(whole);
  ASSERT_EQ(Findings(source, whole), "");
  EXPECT_EQ(Sh("sfdisk -d '" + whole + "' | grep '^label-id:'"), label);
  // Each entry as the source's: place, type, unique GUID, name and flags.
  EXPECT_EQ(wholeTable, Entries(source));
  for (const int64_t cut : vxtest::CutPoints(total, false)) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(total) + " writes");
    const std::string container = Image("gpt-cut" + std::to_string(cut) + ".img", kDiskBytes);
    EXPECT_NE(Backup(source, container, cut), JRV_OK);
    EXPECT_EQ(Findings(source, container), "");
    EXPECT_EQ(Backup(source, container, -1), JRV_OK);
    EXPECT_EQ(Entries(container), wholeTable);
    EXPECT_EQ(Findings(source, container), "");
    EXPECT_EQ(Sh("sfdisk -d '" + container + "' | grep '^label-id:'"), label);
    const std::string verify = Sh("sgdisk -v '" + container + "'");
    EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
  }
  EXPECT_EQ(vxtest::FileDigest(source), sourceSum);
}

}  // namespace
}  // namespace copydisks_crash_test
