// SPDX-License-Identifier: GPL-2.0-or-later
// The Virtual PC writer: the .vmc file it saves, read by xmllint, file(1)
// and python (its element tree as an outline), and its device numbering
// through the handles callers see.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/vpc/vmvmc.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"
#include "vmtesthost.h"

namespace {

using namespace VM;

// The tree of a configuration as it is made, in file order.
const char kFreshTree[] =
    "preferences\n"
    " version[type=string]=2.0\n"
    " hardware\n"
    "  memory\n"
    "   ram_size[type=integer]\n"
    "  pci_bus\n"
    "   ethernet_adapter\n"
    "    controller_count[type=integer]=0\n"
    "   ide_adapter\n"
    "  standard\n"
    "   name[type=string]\n"
    "   version[type=string]\n"
    "  super_io\n"
    "   floppy[id=0]\n"
    "    pathname\n"
    "     absolute[type=string]\n"
    "     relative[type=string]\n"
    "    auto_detect[type=boolean]\n"
    "   parallel_port\n"
    "    port_type[type=integer]\n"
    "    port_shared[type=boolean]\n"
    "    port_name[type=string]\n"
    " settings\n"
    "  sound\n"
    "   sound_adapter[type=boolean]=false\n";

// Configures a VmVMCMachine, saves it and compares the element tree read back by a python script
// with one derived from kFreshTree. Expected trees are made by Replace, which swaps one piece of
// that text, so a test states just its difference from a new configuration. Snapshot measures,
// saves, runs xmllint and copies the file; Outlines later turns one or more copies into trees.
// Other tests go through the device handles, or compare the saved bytes before and after a call
// that must fail. TearDown releases the machine and then expects every block to be back.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // Only the first match is replaced, and text without a match comes back unchanged, so a pattern
  // must be long enough to hit the intended line first.
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class Vpc : public ::testing::Test {
 protected:
  void SetUp() override {
    // While no name is set, the saved file is called after the folder, which is why File defaults
    // to "Machine.vmc".
    folder = dir.path() + "/Machine";
    std::filesystem::create_directory(folder);  // the test's file service makes no folders
    machine = new (&mem) VmVMCMachine(&log, &mem, &files);
    ASSERT_NE(machine, nullptr);
    ASSERT_EQ(machine->Create(), VM_OK);
  }
  void TearDown() override {
    // Still null when SetUp failed before it built the machine, since TearDown runs in that case
    // too.
    if (machine) machine->Release();
    EXPECT_EQ(mem.live, 0) << "every block goes back to the manager";
  }

  // Fields other than type and path start at zero; tests set flags, connection or port backing on
  // the returned copy.
  static DeviceInfo Info(DeviceType type, const char* path = nullptr) {
    DeviceInfo info{};
    info.type = type;
    info.imagePath = path;
    return info;
  }
  // A failure is recorded without ending the test, and parent 0 means the top level.
  uint32_t Add(uint32_t parent, DeviceInfo info) {
    uint32_t handle = 0;
    EXPECT_EQ(machine->CreateDevice(parent, &info, &handle), VM_OK);
    return handle;
  }
  std::string File(const char* name = "Machine.vmc") { return folder + "/" + name; }
  std::vector<uint8_t> Bytes() { return vxtest::ReadFileBytes(File()); }
  // Saves, checks that both passes agree and that xmllint reads the file,
  // and keeps a copy of it to be outlined later.
  std::string Snapshot(const char* name = "Machine.vmc") {
    // The name passed in only says where the file is expected; Save chooses the name itself. A
    // test that called SetName must therefore pass the matching file name.
    uint64_t size = 0;
    EXPECT_EQ(machine->InternalCalcSize(size), VM_OK);
    EXPECT_EQ(machine->Save(folder.c_str()), VM_OK);
    EXPECT_EQ(vxtest::ReadFileBytes(File(name)).size(), size);
    // Starts at -1, so the check below cannot pass unless RunShell stores an exit code of 0.
    int rc = -1;
    const std::string lint =
        vxtest::RunShell("xmllint --noout " + vxtest::ShellQuote(File(name)) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << lint;
    // The next Save writes over the same file, so each state is kept under a number of its own:
    // saved1.vmc, saved2.vmc. The names must differ because copy_file reports an error when its
    // target exists.
    std::string copy = dir.path() + "/saved" + std::to_string(++saved) + ".vmc";
    std::filesystem::copy_file(File(name), copy);
    return copy;
  }
  // The element trees of saved files, read by python in one start.
  static std::vector<std::string> Outlines(const std::vector<std::string>& files) {
    std::string command = "python3 " + vxtest::SourceDir() + "/engine/VM/tests/xml_outline.py";
    for (const std::string& f : files) command += " " + vxtest::ShellQuote(f);
    const std::string all = vxtest::RunShell(command);
    std::vector<std::string> trees;
    // Each tree is ended by a form feed and a newline, and the search goes on 2 characters later:
    // "a\f\nb\f\n" gives "a" and "b". Output after the last terminator is dropped.
    for (size_t at = 0, end; (end = all.find("\f\n", at)) != std::string::npos; at = end + 2)
      trees.push_back(all.substr(at, end - at));
    // If the script printed fewer trees than files, the missing ones become empty strings. The
    // comparison then fails in the test, and the index 0 in SavedTree stays valid.
    trees.resize(files.size());
    return trees;
  }
  std::string SavedTree(const char* name = "Machine.vmc") { return Outlines({Snapshot(name)})[0]; }

  vmtest::RecordingLog log;
  vmtest::TestMemory mem;
  vmtest::HostFiles files;
  vxtest::TempDir dir;
  std::string folder;
  VmVMCMachine* machine = nullptr;
  int saved = 0;
};

TEST_F(Vpc, FreshMachineSavesTheDefaultDocumentInUtf16) {
  VX_NEED_TOOLS("xmllint", "python3", "file", "iconv");
  VMConfigInfo info{};
  machine->GetInfo(&info);
  EXPECT_EQ(info.type, 2u);
  EXPECT_EQ(info.processors, 1u);
  EXPECT_EQ(info.memoryMb, 0u);
  EXPECT_EQ(info.name, nullptr);
  EXPECT_EQ(machine->GetNumberOfDevices(0), 1u) << "the floppy drive of a new configuration";
  // The built-in floppy drive already holds handle 1, so devices that a test adds get other
  // handles.
  EXPECT_EQ(machine->GetDevice(0, 0), 1u);

  // This also leaves the saved file in the folder, which the checks on bytes and text below read
  // again.
  EXPECT_EQ(SavedTree(), kFreshTree);
  const auto bytes = vxtest::ReadFileBytes(File());
  ASSERT_GE(bytes.size(), 2u);
  // FF FE is the byte order mark of little-endian UTF-16.
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
  const std::string kind = vxtest::RunShell("file -b " + vxtest::ShellQuote(File()));
  EXPECT_NE(kind.find("UTF-16, little-endian"), std::string::npos) << kind;
  EXPECT_NE(kind.find("CRLF"), std::string::npos) << kind;
  // Starts at the third byte to leave out the byte order mark, which iconv would otherwise keep as
  // a character when told UTF-16LE. The first 200 bytes are enough for both checks.
  const std::string text = vxtest::RunShell("tail -c +3 " + vxtest::ShellQuote(File()) +
                                            " | iconv -f UTF-16LE -t UTF-8 | head -c 200");
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<preferences>";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("\r\n  <version type=\"string\">2.0</version>"), std::string::npos)
      << "two blanks per level";
}

TEST_F(Vpc, SettingsAndNameNameOnlyTheFile) {
  VX_NEED_TOOLS("xmllint", "python3");
  ASSERT_EQ(machine->SetName("Test VM"), VM_OK);
  ASSERT_EQ(machine->SetMemorySize(512), VM_OK);
  // This call and the next answer VM_OK but store nothing: one processor and the system "other"
  // are read back below.
  ASSERT_EQ(machine->SetProcessorsNumber(4), VM_OK);
  ASSERT_EQ(machine->SetOS(VMOS::win7), VM_OK);
  EXPECT_EQ(machine->GetProcessorsNumber(), 1u);
  EXPECT_EQ(machine->GetOS(), VMOS::other);
  EXPECT_EQ(machine->GetMemorySize(), 512u);
  const std::string tree = SavedTree("Test VM.vmc");
  // The memory size is the only difference from a new configuration; the name shows up in the file
  // name alone.
  EXPECT_EQ(tree, Replace(kFreshTree, "ram_size[type=integer]", "ram_size[type=integer]=512"));
  EXPECT_EQ(tree.find("Test VM"), std::string::npos);
  char path[256] = {};
  const uint32_t n = machine->GetRootFilePath("/vm/Machine/", path);
  EXPECT_STREQ(path, "/vm/Machine/Test VM.vmc");
  // "/vm/Machine/" has 12 characters and "Test VM.vmc" 11; the terminating zero is not counted.
  EXPECT_EQ(n, 23u);
}

// The name becomes a file name beside the configuration: it may not lead
// out of the folder.
TEST_F(Vpc, NamesThatAreNoFileNameAreRefused) {
  ASSERT_EQ(machine->SetName("Kept"), VM_OK);
  // Covers both kinds of separator, since a backslash is refused as well as a slash, and both dot
  // names.
  for (const char* name : {"../escape", "a/b", "a\\b", "..", ".", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(machine->SetName(name), VM_E_INVALID);
    EXPECT_STREQ(machine->GetName(), "Kept");
  }
  // Null takes the name away, unlike the empty string, which is refused.
  ASSERT_EQ(machine->SetName(nullptr), VM_OK);
  EXPECT_EQ(machine->GetName(), nullptr);
}

struct VendorCase {
  uint32_t code;
  const char* name;  // null: left unset
  bool scsi;
  // The code that GetFormatInfo gives back, which differs from the one set when that is unknown.
  uint32_t reported;
};

TEST_F(Vpc, VendorSetsProductAndScsiAdapter) {
  VX_NEED_TOOLS("xmllint", "python3");
  // The order of the rows matters, because code 7 changes no texts. After code 1 it keeps "Virtual
  // PC 2007" and reads back as 1; after code 0 has emptied the texts it reads back as 0. In both
  // places the SCSI adapter is shown.
  const VendorCase cases[] = {
      {3, "Virtual Server 2005", true, 3},
      {1, "Virtual PC 2007", false, 1},
      {7, "Virtual PC 2007", true, 1},  // unknown: texts kept, the adapter shown
      {2, "Virtual PC 7", false, 2},
      {0, nullptr, true, 0},
      {7, nullptr, true, 0},
  };
  std::vector<std::string> files, expectedTrees;
  for (const VendorCase& c : cases) {
    SCOPED_TRACE(c.code);
    VMFormatInfo info{{c.code, 0, 0, 0}};
    ASSERT_EQ(machine->SetFormatInfo(&info), VM_OK);
    VMFormatInfo back{};
    machine->GetFormatInfo(&back);
    EXPECT_EQ(back.word[0], c.reported);
    std::string expected = kFreshTree;
    if (c.name) {
      // Blanks and line end belong to the pattern. In the next replacement they keep it off the
      // version line at the top of the tree, which ends in "=2.0".
      expected = Replace(expected, "   name[type=string]\n",
                         std::string("   name[type=string]=") + c.name + "\n");
      expected = Replace(expected, "   version[type=string]\n",
                         "   version[type=string]=0001.0000.0000\n");
    }
    // The adapter comes before the IDE one and its count has no value as long as it holds no
    // controller.
    if (c.scsi)
      expected = Replace(expected, "   ide_adapter\n",
                         "   scsi_adapter\n    controller_count[type=integer]\n   ide_adapter\n");
    // Only the copy is made here. The trees are read after the loop in a single python start, so a
    // mismatch is shown by its position in the vector, not by the trace.
    files.push_back(Snapshot());
    expectedTrees.push_back(expected);
  }
  EXPECT_EQ(Outlines(files), expectedTrees);
  // A null format is accepted and not treated as an error.
  EXPECT_EQ(machine->SetFormatInfo(nullptr), VM_OK);
}

TEST_F(Vpc, ControllersAndDrivesAreNumberedPerList) {
  VX_NEED_TOOLS("xmllint", "python3");
  const uint32_t ide0 = Add(0, Info(DeviceType::ideController));
  const uint32_t ide1 = Add(0, Info(DeviceType::ideController));
  // The second controller gets its drives before the first, so that numbering by controller can be
  // told from numbering by creation.
  const uint32_t disk1 = Add(ide1, Info(DeviceType::hardDisk, "Disk 1.vhd"));
  const uint32_t cd1 = Add(ide1, Info(DeviceType::cdrom));
  const uint32_t disk0 = Add(ide0, Info(DeviceType::hardDisk, "..\\Disk 0.vhd"));
  // The base finds every handle again through the writer's enumeration.
  ASSERT_EQ(machine->GetNumberOfDevices(0), 3u);  // two controllers, the floppy
  // The list runs by kind, not by handle: the IDE controllers come before the floppy drive,
  // although that was there first and has handle 1.
  EXPECT_EQ(machine->GetDevice(0, 0), ide0);
  EXPECT_EQ(machine->GetDevice(0, 1), ide1);
  EXPECT_EQ(machine->GetDevice(0, 2), 1u);
  ASSERT_EQ(machine->GetNumberOfDevices(ide1), 2u);
  EXPECT_EQ(machine->GetDevice(ide1, 0), disk1);
  EXPECT_EQ(machine->GetDevice(ide1, 1), cd1);
  ASSERT_EQ(machine->GetNumberOfDevices(ide0), 1u);
  EXPECT_EQ(machine->GetDevice(ide0, 0), disk0);
  // A drive is a valid parent to ask about, and it has no devices below it.
  EXPECT_EQ(machine->GetNumberOfDevices(disk0), 0u);

  // The tree lines of one drive. The %s is a plain marker that Replace looks for; no printf
  // formatting takes place.
  const std::string location =
      "     location[id=0]\n"
      "      drive_type[type=integer]=1\n"
      "      pathname\n"
      "       absolute[type=string]\n"
      "       relative[type=string]=%s\n"
      "      undo_pathname\n"
      "       absolute[type=string]\n"
      "       relative[type=string]\n";
  // Each Replace changes the first match. Looking for "=1" with its line end finds the drive type
  // and not the id, which is followed by a bracket. A null path removes the marker together with
  // its equals sign, as the outline shows an element without text.
  auto Location = [&](const char* id, const char* drive, const char* path) {
    std::string s = Replace(location, "[id=0]", std::string("[id=") + id + "]");
    s = Replace(s, "=1\n", std::string("=") + drive + "\n");
    return Replace(s, "=%s", path ? std::string("=") + path : std::string());
  };
  // Location ids start again at 0 under each controller: the first has only 0, the second has 0
  // for the disk and 1 for the CD drive, whose type is 2.
  const std::string controllers =
      "   ide_adapter\n    ide_controller[id=0]\n" + Location("0", "1", "..\\Disk 0.vhd") +
      "    ide_controller[id=1]\n" + Location("0", "1", "Disk 1.vhd") + Location("1", "2", nullptr);
  EXPECT_EQ(SavedTree(), Replace(kFreshTree, "   ide_adapter\n", controllers));
}

TEST_F(Vpc, DevicesInTheWrongPlaceAreRefused) {
  // Not 0 at the start, so the check after the first refusal shows that the call cleared it.
  uint32_t handle = 9;
  DeviceInfo disk = Info(DeviceType::hardDisk);
  EXPECT_EQ(machine->CreateDevice(0, &disk, &handle), VM_E_DEVICE_REFUSED);
  EXPECT_EQ(handle, 0u);
  const uint32_t ide = Add(0, Info(DeviceType::ideController));
  DeviceInfo floppy = Info(DeviceType::floppy);
  EXPECT_EQ(machine->CreateDevice(ide, &floppy, &handle), VM_E_DEVICE_REFUSED);
  const uint32_t nic = Add(0, Info(DeviceType::networkAdapter));
  EXPECT_EQ(machine->CreateDevice(nic, &disk, &handle), VM_E_DEVICE_REFUSED);
  // These kinds are refused even at the top level, where other controllers are accepted.
  for (DeviceType type : {DeviceType::sataController, DeviceType::usbController}) {
    DeviceInfo other = Info(type);
    EXPECT_EQ(machine->CreateDevice(0, &other, &handle), VM_E_DEVICE_REFUSED);
  }
  // A missing record is reported as an invalid argument and not as a refused device.
  EXPECT_EQ(machine->CreateDevice(0, nullptr, &handle), VM_E_INVALID);
  EXPECT_EQ(machine->GetNumberOfDevices(ide), 0u);
  // The six refused calls above added nothing to the count.
  EXPECT_EQ(machine->GetNumberOfDevices(0), 3u) << "floppy, controller and adapter only";
}

struct NetworkCase {
  ConnectionType connection;
  // The two lines expected below virtual_network, already indented to their depth.
  const char* lines;
};

TEST_F(Vpc, NetworkAdaptersByConnection) {
  VX_NEED_TOOLS("xmllint", "python3");
  const NetworkCase cases[] = {
      {ConnectionType::notConnected,
       "      id[type=bytes]=FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\n"
       "      name[type=string]=Not connected\n"},
      {ConnectionType::bridged, "      id[type=bytes]\n      name[type=string]\n"},
      {ConnectionType::hostOnly,
       "      id[type=bytes]=00E8330BA08411DB81EFDE6AB66A8FAD\n"
       "      name[type=string]=Local only\n"},
      {ConnectionType::nat,
       "      id[type=bytes]=01010101010101010101010101010101\n      name[type=string]\n"},
  };
  // Collects the expected adapters in the order they are created, since their ids count up from 0
  // in that order.
  std::string adapters;
  int n = 0;
  for (const NetworkCase& c : cases) {
    DeviceInfo info = Info(DeviceType::networkAdapter);
    info.connection = c.connection;
    Add(0, info);
    adapters +=
        "    ethernet_controller[id=" + std::to_string(n++) + "]\n     virtual_network\n" + c.lines;
  }
  // The count line of a new configuration is replaced by one with 4, followed by the adapters as
  // its neighbours. A bridged adapter has both elements, but empty.
  EXPECT_EQ(SavedTree(), Replace(kFreshTree, "    controller_count[type=integer]=0\n",
                                 "    controller_count[type=integer]=4\n" + adapters));
}

TEST_F(Vpc, PortsFloppiesAndSoundInTheirOrder) {
  VX_NEED_TOOLS("xmllint", "python3");
  DeviceInfo floppy = Info(DeviceType::floppy, "boot.vfd");
  floppy.flags = kAutoDetect;
  const uint32_t second = Add(0, floppy);
  const uint32_t sound = Add(0, Info(DeviceType::sound));
  EXPECT_EQ(machine->GetNumberOfDevices(0), 3u);
  // The sound device keeps the last place: index 2 here, and index 5 once two serial ports and a
  // parallel port have been added.
  EXPECT_EQ(machine->GetDevice(0, 2), sound) << "the sound device comes last";
  DeviceInfo serial = Info(DeviceType::serialPort, "\\\\.\\pipe\\com1");
  serial.portBacking = kPortPipe;
  const uint32_t pipe = Add(0, serial);
  // The same path is passed again, but for a host port the file shows neither a pipe name nor a
  // text file path, only port type 1.
  serial.portBacking = kPortHost;
  Add(0, serial);
  const uint32_t parallel = Add(0, Info(DeviceType::parallelPort));
  ASSERT_EQ(machine->GetNumberOfDevices(0), 6u);
  EXPECT_EQ(machine->GetDevice(0, 1), second);
  EXPECT_EQ(machine->GetDevice(0, 2), pipe);
  EXPECT_EQ(machine->GetDevice(0, 4), parallel);
  EXPECT_EQ(machine->GetDevice(0, 5), sound);

  // The first auto_detect line belongs to floppy 0, so the new lines go in behind that drive. The
  // second floppy comes next, then the serial ports, all before the parallel port.
  std::string expected = Replace(kFreshTree, "    auto_detect[type=boolean]\n",
                                 "    auto_detect[type=boolean]\n"
                                 "   floppy[id=1]\n"
                                 "    pathname\n"
                                 "     absolute[type=string]\n"
                                 "     relative[type=string]=boot.vfd\n"
                                 "    auto_detect[type=boolean]=true\n"
                                 "   serial_port[id=0]\n"
                                 "    port_type[type=integer]\n"
                                 "    connect_immediately[type=boolean]\n"
                                 "    pipe_name[type=string]=\\\\.\\pipe\\com1\n"
                                 "    text_file_path[type=string]\n"
                                 "   serial_port[id=1]\n"
                                 "    port_type[type=integer]=1\n"
                                 "    connect_immediately[type=boolean]\n"
                                 "    pipe_name[type=string]\n"
                                 "    text_file_path[type=string]\n");
  // The pattern reaches into the following line because serial port 0 has the same port_type line;
  // only the parallel port's is followed by port_shared.
  expected = Replace(expected, "    port_type[type=integer]\n    port_shared",
                     "    port_type[type=integer]=1\n    port_shared");
  // The sound adapter is the one line that ends in "=false", so no longer pattern is needed.
  expected = Replace(expected, "=false\n", "=true\n");
  EXPECT_EQ(SavedTree(), expected);
}

// Virtual PC 2007 has no SCSI adapter: a file without the controller would
// start the machine without its disks, so the save is refused and the file
// saved before stays; with a product that has SCSI the controller is
// written.
TEST_F(Vpc, ScsiControllerTheProductCannotHoldIsNotDroppedSilently) {
  VX_NEED_TOOLS("xmllint", "python3");
  VMFormatInfo pc2007{{1, 0, 0, 0}};
  ASSERT_EQ(machine->SetFormatInfo(&pc2007), VM_OK);
  // Leaves a good file in place, so that there is something the refused save could have damaged.
  Snapshot();
  const auto before = Bytes();
  // Creation succeeds even with this product; the conflict is found only when the file is saved.
  const uint32_t scsi = Add(0, Info(DeviceType::scsiController));
  Add(scsi, Info(DeviceType::hardDisk, "system.vhd"));
  EXPECT_EQ(machine->GetNumberOfDevices(0), 1u) << "SCSI controllers are not enumerated";
  EXPECT_EQ(machine->Save(folder.c_str()), VM_E_DEVICE_REFUSED);
  EXPECT_EQ(Bytes(), before) << "the file saved before stays";

  VMFormatInfo server{{3, 0, 0, 0}};
  // Only the product changes. The controller and disk created before are still in the machine and
  // are now written.
  ASSERT_EQ(machine->SetFormatInfo(&server), VM_OK);
  const std::string tree = SavedTree();
  EXPECT_NE(tree.find("   scsi_adapter\n"
                      "    controller_count[type=integer]=1\n"
                      "    scsi_controller[id=0]\n"
                      "     adapter_scsi_id[type=integer]=7\n"
                      "     adapter_shared[type=boolean]=false\n"
                      "     location[id=0]\n"
                      "      drive_type[type=integer]=1\n"),
            std::string::npos)
      << tree;
  EXPECT_NE(tree.find("relative[type=string]=system.vhd"), std::string::npos);
}

// Paths reach the file escaped, so a path cannot add elements; a control
// character no escape can carry is refused where the path enters, and
// the file saved before stays.
TEST_F(Vpc, CallerTextIsEscapedOrRefused) {
  VX_NEED_TOOLS("xmllint", "python3");
  const uint32_t ide = Add(0, Info(DeviceType::ideController));
  // Holds the characters that XML reserves and also a closing tag, which would end the element
  // early if it were written as it stands.
  const char* path = "a&b<c>\"d'</relative><x>.vhd";
  Add(ide, Info(DeviceType::hardDisk, path));
  const std::string tree = SavedTree();
  EXPECT_NE(tree.find(std::string("relative[type=string]=") + path + "\n"), std::string::npos)
      << tree;
  // An element named x would have a line of its own in the outline, ending in this text.
  EXPECT_EQ(tree.find(" x\n"), std::string::npos);
  const auto before = Bytes();
  // The hex escape ends before the "n", which is no hex digit, so the path holds the single
  // control character 1.
  DeviceInfo bad = Info(DeviceType::hardDisk, "bad\x01name.vhd");
  uint32_t handle = 7;
  EXPECT_EQ(machine->CreateDevice(ide, &bad, &handle), VM_E_INVALID);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(Bytes(), before) << "the file saved before stays";
}

// Every allocation of a device's creation failing in turn: the creation
// fails with the memory code and leaves the document as it was.
TEST_F(Vpc, FailedCreationLeavesNothingBehind) {
  const VMFormatInfo anyProduct{{0, 0, 0, 0}};  // SCSI controllers written too
  ASSERT_EQ(machine->SetFormatInfo(&anyProduct), VM_OK);
  // Created before the loop as the parent of the disk; the other kinds go to the top level.
  const uint32_t ide = Add(0, Info(DeviceType::ideController));
  for (DeviceType type : {DeviceType::networkAdapter, DeviceType::scsiController,
                          DeviceType::serialPort, DeviceType::floppy, DeviceType::hardDisk}) {
    // The reference is saved anew for each type, because the device of the type before was created
    // in the end and stays.
    ASSERT_EQ(machine->Save(folder.c_str()), VM_OK);
    const auto before = Bytes();
    // Has no fixed end: the failing allocation moves one further each round until the creation
    // needs fewer than that and succeeds. The number of allocations per device is therefore not
    // written down here.
    for (uint64_t fail = 1;; ++fail) {
      // Type and round in one number: the third allocation for type 4 shows as 403.
      SCOPED_TRACE(static_cast<int>(type) * 100 + static_cast<int>(fail));
      DeviceInfo info = Info(type, "x.vhd");
      info.portBacking = kPortFile;
      info.flags = kAutoDetect;
      uint32_t handle = 0;
      // Counted from the calls made so far, since the saves in between allocate too.
      mem.failAt = mem.calls + fail;
      const uint32_t rc =
          machine->CreateDevice(type == DeviceType::hardDisk ? ide : 0, &info, &handle);
      // Must be cleared before the next save. After a creation that succeeded, the chosen call has
      // not come yet and would otherwise fail inside Save.
      mem.failAt = 0;
      if (rc == VM_OK) break;
      EXPECT_EQ(rc, VM_E_NO_MEMORY);
      EXPECT_EQ(handle, 0u);
      // Saved again so that a half-made device left in the document would show up as a difference
      // in the bytes.
      ASSERT_EQ(machine->Save(folder.c_str()), VM_OK);
      EXPECT_EQ(Bytes(), before);
    }
  }
}

}  // namespace
