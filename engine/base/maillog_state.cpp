// SPDX-License-Identifier: GPL-2.0-or-later
// The disk snapshot of the mail log: every fixed disk with its partitions.
#include <cstdio>

#include "engine/base/maillog.h"
#include "engine/base/stubmanbase.h"

namespace Logger {

// Walks from the root manager to the computer, its disks and their partitions, and writes each
// level as an element nested in the one above. Each level tests its object before opening a tag,
// so an invalid disk or partition is left out whole and the tags stay paired. Without a valid
// manager or a computer, the diskstate element is written empty.
void CMailLoggerImpl::logDiskSystemState() {
  startTag("diskstate");
  CStubManBase* man = CStubManBase::Root();
  CComputerBase* computer = CStubManBase::Valid(man) ? man->GetComputer() : nullptr;
  if (computer) {
    for (CDiskBase* disk = computer->GetFirstDisk(); disk; disk = computer->GetNextDisk(disk)) {
      // Removable and hotplug disks are skipped unless m_virtual is set.
      if (!m_virtual && (disk->IsRemovable() || disk->IsHotplug())) continue;
      logDiskState(disk);
    }
  }
  endTag();
}

void CMailLoggerImpl::logDiskState(CDiskBase* disk) {
  if (!CDiskBase::Valid(disk)) return;
  startTag("disk");
  startTag("params");
  paramInt("number", 2, static_cast<int32_t>(disk->GetDiskNumber()));
  paramInt64("size", 5, disk->GetSize());
  paramInt("dynamic", 52, disk->IsDynamic() ? 1 : 0);
  char guid[16];
  // The number is padded to eight hex digits, so 0x1a2b becomes "00001a2b"; with its terminator it
  // takes 9 of the 16 bytes.
  std::snprintf(guid, sizeof(guid), "%08x", disk->GetMbrID());
  paramString("guid", 53, guid);
  endTag();
  for (CPartitionBase* part = disk->GetFirstPartition(); part; part = disk->GetNextPartition(part))
    logPartitionState(part);
  endTag();
}

void CMailLoggerImpl::logPartitionState(CPartitionBase* part) {
  if (!CPartitionBase::Valid(part)) return;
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
  // Logical partitions are written by recursion before the closing tag, so they nest inside their
  // extended partition. Passing null asks for the first one, and each later call passes the one
  // before.
  if (part->IsExtended()) {
    for (CPartitionBase* logical = part->GetLogicalPartition(nullptr); logical;
         logical = part->GetLogicalPartition(logical))
      logPartitionState(logical);
  }
  endTag();
}

}  // namespace Logger
