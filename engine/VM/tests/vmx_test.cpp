// SPDX-License-Identifier: GPL-2.0-or-later
// The VMware writer: its settings and device tree, and the .vmx text it
// saves, held to golden files, to file(1) and to a line pattern in python.
#include <gtest/gtest.h>

#include <string>

#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/vmx/vmvmx.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"
#include "vmtesthost.h"

namespace {

using namespace VM;

// Drives a VmVMXMachine through its public calls and holds the text it saves against golden files
// and expected fragments. Each test starts from a new machine that SetUp builds on the fixture's
// log, counting memory manager and host files. Tests add devices with Info and Add, then call
// Text, which measures, saves and reads the file back. TearDown releases the machine before it
// checks the block count, so a block that is not returned fails the test that took it. The default
// golden file also serves to show that refused or failed calls changed nothing.
class Vmx : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine is allocated through the fixture's memory manager, so its own block is meant to
    // be part of the count that TearDown checks.
    machine = new (&mem) VmVMXMachine(&log, &mem, &files);
    ASSERT_NE(machine, nullptr);
    ASSERT_EQ(machine->Create(), VM_OK);
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at a failed assertion, so the pointer may still be
    // null here.
    if (machine) machine->Release();
    EXPECT_EQ(mem.live, 0) << "every block goes back to the manager";
  }

  // The structure starts zeroed, so a field that a test does not set reads as zero. Only the path
  // pointer is stored, so the string must live until CreateDevice has been called. Tests that need
  // a connection, subtype or port backing change the returned copy.
  static DeviceInfo Info(DeviceType type, const char* path = nullptr, uint32_t flags = 0) {
    DeviceInfo info{};
    info.type = type;
    info.imagePath = path;
    info.flags = flags;
    return info;
  }
  // Parent 0 is the top level. A failed creation is reported but does not stop the test, and the
  // handle then returned may be 0, which a nested Add would take as the top level.
  uint32_t Add(uint32_t parent, DeviceInfo info) {
    uint32_t handle = 0;
    EXPECT_EQ(machine->CreateDevice(parent, &info, &handle), VM_OK);
    return handle;
  }
  // The text Save writes, checked against the size pass on the way.
  std::string Text() {
    // The size is taken before the save and from the same state, so any difference from the file's
    // length comes from the two passes disagreeing.
    uint64_t size = 0;
    EXPECT_EQ(machine->InternalCalcSize(size), VM_OK);
    EXPECT_EQ(machine->Save(dir.path().c_str()), VM_OK);
    const auto bytes = vxtest::ReadFileBytes(FilePath());
    EXPECT_EQ(bytes.size(), size) << "the size pass counts what the write pass writes";
    return std::string(bytes.begin(), bytes.end());
  }
  // Save is given only the folder and names the file after it, which this repeats: "/tmp/abc"
  // gives "/tmp/abc/abc.vmx". With no slash in the folder, npos + 1 wraps to 0 and the whole name
  // is used.
  std::string FilePath() {
    const std::string folder = dir.path();
    const size_t slash = folder.find_last_of('/');
    return folder + "/" + folder.substr(slash + 1) + ".vmx";
  }
  static std::string Golden(const char* name) {
    // Read as bytes, so that the CR LF line ends take part in the comparison.
    const auto bytes =
        vxtest::ReadFileBytes(vxtest::SourceDir() + "/engine/VM/tests/" + std::string(name));
    return std::string(bytes.begin(), bytes.end());
  }

  vmtest::RecordingLog log;
  vmtest::TestMemory mem;
  vmtest::HostFiles files;
  vxtest::TempDir dir;
  // Released by hand in TearDown, while the log, memory manager and files it was given still
  // exist.
  VmVMXMachine* machine = nullptr;
};

TEST_F(Vmx, FreshMachineIsTheGoldenDefault) {
  VMConfigInfo info{};
  machine->GetInfo(&info);
  EXPECT_EQ(info.type, 1u);
  EXPECT_EQ(info.processors, 1u);
  EXPECT_EQ(info.memoryMb, 32u);
  // The first word is the configuration version and the second the hardware version; later tests
  // change them to move the limits of the setters.
  EXPECT_EQ(info.format.word[0], 6u);
  EXPECT_EQ(info.format.word[1], 2u);
  EXPECT_STREQ(info.name, "other");
  EXPECT_EQ(machine->GetNumberOfDevices(0), 0u);
  const std::string text = Text();
  EXPECT_EQ(text.size(), 661u);
  EXPECT_EQ(text, Golden("default_machine.vmx"));
}

TEST_F(Vmx, ExampleMachineIsTheGoldenExample) {
  // The format has to come first: with the hardware version 2 of a new machine the two processors
  // set next would be refused.
  VMFormatInfo format{{8, 7, 0, 0}};
  ASSERT_EQ(machine->SetFormatInfo(&format), VM_OK);
  ASSERT_EQ(machine->SetProcessorsNumber(2), VM_OK);
  ASSERT_EQ(machine->SetMemorySize(2048), VM_OK);
  ASSERT_EQ(machine->SetOS(VMOS::win7x64), VM_OK);
  ASSERT_EQ(machine->SetName("Alfa"), VM_OK);
  // This handle is the parent of the disk and the CD drive; the devices after them go to the top
  // level.
  const uint32_t ide = Add(0, Info(DeviceType::ideController));
  Add(ide, Info(DeviceType::hardDisk, "disk.vmdk"));
  Add(ide, Info(DeviceType::cdrom));
  DeviceInfo nic = Info(DeviceType::networkAdapter);
  nic.connection = ConnectionType::nat;
  nic.subType = DeviceSubType::e1000;
  Add(0, nic);
  Add(0, Info(DeviceType::usbController));
  Add(0, Info(DeviceType::sound));
  const std::string text = Text();
  EXPECT_EQ(text.size(), 1007u);
  EXPECT_EQ(text, Golden("example_machine.vmx"));
  EXPECT_EQ(machine->GetNumberOfDevices(ide), 2u);
}

TEST_F(Vmx, SavedFileIsUtf8TextWithCrlfLinesOfOneForm) {
  VX_NEED_TOOLS("file", "python3");
  // The letters outside ASCII are needed for the check on "UTF-8" below, since file(1) reports
  // text without them as plain ASCII.
  ASSERT_EQ(machine->SetName("Ünïcode machine"), VM_OK);
  // The inner Add runs first and its handle becomes the disk's parent. The path also shows that
  // backslashes and blanks are accepted inside a value.
  Add(Add(0, Info(DeviceType::scsiController)), Info(DeviceType::hardDisk, "C:\\VMs\\a b.vmdk"));
  Add(0, Info(DeviceType::serialPort, "/dev/ttyS0"));
  // Called for the file it leaves behind; the returned text is not needed.
  Text();
  const std::string kind = vxtest::RunShell("file -b " + vxtest::ShellQuote(FilePath()));
  EXPECT_NE(kind.find("UTF-8"), std::string::npos) << kind;
  EXPECT_NE(kind.find("CRLF line terminators"), std::string::npos) << kind;
  int rc = -1;
  // Splitting at CR LF must leave an empty last piece, which proves that the last line is ended
  // too. Every other piece must read as key = "value", with no blank or quote in the key and no
  // quote in the value. The quote is written \x22 so that it does not end the python string. Error
  // output is joined to the result, so a failed assertion shows the offending lines.
  const std::string out = vxtest::RunShell(
      "python3 -c 'import re,sys\n"
      "d=open(sys.argv[1],\"rb\").read().decode(\"utf-8\")\n"
      "ls=d.split(\"\\r\\n\")\n"
      "assert ls[-1]==\"\", \"ends with CR LF\"\n"
      "bad=[l for l in ls[:-1] if not re.fullmatch(r\"[^ \\x22\\r\\n]+ = "
      "\\x22[^\\x22\\r\\n]*\\x22\",l)]\n"
      "assert not bad, bad' " +
          vxtest::ShellQuote(FilePath()) + " 2>&1",
      &rc);
  EXPECT_EQ(rc, 0) << out;
}

TEST_F(Vmx, GuestSystemDependsOnTheConfigVersion) {
  struct Case {
    uint32_t configVersion;
    VMOS os;
    const char* guest;
    VMOS reported;
  };
  // The same system gives different text by version: win7 becomes "other" at 7 and "windows7" at
  // 8, while winXP is already known at 7. What is read back can differ from what was set: win10x64
  // is written as "windows8-64" and reported as win8x64, and winServer2003 has a text of its own
  // but is reported as other.
  const Case cases[] = {
      {6, VMOS::win7, "other", VMOS::other},
      {7, VMOS::win7, "other", VMOS::other},
      {8, VMOS::win7, "windows7", VMOS::win7},
      {7, VMOS::winXP, "winxppro", VMOS::winXP},
      {6, VMOS::winXP, "other", VMOS::other},
      {8, VMOS::winServer2003, "winnetenterprise", VMOS::other},
      {8, VMOS::winServer2008, "longhorn", VMOS::other},
      {8, VMOS::win10x64, "windows8-64", VMOS::win8x64},
      {8, VMOS::winServer2015x64, "windows8srv-64", VMOS::winServer2012x64},
      {8, static_cast<VMOS>(99), "other", VMOS::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guest);
    VMFormatInfo format{{c.configVersion, 2, 0, 0}};
    // Set before the system, because the guest text chosen depends on the version. One machine
    // serves all cases, so each case must set the version again.
    machine->SetFormatInfo(&format);
    // A system that the version does not know, or a value outside the enumeration such as 99, is
    // still accepted and becomes "other".
    EXPECT_EQ(machine->SetOS(c.os), VM_OK);
    EXPECT_EQ(machine->GetOS(), c.reported);
    ASSERT_EQ(machine->SetName(nullptr), VM_OK) << "the default name is the guest's";
    EXPECT_STREQ(machine->GetName(), c.guest);
    // The closing quote and line end are part of the search, so a longer guest name with the same
    // beginning does not match.
    EXPECT_NE(Text().find("guestOS = \"" + std::string(c.guest) + "\"\r\n"), std::string::npos);
  }
}

TEST_F(Vmx, SettersRefuseWhatTheFormatCannotHold) {
  EXPECT_EQ(machine->SetProcessorsNumber(2), VM_E_INVALID) << "hardware version 2";
  EXPECT_EQ(machine->SetProcessorsNumber(3), VM_E_INVALID);
  EXPECT_EQ(machine->SetMemorySize(0), VM_E_INVALID);
  // Memory is accepted up to and including 8192, and a refused size leaves the default of 32 in
  // place.
  EXPECT_EQ(machine->SetMemorySize(8193), VM_E_INVALID);
  EXPECT_EQ(machine->GetMemorySize(), 32u);
  EXPECT_EQ(machine->SetMemorySize(8192), VM_OK);
  VMFormatInfo format{{8, 4, 0, 0}};
  machine->SetFormatInfo(&format);
  EXPECT_EQ(machine->SetProcessorsNumber(2), VM_OK);
  EXPECT_NE(Text().find("numvcpus = \"2\"\r\n"), std::string::npos);
  format.word[1] = 3;  // lowered after the count was set
  // The setter checked the count against hardware version 4. At version 3 the count is still
  // stored, so the writer has to test the version again and leave the line out.
  machine->SetFormatInfo(&format);
  EXPECT_EQ(Text().find("numvcpus"), std::string::npos);
  machine->EnableEFI(true);
  EXPECT_NE(Text().find("firmware = \"efi\"\r\n"), std::string::npos);
}

// Names and paths stand between quotes in a file a hypervisor trusts: a
// value that could end its line or quote is refused, and nothing changes.
TEST_F(Vmx, ValuesThatCouldBreakTheirLineAreRefused) {
  // The second value would add a guestOS line of its own. The third is a tab followed by "here",
  // and the fourth shows that a pipe character is refused although it is neither a quote nor a
  // control character.
  const char* unsafe[] = {"a\"b", "line\r\nguestOS = \"x", "tab\there", "pipe|7C", "del\x7f"};
  for (const char* text : unsafe) {
    SCOPED_TRACE(text);
    EXPECT_EQ(machine->SetName(text), VM_E_INVALID);
    EXPECT_STREQ(machine->GetName(), "other");
    DeviceInfo info = Info(DeviceType::floppy, text);
    // Starts at a value that is no result, so the check below proves that a refused creation sets
    // the handle to 0.
    uint32_t handle = 99;
    EXPECT_EQ(machine->CreateDevice(0, &info, &handle), VM_E_INVALID);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(machine->GetNumberOfDevices(0), 0u);
  }
  EXPECT_EQ(Text(), Golden("default_machine.vmx"));
}

TEST_F(Vmx, DeviceLinesFollowTheirRecords) {
  struct Case {
    const char* what;
    DeviceInfo info;
    bool secondOfKind;  // created after one of its kind, so numbered 1
    const char* expected;
  };
  // Takes the record by value, lets the given function change the copy and returns it, so that a
  // field Info has no parameter for can be set inside the table.
  auto with = [](DeviceInfo info, auto change) {
    change(info);
    return info;
  };
  // Position matters as well as content: a host floppy without a path writes nothing as the first
  // drive, but a "present" line as the second. An adapter whose connection is the unknown value 9
  // gets the same line as a bridged one.
  const Case cases[] = {
      {"floppy A: writes nothing", Info(DeviceType::floppy, "A:"), false, ""},
      {"floppy A: auto-detect", Info(DeviceType::floppy, "A:", kAutoDetect), false,
       "floppy0.fileName = \"A:\"\r\n"},
      {"floppy host device without path", Info(DeviceType::floppy, nullptr, kHostDevice), false,
       ""},
      {"second floppy host device", Info(DeviceType::floppy, nullptr, kHostDevice), true,
       "floppy1.present = \"TRUE\"\r\n"},
      {"floppy host auto-detect", Info(DeviceType::floppy, nullptr, kHostDevice | kAutoDetect),
       true, "floppy1.present = \"TRUE\"\r\nfloppy1.autodetect = \"TRUE\"\r\n"},
      {"floppy image", Info(DeviceType::floppy, "f.flp"), false,
       "floppy0.fileName = \"f.flp\"\r\n"},
      {"floppy without image", Info(DeviceType::floppy), false, "floppy0.fileType = \"file\"\r\n"},
      {"bridged adapter",
       with(Info(DeviceType::networkAdapter),
            [](DeviceInfo& i) { i.connection = ConnectionType::bridged; }),
       false, "ethernet0.present = \"TRUE\"\r\n"},
      {"host-only e1000",
       with(Info(DeviceType::networkAdapter),
            [](DeviceInfo& i) {
              i.connection = ConnectionType::hostOnly;
              i.subType = DeviceSubType::e1000;
            }),
       false,
       "ethernet0.present = \"TRUE\"\r\nethernet0.connectionType = \"hostonly\"\r\n"
       "ethernet0.virtualDev = \"e1000\"\r\n"},
      {"adapter outside the table",
       with(Info(DeviceType::networkAdapter),
            [](DeviceInfo& i) { i.connection = ConnectionType(9); }),
       false, "ethernet0.present = \"TRUE\"\r\n"},
      {"serial on a host port",
       with(Info(DeviceType::serialPort, "/dev/ttyS0"),
            [](DeviceInfo& i) { i.portBacking = kPortHost; }),
       false, "serial0.present = \"TRUE\"\r\nserial0.fileName = \"/dev/ttyS0\"\r\n"},
      {"serial pipe",
       with(Info(DeviceType::serialPort, "\\\\.\\pipe\\p"),
            [](DeviceInfo& i) { i.portBacking = kPortPipe; }),
       false,
       "serial0.present = \"TRUE\"\r\nserial0.fileType = \"pipe\"\r\n"
       "serial0.fileName = \"\\\\.\\pipe\\p\"\r\n"},
      {"serial without backing", Info(DeviceType::serialPort), false,
       "serial0.present = \"TRUE\"\r\nserial0.fileType = \"\"\r\n"},
      {"parallel to a file", Info(DeviceType::parallelPort, "lpt.txt"), false,
       "parallel0.present = \"TRUE\"\r\nparallel0.fileType = \"file\"\r\n"
       "parallel0.fileName = \"lpt.txt\"\r\nparallel0.bidirectional = \"FALSE\"\r\n"},
      {"parallel on the host", Info(DeviceType::parallelPort, nullptr, kHostDevice), false,
       "parallel0.present = \"TRUE\"\r\nparallel0.bidirectional = \"FALSE\"\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a new machine, since devices left from the case before would shift the
    // numbers and add lines.
    machine->Release();
    machine = new (&mem) VmVMXMachine(&log, &mem, &files);
    ASSERT_EQ(machine->Create(), VM_OK);
    // The path "first" marks the line of this extra device, so that it can be cut away below.
    if (c.secondOfKind) Add(0, Info(c.info.type, "first"));
    Add(0, c.info);
    const std::string text = Text();
    // The device lines begin right after the memory line, whose text with CR LF is 16 characters
    // long.
    const size_t start = text.find("memsize = \"32\"\r\n") + 16;
    // Without a floppy drive the device lines end where the writer states that floppy0 is absent.
    // With one, that line is missing, find returns npos and the cut runs to the end of the text.
    std::string lines = text.substr(start, text.find("floppy0.present = \"FALSE\"") - start);
    // A cut that reached the end of the text means the floppy line was missing, so the lines are
    // ended at the first "ide0." instead.
    if (lines.size() == text.size() - start) lines = text.substr(start, text.find("ide0.") - start);
    // Drops everything through the line that holds "first"; the 2 steps over its CR LF and leaves
    // the second device's lines.
    if (c.secondOfKind) lines = lines.substr(lines.find("\r\n", lines.find("first")) + 2);
    EXPECT_EQ(lines, c.expected);
    const bool floppy0Seen = c.info.type == DeviceType::floppy;
    // The line is left out whenever a floppy device exists, even for the "A:" case that writes
    // nothing itself.
    EXPECT_EQ(text.find("floppy0.present = \"FALSE\"") == std::string::npos, floppy0Seen);
  }
}

TEST_F(Vmx, ControllersNumberTheirDrivesInCreationOrder) {
  const uint32_t ide0 = Add(0, Info(DeviceType::ideController));
  const uint32_t ide1 = Add(0, Info(DeviceType::ideController));
  Add(0, Info(DeviceType::ideController));
  DeviceInfo lsi = Info(DeviceType::scsiController);
  lsi.subType = DeviceSubType::lsiLogicSas;
  const uint32_t scsi0 = Add(0, lsi);
  const uint32_t scsi1 = Add(0, Info(DeviceType::scsiController));
  // Drives are numbered within their own controller and across kinds: CD, disk and CD become
  // ide1:0, ide1:1 and ide1:2.
  Add(ide1, Info(DeviceType::cdrom, "x.iso"));
  Add(ide1, Info(DeviceType::hardDisk, "a.vmdk"));
  Add(ide1, Info(DeviceType::cdrom, "/dev/sr0", kHostDevice));
  // The disk of scsi1 is added before that of scsi0, yet the file lists scsi0 first, and both
  // disks are number 0.
  Add(scsi1, Info(DeviceType::hardDisk, "s.vmdk"));
  Add(scsi0, Info(DeviceType::hardDisk, "t.vmdk"));
  EXPECT_EQ(machine->GetNumberOfDevices(ide0), 0u);
  EXPECT_EQ(machine->GetNumberOfDevices(ide1), 3u);
  const std::string text = Text();
  // Searched for as one string, so nothing may stand between these lines. The third IDE controller
  // has no drives and therefore must not appear between ide1 and the floppy line.
  const char* expected =
      "scsi0.present = \"TRUE\"\r\nscsi0.virtualDev = \"lsisas1068\"\r\n"
      "scsi0:0.present = \"TRUE\"\r\nscsi0:0.fileName = \"t.vmdk\"\r\n"
      "scsi1.present = \"TRUE\"\r\n"
      "scsi1:0.present = \"TRUE\"\r\nscsi1:0.fileName = \"s.vmdk\"\r\n"
      "ide1:0.present = \"TRUE\"\r\nide1:0.deviceType = \"cdrom-image\"\r\n"
      "ide1:0.fileName = \"x.iso\"\r\n"
      "ide1:1.present = \"TRUE\"\r\nide1:1.deviceType = \"ata-hardDisk\"\r\n"
      "ide1:1.fileName = \"a.vmdk\"\r\n"
      "ide1:2.present = \"TRUE\"\r\nide1:2.deviceType = \"atapi-cdrom\"\r\n"
      "ide1:2.fileName = \"/dev/sr0\"\r\n"
      "floppy0.present = \"FALSE\"\r\npciBridge0";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  EXPECT_EQ(text.find("ide0.present"), std::string::npos);
  EXPECT_EQ(text.find("ide1.present"), std::string::npos);
}

TEST_F(Vmx, KindsComeInReverseOrderOfTheirFirstDevice) {
  const uint32_t ide = Add(0, Info(DeviceType::ideController));
  const uint32_t floppy = Add(0, Info(DeviceType::floppy, "f"));
  const uint32_t nic0 = Add(0, Info(DeviceType::networkAdapter));
  const uint32_t nic1 = Add(0, Info(DeviceType::networkAdapter));
  const uint32_t scsi = Add(0, Info(DeviceType::scsiController));
  // Kinds first appeared as IDE, floppy, network, SCSI and are listed backwards, but the two
  // adapters keep their creation order within their kind.
  const uint32_t order[] = {scsi, nic0, nic1, floppy, ide};
  ASSERT_EQ(machine->GetNumberOfDevices(0), 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(machine->GetDevice(0, i), order[i]) << i;
  // An index one past the end answers 0, which is no device's handle.
  EXPECT_EQ(machine->GetDevice(0, 5), 0u);
}

TEST_F(Vmx, DevicesTheFileCannotCarryAreRefused) {
  struct Case {
    const char* what;
    DeviceType type;
    DeviceType parent;  // none: the top level
    uint32_t code;
    bool logged;  // by the writer itself; the base reports every failure once more
  };
  const Case cases[] = {
      {"SATA controller", DeviceType::sataController, DeviceType::none, VM_E_VMX_DEVICE_TYPE,
       false},
      {"type outside the table", DeviceType(12), DeviceType::none, VM_E_VMX_DEVICE_TYPE, false},
      {"disk without a controller", DeviceType::hardDisk, DeviceType::none, VM_E_DEVICE_REFUSED,
       true},
      {"disk under a floppy", DeviceType::hardDisk, DeviceType::floppy, VM_E_DEVICE_REFUSED, true},
      {"adapter under a controller", DeviceType::networkAdapter, DeviceType::ideController,
       VM_E_DEVICE_REFUSED, true},
      {"second sound card", DeviceType::sound, DeviceType::sound, VM_E_DEVICE_LIMIT, true},
      {"second USB controller", DeviceType::usbController, DeviceType::usbController,
       VM_E_DEVICE_LIMIT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t parent = 0;
    // A parent equal to the type stands for a device of that kind already present, not for
    // nesting: the new one is then created at the top level beside it.
    const bool sibling = c.parent == c.type;
    if (c.parent != DeviceType::none) parent = Add(0, Info(c.parent, "p"));
    // Devices from earlier cases stay in the machine, so the count is taken anew for each case.
    const uint32_t before = machine->GetNumberOfDevices(0);
    // Cleared after the parent was added, so that only the reports of the refused call are
    // counted.
    log.codes.clear();
    DeviceInfo info = Info(c.type, "d");
    uint32_t handle = 77;
    EXPECT_EQ(machine->CreateDevice(sibling ? 0 : parent, &info, &handle), c.code);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(machine->GetNumberOfDevices(0), before);
    // One report comes from the base on any failure; more than one means that the writer reported
    // the cause as well.
    EXPECT_EQ(log.codes.size() > 1, c.logged);
  }
}

TEST_F(Vmx, SoundAndUsbClosingLines) {
  Add(0, Info(DeviceType::sound));
  // With this flag the "present" line is the only USB line, so pciBridge0 must follow it directly.
  Add(0, Info(DeviceType::usbController, nullptr, kUsbNoAutoConnect));
  const std::string text = Text();
  EXPECT_NE(text.find("sound.present = \"TRUE\"\r\nsound.fileName = \"-1\"\r\n"
                      "usb.present = \"TRUE\"\r\npciBridge0"),
            std::string::npos)
      << text;
}

TEST_F(Vmx, BuildConfigPathNamesTheFileAfterTheFolder) {
  for (const char* folder : {"/vms/Test", "/vms/Test/", "C:\\VMs\\Test\\"}) {
    char buffer[16] = {};
    // A null buffer asks for the length alone. The 8 counts the characters of "Test.vmx" without
    // the terminating zero, so a caller must add one when allocating.
    EXPECT_EQ(machine->BuildConfigPath(folder, nullptr), 8u);
    EXPECT_EQ(machine->BuildConfigPath(folder, buffer), 8u);
    EXPECT_STREQ(buffer, "Test.vmx");
  }
  char root[32] = {};
  // A trailing separator is not doubled, and backslashes become slashes. The result has 20
  // characters, again without the terminator.
  EXPECT_EQ(machine->GetRootFilePath("C:\\VMs\\Test\\", root), 20u);
  EXPECT_STREQ(root, "C:/VMs/Test/Test.vmx");
}

TEST_F(Vmx, WritePassWithTooSmallASizeFails) {
  uint64_t size = 0;
  ASSERT_EQ(machine->InternalCalcSize(size), VM_OK);
  OMVL::IFile* file = nullptr;
  ASSERT_EQ(files.OpenCreate(dir.file("short.vmx").c_str(), 3, 1, &file), 0u);
  // One byte less than the measured size must make the write stop with an error instead of passing
  // the given limit.
  EXPECT_EQ(machine->InternalWrite(file, size - 1), VM_E_END_OF_RANGE);
  EXPECT_EQ(machine->InternalCalcSizeWrite(true, nullptr, &size), VM_E_INVALID);
  EXPECT_EQ(machine->InternalCalcSizeWrite(false, nullptr, nullptr), VM_E_INVALID);
  // Close also deletes the File object, so the pointer must not be used afterwards.
  file->Close();
}

TEST_F(Vmx, FailedAllocationsLeaveTheMachineAsItWas) {
  // Each allocation a device or a name needs fails in turn.
  for (uint64_t nth = 1; nth <= 2; ++nth) {
    // failAt is compared with the running total of calls, so the offset is added to it: after 40
    // calls and with nth 2, call 42 fails. Both allocations are thus tried one after the other.
    mem.failAt = mem.calls + nth;
    DeviceInfo info = Info(DeviceType::floppy, "f.flp");
    uint32_t handle = 5;
    EXPECT_EQ(machine->CreateDevice(0, &info, &handle), VM_E_NO_MEMORY);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(machine->GetNumberOfDevices(0), 0u);
  }
  // The first allocation of the call fails each time; the repeats show that a failed renaming
  // leaves a name that can be renamed again.
  for (uint64_t nth = 1; nth <= 3; ++nth) {
    mem.failAt = mem.calls + 1;
    EXPECT_EQ(machine->SetName("renamed"), VM_E_NO_MEMORY);
    EXPECT_STREQ(machine->GetName(), "other") << "the old name stays when its copy fails";
  }
  mem.failAt = 0;
  EXPECT_EQ(Text(), Golden("default_machine.vmx"));
}

}  // namespace
