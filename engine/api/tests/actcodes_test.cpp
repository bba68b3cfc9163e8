// SPDX-License-Identifier: GPL-2.0-or-later
// The action table: the sets of codes the dispatcher, the action log and
// the commit read from it, checked against the lists the engine API fixes.
#include "engine/api/actcodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "engine/api/actsecrets.h"

namespace {

// The pointer to member lets one loop serve the archive, reInit and physical tests. A set drops
// repeats, so a code listed in two rows goes unnoticed here; the address check in the first test
// is what catches it.
std::set<uint32_t> CodesWith(bool (ActCodeRow::*test)() const) {
  std::set<uint32_t> out;
  for (const ActCodeRow& r : acttable::kRows)
    if ((r.*test)()) out.insert(Code(r.code));
  return out;
}

TEST(ActCodes, LookUpFindsEveryRowAndNothingElse) {
  for (const ActCodeRow& r : acttable::kRows) {
    const ActCodeRow* found = FindActCode(Code(r.code));
    ASSERT_NE(found, nullptr);
    // Compares addresses, not contents: if two rows shared a code, the lookup could return only
    // one of them and the other would fail here.
    EXPECT_EQ(found, &r);
    EXPECT_EQ(&acttable::kRows[IndexOf(r)], &r);
  }
  // A code inside a range need not have a row: 0 and 40 both fall in the disk range 0 to 127, yet
  // neither is found. 880 is the first code past the last range.
  EXPECT_EQ(FindActCode(0), nullptr);
  EXPECT_EQ(FindActCode(40), nullptr);
  EXPECT_EQ(FindActCode(880), nullptr);
  EXPECT_EQ(FindActCode(0xFFFFFFFFu), nullptr);
}

TEST(ActCodes, ArchiveCodes) {
  const std::set<uint32_t> expected = {272, 273, 274, 278, 279, 280, 281, 282, 283,
                                       292, 294, 297, 306, 307, 312, 318, 319, 320,
                                       321, 324, 326, 328, 337, 345, 347};
  EXPECT_EQ(CodesWith(&ActCodeRow::archive), expected);
}

TEST(ActCodes, ReInitialisingCodes) {
  std::set<uint32_t> expected = {1, 26, 30, 32, 35, 178, 183, 192, 272, 274, 281, 291, 303, 513};
  // Adds seven codes to the fourteen above, 21 in all; 832, the first code of the virtual
  // container range, is not among them.
  for (uint32_t c = 833; c <= 839; ++c) expected.insert(c);
  EXPECT_EQ(CodesWith(&ActCodeRow::reInit), expected);
}

TEST(ActCodes, PhysicalCodesAreTheNamedOnes) {
  const std::set<uint32_t> physical = CodesWith(&ActCodeRow::physical);
  // The size pins the total while the loop below samples single codes, so adding a physical row
  // means changing this number too.
  EXPECT_EQ(physical.size(), 92u);
  for (uint32_t c : {1u, 36u, 130u, 192u, 269u, 375u, 513u, 544u, 548u, 769u, 781u, 833u, 839u})
    EXPECT_TRUE(physical.count(c)) << c;
  EXPECT_STREQ(RowOf(ActCode::redistributePartition).logName, "Redistribute partitions");
  EXPECT_STREQ(RowOf(ActCode::checkAndRepairFileSystem).logName, "Check file system integrity");
  // A row may have no log name, so code that prints one must expect null.
  EXPECT_EQ(RowOf(ActCode::getDiskInfo).logName, nullptr);
}

TEST(ActCodes, Ranges) {
  struct Case {
    int32_t code;
    ActRange range;
  };
  // Neighbouring values such as 127 and 128, or 879 and 880, pin both sides of a boundary. The
  // code is signed so that -1 can be tried.
  const std::vector<Case> cases = {
      {-1, ActRange::outside},
      {0, ActRange::disk},
      {127, ActRange::disk},
      {128, ActRange::partition},
      {255, ActRange::partition},
      {256, ActRange::steps},
      {511, ActRange::steps},
      {512, ActRange::updated},
      {767, ActRange::updated},
      {768, ActRange::bootManager},
      {800, ActRange::hardwareDatabase},
      {831, ActRange::hardwareDatabase},
      {832, ActRange::virtualContainers},
      {879, ActRange::virtualContainers},
      {880, ActRange::outside},
  };
  for (const Case& c : cases) EXPECT_EQ(RangeOf(c.code), c.range) << c.code;
}

// A secret is found where the block's layout puts it, only when it is
// not empty, and never read past the block's end.
TEST(ActCodes, SecretsAreFoundWhereTheBlockKeepsThem) {
  // Added to the offset of an embedded _STUB_FILE_INFO, this gives the byte that holds the
  // credentials kind.
  constexpr size_t kCred = offsetof(_STUB_FILE_INFO, credentials);
  const struct {
    const char* name;
    ActCode code;
    size_t kindAt;  // SIZE_MAX: no credentials kind to set
    // One byte is enough even for the locator's 32-bit kind: it is little-endian and the block is
    // zeroed, so 02 00 00 00 reads as VDL_ESX.
    uint8_t kind;
    size_t textAt;
    // The length told to the function, not the buffer's size. The restore case ends it exactly
    // where the password starts, so the text lies just outside and must not count.
    uint32_t length;
    bool secret;
  } cases[] = {
      {"backup password", ActCode::backup, SIZE_MAX, 0, offsetof(_BACKUP_INFO, password),
       sizeof(_BACKUP_INFO), true},
      {"restore password past the block", ActCode::restore, SIZE_MAX, 0,
       offsetof(_RESTORE_INFO, password), offsetof(_RESTORE_INFO, password), false},
      {"share user of the boot manager files", ActCode::installRecoveryResource,
       offsetof(__ZVR_OPTIONS, zvr_bm_files) + kCred, NETCRED_SHARE,
       offsetof(__ZVR_OPTIONS, zvr_bm_files) + kCred + offsetof(_NetCredentials, share.userName),
       sizeof(__ZVR_OPTIONS), true},
      {"ftp passphrase of a merge", ActCode::mergeArchives,
       offsetof(_MERGE_ARCHIVES_INFO, credentials), NETCRED_FTP,
       offsetof(_MERGE_ARCHIVES_INFO, credentials) + offsetof(_NetCredentials, ftp.passPhrase),
       sizeof(_MERGE_ARCHIVES_INFO), true},
      {"a kind that carries nothing", ActCode::copyPartitionToZip,
       offsetof(_COPY_PARTITION_TO_ZIP_INFO, archive) + kCred, 9,
       offsetof(_COPY_PARTITION_TO_ZIP_INFO, archive) + kCred + 1,
       sizeof(_COPY_PARTITION_TO_ZIP_INFO), false},
      {"ESX password of a copy's target", ActCode::copyVirtualDrive,
       offsetof(_VIRTUAL_DRIVE_COPY_INFO, target), VDL_ESX,
       offsetof(_VIRTUAL_DRIVE_COPY_INFO, target) +
           offsetof(_VIRTUAL_DRIVE_LOCATOR, esx.credential2),
       sizeof(_VIRTUAL_DRIVE_COPY_INFO), true},
      {"a share named with empty fields", ActCode::copyPartitionToZip,
       offsetof(_COPY_PARTITION_TO_ZIP_INFO, archive) + kCred, NETCRED_SHARE, SIZE_MAX,
       sizeof(_COPY_PARTITION_TO_ZIP_INFO), false},
  };
  for (const auto& c : cases) {
    // Must stay larger than every offset used above plus the six bytes of text, since the writes
    // below are unchecked.
    std::vector<uint8_t> block(8192, 0);
    if (c.kindAt != SIZE_MAX) block[c.kindAt] = c.kind;
    // Copies no terminator; the zeros already in the block end the text.
    if (c.textAt != SIZE_MAX) std::memcpy(block.data() + c.textAt, "secret", 6);
    EXPECT_EQ(ActBlockHoldsSecret(Code(c.code), block.data(), c.length), c.secret) << c.name;
  }
  // A block without secret fields, whatever its bytes.
  const std::vector<uint8_t> full(8192, 0xFF);
  // With no zero byte anywhere, any field wrongly taken for text would look filled, so only the
  // action code can make this false.
  EXPECT_FALSE(ActBlockHoldsSecret(Code(ActCode::formatPartition), full.data(), 8192));
}

}  // namespace
