// SPDX-License-Identifier: GPL-2.0-or-later
// The adaptation of one Windows installation to new hardware: to another
// physical machine (its log "p2p.log", p2pchanges.cpp) or to a virtual
// machine (its log "p2v.log", p2vchanges.cpp). A caller can put its own
// adaptation in their place (the tests of the callers do).
#pragma once
#include <cstdint>

#include "engine/reg/src/regapi.h"
#include "mirel/errorcodes.h"
#include "prim/ptrslist.h"

class CStubMan;
class CPartition;
class CLogFile;
struct _NT_SEARCH_ITEM;
struct _ADJUST_OS_INFO;

// Adapts the installation `item` on `partition` to the physical machine it
// now runs on: the old processor driver unbound, USB keyboard and mouse
// made critical devices, for 32-bit 2000/XP/2003 the kernel and HAL and
// the PS/2 port driver, then the caller's custom drivers. options may be
// null. 0 or the status that ended the run.
JRV_STATUS Reg_MakeP2PChanges_ForWinItem(CStubMan* man, CPartition* partition,
                                         _NT_SEARCH_ITEM* item, _ADJUST_OS_INFO* options);
// Adapts the installation to the virtual machine that options names
// (null: the action file's "General" list): the action file's drivers
// and hive entries, the old processor driver unbound unless the caller
// gives its own action file (text). result, when given and 0, receives
// the first failure. 0 or the status that ended the run.
JRV_STATUS Reg_MakeP2VChanges_ForWinItem(CStubMan* man, CPartition* partition,
                                         _NT_SEARCH_ITEM* item, _ADJUST_OS_INFO* options,
                                         uint32_t* result, const char* text);

// The two adaptations as a pair that can be put in place of the above.
struct P2Adaptation {
  JRV_STATUS (*physical)(CStubMan*, CPartition*, _NT_SEARCH_ITEM*, _ADJUST_OS_INFO*);
  JRV_STATUS(*virtualHw)
  (CStubMan*, CPartition*, _NT_SEARCH_ITEM*, _ADJUST_OS_INFO*, uint32_t*, const char*);
};
// Puts `adaptation` in place (null: the built-in one); the one before.
const P2Adaptation* SetP2Adaptation(const P2Adaptation* adaptation);

// The device-list name of the action file for a virtual machine target
// bit; "Invalid" with *status JRV_E_BAD_PARAMETER for another value.
const char* P2VendorName(uint32_t target, JRV_STATUS* status);
// The names of the optional devices the options ask for, in table order
// (static texts; the list does not own them).
void P2OptionalDevices(const _ADJUST_OS_INFO& options, PtrsList<char>* names);

// Removes the processor class's driver instances and the ACPI processor
// devices (their services set to start on demand) of the control set.
// 0 or the hive's status.
uint32_t P2_UninstallCPUDriver(REGNT::HREG hive, uint32_t controlSet, CLogFile* log);
// Makes the USB keyboard, mouse and hub drivers critical devices of the
// control set, leaving entries already there as they are. 0 or the
// first failure.
uint32_t P2_MoveFromPS2_to_USB(REGNT::HREG hive, uint32_t controlSet);
