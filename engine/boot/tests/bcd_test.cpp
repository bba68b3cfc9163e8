// SPDX-License-Identifier: GPL-2.0-or-later
// The BCD store editor on stores that hivex made (tools/fixtures/
// make_hives.py), opened through the hive host over a file on the host,
// and judged with hivexget and hivexregedit.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/boot/bcdexternal.h"
#include "engine/reg/src/regfile.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace {

// Edits BCD stores through the BCD_External_ calls and checks the results with separate hivex
// programs. Make runs a Python script that writes a store file into the test's own folder, and
// Open loads that file into a RegFile, which Store hands to the calls under test. Element and
// Export read the file itself, not the RegFile, so an edit counts only once it has reached the
// disk. The tests need Make to succeed before Store or Path means anything.
constexpr uint32_t kSig = 0x2C8F1A37;
constexpr uint64_t kOffset = 0x9400000;
constexpr char kLoader[] = "{6b3c7d2e-1f4a-11ef-9a3b-0123456789ab}";
constexpr char kBootMgr[] = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";
constexpr char kDiskGuid[] = "11111111-2222-3333-4444-555555555555";
constexpr char kPartGuid[] = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// The index order of b swaps the bytes of the first three fields: "01234567-89ab-cdef-0123-..."
// becomes 67 45 23 01 ab 89 ef cd 01 23 and so on. The text must be complete and have no braces,
// since the scan would stop at the first "{".
_GUID GuidOf(const char* text) {
  // The registry form: the first three fields little-endian.
  unsigned b[16];
  std::sscanf(text, "%2x%2x%2x%2x-%2x%2x-%2x%2x-%2x%2x-%2x%2x%2x%2x%2x%2x", &b[3], &b[2], &b[1],
              &b[0], &b[5], &b[4], &b[7], &b[6], &b[8], &b[9], &b[10], &b[11], &b[12], &b[13],
              &b[14], &b[15]);
  _GUID g;
  auto* p = reinterpret_cast<uint8_t*>(&g);
  for (int i = 0; i < 16; ++i) p[i] = static_cast<uint8_t>(b[i]);
  return g;
}

class BcdStore : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_NEED_TOOLS("hivexregedit", "hivexget");
    ready = true;
  }
  // The store of make_hives.py: MBR form unless gpt.
  bool Make(bool gpt = false) {
    const std::string script = vxtest::SourceDir() + "/tools/fixtures/make_hives.py";
    // The values go in unquoted because they are plain decimal numbers or hex GUIDs; only the two
    // paths need shell quoting.
    const std::string args =
        gpt ? std::string(" --gpt ") + kDiskGuid + " " + kPartGuid
            : " --mbr " + std::to_string(kSig) + " " + std::to_string(kOffset) + " 1048576";
    if (vxtest::RunCommand("/usr/bin/python3 " + vxtest::ShellQuote(script) + " " +
                           vxtest::ShellQuote(dir.path()) + args) != 0)
      return false;
    return Open();
  }
  // Each call replaces the RegFile, so a pointer taken from Store before it no longer points at a
  // live object.
  bool Open() {
    file = std::make_unique<RegFile>();
    return file->Init(Path().c_str(), nullptr) == 0;
  }
  std::string Path() const { return dir / "BCD"; }
  // The calls take the store as a const char* that is really a RegApi pointer. The static_cast has
  // to come first: it moves the address to the RegApi part of the RegFile, which a
  // reinterpret_cast alone would not do.
  const char* Store() {
    return reinterpret_cast<const char*>(static_cast<REGNT::RegApi*>(file.get()));
  }
  // The bytes are what hivexget prints: raw data for a binary element, text with a line feed for a
  // string. The exit status is not passed on, so a test notices a failed read by the size or
  // content.
  std::vector<uint8_t> Element(const std::string& object, const std::string& element) {
    std::string out;
    vxtest::RunCommand("hivexget " + vxtest::ShellQuote(Path()) + " " +
                           vxtest::ShellQuote("\\Objects\\" + object + "\\Elements\\" + element) +
                           " Element",
                       &out);
    return std::vector<uint8_t>(out.begin(), out.end());
  }
  std::string Export() {
    int status = -1;
    // Error text is merged into the output, so only the status tells an export from a message; a
    // failure becomes an empty string.
    const std::string out = vxtest::RunShell(
        "hivexregedit --export " + vxtest::ShellQuote(Path()) + " '\\' 2>&1", &status);
    return status == 0 ? out : std::string();
  }
  // The objects' names, in the export's order.
  static std::vector<std::string> Objects(const std::string& reg) {
    std::vector<std::string> names;
    // The search text is 11 characters long with the brace at at + 10, so the 38-character name
    // ends at at + 47. Requiring "]" at at + 48 drops the subkeys, whose headers go on with a
    // backslash there.
    for (size_t at = reg.find("[\\Objects\\{"); at != std::string::npos;
         at = reg.find("[\\Objects\\{", at + 1))
      if (reg.compare(at + 48, 2, "]\n") == 0) names.push_back(reg.substr(at + 10, 38));
    return names;
  }
  // An MBR device element has 88 bytes, with the partition's byte offset at 32 and the disk
  // signature at 56. For any other size this gives ~0 and SigIn gives 0, values that no test
  // expects, so a missing element fails the comparison.
  static uint64_t OffsetIn(const std::vector<uint8_t>& d) {
    return d.size() == 88 ? le::u64(d.data() + 32) : ~0ull;
  }
  static uint32_t SigIn(const std::vector<uint8_t>& d) {
    return d.size() == 88 ? le::u32(d.data() + 56) : 0;
  }

  vxtest::TempDir dir;
  std::unique_ptr<RegFile> file;
  bool ready = false;
};

TEST_F(BcdStore, UpdateRetargetsEveryElementAndCountsThoseOutsideTheBootManager) {
  ASSERT_TRUE(Make());
  // A start value that is not the expected count, so a call that never stores one is noticed.
  uint32_t updated = 99;
  ASSERT_EQ(BCD_External_UpdateMbrPartitionInBcd(Store(), kSig, 0x11223344, kOffset, 0x7A00000,
                                                 &updated, nullptr),
            0u);
  // The loader's 11000001 and 21000001; the boot manager's own is rewritten
  // but not counted.
  EXPECT_EQ(updated, 2u);
  for (const auto& [object, element] :
       {std::pair{kLoader, "11000001"}, std::pair{kLoader, "21000001"},
        std::pair{kBootMgr, "11000001"}}) {
    const std::vector<uint8_t> d = Element(object, element);
    EXPECT_EQ(OffsetIn(d), 0x7A00000u) << object << "\\" << element;
    EXPECT_EQ(SigIn(d), 0x11223344u) << object << "\\" << element;
  }
  EXPECT_FALSE(Export().empty()) << "hivexregedit cannot read the store back";
}

TEST_F(BcdStore, AnUpdateThatMatchesNothingLeavesTheFileAsItWas) {
  ASSERT_TRUE(Make());
  const std::vector<uint8_t> before = vxtest::ReadFileBytes(Path());
  uint32_t updated = 99;
  // The offset is one sector off, so nothing matches, and that is still a success with a count of
  // 0. Comparing whole files also catches a rewrite that changes no element.
  EXPECT_EQ(BCD_External_UpdateMbrPartitionInBcd(Store(), kSig, kSig, kOffset + 512, 0x100000,
                                                 &updated, nullptr),
            0u);
  EXPECT_EQ(updated, 0u);
  EXPECT_EQ(vxtest::ReadFileBytes(Path()), before);
}

TEST_F(BcdStore, IsInFiltersByBootTypeAndNeverLooksAtTheBootManager) {
  ASSERT_TRUE(Make());
  struct Case {
    uint64_t offset;
    BCD_BOOT_TYPE type;
    int exists;
  } cases[] = {
      {kOffset, 0, 1}, {kOffset, 3, 1}, {kOffset, 9, 1}, {kOffset, 11, 0}, {kOffset + 512, 0, 0}};
  // At the right offset, types 0, 3 and 9 find the loader while 11 does not; one sector further
  // on, not even type 0 finds it.
  for (const Case& c : cases) {
    int exists = -1;
    EXPECT_EQ(BCD_External_IsMbrPartitionInBcd(Store(), kSig, c.offset, c.type, &exists), 0u);
    EXPECT_EQ(exists, c.exists) << "offset " << c.offset << " type " << c.type;
  }
  // Only the boot manager names the partition now: not in.
  ASSERT_EQ(BCD_External_UpdateMbrPartitionInBcd(Store(), kSig, kSig, kOffset, 0x100000, nullptr,
                                                 nullptr),
            0u);
  // This move matches only what the first one left at 0x100000, so the query at 0x200000 proves
  // that both were stored. Passing null for the count is allowed.
  ASSERT_EQ(BCD_External_UpdateMbrPartitionInBcd(Store(), kSig, kSig, 0x100000, 0x200000, nullptr,
                                                 nullptr),
            0u);
  int exists = -1;
  // The loader went to 0x100000 and on to 0x200000 with the boot manager.
  EXPECT_EQ(BCD_External_IsMbrPartitionInBcd(Store(), kSig, 0x200000, 0, &exists), 0u);
  EXPECT_EQ(exists, 1);
}

TEST_F(BcdStore, GptUpdateAndIsIn) {
  ASSERT_TRUE(Make(true));
  const _GUID disk = GuidOf(kDiskGuid), part = GuidOf(kPartGuid);
  const _GUID disk2 = GuidOf("01234567-89ab-cdef-0123-456789abcdef");
  int exists = -1;
  EXPECT_EQ(BCD_External_IsGptPartitionInBcd(Store(), &disk, &part, 3, &exists), 0u);
  EXPECT_EQ(exists, 1);
  uint32_t updated = 0;
  // The arguments run old disk, new disk, old partition, new partition. Only the disk changes
  // here, so the partition GUID at byte 32 must come through untouched while byte 56 takes the new
  // disk.
  EXPECT_EQ(
      BCD_External_UpdateGptPartitionInBcd(Store(), &disk, &disk2, &part, &part, &updated, nullptr),
      0u);
  EXPECT_EQ(updated, 2u);
  const std::vector<uint8_t> d = Element(kLoader, "21000001");
  ASSERT_EQ(d.size(), 88u);
  EXPECT_EQ(std::memcmp(d.data() + 56, &disk2, 16), 0);
  EXPECT_EQ(std::memcmp(d.data() + 32, &part, 16), 0);
  EXPECT_EQ(le::u32(d.data() + 52), 0u);
}

TEST_F(BcdStore, AddAppendsAnEntryToTheDisplayOrderAndKeepsTheDefault) {
  ASSERT_TRUE(Make());
  ASSERT_EQ(BCD_External_AddMbrPartitionInBcd(Store(), kSig, 0x40000000, 9), 0u);
  const std::string reg = Export();
  ASSERT_FALSE(reg.empty());
  // Exactly one new object besides the two of the store.
  const std::vector<std::string> objects = Objects(reg);
  ASSERT_EQ(objects.size(), 3u);
  std::string added;
  for (const std::string& name : objects)
    if (name != kLoader && name != kBootMgr) added = name;
  // 32 hex digits, 4 dashes and 2 braces make 38. Counting the opening brace as 0, the version
  // digit is at 15, the variant digit at 20 and the node at 25 to 36.
  ASSERT_EQ(added.size(), 38u);
  // A time-based GUID with the engine's node.
  EXPECT_EQ(added[15], '1');
  EXPECT_NE(std::string("89ab").find(added[20]), std::string::npos);
  EXPECT_EQ(added.substr(25, 12), "74616d726978");  // "tamrix"
  const std::vector<uint8_t> d = Element(added, "11000001");
  EXPECT_EQ(OffsetIn(d), 0x40000000u);
  EXPECT_EQ(SigIn(d), kSig);
  EXPECT_EQ(Element(added, "21000001"), d);
  // The display order: the old entry, then the new one; the default stays.
  std::string order;
  vxtest::RunCommand(
      "hivexget " + vxtest::ShellQuote(Path()) + " " +
          vxtest::ShellQuote(std::string("\\Objects\\") + kBootMgr + "\\Elements\\24000001") +
          " Element",
      &order);
  // hivexget ends a list with one more line feed for its final zero unit.
  EXPECT_EQ(order, std::string(kLoader) + "\n" + added + "\n\n");
  std::string def;
  vxtest::RunCommand(
      "hivexget " + vxtest::ShellQuote(Path()) + " " +
          vxtest::ShellQuote(std::string("\\Objects\\") + kBootMgr + "\\Elements\\23000003") +
          " Element",
      &def);
  EXPECT_EQ(def, std::string(kLoader) + "\n");
  EXPECT_NE(reg.find("GuidCache"), std::string::npos);
  int exists = 0;
  EXPECT_EQ(BCD_External_IsMbrPartitionInBcd(Store(), kSig, 0x40000000, 9, &exists), 0u);
  EXPECT_EQ(exists, 1);
}

TEST_F(BcdStore, TwoEntriesTakeConsecutiveTimesFromTheStoresReservation) {
  ASSERT_TRUE(Make());
  ASSERT_EQ(BCD_External_AddMbrPartitionInBcd(Store(), kSig, 0x40000000, 3), 0u);
  ASSERT_EQ(BCD_External_AddMbrPartitionInBcd(Store(), kSig, 0x50000000, 11), 0u);
  std::string order;
  vxtest::RunCommand(
      "hivexget " + vxtest::ShellQuote(Path()) + " " +
          vxtest::ShellQuote(std::string("\\Objects\\") + kBootMgr + "\\Elements\\24000001") +
          " Element",
      &order);
  // Three names of 38 characters with a line feed each, plus the final line feed, make 118 bytes;
  // the added names therefore start at 39 and 78.
  ASSERT_EQ(order.size(), 3u * 39 + 1);
  const std::string a = order.substr(39, 38), b = order.substr(78, 38);
  const uint32_t ta = static_cast<uint32_t>(std::stoul(a.substr(1, 8), nullptr, 16));
  const uint32_t tb = static_cast<uint32_t>(std::stoul(b.substr(1, 8), nullptr, 16));
  // The first GUID field is the low 32 bits of its time. The sum wraps in 32 bits as the field
  // does, so FFFFFFFF followed by 00000000 would pass too.
  EXPECT_EQ(tb, ta + 1);
  // The legacy loader's elements.
  const std::vector<uint8_t> path = Element(b, "12000002");
  EXPECT_EQ(std::string(path.begin(), path.end()), "\\ntldr\n");
  int exists = 0;
  EXPECT_EQ(BCD_External_IsMbrPartitionInBcd(Store(), kSig, 0x50000000, 11, &exists), 0u);
  EXPECT_EQ(exists, 1);
}

TEST_F(BcdStore, AddingToAStoreWithoutABootManagerCreatesNothing) {
  ASSERT_TRUE(Make());
  // Take the boot manager away with hivex.
  const std::string reg = dir / "del.reg";
  vxtest::WriteFileBytes(
      reg, std::string(
               "Windows Registry Editor Version 5.00\n\n[-HKEY_LOCAL_MACHINE\\SYSTEM\\Objects\\") +
               kBootMgr + "]\n");
  // The prefix maps the key path in the .reg file onto the root of the store; the "-" after the
  // bracket deletes the key with everything below it.
  ASSERT_EQ(vxtest::RunCommand("hivexregedit --merge --prefix 'HKEY_LOCAL_MACHINE\\SYSTEM' " +
                               vxtest::ShellQuote(Path()) + " " + vxtest::ShellQuote(reg)),
            0);
  // The RegFile from Make was opened before hivexregedit changed the file, so the store is opened
  // again.
  ASSERT_TRUE(Open());
  EXPECT_EQ(BCD_External_AddMbrPartitionInBcd(Store(), kSig, 0x40000000, 3), 0xA0000306u);
  // The error code alone would not show an object left half made; the export must list just the
  // loader. A failed export gives an empty list and fails here as well.
  EXPECT_EQ(Objects(Export()), std::vector<std::string>{kLoader});
}

TEST_F(BcdStore, RemoveDeletesTheObjectAndDropsItFromTheDisplayOrder) {
  ASSERT_TRUE(Make());
  // Unlike an update, a removal that matches nothing is an error, the NT status for a name not
  // found.
  EXPECT_EQ(BCD_External_RemoveMbrPartitionInBcd(Store(), kSig, kOffset + 512), 0xC0000034u);
  ASSERT_EQ(BCD_External_RemoveMbrPartitionInBcd(Store(), kSig, kOffset), 0u);
  const std::string reg = Export();
  ASSERT_FALSE(reg.empty());
  // The loader's object is gone; the boot manager names the partition too
  // but stays.
  EXPECT_EQ(Objects(reg), std::vector<std::string>{kBootMgr});
  std::string order;
  vxtest::RunCommand(
      "hivexget " + vxtest::ShellQuote(Path()) + " " +
          vxtest::ShellQuote(std::string("\\Objects\\") + kBootMgr + "\\Elements\\24000001") +
          " Element",
      &order);
  EXPECT_EQ(order, "\n") << "the list keeps only its final zero unit";
}

}  // namespace
