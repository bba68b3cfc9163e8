// SPDX-License-Identifier: GPL-2.0-or-later
// The daemon's 388-byte disk records as the application's dictionaries.
#include <gtest/gtest.h>

#include <cstring>

#include "app/client/diskdictionary.h"
#include "prim/byteorder.h"

namespace {

using vxapp::DiskDictionaries;
using vxapp::DiskDictionary;

// Builds synthetic records byte by byte and compares what DiskDictionaries and
// RefusedDiskDictionaries make of them with literal values. Record is the shared builder: flags,
// number and name come from the caller, while the sizes and labels are fixed, so the tests can
// repeat them as constants. The other tests then append a second record, shorten the byte count or
// overwrite the name field to reach the edges. A wrong offset or width in the reader shows up as a
// mismatch.
std::vector<uint8_t> Record(uint32_t flags, int32_t number, const char* name) {
  std::vector<uint8_t> r(388, 0);
  le::put<uint32_t>(&r[0], flags);
  le::put<int32_t>(&r[4], number);
  // At most 80 bytes are copied, without a NUL: the zero fill ends a shorter name, and a name of
  // 80 runs right up to the size at offset 88.
  std::memcpy(&r[8], name, std::min<size_t>(std::strlen(name), 80));
  le::put<uint64_t>(&r[88], 500107862016ull);
  le::put<uint64_t>(&r[96], 250000000000ull);
  le::put<uint64_t>(&r[104], 80000000000ull);
  le::put<uint64_t>(&r[112], 400000000000ull);
  std::memcpy(&r[120], "Macintosh HD", 12);
  le::put<uint64_t>(&r[248], 249000000000ull);
  std::memcpy(&r[256], "BOOTCAMP", 8);
  le::put<uint32_t>(&r[384], 3);
  return r;
}

TEST(DiskDictionary, CarriesTheTwelveKeysOfARecord) {
  // Flags 6 are bits 2 and 4. badLayout is expected to hold the masked value 2, not 1, and bit 4
  // shows in no key.
  const std::vector<uint8_t> r = Record(6, 2, "Disk 1");
  const std::vector<DiskDictionary> d = DiskDictionaries(r.data(), 388);
  ASSERT_EQ(d.size(), 1u);
  const DiskDictionary expected = {
      {"name", std::string("Disk 1")},
      {"number", int32_t(2)},
      {"size", uint64_t(500107862016ull)},
      {"leftLabel", std::string("Macintosh HD")},
      {"leftSize", uint64_t(250000000000ull)},
      {"leftMinSize", uint64_t(80000000000ull)},
      {"leftMaxSize", uint64_t(400000000000ull)},
      {"rightLabel", std::string("BOOTCAMP")},
      {"rightSize", uint64_t(249000000000ull)},
      {"badLayout", uint32_t(2)},
      {"coreStorage", uint32_t(0)},
      {"pending", uint32_t(0)},
  };
  // Comparing whole dictionaries also catches a missing key, an additional key, or a number held
  // in another integer type.
  EXPECT_EQ(d[0], expected);
  EXPECT_EQ(std::get<uint32_t>(DiskDictionaries(Record(8, 2, "").data(), 388)[0].at("pending")),
            8u);
}

// After the offered disks the daemon sends those it does not offer, each
// with why, the reason going on from the left label into the right one.
TEST(DiskDictionary, DisksNotOfferedCarryWhy) {
  std::vector<uint8_t> all = Record(0, 0, "offered.img");
  std::vector<uint8_t> refused(388, 0);
  // Bit 0x10 is what puts this record among the refused ones; the first record has no flags set.
  le::put<uint32_t>(&refused[0], 0x10);
  le::put<int32_t>(&refused[4], 3);
  std::memcpy(&refused[8], "linux.img", 9);
  le::put<uint64_t>(&refused[88], 67108864);
  // The left text takes 126 of the 128 bytes before the size at 248, so the two zero bytes after
  // it must not end up in the joined reason.
  const std::string left(126, 'l'), right = "\xC3\xA9nd";
  std::memcpy(&refused[120], left.data(), left.size());
  std::memcpy(&refused[256], right.data(), right.size());
  all.insert(all.end(), refused.begin(), refused.end());

  const auto offered = DiskDictionaries(all.data(), static_cast<uint32_t>(all.size()));
  ASSERT_EQ(offered.size(), 1u) << "a refused disk is not offered";
  EXPECT_EQ(std::get<std::string>(offered[0].at("name")), "offered.img");
  const auto others = vxapp::RefusedDiskDictionaries(all.data(), static_cast<uint32_t>(all.size()));
  ASSERT_EQ(others.size(), 1u);
  const DiskDictionary expected = {
      {"name", std::string("linux.img")},
      {"number", int32_t(3)},
      {"size", uint64_t(67108864)},
      {"refusal", left + right},
  };
  EXPECT_EQ(others[0], expected);
  // 388 bytes cover just the first record, which is offered.
  EXPECT_TRUE(vxapp::RefusedDiskDictionaries(all.data(), 388).empty());
}

TEST(DiskDictionary, TakesWholeRecordsOnly) {
  std::vector<uint8_t> two = Record(1, 0, "A");
  const std::vector<uint8_t> b = Record(0, 4, "B");
  two.insert(two.end(), b.begin(), b.end());
  struct Case {
    uint32_t bytes;
    size_t count;
  } cases[] = {{776, 2}, {775, 1}, {387, 0}, {0, 0}};
  // A record is 388 bytes, so 776 hold two, while 775 lack one byte of the second and yield one.
  for (const Case& c : cases)
    EXPECT_EQ(DiskDictionaries(two.data(), c.bytes).size(), c.count) << c.bytes;
  const auto d = DiskDictionaries(two.data(), 776);
  EXPECT_EQ(std::get<uint32_t>(d[0].at("coreStorage")), 1u);
  EXPECT_EQ(std::get<int32_t>(d[1].at("number")), 4);
  EXPECT_TRUE(DiskDictionaries(nullptr, 0).empty());
}

TEST(DiskDictionary, TextsEndAtTheFieldAndStayValidUtf8) {
  struct Case {
    std::string field;
    std::string text;
  } cases[] = {
      {"Plain", "Plain"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string(80, 'n'), std::string(80, 'n')},  // no NUL: the field's end
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> r = Record(0, 0, "");
    std::memcpy(&r[8], c.field.data(), std::min<size_t>(c.field.size(), 80));
    // Each undecodable byte becomes its own U+FFFD: the two bytes of the cut sequence give two
    // replacements.
    EXPECT_EQ(std::get<std::string>(DiskDictionaries(r.data(), 388)[0].at("name")), c.text)
        << c.field;
  }
}

}  // namespace
