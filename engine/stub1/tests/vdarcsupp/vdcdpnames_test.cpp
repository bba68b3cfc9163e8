// SPDX-License-Identifier: GPL-2.0-or-later
// The names of a continuous-increment task and the search for where its
// next run writes, over task folders the test lays out; the checks of the
// request that need no model.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_increment.h"
#include "engine/api/vdlocator.h"
#include "engine/stub1/tests/vdrive/vmdkchain.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_cdp.h"
#include "polder/cnafile.h"
#include "testsupport/command.h"
#include "testsupport/tempdir.h"

namespace vdcdpnames_test {
namespace {

using VD_ArcSupp::CdpSlots;
using VD_ArcSupp::CdpTaskNames;

// Lays out empty files and folders with shell commands and compares the paths the naming code
// formats, and the slots the search reports, with literal expectations. SetUp fills in the task,
// key and extension and derives the task folder from them; a search test then makes the slots on
// disk before it calls the search through storage_. Since touch leaves the containers empty, the
// search has to succeed on names alone. The tests after these use no folders: they pass volume
// names and zero-filled request blocks straight to the key and request checks.
class CdpNames : public ::testing::Test {
 protected:
  void SetUp() override {
    names_.task = "Daily";
    // The same key that the fallback without a volume name gives for disk 1 and start 2048, which
    // is 0x800.
    names_.key = "Part_1_0000000000000800";
    names_.ext = "vmdk";
    // This only forms the path; the folder itself does not exist until a test makes it.
    ASSERT_TRUE(names_.FormatTaskFolder(dir_.path().c_str(), &names_.folder));
    storage_.reset(CreateArcFile());
    ASSERT_TRUE(storage_);
  }
  // Makes the slot folders and files named, relative to the task folder.
  void Lay(const std::vector<std::string>& entries) {
    // The task folder is made even when the list is empty, so the empty case searches a folder
    // that exists.
    std::string c = "mkdir -p " + vxtest::ShellQuote(names_.folder);
    for (const std::string& e : entries) {
      const std::string p = vxtest::ShellQuote(names_.folder + "/" + e);
      // A trailing slash marks a folder. touch makes no parent folders, so "B000/" has to stand in
      // the list before the files inside it.
      c += e.back() == '/' ? " && mkdir -p " + p : " && touch " + p;
    }
    vxtest::ShOk(c);
  }
  std::string In(const std::string& name) const { return names_.folder + "/" + name; }

  // Members are destroyed in reverse order, so storage_ goes before dir_.
  vxtest::TempDir dir_;
  CdpTaskNames names_;
  std::unique_ptr<CNAFile> storage_;
};

TEST_F(CdpNames, NamesFollowTheTaskTheKeyAndTheNumbers) {
  std::string path;
  ASSERT_TRUE(names_.FormatSlotFolder(7, &path));
  EXPECT_EQ(path, In("B007"));
  ASSERT_TRUE(names_.FormatBase(7, &path));
  EXPECT_EQ(path, In("B007/Daily.Part_1_0000000000000800.b007.vmdk"));
  // Both numbers are padded to three digits: slot 7 gives b007 and increment 42 gives i042.
  ASSERT_TRUE(names_.FormatIncrement(7, 42, &path));
  EXPECT_EQ(path, In("B007/Daily.Part_1_0000000000000800.b007.i042.vmdk"));
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_CdpPendingPath(path),
            In("B007/Daily.Part_1_0000000000000800.b007.i042.pending.vmdk"));
}

TEST_F(CdpNames, ANameThatWouldBeCutIsRefused) {
  // The folder is 1011 characters long. "/B000" brings it to 1016, which is accepted; the base's
  // file name brings it to 1056 and the increment's to 1061, and both are refused.
  names_.folder = "/" + std::string(1010, 'a');
  std::string path = "kept";
  EXPECT_TRUE(names_.FormatSlotFolder(0, &path));
  EXPECT_FALSE(names_.FormatBase(0, &path));
  EXPECT_FALSE(names_.FormatIncrement(0, 0, &path));
  // Here the task name alone is too long, so even the short parent "/x" does not help.
  names_.task = std::string(1030, 'b');
  EXPECT_FALSE(names_.FormatTaskFolder("/x", &path));
}

struct SlotCase {
  const char* what;
  std::vector<std::string> entries;
  JRV_STATUS rc;
  bool slotFound;
  // Compared even when no slot is found, and then expected to be 0.
  uint32_t slot;
  bool baseFound;
  const char* parent;     // in the task folder; "" none
  const char* increment;  // in the task folder; "" none
  // The slot a new base would take: the one after the latest slot if that has its base, else the
  // latest slot itself. A complete B000 gives 1, and an empty B001 after it gives 1 as well.
  uint32_t newBase;
};

TEST_F(CdpNames, TheSearchFindsTheLatestSlotAndTheNextIncrement) {
  const std::string b0 = "B000/Daily.Part_1_0000000000000800.b000";
  const std::string b1 = "B001/Daily.Part_1_0000000000000800.b001";
  // The latest slot decides alone: with B000 complete and B001 empty the answer is slot 1 without
  // a base, parent or increment, and the search does not fall back on B000.
  const SlotCase cases[] = {
      {"an empty task folder", {}, JRV_OK, false, 0, false, "", "", 0},
      {"a base alone",
       {"B000/", b0 + ".vmdk"},
       JRV_OK,
       true,
       0,
       true,
       "B000/Daily.Part_1_0000000000000800.b000.vmdk",
       "B000/Daily.Part_1_0000000000000800.b000.i000.vmdk",
       1},
      {"a base and two increments",
       {"B000/", b0 + ".vmdk", b0 + ".i000.vmdk", b0 + ".i001.vmdk"},
       JRV_OK,
       true,
       0,
       true,
       "B000/Daily.Part_1_0000000000000800.b000.i001.vmdk",
       "B000/Daily.Part_1_0000000000000800.b000.i002.vmdk",
       1},
      {"a pending leftover is no increment",
       {"B000/", b0 + ".vmdk", b0 + ".i000.pending.vmdk"},
       JRV_OK,
       true,
       0,
       true,
       "B000/Daily.Part_1_0000000000000800.b000.vmdk",
       "B000/Daily.Part_1_0000000000000800.b000.i000.vmdk",
       1},
      {"a latest slot without its base",
       {"B000/", b0 + ".vmdk", b0 + ".i000.vmdk", "B001/"},
       JRV_OK,
       true,
       1,
       false,
       "",
       "",
       1},
      {"a later complete slot",
       {"B000/", b0 + ".vmdk", "B001/", b1 + ".vmdk"},
       JRV_OK,
       true,
       1,
       true,
       "B001/Daily.Part_1_0000000000000800.b001.vmdk",
       "B001/Daily.Part_1_0000000000000800.b001.i000.vmdk",
       2},
      {"another type's containers do not count",
       {"B000/", b0 + ".vhd"},
       JRV_OK,
       true,
       0,
       false,
       "",
       "",
       0},
  };
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the files of the case before would still be found, as the cases share one task
    // folder.
    vxtest::ShOk("rm -rf " + vxtest::ShellQuote(names_.folder));
    Lay(c.entries);
    CdpSlots slots;
    ASSERT_EQ(VD_ArcSupp::VD_ArcSupp_CdpFindSlots(storage_.get(), names_, &slots, nullptr), c.rc);
    EXPECT_EQ(slots.slotFound, c.slotFound);
    EXPECT_EQ(slots.slot, c.slot);
    EXPECT_EQ(slots.baseFound, c.baseFound);
    EXPECT_EQ(slots.parent, *c.parent ? In(c.parent) : "");
    EXPECT_EQ(slots.increment, *c.increment ? In(c.increment) : "");
    EXPECT_EQ(slots.NewBaseSlot(), c.newBase);
  }
}

TEST_F(CdpNames, AFullSlotOfIncrementsHasNoRoomLeft) {
  const std::string b = names_.folder + "/B000/Daily.Part_1_0000000000000800.b000";
  // seq writes the 1000 names i000 to i999, so every three-digit increment number is taken.
  vxtest::ShOk("mkdir -p " + vxtest::ShellQuote(names_.folder + "/B000") + " && cd " +
               vxtest::ShellQuote(names_.folder + "/B000") +
               " && touch Daily.Part_1_0000000000000800.b000.vmdk && seq -f "
               "'Daily.Part_1_0000000000000800.b000.i%03g.vmdk' 0 999 | xargs touch");
  CdpSlots slots;
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_CdpFindSlots(storage_.get(), names_, &slots, nullptr),
            JRV_E_NO_FREE_ENTRY);
  // One gap is the next increment.
  vxtest::ShOk("rm " + vxtest::ShellQuote(b + ".i999.vmdk"));
  // The highest increment left is i998, which becomes the parent, and i999 is free again.
  ASSERT_EQ(VD_ArcSupp::VD_ArcSupp_CdpFindSlots(storage_.get(), names_, &slots, nullptr), JRV_OK);
  EXPECT_EQ(slots.increment, b + ".i999.vmdk");
  EXPECT_EQ(slots.parent, b + ".i998.vmdk");
}

// The key runs from the first "{" to the last "}", so "{a}{b}" gives "a}{b". Missing, reversed or
// empty braces lead to the disk and start instead.
TEST(CdpKey, TheVolumeNameGivesTheKeyElseTheDiskAndStart) {
  struct Case {
    const char16_t* name;
    const char* key;
  } cases[] = {
      {u"\\\\?\\Volume{0fc63daf-8483-4772-8e79-3d69d8477de4}\\",
       "0fc63daf-8483-4772-8e79-3d69d8477de4"},
      {u"{a}{b}", "a}{b"},
      {nullptr, "Part_1_0000000000000800"},
      {u"", "Part_1_0000000000000800"},
      {u"no braces", "Part_1_0000000000000800"},
      {u"}{", "Part_1_0000000000000800"},
      {u"{}", "Part_1_0000000000000800"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_CdpKeyFromVolumeName(c.name, 1, 2048), c.key);
  // The start is padded to 16 hex digits and keeps its high bits, while the disk number is not
  // padded.
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_CdpKeyFromVolumeName(nullptr, 12, 0x123456789abcdefULL),
            "Part_12_0123456789abcdef");
}

// The list begins at byte 2676 and the smallest block has one byte of it. In 2677 bytes a list
// length of 1 fits, but 2 would end at 2678 and is refused.
TEST(CdpRequest, TheTaskNameAndListsAreCheckedAgainstTheBlock) {
  struct Case {
    const char* what;
    uint32_t length;
    const char* name;
    uint32_t maskLength;
    JRV_STATUS rc;
  } cases[] = {
      {"a whole block", 2677, "Daily", 1, JRV_OK},
      {"one byte short", 2676, "Daily", 0, JRV_E_PARAM_TOO_SMALL},
      {"an empty name", 2677, "", 0, JRV_E_BAD_PARAMETER},
      {"a name that leads up", 2677, "..", 0, JRV_E_BAD_PARAMETER},
      {"a name with a separator", 2677, "a/b", 0, JRV_E_BAD_PARAMETER},
      {"a name with a backslash", 2677, "a\\b", 0, JRV_E_BAD_PARAMETER},
      {"a list past the block", 2677, "Daily", 2, JRV_E_BAD_PARAMETER},
      {"a list that fits", 2680, "Daily", 4, JRV_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The zero fill ends the name and also makes the list's single byte in a 2677-byte block a
    // NUL, that is, an empty list.
    std::vector<uint8_t> b(c.length, 0);
    auto* r = reinterpret_cast<_MAKE_CDP_INCREMENT_INFO*>(b.data());
    std::strncpy(r->taskName, c.name, sizeof r->taskName - 1);
    r->excludeListLength = c.maskLength;
    // The fourth byte copied is the literal's own terminator, so the mask "a*" is followed by two
    // NULs.
    if (c.length == 2680) std::memcpy(b.data() + 2676, "a*\0", 4);
    VD_ArcSupp::CdpRequestView view;
    EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_CdpCheckTask(b.data(), c.length, &view), c.rc);
    if (c.rc == JRV_OK) {
      EXPECT_EQ(view.task, c.name);
      // An empty list is accepted but reported as a null pointer; only the 2680-byte block holds a
      // mask.
      EXPECT_EQ(view.masks != nullptr, c.length == 2680);
    }
  }
  VD_ArcSupp::CdpRequestView view;
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_CdpCheckTask(nullptr, 2677, &view), JRV_E_BAD_PARAMETER);
  // A list that does not end with its NUL inside the block.
  std::vector<uint8_t> b(2678, 0);
  auto* r = reinterpret_cast<_MAKE_CDP_INCREMENT_INFO*>(b.data());
  std::strncpy(r->taskName, "Daily", sizeof r->taskName - 1);
  // The length itself fits, 2676 + 2 = 2678, so the refusal comes from the missing NUL.
  r->excludeListLength = 2;
  b[2676] = 'a';
  b[2677] = 'b';
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_CdpCheckTask(b.data(), 2678, &view), JRV_E_BAD_PARAMETER);
}

TEST(CdpRequest, TheLocationAndTypeAreChecked) {
  struct Case {
    uint32_t kind;
    const char* path;
    uint32_t type;
    JRV_STATUS rc;
    const char* ext;
  } cases[] = {
      {VDL_FILE, "/t", 3, JRV_OK, "vmdk"},
      {VDL_FILE, "/t", 4, JRV_OK, "vhd"},
      {VDL_FILE, "/t", 5, JRV_OK, "hdd"},
      {VDL_FILE, "/t", 6, JRV_OK, "vdi"},
      {VDL_FILE, "/t", 8, JRV_OK, "vhdx"},
      {VDL_FILE, "/t", 7, JRV_E_BAD_PARAMETER, nullptr},
      {VDL_FILE, "/t", 0, JRV_E_BAD_PARAMETER, nullptr},
      {VDL_ESX, "/t", 3, JRV_E_BAD_PARAMETER, nullptr},
      {VDL_FILE, "", 3, JRV_E_BAD_PARAMETER, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.path + " " + std::to_string(c.type));
    auto r = std::make_unique<_MAKE_CDP_INCREMENT_INFO>();
    // The task name stays empty and the location is still accepted, so this check does not repeat
    // the one on the name.
    std::memset(r.get(), 0, sizeof *r);
    r->target.kind = c.kind;
    std::strncpy(r->target.file.path, c.path, sizeof r->target.file.path - 1);
    r->containerKind = c.type;
    VD_ArcSupp::CdpRequestView view;
    EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_CdpCheckLocation(r.get(), &view), c.rc);
    // The refused cases have no extension, and view.ext is not read for them.
    if (c.ext) {
      EXPECT_STREQ(view.ext, c.ext);
    }
  }
}

}  // namespace
}  // namespace vdcdpnames_test
