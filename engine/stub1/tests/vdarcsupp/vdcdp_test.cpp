// SPDX-License-Identifier: GPL-2.0-or-later
// Action 371 on a small FAT source: what the request checks refuse before
// anything is made, the planned run, the first run's full base and the
// later runs' increments over it as qemu-img reads the chain, the slot
// rules of the task folder, and the failures that delete only the run's
// own container.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "engine/stub1/tests/vdarcsupp/vdcdp_fixture.h"

namespace vdcdp_test {
namespace {

using namespace vdcdptest;

// Drives the action from request to finished container, mostly through RunTask, which starts the
// engine, plans and applies the run and closes the engine again. Each test begins with fresh
// source disks and an empty place, then judges a run by its return code, its log, the files it
// left and their digests.
class Cdp : public CdpTest {};

TEST_F(Cdp, ABadRequestIsRefusedBeforeAnythingIsMade) {
  ASSERT_EQ(Start(Disks()), 0u);
  const uint64_t source = Source();
  struct Case {
    const char* what;
    uint32_t rc;
    // Edits the bytes of a valid request, so that each case differs from a good one in a single
    // respect. The lambdas capture nothing and therefore convert to a plain function pointer.
    void (*change)(std::vector<uint8_t>&, uint64_t);
    uint32_t length = 0;  // 0: the request's own
  } cases[] = {
      {"one byte short", JRV_E_PARAM_TOO_SMALL, [](std::vector<uint8_t>&, uint64_t) {}, 2676},
      {"a QVHD container", JRV_E_BAD_PARAMETER,
       [](std::vector<uint8_t>& b, uint64_t) {
         reinterpret_cast<_MAKE_CDP_INCREMENT_INFO*>(b.data())->containerKind = VD_CONTAINER_QVHD;
       }},
      {"no task name", JRV_E_BAD_PARAMETER,
       [](std::vector<uint8_t>& b, uint64_t) {
         reinterpret_cast<_MAKE_CDP_INCREMENT_INFO*>(b.data())->taskName[0] = 0;
       }},
      {"a task name that leads out", JRV_E_BAD_PARAMETER,
       [](std::vector<uint8_t>& b, uint64_t) {
         std::strcpy(reinterpret_cast<_MAKE_CDP_INCREMENT_INFO*>(b.data())->taskName, "..");
       }},
      {"a location that is no file path", JRV_E_BAD_PARAMETER,
       [](std::vector<uint8_t>& b, uint64_t) {
         reinterpret_cast<_MAKE_CDP_INCREMENT_INFO*>(b.data())->target.kind = VDL_ESX;
       }},
      {"a location partition that is not there", JRV_E_BAD_PARTITION_ID,
       [](std::vector<uint8_t>& b, uint64_t) {
         auto* r = reinterpret_cast<_MAKE_CDP_INCREMENT_INFO*>(b.data());
         r->target.file.kind = SFI_VOLUME_PATH;
         // The handle and the identifier are both cleared, so neither can lead to a partition.
         r->target.file.partHandle = 0;
         std::memset(&r->target.file.partId, 0, sizeof r->target.file.partId);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, or one case's damage would carry over and hide the next case's
    // reason for refusal.
    auto request = CdpRequest(Place(), source);
    c.change(request, source);
    // Without masks the request is 2677 bytes, the fixed record and one zero byte, so 2676 is the
    // longest length that is still too short.
    const uint32_t length = c.length ? c.length : static_cast<uint32_t>(request.size());
    EXPECT_EQ(stubAct(0, kCdp, request.data(), length), c.rc);
  }
  EXPECT_EQ(stubAct(0, kCdp, nullptr, 2677), JRV_E_BAD_PARAMETER);
  stubDone();
  // For an empty place `find` prints the folder itself and nothing else, so even a stray task
  // folder would show.
  EXPECT_EQ(Files(), ".\n");
  EXPECT_EQ(Log(), "");
}

TEST_F(Cdp, APlannedRunMakesNothing) {
  ASSERT_EQ(Start(Disks()), 0u);
  const uint64_t step = OpenStep();
  // The handle is looked up within the same step that carries the request.
  auto request = CdpRequest(Place(), Source(step));
  EXPECT_EQ(stubAct(step, kCdp, request.data(), static_cast<uint32_t>(request.size())), 0u);
  // The engine is closed without kApply, so whatever the planned action would make must not exist
  // yet.
  stubDone();
  EXPECT_EQ(Files(), ".\n");
  EXPECT_EQ(Log(), "");
}

TEST_F(Cdp, TheFirstRunMakesAFullBaseAndLaterRunsIncrementsOverIt) {
  ASSERT_EQ(RunTask(), 0u) << Log();
  const std::string base = Base(0);
  EXPECT_EQ(Files(),
            ".\n./Daily\n./Daily/B000\n./Daily/B000/" + base.substr(base.rfind('/') + 1) + "\n");
  Shell("qemu-img check -q " + ShellQuote(base));
  const std::string raw = work_.path() + "/base.raw";
  const uint64_t at = Convert(base, raw);
  // Convert returns 0 when sfdisk reports no partition, and the file comparisons below would then
  // read from the wrong place.
  ASSERT_GT(at, 0u);
  for (const char* f : kFatFiles) EXPECT_EQ(FatFile(raw, at, f), SourceFile(f)) << f;
  const std::string log = Log();
  EXPECT_NE(log.find("CDP task started, start time: "), std::string::npos) << log;
  EXPECT_NE(log.find("Task name          : \"Daily\""), std::string::npos) << log;
  // The key ends in the partition's start sector in hexadecimal: 0x800 is 2048, where the small
  // disk's FAT partition begins.
  EXPECT_NE(log.find("Source volume GUID : \"Part_1_0000000000000800\""), std::string::npos);
  EXPECT_NE(log.find("New base slot      : \"" + TaskFolder() + "/B000\""), std::string::npos);
  EXPECT_NE(log.find("\nCDP task result: 0x0 (\"Successful operation\")\n"), std::string::npos)
      << log;
  const std::string baseDigest = Digest(base);

  // The second run: the change alone, over the base.
  ChangeSource("NEW.BIN", 300000);
  ASSERT_EQ(RunTask(), 0u) << Log();
  const std::string inc = Increment(0, 0);
  Shell("qemu-img check -q " + ShellQuote(inc));
  // The bare file name follows the label directly, so the increment refers to its base without a
  // folder.
  EXPECT_NE(Shell("qemu-img info --backing-chain " + ShellQuote(inc))
                .find("backing file: " + base.substr(base.rfind('/') + 1)),
            std::string::npos);
  const std::string chain = work_.path() + "/chain.raw";
  const uint64_t at2 = Convert(inc, chain);
  EXPECT_EQ(at2, at);
  EXPECT_EQ(FatFile(chain, at2, "NEW.BIN"), SourceFile("NEW.BIN"));
  for (const char* f : kFatFiles) EXPECT_EQ(FatFile(chain, at2, f), SourceFile(f)) << f;
  // The increment holds only differences, so any write to the base would spoil the chain.
  EXPECT_EQ(Digest(base), baseDigest);
  // Only what changed was written: far less than the volume.
  const uint64_t written =
      std::stoull("0" + Shell("qemu-img map --output=json " + ShellQuote(inc) +
                              " | python3 -c 'import json,sys; print(sum(e[\"length\"] for e in "
                              "json.load(sys.stdin) if e[\"data\"] and e[\"depth\"] == 0))'"));
  // Only extents at depth 0 are summed, which are those stored in the increment itself. The new
  // file is 300000 random bytes and cannot be left out as zeros, so more than that must be there;
  // the upper bound leaves room for file system structures and whole blocks.
  EXPECT_GT(written, 300000u);
  EXPECT_LT(written, 3000000u);

  // A third run over the second, with nothing changed since.
  const std::string incDigest = Digest(inc);
  ASSERT_EQ(RunTask(), 0u) << Log();
  EXPECT_NE(Shell("qemu-img info --backing-chain " + ShellQuote(Increment(0, 1)))
                .find("backing file: " + inc.substr(inc.rfind('/') + 1)),
            std::string::npos);
  const std::string third = work_.path() + "/third.raw";
  Convert(Increment(0, 1), third);
  // Compares the entire images, not only the files: an increment made with no change must read
  // exactly like the one beneath it.
  Shell("cmp " + ShellQuote(chain) + " " + ShellQuote(third));
  EXPECT_EQ(Digest(inc), incDigest);
  EXPECT_EQ(Digest(base), baseDigest);
  // A pending name belongs to a container still being written, so none may remain after successful
  // runs.
  EXPECT_EQ(Shell("find " + ShellQuote(Place()) + " -name '*pending*' | wc -l"), "0\n");
}

TEST_F(Cdp, ASlotWithoutItsBaseTakesTheNewBase) {
  ASSERT_EQ(RunTask(), 0u) << Log();
  const std::string first = Digest(Base(0));
  // An empty slot folder made by hand. The next run must put a full base there and not an
  // increment over the base in B000.
  Shell("mkdir " + ShellQuote(TaskFolder() + "/B001"));
  ASSERT_EQ(RunTask(), 0u) << Log();
  Shell("qemu-img check -q " + ShellQuote(Base(1)));
  EXPECT_NE(Log().find("Base slot found    : \"" + TaskFolder() + "/B001\""), std::string::npos);
  EXPECT_EQ(Digest(Base(0)), first);
  // Two files mean two bases and no increment.
  EXPECT_EQ(Shell("find " + ShellQuote(Place()) + " -type f | wc -l"), "2\n");
}

TEST_F(Cdp, AllSlotsInUseAreRefused) {
  Shell("mkdir -p " + ShellQuote(TaskFolder()) + " && cd " + ShellQuote(TaskFolder()) +
        " && seq -f 'B%03g' 0 999 | xargs mkdir");
  // The folders run from B000 to B999, every name that three digits allow, so no further slot can
  // be added.
  EXPECT_EQ(RunTask(), JRV_E_NO_FREE_ENTRY);
  EXPECT_NE(Log().find("!!!Error: Can not find free base slot ... Failed\n"), std::string::npos)
      << Log();
  EXPECT_EQ(Shell("find " + ShellQuote(Place()) + " -type f | wc -l"), "0\n");
}

TEST_F(Cdp, AVolumeOfAnotherClusterSizeKeepsTheChainAsItWas) {
  ASSERT_EQ(RunTask(), 0u) << Log();
  const std::string base = Digest(Base(0));
  // The source formatted afresh with larger clusters.
  Shell("mkfs.fat -s 16 -n DATA --offset " + std::to_string(vdincrementtest::kSmallFat) + " " +
        ShellQuote(Src(1)) + " " + std::to_string(vdincrementtest::kSmallFatSize / 2) +
        " >/dev/null 2>&1");
  // The new file system has 16 sectors to a cluster, and its size was halved because mkfs.fat
  // counts in blocks of 1024 bytes. The run must fail on the mismatch and not start a new base in
  // its place.
  EXPECT_EQ(RunTask(), JRV_E_VOLUMES_INCOMPATIBLE);
  const std::string log = Log();
  EXPECT_NE(log.find("!!!Error: Source and target volumes are not match ... Failed\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Source: fs - "), std::string::npos);
  EXPECT_NE(log.find("Target: fs - "), std::string::npos);
  EXPECT_EQ(Digest(Base(0)), base);
  // The one file is the first run's base; the failed run has left no container of its own.
  EXPECT_EQ(Shell("find " + ShellQuote(Place()) + " -type f | wc -l"), "1\n");
}

TEST_F(Cdp, AGptVolumeIsKeyedByItsPartitionGuid) {
  std::string guid = Shell("sgdisk -i 2 " + ShellQuote(Src(0)) +
                           " | sed -n 's/^Partition unique GUID: //p' | tr -d '\\n'");
  // sgdisk prints the GUID in capitals while the container's name uses small letters. The
  // parameter is an unsigned char because tolower is undefined for negative values.
  std::transform(guid.begin(), guid.end(), guid.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // 32 hexadecimal digits and 4 hyphens. Stopping here keeps empty sgdisk output from turning into
  // a misleading missing file below.
  ASSERT_EQ(guid.size(), 36u);
  ASSERT_EQ(Start(Disks()), 0u);
  const uint64_t step = OpenStep();
  // RunTask always takes the small disk's partition, so this test goes through the steps itself to
  // use one on the GPT disk.
  auto request = CdpRequest(Place(), PartAt(Disk(0, step), kDataStart, step));
  ASSERT_EQ(stubAct(step, kCdp, request.data(), static_cast<uint32_t>(request.size())), 0u);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u) << Log();
  stubDone();
  Shell("qemu-img check -q " + ShellQuote(TaskFolder() + "/B000/Daily." + guid + ".b000.vmdk"));
}

}  // namespace
}  // namespace vdcdp_test
