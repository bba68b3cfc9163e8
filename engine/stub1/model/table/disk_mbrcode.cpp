// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the boot code of sector 0. The table and the disk signature are
// never changed here; only the code in front of them is, or sector 0 is
// copied whole to the end of the first track.
#include <cstring>
#include <vector>

#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/fdisk/sectorzero.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/table/disksectors.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "mirel/mirel.h"

namespace {

constexpr uint32_t kMsgOtherBootManager = 32;
// The marker another boot manager's code carries.
constexpr char kForeignBootMarker[] = "SYSCMNDRSYS";

bool HoldsForeignBootManager(const std::vector<uint8_t>& sector) {
  const size_t n = sizeof kForeignBootMarker - 1;
  if (sector.size() < n) return false;
  for (size_t i = 0; i + n <= sector.size(); ++i)
    if (std::memcmp(sector.data() + i, kForeignBootMarker, n) == 0) return true;
  return false;
}

}  // namespace

JRV_STATUS CDisk::UpdateMBR(int force) {
  if (!IsWriteEnable() && !force) {
    std::vector<uint8_t> sector(GetSectorSize());
    JRV_STATUS st;
    {
      BreakGuard guard;
      st = DiskRead(0, 1, sector.data(), nullptr);
    }
    if (st == JRV_OK && HoldsForeignBootManager(sector)) {
      MESSAGE_BOX_QUESTION record{getMessage(kMsgOtherBootManager), MESSAGE_BOX_YES_NO};
      if (CallCritAns(CRITANS_MESSAGE_BOX, &record) == 0) return JRV_E_BROKEN_BY_USER;
    }
  }
  const JRV_STATUS st = CTableCommit(*this).Commit(
      CommitOptions{.rewriteBootCode = true, .useVistaCode = force != 0});
  if (!force) LinuxBoot_SetCorrect(1);
  return st;
}

JRV_STATUS CDisk::PreserveMBR() {
  if (!IsWriteEnable()) return JRV_OK;
  const uint32_t track = GetTrackSize();
  if (track < 2) return JRV_E_INTERNAL;
  CDiskSectors sectors(this);
  FDISK::CSectorZero zero;
  BreakGuard guard;
  const JRV_STATUS st = zero.Read(sectors);
  if (st != JRV_OK) return st;
  return zero.WriteCopy(sectors, track - 1);
}

JRV_STATUS CDisk::SubstituteMBR(const uint8_t* code) {
  if (!code) return JRV_E_BAD_PARAMETER;
  if (!IsWriteEnable()) return JRV_OK;
  CDiskSectors sectors(this);
  FDISK::CSectorZero zero;
  BreakGuard guard;
  JRV_STATUS st = zero.Read(sectors);
  if (st != JRV_OK) return st;
  zero.ReplaceBootCode(code);
  return zero.Write(sectors);
}
