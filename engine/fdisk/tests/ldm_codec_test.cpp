// SPDX-License-Identifier: GPL-2.0-or-later
// The record codec of the dynamic-disk database: variable-length numbers,
// counted texts, UTF-16 names, GUID forms and the header checksum.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "engine/fdisk/src/ldm/ldmcodec.h"
#include "engine/fdisk/src/ldm/ldmformat.h"
#include "fdisk_test_support.h"

namespace {

using namespace FDISK;
using Bytes = std::vector<uint8_t>;

// Plays the in-memory record that the tables describe, with one field for each kind of item. It
// has to stay a standard-layout type for offsetof to be valid. The wide pointer does not free
// itself: after a successful read the test must release it.
struct Host {
  uint32_t u32;
  uint64_t u64;
  int64_t i64;
  char name[32];
  char16_t* wide;
  GUID guid;
};

#define AT(field) static_cast<int32_t>(offsetof(Host, field))

// Runs a table over the host and returns exactly the bytes written. A null end pointer means that
// packing failed; the result is then empty and the test is marked as failed.
template <size_t N>
Bytes Pack(const PackStruct (&table)[N], const Host& host) {
  // Large enough for the longest record here, the 255-character wide name with its 512 bytes.
  Bytes out(1024);
  uint8_t* end = PackValuesEx(table, N, &host, out.data(), out.data() + out.size(), nullptr);
  EXPECT_NE(nullptr, end);
  out.resize(end ? static_cast<size_t>(end - out.data()) : 0);
  return out;
}

// The memory object may be null for tables without wide names, as those are the items that
// allocate here. On failure used keeps its old value.
template <size_t N>
bool Unpack(const PackStruct (&table)[N], const Bytes& in, Host* host, fdisktest::TestMemory* mm,
            size_t* used = nullptr) {
  const uint8_t* end = UnPackValuesEx(table, N, host, in.data(), in.data() + in.size(), mm);
  if (used && end) *used = static_cast<size_t>(end - in.data());
  return end != nullptr;
}

// A number is a count byte followed by that many bytes, highest first and without leading zeros.
// So 0x100 becomes 02 01 00, and zero is the count byte 0 alone.
TEST(LdmCodec, VariableLengthNumbersAreShortestBigEndian) {
  // A row holds the kind of item, the size of the host field, the width in the record (0 for
  // counted items) and the offset of the field in Host.
  constexpr PackStruct u64[] = {{LDM_VAR_U64, 8, 0, AT(u64)}};
  constexpr PackStruct i64[] = {{LDM_VAR_I64, 8, 0, AT(i64)}};
  struct Case {
    uint64_t value;
    Bytes bytes;
  };
  for (const Case& c : {Case{0, {0x00}}, Case{0x100, {0x02, 0x01, 0x00}}, Case{0xFF, {0x01, 0xFF}},
                        Case{0x0102030405060708, {8, 1, 2, 3, 4, 5, 6, 7, 8}}}) {
    Host h{};
    h.u64 = c.value;
    EXPECT_EQ(c.bytes, Pack(u64, h));
    Host back{};
    ASSERT_TRUE(Unpack(u64, c.bytes, &back, nullptr));
    EXPECT_EQ(c.value, back.u64);
  }
  // Negative numbers set the top bit of the count byte and store the magnitude: -1 is 81 01, not a
  // two's complement FF. The other values are checked only by reading them back.
  for (int64_t v : {int64_t{-1}, int64_t{0}, int64_t{-0x12345}, int64_t{0x7FFF}}) {
    Host h{};
    h.i64 = v;
    const Bytes b = Pack(i64, h);
    if (v == -1) {
      EXPECT_EQ((Bytes{0x81, 0x01}), b);
    }
    Host back{};
    ASSERT_TRUE(Unpack(i64, b, &back, nullptr));
    EXPECT_EQ(v, back.i64);
  }
}

TEST(LdmCodec, CountsBeyondTheFieldOrTheInputAreRefused) {
  constexpr PackStruct u64[] = {{LDM_VAR_U64, 8, 0, AT(u64)}};
  constexpr PackStruct u32[] = {{LDM_VAR_U32, 4, 0, AT(u32)}};
  constexpr PackStruct name[] = {{LDM_TEXT, 32, 0, AT(name)}};
  Host h{};
  // All nine announced bytes are present, so only the check against the 8-byte field can refuse
  // this. The u32 case below works the same way with five bytes for four.
  EXPECT_FALSE(Unpack(u64, Bytes{9, 1, 2, 3, 4, 5, 6, 7, 8, 9}, &h, nullptr));
  EXPECT_FALSE(Unpack(u32, Bytes{5, 1, 2, 3, 4, 5}, &h, nullptr));
  EXPECT_FALSE(Unpack(u64, Bytes{4, 1, 2}, &h, nullptr));  // runs past the input
  EXPECT_FALSE(Unpack(u64, Bytes{}, &h, nullptr));
  // Count byte 33 and 33 letters: complete input, but one more than the field holds.
  Bytes long33(34, 'a');
  long33[0] = 33;
  EXPECT_FALSE(Unpack(name, long33, &h, nullptr));
  // Exactly 32 characters fill the field without a terminating zero.
  Bytes exact(33, 'b');
  exact[0] = 32;
  std::memset(h.name, 0x55, sizeof h.name);
  ASSERT_TRUE(Unpack(name, exact, &h, nullptr));
  // The length must be given explicitly; read as a C string, the name would run on into the next
  // field of Host.
  EXPECT_EQ(std::string(32, 'b'), std::string(h.name, 32));
  EXPECT_EQ(exact, Pack(name, h));
}

// The short form is a count byte and one byte per character; the wide form is 0xFF, a count byte
// and two bytes per unit. U+00E9 still fits one byte, Cyrillic does not. A name of 255 letters
// would need the count 0xFF, which is the wide marker, so it takes the wide form too.
TEST(LdmCodec, WideNamesChooseTheirFormAndReadBack) {
  constexpr PackStruct wide[] = {{LDM_WIDE_TEXT, 0, 0, AT(wide)}};
  fdisktest::TestMemory mm;
  struct Case {
    std::u16string text;
    bool wideForm;
  };
  for (const Case& c :
       {Case{u"Disk-C", false}, Case{u"Dis\u00e9k", false}, Case{u"\u0414\u0438\u0441\u043a", true},
        Case{std::u16string(255, u'x'), true}}) {
    std::u16string text = c.text;
    Host h{};
    h.wide = text.data();
    const Bytes b = Pack(wide, h);
    EXPECT_EQ(c.wideForm, b[0] == 0xFF) << b.size();
    // "Disk-C" takes 1 + 6 = 7 bytes, the four Cyrillic letters 2 + 8 = 10.
    EXPECT_EQ(c.wideForm ? 2 + 2 * text.size() : 1 + text.size(), b.size());
    Host back{};
    ASSERT_TRUE(Unpack(wide, b, &back, &mm));
    ASSERT_NE(nullptr, back.wide);
    EXPECT_EQ(text, std::u16string(back.wide));
    FreeWideText(&mm, back.wide);
  }
  // The wide form's units must lie in the input.
  Host h{};
  // Three units need six bytes but three follow. The refusal leaves the pointer null and nothing
  // allocated, so the caller has nothing to free.
  EXPECT_FALSE(Unpack(wide, Bytes{0xFF, 3, 0, 'a', 0}, &h, &mm));
  EXPECT_EQ(nullptr, h.wide);
  EXPECT_EQ(0u, mm.Outstanding());
  // A null name is the single byte 0 and reads back as null.
  EXPECT_EQ(Bytes{0}, Pack(wide, Host{}));
}

TEST(LdmCodec, GuidFormsRoundTrip) {
  const char* text = "0d6a5e8c-1b2f-4c3d-9e8f-a1b2c3d4e5f6";
  GUID g;
  ASSERT_TRUE(GuidFromText(text, 36, &g));
  char back[37];
  GuidToText(g, back);
  EXPECT_STREQ(text, back);
  // Binary record form: the text's bytes in order.
  uint8_t rec[16];
  // The first three GUID fields are integers in memory, so copying the struct on a little-endian
  // host would reverse their bytes. Record byte 6 is 4C, the start of the third group in the text.
  GuidToRecord(g, rec);
  EXPECT_EQ(0x0D, rec[0]);
  EXPECT_EQ(0x6A, rec[1]);
  EXPECT_EQ(0x4C, rec[6]);
  EXPECT_EQ(0xF6, rec[15]);
  constexpr PackStruct fixed[] = {{LDM_GUID_TEXT, 16, 64, AT(guid)}};
  constexpr PackStruct counted[] = {{LDM_GUID_VAR, 16, 0, AT(guid)}};
  Host h{};
  h.guid = g;
  const Bytes f = Pack(fixed, h);
  ASSERT_EQ(64u, f.size());
  EXPECT_EQ(std::string(text), std::string(reinterpret_cast<const char*>(f.data()), 36));
  Host r{};
  size_t used = 0;
  ASSERT_TRUE(Unpack(fixed, f, &r, nullptr, &used));
  // The whole 64-byte field is consumed, not just the 36 characters of text, so the next item
  // would start in the right place.
  EXPECT_EQ(64u, used);
  EXPECT_EQ(0, std::memcmp(&g, &r.guid, 16));
  const Bytes c = Pack(counted, h);
  EXPECT_EQ(36, c[0]);
  ASSERT_TRUE(Unpack(counted, c, &r, nullptr));
  // Upper-case input reads too; text that is no GUID does not.
  std::string upper = text;
  for (auto& ch : upper) ch = static_cast<char>(toupper(ch));
  Bytes u(1 + upper.size());
  u[0] = 36;
  std::memcpy(&u[1], upper.data(), upper.size());
  ASSERT_TRUE(Unpack(counted, u, &r, nullptr));
  EXPECT_EQ(0, std::memcmp(&g, &r.guid, 16));
  // Index 10 is text character 9 after the count byte, the first digit of the second group.
  u[10] = 'x';
  EXPECT_FALSE(Unpack(counted, u, &r, nullptr));
}

TEST(LdmCodec, FixedItemsNeverReadPastTheirInput) {
  // A 64-bit item that a table declares four bytes wide still needs eight.
  constexpr PackStruct narrow[] = {{LDM_U64, 8, 4, AT(u64)}};
  Host h{};
  // Five bytes would satisfy the declared width of four, but not the eight that are read.
  EXPECT_FALSE(Unpack(narrow, Bytes{1, 2, 3, 4, 5}, &h, nullptr));
  size_t used = 0;
  ASSERT_TRUE(Unpack(narrow, Bytes{0, 0, 0, 0, 0, 0, 1, 2}, &h, nullptr, &used));
  EXPECT_EQ(8u, used);
  EXPECT_EQ(0x102u, h.u64);
}

TEST(LdmCodec, ChecksumLeavesOutItsOwnFieldAndTheRestOfTheSector) {
  std::vector<uint8_t> sector(4096);
  // 13 is odd, so the pattern runs through all 256 byte values before it repeats.
  for (size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<uint8_t>(i * 13);
  const uint32_t sum = GetLdmCheckSum(sector.data(), 512);
  uint32_t expected = 0;
  for (size_t i = 0; i < 512; ++i)
    if (i < 8 || i >= 12) expected += sector[i];
  EXPECT_EQ(expected, sum);
  // Both ends of the checksum field at 8 to 11, then the first byte behind the 512 that are summed
  // and one far beyond.
  for (size_t at : {size_t{8}, size_t{11}, size_t{512}, size_t{4000}}) {
    auto copy = sector;
    copy[at] ^= 0xFF;
    EXPECT_EQ(sum, GetLdmCheckSum(copy.data(), 512)) << at;
  }
  // The bytes next to the excluded field and the two ends of the range. Flipping the lowest bit
  // changes the sum by exactly one, so a difference is certain.
  for (size_t at : {size_t{0}, size_t{7}, size_t{12}, size_t{511}}) {
    auto copy = sector;
    copy[at] ^= 0x01;
    EXPECT_NE(sum, GetLdmCheckSum(copy.data(), 512)) << at;
  }
}

// The header has no checksum filled in and still parses with result 0, so the refusals below come
// from the altered value alone.
TEST(LdmCodec, PrivateHeaderBlocksFollowTheMinorVersion) {
  std::vector<uint8_t> s(512);
  std::memcpy(s.data(), "PRIVHEAD", 8);
  WriteBe(&s[12], 2, 2);
  const char* id = "0d6a5e8c-1b2f-4c3d-9e8f-a1b2c3d4e5f6";
  for (int at : {48, 112, 176}) std::memcpy(&s[at], id, 36);
  WriteBe(&s[271], 512, 4);
  WriteBe(&s[307], 2048, 8);  // configuration size
  WriteBe(&s[355], 0xAABBCCDD, 4);
  for (int minor : {9, 12}) {
    WriteBe(&s[14], static_cast<uint64_t>(minor), 2);
    VmDh h;
    ASSERT_EQ(0u, h.ParsePrivHead(s.data(), 512, nullptr)) << minor;
    // The value at 355 is taken from minor version 10 on; for 9 it reads as 0 although the bytes
    // are there.
    EXPECT_EQ(minor >= 10 ? 0xAABBCCDDu : 0u, h.Value355);
    EXPECT_EQ(2048u, h.ConfigSize);
  }
  // The size value must be a power of two from 512 to 32 KiB; offsets and
  // TOC numbers must lie inside the configuration area.
  struct Bad {
    int at;
    uint32_t width;
    uint64_t value;
  };
  // 1000 is no power of two, and 65536 is one but above 32 KiB. The configuration size is 2048, so
  // a position of 2048 is already the first one outside.
  for (const Bad& b : {Bad{12, 2, 3}, Bad{271, 4, 1000}, Bad{271, 4, 65536}, Bad{32, 8, 2048},
                       Bad{315, 8, 4096}, Bad{323, 8, 2048}}) {
    auto copy = s;
    // The copy still carries minor version 12 from the last round of the loop above. WriteBe takes
    // the value before the width, the reverse of the order in Bad.
    WriteBe(&copy[b.at], b.value, b.width);
    VmDh h;
    EXPECT_EQ(LDM_E_BAD_PRIVHEAD, h.ParsePrivHead(copy.data(), 512, nullptr)) << b.at;
  }
}

}  // namespace
