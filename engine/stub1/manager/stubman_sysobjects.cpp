// SPDX-License-Identifier: GPL-2.0-or-later
// The manager's look-ups of the objects the host names without a handle:
// the system partition and its disk (by the drive letter the disk layer
// reports for the running system), a partition by its layout path
// ("omvl://hard0/partition1/..."), and the item kinds of the
// partition-table library's tree.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "engine/fdisk/items.h"
#include "engine/platform/bios/bioheritage.h"
#include "engine/stub1/arc/arclist.h"
#include "engine/stub1/arc/arcrwblocks.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"

namespace {

// The disk layer numbers drive letters from 1 ('A'); the letter's
// character code is 64 plus that number.
constexpr int kLetterBase = 64;

bool IsSysPathSeparator(char c) { return c == '/' || c == '\\'; }

// The text right after `keyword` (compared without case) when `text`
// starts with it, else null.
const char* AfterKeyword(const char* text, const char* keyword) {
  const size_t n = std::strlen(keyword);
  return strncasecmp(text, keyword, n) == 0 ? text + n : nullptr;
}

// Digits up to the next separator, which must exist: the number, and
// *rest at that separator. False for anything else between.
bool NumberToSeparator(const char* text, uint64_t* number, const char** rest) {
  const char* p = text;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  if (p == text || !IsSysPathSeparator(*p)) return false;
  *number = std::strtoull(text, nullptr, 10);
  *rest = p;
  return true;
}

// The partition a layout path names and *rest at the separator after
// it; null when the path names none.
CPartition* LayoutPathPartition(CStubMan* man, const char* path, const char** rest) {
  if (std::strlen(path) <= 5) return nullptr;
  const char* p = AfterKeyword(path, "omvl:");
  if (!p || !IsSysPathSeparator(p[0]) || !IsSysPathSeparator(p[1])) return nullptr;
  p += 2;
  if (const char* after = AfterKeyword(p, "(backup_kist)")) {
    const char* sep = after;
    while (*sep && !IsSysPathSeparator(*sep)) ++sep;
    if (!*sep) return nullptr;
    *rest = sep;
    return man->GetBkPart();
  }
  const char* digits = AfterKeyword(p, "hard");
  uint64_t diskNumber = 0;
  if (!digits || !NumberToSeparator(digits, &diskNumber, &p)) return nullptr;
  CDisk* disk =
      diskNumber <= UINT32_MAX ? man->GetDiskByNumber(static_cast<uint32_t>(diskNumber)) : nullptr;
  if (!disk) return nullptr;
  ++p;  // past the separator
  uint64_t number = 0;
  if (const char* n = AfterKeyword(p, "partition")) {
    if (!NumberToSeparator(n, &number, rest) || number > UINT32_MAX) return nullptr;
    return disk->GetPartByNumber(static_cast<uint32_t>(number));
  }
  if (const char* n = AfterKeyword(p, "partstart")) {
    if (!NumberToSeparator(n, &number, rest)) return nullptr;
    return disk->GetPartByStart(number);
  }
  return nullptr;
}

}  // namespace

CPartition* CStubMan::GetSysPart() {
  CComputer* computer = GetComputer();
  if (!computer) return nullptr;
  const int letter = kLetterBase + GetOSDrv();
  if (letter > 0xFF) return nullptr;  // the disk layer knows no system drive
  return computer->GetPartByLetter(static_cast<uint16_t>(letter));
}

CDisk* CStubMan::GetSysDisk() {
  CPartition* part = GetSysPart();
  return part && part->IsSystem() ? part->GetDisk() : nullptr;
}

int CStubMan::GetBiosSystemID(char*, uint32_t) { return 0; }

CPartition* CStubMan::GetPartByLayoutPath(const char* path, char* rest, uint32_t restSize) {
  if (!path) return nullptr;
  const char* tail = nullptr;
  CPartition* part = LayoutPathPartition(this, path, &tail);
  if (part && tail && restSize > std::strlen(tail)) {
    if (rest) std::memcpy(rest, tail, std::strlen(tail) + 1);
    return part;
  }
  // Not found, or the rest does not fit: the caller gets the whole path
  // back, cut to its buffer, to report.
  if (rest && restSize > 0) {
    const size_t n = std::min<size_t>(std::strlen(path), restSize - 1);
    std::memcpy(rest, path, n);
    rest[n] = 0;
  }
  return nullptr;
}

bool CStubMan::CheckFDiskItemType(FDISK::IFDiskItem* item, uint32_t type) {
  if (!item) return false;
  FDISK::FDISK_ITEM info;
  std::memset(&info, 0, sizeof info);
  if (item->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, &info, sizeof info, nullptr) != 0)
    return false;
  return info.Type == type;
}

void CStubMan::FreeArcsList() {
  if (!m_pArcList) return;
  // No block device a caller still holds outlives the archive under it.
  arcrwblocks::DestroyAll();
  m_pArcList->FreeArcsList();
}

void CStubMan::CloseArcsList() {
  if (m_pArcList) m_pArcList->CloseArcsList();
}

void CStubMan::UnThrottleDisks() {
  CComputer* computer = GetComputer();
  if (!computer) return;
  for (CDisk* d = computer->GetFirstDisk(); d; d = computer->GetNextDisk(d))
    if (d->IsThrottle()) d->Throttle(0, 0, 0, 0, 0, 0);
}
