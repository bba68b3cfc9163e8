// SPDX-License-Identifier: GPL-2.0-or-later
// Merging and deleting a chain of archives that lies inside a FAT
// partition of a disk image, reached through the file-system bridge (the
// archive named by a path inside the partition). The chain is the one of
// the host tests (a base with two VMDK disks and two increments), its
// base containers each a descriptor with an extent beside it, copied into
// the volume by mtools. The outside judges: mdir lists what is left,
// mcopy brings the merged containers out for qemu-img compare against the
// chain as it showed before, and fsck.fat -n checks the volume.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdarc.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdchain_fixture.h"
#include "testsupport/command.h"
#include "testsupport/crashshim.h"
#include "testsupport/cutpoints.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vdchainvolume_test {
namespace {

using namespace vdchaintest;

constexpr uint32_t kMerge = Code(ActCode::mergeVirtualDrivesArchive),
                   kDeleteChain = Code(ActCode::deleteVirtualDrivesArchiveChain),
                   kMergeChain = Code(ActCode::mergeVirtualDrivesArchiveChain);
constexpr uint64_t kStart = 2048;
constexpr char kVolumeBase[] = "/Base";
// The disk image the child run of a cut merges in.
constexpr char kCutImageVariable[] = "VX_VOLMERGECUT_IMAGE";

class VdChainVolume : public vxstub::EngineTest {
 protected:
  // The chain and the raw images of what its last increment shows, made
  // once; each test copies them into a fresh disk image.
  static void SetUpTestSuite() {
    fixture_ = std::make_unique<vxtest::TempDir>();
    if (!HaveQemu()) return;
    const std::string base = fixture_->path() + "/Base";
    ShOk("mkdir -p " + ShellQuote(base));
    const Chain chain(base, kVolumeBase);
    chain.Make(false, true);
    for (int d = 0; d < 2; ++d) {
      ShOk("qemu-img convert -q -O raw " + ShellQuote(chain.Container(2, d)) + " " +
           ShellQuote(fixture_->path() + "/last" + std::to_string(d) + ".raw"));
      ShOk("qemu-img convert -q -O raw " + ShellQuote(chain.Container(0, d)) + " " +
           ShellQuote(fixture_->path() + "/base" + std::to_string(d) + ".raw"));
      ShOk("qemu-img convert -q -O raw " + ShellQuote(chain.Container(1, d)) + " " +
           ShellQuote(fixture_->path() + "/first" + std::to_string(d) + ".raw"));
    }
  }
  static void TearDownTestSuite() { fixture_.reset(); }

  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("qemu-img", "qemu-io", "mcopy", "mdir", "mkfs.fat", "fsck.fat", "sfdisk");
    if (const char* image = std::getenv(kCutImageVariable)) {
      image_ = image;
      ASSERT_EQ(Start(image_), 0u);
      return;
    }
    image_ = dir_.path() + "/disk.img";
    const std::string q = ShellQuote(image_);
    ShOk("truncate -s 64M " + q + " && printf 'label: dos\\nstart=" + std::to_string(kStart) +
         ", type=c\\n' | sfdisk -q --no-reread --no-tell-kernel " + q + " && mkfs.fat --offset " +
         std::to_string(kStart) + " " + q + " >/dev/null 2>&1 && MTOOLS_SKIP_CHECK=1 mcopy -s -i " +
         At() + " " + ShellQuote(fixture_->path() + "/Base") + " ::/");
    ASSERT_EQ(Start(image_), 0u);
  }

  std::string At() const { return ShellQuote(image_) + "@@" + std::to_string(kStart * 512); }
  std::string Mtools(const std::string& command) const {
    return ShOk("MTOOLS_SKIP_CHECK=1 " + command);
  }
  // The names of a folder of the volume, sorted.
  std::string Listed(const std::string& folder) const {
    return Mtools("mdir -b -i " + At() + " " + ShellQuote("::" + folder) +
                  " | sed 's|/$||; s|.*/||' | sort");
  }
  // The partition alone, as fsck.fat reads it.
  int FsckFat() {
    const std::string part = dir_.path() + "/part.img";
    ShOk("dd if=" + ShellQuote(image_) + " of=" + ShellQuote(part) +
         " bs=512 skip=" + std::to_string(kStart) + " status=none");
    return vxtest::RunCommand("fsck.fat -n " + ShellQuote(part) + " >/dev/null");
  }
  // The task logs of the engine's runs.
  std::string Log() const { return ShOk("cat " + ShellQuote(work_.path()) + "/zid* || true"); }
  uint32_t Act(uint32_t code, const std::string& index) {
    std::vector<uint8_t> b(sizeof(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR), 0);
    auto* s = reinterpret_cast<_VIRTUAL_DRIVES_ARCHIVE_SELECTOR*>(b.data());
    s->file.kind = SFI_VOLUME_PATH;
    s->file.partHandle = PartAt(Disk(0), kStart);
    std::strncpy(s->file.path, index.c_str(), sizeof s->file.path - 1);
    return stubAct(0, code, b.data(), static_cast<uint32_t>(b.size()));
  }

  int RunChild(const std::string& mode, uint64_t at) {
    char exe[4096] = {};
    if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return -1;
    const std::string command = std::string(kCutImageVariable) + "=" + ShellQuote(image_) +
                                " LD_PRELOAD=" + ShellQuote(vxtest::CrashShimPath()) +
                                " VX_CRASH_FILE=" + ShellQuote(image_) + " VX_CRASH_MODE=" + mode +
                                " VX_CRASH_AT=" + std::to_string(at) +
                                " VX_CRASH_REPORT=" + ShellQuote(dir_.path() + "/writes") + " " +
                                ShellQuote(exe) +
                                " --gtest_filter=VdChainVolume.ChildRunOfTheCut >/dev/null 2>&1";
    return std::system(command.c_str());
  }
  // Whether the base container of disk `d`, brought out of the volume,
  // shows the raw image `raw`.
  bool BaseShows(int d, const std::string& raw) {
    const std::string out = dir_.path() + "/out";
    ShOk("rm -rf " + ShellQuote(out) + " && mkdir -p " + ShellQuote(out));
    const std::string name = "hdd-" + std::to_string(d);
    for (const std::string& f : {name + ".vmdk", name + "-s001.vmdk"}) {
      std::string to = out;
      to += "/";
      to += f;
      vxtest::RunCommand("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + At() + " ::/Base/" + f + " " +
                         ShellQuote(to) + " >/dev/null 2>&1");
    }
    const std::string copy = ShellQuote(out + "/" + name + ".vmdk");
    return vxtest::RunCommand("qemu-img check -q " + copy + " >/dev/null 2>&1") == 0 &&
           vxtest::RunCommand("qemu-img compare -q -f raw " + ShellQuote(raw) + " " + copy +
                              " >/dev/null 2>&1") == 0;
  }

  vxtest::TempDir dir_;
  std::string image_;
  static std::unique_ptr<vxtest::TempDir> fixture_;
};
std::unique_ptr<vxtest::TempDir> VdChainVolume::fixture_;

// The chain merged into its base: the base's containers, each moved in
// whole (the extents of the old ones gone with them), show what the last
// increment showed, and the increments are gone.
TEST_F(VdChainVolume, MergingTheChainFoldsItIntoTheBaseInsideTheVolume) {
  const Chain chain(kVolumeBase);
  // Each base container is two files: the extent must move with it.
  ASSERT_NE(Listed(kVolumeBase).find("hdd-0-s001.vmdk\n"), std::string::npos);
  ASSERT_EQ(Act(kMergeChain, chain.Index(0)), 0u) << Log();
  stubDone();
  EXPECT_EQ(Listed(kVolumeBase), "Base.qfi\nhdd-0.vmdk\nhdd-1.vmdk\nhdd-9.vmdk\nhdd-notes.txt\n");
  const std::string out = dir_.path() + "/out";
  ShOk("mkdir -p " + ShellQuote(out));
  for (int d = 0; d < 2; ++d) {
    SCOPED_TRACE(d);
    const std::string name = "hdd-" + std::to_string(d) + ".vmdk";
    std::string copy = out;
    copy.append("/").append(name);
    Mtools("mcopy -n -i " + At() + " ::/Base/" + name + " " + ShellQuote(copy));
    ShOk("qemu-img check -q " + ShellQuote(copy));
    ShOk("qemu-img compare -q -f raw " +
         ShellQuote(fixture_->path() + "/last" + std::to_string(d) + ".raw") + " " +
         ShellQuote(copy));
  }
  EXPECT_EQ(FsckFat(), 0);
}

// A merge of the first increment into the base that fails part way,
// after the base's first container was rebuilt (the increment's second
// container is no container), leaves the base's containers as they were
// and the volume sound.
TEST_F(VdChainVolume, AMergeThatFailsPartWayLeavesTheBaseAsItWas) {
  const Chain chain(kVolumeBase);
  const std::string bad = dir_.path() + "/bad.vmdk";
  ShOk("printf 'not a container at all' > " + ShellQuote(bad));
  Mtools("mcopy -o -i " + At() + " " + ShellQuote(bad) + " ::/Base/inc_1_0_1/hdd-1-000001.vmdk");
  const auto digests = [&] {
    std::string all;
    for (const char* f : {"hdd-0.vmdk", "hdd-0-s001.vmdk", "hdd-1.vmdk", "hdd-1-s001.vmdk"})
      all += Mtools("mtype -i " + At() + " ::/Base/" + f + " | sha256sum");
    return all;
  };
  const std::string before = digests();
  EXPECT_NE(Act(kMerge, chain.Index(1)), 0u);
  stubDone();
  EXPECT_EQ(digests(), before);
  // What was built stays for a look, outside the base's own files.
  EXPECT_EQ(Listed("/Base/$arc_tmp_dir"), "hdd-0.vmdk\n");
  EXPECT_EQ(FsckFat(), 0);
}

// The child run of a cut merge: the merge, unless the crash shim ends it.
TEST_F(VdChainVolume, ChildRunOfTheCut) {
  if (!std::getenv(kCutImageVariable)) GTEST_SKIP() << "only the crash test runs it";
  ASSERT_EQ(Act(kMerge, Chain(kVolumeBase).Index(1)), 0u);
}

// The merge of the first increment into the base, cut after sampled
// writes to the disk image (the containers' data and the volume's own
// records alike): each base container shows the base or already the
// merged chain, never neither, and the merge run again finishes with the
// base showing the merged chain.
TEST_F(VdChainVolume, ACutMergeInsideTheVolumeLosesNothing) {
  VX_NEED_CRASH_SHIM();
  const std::string pristine = dir_.path() + "/pristine.img";
  stubDone();
  ShOk("cp --sparse=always " + ShellQuote(image_) + " " + ShellQuote(pristine));
  ASSERT_EQ(RunChild("count", 0), 0);
  const uint64_t total = std::stoull("0" + ShOk("cat " + ShellQuote(dir_.path() + "/writes")));
  ASSERT_GT(total, 0u);
  for (const int64_t cut : vxtest::CutPoints(total, false)) {
    SCOPED_TRACE("cut after " + std::to_string(cut + 1) + " of " + std::to_string(total));
    ShOk("cp --sparse=always " + ShellQuote(pristine) + " " + ShellQuote(image_));
    const int status = RunChild("kill", static_cast<uint64_t>(cut) + 1);
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 137) << status;
    bool merged = true;
    for (int d = 0; d < 2; ++d) {
      const std::string n = std::to_string(d);
      const bool first = BaseShows(d, fixture_->path() + "/first" + n + ".raw");
      merged = merged && first;
      EXPECT_TRUE(first || BaseShows(d, fixture_->path() + "/base" + n + ".raw"))
          << "disk " << d << ": the base shows neither";
    }
    ASSERT_EQ(Start(image_), 0u);
    // Once the containers are merged the records may already say so (or
    // the increment be gone): the merge is then refused, the data kept.
    const uint32_t again = Act(kMerge, Chain(kVolumeBase).Index(1));
    EXPECT_TRUE(again == 0 || merged) << Log();
    stubDone();
    for (int d = 0; d < 2; ++d)
      EXPECT_TRUE(BaseShows(d, fixture_->path() + "/first" + std::to_string(d) + ".raw")) << d;
  }
}

// A delete of the chain from its base removes every archive's own files
// and keeps the folder with the files of others.
TEST_F(VdChainVolume, DeletingTheChainRemovesOnlyItsOwnFilesInsideTheVolume) {
  const Chain chain(kVolumeBase);
  ASSERT_EQ(Act(kDeleteChain, chain.Index(0)), 0u) << Log();
  stubDone();
  EXPECT_EQ(Listed(kVolumeBase), "hdd-9.vmdk\nhdd-notes.txt\n");
  EXPECT_EQ(FsckFat(), 0);
}

}  // namespace
}  // namespace vdchainvolume_test
