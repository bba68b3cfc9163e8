// SPDX-License-Identifier: GPL-2.0-or-later
// The archive statements (backup, restore, merge) from blocks laid out as
// the handlers store them, against a reviewed script; the edge cases of
// each statement; the values and blocks the writer refuses; and the
// passwords, which reach a script only enciphered.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/scriptgen/genscript.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/scripts/stubscriptmodel.h"
#include "engine/stub1/services/passwordscramble.h"
#include "engine/stub1/tests/scripts/scripttest_support.h"
#include "engine/stub1/tests/scripts/statementtest_support.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "polder/imgref.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace archive_statements_test {

namespace {

using stmttest::Disk;
using stmttest::Part;

using namespace std::string_literals;

// Statement codes handed to PutInScript, which uses them to tell how the block behind them is to
// be read. A block built by Backup() has to travel with kBackup, and likewise for the other two.
constexpr int32_t kRestore = 272, kBackup = 274, kMerge = 281;

// A backup block: the fixed part, the archive path, then the variable
// area (exclude list, writer list, base path, description), with the
// offsets and the length field set as the handler sets them.
struct BackupSpec {
  uint32_t flags = 0;
  uint8_t options = 0;
  // Disk 0 and a partition that starts at sector 411648. Edge cases that need another kind of
  // source replace this with Disk(n).
  ObjID_tag source = Part(0, 2, 411648, true);
  std::string path = "/backups/mac.tib";
  std::string excludes;  // a NUL list, or empty for none
  std::string writers;
  std::string basePath;
  std::string description;
  const char* label = "";
  const char* password = "";
  // In MiB, while the script's mfs line is in KiB: 2 becomes 2048, and 4194304 becomes 4294967296,
  // one more than 32 bits can hold. 0xFFFFFFFF stands for no split and yields no mfs line.
  uint32_t split = 0;
  // Mode 0 suppresses the tempdrive, usevss and hotbackup lines even when BACKUP_OPT_VSS is set;
  // mode 5 is written as "hotbackup lockimpossible".
  uint32_t hot = 0;
  uint8_t priority = 0;
  std::string index;
};

// Fills the fixed part in an object of its own and copies it over the front of the block at the
// end, because the offsets and the length are known only once the variable area has been appended.
std::vector<uint8_t> Backup(const BackupSpec& s) {
  auto info = std::make_unique<_BACKUP_INFO>();
  std::memset(info.get(), 0, sizeof *info);
  info->flags = s.flags;
  info->options = s.options;
  info->compression = 5;
  info->priority = s.priority;
  info->splitSize = s.split;
  // Copies at most one byte less than the field holds. As the memset left the field zeroed, the
  // text stays terminated, and a longer one is cut silently, so a test for overlong text must
  // still fit the field.
  std::strncpy(info->password, s.password, sizeof info->password - 1);
  std::strncpy(info->label, s.label, sizeof info->label - 1);
  info->hotOptions = s.hot;
  // Reaches the script as "tempdrive T", and only when a hot mode is set.
  info->tempLetter = 'T';
  info->sourceId = s.source;
  info->indexFile.kind = SFI_HOST_PATH;
  std::strncpy(info->indexFile.path, s.index.c_str(), sizeof info->indexFile.path - 1);
  // The block starts with room for the fixed part, so the positions append() returns count from
  // the start of the block, which is how the offset fields are expressed.
  std::vector<uint8_t> b(sizeof *info);
  auto append = [&b](const std::string& t) {
    const auto at = static_cast<uint32_t>(b.size());
    b.insert(b.end(), t.begin(), t.end());
    return at;
  };
  // The returned offset is dropped: the archive path sits directly behind the fixed part and has
  // no offset field set here.
  append(s.path + '\0');
  // An empty text leaves its offset at the 0 set by memset, meaning not present. The two lists
  // must bring their own double NUL, since nothing is added here.
  if (!s.excludes.empty()) info->excludeOffset = append(s.excludes);
  if (!s.writers.empty()) info->writersOffset = append(s.writers);
  if (!s.basePath.empty()) info->baseArchiveOffset = append(s.basePath + '\0');
  // Appended without a NUL. It has to stay the last item, as only the end of the block then marks
  // where the description ends.
  if (!s.description.empty()) info->trailerOffset = append(s.description);
  // Must follow the last append and precede the memcpy, or the copied header would carry a length
  // that leaves out part of the variable area.
  info->length = static_cast<uint32_t>(b.size());
  std::memcpy(b.data(), info.get(), sizeof *info);
  return b;
}

// A restore block with its archive reference: the three texts of the
// reference, then the identifier suffix.
struct RestoreSpec {
  // The type of the target decides the selection lines. A partition gives "select partition offset
  // 411648", a disk gives "select disk" and "delete all", and an empty ObjID_tag gives neither.
  ObjID_tag target = Part(0, 2, 411648, true);
  // Only the low seven bits count: 0x80 | 12 is treated as 12 and gives "select parts layout".
  // Kind 9 is a first-track image.
  uint8_t kind = 0;
  std::string file = "/backups/mac.tib";
  // When this is not empty, the img line names it in place of file.
  std::string index;
  // Written as sixteen lower-case hex digits, so this default appears as "0123456789abcdef". The
  // value 0 turns the line into "select image all".
  uint64_t archiveId = 0x0123456789ABCDEFull;
  uint32_t flags = 0;
  uint16_t options = 0;
  uint64_t start = 0;
  // In sectors of 512 bytes. The script's resize line is in KiB with the remainder dropped, so
  // 1001 sectors, or 500.5 KiB, come out as 500.
  uint64_t size = 0;
  const char* password = "";
};

// Builds the fixed part and the archive reference separately and joins them, reference last.
// Cutting bytes off the end of the result therefore shortens the reference, which one of the
// refusal cases relies on.
std::vector<uint8_t> Restore(const RestoreSpec& s) {
  auto info = std::make_unique<_RESTORE_INFO>();
  std::memset(info.get(), 0, sizeof *info);
  // The names cross over here: the flags of the spec go to the area field, and its options go to
  // the flags field.
  info->area = s.flags;
  info->flags = s.options;
  info->start = s.start;
  info->size = s.size;
  info->targetId = s.target;
  std::strncpy(info->password, s.password, sizeof info->password - 1);
  std::vector<uint8_t> ref(polder::kRefFixedBytes, 0);
  // "\0"s is a string of one NUL character, so the first of the three texts is empty. Without the
  // s suffix the literal would be taken as a C string and add nothing, which would shift file and
  // index one place forward.
  const std::string texts = "\0"s + s.file + '\0' + s.index + '\0';
  ref.insert(ref.end(), texts.begin(), texts.end());
  ref.resize(ref.size() + polder::kRefGuidSuffixBytes, 0);
  auto* r = reinterpret_cast<polder::imgref_*>(ref.data());
  // Set after the resize, so that the size counts the identifier suffix as well as the texts.
  r->size = static_cast<uint16_t>(ref.size());
  r->role = s.kind;
  uint8_t guid[8];
  // Stores each 32-bit half with its low byte first, the low half in front. 0x0123456789ABCDEF
  // becomes EF CD AB 89 67 45 23 01, and the writer has to turn that round to print the high half
  // first.
  for (int i = 0; i < 4; ++i) {
    guid[i] = static_cast<uint8_t>(s.archiveId >> (8 * i));
    guid[4 + i] = static_cast<uint8_t>(s.archiveId >> (32 + 8 * i));
  }
  // Identifier 0 leaves the suffix all zero, as the resize made it, and this is the form that
  // selects every image.
  if (s.archiveId != 0) imgRef_SetGUID(r, guid, 1);
  std::vector<uint8_t> b(sizeof *info);
  std::memcpy(b.data(), info.get(), sizeof *info);
  b.insert(b.end(), ref.begin(), ref.end());
  return b;
}

struct MergeSpec {
  // The s suffix keeps the NULs inside the literal: one ends each path and an extra one ends the
  // list. A plain C string would stop after the first path.
  std::string paths = "/backups/a.tib\0/backups/b.tib\0\0"s;
  uint32_t increment = 0;
  uint32_t dated = 0;
  const char* password = "";
  const char* label = "";
};

std::vector<uint8_t> Merge(const MergeSpec& s) {
  _MERGE_ARCHIVES_INFO info{};
  info.partId = Part(1, 1, 2048, true);
  info.increment = s.increment;
  info.dateSuffix = s.dated;
  std::strncpy(info.password, s.password, sizeof info.password - 1);
  std::strncpy(info.label, s.label, sizeof info.label - 1);
  std::vector<uint8_t> b(sizeof info);
  b.insert(b.end(), s.paths.begin(), s.paths.end());
  // Taken once the paths are in the block, and before the header is copied over its front.
  info.length = static_cast<uint32_t>(b.size());
  std::memcpy(b.data(), &info, sizeof info);
  return b;
}

struct Statement {
  int32_t code;
  std::vector<uint8_t> block;
};

// Writes statements to one script file in its own temporary directory and reads it back. The order
// of the members matters: block_ is built from a path in dir_, and gen_, which is given a pointer
// into block_, is destroyed before both.
class Script {
 public:
  explicit Script(uint32_t flags) : block_(scripttest::Request(dir_.file("s.qsl"), flags)) {}
  _STUB1_GENERATE_SCRIPT* request() { return scripttest::AsRequest(block_); }
  // Creates and opens the generator at the first statement, so all later ones go to the same file.
  // The status is returned unchecked, because some tests expect a refusal.
  JRV_STATUS Put(const Statement& s) {
    if (!gen_) {
      gen_ =
          std::make_unique<StubGenScript>(nullptr, request(), static_cast<uint32_t>(block_.size()));
      EXPECT_EQ(gen_->Open(), JRV_OK);
    }
    return gen_->PutInScript(s.code, s.block.data(), static_cast<uint32_t>(s.block.size()), 0, 0,
                             0);
  }
  // Needs at least one Put() before it, since gen_ is still null until then. The file is read only
  // after the generator has closed it.
  std::string Close() {
    EXPECT_EQ(gen_->Close(true), JRV_OK);
    return scripttest::ReadFile(path());
  }
  std::string path() const { return dir_.file("s.qsl"); }
  const vxtest::TempDir& dir() const { return dir_; }

 private:
  vxtest::TempDir dir_;
  std::vector<uint8_t> block_;
  std::unique_ptr<StubGenScript> gen_;
};

// Gives the statement a script of its own and closes it even after a refusal, so the caller can
// inspect what a refused statement left in the file.
std::string Written(uint32_t flags, const Statement& s, JRV_STATUS* rc = nullptr) {
  Script script(flags);
  const JRV_STATUS got = script.Put(s);
  if (rc) *rc = got;
  return script.Close();
}

// Puts all the statements into a single script, so the comparison also covers their sequence and
// what stands between them.
TEST(ArchiveStatements, EveryKindAgainstTheReviewedScript) {
  VX_NEED_TOOLS("file", "iconv");
  BackupSpec full;
  full.flags = BACKUP_ONE_TO_ONE | BACKUP_INCREMENTAL | BACKUP_NO_SIGNATURE | BACKUP_DATE_SUFFIX |
               BACKUP_AUTO_NAMES;
  full.options = BACKUP_OPT_VSS | BACKUP_OPT_INDEX_FILE;
  full.excludes = "*.tmp\0/private/var/vm\0\0"s;
  full.writers = "System Writer\0\0"s;
  full.basePath = "/backups/base.tib";
  full.description = "Weekly, Mac and Windows";
  full.split = 650;
  full.hot = 6;
  full.priority = 2;
  full.index = "/backups/mac.idx";
  BackupSpec disk;
  disk.source = Disk(0);
  // A single backslash at the end, which would otherwise stand right before the closing quote; the
  // writer turns it into a slash.
  disk.label = "Whole disk\\";
  BackupSpec mbr;
  mbr.flags = BACKUP_MBR;
  mbr.source = Disk(0);
  mbr.split = 0xFFFFFFFFu;
  RestoreSpec asIs;
  asIs.size = 819200;
  asIs.flags = 0x3;
  asIs.options = 0x20 | 0x40 | 0x1;
  asIs.start = 411648;
  asIs.index = "/backups/mac.idx";
  RestoreSpec track;
  track.kind = 9;
  track.target = Disk(1);
  track.archiveId = 0;
  RestoreSpec wholeDisk;
  wholeDisk.target = Disk(1);
  MergeSpec merge;
  merge.increment = 1;
  merge.dated = 1;
  merge.label = "Merged";
  const Statement all[] = {
      {kBackup, Backup(full)},   {kBackup, Backup(disk)},      {kBackup, Backup(mbr)},
      {kRestore, Restore(asIs)}, {kRestore, Restore(track)},   {kRestore, Restore(wholeDisk)},
      {kMerge, Merge(merge)},    {kMerge, Merge(MergeSpec{})},
  };
  Script s(GENSCRIPT_APPLY | GENSCRIPT_CHECK_ERROR);
  for (const Statement& st : all) ASSERT_EQ(s.Put(st), JRV_OK) << st.code;
  const std::string text = s.Close();
  scripttest::ExpectGolden(text, "archive_statements.qsl");
  scripttest::ExpectCrlfUtf8(s.path());
}

// One statement with the fragments its script must contain and those it must not. The fragments
// are plain substrings, and one that spans several lines also pins their order and that nothing
// comes between them.
struct Case {
  const char* name;
  uint32_t requestFlags;
  Statement statement;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

// Returns a default spec changed by the edit, so that a case shows just what differs. Spec can't
// be deduced from the call and must be named, as in With<BackupSpec>(...).
template <class Spec, class Edit>
Spec With(Edit edit) {
  Spec s;
  edit(s);
  return s;
}

TEST(ArchiveStatements, EdgeCases) {
  const Case cases[] = {
      {"MBR backup selects the MBR of the disk, not its partitions",
       0,
       {kBackup, Backup(With<BackupSpec>([](BackupSpec& b) {
          b.flags = BACKUP_MBR;
          b.source = Disk(0);
        }))},
       {"img = \"/backups/mac.tib\"\r\nselect mbr 0\r\noptions\r\n"},
       {"select partitions all", "select disk"}},
      {"disk backup: one action-name comment, then the disk and all its partitions",
       0,
       {kBackup, Backup(With<BackupSpec>([](BackupSpec& b) { b.source = Disk(1); }))},
       {"// Backup partition or disk\r\nprint \"Backup partition or disk\"\r\nprint \"\"\r\nimg = "
        "\"/backups/mac.tib\"\r\nselect disk 1\r\nselect partitions all\r\n"},
       {"\"\r\n// Backup", "tib\"\r\n// "}},
      {"no split: no mfs line",
       0,
       {kBackup, Backup(With<BackupSpec>([](BackupSpec& b) { b.split = 0xFFFFFFFFu; }))},
       {"\tcmp = 5\r\n"},
       {"mfs"}},
      {"split of 2 MiB is 2048 KiB",
       0,
       {kBackup, Backup(With<BackupSpec>([](BackupSpec& b) { b.split = 2; }))},
       {"\tmfs = 2048\r\n"},
       {}},
      {"split of 4 TiB does not wrap",
       0,
       {kBackup, Backup(With<BackupSpec>([](BackupSpec& b) { b.split = 4194304; }))},
       {"\tmfs = 4294967296\r\n"},
       {}},
      {"label ending in a backslash ends in a slash",
       0,
       {kBackup, Backup(With<BackupSpec>([](BackupSpec& b) { b.label = "Mac\\"; }))},
       {"\tlabel = \"Mac/\"\r\n"},
       {}},
      {"the description wins over the label field",
       0,
       {kBackup, Backup(With<BackupSpec>([](BackupSpec& b) {
          b.label = "field";
          // Both texts are given, and the case also demands that "field" appears nowhere in the
          // script.
          b.description = "described";
        }))},
       {"\tlabel = \"described\"\r\n"},
       {"field"}},
      {"confirmation asked and no automatic names: no autonames",
       GENSCRIPT_CONFIRM,
       {kBackup, Backup(BackupSpec{})},
       {"store\r\n"},
       {"autonames"}},
      {"no confirmation: autonames",
       0,
       {kBackup, Backup(BackupSpec{})},
       {"\tautonames\r\nstore\r\n"},
       {}},
      {"hot mode 0 drops the temporary drive and VSS",
       0,
       {kBackup, Backup(With<BackupSpec>([](BackupSpec& b) { b.options = BACKUP_OPT_VSS; }))},
       {"store"},
       {"tempdrive", "usevss", "hotbackup"}},
      {"hot mode lock impossible",
       0,
       {kBackup, Backup(With<BackupSpec>([](BackupSpec& b) { b.hot = 5; }))},
       {"\thotbackup lockimpossible\r\n\ttempdrive T\r\n"},
       {"usevss"}},
      {"date suffix on the archive name and the index",
       0,
       {kBackup, Backup(With<BackupSpec>([](BackupSpec& b) {
          b.flags = BACKUP_DATE_SUFFIX;
          b.options = BACKUP_OPT_INDEX_FILE;
          // The dot belongs to the directory, and the file name has no extension. The suffix must
          // therefore go to the end, "/b.d/idx_...", whereas for mac.tib it goes before ".tib".
          b.index = "/b.d/idx";
        }))},
       {"img = \"/backups/mac_$(YEAR)_$(MONTH)$(DAY).tib\"\r\n",
        "\tindex = \"/b.d/idx_$(YEAR)_$(MONTH)$(DAY)\"\r\n"},
       {}},
      {"incremental backup without a password: an empty base password",
       0,
       {kBackup, Backup(With<BackupSpec>([](BackupSpec& b) {
          b.flags = BACKUP_INCREMENTAL;
          b.basePath = "/backups/base.tib";
        }))},
       {"img = \"/backups/mac.tib\"\r\nbase = \"/backups/base.tib\"\r\n", "\tbase_pwd = \"\"\r\n"},
       {}},
      {"archive identifier 0 selects every image",
       0,
       {kRestore, Restore(With<RestoreSpec>([](RestoreSpec& r) { r.archiveId = 0; }))},
       {"select image all\r\n"},
       {}},
      {"archive identifier in sixteen lower-case digits, high half first",
       0,
       {kRestore, Restore(RestoreSpec{})},
       {"select image \"0123456789abcdef\"\r\nrestore\r\n\r\n"},
       {"options"}},
      {"first-track image onto a disk",
       0,
       {kRestore, Restore(With<RestoreSpec>([](RestoreSpec& r) {
          r.kind = 9;
          r.target = Disk(2);
        }))},
       {"img = \"/backups/mac.tib\"\r\nselect first track 2\r\nselect image "
        "\"0123456789abcdef\"\r\n"},
       {"select disk"}},
      {"kind bits above the low seven do not count",
       0,
       {kRestore, Restore(With<RestoreSpec>([](RestoreSpec& r) { r.kind = 0x80 | 12; }))},
       {"select parts layout 0\r\n"},
       {}},
      {"disk target: emptied, then every image",
       0,
       {kRestore, Restore(With<RestoreSpec>([](RestoreSpec& r) { r.target = Disk(1); }))},
       {"select disk 1\r\ndelete all\r\nselect image"},
       {"select partition"}},
      {"partition target with a new size in KiB",
       0,
       {kRestore, Restore(With<RestoreSpec>([](RestoreSpec& r) { r.size = 1001; }))},
       {"select partition offset 411648\r\nselect image \"0123456789abcdef\"\r\nresize image "
        "500\r\n"},
       {}},
      {"target of no type: the image alone",
       0,
       {kRestore, Restore(With<RestoreSpec>([](RestoreSpec& r) { r.target = ObjID_tag{}; }))},
       {"img = \"/backups/mac.tib\"\r\nselect image"},
       {"select disk", "delete all"}},
      {"the index name names the archive when there is one",
       0,
       {kRestore, Restore(With<RestoreSpec>([](RestoreSpec& r) { r.index = "/backups/i.idx"; }))},
       {"img = \"/backups/i.idx\"\r\n"},
       {"mac.tib"}},
      {"restore options in their order",
       0,
       {kRestore, Restore(With<RestoreSpec>([](RestoreSpec& r) {
          r.flags = 3;
          // The expected text is one unbroken run of lines, so it fixes the order of the options
          // regardless of the order in which the bits are combined here.
          r.options = 0x1 | 0x100 | 0x80 | 0x40 | 0x20;
          r.start = 63;
          r.password = "pw";
        }))},
       {"options\r\n\tcbs\r\n\trav = 1\r\n\tpwd = \"pw\"\r\n\tstart = 63\r\n\tautoresize\r\n"
        "\texclude\r\n\tadaptive\r\n\tasis check\r\nrestore asis\r\n\r\n"},
       {}},
      {"merge of two archives: two img lines, no options, store complex",
       0,
       {kMerge, Merge(MergeSpec{})},
       {"img = \"omvl://hard1/partstart2048/backups/a.tib\"\r\nimg = "
        "\"omvl://hard1/partstart2048/backups/b.tib\"\r\nstore complex\r\n\r\n"},
       {"options"}},
      {"merge options",
       0,
       {kMerge, Merge(With<MergeSpec>([](MergeSpec& m) {
          m.increment = 1;
          m.label = "L";
          m.dated = 1;
        }))},
       {"a_$(YEAR)_$(MONTH)$(DAY).tib\"\r\n",
        "options\r\n\tincrement\r\n\tlabel = \"L\"\r\nstore complex"},
       {}},
  };
  // EXPECT rather than ASSERT, so that one failing case doesn't hide the ones behind it.
  for (const Case& c : cases) {
    JRV_STATUS rc = JRV_OK;
    const std::string text = Written(c.requestFlags, c.statement, &rc);
    EXPECT_EQ(rc, JRV_OK) << c.name;
    for (const std::string& p : c.present)
      EXPECT_NE(text.find(p), std::string::npos) << c.name << "\n" << text;
    for (const std::string& a : c.absent)
      EXPECT_EQ(text.find(a), std::string::npos) << c.name << "\n" << text;
  }
}

struct Refusal {
  const char* name;
  Statement statement;
  JRV_STATUS want;
};

// An archive on optical discs names its recorder by the recorder's place
// in the list a host gets from the engine (the emulated burners here); a
// recorder the list does not hold is named by the first place.
class OpticalArchiveLine : public vxstub::EngineTest {
 protected:
  // Runs even when an ASSERT has ended the test early, so the emulation is switched off in that
  // case too, before the fixture takes the engine down.
  void TearDown() override {
    SetBurnerEmulation(false);
    vxstub::EngineTest::TearDown();
  }
};

TEST_F(OpticalArchiveLine, TheRecorderIsNamedByItsPlaceInTheHostsList) {
  ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  SetBurnerEmulation(true);
  const struct {
    uint32_t burner;
    const char* line;
  } cases[] = {
      {OBR_EMULATED_CD, "img = \"obr://0//backups/mac.tib\"\r\n"},
      {OBR_EMULATED_DVD, "img = \"obr://1//backups/mac.tib\"\r\n"},
      {OBR_EMULATED_BD, "img = \"obr://3//backups/mac.tib\"\r\n"},
      {0xEE, "img = \"obr://0//backups/mac.tib\"\r\n"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> b = Backup(With<BackupSpec>([](BackupSpec& s) { s.flags = BACKUP_BURN; }));
    // BackupSpec has no field for the recorder, so it is set in the finished block.
    reinterpret_cast<_BACKUP_INFO*>(b.data())->burner = c.burner;
    Script s(GENSCRIPT_CHECK_ERROR);
    ASSERT_EQ(s.Put({kBackup, b}), JRV_OK) << c.burner;
    const std::string text = s.Close();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    // The path may appear only behind the obr prefix, never as an ordinary file name.
    EXPECT_EQ(text.find("img = \"/backups"), std::string::npos) << text;
    EXPECT_NE(text.find("call check_error"), std::string::npos) << text;
  }
}

// Each block is meant to differ from an acceptable one in a single respect, so that the expected
// status can be put down to it. Limits of what can be expressed give JRV_E_NOT_SUPPORTED, while
// malformed values and blocks give JRV_E_BAD_PARAMETER.
TEST(ArchiveStatements, RefusedValuesAndBlocks) {
  // The quote would close the quoted text, the line break would end the line, "wipe disk 0" would
  // then stand as a command of its own, and the // would turn the closing quote into a comment.
  const std::string injected = "x\"\r\nwipe disk 0\r\n//";
  const Refusal cases[] = {
      {"label with a quote and a tab",
       {kBackup, Backup(With<BackupSpec>([](BackupSpec& b) { b.label = "a\"b\tc"; }))},
       JRV_E_BAD_PARAMETER},
      {"description with a line break",
       {kBackup, Backup(With<BackupSpec>([](BackupSpec& b) { b.description = "a\r\nwipe disk 0"; }))},
       JRV_E_BAD_PARAMETER},
      {"archive path leaving its quotes",
       {kBackup, Backup(With<BackupSpec>([&](BackupSpec& b) { b.path = injected; }))},
       JRV_E_BAD_PARAMETER},
      {"base path leaving its quotes",
       {kBackup, Backup(With<BackupSpec>([&](BackupSpec& b) {
          b.flags = BACKUP_INCREMENTAL;
          b.basePath = injected;
        }))},
       JRV_E_BAD_PARAMETER},
      {"exclude text leaving its quotes",
       {kBackup, Backup(With<BackupSpec>([&](BackupSpec& b) { b.excludes = injected + "\0\0"s; }))},
       JRV_E_BAD_PARAMETER},
      {"writer text with broken UTF-8",
       {kBackup, Backup(With<BackupSpec>([](BackupSpec& b) { b.writers = "W\xC3\0\0"s; }))},
       JRV_E_BAD_PARAMETER},
      {"index path with a control byte",
       {kBackup, Backup(With<BackupSpec>([](BackupSpec& b) {
          // Set so that the index path is part of the statement at all.
          b.options = BACKUP_OPT_INDEX_FILE;
          b.index = "/i\x01";
        }))},
       JRV_E_BAD_PARAMETER},
      {"exclude list not ended inside the block",
       {kBackup,
        [] {
          std::vector<uint8_t> b = Backup(With<BackupSpec>([](BackupSpec& s) { s.excludes = "*.tmp\0\0"s; }));
          // The exclude list is the last item of this block, so dropping one byte removes the
          // second NUL of its end mark. The length field is then corrected, which leaves the open
          // list as the only thing to object to.
          b.resize(b.size() - 1);
          reinterpret_cast<_BACKUP_INFO*>(b.data())->length = static_cast<uint32_t>(b.size());
          return b;
        }()},
       JRV_E_BAD_PARAMETER},
      {"length field beyond what was stored",
       {kBackup,
        [] {
          std::vector<uint8_t> b = Backup(BackupSpec{});
          // Claims 100 bytes more than are passed to PutInScript, so trusting the field would mean
          // reading past the buffer.
          reinterpret_cast<_BACKUP_INFO*>(b.data())->length = static_cast<uint32_t>(b.size() + 100);
          return b;
        }()},
       JRV_E_BAD_PARAMETER},
      {"short backup block", {kBackup, std::vector<uint8_t>(2000)}, JRV_E_BAD_PARAMETER},
      {"password longer than the enciphered field holds",
       {kBackup, Backup(With<BackupSpec>([](BackupSpec& b) { b.password = "fourteen chars"; }))},
       JRV_E_NOT_SUPPORTED},
      {"archive on a network share",
       {kBackup,
        [] {
          std::vector<uint8_t> b = Backup(BackupSpec{});
          auto* info = reinterpret_cast<_BACKUP_INFO*>(b.data());
          info->credentials.kind = NETCRED_SHARE;
          std::strcpy(info->credentials.share.password, "x");
          return b;
        }()},
       JRV_E_NOT_SUPPORTED},
      {"restore password leaving its quotes",
       {kRestore, Restore(With<RestoreSpec>([](RestoreSpec& r) { r.password = "p\"\r\nwipe disk 0"; }))},
       JRV_E_BAD_PARAMETER},
      {"restore archive name leaving its quotes",
       {kRestore, Restore(With<RestoreSpec>([&](RestoreSpec& r) { r.file = injected; }))},
       JRV_E_BAD_PARAMETER},
      {"restore onto an object of no selectable type",
       {kRestore, Restore(With<RestoreSpec>([](RestoreSpec& r) { r.target.objType = 4; }))},
       JRV_E_BAD_OBJECT_TYPE},
      {"reference longer than the block",
       {kRestore,
        [] {
          std::vector<uint8_t> b = Restore(RestoreSpec{});
          // The size field inside the reference still counts the byte dropped here, so the
          // reference claims to reach one byte beyond the block.
          b.resize(b.size() - 1);
          return b;
        }()},
       JRV_E_BAD_PARAMETER},
      {"restore from an FTP server",
       {kRestore,
        [] {
          std::vector<uint8_t> b = Restore(RestoreSpec{});
          auto* info = reinterpret_cast<_RESTORE_INFO*>(b.data());
          info->credentials.kind = NETCRED_FTP;
          std::strcpy(info->credentials.ftp.userName, "u");
          return b;
        }()},
       JRV_E_NOT_SUPPORTED},
      {"merge path leaving its quotes",
       {kMerge, Merge(With<MergeSpec>([&](MergeSpec& m) { m.paths = injected + "\0\0"s; }))},
       JRV_E_BAD_PARAMETER},
      {"merge label with a line feed",
       {kMerge, Merge(With<MergeSpec>([](MergeSpec& m) { m.label = "a\nb"; }))},
       JRV_E_BAD_PARAMETER},
      {"merge list not ended inside the block",
       {kMerge, Merge(With<MergeSpec>([](MergeSpec& m) { m.paths = "/a.tib\0"s; }))},
       JRV_E_BAD_PARAMETER},
  };
  for (const Refusal& c : cases) {
    JRV_STATUS rc = JRV_OK;
    const std::string text = Written(GENSCRIPT_CHECK_ERROR, c.statement, &rc);
    EXPECT_EQ(rc, c.want) << c.name;
    EXPECT_EQ(text.find("wipe disk"), std::string::npos) << c.name;
    // The request asks for error checks, which add this call after a statement that is written.
    // Its absence shows that a refused statement leaves no such trailer behind.
    EXPECT_EQ(text.find("call check_error"), std::string::npos) << c.name;
  }
}

// The script holds the password only as the enciphered field, and that
// field opens to the password again; the base password of an increment
// too.
TEST(ArchiveStatements, PasswordsAreWrittenEncipheredOnly) {
  const char* const password = "s3cret-pw";
  for (const int32_t code : {kBackup, kMerge}) {
    const Statement s =
        code == kBackup
            ? Statement{code, Backup(With<BackupSpec>([&](BackupSpec& b) {
                          b.password = password;
                          // Makes the backup an increment, so that the base password is written as
                          // well and both keys can be checked.
                          b.flags = BACKUP_INCREMENTAL;
                          b.basePath = "/b.tib";
                        }))}
            : Statement{code, Merge(With<MergeSpec>([&](MergeSpec& m) { m.password = password; }))};
    const std::string text = Written(0, s);
    EXPECT_EQ(text.find(password), std::string::npos) << text;
    // This also matches inside "base_pwd = ", so one search rules out both plain keys. The
    // enciphered "pwde = " isn't matched, because of the e before the space.
    EXPECT_EQ(text.find("pwd = "), std::string::npos) << text;
    for (const char* key : {"\tpwde = \"", "\tbase_pwde = \""}) {
      // A merge has no base archive password, so there is just one key to look for.
      if (code == kMerge && std::string(key) == "\tbase_pwde = \"") continue;
      const size_t at = text.find(key);
      ASSERT_NE(at, std::string::npos) << key << text;
      // string::copy adds no terminator, so the zero fill has to end the 32 characters taken from
      // behind the opening quote. The field is then deciphered in place.
      char field[kScrambledPasswordBytes + 8] = {};
      text.copy(field, 32, at + std::strlen(key));
      ASSERT_TRUE(EncryptDecryptPassword(field, sizeof field, PasswordTransform::unscramble));
      EXPECT_STREQ(field, password);
    }
  }
}

}  // namespace

}  // namespace archive_statements_test
