// SPDX-License-Identifier: GPL-2.0-or-later
// Location texts, partition locators and how a location resolves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archdb_fixture.h"
#include "engine/api/actblocks_backup.h"
#include "engine/api/objid.h"
#include "engine/archdb/filer.h"
#include "engine/archtable/srcdesc.h"
#include "engine/base/handles.h"
#include "engine/stub1/tests/model_fixture.h"
#include "prim/byteorder.h"

using namespace ArchiveDirectory;
using archtest::ArchDbTest;

TEST(Location, SkipLocationPrefix) {
  struct Case {
    const char* text;
    const char* rest;
  } cases[] = {
      {"omvl://hard0/partstart2048/dir/sub", "dir/sub"},
      {"omvl://hard0/", ""},
      {"omvl://hard0/diskmbrid5/primary1", ""},  // no slash after the element
      {"omvl://hard0/logical2\\x", "x"},
      {"file:///a/b", "/a/b"},
      {"bk://archive_db", "archive_db"},
      {"search://archive_db", "archive_db"},
      {"no scheme", ""},
      {"c:", ""},  // never past the end
  };
  for (const Case& c : cases) EXPECT_STREQ(SkipLocationPrefix(c.text), c.rest) << c.text;
  char out[32];
  // The result leaves out the terminating zero: 9 characters of scheme and 10 of folder name.
  EXPECT_EQ(get_default_arcDB_location(out), 19);
  EXPECT_STREQ(out, "search://archive_db");
  EXPECT_TRUE(IsPrefixSearch("SEARCH://x"));
  EXPECT_TRUE(IsPrefixMounted("file://x"));
  EXPECT_FALSE(IsPrefixMounted("bk://x"));
}

// The last element names the partition in one of three ways: primary3 gives number 3 with flags 1,
// logical5 gives number 5 with flags 0, and partstart409640 leaves the number 0, sets flags 8 and
// fills the start sector. Before it may stand one decimal MBR identifier or four decimal GUID
// words. A malformed number in any element refuses the whole locator.
TEST(Location, PartitionLocatorsParse) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t disk, mbr, part, flags;
    uint32_t guid[4];
    uint64_t start;
  } cases[] = {
      {"omvl://hard1/diskguid1.2.3.4/logical5/x", true, 1, 0, 5, 0, {1, 2, 3, 4}, 0},
      {"omvl://hard0/diskmbrid1234/partstart409640/arc", true, 0, 1234, 0, 8, {}, 409640},
      {"omvl://hard2/diskmbrid7/primary3/", true, 2, 7, 3, 1, {}, 0},
      {"omvl://hard0/diskmbridabc/primary1/", false, 0, 0, 0, 0, {}, 0},
      {"omvl://hard0/diskmbrid99999999999/primary1/", false, 0, 0, 0, 0, {}, 0},  // too big
      {"omvl://hard0/diskguid1.2.3/primary1/", false, 0, 0, 0, 0, {}, 0},
      {"omvl://hard0/partstart-5/", false, 0, 0, 0, 0, {}, 0},
      {"omvl://hardx/primary1/", false, 0, 0, 0, 0, {}, 0},
      {"file:///x", false, 0, 0, 0, 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CFiler filer;
    filer.setLocation(c.text, true);  // no manager: nothing is resolved
    ObjID_tag id{};
    ASSERT_EQ(filer.GetObjId(id), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(uint32_t(id.objType), 6u);
    EXPECT_EQ(uint32_t(id.diskNumber), c.disk);
    EXPECT_EQ(uint32_t(id.mbrId), c.mbr);
    EXPECT_EQ(uint32_t(id.partNumber), c.part);
    EXPECT_EQ(uint32_t(id.partFlags), c.flags);
    EXPECT_EQ(id.GetPartStart(), c.start);
    const auto* g = reinterpret_cast<const uint8_t*>(&id.diskGuid);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(le::get<uint32_t>(g + 4 * i), c.guid[i]);
  }
}

// setName keeps what follows the last slash or backslash and lower-cases it. If nothing remains,
// as with dir/, or the pointer is null, the default archive.dir is taken.
TEST(Location, NamesAndPaths) {
  struct NameCase {
    const char* given;
    const char* name;
  } names[] = {{"ArcDir", "arcdir"},
               {"a/b\\C", "c"},
               {"dir/", "archive.dir"},
               {"", "archive.dir"},
               {nullptr, "archive.dir"}};
  for (const NameCase& c : names) {
    CFiler filer;
    filer.setName(c.given);
    EXPECT_STREQ(filer.getName(), c.name) << (c.given ? c.given : "null");
  }
  // A name that is too long gives way to the default as a whole; it is not cut to fit.
  CFiler longName;
  longName.setName(std::string(600, 'n').c_str());
  EXPECT_STREQ(longName.getName(), "archive.dir");

  struct PathCase {
    const char* location;
    const char* path;
    bool root;
  } paths[] = {
      {"omvl://hard0/primary1/", "/arcdir", true},
      {"omvl://hard0/partstart63/a\\b", "/a/b/arcdir", false},
      {"bk://archive_db", "/archive_db/arcdir", false},
      {"bk:///archive_db/", "/archive_db/arcdir", false},
      {"file://./", "./arcdir", true},
      {"file://", "arcdir", true},
      {"file:///v/db", "/v/db/arcdir", false},
  };
  for (const PathCase& c : paths) {
    CFiler filer;
    filer.setLocation(c.location, true);
    filer.setName("arcdir");
    char out[kFilerTextRoom];
    EXPECT_STREQ(filer.GetFilePath(out), c.path) << c.location;
    EXPECT_EQ(filer.IsRootLocation(), c.root) << c.location;
  }
  // The location itself has 598 characters, which setLocation still accepts. The path is what
  // grows too long: 591 for the folder, a slash and the 23 of the name make 615. The result is
  // empty because a cut path could name another file.
  CFiler tooLong;
  tooLong.setLocation(("file:///" + std::string(590, 'p')).c_str(), true);
  tooLong.setName("arcdir-with-a-long-name");
  char out[kFilerTextRoom];
  EXPECT_STREQ(tooLong.GetFilePath(out), "") << "a path that would reach 600 characters";
}

TEST(Location, ConvertPathToAbsolute) {
  char out[800];
  // Success returns the length with the terminating zero, here 22 + 1 = 23, unlike
  // get_default_arcDB_location. Failure returns 0.
  EXPECT_EQ(ConvertPathToAbsoluteOMVLPath(out, "bk://archive_db", "arcdir", nullptr),
            static_cast<int>(std::strlen("bk://archive_db/arcdir") + 1));
  EXPECT_STREQ(out, "bk://archive_db/arcdir");
  EXPECT_EQ(ConvertPathToAbsoluteOMVLPath(out, "file:///host/path", "arcdir", nullptr), 0);
  EXPECT_EQ(ConvertPathToAbsoluteOMVLPath(out, "search://archive_db", "arcdir", nullptr), 0);
  EXPECT_EQ(ConvertPathToAbsoluteOMVLPath(out, "bk://", "arcdir", nullptr), 0);
  // The joined text would take 782 characters and a zero, which the 800 bytes of out could hold,
  // so the refusal comes from a limit of the function and not from this buffer.
  EXPECT_EQ(ConvertPathToAbsoluteOMVLPath(out, ("bk://" + std::string(770, 'x')).c_str(), "arcdir",
                                          nullptr),
            0);
}

class LocatorTest : public vxtest::ModelTest {};

TEST_F(LocatorTest, LocatorRoundTripsThroughThePartition) {
  UseImages({1234});
  CDisk* disk = AddDisk(0, DISK_STYLE_MBR, 0);
  AddPrimary(disk, 0x07, 63, 409639);
  // The locator must name the second partition, so a match on the disk alone would not do: its
  // start sector, 409640, tells it from the first.
  CPartition* second = AddPrimary(disk, 0x07, 409640, 819199);

  char text[kFilerTextRoom];
  ASSERT_GT(FormatOMVLPath(second, text, "arc"), 0);
  EXPECT_STREQ(text, "omvl://hard0/diskmbrid1234/partstart409640/arc");
  // A drive letter, a colon and a leading slash or backslash are dropped, since the locator
  // supplies its own slash before the path.
  for (const char* path : {"/arc", "\\arc", ":/arc", "c:\\arc"}) {
    FormatOMVLPath(second, text, path);
    EXPECT_STREQ(text, "omvl://hard0/diskmbrid1234/partstart409640/arc") << path;
  }
  FormatOMVLPath(second, text, "a\\b/c");
  EXPECT_STREQ(text, "omvl://hard0/diskmbrid1234/partstart409640/a/b/c");
  EXPECT_EQ(FormatOMVLPath(nullptr, text, "arc"), 0);

  // The locator names the same partition again, resolved or not.
  for (bool resolved : {true, false}) {
    CFiler filer;
    filer.setLocation("omvl://hard0/diskmbrid1234/partstart409640/arc", resolved);
    EXPECT_EQ(filer.GetVolume(), second);
    EXPECT_STREQ(filer.getLocation(), "omvl://hard0/diskmbrid1234/partstart409640/arc");
  }
  // A locator of no partition of the model resolves to nothing.
  CFiler none;
  none.setLocation("omvl://hard0/diskmbrid1234/partstart12345/arc", false);
  EXPECT_EQ(none.GetVolume(), nullptr);
}

// On a GPT disk the diskguid element stands where an MBR disk has diskmbrid. Reading the text back
// must lead to the same partition, so the four words have to be written and parsed in the same
// order.
TEST_F(LocatorTest, DiskGuidLocators) {
  CDisk* disk = AddDisk(1, DISK_STYLE_GPT);
  const _GUID guid = vxtest::GuidOfWords(1, 2, 3, 4);
  disk->SetDiskGUID(&guid);
  CPartition* part = AddPrimary(disk, 1, 2048, 4095);
  char text[kFilerTextRoom];
  ASSERT_GT(FormatOMVLPath(part, text, "x"), 0);
  EXPECT_STREQ(text, "omvl://hard1/diskguid1.2.3.4/partstart2048/x");
  CFiler filer;
  filer.setLocation(text, true);
  EXPECT_EQ(filer.GetVolume(), part);
}

TEST_F(ArchDbTest, FormatLocationByPartitionKind) {
  auto* bk = AddPart(disk_, 8192, 16383, FS_BACKUP_KIST);
  bk->SetBackupKist(true);
  auto* hidden = AddPart(disk_, 20480, 40959);  // not mounted
  struct Case {
    CPartition* part;
    std::string expected;
  } cases[] = {
      {part_, "file://" + vol_.path() + "/archive_db"},
      {bk, "bk://archive_db"},
      {nullptr, "search://archive_db"},
  };
  for (const Case& c : cases) {
    CFiler filer;
    filer.setLocation("search://archive_db", false);
    ASSERT_TRUE(filer.FormatLocation(c.part));
    EXPECT_EQ(std::string(filer.getLocation()), c.expected);
  }
  CFiler unmounted;
  unmounted.setLocation("search://archive_db", false);
  ASSERT_TRUE(unmounted.FormatLocation(hidden));
  EXPECT_STREQ(unmounted.getLocation(), "omvl://hard0/partstart20480/archive_db");

  // A host path that already lies below the mount path is kept.
  CFiler kept;
  kept.setLocation(HostLocation("deep/er").c_str(), false);
  EXPECT_EQ(std::string(kept.getLocation()), HostLocation("deep/er"));
  EXPECT_EQ(kept.GetVolume(), part_);
}

// The longest location accepted has 599 characters. One more empties the location, keeping neither
// the earlier value nor a cut one, and logs a message.
TEST_F(ArchDbTest, SetLocationLimitsAndMessages) {
  CFiler filer;
  const std::string base = HostLocation("d");
  const std::string fits = base + std::string(599 - base.size(), 'a');
  filer.setLocation(fits.c_str(), true);
  EXPECT_EQ(std::string(filer.getLocation()), fits);
  const std::string over = fits + "a";
  filer.setLocation(over.c_str(), true);
  EXPECT_STREQ(filer.getLocation(), "");
  EXPECT_NE(EngineLog().find("Archive DB failed to set location due to buffer overflow"),
            std::string::npos);
  filer.setLocation("SEARCH://Archive_DB", false);
  EXPECT_STREQ(filer.getLocation(), "search://Archive_DB") << "the scheme only is lower-cased";
}

// OMVLObjID gives null while the block names no target. Once the handle is set it gives a
// partition identifier, whose start of 2048 is that of part_.
TEST_F(ArchDbTest, BackupBlockAndReferenceNameTheirVolume) {
  _BACKUP_INFO block{};
  CBackupInfoHelper helper(&block);
  EXPECT_EQ(helper.OMVLObjID(), nullptr) << "no target at all";
  block.targetPartHandle = HandleOf(part_);
  ObjID_tag* id = helper.OMVLObjID();
  ASSERT_NE(id, nullptr);
  EXPECT_TRUE(CObjIdHelper(id).IsPartition());
  EXPECT_EQ(id->GetPartStart(), 2048u);
  EXPECT_FALSE(helper.FlagBurnToCD());
  block.flags = BACKUP_BURN;
  block.burner = 1;
  block.burnerId = 2;
  char path[64];
  EXPECT_TRUE(helper.FlagBurnToCD());
  // The path is built from burner and burnerId, 1 and 2 here, and the length returned leaves out
  // the terminating zero.
  EXPECT_EQ(helper.OBRPath(path, sizeof path), 20);
  EXPECT_STREQ(path, "obr://drive1.burner2");
  EXPECT_EQ(CBackupInfoHelper(nullptr).OMVLObjID(), nullptr);

  // A reference: its fourth byte says "inside a volume", its identifier
  // follows the first four bytes.
  uint8_t ref[200] = {};
  ref[3] = 3;
  std::memcpy(ref + 4, id, sizeof *id);
  CImgRefHelper refHelper(reinterpret_cast<polder::imgref_*>(ref));
  EXPECT_TRUE(refHelper.IsOMVL());
  EXPECT_EQ(std::memcmp(refHelper.OMVLObjID(), id, sizeof *id), 0);
  // The identifier bytes stay in place, so this shows that the fourth byte alone decides.
  ref[3] = 1;
  EXPECT_FALSE(refHelper.IsOMVL());
  EXPECT_FALSE(CImgRefHelper(nullptr).IsOMVL());
}
