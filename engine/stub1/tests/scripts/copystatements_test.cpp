// SPDX-License-Identifier: GPL-2.0-or-later
// The disk copies (whole, migration, selective, partitioning style) and
// the copy into a zip archive, from blocks as their handlers store them:
// every kind against a reviewed script, the edge cases one by one, and the
// blocks they refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/stub1/tests/scripts/statementtest_support.h"
#include "testsupport/needs.h"

namespace copystatements_test {

namespace {

using namespace std::string_literals;
using stmttest::Disk;
using stmttest::Part;

// Returns the bytes of the block as they lie in memory, padding included, so T has to be a plain
// struct that memcpy may copy. The builders below use it to turn a filled struct into the byte
// vector that a statement carries.
template <class T>
std::vector<uint8_t> Raw(const T& block) {
  std::vector<uint8_t> b(sizeof block);
  std::memcpy(b.data(), &block, sizeof block);
  return b;
}

// A disk copy block with its lists behind it: exclude, writers, masks.
std::vector<uint8_t> DiskCopy(uint32_t flags, uint64_t size, uint32_t hot,
                              const std::string& exclude = "", const std::string& writers = "") {
  // The memset clears the whole struct, so a field not set below reaches the writer as 0.
  auto info = std::make_unique<_COPY_INFO>();
  std::memset(info.get(), 0, sizeof *info);
  info->sourceId = Disk(0);
  info->targetId = Disk(1);
  info->size = size;
  info->flags = flags;
  info->hotMode = hot;
  info->tempLetter = 'T';
  // The index target and the test file are filled in whatever the flags say. With flags 0 the
  // expected script still goes straight from "select copy disk 1" to "copydisk", so the flags
  // decide, not the filled fields.
  info->targetIndex.kind = SFI_VOLUME_PATH;
  info->targetIndex.partId = Part(1, 2, 0, true);
  std::strcpy(info->targetIndex.path, "/index.dat");
  std::strcpy(info->copyTestFile.path, "/tmp/copytest.bin");
  // Both lengths are in bytes and count the NULs inside and at the end of a list: "*.tmp\0\0"s
  // gives 5 + 2 = 7.
  info->excludeMasksLength = static_cast<uint32_t>(exclude.size());
  info->excludeWritersLength = static_cast<uint32_t>(writers.size());
  std::vector<uint8_t> b = Raw(*info);
  // The exclude list has to go in before the writers list. Only the two lengths are recorded, so
  // swapped lists would be cut at the wrong place.
  b.insert(b.end(), exclude.begin(), exclude.end());
  b.insert(b.end(), writers.begin(), writers.end());
  return b;
}

// The target is disk 2, where the other copies use disk 1, so the expected scripts of a migration
// say "select copy disk 2".
std::vector<uint8_t> Migrate(uint8_t options, uint64_t size, uint32_t hot) {
  _MIGRATE_DISK_INFO m{};
  m.sourceId = Disk(0);
  m.targetId = Disk(2);
  m.size = size;
  m.options = options;
  m.hotMode = hot;
  m.tempLetter = 'Q';
  return Raw(m);
}

// The arguments exclude and masks take the numbers that CustomLists::Add returned, not text. Left
// at 0, the entry has no list.
COPY_PARTITION_INFO Entry(const ObjID_tag& id, uint16_t flags, uint64_t size, uint64_t exclude = 0,
                          uint64_t masks = 0) {
  COPY_PARTITION_INFO e{};
  e.sourceId = id;
  e.flags = flags;
  e.newSize = size;
  e.excludeMasks = exclude;
  e.fileMasks = masks;
  return e;
}

// Builds the header and puts the entries behind it without a gap. The argument hot is 5 unless
// given, so a case that must stay free of options passes 0 itself.
std::vector<uint8_t> Selective(uint16_t flags, uint8_t alignment,
                               const std::vector<COPY_PARTITION_INFO>& entries,
                               uint64_t exclude = 0, uint64_t writers = 0, uint32_t hot = 5) {
  auto info = std::make_unique<ACT_COPY_DISK_IOSTRUCT>();
  std::memset(info.get(), 0, sizeof *info);
  info->sourceId = Disk(0);
  info->targetId = Disk(1);
  // The start shows up in the script as "/start = 2048", while the size of 0 leaves no size switch
  // on the copydiskex line.
  info->NewStart = 2048;
  info->NewSize = 0;
  info->flags = flags;
  info->HBOptions = hot;
  info->tempDrive = 'W';
  info->destinationAlignment = alignment;
  // The geometry is filled in for whichever alignment is asked for. The case with alignment 3
  // relies on this: it checks that "trackspercylinder" stays out although the values are there.
  info->destinationSectorsPerTrack = 63;
  info->destinationTracksPerCylinder = 255;
  info->targetIndex.kind = SFI_HOST_PATH;
  std::strcpy(info->targetIndex.path, "/var/index/");
  info->copyTestPartitionPresent = SFI_HOST_PATH;
  std::strcpy(info->copyTestFile, "/var/copytest");
  info->diskExcludeMasks = exclude;
  info->diskExcludeWriters = writers;
  // This count has to agree with the entries appended below; the refusal test shortens the block
  // behind it by one byte to make the two disagree.
  info->partitionsNumber = static_cast<uint32_t>(entries.size());
  std::vector<uint8_t> b = Raw(*info);
  for (const COPY_PARTITION_INFO& e : entries) {
    const std::vector<uint8_t> r = Raw(e);
    b.insert(b.end(), r.begin(), r.end());
  }
  return b;
}

// An empty password and level 0 leave "pwd" and "cmp" out of the script. A password that is not
// empty makes the writer refuse the block.
std::vector<uint8_t> Zip(const ObjID_tag& id, uint8_t level, const char* password,
                         uint64_t masks = 0) {
  auto z = std::make_unique<_COPY_PARTITION_TO_ZIP_INFO>();
  std::memset(z.get(), 0, sizeof *z);
  z->sourceId = id;
  z->archive.kind = SFI_HOST_PATH;
  std::strcpy(z->archive.path, "/backup/users.zip");
  std::strcpy(z->archiveText, password);
  z->level = level;
  std::strcpy(z->sourceFolder, "/Users");
  z->fileMasksList = masks;
  return Raw(*z);
}

TEST(CopyStatements, EveryKindAgainstTheReviewedScript) {
  VX_NEED_TOOLS("file", "iconv");
  stmttest::CustomLists lists;
  // The s suffix is needed: a plain literal would end at its first NUL. Each item ends with a NUL
  // and one more NUL closes the list, so this one is 5 + 1 + 5 + 1 + 1 = 13 bytes.
  const uint64_t exclude = lists.Add("*.tmp\0*.log\0\0"s);
  const uint64_t writers = lists.Add("System Writer\0\0"s);
  const uint64_t masks = lists.Add("*.docx\0\0"s);
  // The blocks hold the numbers returned by Add, so the lists are registered first. Code 32 takes
  // the same kind of block as code 1, here with flags, size and hot mode all 0.
  const std::vector<stmttest::Statement> all = {
      {1, DiskCopy(COPY_RESIZE | COPY_SURFACE_TEST | COPY_VERIFY | COPY_NO_BOOT_FIX |
                       COPY_DISK_IDENTITY | COPY_VOLUME_GUID | COPY_DISK_ADD_EFI_BOOT |
                       COPY_DISK_KEEP_LAYOUT | COPY_KEEP_ENCRYPTED | COPY_DISK_STYLE_GPT |
                       COPY_TARGET_INDEX | COPY_TEST_FILE | COPY_USE_VSS | COPY_ONE_TO_ONE |
                       COPY_NO_FREE_SPACES,
                   1000000, 6, "*.tmp\0\0"s, "System Writer\0\0"s)},
      {26, Migrate(0x1 | 0x2 | 0x8 | 0x20 | 0x10 | 0x4, 0, 4)},
      {30, Selective(0x1 | 0x2 | 0x8 | 0x200 | 0x400 | 0x800 | 0x20, 4,
                     {Entry(Part(0, 1, 40, true), 0x1 | 0x2 | 0x10, 409600, exclude),
                      Entry(Part(0, 2, 409640, true), 0x20 | 0x80, 0, 0, masks)},
                     exclude, writers)},
      {32, DiskCopy(0, 0, 0)},
      {147, Zip(Part(0, 2, 409640, true), 9, "", masks)},
  };
  // One script takes all the statements, so the reviewed copy also fixes their order and what
  // stands between them.
  stmttest::Script s(GENSCRIPT_CHECK_ERROR);
  // A refused statement ends the test here, before an incomplete script is compared with the
  // reviewed copy.
  for (const stmttest::Statement& st : all) ASSERT_EQ(s.Put(st), JRV_OK) << st.code;
  const std::string text = s.Close();
  scripttest::ExpectGolden(text, "copy.qsl");
  scripttest::ExpectCrlfUtf8(s.path());
}

// Similar options differ between statements. Keeping the layout opens copyoptions for code 1 but
// not for code 30, and VSS alone opens none for code 26. Sizes differ too: a migration writes 4096
// as 2048, and 0 as max.
TEST(CopyStatements, EdgeCases) {
  stmttest::CustomLists lists;
  const uint64_t masks = lists.Add("*.jpg\0\0"s);
  // A row gives a name, the statement, the text the script must contain, the text it must not
  // contain and, where needed, the script flags. In the check-error row, Part(0, 1, 40, true) is
  // selected by "offset 40" and Part(0, 2, 0, false) by "logical 2".
  stmttest::CheckCases({
      {"a disk copy without flags, lists or hot processing",
       {1, DiskCopy(0, 0, 0)},
       {"select disk 0\r\nselect copy disk 1\r\ncopydisk\r\n\r\n"},
       {"copyoptions"}},
      {"raw processing wins over cas",
       {1, DiskCopy(COPY_DISK_RAW | COPY_ONE_TO_ONE, 0, 0)},
       {"copyoptions\r\n\thddrawprocess\r\ncopydisk\r\n"},
       {"\tcas"}},
      {"cas alone", {1, DiskCopy(COPY_ONE_TO_ONE, 0, 0)}, {"copyoptions\r\n\tcas\r\ncopydisk\r\n"}},
      {"proportional with size 0 is max",
       {1, DiskCopy(COPY_RESIZE, 0, 0)},
       {"copydisk proportional max\r\n\r\n"}},
      {"keeping the layout alone opens the block of a disk copy",
       {1, DiskCopy(COPY_DISK_KEEP_LAYOUT, 0, 0)},
       {"copyoptions\r\n\tkeeplayout\r\ncopydisk\r\n"}},
      {"the target style alone opens the block",
       {1, DiskCopy(COPY_DISK_STYLE_TARGET, 0, 0)},
       {"copyoptions\r\n\tpartstyle target\r\ncopydisk\r\n"}},
      {"a migration always names its size",
       {26, Migrate(0, 0, 0)},
       {"select disk 0\r\nselect copy disk 2\r\ncopydisk proportional max migrate\r\n\r\n"},
       {"copyoptions"}},
      {"a migration's size is halved",
       {26, Migrate(0, 4096, 0)},
       {"copydisk proportional 2048 migrate\r\n"}},
      {"VSS alone opens no migration options",
       {26, Migrate(0x10, 0, 0)},
       {"copydisk proportional max migrate"},
       {"copyoptions", "usevss"}},
      {"keeping the layout alone opens no selective copy options",
       {30, Selective(0x40, 0, {}, 0, 0, 0)},
       {"copydiskex /start = 2048 /alignment = Legacy\r\n\r\n"},
       {"copyoptions", "keeplayout"}},
      {"alignment 3 has no name",
       {30, Selective(0, 3, {})},
       {"copydiskex /start = 2048 /alignment = \r\n\r\n"},
       {"trackspercylinder"}},
      {"check-error call after each partition, before the disk selections",
       {30,
        Selective(0, 1, {Entry(Part(0, 1, 40, true), 0, 0), Entry(Part(0, 2, 0, false), 0, 0)})},
       {"select partition offset 40\r\ncopydiskex_partition /noresize\r\n\r\n// Check for "
        "errors\r\ncall check_error\r\n\r\nselect disk 0\r\nselect partition logical 2\r\n"
        "copydiskex_partition /noresize\r\n\r\n// Check for errors\r\ncall check_error\r\n\r\n"
        "// Selective copy disk\r\n"},
       {},
       GENSCRIPT_CHECK_ERROR},
      {"a resized entry of size 0 writes no size switch",
       {30, Selective(0, 1, {Entry(Part(0, 1, 40, true), 0x1, 0)})},
       {"copydiskex_partition\r\n\r\n"},
       {"/size", "/noresize"}},
      {"file masks only with their flag",
       {30, Selective(0, 1, {Entry(Part(0, 1, 40, true), 0, 0, 0, masks)})},
       {"copydiskex_partition /noresize"},
       {"file_mask"}},
      {"a zip of a dynamic volume with nothing to find it by falls back to its place",
       {147,
        [] {
          ObjID_tag v = Part(3, 1, 63, true);
          // Only the type changes and nothing is added to find the volume by, so the script names
          // disk 3 and offset 63, the values given to Part, and has no "select volume".
          v.objType = 7;
          return Zip(v, 0, "");
        }()},
       {"select disk 3\r\nselect partition offset 63\r\ncopy_to_zip_options\r\n"
        "\tcopy_source_dir = \"/Users\"\r\ncopy_to_zip /path = \"/backup/users.zip\"\r\n\r\n"},
       {"select volume", "cmp", "pwd"}},
  });
}

TEST(CopyStatements, BlocksTheWritersRefuse) {
  stmttest::CustomLists lists;
  // Five characters and no closing NUL: whoever looks for the end of the list reaches the end of
  // its bytes first.
  const uint64_t unended = lists.Add("*.tmp"s);
  // Only the zip password is answered with "not supported"; the other rows are bad parameters. The
  // last three blocks are zero-filled and are refused for their length.
  stmttest::CheckRefusals({
      {"a zip with a password: it would go into the script in clear",
       {147, Zip(Part(0, 2, 409640, true), 0, "secret")},
       JRV_E_NOT_SUPPORTED},
      {"entries past the block",
       {30,
        [] {
          // The header still announces one entry, but the last byte of that entry is gone.
          std::vector<uint8_t> b = Selective(0, 0, {Entry(Part(0, 1, 40, true), 0, 0)});
          b.resize(b.size() - 1);
          return b;
        }()},
       JRV_E_BAD_PARAMETER},
      {"a custom list that runs past its bytes",
       {30, Selective(0, 0, {}, unended)},
       JRV_E_BAD_PARAMETER},
      {"a disk copy's list running past its length",
       {1, DiskCopy(0, 0, 0, "*.tmp"s)},
       JRV_E_BAD_PARAMETER},
      {"an exclude text leaving its quotes",
       {1, DiskCopy(0, 0, 0, "a\"\r\nwipe disk 1\0\0"s)},
       JRV_E_BAD_PARAMETER},
      {"short migration block", {26, std::vector<uint8_t>(344)}, JRV_E_BAD_PARAMETER},
      {"short copy block", {32, std::vector<uint8_t>(8000)}, JRV_E_BAD_PARAMETER},
      {"short zip block", {147, std::vector<uint8_t>(4336)}, JRV_E_BAD_PARAMETER},
  });
}

}  // namespace

}  // namespace copystatements_test
