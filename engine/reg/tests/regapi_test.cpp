// SPDX-License-Identifier: GPL-2.0-or-later
// The flat registry API, its failure reports in the engine log, the
// one-step open and close over host files, what the next open makes of a
// write that a crash cut short, and the small text helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/globallogs.h"
#include "engine/base/logsettings.h"
#include "engine/base/tests/engine_answers.h"
#include "engine/reg/src/regconvert.h"
#include "engine/reg/src/regfail.h"
#include "engine/reg/src/regfile.h"
#include "engine/reg/tests/hivetest.h"
#include "mirel/errorcodes.h"
#include "prim/crc32.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

using namespace hivetest;

namespace {

// The engine log "tklog.txt" in a folder of the test's own.
class RegApiLog : public ::testing::Test {
 protected:
  // The answers object comes first because the settings edited here are its own, and both the
  // write mode and the folder must be set before OpenGlobalLogs reads them. The ASSERT stops a
  // test early when no log could be opened, since its checks on the log text would mean nothing.
  void SetUp() override {
    answers_ = std::make_unique<enginetest::EngineAnswers>();
    t_Layout* settings = enginetest::EngineAnswers::Settings();
    settings->logsWriteMode = LOGS_WRITE_ALWAYS;
    std::strncpy(settings->logsDirectory, logs_.path().c_str(), LAYOUT_TEXT_SIZE - 1);
    OpenGlobalLogs();
    ASSERT_NE(g_globalLog, nullptr);
  }
  // Undoes SetUp in reverse: the logs are closed while the answers still stand. The temporary
  // folders are members, so they outlive this call.
  void TearDown() override {
    CloseGlobalLogs();
    answers_.reset();
  }
  // What the log got since the last call.
  std::string Log() {
    // The log is closed so that its lines are in the file before it is read, and opened again for
    // the engine's next report. With seen_ at 100 and a file of 160 bytes, the last 60 are
    // returned; with nothing new the result is empty.
    CloseGlobalLogs();
    std::ifstream in(logs_.path() + "/tklog.txt");
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::string fresh = text.substr(seen_ < text.size() ? seen_ : text.size());
    seen_ = text.size();
    OpenGlobalLogs();
    return fresh;
  }
  std::string Hive(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = files_.path() + "/" + name;
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(vxtest::WriteFileBytes(path, bytes));
    return path;
  }
  static bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }

  vxtest::TempDir logs_;
  vxtest::TempDir files_;
  // Bytes of the log that earlier Log() calls have already handed out.
  size_t seen_ = 0;
  std::unique_ptr<enginetest::EngineAnswers> answers_;
};

}  // namespace

TEST_F(RegApiLog, ANullEngineHandleIsReportedWithTheApisUnit) {
  HREGKEY key = nullptr;
  const void* name = nullptr;
  bool wide = false;
  uint32_t length = 0, size = 0, dword = 0;
  void* data = nullptr;
  t_RegType type = REG_NONE;
  // Braced initialisers run from left to right, so the twelve calls report in the order written.
  // Each must refuse the null engine by itself and leave exactly one line in the log.
  const uint32_t results[] = {
      OpenRegKey(nullptr, nullptr, "a", false, 1, &key),
      QueryRegValue(nullptr, nullptr, "a", false, 1, &data, &size, &type),
      GetRegDWORD(nullptr, nullptr, "a", false, 1, &dword),
      EnumRegKey(nullptr, nullptr, 0, &name, &wide, &length, &key),
      EnumRegValue(nullptr, nullptr, 0, &name, &wide, &length, &data, &size, &type),
      DelRegValue(nullptr, nullptr, "a", false, 1),
      DelRegKey(nullptr, nullptr),
      SetValue(nullptr, nullptr, "a", false, 1, REG_DWORD, "abcd", 4),
      AddRegKey(nullptr, nullptr, "a", false, 1, &key),
      FlushReg(nullptr),
      CheckReg(nullptr, nullptr),
      RegClose(nullptr),
  };
  for (uint32_t rc : results) EXPECT_EQ(rc, REG_E_BAD_ARGUMENT);
  // These two have no status to return. The count of 12 below also shows that they add no report
  // of their own.
  SetRegDirty(nullptr, true);
  EXPECT_FALSE(IsRegNTServer(nullptr));
  const std::string log = Log();
  size_t lines = 0;
  for (size_t at = 0;
       (at = log.find("RegError: 0XA0000301, in reg/src/regapi, line ", at)) != std::string::npos;
       ++at)
    ++lines;
  // One line for each entry of the array above; stepping `at` by one after a match lets the search
  // find the next line.
  EXPECT_EQ(lines, 12u) << log;
}

TEST_F(RegApiLog, NotFoundIsNeverReported) {
  RegError(REG_E_NOT_FOUND, kUnitRegnt, 1);
  RegError(REG_E_NO_SUCH_VALUE, kUnitRegnt, 2);
  EXPECT_EQ(Log().find("RegError"), std::string::npos);
  // The counter-check: a code that is reported shows that the silence above comes from the code
  // passed and not from a dead log. Log() then moves past this line, so it cannot disturb the last
  // check of the test.
  RegError(REG_E_CORRUPTED, kUnitRegnt, 3);
  EXPECT_NE(Log().find("RegError: 0XA0000305, in reg/src/regnt, line 3\n"), std::string::npos);

  // A look-up that misses in a real hive says nothing either.
  MemHost host(EmptyHive());
  HREG hive = nullptr;
  ASSERT_EQ(RegInit(&host, &hive, false), 0u);
  HREGKEY key = nullptr;
  EXPECT_EQ(OpenRegKey(hive, nullptr, "Missing", false, 7, &key), REG_E_NOT_FOUND);
  EXPECT_EQ(DelRegValue(hive, nullptr, "missing", false, 7), REG_E_NO_SUCH_VALUE);
  EXPECT_EQ(Log().find("RegError"), std::string::npos);
  RegClose(hive);
}

TEST_F(RegApiLog, OneStepOpenAndClose) {
  RegFile* file = nullptr;
  HREG hive = nullptr;
  // Without a place for the RegFile the call fails at once, before the file name matters.
  EXPECT_EQ(Reg_RegInit(nullptr, &hive, nullptr, "x", false), JRV_E_BAD_PARAMETER);

  // No such file.
  const std::string missing = files_.path() + "/missing";
  EXPECT_EQ(Reg_RegInit(&file, &hive, nullptr, missing.c_str(), false), JRV_E_FILE_IO);
  EXPECT_NE(Log().find("Registry init: Open reg file \"" + missing + "\" failed with 0x"),
            std::string::npos);
  // A failed open still leaves an object behind, so callers must pair Reg_RegClose with every
  // Reg_RegInit that had a valid place for it, whatever that call returned.
  EXPECT_NE(file, nullptr) << "the RegFile stays for Reg_RegClose";
  EXPECT_EQ(Reg_RegClose(&file, &hive), 0u);
  EXPECT_EQ(file, nullptr);

  // A hive of minor version 2.
  std::vector<uint8_t> old = EmptyHive();
  // EmptyHive writes minor version 5. The checksum is made anew after the change, so that the
  // version alone is the cause of the refusal.
  le::put<uint32_t>(&old[0x18], 2);
  PutChecksum(old);
  const std::string oldPath = Hive("old", old);
  // The caller gets the general JRV_E_SYSTEM, while the engine's own code, REG_E_BAD_HEADER,
  // appears only in the log line.
  EXPECT_EQ(Reg_RegInit(&file, &hive, nullptr, oldPath.c_str(), false), JRV_E_SYSTEM);
  EXPECT_NE(Log().find("Registry init: RegInit file \"" + oldPath + "\" failed with 0xa0000302.\n"),
            std::string::npos);
  EXPECT_EQ(hive, nullptr);
  Reg_RegClose(&file, &hive);

  // A second call with the RegFile in place does nothing.
  const std::string path = Hive("system", EmptyHive());
  ASSERT_EQ(Reg_RegInit(&file, &hive, nullptr, path.c_str(), false), 0u);
  HREG kept = hive;
  // A fresh null handle shows that the second call succeeds without filling its output; a caller
  // must keep the handle from the first call.
  HREG other = nullptr;
  EXPECT_EQ(Reg_RegInit(&file, &other, nullptr, path.c_str(), false), 0u);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(hive, kept);
  HREGKEY key = nullptr;
  ASSERT_EQ(AddRegKey(hive, nullptr, "Added", false, 5, &key), 0u);
  EXPECT_EQ(Reg_RegClose(&file, &hive), 0u);
  EXPECT_EQ(hive, nullptr);
  // 4096 bytes of base block and one bin of 4096. The root key, its security record and the bin
  // header take 168 bytes of that bin, so the added key fits in its free cell and the hive does
  // not grow.
  EXPECT_EQ(vxtest::ReadFileBytes(path).size(), 8192u) << "the file cut back to the hive";

  // Read back from the file.
  ASSERT_EQ(Reg_RegInit(&file, &hive, nullptr, path.c_str(), true), 0u);
  // Found through a new engine on the same path, so the key really reached the file at the close
  // above.
  EXPECT_EQ(OpenRegKey(hive, nullptr, "Added", false, 5, &key), 0u);
  Reg_RegClose(&file, &hive);
}

namespace {

// The third key, B, gives A a subkey leaf with one entry, which ListUnder can redirect. Byte 6 of
// the binary value is 0x10; the read-only test changes it in memory.
const char kMounted[] =
    "[\\MountedDevices]\n"
    "\"\\\\DosDevices\\\\C:\"=hex:78,56,34,12,00,00,10,00,00,00,00,00\n"
    "\n[\\A\\B]\n\"x\"=dword:00000001\n";

// The hive offset of the key of that name, found by walking the cells of
// every bin as the file holds them.
uint32_t KeyAt(const std::vector<uint8_t>& hive, const std::string& name) {
  // Offsets inside a hive count from the first bin, at 4096 in the file, and each bin starts with
  // a 32-byte header holding its size at +8. A cell at file offset 4128 is therefore hive offset
  // 0x20. Zero can stand for "not found", since a bin header lies there.
  for (size_t bin = 4096; bin + 32 <= hive.size();) {
    const uint32_t size = le::u32(&hive[bin + 8]);
    // A size below the header's would leave the walk standing still or stepping inside the header;
    // the check on small cells below does the same for a size of zero.
    if (size < 32) break;
    for (size_t at = bin + 32; at + 4 < bin + size;) {
      const int32_t cell = le::get<int32_t>(&hive[at]);
      const uint32_t magnitude =
          cell < 0 ? 0u - static_cast<uint32_t>(cell) : static_cast<uint32_t>(cell);
      if (magnitude < 8) break;
      const uint8_t* d = &hive[at + 4];
      // A negative size marks a cell in use, so freed records with an old name are passed over.
      // The length is compared in bytes, which suits single-byte names only. The first match wins,
      // wherever the key hangs in the tree.
      if (cell < 0 && d[0] == 'n' && d[1] == 'k' && le::u16(d + 0x48) == name.size() &&
          std::memcmp(d + 0x4C, name.data(), name.size()) == 0)
        return static_cast<uint32_t>(at - 4096);
      at += magnitude;
    }
    bin += size;
  }
  return 0;
}

// Makes the first entry of the key's subkey leaf name another key.
void ListUnder(std::vector<uint8_t>& hive, const std::string& parent, const std::string& key) {
  const uint32_t p = KeyAt(hive, parent), k = KeyAt(hive, key);
  ASSERT_NE(p, 0u);
  ASSERT_NE(k, 0u);
  // Each record starts 4 bytes into its cell, after the size. The field at 0x1C of the key record
  // holds the hive offset of its subkey list.
  const uint32_t leaf = le::u32(&hive[4096 + p + 4 + 0x1C]);
  // The first 4 skips the cell size, the second the leaf's signature and count. Only the offset of
  // the entry changes; the key now listed keeps its own parent field, and that mismatch is what
  // the cases need.
  le::put<uint32_t>(&hive[4096 + leaf + 4 + 4], k);
}

struct ReadOnlyCase {
  const char* what;
  bool asked;  // opened read-only on purpose
  // Works on the raw file bytes; the test renews the base block checksum afterwards, so a case
  // need not.
  std::function<void(std::vector<uint8_t>&)> damage;
  bool hivexReads;  // whether hivex still reads the damaged hive's values
};
// GoogleTest finds this by the argument's type and prints the case's description in a failure
// instead of its raw bytes.
void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.what; }

class RegReadOnly : public ::testing::TestWithParam<ReadOnlyCase> {};

}  // namespace

// A hive the engine will not write, for whatever reason, takes no change:
// a change asked of it, also one made in place in its memory and marked
// with SetRegDirty as the corrections do, fails where the caller sees it
// (at the change, or at the close), and its file stays as it was.
TEST_P(RegReadOnly, AChangeIsRefusedWhereTheCallerSeesItAndTheFileStaysAsItWas) {
  VX_NEED_TOOLS("hivexregedit", "hivexget");
  const ReadOnlyCase& c = GetParam();
  vxtest::TempDir tmp;
  std::vector<uint8_t> bytes = HivexHive(tmp.path(), kMounted);
  ASSERT_FALSE(bytes.empty());
  c.damage(bytes);
  // An ASSERT inside ListUnder leaves only that helper, so the test has to ask whether it failed.
  if (HasFatalFailure()) return;
  PutChecksum(bytes);
  const std::string path = tmp.path() + "/system";
  ASSERT_TRUE(vxtest::WriteFileBytes(path, bytes));
  std::string before;
  if (c.hivexReads) {
    ASSERT_EQ(vxtest::RunCommand(
                  "hivexget " + vxtest::ShellQuote(path) + " '\\MountedDevices' '\\DosDevices\\C:'",
                  &before),
              0);
  }

  RegFile* file = nullptr;
  HREG hive = nullptr;
  // Opening succeeds in all cases, damaged or not: the engine answers with a read-only hive
  // instead of an error, so the caller learns of it only through IsReadOnly or a failing change.
  ASSERT_EQ(Reg_RegInit(&file, &hive, nullptr, path.c_str(), c.asked), 0u);
  EXPECT_TRUE(hive->IsReadOnly());
  HREGKEY mounted = nullptr;
  ASSERT_EQ(OpenRegKey(hive, nullptr, "MountedDevices", false, 14, &mounted), 0u);
  void* data = nullptr;
  uint32_t size = 0;
  t_RegType type = REG_NONE;
  ASSERT_EQ(QueryRegValue(hive, mounted, "\\DosDevices\\C:", false, 14, &data, &size, &type), 0u);
  ASSERT_EQ(size, 12u);
  // The pointer from QueryRegValue leads into the hive's own memory, so no engine call sees this
  // edit. SetRegDirty is what announces it, and the close is the first place where it can be
  // refused.
  static_cast<uint8_t*>(data)[6] = 0x20;  // the volume moved, edited in place
  SetRegDirty(hive, true);
  const uint8_t one[4] = {1, 0, 0, 0};
  EXPECT_EQ(SetValue(hive, mounted, "y", false, 1, REG_DWORD, one, 4), REG_E_READ_ONLY);
  // The close passes on the engine's code as it is, unlike the failed open, which turned it into
  // JRV_E_SYSTEM.
  EXPECT_EQ(Reg_RegClose(&file, &hive), REG_E_READ_ONLY);

  EXPECT_EQ(vxtest::ReadFileBytes(path), bytes) << "the file was written";
  if (c.hivexReads) {
    std::string after;
    EXPECT_EQ(vxtest::RunCommand(
                  "hivexget " + vxtest::ShellQuote(path) + " '\\MountedDevices' '\\DosDevices\\C:'",
                  &after),
              0);
    EXPECT_EQ(after, before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, RegReadOnly,
    ::testing::Values(
        ReadOnlyCase{"opened read-only", true, [](std::vector<uint8_t>&) {}, true},
        ReadOnlyCase{"unequal sequence numbers", false,
                     [](std::vector<uint8_t>& h) { le::put<uint32_t>(&h[4], le::u32(&h[8]) + 1); },
                     true},
        ReadOnlyCase{"minor version 6", false,
                     [](std::vector<uint8_t>& h) { le::put<uint32_t>(&h[0x18], 6); }, true},
        ReadOnlyCase{"a cell past its bin", false,
                     [](std::vector<uint8_t>& h) {
                       // The last cell of the first bin claims the next bin.
                       const uint32_t binSize = le::u32(&h[4096 + 8]);
                       // `last` trails one step behind `at`, so when the walk reaches the end of
                       // the bin it holds the start of the final cell.
                       size_t at = 4096 + 32, last = at;
                       while (at < 4096 + binSize) {
                         last = at;
                         const int32_t cell = le::get<int32_t>(&h[at]);
                         at += cell < 0 ? 0u - static_cast<uint32_t>(cell)
                                        : static_cast<uint32_t>(cell);
                       }
                       const int32_t cell = le::get<int32_t>(&h[last]);
                       // The size grows by 8 whether the cell is used or free, keeping its sign:
                       // -0x30 becomes -0x38 and 0x100 becomes 0x108. The cell then ends 8 bytes
                       // beyond its bin.
                       le::put<int32_t>(&h[last], cell < 0 ? cell - 8 : cell + 8);
                     },
                     false},
        ReadOnlyCase{"a key listed under itself", false,
                     [](std::vector<uint8_t>& h) { ListUnder(h, "A", "A"); }, true},
        ReadOnlyCase{"a key listed under a key that is not its parent", false,
                     [](std::vector<uint8_t>& h) { ListUnder(h, "A", "MountedDevices"); }, true}),
    [](const auto& info) {
      // GoogleTest takes only letters, digits and underscores in these names, and they must differ
      // from each other: "minor version 6" becomes minor_version_6.
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// What a crash leaves, and what the next open makes of it.
TEST_F(RegApiLog, TheNextOpenFinishesAWriteCutAfterItsTrailerAndIgnoresOneCutBefore) {
  std::vector<uint8_t> newer = EmptyHive();
  {
    MemHost host(newer);
    HREG hive = nullptr;
    ASSERT_EQ(RegInit(&host, &hive, false), 0u);
    HREGKEY key = nullptr;
    ASSERT_EQ(AddRegKey(hive, nullptr, "New", false, 3, &key), 0u);
    // 6000 bytes cannot fit in the first bin of 4096, so the hive must grow. The damage below
    // relies on that longer image.
    std::vector<uint8_t> big(6000, 7);
    ASSERT_EQ(SetValue(hive, key, "big", false, 3, REG_BINARY, big.data(), 6000), 0u);
    ASSERT_EQ(RegClose(hive), 0u);
    newer = host.image;
  }
  ASSERT_GT(newer.size(), 8192u);
  const std::vector<uint8_t> older = EmptyHive();
  const std::string path = files_.path() + "/system";
  // Gives 1 when the new key is there, 0 when the hive opens without it and -1 when it does not
  // open. A 0 below thus proves that the old hive is still readable, not merely that the new one
  // is absent.
  auto hasNew = [&](bool readOnly) {
    RegFile* file = nullptr;
    HREG hive = nullptr;
    const uint32_t rc = Reg_RegInit(&file, &hive, nullptr, path.c_str(), readOnly);
    HREGKEY key = nullptr;
    const bool found = rc == 0 && OpenRegKey(hive, nullptr, "New", false, 3, &key) == 0;
    Reg_RegClose(&file, &hive);
    return rc != 0 ? -1 : found ? 1 : 0;
  };
  // The old hive, half of the new one copied over it (bins first: its base
  // block is still the old one), and the new one whole in the tail.
  const uint64_t tail = 16384;
  std::vector<uint8_t> cut(tail + newer.size() + sizeof(RegRedoTrailer), 0);
  std::memcpy(cut.data(), older.data(), older.size());
  // Only the first 2048 bytes of the bins are new, so the front is a mixture and neither hive can
  // be read whole from it.
  std::memcpy(cut.data() + 4096, newer.data() + 4096, 2048);
  std::memcpy(cut.data() + tail, newer.data(), newer.size());
  RegRedoTrailer t{};
  std::memcpy(t.magic, "VXREGNEW", 8);
  t.imageOffset = tail;
  t.imageSize = static_cast<uint32_t>(newer.size());
  t.imageCrc = crc32::Compute(newer.data(), newer.size());
  // Computed last, because it covers every field placed before it; the bytes of the image are
  // covered by imageCrc instead.
  t.trailerCrc = crc32::Compute(&t, offsetof(RegRedoTrailer, trailerCrc));
  std::memcpy(cut.data() + tail + newer.size(), &t, sizeof t);

  Hive("system", cut);
  // The read-only open has to come first: the writable one below finishes the copy and cuts the
  // tail away.
  EXPECT_EQ(hasNew(true), 1) << "read-only: the new hive where it lies";
  EXPECT_EQ(vxtest::ReadFileBytes(path), cut) << "and nothing written";
  EXPECT_EQ(hasNew(false), 1);
  EXPECT_EQ(vxtest::ReadFileBytes(path), newer) << "the copy finished, the file cut back";
  EXPECT_NE(Log().find("unfinished write"), std::string::npos);

  // A trailer that does not match its hive (the write was cut before the
  // trailer was whole, or the tail is something else) is not followed.
  for (size_t bad : {size_t{0}, size_t{12}, size_t{24}}) {
    std::vector<uint8_t> wrong = cut;
    // The front is made a whole old hive again. With the tail ignored, the mixture in `cut` would
    // have nothing sound to fall back on.
    std::memcpy(wrong.data(), older.data(), older.size());
    wrong[tail + newer.size() + bad] ^= 1;
    Hive("system", wrong);
    EXPECT_EQ(hasNew(false), 0) << bad;
  }
  std::vector<uint8_t> torn = cut;
  std::memcpy(torn.data(), older.data(), older.size());
  // The trailer stays intact here, so only the checksum over the image can tell. Byte 5000 of the
  // image lies past its base block, inside the first bin.
  torn[tail + 5000] ^= 1;  // the image no longer matches its checksum
  Hive("system", torn);
  EXPECT_EQ(hasNew(false), 0);
}

TEST(RegConvert, WidensAndNarrowsAsTheCallersExpect) {
  char16_t wide[10];
  uint32_t produced = 0;
  // The count is in bytes and includes the closing zero: four units of two bytes make 8. With room
  // for only three units, the next call gives 6 and writes no zero.
  Reg_Convert(REG_CONVERT_TO_WIDE, "abc", 3, wide, 10, &produced, false);
  EXPECT_EQ(produced, 8u);
  EXPECT_EQ(std::u16string(wide, 4), std::u16string(u"abc\0", 4));
  std::fill(std::begin(wide), std::end(wide), u'#');
  Reg_Convert(REG_CONVERT_TO_WIDE, "abc", 3, wide, 3, &produced, false);
  EXPECT_EQ(produced, 6u);
  EXPECT_EQ(wide[3], u'#') << "no room for the zero";
  Reg_Convert(REG_CONVERT_TO_WIDE, "ab\0cd", 5, wide, 10, &produced, false);
  EXPECT_EQ(produced, 6u) << "stops at the zero";
  // All five characters are taken, the inner zero among them, and the closing one is added: six
  // units, 12 bytes.
  Reg_Convert(REG_CONVERT_TO_WIDE, "ab\0cd", 5, wide, 10, &produced, true);
  EXPECT_EQ(produced, 12u) << "keeps it when asked";

  char narrow[10];
  std::memset(narrow, '#', sizeof narrow);
  Reg_Convert(REG_CONVERT_TO_NARROW, u"abc", 3, narrow, 10, &produced, false);
  // Unlike the wide direction, the count leaves out the closing zero, though it is written; the
  // '#' filling shows that it came from the call.
  EXPECT_EQ(produced, 3u);
  EXPECT_EQ(std::string(narrow, 4), std::string("abc\0", 4));
  Reg_Convert(REG_CONVERT_TO_NARROW, u"a\u0142c", 3, nullptr, 10, &produced, false);
  EXPECT_EQ(produced, 3u) << "a null target only measures";
}

TEST(RegConvert, MemicmpIgnoresCase) {
  // The third letters decide, c before d; with a length of 2 they are not reached, and a length of
  // 0 makes any two texts equal.
  EXPECT_LT(memicmp("ABC", "abd", 3), 0);
  EXPECT_EQ(memicmp("ABC", "abd", 2), 0);
  EXPECT_EQ(memicmp("x", "y", 0), 0);
}

TEST(RegBytes, HelpersMoveAndCompareAsDocumented) {
  char buf[] = "abcdefgh";
  // The target overlaps the source from above, so the bytes must move from the end down. Copying
  // upwards would read bytes already replaced and give "abababah". The second move overlaps from
  // below and needs the opposite order.
  Memmove(buf + 2, buf, 5);
  EXPECT_STREQ(buf, "ababcdeh");
  char back[] = "abcdefgh";
  Memmove(back, back + 2, 5);
  EXPECT_STREQ(back, "cdefgfgh");
  EXPECT_EQ(Memcmp("ab", "ab", 0), 0);
  // The result is the difference of the first unequal bytes, here 254. Taken as signed, 0xff would
  // be -1 and the sign would turn.
  EXPECT_EQ(Memcmp("\x01\xff", "\x01\x01", 2), 0xff - 0x01) << "bytes taken as unsigned";
  EXPECT_EQ(Memcmp("az", "ay", 1), 0);
  char z[4] = {1, 2, 3, 4};
  Memset(z, 0, 3);
  EXPECT_EQ(z[2], 0);
  // The fourth byte lies outside the length given and must keep its value.
  EXPECT_EQ(z[3], 4);
}
