// SPDX-License-Identifier: GPL-2.0-or-later
// The VirtualBox writer: the settings file it saves (against a golden file,
// xmllint, file(1) and qemu-img on the disk it names), where it attaches
// drives on each kind of controller, its network attachments and the
// device numbers it shares across machines.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "engine/VM/src/base/vmfactory.h"
#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/vbox/vmvbox.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"
#include "vmtesthost.h"

namespace {

using namespace VM;

// The disk of the worked example: {6b8f3a2c-1d4e-4f70-9a1b-2c3d4e5f6071}.
_GUID ExampleDisk() {
  _GUID g{};
  g.Data1 = 0x6b8f3a2c;
  g.Data2 = 0x1d4e;
  g.Data3 = 0x4f70;
  const uint8_t tail[8] = {0x9a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x71};
  std::copy(tail, tail + 8, g.Data4);
  return g;
}

class VBox : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = dir.path() + "/Alpha";
    std::filesystem::create_directory(folder);  // the test's file service makes no folders
    VMConfig* config = nullptr;
    ASSERT_EQ(CreateConfig(&log, &mem, &files, kConfigVBox, &config), VM_OK);
    machine = static_cast<VmVBoxMachine*>(config);
  }
  void TearDown() override {
    if (machine) machine->Release();
    EXPECT_EQ(mem.live, 0) << "every block goes back to the manager";
  }

  static DeviceInfo Info(DeviceType type, DeviceSubType subType = DeviceSubType::piix3,
                         const char* path = nullptr) {
    DeviceInfo info{};
    info.type = type;
    info.subType = subType;
    info.imagePath = path;
    return info;
  }
  static DeviceInfo Disk(const char* path, DiskType diskType = DiskType::vmdk) {
    DeviceInfo info = Info(DeviceType::hardDisk, DeviceSubType::piix3, path);
    info.diskType = diskType;
    info.diskId = ExampleDisk();
    return info;
  }
  static DeviceInfo Adapter(uint32_t connection) {
    DeviceInfo info = Info(DeviceType::networkAdapter);
    info.connection = static_cast<ConnectionType>(connection);
    return info;
  }
  uint32_t Add(uint32_t parent, DeviceInfo info, uint32_t expect = VM_OK) {
    uint32_t handle = 0;
    EXPECT_EQ(machine->CreateDevice(parent, &info, &handle), expect);
    return handle;
  }
  std::string File() { return folder + "/Alpha.vbox"; }
  // Saves, checks that the size pass agrees and that xmllint reads the
  // file; the file's text.
  std::string Saved() {
    uint64_t size = 0;
    EXPECT_EQ(machine->InternalCalcSize(size), VM_OK);
    EXPECT_EQ(machine->Save(folder.c_str()), VM_OK);
    const auto bytes = vxtest::ReadFileBytes(File());
    EXPECT_EQ(bytes.size(), size);
    int rc = -1;
    const std::string lint =
        vxtest::RunShell("xmllint --noout " + vxtest::ShellQuote(File()) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << lint;
    return std::string(bytes.begin(), bytes.end());
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  vmtest::RecordingLog log;
  vmtest::TestMemory mem;
  vmtest::HostFiles files;
  vxtest::TempDir dir;
  std::string folder;
  VmVBoxMachine* machine = nullptr;
};

TEST_F(VBox, WorkedExampleMatchesTheGoldenFile) {
  VX_NEED_TOOLS("xmllint", "file", "qemu-img");
  const std::string disk = folder + "/Alpha.vmdk";
  int rc = -1;
  vxtest::RunShell("qemu-img create -q -f vmdk " + vxtest::ShellQuote(disk) + " 8M", &rc);
  ASSERT_EQ(rc, 0);

  ASSERT_EQ(machine->SetName("Alpha"), VM_OK);
  ASSERT_EQ(machine->SetProcessorsNumber(2), VM_OK);
  ASSERT_EQ(machine->SetMemorySize(2048), VM_OK);
  ASSERT_EQ(machine->SetOS(VMOS::win7), VM_OK);
  const VMFormatInfo flags{{3, 0, 0, 0}};
  ASSERT_EQ(machine->SetFormatInfo(&flags), VM_OK);
  const uint32_t sata = Add(0, Info(DeviceType::sataController, DeviceSubType::ahci));
  Add(sata, Disk("Alpha.vmdk", DiskType::vmdkStreamOptimized));
  Add(0, Adapter(3));

  std::string text = Saved();
  // The machine's uuid is made at random: mask it after checking its form.
  const std::regex uuid(
      "<Machine uuid=\"(\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-"
      "[0-9a-f]{12}\\})\"");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, uuid)) << text;
  text.replace(m.position(1), m.length(1), "{MACHINE-UUID}");
  const auto golden =
      vxtest::ReadFileBytes(vxtest::SourceDir() + "/engine/VM/tests/golden/vbox_example.vbox");
  EXPECT_EQ(text, std::string(golden.begin(), golden.end()));

  const std::string kind = vxtest::RunShell("file -b " + vxtest::ShellQuote(File()));
  EXPECT_NE(kind.find("UTF-8 (with BOM)"), std::string::npos) << kind;
  EXPECT_NE(kind.find("CRLF"), std::string::npos) << kind;
  // The disk the file names, relative to the machine's folder, is a VMDK.
  const std::string info = vxtest::RunShell(
      "qemu-img info --output=json " + vxtest::ShellQuote(folder + "/Alpha.vmdk"), &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(info.find("\"format\": \"vmdk\""), std::string::npos) << info;

  // Saving again writes the same bytes.
  const std::string first = Saved();
  EXPECT_EQ(Saved(), first);
}

TEST_F(VBox, NewMachineHoldsTheDefaults) {
  VX_NEED_TOOLS("xmllint");
  VMConfigInfo info{};
  machine->GetInfo(&info);
  EXPECT_EQ(info.type, 32u);
  EXPECT_EQ(info.processors, 1u);
  EXPECT_EQ(info.memoryMb, 32u);
  EXPECT_EQ(info.os, VMOS::other);
  ASSERT_NE(info.name, nullptr);
  EXPECT_STREQ(info.name, "");
  const std::string text = Saved();
  const char kDisplay[] =
      "<Display VRAMSize=\"28\" monitorCount=\"1\" accelerate3D=\"false\" "
      "accelerate2DVideo=\"false\"/>";
  for (const char* line : {
           "name=\"\" OSType=\"Other\">",
           "<CPU count=\"1\" hotplug=\"false\"/>",
           "<Memory RAMSize=\"32\" PageFusion=\"false\"/>",
           "<Order position=\"4\" device=\"Network\"/>",
           kDisplay,
           "<HardDisks/>",
           "<DVDImages/>",
           "<FloppyImages/>",
           "<ACPI/>",
           "<Network/>",
           "<StorageControllers/>",
           "<GuestProperties/>",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(machine->GetNumberOfDevices(0), 0u);
}

TEST_F(VBox, MachineSettingsAndTheirLookUps) {
  EXPECT_EQ(machine->SetOS(static_cast<VMOS>(23)), VM_OK) << "no row: the type is left out";
  VMConfigInfo info{};
  machine->GetInfo(&info);
  EXPECT_EQ(static_cast<uint32_t>(info.os), 23u);
  EXPECT_EQ(Count(Saved(), "OSType"), 0u);

  VMFormatInfo set{{3, 0, 0, 0}};
  EXPECT_EQ(machine->SetFormatInfo(&set), VM_OK);
  VMFormatInfo got{{4, 0, 0, 0}};
  machine->GetFormatInfo(&got);
  EXPECT_EQ(got.word[0], 7u) << "bits are only ever added";
  set.word[0] = 0;
  EXPECT_EQ(machine->SetFormatInfo(&set), VM_OK);
  got.word[0] = 4;
  machine->GetFormatInfo(&got);
  EXPECT_EQ(got.word[0], 4u);
  EXPECT_EQ(machine->SetFormatInfo(nullptr), VM_OK);

  // The reverse look-up takes the first row of a name shared by several.
  const std::pair<const char*, uint32_t> names[] = {{"Windows2000", 1},
                                                    {"Windows2008_64", 10},
                                                    {"Windows2012_64", 16},
                                                    {"Windows81", 17},
                                                    {"Windows81_64", 18}};
  for (const auto& [name, os] : names) {
    VMOS value = VMOS::other;
    EXPECT_TRUE(VBOX2OS(name, &value)) << name;
    EXPECT_EQ(static_cast<uint32_t>(value), os) << name;
  }
  const char* name = nullptr;
  EXPECT_FALSE(DeviceSubType2VBOX(DeviceSubType::paravirtualScsi, &name));
  DeviceSubType subType = DeviceSubType::piix3;
  EXPECT_TRUE(VBOX2DeviceSubType("I82078", &subType));
  EXPECT_EQ(subType, DeviceSubType::i82078);
}

TEST_F(VBox, FifthIdeDiskIsRefusedButStaysRegistered) {
  VX_NEED_TOOLS("xmllint");
  const uint32_t ide = Add(0, Info(DeviceType::ideController, DeviceSubType::piix4));
  for (int i = 0; i < 4; ++i) Add(ide, Disk("d.vdi", DiskType::vdi));
  Add(ide, Disk("fifth.vmdk"), VM_E_DEVICE_LIMIT);
  EXPECT_EQ(machine->GetNumberOfDevices(ide), 4u);
  const std::string text = Saved();
  EXPECT_EQ(Count(text, "<HardDisk "), 5u);
  EXPECT_NE(text.find("location=\"fifth.vmdk\""), std::string::npos);
  EXPECT_NE(text.find("<StorageController name=\"IDE controller\" type=\"PIIX4\" PortCount=\"2\">"),
            std::string::npos);
  size_t at = 0;
  for (const char* slot :
       {"port=\"0\" type=\"HardDisk\" device=\"0\"", "port=\"0\" type=\"HardDisk\" device=\"1\"",
        "port=\"1\" type=\"HardDisk\" device=\"0\"", "port=\"1\" type=\"HardDisk\" device=\"1\""}) {
    at = text.find(slot, at);
    EXPECT_NE(at, std::string::npos) << slot << " in attach order";
  }
  EXPECT_EQ(Count(text, "<AttachedDevice "), 4u);
}

TEST_F(VBox, ControllersAndTheirDrives) {
  VX_NEED_TOOLS("xmllint");
  const uint32_t ide = Add(0, Info(DeviceType::ideController));
  Add(0, Info(DeviceType::ideController), VM_E_DEVICE_LIMIT);
  const uint32_t sas = Add(0, Info(DeviceType::scsiController, DeviceSubType::lsiLogicSas));
  Add(0, Info(DeviceType::scsiController, DeviceSubType::lsiLogic));
  Add(0, Info(DeviceType::scsiController, DeviceSubType::busLogic), VM_E_DEVICE_LIMIT);
  const uint32_t sata = Add(0, Info(DeviceType::sataController, DeviceSubType::ahci));
  const uint32_t floppy = Add(0, Info(DeviceType::floppy, DeviceSubType::i82078));
  for (int i = 0; i < 3; ++i) Add(sata, Disk("s.vmdk"));
  Add(sata, Info(DeviceType::cdrom, DeviceSubType::piix3, "disc.iso"));
  Add(ide, Info(DeviceType::cdrom));  // an empty drive
  Add(sas, Disk("sas.vmdk"));
  Add(sas, Info(DeviceType::cdrom));
  Add(floppy, Info(DeviceType::floppy, DeviceSubType::piix3, "a.img"));
  Add(floppy, Info(DeviceType::floppy));
  Add(0, Info(DeviceType::serialPort), VM_E_DEVICE_REFUSED);
  Add(0, Disk("vhd.vhd", DiskType::vhd), VM_E_INVALID);
  // Controllers exist: a drive needs one of them as its parent.
  Add(0, Disk("nowhere.vmdk"), VM_E_INVALID);

  const std::string text = Saved();
  for (const char* tag : {
           "<StorageController name=\"IDE controller\" type=\"PIIX3\" PortCount=\"2\">",
           "<StorageController name=\"SAS controller\" type=\"LsiLogicSas\" PortCount=\"8\">",
           "<StorageController name=\"SCSI controller\" type=\"LsiLogic\" PortCount=\"16\"/>",
           "<StorageController name=\"SATA controller\" type=\"AHCI\" PortCount=\"4\">",
           "<StorageController name=\"Floppy controller\" type=\"I82078\" PortCount=\"1\">",
           "<AttachedDevice port=\"2\" type=\"HardDisk\" device=\"0\">",
           "<AttachedDevice port=\"3\" type=\"DVD\" device=\"0\">",
           "<AttachedDevice port=\"0\" type=\"DVD\" device=\"0\"/>",
           "<AttachedDevice port=\"0\" type=\"Floppy\" device=\"1\"/>",
           "<Image uuid=\"{00000000-0000-0000-0000-000000000000}\" location=\"disc.iso\"/>",
           "<Image uuid=\"{00000000-0000-0000-0000-000000000000}\" location=\"a.img\"/>",
       })
    EXPECT_NE(text.find(tag), std::string::npos) << tag << "\n" << text;
  EXPECT_EQ(Count(text, "<StorageController "), 5u);
  EXPECT_EQ(Count(text, "<Image uuid=\"{0000"), 4u) << "two registered, two attached";
  EXPECT_EQ(Count(text, "<HardDisk "), 5u) << "the drive without controller stays registered";
  EXPECT_EQ(machine->GetNumberOfDevices(0), 0u) << "controllers are not enumerated";
  EXPECT_EQ(machine->GetNumberOfDevices(floppy), 2u);
}

// A controller that could not be set up for want of memory is removed,
// and its kind is still free: the next attempt makes it.
TEST_F(VBox, FailedControllerLeavesItsKindFree) {
  VX_NEED_TOOLS("xmllint");
  for (const DeviceType type : {DeviceType::ideController, DeviceType::sataController}) {
    for (uint64_t fail = 1;; ++fail) {
      SCOPED_TRACE(fail);
      InternalID id{};
      const DeviceInfo info = Info(type, DeviceSubType::ahci);
      mem.failAt = mem.calls + fail;
      const uint32_t rc = machine->CreateDeviceInternal(nullptr, &info, &id);
      mem.failAt = 0;
      if (rc == VM_OK) break;
      EXPECT_EQ(rc, VM_E_NO_MEMORY);
      ASSERT_LT(fail, 100u);
    }
  }
  const std::string text = Saved();
  EXPECT_EQ(Count(text, "<StorageController "), 2u) << text;
}

TEST_F(VBox, DrivesWithoutControllersAreOnlyRegistered) {
  VX_NEED_TOOLS("xmllint");
  Add(0, Disk("lonely.vmdk"));
  Add(0, Info(DeviceType::cdrom));
  const std::string text = Saved();
  EXPECT_EQ(Count(text, "<HardDisk "), 1u);
  EXPECT_NE(text.find("<DVDImages/>"), std::string::npos) << "an empty drive registers nothing";
  EXPECT_NE(text.find("<StorageControllers/>"), std::string::npos);
}

TEST_F(VBox, NetworkAttachments) {
  VX_NEED_TOOLS("xmllint");
  Add(0, Adapter(0));
  Add(0, Adapter(1));
  Add(0, Adapter(2));
  Add(0, Adapter(3));
  Add(0, Adapter(4));
  Add(0, Info(DeviceType::usbController));
  Add(0, Info(DeviceType::sound));
  const std::string text = Saved();
  const std::string modes =
      "<DisabledModes>\r\n            <NAT>\r\n              <DNS pass-domain=\"true\" "
      "use-proxy=\"false\" use-host-resolver=\"false\"/>";
  for (const std::string& piece : {
           std::string(
               "<Adapter slot=\"0\" enabled=\"false\" cable=\"true\" speed=\"0\">\r\n          ") +
               modes,
           std::string(
               "<Adapter slot=\"1\" enabled=\"true\" cable=\"true\" speed=\"0\">\r\n          ") +
               modes,
           std::string(
               "</DisabledModes>\r\n          <HostOnlyInterface name=\"Host Only Interface "
               "Network Connection\"/>"),
           std::string(
               "<Adapter slot=\"3\" enabled=\"true\" cable=\"true\" speed=\"0\">\r\n          "
               "<NAT>"),
           std::string("</DisabledModes>\r\n          <InternalNetwork name=\"Internal Network "
                       "Connection\"/>"),
           std::string("<USBController enabled=\"true\"/>"),
           std::string("<AudioAdapter enabled=\"true\"/>"),
       })
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
  EXPECT_EQ(Count(text, "<DisabledModes>"), 4u) << "every adapter but the NAT one";
  EXPECT_EQ(Count(text, "<NAT>"), 5u);
}

TEST_F(VBox, DeviceNumbersContinueAcrossMachines) {
  Add(0, Info(DeviceType::ideController));
  Add(0, Disk("x.vhd", DiskType::vhd), VM_E_INVALID);  // refused, but numbered
  const uint32_t last = VmVBoxMachine::LastDeviceNumber();
  InternalID id{};
  const DeviceInfo sata = Info(DeviceType::sataController, DeviceSubType::ahci);
  VMConfig* second = nullptr;
  ASSERT_EQ(CreateConfig(&log, &mem, &files, kConfigVBox, &second), VM_OK);
  auto* other = static_cast<VmVBoxMachine*>(second);
  ASSERT_EQ(other->CreateDeviceInternal(nullptr, &sata, &id), VM_OK);
  EXPECT_STREQ(reinterpret_cast<const char*>(id.bytes), std::to_string(last + 1).c_str());
  EXPECT_EQ(other->CreateDeviceInternal(nullptr, nullptr, &id), VM_E_INVALID);
  EXPECT_EQ(VmVBoxMachine::LastDeviceNumber(), last + 1) << "a refused call takes no number";
  second->Release();
}

// Caller text goes into the file escaped: a machine name with markup in it
// still gives a well-formed document holding the name as given.
TEST_F(VBox, MachineNameIsEscaped) {
  VX_NEED_TOOLS("xmllint");
  ASSERT_EQ(machine->SetName("A&B <\"x'>"), VM_OK);
  Add(0, Disk("a&b.vmdk"));
  const std::string text = Saved();
  EXPECT_NE(text.find("name=\"A&amp;B &lt;&quot;x'&gt;\""), std::string::npos) << text;
  EXPECT_NE(text.find("location=\"a&amp;b.vmdk\""), std::string::npos) << text;

  // No escape makes a control character well-formed: the name is refused
  // where it enters, and the file saved before stays as it was.
  EXPECT_EQ(machine->SetName("A\x01B"), VM_E_INVALID);
  const auto kept = vxtest::ReadFileBytes(File());
  EXPECT_EQ(std::string(kept.begin(), kept.end()), text);
}

// Every allocation of a save failing in turn: the failure is reported and
// nothing leaks.
TEST_F(VBox, SaveWithoutMemoryFails) {
  const uint32_t sata = Add(0, Info(DeviceType::sataController, DeviceSubType::ahci));
  Add(sata, Disk("a.vmdk"));
  Add(0, Adapter(1));
  for (uint64_t fail = 1;; ++fail) {
    SCOPED_TRACE(fail);
    mem.failAt = mem.calls + fail;
    const uint32_t rc = machine->Save(folder.c_str());
    mem.failAt = 0;
    if (rc == VM_OK) break;
    EXPECT_EQ(rc, VM_E_NO_MEMORY);
    ASSERT_LT(fail, 2000u);
  }
}

}  // namespace
