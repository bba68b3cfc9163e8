// SPDX-License-Identifier: GPL-2.0-or-later
// CP2Changes: adapting the Windows installations on a volume to new
// physical or virtual hardware. Each installation is adapted on its own;
// the first failure ends the walk so that the user sees which one failed,
// and its report item is still given.
#include "engine/stub1/p2v/p2changes.h"

#include <memory>
#include <new>

#include "engine/api/actblocks_adjustos.h"
#include "engine/base/progressteletype.h"
#include "engine/stub1/p2v/p2adapt.h"
#include "engine/stub1/p2v/p2report.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "mirel/errorcodes.h"

namespace {

constexpr uint32_t kMsgAdjustPhysical = 732;
constexpr uint32_t kMsgAdjustVirtual = 733;
constexpr uint32_t kMsgNoWindows = 744;
constexpr uint32_t kOldestAdaptedWindows = 4;  // the low byte of WINVER_FLAGS

}  // namespace

JRV_STATUS CP2Changes::Run(P2Target target, _ADJUST_OS_INFO* options, void* report, int* found,
                           const char* text) {
  const bool physical = target == P2Target::Physical;
  JRV_STATUS rc = JRV_OK;
  CStubMan* man = m_part.GetStubMan();
  if (!man) rc = m_part.GetLastError() ? m_part.GetLastError() : JRV_E_INTERNAL;
  if (!CPartition::IsWriteEnable()) return rc;
  std::unique_ptr<NTSearcher> searcher(new (std::nothrow) NTSearcher(0));
  if (!searcher) return JRV_E_NO_MEMORY;
  auto* items = static_cast<PtrsList<_AJUST_OS_INFO_REPORT_ITEM>*>(report);

  if (searcher->SearchForNTs(&m_part,
                             NtSearchOptions{.versionTest = true, .skipAccessCheck = true}) == 0) {
    rc = searcher->GetLastError();
    // With a found flag the disk tells the user once for all its volumes.
    if (rc == JRV_OK && !found) CStub1Teletype(0, kMsgNoWindows);
    return rc;
  }
  bool told = false;
  PtrsList<_NT_SEARCH_ITEM>& list = searcher->GetNTSearchList();
  for (auto it = list.begin(); it.isValid() && rc == JRV_OK; it++) {
    _NT_SEARCH_ITEM* item = it.get();
    if ((item->WinFlags & 0xFF) < kOldestAdaptedWindows) continue;
    if (!told) {
      CStub1Teletype(0, physical ? kMsgAdjustPhysical : kMsgAdjustVirtual, m_part.GetDiskNumber(),
                     m_part.GetPartNumber());
      told = true;
    }
    uint32_t result = 0;
    rc = physical ? Reg_MakeP2PChanges_ForWinItem(man, &m_part, item, options)
                  : Reg_MakeP2VChanges_ForWinItem(man, &m_part, item, options, &result, text);
    if (options && items) {
      auto* entry = new (std::nothrow) _AJUST_OS_INFO_REPORT_ITEM{};
      if (entry) {
        entry->kind = physical ? P2_REPORT_PHYSICAL : P2_REPORT_VIRTUAL;
        entry->optionsWord = options->target;
        entry->found = *item;
        entry->result = physical ? 0 : result;
        entry->logName = physical ? "p2p.log" : "p2v.log";
        if (!items->addToTail(entry).isValid()) delete entry;
      }
    }
    if (found) *found = 1;
  }
  return rc;
}
