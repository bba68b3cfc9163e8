// SPDX-License-Identifier: GPL-2.0-or-later
// The disk snapshot of the mail log: every fixed disk with its partitions.
#include <cstdio>

#include "engine/base/maillog.h"
#include "engine/stub1/comp.h"
#include "engine/stub1/disk.h"
#include "engine/stub1/extended.h"
#include "engine/stub1/part.h"
#include "engine/stub1/stubman.h"

namespace Logger {

void CMailLoggerImpl::logDiskSystemState() {
  startTag("diskstate");
  CStubMan* man = CStubMan::m_pMan;
  CComputer* computer = CStubMan::Valid(man) ? man->GetComputer() : nullptr;
  if (computer) {
    for (CDisk* disk = computer->GetFirstDisk(); disk; disk = computer->GetNextDisk(disk)) {
      if (!m_virtual && (disk->IsRemovable() || disk->IsHotplug())) continue;
      logDiskState(disk);
    }
  }
  endTag();
}

void CMailLoggerImpl::logDiskState(CDisk* disk) {
  if (!CDisk::Valid(disk)) return;
  startTag("disk");
  startTag("params");
  paramInt("number", 2, static_cast<int32_t>(disk->GetDiskNumber()));
  paramInt64("size", 5, disk->GetSize());
  paramInt("dynamic", 52, disk->IsDynamic() ? 1 : 0);
  char guid[16];
  std::snprintf(guid, sizeof(guid), "%08x", disk->GetMbrID());
  paramString("guid", 53, guid);
  endTag();
  for (CPartition* part = disk->GetFirstPartition(); part; part = disk->GetNextPartition(part))
    logPartitionState(part);
  endTag();
}

void CMailLoggerImpl::logPartitionState(CPartition* part) {
  if (!CPartition::Valid(part)) return;
  startTag("partition");
  startTag("params");
  paramInt("disk", 2, static_cast<int32_t>(part->GetDiskNumber()));
  paramInt("number", 3, static_cast<int32_t>(part->GetPartRelativeNumber()));
  paramBool("primary", 54, part->IsPrimary());
  const uint16_t letter = part->GetLetter();
  const bool ascii = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
  const char letterText[2] = {ascii ? static_cast<char>(letter) : ' ', '\0'};
  paramString("letter", 55, letterText);
  paramBool("extended", 8, part->IsExtended());
  paramBool("bootable", 9, part->IsBootable());
  paramBool("hidden", 10, part->IsHidden());
  paramBool("freespace", 56, part->IsFreeSpace());
  paramString("label", 7, part->GetLabel());
  endTag();
  if (part->IsExtended()) {
    CExtendedPartition* ext = part->GetExtendedPartition();
    if (!ext) ext = dynamic_cast<CExtendedPartition*>(part);
    if (ext)
      for (CPartition* logical = ext->GetFirstPartition(); logical;
           logical = ext->GetNextPartition(logical))
        logPartitionState(logical);
  }
  endTag();
}

}  // namespace Logger
