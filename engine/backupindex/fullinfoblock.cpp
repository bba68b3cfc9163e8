// SPDX-License-Identifier: GPL-2.0-or-later
// The full layout: 1,843-byte file records with a 1,024-byte path.
#include <new>

#include "engine/backupindex/fixedinfoblock.h"

namespace StubBackupInfoIndex {
namespace {

constexpr FixedLayout kFull = {9273, sizeof(_STUB_FILE_INFO), sizeof(_STUB_FILE_INFO::path)};
// Where the short layout keeps its markers.
constexpr uint32_t kShortStarAt = 1774, kShortPlusAt = 1786;

class BackupInfoBlockImpl final : public FixedInfoBlock {
 public:
  BackupInfoBlockImpl() : FixedInfoBlock(kFull) {}
  // A block of the right age is taken as a full one unless its markers
  // are missing and the short layout's are there; damaged markers alone
  // do not refuse it.
  JRV_STATUS Validate() override {
    if (BlockVersion() < kOldLayoutVersion) return JRV_E_INDEX_TOO_OLD;
    if (HasMarkersAt(StarAt(), PlusAt())) return JRV_OK;
    return HasMarkersAt(kShortStarAt, kShortPlusAt) ? JRV_E_LAYOUT_MISMATCH : JRV_OK;
  }
};
static_assert(74 + 4 * kFull.recordSize == 7446);

}  // namespace

IBackupInfoBlock* NewFullInfoBlock() { return new (std::nothrow) BackupInfoBlockImpl(); }

}  // namespace StubBackupInfoIndex
