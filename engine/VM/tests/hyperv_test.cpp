// SPDX-License-Identifier: GPL-2.0-or-later
// The Hyper-V export writer: what a new writer holds, its setters and
// identifiers, its devices, and the export tree it saves, held to xmllint,
// file(1) and python (element trees of config.xml and of the declarations
// file against the CIM class table).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/hyperv/vmexp.h"
#include "hyperv_testhost.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "vmtesthost.h"

namespace {

using namespace VM;

// The identifier text a machine carries until SetFormatInfo is called. It shows up in instance
// identifiers and in the name of the declarations file.
constexpr char kZeroId[] = "00000000-0000-0000-0000-000000000000";
// The text of the bytes Rising() fills in. They are all different and in rising order, so a
// swapped group would show at once.
constexpr char kRisingId[] = "00112233-4455-6677-8899-AABBCCDDEEFF";
// The part of an InstanceID shared by the IDE controllers and the drives and images below them.
// What follows it tells them apart.
constexpr char kIde[] = "83F8638B-8DCA-4152-9EDA-2CA8B33039B4";

// Fixture that owns one new writer. Tests drive it through its public calls and read the results
// straight from the instances it holds.
class HyperV : public ::testing::Test {
 protected:
  void SetUp() override {
    VMConfig* config = nullptr;
    ASSERT_EQ(CreateVmExpVMachine(&log, &mem, &files, &config), VM_OK);
    // The factory answers with the base type. The cast holds because this factory makes a
    // VmExpVMachine.
    machine = static_cast<VmExpVMachine*>(config);
  }
  void TearDown() override {
    // The machine is null if SetUp failed, as its assertion ends SetUp before the pointer is
    // stored.
    if (machine) machine->Release();
    EXPECT_EQ(mem.live, 0);
  }

  EXP_Declgroup& Group() { return machine->declarations.declgroup; }
  // `name` has to be in the instance's table, since the result of Property is used unchecked. An
  // unset property reads "(unset)" and one set to an empty text reads "", so the two cannot be
  // confused.
  std::string Prop(EXP_CIM_instance& instance, const char* name) {
    const char* text = instance.Property(name)->GetText();
    return text ? text : "(unset)";
  }
  // `i` must be below GetSize. Indexes 0 to 2 are the resources every new machine has, so the
  // first one added by a test is 3.
  EXP_CIM_instance& Resource(uint32_t i) { return *Group().resourceAllocationSettingData.At(i); }
  static VMFormatInfo Rising() {
    VMFormatInfo info{};
    // Filled byte by byte, not word by word, so the stored order is the same on any host. Byte i
    // is i times 0x11, from 0x00 up to 0xFF for the last.
    auto* bytes = reinterpret_cast<uint8_t*>(info.word);
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i * 0x11);
    return info;
  }
  // Makes a device and answers a single number for both outcomes, so that tables of cases can
  // compare it directly.
  uint32_t Create(uint32_t parent, DeviceType type, const char* image = nullptr,
                  ConnectionType connection = ConnectionType::notConnected) {
    DeviceInfo info{};
    info.type = type;
    info.imagePath = image;
    info.connection = connection;
    uint32_t handle = 0;
    const uint32_t rc = machine->CreateDevice(parent, &info, &handle);
    // Handle 1 is answered as 0x10001, while a failure comes back as its plain code. Tests that
    // need the handle itself subtract 0x10000 again.
    return rc ? rc : 0x10000 + handle;  // a handle, told apart from a code
  }

  vmtest::RecordingLog log;
  vmtest::TestMemory mem;
  vmtest::HostFiles files;
  vxtest::TempDir dir;
  VmExpVMachine* machine = nullptr;
};

TEST_F(HyperV, NewWriterHoldsTheDefaults) {
  // GetInfo gathers the defaults into one structure. The checks after it look at the instances
  // that will be written.
  VMConfigInfo info{};
  machine->GetInfo(&info);
  EXPECT_EQ(info.type, 16u);
  EXPECT_STREQ(info.name, "Virtual Machine");
  EXPECT_EQ(info.memoryMb, 128u);
  EXPECT_EQ(info.processors, 1u);
  EXPECT_EQ(info.os, VMOS::other);
  EXPECT_EQ(info.format.word[0] | info.format.word[1] | info.format.word[2] | info.format.word[3],
            0u);
  // The three built-in resources are not devices: they have no handle and are not counted here.
  EXPECT_EQ(machine->GetNumberOfDevices(0), 0u);
  const std::string stamp = std::string("Microsoft:") + kZeroId + "\\";
  // Must hold before the indexes below are used. Later tests count their own resources on from
  // this three.
  ASSERT_EQ(Group().resourceAllocationSettingData.GetSize(), 3u);
  EXPECT_EQ(Prop(Resource(0), "InstanceID"),
            stamp + "655BC5C5-A784-46B7-81BC-E26328F7EB0E\\Keyboard");
  EXPECT_EQ(Prop(Resource(1), "InstanceID"), stamp + "58F75A6D-D949-4320-99E1-A2A2576D581C");
  EXPECT_EQ(Prop(Resource(2), "InstanceID"), stamp + "7D80D3DB-61EE-4879-8879-5609F1100AD0");
  EXPECT_EQ(Prop(Resource(2), "Address"), "5353,00000000,00");
  EXPECT_EQ(Prop(Group().globalSettingData, "InstanceID"), stamp + "Global");
  EXPECT_EQ(Prop(Group().globalSettingData, "SystemName"), kZeroId);
  EXPECT_EQ(Prop(Group().processorSettingData, "InstanceID"),
            stamp + "b637f346-6a0e-4dec-af52-bd70cb80a21d\\0");
  // Creating a machine with its defaults must not log any code.
  EXPECT_TRUE(log.codes.empty());
}

TEST_F(HyperV, SettersChangeOnlyTheirPropertiesAndRefuseZero) {
  // Four processors are written as four sockets of one processor each, so ProcessorsPerSocket
  // stays 1 and both SocketCount and VirtualQuantity become 4.
  EXPECT_EQ(machine->SetProcessorsNumber(4), VM_OK);
  EXPECT_EQ(Prop(Group().processorSettingData, "ProcessorsPerSocket"), "1");
  EXPECT_EQ(Prop(Group().processorSettingData, "SocketCount"), "4");
  EXPECT_EQ(Prop(Group().processorSettingData, "VirtualQuantity"), "4");
  EXPECT_EQ(machine->GetProcessorsNumber(), 4u);
  // Zero is refused for processors and memory alike, and the value set before stays, as the read
  // two lines below shows.
  EXPECT_EQ(machine->SetProcessorsNumber(0), VM_E_INVALID);
  EXPECT_EQ(machine->SetMemorySize(0), VM_E_INVALID);
  EXPECT_EQ(machine->GetProcessorsNumber(), 4u);
  EXPECT_EQ(machine->SetMemorySize(2048), VM_OK);
  // One size goes into three properties, which the getter expects to be equal.
  for (const char* p : {"Limit", "VirtualQuantity", "Reservation"})
    EXPECT_EQ(Prop(Group().memorySettingData, p), "2048");
  EXPECT_EQ(machine->GetMemorySize(), 2048u);
  // The baseline for the warning: reading the size while the three properties agree logs nothing.
  EXPECT_EQ(log.messages, 0);
  // Makes one of the three differ behind the setter's back. The size is still answered as 2048,
  // but the read now logs one message.
  ASSERT_EQ(Group().memorySettingData.Property("Limit")->SetNumber(1), VM_OK);
  EXPECT_EQ(machine->GetMemorySize(), 2048u);
  EXPECT_EQ(log.messages, 1);  // the warning about unequal parameters

  EXPECT_EQ(machine->SetName("Lab"), VM_OK);
  EXPECT_EQ(Prop(Group().systemSettingData, "ElementName"), "Lab");
  // A null name is not an error but brings back the default, in the getter and in the written
  // ElementName.
  EXPECT_EQ(machine->SetName(nullptr), VM_OK);
  EXPECT_STREQ(machine->GetName(), "Virtual Machine");
  EXPECT_EQ(Prop(Group().systemSettingData, "ElementName"), "Virtual Machine");
  // The call succeeds but the system is not kept: the getter goes on answering `other`.
  EXPECT_EQ(machine->SetOS(VMOS::win10x64), VM_OK);
  EXPECT_EQ(machine->GetOS(), VMOS::other);
}

// Path builders answer the length without the end mark, and with a null buffer only measure. The
// identifier is printed byte by byte as stored, without swapping its first three groups.
TEST_F(HyperV, PathsCarryTheIdentifierInStoredByteOrder) {
  const VMFormatInfo rising = Rising();
  ASSERT_EQ(machine->SetFormatInfo(&rising), VM_OK);
  char path[64] = {};
  // 17 characters for the folder and its slash, 36 for the identifier and 4 for the extension make
  // 57.
  EXPECT_EQ(machine->BuildConfigPath(nullptr, nullptr), 57u);
  // The root given here does not enter the result: the path is relative to the export folder.
  EXPECT_EQ(machine->BuildConfigPath("/x", path), 57u);
  EXPECT_EQ(std::string(path), std::string("Virtual Machines/") + kRisingId + ".exp");
  // A slash at the end of the root is not doubled and a missing one is added. Either way the
  // result has 5 + 10 = 15 characters.
  for (const char* root : {"/a/b/", "/a/b"}) {
    char out[32] = {};
    EXPECT_EQ(machine->GetRootFilePath(root, nullptr), 15u);
    EXPECT_EQ(machine->GetRootFilePath(root, out), 15u);
    EXPECT_EQ(std::string(out), "/a/b/config.xml");
  }
  // What was set must come back bit for bit, with no detour through the printed form.
  VMFormatInfo back{};
  machine->GetFormatInfo(&back);
  EXPECT_EQ(0, std::memcmp(&back, &rising, sizeof back));
}

// Identifiers stamped before the machine's own was set are rewritten with
// it, the references of drives to their controllers included, so that the
// devices are still found under their controllers.
TEST_F(HyperV, SettingTheIdentifierRestampsEveryIdentifierAndReference) {
  // The devices are made while the machine still has its first identifier, which is what makes the
  // restamping below necessary.
  const uint32_t ide = Create(0, DeviceType::ideController) - 0x10000;
  // The second handle. Behind it stand two resources, the drive at index 4 and its image at index
  // 5, after the controller at index 3.
  ASSERT_EQ(Create(ide, DeviceType::hardDisk, "/v/disk1.vhd"), 0x10000 + 2);
  const VMFormatInfo rising = Rising();
  ASSERT_EQ(machine->SetFormatInfo(&rising), VM_OK);
  const std::string stamp = std::string("Microsoft:") + kRisingId;
  EXPECT_EQ(Prop(Group().exportSettingData, "InstanceID"), stamp);
  EXPECT_EQ(Prop(Group().systemSettingData, "SystemName"), kRisingId);
  // Covers the built-in resources as well as the added ones.
  for (uint32_t i = 0; i < Group().resourceAllocationSettingData.GetSize(); ++i)
    EXPECT_EQ(Prop(Resource(i), "InstanceID").substr(0, stamp.size()), stamp) << i;
  // A reference is a quoted path, so each backslash of the InstanceID is doubled in it: the four
  // in the source are two in the text. The drive names its controller, and the image below names
  // the drive.
  EXPECT_EQ(Prop(Resource(4), "Parent"),
            "Msvm_ResourceAllocationSettingData.InstanceID=\"" + stamp + "\\\\" + kIde + "\\\\0\"");
  EXPECT_EQ(Prop(Resource(5), "Parent"), "Msvm_ResourceAllocationSettingData.InstanceID=\"" +
                                             stamp + "\\\\" + kIde + "\\\\0\\\\0\\\\D\"");
  // Children are found through these references. Had only the InstanceID values changed, the
  // controller would seem empty here.
  EXPECT_EQ(machine->GetNumberOfDevices(ide), 1u);
  EXPECT_EQ(machine->GetDevice(ide, 0), 2u);
}

TEST_F(HyperV, ResourcesFromTemplatesAndTheirFailures) {
  EXP_CIM_instance* out = nullptr;
  // A kind outside those the machine accepts is refused, and no resource is handed out.
  EXPECT_EQ(machine->AddResource(static_cast<ExpResourceKind>(3), &out), VM_E_INVALID);
  EXPECT_EQ(out, nullptr);
  // The out pointer is optional. This first controller takes number 0 and index 3, so the next
  // call yields number 1.
  ASSERT_EQ(machine->AddResource(ExpResourceKind::ideController, nullptr), VM_OK);
  ASSERT_EQ(machine->AddResource(ExpResourceKind::ideController, &out), VM_OK);
  EXPECT_EQ(Prop(*out, "Address"), "1");
  EXPECT_EQ(Prop(*out, "ElementName"), "IDE Controller 1");
  EXPECT_EQ(Prop(*out, "Caption"), "IDE Controller 1");
  EXPECT_EQ(Prop(Resource(3), "ElementName"), "IDE Controller 0");
  EXPECT_EQ(Prop(*out, "InstanceID"), std::string("Microsoft:") + kZeroId + "\\" + kIde + "\\1");
  // Every allocation of a new resource failed in turn: never a half-filled
  // resource in the list.
  const uint32_t before = Group().resourceAllocationSettingData.GetSize();
  // Any code but VM_OK will do as a start, since it only has to let the loop begin.
  uint32_t rc = VM_E_NO_MEMORY;
  // Fails the first allocation of an add, then the second, and so on. Once nth exceeds what one
  // add needs, the failure is never reached, the add succeeds and the loop ends.
  for (uint64_t nth = 1; rc != VM_OK; ++nth) {
    mem.failAt = mem.calls + nth;
    rc = machine->AddResource(ExpResourceKind::dvdDrive, &out);
    // Disarmed straight after the call, so the checks below and the next turn start clean.
    mem.failAt = 0;
    if (rc == VM_OK) break;
    EXPECT_EQ(rc, VM_E_NO_MEMORY);
    // On the first turn `out` still points to the controller made above, so this also shows that a
    // failing add clears it.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Group().resourceAllocationSettingData.GetSize(), before);
  }
  // All the failed turns together left nothing behind; only the last one added its resource.
  EXPECT_EQ(Group().resourceAllocationSettingData.GetSize(), before + 1);
}

// One step in building a device tree. Handles are counted from 1 without gaps, so the n-th handle
// made is also the number n, and parentIndex can be passed on as the parent.
struct DeviceCase {
  const char* what;
  uint32_t parentIndex;  // 0 top level; else the n-th handle made before
  DeviceType type;
  ConnectionType connection;
  uint32_t expected;  // a handle as Create answers it, or a code
};

// Two controllers, a disk and a DVD drive under the first, a disk under
// the second, an adapter; and what is refused on the way.
TEST_F(HyperV, DevicesAreMadeNumberedAndRefusedAsTheirTreeSays) {
  const uint32_t h = 0x10000;
  // The order matters, as later rows name handles made by earlier ones. Refused rows use up no
  // handle: the disk at the top fails and ide 0 still gets 1, and the adapter gets 6 after two
  // more refusals.
  const DeviceCase cases[] = {
      {"disk at the top", 0, DeviceType::hardDisk, {}, VM_E_DEVICE_REFUSED},
      {"ide 0", 0, DeviceType::ideController, {}, h + 1},
      {"ide 1", 0, DeviceType::ideController, {}, h + 2},
      {"disk on ide 0", 1, DeviceType::hardDisk, {}, h + 3},
      {"dvd on ide 0", 1, DeviceType::cdrom, {}, h + 4},
      {"disk on ide 1", 2, DeviceType::hardDisk, {}, h + 5},
      {"floppy on ide 1", 2, DeviceType::floppy, {}, VM_E_DEVICE_REFUSED},
      {"drive under a disk", 3, DeviceType::hardDisk, {}, VM_E_DRIVE_PARENT},
      {"host-only adapter", 0, DeviceType::networkAdapter, ConnectionType::hostOnly, VM_E_INVALID},
      {"adapter", 0, DeviceType::networkAdapter, ConnectionType::bridged, h + 6},
      {"second adapter", 0, DeviceType::networkAdapter, {}, VM_E_DEVICE_LIMIT},
  };
  // Every row passes the same image path, though only the disks make use of it below.
  for (const DeviceCase& c : cases)
    EXPECT_EQ(Create(c.parentIndex, c.type, "C:\\vm\\disk1.vhd", c.connection), c.expected)
        << c.what;
  // The two controllers and the adapter. Top-level devices are listed by their order among
  // themselves, so index 2 is handle 6, not 3.
  EXPECT_EQ(machine->GetNumberOfDevices(0), 3u);
  EXPECT_EQ(machine->GetDevice(0, 0), 1u);
  EXPECT_EQ(machine->GetDevice(0, 1), 2u);
  EXPECT_EQ(machine->GetDevice(0, 2), 6u);
  EXPECT_EQ(machine->GetNumberOfDevices(1), 2u);
  EXPECT_EQ(machine->GetDevice(1, 0), 3u);
  EXPECT_EQ(machine->GetDevice(1, 1), 4u);
  EXPECT_EQ(machine->GetNumberOfDevices(2), 1u);
  // A disk and an adapter have no children, which is answered as zero and not as an error.
  EXPECT_EQ(machine->GetNumberOfDevices(3), 0u);
  EXPECT_EQ(machine->GetNumberOfDevices(6), 0u);

  // The first disk: drive 0/0/D, its image 0/0/L with the file beside.
  const std::string ide = std::string("Microsoft:") + kZeroId + "\\" + kIde + "\\";
  // Indexes 0 to 2 are built in and 3 and 4 are the controllers. The first disk takes 5 and 6 for
  // drive and image, the DVD drive only 7, and the second disk starts at 8. The tail reads
  // controller, place on it, then D for the drive or L for the image.
  EXPECT_EQ(Prop(Resource(5), "InstanceID"), ide + "0\\0\\D");
  EXPECT_EQ(Prop(Resource(6), "InstanceID"), ide + "0\\0\\L");
  // Only the file name of the given path is kept, written relative to the export.
  EXPECT_EQ(Prop(Resource(6), "Connection"), ".\\disk1.vhd");
  EXPECT_EQ(Prop(Resource(7), "InstanceID"), ide + "0\\1\\D");  // the DVD drive
  EXPECT_EQ(Prop(Resource(8), "InstanceID"), ide + "1\\0\\D");  // disk on the second
  // Asking for a bridged adapter does not fill in Connection, so the port stays unconnected in the
  // export.
  EXPECT_EQ(Prop(Group().syntheticEthernetPortSettingData, "Connection"), "(unset)");
  // One vhd entry per disk; the DVD drive has none.
  EXPECT_EQ(machine->configuration.vhd.GetSize(), 2u);
}

TEST_F(HyperV, ADiskWithoutImageIsRefusedAndChangesNothing) {
  const uint32_t ide = Create(0, DeviceType::ideController) - 0x10000;
  // Taken after the controller is made, so the comparison sees only what the refused disk might
  // leave: a drive without its image, or a vhd entry.
  const uint32_t resources = Group().resourceAllocationSettingData.GetSize();
  EXPECT_EQ(Create(ide, DeviceType::hardDisk, nullptr), VM_E_INVALID);
  EXPECT_EQ(Group().resourceAllocationSettingData.GetSize(), resources);
  EXPECT_EQ(machine->configuration.vhd.GetSize(), 0u);
}

// The CLASSNAME of each instance the declarations write, in order.
std::string WrittenClasses(EXP_Declarations& declarations, vmtest::RecordingLog& log,
                           vmtest::TestMemory& mem) {
  VmXMLHelper helper(&log, &mem);
  VmXMLDoc* doc = nullptr;
  EXPECT_EQ(helper.CreateXML(&doc), VM_OK);
  EXPECT_EQ(declarations.Export("DECLARATIONS", 0, doc, nullptr, nullptr), VM_OK);
  std::string out;
  // Steps from the root through its group to the first object. The class name sits one level
  // deeper, on the INSTANCE inside each object. An object whose flags are not exactly kXmlInline
  // is marked in the text, so the comparison fails on layout too.
  for (VmXMLNode* o = doc->GetRoot()->GetChild()->GetChild(); o; o = o->GetNext())
    out += std::string(VmXMLHelper::FindAttribByName(o->GetChild(), "CLASSNAME")->GetValue()) +
           (o->GetFlags() == kXmlInline ? "\n" : " (not inline)\n");
  doc->Release();
  return out;
}

// The switch instances follow the adapter's port only once its Connection
// holds a value, an empty one too.
TEST_F(HyperV, NetworkInstancesFollowTheAdapterAndItsConnection) {
  // The instances of every export: three of the system and the three built-in resources. Those of
  // the network go between this and the tail.
  const std::string head =
      "Msvm_VirtualSystemExportSettingData\nMsvm_VirtualSystemGlobalSettingData\n"
      "Msvm_VirtualSystemSettingData\nMsvm_ResourceAllocationSettingData\n"
      "Msvm_ResourceAllocationSettingData\nMsvm_ResourceAllocationSettingData\n";
  const std::string tail = "Msvm_MemorySettingData\nMsvm_ProcessorSettingData\n";
  EXPECT_EQ(WrittenClasses(machine->declarations, log, mem), head + tail);
  // The adapter alone brings only its port setting, as its Connection is still unset.
  ASSERT_EQ(Create(0, DeviceType::networkAdapter), 0x10001u);
  EXPECT_EQ(WrittenClasses(machine->declarations, log, mem),
            head + "Msvm_SyntheticEthernetPortSettingData\n" + tail);
  // An empty text counts as a value, so from here on the port, switch and VLAN instances are
  // written as well.
  ASSERT_EQ(Group().syntheticEthernetPortSettingData.Property("Connection")->SetText(""), VM_OK);
  EXPECT_EQ(WrittenClasses(machine->declarations, log, mem),
            head +
                "Msvm_SyntheticEthernetPortSettingData\nMsvm_SwitchPort\nMsvm_VirtualSwitch\n"
                "Msvm_VLANEndpointSettingData\n" +
                tail);
}

// A machine with every kind of device, saved twice to a fresh root.
class HyperVExport : public HyperV {
 protected:
  // Fills the machine with two controllers, two disks, a DVD drive and an adapter. A failing
  // assertion in here leaves only this method, so the calling test would go on with a half-filled
  // machine.
  void Populate() {
    const VMFormatInfo rising = Rising();
    ASSERT_EQ(machine->SetFormatInfo(&rising), VM_OK);
    // Holds the characters XML has to escape. The parsed file must give back exactly this text.
    ASSERT_EQ(machine->SetName("Lab <&> \"VM\" 'one'"), VM_OK);
    ASSERT_EQ(machine->SetMemorySize(1024), VM_OK);
    ASSERT_EQ(Create(0, DeviceType::ideController), 0x10001u);
    ASSERT_EQ(Create(0, DeviceType::ideController), 0x10002u);
    // One image path uses slashes and the other, further down, backslashes. Both have to be cut
    // down to the file name.
    ASSERT_EQ(Create(1, DeviceType::hardDisk, "/a/Virtual Hard Disks/disk1.vhd"), 0x10003u);
    ASSERT_EQ(Create(1, DeviceType::cdrom), 0x10004u);
    ASSERT_EQ(Create(2, DeviceType::hardDisk, "C:\\vm\\x&y.vhd"), 0x10005u);
    ASSERT_EQ(Create(0, DeviceType::networkAdapter), 0x10006u);
  }
  // Names the folder but does not make it; each test that saves creates it first.
  std::string Root() { return dir.file("export"); }
  // Valid only after Populate has set the identifier. A machine without it writes its declarations
  // under kZeroId.
  std::string Declarations() { return Root() + "/Virtual Machines/" + kRisingId + ".exp"; }
  // `paths` already quoted for the shell.
  static std::string Python(const std::string& script, const std::string& paths) {
    // Errors are joined to the output, so a script that fails shows its traceback in the
    // comparison instead of vanishing.
    return vxtest::RunShell("python3 -c " + vxtest::ShellQuote(script) + " " + paths + " 2>&1");
  }
};

TEST_F(HyperVExport, SavedTreeHasItsFilesFoldersAndInstancesInOrder) {
  VX_NEED_TOOLS("python3", "xmllint", "file");
  Populate();
  // The export's own folders are made by Save, but the root they go into is made here.
  ASSERT_EQ(::mkdir(Root().c_str(), 0755), 0);
  ASSERT_EQ(machine->Save(Root().c_str()), VM_OK);
  for (const char* folder : {"Virtual Machines", "Virtual Hard Disks", "Snapshots"}) {
    struct stat st {};
    EXPECT_EQ(::stat((Root() + "/" + folder).c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
  }
  const std::string config = Root() + "/config.xml";
  const std::string both = vxtest::ShellQuote(config) + " " + vxtest::ShellQuote(Declarations());
  int rc = -1;
  EXPECT_EQ(vxtest::RunShell("xmllint --noout " + both + " 2>&1", &rc), "");
  EXPECT_EQ(rc, 0);
  // The command prints one line per file and no names, so the first line belongs to config.xml and
  // the rest to the declarations.
  const std::string kinds = vxtest::RunShell("file -b " + both);
  const size_t newline = kinds.find('\n');
  for (const std::string& kind : {kinds.substr(0, newline), kinds.substr(newline + 1)}) {
    EXPECT_NE(kind.find("UTF-16, little-endian"), std::string::npos) << kind;
    EXPECT_NE(kind.find("CRLF"), std::string::npos) << kind;
  }
  // config.xml: the three leaves and one vhd per disk in creation order;
  // the declarations: their frame, and the name as it was given.
  EXPECT_EQ(Python("import sys, xml.etree.ElementTree as E\n"
                   "r = E.parse(sys.argv[1]).getroot()\n"
                   "print(r.tag)\n"
                   "for e in r:\n"
                   "  print(e.tag, e.get('type'), repr(e.text if len(e) == 0 else None),"
                   " [(c.tag, c.get('type'), c.text) for c in e])\n"
                   "r = E.parse(sys.argv[2]).getroot()\n"
                   "print(r.tag, [g.tag for g in r])\n"
                   "n = [p for p in r.iter('PROPERTY') if p.get('NAME') == 'ElementName']\n"
                   "print(n[1].find('VALUE').text)\n",
                   both),
            "configuration\n"
            "SnapShotDataRoot string None []\n"
            "ExternalDataRoot string None []\n"
            "vhd None None [('source', 'string', '.\\\\disk1.vhd'), ('target', 'string', None)]\n"
            "vhd None None [('source', 'string', '.\\\\x&y.vhd'), ('target', 'string', None)]\n"
            "VmStateCopied bool 'true' []\n"
            "DECLARATIONS ['DECLGROUP']\nLab <&> \"VM\" 'one'\n");
  // The parser above accepts other encodings as well, so the byte order mark is checked on the raw
  // bytes.
  EXPECT_EQ(hvtest::FileText(config).substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(hvtest::FileText(Declarations()).substr(0, 2), "\xFF\xFE");
  std::string expected =
      "INSTANCE Msvm_VirtualSystemExportSettingData\n"
      "INSTANCE Msvm_VirtualSystemGlobalSettingData\n"
      "INSTANCE Msvm_VirtualSystemSettingData\n";
  // Ten resources: three built in, two controllers, a drive and an image for each of the two
  // disks, and one DVD drive.
  for (int i = 0; i < 10; ++i) expected += "INSTANCE Msvm_ResourceAllocationSettingData\n";
  // No switch or VLAN instance follows the port, because Populate leaves its Connection unset.
  expected +=
      "INSTANCE Msvm_SyntheticEthernetPortSettingData\n"
      "INSTANCE Msvm_MemorySettingData\n"
      "INSTANCE Msvm_ProcessorSettingData\nOK\n";
  EXPECT_EQ(hvtest::CheckInstances({Declarations()}), expected);

  // Saved again over its own tree: the same bytes.
  const std::string first = hvtest::FileText(Declarations());
  // Kept before the second save, which replaces the files it is compared with.
  const std::string firstConfig = hvtest::FileText(config);
  ASSERT_EQ(machine->Save(Root().c_str()), VM_OK);
  EXPECT_EQ(hvtest::FileText(Declarations()), first);
  EXPECT_EQ(hvtest::FileText(config), firstConfig);
}

// One instance a line: each VALUE.OBJECT start tag holds its whole
// instance, its end tag stands alone at column 0; config.xml one element a
// line.
TEST_F(HyperVExport, FilesAreLaidOutLineByLine) {
  ASSERT_EQ(::mkdir(Root().c_str(), 0755), 0);
  // The root is given with a slash at its end, and the files must still land in the same places.
  ASSERT_EQ(machine->Save((Root() + "/").c_str()), VM_OK);
  // No identifier was set, so the file carries the first one in its name.
  const std::string text = hvtest::FileText(Root() + "/Virtual Machines/" + kZeroId + ".exp");
  const std::string head = hvtest::Utf16(
      "<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>\r\n<DECLARATIONS>\r\n"
      "  <DECLGROUP>\r\n    <VALUE.OBJECT><INSTANCE "
      "CLASSNAME=\"Msvm_VirtualSystemExportSettingData\">"
      "<PROPERTY NAME=\"Caption\" TYPE=\"string\"><VALUE>Virtual System Export Setting Data"
      "</VALUE></PROPERTY>");
  // Skips the two bytes of the byte order mark, which are not part of the converted text.
  EXPECT_EQ(text.substr(2, head.size()), head);
  const std::string tail = hvtest::Utf16(
      "</INSTANCE>\r\n</VALUE.OBJECT>\r\n  </DECLGROUP>\r\n"
      "</DECLARATIONS>");
  // Guards the subtraction below: with a shorter text the unsigned difference would wrap and
  // substr would throw. The file ends with its last tag, without a line break after it.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // A machine without disks: config.xml holds the three leaves alone.
  EXPECT_EQ(hvtest::FileText(Root() + "/config.xml"),
            "\xFF\xFE" + hvtest::Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\" "
                                       "standalone=\"yes\"?>\r\n<configuration>\r\n"
                                       "  <SnapShotDataRoot type=\"string\"></SnapShotDataRoot>\r\n"
                                       "  <ExternalDataRoot type=\"string\"></ExternalDataRoot>\r\n"
                                       "  <VmStateCopied type=\"bool\">true</VmStateCopied>\r\n"
                                       "</configuration>"));
}

// A name the file cannot carry is refused where it enters and leaves the
// files of the save before it whole.
TEST_F(HyperVExport, ANameWithAControlCharacterFailsAndKeepsTheOldFiles) {
  ASSERT_EQ(::mkdir(Root().c_str(), 0755), 0);
  // A good save first, so that there is an old file which the refused name could harm.
  ASSERT_EQ(machine->Save(Root().c_str()), VM_OK);
  const std::string path = Root() + "/Virtual Machines/" + kZeroId + ".exp";
  const std::string before = hvtest::FileText(path);
  // XML 1.0 has no way to write this character, not even escaped. SetName therefore answers the
  // code itself, with no save needed to find out.
  EXPECT_EQ(machine->SetName("bad\x01name"), VM_E_INVALID);
  EXPECT_EQ(hvtest::FileText(path), before);
  // No temporary file may be left beside the real one either.
  EXPECT_NE(::access((path + ".tmp").c_str(), F_OK), 0);
}

// Storage is prepared folders first, then config.xml, and a failure ends it at that step.
TEST_F(HyperVExport, StorageFailuresStopBeforeLaterSteps) {
  EXPECT_EQ(machine->PrepareStorage(nullptr), VM_E_INVALID);
  // The root does not exist: no folder can be made, nothing after it.
  const std::string missing = dir.file("none/export");
  EXPECT_EQ(machine->PrepareStorage(missing.c_str()), VM_E_FILE_FOLDER);
  // Not even an attempt to open a file may follow the failed folder.
  EXPECT_TRUE(files.opened.empty());
  // config.xml cannot be set to its size: the old one stays, no leftover.
  ASSERT_EQ(::mkdir(Root().c_str(), 0755), 0);
  // Lays down a good config.xml, the old file the failing run below must not touch.
  ASSERT_EQ(machine->PrepareStorage(Root().c_str()), VM_OK);
  const std::string before = hvtest::FileText(Root() + "/config.xml");
  // From here on the file host fails each request to set a size, which config.xml needs before it
  // can take the place of the old one.
  files.failOp = vmtest::FileOp::setSize;
  // Any failure code will do here. What matters is the state on disk checked below.
  EXPECT_NE(machine->PrepareStorage(Root().c_str()), VM_OK);
  EXPECT_EQ(hvtest::FileText(Root() + "/config.xml"), before);
  EXPECT_NE(::access((Root() + "/config.xml.tmp").c_str(), F_OK), 0);
}

}  // namespace
