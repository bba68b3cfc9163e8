// SPDX-License-Identifier: GPL-2.0-or-later
// The operation manager's answers to the wipe engine below it: the break
// question between chunks and a disk's RW block.
#include "engine/api/fdisk/diskrwblock.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/services/breakcheck.h"
#include "engine/wiper/wiperlink.h"

namespace {

OMVL::CRWBlock* DiskRWBlock(CDiskBase* disk) {
  return CDiskBase::Valid(disk) ? static_cast<CDisk*>(disk)->GetDiskRWBlock() : nullptr;
}

bool InstallWiperAnswers() {
  g_wiperLink.syncCheckBreak = &SyncCheckBreak;
  g_wiperLink.diskRWBlock = &DiskRWBlock;
  return true;
}

}  // namespace

extern const bool vx_stub1_answers_wiper;
const bool vx_stub1_answers_wiper = InstallWiperAnswers();
