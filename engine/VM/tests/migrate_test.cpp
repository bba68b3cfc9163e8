// SPDX-License-Identifier: GPL-2.0-or-later
// The configuration of a migrated system: controllers planned for the
// disks, the added CD-ROM drive, format info, guest system and the
// machine's values as the configuration answers them afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/VM/src/base/vmfactory.h"
#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/migrate/vmmigrate.h"
#include "engine/VM/src/ovf/vmovf.h"
#include "engine/VM/src/vpc/vmvmc.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "vmtesthost.h"

namespace {

using namespace VM;

MigratedDevice Device(uint32_t kind, uint32_t parent = kNoIndex, uint32_t value = 0,
                      const char* image = nullptr, uint32_t model = 0) {
  MigratedDevice d{};
  d.kind = kind;
  d.model = model;
  d.parent = parent;
  d.value = value;
  d.imagePath = image;
  return d;
}

class Migrate : public ::testing::Test {
 protected:
  void TearDown() override {
    if (config) config->Release();
    EXPECT_EQ(mem.live, 0) << "every block goes back to the manager";
  }
  MigratedSystem System(uint32_t writer, uint32_t target, uint32_t index = 0) {
    MigratedSystem s{};
    s.target = target;
    s.targetIndex = index;
    s.writerType = writer;
    s.folder = "/vm/Alpha";
    s.devices = devices.data();
    s.deviceCount = static_cast<uint32_t>(devices.size());
    return s;
  }
  uint32_t Build(const MigratedSystem& s, bool noCdrom = false) {
    if (config) config->Release();
    config = nullptr;
    return CreateVMConfig(s, &log, &mem, &files, noCdrom, &config);
  }
  VmVMCMachine* Vmc() { return static_cast<VmVMCMachine*>(config); }
  // The Virtual PC document's controllers with their drives' types (1 disk,
  // 2 CD-ROM), then the adapters' count: "[1,1] [1,2] nic=0".
  std::string Controllers() {
    std::string out;
    auto& ide = Vmc()->preferences.hardware.pci_bus.ide_adapter.ide_controller;
    for (uint32_t i = 0; i < ide.GetSize(); ++i) {
      out += "[";
      auto& locations = ide.At(i)->location;
      for (uint32_t j = 0; j < locations.GetSize(); ++j)
        out += (j ? "," : "") + std::to_string(locations.At(j)->drive_type.GetNumber());
      out += "] ";
    }
    const auto& nics = Vmc()->preferences.hardware.pci_bus.ethernet_adapter.ethernet_controller;
    return out + "nic=" + std::to_string(nics.GetSize());
  }

  vmtest::RecordingLog log;
  vmtest::TestMemory mem;
  vmtest::HostFiles files;
  std::vector<MigratedDevice> devices;
  VMConfig* config = nullptr;
};

struct PlanCase {
  const char* what;
  std::vector<MigratedDevice> devices;
  bool noCdrom;
  const char* tree;  // controllers and their drives, by device type
};

TEST_F(Migrate, ControllersArePlannedForTheDrives) {
  const PlanCase cases[] = {
      // The added controller is made in the first pass, so the drive
      // added for it is made before the third disk, which waits for its
      // parent to exist.
      {"three disks on one controller: one more for the third and the CD-ROM",
       {Device(kMigratedIde), Device(kMigratedDisk, 0), Device(kMigratedDisk, 0),
        Device(kMigratedDisk, 0)},
       false,
       "[1,1] [2,1] nic=0"},
      {"the request's own CD-ROM drive: none added",
       {Device(kMigratedIde), Device(kMigratedDisk, 0), Device(kMigratedCdrom, 0)},
       false,
       "[1,2] nic=0"},
      {"no CD-ROM asked for, but counted in the planning",
       {Device(kMigratedIde), Device(kMigratedDisk, 0), Device(kMigratedDisk, 0)},
       true,
       "[1,1] [] nic=0"},
      {"no controller at all: one is added for the CD-ROM",
       {Device(kMigratedNetwork, kNoIndex, 1)},
       false,
       "[2] nic=1"},
      {"a parent beyond the devices: the adapter sits at the top",
       {Device(kMigratedIde), Device(kMigratedDisk, 0), Device(kMigratedNetwork, 99)},
       false,
       "[1,2] nic=1"},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.what);
    devices = c.devices;
    ASSERT_EQ(Build(System(kConfigVmc, kTargetVirtualPc), c.noCdrom), VM_OK);
    EXPECT_EQ(Controllers(), c.tree);
  }
}

// VirtualBox takes four drives on an IDE controller where the others take
// two: three disks and the added CD-ROM drive share the one controller.
TEST_F(Migrate, VirtualBoxPutsFourDrivesOnOneIdeController) {
  VX_NEED_TOOLS("xmllint");
  devices = {Device(kMigratedIde), Device(kMigratedDisk, 0, 0, "a.vmdk"),
             Device(kMigratedDisk, 0, 0, "b.vmdk"), Device(kMigratedDisk, 0, 0, "c.vmdk")};
  ASSERT_EQ(Build(System(kConfigVBox, kTargetVirtualBox)), VM_OK);
  vxtest::TempDir dir;
  const std::string folder = dir.path() + "/Alpha";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(config->Save(folder.c_str()), VM_OK);
  const auto bytes = vxtest::ReadFileBytes(folder + "/Alpha.vbox");
  const std::string text(bytes.begin(), bytes.end());
  int rc = -1;
  vxtest::RunShell("xmllint --noout " + vxtest::ShellQuote(folder + "/Alpha.vbox"), &rc);
  EXPECT_EQ(rc, 0);
  size_t controllers = 0;
  for (size_t at = text.find("<StorageController "); at != std::string::npos;
       at = text.find("<StorageController ", at + 1))
    ++controllers;
  EXPECT_EQ(controllers, 1u) << text;
  for (const char* slot :
       {"port=\"0\" type=\"HardDisk\" device=\"0\"", "port=\"0\" type=\"HardDisk\" device=\"1\"",
        "port=\"1\" type=\"HardDisk\" device=\"0\"", "port=\"1\" type=\"DVD\" device=\"1\""})
    EXPECT_NE(text.find(slot), std::string::npos) << slot << "\n" << text;
}

struct MachineCase {
  const char* what;
  uint32_t writer, target, index;
  uint32_t osBit;
  uint32_t processors, memoryMb;  // 0: no such device in the description
  uint32_t word0, word1;          // the format info the configuration reports
  VMOS os;
  uint32_t gotProcessors, gotMemory;
};

TEST_F(Migrate, MachineValuesByTarget) {
  constexpr uint32_t winXP = 1u << 2, win7 = 1u << 10;
  const MachineCase cases[] = {
      {"Virtual PC 2007", kConfigVmc, kTargetVirtualPc, 0, win7, 2, 512, 1, 0, VMOS::other, 1, 512},
      {"Virtual PC 7", kConfigVmc, kTargetVirtualPc, 1, 0, 0, 256, 2, 0, VMOS::other, 1, 256},
      {"Virtual Server", kConfigVmc, kTargetVirtualServer, 0, 0, 0, 0, 3, 0, VMOS::other, 1, 0},
      {"VMware row 3", kConfigVmx, kTargetVmwareWorkstation, 3, winXP, 2, 1024, 8, 7, VMOS::winXP,
       2, 1024},
      {"VMware row 0 does not know Windows 7", kConfigVmx, kTargetVmwareWorkstation, 0, win7, 1, 64,
       7, 3, VMOS::other, 1, 64},
      {"VMware row 6 knows it", kConfigVmx, kTargetVmwareWorkstation, 6, win7, 1, 64, 8, 9,
       VMOS::win7, 1, 64},
      {"ESX", kConfigVmx, kTargetVmwareEsx, 0, 0, 1, 64, 8, 7, VMOS::other, 1, 64},
      {"Hyper-V 2012, third version", kConfigHyperV, kTargetHyperV2012, 2, win7, 2, 1024, 3, 0,
       VMOS::other, 2, 1024},
      // Without processor or memory devices the writer keeps its defaults
      // instead of refusing the machine over a zero.
      {"VMware without processor or memory", kConfigVmx, kTargetVmwareWorkstation, 3, 0, 0, 0, 8, 7,
       VMOS::other, 1, 32},
  };
  for (const MachineCase& c : cases) {
    SCOPED_TRACE(c.what);
    devices = {Device(kMigratedIde), Device(kMigratedDisk, 0)};
    if (c.processors) devices.push_back(Device(kMigratedProcessor, kNoIndex, c.processors));
    if (c.memoryMb) devices.push_back(Device(kMigratedMemory, kNoIndex, c.memoryMb));
    MigratedSystem s = System(c.writer, c.target, c.index);
    s.osBit = c.osBit;
    s.name = "Alpha";  // the Hyper-V 2012 writer refuses a machine without a name
    ASSERT_EQ(Build(s), VM_OK);
    VMConfigInfo info{};
    config->GetInfo(&info);
    EXPECT_EQ(info.type, c.writer);
    EXPECT_EQ(info.format.word[0], c.word0);
    EXPECT_EQ(info.format.word[1], c.word1);
    EXPECT_EQ(info.os, c.os);
    EXPECT_EQ(info.processors, c.gotProcessors);
    EXPECT_EQ(info.memoryMb, c.gotMemory);
  }
}

struct RefusalCase {
  const char* what;
  uint32_t writer;
  std::vector<MigratedDevice> devices;
  uint32_t rc;
};

TEST_F(Migrate, DescriptionsThatCannotBeBuilt) {
  const RefusalCase cases[] = {
      {"no devices", kConfigVmc, {}, VM_E_INVALID},
      {"no writer for the format", 0, {Device(kMigratedIde)}, VM_E_INVALID},
      {"a kind that is no device", kConfigVmc, {Device(512)}, VM_E_INVALID},
      {"a disk that is its own parent",
       kConfigVmc,
       {Device(kMigratedIde), Device(kMigratedFloppy, 1)},
       VM_E_INVALID},
      {"two devices each the other's parent",
       kConfigVmc,
       {Device(kMigratedFloppy, 1), Device(kMigratedFloppy, 0)},
       VM_E_INVALID},
      {"a device the writer refuses", kConfigVmc, {Device(kMigratedSata)}, VM_E_DEVICE_REFUSED},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    devices = c.devices;
    EXPECT_EQ(Build(System(c.writer, kTargetVirtualPc)), c.rc);
    EXPECT_EQ(config, nullptr);
  }
  EXPECT_EQ(
      CreateVMConfig(System(kConfigVmc, kTargetVirtualPc), &log, &mem, &files, false, nullptr),
      VM_E_INVALID);
}

// A disk's capacity is raised to the next multiple of 64 KiB before the
// writer sees it; the OVF writer keeps it as the disk's "ovf:capacity".
// Where no multiple is left above it, the capacity stays as asked rather
// than wrapping to a small one.
TEST_F(Migrate, DiskCapacitiesAreRaisedToWholeBlocksOf64KiB) {
  struct CapacityCase {
    uint64_t asked, written;
  };
  const CapacityCase cases[] = {
      {0, 0},
      {1, 65536},
      {65535, 65536},
      {65536, 65536},
      {65537, 131072},
      {(uint64_t{1} << 30) + 1, (uint64_t{1} << 30) + 65536},
      {UINT64_MAX - 1, UINT64_MAX - 1},
  };
  for (const CapacityCase& c : cases) {
    SCOPED_TRACE(c.asked);
    MigratedDevice disk = Device(kMigratedDisk, 0, 3, "/vm/Alpha/system.vmdk");
    disk.capacity = c.asked;
    devices = {Device(kMigratedIde), disk};
    MigratedSystem s = System(kConfigOvf, kTargetVmwareEsxOvf);
    s.ovfVersion = 2;
    ASSERT_EQ(Build(s), VM_OK);
    auto& disks = static_cast<VmOVFMachine*>(config)->Envelope().diskSection.disks;
    ASSERT_EQ(disks.GetSize(), 1u);
    EXPECT_EQ(disks.At(0)->capacity.GetNumber(), c.written);
  }
}

// Hyper-V 2012 has three versions, numbered from 0 in the request and
// from 1 in the format info; a fourth index names none and is refused
// before anything is made.
TEST_F(Migrate, HyperV2012VersionIndexes) {
  struct VersionCase {
    uint32_t index;
    uint32_t rc;
    uint32_t word0;
  };
  const VersionCase cases[] = {
      {0, VM_OK, 1}, {1, VM_OK, 2}, {2, VM_OK, 3}, {3, VM_E_INVALID, 0}, {7, VM_E_INVALID, 0}};
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.index);
    devices = {Device(kMigratedIde), Device(kMigratedDisk, 0)};
    MigratedSystem s = System(kConfigHyperV, kTargetHyperV2012, c.index);
    s.name = "Alpha";
    ASSERT_EQ(Build(s), c.rc);
    if (c.rc != VM_OK) {
      EXPECT_EQ(config, nullptr);
      continue;
    }
    VMConfigInfo info{};
    config->GetInfo(&info);
    EXPECT_EQ(info.format.word[0], c.word0);
  }
}

// Image paths are written relative to the configuration's folder with
// backslashes; the machine's name names the file.
TEST_F(Migrate, ImagePathsRelativeToTheFolder) {
  vxtest::TempDir dir;
  const std::string folder = dir.path() + "/Alpha";
  std::filesystem::create_directory(folder);
  const std::string inside = folder + "/system.vhd";
  const std::string below = folder + "/disks/data.vhd";
  devices = {Device(kMigratedIde), Device(kMigratedDisk, 0, 4, inside.c_str()),
             Device(kMigratedDisk, 0, 4, below.c_str())};
  MigratedSystem s = System(kConfigVmc, kTargetVirtualPc);
  s.folder = folder.c_str();
  s.name = "Alpha machine";
  ASSERT_EQ(Build(s), VM_OK);
  auto& ide = Vmc()->preferences.hardware.pci_bus.ide_adapter.ide_controller;
  ASSERT_EQ(ide.GetSize(), 2u);
  EXPECT_STREQ(ide.At(0)->location.At(0)->pathname.relative.GetText(), "system.vhd");
  EXPECT_STREQ(ide.At(0)->location.At(1)->pathname.relative.GetText(), "disks\\data.vhd");
  ASSERT_EQ(config->Save(folder.c_str()), VM_OK);
  EXPECT_TRUE(std::filesystem::exists(folder + "/Alpha machine.vmc"));
}

// The OVF writer takes a migrated machine for the OVF targets: one
// well-formed descriptor named after the folder.
TEST_F(Migrate, AnOvfOfTheMachine) {
  VX_NEED_TOOLS("xmllint");
  vxtest::TempDir dir;
  const std::string folder = dir.path() + "/Alpha";
  std::filesystem::create_directory(folder);
  const std::string image = folder + "/system.vmdk";
  devices = {Device(kMigratedIde), Device(kMigratedDisk, 0, 3, image.c_str())};
  MigratedSystem s = System(kConfigOvf, kTargetVmwareEsxOvf);
  s.folder = folder.c_str();
  s.ovfVersion = 2;
  ASSERT_EQ(Build(s), VM_OK);
  VMConfigInfo info{};
  config->GetInfo(&info);
  EXPECT_EQ(info.type, kConfigOvf);
  ASSERT_EQ(config->Save(folder.c_str()), VM_OK);
  int rc = -1;
  EXPECT_EQ(vxtest::RunShell(
                "xmllint --noout " + vxtest::ShellQuote(folder + "/Alpha.ovf") + " 2>&1", &rc),
            "");
  EXPECT_EQ(rc, 0);
  const std::string text = vxtest::RunShell("cat " + vxtest::ShellQuote(folder + "/Alpha.ovf"));
  EXPECT_NE(text.find("vmdk.html#streamOptimized"), std::string::npos)
      << "a VMDK for the ESX appliance is stream-optimized\n"
      << text;
}

// The disks an OVF names, judged by qemu-img: each "File" reference, read
// relative to the descriptor's folder, opens as a VMDK of the subformat
// the "Disk" names, and its virtual size is the disk's capacity. The
// references are written with backslashes, as the folder's relative paths
// are; the reader turns them into this system's separator.
TEST_F(Migrate, AnOvfNamesDisksThatQemuImgOpens) {
  VX_NEED_TOOLS("qemu-img", "python3");
  struct OvfTargetCase {
    uint32_t target;
    const char* subformat;  // as qemu-img makes and reports it
    const char* fragment;   // the "ovf:format" URI's end
  };
  const OvfTargetCase cases[] = {
      {kTargetVmwareEsxOvf, "streamOptimized", "vmdk.html#streamOptimized"},
      {kTargetVirtualBoxOvf, "monolithicSparse", "vmdk.html#sparse"},
  };
  for (const OvfTargetCase& c : cases) {
    SCOPED_TRACE(c.subformat);
    vxtest::TempDir dir;
    const std::string folder = dir.path() + "/Alpha";
    std::filesystem::create_directories(folder + "/disks");
    const std::string system = folder + "/system.vmdk", data = folder + "/disks/data.vmdk";
    const uint64_t sizes[] = {64u << 20, 3u << 20};
    int rc = -1;
    vxtest::RunShell("qemu-img create -q -f vmdk -o subformat=" + std::string(c.subformat) + " " +
                         vxtest::ShellQuote(system) + " 64M && qemu-img create -q -f vmdk -o " +
                         "subformat=" + c.subformat + " " + vxtest::ShellQuote(data) + " 3M 2>&1",
                     &rc);
    ASSERT_EQ(rc, 0);
    devices = {Device(kMigratedIde), Device(kMigratedDisk, 0, 3, system.c_str()),
               Device(kMigratedDisk, 0, 3, data.c_str())};
    devices[1].capacity = sizes[0];
    devices[2].capacity = sizes[1];
    MigratedSystem s = System(kConfigOvf, c.target);
    s.folder = folder.c_str();
    s.ovfVersion = 2;
    ASSERT_EQ(Build(s), VM_OK);
    ASSERT_EQ(config->Save(folder.c_str()), VM_OK);
    // One line per disk: href, the format's end, the capacity, and what
    // qemu-img says of the file: its format, subformat and virtual size.
    const std::string check = R"PY(
import json, os, subprocess, sys
import xml.etree.ElementTree as ET
ovf = sys.argv[1]
root = ET.parse(ovf).getroot()
def local(e): return e.tag.rsplit("}", 1)[-1]
def attr(e, name):
    return next(v for k, v in e.attrib.items() if k.rsplit("}", 1)[-1] == name)
files = {attr(f, "id"): attr(f, "href") for f in root.iter() if local(f) == "File"}
for d in (e for e in root.iter() if local(e) == "Disk"):
    href = files[attr(d, "fileRef")]
    path = os.path.join(os.path.dirname(ovf), href.replace("\\", "/"))
    info = json.loads(subprocess.check_output(["qemu-img", "info", "--output=json", path]))
    print(href, attr(d, "format").rsplit("/", 1)[-1], attr(d, "capacity"), info["format"],
          info["format-specific"]["data"]["create-type"], info["virtual-size"])
)PY";
    const std::string script = dir.path() + "/check.py";
    ASSERT_TRUE(vxtest::WriteFileBytes(script, check));
    const std::string got =
        vxtest::RunShell("python3 " + vxtest::ShellQuote(script) + " " +
                             vxtest::ShellQuote(folder + "/Alpha.ovf") + " 2>&1",
                         &rc);
    EXPECT_EQ(rc, 0) << got;
    std::string want;
    for (const char* line : {"system.vmdk %s 67108864 vmdk %s 67108864\n",
                             "disks\\data.vmdk %s 3145728 vmdk %s 3145728\n"}) {
      char text[160];
      std::snprintf(text, sizeof text, line, c.fragment, c.subformat);
      want += text;
    }
    EXPECT_EQ(got, want);
  }
}

// The factory's Hyper-V export writer takes a migrated machine: its disk
// image beside the export in config.xml, one declarations file under
// "Virtual Machines", both well-formed.
TEST_F(Migrate, AHyperVExportOfTheMachine) {
  VX_NEED_TOOLS("xmllint", "iconv");
  vxtest::TempDir dir;
  const std::string folder = dir.path() + "/Alpha";
  std::filesystem::create_directory(folder);
  const std::string image = folder + "/system.vhd";
  devices = {Device(kMigratedIde), Device(kMigratedDisk, 0, 4, image.c_str()),
             Device(kMigratedProcessor, kNoIndex, 2), Device(kMigratedMemory, kNoIndex, 512)};
  MigratedSystem s = System(kConfigHyperVExport, kTargetHyperV2008);
  s.folder = folder.c_str();
  s.name = "Alpha machine";
  ASSERT_EQ(Build(s), VM_OK);
  VMConfigInfo info{};
  config->GetInfo(&info);
  EXPECT_EQ(info.type, kConfigHyperVExport);
  EXPECT_EQ(info.processors, 2u);
  EXPECT_EQ(info.memoryMb, 512u);
  ASSERT_EQ(config->Save(folder.c_str()), VM_OK);

  std::vector<std::string> declarations;
  for (const auto& entry : std::filesystem::directory_iterator(folder + "/Virtual Machines"))
    declarations.push_back(entry.path().string());
  ASSERT_EQ(declarations.size(), 1u);
  EXPECT_EQ(std::filesystem::path(declarations[0]).extension(), ".exp");
  const std::string configFile = vxtest::ShellQuote(folder + "/config.xml");
  int rc = -1;
  EXPECT_EQ(vxtest::RunShell("xmllint --noout " + configFile + " " +
                                 vxtest::ShellQuote(declarations[0]) + " 2>&1",
                             &rc),
            "");
  EXPECT_EQ(rc, 0);
  const std::string text = vxtest::RunShell("iconv -f UTF-16LE -t UTF-8 " + configFile);
  EXPECT_NE(text.find("<source type=\"string\">.\\system.vhd</source>"), std::string::npos) << text;
}

TEST_F(Migrate, VmwareVersionTable) {
  EXPECT_EQ(Target2HW(kTargetVmwareWorkstation, 0), 3u);
  EXPECT_EQ(Target2HW(kTargetVmwareWorkstation, 7), 10u);
  EXPECT_EQ(Target2HW(kTargetVmwareWorkstation, 8), 0u);
  EXPECT_EQ(Target2HW(kTargetVmwareEsx, 0), 0u);
  uint32_t target = 9, index = 9;
  HW2Target(7, &target, &index);
  EXPECT_EQ(target, kTargetVmwareWorkstation);
  EXPECT_EQ(index, 3u);
  HW2Target(5, &target, &index);
  EXPECT_EQ(target, 0u);
  EXPECT_EQ(index, 0u);
}

}  // namespace
