// SPDX-License-Identifier: GPL-2.0-or-later
// The parts of an archive's boot test that need no archive: the devices
// of the test machine and its description, read back by offset as the
// configuration writer's record lays it out; the hypervisor words, guest
// codes and firmware by Windows version; the action list names a request
// may give; and the removal of an earlier test's folder, which takes only
// what a boot test writes and never follows a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdrive.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_boottest.h"
#include "prim/byteorder.h"
#include "testsupport/tempdir.h"

namespace vdboottestparts_test {
namespace {

namespace fs = std::filesystem;
using namespace VD_ArcSupp;

// Both flags sit above the version class and are ORed into one word, so a 64-bit class 8 is
// 0x10000 | 0x40000 | 8 = 0x50008. The functions under test have to split the class from the flags
// again.
constexpr uint32_t kWin64 = 0x40000, kProbed = 0x10000;

// One device record as the description holds it.
struct Device {
  // The order is that of the bytes in the record, with `third` ahead of `second`. At fills the
  // struct by position, so reordering these fields would silently swap values.
  uint32_t type, first, third, second, text;
  uint64_t size;
};
// Reads the first 28 bytes at `p`: five 32-bit words, then the 64-bit size at offset 20. Records
// lie 44 bytes apart, and the remaining 16 bytes are not looked at.
Device At(const uint8_t* p) {
  return {le::u32(p),      le::u32(p + 4),  le::u32(p + 8),
          le::u32(p + 12), le::u32(p + 16), le::u64(p + 20)};
}

TEST(VdBootTestDevices, EachTypeKeepsTheValuesItsRecordCarries) {
  // `second` marks the types that keep the argument 22. `disk` marks the one that also keeps the
  // capacity, the path and a file index. For the others those arguments have to be dropped,
  // leaving zeros and a null text.
  struct Case {
    uint32_t type;
    bool second, disk;
  };
  const Case cases[] = {{VDDEV_IDE, false, false},    {VDDEV_PROCESSOR, true, false},
                        {VDDEV_MEMORY, true, false},  {VDDEV_NETWORK, true, false},
                        {VDDEV_HARDDISK, true, true}, {VDDEV_SCSI, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    PtrsList<VM_DEVICE> list;
    // Starting at 5 and not at 0 tells an assigned index from the zero a device without a file
    // holds.
    uint32_t counter = 5;
    ASSERT_TRUE(
        VD_ArcSupp_AddVmDeviceToList(&list, c.type, 11, 22, 333, "/a/hdd-0.vmdk", &counter, 44));
    ASSERT_EQ(list.getCount(), 1u);
    const VM_DEVICE& d = *list.begin();
    EXPECT_EQ(uint32_t{d.record->type}, c.type);
    EXPECT_EQ(uint32_t{d.record->subtype}, 11u);
    EXPECT_EQ(uint32_t{d.record->parent}, 44u);
    EXPECT_EQ(uint32_t{d.record->value}, c.second ? 22u : 0u);
    EXPECT_EQ(uint64_t{d.record->capacity}, c.disk ? 333u : 0u);
    EXPECT_EQ(uint32_t{d.record->fileIndex}, c.disk ? 5u : 0u);
    // A disk takes the counter's value from before the step: it stores 5 and leaves 6 for the next
    // disk. Other types must not use up an index.
    EXPECT_EQ(counter, c.disk ? 6u : 5u);
    EXPECT_EQ(d.text != nullptr, c.disk);
    if (c.disk) {
      EXPECT_STREQ(d.text.get(), "/a/hdd-0.vmdk");
    }
  }
}

TEST(VdBootTestDevices, HypervisorWordsAndGuestCodes) {
  VDBootTestWords w;
  ASSERT_TRUE(VD_ArcSupp_BootTestWords(VD_CONTAINER_VMDK, &w));
  EXPECT_EQ(w.target, 1u);
  EXPECT_EQ(w.version, 7u);
  EXPECT_EQ(w.format, 1u);
  // Both formats share one set of words. `w` still holds the VMDK values 1, 7 and 1 on the first
  // pass, so a call that returned true without filling it would show.
  for (uint32_t type : {uint32_t{VD_CONTAINER_VHD}, uint32_t{VD_CONTAINER_VHDX}}) {
    ASSERT_TRUE(VD_ArcSupp_BootTestWords(type, &w));
    EXPECT_EQ(w.target, 512u);
    EXPECT_EQ(w.version, 2u);
    EXPECT_EQ(w.format, 64u);
  }
  for (uint32_t type : {0u, 2u, 5u, 6u, 7u, 9u, 33u})
    EXPECT_FALSE(VD_ArcSupp_BootTestWords(type, &w)) << type;

  struct Guest {
    uint32_t versionClass, code32, code64;
  };
  // From class 5 to 11 the 64-bit code is twice the 32-bit one, while class 4 has a single code
  // for both. Classes 12 and 3 lie outside the run from 4 to 11 and get the pair of class 11, so
  // an unlisted class falls back to the newest codes whether it is higher or lower.
  const Guest guests[] = {{4, 1, 1},
                          {5, 4, 8},
                          {6, 16, 32},
                          {7, 64, 128},
                          {8, 1024, 2048},
                          {9, 8192, 16384},
                          {10, 65536, 131072},
                          {11, 524288, 1048576},
                          {12, 524288, 1048576},
                          {3, 524288, 1048576}};
  for (const Guest& g : guests) {
    // The probed flag must not disturb the lookup: 0x10006 gives 16, and with the 64-bit flag
    // 0x50006 gives 32.
    EXPECT_EQ(VD_ArcSupp_BootTestGuestCode(kProbed | g.versionClass), g.code32) << g.versionClass;
    EXPECT_EQ(VD_ArcSupp_BootTestGuestCode(kProbed | kWin64 | g.versionClass), g.code64)
        << g.versionClass;
  }
}

TEST(VdBootTestDevices, UefiOnlyForAUefiDiskAndANewEnoughSystem) {
  struct Case {
    bool disk;
    uint32_t word;
    bool uefi;
  };
  // Class 8 is the boundary: it needs the 64-bit flag, class 9 passes without it, and class 7
  // fails even with it. A disk that is not UEFI gives false whatever the system.
  const Case cases[] = {
      {true, 8 | kWin64, true},   {true, 8, false},          {true, 9, true},
      {true, 11, true},           {true, 7 | kWin64, false}, {false, 11 | kWin64, false},
      {false, 8 | kWin64, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VD_ArcSupp_BootTestUefi(c.disk, kProbed | c.word), c.uefi) << c.word << c.disk;
}

// The whole description of two disks, read by offset from its head.
TEST(VdBootTestDevices, TheMachineDescriptionListsItsDevicesTextsAndName) {
  struct Case {
    uint32_t word;
    uint32_t memory, network;
  };
  for (const Case& c : {Case{kProbed | 6, 512, 8}, Case{kProbed | 7, 1024, 4}}) {
    SCOPED_TRACE(c.word);
    PtrsList<VM_DEVICE> list;
    // The paths are deliberately not in name order: hdd-1 stands first and must stay first, paired
    // with size 100, which shows that the caller's order is kept.
    const std::vector<std::string> paths = {"/x/BootTest/hdd-1.vhdx", "/x/BootTest/hdd-0.vhdx"};
    // A third path without a size is left out.
    std::vector<std::string> more = paths;
    more.push_back("/x/unpaired");
    ASSERT_TRUE(VD_ArcSupp_BootTestDevices(&list, VD_CONTAINER_VHDX, c.word, more, {100, 200}));
    const std::vector<uint8_t> m = VD_ArcSupp_BootTestMachine(list, 16, true);
    // Each text takes a 4-byte length, its characters and a zero, hence the 5. Both paths have 22
    // characters, so the table is 27 + 27 = 54 bytes.
    const size_t texts = paths[0].size() + 5 + paths[1].size() + 5;
    // The total is 264 bytes of records, 54 of texts, 8 for the name and 30 more: the 28-byte
    // head, one byte between the texts and the name, and the closing zero. That makes 356.
    ASSERT_EQ(m.size(), 44u * 6 + texts + 8 + 30);
    // The offsets stored in the head count from here, behind the head, and not from the start of
    // the buffer.
    const uint8_t* data = m.data() + 28;
    EXPECT_EQ(le::u32(m.data()), 16u);
    EXPECT_EQ(le::u32(m.data() + 4), 1u);  // UEFI
    EXPECT_EQ(le::u32(m.data() + 8), 6u);
    EXPECT_EQ(le::u32(m.data() + 12), 0u);
    EXPECT_EQ(le::u32(m.data() + 16), 2u);
    EXPECT_EQ(le::u32(m.data() + 20), 44u * 6);
    // The name begins at 264 + 54 + 1 = 319, one byte past the text table.
    EXPECT_EQ(le::u32(m.data() + 24), 44u * 6 + texts + 1);
    const Device ide = At(data), d0 = At(data + 44), d1 = At(data + 88), cpu = At(data + 132),
                 mem = At(data + 176), net = At(data + 220);
    EXPECT_EQ(ide.type, 4u);
    EXPECT_EQ(ide.first, 1u);
    EXPECT_EQ(ide.second, 0u);
    EXPECT_EQ(ide.third, 0xFFFFFFFFu);
    for (const Device& d : {d0, d1}) {
      EXPECT_EQ(d.type, 128u);
      EXPECT_EQ(d.first, 0u);
      EXPECT_EQ(d.second, uint32_t{VD_CONTAINER_VHDX});
      // Zero is also the position of the IDE record in the list, whereas the IDE and processor
      // records hold all ones here.
      EXPECT_EQ(d.third, 0u);
    }
    EXPECT_EQ(d0.size, 100u);
    EXPECT_EQ(d1.size, 200u);
    // This is an index into the text table and not a byte offset: the second disk holds 1,
    // although its text starts 27 bytes in.
    EXPECT_EQ(d0.text, 0u);
    EXPECT_EQ(d1.text, 1u);
    EXPECT_EQ(cpu.type, 1u);
    EXPECT_EQ(cpu.first, 1u);
    EXPECT_EQ(cpu.second, 1u);
    EXPECT_EQ(cpu.third, 0xFFFFFFFFu);
    EXPECT_EQ(mem.type, 2u);
    EXPECT_EQ(mem.first, 0u);
    EXPECT_EQ(mem.second, c.memory);
    EXPECT_EQ(net.type, 32u);
    EXPECT_EQ(net.first, c.network);
    EXPECT_EQ(net.second, 1u);
    // The text table: a length counting the zero, the bytes.
    const uint8_t* t = data + 44 * 6;
    for (const std::string& p : paths) {
      ASSERT_EQ(le::u32(t), p.size() + 1);
      // The string is built up to the first zero byte, so this also proves that the terminator is
      // where the length says.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(t + 4)), p);
      t += 4 + p.size() + 1;
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data + le::u32(m.data() + 24))),
              "BootTest");
    EXPECT_EQ(m.back(), 0);
  }
}

TEST(VdBootTestActionList, OnlyAPlainFileNameBesideTheEnginesOwnActionFile) {
  t_Layout* layout = EngineSettings::GetLayout();
  char saved[sizeof layout->p2vConfigurationFilePath];
  // The layout belongs to the engine's settings and outlives this test, so the whole array is
  // saved here and put back at the end. The checks in between are EXPECT and not ASSERT, because
  // an early return would skip the restore.
  std::memcpy(saved, layout->p2vConfigurationFilePath, sizeof saved);
  std::snprintf(layout->p2vConfigurationFilePath, sizeof saved, "%s",
                "/opt/engine/conf/viewlog.dat");
  struct Case {
    const char* name;
    const char* path;  // null: refused
  };
  // An empty name selects the default BootTest.xml. A plain name replaces the last part of the
  // configured path, so viewlog.dat becomes Mine.xml in the same folder. Separators of either
  // kind, a colon and the dot names are refused.
  const Case cases[] = {
      {"", "/opt/engine/conf/BootTest.xml"},
      {"Mine.xml", "/opt/engine/conf/Mine.xml"},
      {"../Mine.xml", nullptr},
      {"/etc/passwd", nullptr},
      {"sub\\x.xml", nullptr},
      {"..", nullptr},
      {".", nullptr},
      {"a:b.xml", nullptr},
  };
  for (const Case& c : cases) {
    // A new string for each case keeps an earlier result from passing for this one.
    std::string path;
    EXPECT_EQ(VD_ArcSupp_BootTestActionList(c.name, &path), c.path != nullptr) << c.name;
    if (c.path) {
      EXPECT_EQ(path, c.path) << c.name;
    }
  }
  std::memcpy(layout->p2vConfigurationFilePath, saved, sizeof saved);
}

// The temporary stream is closed at the end of the statement, so the file is complete on return.
// The parent folder must exist, since a failed open is not reported.
void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// What an earlier test left goes; what anyone else put there stays, and
// nothing is reached through a link.
TEST(VdBootTestFolder, OnlyWhatABootTestWritesGoesAndLinksAreNotFollowed) {
  vxtest::TempDir dir;
  const std::string outside = dir / "outside", folder = dir / "BootTest";
  fs::create_directories(outside);
  fs::create_directories(folder + "/Virtual Machines");
  fs::create_directories(folder + "/Snapshots");
  // The same name is used inside the test folder and outside it, so only the way it is reached
  // decides whether it may go.
  const char* guid = "0C5A7D1E-1B2C-4D3E-8F90-A1B2C3D4E5F6.xml";
  Write(outside + "/" + guid, "theirs");
  Write(outside + "/hdd-0.vmdk", "theirs");
  for (const char* own :
       {"hdd-0.vmdk", "hdd-1.vhdx", "BootTest.vmx", "BootTest.vmx.tmp", "BootTest.qfi"})
    Write(folder + "/" + own, "ours");
  Write(folder + "/Virtual Machines/" + guid, "ours");
  Write(folder + "/notes.txt", "the user's");
  // It has a disk's stem but not a disk's extension, so matching the start of the name alone would
  // delete it.
  Write(folder + "/hdd-0.txt", "the user's");
  fs::create_symlink(outside + "/hdd-0.vmdk", folder + "/hdd-2.vmdk");

  // False means that the folder still stands, not that nothing was done: the boot test's own files
  // are gone by now.
  EXPECT_FALSE(VD_ArcSupp_RemoveBootTestFolder(folder));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename());
  // A directory iterator gives no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  // Both subfolders are gone too, the one emptied by the removal and the one that was empty from
  // the start.
  EXPECT_EQ(left, (std::vector<std::string>{"hdd-0.txt", "hdd-2.vmdk", "notes.txt"}));
  EXPECT_TRUE(fs::is_symlink(folder + "/hdd-2.vmdk"));
  EXPECT_TRUE(fs::exists(outside + "/hdd-0.vmdk"));

  // A link in the place of a writer's folder is not entered.
  fs::remove(folder + "/notes.txt");
  fs::remove(folder + "/hdd-0.txt");
  fs::remove(folder + "/hdd-2.vmdk");
  // The name is free only because the first removal took the real folder; otherwise creating the
  // link would throw.
  fs::create_directory_symlink(outside, folder + "/Virtual Machines");
  EXPECT_FALSE(VD_ArcSupp_RemoveBootTestFolder(folder));
  EXPECT_TRUE(fs::exists(outside + "/" + guid));
  // This removes the link itself and leaves its target alone.
  fs::remove(folder + "/Virtual Machines");

  // Emptied, the folder goes; a missing one counts as gone; a link in the
  // folder's own place is left.
  EXPECT_TRUE(VD_ArcSupp_RemoveBootTestFolder(folder));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(VD_ArcSupp_RemoveBootTestFolder(folder));
  // The target still holds hdd-0.vmdk, a name the removal takes in a real folder, so following the
  // link would destroy it.
  fs::create_directory_symlink(outside, folder);
  EXPECT_FALSE(VD_ArcSupp_RemoveBootTestFolder(folder));
  EXPECT_TRUE(fs::exists(outside + "/hdd-0.vmdk"));
}

TEST(VdBootTestFolder, AnExistingFolderServesALinkOrAFileDoesNot) {
  vxtest::TempDir dir;
  EXPECT_TRUE(VD_ArcSupp_MakeBootTestFolder(dir / "BootTest"));
  EXPECT_TRUE(VD_ArcSupp_MakeBootTestFolder(dir / "BootTest"));
  EXPECT_TRUE(fs::is_directory(dir / "BootTest"));
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "Linked");
  // The link leads to a real directory, so a check that follows links would accept it; the link
  // itself has to be examined.
  EXPECT_FALSE(VD_ArcSupp_MakeBootTestFolder(dir / "Linked"));
  Write(dir / "file", "x");
  EXPECT_FALSE(VD_ArcSupp_MakeBootTestFolder(dir / "file"));
}

}  // namespace
}  // namespace vdboottestparts_test
