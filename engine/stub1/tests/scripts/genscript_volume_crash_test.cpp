// SPDX-License-Identifier: GPL-2.0-or-later
// Crash tests of a script written inside a partition's volume, FAT and
// NTFS: the volume already holds a script; a new one is written with
// nothing reaching the disk from the k-th write on (as when the process
// is killed there). The outside tools then judge the volume: it checks
// clean and its script is the old one whole, the new one whole, or none
// (never part of one). The request is then made again, as a user would,
// and must leave the new script whole and no temporary file. CI takes a
// sample of the points; the exhaustive variant takes every one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/handles.h"
#include "engine/scriptgen/genscript.h"
#include "engine/stub1/scripts/stubscriptmodel.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/scripts/scripttest_support.h"
#include "mirel/errorcodes.h"
#include "testsupport/fatfindings.h"
#include "testsupport/filerange.h"

namespace genscript_volume_crash_test {

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

constexpr uint64_t kStart = 2048, kSize = 131072;
constexpr const char* kScript = "/scripts/vx.qsl";

struct Scenario {
  const char* name;
  bool fat;
};

class VolumeScriptCrash : public ScanTest, public testing::WithParamInterface<Scenario> {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"fsck.fat", "mkfs.fat", "mtype", "ntfsfix", "mkntfs", "ntfscat",
                             "mdir", "ntfsls", "sfdisk"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
  }

  bool Fat() const { return GetParam().fat; }

  // A disk with one formatted partition that holds an old script.
  std::string Base() {
    std::string image = Image("base.img", 96ull << 20);
    int st = 0;
    Sh(std::string("printf 'start=2048,size=131072,type=") + (Fat() ? "c" : "7") +
           "\\n' | sfdisk -q '" + image + "'",
       &st);
    EXPECT_EQ(st, 0);
    if (Fat()) {
      Sh("mkfs.fat -F 32 -n VOLUME --offset 2048 '" + image + "' 65536", &st);
    } else {
      const std::string part = dir_ / "ntfs.part";
      Sh("rm -f '" + part + "'; truncate -s 64M '" + part +
             "' && mkntfs -F -Q -q -L VOLUME -p 2048 '" + part + "'",
         &st);
      EXPECT_TRUE(vxtest::PutFileAt(part, image, 2048 * 512));
    }
    EXPECT_EQ(st, 0);
    EXPECT_EQ(Run(image, "old script", 3, -1), JRV_OK);
    old_ = Read(image);
    EXPECT_FALSE(old_.empty());
    return image;
  }

  std::string Copy(const std::string& from) {
    std::string to = dir_ / "cut.img";
    Sh("cp --sparse=always '" + from + "' '" + to + "'");
    return to;
  }

  // Writes a script with `statements` statements, writes cut after the
  // first `left` of them (-1: none cut); its answer.
  JRV_STATUS Run(const std::string& image, const char* comment, int statements, int64_t left) {
    scripttest::FixedClock clock;
    Scan({image}, false);
    for (auto* g : guards_) g->writesLeft = left;
    CPartition* p = Disk(0)->GetPartByStart(kStart);
    EXPECT_NE(p, nullptr);
    if (!p) return JRV_E_INTERNAL;
    std::vector<uint8_t> request = scripttest::Request(kScript, GENSCRIPT_CHECK_ERROR);
    std::strcpy(scripttest::AsRequest(request)->comment, comment);
    scripttest::AsRequest(request)->partitionHandle = HandleOf(p);
    JRV_STATUS rc;
    {
      StubGenScript g(nullptr, scripttest::AsRequest(request),
                      static_cast<uint32_t>(request.size()));
      rc = g.Open();
      if (rc == JRV_OK) rc = g.PutHeader();
      const std::vector<uint8_t> block(2110, 0);
      for (int i = 0; i < statements && rc == JRV_OK; ++i)
        rc = g.PutInScript(770, block.data(), static_cast<uint32_t>(block.size()), 0, 0, 0);
      if (rc == JRV_OK) rc = g.PutConclusion();
      const JRV_STATUS closed = g.Close(rc == JRV_OK);
      if (rc == JRV_OK) rc = closed;
    }
    writes_ = Writes();
    Close();
    return rc;
  }

  std::string Partition(const std::string& image) {
    std::string part = dir_ / "judge.part";
    EXPECT_TRUE(vxtest::ExtractRange(image, 2048 * 512, kSize * 512, part));
    return part;
  }

  // The script as the outside tools read it; "" when there is none.
  std::string Read(const std::string& image) {
    const std::string part = Partition(image);
    int st = 0;
    const std::string text = Fat() ? Sh("mtype -i '" + part + "' ::" + kScript, &st)
                                   : Sh("ntfscat '" + part + "' " + kScript, &st);
    return st == 0 ? text : std::string();
  }

  bool Listed(const std::string& image) {
    const std::string part = Partition(image);
    const std::string script = kScript;
    const std::string name = script.substr(script.rfind('/') + 1);
    const std::string out = Fat() ? Sh("mdir -b -i '" + part + "' ::/scripts")
                                  : Sh("ntfsls '" + part + "' -p /scripts");
    for (size_t i = 0, j; i < out.size(); i = j + 1) {
      j = out.find('\n', i);
      if (j == std::string::npos) j = out.size();
      std::string line = out.substr(i, j - i);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      const size_t slash = line.rfind('/');
      if (slash != std::string::npos) line = line.substr(slash + 1);
      if (line == name) return true;
    }
    return false;
  }

  // The volume checks clean, but for what a cut of the file-system
  // library's own writes leaves and its checker mends without loss:
  // on FAT clusters that no file owns yet and a first FAT written without
  // the second, on NTFS a record written without its mirror.
  void ExpectClean(const std::string& image, bool afterCut) {
    const std::string part = Partition(image);
    int st = 0;
    const std::string out =
        Fat() ? Sh("fsck.fat -n '" + part + "'", &st) : Sh("ntfsfix -n '" + part + "'", &st);
    if (st == 0) return;
    if (Fat()) {
      std::string unexpected;
      EXPECT_TRUE(vxtest::OnlyLeakedClusters(out, &unexpected)) << unexpected << "\n" << out;
    } else {
      EXPECT_TRUE(afterCut) << out;
      EXPECT_NE(out.find("$MFTMirr does not match $MFT"), std::string::npos) << out;
    }
  }

  // No temporary file that can be read is left beside the script.
  void ExpectNoTemporaryFile(const std::string& image) {
    const std::string part = Partition(image);
    for (const char* temp : {".tmp", ".1.tmp", ".2.tmp", ".3.tmp"}) {
      std::string path = kScript;
      path += temp;
      std::string command = Fat() ? "mtype -i '" : "ntfscat '";
      command += part;
      command += Fat() ? "' ::" : "' ";
      command += path;
      int st = 0;
      Sh(command, &st);
      EXPECT_NE(st, 0) << path << " left";
    }
  }

  void Points(bool every) {
    const std::string base = Base();
    ASSERT_FALSE(HasFailure());
    const std::string probe = Copy(base);
    ASSERT_EQ(Run(probe, "the new script, longer", 40, -1), JRV_OK);
    const uint32_t total = writes_;
    const std::string fresh = Read(probe);
    ASSERT_GT(total, 0u);
    ASSERT_NE(fresh, old_);
    std::vector<int64_t> points;
    if (every) {
      for (uint32_t k = 0; k < total; ++k) points.push_back(k);
    } else {
      points = {0, total / 4, total / 2, total - 1};
    }
    for (int64_t k : points) {
      SCOPED_TRACE(testing::Message() << "writes cut after " << k << " of " << total);
      const std::string image = Copy(base);
      Run(image, "the new script, longer", 40, k);
      ExpectClean(image, true);
      const std::string text = Read(image);
      EXPECT_TRUE(text == old_ || text == fresh || text.empty()) << text.size() << " bytes";
      // No script is no name either: a name whose file cannot be read is
      // a broken entry that only the volume's repair removes. The NTFS
      // library leaves one when its delete of the old script is cut
      // (ntfsfix -n does not see it); on FAT there is none.
      if (text.empty() && Fat()) {
        EXPECT_FALSE(Listed(image)) << "the script's name is left without its file";
      }
      // Again, as the user would. On FAT this always succeeds. On NTFS a
      // name the library's cut delete or rename left behind can make the
      // new request fail; it must then say so, and never answer success
      // with anything but the new script whole.
      const JRV_STATUS again = Run(image, "the new script, longer", 40, -1);
      ExpectClean(image, false);
      if (Fat()) {
        EXPECT_EQ(again, JRV_OK);
      }
      if (again == JRV_OK) {
        EXPECT_EQ(Read(image), fresh);
        ExpectNoTemporaryFile(image);
      }
    }
  }

  std::string old_;
  uint32_t writes_ = 0;
};

TEST_P(VolumeScriptCrash, ACutAtSampledWrites) { Points(false); }
TEST_P(VolumeScriptCrash, ACutAtEveryWrite) { Points(true); }

INSTANTIATE_TEST_SUITE_P(Volumes, VolumeScriptCrash,
                         testing::Values(Scenario{"FAT", true}, Scenario{"NTFS", false}),
                         [](const testing::TestParamInfo<Scenario>& i) { return i.param.name; });

}  // namespace

}  // namespace genscript_volume_crash_test
