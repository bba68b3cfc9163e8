// SPDX-License-Identifier: GPL-2.0-or-later
// The short layout: 425-byte file records, the first 165 bytes of a file
// record followed by a 260-byte path.
#include <new>

#include "engine/backupindex/fixedinfoblock.h"

namespace StubBackupInfoIndex {
namespace {

constexpr FixedLayout kShort = {2183, 425, 260};
static_assert(74 + 4 * kShort.recordSize == 1774);

class BackupInfoBlock_S_Impl final
    : public FixedInfoBlock {  // NOLINT(readability-identifier-naming)
 public:
  BackupInfoBlock_S_Impl() : FixedInfoBlock(kShort) {}
  JRV_STATUS Validate() override {
    return BlockVersion() >= kOldLayoutVersion && HasMarkersAt(StarAt(), PlusAt())
               ? JRV_OK
               : JRV_E_INDEX_TOO_OLD;
  }
};

}  // namespace

IBackupInfoBlock* NewShortInfoBlock() { return new (std::nothrow) BackupInfoBlock_S_Impl(); }

}  // namespace StubBackupInfoIndex
