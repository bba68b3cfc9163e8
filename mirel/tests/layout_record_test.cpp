// SPDX-License-Identifier: GPL-2.0-or-later
// The byte layout of t_Layout as the engine API carries it: values land
// little-endian inside their fields, flags in their bits (sizes and
// offsets are checked by the static_asserts of layout.h).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "mirel/settings/layout.h"

namespace {

// Builds the number from single bytes, lowest address first, so the result does not depend on the
// host's byte order or on the alignment of p. The bytes D4 C3 B2 A1 give 0xA1B2C3D4. Each byte is
// widened before the shift, which holds for a width of up to 8.
uint64_t ReadLe(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

// The offset and width are written out by hand instead of being taken from the struct, so a moved
// or resized member fails its row. The setter takes one common type and narrows it itself, which
// lets one table hold members of different types.
struct IntField {
  const char* name;
  size_t offset;
  int width;
  std::function<void(t_Layout&, uint32_t)> set;
};

TEST(LayoutRecord, IntegerFieldsSitAtTheirOffsetsLittleEndian) {
  const IntField fields[] = {
      {"Surface test", 0, 1, [](t_Layout& l, uint32_t v) { l.surfaceTest = uint8_t(v); }},
      {"time-zone bias", 8, 2, [](t_Layout& l, uint32_t v) { l.timeZoneBias = int16_t(v); }},
      {"Codepage", 10, 2, [](t_Layout& l, uint32_t v) { l.codepage = uint16_t(v); }},
      {"Timezone", 12, 1, [](t_Layout& l, uint32_t v) { l.timezone = uint8_t(v); }},
      {"cfg 22", 22, 2, [](t_Layout& l, uint32_t v) { l.cfgOnly22 = uint16_t(v); }},
      {"Fragment size", 25, 4, [](t_Layout& l, uint32_t v) { l.fragmentSize = v; }},
      {"Fragment sftp", 29, 4, [](t_Layout& l, uint32_t v) { l.fragmentSizeSftp = v; }},
      {"Fragment ftp", 33, 4, [](t_Layout& l, uint32_t v) { l.fragmentSizeFtp = v; }},
      {"Logs write mode", 55, 1, [](t_Layout& l, uint32_t v) { l.logsWriteMode = uint8_t(v); }},
      {"Aggregate logs", 56, 1, [](t_Layout& l, uint32_t v) { l.aggregateLogs = uint8_t(v); }},
      {"DVD maximum", 2107, 4, [](t_Layout& l, uint32_t v) { l.dvdMaximumSize = v; }},
      {"CDR speed", 6227, 4, [](t_Layout& l, uint32_t v) { l.cdrRecordingSpeed = v; }},
      {"CHS Mode", 6748, 1, [](t_Layout& l, uint32_t v) { l.chsMode = uint8_t(v); }},
      {"Manual Cylinder Size", 6749, 4, [](t_Layout& l, uint32_t v) { l.manualCylinderSize = v; }},
      {"Manual Track Size", 6753, 4, [](t_Layout& l, uint32_t v) { l.manualTrackSize = v; }},
      {"SMTP port", 8045, 4, [](t_Layout& l, uint32_t v) { l.smtpServerPort = v; }},
      {"EPR Offset", 11128, 4, [](t_Layout& l, uint32_t v) { l.eprOffset = v; }},
      {"VSS timeout", 11404, 4, [](t_Layout& l, uint32_t v) { l.vssAttemptTimeout = v; }},
      {"MBR version", 11408, 1, [](t_Layout& l, uint32_t v) { l.mbrVersion = uint8_t(v); }},
      {"Hotbackup buffer", 12689, 4, [](t_Layout& l, uint32_t v) { l.hotbackupBufferSize = v; }},
      {"hybrid MBR count", 12696, 1,
       [](t_Layout& l, uint32_t v) { l.retainedMbrPartitions = uint8_t(v); }},
      {"Dedup block size", 12699, 4, [](t_Layout& l, uint32_t v) { l.dedupBlockSize = v; }},
      {"Encryption", 13219, 1, [](t_Layout& l, uint32_t v) { l.encryptionMethod = uint8_t(v); }},
  };
  // Every row gets its own zeroed record, so any nonzero byte found afterwards was put there by
  // that row's setter.
  for (const IntField& f : fields) {
    SCOPED_TRACE(f.name);
    auto rec = std::make_unique<t_Layout>();
    std::memset(rec.get(), 0, sizeof(t_Layout));
    // The bytes of each pattern are nonzero and differ from one another: swapped bytes change the
    // number, and the count below must equal the width exactly. For the signed time-zone bias
    // 0xA1B2 is a negative number with the same two bytes.
    const uint32_t value = f.width == 1 ? 0xA5 : f.width == 2 ? 0xA1B2 : 0xA1B2C3D4;
    f.set(*rec, value);
    const auto* bytes = reinterpret_cast<const uint8_t*>(rec.get());
    EXPECT_EQ(ReadLe(bytes + f.offset, f.width), value);
    size_t nonzero = 0;
    for (size_t i = 0; i < sizeof(t_Layout); ++i) nonzero += bytes[i] != 0;
    EXPECT_EQ(nonzero, size_t(f.width)) << "the value spilled outside its field";
  }
}

// Bit n of the flag block is bit n % 8 of byte 39 + n / 8, so the low words
// read as little-endian numbers.
TEST(LayoutRecord, FlagBitsFollowTheByteOrder) {
  // The byte and mask are the expected place worked out by hand. Byte 43 with mask 0x40 means bit
  // (43 - 39) * 8 + 6 = 38 of the flag block.
  struct Case {
    uint32_t bit;
    size_t byte;
    uint8_t mask;
  } cases[] = {
      {LF_HOTBACKUP_DRIVE, 39, 0x01},
      {LF_LOADED, 40, 0x01},
      {LF_DISABLE_FDISK_LOG, 43, 0x40},
      {LF_HFS_FREEZE, 47, 0x08},
      {LF_RESTORE_WIZARD_AUTO_SELECT, 48, 0x02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bit);
    auto rec = std::make_unique<t_Layout>();
    std::memset(rec.get(), 0, sizeof(t_Layout));
    rec->setFlag(c.bit, true);
    const auto* bytes = reinterpret_cast<const uint8_t*>(rec.get());
    EXPECT_EQ(bytes[c.byte], c.mask);
    EXPECT_TRUE(rec->flag(c.bit));
    // Clearing must bring the byte back to 0, as the record held nothing else.
    rec->setFlag(c.bit, false);
    EXPECT_EQ(bytes[c.byte], 0);
  }
  auto rec = std::make_unique<t_Layout>();
  std::memset(rec.get(), 0, sizeof(t_Layout));
  // Both groups are written before either is checked, so a write that disturbed the other group
  // would show. The value 6 moved up by 5 is 0xC0 in byte 39.
  rec->setFlagBits(LF_HOT_PROCESSING, 3, 6);  // bits 5-7
  rec->setFlagBits(LF_SAFE_MODE_TYPE, 3, 4);  // bits 58-60
  const auto* bytes = reinterpret_cast<const uint8_t*>(rec.get());
  EXPECT_EQ(bytes[39], 0xC0);
  // Byte 43 starts the second 32-bit word, so bit 58 is bit 26 there. The 4 becomes 0x10000000,
  // which is 0x10 in byte 46.
  EXPECT_EQ(ReadLe(bytes + 43, 4), uint64_t(4) << (58 - 32));
  EXPECT_EQ(rec->flagBits(LF_HOT_PROCESSING, 3), 6u);
  EXPECT_EQ(rec->flagBits(LF_SAFE_MODE_TYPE, 3), 4u);
}

}  // namespace
