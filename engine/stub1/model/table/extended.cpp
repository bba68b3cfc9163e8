// SPDX-License-Identifier: GPL-2.0-or-later
// CExtendedPartition: construction and walking the member list.
#include "engine/stub1/model/table/extended.h"

int g_useListEPRsOrder = 1;
int g_fakedFirstEPR = 1;

CExtendedPartition::CExtendedPartition()
    : CPartition(OBJ_TYPE_EXTENDED_PARTITION),
      m_LinkToExtendedEnd(g_useListEPRsOrder ? 0 : 1),
      m_FakedFirstEPR(g_fakedFirstEPR ? 1 : 0) {
  m_extended = this;
}

CExtendedPartition::~CExtendedPartition() { DeleteAllEntries(); }

CPartition* CExtendedPartition::GetNextPartition(CPartition* part) {
  return CPartition::FromObject(GetNextObj(part));
}

CPartition* CExtendedPartition::GetPrevPartition(CPartition* part) {
  return CPartition::FromObject(GetPrevObj(part));
}

CPartition* CExtendedPartition::GetNextNotFreePartition(CPartition* part) {
  CPartition* p = GetNextPartition(part);
  while (p && p->IsFreeSpace()) p = GetNextPartition(p);
  return p;
}

CPartition* CExtendedPartition::GetPrevNotFreePartition(CPartition* part) {
  CPartition* p = GetPrevPartition(part);
  while (p && p->IsFreeSpace()) p = GetPrevPartition(p);
  return p;
}

CPartition* CExtendedPartition::GetFirstFreeSpace() {
  CPartition* p = GetFirstPartition();
  while (p && !p->IsFreeSpace()) p = GetNextPartition(p);
  return p;
}

CPartition* CExtendedPartition::GetPartByNumber(uint32_t number) {
  return CPartition::FromObject(GetObjectByNumber(number));
}

uint32_t CExtendedPartition::GetPartitionsNumber() {
  uint32_t n = 0;
  for (CPartition* p = GetFirstPartition(); p; p = GetNextPartition(p))
    if (!p->IsFreeSpace()) ++n;
  return n;
}

CPartition* CExtendedPartition::GetBkPart() {
  for (CPartition* p = GetFirstPartition(); p; p = GetNextPartition(p))
    if (p->IsBackupKist()) return p;
  return nullptr;
}

JRV_STATUS CExtendedPartition::AppendPartition(CPartition* part) {
  if (!CPartition::Valid(part) || part == this) return JRV_E_INCOMPATIBLE_DATA;
  const JRV_STATUS st = AddTail(part);
  if (st == JRV_OK) part->SetExtendedPartition(this);
  return st;
}
