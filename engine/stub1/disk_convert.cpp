// SPDX-License-Identifier: GPL-2.0-or-later
// Conversion of a whole disk between the MBR and GPT styles: the library
// formats an empty table of the new style, the partitions go back into the
// model where they were, and the commit writes them.
//
// What must hold: no partition's data or position changes. A conversion
// that cannot express a partition in the new style refuses before it
// writes anything; the sectors the old table leaves behind are zeroed only
// where no partition lies.
#include <cstring>
#include <vector>

#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/progressteletype.h"
#include "engine/fdisk/src/fdiskitem.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/disk.h"
#include "engine/stub1/part.h"

namespace {

constexpr uint32_t kMessageToGpt = 1035;  // "Converting disk %u to GPT"
constexpr uint32_t kGptTableBytes = 16896;  // header sector aside: 128 entries of 128 bytes and the header
constexpr uint64_t kTailBytes = 0x100000;
constexpr uint64_t kSpareSectors[] = {46, 56, 62};

JRV_STATUS Traced(JRV_STATUS st, int line) {
  if (st != JRV_OK) JrvError(st, "disk", line);
  return st;
}

bool IsSpareSector(uint64_t s) {
  for (uint64_t k : kSpareSectors)
    if (s == k) return true;
  return false;
}

}  // namespace

uint64_t CDisk::GetGptReserve() const {
  const uint32_t ss = GetSectorSize();
  return 1 + (kGptTableBytes + ss - 1) / ss;
}

JRV_STATUS CDisk::ReattachDiskItem(uint32_t itemType) {
  FDISK::IFDiskItem* parent = m_parentItem;
  m_parentItem = nullptr;
  if (!parent) return JRV_E_INTERNAL;
  for (FDISK::IFDiskItem* c = parent->GetChild(); c; c = c->GetNext()) {
    FDISK::FDISK_ITEM info;
    std::memset(&info, 0, sizeof info);
    if (c->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, &info, sizeof info, nullptr))
      continue;
    if (info.Type != itemType || info.MbrDisk.Disk.DiskNumber != GetDiskNumber()) continue;
    c->AddRef();
    m_item = c;
    if (itemType == FDISK::FDISK_ITEM_GPT_DISK) {
      const uint32_t ss = GetSectorSize();
      m_retained = info.GptDisk.Retained ? 1 : 0;
      const uint64_t first = static_cast<uint64_t>(info.GptDisk.Gpt.StartingUsableOffset) / ss;
      const uint64_t length = static_cast<uint64_t>(info.GptDisk.Gpt.UsableLength) / ss;
      SetUsableSectors(first, length ? first + length - 1 : first);
      SetDiskGUID(&info.GptDisk.Gpt.DiskId);
    }
    return JRV_OK;
  }
  return JRV_E_INTERNAL;
}

// The item is replaced by the library: the disk lets go of it first and
// finds its successor among the computer item's children afterwards.
JRV_STATUS CDisk::ConvertBasicGptToBasicMbrByFDiskLib() {
  if (!IsWriteEnable()) return JRV_OK;
  if (!m_item) return Traced(JRV_E_INTERNAL, __LINE__);
  FDISK::IFDiskItem* item = m_item;
  m_parentItem = item->GetParent();
  uint32_t raw = 0;
  {
    BreakGuard guard;
    const uint32_t signature = GetMbrID();
    m_item = nullptr;
    item->Release();
    raw = item->IoCtl(FDISK::FDISK_IOCTL_CONVERT_TO_MBR, nullptr, 0, nullptr, 0, nullptr);
    // The disk keeps its identity: the library's fresh signature goes.
    if (raw == 0 && signature) SetMbrID(signature, 0);
  }
  if (raw) {
    m_parentItem = nullptr;
    return Traced(MapOMVLError(raw), __LINE__);
  }
  return Traced(ReattachDiskItem(FDISK::FDISK_ITEM_MBR_DISK), __LINE__);
}

JRV_STATUS CDisk::ConvertBasicMbrToBasicGptByFDiskLib(int report) {
  m_style = DISK_STYLE_GPT;
  if (!IsWriteEnable()) {
    SetUsableSectors(GetGptReserve(), GetSize() - GetGptReserve());
    return JRV_OK;
  }
  if (report) CStub1Teletype(0, kMessageToGpt, GetDiskNumber());
  if (!m_item) return Traced(JRV_E_INTERNAL, __LINE__);
  FDISK::IFDiskItem* item = m_item;
  m_parentItem = item->GetParent();
  uint32_t raw = 0;
  {
    BreakGuard guard;
    _GUID reserved = msrsvGUID;
    m_item = nullptr;
    item->Release();
    raw = item->IoCtl(FDISK::FDISK_IOCTL_CONVERT_TO_GPT, nullptr, 0, &reserved, sizeof reserved,
                      nullptr);
  }
  if (raw) {
    m_parentItem = nullptr;
    return Traced(MapOMVLError(raw), __LINE__);
  }
  return Traced(ReattachDiskItem(FDISK::FDISK_ITEM_GPT_DISK), __LINE__);
}

JRV_STATUS CDisk::EraseGptLdmSectors(const uint64_t& oldFirstUsable) {
  const uint64_t size = GetSize();
  if (!IsWriteEnable() || oldFirstUsable == 0 || oldFirstUsable > size) return JRV_OK;
  const uint32_t ss = GetSectorSize();
  std::vector<uint8_t> zero(ss, 0);
  BreakGuard guard;
  for (uint64_t s = 1; s < oldFirstUsable && s < GetTrackSize(); ++s) {
    if (IsSpareSector(s) || DoesAreaHaveIntersection(s, s)) continue;
    if (const JRV_STATUS st = DiskWrite(s, 1, zero.data(), nullptr)) return Traced(st, __LINE__);
  }
  // The tail: the old backup GPT and an end-of-disk database, but never a
  // sector that a partition holds (a partition may end 34 sectors before
  // the end of the disk).
  uint64_t n = kTailBytes / ss;
  if (n > size) n = size;
  for (uint64_t s = size - n; s < size; ++s) {
    if (DoesAreaHaveIntersection(s, s)) continue;
    if (const JRV_STATUS st = DiskWrite(s, 1, zero.data(), nullptr)) return Traced(st, __LINE__);
  }
  return JRV_OK;
}

JRV_STATUS CDisk::ConvertToBasicMbr(uint8_t, int) { return JRV_E_NOT_IMPLEMENTED; }

JRV_STATUS CDisk::ConvertToBasicGpt(int) { return JRV_E_NOT_IMPLEMENTED; }
