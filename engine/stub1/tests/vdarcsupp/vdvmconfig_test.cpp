// SPDX-License-Identifier: GPL-2.0-or-later
// Machine configurations over the containers of an archive made by the
// backup action (358 writes, 361 only builds): the configuration names the
// archive's container files, and every hard disk of the request carries
// the identifier its container holds as an outside reader finds it in the
// container's own header. Requests that do not fit their length, disks
// whose container cannot be read or whose path is too long, and requests
// that ask for their identifiers to stay are a table of cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/base/baseobj.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/p2v/vmcfgdisks.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackup_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackupmaker_fixture.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vdvmconfig_test {
namespace {

using namespace vdbackuptest;

constexpr uint32_t kCreate = Code(ActCode::createVirtualMachineConfig),
                   kBuild = Code(ActCode::buildVirtualMachineConfig);
constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr size_t kHead = 185, kMachineHead = 28, kDeviceSize = 44, kGuidAt = 28;

struct DeviceRow {
  uint32_t kind, model, parent, value, text;
  uint64_t capacity;
};

struct Machine {
  uint32_t flags = 0;
  uint32_t target = 1;  // the hypervisor family
  uint32_t version = 6;
  uint32_t format = 1;  // VMX
  std::string folder;
  std::vector<DeviceRow> devices;
  std::vector<std::string> texts;
  std::string name = "Vm";
};

// The request as the host lays it out: head, folder text, machine head,
// devices, text table, name. Every device's identifier starts as 0xEE
// bytes, which no container holds.
std::vector<uint8_t> Lay(const Machine& m) {
  std::vector<uint8_t> area;
  for (const DeviceRow& d : m.devices) {
    uint8_t dev[kDeviceSize] = {};
    le::put<uint32_t>(dev + 0, d.kind);
    le::put<uint32_t>(dev + 4, d.model);
    le::put<uint32_t>(dev + 8, d.parent);
    le::put<uint32_t>(dev + 12, d.value);
    le::put<uint32_t>(dev + 16, d.text);
    le::put<uint64_t>(dev + 20, d.capacity);
    std::memset(dev + kGuidAt, 0xEE, 16);
    area.insert(area.end(), dev, dev + sizeof dev);
  }
  const auto texts = static_cast<uint32_t>(area.size());
  for (const std::string& t : m.texts) {
    uint8_t size[4];
    le::put<uint32_t>(size, static_cast<uint32_t>(t.size() + 1));
    area.insert(area.end(), size, size + 4);
    area.insert(area.end(), t.c_str(), t.c_str() + t.size() + 1);
  }
  const auto name = static_cast<uint32_t>(area.size());
  area.insert(area.end(), m.name.c_str(), m.name.c_str() + m.name.size() + 1);

  std::vector<uint8_t> r(kHead, 0);
  r.insert(r.end(), m.folder.c_str(), m.folder.c_str() + m.folder.size() + 1);
  const auto machine = static_cast<uint32_t>(r.size());
  le::put<uint32_t>(r.data() + 0, m.flags);
  le::put<uint32_t>(r.data() + 4, m.target);
  le::put<uint32_t>(r.data() + 8, m.version);
  le::put<uint32_t>(r.data() + 12, m.format);
  le::put<uint32_t>(r.data() + 16, machine);
  uint8_t head[kMachineHead] = {};
  le::put<uint32_t>(head + 0, 1u << 3);
  le::put<uint32_t>(head + 8, static_cast<uint32_t>(m.devices.size()));
  le::put<uint32_t>(head + 12, 0);
  le::put<uint32_t>(head + 16, static_cast<uint32_t>(m.texts.size()));
  le::put<uint32_t>(head + 20, texts);
  le::put<uint32_t>(head + 24, name);
  r.insert(r.end(), head, head + sizeof head);
  r.insert(r.end(), area.begin(), area.end());
  return r;
}

// The identifier of device `index` of a laid-out request, as text in the
// order a GUID is written (its first three fields little-endian).
std::string DeviceGuid(const std::vector<uint8_t>& r, uint32_t index) {
  const uint8_t* g =
      r.data() + le::u32(r.data() + 16) + kMachineHead + index * kDeviceSize + kGuidAt;
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", le::u32(g),
                le::u16(g + 4), le::u16(g + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14],
                g[15]);
  return text;
}
constexpr char kUntouched[] = "eeeeeeee-eeee-eeee-eeee-eeeeeeeeeeee";

// The identifier a container holds, read by Python from its own header:
// a VHD's footer (unique id, big-endian fields), a VHDX's page 83 item
// (the metadata region from the first region table copy, the item from
// the metadata table; GUIDs little-endian), a VMDK's descriptor
// (ddb.uuid.image; none: all zero).
std::string ContainerGuid(const std::string& path) {
  static const char kReader[] =
      "import re, struct, sys, uuid\n"
      "p = sys.argv[1]\n"
      "d = open(p, 'rb').read()\n"
      "if p.endswith('.vhd'):\n"
      "    f = d[-512:]\n"
      "    assert f[:8] == b'conectix'\n"
      "    print(uuid.UUID(bytes=f[68:84]))\n"
      "elif p.endswith('.vhdx'):\n"
      "    META = uuid.UUID('8b7ca206-4790-4b9a-b8fe-575f050f886e')\n"
      "    PAGE83 = uuid.UUID('beca12ab-b2e6-4523-93ef-c309e000c746')\n"
      "    rt = 192 * 1024\n"
      "    assert d[rt:rt + 4] == b'regi'\n"
      "    for i in range(struct.unpack_from('<I', d, rt + 8)[0]):\n"
      "        g, off, n, fl = struct.unpack_from('<16sQII', d, rt + 16 + 32 * i)\n"
      "        if uuid.UUID(bytes_le=g) == META:\n"
      "            m = off\n"
      "    assert d[m:m + 8] == b'metadata'\n"
      "    for i in range(struct.unpack_from('<H', d, m + 10)[0]):\n"
      "        g, off, n, fl = struct.unpack_from('<16sIII', d, m + 32 + 32 * i)\n"
      "        if uuid.UUID(bytes_le=g) == PAGE83 and n == 16:\n"
      "            print(uuid.UUID(bytes_le=d[m + off:m + off + 16]))\n"
      "else:\n"
      "    m = re.search(rb'ddb\\.uuid\\.image\\s*=\\s*\"([0-9a-fA-F-]{36})\"', d[:1 << 20])\n"
      "    print(uuid.UUID(m.group(1).decode()) if m else uuid.UUID(int=0))\n";
  std::string out = vxtest::ShOk("python3 -c " + ShellQuote(kReader) + " " + ShellQuote(path));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class VdVmConfig : public BackupMakingTest {
 protected:
  static void TearDownTestSuite() { containers_.clear(); }
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("qemu-img", "python3", "xmllint", "iconv");
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    vxstub::EngineTest::TearDown();
  }

  // The container of the one-disk archive that action 833 makes of the
  // MBR disk, once per type for the build.
  std::string Container(const Format& f) {
    auto it = containers_.find(f.type);
    if (it != containers_.end()) return it->second;
    const vxtest::CachedFolder& made =
        CachedBackups(std::string("vdvmconfig-") + f.ext, {"mbr.img"}, {{"Monday", f.type, 1}});
    EXPECT_EQ(made.error, "");
    const std::string container = made.path + "/arcs/Monday/hdd-0." + f.ext;
    EXPECT_TRUE(std::filesystem::exists(container)) << container;
    return containers_[f.type] = container;
  }

  std::string F(const std::string& name) const { return work_.path() + "/" + name; }

  // A machine whose two disks are the archive's container and a second
  // container of the same archive type made by qemu-img.
  Machine TwoDisks(const Format& f, const std::string& folder) {
    const std::string first = Container(f);
    const std::string second = F(std::string("second.") + f.ext);
    Shell("qemu-img create -q -f " + std::string(f.qemu) + " " + ShellQuote(second) + " 16M");
    Machine m;
    m.folder = folder;
    std::filesystem::create_directories(folder);
    m.devices = {{1, 1, kNone, 1, kNone, 0},
                 {2, 0, kNone, 256, kNone, 0},
                 {4, 2, kNone, 0, kNone, 0},
                 {128, 0, 2, f.type, 0, 65536},
                 {128, 0, 2, f.type, 1, 32768}};
    m.texts = {first, second};
    return m;
  }

  // The engine started over a disk of its own, the containers apart.
  void StartEngine() {
    const std::string disk = F("own.img");
    Shell("truncate -s 8M " + ShellQuote(disk));
    ASSERT_EQ(Start(disk), 0u);
  }

  uint32_t Act(uint64_t man, uint32_t code, std::vector<uint8_t>& r) {
    return stubAct(man, code, r.data(), static_cast<uint32_t>(r.size()));
  }

  // The manager's own entry with writing on, as the applied step runs it,
  // on the caller's bytes.
  JRV_STATUS Direct(std::vector<uint8_t>& r, bool buildOnly) {
    CBaseObj::m_writeEnable = 1;
    const JRV_STATUS rc = CStubMan::m_pMan->CreateVMConfig(
        reinterpret_cast<_VIRTUAL_MACHINE_CREATE_CONFIG*>(r.data()),
        static_cast<uint32_t>(r.size()), {.buildOnly = buildOnly});
    CBaseObj::m_writeEnable = 0;
    return rc;
  }

  static size_t FilesIn(const std::string& folder) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                             std::filesystem::directory_iterator()));
  }

  static std::map<uint32_t, std::string> containers_;
};
std::map<uint32_t, std::string> VdVmConfig::containers_;

const Format& FormatOf(uint32_t type) {
  for (const Format& f : kFormats)
    if (f.type == type) return f;
  return kFormats[0];
}

// Planned and applied as a host asks it: the configuration names the
// archive's container files by the names the hypervisor looks for.
TEST_F(VdVmConfig, AVmxConfigurationNamesTheArchivesContainers) {
  const Format& f = FormatOf(VD_CONTAINER_VMDK);
  Machine m = TwoDisks(f, F("vmx/Vm"));
  StartEngine();
  std::vector<uint8_t> r = Lay(m);
  const uint64_t step = OpenStep();
  ASSERT_EQ(Act(step, kCreate, r), 0u);
  EXPECT_FALSE(std::filesystem::exists(F("vmx/Vm/Vm.vmx"))) << "a planned step writes nothing";
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  ASSERT_TRUE(std::filesystem::exists(F("vmx/Vm/Vm.vmx")));
  const std::string names = Shell("grep -E '^(ide|scsi|sata)[0-9]+:[0-9]+\\.fileName' " +
                                  ShellQuote(F("vmx/Vm/Vm.vmx")) + " | sort");
  const std::string first = std::filesystem::path(m.texts[0]).filename();
  EXPECT_NE(names.find(first), std::string::npos) << names;
  EXPECT_NE(names.find("second.vmdk"), std::string::npos) << names;
  EXPECT_EQ(std::count(names.begin(), names.end(), '\n'), 2) << names;
}

TEST_F(VdVmConfig, AnXmlConfigurationIsWellFormedAndNamesTheContainers) {
  const Format& f = FormatOf(VD_CONTAINER_VHD);
  Machine m = TwoDisks(f, F("vmc/Vm"));
  m.target = 8;
  m.format = 2;  // VMC
  StartEngine();
  std::vector<uint8_t> r = Lay(m);
  const uint64_t step = OpenStep();
  ASSERT_EQ(Act(step, kCreate, r), 0u);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  const std::string vmc = F("vmc/Vm/Vm.vmc");
  ASSERT_TRUE(std::filesystem::exists(vmc));
  Shell("xmllint --noout " + ShellQuote(vmc));
  const std::string text = Shell("iconv -f UTF-16 -t UTF-8 " + ShellQuote(vmc));
  EXPECT_NE(text.find("hdd-0.vhd"), std::string::npos);
  EXPECT_NE(text.find("second.vhd"), std::string::npos);
}

// Each hard disk carries the identifier its container holds, read from the
// container by an outside reader; the other devices keep theirs. The
// archive's containers, which the engine made, all hold one (of qemu-img's
// second containers the VMDK holds none). The drive opened to read it is
// closed again and the container unchanged.
TEST_F(VdVmConfig, EachHardDiskCarriesItsContainersIdentifier) {
  for (uint32_t type : {VD_CONTAINER_VHD, VD_CONTAINER_VHDX, VD_CONTAINER_VMDK}) {
    const Format& f = FormatOf(type);
    SCOPED_TRACE(f.name);
    Machine m = TwoDisks(f, F(std::string("ids-") + f.ext));
    StartEngine();
    const std::string digest = Shell("sha256sum < " + ShellQuote(m.texts[0]));
    for (const bool viaAction : {true, false}) {
      SCOPED_TRACE(viaAction ? "361" : "358 applied");
      std::vector<uint8_t> r = Lay(m);
      ASSERT_EQ(viaAction ? Act(0, kBuild, r) : Direct(r, false), 0u);
      EXPECT_EQ(DeviceGuid(r, 3), ContainerGuid(m.texts[0]));
      EXPECT_EQ(DeviceGuid(r, 4), ContainerGuid(m.texts[1]));
      for (uint32_t other : {0u, 1u, 2u}) EXPECT_EQ(DeviceGuid(r, other), kUntouched) << other;
    }
    EXPECT_NE(ContainerGuid(m.texts[0]), "00000000-0000-0000-0000-000000000000");
    EXPECT_NE(ContainerGuid(m.texts[0]), "");
    EXPECT_NE(ContainerGuid(m.texts[0]), ContainerGuid(m.texts[1]));
    stubDone();
    EXPECT_EQ(Shell("sha256sum < " + ShellQuote(m.texts[0])), digest);
    if (type != VD_CONTAINER_VHD)
      Shell("qemu-img check -q -f " + std::string(f.qemu) + " " + ShellQuote(m.texts[0]));
  }
}

// A container the engine has connected gives its identifier from the
// connected drive, which stays connected.
TEST_F(VdVmConfig, AConnectedContainerStaysConnected) {
  const Format& f = FormatOf(VD_CONTAINER_VHD);
  Machine m = TwoDisks(f, F("connected"));
  StartEngine();
  std::vector<uint8_t> drives(kVirtualDrivesHead + sizeof(_VIRTUAL_DRIVE_LOCATOR), 0);
  auto* info = reinterpret_cast<_VIRTUAL_DRIVES_INFO*>(drives.data());
  info->count = 1;
  info->locators[0].kind = VDL_FILE;
  std::strncpy(info->locators[0].file.path, m.texts[0].c_str(),
               sizeof info->locators[0].file.path - 1);
  const uint64_t step = OpenStep();
  ASSERT_EQ(stubAct(step, Code(ActCode::connectVirtualDrives), drives.data(),
                    static_cast<uint32_t>(drives.size())),
            0u);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  const uint64_t disk = Disk(1);
  ASSERT_NE(disk, 0u);
  std::vector<uint8_t> r = Lay(m);
  ASSERT_EQ(Act(0, kBuild, r), 0u);
  EXPECT_EQ(DeviceGuid(r, 3), ContainerGuid(m.texts[0]));
  EXPECT_EQ(Disk(1), disk) << "the drive is still a disk of the model";
}

// 361 builds the configuration and writes nothing; it says whether a
// configuration is there already, which 358 then replaces whole.
TEST_F(VdVmConfig, BuildingWritesNothingAndTellsWhetherOneExists) {
  const Format& f = FormatOf(VD_CONTAINER_VMDK);
  Machine m = TwoDisks(f, F("build/Vm"));
  StartEngine();
  std::vector<uint8_t> r = Lay(m);
  const size_t before = FilesIn(F("build/Vm"));
  ASSERT_EQ(Act(0, kBuild, r), 0u);
  EXPECT_EQ(FilesIn(F("build/Vm")), before);
  EXPECT_EQ(le::u32(r.data()), 0u);
  Shell("printf old > " + ShellQuote(F("build/Vm/Vm.vmx")));
  r = Lay(m);
  ASSERT_EQ(Act(0, kBuild, r), 0u);
  EXPECT_EQ(le::u32(r.data()), 1u);
  EXPECT_EQ(Shell("cat " + ShellQuote(F("build/Vm/Vm.vmx"))), "old");
  r = Lay(m);
  ASSERT_EQ(Direct(r, false), 0u);
  EXPECT_EQ(le::u32(r.data()), 1u);
  const std::string now = Shell("cat " + ShellQuote(F("build/Vm/Vm.vmx")));
  EXPECT_NE(now.find("fileName"), std::string::npos) << now;
  EXPECT_EQ(FilesIn(F("build/Vm")), before + 1) << "no temporary file is left";
}

// Requests that do not fit, disks that keep their identifiers, and the
// request that asks for its identifiers to stay: nothing is read past the
// request, nothing written for a refused one.
TEST_F(VdVmConfig, BadRequestsAndDisksThatKeepTheirIdentifiers) {
  const Format& f = FormatOf(VD_CONTAINER_VHD);
  const Machine good = TwoDisks(f, F("bad"));
  StartEngine();
  const std::string longPath = F("bad/") + std::string(1100, 'x') + ".vhd";
  struct Case {
    const char* what;
    void (*spoil)(Machine&, std::vector<uint8_t>&, const std::string&);
    JRV_STATUS code;
    bool firstStamped, secondStamped;
  };
  const Case cases[] = {
      {"no longer than the head", [](Machine&, auto& r, auto&) { r.resize(185); },
       JRV_E_BAD_PARAMETER, false, false},
      {"machine head past the end",
       [](Machine&, auto& r, auto&) {
         le::put<uint32_t>(r.data() + 16, static_cast<uint32_t>(r.size() - 4));
       },
       JRV_E_BAD_PARAMETER, false, false},
      {"device count past the end",
       [](Machine&, auto& r, auto&) {
         le::put<uint32_t>(r.data() + le::u32(r.data() + 16) + 8, 0x80000000u);
       },
       JRV_E_BAD_PARAMETER, false, false},
      {"devices offset past the end",
       [](Machine&, auto& r, auto&) {
         le::put<uint32_t>(r.data() + le::u32(r.data() + 16) + 12, 0xFFFFFFF0u);
       },
       JRV_E_BAD_PARAMETER, false, false},
      {"text table offset past the end",
       [](Machine&, auto& r, auto&) {
         le::put<uint32_t>(r.data() + le::u32(r.data() + 16) + 20, 0x7FFFFFF0u);
       },
       JRV_E_BAD_PARAMETER, false, false},
      {"text entry size past the end",
       [](Machine&, auto& r, auto&) {
         const uint32_t table =
             le::u32(r.data() + 16) + 28 + le::u32(r.data() + le::u32(r.data() + 16) + 20);
         le::put<uint32_t>(r.data() + table, 0xFFFFFFFFu);
       },
       JRV_E_BAD_PARAMETER, false, false},
      {"identifiers asked to stay",
       [](Machine& m, auto& r, auto&) {
         m.flags = VMCFG_NAME_GUIDS;
         r = Lay(m);
       },
       JRV_OK, false, false},
      {"a container that is not there",
       [](Machine& m, auto& r, auto&) {
         m.texts[0] += ".gone";
         r = Lay(m);
       },
       JRV_OK, false, true},
      {"a path longer than a locator holds",
       [](Machine& m, auto& r, const std::string& longPath) {
         m.texts[0] = longPath;
         r = Lay(m);
       },
       JRV_OK, false, true},
      {"the good request", [](Machine&, auto&, auto&) {}, JRV_OK, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m = good;
    std::vector<uint8_t> r = Lay(m);
    c.spoil(m, r, longPath);
    const size_t before = FilesIn(F("bad"));
    EXPECT_EQ(Act(0, kBuild, r), c.code);
    EXPECT_EQ(FilesIn(F("bad")), before);
    if (c.code != JRV_OK) continue;
    EXPECT_EQ(DeviceGuid(r, 3), c.firstStamped ? ContainerGuid(good.texts[0]) : kUntouched);
    EXPECT_EQ(DeviceGuid(r, 4), c.secondStamped ? ContainerGuid(good.texts[1]) : kUntouched);
  }
  EXPECT_EQ(stubAct(0, kBuild, nullptr, 0), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(stubAct(0, kCreate, nullptr, 0), JRV_E_BAD_PARAMETER);
}

// The reader of the hard disks alone: what it places lies inside the
// request, and a too-long path or a missing entry gives no path.
TEST(VmHardDisks, EveryPlaceLiesInsideTheRequest) {
  Machine m;
  m.folder = "/tmp/none";
  m.devices = {{128, 0, kNone, 4, 0, 1},
               {4, 0, kNone, 0, kNone, 0},
               {128, 0, kNone, 4, 1, 1},
               {128, 0, kNone, 4, 7, 1}};
  m.texts = {"/a.vhd", std::string(1024, 'y')};
  std::vector<uint8_t> r = Lay(m);
  std::vector<VmHardDisk> disks;
  ASSERT_EQ(TwlVm_ListHardDisks(r.data(), r.size(), &disks), JRV_OK);
  ASSERT_EQ(disks.size(), 3u);
  EXPECT_TRUE(disks[0].hasPath);
  EXPECT_EQ(disks[0].path, "/a.vhd");
  EXPECT_FALSE(disks[1].hasPath) << "1025 bytes with the terminator";
  EXPECT_FALSE(disks[2].hasPath) << "no entry 7";
  for (const VmHardDisk& d : disks) EXPECT_LE(d.guidAt + 16, r.size());
  for (size_t cut = 0; cut < r.size(); ++cut) {
    std::vector<uint8_t> shorter(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(cut));
    if (TwlVm_ListHardDisks(shorter.data(), shorter.size(), &disks) != JRV_OK) continue;
    for (const VmHardDisk& d : disks) EXPECT_LE(d.guidAt + 16, shorter.size()) << cut;
  }
}

}  // namespace
}  // namespace vdvmconfig_test
