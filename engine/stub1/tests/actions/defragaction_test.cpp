// SPDX-License-Identifier: GPL-2.0-or-later
// The defragment action as the host drives it: stubInit over a disk whose
// FAT16 partition mtools fragmented, the action queued in a step and
// applied, the analysis question answered. The outside tools judge the
// partition afterwards: mshowfat counts the runs of every file and
// folder, fsck.fat -n checks the volume, mcopy reads every file back. An
// NTFS partition whose files ntfscp grew in turns is judged by ntfsinfo
// (the pieces of each file's data and of $MFT), ntfsfix -n and ntfscat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "engine/api/actblocks_part.h"
#include "engine/api/actcodes.h"
#include "engine/api/questioncodes.h"
#include "engine/stub1/manager/callbacks.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/tests/defrag_fixture.h"
#include "engine/stub1/tests/merge_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "testsupport/command.h"

namespace defragaction_test {

namespace {

using vxdefrag::kSize;
using vxdefrag::kStart;

int g_reports = 0;
int32_t AnswerGo(uint32_t code, void*) {
  if (code == CRITANS_DEFRAG_REPORT) ++g_reports;
  return 1;
}

class DefragAction : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mcopy", "mshowfat", "fsck.fat");
    g_reports = 0;
  }
};

}  // namespace

// Applied with the folders asked last, every file and folder ends in one
// run, the folders behind every file, every byte as it was, and fsck.fat
// finds nothing.
TEST_F(DefragAction, AFragmentedFatVolumeEndsInOneRunPerFile) {
  const std::string image = work_ / "frag.img";
  vxdefrag::Fragmented made;
  ASSERT_EQ(vxdefrag::MakeFragmented(image, &made), "");
  int fragmented = 0;
  for (const auto& [path, runs] : vxdefrag::ShowFat(image, made.Paths()))
    fragmented += runs.count > 1;
  ASSERT_GE(fragmented, 3) << "the fixture is not fragmented";

  ASSERT_EQ(Start(image), 0u);
  ExternCritAns = AnswerGo;
  const uint64_t step = OpenStep();
  _DEFRAGMENT_PARAMS d{};
  d.id = IdOf(BlockAt(Disk(0, step), kStart, step), step);
  d.flags = DEFRAG_SORT_DIRS_LAST;
  d.value = 64;  // a cluster map for the host to draw
  ASSERT_EQ(stubAct(step, uint32_t(ActCode::defragment), &d, sizeof d), 0u);
  ASSERT_EQ(stubAct(step, uint32_t(ActCode::applyStep), nullptr, 0), 0u);
  stubDone();
  EXPECT_EQ(g_reports, 1);

  std::string text;
  EXPECT_EQ(vxmerge::FsckFat(image, kStart, kSize, &text), 0) << text;
  EXPECT_EQ(text.find("differ"), std::string::npos) << text;
  const auto tree = vxmerge::ReadFat(image, kStart);
  for (const auto& [path, data] : made.files) EXPECT_TRUE(vxmerge::Holds(tree, path, data)) << path;
  EXPECT_EQ(tree.size(), made.files.size());
  const auto after = vxdefrag::ShowFat(image, made.Paths());
  uint64_t lastOfFiles = 0;
  for (const auto& [path, data] : made.files)
    lastOfFiles = std::max(lastOfFiles, after.at(path).last);
  for (const auto& [path, runs] : after) EXPECT_EQ(runs.count, 1) << path;
  for (const std::string& folder : made.folders)
    EXPECT_GT(after.at(folder).first, lastOfFiles) << folder;
}

namespace {

// The volume of an MBR disk's one NTFS partition, at kStart.
std::string NtfsPart(const std::string& image) { return image + ".part"; }

std::string CutNtfsPart(const std::string& image) {
  std::string part = NtfsPart(image);
  vxtest::RunShell("dd if=" + vxtest::ShellQuote(image) + " of=" + vxtest::ShellQuote(part) +
                   " bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(kStart * 512) +
                   " count=" + std::to_string(kSize * 512) + " status=none");
  return part;
}

// The pieces of a file's data (`which`: "-F /path" or "-i 0") that lie
// apart, as ntfsinfo lists its runlist.
int NtfsPieces(const std::string& part, const std::string& which) {
  const std::string out =
      vxtest::RunShell("ntfsinfo -v " + which + " " + vxtest::ShellQuote(part) + " 2>&1");
  const size_t at = out.find("Dumping attribute $DATA");
  if (at == std::string::npos) return 0;
  std::istringstream lines(out.substr(at, out.find("Dumping attribute", at + 1) - at));
  std::string line;
  int pieces = 0;
  long long next = -1;
  bool runs = false;
  while (std::getline(lines, line)) {
    runs = runs || line.find("Runlist:") != std::string::npos;
    std::istringstream fields(line);
    std::string vcn, lcn, length;
    if (!runs || !(fields >> vcn >> lcn >> length) || lcn.rfind("0x", 0) != 0) continue;
    const long long l = std::stoll(lcn, nullptr, 16);
    if (l != next) ++pieces;
    next = l + std::stoll(length, nullptr, 16);
  }
  return pieces;
}

// A 32 MiB MBR disk with a 16 MiB NTFS partition at kStart whose two
// files ntfscp grew in turns, 8 KiB at a time: many pieces each. The
// files' bytes into *files; "" or what went wrong.
std::string MakeFragmentedNtfs(const std::string& image,
                               std::map<std::string, std::string>* files) {
  const std::string part = NtfsPart(image), src = image + ".src", piece = image + ".piece";
  int st = 0;
  const std::string out = vxtest::RunShell(
      "set -e; rm -f " + vxtest::ShellQuote(image) + " " + vxtest::ShellQuote(part) +
          "; truncate -s 32M " + vxtest::ShellQuote(image) + "; printf 'label: dos\\nstart=" +
          std::to_string(kStart) + ", size=" + std::to_string(kSize) +
          ", type=7\\n' | sfdisk -q --no-reread --no-tell-kernel " + vxtest::ShellQuote(image) +
          "; truncate -s " + std::to_string(kSize * 512) + " " + vxtest::ShellQuote(part) +
          "; mkntfs -F -Q -q -p " + std::to_string(kStart) + " -H 0 -S 0 -L Frag " +
          vxtest::ShellQuote(part) + " >/dev/null 2>&1; head -c 98304 /dev/urandom > " +
          vxtest::ShellQuote(src) + "; for i in 1 2 3 4 5 6 7 8 9 10 11 12; do for f in a b; do " +
          "head -c $((i * 8192)) " + vxtest::ShellQuote(src) + " > " + vxtest::ShellQuote(piece) +
          "; ntfscp -q " + vxtest::ShellQuote(part) + " " + vxtest::ShellQuote(piece) +
          " /$f >/dev/null; done; done; dd if=" + vxtest::ShellQuote(part) +
          " of=" + vxtest::ShellQuote(image) + " bs=1M oflag=seek_bytes seek=" +
          std::to_string(kStart * 512) + " conv=notrunc status=none",
      &st);
  if (st != 0) return "the NTFS fixture failed: " + out;
  const std::string data = vxtest::RunShell("cat " + vxtest::ShellQuote(src));
  (*files)["/a"] = (*files)["/b"] = data;
  return "";
}

}  // namespace

// The defragmentation and, asked for alone, the master file table's reach
// the NTFS driver: every file ends in one piece and reads back as it was,
// $MFT is one run, and ntfsfix -n finds nothing.
TEST_F(DefragAction, AFragmentedNtfsVolumeEndsInOnePiecePerFile) {
  VX_NEED_TOOLS("mkntfs", "ntfscp", "ntfscat", "ntfsinfo", "ntfsfix");
  const std::string image = work_ / "ntfs.img";
  std::map<std::string, std::string> files;
  ASSERT_EQ(MakeFragmentedNtfs(image, &files), "");
  for (const auto& [path, data] : files)
    ASSERT_GT(NtfsPieces(NtfsPart(image), "-F " + path), 4) << "the fixture is not fragmented";

  ASSERT_EQ(Start(image), 0u);
  ExternCritAns = AnswerGo;
  const uint64_t step = OpenStep();
  _DEFRAGMENT_PARAMS d{};
  d.id = IdOf(BlockAt(Disk(0, step), kStart, step), step);
  ASSERT_EQ(stubAct(step, uint32_t(ActCode::defragment), &d, sizeof d), 0u);
  _DEFRAGMENT_PARAMS table = d;
  table.flags = DEFRAG_MFT_ONLY;
  ASSERT_EQ(stubAct(step, uint32_t(ActCode::defragment), &table, sizeof table), 0u);
  ASSERT_EQ(stubAct(step, uint32_t(ActCode::applyStep), nullptr, 0), 0u);
  stubDone();

  const std::string part = CutNtfsPart(image);
  std::string text;
  EXPECT_EQ(vxtest::RunCommand("ntfsfix -n " + vxtest::ShellQuote(part), &text), 0) << text;
  for (const auto& [path, data] : files) {
    EXPECT_EQ(NtfsPieces(part, "-F " + path), 1) << path;
    EXPECT_EQ(vxtest::RunShell("ntfscat " + vxtest::ShellQuote(part) + " " + path), data) << path;
  }
  EXPECT_EQ(NtfsPieces(part, "-i 0"), 1);
}

}  // namespace defragaction_test
