// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk and CComputer: the boot.ini repair after an operation changed a
// disk's partitions. The disk describes itself to the boot.ini model
// (engine/boot): its partitions in disk order with their ARC numbers.
#include <new>

#include "engine/boot/bootiniman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/writeswitch.h"

BootIniDisk CDisk::BootIniView() {
  BootIniDisk view;
  view.mbrSlotsUsed = AreMbrSlotsUsed();
  for (CPartition* p = GetFirstNotFreePartitionEx(); p; p = GetNextNotFreePartitionEx(p))
    view.volumes.push_back({p, GetBootIniPartitionNumber(p), p->IsPrimary()});
  return view;
}

int CDisk::BootIni_CorrectErrors(int force) {
  const bool flagged = IsBootIniCorrectSet();
  BootIni_SetCorrect(0);
  if (!flagged && !force) return 0;
  int result = 0;
  try {
    const BootIniDisk view = BootIniView();
    // Writing is on for the whole call: loading puts back a BOOT.INI
    // whose earlier write a crash cut short.
    const bool wasWriting = IsWriteEnable() != 0;
    if (!wasWriting) WriteSwitch::EnableWrite();
    CBootIniMan manager;
    if (manager.Init(view) == 0) result = manager.CorrectErrors();
    if (!wasWriting) WriteSwitch::DisableWrite();
  } catch (const std::bad_alloc&) {
    result = 0;
  }
  return result;
}

void CComputer::BootIni_CorrectErrors(int force) {
  for (CDisk* d = GetFirstDisk(); d; d = GetNextDisk(d)) d->BootIni_CorrectErrors(force);
}
