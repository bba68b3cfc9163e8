// SPDX-License-Identifier: GPL-2.0-or-later
// The copy of a disk's partitioning (action 32) onto a disk of the same
// size that had a table of its own, judged from outside: the target's
// entries (sfdisk -d) are the source's, its table checks clean (sfdisk -V,
// sgdisk -v), an MBR target keeps its own disk signature. A copy cut at
// any of its writes leaves the target's old table, none, or the source's;
// never a mixture. Refusals leave the target's bytes as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/base/handles.h"
#include "engine/stub1/copy/diskcopy.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"

namespace copy_disk_extents_test {

namespace {

using vxscan::Sh;

constexpr int32_t kCopyDiskExtents = 32;
constexpr uint32_t kTargetSignature = 0x5EC0DA7A;
constexpr unsigned long long kFirstMib = 2048;  // sectors

struct Layout {
  const char* what;
  // sfdisk scripts of the source and of the target's own table.
  const char* source;
  const char* target;
  uint64_t targetMib;
};

constexpr const char* kSizedGpt =
    "label: gpt\nfirst-lba: 34\nstart=40, size=20440, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\n"
    "start=20480, size=69632, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n";
constexpr const char* kSizedGptTarget = "label: gpt\nstart=2048, size=8192\n";

// The MBR source has an extended partition with two logicals, so its
// extents include boot records far from the first MiB; the GPT source's
// include its backup table at the end of the disk.
const Layout kLayouts[] = {
    {"mbr",
     "label: dos\nlabel-id: 0x11112222\nstart=2048, size=20480, type=c, bootable\n"
     "start=22528, size=81920, type=5\nstart=24576, size=16384, type=83\n"
     "start=43008, size=30720, type=7\n",
     "label: dos\nlabel-id: 0x5ec0da7a\nstart=4096, size=65536, type=83\n", 64},
    {"gpt",
     "label: gpt\nfirst-lba: 34\nstart=40, size=20440, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\n"
     "start=20480, size=40960, type=48465300-0000-11AA-AA11-00306543ECAC\n"
     "start=61440, size=40960, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n",
     "label: gpt\nstart=2048, size=8192\nstart=10240, size=8192\nstart=18432, size=8192\n", 64},
    // A GPT made for a 64 MiB disk onto a larger and onto a smaller one
    // that still holds its partitions: the table must end at the
    // target's own end.
    {"gpt onto larger", kSizedGpt, kSizedGptTarget, 96},
    {"gpt onto smaller", kSizedGpt, kSizedGptTarget, 48},
};

bool IsGpt(const Layout& l) { return std::string(l.what).rfind("gpt", 0) == 0; }

class DiskExtents : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!vxscan::Have("sgdisk")) VX_MISSING() << "sgdisk missing";
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  std::string Made(const std::string& name, uint64_t mib, const char* script) {
    Sh("rm -f '" + (dir_ / name) + "'");
    std::string image = Image(name, mib << 20);
    int st = -1;
    const std::string out =
        Sh("printf '" + std::string(script) + "' | sfdisk --quiet '" + image + "'", &st);
    EXPECT_EQ(st, 0) << out;
    return image;
  }

  // The entries as sfdisk dumps them, without the disk's own identifiers.
  static std::string Entries(const std::string& image) {
    return Sh("sfdisk -d '" + image +
              "' 2>/dev/null | grep '^/' | sed -e 's/^[^:]*://' -e 's/, uuid=[^,]*//'");
  }
  static uint32_t Signature(const std::string& image) {
    return le::get<uint32_t>(vxscan::ReadAt(image, 440, 4).data());
  }

  std::vector<uint8_t> Request() {
    std::vector<uint8_t> block(sizeof(_COPY_INFO) + 1, 0);
    auto* r = reinterpret_cast<_COPY_INFO*>(block.data());
    r->sourceHandle = HandleOf(Disk(0));
    r->targetHandle = HandleOf(Disk(1));
    return block;
  }
  JRV_STATUS Act(std::vector<uint8_t>* block, uint32_t length, int write) {
    CBaseObj::m_writeEnable = write;
    const JRV_STATUS rc = man_->ActCodes(kCopyDiskExtents, block ? block->data() : nullptr, length);
    CBaseObj::m_writeEnable = 0;
    return rc;
  }
  // The copy from source onto target in a model read anew, the target's
  // writes cut from the writesLeft-th on (-1: none); the writes that
  // reached the target are counted in *written.
  JRV_STATUS Copy(const std::string& source, const std::string& target, int64_t writesLeft = -1,
                  int64_t* written = nullptr) {
    Scan({source, target}, false);
    if (HasFatalFailure()) return JRV_E_INTERNAL;
    std::vector<std::pair<uint64_t, uint32_t>> writes;
    guards_[1]->log = &writes;
    guards_[1]->writesLeft = writesLeft;
    std::vector<uint8_t> block = Request();
    const JRV_STATUS rc = Act(&block, static_cast<uint32_t>(block.size()), 1);
    guards_[1]->log = nullptr;
    Close();
    if (written) *written = static_cast<int64_t>(writes.size());
    return rc;
  }
  void Cuts(bool every);
  void RefitCuts();
};

TEST_F(DiskExtents, TheTargetNamesTheSourcesEntriesEndsAtItsOwnEndAndKeepsAnMbrSignature) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.what);
    const std::string source = Made("source.img", 64, l.source);
    const std::string target = Made("target.img", l.targetMib, l.target);
    const std::string sourceSum = vxtest::FileDigest(source);
    EXPECT_EQ(Copy(source, target), JRV_OK);
    EXPECT_EQ(vxtest::FileDigest(source), sourceSum);
    EXPECT_EQ(Entries(target), Entries(source));
    int st = -1;
    const std::string verify = Sh("sfdisk -V '" + target + "'", &st);
    EXPECT_EQ(st, 0) << verify;
    if (std::string(l.what) == "mbr") {
      EXPECT_EQ(Signature(target), kTargetSignature);
    } else {
      const std::string v = Sh("sgdisk -v '" + target + "'");
      EXPECT_NE(v.find("No problems found"), std::string::npos) << v;
      // The backup copy in the target's last sector, named by the
      // primary header, and the usable range ending in front of it.
      const uint64_t last = (l.targetMib << 20) / 512 - 1;
      EXPECT_EQ(le::get<uint64_t>(vxscan::ReadAt(target, 512 + 32, 8).data()), last);
      const std::vector<uint8_t> backup = vxscan::ReadAt(target, last * 512, 8);
      EXPECT_EQ(std::string(backup.begin(), backup.end()), "EFI PART");
      const std::string p = Sh("sgdisk -p '" + target + "'");
      EXPECT_NE(p.find("last usable sector is " + std::to_string(last - 33)), std::string::npos)
          << p;
    }
  }
}

// A cut at writes of the copy (every one, or the first, the middle and
// the last two), from a fresh target each time: the target's table is its
// old one, none at all, or the source's, and a GPT's entries are whole
// wherever sgdisk finds them.
void DiskExtents::Cuts(bool every) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.what);
    const std::string source = Made("source.img", 64, l.source);
    std::string target = Made("target.img", l.targetMib, l.target);
    const std::string oldEntries = Entries(target);
    const std::string oldGpt = Sh("sgdisk -p '" + target + "' | grep '^ *[0-9]'");
    const std::string newGpt = Sh("sgdisk -p '" + source + "' | grep '^ *[0-9]'");
    int64_t total = 0;
    ASSERT_EQ(Copy(source, target, -1, &total), JRV_OK);
    const std::string newEntries = Entries(source);
    ASSERT_GE(total, 3);
    for (int64_t cut = 0; cut < total; ++cut) {
      if (!every && cut != 0 && cut != total / 2 && cut < total - 2) continue;
      SCOPED_TRACE("cut at write " + std::to_string(cut) + " of " + std::to_string(total));
      target = Made("target.img", l.targetMib, l.target);
      EXPECT_NE(Copy(source, target, cut), JRV_OK);
      const std::string entries = Entries(target);
      EXPECT_TRUE(entries.empty() || entries == oldEntries || entries == newEntries) << entries;
      if (IsGpt(l)) {
        // Where only one of the two GPT copies is left, sgdisk takes it.
        const std::string gpt = Sh("sgdisk -p '" + target + "' 2>/dev/null | grep '^ *[0-9]'");
        EXPECT_TRUE(gpt.empty() || gpt == oldGpt || gpt == newGpt) << gpt;
      }
    }
  }
}

TEST_F(DiskExtents, ACutAtSampledWritesLeavesTheOldTableNoneOrTheNew) { Cuts(false); }
TEST_F(DiskExtents, ACutAtEveryWriteLeavesTheOldTableNoneOrTheNew) { Cuts(true); }

// The GPT made for a 64 MiB disk refitted onto a larger and a smaller
// target whose sectors hold a known pattern, cut at each of its writes
// and run once uncut. Wherever the target holds
// a primary GPT header, sgdisk finds the table clean: the header names the
// target's own end, never the source's. sgdisk lists the old entries,
// none or the source's, and every partition it lists holds the pattern
// the target had there, as the copy writes tables only.
void DiskExtents::RefitCuts() {
  for (const uint64_t mib : {96ull, 48ull}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB target");
    const std::string source = Made("source.img", 64, kSizedGpt);
    const std::string pattern = dir_ / "pattern.img";
    Sh("head -c " + std::to_string(mib << 20) + " /dev/urandom > '" + pattern + "'");
    const std::string target = dir_ / "target.img";
    const auto fresh = [&] {
      int st = -1;
      const std::string out = Sh(std::string("cp '")
                                     .append(pattern)
                                     .append("' '")
                                     .append(target)
                                     .append("' && printf '")
                                     .append(kSizedGptTarget)
                                     .append("' | sfdisk --quiet '")
                                     .append(target)
                                     .append("'"),
                                 &st);
      EXPECT_EQ(st, 0) << out;
    };
    const auto listed = [](const std::string& image) {
      return Sh("sgdisk -p '" + image + "' 2>/dev/null | grep '^ *[0-9]'");
    };
    // The sha256 of each partition sgdisk lists, in the image given, past
    // the first MiB, which the copy brings from the source as its table's.
    const auto contents = [](const std::string& listing, const std::string& image) {
      std::string out;
      std::istringstream in(listing);
      unsigned n = 0;
      unsigned long long first = 0, last = 0;
      for (std::string line; std::getline(in, line);) {
        if (std::sscanf(line.c_str(), " %u %llu %llu", &n, &first, &last) != 3) continue;
        first = std::max(first, kFirstMib);
        const std::string range = image + ".range";
        EXPECT_TRUE(vxtest::ExtractRange(image, first * 512, (last - first + 1) * 512, range));
        out += vxtest::FileDigest(range) + "\n";
        Sh("rm -f '" + range + "'");
      }
      return out;
    };
    fresh();
    const std::string oldGpt = listed(target), newGpt = listed(source);
    int64_t total = 0;
    ASSERT_EQ(Copy(source, target, -1, &total), JRV_OK);
    ASSERT_GE(total, 3);
    for (int64_t cut = 0; cut <= total; ++cut) {
      SCOPED_TRACE("cut at write " + std::to_string(cut) + " of " + std::to_string(total));
      fresh();
      EXPECT_EQ(Copy(source, target, cut < total ? cut : -1) == JRV_OK, cut == total);
      const std::string gpt = listed(target);
      EXPECT_TRUE(gpt.empty() || gpt == oldGpt || gpt == newGpt) << gpt;
      EXPECT_EQ(contents(gpt, target), contents(gpt, pattern));
      const std::vector<uint8_t> header = vxscan::ReadAt(target, 512, 8);
      if (std::string(header.begin(), header.end()) != "EFI PART") continue;
      const std::string v = Sh("sgdisk -v '" + target + "'");
      EXPECT_NE(v.find("No problems found"), std::string::npos) << v;
    }
  }
}

// The refit makes a handful of writes: every one is cut in CI.
TEST_F(DiskExtents, EachCutOfARefittedGptLeavesNoHeaderNamingTheSourcesEnd) { RefitCuts(); }

// Refused or queued requests change no byte of either disk.
TEST_F(DiskExtents, RefusalsAndAQueuedCopyLeaveBothDisksAsTheyWere) {
  const std::string source = Made("source.img", 64, kLayouts[0].source);
  const std::string target = Made("target.img", 64, kLayouts[0].target);
  const std::string small = Made("small.img", 16, "label: dos\nstart=2048, size=8192, type=83\n");
  const std::string gpt = Made("gpt.img", 64, kLayouts[1].source);
  const std::string sums =
      vxtest::FileDigest(source) + vxtest::FileDigest(target) + vxtest::FileDigest(small);
  Scan({source, target, small, gpt}, false);
  std::vector<uint8_t> block = Request();
  const auto length = static_cast<uint32_t>(block.size());
  EXPECT_EQ(Act(nullptr, length, 1), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(Act(&block, length - 1, 1), JRV_E_PARAM_TOO_SMALL);
  // Queued in a step (writing off): nothing to do until it is applied.
  EXPECT_EQ(Act(&block, length, 0), JRV_OK);
  auto* r = reinterpret_cast<_COPY_INFO*>(block.data());
  r->targetHandle = r->sourceHandle;
  EXPECT_EQ(Act(&block, length, 1), JRV_E_DISK_NOT_VALID);
  // A table whose boot records lie past the target's end would name
  // sectors the target does not have.
  r->targetHandle = HandleOf(Disk(2));
  EXPECT_EQ(Act(&block, length, 1), JRV_E_DISK_TOO_SMALL);
  // A GPT whose partitions run past the smaller target's end.
  r->sourceHandle = HandleOf(Disk(3));
  EXPECT_EQ(Act(&block, length, 1), JRV_E_DISK_TOO_SMALL);
  EXPECT_EQ(CDiskCopy::CopyExtents(Disk(0), nullptr), JRV_E_BAD_PARAMETER);
  Close();
  EXPECT_EQ(vxtest::FileDigest(source) + vxtest::FileDigest(target) + vxtest::FileDigest(small),
            sums);
}

}  // namespace

}  // namespace copy_disk_extents_test
