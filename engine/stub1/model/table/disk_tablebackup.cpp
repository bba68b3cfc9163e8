// SPDX-License-Identifier: GPL-2.0-or-later
// The table sectors of a disk kept across a style conversion.
#include "engine/stub1/model/table/disk_tablebackup.h"

#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/model/disk/disk.h"

namespace {

// The front area reaches at least over the first track's GPT room (34
// sectors of 512 bytes), the tail area over the backup GPT.
constexpr uint32_t kTableBytes = 34 * 512;

}  // namespace

JRV_STATUS TableBackup::Read() {
  m_areas.clear();
  if (!m_disk || !CBaseObj::IsWriteEnable()) return JRV_OK;
  const uint32_t ss = m_disk->GetSectorSize();
  const uint64_t size = m_disk->GetSize();
  const uint64_t least = (kTableBytes + ss - 1) / ss;
  uint64_t front = m_disk->GetFirstUsableSector();
  if (front < least) front = least;
  uint64_t tailFirst = m_disk->GetLastUsableSector() + 1;
  if (tailFirst > size || size - tailFirst < least) tailFirst = size > least ? size - least : 0;
  if (front > size) front = size;
  Area head{0, static_cast<uint32_t>(front), {}};
  Area tail{tailFirst, static_cast<uint32_t>(size - tailFirst), {}};
  for (Area a : {head, tail}) {
    if (a.count == 0) continue;
    a.bytes.resize(static_cast<size_t>(a.count) * ss);
    if (const JRV_STATUS st = m_disk->DiskRead(a.first, a.count, a.bytes.data(), nullptr)) {
      m_areas.clear();
      return st;
    }
    m_areas.push_back(std::move(a));
  }
  return JRV_OK;
}

JRV_STATUS TableBackup::Restore() {
  BreakGuard guard;
  JRV_STATUS first = JRV_OK;
  for (const Area& a : m_areas) {
    const JRV_STATUS st = m_disk->DiskWrite(a.first, a.count, a.bytes.data(), nullptr);
    if (first == JRV_OK) first = st;
  }
  return first;
}
