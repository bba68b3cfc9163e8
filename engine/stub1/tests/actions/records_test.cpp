// SPDX-License-Identifier: GPL-2.0-or-later
// Records of the engine API as bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/api/objid.h"
#include "engine/api/stubfileinfo.h"
#include "engine/api/vdlocator.h"

namespace {

// Fills records of the engine API by field name and reads them back as raw bytes, so a change in
// packing, field order or size shows up as a wrong offset. The first test covers a rule instead of
// a layout: the 32-bit partition start counts only when it is not zero and the 64-bit one is not
// marked valid. Thus 2048 wins with OBJID_PRIMARY alone and loses with OBJID_START64_VALID.
TEST(ObjID, PartStart) {
  struct Case {
    uint32_t start32;
    uint64_t start64;
    uint32_t flags;
    uint64_t expected;
  } cases[] = {
      {0, 0x123456789AULL, 0, 0x123456789AULL},                       // no 32-bit start
      {2048, 0x123456789AULL, OBJID_START64_VALID, 0x123456789AULL},  // 64-bit marked valid
      {2048, 0x123456789AULL, OBJID_PRIMARY, 2048},                   // an older identifier
      {0, 0, OBJID_START64_VALID, 0},
  };
  for (const Case& c : cases) {
    ObjID_tag id{};
    id.partStart32 = c.start32;
    id.partStart = c.start64;
    id.partFlags = c.flags;
    EXPECT_EQ(id.GetPartStart(), c.expected) << c.start32 << " " << c.flags;
  }
}

TEST(ObjID, FieldsAreLittleEndianAtTheirOffsets) {
  ObjID_tag id{};
  id.objType = 6;
  id.partFlags = OBJID_START64_VALID | OBJID_PRIMARY;
  id.mbrId = 0x11223344;
  id.partStart = 0x0102030405060708ULL;
  id.originId = 0xA0B0C0D0;
  const auto* b = reinterpret_cast<const uint8_t*>(&id);
  EXPECT_EQ(b[0], 6);
  // The two flags together make 9, that is 8 + 1, in the lowest byte of the field.
  EXPECT_EQ(b[24], 0x09);
  EXPECT_EQ(b[28], 0x44);
  EXPECT_EQ(b[31], 0x11);
  EXPECT_EQ(b[64], 0x08);
  EXPECT_EQ(b[71], 0x01);
  EXPECT_EQ(b[92], 0xD0);
}

TEST(StubFileInfo, HandleAndCredentialsInPlace) {
  _STUB_FILE_INFO info{};
  info.kind = SFI_VOLUME_PATH;
  info.partHandle = 0x0000000000000102ULL;  // a handle-table id, not an address
  std::strcpy(info.path, "/backups/a.qbf");
  info.credentials.kind = NETCRED_SHARE;
  std::strcpy(info.credentials.share.password, "pw");
  const auto* b = reinterpret_cast<const uint8_t*>(&info);
  EXPECT_EQ(b[0], 1);
  // The handle begins at offset 1, right after the one-byte kind, so the record has no alignment
  // padding there.
  EXPECT_EQ(b[1], 0x02);
  EXPECT_EQ(b[2], 0x01);
  // 15 bytes are the 14 characters and the NUL.
  EXPECT_EQ(std::memcmp(b + 165, "/backups/a.qbf", 15), 0);
  EXPECT_EQ(b[1189], 1);
  EXPECT_EQ(std::memcmp(b + 1189 + 278, "pw", 3), 0);
}

TEST(VirtualDriveLocator, KindsShareTheSpaceAfterTheKind) {
  _VIRTUAL_DRIVE_LOCATOR loc{};
  loc.kind = VDL_ESX;
  std::strcpy(loc.esx.server, "esx1");
  loc.esx.port = 902;
  std::strcpy(loc.esx.disk, "[ds] vm/vm.vmdk");
  const auto* b = reinterpret_cast<const uint8_t*>(&loc);
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(std::memcmp(b + 4, "esx1", 5), 0);
  // 902 is 0x0386, stored low byte first: 0x86 + 0x03 * 256 = 134 + 768.
  EXPECT_EQ(b[132] | b[133] << 8, 902);
  EXPECT_EQ(std::memcmp(b + 906, "[ds] vm/vm.vmdk", 16), 0);

  _VIRTUAL_DRIVE_LOCATOR agent{};
  agent.kind = VDL_REMOTE_AGENT;
  std::strcpy(agent.agent.reference, "qrm://ref");
  agent.agent.flags = 0x55;
  const auto* a = reinterpret_cast<const uint8_t*>(&agent);
  // Starts at offset 4, just as the ESX server name does, so the kind must be read before either
  // layout is used.
  EXPECT_EQ(std::memcmp(a + 4, "qrm://ref", 10), 0);
  EXPECT_EQ(a[268], 0x55);
}

}  // namespace
