// SPDX-License-Identifier: GPL-2.0-or-later
// The seam in front of the two adaptations.
#include "engine/stub1/p2v/p2adapt.h"

#include "engine/stub1/p2v/p2adaptrun.h"

namespace {

const P2Adaptation* g_adaptation = nullptr;

}  // namespace

const P2Adaptation* SetP2Adaptation(const P2Adaptation* adaptation) {
  const P2Adaptation* before = g_adaptation;
  g_adaptation = adaptation;
  return before;
}

JRV_STATUS Reg_MakeP2PChanges_ForWinItem(CStubMan* man, CPartition* partition,
                                         _NT_SEARCH_ITEM* item, _ADJUST_OS_INFO* options) {
  if (g_adaptation && g_adaptation->physical)
    return g_adaptation->physical(man, partition, item, options);
  return P2_MakeP2PChanges(man, partition, item, options);
}

JRV_STATUS Reg_MakeP2VChanges_ForWinItem(CStubMan* man, CPartition* partition,
                                         _NT_SEARCH_ITEM* item, _ADJUST_OS_INFO* options,
                                         uint32_t* result, const char* text) {
  if (g_adaptation && g_adaptation->virtualHw)
    return g_adaptation->virtualHw(man, partition, item, options, result, text);
  return P2_MakeP2VChanges(man, partition, item, options, result, text);
}
