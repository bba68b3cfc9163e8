// SPDX-License-Identifier: GPL-2.0-or-later
// The OVF writer: the worked example of the format byte for byte in both
// document versions and with the VMware extension, judged by xmllint and
// xxd; the device tree, the sharing of files, disks and networks, and
// what a refused or failing device leaves behind, read from the model.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/VM/src/base/vmfactory.h"
#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/ovf/vmovf.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"
#include "vmtesthost.h"

namespace {

using namespace VM;

DeviceInfo Dev(DeviceType type, DeviceSubType sub = DeviceSubType::piix3) {
  DeviceInfo d{};
  d.type = type;
  d.subType = sub;
  return d;
}

DeviceInfo Disk(const char* path, DiskType type = DiskType::vmdkStreamOptimized,
                uint64_t capacity = 1073741824) {
  DeviceInfo d = Dev(DeviceType::hardDisk);
  d.diskType = type;
  d.imagePath = path;
  d.capacity = capacity;
  return d;
}

DeviceInfo Nic(ConnectionType connection, DeviceSubType sub = DeviceSubType::e10000) {
  DeviceInfo d = Dev(DeviceType::networkAdapter, sub);
  d.connection = connection;
  return d;
}

class Ovf : public ::testing::Test {
 protected:
  void SetUp() override {
    VMConfig* made = nullptr;
    ASSERT_EQ(CreateConfig(&log, &mem, &files, kConfigOvf, &made), VM_OK);
    config = static_cast<VmOVFMachine*>(static_cast<VMConfigBase*>(made));
  }
  void TearDown() override {
    if (config) config->Release();
    EXPECT_EQ(mem.live, 0) << "every block goes back to the manager";
  }
  uint32_t Create(uint32_t parent, const DeviceInfo& info, uint32_t* handle = nullptr) {
    uint32_t local = 0;
    return config->CreateDevice(parent, &info, handle ? handle : &local);
  }
  // The items as "InstanceID:ElementName:Parent:Address/AddressOnParent".
  std::vector<std::string> Items() {
    std::vector<std::string> out;
    auto& items = Hardware().items;
    for (uint32_t i = 0; i < items.GetSize(); ++i) {
      OVF_item* it = items.At(i);
      auto text = [](OVF_XML_base& leaf) {
        return std::string(leaf.GetText() ? leaf.GetText() : "-");
      };
      out.push_back(text(it->instanceId) + ":" + text(it->elementName) + ":" + text(it->parent) +
                    ":" + text(it->address) + "/" + text(it->addressOnParent));
    }
    return out;
  }
  OVF_virtualHardwareSection& Hardware() { return config->Envelope().virtualSystem.hardware; }
  std::string Save(const std::string& name) {
    const std::string folder = dir.path() + "/" + name;
    std::filesystem::create_directory(folder);
    EXPECT_EQ(config->Save(folder.c_str()), VM_OK);
    return folder + "/" + name + ".ovf";
  }

  vmtest::RecordingLog log;
  vmtest::TestMemory mem;
  vmtest::HostFiles files;
  vxtest::TempDir dir;
  VmOVFMachine* config = nullptr;
};

struct ExampleCase {
  uint32_t version;
  uint32_t flags;
  const char* golden;
};

// The format's worked example: a machine with an IDE controller, a disk on
// it and a NAT adapter, written exactly as the golden file, which xmllint
// accepts; the file starts with the UTF-8 mark.
TEST_F(Ovf, WorkedExampleInEveryShape) {
  VX_NEED_TOOLS("xmllint", "xxd");
  const ExampleCase cases[] = {
      {2, 0, "ovf_example_v2.ovf"},
      {1, 0, "ovf_example_v1.ovf"},
      {2, 1, "ovf_example_v2_vmw.ovf"},
  };
  for (const ExampleCase& c : cases) {
    SCOPED_TRACE(c.golden);
    config->Release();
    VMConfig* made = nullptr;
    ASSERT_EQ(CreateConfig(&log, &mem, &files, kConfigOvf, &made), VM_OK);
    config = static_cast<VmOVFMachine*>(static_cast<VMConfigBase*>(made));
    const VMFormatInfo format{{c.version, c.flags, 1, 0}};
    ASSERT_EQ(config->SetFormatInfo(&format), VM_OK);
    ASSERT_EQ(config->SetName("Alpha"), VM_OK);
    uint32_t ide = 0;
    ASSERT_EQ(Create(0, Dev(DeviceType::ideController, DeviceSubType::piix4), &ide), VM_OK);
    ASSERT_EQ(Create(ide, Disk("Alpha-disk1.vmdk")), VM_OK);
    ASSERT_EQ(Create(0, Nic(ConnectionType::nat)), VM_OK);
    ASSERT_EQ(config->SetProcessorsNumber(1), VM_OK);
    ASSERT_EQ(config->SetMemorySize(512), VM_OK);
    ASSERT_EQ(config->SetOS(VMOS::win7), VM_OK);

    const std::string file =
        Save(std::string("v") + std::to_string(c.version) + "f" + std::to_string(c.flags));
    const auto written = vxtest::ReadFileBytes(file);
    const auto golden =
        vxtest::ReadFileBytes(vxtest::SourceDir() + "/engine/VM/tests/golden/" + c.golden);
    EXPECT_EQ(std::string(written.begin(), written.end()),
              std::string(golden.begin(), golden.end()));
    int rc = -1;
    EXPECT_EQ(vxtest::RunShell("xmllint --noout " + vxtest::ShellQuote(file) + " 2>&1", &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(vxtest::RunShell("head -c3 " + vxtest::ShellQuote(file) + " | xxd -p"), "efbbbf\n");
  }
}

// Two IDE controllers at the root, a disk under each: both controllers at
// address 0, both disks at 0 on their parent, each with its own file and
// disk entry.
TEST_F(Ovf, TwoControllersEachWithADisk) {
  uint32_t ide0 = 0, ide1 = 0, disk = 0;
  ASSERT_EQ(Create(0, Dev(DeviceType::ideController), &ide0), VM_OK);
  ASSERT_EQ(Create(0, Dev(DeviceType::ideController), &ide1), VM_OK);
  ASSERT_EQ(Create(ide0, Disk("a.vmdk"), &disk), VM_OK);
  ASSERT_EQ(Create(ide1, Disk("b.vmdk")), VM_OK);
  EXPECT_EQ(Items(), (std::vector<std::string>{"1:1 virtual CPU(s):-:-/-", "2:32MB:-:-/-",
                                               "3:ideController0:-:0/-", "4:ideController1:-:0/-",
                                               "5:disk1:3:-/0", "6:disk2:4:-/0"}));
  OVF_envelope& env = config->Envelope();
  ASSERT_EQ(env.references.files.GetSize(), 2u);
  ASSERT_EQ(env.diskSection.disks.GetSize(), 2u);
  EXPECT_STREQ(env.references.files.At(1)->id.GetText(), "file2");
  EXPECT_STREQ(env.diskSection.disks.At(1)->diskId.GetText(), "vmdisk2");
  EXPECT_STREQ(env.diskSection.disks.At(1)->fileRef.GetText(), "file2");
  EXPECT_STREQ(Hardware().items.At(5)->hostResource.GetText(), "/disk/vmdisk2");
  // The tree as the handle table walks it.
  EXPECT_EQ(config->GetNumberOfDevices(0), 4u);
  EXPECT_EQ(config->GetNumberOfDevices(ide0), 1u);
  EXPECT_EQ(config->GetDevice(ide0, 0), disk);
}

// Two disks naming one image share its file and disk entry.
TEST_F(Ovf, SharedImagePath) {
  uint32_t ide = 0;
  ASSERT_EQ(Create(0, Dev(DeviceType::ideController), &ide), VM_OK);
  ASSERT_EQ(Create(ide, Disk("same.vmdk")), VM_OK);
  ASSERT_EQ(Create(ide, Disk("same.vmdk", DiskType::vmdk, 5)), VM_OK);
  OVF_envelope& env = config->Envelope();
  EXPECT_EQ(env.references.files.GetSize(), 1u);
  ASSERT_EQ(env.diskSection.disks.GetSize(), 1u);
  EXPECT_STREQ(env.diskSection.disks.At(0)->capacity.GetText(), "1073741824")
      << "the first disk's entry is never changed";
  EXPECT_STREQ(Hardware().items.At(3)->hostResource.GetText(), "/disk/vmdisk1");
  EXPECT_STREQ(Hardware().items.At(4)->hostResource.GetText(), "/disk/vmdisk1");
  EXPECT_STREQ(Hardware().items.At(4)->addressOnParent.GetText(), "1");
}

// Two NAT adapters share one network and are both named after it.
TEST_F(Ovf, TwoNatAdapters) {
  ASSERT_EQ(Create(0, Nic(ConnectionType::nat)), VM_OK);
  ASSERT_EQ(Create(0, Nic(ConnectionType::nat, DeviceSubType::vmxnet)), VM_OK);
  OVF_network_list& networks = config->Envelope().networkSection.networks;
  ASSERT_EQ(networks.GetSize(), 1u);
  EXPECT_STREQ(networks.At(0)->name.GetText(), "NAT");
  for (uint32_t i : {2u, 3u}) {
    OVF_item* nic = Hardware().items.At(i);
    EXPECT_STREQ(nic->elementName.GetText(), "Ethernet adapter on 'NAT'");
    EXPECT_STREQ(nic->connection.GetText(), "NAT");
    EXPECT_EQ(nic->description.GetText(), nullptr);
  }
  EXPECT_STREQ(Hardware().items.At(2)->resourceSubType.GetText(), "E10000");
  EXPECT_EQ(Hardware().items.At(3)->resourceSubType.GetText(), nullptr)
      << "a subtype without a row is left out";
}

struct RefusedCase {
  const char* what;
  DeviceInfo info;
  bool underController;
};

// A refused device leaves no item, file, disk or network and no handle.
TEST_F(Ovf, RefusedDevicesAreRolledBack) {
  DeviceInfo nic5 = Nic(ConnectionType::nat);
  nic5.connection = static_cast<ConnectionType>(5);
  const RefusedCase cases[] = {
      {"disk type 2", Disk("a.vhd", DiskType::vhd), true},
      {"no image path", Disk(nullptr), true},
      {"connection type 5", nic5, false},
      {"device type 12", Dev(static_cast<DeviceType>(12)), false},
  };
  uint32_t ide = 0;
  ASSERT_EQ(Create(0, Dev(DeviceType::ideController), &ide), VM_OK);
  OVF_envelope& env = config->Envelope();
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t handle = 77;
    EXPECT_EQ(Create(c.underController ? ide : 0, c.info, &handle), VM_E_INVALID);
    EXPECT_EQ(Hardware().items.GetSize(), 3u);
    EXPECT_EQ(env.references.files.GetSize(), 0u);
    EXPECT_EQ(env.diskSection.disks.GetSize(), 0u);
    EXPECT_EQ(env.networkSection.networks.GetSize(), 0u);
    EXPECT_EQ(config->GetNumberOfDevices(0), 3u);
    EXPECT_EQ(config->GetNumberOfDevices(ide), 0u);
  }
  // The next device takes the number the refused ones would have had.
  ASSERT_EQ(Create(ide, Disk("a.vmdk")), VM_OK);
  EXPECT_STREQ(Hardware().items.At(3)->instanceId.GetText(), "4");
}

// Every allocation of a disk's creation failing in turn: the memory code,
// and the model as it was.
TEST_F(Ovf, FailedAllocationLeavesTheModel) {
  uint32_t ide = 0;
  ASSERT_EQ(Create(0, Dev(DeviceType::ideController), &ide), VM_OK);
  OVF_envelope& env = config->Envelope();
  for (uint64_t fail = 1;; ++fail) {
    SCOPED_TRACE(fail);
    mem.failAt = mem.calls + fail;
    const uint32_t rc = Create(ide, Disk("a.vmdk"));
    mem.failAt = 0;
    if (rc == VM_OK) break;
    ASSERT_EQ(rc, VM_E_NO_MEMORY);
    EXPECT_EQ(Hardware().items.GetSize(), 3u);
    EXPECT_EQ(env.references.files.GetSize(), 0u);
    EXPECT_EQ(env.diskSection.disks.GetSize(), 0u);
    EXPECT_EQ(config->GetNumberOfDevices(ide), 0u);
  }
  EXPECT_EQ(config->GetNumberOfDevices(ide), 1u);
}

// Identifiers hold three digits: the 1000th item is refused with the limit
// code instead of taking an identifier without a number, and leaves the
// model and the device tree as they were.
TEST_F(Ovf, TheThousandthItemIsRefused) {
  for (uint32_t i = Hardware().items.GetSize(); i < 999; ++i)
    ASSERT_EQ(Create(0, Dev(DeviceType::floppy)), VM_OK) << i;
  EXPECT_STREQ(Hardware().items.At(998)->instanceId.GetText(), "999");
  uint32_t handle = 77;
  EXPECT_EQ(Create(0, Dev(DeviceType::floppy), &handle), VM_E_DEVICE_LIMIT);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(Hardware().items.GetSize(), 999u);
  EXPECT_EQ(config->GetNumberOfDevices(0), 999u);
}

// The same limit for files and disks: the 1000th image is refused and
// leaves neither a "File" nor a "Disk" behind.
TEST_F(Ovf, TheThousandthImageIsRefused) {
  OVF_envelope& env = config->Envelope();
  for (uint32_t i = 1; i <= 999; ++i) {
    const std::string path = "disk" + std::to_string(i) + ".vmdk";
    ASSERT_EQ(config->SetVirtualDisk(DiskType::vmdk, path.c_str(), 65536, nullptr), VM_OK) << i;
  }
  EXPECT_STREQ(env.references.files.At(998)->id.GetText(), "file999");
  EXPECT_STREQ(env.diskSection.disks.At(998)->diskId.GetText(), "vmdisk999");
  EXPECT_EQ(config->SetVirtualDisk(DiskType::vmdk, "disk1000.vmdk", 65536, nullptr),
            VM_E_DEVICE_LIMIT);
  EXPECT_EQ(env.references.files.GetSize(), 999u);
  EXPECT_EQ(env.diskSection.disks.GetSize(), 999u);
  EXPECT_EQ(config->SetVirtualDisk(DiskType::vmdk, "disk7.vmdk", 65536, nullptr), VM_OK)
      << "an image already named still takes its entries";
}

// Exporting leaves the model as it was: a second save of the same machine
// writes the same bytes.
TEST_F(Ovf, SavingTwiceWritesTheSameDescriptor) {
  uint32_t ide = 0;
  ASSERT_EQ(Create(0, Dev(DeviceType::ideController), &ide), VM_OK);
  ASSERT_EQ(Create(ide, Disk("a.vmdk")), VM_OK);
  ASSERT_EQ(Create(0, Nic(ConnectionType::bridged)), VM_OK);
  const std::string file = Save("Twice");
  const auto first = vxtest::ReadFileBytes(file);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(Save("Twice"), file);
  EXPECT_EQ(vxtest::ReadFileBytes(file), first);
}

// The machine-wide values and their read-back.
TEST_F(Ovf, MachineValues) {
  EXPECT_EQ(config->GetNumberOfDevices(0), 2u) << "processor and memory items";
  EXPECT_EQ(config->GetProcessorsNumber(), 1u);
  EXPECT_EQ(config->GetMemorySize(), 32u);
  ASSERT_EQ(config->SetProcessorsNumber(4), VM_OK);
  ASSERT_EQ(config->SetMemorySize(16384), VM_OK);
  EXPECT_EQ(Hardware().items.GetSize(), 2u) << "the items are reused";
  EXPECT_STREQ(Hardware().items.At(0)->caption.GetText(), "4 virtual CPU(s)");
  EXPECT_STREQ(Hardware().items.At(0)->instanceId.GetText(), "1");
  EXPECT_STREQ(Hardware().items.At(1)->elementName.GetText(), "16384MB")
      << "a five-digit size keeps its number in the label";
  EXPECT_EQ(config->GetMemorySize(), 16384u);

  ASSERT_EQ(config->SetOS(VMOS::win7x64), VM_OK);
  EXPECT_EQ(config->GetOS(), VMOS::win7x64);
  ASSERT_EQ(config->SetOS(static_cast<VMOS>(23)), VM_OK);
  EXPECT_EQ(config->Envelope().virtualSystem.os.id.GetText(), nullptr);
  EXPECT_EQ(config->GetOS(), VMOS::other);

  const VMFormatInfo vmx08{{2, 1, 3, 0}};
  ASSERT_EQ(config->SetFormatInfo(&vmx08), VM_OK);
  const VMFormatInfo noFamily{{1, 0, 0, 0}};
  ASSERT_EQ(config->SetFormatInfo(&noFamily), VM_OK);
  VMFormatInfo back{{0, 0xABCD, 0, 0}};
  config->GetFormatInfo(&back);
  EXPECT_EQ(back.word[0], 1u);
  EXPECT_EQ(back.word[1], 0xABCDu) << "the caller's word 1 is left alone";
  EXPECT_EQ(back.word[2], 3u) << "family 0 keeps the earlier type";

  ASSERT_EQ(config->SetName("Alpha"), VM_OK);
  ASSERT_EQ(config->SetName(nullptr), VM_OK);
  EXPECT_EQ(config->GetName(), nullptr);
  EXPECT_EQ(config->Envelope().virtualSystem.id.GetText(), nullptr);

  char path[64] = {};
  ASSERT_LT(config->GetRootFilePath("/tmp/vm/", nullptr), sizeof(path));
  config->GetRootFilePath("/tmp/vm/", path);
  EXPECT_STREQ(path, "/tmp/vm/vm.ovf");
}

// A name and an image path with characters XML reserves still give a
// well-formed descriptor that reads them back unchanged.
TEST_F(Ovf, ReservedCharactersAreEscaped) {
  VX_NEED_TOOLS("xmllint");
  ASSERT_EQ(config->SetName("Tom & Jerry <\"x\">"), VM_OK);
  uint32_t ide = 0;
  ASSERT_EQ(Create(0, Dev(DeviceType::ideController), &ide), VM_OK);
  ASSERT_EQ(Create(ide, Disk("a&b\".vmdk")), VM_OK);
  const std::string file = Save("Tom");
  int rc = -1;
  EXPECT_EQ(vxtest::RunShell(
                "xmllint --xpath 'string(//*[local-name()=\"File\"]/@*[local-name()=\"href\"])' " +
                    vxtest::ShellQuote(file) + " 2>&1",
                &rc),
            "a&b\".vmdk\n");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(
      vxtest::RunShell("xmllint --xpath 'string(//*[local-name()=\"VirtualSystemIdentifier\"])' " +
                       vxtest::ShellQuote(file)),
      "Tom & Jerry <\"x\">\n");
}

}  // namespace
