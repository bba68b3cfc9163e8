// SPDX-License-Identifier: GPL-2.0-or-later
// Two checks of a restore's planned run. The dynamic-disk collision: a
// dynamic disk restored onto itself while its archive's copy of it is
// connected would make two disks of one identity, and is refused with
// 0x1113C and its log line; onto a blank disk it is restored. The BitLocker
// notice: a partition that was encrypted when it
// was backed up (its first sector carries the encrypted volume's signature,
// "-FVE-FS-" at offset 3, as such a volume has it) and is restored onto a
// place no longer encrypted gets the notice once, after the planned run;
// restored as it is onto the partition that still carries the signature,
// it gets none. The archive is made by action 833 from a disk the test
// lays out with sfdisk.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/questioncodes.h"
#include "engine/stub1/tests/vdarcsupp/vdrestore_fixture.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"
#include "testsupport/treepaths.h"

namespace vdrestorechecks_test {
namespace {

using namespace vdrestoretest;

constexpr uint64_t kStart = 2048, kSectors = 20480;
constexpr uint32_t kNoticeStyle = 0x80000000u;

struct Host {
  static inline std::vector<std::string> texts;
  static inline std::vector<uint32_t> styles;
  static int32_t Answer(uint32_t code, void* data) {
    if (code != CRITANS_MESSAGE_BOX) return 1;
    const auto* box = static_cast<const MESSAGE_BOX_QUESTION*>(data);
    texts.emplace_back(box->text ? box->text : "");
    styles.push_back(box->style);
    return 1;
  }
};

class VdRestoreNotice : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Host::texts.clear();
    Host::styles.clear();
    ExternCritAns = &Host::Answer;
  }
  // A 16 MiB disk with one partition whose boot sector is an encrypted
  // volume's: the jump, the signature at offset 3, the end mark; the rest
  // of the partition random bytes, as encrypted data looks.
  std::string EncryptedDisk() {
    const std::string image = F("encrypted.img");
    Shell("truncate -s 16M " + ShellQuote(image) + " && printf 'label: dos\\nstart=" +
          std::to_string(kStart) + ", size=" + std::to_string(kSectors) +
          ", type=7\\n' | sfdisk -q --no-reread --no-tell-kernel " + ShellQuote(image) +
          " && head -c " + std::to_string(kSectors * 512) +
          " /dev/urandom | dd of=" + ShellQuote(image) + " bs=512 seek=" + std::to_string(kStart) +
          " conv=notrunc status=none && printf '\\353\\130\\220-FVE-FS-' | dd of=" +
          ShellQuote(image) + " bs=1 seek=" + std::to_string(kStart * 512) +
          " conv=notrunc status=none && printf '\\125\\252' | dd of=" + ShellQuote(image) +
          " bs=1 seek=" + std::to_string(kStart * 512 + 510) + " conv=notrunc status=none");
    EXPECT_EQ(Shell("dd if=" + ShellQuote(image) +
                    " bs=1 skip=" + std::to_string(kStart * 512 + 3) + " count=8 status=none"),
              "-FVE-FS-");
    return image;
  }
  // The archive of that disk, by 833; its index path.
  std::string Backup(const std::string& image) {
    const std::string folder = F("arcs");
    Shell("mkdir -p " + ShellQuote(folder));
    EXPECT_EQ(Start(image), 0u);
    auto request = Request(folder, "Sealed", VD_CONTAINER_VMDK, {Disk(0)});
    const uint64_t step = OpenStep();
    uint32_t rc = stubAct(step, kBackup, request.data(), static_cast<uint32_t>(request.size()));
    if (rc == 0) rc = stubAct(step, kApply, nullptr, 0);
    stubDone();
    EXPECT_EQ(rc, 0u);
    Host::texts.clear();
    Host::styles.clear();
    return folder + "/Sealed/Sealed.qfi";
  }
  size_t Notices() const {
    size_t n = 0;
    for (size_t i = 0; i < Host::texts.size(); ++i)
      if (Host::styles[i] == kNoticeStyle) {
        EXPECT_EQ(Host::texts[i], getMessage(1070));
        ++n;
      }
    return n;
  }
};

TEST_F(VdRestoreNotice, OnlyARestoreOntoAPlaceNoLongerEncryptedGetsTheNotice) {
  const std::string source = EncryptedDisk();
  const std::string index = Backup(source);
  ASSERT_FALSE(HasFailure());
  struct Case {
    const char* what;
    bool blank;  // onto a blank disk, else as it is onto the source
    size_t notices;
  };
  for (const Case& c : {Case{"onto a blank disk", true, 1}, Case{"as is onto itself", false, 0}}) {
    SCOPED_TRACE(c.what);
    Host::texts.clear();
    Host::styles.clear();
    const std::string target = c.blank ? Blank("target.img", 16u << 20) : source;
    ASSERT_EQ(Start(target), 0u);
    auto request = c.blank ? RestoreRequest(index, VD_RESTORE_DISKS, {{kMbrDisk}}, {{Disk(0)}})
                           : RestoreRequest(index, VD_RESTORE_AS_IS, {{kMbrDisk, 0}}, {});
    const uint64_t step = OpenStep();
    ASSERT_EQ(stubAct(step, kRestore, request.data(), static_cast<uint32_t>(request.size())), 0u);
    EXPECT_EQ(Notices(), c.notices);
    // The applied run tells nothing more.
    ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
    EXPECT_EQ(Notices(), c.notices);
    stubDone();
    EXPECT_EQ(Shell("dd if=" + ShellQuote(target) +
                    " bs=1 skip=" + std::to_string(kStart * 512 + 3) + " count=8 status=none"),
              "-FVE-FS-");
  }
}

class VdRestoreCollision : public RestoreTest {
 protected:
  // A dynamic disk of one simple volume, written by make_ldm.py.
  std::string DynamicDisk() {
    const std::string set = F("ldm");
    Shell("rm -rf " + ShellQuote(set) + " && python3 " +
          ShellQuote(vxtest::SourceDir() + "/tools/fixtures/make_ldm.py") + " simple " +
          ShellQuote(set) + " --size-mb 32 >/dev/null");
    return set + "/disk0.img";
  }
  std::string Log() {
    std::ifstream in(work_.path() + "/zid.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(VdRestoreCollision, ADynamicDiskRestoredOntoItselfIsRefusedOntoABlankDiskNot) {
  const std::string source = DynamicDisk();
  const std::string folder = F("arcs");
  Shell("mkdir -p " + ShellQuote(folder));
  ASSERT_EQ(Start(source), 0u);
  auto backup = Request(folder, "Dyn", VD_CONTAINER_VMDK, {Disk(0)});
  uint64_t step = OpenStep();
  ASSERT_EQ(stubAct(step, kBackup, backup.data(), static_cast<uint32_t>(backup.size())), 0u);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  stubDone();
  const std::string index = folder + "/Dyn/Dyn.qfi";
  const std::string digest = Shell("sha256sum < " + ShellQuote(source));

  ASSERT_EQ(Start(source), 0u);
  auto onto = RestoreRequest(index, VD_RESTORE_DISKS, {{kMbrDisk}}, {{Disk(0)}});
  step = OpenStep();
  EXPECT_EQ(stubAct(step, kRestore, onto.data(), static_cast<uint32_t>(onto.size())),
            uint32_t{JRV_E_VD_METADATA_COLLISION});
  stubDone();
  const std::string log = Log();
  EXPECT_NE(log.find("!!!Error: Target dynamic disk 0 has a metadata collision with"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("... Failed (Result = 0x1113c)"), std::string::npos) << log;
  EXPECT_EQ(Shell("sha256sum < " + ShellQuote(source)), digest);

  const std::string blank = Blank("blank.img", 32u << 20);
  ASSERT_EQ(Start(blank), 0u);
  auto fresh = RestoreRequest(index, VD_RESTORE_DISKS, {{kMbrDisk}}, {{Disk(0)}});
  step = OpenStep();
  EXPECT_EQ(stubAct(step, kRestore, fresh.data(), static_cast<uint32_t>(fresh.size())), 0u);
  stubDone();
}

}  // namespace
}  // namespace vdrestorechecks_test
