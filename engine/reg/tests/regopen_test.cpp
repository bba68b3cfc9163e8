// SPDX-License-Identifier: GPL-2.0-or-later
// Opening a hive: which base blocks and bins are refused, which open
// read-only, and what the engine says about each. A refused or read-only
// hive is never written.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/reg/tests/hivetest.h"

using namespace hivetest;

namespace {

void SetDword(std::vector<uint8_t>& hive, size_t offset, uint32_t value) {
  le::put<uint32_t>(hive.data() + offset, value);
  PutChecksum(hive);
}

// XOR of dwords 0 to 125: what dword 126 must hold for the sum to be 0.
uint32_t XorBelow126(const std::vector<uint8_t>& hive) {
  uint32_t x = 0;
  for (int i = 0; i < 126; ++i) x ^= le::u32(hive.data() + 4 * i);
  return x;
}

// A second bin after the first one, holding one free cell.
std::vector<uint8_t> TwoBins() {
  std::vector<uint8_t> hive = EmptyHive();
  std::vector<uint8_t> bin(4096, 0);
  std::memcpy(bin.data(), "hbin", 4);
  le::put<uint32_t>(&bin[4], 4096);
  le::put<uint32_t>(&bin[8], 4096);
  le::put<int32_t>(&bin[32], 4096 - 32);
  hive.resize(8192 + bin.size());
  std::memcpy(hive.data() + 8192, bin.data(), bin.size());
  SetDword(hive, 0x28, 8192);
  return hive;
}

struct OpenCase {
  const char* what;
  std::function<void(std::vector<uint8_t>&)> damage;
  uint32_t code;      // of RegInit
  bool readOnly;      // when it opens
  const char* trace;  // a line the engine must trace, or null
};

// Cases print as what they are.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.what; }

class RegOpen : public ::testing::TestWithParam<OpenCase> {};

}  // namespace

TEST_P(RegOpen, RefusesOrOpensAsTheFormatSays) {
  const OpenCase& c = GetParam();
  std::vector<uint8_t> bytes = TwoBins();
  c.damage(bytes);
  MemHost host(bytes);
  HREG hive = nullptr;
  EXPECT_EQ(RegInit(&host, &hive, false), c.code);
  if (c.trace) {
    EXPECT_TRUE(host.Traced(c.trace)) << c.what;
  }
  if (c.code != 0) {
    EXPECT_EQ(hive, nullptr);
  } else {
    ASSERT_NE(hive, nullptr);
    EXPECT_EQ(hive->IsReadOnly(), c.readOnly) << c.what;
    if (c.readOnly) {
      // Changes are refused and nothing is written, even when asked: an
      // edit marked with SetRegDirty is refused at the flush.
      HREGKEY key = nullptr;
      EXPECT_EQ(AddRegKey(hive, nullptr, "new", false, 3, &key), REG_E_READ_ONLY);
      EXPECT_EQ(SetValue(hive, nullptr, "v", false, 1, REG_DWORD, "abcd", 4), REG_E_READ_ONLY);
      EXPECT_EQ(FlushReg(hive), 0u) << "nothing asked, nothing refused";
      SetRegDirty(hive, true);
      EXPECT_EQ(FlushReg(hive), REG_E_READ_ONLY);
    }
    RegClose(hive);
  }
  if (c.code != 0 || c.readOnly) {
    EXPECT_EQ(host.writes, 0u) << c.what;
    EXPECT_EQ(host.image, bytes) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegOpen,
    ::testing::Values(
        OpenCase{"sound", [](auto&) {}, 0, false, nullptr},
        OpenCase{"signature", [](auto& h) { h[0] = 'R'; }, REG_E_BAD_HEADER, false, nullptr},
        OpenCase{"file type", [](auto& h) { SetDword(h, 0x1C, 1); }, REG_E_BAD_HEADER, false,
                 "Invalid type\n"},
        OpenCase{"file format", [](auto& h) { SetDword(h, 0x20, 2); }, REG_E_BAD_HEADER, false,
                 "Invalid format\n"},
        OpenCase{"checksum", [](auto& h) { h[0x1FC] ^= 1; }, REG_E_BAD_HEADER, false,
                 "Incorrect header checksum: 0x"},
        OpenCase{"major 2", [](auto& h) { SetDword(h, 0x14, 2); }, REG_E_BAD_HEADER, false,
                 "Major version is unsupported\n"},
        OpenCase{"minor 2", [](auto& h) { SetDword(h, 0x18, 2); }, REG_E_BAD_HEADER, false,
                 "Too old registry version. Not supported\n"},
        OpenCase{"minor 3", [](auto& h) { SetDword(h, 0x18, 3); }, 0, false, nullptr},
        OpenCase{"minor 4", [](auto& h) { SetDword(h, 0x18, 4); }, 0, false, nullptr},
        OpenCase{"minor 6", [](auto& h) { SetDword(h, 0x18, 6); }, 0, true,
                 "Registry version is newer than known. Read-only\n"},
        // XOR of dwords 0 to 126 made 0: stored as 1; made all ones: stored
        // one less.
        OpenCase{"checksum of 0",
                 [](auto& h) {
                   SetDword(h, 0x1F8, XorBelow126(h));
                   EXPECT_EQ(le::u32(h.data() + 0x1FC), 1u);
                 },
                 0, false, nullptr},
        OpenCase{"checksum of all ones",
                 [](auto& h) {
                   SetDword(h, 0x1F8, ~XorBelow126(h));
                   EXPECT_EQ(le::u32(h.data() + 0x1FC), 0xFFFFFFFEu);
                 },
                 0, false, nullptr},
        // Windows was writing it: its logs hold what the file lacks.
        OpenCase{"sequences 5 and 7",
                 [](auto& h) {
                   SetDword(h, 4, 5);
                   SetDword(h, 8, 7);
                 },
                 0, true, "Not equal sequences 0x5 and 0x7"},
        OpenCase{"bin signature", [](auto& h) { h[4096] = 'X'; }, REG_E_CORRUPTED, false,
                 "Incorrect bin signature: Xbin at offset 0x1000\n"},
        OpenCase{"bin offset", [](auto& h) { le::put<uint32_t>(&h[8192 + 4], 8192); },
                 REG_E_CORRUPTED, false, "Incorrect bin offset 0x2000 should be 0x1000\n"},
        OpenCase{"bin size 0", [](auto& h) { le::put<uint32_t>(&h[4096 + 8], 0); }, REG_E_CORRUPTED,
                 false, "Incorrect bin size 0x0. Offset 0x0\n"},
        OpenCase{"bin smaller than its header",
                 [](auto& h) { le::put<uint32_t>(&h[8192 + 8], 16); }, REG_E_CORRUPTED, false,
                 "Incorrect bin size 0x10. Offset 0x1000\n"},
        OpenCase{"bin past the declared bins",
                 [](auto& h) { le::put<uint32_t>(&h[8192 + 8], 8192); }, REG_E_CORRUPTED, false,
                 "Incorrect bin size 0x2000. Offset 0x1000\n"},
        OpenCase{"file shorter than its bins", [](auto& h) { h.resize(8192 + 100); },
                 MemHost::kShortRead, false, nullptr},
        // A used cell running past the end of the last bin: readable, but
        // never written.
        OpenCase{"cell past its bin", [](auto& h) { le::put<int32_t>(&h[8192 + 32], -8192); }, 0,
                 true, "is corrupted or have unknown structure. Read-only\n"},
        // A size of 0 ends the walk of that bin without making it corrupted.
        OpenCase{"cell of size 0", [](auto& h) { le::put<int32_t>(&h[8192 + 32], 0); }, 0, false,
                 "Bin at offset 0x20 is corrupted\n"}),
    [](const auto& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(RegOpenMemory, NoMemoryForABinFailsTheOpen) {
  MemHost host(EmptyHive());
  host.refuseFrom = 4096;
  HREG hive = nullptr;
  EXPECT_EQ(RegInit(&host, &hive, false), REG_E_NO_MEMORY);
  EXPECT_EQ(hive, nullptr);
  EXPECT_EQ(host.writes, 0u);
}

TEST(RegOpenCheck, ACellPastItsBinFailsTheDeepCheckButStillReads) {
  std::vector<uint8_t> bytes = TwoBins();
  le::put<int32_t>(&bytes[8192 + 32], -8192);
  MemHost host(bytes);
  HREG hive = nullptr;
  ASSERT_EQ(RegInit(&host, &hive, false), 0u);
  EXPECT_TRUE(hive->IsReadOnly());
  EXPECT_EQ(CheckReg(hive, nullptr), REG_E_CORRUPTED);
  EXPECT_TRUE(host.Traced("Cell (offset 0x20, size 0xffffe000) of bin 0x1000 is corrupted\n"));
  HREGKEY root = nullptr;
  EXPECT_EQ(OpenRegKey(hive, nullptr, "", false, 0, &root), 0u);
  RegClose(hive);
}

TEST(RegOpenCheck, ShallowCheckCountsBinsAndUsedBytes) {
  MemHost host(TwoBins());
  HREG hive = nullptr;
  ASSERT_EQ(RegInit(&host, &hive, false), 0u);
  RegStatus status{};
  EXPECT_EQ(hive->Check(false, &status), 0u);
  EXPECT_EQ(status.bins, 2u);
  EXPECT_EQ(status.dataBytes, (0x58u - 4) + (0x30u - 4));  // the root key and its security
  EXPECT_EQ(status.keys, 0u);
  EXPECT_EQ(status.values, 0u);
  EXPECT_EQ(CheckReg(hive, &status), 0u);
  EXPECT_EQ(status.keys, 1u);
  RegClose(hive);
}
