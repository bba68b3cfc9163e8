// SPDX-License-Identifier: GPL-2.0-or-later
// CExtendedPartition: the extended partition of an MBR disk. It is one
// entry of the disk's list and holds, in disk order, the logical
// partitions and the free blocks between them; it owns them.
#pragma once
#include <cstdint>

#include "engine/stub1/part.h"

// From the settings flags word: the link entry of every extended boot
// record covers only the next logical partition ("EPRs order as list"),
// and the first sector holds a boot record that only links on ("Faked
// First EPR").
extern int g_useListEPRsOrder;
extern int g_fakedFirstEPR;

class CExtendedPartition : public CPartition {
 public:
  CExtendedPartition();
  ~CExtendedPartition() override;

  using CPartition::GetNextPartition;
  using CPartition::GetPrevPartition;

  // The members in list order, free blocks included; null after the last.
  CPartition* GetFirstPartition() { return GetNextPartition(nullptr); }
  CPartition* GetNextPartition(CPartition* part);  // null: the first
  CPartition* GetPrevPartition(CPartition* part);  // null: the last
  CPartition* GetLastPartition() { return GetPrevPartition(nullptr); }
  CPartition* GetFirstNotFreePartition() { return GetNextNotFreePartition(nullptr); }
  CPartition* GetNextNotFreePartition(CPartition* part);
  CPartition* GetPrevNotFreePartition(CPartition* part);
  CPartition* GetLastNotFreePartition() { return GetPrevNotFreePartition(nullptr); }
  CPartition* GetFirstFreeSpace();

  // The member at that 0-based position, free blocks counted.
  CPartition* GetPartByNumber(uint32_t number);
  // Members that are not free blocks.
  uint32_t GetPartitionsNumber();
  int IsEmpty() { return GetPartitionsNumber() == 0 ? 1 : 0; }
  CPartition* GetBkPart();

  // Appends a partition already bound to the disk at the end of the member
  // list and makes it point here. No free blocks are made.
  JRV_STATUS AppendPartition(CPartition* part);

  uint32_t IsLinkToExtendedEnd() const { return m_LinkToExtendedEnd; }
  uint32_t IsFakedFirstEPR() const { return m_FakedFirstEPR; }

 private:
  uint32_t m_LinkToExtendedEnd;
  uint32_t m_FakedFirstEPR;
};
