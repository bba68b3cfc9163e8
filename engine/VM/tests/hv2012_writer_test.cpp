// SPDX-License-Identifier: GPL-2.0-or-later
// The Hyper-V 2012 writer: its settings, devices and the machine folder it
// saves, judged by xmllint, iconv, python's XML parser, find and a golden
// file with the random GUIDs masked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/hv2012/vmhyperv2012.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"
#include "vmtesthost.h"

namespace {

using namespace VM;

// A file service for which a folder that is there already counts as made,
// as a service may decide; it lets one folder be saved into twice.
class ReusingFiles : public vmtest::HostFiles {
 public:
  uint32_t MkDir(const char* path) override {
    int exists = 0;
    Exists(path, &exists);
    return exists ? 0 : HostFiles::MkDir(path);
  }
};

class Hv2012 : public ::testing::Test {
 protected:
  void SetUp() override { Make(&files); }
  void TearDown() override {
    if (machine) machine->Release();
    EXPECT_EQ(mem.live, 0) << "every block goes back to the manager";
  }
  void Make(OMVL::IFileIo* io) {
    machine = new (&mem) VmHyperVMachine(&log, &mem, io);
    ASSERT_NE(machine, nullptr);
    ASSERT_EQ(machine->Create(), VM_OK);
  }
  uint32_t SetVersion(uint32_t version) {
    VMFormatInfo info{};
    info.word[0] = version;
    return machine->SetFormatInfo(&info);
  }
  uint32_t Add(uint32_t parent, DeviceType type, const char* path = nullptr,
               uint32_t* handle = nullptr) {
    DeviceInfo info{};
    info.type = type;
    info.imagePath = path;
    uint32_t local = 0;
    return machine->CreateDevice(parent, &info, handle ? handle : &local);
  }
  // Version 2, the machine's values and a device of every kind: two IDE
  // controllers (a disk and a CD-ROM on the first), two adapters, a floppy
  // and a SCSI controller with a disk.
  void AddEveryKindOfDevice() {
    ASSERT_EQ(SetVersion(2), VM_OK);
    ASSERT_EQ(machine->SetName("Office"), VM_OK);
    ASSERT_EQ(machine->SetMemorySize(2048), VM_OK);
    ASSERT_EQ(machine->SetProcessorsNumber(2), VM_OK);
    uint32_t ide = 0, scsi = 0;
    ASSERT_EQ(Add(0, DeviceType::ideController, nullptr, &ide), VM_OK);
    ASSERT_EQ(Add(ide, DeviceType::hardDisk, "D:\\VMs\\Office\\disk0.vhd"), VM_OK);
    ASSERT_EQ(Add(ide, DeviceType::cdrom, "D:\\iso\\setup.iso"), VM_OK);
    ASSERT_EQ(Add(0, DeviceType::ideController), VM_OK);
    ASSERT_EQ(Add(0, DeviceType::networkAdapter), VM_OK);
    ASSERT_EQ(Add(0, DeviceType::floppy, "D:\\boot.vfd"), VM_OK);
    ASSERT_EQ(Add(0, DeviceType::scsiController, nullptr, &scsi), VM_OK);
    ASSERT_EQ(Add(scsi, DeviceType::hardDisk), VM_OK);
    ASSERT_EQ(Add(0, DeviceType::networkAdapter), VM_OK);
  }
  std::string RootFile() {
    std::string path(4096, '\0');
    path.resize(machine->GetRootFilePath(dir.path().c_str(), path.data()));
    return path;
  }
  // Saves and answers the python reader's lines for `queries`.
  std::string Query(const std::string& file, const std::string& queries) {
    return vxtest::RunShell("python3 " + vxtest::SourceDir() + "/engine/VM/tests/hv2012_query.py " +
                            vxtest::ShellQuote(file) + " " + queries);
  }
  std::string Tree() {
    return vxtest::RunShell("cd " + vxtest::ShellQuote(dir.path()) +
                            " && find . -mindepth 1 -printf '%y %P\\n' | sed -E "
                            "'s/[0-9a-f-]{36}/G/' | sort");
  }

  vmtest::RecordingLog log;
  vmtest::TestMemory mem;
  vmtest::HostFiles files;
  vxtest::TempDir dir;
  VmHyperVMachine* machine = nullptr;
};

TEST_F(Hv2012, BeforeTheVersionNothingButTheGettersWorks) {
  VMConfigInfo info{};
  machine->GetInfo(&info);
  EXPECT_EQ(info.type, 8u);
  EXPECT_STREQ(info.name, "");
  EXPECT_EQ(info.format.word[0], 0u);
  EXPECT_EQ(info.memoryMb, 0u);
  EXPECT_EQ(machine->GetNumberOfDevices(0), 0u);
  EXPECT_GT(log.messages, 0) << "the missing device tree is warned about";
  EXPECT_EQ(machine->EnableEFI(true), VM_E_INVALID);
  EXPECT_EQ(machine->SetName("x"), VM_E_INVALID);
  EXPECT_EQ(machine->SetMemorySize(1024), VM_E_INVALID);
  EXPECT_EQ(Add(0, DeviceType::ideController), VM_E_INVALID);
  EXPECT_EQ(machine->GetRootFilePath(dir.path().c_str(), nullptr),
            static_cast<uint32_t>(dir.path().size() + 1));
  EXPECT_EQ(machine->Save(dir.path().c_str()), VM_E_INVALID);
  EXPECT_EQ(Tree(), "") << "no folder is made";
}

TEST_F(Hv2012, TheVersionIsSetOnceAndOnlyToOneTwoOrThree) {
  EXPECT_EQ(SetVersion(0), VM_E_INVALID);
  EXPECT_EQ(SetVersion(4), VM_E_INVALID);
  EXPECT_EQ(SetVersion(2), VM_OK);
  for (uint32_t again : {1u, 2u, 3u}) EXPECT_EQ(SetVersion(again), VM_E_INVALID);
  VMFormatInfo info{};
  info.word[1] = 0xDEAD;
  machine->GetFormatInfo(&info);
  EXPECT_EQ(info.word[0], 2u);
  EXPECT_EQ(info.word[1], 0u) << "the record is cleared";
}

TEST_F(Hv2012, AFreshMachineHasTheDefaultsAndAFileOfItsOwn) {
  ASSERT_EQ(SetVersion(2), VM_OK);
  EXPECT_STREQ(machine->GetName(), "Virtual Machine");
  EXPECT_EQ(machine->GetMemorySize(), 512u);
  EXPECT_EQ(machine->GetProcessorsNumber(), 1u);
  EXPECT_EQ(machine->SetOS(VMOS::win10x64), VM_OK);
  EXPECT_EQ(machine->GetOS(), VMOS::other);

  const std::string withSeparator = dir.path() + "/";
  std::string path(4096, '\0');
  path.resize(machine->GetRootFilePath(withSeparator.c_str(), path.data()));
  const std::string head = dir.path() + "/Virtual Machines/";
  ASSERT_EQ(path.substr(0, head.size()), head);
  const std::string name = path.substr(head.size());
  EXPECT_EQ(name.size(), 36u + 4u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef-"), 36u) << name;
  EXPECT_EQ(name.substr(36), ".xml");

  VmHyperVMachine* other = new (&mem) VmHyperVMachine(&log, &mem, &files);
  ASSERT_EQ(other->Create(), VM_OK);
  VMFormatInfo info{};
  info.word[0] = 2;
  ASSERT_EQ(other->SetFormatInfo(&info), VM_OK);
  std::string otherPath(4096, '\0');
  otherPath.resize(other->GetRootFilePath(dir.path().c_str(), otherPath.data()));
  EXPECT_NE(otherPath, RootFile()) << "two machines, two GUIDs, two files";
  other->Release();
}

TEST_F(Hv2012, NamesUpTo255BytesAreKept) {
  ASSERT_EQ(SetVersion(1), VM_OK);
  const std::string longest(255, 'n');
  EXPECT_EQ(machine->SetName(longest.c_str()), VM_OK);
  EXPECT_EQ(machine->GetName(), longest);
  const std::string tooLong(256, 'm');
  EXPECT_EQ(machine->SetName(tooLong.c_str()), VM_E_INVALID);
  EXPECT_EQ(machine->GetName(), longest);
}

TEST_F(Hv2012, TheFirmwareFollowsTheVersion) {
  struct Case {
    uint32_t version;
    bool efi;
    int messages;
  };
  for (const Case c : {Case{3, false, 1}, Case{1, true, 1}, Case{2, true, 1}, Case{3, true, 0},
                       Case{1, false, 0}}) {
    machine->Release();
    Make(&files);
    ASSERT_EQ(SetVersion(c.version), VM_OK);
    const int before = log.messages;
    EXPECT_EQ(machine->EnableEFI(c.efi), VM_OK);
    EXPECT_EQ(log.messages - before, c.messages) << c.version << " " << c.efi;
  }
}

TEST_F(Hv2012, DeviceKindsWithoutAHyperVFormAreRefused) {
  ASSERT_EQ(SetVersion(2), VM_OK);
  struct Case {
    DeviceType type;
    uint32_t rc;
  };
  for (const Case c :
       {Case{DeviceType::sataController, VM_E_DEVICE_REFUSED},
        Case{DeviceType::serialPort, VM_E_DEVICE_REFUSED},
        Case{DeviceType::parallelPort, VM_E_DEVICE_REFUSED},
        Case{DeviceType::usbController, VM_E_DEVICE_REFUSED},
        Case{DeviceType::sound, VM_E_DEVICE_REFUSED}, Case{DeviceType::none, VM_E_DEVICE_REFUSED},
        Case{static_cast<DeviceType>(12), VM_E_DEVICE_REFUSED}}) {
    uint32_t handle = 99;
    EXPECT_EQ(Add(0, c.type, nullptr, &handle), c.rc) << static_cast<int>(c.type);
    EXPECT_EQ(handle, 0u);
  }
  EXPECT_EQ(machine->GetNumberOfDevices(0), 0u) << "nothing was added";
}

TEST_F(Hv2012, AFloppyIsAControllerWithOneDrive) {
  ASSERT_EQ(SetVersion(2), VM_OK);
  uint32_t nic = 0, floppy = 0;
  ASSERT_EQ(Add(0, DeviceType::networkAdapter, nullptr, &nic), VM_OK);
  ASSERT_EQ(Add(0, DeviceType::floppy, nullptr, &floppy), VM_OK);
  EXPECT_EQ(machine->GetNumberOfDevices(0), 2u);
  EXPECT_EQ(machine->GetNumberOfDevices(floppy), 1u);
  EXPECT_EQ(machine->GetDevice(0, 0), nic) << "enumerated in creation order";
  EXPECT_EQ(machine->GetDevice(0, 1), floppy);
  EXPECT_EQ(machine->GetDevice(floppy, 0), 0u) << "the drive has no handle of its own";
}

TEST_F(Hv2012, A129thDeviceUnderOneNodeIsRefused) {
  ASSERT_EQ(SetVersion(2), VM_OK);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(Add(0, DeviceType::networkAdapter), VM_OK) << i;
  EXPECT_EQ(Add(0, DeviceType::networkAdapter), VM_E_INVALID);
  EXPECT_EQ(machine->GetNumberOfDevices(0), 128u);
}

// One machine of each version without devices: the integration devices and
// the version numbers of the Part's tables.
TEST_F(Hv2012, EachVersionWritesItsIntegrationDevices) {
  VX_NEED_TOOLS("python3", "xmllint");
  struct Case {
    uint32_t version;
    const char* entries;  // before global_settings
    const char* properties;
  };
  const char* v23 = "_G_ _G_ _G_ _G_ _G_ _G_ _G_ _G_ _G_ _G_ _G_";
  const char* v1 = "_G_ _G_ _G_ _G_ _G_ _G_ _G_ _G_ _G_";
  for (const Case c : {Case{1, v1, "1024\n0"}, Case{2, v23, "1280\n0"}, Case{3, v23, "1280\n1"}}) {
    machine->Release();
    Make(&files);
    ASSERT_EQ(SetVersion(c.version), VM_OK);
    vxtest::TempDir folder;
    ASSERT_EQ(machine->Save(folder.path().c_str()), VM_OK);
    std::string file(4096, '\0');
    file.resize(machine->GetRootFilePath(folder.path().c_str(), file.data()));
    const std::string components = c.version == 1 ? ""
                                                  : "Microsoft Hyper-V Activation Component=G "
                                                    "Microsoft Guest Interface Component=G ";
    const std::string last = c.version == 1 ? "9" : "11";
    const std::string beforeLast = c.version == 1 ? "8" : "10";
    std::string queries =
        "tags:. text:properties/version text:properties/subtype text:manifest/size "
        "text:manifest/version vdevs child:1:VDEVVersion child:";
    queries += last;
    queries += ":VDEVVersion child:";
    queries += beforeLast;
    queries += ":VDEVVersion";
    std::string expected = c.entries;
    expected += " global_settings manifest savedstate properties settings\n";
    expected += c.properties;
    expected += "\n" + last + "\n260\n";
    expected += "Microsoft Synthetic Mouse=G Microsoft Synthetic Keyboard=G ";
    expected += "Microsoft Synthetic Video=G ";
    expected += components;
    expected +=
        "Microsoft Heartbeat Component=G Microsoft Key-Value Pair Exchange Component=G "
        "Microsoft Shutdown Component=G Microsoft Time Synchronization Component=G "
        "Microsoft VSS Component=G Microsoft RDV Component=G\n";
    // Newest first: the RDV component (512) leads, the mouse (512) closes,
    // the keyboard (256) before it.
    expected += "512\n512\n256\n";
    EXPECT_EQ(Query(file, queries), expected);
  }
}

// A machine with every kind of device, in version 2, against the golden
// file; then the outside readers' view of the same file.
TEST_F(Hv2012, AFullMachineMatchesTheGoldenFile) {
  VX_NEED_TOOLS("python3", "xmllint", "iconv", "xxd");
  ASSERT_NO_FATAL_FAILURE(AddEveryKindOfDevice());
  uint64_t size = 0;
  ASSERT_EQ(machine->InternalCalcSize(size), VM_OK);
  ASSERT_EQ(machine->Save(dir.path().c_str()), VM_OK);
  const std::string file = RootFile();
  EXPECT_EQ(vxtest::ReadFileBytes(file).size(), size) << "measured as written";

  EXPECT_EQ(Tree(),
            "d Snapshots\nd Virtual Hard Disks\nd Virtual Machines\nf Virtual Machines/G.xml\n");
  const std::string q = vxtest::ShellQuote(file);
  EXPECT_EQ(vxtest::RunShell("head -c2 " + q + " | xxd -p"), "fffe\n");
  int rc = -1;
  vxtest::RunShell("xmllint --noout " + q + " 2>&1", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(vxtest::RunShell("iconv -f UTF-16LE -t UTF-8 " + q + " | grep -c \"$(printf '\\r')$\""),
            vxtest::RunShell("iconv -f UTF-16LE -t UTF-8 " + q +
                             " | wc -l"))  // every line but the last ends in CR LF: wc counts LFs
      << "CR LF between lines, none after the last";
  const auto golden =
      vxtest::ReadFileBytes(vxtest::SourceDir() + "/engine/VM/tests/golden/hv2012_full_v2.xml");
  const std::string stem = file.substr(file.size() - 40, 36);
  // The machine GUID names the file and fills both identifiers.
  EXPECT_EQ(Query(file,
                  "stem text:properties/global_id text:settings/global/logical_id "
                  "text:properties/name text:settings/memory/bank/size "
                  "text:settings/processors/count masked"),
            stem + "\n" + stem + "\n" + stem + "\nOffice\n2048\n2\n" +
                std::string(golden.begin(), golden.end()));
}

// Each save runs the serializer anew over the same objects: the second
// document equals the first but for the random instance, channel and VPCI
// GUIDs, and the manifest keeps one item per declaration instead of
// growing by the first run's.
TEST_F(Hv2012, SavingTwiceGivesTheSameDocumentAndManifest) {
  VX_NEED_TOOLS("python3");
  ASSERT_NO_FATAL_FAILURE(AddEveryKindOfDevice());
  std::string answers[2];
  for (std::string& answer : answers) {
    vxtest::TempDir folder;
    ASSERT_EQ(machine->Save(folder.path().c_str()), VM_OK);
    std::string file(4096, '\0');
    file.resize(machine->GetRootFilePath(folder.path().c_str(), file.data()));
    answer = Query(file, "text:manifest/size count:manifest/* masked");
  }
  EXPECT_EQ(answers[0].substr(0, answers[0].find("\n<")), "14\n16")
      << "14 items (11 integration devices, two adapters, the SCSI controller), size and version";
  EXPECT_EQ(answers[1], answers[0]);
}

TEST_F(Hv2012, Version1WritesControllerVersionsInsteadOfVdevVersions) {
  VX_NEED_TOOLS("python3");
  ASSERT_EQ(SetVersion(1), VM_OK);
  uint32_t ide = 0;
  ASSERT_EQ(Add(0, DeviceType::ideController, nullptr, &ide), VM_OK);
  ASSERT_EQ(Add(ide, DeviceType::hardDisk, "a.vhd"), VM_OK);
  ASSERT_EQ(Add(0, DeviceType::floppy, "b.vfd"), VM_OK);
  ASSERT_EQ(Add(0, DeviceType::scsiController), VM_OK);
  const int before = log.messages;
  ASSERT_EQ(machine->Save(dir.path().c_str()), VM_OK);
  EXPECT_GE(log.messages - before, 1) << "the SCSI controller's missing version is noted";
  const std::string ideName = "_83f8638b-8dca-4152-9eda-2ca8b33039b4_";
  const std::string floppyName = "_8f0d2762-0b00-4e04-af4f-19010527cb93_";
  // The SCSI element (first in the file) is named by the instance of the
  // last manifest item, a "Synthetic SCSI Controller".
  const std::string items =
      Query(RootFile(), "text:" + ideName + "/version text:" + ideName +
                            "/VDEVVersion text:" + floppyName + "/version text:" + floppyName +
                            "/controller0/drive0/type child:1:version "
                            "child:1:VDEVVersion tags:./*[1] declared vdevs");
  const std::string head =
      "5\n<unset>\n1\nVFD\n<unset>\n<unset>\nVDEVVersion version controller0 "
      "ChannelInstanceGuid\nTrue\n";
  EXPECT_EQ(items.substr(0, head.size()), head);
  const std::string scsiItem = "Synthetic SCSI Controller=G\n";
  ASSERT_GE(items.size(), scsiItem.size());
  EXPECT_EQ(items.substr(items.size() - scsiItem.size()), scsiItem) << items;
}

// A drive hung directly at the top level has no place in the document:
// wherever it sits among the other devices, the save fails and says so
// (it is never left out of the file without a word).
TEST_F(Hv2012, ADriveAtTheTopLevelFailsTheSave) {
  for (bool first : {true, false}) {
    machine->Release();
    Make(&files);
    ASSERT_EQ(SetVersion(2), VM_OK);
    if (!first) {
      ASSERT_EQ(Add(0, DeviceType::ideController), VM_OK);
    }
    ASSERT_EQ(Add(0, DeviceType::hardDisk, "x.vhd"), VM_OK);
    if (first) {
      ASSERT_EQ(Add(0, DeviceType::networkAdapter), VM_OK);
    }
    vxtest::TempDir folder;
    const int before = log.messages;
    EXPECT_EQ(machine->Save(folder.path().c_str()), VM_E_INVALID) << first;
    EXPECT_GE(log.messages - before, 1) << "\"Unexpected device type\"";
    std::string file(4096, '\0');
    file.resize(machine->GetRootFilePath(folder.path().c_str(), file.data()));
    EXPECT_TRUE(vxtest::ReadFileBytes(file).empty()) << "no configuration file";
  }
}

// Controller and drive items are named by one digit: ten fit, an eleventh
// would share the bare name "controller" with the ones after it, so the
// save refuses it.
TEST_F(Hv2012, AnEleventhControllerOfAKindFailsTheSave) {
  for (int count : {10, 11}) {
    machine->Release();
    Make(&files);
    ASSERT_EQ(SetVersion(2), VM_OK);
    for (int i = 0; i < count; ++i) ASSERT_EQ(Add(0, DeviceType::ideController), VM_OK);
    vxtest::TempDir folder;
    EXPECT_EQ(machine->Save(folder.path().c_str()), count == 10 ? VM_OK : VM_E_DEVICE_LIMIT);
  }
}

TEST_F(Hv2012, AFolderThatCannotBeMadeFailsTheSaveWithoutAFile) {
  ASSERT_EQ(SetVersion(2), VM_OK);
  ASSERT_TRUE(vxtest::WriteFileBytes(dir.path() + "/Virtual Machines", std::string("in the way")));
  EXPECT_EQ(machine->Save(dir.path().c_str()), VM_E_FILE_FOLDER);
  EXPECT_EQ(Tree(), "f Virtual Machines\n");
}

// Caller text reaches the file escaped, and text no escape can carry is
// refused; a failed save keeps the file an earlier save wrote.
TEST_F(Hv2012, CallerTextIsEscapedAndAFailedSaveKeepsTheOldFile) {
  VX_NEED_TOOLS("python3", "xmllint");
  ReusingFiles reusing;
  machine->Release();
  Make(&reusing);
  ASSERT_EQ(SetVersion(3), VM_OK);
  const char* name = "Tom & Jerry <\"x\"> 'y'";
  const char* path = "C:\\a&b\\<disk>.vhd";
  ASSERT_EQ(machine->SetName(name), VM_OK);
  uint32_t scsi = 0;
  ASSERT_EQ(Add(0, DeviceType::scsiController, nullptr, &scsi), VM_OK);
  ASSERT_EQ(Add(scsi, DeviceType::hardDisk, path), VM_OK);
  ASSERT_EQ(machine->Save(dir.path().c_str()), VM_OK);
  const std::string file = RootFile();
  int rc = -1;
  vxtest::RunShell("xmllint --noout " + vxtest::ShellQuote(file) + " 2>&1", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Query(file, "text:properties/name text:./*[1]/controller0/drive0/pathname"),
            std::string(name) + "\n" + path + "\n");

  const auto before = vxtest::ReadFileBytes(file);
  ASSERT_EQ(machine->Save(dir.path().c_str()), VM_OK) << "the same folder again";
  EXPECT_EQ(vxtest::ReadFileBytes(file).size(), before.size()) << "the same file rewritten";
  const auto saved = vxtest::ReadFileBytes(file);
  EXPECT_EQ(machine->SetName("bell\x07"), VM_E_INVALID);
  EXPECT_EQ(vxtest::ReadFileBytes(file), saved) << "the previous configuration stays";
  EXPECT_EQ(Tree(),
            "d Snapshots\nd Virtual Hard Disks\nd Virtual Machines\nf Virtual Machines/G.xml\n")
      << "and nothing beside it";
}

// Memory that runs out at any allocation of a save fails the save with a
// code, leaks nothing (the fixture counts every block at the end), and
// leaves the machine able to save afterwards.
TEST_F(Hv2012, MemoryRunningOutAnywhereInASaveFailsCleanly) {
  ReusingFiles reusing;
  machine->Release();
  Make(&reusing);
  ASSERT_EQ(SetVersion(2), VM_OK);
  uint32_t ide = 0, scsi = 0;
  ASSERT_EQ(Add(0, DeviceType::ideController, nullptr, &ide), VM_OK);
  ASSERT_EQ(Add(ide, DeviceType::hardDisk, "a.vhd"), VM_OK);
  ASSERT_EQ(Add(0, DeviceType::floppy, "b.vfd"), VM_OK);
  ASSERT_EQ(Add(0, DeviceType::scsiController, nullptr, &scsi), VM_OK);
  ASSERT_EQ(Add(scsi, DeviceType::cdrom, "c.iso"), VM_OK);
  ASSERT_EQ(Add(0, DeviceType::networkAdapter), VM_OK);
  // What a machine holds after a save: the leaves' texts, the device
  // elements and the manifest items. A failed save may hold less (it
  // clears what it built), never more.
  ASSERT_EQ(machine->Save(dir.path().c_str()), VM_OK);
  const int64_t steady = mem.live;
  uint32_t rc = VM_OK;
  int failures = 0;
  for (uint64_t n = 1;; ++n) {
    mem.failAt = mem.calls + n;
    rc = machine->Save(dir.path().c_str());
    mem.failAt = 0;
    ASSERT_LE(mem.live, steady) << "allocation " << n;
    if (rc == VM_OK) break;
    ++failures;
  }
  EXPECT_GT(failures, 100);
  const auto saved = vxtest::ReadFileBytes(RootFile());
  ASSERT_EQ(machine->Save(dir.path().c_str()), VM_OK);
  EXPECT_EQ(vxtest::ReadFileBytes(RootFile()).size(), saved.size());
}

}  // namespace
