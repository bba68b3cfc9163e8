// SPDX-License-Identifier: GPL-2.0-or-later
// The partitions a Windows partition of an archived disk needs to start,
// found from archive records built byte by byte: MBR layouts (the active
// or system-reserved partition, and when its boot configuration store
// counts), GPT layouts (EFI system, recovery and reserved partitions and
// their order), a GPT disk that keeps an MBR, dynamic disks and partitions
// without a new enough Windows. The GPT type GUIDs are written from their
// published texts, not from the engine's constants.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_part.h"
#include "engine/api/actblocks_vdarcdeps.h"
#include "engine/stub1/tests/vdarc/vdarc_builder.h"
#include "engine/stub1/vdarc/vdarc.h"
#include "engine/stub1/vdarc/vdarcwalk.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_partdeps.h"
#include "mirel/errorcodes.h"

namespace vdarcpartdeps_test {
namespace {

using namespace vdarctest;

// Offsets inside a frozen partition or disk description.
constexpr size_t kHandleStart = 221, kHandleState = 608, kHandleWindows = 616, kHandleType = 1230;
// Byte offsets in the frozen disk description: one byte of flags and, far behind it, a separate
// byte that marks a GPT disk as keeping an MBR.
constexpr size_t kDiskHandleFlags = 304, kDiskHandleGptRetained = 840;
constexpr uint8_t kDiskDynamic = 0x02, kDiskGpt = 0x04;

// kActive already includes the primary bit, so an active partition in the table is always a
// primary one too. kSystem is independent of both and is combined where a case needs it.
constexpr uint64_t kActive = PINFO_PRIMARY | PINFO_BOOTABLE, kSystem = 1ull << 18,
                   kExtended = PINFO_EXTENDED;
// Windows detection words: searched, a version class, the store bit.
constexpr uint32_t kProbed = 1u << 16, kBcd = 1u << 8, kXp = kProbed | 5, kVista = kProbed | 7,
                   kWin7 = kProbed | 8, kWin10 = kProbed | 11;

constexpr char kEsp[] = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B",
               kMsr[] = "E3C9E316-0B5C-4DB8-817D-F92DF00215AE",
               kRecovery[] = "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC",
               kData[] = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

// A GUID text as a GPT entry stores it: the first three groups
// little-endian, the last two as written.
Bytes GuidBytes(const std::string& text) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  unsigned long long e = 0;
  // All five groups must be read, so a mistyped GUID fails here and not as a puzzling result
  // later.
  EXPECT_EQ(std::sscanf(text.c_str(), "%8x-%4x-%4x-%4x-%12llx", &a, &b, &c, &d, &e), 5) << text;
  Bytes g(16, 0);
  le::put<uint32_t>(&g[0], a);
  le::put<uint16_t>(&g[4], static_cast<uint16_t>(b));
  le::put<uint16_t>(&g[6], static_cast<uint16_t>(c));
  // The fourth group keeps its written order, high byte first: BA4B becomes BA 4B, whereas the
  // first group C12A7328 is stored as 28 73 2A C1.
  g[8] = static_cast<uint8_t>(d >> 8);
  g[9] = static_cast<uint8_t>(d);
  // The last group is 48 bits long. The shift runs from 40 down to 0, so 00A0C93EC93B is stored as
  // 00 A0 C9 3E C9 3B.
  for (int i = 0; i < 6; ++i) g[10 + i] = static_cast<uint8_t>(e >> (40 - 8 * i));
  return g;
}

// The defaults let a table row name only its leading fields. An MBR row stops after the Windows
// word and has no type.
struct P {
  uint64_t start;
  uint64_t state = PINFO_PRIMARY;
  uint32_t windows = 0;
  const char* type = nullptr;  // GPT only
};

// Turns a table row into a partition record. Everything not set here stays zero, the type GUID
// included when the row has none.
Bytes Part(const P& p) {
  PartSpec s;
  s.arcHandle.assign(kPartHandleSize, 0);
  le::put<uint64_t>(&s.arcHandle[kHandleStart], p.start);
  le::put<uint64_t>(&s.arcHandle[kHandleState], p.state);
  le::put<uint32_t>(&s.arcHandle[kHandleWindows], p.windows);
  if (p.type) {
    const Bytes g = GuidBytes(p.type);
    std::memcpy(&s.arcHandle[kHandleType], g.data(), g.size());
  }
  return PartRecord(s);
}

enum class Layout { Mbr, Gpt, GptKeepingMbr, Dynamic };

// Builds the disk record with its partitions in the order of the table, so a row's position is the
// partition index the expected words refer to.
Bytes Disk(Layout layout, const std::vector<P>& parts) {
  DiskSpec d;
  d.arcHandle.assign(kDiskHandleSize, 0);
  if (layout == Layout::Gpt || layout == Layout::GptKeepingMbr)
    d.arcHandle[kDiskHandleFlags] = kDiskGpt;
  // Set in addition to the GPT flag: such a disk still says it is GPT, and only this byte changes
  // how it is read.
  if (layout == Layout::GptKeepingMbr) d.arcHandle[kDiskHandleGptRetained] = 1;
  if (layout == Layout::Dynamic) d.arcHandle[kDiskHandleFlags] = kDiskDynamic;
  for (const P& p : parts) d.parts.push_back(Part(p));
  return DiskRecord(d);
}

// The dependences as "kind:index" words, disk index checked on the way.
std::string Deps(const Bytes& diskRecord, uint32_t asking, JRV_STATUS* rc = nullptr,
                 uint32_t diskIndex = 3) {
  // The record is only viewed in place, so the vector must live as long as the disk is used.
  const auto* disk = reinterpret_cast<const VD_Arc::_VDArcDisk*>(diskRecord.data());
  _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR item;
  item.diskIndex = diskIndex;
  item.partIndex = asking;
  VD_ArcSupp::VDPartDepsPtr list;
  const JRV_STATUS status = VD_ArcSupp::VD_ArcSupp_GetVDArcPartDepParts(disk, &item, &list);
  // Stored before the test for a list, because "-" stands both for a partition without dependences
  // and for a refused one. Only the status tells them apart.
  if (rc) *rc = status;
  if (!list) return "-";
  std::string out;
  const uint32_t n = VD_ArcSupp::VD_ArcSupp_CountVDArcPartDeps(list.get());
  EXPECT_GT(n, 0u) << "an empty list is no list";
  for (uint32_t i = 0; i < n; ++i) {
    // The disk record does not come with its number, so the number in each item has to be taken
    // from the selector. The default 3 differs from 0 to make a forgotten copy visible.
    EXPECT_EQ(uint32_t{list[i].diskIndex}, diskIndex);
    out += (out.empty() ? "" : " ") + std::to_string(list[i].kind) + ":" +
           std::to_string(uint32_t{list[i].partIndex});
  }
  // The list ends in one all-zero item.
  const auto& end = list[n];
  EXPECT_EQ(end.kind, 0u);
  EXPECT_EQ(uint32_t{end.diskIndex}, 0u);
  EXPECT_EQ(uint32_t{end.partIndex}, 0u);
  return out;
}

struct Case {
  const char* what;
  Layout layout;
  std::vector<P> parts;
  uint32_t asking;
  const char* expected;  // "kind:index ...", "-" for no list
};

TEST(VDArcPartDeps, EachLayoutGivesItsDependencesInOrder) {
  // On MBR disks kind 1 is the partition Windows starts from. It needs a store, and if the Windows
  // partition has one too, it counts only when marked system-reserved. On GPT disks kind 2 is
  // recovery, 3 the EFI system partition and 4 the reserved one. Kinds 2 and 3 come in disk order
  // and kind 4 last: with the EFI partition at 0, reserved at 1 and recovery at 3 the words are
  // "3:0 2:3 4:1".
  const Case cases[] = {
      {"Windows 7 beside an active system-reserved partition holding the store",
       Layout::Mbr,
       {{2048, kActive | kSystem, kProbed | kBcd}, {206848, PINFO_PRIMARY, kWin7}},
       1,
       "1:0"},
      {"the Windows partition holds a store too: the system-reserved one still counts",
       Layout::Mbr,
       {{2048, kActive | kSystem, kProbed | kBcd}, {206848, PINFO_PRIMARY, kWin7 | kBcd}},
       1,
       "1:0"},
      {"the same with an active data partition: it does not count",
       Layout::Mbr,
       {{2048, kActive, kProbed | kBcd}, {206848, PINFO_PRIMARY, kWin7 | kBcd}},
       1,
       "-"},
      {"the active partition holds no store",
       Layout::Mbr,
       {{2048, kActive | kSystem, kProbed}, {206848, PINFO_PRIMARY, kWin7}},
       1,
       "-"},
      {"two active partitions: the later one in disk order",
       Layout::Mbr,
       {{2048, kActive, kProbed | kBcd},
        {4096, PINFO_PRIMARY, kWin10},
        {8192, kActive, kProbed | kBcd}},
       1,
       "1:2"},
      {"an active extended partition is no boot partition",
       Layout::Mbr,
       {{2048, kActive, kProbed | kBcd},
        {4096, PINFO_PRIMARY, kVista},
        {8192, kActive | kExtended, kBcd}},
       1,
       "1:0"},
      {"no active partition: the last system-reserved one",
       Layout::Mbr,
       {{2048, PINFO_PRIMARY | kSystem, kProbed | kBcd},
        {4096, PINFO_PRIMARY | kSystem, kProbed | kBcd},
        {8192, PINFO_PRIMARY, kWin7}},
       2,
       "1:1"},
      {"Windows XP needs nothing",
       Layout::Mbr,
       {{2048, kActive | kSystem, kProbed | kBcd}, {206848, PINFO_PRIMARY, kXp}},
       1,
       "-"},
      {"no Windows at all",
       Layout::Mbr,
       {{2048, kActive | kSystem, kProbed | kBcd}, {206848, PINFO_PRIMARY, 0}},
       1,
       "-"},
      {"Windows 10 on GPT with the recovery partition at the end: ESP first",
       Layout::Gpt,
       {{2048, PINFO_PRIMARY | kSystem, kProbed | kBcd, kEsp},
        {206848, PINFO_PRIMARY, 0, kMsr},
        {239616, PINFO_PRIMARY, kWin10, kData},
        {546816, PINFO_PRIMARY, kProbed, kRecovery}},
       2,
       "3:0 2:3 4:1"},
      {"the recovery partition before the ESP",
       Layout::Gpt,
       {{2048, PINFO_PRIMARY, kProbed, kRecovery},
        {1026048, PINFO_PRIMARY | kSystem, kProbed | kBcd, kEsp},
        {1230848, PINFO_PRIMARY, 0, kMsr},
        {1263616, PINFO_PRIMARY, kWin10, kData}},
       3,
       "2:0 3:1 4:2"},
      {"an ESP without a store: the recovery and reserved partitions only",
       Layout::Gpt,
       {{2048, PINFO_PRIMARY | kSystem, kProbed, kEsp},
        {206848, PINFO_PRIMARY, 0, kMsr},
        {239616, PINFO_PRIMARY, kWin10, kData},
        {546816, PINFO_PRIMARY, kProbed, kRecovery}},
       2,
       "2:3 4:1"},
      {"the first partition of each type counts",
       Layout::Gpt,
       {{2048, PINFO_PRIMARY, kProbed | kBcd, kEsp},
        {4096, PINFO_PRIMARY, kProbed | kBcd, kEsp},
        {8192, PINFO_PRIMARY, 0, kMsr},
        {16384, PINFO_PRIMARY, 0, kMsr},
        {32768, PINFO_PRIMARY, kWin7, kData}},
       4,
       "3:0 4:2"},
      {"a GPT disk keeping an MBR is read as an MBR disk",
       Layout::GptKeepingMbr,
       {{2048, kActive, kProbed | kBcd, kEsp},
        {206848, PINFO_PRIMARY, 0, kMsr},
        {239616, PINFO_PRIMARY, kWin10, kData},
        {546816, PINFO_PRIMARY, kProbed, kRecovery}},
       2,
       "1:0"},
      {"a partition of a dynamic disk depends on nothing",
       Layout::Dynamic,
       {{2048, kActive | kSystem, kProbed | kBcd}, {206848, PINFO_PRIMARY, kWin7}},
       1,
       "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts at a value the check below does not accept, so the call has to write the status
    // itself.
    JRV_STATUS rc = 1;
    EXPECT_EQ(Deps(Disk(c.layout, c.parts), c.asking, &rc), c.expected);
    // Needing no other partition is a success, so rows that expect "-" must report JRV_OK as well.
    EXPECT_EQ(rc, JRV_OK);
  }
}

TEST(VDArcPartDeps, APartitionTheDiskDoesNotHoldIsRefused) {
  const Bytes disk =
      Disk(Layout::Mbr, {{2048, kActive | kSystem, kProbed | kBcd}, {4096, PINFO_PRIMARY, kWin7}});
  // The disk holds partitions 0 and 1, so 2 is the first index beyond it. With the largest value a
  // bound check that adds one would wrap round to 0.
  for (uint32_t asking : {2u, 0xFFFFFFFFu}) {
    // Here the start value is success, so a refusal that left the status alone would be noticed.
    JRV_STATUS rc = JRV_OK;
    EXPECT_EQ(Deps(disk, asking, &rc), "-") << asking;
    EXPECT_EQ(rc, JRV_E_INCOMPATIBLE_DATA) << asking;
  }
}

}  // namespace
}  // namespace vdarcpartdeps_test
