// SPDX-License-Identifier: GPL-2.0-or-later
// Action 833 end to end: a disk laid out as a Mac/Windows disk (EFI at
// sector 40, a FAT data partition, an NTFS partition with files) and an
// MBR disk are backed up through a planned step and its apply, into each
// container type. qemu-img judges the containers; their raw contents are
// compared with the source by sfdisk, mtools and the ntfs-3g tools; the
// index is read by the outside reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdarc/vdindex_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackup_fixture.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vdbackup_e2e_test {
namespace {

using namespace vdbackuptest;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

class VdBackupE2e : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("qemu-img", "ntfscp", "ntfscat", "mcopy", "mtype", "python3", "cmp");
    ASSERT_EQ(SourceDisks().error, "");
  }
  static std::string Fixture(const std::string& name) { return SourceDisks().dir + "/" + name; }
  std::string F(const std::string& name) const { return work_.path() + "/" + name; }
  // A copy of a fixture disk in the test's folder, the engine started on it.
  std::string StartOn(const std::string& disk) {
    std::string image = F(disk);
    Shell("cp --sparse=always " + ShellQuote(Fixture(disk)) + " " + ShellQuote(image));
    EXPECT_EQ(Start(image), 0u);
    return image;
  }
  // The planned step, then its apply.
  uint32_t PlanAndApply(std::vector<uint8_t>& request, uint32_t* planned = nullptr) {
    const uint64_t step = OpenStep();
    const uint32_t rc =
        stubAct(step, kBackup, request.data(), static_cast<uint32_t>(request.size()));
    if (planned) *planned = rc;
    if (rc != 0) return rc;
    return stubAct(step, kApply, nullptr, 0);
  }
  // The container as a raw image, by qemu-img.
  std::string Raw(const Format& f, const std::string& container) {
    std::string raw = container + ".raw";
    Shell("qemu-img convert -f " + std::string(f.qemu) + " -O raw " + ShellQuote(container) + " " +
          ShellQuote(raw));
    return raw;
  }
  static std::vector<std::string> Layout(const std::string& image) {
    std::vector<std::string> rows;
    for (const auto& p : vxscan::SfdiskDump(image))
      rows.push_back(std::to_string(p.start) + "+" + std::to_string(p.size));
    return rows;
  }
  // Each test file as the file-system tools read it out of both images.
  void ExpectSameFiles(const std::string& source, const std::string& copy, uint64_t fatStart,
                       uint64_t ntfsStart, uint64_t ntfsSectors) {
    for (const char* f : kFatFiles)
      EXPECT_EQ(Shell("mtype -i " + ShellQuote(copy) + "@@" + std::to_string(fatStart * 512) +
                      " ::" + f + " | sha256sum"),
                Shell("mtype -i " + ShellQuote(source) + "@@" + std::to_string(fatStart * 512) +
                      " ::" + f + " | sha256sum"))
          << f;
    for (const std::string& image : {source, copy})
      Shell("dd if=" + ShellQuote(image) + " of=" + ShellQuote(image + ".ntfs") + " bs=512 skip=" +
            std::to_string(ntfsStart) + " count=" + std::to_string(ntfsSectors) + " status=none");
    for (const char* f : kNtfsFiles)
      EXPECT_EQ(Shell("ntfscat " + ShellQuote(copy + ".ntfs") + " " + f + " | sha256sum"),
                Shell("sha256sum < " + ShellQuote(SourceDisks().files + "/" + f)))
          << f;
    Shell("ntfsfix -n " + ShellQuote(copy + ".ntfs") + " >/dev/null");
  }
};

TEST_F(VdBackupE2e, AGptDiskBackedUpIntoEachContainerTypeReadsBackAsTheSource) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    const std::string image = StartOn("gpt.img");
    const std::string digest = Shell("sha256sum < " + ShellQuote(image));
    const std::string folder = F(std::string("arcs-") + f.ext);
    Shell("mkdir -p " + ShellQuote(folder));
    auto request = Request(folder, "Monday", f.type, {Disk(0)});
    uint32_t planned = 1;
    ASSERT_EQ(PlanAndApply(request, &planned), 0u);
    EXPECT_EQ(planned, 0u);
    const std::string container = folder + "/Monday/hdd-0." + f.ext;
    const std::string index = folder + "/Monday/Monday.qfi";
    ASSERT_TRUE(Exists(container));
    auto fields = vdindextest::Oracle(index);
    EXPECT_EQ(fields["count"], "2");
    EXPECT_EQ(fields["0.tag"], "VDa:");
    EXPECT_EQ(fields["0.name"], "Monday");
    EXPECT_EQ(fields["0.disks"], "1");
    EXPECT_EQ(fields["1.tag"], "VDr:");
    EXPECT_FALSE(Exists(index + ".new"));
    stubDone();
    EXPECT_EQ(Shell("sha256sum < " + ShellQuote(image)), digest) << "the source is only read";
    if (!f.qemu) continue;
    // qemu-img checks VMDK and VHDX; a VHD it can only open and read
    // (the conversion below reads every block through the footer's table).
    if (std::string(f.qemu) != "vpc")
      Shell("qemu-img check -q -f " + std::string(f.qemu) + " " + ShellQuote(container));
    else
      EXPECT_NE(Shell("qemu-img info -f vpc " + ShellQuote(container)).find("virtual size: 64 MiB"),
                std::string::npos);
    const std::string raw = Raw(f, container);
    EXPECT_EQ(Layout(raw), Layout(image));
    ExpectSameFiles(image, raw, kDataStart, kNtfsStart, kNtfsEnd + 1 - kNtfsStart);
  }
}

TEST_F(VdBackupE2e, AnMbrDiskBackedUpIntoVmdkKeepsItsLayoutAndFiles) {
  const std::string image = StartOn("mbr.img");
  const std::string folder = F("arcs");
  Shell("mkdir -p " + ShellQuote(folder));
  auto request = Request(folder, "Tuesday", VD_CONTAINER_VMDK, {Disk(0)});
  ASSERT_EQ(PlanAndApply(request), 0u);
  stubDone();
  const std::string raw = Raw(kFormats[0], folder + "/Tuesday/hdd-0.vmdk");
  EXPECT_EQ(Layout(raw), Layout(image));
  ExpectSameFiles(image, raw, kMbrFat, kMbrNtfs, kMbrNtfsSize);
}

TEST_F(VdBackupE2e, TheRequestIsCheckedBeforeAnyLogOrFile) {
  StartOn("mbr.img");
  const std::string folder = F("arcs");
  Shell("mkdir -p " + ShellQuote(folder));
  struct Case {
    const char* what;
    std::string name;
    int lengthDelta;
    uint32_t count;
    uint32_t expected;
  };
  const Case cases[] = {
      {"one byte short", "ok", -1, 1, JRV_E_PARAM_TOO_SMALL},
      {"a count beyond the block", "ok", 0, 2, JRV_E_PARAM_TOO_SMALL},
      {"blanks only", " \t  ", 0, 1, JRV_E_BAD_PARAMETER},
      {"a slash", "a/b", 0, 1, JRV_E_VD_NAME_CHARS},
      {"a colon", "a:b", 0, 1, JRV_E_VD_NAME_CHARS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto request = Request(folder, c.name, VD_CONTAINER_VMDK, {Disk(0)});
    le::put<uint32_t>(request.data() + 2849, c.count);
    EXPECT_EQ(
        stubAct(0, kBackup, request.data(), static_cast<uint32_t>(request.size()) + c.lengthDelta),
        c.expected);
  }
  EXPECT_EQ(Shell("ls -A " + ShellQuote(folder)), "");
  EXPECT_EQ(Shell("ls " + ShellQuote(work_.path()) + " | grep -c ^zid || true"), "0\n");
}

TEST_F(VdBackupE2e, APlannedRunWritesItsHeadAndNoFile) {
  StartOn("mbr.img");
  const std::string folder = F("arcs");
  Shell("mkdir -p " + ShellQuote(folder));
  // Container type 0 means QVHD; trailing blanks leave the name.
  auto request = Request(folder, "Plan  ", 0, {Disk(0)});
  const uint64_t step = OpenStep();
  ASSERT_EQ(stubAct(step, kBackup, request.data(), static_cast<uint32_t>(request.size())), 0u);
  EXPECT_EQ(Shell("ls -A " + ShellQuote(folder)), "");
  // The task log carries the host's suffix in its name.
  const std::string log = Shell("cat " + ShellQuote(work_.path()) + "/zid*");
  EXPECT_NE(log.find("Backup task started (virtual)"), std::string::npos) << log;
  EXPECT_NE(log.find("Archive path           : \"" + folder + "/Plan/Plan.qfi\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Container type         : QVHD\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Raw policy             : Process\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Total disks to backup : 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Backup task result: 0x0 (\"Successful operation\")"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace vdbackup_e2e_test
