// SPDX-License-Identifier: GPL-2.0-or-later
// The single virtual-drive actions against images that qemu-img makes and
// judges: drives created as base and difference containers, copied and
// converted between types, merged with their parents in both directions,
// checked after damage, and marked for deletion; each judged by qemu-img
// info, check and compare against the data before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/base/baseobj.h"
#include "engine/platform/rwblocks/vdlist.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vhdactions_test {
namespace {

using vxtest::ShellQuote;

constexpr uint32_t kOpen = Code(ActCode::openVirtualDrive),
                   kConnect = Code(ActCode::connectVirtualDrive),
                   kDelete = Code(ActCode::deleteVirtualDrive),
                   kCopy = Code(ActCode::copyVirtualDrive),
                   kConvert = Code(ActCode::convertVirtualDrive),
                   kMerge = Code(ActCode::mergeVirtualDrive), kApply = Code(ActCode::applyStep);
constexpr uint64_t kMiB = 1024 * 1024;

void FileLocator(_VIRTUAL_DRIVE_LOCATOR* locator, const std::string& path) {
  std::memset(locator, 0, sizeof *locator);
  locator->kind = VDL_FILE;
  locator->file.kind = SFI_HOST_PATH;
  std::strncpy(locator->file.path, path.c_str(), sizeof locator->file.path - 1);
}

struct Format {
  const char* ext;
  uint32_t container;
  const char* qemu;  // qemu-img's name of the format
};
constexpr Format kVmdk{"vmdk", VD_CONTAINER_VMDK, "vmdk"};
constexpr Format kVhd{"vhd", VD_CONTAINER_VHD, "vpc"};
constexpr Format kVhdx{"vhdx", VD_CONTAINER_VHDX, "vhdx"};

class VhdActions : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("qemu-img", "qemu-io", "python3");
    ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
    // Asked of the engine itself, the actions act at once; a step plans
    // them with writing off and applies them with writing on.
    savedWrite_ = CBaseObj::m_writeEnable;
    CBaseObj::m_writeEnable = 1;
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = savedWrite_;
    vxstub::EngineTest::TearDown();
  }
  // An action planned in a new step.
  uint32_t Plan(uint32_t code, std::vector<uint8_t>& block, uint64_t* step) {
    *step = OpenStep();
    CBaseObj::m_writeEnable = 0;
    return Act(code, block, *step);
  }
  int savedWrite_ = 0;
  std::string F(const std::string& name) const { return dir_.file(name); }
  std::string Sh(const std::string& command, int expect = 0) {
    int rc = -1;
    std::string out = vxtest::RunShell(command + " 2>&1", &rc);
    EXPECT_EQ(rc, expect) << command << "\n" << out;
    return out;
  }
  bool Exists(const std::string& name) const { return ::access(F(name).c_str(), F_OK) == 0; }
  // A source with data at its start, in its middle and at its end.
  void MakeSource(const std::string& name, const Format& f) {
    Sh("qemu-img create -q -f " + std::string(f.qemu) + " " + ShellQuote(F(name)) + " 32M");
    Sh("qemu-io -f " + std::string(f.qemu) +
       " -c 'write -P 0xa1 0 64k' -c 'write -P 0xa2 5M 128k' -c 'write -P 0xa3 31M 1M' " +
       ShellQuote(F(name)));
  }
  // base.vmdk <- mid.vmdk <- top.vmdk, each writing over the one below in
  // places, and the chain as raw.
  void MakeChain() {
    MakeSource("base.vmdk", kVmdk);
    Sh("cd " + ShellQuote(dir_.path()) +
       " && qemu-img create -q -f vmdk -b base.vmdk -F vmdk mid.vmdk"
       " && qemu-io -f vmdk -c 'write -P 0xb1 32k 64k' -c 'write -P 0xb2 12M 64k' mid.vmdk"
       " && qemu-img create -q -f vmdk -b mid.vmdk -F vmdk top.vmdk"
       " && qemu-io -f vmdk -c 'write -P 0xc1 48k 8k' -c 'write -P 0xc2 20M 4k' top.vmdk");
    Sh("qemu-img convert -q -O raw " + ShellQuote(F("top.vmdk")) + " " + ShellQuote(F("top.raw")));
    Sh("qemu-img convert -q -O raw " + ShellQuote(F("mid.vmdk")) + " " + ShellQuote(F("mid.raw")));
  }
  void Compare(const std::string& a, const std::string& raw) {
    Sh("qemu-img compare -q -F raw " + ShellQuote(F(a)) + " " + ShellQuote(F(raw)));
  }
  // The backing file qemu-img reads in the image ("" for none).
  std::string Backing(const std::string& name) {
    return Sh("qemu-img info --output=json " + ShellQuote(F(name)) +
              " | python3 -c 'import json,sys; "
              "print(json.load(sys.stdin).get(\"backing-filename\",\"\"))'");
  }
  std::string Info(const std::string& name, const char* key) {
    return Sh("qemu-img info --output=json " + ShellQuote(F(name)) +
              " | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"" + key + "\"])'");
  }

  std::vector<uint8_t> DriveInfo(uint32_t mode, const std::string& name, uint32_t container,
                                 uint64_t size, const std::string& parent = "") {
    std::vector<uint8_t> block(sizeof(_VIRTUAL_DRIVE_INFO), 0);
    auto* info = reinterpret_cast<_VIRTUAL_DRIVE_INFO*>(block.data());
    info->operation = mode;
    info->containerKind = container;
    info->size = size;
    FileLocator(&info->path, F(name));
    if (!parent.empty()) FileLocator(&info->base, F(parent));
    return block;
  }
  uint32_t Act(uint32_t code, std::vector<uint8_t>& block, uint64_t man = 0) {
    return stubAct(man, code, block.data(), static_cast<uint32_t>(block.size()));
  }
  static _VIRTUAL_DRIVE_INFO* AsInfo(std::vector<uint8_t>& b) {
    return reinterpret_cast<_VIRTUAL_DRIVE_INFO*>(b.data());
  }

  vxtest::TempDir dir_;
};

// New base and difference drives of each type, as qemu-img reads them.
TEST_F(VhdActions, CreatedDrivesAreWhatQemuReads) {
  for (const Format& f : {kVmdk, kVhd, kVhdx}) {
    SCOPED_TRACE(f.ext);
    const std::string base = std::string("base.") + f.ext, child = std::string("child.") + f.ext;
    auto block = DriveInfo(VDOP_CREATE, base, f.container, 64 * kMiB);
    ASSERT_EQ(Act(kOpen, block), 0u);
    EXPECT_EQ(g_VDList->GetNumberOfDrives(), 0u);
    EXPECT_EQ(le::u64(block.data() + 4916), 0u);
    EXPECT_EQ(Info(base, "format"), std::string(f.qemu) + "\n");
    if (f.container == VD_CONTAINER_VHD) {
      // qemu rounds a VHD to its geometry: the footer's size is the word.
      EXPECT_EQ(Sh("python3 -c 'import sys; f=open(sys.argv[1],\"rb\"); f.seek(-512,2); "
                   "print(int.from_bytes(f.read(512)[48:56],\"big\"))' " +
                   ShellQuote(F(base))),
                std::to_string(64 * kMiB) + "\n");
    } else {
      EXPECT_EQ(Info(base, "virtual-size"), std::to_string(64 * kMiB) + "\n");
      Sh("qemu-img check -q " + ShellQuote(F(base)));
    }
    EXPECT_EQ(uint64_t{AsInfo(block)->size}, 64 * kMiB);
    EXPECT_GT(uint64_t{AsInfo(block)->totalFileSize}, 0u);
    auto diff = DriveInfo(VDOP_CREATE, child, f.container, 0, base);
    ASSERT_EQ(Act(kOpen, diff), 0u);
    EXPECT_TRUE(Exists(child));
    // qemu-img reads no VHD or VHDX difference image.
    if (f.container == VD_CONTAINER_VMDK) {
      EXPECT_EQ(Info(child, "format"), std::string(f.qemu) + "\n");
      EXPECT_NE(Backing(child).find(base), std::string::npos);
      Sh("qemu-img check -q " + ShellQuote(F(child)));
    }
  }
}

TEST_F(VhdActions, RefusedCreations) {
  struct Case {
    const char* name;
    uint32_t mode;
    uint32_t container;
    uint64_t size;
    uint32_t length;
    uint32_t expect;
  };
  const Case cases[] = {
      {"above the VHD limit", VDOP_CREATE, VD_CONTAINER_VHD, 4194304001ull * 512,
       sizeof(_VIRTUAL_DRIVE_INFO), JRV_E_VD_SIZE_LIMIT},
      {"above the VMDK limit", VDOP_CREATE, VD_CONTAINER_VMDK, 4194304001ull * 512,
       sizeof(_VIRTUAL_DRIVE_INFO), JRV_E_VD_SIZE_LIMIT},
      {"unknown mode", 3, VD_CONTAINER_VMDK, kMiB * 64, sizeof(_VIRTUAL_DRIVE_INFO),
       JRV_E_BAD_PARAMETER},
      {"short block", VDOP_CREATE, VD_CONTAINER_VMDK, kMiB * 64, 4923, JRV_E_BAD_PARAMETER},
      {"long block", VDOP_CREATE, VD_CONTAINER_VMDK, kMiB * 64, 4925, JRV_E_BAD_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto block = DriveInfo(c.mode, "no.img", c.container, c.size);
    block.resize(std::max<size_t>(block.size(), c.length));
    EXPECT_EQ(stubAct(0, kOpen, block.data(), c.length), c.expect);
    EXPECT_FALSE(Exists("no.img"));
  }
  // A drive of another host cannot be created here.
  auto block = DriveInfo(VDOP_CREATE, "no.img", VD_CONTAINER_VMDK, kMiB * 64);
  AsInfo(block)->path.kind = VDL_ESX;
  EXPECT_EQ(Act(kOpen, block), 0xA0000124u);
}

// Connecting: a new drive becomes a disk once, however often it is asked.
TEST_F(VhdActions, ConnectingTwiceAddsOneDisk) {
  auto block = DriveInfo(VDOP_CREATE, "c.vmdk", VD_CONTAINER_VMDK, 64 * kMiB);
  ASSERT_EQ(Act(kConnect, block), 0u);
  const uint64_t disk = le::u64(block.data() + 4916);
  EXPECT_NE(disk, 0u);
  EXPECT_EQ(g_VDList->GetNumberOfDrives(), 1u);
  auto again = DriveInfo(VDOP_CREATE, "c.vmdk", VD_CONTAINER_VMDK, 64 * kMiB);
  ASSERT_EQ(Act(kConnect, again), 0u);
  EXPECT_EQ(le::u64(again.data() + 4916), disk);
  EXPECT_EQ(g_VDList->GetNumberOfDrives(), 1u);
  auto open = DriveInfo(VDOP_CONNECT, "c.vmdk", 0, 0);
  EXPECT_EQ(Act(kConnect, open), JRV_E_IMAGE_ALREADY_CONNECTED);
  // A merge of a connected drive opens nothing.
  std::vector<uint8_t> merge(sizeof(_VIRTUAL_DRIVE_MERGE_INFO), 0);
  FileLocator(&reinterpret_cast<_VIRTUAL_DRIVE_MERGE_INFO*>(merge.data())->locator, F("c.vmdk"));
  EXPECT_EQ(Act(kMerge, merge), JRV_E_IMAGE_ALREADY_CONNECTED);
}

// Planned in a step, the drive is made only when the step is applied.
TEST_F(VhdActions, APlannedCreationWritesAtTheApply) {
  uint64_t step = 0;
  auto block = DriveInfo(VDOP_CREATE, "p.vhdx", VD_CONTAINER_VHDX, 64 * kMiB);
  ASSERT_EQ(Plan(kConnect, block, &step), 0u);
  EXPECT_FALSE(Exists("p.vhdx"));
  EXPECT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  ASSERT_TRUE(Exists("p.vhdx"));
  EXPECT_EQ(Info("p.vhdx", "format"), "vhdx\n");
  Sh("qemu-img check -q " + ShellQuote(F("p.vhdx")));
}

struct Pair {
  Format from, to;
};

TEST_F(VhdActions, CopyAndConvertKeepTheGuestsData) {
  for (const Pair& p : {Pair{kVmdk, kVhdx}, Pair{kVhdx, kVhd}, Pair{kVhd, kVmdk}}) {
    const std::string src = std::string("src.") + p.from.ext;
    const std::string conv = std::string("conv.") + p.to.ext;
    const std::string copy = std::string("copy.") + p.to.ext;
    SCOPED_TRACE(std::string(src).append(" to ").append(conv));
    MakeSource(src, p.from);
    Sh("qemu-img convert -q -O raw " + ShellQuote(F(src)) + " " + ShellQuote(F("src.raw")));
    const std::string digest = Sh("sha256sum < " + ShellQuote(F(src)));
    std::vector<uint8_t> c(sizeof(_VIRTUAL_DRIVE_CONVERT_INFO) + 1, 0);
    auto* convert = reinterpret_cast<_VIRTUAL_DRIVE_CONVERT_INFO*>(c.data());
    FileLocator(&convert->source, F(src));
    FileLocator(&convert->targetLocator, F(conv));
    convert->target.containerType = p.to.container;
    ASSERT_EQ(Act(kConvert, c), 0u);
    Compare(conv, "src.raw");
    if (p.to.container != VD_CONTAINER_VHD) Sh("qemu-img check -q " + ShellQuote(F(conv)));
    // Into an existing drive of the same size.
    Sh("qemu-img create -q -f " + std::string(p.to.qemu) + " " + ShellQuote(F(copy)) + " 32M");
    std::vector<uint8_t> k(sizeof(_VIRTUAL_DRIVE_COPY_INFO), 0);
    auto* request = reinterpret_cast<_VIRTUAL_DRIVE_COPY_INFO*>(k.data());
    FileLocator(&request->source, F(src));
    FileLocator(&request->target, F(copy));
    ASSERT_EQ(Act(kCopy, k), 0u);
    Compare(copy, "src.raw");
    EXPECT_EQ(Sh("sha256sum < " + ShellQuote(F(src))), digest);
    // A move takes the source away after the copy.
    request->flags = VDCOPY_MOVE;
    ASSERT_EQ(Act(kCopy, k), 0u);
    EXPECT_FALSE(Exists(src));
  }
  // A conversion to anything but a local file is refused.
  std::vector<uint8_t> c(sizeof(_VIRTUAL_DRIVE_CONVERT_INFO) + 1, 0);
  auto* convert = reinterpret_cast<_VIRTUAL_DRIVE_CONVERT_INFO*>(c.data());
  convert->targetLocator.kind = VDL_ESX;
  EXPECT_EQ(Act(kConvert, c), JRV_E_BAD_PARAMETER);
  std::vector<uint8_t> shortCopy(sizeof(_VIRTUAL_DRIVE_COPY_INFO) - 1, 0);
  EXPECT_EQ(Act(kCopy, shortCopy), JRV_E_BAD_PARAMETER);
  std::vector<uint8_t> shortConvert(sizeof(_VIRTUAL_DRIVE_CONVERT_INFO) - 1, 0);
  EXPECT_EQ(Act(kConvert, shortConvert), JRV_E_BAD_PARAMETER);
}

// A raw disk (no container signature) converts into every container type,
// and a container converts back into a raw file that reads as the disk did.
TEST_F(VhdActions, ARawDiskConvertsIntoEveryContainerAndBack) {
  VX_NEED_TOOLS("sfdisk", "mkfs.fat", "mcopy", "cmp");
  const std::string raw = F("disk.raw");
  Sh("truncate -s 32M " + ShellQuote(raw) +
     " && printf 'label: dos\\nstart=2048, size=61440, type=6\\n' | sfdisk -q --no-reread "
     "--no-tell-kernel " +
     ShellQuote(raw) + " && mkfs.fat -F 16 --offset 2048 " + ShellQuote(raw) +
     " 30720 >/dev/null 2>&1 && head -c 3M /dev/urandom > " + ShellQuote(F("data.bin")) +
     " && mcopy -i " + ShellQuote(raw + "@@1048576") + " " + ShellQuote(F("data.bin")) + " ::/");
  auto convert = [&](const std::string& from, const std::string& to, uint32_t container) {
    std::vector<uint8_t> c(sizeof(_VIRTUAL_DRIVE_CONVERT_INFO) + 1, 0);
    auto* info = reinterpret_cast<_VIRTUAL_DRIVE_CONVERT_INFO*>(c.data());
    FileLocator(&info->source, F(from));
    FileLocator(&info->targetLocator, F(to));
    info->target.containerType = container;
    return Act(kConvert, c);
  };
  const Format kVdi{"vdi", VD_CONTAINER_VDI, "vdi"};
  for (const Format& f : {kVhd, kVmdk, kVhdx, kVdi}) {
    const std::string conv = std::string("conv.") + f.ext;
    SCOPED_TRACE(conv);
    ASSERT_EQ(convert("disk.raw", conv, f.container), 0u);
    // qemu-img checks no VHD; its compare reads every sector of it.
    if (f.container != VD_CONTAINER_VHD) Sh("qemu-img check -q " + ShellQuote(F(conv)));
    Sh("qemu-img compare -q -f " + std::string(f.qemu) + " -F raw " + ShellQuote(F(conv)) + " " +
       ShellQuote(raw));
  }
  // The raw file a conversion to a flat drive writes is the disk, byte for
  // byte, and converts again.
  ASSERT_EQ(convert("conv.vhdx", "back.raw", VD_CONTAINER_FLAT), 0u);
  Sh("cmp " + ShellQuote(raw) + " " + ShellQuote(F("back.raw")));
  ASSERT_EQ(convert("back.raw", "again.vhdx", VD_CONTAINER_VHDX), 0u);
  Sh("qemu-img check -q " + ShellQuote(F("again.vhdx")));
  Sh("qemu-img compare -q -f vhdx -F raw " + ShellQuote(F("again.vhdx")) + " " + ShellQuote(raw));
}

struct MergeCase {
  const char* name;
  const char* drive;
  uint32_t flags;
  const char* child;    // re-linked after a merge into the parent ("": none)
  const char* written;  // the container that holds the merged data
  const char* gone;     // deleted by the merge ("": none)
  const char* judged;   // read as the chain before
  const char* raw;      // the chain before, as raw
  const char* backing;  // what `judged` must name as its parent ("": none)
};

TEST_F(VhdActions, MergesKeepTheChainsData) {
  const MergeCase cases[] = {
      // top into mid; top's data now in mid, top gone.
      {"into the parent", "top.vmdk", VDMERGE_INTO_PARENT | VDMERGE_DELETE, "", "mid.vmdk",
       "top.vmdk", "mid.vmdk", "top.raw", "base.vmdk"},
      // mid into base, top re-linked to base.
      {"into the parent, child re-linked", "mid.vmdk", VDMERGE_INTO_PARENT | VDMERGE_DELETE,
       "top.vmdk", "base.vmdk", "mid.vmdk", "top.vmdk", "top.raw", "base.vmdk"},
      // mid into top: top goes straight to base.
      {"parent into the drive", "top.vmdk", VDMERGE_DELETE, "", "top.vmdk", "mid.vmdk", "top.vmdk",
       "top.raw", "base.vmdk"},
      // base into mid: mid becomes a base drive.
      {"base into the drive", "mid.vmdk", 0, "", "mid.vmdk", "", "mid.vmdk", "mid.raw", ""},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    MakeChain();
    std::vector<uint8_t> m(sizeof(_VIRTUAL_DRIVE_MERGE_INFO), 0);
    auto* merge = reinterpret_cast<_VIRTUAL_DRIVE_MERGE_INFO*>(m.data());
    merge->flags = c.flags;
    FileLocator(&merge->locator, F(c.drive));
    if (*c.child) FileLocator(&merge->child, F(c.child));
    ASSERT_EQ(Act(kMerge, m), 0u);
    if (*c.gone) {
      EXPECT_FALSE(Exists(c.gone));
    }
    Sh("qemu-img check -q " + ShellQuote(F(c.written)));
    Compare(c.judged, c.raw);
    const std::string backing = Backing(c.judged);
    if (*c.backing) {
      EXPECT_NE(backing.find(c.backing), std::string::npos) << backing;
    } else {
      EXPECT_EQ(backing, "\n");
    }
    EXPECT_EQ(
        Sh("qemu-img info --backing-chain " + ShellQuote(F(c.judged)) + " | grep -c '^image:'"),
        *c.backing ? "2\n" : "1\n");
  }
}

// A parent path is the file's word: a merge never writes outside the
// drive's folder.
TEST_F(VhdActions, AMergeRefusesAParentElsewhere) {
  vxtest::TempDir other;
  Sh("qemu-img create -q -f vmdk " + ShellQuote(other.file("far.vmdk")) + " 32M");
  Sh("qemu-img create -q -f vmdk -b " + ShellQuote(other.file("far.vmdk")) + " -F vmdk " +
     ShellQuote(F("near.vmdk")));
  Sh("qemu-io -f vmdk -c 'write -P 0x11 0 64k' " + ShellQuote(F("near.vmdk")));
  const std::string digest = Sh("sha256sum < " + ShellQuote(other.file("far.vmdk")));
  std::vector<uint8_t> m(sizeof(_VIRTUAL_DRIVE_MERGE_INFO), 0);
  auto* merge = reinterpret_cast<_VIRTUAL_DRIVE_MERGE_INFO*>(m.data());
  merge->flags = VDMERGE_INTO_PARENT | VDMERGE_DELETE;
  FileLocator(&merge->locator, F("near.vmdk"));
  EXPECT_NE(Act(kMerge, m), 0u);
  EXPECT_EQ(Sh("sha256sum < " + ShellQuote(other.file("far.vmdk"))), digest);
  EXPECT_TRUE(Exists("near.vmdk"));
}

// The check answers as qemu-img check does on a damaged container.
TEST_F(VhdActions, TheCheckFailsWhereQemuFindsDamage) {
  struct Damage {
    Format format;
    const char* offsetScript;  // prints the byte offset to spoil
  };
  const Damage cases[] = {
      // VMDK: the first grain table entry of the first grain table.
      {kVmdk,
       "import struct,sys; h=open(sys.argv[1],'rb').read(512); "
       "gd=struct.unpack_from('<Q',h,56)[0]; "
       "f=open(sys.argv[1],'rb'); f.seek(gd*512); gt=struct.unpack('<I',f.read(4))[0]; "
       "print(gt*512+3)"},
      // VHDX: the BAT's first entry's offset field, high byte.
      {kVhdx,
       "import struct,sys,uuid; f=open(sys.argv[1],'rb'); f.seek(196608); r=f.read(65536); "
       "n=struct.unpack_from('<I',r,8)[0]; bat=uuid.UUID('2dc27766-f623-4200-9d64-115e9bfd4a08');"
       "e=[struct.unpack_from('<16sQI',r,16+32*i) for i in range(n)]; "
       "o=[x[1] for x in e if uuid.UUID(bytes_le=x[0])==bat][0]; print(o+7)"},
  };
  for (const Damage& d : cases) {
    const std::string name = std::string("d.") + d.format.ext;
    SCOPED_TRACE(name);
    MakeSource(name, d.format);
    std::vector<uint8_t> block(sizeof(_VIRTUAL_DRIVE_INFO), 0);
    FileLocator(&AsInfo(block)->path, F(name));
    EXPECT_EQ(CStubMan::m_pMan->CheckVHD(AsInfo(block)), 0u);
    const std::string at =
        Sh("python3 -c " + ShellQuote(d.offsetScript) + " " + ShellQuote(F(name)));
    Sh("printf '\\377' | dd of=" + ShellQuote(F(name)) +
       " bs=1 seek=" + at.substr(0, at.size() - 1) + " conv=notrunc status=none");
    int rc = 0;
    vxtest::RunShell("qemu-img check -q " + ShellQuote(F(name)) + " 2>&1", &rc);
    ASSERT_NE(rc, 0) << "qemu-img finds the container sound";
    EXPECT_NE(CStubMan::m_pMan->CheckVHD(AsInfo(block)), 0u);
  }
}

TEST_F(VhdActions, DeletionTakesTheFilesWhenApplied) {
  MakeSource("x.vmdk", kVmdk);
  std::vector<uint8_t> d(sizeof(_VIRTUAL_DRIVE_DELETE_INFO), 0);
  FileLocator(&reinterpret_cast<_VIRTUAL_DRIVE_DELETE_INFO*>(d.data())->locator, F("x.vmdk"));
  uint64_t step = 0;
  ASSERT_EQ(Plan(kDelete, d, &step), 0u);
  EXPECT_TRUE(Exists("x.vmdk"));
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  EXPECT_FALSE(Exists("x.vmdk"));
  std::vector<uint8_t> shortBlock(sizeof(_VIRTUAL_DRIVE_DELETE_INFO) + 1, 0);
  EXPECT_EQ(Act(kDelete, shortBlock), JRV_E_BAD_PARAMETER);
}

}  // namespace
}  // namespace vhdactions_test
