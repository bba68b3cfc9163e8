// SPDX-License-Identifier: GPL-2.0-or-later
// The host's search for Windows installations (534) over a disk made by
// outside tools (sfdisk, mkntfs, hivex, windres): the installation on its
// one partition is found whether the computer, the disk or the partition
// is searched, named by folder, boot.ini and version, its partition by the
// handle the engine gives for it; the records come back in memory the host
// gives back with 348. A disk without Windows gives nothing, and a block
// that is short, names no object or still holds results is refused before
// anything is allocated.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_ntsearch.h"
#include "engine/api/actblocks_services.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/tests/model/xpimage_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"

namespace ntsearch_handler_test {

namespace {

constexpr uint32_t kSearch = Code(ActCode::getNtfsSearchItem),
                   kFree = Code(ActCode::freeStubMemory);

class NtSearchAction : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("hivexget", "gcab", "python3", "x86_64-w64-mingw32-windres", "ntfscat");
    ASSERT_EQ(vxxp::MakeXpImage(work_.path(), {}, &image_), "");
    empty_ = work_.file("demo.img");
    ASSERT_EQ(vxstub::CopyDemoDisk(empty_), "");
    ASSERT_EQ(Start(image_.disk + ":" + empty_), 0u);
  }

  _NT_SEARCH_REQUEST Ask(uint64_t object, uint32_t* rc) {
    _NT_SEARCH_REQUEST r{};
    r.object = object;
    r.versionTest = 1;
    r.skipAccessCheck = 1;
    *rc = stubAct(0, kSearch, &r, sizeof r);
    return r;
  }
  std::vector<_NT_SEARCH_RESULT> Results(const _NT_SEARCH_REQUEST& r) {
    std::vector<_NT_SEARCH_RESULT> out(r.count);
    // The address as the engine wrote it, its bytes taken as a pointer.
    const void* records = nullptr;
    static_assert(sizeof r.results == sizeof records);
    std::memcpy(&records, &r.results, sizeof records);
    if (records && r.count)
      std::memcpy(out.data(), records, out.size() * sizeof(_NT_SEARCH_RESULT));
    return out;
  }
  uint32_t Free(_NT_SEARCH_REQUEST* r) {
    _FREE_ENGINE_MEMORY f{};
    f.code = kSearch;
    f.block = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(r));
    f.length = sizeof *r;
    return stubAct(0, kFree, &f, sizeof f);
  }

  vxxp::XpImage image_;
  std::string empty_;
};

TEST_F(NtSearchAction, TheInstallationIsFoundFromTheComputerTheDiskAndThePartition) {
  const uint64_t disk = Disk(0);
  const uint64_t part = PartAt(disk, vxxp::kXpStartSector);
  ASSERT_NE(part, 0u);
  for (uint64_t object : {uint64_t{0}, disk, part}) {
    SCOPED_TRACE(object);
    uint32_t rc = ~0u;
    _NT_SEARCH_REQUEST r = Ask(object, &rc);
    ASSERT_EQ(rc, 0u);
    ASSERT_EQ(r.count, 1u) << "the demo disk holds no Windows";
    const _NT_SEARCH_RESULT found = Results(r)[0];
    EXPECT_EQ(found.diskNumber, 0u);
    EXPECT_EQ(uint64_t{found.partition}, part);
    EXPECT_EQ(found.primary, 1u);
    EXPECT_STREQ(found.rootName, vxxp::kXpRoot);
    EXPECT_EQ(found.hasRoot, 1u);
    EXPECT_EQ(found.hasBootIni, 1u);
    EXPECT_EQ(found.hasBcd, 0u);
    EXPECT_EQ(found.windowsWord & 0xFF, 5u) << "XP, from the kernel's version resource";
    EXPECT_EQ(Free(&r), 0u);
    EXPECT_EQ(uint64_t{r.results}, 0u) << "given back";
    EXPECT_EQ(Free(&r), 0u) << "a cleared block gives back nothing, harmlessly";
  }
}

TEST_F(NtSearchAction, NothingFoundAndRefusedBlocksAllocateNothing) {
  uint32_t rc = ~0u;
  _NT_SEARCH_REQUEST none = Ask(Disk(1), &rc);
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(uint64_t{none.results}, 0u);

  _NT_SEARCH_REQUEST held{};
  uint8_t earlier = 0;
  held.results = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&earlier));
  held.count = 7;
  EXPECT_EQ(stubAct(0, kSearch, &held, sizeof held), uint32_t{JRV_E_BAD_PARAMETER});
  EXPECT_EQ(held.count, 7u) << "untouched";

  // A handle nobody holds, and an operation's: no disk nor partition.
  const uint64_t step = OpenStep();
  ASSERT_NE(step, 0u);
  for (uint64_t object : {uint64_t{0xFFFFFFF0u}, step}) {
    _NT_SEARCH_REQUEST r = Ask(object, &rc);
    EXPECT_EQ(rc, uint32_t{JRV_E_BAD_OBJECT_TYPE}) << object;
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(uint64_t{r.results}, 0u);
  }
  _NT_SEARCH_REQUEST r{};
  EXPECT_EQ(stubAct(0, kSearch, &r, sizeof r - 1), uint32_t{JRV_E_PARAM_TOO_SMALL});
  EXPECT_EQ(stubAct(0, kSearch, nullptr, sizeof r), uint32_t{JRV_E_BAD_PARAMETER});
}

}  // namespace

}  // namespace ntsearch_handler_test
