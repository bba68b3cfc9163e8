// SPDX-License-Identifier: GPL-2.0-or-later
// The adaptation of one Windows installation to new hardware: to another
// physical machine (its log "p2p.log") or to a virtual machine (its log
// "p2v.log"). The driver and hive work that adapts an installation is not
// part of this system yet: until it is, both answer JRV_E_NOT_SUPPORTED
// and change nothing. A caller can put its own adaptation in their place
// (the tests do).
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CStubMan;
class CPartition;
struct _NT_SEARCH_ITEM;
struct _ADJUST_OS_INFO;

JRV_STATUS Reg_MakeP2PChanges_ForWinItem(CStubMan* man, CPartition* partition,
                                         _NT_SEARCH_ITEM* item, _ADJUST_OS_INFO* options);
// result receives the adaptation's own result code; text names the
// adaptation's action file (may be null).
JRV_STATUS Reg_MakeP2VChanges_ForWinItem(CStubMan* man, CPartition* partition,
                                         _NT_SEARCH_ITEM* item, _ADJUST_OS_INFO* options,
                                         uint32_t* result, const char* text);

// The two adaptations as a pair that can be put in place of the above.
struct P2Adaptation {
  JRV_STATUS (*physical)(CStubMan*, CPartition*, _NT_SEARCH_ITEM*, _ADJUST_OS_INFO*);
  JRV_STATUS(*virtualHw)
  (CStubMan*, CPartition*, _NT_SEARCH_ITEM*, _ADJUST_OS_INFO*, uint32_t*, const char*);
};
// Puts `adaptation` in place (null: the built-in answer); the one before.
const P2Adaptation* SetP2Adaptation(const P2Adaptation* adaptation);
