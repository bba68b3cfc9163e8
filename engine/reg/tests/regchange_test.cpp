// SPDX-License-Identifier: GPL-2.0-or-later
// Changes round-tripped through hivex: keys added in any order (leaves
// turned, root indexes made, full leaves divided), values set in every
// form (in the record, in a cell, big data), value lists growing past 128
// entries, values and keys deleted, security records shared. After each,
// hivexsh opens the file, hivexml parses it and hivexregedit --export
// equals the .reg text expected of the change.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/reg/tests/hivetest.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

using namespace hivetest;

namespace {

// What the hive is expected to hold, rendered as hivexregedit exports it.
struct Model {
  struct Node {
    std::map<std::string, Node> children;
    std::map<std::string, std::pair<uint32_t, std::vector<uint8_t>>> values;
  };
  Node root;

  Node& At(const std::vector<std::string>& path) {
    Node* n = &root;
    for (const auto& p : path) n = &n->children[p];
    return *n;
  }
  static void Render(const Node& n, const std::string& path, std::string* out) {
    *out += "[" + std::string(kPrefix) + PerlPrinted(path) + "]\n";
    for (const auto& [name, v] : n.values)
      *out += (name.empty() ? std::string("@=") : "\"" + Escaped(PerlPrinted(name)) + "\"=") +
              ValueText(v.first, v.second.data(), static_cast<uint32_t>(v.second.size())) + "\n";
    *out += "\n";
    for (const auto& [name, child] : n.children)
      Render(child, (path == "\\" ? path : path + "\\") + name, out);
  }
  std::string Text() const {
    std::string out = "Windows Registry Editor Version 5.00\n\n";
    Render(root, "\\", &out);
    return out;
  }
};

class RegChange : public ::testing::Test {
 protected:
  void SetUp() override { VX_NEED_TOOLS("hivexregedit", "hivexsh", "hivexml", "hivexget"); }
  void TearDown() override {
    if (hive_) RegClose(hive_);
  }
  void Open(std::vector<uint8_t> bytes) {
    if (hive_) RegClose(hive_);
    hive_ = nullptr;
    host_ = std::make_unique<MemHost>(std::move(bytes));
    ASSERT_EQ(RegInit(host_.get(), &hive_, false), 0u);
  }
  HREGKEY Add(HREGKEY parent, const std::string& utf8) {
    HREGKEY key = nullptr;
    const std::u16string wide = Utf16(utf8);
    EXPECT_EQ(AddRegKey(hive_, parent, wide.data(), true, static_cast<uint32_t>(wide.size()), &key),
              0u)
        << utf8;
    return key;
  }
  HREGKEY Find(const char* path) {
    HREGKEY key = nullptr;
    return OpenRegKey(hive_, nullptr, path, false, static_cast<uint32_t>(std::strlen(path)),
                      &key) == 0
               ? key
               : nullptr;
  }
  uint32_t Set(HREGKEY key, const std::string& name, uint32_t type,
               const std::vector<uint8_t>& data) {
    return SetValue(hive_, key, name.data(), false, static_cast<uint32_t>(name.size()),
                    static_cast<t_RegType>(type), data.data(), static_cast<uint32_t>(data.size()));
  }
  // Flushes, writes the image to a file and judges it with hivex.
  std::string Judge() {
    EXPECT_EQ(FlushReg(hive_), 0u);
    RegStatus status{};
    EXPECT_EQ(CheckReg(hive_, &status), 0u);
    const std::string file = tmp_.path() + "/hive";
    EXPECT_TRUE(vxtest::WriteFileBytes(file, host_->image));
    std::string said;
    EXPECT_EQ(
        vxtest::RunCommand("printf 'ls\\nlsval\\n' | hivexsh " + vxtest::ShellQuote(file), &said),
        0)
        << said;
    EXPECT_EQ(vxtest::RunCommand("hivexml " + vxtest::ShellQuote(file) + " > /dev/null", &said), 0)
        << said;
    return HivexExport(file);
  }
  // Bytes of a cell at a hive offset, as written: its size field and data.
  int32_t CellSize(uint32_t offset) {
    EXPECT_EQ(FlushReg(hive_), 0u);
    return le::get<int32_t>(&host_->image[4096 + offset]);
  }
  const uint8_t* CellData(uint32_t offset) {
    EXPECT_EQ(FlushReg(hive_), 0u);
    return &host_->image[4096 + offset + 4];
  }
  const uint8_t* KeyRecord(HREGKEY key) {
    return CellData(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)));
  }

  vxtest::TempDir tmp_;
  std::unique_ptr<MemHost> host_;
  HREG hive_ = nullptr;
  Model model_;
};

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed ^ (i * 13 + (i >> 7)));
  return v;
}

// Names hivexml lists under the key at `path`, in index order, through
// Python's XML reader; their upcased forms must rise.
std::string CheckOrderWithPython(const std::string& file, const std::string& keyName) {
  const std::string script =
      "import sys, xml.etree.ElementTree as E\n"
      "t=E.parse(sys.stdin)\n"
      "for n in t.iter('node'):\n"
      "  if n.get('name')==sys.argv[1]:\n"
      "    names=[c.get('name') for c in n.findall('node')]\n"
      "    bad=[(a,b) for a,b in zip(names,names[1:]) if a.upper()>=b.upper()]\n"
      "    print(len(names), len(bad), bad[:3])\n";
  return vxtest::RunShell("hivexml " + vxtest::ShellQuote(file) + " | python3 -c " +
                          vxtest::ShellQuote(script) + " " + vxtest::ShellQuote(keyName));
}

}  // namespace

TEST_F(RegChange, FirstSubkeyMakesTheLeafOfTheHivesVersion) {
  struct Case {
    uint32_t minor;
    const char* signature;
  } cases[] = {{5, "lh"}, {3, "lf"}};
  for (const auto& c : cases) {
    Open(EmptyHive(c.minor));
    HREGKEY parent = Add(nullptr, "Parent");
    Add(parent, "Services");
    const uint32_t index = le::u32(KeyRecord(parent) + 0x1C);
    EXPECT_EQ(CellSize(index), -16) << "a leaf of one entry is a 16-byte cell";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(CellData(index)), 2), c.signature);
    EXPECT_EQ(le::u16(CellData(index) + 2), 1u);
    if (c.minor == 5)
      EXPECT_EQ(le::u32(CellData(index) + 8),
                ComputeHashKey(NameRef{reinterpret_cast<const uint8_t*>("Services"), false, 8}));
    else
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(CellData(index) + 8), 4), "Serv");
  }
}

TEST_F(RegChange, KeysAddedInAnyOrderAreFiledInNameOrder) {
  Open(EmptyHive(5));
  HREGKEY parent = Add(nullptr, "Parent");
  for (const char* n : {"b", "a", "c"}) Add(parent, n);
  std::vector<std::string> names;
  for (uint32_t i = 0;; ++i) {
    const void* name = nullptr;
    bool wide = false;
    uint32_t length = 0;
    if (EnumRegKey(hive_, parent, i, &name, &wide, &length, nullptr) != 0) break;
    names.push_back(NameUtf8(name, wide, length));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
}

// Thousands of keys in a random order, in both leaf families: the first
// leaf grows, turns from "lf" to "li" (minor 3), gets a root index above
// it and is divided again and again. Every key is found where it belongs.
class RegChangeMany : public RegChange, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(RegChangeMany, ThousandsOfKeysRoundTripThroughHivex) {
  Open(EmptyHive(GetParam()));
  HREGKEY parent = Add(nullptr, "Parent");
  model_.At({"Parent"});
  std::vector<std::string> names;
  for (int i = 0; i < 1400; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, i % 3 ? "Key%05d" : "key%05d_x", i * 7919 % 100000);
    names.emplace_back(buf);
  }
  for (int i = 0; i < 40; ++i) {
    names.push_back("\xc3\xa9t\xc3\xa9" + std::to_string(i));  // Latin-1, stored in single bytes
    names.push_back("\xd0\x9a\xd0\xbb\xd1\x8e\xd1\x87" + std::to_string(i));  // UTF-16
  }
  std::mt19937 random(GetParam());
  std::shuffle(names.begin(), names.end(), random);
  for (const auto& n : names) {
    Add(parent, n);
    model_.At({"Parent", n});
  }
  // One value per hundredth key, to have something below them.
  for (size_t i = 0; i < names.size(); i += 100) {
    HREGKEY key = nullptr;
    const std::u16string wide = Utf16("Parent\\" + names[i]);
    ASSERT_EQ(
        OpenRegKey(hive_, nullptr, wide.data(), true, static_cast<uint32_t>(wide.size()), &key), 0u)
        << names[i];
    ASSERT_EQ(Set(key, "n", REG_DWORD, {uint8_t(i), 0, 0, 0}), 0u);
    model_.At({"Parent", names[i]}).values["n"] = {REG_DWORD, {uint8_t(i), 0, 0, 0}};
  }
  const uint32_t index = le::u32(KeyRecord(parent) + 0x1C);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(CellData(index)), 2), "ri");
  EXPECT_EQ(le::u32(KeyRecord(parent) + 0x14), names.size());

  EXPECT_SAME_TEXT(Judge(), model_.Text());
  EXPECT_EQ(CheckOrderWithPython(tmp_.path() + "/hive", "Parent"),
            std::to_string(names.size()) + " 0 []\n");
}

INSTANTIATE_TEST_SUITE_P(Minor, RegChangeMany, ::testing::Values(3u, 5u));

TEST_F(RegChange, LfLeafOfMoreThan506TurnsLi) {
  Open(EmptyHive(3));
  HREGKEY parent = Add(nullptr, "P");
  char buf[16];
  for (int i = 0; i < 507; ++i) {
    std::snprintf(buf, sizeof buf, "k%03d", i);
    Add(parent, buf);
  }
  uint32_t index = le::u32(KeyRecord(parent) + 0x1C);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(CellData(index)), 2), "lf");
  Add(parent, "k507");
  index = le::u32(KeyRecord(parent) + 0x1C);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(CellData(index)), 2), "li");
  EXPECT_EQ(le::u16(CellData(index) + 2), 508u);
  // The entries are bare offsets now, still in order.
  for (int i = 0; i < 508; ++i) {
    std::snprintf(buf, sizeof buf, "P\\k%03d", i);
    EXPECT_EQ(le::u32(CellData(index) + 4 + 4 * i), reinterpret_cast<uintptr_t>(Find(buf))) << buf;
  }
}

TEST_F(RegChange, FullLeafGetsARootIndexAndIsDivided) {
  Open(EmptyHive(5));
  HREGKEY parent = Add(nullptr, "P");
  model_.At({"P"});
  char buf[16];
  for (int i = 0; i < 1013; ++i) {
    std::snprintf(buf, sizeof buf, "k%04d", i * 2);
    Add(parent, buf);
    model_.At({"P", buf});
  }
  uint32_t index = le::u32(KeyRecord(parent) + 0x1C);
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(CellData(index)), 2), "lh");
  EXPECT_EQ(le::u16(CellData(index) + 2), 1013u);
  Add(parent, "k0001");
  model_.At({"P", "k0001"});
  index = le::u32(KeyRecord(parent) + 0x1C);
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(CellData(index)), 2), "ri");
  ASSERT_EQ(le::u16(CellData(index) + 2), 2u);
  const uint32_t low = le::u32(CellData(index) + 4), high = le::u32(CellData(index) + 8);
  EXPECT_EQ(le::u16(CellData(low) + 2), 507u) << "half of 1,013 rounded down, and the new key";
  EXPECT_EQ(le::u16(CellData(high) + 2), 507u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(CellData(high)), 2), "lh");
  EXPECT_SAME_TEXT(Judge(), model_.Text());

  // Deleting every key of the upper leaf leaves a root index of one leaf.
  for (int i = 506; i < 1013; ++i) {
    std::snprintf(buf, sizeof buf, "P\\k%04d", i * 2);
    HREGKEY key = Find(buf);
    ASSERT_NE(key, nullptr) << buf;
    ASSERT_EQ(DelRegKey(hive_, key), 0u) << buf;
    model_.At({"P"}).children.erase(buf + 2);
  }
  index = le::u32(KeyRecord(parent) + 0x1C);
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(CellData(index)), 2), "ri");
  EXPECT_EQ(le::u16(CellData(index) + 2), 1u);
  EXPECT_SAME_TEXT(Judge(), model_.Text());
}

TEST_F(RegChange, ValueListsKeepRoomPast128) {
  Open(EmptyHive(5));
  HREGKEY key = Add(nullptr, "Values");
  auto listBytes = [&] {
    const uint32_t list = le::u32(KeyRecord(key) + 0x28);
    return static_cast<uint32_t>(-CellSize(list)) - 4;
  };
  std::map<uint32_t, uint32_t> seen;
  for (uint32_t i = 1; i <= 1100; ++i) {
    const std::string name = "v" + std::to_string(i);
    const std::vector<uint8_t> data = Bytes(i % 9, static_cast<uint8_t>(i));
    ASSERT_EQ(Set(key, name, REG_BINARY, data), 0u);
    model_.At({"Values"}).values[name] = {REG_BINARY, data};
    seen[i] = listBytes();
  }
  // The list's cell holds the room and its size field, to 8 bytes.
  EXPECT_EQ(seen[127], 508u) << "exactly the values below 128";
  EXPECT_EQ(seen[128], 516u) << "room for 128 entries";
  EXPECT_EQ(seen[129], 1028u) << "then 256 entries";
  EXPECT_EQ(seen[1024], 4100u);
  EXPECT_EQ(seen[1025], 8196u) << "more than a page: whole pages";
  EXPECT_SAME_TEXT(Judge(), model_.Text());
}

TEST_F(RegChange, ValuesTakeTheirFormsAndHivexReadsThemBack) {
  Open(EmptyHive(5));
  HREGKEY key = Add(nullptr, "V");
  auto& values = model_.At({"V"}).values;
  // 4 bytes live in the record: no data cell.
  ASSERT_EQ(Set(key, "small", REG_DWORD, {1, 2, 3, 4}), 0u);
  const uint32_t list = le::u32(KeyRecord(key) + 0x28);
  const uint32_t vk = le::u32(CellData(list));
  EXPECT_EQ(le::u32(CellData(vk) + 4), 0x80000004u);
  EXPECT_EQ(le::u32(CellData(vk) + 8), 0x04030201u);
  // 5 bytes take a cell.
  ASSERT_EQ(Set(key, "small", REG_BINARY, {1, 2, 3, 4, 5}), 0u);
  EXPECT_EQ(le::u32(CellData(vk) + 4), 5u);
  EXPECT_EQ(CellSize(le::u32(CellData(vk) + 8)), -16) << "5 bytes and the size field, to 8";
  values["small"] = {REG_BINARY, {1, 2, 3, 4, 5}};
  // The same bytes of the same type change nothing.
  ASSERT_EQ(FlushReg(hive_), 0u);
  ASSERT_EQ(Set(key, "small", REG_BINARY, {1, 2, 3, 4, 5}), 0u);
  EXPECT_FALSE(hive_->IsDirty());
  // Every size around the big-data threshold, and back down.
  for (size_t n : {16344u, 16345u, 40000u, 100000u}) {
    const std::string name = "big" + std::to_string(n);
    ASSERT_EQ(Set(key, name, REG_BINARY, Bytes(n, 9)), 0u) << n;
    values[name] = {REG_BINARY, Bytes(n, 9)};
  }
  ASSERT_EQ(Set(key, "shrinks", REG_BINARY, Bytes(50000, 1)), 0u);
  ASSERT_EQ(Set(key, "shrinks", REG_BINARY, Bytes(30, 2)), 0u);
  values["shrinks"] = {REG_BINARY, Bytes(30, 2)};
  ASSERT_EQ(Set(key, "grows", REG_BINARY, Bytes(30, 3)), 0u);
  ASSERT_EQ(Set(key, "grows", REG_SZ, Bytes(20000, 4)), 0u);
  values["grows"] = {REG_SZ, Bytes(20000, 4)};
  ASSERT_EQ(Set(key, "@", REG_SZ, {'x', 0, 0, 0}), 0u) << "\"@\" names the default value";
  values[""] = {REG_SZ, {'x', 0, 0, 0}};
  EXPECT_SAME_TEXT(Judge(), model_.Text());
  // Our reader hands out a pointer into the hive: big data of several
  // segments cannot be one, and says so.
  void* data = nullptr;
  uint32_t size = 0;
  t_RegType type = REG_NONE;
  EXPECT_EQ(QueryRegValue(hive_, key, "big40000", false, 8, &data, &size, &type),
            REG_E_SEGMENTED_DATA);
  EXPECT_EQ(QueryRegValue(hive_, key, "big16344", false, 8, &data, &size, &type), 0u);
  EXPECT_EQ(size, 16344u);
  // The big data were written as "db" records that hivex reads whole.
  for (size_t n : {16344u, 16345u, 40000u, 100000u}) {
    const std::string out = tmp_.path() + "/value";
    ASSERT_EQ(vxtest::RunCommand("hivexget " + vxtest::ShellQuote(tmp_.path() + "/hive") +
                                 " '\\V' big" + std::to_string(n) + " > " + out),
              0);
    const std::vector<uint8_t> got = vxtest::ReadFileBytes(out), want = Bytes(n, 9);
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    EXPECT_EQ(at, n) << "value of " << n << " bytes differs from byte " << at << " on ("
                     << got.size() << " read)";
  }
}

TEST_F(RegChange, BigValuesOfOlderHivesStayInOneCell) {
  Open(EmptyHive(3));
  HREGKEY key = Add(nullptr, "V");
  ASSERT_EQ(Set(key, "big", REG_BINARY, Bytes(40000, 5)), 0u);
  model_.At({"V"}).values["big"] = {REG_BINARY, Bytes(40000, 5)};
  EXPECT_SAME_TEXT(Judge(), model_.Text());
  void* data = nullptr;
  uint32_t size = 0;
  t_RegType type = REG_NONE;
  ASSERT_EQ(QueryRegValue(hive_, key, "big", false, 3, &data, &size, &type), 0u);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size),
            Bytes(40000, 5));
}

TEST_F(RegChange, DeletedValuesAndKeysGoAndTheirCellsAreFree) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += (i ? ",7f" : "7f");
  std::vector<uint8_t> start =
      HivexHive(tmp_.path(),
                "[\\K]\n@=\"default\"\n\"a\"=dword:00000001\n\"b\"=hex:01,02,03,04,05,06\n"
                "\"empty\"=hex(3):\n\"big\"=hex:" +
                    big +
                    "\n"
                    "\n[\\K\\Sub]\n\"x\"=dword:00000002\n\n[\\Other]\n");
  ASSERT_FALSE(start.empty());
  Open(start);
  RegStatus before{};
  ASSERT_EQ(CheckReg(hive_, &before), 0u);
  HREGKEY k = Find("K");
  EXPECT_EQ(DelRegValue(hive_, k, "@", false, 1), 0u);
  EXPECT_EQ(DelRegValue(hive_, k, "absent", false, 6), REG_E_NO_SUCH_VALUE);
  EXPECT_EQ(DelRegValue(hive_, k, "empty", false, 5), 0u);
  EXPECT_EQ(DelRegValue(hive_, k, "b", false, 1), 0u);
  EXPECT_EQ(DelRegKey(hive_, k), REG_E_CANNOT_DELETE) << "it has a subkey";
  EXPECT_EQ(DelRegKey(hive_, Find("")), REG_E_CANNOT_DELETE) << "the root";
  ASSERT_EQ(DelRegKey(hive_, Find("K\\Sub")), 0u);
  // The key's subkey index went with its last subkey.
  EXPECT_EQ(le::u32(KeyRecord(k) + 0x1C), kNoCell);
  EXPECT_EQ(le::u32(KeyRecord(k) + 0x34), 0u);
  model_.At({"K"}).values["a"] = {REG_DWORD, {1, 0, 0, 0}};
  model_.At({"K"}).values["big"] = {REG_BINARY, std::vector<uint8_t>(20000, 0x7f)};
  model_.At({"Other"});
  EXPECT_SAME_TEXT(Judge(), model_.Text());
  // Then the key itself, with its big value: every cell it had is free.
  ASSERT_EQ(DelRegKey(hive_, k), 0u);
  model_.root.children.erase("K");
  EXPECT_SAME_TEXT(Judge(), model_.Text());
  RegStatus after{};
  ASSERT_EQ(CheckReg(hive_, &after), 0u);
  EXPECT_LT(after.dataBytes + 20000, before.dataBytes);
  EXPECT_EQ(after.keys, 2u);
}

TEST_F(RegChange, SecurityRecordsAreSharedAndReleased) {
  Open(EmptyHive(5));
  const uint32_t sk = 0x78;  // the empty hive's one record, used by the root
  auto references = [&] { return le::u32(CellData(sk) + 12); };
  EXPECT_EQ(references(), 1u);
  HREGKEY a = Add(nullptr, "A");
  HREGKEY b = Add(nullptr, "B");
  EXPECT_EQ(references(), 3u);
  EXPECT_EQ(le::u32(KeyRecord(a) + 0x2C), sk) << "a new key takes its parent's record";
  ASSERT_EQ(DelRegKey(hive_, a), 0u);
  EXPECT_EQ(references(), 2u) << "the shared record stays, one user less";
  EXPECT_EQ(CellSize(sk) < 0, true);

  // A record of its own in the ring: the last user takes it out of the
  // ring and frees it; the ring closes around it. B gets such a record,
  // made by hand in the first free cell large enough.
  ASSERT_EQ(FlushReg(hive_), 0u);
  std::vector<uint8_t> bytes = host_->image;
  uint32_t own = 0;
  for (uint32_t pos = 0x20; pos < 4096;) {
    const int32_t size = le::get<int32_t>(&bytes[4096 + pos]);
    if (size >= 0x60) {
      own = pos;
      break;
    }
    pos += static_cast<uint32_t>(size < 0 ? -size : size);
  }
  ASSERT_NE(own, 0u);
  const int32_t rest = le::get<int32_t>(&bytes[4096 + own]);
  std::vector<uint8_t> record = SecurityRecord(own, 1);
  le::put<uint32_t>(&record[4], sk);  // next
  le::put<uint32_t>(&record[8], sk);  // previous
  le::put<int32_t>(&bytes[4096 + own], -0x30);
  std::memcpy(&bytes[4096 + own + 4], record.data(), record.size());
  le::put<int32_t>(&bytes[4096 + own + 0x30], rest - 0x30);
  le::put<uint32_t>(&bytes[4096 + sk + 4 + 4], own);  // the old record's next
  le::put<uint32_t>(&bytes[4096 + sk + 4 + 8], own);  // and previous
  le::put<uint32_t>(&bytes[4096 + sk + 4 + 12], 1);   // the root alone uses it now
  const size_t field = 4096 + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b)) + 4 + 0x2C;
  le::put<uint32_t>(&bytes[field], own);
  Open(bytes);
  ASSERT_EQ(CheckReg(hive_, nullptr), 0u);
  ASSERT_EQ(DelRegKey(hive_, Find("B")), 0u);
  EXPECT_GT(CellSize(own), 0) << "freed";
  EXPECT_EQ(le::u32(CellData(sk) + 4), sk) << "the ring closed: next";
  EXPECT_EQ(le::u32(CellData(sk) + 8), sk) << "and previous";
  EXPECT_EQ(le::u32(CellData(sk) + 12), 1u) << "the root's record kept its count";
  EXPECT_SAME_TEXT(Judge(), model_.Text());
}

TEST_F(RegChange, EveryWriteMovesBothSequenceNumbersOn) {
  Open(EmptyHive(5));
  ASSERT_EQ(FlushReg(hive_), 0u);
  EXPECT_EQ(host_->writes, 0u) << "an unchanged hive is not written";
  Add(nullptr, "A");
  ASSERT_EQ(FlushReg(hive_), 0u);
  EXPECT_EQ(le::u32(&host_->image[4]), 2u);
  EXPECT_EQ(le::u32(&host_->image[8]), 2u);
  EXPECT_EQ(host_->commits, 1u);
  Add(nullptr, "B");
  RegClose(hive_);  // closing writes back too
  hive_ = nullptr;
  EXPECT_EQ(le::u32(&host_->image[4]), 3u);
  EXPECT_EQ(le::u32(&host_->image[8]), 3u);
  MemHost again(host_->image);
  HREG reopened = nullptr;
  ASSERT_EQ(RegInit(&again, &reopened, false), 0u) << "checksum and bins as written";
  RegClose(reopened);
}

TEST_F(RegChange, AFailedWriteKeepsTheHiveChangedForTheNextFlush) {
  Open(EmptyHive(5));
  Add(nullptr, "A");
  host_->failWrites = true;
  EXPECT_EQ(FlushReg(hive_), MemHost::kWriteFailed);
  EXPECT_TRUE(hive_->IsDirty());
  EXPECT_EQ(host_->commits, 0u) << "nothing is committed after a failed write";
  host_->failWrites = false;
  EXPECT_EQ(FlushReg(hive_), 0u);
  model_.At({"A"});
  EXPECT_SAME_TEXT(Judge(), model_.Text());
}
