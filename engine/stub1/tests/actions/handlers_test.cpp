// SPDX-License-Identifier: GPL-2.0-or-later
// The disk and partition action handlers driven as the host drives them:
// stubInit over image disks, stubAct with blocks. The outside tools judge
// what they report and what they change: sgdisk and sfdisk the tables,
// ntfsfix and ntfsresize the NTFS volume, the HFS+ header the Mac side's
// used space.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_disk.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/actblocks_redistribute.h"
#include "engine/api/actcodes.h"
#include "engine/api/diskinfo.h"
#include "engine/api/objid.h"
#include "engine/api/primaryslots.h"
#include "engine/fdisk/items.h"
#include "engine/stub1/actions/actnames.h"
#include "engine/stub1/manager/callbacks.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/writeswitch.h"
#include "engine/stub1/tests/demo_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/mirel.h"
#include "prim/byteorder.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/files.h"
#include "testsupport/treepaths.h"

namespace handlers_test {

namespace {

using blockfield::Get;
using blockfield::Put;
using vxscan::kDemoEfi;
using vxscan::kDemoEnd;
using vxscan::kDemoMac;
using vxscan::kDemoWin;
using vxscan::Sh;

constexpr uint32_t kCloseStep = Code(ActCode::closeStep), kApply = Code(ActCode::applyStep);
constexpr char kBasicData[] = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

// A block naming an object: its handle and identifier at that offset.
std::vector<uint8_t> Naming(uint32_t length, uint32_t at, uint64_t handle, const ObjID_tag& id) {
  std::vector<uint8_t> b(length, 0);
  Put<uint64_t>(b.data(), at, handle);
  Put<ObjID_tag>(b.data(), at + 8, id);
  return b;
}

// A pure GPT disk (no hybrid MBR) with one partition.
std::string MakeGptDisk(const std::string& image) {
  int st = 0;
  const std::string out =
      Sh("truncate -s 32M '" + image + "' && sgdisk -n 1:2048:+16M -t 1:0700 '" + image + "'", &st);
  return st == 0 ? "" : out;
}

class Handlers : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("ntfsfix");
  }

  // The demo disk (hybrid GPT: EFI, Mac HFS+, Windows NTFS), made once
  // per program and copied; the MBR disk and the pure GPT disk.
  void MakeDisks() {
    demo_ = work_ / "demo.img";
    mbr_ = work_ / "mbr.img";
    gpt_ = work_ / "gpt.img";
    ASSERT_EQ(vxstub::CopyDemoDisk(demo_), "");
    ASSERT_EQ(vxstub::MakeLogicalsDisk(mbr_), "");
    ASSERT_EQ(MakeGptDisk(gpt_), "");
  }
  uint32_t Start() { return EngineTest::Start(demo_ + ":" + mbr_ + ":" + gpt_); }

  std::string demo_, mbr_, gpt_;
};

// Every handler: a null block, a block one byte short and a full block
// whose handle names no object of the called manager (gone with its step,
// of another manager's model, or of the wrong kind). None may read the
// short block's fields, write past the block's length, or act.
TEST_F(Handlers, BlocksAndHandlesAreCheckedBeforeAnyWork) {
  MakeDisks();
  ASSERT_EQ(Start(), 0u);
  const std::string before = vxtest::FileDigest(demo_) + vxtest::FileDigest(mbr_);
  const uint64_t step = OpenStep();
  // Handles that name nothing in the step: the step closed under them,
  // the root's (the real disks') objects, objects of the other kind.
  const uint64_t doomed = OpenStep(step);
  const uint64_t goneDisk = Disk(0, doomed), gonePart = PartAt(goneDisk, kDemoMac, doomed);
  {
    uint64_t closing = doomed;
    ASSERT_EQ(stubAct(doomed, kCloseStep, &closing, 8), 0u);
  }
  const uint64_t rootDisk = Disk(0), rootPart = PartAt(rootDisk, kDemoMac);
  const uint64_t stepDisk = Disk(0, step), stepPart = PartAt(stepDisk, kDemoMac, step);
  struct Handle {
    const char* what;
    uint64_t disk, part;
  };
  const Handle foreign[] = {
      {"stale", goneDisk, gonePart},
      {"foreign", rootDisk, rootPart},
      {"wrong kind", stepPart, stepDisk},
  };
  enum Names : uint8_t { kNone, kDisk, kPart };
  struct Case {
    uint32_t code, length;
    uint32_t shortResult;  // for a block one byte short
    Names names;
    uint32_t handleAt;
    uint32_t foreignResult;
  };
  // A checked look-up falls back to the identifier (all zero here: it
  // names nothing); a plain one refuses the handle.
  const Case cases[] = {
      {11, 3110, JRV_E_PARAM_TOO_SMALL, kDisk, 4, JRV_E_BAD_OBJECT_TYPE},
      {18, 192, JRV_E_PARAM_TOO_SMALL, kDisk, 0, JRV_E_BAD_OBJECT_TYPE},
      {19, 3110, JRV_E_PARAM_TOO_SMALL, kDisk, 4, JRV_E_BAD_OBJECT_TYPE},
      {21, 12, JRV_E_PARAM_TOO_SMALL, kNone, 0, JRV_E_NO_SUCH_DISK},
      {24, 166, JRV_E_PARAM_TOO_SMALL, kDisk, 0, JRV_E_BAD_OBJECT_TYPE},
      {25, 166, JRV_E_PARAM_TOO_SMALL, kDisk, 0, JRV_E_BAD_OBJECT_TYPE},
      {36, 168, JRV_E_PARAM_TOO_SMALL, kDisk, 0, JRV_E_DISK_NOT_VALID},
      {181, 2589, JRV_E_PARAM_TOO_SMALL, kPart, 4, JRV_E_BAD_OBJECT_TYPE},
      {183, 2589, JRV_E_PARAM_TOO_SMALL, kPart, 4, JRV_E_BAD_OBJECT_TYPE},
      {184, 2589, JRV_E_PARAM_TOO_SMALL, kPart, 4, JRV_E_BAD_OBJECT_TYPE},
      {290, 820, JRV_E_PARAM_TOO_SMALL, kDisk, 0, JRV_E_DISK_NOT_VALID},
      {291, 820, JRV_E_PARAM_TOO_SMALL, kDisk, 0, JRV_E_NO_SUCH_DISK},
      {327, 168, JRV_E_PARAM_TOO_SMALL, kPart, 0, JRV_E_BAD_OBJECT_TYPE},
      {523, 2589, JRV_E_PARAM_TOO_SMALL, kPart, 4, JRV_E_BAD_OBJECT_TYPE},
      {527, 28, JRV_E_PARAM_TOO_SMALL, kPart, 0, JRV_OK},
      // The query of the limits answers a short block as a bad parameter.
      {543, 204, JRV_E_BAD_PARAMETER, kPart, 0, JRV_E_BAD_OBJECT_TYPE},
      {544, 204, JRV_E_PARAM_TOO_SMALL, kPart, 0, JRV_E_BAD_OBJECT_TYPE},
  };
  constexpr uint8_t kGuard = 0xA5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(stubAct(step, c.code, nullptr, c.length), JRV_E_BAD_PARAMETER);
    // One byte short: a live handle in place, and nothing may change.
    std::vector<uint8_t> shortBlock(c.length - 1, kGuard);
    if (c.names != kNone)
      Put<uint64_t>(shortBlock.data(), c.handleAt, c.names == kDisk ? stepDisk : stepPart);
    const std::vector<uint8_t> shortCopy = shortBlock;
    EXPECT_EQ(stubAct(step, c.code, shortBlock.data(), c.length - 1), c.shortResult);
    EXPECT_EQ(shortBlock, shortCopy);
    for (const Handle& h : foreign) {
      SCOPED_TRACE(h.what);
      // The slots' handles are turned into identifiers first, which do
      // name the step's own disk: that one is the replay's way in.
      if (c.code == 291 && h.disk == rootDisk) continue;
      // A guard zone behind the block shows any write past its length.
      std::vector<uint8_t> buf(c.length + 64, kGuard);
      std::memset(buf.data(), 0, c.length);
      if (c.code == 21) Put<uint32_t>(buf.data(), 0, 99);
      if (c.names != kNone)
        Put<uint64_t>(buf.data(), c.handleAt, c.names == kDisk ? h.disk : h.part);
      EXPECT_EQ(stubAct(step, c.code, buf.data(), c.length), c.foreignResult);
      for (size_t i = c.length; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], kGuard) << "wrote past the block at " << i;
      if (c.code == 527) {
        EXPECT_EQ(Get<uint64_t>(buf.data(), 16), 0u);
      }
      if (c.code == 21) {
        EXPECT_EQ(Get<uint64_t>(buf.data(), 4), 0u);
      }
    }
  }
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  EXPECT_EQ(vxtest::FileDigest(demo_) + vxtest::FileDigest(mbr_), before);
}

}  // namespace

// The full demo disk (volumes with files) alone in the disk table.
class DemoHandlers : public Handlers {
 protected:
  void SetUp() override {
    Handlers::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS(VX_DEMO_TOOLS);
    const vxdemo::Demo& demo = vxdemo::MadeDemo();
    ASSERT_EQ(demo.error, "");
    demo_ = work_ / "demo.img";
    Sh("cp --sparse=always '" + demo.image + "' '" + demo_ + "'");
    ASSERT_EQ(EngineTest::Start(demo_), 0u);
  }
  // The smallest NTFS volume ntfsresize would shrink the Windows side to.
  uint64_t NtfsMinimumBytes() {
    const std::string part = work_ / "win.part";
    EXPECT_TRUE(vxtest::ExtractRange(demo_, kDemoWin * 512, (kDemoEnd + 1 - kDemoWin) * 512, part));
    const std::string out = Sh("ntfsresize -i -f '" + part + "'");
    const size_t at = out.find("resize at ");
    EXPECT_NE(at, std::string::npos) << out;
    return at == std::string::npos ? 0 : std::stoull(out.substr(at + 10));
  }
  // The bytes in use on the Mac side, from its HFS+ volume header.
  uint64_t HfsUsedBytes() {
    const std::vector<uint8_t> vh = vxscan::ReadAt(demo_, kDemoMac * 512 + 1024, 512);
    if (vh.size() != 512) return 0;
    return uint64_t(be::get<uint32_t>(&vh[0x28])) *
           (be::get<uint32_t>(&vh[0x2C]) - be::get<uint32_t>(&vh[0x30]));
  }
};

// The partner of the Mac partition is the Windows partition, and the
// limits keep both volumes whole: the Mac side never smaller than its
// used blocks, the Windows side never smaller than ntfsresize allows.
TEST_F(DemoHandlers, TheLimitsOfTheMacSideKeepBothVolumesWhole) {
  const uint64_t disk = Disk(0);
  const uint64_t mac = PartAt(disk, kDemoMac), win = PartAt(disk, kDemoWin);
  ASSERT_NE(mac, 0u);
  std::vector<uint8_t> b = Naming(sizeof(_REDISTRIBUTE_PARTITIONS_INFO), 0, mac, ObjID_tag{});
  ASSERT_EQ(
      stubAct(0, Code(ActCode::getRedistributeInfo), b.data(), static_cast<uint32_t>(b.size())),
      0u);
  const auto& info = *reinterpret_cast<const _REDISTRIBUTE_PARTITIONS_INFO*>(b.data());
  EXPECT_EQ(static_cast<uint64_t>(info.partnerHandle), win);
  const uint64_t macSize = kDemoWin - kDemoMac, winSize = kDemoEnd + 1 - kDemoWin;
  const uint64_t minSize = info.minSize, maxSize = info.maxSize;
  EXPECT_GT(minSize, 0u);
  EXPECT_LE(minSize, macSize);
  EXPECT_GE(maxSize, macSize);
  EXPECT_GE(minSize * 512, HfsUsedBytes());
  EXPECT_GE((macSize + winSize - maxSize) * 512, NtfsMinimumBytes());

  // A stale handle with the right identifier finds the partition again;
  // a handle of 0 is refused whatever the identifier says.
  const ObjID_tag id = IdOf(mac);
  std::vector<uint8_t> again = Naming(b.size(), 0, 0xFFFF0001u, id);
  ASSERT_EQ(stubAct(0, Code(ActCode::getRedistributeInfo), again.data(),
                    static_cast<uint32_t>(again.size())),
            0u);
  EXPECT_EQ(std::vector<uint8_t>(again.begin() + 164, again.end()),
            std::vector<uint8_t>(b.begin() + 164, b.end()));
  std::vector<uint8_t> zero = Naming(b.size(), 0, 0, id);
  EXPECT_EQ(stubAct(0, Code(ActCode::getRedistributeInfo), zero.data(),
                    static_cast<uint32_t>(zero.size())),
            JRV_E_BAD_PARAMETER);

  // The Windows partition has no partner: 0, and the cleared block says
  // so.
  std::vector<uint8_t> none = Naming(b.size(), 0, win, ObjID_tag{});
  const std::vector<uint8_t> cleared = none;
  ASSERT_EQ(stubAct(0, Code(ActCode::getRedistributeInfo), none.data(),
                    static_cast<uint32_t>(none.size())),
            0u);
  EXPECT_EQ(none, cleared);
}

// The change names the partition by identifier in its stored copy, leaves
// the caller's block alone, and is refused where the partition has no
// partner.
TEST_F(DemoHandlers, TheChangeIsRecordedByIdentifierAndRefusedWithoutAPartner) {
  const uint64_t step = OpenStep();
  const uint64_t disk = Disk(0, step);
  const uint64_t mac = PartAt(disk, kDemoMac, step), win = PartAt(disk, kDemoWin, step);
  const ObjID_tag rootMacId = IdOf(PartAt(Disk(0), kDemoMac));

  std::vector<uint8_t> refused = Naming(sizeof(_REDISTRIBUTE_PARTITIONS_INFO), 0, win, ObjID_tag{});
  Put<uint64_t>(refused.data(), 188, 100000);
  EXPECT_EQ(stubAct(step, Code(ActCode::redistributePartition), refused.data(),
                    static_cast<uint32_t>(refused.size())),
            JRV_E_NOT_SUPPORTED);

  std::vector<uint8_t> b = Naming(sizeof(_REDISTRIBUTE_PARTITIONS_INFO), 0, mac, ObjID_tag{});
  const uint64_t newSize = (kDemoWin - kDemoMac) * 3 / 4;
  Put<uint64_t>(b.data(), 188, newSize);
  const std::vector<uint8_t> given = b;
  const uint32_t simulated = stubAct(step, Code(ActCode::redistributePartition), b.data(),
                                     static_cast<uint32_t>(b.size()));
  EXPECT_NE(simulated, JRV_E_NOT_SUPPORTED);
  EXPECT_EQ(b, given);  // no FAT32 side: the caller's block stays as it was
  CStubMan* man = stubGetMan(step);
  ASSERT_NE(man, nullptr);
  _STUBACTION* last = nullptr;
  for (_STUBACTION* a = man->GetActionList(); a; a = a->next) last = a;
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->code, 544);
  EXPECT_EQ(static_cast<uint32_t>(last->result), simulated);
  EXPECT_EQ(Get<uint64_t>(last->params, 0), 0u);
  const ObjID_tag stored = Get<ObjID_tag>(last->params, 8);
  EXPECT_EQ(std::memcmp(&stored, &rootMacId, sizeof stored), 0);
  EXPECT_EQ(Get<uint64_t>(last->params, 188), newSize);
}

// The Windows volume of the demo disk as a file of its own, for the NTFS
// tools.
std::string WindowsVolume(const std::string& image) {
  std::string part = image + ".win";
  EXPECT_TRUE(vxtest::ExtractRange(image, kDemoWin * 512, (kDemoEnd + 1 - kDemoWin) * 512, part));
  return part;
}
int NtfsFixStatus(const std::string& image) {
  int st = 0;
  Sh("ntfsfix -n '" + WindowsVolume(image) + "'", &st);
  return st;
}
// ntfsresize refuses a volume marked dirty ("scheduled for check").
bool NtfsDirty(const std::string& image) {
  return Sh("ntfsresize -i '" + WindowsVolume(image) + "'").find("scheduled for check") !=
         std::string::npos;
}
// Damage ntfsfix sees: the alternate boot sector zeroed.
void DamageNtfs(const std::string& image) {
  const std::vector<uint8_t> zero(512, 0);
  ASSERT_TRUE(vxtest::WriteFileBytesAt(image, kDemoEnd * 512, zero.data(), zero.size()));
}
// The dirty bit of the volume information in $Volume (MFT record 3) and
// its mirror, as Windows leaves it after an unclean stop.
void DirtyNtfs(const std::string& image) {
  const std::string script = image + ".dirty.py";
  ASSERT_TRUE(vxtest::WriteFileBytes(
      script, std::string_view(
                  "import struct, sys\n"
                  "path, base = sys.argv[1], int(sys.argv[2])\n"
                  "f = open(path, 'r+b'); f.seek(base); bs = f.read(512)\n"
                  "cl = struct.unpack_from('<H', bs, 0x0B)[0] * bs[0x0D]\n"
                  "c = struct.unpack_from('<b', bs, 0x40)[0]; rs = c * cl if c > 0 else 1 << -c\n"
                  "places = [base + struct.unpack_from('<Q', bs, at)[0] * cl + 3 * rs for at in "
                  "(0x30, 0x38)]\n"
                  "f.seek(places[0]); rec = bytearray(f.read(rs))\n"
                  "off = struct.unpack_from('<H', rec, 0x14)[0]\n"
                  "while True:\n"
                  "    t, l = struct.unpack_from('<II', rec, off)\n"
                  "    if t == 0xFFFFFFFF: sys.exit('no volume information')\n"
                  "    if t == 0x70:\n"
                  "        v = off + struct.unpack_from('<H', rec, off + 0x14)[0]\n"
                  "        rec[v + 0x0A] |= 1\n"
                  "        break\n"
                  "    off += l\n"
                  "for p in places:\n"
                  "    f.seek(p); f.write(rec)\n")));
  int st = 0;
  const std::string out = Sh(
      "/usr/bin/python3 '" + script + "' '" + image + "' " + std::to_string(kDemoWin * 512), &st);
  ASSERT_EQ(st, 0) << out;
}

int32_t AnswerYes(uint32_t, void*) { return 1; }

std::pair<uint32_t, uint32_t> Results(uint32_t recorded, uint32_t applied) {
  return {recorded, applied};
}

class FsHandlers : public Handlers {
 protected:
  void SetUp() override {
    Handlers::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("ntfsresize");
    MakeDisks();
  }
  // One action on the Windows partition recorded in a step, then the
  // step applied: the result of the recording and of the apply.
  std::pair<uint32_t, uint32_t> InStepThenApply(uint32_t code, uint8_t options = 0) {
    const uint64_t step = OpenStep();
    const uint64_t win = PartAt(Disk(0, step), kDemoWin, step);
    std::vector<uint8_t> b;
    if (code == 181) {
      b = Naming(sizeof(_PARTITION_INFO), 4, win, ObjID_tag{});
    } else {
      b = Naming(sizeof(_FIX_FS_PARAMS), 0, win, ObjID_tag{});
      b[164] = options;
    }
    const uint32_t recorded = stubAct(step, code, b.data(), static_cast<uint32_t>(b.size()));
    ExternCritAns = AnswerYes;
    return {recorded, stubAct(step, kApply, nullptr, 0)};
  }
};

// The checks change nothing while recorded; at apply the check without
// repair finds the damage and writes nothing, the repair leaves ntfsfix
// content, and the check of the resize gate follows its policy.
TEST_F(FsHandlers, TheCheckRunsAtApplyAndRepairsOnlyWhenAsked) {
  DamageNtfs(demo_);
  ASSERT_NE(NtfsFixStatus(demo_), 0) << "ntfsfix must see the damage";
  ASSERT_EQ(Start(), 0u);
  const std::string damaged = vxtest::FileDigest(demo_);

  struct Policy {
    uint32_t value;
    uint32_t applied;
  };
  for (const Policy& p : {Policy{0, JRV_OK}, Policy{2, JRV_E_INCOMPATIBLE_DATA}}) {
    SCOPED_TRACE(p.value);
    EngineSettings::GetLayout()->setFlagBits(LF_CHECK_FS_POLICY, 3, p.value);
    EXPECT_EQ(InStepThenApply(181), Results(JRV_OK, p.applied));
  }
  EXPECT_EQ(InStepThenApply(327, 0), Results(JRV_OK, JRV_E_INCOMPATIBLE_DATA));
  EXPECT_EQ(vxtest::FileDigest(demo_), damaged) << "a check without repair wrote";
  EXPECT_EQ(InStepThenApply(327, FIXFS_FIX_ERRORS), Results(JRV_OK, JRV_OK));
  stubDone();
  EXPECT_EQ(NtfsFixStatus(demo_), 0);
}

// The policy the daemon sets before a redistribution, "Once": a volume is
// checked until a check passes, then no more. Damage made after the
// passing check goes unseen under "Once" and is found under "Always".
TEST_F(FsHandlers, TheOncePolicyChecksUntilACheckPasses) {
  ASSERT_EQ(NtfsFixStatus(demo_), 0);
  ASSERT_EQ(Start(), 0u);
  constexpr uint32_t kOnce = 1, kAlways = 2;
  EngineSettings::GetLayout()->setFlagBits(LF_CHECK_FS_POLICY, 3, kOnce);
  EXPECT_EQ(InStepThenApply(181), Results(JRV_OK, JRV_OK));
  DamageNtfs(demo_);
  ASSERT_NE(NtfsFixStatus(demo_), 0) << "ntfsfix must see the damage";
  EXPECT_EQ(InStepThenApply(181), Results(JRV_OK, JRV_OK));
  EngineSettings::GetLayout()->setFlagBits(LF_CHECK_FS_POLICY, 3, kAlways);
  EXPECT_EQ(InStepThenApply(181), Results(JRV_OK, JRV_E_INCOMPATIBLE_DATA));
}

// A volume Windows left dirty needs Windows' own check: the repair the
// daemon asks for with its autofix preference refuses it at apply and
// writes nothing, so the boundary move after it never starts.
TEST_F(FsHandlers, ADirtyVolumeIsRefusedAndLeftAsItWas) {
  DirtyNtfs(demo_);
  ASSERT_TRUE(NtfsDirty(demo_));
  ASSERT_EQ(Start(), 0u);
  const std::string dirty = vxtest::FileDigest(demo_);
  EXPECT_EQ(InStepThenApply(327, FIXFS_FIX_ERRORS), Results(JRV_OK, JRV_E_INCOMPATIBLE_DATA));
  stubDone();
  EXPECT_EQ(vxtest::FileDigest(demo_), dirty);
  EXPECT_TRUE(NtfsDirty(demo_));
}

// A partition description block naming a partition, with the type fields.
std::vector<uint8_t> TypeBlock(uint64_t part, uint8_t mbrType, const char* gptType) {
  std::vector<uint8_t> b = Naming(sizeof(_PARTITION_INFO), 4, part, ObjID_tag{});
  b[offsetof(_PARTITION_INFO, PartMbrType)] = mbrType;
  if (gptType) {
    GUID g{};
    EXPECT_TRUE(String2Guid(&g, gptType));
    Put<GUID>(b.data(), offsetof(_PARTITION_INFO, PartGptType), g);
  }
  return b;
}

// A Windows partition left with the Microsoft reserved type is retyped as
// basic data by its GPT type (MBR byte 0), in a step and at apply; sgdisk
// reads the new type and finds the disk sound.
TEST_F(Handlers, TheMsrTypedWindowsPartitionIsRetypedAsBasicData) {
  MakeDisks();
  int st = 0;
  Sh("sgdisk -t 3:0C01 '" + demo_ + "'", &st);
  ASSERT_EQ(st, 0);
  ASSERT_EQ(Start(), 0u);
  const uint64_t step = OpenStep();
  std::vector<uint8_t> b = TypeBlock(PartAt(Disk(0, step), kDemoWin, step), 0, kBasicData);
  ASSERT_EQ(
      stubAct(step, Code(ActCode::setPartitionType), b.data(), static_cast<uint32_t>(b.size())),
      0u);
  EXPECT_EQ(vxscan::SgdiskInfo(demo_, 3, "Partition GUID code"),
            "E3C9E316-0B5C-4DB8-817D-F92DF00215AE");
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  stubDone();
  EXPECT_EQ(vxscan::SgdiskInfo(demo_, 3, "Partition GUID code"), kBasicData);
  EXPECT_EQ(vxscan::SgdiskInfo(demo_, 2, "Partition GUID code"),
            "48465300-0000-11AA-AA11-00306543ECAC");
  const std::string verdict = Sh("sgdisk -v '" + demo_ + "'");
  EXPECT_NE(verdict.find("No problems found"), std::string::npos) << verdict;
}

// The type rules: an MBR byte where no MBR entry exists, or a GPT type on
// an MBR disk, changes nothing; the byte changes an MBR disk's entry.
TEST_F(Handlers, ATypeGoesOnlyWhereTheDiskKeepsThatKindOfType) {
  MakeDisks();
  ASSERT_EQ(Start(), 0u);
  struct Case {
    const char* what;
    uint32_t disk;
    uint64_t start;
    uint8_t mbrType;
    const char* gptType;
    const std::string* image;
    bool changes;
  };
  const Case cases[] = {
      {"byte on pure GPT", 2, 2048, 0x83, nullptr, &gpt_, false},
      {"GUID on MBR", 1, 2048, 0, kBasicData, &mbr_, false},
      {"byte on MBR", 1, 2048, 0x8e, nullptr, &mbr_, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = vxtest::FileDigest(*c.image);
    std::vector<uint8_t> b = TypeBlock(PartAt(Disk(c.disk), c.start), c.mbrType, c.gptType);
    ExternCritAns = AnswerYes;
    WriteSwitch::EnableWrite();
    const uint32_t rc =
        stubAct(0, Code(ActCode::setPartitionType), b.data(), static_cast<uint32_t>(b.size()));
    WriteSwitch::DisableWrite();
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(vxtest::FileDigest(*c.image) != before, c.changes);
  }
  EXPECT_EQ(vxscan::SfdiskDump(mbr_).at(0).type, "8e");
}

// The style and kind of each disk as its tables show it: the hybrid demo
// disk and the MBR disk report 0, the GPT disk without an MBR entry 1.
// The style change and the layout check are recorded by identifier.
TEST_F(Handlers, LayoutStyleAndTheRecordedLayoutActions) {
  MakeDisks();
  ASSERT_EQ(Start(), 0u);
  const uint8_t styles[] = {0, 0, 1};
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::vector<uint8_t> b = Naming(sizeof(_DISK_LAYOUT), 0, Disk(i), ObjID_tag{});
    b[164] = b[165] = 0xEE;
    ASSERT_EQ(stubAct(0, Code(ActCode::getDiskLayout), b.data(), static_cast<uint32_t>(b.size())),
              0u);
    EXPECT_EQ(b[164], styles[i]);
    EXPECT_EQ(b[165], 0);  // basic
  }
  // Found by identifier with a handle of 0.
  std::vector<uint8_t> byId = Naming(sizeof(_DISK_LAYOUT), 0, 0, IdOf(Disk(2)));
  ASSERT_EQ(
      stubAct(0, Code(ActCode::getDiskLayout), byId.data(), static_cast<uint32_t>(byId.size())),
      0u);
  EXPECT_EQ(byId[164], 1);

  const uint64_t step = OpenStep();
  const ObjID_tag rootDemo = IdOf(Disk(0));
  for (uint32_t code : {25u, 36u}) {
    SCOPED_TRACE(code);
    std::vector<uint8_t> b = Naming(code == 25 ? sizeof(_DISK_LAYOUT) : sizeof(_DISK_LAYOUT_CHECK),
                                    0, Disk(0, step), ObjID_tag{});
    const std::vector<uint8_t> given = b;
    stubAct(step, code, b.data(), static_cast<uint32_t>(b.size()));
    EXPECT_EQ(b, given);
    _STUBACTION* last = nullptr;
    for (_STUBACTION* a = stubGetMan(step)->GetActionList(); a; a = a->next) last = a;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->code, static_cast<int32_t>(code));
    EXPECT_EQ(Get<uint64_t>(last->params, 0), 0u);
    const ObjID_tag stored = Get<ObjID_tag>(last->params, 8);
    EXPECT_EQ(std::memcmp(&stored, &rootDemo, sizeof stored), 0);
  }
}

// The engine's own names for the actions that change disks; the message
// library's comment for every other code.
TEST(ActNames, PhysicalActionsHaveTheEnginesNamesAndOthersTheComment) {
  EXPECT_STREQ(getActLogName(544), "Redistribute partitions");
  EXPECT_STREQ(getActLogName(327), "Check file system integrity");
  EXPECT_STREQ(getActLogName(181), "Check file system");
  EXPECT_STREQ(getActLogName(36), "Check disk's layout consistency");
  int named = 0;
  for (uint32_t code = 0; code < 1024; ++code) {
    SCOPED_TRACE(code);
    const char* name = getActLogName(code);
    if (CStubMan::IsActPhysical(code)) {
      ++named;
      ASSERT_NE(name, nullptr);
      EXPECT_NE(name, getActCodeComment(code));
      EXPECT_NE(*name, '\0');
    } else {
      EXPECT_EQ(name, getActCodeComment(code));
    }
  }
  EXPECT_EQ(named, 92);
}

// The model queries against the tables: the neighbour walk meets the
// partitions sgdisk lists, in order, each with its index in the disk;
// the address conversion and its reverse meet; a disk's handle by its
// number.
TEST_F(Handlers, TheQueriesAgreeWithTheTables) {
  MakeDisks();
  ASSERT_EQ(Start(), 0u);
  const uint64_t demo = Disk(0);
  std::vector<uint64_t> starts;
  std::vector<uint8_t> nb(28, 0);
  Put<uint64_t>(nb.data(), 8, demo);
  nb[24] = 0x02 | 0x04;  // first, skipping free blocks
  for (int guard = 0; guard < 10; ++guard) {
    ASSERT_EQ(stubAct(0, Code(ActCode::getNeighbourPartition), nb.data(), 28), 0u);
    const uint64_t found = Get<uint64_t>(nb.data(), 16);
    if (found == 0) break;
    std::vector<uint8_t> info = Naming(sizeof(_PARTITION_INFO), 4, found, ObjID_tag{});
    ASSERT_EQ(stubAct(0, Code(ActCode::getPartitionInfo), info.data(),
                      static_cast<uint32_t>(info.size())),
              0u);
    starts.push_back(Get<uint64_t>(info.data(), offsetof(_PARTITION_INFO, relativeSector)));
    ASSERT_EQ(stubAct(0, Code(ActCode::getPartitionIndex), info.data(),
                      static_cast<uint32_t>(info.size())),
              0u);
    EXPECT_EQ(Get<uint32_t>(info.data(), 381), starts.size() - 1) << starts.back();
    Put<uint64_t>(nb.data(), 0, found);  // then the next one
  }
  EXPECT_EQ(starts, (std::vector<uint64_t>{kDemoEfi, kDemoMac, kDemoWin}));

  for (uint64_t sector : {uint64_t{0}, uint64_t{62}, uint64_t{63}, kDemoMac, kDemoEnd}) {
    SCOPED_TRACE(sector);
    std::vector<uint8_t> a = Naming(192, 0, demo, ObjID_tag{});
    Put<uint32_t>(a.data(), 164, 1);
    Put<uint64_t>(a.data(), 184, sector);
    ASSERT_EQ(stubAct(0, Code(ActCode::getAddressInfo), a.data(), 192), 0u);
    EXPECT_LE(Get<uint32_t>(a.data(), 176), 255u);
    EXPECT_GE(Get<uint32_t>(a.data(), 180), 1u);
    EXPECT_LE(Get<uint32_t>(a.data(), 180), 255u);
    Put<uint32_t>(a.data(), 164, 0);
    Put<uint64_t>(a.data(), 184, 0);
    ASSERT_EQ(stubAct(0, Code(ActCode::getAddressInfo), a.data(), 192), 0u);
    EXPECT_EQ(Get<uint64_t>(a.data(), 184), sector);
  }

  std::vector<uint8_t> dh(12, 0);
  Put<uint32_t>(dh.data(), 0, 2);
  ASSERT_EQ(stubAct(0, Code(ActCode::getDiskHandle), dh.data(), 12), 0u);
  EXPECT_EQ(Get<uint64_t>(dh.data(), 4), Disk(2));
}

// The primary slots of the MBR disk as sfdisk numbers its entries; two
// slots exchanged in a step reach the table at apply, the block given
// with identifiers alone (as a replayed copy holds them).
TEST_F(Handlers, PrimarySlotsFollowTheTableAndChangeAtApply) {
  MakeDisks();
  ASSERT_EQ(Start(), 0u);
  const uint64_t disk = Disk(1);
  std::vector<uint8_t> slots(sizeof(_PRIMARY_SLOTS), 0);
  Put<uint64_t>(slots.data(), 0, disk);
  ASSERT_EQ(
      stubAct(0, Code(ActCode::getPrimarySlots), slots.data(), static_cast<uint32_t>(slots.size())),
      0u);
  const uint64_t linux83 = PartAt(disk, 2048), extended = PartAt(disk, 22528);
  EXPECT_EQ(Get<uint64_t>(slots.data(), 8), linux83);
  EXPECT_EQ(Get<uint64_t>(slots.data(), 16), extended);
  EXPECT_EQ(Get<uint64_t>(slots.data(), 24), 0u);
  EXPECT_EQ(Get<uint64_t>(slots.data(), 32), 0u);

  const uint64_t step = OpenStep();
  std::vector<uint8_t> swap(sizeof(_PRIMARY_SLOTS), 0);
  Put<ObjID_tag>(swap.data(), 40, IdOf(disk));
  Put<ObjID_tag>(swap.data(), 196, IdOf(extended));
  Put<ObjID_tag>(swap.data(), 196 + 156, IdOf(linux83));
  ASSERT_EQ(stubAct(step, Code(ActCode::setPrimarySlots), swap.data(),
                    static_cast<uint32_t>(swap.size())),
            0u);
  // The block now names the step's objects.
  EXPECT_EQ(Get<uint64_t>(swap.data(), 0), Disk(1, step));
  EXPECT_EQ(Get<uint64_t>(swap.data(), 8), PartAt(Disk(1, step), 22528, step));
  ExternCritAns = AnswerYes;
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  const std::vector<vxscan::SfPart> table = vxscan::SfdiskDump(mbr_);
  ASSERT_GE(table.size(), 2u);
  EXPECT_EQ(table[0].number, 1);
  EXPECT_EQ(table[0].start, 22528u);
  EXPECT_EQ(table[0].type, "5");
  EXPECT_EQ(table[1].number, 2);
  EXPECT_EQ(table[1].start, 2048u);
  int st = 0;
  const std::string check = Sh("sfdisk -V '" + mbr_ + "'", &st);
  EXPECT_EQ(st, 0) << check;
}

// The boot record fix waits for the apply: the Windows boot sector's
// hidden-sectors field (which ntfs-3g ignores) is fitted to the partition's
// place only then.
TEST_F(Handlers, TheBootRecordIsFittedAtApplyOnly) {
  MakeDisks();
  const uint32_t wrong = 12345;
  ASSERT_TRUE(vxtest::WriteFileBytesAt(demo_, kDemoWin * 512 + 0x1C, &wrong, 4));
  ASSERT_EQ(Start(), 0u);
  const std::string before = vxtest::FileDigest(demo_);
  const uint64_t step = OpenStep();
  std::vector<uint8_t> b =
      Naming(sizeof(_PARTITION_INFO), 4, PartAt(Disk(0, step), kDemoWin, step), ObjID_tag{});
  ASSERT_EQ(
      stubAct(step, Code(ActCode::correctBootRecord), b.data(), static_cast<uint32_t>(b.size())),
      0u);
  EXPECT_EQ(vxtest::FileDigest(demo_), before);
  ExternCritAns = AnswerYes;
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  stubDone();
  const std::vector<uint8_t> boot = vxscan::ReadAt(demo_, kDemoWin * 512, 512);
  ASSERT_EQ(boot.size(), 512u);
  EXPECT_EQ(le::get<uint32_t>(&boot[0x1C]), kDemoWin);
  EXPECT_EQ(NtfsFixStatus(demo_), 0);
}

// The boot code of sector 0 changes only at apply: "Preserve MBR" copies
// sector 0 to the end of the first track (the one sector that changes in
// the gap before the first partition), "Update MBR" puts the engine's boot
// code in front of a table and disk signature that stay as sfdisk read
// them. Each is recorded in a step by the disk's handle.
// The partitions sfdisk reads, one "start size type" line each.
std::string Entries(const std::string& image) {
  std::string out;
  for (const vxscan::SfPart& p : vxscan::SfdiskDump(image))
    out += std::to_string(p.start) + " " + std::to_string(p.size) + " " + p.type + "\n";
  return out;
}

TEST_F(Handlers, TheBootCodeIsPreservedAndUpdatedAtApplyOnly) {
  MakeDisks();
  Sh("head -c 440 /dev/urandom | dd of='" + mbr_ + "' conv=notrunc status=none");
  const std::string table = Entries(mbr_);
  const std::string diskId =
      vxscan::Trim(Sh("sfdisk --disk-id '" + mbr_ + "' 2>/dev/null | tail -n 1"));
  const std::vector<uint8_t> sector0 = vxscan::ReadAt(mbr_, 0, 512);
  const std::vector<uint8_t> gap = vxscan::ReadAt(mbr_, 512, 2047 * 512);
  ASSERT_EQ(gap.size(), 2047u * 512);
  ASSERT_EQ(Start(), 0u);
  const std::string before = vxtest::FileDigest(mbr_);
  const uint64_t step = OpenStep();
  std::vector<uint8_t> b = Naming(sizeof(_DISK_INFO), 4, Disk(1, step), ObjID_tag{});
  ASSERT_EQ(stubAct(step, Code(ActCode::preserveMBR), b.data(), static_cast<uint32_t>(b.size())),
            0u);
  ASSERT_EQ(stubAct(step, Code(ActCode::updateMBR), b.data(), static_cast<uint32_t>(b.size())), 0u);
  EXPECT_EQ(vxtest::FileDigest(mbr_), before);
  ExternCritAns = AnswerYes;
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  stubDone();
  // The copy holds the boot code as it was before the update.
  const std::vector<uint8_t> after = vxscan::ReadAt(mbr_, 512, 2047 * 512);
  ASSERT_EQ(after.size(), gap.size());
  std::vector<size_t> changed;
  for (size_t s = 0; s < 2047; ++s)
    if (std::memcmp(after.data() + s * 512, gap.data() + s * 512, 512) != 0)
      changed.push_back(s + 1);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(std::memcmp(after.data() + (changed[0] - 1) * 512, sector0.data(), 512), 0);
  const std::vector<uint8_t> now = vxscan::ReadAt(mbr_, 0, 512);
  ASSERT_EQ(now.size(), 512u);
  EXPECT_NE(std::memcmp(now.data(), sector0.data(), 440), 0);
  EXPECT_EQ(Entries(mbr_), table);
  EXPECT_EQ(vxscan::Trim(Sh("sfdisk --disk-id '" + mbr_ + "' 2>/dev/null | tail -n 1")), diskId);
  int st = 0;
  const std::string check = Sh("sfdisk -V '" + mbr_ + "'", &st);
  EXPECT_EQ(st, 0) << check;
}

// The boundary moves where the change is applied, not before: the Mac
// side shrunk by a quarter and the Windows side grown to the left into
// the room. sgdisk and the fixture's verifier (every file of both volumes
// read back, both checkers clean) judge the disk.
TEST_F(DemoHandlers, TheBoundaryMovesAtApply) {
  const uint64_t macSize = kDemoWin - kDemoMac;
  for (const uint64_t want : {macSize * 3 / 4}) {
    SCOPED_TRACE(want);
    const std::string before = vxtest::FileDigest(demo_);
    const uint64_t step = OpenStep();
    std::vector<uint8_t> b = Naming(sizeof(_REDISTRIBUTE_PARTITIONS_INFO), 0,
                                    PartAt(Disk(0, step), kDemoMac, step), ObjID_tag{});
    ASSERT_EQ(stubAct(step, Code(ActCode::getRedistributeInfo), b.data(),
                      static_cast<uint32_t>(b.size())),
              0u);
    ASSERT_GE(want, Get<uint64_t>(b.data(), 172));
    ASSERT_LE(want, Get<uint64_t>(b.data(), 180));
    Put<uint64_t>(b.data(), 188, want);
    ASSERT_EQ(stubAct(step, Code(ActCode::redistributePartition), b.data(),
                      static_cast<uint32_t>(b.size())),
              0u);
    EXPECT_EQ(vxtest::FileDigest(demo_), before) << "the simulation wrote";
    ExternCritAns = AnswerYes;
    ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
    stubDone();

    const uint64_t macLast = std::stoull("0" + vxscan::SgdiskInfo(demo_, 2, "Last sector"));
    const uint64_t winFirst = std::stoull("0" + vxscan::SgdiskInfo(demo_, 3, "First sector"));
    EXPECT_EQ(std::stoull("0" + vxscan::SgdiskInfo(demo_, 2, "First sector")), kDemoMac);
    EXPECT_EQ(macLast + 1 - kDemoMac, (want + 7) / 8 * 8);  // 4 KiB steps
    EXPECT_GT(winFirst, macLast);
    EXPECT_EQ(std::stoull("0" + vxscan::SgdiskInfo(demo_, 3, "Last sector")), kDemoEnd);
    const std::string verdict = Sh("sgdisk -v '" + demo_ + "'");
    EXPECT_NE(verdict.find("No problems found"), std::string::npos) << verdict;
    EXPECT_EQ(vxdemo::VerifyResized(demo_, "mac,windows"), "");
    ASSERT_EQ(EngineTest::Start(demo_), 0u);
  }
}

}  // namespace handlers_test
