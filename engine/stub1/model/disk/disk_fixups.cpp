// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the per-disk correction flags that ask for boot and volume-manager
// corrections after an operation, and the small disk-wide operations that
// follow the big layout operations: the file-system check from a position
// on and the throttle setting.
//
// The flags are shared by every copy of the model (a step's copy names the
// same disk number) and are set only in real mode: a simulated step changes
// no disk, so nothing would need correcting. Clearing always works.
#include "engine/stub1/model/disk/disk.h"

uint8_t CDisk::m_Disks_BootIniCorrectFlag[127] = {};
uint8_t CDisk::m_Disks_LinuxBootCorrectFlag[127] = {};
uint8_t CDisk::m_Disks_LdmImportCorrectFlag[127] = {};

namespace {

constexpr uint32_t kFlagEntries = 127;

// Sets or clears the disk's entry; the disk number, or 0 when a set is
// ignored in simulation or the disk has no entry.
uint32_t SetFlag(uint8_t* flags, uint32_t disk, int value) {
  if (value && !CBaseObj::IsWriteEnable()) return 0;
  if (disk >= kFlagEntries) return 0;
  flags[disk] = static_cast<uint8_t>(value);
  return disk;
}

// Reads and clears the disk's entry.
bool TakeFlag(uint8_t* flags, uint32_t disk) {
  if (disk >= kFlagEntries) return false;
  const bool set = flags[disk] != 0;
  flags[disk] = 0;
  return set;
}

}  // namespace

uint32_t CDisk::BootIni_SetCorrect(int correct) {
  const uint32_t rc = SetFlag(m_Disks_BootIniCorrectFlag, m_diskNumber, correct);
  if (correct && IsWriteEnable() && m_diskNumber < kFlagEntries) return LinuxBoot_SetCorrect(1);
  return rc;
}

uint32_t CDisk::LinuxBoot_SetCorrect(int correct) {
  return SetFlag(m_Disks_LinuxBootCorrectFlag, m_diskNumber, correct);
}

uint32_t CDisk::LdmImport_SetCorrect(int correct) {
  return SetFlag(m_Disks_LdmImportCorrectFlag, m_diskNumber, correct);
}

bool CDisk::IsBootIniCorrectSet() const {
  return m_diskNumber < kFlagEntries && m_Disks_BootIniCorrectFlag[m_diskNumber] != 0;
}

int CDisk::LinuxBoot_CorrectErrors() {
  if (!TakeFlag(m_Disks_LinuxBootCorrectFlag, m_diskNumber)) return 0;
  for (CPartition* p = GetFirstNotFreePartitionEx(); p; p = GetNextNotFreePartitionEx(p))
    if (p->IsExtFS() || p->IsXFS()) return 1;
  return 0;
}

int CDisk::LdmImport_CorrectErrors() {
  return TakeFlag(m_Disks_LdmImportCorrectFlag, m_diskNumber) ? 1 : 0;
}

JRV_STATUS CDisk::CheckFS(uint32_t index) {
  uint32_t position = 0;
  for (CPartition* p = GetFirstNotFreePartition(); p; p = GetNextNotFreePartition(p), ++position) {
    if (position < index) continue;
    if (const JRV_STATUS rc = p->CheckFS()) return rc;
  }
  return JRV_OK;
}

JRV_STATUS CDisk::Throttle(int on, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  const bool wanted = on != 0;
  if (IsThrottle() == wanted) return JRV_OK;
  uint32_t flags = m_params.flags;
  flags = wanted ? flags | DISK_FLAG_THROTTLE : flags & ~DISK_FLAG_THROTTLE;
  m_params.flags = flags;
  return JRV_OK;
}
