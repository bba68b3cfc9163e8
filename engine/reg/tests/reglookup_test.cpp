// SPDX-License-Identifier: GPL-2.0-or-later
// Look-ups in hives made by hivex: paths, value names, the forms in which
// data come back, enumeration ends, the server test, and the look-ups that
// a damaged hive fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/reg/tests/hivetest.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

using namespace hivetest;

namespace {

// The hive text that HivexHive turns into the bytes each test starts from. The tests count on its
// exact shape: Control has two subkeys, ProductOptions and Values, and Values has five values, so
// an added key or value also changes the enumeration test. The default value's bytes 64,00,00,00
// are the UTF-16 string "d" with its terminator.
const char kBody[] =
    "[\\ControlSet001\\Control\\ProductOptions]\n"
    "\"ProductType\"=\"ServerNT\"\n"
    "\n[\\ControlSet001\\Control\\Values]\n"
    "@=hex(1):64,00,00,00\n"
    "\"two\"=hex(3):aa,bb\n"
    "\"four\"=dword:01020304\n"
    "\"eight\"=hex(b):01,02,03,04,05,06,07,08\n"
    "\"emptysz\"=hex(1):\n"
    "\n[\\Select]\n"
    "\"Current\"=dword:00000001\n";

class RegLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_NEED_TOOLS("hivexregedit");
    bytes_ = HivexHive(tmp_.path(), kBody);
    ASSERT_FALSE(bytes_.empty());
    Open(bytes_);
  }
  // Runs before the members are destroyed, so the hive is closed while the host it was opened on
  // still exists. hive_ is still null if SetUp ended before Open.
  void TearDown() override {
    if (hive_) RegClose(hive_);
  }
  // Replaces the open hive with one read from other bytes. The old hive is closed first because
  // assigning host_ destroys the host under it. Key handles taken before the call belong to the
  // closed hive and must be looked up again.
  void Open(const std::vector<uint8_t>& bytes) {
    if (hive_) RegClose(hive_);
    hive_ = nullptr;
    host_ = std::make_unique<MemHost>(bytes);
    ASSERT_EQ(RegInit(host_.get(), &hive_, false), 0u);
  }
  // The length passed is in characters, without the terminator. Failure gives null, and the code
  // is kept only if the caller passes rc.
  HREGKEY Key(const char* path, uint32_t* rc = nullptr) {
    HREGKEY key = nullptr;
    const uint32_t r =
        OpenRegKey(hive_, nullptr, path, false, static_cast<uint32_t>(std::strlen(path)), &key);
    if (rc) *rc = r;
    return r == 0 ? key : nullptr;
  }
  // Copies the data out, so a result does not depend on the hive staying open. On failure *data
  // keeps what it held before.
  uint32_t Query(HREGKEY key, const char* name, std::vector<uint8_t>* data, t_RegType* type) {
    void* p = nullptr;
    uint32_t size = 0;
    const uint32_t rc = QueryRegValue(hive_, key, name, false,
                                      static_cast<uint32_t>(std::strlen(name)), &p, &size, type);
    if (rc == 0) data->assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + size);
    return rc;
  }

  vxtest::TempDir tmp_;
  std::vector<uint8_t> bytes_;
  std::unique_ptr<MemHost> host_;
  HREG hive_ = nullptr;
};

}  // namespace

TEST_F(RegLookup, PathsResolveAsTheFormatSays) {
  HREGKEY root = Key("");
  ASSERT_NE(root, nullptr) << "the null handle and an empty path give the root";
  HREGKEY control = Key("ControlSet001\\Control");
  ASSERT_NE(control, nullptr);
  // One key gives equal handles however it is reached, so handles are compared directly. One
  // backslash at either end is ignored, unlike the doubled one inside a path further down.
  EXPECT_EQ(Key("\\ControlSet001\\Control\\"), control);
  EXPECT_EQ(Key("controlset001\\CONTROL"), control);
  // From a key, a relative path.
  HREGKEY set = Key("ControlSet001");
  HREGKEY options = nullptr;
  // 22 is the length of the relative path: 7 for Control, 1 for the backslash, 14 for
  // ProductOptions.
  EXPECT_EQ(OpenRegKey(hive_, set, "Control\\ProductOptions", false, 22, &options), 0u);
  EXPECT_EQ(options, Key("ControlSet001\\Control\\ProductOptions"));
  // A UTF-16 path finds the same key.
  const std::u16string wide = u"ControlSet001\\Control";
  HREGKEY viaWide = nullptr;
  // The length counts UTF-16 units, here 21, not the 42 bytes they take.
  EXPECT_EQ(
      OpenRegKey(hive_, nullptr, wide.data(), true, static_cast<uint32_t>(wide.size()), &viaWide),
      0u);
  EXPECT_EQ(viaWide, control);

  uint32_t rc = 0;
  EXPECT_EQ(Key("ControlSet001\\Missing", &rc), nullptr);
  EXPECT_EQ(rc, REG_E_NOT_FOUND);
  EXPECT_EQ(Key("ControlSet001\\\\Control", &rc), nullptr) << "an empty component names nothing";
  EXPECT_EQ(rc, REG_E_NOT_FOUND);
  EXPECT_EQ(Key("Select\\Below", &rc), nullptr) << "a key without subkeys";
  EXPECT_EQ(rc, REG_E_NOT_FOUND);
  // A handle that names no key.
  HREGKEY out = nullptr;
  // The path is empty, so the refusal can only come from the handle and not from a failed search.
  EXPECT_EQ(OpenRegKey(hive_, reinterpret_cast<HREGKEY>(uintptr_t{0x21}), "", false, 0, &out),
            REG_E_BAD_ARGUMENT);
}

TEST_F(RegLookup, ValuesComeBackInTheirStoredForms) {
  HREGKEY values = Key("ControlSet001\\Control\\Values");
  ASSERT_NE(values, nullptr);
  // Both "@" and "" reach the default value, and "FOUR" finds "four" because case does not count.
  // Numbers come back as stored, low byte first: dword:01020304 is the bytes 4, 3, 2, 1.
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"@", REG_SZ, {'d', 0, 0, 0}},
      {"", REG_SZ, {'d', 0, 0, 0}},
      {"two", REG_BINARY, {0xaa, 0xbb}},  // held in the record, 2 of its 4 bytes
      {"four", REG_DWORD, {4, 3, 2, 1}},
      {"FOUR", REG_DWORD, {4, 3, 2, 1}},
      {"eight", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      // An empty value is 0 bytes of its own type, as hivex (and Windows)
      // read it.
      {"emptysz", REG_SZ, {}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> data;
    t_RegType type = REG_NONE;
    ASSERT_EQ(Query(values, c.name, &data, &type), 0u) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(data, c.bytes) << c.name;
  }
  std::vector<uint8_t> data;
  t_RegType type = REG_NONE;
  EXPECT_EQ(Query(values, "absent", &data, &type), REG_E_NOT_FOUND);
  uint32_t dword = 0;
  EXPECT_EQ(GetRegDWORD(hive_, values, "four", false, 4, &dword), 0u);
  EXPECT_EQ(dword, 0x01020304u);
  // A value that exists with another type gives the same code as a missing one; "two" is binary
  // and 2 bytes long.
  EXPECT_EQ(GetRegDWORD(hive_, values, "two", false, 3, &dword), REG_E_NOT_FOUND) << "not a dword";
}

TEST_F(RegLookup, AStoredSizeOf0IsNoDataOfNoType) {
  // hivex stores an empty value as 0 bytes held in the record; a stored
  // size of plain 0 (as other writers leave it) reads as no data, type 0.
  HREGKEY values = Key("ControlSet001\\Control\\Values");
  std::vector<uint8_t> data;
  t_RegType type = REG_NONE;
  // Shows that the value reads normally before the edit, so the later result is due to the size
  // field alone.
  ASSERT_EQ(Query(values, "emptysz", &data, &type), 0u);
  // Find the record through its name and clear its size field.
  const std::string needle = "vk";
  size_t at = 0;
  // Starts after the 4096-byte base block, so an index of 0 can stand for "not found". The bound
  // keeps the 7-byte name at +0x14 inside the buffer. Checking the name length at +2 as well rules
  // out longer names that begin the same way.
  for (size_t i = 4096; i + 0x14 + 7 <= bytes_.size(); ++i) {
    if (bytes_[i] == 'v' && bytes_[i + 1] == 'k' && le::u16(&bytes_[i + 2]) == 7 &&
        std::memcmp(&bytes_[i + 0x14], "emptysz", 7) == 0) {
      at = i;
      break;
    }
  }
  ASSERT_NE(at, 0u);
  std::vector<uint8_t> changed = bytes_;
  // The size field is 4 bytes into the record. The base block is untouched, so its checksum needs
  // no update.
  le::put<uint32_t>(&changed[at + 4], 0);
  Open(changed);
  values = Key("ControlSet001\\Control\\Values");
  // Both outputs start with values that are not the expected ones, so the null and the 0 below
  // must have been written by the call. Query is not used because it would hide the pointer.
  void* p = reinterpret_cast<void*>(1);
  uint32_t size = 9;
  ASSERT_EQ(QueryRegValue(hive_, values, "emptysz", false, 7, &p, &size, &type), 0u);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(type, REG_NONE);
}

TEST_F(RegLookup, EnumerationsEndAtTheirCounts) {
  HREGKEY control = Key("ControlSet001\\Control");
  const void* name = nullptr;
  // Starts as true so that the EXPECT_FALSE below proves the call set it.
  bool wide = true;
  uint32_t length = 0;
  HREGKEY sub = nullptr;
  ASSERT_EQ(EnumRegKey(hive_, control, 0, &name, &wide, &length, &sub), 0u);
  EXPECT_EQ(std::string(static_cast<const char*>(name), length), "ProductOptions");
  EXPECT_FALSE(wide);
  EXPECT_EQ(sub, Key("ControlSet001\\Control\\ProductOptions"));
  // The subkey handle is optional: null is passed when only the name is wanted.
  ASSERT_EQ(EnumRegKey(hive_, control, 1, &name, &wide, &length, nullptr), 0u);
  EXPECT_EQ(std::string(static_cast<const char*>(name), length), "Values");
  EXPECT_EQ(EnumRegKey(hive_, control, 2, &name, &wide, &length, nullptr), REG_E_NO_MORE_ITEMS);
  HREGKEY values = Key("ControlSet001\\Control\\Values");
  uint32_t count = 0;
  void* data = nullptr;
  uint32_t size = 0;
  t_RegType type = REG_NONE;
  // Any nonzero code ends this loop, an error included. The repeated call at index 5 afterwards
  // tells the proper end from a failure.
  while (EnumRegValue(hive_, values, count, &name, &wide, &length, &data, &size, &type) == 0)
    ++count;
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(EnumRegValue(hive_, values, count, &name, &wide, &length, &data, &size, &type),
            REG_E_NO_MORE_ITEMS);
}

TEST_F(RegLookup, ServerTestReadsTheProductType) {
  EXPECT_TRUE(IsRegNTServer(hive_));
  EXPECT_FALSE(IsRegNTServer(nullptr));
  HREGKEY options = Key("ControlSet001\\Control\\ProductOptions");
  const std::u16string winnt = u"WinNT";
  // The name length is in characters, but the data size is in bytes with the terminator: 2 * (5 +
  // 1) = 12 for WinNT. The next check sees the new value without a flush or a reopening.
  ASSERT_EQ(SetValue(hive_, options, "ProductType", false, 11, REG_SZ, winnt.c_str(),
                     static_cast<uint32_t>(2 * (winnt.size() + 1))),
            0u);
  EXPECT_FALSE(IsRegNTServer(hive_));
  const std::u16string lanman = u"lanmannt";
  ASSERT_EQ(SetValue(hive_, options, "ProductType", false, 11, REG_SZ, lanman.c_str(),
                     static_cast<uint32_t>(2 * (lanman.size() + 1))),
            0u);
  EXPECT_TRUE(IsRegNTServer(hive_)) << "compared in the name order, case aside";
}

TEST_F(RegLookup, DamagedIndexesFailTheLookupNotTheProcess) {
  // The root's subkey index pointed into the base block area, into a bin
  // header, past the hive, and at a free cell.
  const uint32_t root = le::u32(&bytes_[0x24]);
  // Cell offsets count from the end of the base block, hence 4096. The 4 skips the cell's size and
  // 0x1C is the index field in the key record: a root at 0x20 would put the field at 0x1040.
  const size_t field = 4096 + root + 4 + 0x1C;
  // Each round damages a fresh copy, so one bad offset is tested at a time. The last one lies 8
  // bytes before the end of the bins, whose total length is at 0x28.
  for (uint32_t bad : {0u, 8u, 0x7FFFFFF0u, le::u32(&bytes_[0x28]) - 8}) {
    std::vector<uint8_t> changed = bytes_;
    le::put<uint32_t>(&changed[field], bad);
    // Opening still succeeds, as the index is only followed by a look-up, an enumeration or the
    // check.
    Open(changed);
    uint32_t rc = 0;
    // Select does exist in this hive, so the code must be "corrupted" and not "not found".
    EXPECT_EQ(Key("Select", &rc), nullptr);
    EXPECT_EQ(rc, REG_E_CORRUPTED) << std::hex << bad;
    const void* name = nullptr;
    bool wide = false;
    uint32_t length = 0;
    EXPECT_EQ(EnumRegKey(hive_, nullptr, 0, &name, &wide, &length, nullptr), REG_E_CORRUPTED);
    EXPECT_EQ(CheckReg(hive_, nullptr), REG_E_CORRUPTED);
  }
}
